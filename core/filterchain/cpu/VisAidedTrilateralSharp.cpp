/*
 * Averages ir over 3 × 3 neighbourhoods with weights that, for a positive alpha, fall where visual
 * has strong gradients. VisAidedTrilateralSharp runs four directional kernels over visual, adds up
 * the absolute responses, turns the sum into exp(−alpha × sum) and divides the weighted sum of ir
 * by the sum of weights. Planes are stored with the first dimension contiguous, so (i, j) lies at
 * i + m × j. The border, which lacks a full neighbourhood, is copied from ir.
 */
#include "core/filterchain/cpu/VisAidedTrilateralSharp.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace quarn::filterChain {

namespace {

using SharpKernel = float[3][3];  // [row along the first dimension][column along the second]

// The taps of each of these kernels add up to 0, so a flat area answers 0 away from the border.
// The sign of a response does not matter, as c_abs follows.
constexpr SharpKernel kSharpConv2 = {{-1, -2, -1}, {0, 0, 0}, {1, 2, 1}};
constexpr SharpKernel kSharpBConv2 = {{-2, -1, 0}, {-1, 0, 1}, {0, 1, 2}};
constexpr SharpKernel kSharpCConv2 = {{-1, 0, 1}, {-2, 0, 2}, {-1, 0, 1}};
constexpr SharpKernel kSharpDConv2 = {{0, 1, 2}, {-1, 0, 1}, {-2, -1, 0}};

// out(i, j) = Σ kernel(a, b) × in(i − a + 1, j − b + 1), a and b from 0 to 2 in order, zero
// outside the plane.
void convolveSharpKernel(SharpKernel const& kernel, float const* in, int const inSize[2], float* out, int outSize[2]) {
    int const m = inSize[0];
    int const n = inSize[1];
    outSize[0] = m;
    outSize[1] = n;
    // The neighbour of (i, j) under tap (a, b) is (i − a + 1, j − b + 1); taps outside the
    // plane add nothing. Per output element the taps are added b-major, a-minor, from 0.
    for (int j = 0; j < n; ++j) {
        float* target = out + static_cast<std::ptrdiff_t>(m) * j;
        std::fill(target, target + m, 0.0f);
        for (int b = 0; b < 3; ++b) {
            int const jj = j - b + 1;
            if (jj < 0 || jj >= n) continue;
            float const* column = in + static_cast<std::ptrdiff_t>(m) * jj;
            for (int a = 0; a < 3; ++a) {
                float const k = kernel[a][b];
                // The limits keep i + shift inside the column, so the inner loop needs no test.
                // With m = 5, a = 0 runs i from 0 to 3 and a = 2 runs i from 1 to 4.
                int const shift = 1 - a;  // ii = i + shift
                int const first = std::max(0, -shift);
                int const last = std::min(m, m - shift);
                for (int i = first; i < last; ++i) target[i] += k * column[i + shift];
            }
        }
    }
}

}  // namespace

void conv2(float const* in, int const inSize[2], float* out, int outSize[2]) {
    convolveSharpKernel(kSharpConv2, in, inSize, out, outSize);
}

void b_conv2(float const* in, int const inSize[2], float* out, int outSize[2]) {
    convolveSharpKernel(kSharpBConv2, in, inSize, out, outSize);
}

void c_conv2(float const* in, int const inSize[2], float* out, int outSize[2]) {
    convolveSharpKernel(kSharpCConv2, in, inSize, out, outSize);
}

void d_conv2(float const* in, int const inSize[2], float* out, int outSize[2]) {
    convolveSharpKernel(kSharpDConv2, in, inSize, out, outSize);
}

void c_abs(float const* in, int const size[2], float* out, int outSize[2]) {
    std::size_t const count = static_cast<std::size_t>(size[0]) * static_cast<std::size_t>(size[1]);
    for (std::size_t k = 0; k < count; ++k) out[k] = std::fabs(in[k]);
    outSize[0] = size[0];
    outSize[1] = size[1];
}

void b_exp(float* data, int const size[2]) {
    std::size_t const count = static_cast<std::size_t>(size[0]) * static_cast<std::size_t>(size[1]);
    for (std::size_t k = 0; k < count; ++k) data[k] = expf(data[k]);
}

float g_sum(float const values[9]) {
    float sum = values[0];
    for (int k = 1; k < 9; ++k) sum += values[k];
    return sum;
}

void VisAidedTrilateralSharp(float const* visual, int const visualSize[2], float const* ir, int const irSize[2],
                             float* out, int outSize[2], float alpha) {
    (void)irSize;  // equal to visualSize
    int const m = visualSize[0];
    int const n = visualSize[1];
    outSize[0] = m;
    outSize[1] = n;
    std::size_t const count = static_cast<std::size_t>(m) * static_cast<std::size_t>(n);
    std::fill(out, out + count, 0.0f);
    // Leaves before the border loops, which would index a plane of no elements when just one of
    // the sizes is 0.
    if (count == 0) return;

    // The six work planes: four responses, their absolute values, the edge sum.
    std::vector<float> responses(4 * count);
    std::vector<float> magnitude(count);
    std::vector<float> weights(count, 0.0f);
    int size[2] = {m, n};
    void (*const kernels[4])(float const*, int const*, float*, int*) = {conv2, b_conv2, c_conv2, d_conv2};
    for (int k = 0; k < 4; ++k) {
        float* response = responses.data() + k * count;
        kernels[k](visual, visualSize, response, size);
        // size is input and output at once here; c_abs merely writes back the values it read.
        c_abs(response, size, magnitude.data(), size);
        for (std::size_t p = 0; p < count; ++p) weights[p] += magnitude[p];
    }
    // A flat spot gets weight exp(0) = 1; with alpha 0.5 an edge sum of 4 gives exp(−2), about
    // 0.135, so pixels on edges count less in their neighbours' averages.
    for (std::size_t p = 0; p < count; ++p) weights[p] = -(weights[p] * alpha);
    b_exp(weights.data(), size);

    if (m > 2 && n > 2) {
        for (int j = 1; j <= n - 2; ++j) {
            for (int i = 1; i <= m - 2; ++i) {
                float w[9];
                float products[9];
                int q = 0;
                for (int dj = -1; dj <= 1; ++dj) {
                    for (int di = -1; di <= 1; ++di, ++q) {
                        std::ptrdiff_t const at = (i + di) + static_cast<std::ptrdiff_t>(m) * (j + dj);
                        w[q] = weights[at];
                        products[q] = weights[at] * ir[at];
                    }
                }
                float const s = g_sum(w);
                float const p = g_sum(products);
                // The nine weights can underflow to 0 beside very strong edges; dividing by s + 1
                // then gives 0 for finite ir instead of the NaN of 0 / 0.
                out[i + static_cast<std::ptrdiff_t>(m) * j] = s == 0.0f ? p / (s + 1.0f) : p / s;
            }
        }
    }
    // Writes the first and last position of each column, and the loop below the first and last
    // column; corners are written twice with the same value.
    for (int j = 0; j < n; ++j) {
        out[static_cast<std::ptrdiff_t>(m) * j] = ir[static_cast<std::ptrdiff_t>(m) * j];
        out[m - 1 + static_cast<std::ptrdiff_t>(m) * j] = ir[m - 1 + static_cast<std::ptrdiff_t>(m) * j];
    }
    for (int i = 0; i < m; ++i) {
        out[i] = ir[i];
        out[i + static_cast<std::ptrdiff_t>(m) * (n - 1)] = ir[i + static_cast<std::ptrdiff_t>(m) * (n - 1)];
    }
}

}  // namespace quarn::filterChain
