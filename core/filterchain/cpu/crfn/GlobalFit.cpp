#include "core/filterchain/cpu/crfn/GlobalFit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <vector>

#include "core/filterchain/cpu/crfn/SelectionKernels.h"
#include "core/filterchain/cpu/crfn/detail/BlockedSum.h"
#include "core/filterchain/cpu/crfn/detail/CrfnArrays.h"

namespace uas_crfn {

namespace {

constexpr int fitSamples = 256;
constexpr double fitSampleScale = 0.00390625;  // 1 / 256
constexpr float fitDisagreementFloor = 1.1920929e-07f;  // 2^-23

using FitSet = std::array<double, 8>;  // offset1, gain1, …, offset4, gain4

constexpr FitSet fitIdentity = {0, 1, 0, 1, 0, 1, 0, 1};

// The corrected value of x with corner weights w(c) = weight(c) and a set rounded to single.
template <typename Weight>
float fitCorrected(float x, FitSet const& set, Weight weight) {
    float total = 0.0f;
    for (int c = 0; c < 4; ++c) {
        float const y = x * static_cast<float>(set[2 * c + 1]) + static_cast<float>(set[2 * c]);
        total = c == 0 ? y * weight(0) : total + y * weight(c);
    }
    return total;
}

// The pair samples and their weights, addressed by sample, pair and corner.
class FitSamples {
public:
    FitSamples(emxArray_real32_T const* values, emxArray_real32_T const* weights, int pairs)
        : values_(values), weights_(weights), pairs_(pairs) {
        if (detail::extent(values, 0) < fitSamples || detail::extent(values, 1) < pairs ||
            detail::extent(weights, 0) < fitSamples || detail::extent(weights, 1) != pairs ||
            detail::extent(weights, 2) < 4)
            throw std::invalid_argument("global fit: every pair needs 256 samples with four corner weights");
    }

