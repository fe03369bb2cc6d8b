#include "core/filterchain/cpu/detail/BilinearSampling.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace quarn::filterChain::detail {

namespace {

// The first index (1-based) of the cell that holds a coordinate in 1 … size: the last cell
// starts at size − 1, and an axis of one sample has the one cell 1.
// Integer steps instead of floor and ceil: above 1 the truncation is the floor.
int bilinearCellOf(float coordinate, int size) {
    int const last = size > 1 ? size - 1 : 1;
    if (coordinate <= 1.0f) return 1;
    if (!(coordinate < 2147483648.0f)) return last;  // also NaN
    int const whole = static_cast<int>(coordinate);
    int const ceiling = static_cast<float>(whole) < coordinate ? whole + 1 : whole;
    return ceiling < size ? whole : last;
}

// The blend of two neighbours at the fraction f; a pair of equal values is taken as it is.
float bilinearBlend(float first, float second, float fraction) {
    if (first == second) return first;
    return (1.0f - fraction) * first + fraction * second;
}

}  // namespace

void interp2Local(emxArray_real32_T const* image, emxArray_real32_T const* Xq, emxArray_real32_T const* Yq,
                  emxArray_real32_T* out) {
    int const height = image->sizes[0];
    int const width = image->sizes[1];
    if (Xq->sizes[0] != Yq->sizes[0] || Xq->sizes[1] != Yq->sizes[1]) {
        throw std::invalid_argument("The sampling coordinates must have one size");
    }
    int const before = out->sizes[0] * out->sizes[1];
    out->sizes[0] = Xq->sizes[0];
    out->sizes[1] = Xq->sizes[1];
    emxEnsureCapacity_real32_T(out, before);
    int const count = Xq->sizes[0] * Xq->sizes[1];
    if (height < 1 || width < 1) {
        // No point lies inside an empty image.
        std::fill(out->elements, out->elements + count, 0.0f);
        return;
    }
    // An image of one row or one column has no second neighbour along that axis: the one
    // sample stands for both (the blend of a pair of equal values is that value).
    bool const thin = height < 2 || width < 2;
    float const* v = image->elements;
    auto const at = [&](int row, int column) {
        if (thin) {
            row = std::min(row, height);
            column = std::min(column, width);
        }
        return v[(row - 1) + static_cast<std::ptrdiff_t>(column - 1) * height];
    };
    for (int k = 0; k < count; ++k) {
        float const x = Xq->elements[k];
        float const y = Yq->elements[k];
        if (x < 1.0f || static_cast<double>(x) > width || y < 1.0f || static_cast<double>(y) > height) {
            out->elements[k] = 0.0f;
            continue;
        }
        int const ix = bilinearCellOf(x, width);
        int const iy = bilinearCellOf(y, height);
        float top = 0.0f;
        float bottom = 0.0f;
        if (x == static_cast<float>(ix)) {
            top = at(iy, ix);
            bottom = at(iy + 1, ix);
        } else if (x == static_cast<float>(ix + 1)) {
            top = at(iy, ix + 1);
            bottom = at(iy + 1, ix + 1);
        } else {
            float const fx = x - static_cast<float>(ix);
            top = bilinearBlend(at(iy, ix), at(iy, ix + 1), fx);
            bottom = bilinearBlend(at(iy + 1, ix), at(iy + 1, ix + 1), fx);
        }
        float value = 0.0f;
        if (y == static_cast<float>(iy) || top == bottom) {
            value = top;
        } else if (y == static_cast<float>(iy + 1)) {
            value = bottom;
        } else {
            float const fy = y - static_cast<float>(iy);
            value = fy * bottom + (1.0f - fy) * top;
        }
        out->elements[k] = value;
    }
}

}  // namespace quarn::filterChain::detail
