#pragma once

// Helpers for the dynamic numeric arrays of the generated numerical code: making owned arrays and
// resizing them.

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/filterchain/analysis/EmxArray.h"
#include "core/filterchain/analysis/EmxArrayHandles.h"

namespace quarn::filterChain::detail {

// The number of elements an array holds (1 for an array without dimensions).
template <typename Array>
int numel(Array const* array) {
    int count = 1;
    for (int d = 0; d < array->dimensionCount; ++d) count *= array->sizes[d];
    return count;
}

// A new empty array (two-dimensional unless told otherwise).
inline EmxReal32 newEmxReal32(int dimensionCount = 2) {
    emxArray_real32_T* made = nullptr;
    emxInit_real32_T(&made, dimensionCount);
    return EmxReal32(made);
}

inline EmxReal newEmxReal() {
    emxArray_real_T* made = nullptr;
    emxInit_real_T(&made, 2);
    return EmxReal(made);
}

inline EmxBoolean newEmxBoolean() {
    emxArray_boolean_T* made = nullptr;
    emxInit_boolean_T(&made, 2);
    return EmxBoolean(made);
}

inline EmxInt32 newEmxInt32(int dimensionCount = 2) {
    emxArray_int32_T* made = nullptr;
    emxInit_int32_T(&made, dimensionCount);
    return EmxInt32(made);
}

inline EmxComplex32 newEmxComplex32() {
    emxArray_creal32_T* made = nullptr;
    emxInit_creal32_T(&made, 2);
    return EmxComplex32(made);
}

// Gives a two-dimensional array the size rows × columns (the elements are not kept).
template <typename Array, typename Ensure>
void resizeEmx(Array* array, int rows, int columns, Ensure ensure) {
    int const before = array->sizes[0] * array->sizes[1];
    array->sizes[0] = rows;
    array->sizes[1] = columns;
    ensure(array, before);
}

// Whether both arrays are two-dimensional and of one size.
template <typename Array>
bool sameTwoDimensionalSize(Array const* first, Array const* second) {
    return first != nullptr && second != nullptr && first->dimensionCount == 2 && second->dimensionCount == 2 &&
           first->sizes[0] == second->sizes[0] && first->sizes[1] == second->sizes[1];
}

// Gives an array of as many dimensions as `sizes` holds those sizes. The elements are not kept
// (storage that is large enough keeps its old values). std::invalid_argument when the record has
// another number of dimensions; when the growth throws, the record keeps its sizes.
template <typename Array, typename Ensure>
void resizeEmxND(Array* array, std::initializer_list<int> sizes, Ensure ensure) {
    if (sizes.size() > 4) throw std::invalid_argument("Arrays of more than four dimensions are not resized here");
    if (array->dimensionCount != static_cast<int>(sizes.size())) {
        throw std::invalid_argument("The array has " + std::to_string(array->dimensionCount) + " dimensions, not " +
                                    std::to_string(sizes.size()));
    }
    int before[4] = {};
    std::copy(array->sizes, array->sizes + sizes.size(), before);
    std::copy(sizes.begin(), sizes.end(), array->sizes);
    try {
        ensure(array, 0);
    } catch (...) {
        std::copy(before, before + sizes.size(), array->sizes);
        throw;
    }
}

}  // namespace quarn::filterChain::detail
