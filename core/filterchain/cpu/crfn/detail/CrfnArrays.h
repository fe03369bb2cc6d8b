#pragma once

// Shape helpers of the normalization core's dynamic arrays.

#include <cstddef>
#include <initializer_list>

#include "core/filterchain/analysis/EmxArray.h"

namespace uas_crfn::detail {

// The number of elements an array holds (1 for an array without dimensions).
template <typename Array>
int numel(Array const* array) {
    int count = 1;
    for (int d = 0; d < array->dimensionCount; ++d) count *= array->sizes[d];
    return count;
}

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

}  // namespace uas_crfn::detail
