#pragma once

// Owning handles for the dynamic numeric arrays of the generated numerical code: the record
// is released through the array runtime when the handle goes.

#include <memory>

#include "core/filterchain/analysis/EmxArray.h"

namespace quarn::filterChain::detail {

struct EmxArrayRelease {
    void operator()(emxArray_real32_T* array) const noexcept { emxDestroyArray_real32_T(array); }
    void operator()(emxArray_real_T* array) const noexcept { emxDestroyArray_real_T(array); }
    void operator()(emxArray_boolean_T* array) const noexcept { emxDestroyArray_boolean_T(array); }
    void operator()(emxArray_creal32_T* array) const noexcept { emxFree_creal32_T(&array); }
};

using EmxReal32 = std::unique_ptr<emxArray_real32_T, EmxArrayRelease>;
using EmxReal = std::unique_ptr<emxArray_real_T, EmxArrayRelease>;
using EmxBoolean = std::unique_ptr<emxArray_boolean_T, EmxArrayRelease>;
using EmxComplex32 = std::unique_ptr<emxArray_creal32_T, EmxArrayRelease>;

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

}  // namespace quarn::filterChain::detail
