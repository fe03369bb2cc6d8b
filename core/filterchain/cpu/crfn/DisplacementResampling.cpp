/*
 * Resamples an image bilinearly, reading each output pixel from its own position minus the
 * displacement (U along rows, V along columns). The same pass marks the pixels whose source lies
 * well inside the image. The output must not share storage with I, because later pixels still read
 * the original samples.
 */
#include "core/filterchain/cpu/crfn/DisplacementResampling.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>

#include "core/filterchain/cpu/crfn/detail/CrfnArrays.h"

namespace uas_crfn {

namespace {

// A neighbour row or column limited to 1 … limit, the lower bound first; NaN gives 1.
float clampedNeighbour(float position, int limit) {
    // The negated test also catches NaN, which must not reach the index conversion in sample.
    if (!(position >= 1.0f)) position = 1.0f;
    if (position > static_cast<float>(limit)) position = static_cast<float>(limit);
    return position;
}

bool crfnSameSize(emxArray_real32_T const* a, emxArray_real32_T const* b) {
    return a->sizes[0] == b->sizes[0] && a->sizes[1] == b->sizes[1];
}

}  // namespace

void resample_ale_simple(emxArray_real32_T const* I, emxArray_real32_T const* U, emxArray_real32_T const* V,
                         emxArray_real32_T* out, emxArray_boolean_T* mask) {
    if (!crfnSameSize(I, U) || !crfnSameSize(I, V)) {
        throw std::invalid_argument("resample_ale_simple: the image and both displacement maps must have one size");
    }
    int const m = I->sizes[0];
    int const n = I->sizes[1];
    detail::setExtents(out, {m, n});
    detail::setExtents(mask, {m, n});
    float const* image = I->elements;
    auto const sample = [image, m](float row, float column) {
        // Forms a 1-based column-major index in single precision, which is exact up to 2^24
        // elements.
        float const linear = row + static_cast<float>(m) * (column - 1.0f);
        return image[static_cast<std::size_t>(linear) - 1];
    };
    for (int j = 1; j <= n; ++j) {
        for (int i = 1; i <= m; ++i) {
            std::size_t const at = static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(m) * (j - 1);
            float const u = U->elements[at];
            float const v = V->elements[at];
            // The source row i − u lies between r0 and r1, weighted fu and 1 − fu. For i = 5 and u
            // = 1.25, rows 3 and 4 get 0.25 and 0.75, which is position 3.75. A NaN displacement
            // makes the value NaN through its weight.
            float const a = std::floor(u);
            float const fu = u - a;
            float const b = std::floor(v);
            float const fv = v - b;
            float const r0 = clampedNeighbour(static_cast<float>(i) - a - 1.0f, m);
            float const r1 = clampedNeighbour(static_cast<float>(i) - a, m);
            float const c0 = clampedNeighbour(static_cast<float>(j) - b - 1.0f, n);
            float const c1 = clampedNeighbour(static_cast<float>(j) - b, n);
            float value = (sample(r0, c0) * fu) * fv;
            value = value + (sample(r1, c0) * (1.0f - fu)) * fv;
            value = value + (sample(r0, c1) * fu) * (1.0f - fv);
            value = value + (sample(r1, c1) * (1.0f - fu)) * (1.0f - fv);
            out->elements[at] = value;

            // Tests the unclamped position, so true means no neighbour was clamped. Rows 3 to m −
            // 1 and columns 3 to n − 1 pass: with m = 10 and i = 5, a = 2 passes and a = 3 fails.
            // NaN fails the comparisons.
            double const row = static_cast<double>(i) - static_cast<double>(a);
            double const columnOffset = static_cast<double>(m) * (static_cast<double>(j) - 1.0 - static_cast<double>(b));
            mask->elements[at] = 2.0 < row && row < m && m < columnOffset &&
                                 columnOffset < static_cast<double>(n - 1) * static_cast<double>(m);
        }
    }
}

}  // namespace uas_crfn
