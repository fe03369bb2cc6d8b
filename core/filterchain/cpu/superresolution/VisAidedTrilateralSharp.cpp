#include "core/filterchain/cpu/superresolution/VisAidedTrilateralSharp.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <vector>

#include "core/filterchain/cpu/kernels/detail/KernelSupport.h"

namespace quarn::filterChain {

namespace {

using SharpKernel = float[3][3];  // [row along the first dimension][column along the second]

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
                int const shift = 1 - a;  // ii = i + shift
                int const first = std::max(0, -shift);
                int const last = std::min(m, m - shift);
                for (int i = first; i < last; ++i) target[i] += k * column[i + shift];
            }
        }
    }
}

// The edge weights exp(−α × E) of one column, from the visual columns around it. Each visual
// column is copied once into a ring of three with a zero above and below it; a column beyond
// the plane is all zeros. A tap on a zero adds ±0 where conv2 adds nothing, which changes at
// most the sign of a zero response and so nothing after its absolute value: the weights equal
// those of conv2 … d_conv2, c_abs and b_exp bit for bit.
class SharpWeightColumns {
public:
    SharpWeightColumns(float const* visual, int m, int n)
        : visual_(visual), m_(m), n_(n), padded_(static_cast<std::size_t>(4) * (m + 2), 0.0f) {
        load(0);
    }

    // Writes the m weights of column j; columns are asked for in order from 0.
    void computeWeights(int j, float alpha, float* weights) {
        if (j + 1 < n_) load(j + 1);
        float const* right = column(j + 1);  // the neighbour under kernel column 0
        float const* centre = column(j);
        float const* left = column(j - 1);    // the neighbour under kernel column 2
        for (int i = 0; i < m_; ++i) {
            float edge = 0.0f;
            edge += std::fabs(response(kSharpConv2, right, centre, left, i));
            edge += std::fabs(response(kSharpBConv2, right, centre, left, i));
            edge += std::fabs(response(kSharpCConv2, right, centre, left, i));
            edge += std::fabs(response(kSharpDConv2, right, centre, left, i));
            weights[i] = -(edge * alpha);
        }
        for (int i = 0; i < m_; ++i) weights[i] = expf(weights[i]);
    }

private:
    // Σ kernel(a, b) × in(i − a + 1, column b), b-major and a-minor from 0, as conv2 adds
    // them; padded element i + 1 is plane element i.
    static float response(SharpKernel const& kernel, float const* right, float const* centre, float const* left,
                          int i) {
        float const* const byColumn[3] = {right, centre, left};
        float sum = 0.0f;
        for (int b = 0; b < 3; ++b) {
            for (int a = 0; a < 3; ++a) sum += kernel[a][b] * byColumn[b][i + 2 - a];
        }
        return sum;
    }

    // Slot 3 stays all zeros: the columns beyond the plane.
    float const* column(int j) const {
        return j < 0 || j >= n_ ? slot(3) : slot(j % 3);
    }
    float const* slot(int s) const { return padded_.data() + static_cast<std::size_t>(s) * (m_ + 2); }

    void load(int j) {
        float const* source = visual_ + static_cast<std::ptrdiff_t>(m_) * j;
        std::copy(source, source + m_, padded_.data() + static_cast<std::size_t>(j % 3) * (m_ + 2) + 1);
    }

    float const* visual_;
    int m_;
    int n_;
    std::vector<float> padded_;
};

// Interior rows 1 … m − 2 of one interior column: the 3 × 3 sums of the weights and of the
// weighted IR, each added column by column and top-down as g_sum adds them, and their ratio
// (over 1 + the sum where the weights sum to zero). w and p hold the first elements of the
// column before, the column itself and the column after; out points at the column's first
// element.
void sharpWeightedMeanColumn(float const* const w[3], float const* const p[3], int m, float* out) {
    for (int i = 1; i <= m - 2; ++i) {
        float s = w[0][i - 1];
        s += w[0][i];
        s += w[0][i + 1];
        float sum = p[0][i - 1];
        sum += p[0][i];
        sum += p[0][i + 1];
        for (int c = 1; c < 3; ++c) {
            for (int d = -1; d <= 1; ++d) {
                s += w[c][i + d];
                sum += p[c][i + d];
            }
        }
        // s + 1 is exactly 1 where s is ±0, and s + 0 is s elsewhere.
        out[i] = sum / (s + (s == 0.0f ? 1.0f : 0.0f));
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
    if (count == 0) return;

    // The weights and the weighted IR of the last three columns, column j in slot j mod 3: a
    // mean needs only its column's neighbours, and a whole plane of each would be two fresh
    // frame-sized blocks a call (their first touch cost more than the arithmetic). Every
    // element is written before it is read.
    std::size_t const rows = static_cast<std::size_t>(m);
    std::vector<float> ring(6 * rows);
    auto const weightsOf = [&](int j) { return ring.data() + static_cast<std::size_t>(j % 3) * rows; };
    auto const weightedOf = [&](int j) { return ring.data() + (3 + static_cast<std::size_t>(j % 3)) * rows; };
    SharpWeightColumns columns(visual, m, n);
    detail::runVectorised([&] {
        for (int j = 0; j < n; ++j) {
            std::ptrdiff_t const first = static_cast<std::ptrdiff_t>(m) * j;
            float* const weights = weightsOf(j);
            float* const weighted = weightedOf(j);
            columns.computeWeights(j, alpha, weights);
            for (int i = 0; i < m; ++i) weighted[i] = weights[i] * ir[first + i];
            // Column j − 1 has all three of its weight columns now.
            if (j >= 2 && m > 2) {
                float const* const w[3] = {weightsOf(j - 2), weightsOf(j - 1), weights};
                float const* const p[3] = {weightedOf(j - 2), weightedOf(j - 1), weighted};
                sharpWeightedMeanColumn(w, p, m, out + (first - m));
            }
        }
    });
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
