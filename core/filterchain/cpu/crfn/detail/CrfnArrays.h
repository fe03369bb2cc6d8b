#pragma once

// Shape helpers of the normalization core's dynamic arrays.

#include <cstddef>
#include <initializer_list>
#include <vector>

#include "core/filterchain/analysis/EmxArray.h"
#include "core/filterchain/cpu/detail/EmxOwner.h"

namespace uas_crfn::detail {

using quarn::filterChain::detail::numel;

// Extent d of an array, 1 beyond its dimensions.
template <typename Array>
int extent(Array const* array, int d) {
    return d < array->dimensionCount ? array->sizes[d] : 1;
}

// Writes the new extents (as many as the array has dimensions) and grows the storage with
// ensure, passing the element count the array had before.
template <typename Array, typename Ensure>
void setExtents(Array* array, std::initializer_list<int> extents, Ensure ensure) {
    int const before = numel(array);
    int d = 0;
    for (int value : extents) {
        if (d < array->dimensionCount) array->sizes[d] = value;
        ++d;
    }
    ensure(array, before);
}

inline void growFor(emxArray_real32_T* array, int before) { emxEnsureCapacity_real32_T(array, before); }
inline void growFor(emxArray_boolean_T* array, int before) { emxEnsureCapacity_boolean_T(array, before); }
inline void growFor(emxArray_creal32_T* array, int before) { emxEnsureCapacity_creal32_T(array, before); }

inline void setExtents(emxArray_real32_T* array, std::initializer_list<int> extents) {
    setExtents(array, extents, &emxEnsureCapacity_real32_T);
}
inline void setExtents(emxArray_real_T* array, std::initializer_list<int> extents) {
    setExtents(array, extents, &emxEnsureCapacity_real_T);
}
inline void setExtents(emxArray_int32_T* array, std::initializer_list<int> extents) {
    setExtents(array, extents, &emxEnsureCapacity_int32_T);
}
inline void setExtents(emxArray_boolean_T* array, std::initializer_list<int> extents) {
    setExtents(array, extents, &emxEnsureCapacity_boolean_T);
}
inline void setExtents(emxArray_creal32_T* array, std::initializer_list<int> extents) {
    setExtents(array, extents, &emxEnsureCapacity_creal32_T);
}

// Gives target the extents of source (as many as target has dimensions) and copies every
// element; target's storage grows through the runtime.
template <typename Array>
void copyArray(Array const* source, Array* target) {
    int const before = numel(target);
    for (int d = 0; d < target->dimensionCount; ++d) target->sizes[d] = extent(source, d);
    growFor(target, before);
    int const count = numel(target);
    for (int k = 0; k < count; ++k) target->elements[k] = source->elements[k];
}

// The first n elements of a scratch vector that is grown, never shrunk: a caller that runs at
// changing sizes keeps its storage and clears no element that it is about to overwrite.
template <typename T>
T* scratchOf(std::vector<T>& scratch, std::size_t n) {
    if (scratch.size() < n) scratch.resize(n);
    return scratch.data();
}

}  // namespace uas_crfn::detail
