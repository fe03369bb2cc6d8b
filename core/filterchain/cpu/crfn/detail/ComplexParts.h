#pragma once

// Complex single-precision helpers of the normalization core: the magnitude as the core forms
// it, and a deformation map split into the negated displacement planes that the warps take.

#include <cmath>
#include <cstddef>

#include "core/filterchain/analysis/EmxArray.h"
#include "core/filterchain/cpu/crfn/detail/CrfnArrays.h"

namespace uas_crfn::detail {

// |re + i·im| as the larger part times √(1 + (smaller/larger)²), the common part times
// 1.4142135 when both are equal, NaN when either is NaN.
inline float complexMagnitude(float re, float im) {
    float const a = std::fabs(re);
    float const b = std::fabs(im);
    if (a < b) {
        float const t = a / b;
        return b * std::sqrt(t * t + 1.0f);
    }
    if (a > b) {
        float const t = b / a;
        return a * std::sqrt(t * t + 1.0f);
    }
    if (a == b) return a * 1.4142135f;
    return std::nanf("");
}

// rowShift = −imag(map) and columnShift = −real(map), both of the map's size: the displacement
// planes with which a source is sampled at row i + imag, column j + real.
inline void negatedShifts(emxArray_creal32_T const* map, emxArray_real32_T* rowShift, emxArray_real32_T* columnShift) {
    int const rows = map->sizes[0];
    int const cols = map->sizes[1];
    setExtents(rowShift, {rows, cols});
    setExtents(columnShift, {rows, cols});
    std::size_t const count = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
    for (std::size_t p = 0; p < count; ++p) {
        rowShift->elements[p] = -map->elements[p].im;
        columnShift->elements[p] = -map->elements[p].re;
    }
}

// The real and the imaginary planes of a map.
inline void splitParts(emxArray_creal32_T const* map, emxArray_real32_T* re, emxArray_real32_T* im) {
    int const rows = map->sizes[0];
    int const cols = map->sizes[1];
    setExtents(re, {rows, cols});
    setExtents(im, {rows, cols});
    std::size_t const count = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
    for (std::size_t p = 0; p < count; ++p) {
        re->elements[p] = map->elements[p].re;
        im->elements[p] = map->elements[p].im;
    }
}

}  // namespace uas_crfn::detail
