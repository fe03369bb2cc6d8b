/*
 * Wraps the core's raw dynamic arrays in owning smart pointers, so a test can build inputs, pass
 * them with get() and read results back as vectors without freeing anything by hand. A traits
 * template maps an owner type to its element type and to the matching init and capacity functions,
 * which lets one set of templates serve float, double, int, bool and complex arrays. Data enters
 * through array() or an empty() output that the tested code fills, and leaves through values() and
 * extents(). Bitwise comparison and seeded data support repeatable checks.
 */
#pragma once

// Owned dynamic arrays for the normalization core's tests: made from values in column-major
// order, read back as vectors.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <random>
#include <vector>

#include "core/filterchain/analysis/EmxArray.h"
#include "core/filterchain/cpu/crfn/detail/CrfnArrays.h"
#include "tests/support/EmxSizes.h"

namespace uas_crfn::test {

// The pointer's element type selects the overload, so one stateless deleter serves the five
// owners. The free functions take the address of the pointer, here that of the by-value parameter.
struct CrfnArrayRelease {
    void operator()(emxArray_real32_T* a) const noexcept { emxFree_real32_T(&a); }
    void operator()(emxArray_real_T* a) const noexcept { emxFree_real_T(&a); }
    void operator()(emxArray_int32_T* a) const noexcept { emxFree_int32_T(&a); }
    void operator()(emxArray_boolean_T* a) const noexcept { emxFree_boolean_T(&a); }
    void operator()(emxArray_creal32_T* a) const noexcept { emxFree_creal32_T(&a); }
};

using Floats = std::unique_ptr<emxArray_real32_T, CrfnArrayRelease>;
using Doubles = std::unique_ptr<emxArray_real_T, CrfnArrayRelease>;
using Ints = std::unique_ptr<emxArray_int32_T, CrfnArrayRelease>;
using Bools = std::unique_ptr<emxArray_boolean_T, CrfnArrayRelease>;
using Complexes = std::unique_ptr<emxArray_creal32_T, CrfnArrayRelease>;

// Left undefined, so an owner type without a specialization fails to compile.
template <typename Owner>
struct CrfnArrayKind;
template <>
struct CrfnArrayKind<Floats> {
    using Element = float;
    static constexpr auto init = &emxInit_real32_T;
    static constexpr auto ensure = &emxEnsureCapacity_real32_T;
};
template <>
struct CrfnArrayKind<Doubles> {
    using Element = double;
    static constexpr auto init = &emxInit_real_T;
    static constexpr auto ensure = &emxEnsureCapacity_real_T;
};
template <>
struct CrfnArrayKind<Ints> {
    using Element = int;
    static constexpr auto init = &emxInit_int32_T;
    static constexpr auto ensure = &emxEnsureCapacity_int32_T;
};
template <>
struct CrfnArrayKind<Bools> {
    using Element = bool;
    static constexpr auto init = &emxInit_boolean_T;
    static constexpr auto ensure = &emxEnsureCapacity_boolean_T;
};

template <>
struct CrfnArrayKind<Complexes> {
    using Element = creal32_T;
    static constexpr auto init = &emxInit_creal32_T;
    static constexpr auto ensure = &emxEnsureCapacity_creal32_T;
};

// An empty array of dims dimensions.
template <typename Owner>
Owner empty(int dims = 2) {
    typename Owner::pointer made = nullptr;
    CrfnArrayKind<Owner>::init(&made, dims);
    return Owner(made);
}

// An array of the given extents holding values (column-major; zeros when values is empty).
template <typename Owner>
Owner array(std::vector<int> const& extents,
            std::vector<typename CrfnArrayKind<Owner>::Element> const& values = {}) {
    Owner made = empty<Owner>(static_cast<int>(extents.size()));
    int d = 0;
    // The extents must be in place before the capacity call, which sizes the storage from them.
    for (int e : extents) made->sizes[d++] = e;
    CrfnArrayKind<Owner>::ensure(made.get(), 0);
    // Nothing checks the length: values may hold at most the product of the extents, so {4, 6}
    // takes up to 24.
    std::copy(values.begin(), values.end(), made->elements);
    return made;
}

template <typename Owner>
Owner array(std::initializer_list<int> extents,
            std::vector<typename CrfnArrayKind<Owner>::Element> const& values = {}) {
    // Naming the vector type selects the overload above; passing the list on would call this one
    // again.
    return array<Owner>(std::vector<int>(extents), values);
}

template <typename Owner>
std::vector<typename CrfnArrayKind<Owner>::Element> values(Owner const& a) {
    // The copy outlives the owner. For Bools it is a std::vector<bool>, which has no data() and so
    // cannot go to sameBits.
    return std::vector<typename CrfnArrayKind<Owner>::Element>(a->elements, a->elements + detail::numel(a.get()));
}

template <typename Array>
std::vector<int> extents(Array const* a) {
    return quarn::testing::sizesOf(a);
}

// Bitwise equality of floats or doubles (NaN equals the same NaN, −0 differs from +0).
template <typename T>
bool sameBits(std::vector<T> const& a, std::vector<T> const& b) {
    // Sizes are compared first to keep memcmp within both buffers, and empty vectors skip it
    // because their data() may be null.
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// Seeded uniform floats in [low, high).
inline std::vector<float> seededFloats(std::size_t n, unsigned seed, float low = -10.0f, float high = 10.0f) {
    // The same seed repeats the values within one standard library; the distribution's mapping may
    // differ in another.
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> distribution(low, high);
    std::vector<float> out(n);
    for (float& v : out) v = distribution(generator);
    return out;
}

}  // namespace uas_crfn::test
