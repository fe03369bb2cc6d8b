#include "core/filterchain/analysis/detail/RowColumnNoise.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/filterchain/analysis/OrderStatistics.h"
#include "core/filterchain/analysis/detail/BlockTransform8.h"
#include "core/filterchain/analysis/detail/FloatLanes.h"

namespace quarn::filterChain::detail {

namespace {

using analysisLanes::abs8;
using analysisLanes::Lanes8;
using analysisLanes::load8;
using analysisLanes::splat8;
using analysisLanes::store8;

constexpr int kBlurRadius = 5;
constexpr int kBlurTaps = 2 * kBlurRadius + 1;
constexpr float kThresholdScale = 2.5f;
constexpr float kGaussianSpread = 1.2533141f;  // √(π/2): standard deviation over mean absolute value

// The 11 × 11 scene-removal blur: G(a, b) = g(a)·g(b)/S, g(a) = exp(−(a − 5)²/98) (a Gaussian
// of standard deviation 7), S the sum of all products; single-precision roundings, a + 11·b.
std::array<float, kBlurTaps * kBlurTaps> const& sceneBlurKernel() {
    static const std::array<float, kBlurTaps * kBlurTaps> kernel = [] {
        double g[kBlurTaps];
        for (int a = 0; a < kBlurTaps; ++a) {
            const double d = a - kBlurRadius;
            g[a] = std::exp(-(d * d) / 98.0);
        }
        double total = 0.0;
        for (int b = 0; b < kBlurTaps; ++b) {
            for (int a = 0; a < kBlurTaps; ++a) total += g[a] * g[b];
        }
        std::array<float, kBlurTaps * kBlurTaps> values{};
        for (int b = 0; b < kBlurTaps; ++b) {
            for (int a = 0; a < kBlurTaps; ++a) values[a + kBlurTaps * b] = static_cast<float>(g[a] * g[b] / total);
        }
        return values;
    }();
    return kernel;
}

// The orthonormal 8-point DCT-II, D(k, n) = c(k)·cos(π·(2n + 1)·k/16), as floats.
BlockTransform8 const& dctTransform() {
    static const BlockTransform8 transform = [] {
        float d[8][8];
        const double pi = 3.14159265358979323846;
        for (int k = 0; k < 8; ++k) {
            for (int n = 0; n < 8; ++n) {
                const double scale = k == 0 ? std::sqrt(1.0 / 8.0) : 0.5;
                d[k][n] = static_cast<float>(scale * std::cos(pi * (2 * n + 1) * k / 16.0));
            }
        }
        return BlockTransform8(d);
    }();
    return transform;
}

// In-place Haar analysis of eight values, stride apart: level 1 and 2 in single precision,
// level 3 formed in double from the float inputs.
void haarForward8(float* x, int stride) {
    float v[8];
    for (int i = 0; i < 8; ++i) v[i] = x[i * stride];
    float a1[4];
    float d1[4];
    for (int m = 0; m < 4; ++m) {
        a1[m] = (v[2 * m] + v[2 * m + 1]) * 0.5f;
        d1[m] = (v[2 * m] - v[2 * m + 1]) * 0.5f;
    }
    float a2[2];
    float d2[2];
    for (int m = 0; m < 2; ++m) {
        a2[m] = (a1[2 * m] + a1[2 * m + 1]) * 0.5f;
        d2[m] = (a1[2 * m] - a1[2 * m + 1]) * 0.5f;
    }
    const double lower = a2[0];
    const double upper = a2[1];
    x[0] = static_cast<float>((lower + upper) * 0.5);
    x[stride] = static_cast<float>((lower - upper) * 0.5);
    x[2 * stride] = d2[0];
    x[3 * stride] = d2[1];
    for (int m = 0; m < 4; ++m) x[(4 + m) * stride] = d1[m];
}

// The exact inverse: at every level the pair (a, d) becomes a + d and a − d.
void haarInverse8(float* x, int stride) {
    const float a3 = x[0];
    const float d3 = x[stride];
    const float a2[2] = {a3 + d3, a3 - d3};
    float a1[4];
    for (int m = 0; m < 2; ++m) {
        const float d2 = x[(2 + m) * stride];
        a1[2 * m] = a2[m] + d2;
        a1[2 * m + 1] = a2[m] - d2;
    }
    for (int m = 0; m < 4; ++m) {
        const float d1 = x[(4 + m) * stride];
        x[2 * m * stride] = a1[m] + d1;
        x[(2 * m + 1) * stride] = a1[m] - d1;
    }
}

void addHaarMagnitudes(float* sum, float const* block) {
    for (int e = 0; e < 64; ++e) sum[e] += std::fabs(block[e]);
}

// (H + 10) × (W + 10) copy of the frame, each new pixel the nearest edge pixel.
void padSceneReplicate(float const* frame, int rows, int columns, std::vector<float>& padded) {
    const int paddedRows = rows + 2 * kBlurRadius;
    padded.resize(static_cast<std::size_t>(paddedRows) * (columns + 2 * kBlurRadius));
    for (int c = 0; c < columns + 2 * kBlurRadius; ++c) {
        int source = c - kBlurRadius;
        source = source < 0 ? 0 : (source >= columns ? columns - 1 : source);
        float const* in = frame + static_cast<std::size_t>(rows) * source;
        float* out = padded.data() + static_cast<std::size_t>(paddedRows) * c;
        for (int r = 0; r < kBlurRadius; ++r) out[r] = in[0];
        std::memcpy(out + kBlurRadius, in, sizeof(float) * rows);
        for (int r = 0; r < kBlurRadius; ++r) out[kBlurRadius + rows + r] = in[rows - 1];
    }
}

// frame ← frame − blur(frame), the blur being the valid convolution of the padded frame with
// the scene kernel; each output sums its taps column by column of the kernel.
void subtractSceneBlur(float* frame, int rows, int columns, std::vector<float>& padded, std::vector<float>& blurred) {
    padSceneReplicate(frame, rows, columns, padded);
    auto const& kernel = sceneBlurKernel();
    const int paddedRows = rows + 2 * kBlurRadius;
    blurred.resize(static_cast<std::size_t>(rows));
    for (int c = 0; c < columns; ++c) {
        float* acc = blurred.data();
        std::memset(acc, 0, sizeof(float) * rows);
        for (int b = 0; b < kBlurTaps; ++b) {
            float const* in = padded.data() + static_cast<std::size_t>(paddedRows) * (c + b);
            for (int a = 0; a < kBlurTaps; ++a) {
                const float g = kernel[a + kBlurTaps * b];
                const Lanes8 gv = splat8(g);
                float const* src = in + a;
                int r = 0;
                for (; r + 8 <= rows; r += 8) store8(acc + r, load8(acc + r) + gv * load8(src + r));
                for (; r < rows; ++r) acc[r] += g * src[r];
            }
        }
        float* out = frame + static_cast<std::size_t>(rows) * c;
        for (int r = 0; r < rows; ++r) out[r] -= acc[r];
    }
}

// Sums of |DCT| of every 8 × 8 window of one frame, windows in row-major order of their
// top-left pixel. sum[p + 8·q] for vertical frequency p and horizontal frequency q. Each
// column's 8-point transform is shared by the eight windows that contain it; every sum keeps
// the order of the two-step transform.
void addDctMagnitudes(float const* frame, int rows, int columns, Lanes8* sum, std::vector<Lanes8>& columnTransforms) {
    auto const& dct = dctTransform();
    columnTransforms.resize(static_cast<std::size_t>(columns));
    for (int r0 = 0; r0 + 8 <= rows; ++r0) {
        for (int c = 0; c < columns; ++c) {
            columnTransforms[c] = dct.columnTransform(frame + r0 + static_cast<std::size_t>(rows) * c, 1);
        }
        for (int c0 = 0; c0 + 8 <= columns; ++c0) {
            for (int q = 0; q < 8; ++q) sum[q] += abs8(dct.outputColumn(columnTransforms.data() + c0, q));
        }
    }
}

// Turns summed magnitudes over `windows` windows into the noise level (the standard deviation
// of coefficient (7, 7)) and the PSD, row-major, normalised to 1 at (7, 7).
void finishDctPsd(Lanes8 const* sum, std::int64_t windows, float* psd, float& sigma) {
    float mean[64];  // p + 8·q
    for (int q = 0; q < 8; ++q) store8(mean + 8 * q, sum[q]);
    const float count = static_cast<float>(windows);
    for (float& value : mean) value = value * kGaussianSpread / count;
    const float s = mean[63];
    sigma = s;
    for (int p = 0; p < 8; ++p) {
        for (int q = 0; q < 8; ++q) {
            const float ratio = mean[p + 8 * q] / s;
            // Row-major, the order in which the video denoiser, the noise estimation and the
            // motion test read these tables; handed over vertical-first they would weight every
            // frequency with its transpose's level.
            psd[8 * p + q] = ratio * ratio;
        }
    }
}

// psd[e] = mean over the Haar blocks of the line profiles' deviations of |coefficient e|;
// blocks of eight neighbouring lines and eight consecutive frames.
void lineProfilePsd(std::vector<float> const& deviation, int lines, int frameCount, float* psd) {
    std::memset(psd, 0, sizeof(float) * 64);
    double blocks = 0.0;
    float block[64];
    for (int k0 = 0; k0 + 8 <= frameCount; ++k0) {
        for (int l0 = 0; l0 + 8 <= lines; ++l0) {
            for (int t = 0; t < 8; ++t) {
                std::memcpy(block + 8 * t, deviation.data() + l0 + static_cast<std::size_t>(lines) * (k0 + t),
                            sizeof(float) * 8);
            }
            haarAlongFirstIndex(block);
            haarAlongSecondIndex(block);
            addHaarMagnitudes(psd, block);
            blocks += 1.0;
        }
    }
    const float count = static_cast<float>(blocks);
    for (int e = 0; e < 64; ++e) psd[e] /= count;
}

// profile(l, k) − the mean over k of profile(l, ·), lines fastest.
void deviationFromMean(std::vector<float>& profile, int lines, int frameCount) {
    std::vector<float> mean(static_cast<std::size_t>(lines), 0.0f);
    for (int k = 0; k < frameCount; ++k) {
        for (int l = 0; l < lines; ++l) mean[l] += profile[l + static_cast<std::size_t>(lines) * k];
    }
    const float n = static_cast<float>(frameCount);
    for (float& value : mean) value /= n;
    for (int k = 0; k < frameCount; ++k) {
        for (int l = 0; l < lines; ++l) profile[l + static_cast<std::size_t>(lines) * k] -= mean[l];
    }
}

}  // namespace

void LineSumHistory::clear() {
    slots_.clear();
    lines_ = 0;
    exists_ = false;
}

void LineSumHistory::create(int lines) {
    slots_.assign(static_cast<std::size_t>(8) * lines, 0.0f);
    lines_ = lines;
    exists_ = lines != 0;
}

void haarAlongSecondIndex(float* block) {
    for (int i = 0; i < 8; ++i) haarForward8(block + i, 8);
}

void haarAlongFirstIndex(float* block) {
    for (int j = 0; j < 8; ++j) haarForward8(block + 8 * j, 1);
}

void filterLines(LineSumHistory& history, LineKind kind, float* frame, int rows, int columns,
                 float const* thresholds) {
    const bool alongRows = kind == LineKind::rows;
    const int lines = alongRows ? rows : columns;
    const int length = alongRows ? columns : rows;
    // Fewer than eight lines hold no block: the shifts would all be 0/0 and turn the whole
    // frame into NaN, so such a frame (and the history) is left as it is.
    if (lines < 8) return;
    if (!history.exists()) history.create(lines);
    float* slots = history.slots();

    // Age the history by one slot, then store this frame's sums (added in pixel order).
    for (int l = 0; l < lines; ++l) std::memmove(slots + 8 * l, slots + 8 * l + 1, sizeof(float) * 7);
    std::vector<float> sums(static_cast<std::size_t>(lines), 0.0f);
    if (alongRows) {
        for (int c = 0; c < columns; ++c) {
            float const* column = frame + static_cast<std::size_t>(rows) * c;
            for (int r = 0; r < rows; ++r) sums[r] += column[r];
        }
    } else {
        for (int c = 0; c < columns; ++c) {
            float const* column = frame + static_cast<std::size_t>(rows) * c;
            float s = 0.0f;
            for (int r = 0; r < rows; ++r) s += column[r];
            sums[c] = s;
        }
    }
    for (int l = 0; l < lines; ++l) slots[7 + 8 * l] = sums[l];

    // Denoise every block of eight lines × eight slots; only the newest slot is used.
    std::vector<float> filtered(static_cast<std::size_t>(lines), 0.0f);
    float block[64];  // (t, i) at t + 8·i: slot t of line l0 + i
    for (int l0 = 0; l0 + 8 <= lines; ++l0) {
        std::memcpy(block, slots + 8 * l0, sizeof block);
        haarAlongFirstIndex(block);
        haarAlongSecondIndex(block);
        for (int t = 0; t < 8; ++t) {
            for (int i = 0; i < 8; ++i) {
                float& v = block[t + 8 * i];
                // The tables are estimated spatial index first (i + 8·t); read temporal index
                // first, each coefficient would meet the level estimated for its transpose.
                if (std::fabs(v) < thresholds[i + 8 * t]) v = 0.0f;
            }
        }
        for (int t = 0; t < 8; ++t) haarInverse8(block + t, 8);
        for (int i = 0; i < 8; ++i) haarInverse8(block + 8 * i, 1);
        for (int i = 0; i < 8; ++i) filtered[l0 + i] += block[7 + 8 * i];
    }

    const float n = static_cast<float>(length);
    for (int l = 0; l < lines; ++l) {
        const int first = l - 7 > 0 ? l - 7 : 0;
        const int last = l < lines - 8 ? l : lines - 8;
        const float weight = static_cast<float>(last - first + 1);
        sums[l] = (filtered[l] / weight - slots[7 + 8 * l]) / n;  // the shift of line l
    }
    if (alongRows) {
        for (int c = 0; c < columns; ++c) {
            float* column = frame + static_cast<std::size_t>(rows) * c;
            for (int r = 0; r < rows; ++r) column[r] += sums[r];
        }
    } else {
        for (int c = 0; c < columns; ++c) {
            float* column = frame + static_cast<std::size_t>(rows) * c;
            const float shift = sums[c];
            for (int r = 0; r < rows; ++r) column[r] += shift;
        }
    }
}

void meanOfSlices(float const* x, int rows, int columns, int slices, float n, float* y) {
    const std::size_t pixels = static_cast<std::size_t>(rows) * columns;
    if (slices <= 0) {
        std::memset(y, 0, sizeof(float) * pixels);
        return;
    }
    // The sum starts from the first slice, not from +0, so slices that are all −0 keep their sign.
    std::memcpy(y, x, sizeof(float) * pixels);
    for (int k = 1; k < slices; ++k) {
        float const* slice = x + pixels * k;
        for (std::size_t e = 0; e < pixels; ++e) y[e] += slice[e];
    }
    for (std::size_t e = 0; e < pixels; ++e) y[e] /= n;
}

void computeRowColumnNoise(RowColumnHistories& histories, float* frames, int rows, int columns, int frameCount,
                           float* psdFpn, float& sigmaFpn, float* psdRnd, float& sigmaRnd, float* psdRow,
                           float& sigmaRow, float* psdCol, float& sigmaCol) {
    const std::size_t pixels = static_cast<std::size_t>(rows) * columns;
    auto frameAt = [&](int k) { return frames + pixels * k; };

    // Scene removal: each frame minus its blur, then minus the median of what remains.
    {
        std::vector<float> padded;
        std::vector<float> blurred;
        std::vector<float> copy(pixels);
        for (int k = 0; k < frameCount; ++k) {
            float* frame = frameAt(k);
            subtractSceneBlur(frame, rows, columns, padded, blurred);
            std::memcpy(copy.data(), frame, sizeof(float) * pixels);
            const float m = orderStatistics::median(copy.data(), static_cast<int>(pixels),
                                                    orderStatistics::MedianRule::columnMedian);
            for (std::size_t e = 0; e < pixels; ++e) frame[e] -= m;
        }
    }

    // Row and column sum profiles, their deviation from the temporal mean and their spectra.
    std::vector<float> rowProfile(static_cast<std::size_t>(rows) * frameCount, 0.0f);
    std::vector<float> columnProfile(static_cast<std::size_t>(columns) * frameCount, 0.0f);
    for (int k = 0; k < frameCount; ++k) {
        float const* frame = frameAt(k);
        float* rowSum = rowProfile.data() + static_cast<std::size_t>(rows) * k;
        float* columnSum = columnProfile.data() + static_cast<std::size_t>(columns) * k;
        for (int c = 0; c < columns; ++c) {
            float const* column = frame + static_cast<std::size_t>(rows) * c;
            float s = 0.0f;
            for (int r = 0; r < rows; ++r) {
                rowSum[r] += column[r];
                s += column[r];
            }
            columnSum[c] = s;
        }
    }
    deviationFromMean(rowProfile, rows, frameCount);
    deviationFromMean(columnProfile, columns, frameCount);
    lineProfilePsd(rowProfile, rows, frameCount, psdRow);
    lineProfilePsd(columnProfile, columns, frameCount, psdCol);
    sigmaRow = kThresholdScale;
    sigmaCol = kThresholdScale;

    // Row and column cleaning with thresholds from the spectra just estimated.
    float rowThresholds[64];
    float columnThresholds[64];
    for (int e = 0; e < 64; ++e) {
        rowThresholds[e] = kThresholdScale * psdRow[e];
        columnThresholds[e] = kThresholdScale * psdCol[e];
    }
    for (int k = 0; k < frameCount; ++k) {
        filterLines(histories.rows, LineKind::rows, frameAt(k), rows, columns, rowThresholds);
        filterLines(histories.columns, LineKind::columns, frameAt(k), rows, columns, columnThresholds);
    }

    // Fixed pattern: the temporal mean; random part: each frame minus it.
    std::vector<float> fixedPattern(pixels);
    meanOfSlices(frames, rows, columns, frameCount, static_cast<float>(frameCount), fixedPattern.data());
    for (int k = 0; k < frameCount; ++k) {
        float* frame = frameAt(k);
        for (std::size_t e = 0; e < pixels; ++e) frame[e] -= fixedPattern[e];
    }

    // No window below 8 rows or columns: the sums are then 0 over 0 windows, NaN.
    const std::int64_t windowsPerFrame =
        rows < 8 || columns < 8 ? 0 : static_cast<std::int64_t>(rows - 7) * (columns - 7);
    std::vector<Lanes8> columnTransforms;
    Lanes8 randomSum[8];
    for (auto& lanes : randomSum) lanes = splat8(0.0f);
    for (int k = 0; k < frameCount; ++k) addDctMagnitudes(frameAt(k), rows, columns, randomSum, columnTransforms);
    finishDctPsd(randomSum, windowsPerFrame * frameCount, psdRnd, sigmaRnd);

    Lanes8 fixedSum[8];
    for (auto& lanes : fixedSum) lanes = splat8(0.0f);
    addDctMagnitudes(fixedPattern.data(), rows, columns, fixedSum, columnTransforms);
    finishDctPsd(fixedSum, windowsPerFrame, psdFpn, sigmaFpn);
}

}  // namespace quarn::filterChain::detail
