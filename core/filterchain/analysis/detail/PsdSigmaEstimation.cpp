/*
 * Feeds frames one at a time into a 16-slice stack and, on the call that completes it, measures
 * the noise of the stack. That call fits and subtracts a smooth trend in overlapping windows,
 * blends the window residuals by weight, and splits the result into a temporal mean and what
 * remains. Both parts pass through the same Haar block step and the same median-based spread,
 * which gives a level and a PSD for each. The stack object carries the slices, the next slot, the
 * cached trend basis and the work buffers from call to call. Callers check the frame size with
 * estimationAcceptsSize before estimatePsdsSigmas.
 */
#include "core/filterchain/analysis/detail/PsdSigmaEstimation.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/filterchain/analysis/HouseholderKernels.h"
#include "core/filterchain/analysis/OrderStatistics.h"
#include "core/filterchain/analysis/detail/BlockTransform8.h"
#include "core/filterchain/analysis/detail/FloatLanes.h"

namespace quarn::filterChain::detail {

namespace {

using analysisLanes::Lanes8;
using analysisLanes::load8;
using analysisLanes::splat8;
using analysisLanes::store8;

// makeTrendBasis writes the slice axis with the literals 8.5 = (16 + 1)/2 and 15 = 16 − 1, so a
// change here must be carried over there.
constexpr int kStackSlices = 16;
constexpr int kWindowSide = 24;
constexpr int kTrendTerms = 10;
constexpr int kSumBlock = 1024;
// A window holds at most 24 · 24 · 16 samples: nine blocks of the projection sum.
constexpr int kMaxSumBlocks = (kWindowSide * kWindowSide * kStackSlices + kSumBlock - 1) / kSumBlock;
// The random part takes its blocks from the first nine slices only, while the trend fit and the
// temporal mean use all sixteen.
constexpr int kRandomFrames = 9;
constexpr float kMadToSigma = 1.4826022f;

// Exponents (of u, v, s) of the trend basis columns: every monomial of degree ≤ 2, made with
// the u exponent outermost and the s exponent innermost, then stably sorted by degree.
struct TrendTerm {
    int u;
    int v;
    int s;
};

// The generation order has degrees 0,1,2,1,2,2,1,2,2,2, and the stable sort turns it into 1, s, v,
// u, s², vs, v², us, uv, u². This order decides the basis columns and the order in which the
// detrending subtracts them, so another one would change the rounding.
std::vector<TrendTerm> trendTerms() {
    std::vector<TrendTerm> generated;
    float degrees[kTrendTerms];
    for (int a = 0; a <= 2; ++a) {
        for (int b = 0; b <= 2; ++b) {
            for (int c = 0; c <= 2; ++c) {
                if (a + b + c > 2) continue;
                degrees[generated.size()] = static_cast<float>(a + b + c);
                generated.push_back({a, b, c});
            }
        }
    }
    int order[kTrendTerms];
    int iwork[kTrendTerms];
    float xwork[kTrendTerms];
    orderStatistics::sortWithPositions(degrees, order, kTrendTerms, iwork, xwork);
    std::vector<TrendTerm> sorted;
    // The positions are 1-based, hence the − 1; the sorted order reads 1, 2, 4, 7, 3, 5, 6, 8, 9,
    // 10.
    for (int position : order) sorted.push_back(generated[position - 1]);
    return sorted;
}

// Meant for exponents 0 to 2: anything other than 0 or 1 gives the square.
double trendPowerOf(double x, int exponent) {
    return exponent == 0 ? 1.0 : (exponent == 1 ? x : x * x);
}

// The grid coordinate of index i (0-based) of an axis of `length` points, from +1 down to −1.
double trendCoordinate(int i, int length) {
    // With 24 points, index 0 gives 2·(1 − 12.5)/(−23) = 1 and index 23 gives −1. A single point
    // returns early because 1 − length would be zero.
    const double x = i + 1;
    if (length <= 1) return x;
    return 2.0 * (x - (length + 1) / 2.0) / (1.0 - length);
}

// Q of the trend basis over an n × n × 16 window (as floats, column k at k·points) and the
// window weights (as floats), grid points in column-major order.
void makeTrendBasis(EstimationStack& stack, int n, int m) {
    // The basis depends only on the window size, so the factorisation is skipped while the size
    // stays the same. Index e runs along m first, whereas the window in estimateFromStack runs
    // along n first; the two layouts agree because accepted frame sizes give n == m.
    if (stack.basisRows == n && stack.basisColumns == m && !stack.basis.empty()) return;
    const int points = m * n * kStackSlices;
    std::vector<double> a(static_cast<std::size_t>(points) * kTrendTerms);
    std::vector<double> w(static_cast<std::size_t>(points));
    const std::vector<TrendTerm> terms = trendTerms();
    double largest = -HUGE_VAL;
    for (int k = 0; k < kStackSlices; ++k) {
        const double s = 2.0 * ((k + 1) - 8.5) / -15.0;
        for (int j = 0; j < n; ++j) {
            const double u = trendCoordinate(j, n);
            for (int i = 0; i < m; ++i) {
                const double v = trendCoordinate(i, m);
                const int e = i + m * j + m * n * k;
                for (int t = 0; t < kTrendTerms; ++t) {
                    const TrendTerm& term = terms[t];
                    const int degree = term.u + term.v + term.s;
                    const double value = trendPowerOf(u, term.u) * trendPowerOf(v, term.v) * trendPowerOf(s, term.s);
                    // Halving a degree-2 column leaves the space spanned by the columns unchanged,
                    // so the fitted trend is the same apart from rounding.
                    a[e + static_cast<std::size_t>(points) * t] = degree == 2 ? value / 2.0 : value;
                }
                const double weight = (0.09 / (u * u + 0.09)) * (0.09 / (v * v + 0.09)) * (0.09 / (s * s + 0.09));
                w[e] = weight;
                // With 16 slices no s is exactly 0 (the nearest are ±1/15), so the raw weights
                // stay below 1; dividing by the largest one later brings the peak to 1.
                if (!std::isnan(weight) && weight > largest) largest = weight;
            }
        }
    }
    double tau[kTrendTerms];
    double work[kTrendTerms];
    // The matrix is factorised in place and then overwritten by the first ten columns of Q, so a
    // holds the orthonormal basis, no longer the monomials.
    householder::xgeqrf(points, kTrendTerms, a.data(), points, tau, work);
    householder::formQ(points, kTrendTerms, kTrendTerms, a.data(), points, tau, work);

    stack.basis.resize(a.size());
    for (std::size_t e = 0; e < a.size(); ++e) stack.basis[e] = static_cast<float>(a[e]);
    stack.weights.resize(w.size());
    for (std::size_t e = 0; e < w.size(); ++e) stack.weights[e] = static_cast<float>(w[e] / largest);
    stack.basisRows = n;
    stack.basisColumns = m;
}

// The blocked sum of x[e]·q[e], the blocks summed side by side (each in its own order).
float blockedProjection(float const* x, float const* q, int length) {
    const int blocks = (length + kSumBlock - 1) / kSumBlock;
    if (blocks == 0) return 0.0f;
    // The last block has between 1 and 1024 elements, so seeding each partial sum from its block's
    // first product is valid. For 1600 elements there are two blocks and the last has 576, so from
    // e = 576 on only the first block still adds.
    const int lastLength = length - kSumBlock * (blocks - 1);
    float partial[kMaxSumBlocks];
    for (int b = 0; b < blocks; ++b) partial[b] = x[kSumBlock * b] * q[kSumBlock * b];
    for (int e = 1; e < kSumBlock; ++e) {
        const int active = e < lastLength ? blocks : blocks - 1;
        for (int b = 0; b < active; ++b) {
            const int at = kSumBlock * b + e;
            partial[b] += x[at] * q[at];
        }
    }
    // The partial sums are added in block order, so the result equals that of summing the blocks
    // one after another; reordering could change the last bits.
    float total = partial[0];
    for (int b = 1; b < blocks; ++b) total += partial[b];
    return total;
}

// Window starts (0-based): 0, step, 2·step, … up to last, then last itself, no repeats.
std::vector<int> trendWindowStarts(int last, int step) {
    // For last = 30 and step = 12 the starts are 0, 12, 24, 30; for last = 0 just 0. The step must
    // be positive or the loop would not end, and last must not be negative; frames of at least 8 ×
    // 8 ensure both.
    std::vector<int> starts;
    for (int s = 0; s <= last; s += step) starts.push_back(s);
    if (starts.empty() || starts.back() != last) starts.push_back(last);
    return starts;
}

// The orthonormal 8-point Haar matrix H8 (a = 1/√8, h = 1/2, g = 1/√2 as floats).
BlockTransform8 const& haarTransform() {
    // Built once, on the first call, and shared afterwards. The rows have unit length, so white
    // noise keeps its standard deviation in each coefficient.
    static const BlockTransform8 transform = [] {
        const float a = 0.35355338f;
        const float h = 0.5f;
        const float g = 0.70710677f;
        const float rows[8][8] = {
            {a, a, a, a, a, a, a, a},         {a, a, a, a, -a, -a, -a, -a},     {h, h, -h, -h, 0, 0, 0, 0},
            {0, 0, 0, 0, h, h, -h, -h},       {g, -g, 0, 0, 0, 0, 0, 0},        {0, 0, g, -g, 0, 0, 0, 0},
            {0, 0, 0, 0, g, -g, 0, 0},        {0, 0, 0, 0, 0, 0, g, -g},
        };
        return BlockTransform8(rows);
    }();
    return transform;
}

// C = H8·B·H8ᵀ of the 8 × 8 block at `block` (column-major, column stride `stride`) into
// out[p + 8·q].
void haarBlock(float const* block, int stride, float* out) {
    auto const& haar = haarTransform();
    Lanes8 columns[8];
    // Samples within a column are adjacent, hence stride 1; the frame's row count only separates
    // the columns.
    for (int c = 0; c < 8; ++c) columns[c] = haar.columnTransform(block + static_cast<std::size_t>(stride) * c, 1);
    for (int q = 0; q < 8; ++q) store8(out + 8 * q, haar.outputColumn(columns, q));
}

// Robust spread of each of the 64 coefficients over the blocks (coefficients[e + 64·b]):
// 1.4826022 · median |C − median C|; then the level (7, 7) and the PSD, row-major.
void robustSpectrum(std::vector<float> const& coefficients, int blocks, float* psd, float* sigma) {
    // The median withstands outliers: 1, 2, 3, 4, 100 has median 3, deviations 2, 1, 0, 1, 97 with
    // median 1, and so a spread of 1.4826. The buffer is refilled for each coefficient because the
    // deviations overwrite the values.
    std::vector<float> values(static_cast<std::size_t>(blocks));
    float spread[64];  // p + 8·q
    for (int e = 0; e < 64; ++e) {
        for (int b = 0; b < blocks; ++b) values[b] = coefficients[e + static_cast<std::size_t>(64) * b];
        const float mu = orderStatistics::median(values.data(), blocks, orderStatistics::MedianRule::generated);
        for (int b = 0; b < blocks; ++b) values[b] = std::fabs(values[b] - mu);
        const float delta = orderStatistics::median(values.data(), blocks, orderStatistics::MedianRule::generated);
        spread[e] = kMadToSigma * delta;
    }
    // Index 63 is p = q = 7, the finest diagonal difference, which serves as the reference for the
    // other coefficients.
    const float level = spread[63];
    *sigma = level;
    for (int p = 0; p < 8; ++p) {
        for (int q = 0; q < 8; ++q) {
            // A spread of 6 over a level of 2 gives 3 and a PSD entry of 9, and entry (7, 7) is 1
            // for a finite nonzero level. A level of 0 makes the ratios infinite or NaN. The
            // indices swap layout here: p = 1, q = 2 is read at 17 and written at 10.
            const float ratio = spread[p + 8 * q] / level;
            psd[8 * p + q] = ratio * ratio;
        }
    }
}

// The estimation over the 16 slices of the stack, N the frame count of the completing call.
void estimateFromStack(EstimationStack& stack, int rows, int columns, int frameCount, float* psdFpn,
                       float* sigmaFpn, float* psdRnd, float* sigmaRnd) {
    const int n = std::min(rows, kWindowSide);
    const int m = std::min(columns, kWindowSide);
    makeTrendBasis(stack, n, m);
    const int points = n * m * kStackSlices;
    const std::size_t pixels = static_cast<std::size_t>(rows) * columns;
    float const* z = stack.z->elements;

    // Overlapping detrending, weighted, accumulated over the windows.
    std::vector<float>& residual = stack.residual;
    std::vector<float>& weight = stack.weightSum;
    std::vector<float>& window = stack.window;
    // Both sums must start from zero on each estimation because the windows add into them; the
    // window buffer is only resized since each copy overwrites it fully.
    residual.assign(pixels * kStackSlices, 0.0f);
    weight.assign(pixels * kStackSlices, 0.0f);
    window.resize(static_cast<std::size_t>(points));
    float const* basis = stack.basis.data();
    float const* w = stack.weights.data();
    // Windows advance by half their side, and the last one is flushed to the frame's edge, so
    // together they cover every pixel.
    for (int r0 : trendWindowStarts(rows - n, n / 2)) {
        for (int c0 : trendWindowStarts(columns - m, m / 2)) {
            for (int t = 0; t < kStackSlices; ++t) {
                for (int j = 0; j < m; ++j) {
                    std::memcpy(window.data() + n * j + static_cast<std::size_t>(n) * m * t,
                                z + r0 + static_cast<std::size_t>(rows) * (c0 + j) + pixels * t, sizeof(float) * n);
                }
            }
            for (int k = 0; k < kTrendTerms; ++k) {
                float const* q = basis + static_cast<std::size_t>(points) * k;
                // The coefficient is taken from the window already freed of the earlier columns,
                // not from the original samples, so the projection and the subtraction must stay
                // in the same pass over k.
                const float p = blockedProjection(window.data(), q, points);
                for (int e = 0; e < points; ++e) window[e] -= p * q[e];
            }
            for (int t = 0; t < kStackSlices; ++t) {
                for (int j = 0; j < m; ++j) {
                    const std::size_t from = static_cast<std::size_t>(n) * j + static_cast<std::size_t>(n) * m * t;
                    const std::size_t to = r0 + static_cast<std::size_t>(rows) * (c0 + j) + pixels * t;
                    for (int i = 0; i < n; ++i) {
                        residual[to + i] += window[from + i] * w[from + i];
                        weight[to + i] += w[from + i];
                    }
                }
            }
        }
    }

    // Detrended video, its temporal mean (the fixed pattern) and the random part.
    for (std::size_t e = 0; e < residual.size(); ++e) residual[e] /= weight[e];
    std::vector<float>& fixedPattern = stack.fixedPattern;
    fixedPattern.assign(pixels, 0.0f);
    for (int t = 0; t < kStackSlices; ++t) {
        float const* slice = residual.data() + pixels * t;
        for (std::size_t e = 0; e < pixels; ++e) fixedPattern[e] += slice[e];
    }
    // The sum runs over all 16 slices but is divided by the frame count, so it is their mean when
    // that count is 16.
    const float count = static_cast<float>(frameCount);
    for (float& value : fixedPattern) value /= count;
    for (int t = 0; t < kStackSlices; ++t) {
        float* slice = residual.data() + pixels * t;
        for (std::size_t e = 0; e < pixels; ++e) slice[e] -= fixedPattern[e];
    }

    // Haar coefficients of every fixed-pattern block and of the random blocks.
    const int fixedBlocks = (rows - 7) * (columns - 7);
    std::vector<float>& coefficients = stack.coefficients;
    coefficients.resize(static_cast<std::size_t>(64) * fixedBlocks);
    int b = 0;
    for (int r0 = 0; r0 + 8 <= rows; ++r0) {
        for (int c0 = 0; c0 + 8 <= columns; ++c0, ++b) {
            haarBlock(fixedPattern.data() + r0 + static_cast<std::size_t>(rows) * c0, rows,
                      coefficients.data() + static_cast<std::size_t>(64) * b);
        }
    }
    robustSpectrum(coefficients, fixedBlocks, psdFpn, sigmaFpn);

    // Starts lie three pixels apart, plus the last one that fits: 24 rows give 0, 3, … 15, 16,
    // seven starts, so a 24 × 24 frame has 7 · 7 · 9 = 441 blocks.
    const std::vector<int> randomRows = trendWindowStarts(rows - 8, 3);
    const std::vector<int> randomColumns = trendWindowStarts(columns - 8, 3);
    const int randomBlocks = static_cast<int>(randomRows.size() * randomColumns.size()) * kRandomFrames;
    // The buffer is reused for the random part, so the fixed-pattern spectrum must be finished
    // before this point.
    coefficients.resize(static_cast<std::size_t>(64) * randomBlocks);
    b = 0;
    for (int r0 : randomRows) {
        for (int c0 : randomColumns) {
            for (int t = 0; t < kRandomFrames; ++t, ++b) {
                haarBlock(residual.data() + r0 + static_cast<std::size_t>(rows) * c0 + pixels * t, rows,
                          coefficients.data() + static_cast<std::size_t>(64) * b);
            }
        }
    }
    robustSpectrum(coefficients, randomBlocks, psdRnd, sigmaRnd);
}

}  // namespace

EstimationStack::~EstimationStack() { freeEstimationStack(*this); }

// For 2500 elements the blocks hold 1024, 1024 and 452; the first accumulates directly in total,
// and the later ones are summed apart before being added.
float blockedSum(float const* x, int n) {
    if (n <= 0) return 0.0f;
    float total = x[0];
    const int firstEnd = n < kSumBlock ? n : kSumBlock;
    for (int e = 1; e < firstEnd; ++e) total += x[e];
    for (int start = kSumBlock; start < n; start += kSumBlock) {
        const int end = start + kSumBlock < n ? start + kSumBlock : n;
        float block = x[start];
        for (int e = start + 1; e < end; ++e) block += x[e];
        total += block;
    }
    return total;
}

void initEstimationStack(EstimationStack& stack) {
    // Releasing first lets a stack that already holds an array be initialised again without
    // leaking it. The slot counter is left alone here; the next frame resets it when it sizes the
    // array.
    freeEstimationStack(stack);
    emxInit_real32_T(&stack.z, 3);
    stack.z_not_empty = false;
}

void freeEstimationStack(EstimationStack& stack) {
    emxFree_real32_T(&stack.z);
    // A released stack is no stack: the next frame makes a new one instead of reading the
    // released memory.
    stack.z_not_empty = false;
}

bool estimationAcceptsSize(EstimationStack const& stack, int rows, int columns) {
    if (rows < 8 || columns < 8) return false;
    // 20 × 20 and 30 × 40 pass, 20 × 30 does not. This keeps the trend window square, 24 or the
    // frame's own side, as the shared basis layout requires.
    if ((rows < kWindowSide || columns < kWindowSide) && rows != columns) return false;
    // The stored sizes are read only once the stack exists, since z may still be null before that.
    if (stack.z_not_empty && (stack.z->sizes[0] != rows || stack.z->sizes[1] != columns)) return false;
    return true;
}

void estimatePsdsSigmas(EstimationStack& stack, float const* frame, int rows, int columns, int frameCount,
                        float* psdFpn, float* sigmaFpn, float* psdRnd, float* sigmaRnd, bool* done) {
    if (stack.z == nullptr) initEstimationStack(stack);
    const std::size_t pixels = static_cast<std::size_t>(rows) * columns;
    if (!stack.z_not_empty) {
        const int oldCount = stack.z->capacity;
        // The sizes are set before the capacity call, which gets the wanted extent only through
        // the array itself.
        stack.z->sizes[0] = rows;
        stack.z->sizes[1] = columns;
        stack.z->sizes[2] = kStackSlices;
        emxEnsureCapacity_real32_T(stack.z, oldCount);
        // Slices that no frame reaches stay zero for the first estimation; later stacks do not
        // clear them again.
        std::memset(stack.z->elements, 0, sizeof(float) * pixels * kStackSlices);
        stack.z_not_empty = rows != 0 && columns != 0;
        stack.count = 1.0f;
    }
    std::fill(psdFpn, psdFpn + 64, 0.0f);
    std::fill(psdRnd, psdRnd + 64, 0.0f);
    *sigmaFpn = 0.0f;
    *sigmaRnd = 0.0f;
    *done = false;

    float* z = stack.z->elements;
    // With a frame count of 4, calls 1 to 3 fill slices 1 to 3 and return, and the fourth goes on
    // to the completing branch. If the count drops from 16 to 5 while slot 10 is next, the
    // comparison fails and this frame completes the stack.
    if (stack.count < static_cast<float>(frameCount)) {
        std::memcpy(z + pixels * (static_cast<std::size_t>(stack.count) - 1), frame, sizeof(float) * pixels);
        stack.count += 1.0f;
        return;
    }
    // The completing frame goes to slice 16 whatever the frame count, so with a count of 4 slices
    // 4 to 15 keep what they held.
    std::memcpy(z + pixels * (kStackSlices - 1), frame, sizeof(float) * pixels);
    stack.count = 1.0f;
    estimateFromStack(stack, rows, columns, frameCount, psdFpn, sigmaFpn, psdRnd, sigmaRnd);
    *done = true;
}

}  // namespace quarn::filterChain::detail