    float corrected(int t, int k, FitSet const& set) const {
        std::ptrdiff_t const rows = weights_->sizes[0];
        float const* w = weights_->elements + t + rows * k;
        std::ptrdiff_t const page = rows * pairs_;
        return fitCorrected(values_->elements[t + static_cast<std::ptrdiff_t>(values_->sizes[0]) * k], set,
                            [w, page](int c) { return w[page * c]; });
    }

private:
    emxArray_real32_T const* values_;
    emxArray_real32_T const* weights_;
    int pairs_;
};

// The median of the finite disagreements, in pair order (NaN when there are none), by the
// core's median rule in double precision: its two-value mean takes its operands in the rule's
// order, which decides the last bit.
double fitMedian(std::vector<double> const& values) {
    return medianOfDoubles(values.data(), static_cast<int>(values.size()));
}

// The weight of a disagreement: 0 when it is not finite, else 1 / max(e, 2⁻²³) in single.
float fitWeight(double disagreement) {
    if (!std::isfinite(disagreement)) return 0.0f;
    float e = static_cast<float>(disagreement);
    if (!std::isfinite(e)) return 0.0f;
    if (e < fitDisagreementFloor) e = fitDisagreementFloor;
    return 1.0f / e;
}

}  // namespace

void UAS_CRFN_GlobalFit_eml(emxArray_real32_T const* A, emxArray_real32_T const* B, emxArray_real32_T const* WA,
                            emxArray_real32_T const* WB, emxArray_real_T const* R, emxArray_boolean_T const* S,
                            emxArray_real_T* out) {
    int const frames = detail::extent(S, 0);
    int const K = detail::extent(S, 1);
    if (K % 2 != 0) throw std::invalid_argument("global fit: the slot count must be even");
    int const P = K / 2;
    std::ptrdiff_t const rPage = static_cast<std::ptrdiff_t>(detail::extent(R, 0)) * detail::extent(R, 1);
    if (P > 0 && (detail::extent(R, 0) < 2 || detail::extent(R, 1) < 4 ||
                  static_cast<std::ptrdiff_t>(detail::numel(R)) < rPage * P))
        throw std::invalid_argument("global fit: every pair needs a 2 x 4 relative set");

    std::vector<FitSet> sets(static_cast<std::size_t>(K), fitIdentity);
    if (P > 0) {
        FitSamples const first(A, WA, P);
        FitSamples const second(B, WB, P);
        // The first P pages of R only: a page beyond them would land past the output's 2P slots.
        for (int k = 0; k < P; ++k)
            for (int c = 0; c < 4; ++c)
                for (int row = 0; row < 2; ++row)
                    sets[P + k][2 * c + row] = R->elements[k * rPage + c * R->sizes[0] + row];

        // Levelling: every pair's mean corrected level moved to the mean over all pairs.
        std::vector<double> level(static_cast<std::size_t>(P));
        double levelSum = 0.0;
        int levelled = 0;
        for (int k = 0; k < P; ++k) {
            double sumA = 0.0;
            double sumB = 0.0;
            for (int t = 0; t < fitSamples; ++t) {
                sumA += first.corrected(t, k, sets[k]);
                sumB += second.corrected(t, k, sets[P + k]);
            }
            level[k] = (sumB * fitSampleScale + sumA * fitSampleScale) * 0.5;
            if (std::isfinite(level[k])) {
                levelSum += level[k];
                ++levelled;
            }
        }
        // A pair without a finite level (a NaN sample) is neither levelled nor lets its NaN
        // into the others' common level, which would make every frame's set NaN; its
        // disagreement is NaN and it gets no weight.
        double const overall = levelSum / levelled;
        for (int k = 0; k < P; ++k)
            if (std::isfinite(level[k]))
                for (int slot : {k, P + k})
                    for (int c = 0; c < 4; ++c) sets[slot][2 * c] -= level[k] - overall;

        // Disagreement after levelling; the first members carry the median of the finite ones.
        std::vector<double> disagreement(static_cast<std::size_t>(P));
        std::vector<double> finite;
        for (int k = 0; k < P; ++k) {
            double sum = 0.0;
            for (int t = 0; t < fitSamples; ++t)
                sum += std::fabs(second.corrected(t, k, sets[P + k]) - first.corrected(t, k, sets[k]));
            disagreement[k] = sum * fitSampleScale;
            if (std::isfinite(disagreement[k])) finite.push_back(disagreement[k]);
        }
        float const medianWeight = fitWeight(fitMedian(finite));
        // A broken pair (no finite disagreement) weighs 0 in both its slots, and the median that
        // weighs the first members is taken over the finite disagreements. Raised to the floor
        // instead, as a NaN disagreement would be, a broken pair would weigh the most of all, and
        // a NaN in its relative set would reach every frame that owns one of its slots.
        std::vector<float> weight(static_cast<std::size_t>(K));
        for (int k = 0; k < P; ++k) {
            bool const usable = std::isfinite(disagreement[k]);
            weight[k] = usable ? medianWeight : 0.0f;
            weight[P + k] = fitWeight(disagreement[k]);
        }

        // Per-frame weighted average over the slots each frame owns.
        std::vector<int> owned;
        for (int r = 0; r < frames; ++r) {
            owned.clear();
            for (int s = 0; s < K; ++s)
                if (S->elements[r + static_cast<std::ptrdiff_t>(frames) * s]) owned.push_back(s);
            if (owned.empty()) continue;
            int const n = static_cast<int>(owned.size());
            float const den = detail::blockedSum(n, [&](int j) { return weight[owned[j]]; });
            // A frame whose slots all weigh 0 has no measured set: it keeps the identity rather
            // than the 0/0 (NaN) that would replace its frame's values.
            FitSet average = fitIdentity;
            if (den > 0.0f) {
                for (int e = 0; e < 8; ++e) {
                    // A slot of weight 0 adds nothing, also when its set is not finite (0·NaN).
                    float const num = detail::blockedSum(n, [&](int j) {
                        float const w = weight[owned[j]];
                        float const value = static_cast<float>(sets[owned[j]][e]);
                        return w == 0.0f && !std::isfinite(value) ? 0.0f : w * value;
                    });
                    average[e] = static_cast<double>(num / den);
                }
            }
            for (int s : owned) sets[s] = average;
        }
    }

    detail::setExtents(out, {2, 4, K});
    for (int s = 0; s < K; ++s)
        for (int e = 0; e < 8; ++e) out->elements[8 * s + e] = sets[s][e];
}

void c_ICRFf_corners_w1234(emxArray_real32_T const* X, double const* q, emxArray_real32_T const* W,
                           emxArray_real32_T* out) {
    int const rows = detail::extent(X, 0);
    int const cols = detail::extent(X, 1);
    if (detail::extent(W, 0) != rows || detail::extent(W, 1) != cols || detail::extent(W, 2) < 4)
        throw std::invalid_argument("response correction: the weights must be the values' size with four planes");
    FitSet set;
    std::copy(q, q + 8, set.begin());
    std::ptrdiff_t const plane = static_cast<std::ptrdiff_t>(rows) * cols;
    // out may be X itself: its extents stay and every element is read before it is written at
    // the same index.
    float const* x = X->elements;
    detail::setExtents(out, {rows, cols});
    for (std::ptrdiff_t p = 0; p < plane; ++p)
        out->elements[p] = fitCorrected(x[p], set, [W, p, plane](int c) { return W->elements[p + plane * c]; });
}

}  // namespace uas_crfn
