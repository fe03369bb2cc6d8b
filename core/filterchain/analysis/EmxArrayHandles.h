#pragma once

// Owning handles for the dynamic numeric arrays of the generated numerical code: the record is
// released through the array runtime when the handle goes. Public headers whose classes hold such
// arrays include this one; the helpers that make and resize arrays stay internal.

#include <memory>

#include "core/filterchain/analysis/EmxArray.h"

namespace quarn::filterChain::detail {

struct EmxArrayRelease {
    void operator()(emxArray_real32_T* array) const noexcept { emxDestroyArray_real32_T(array); }
    void operator()(emxArray_real_T* array) const noexcept { emxDestroyArray_real_T(array); }
    void operator()(emxArray_boolean_T* array) const noexcept { emxDestroyArray_boolean_T(array); }
    void operator()(emxArray_creal32_T* array) const noexcept { emxFree_creal32_T(&array); }
    void operator()(emxArray_int32_T* array) const noexcept { emxFree_int32_T(&array); }
};

using EmxReal32 = std::unique_ptr<emxArray_real32_T, EmxArrayRelease>;
using EmxReal = std::unique_ptr<emxArray_real_T, EmxArrayRelease>;
using EmxBoolean = std::unique_ptr<emxArray_boolean_T, EmxArrayRelease>;
using EmxComplex32 = std::unique_ptr<emxArray_creal32_T, EmxArrayRelease>;
using EmxInt32 = std::unique_ptr<emxArray_int32_T, EmxArrayRelease>;

}  // namespace quarn::filterChain::detail
