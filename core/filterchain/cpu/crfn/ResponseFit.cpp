/*
 * Fits a gain and four offsets that map a source image onto a reference, by a simplex search over
 * five parameters. ResponseFitCost does the work that stays fixed during a fit once, in its
 * constructor: it gathers the compared reference values and turns displacements into interpolation
 * taps. Each evaluation then maps the source, warps it through the taps and scores the result.
 * NelderMead drives the evaluations and keeps its vertices in a FitSimplex, best first and worst
 * last.
 */
#include "core/filterchain/cpu/crfn/ResponseFit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

#include "core/filterchain/cpu/crfn/CrfnTypes.h"
#include "core/filterchain/cpu/crfn/SelectionKernels.h"
#include "core/filterchain/cpu/crfn/detail/BlockedSum.h"
#include "core/filterchain/cpu/crfn/detail/CrfnArrays.h"
#include "core/filterchain/cpu/crfn/detail/IgnoringNaN.h"
#include "core/filterchain/cpu/crfn/detail/ScaledNorm.h"

namespace uas_crfn {

namespace {

constexpr float fitLevelSpread = 0.57735026f;  // 1/√3
constexpr float fitLevelWeight = 0.1f;
constexpr double fitTolerance = 0.00001;
constexpr int fitMaxIterations = 125;
constexpr int fitMaxEvaluations = 500;
constexpr float fitNormStart = 1.29246971e-26f;

// The sample standard deviations of two vectors of equal length (as b_std forms them), given
// their blocked totals; the two norms run side by side.
struct FitSpreads {
    float first;
    float second;
};

FitSpreads fitSpreads(std::vector<float> const& a, float totalA, std::vector<float> const& b, float totalB) {
    int const n = static_cast<int>(a.size());
    // The divisor is n − 1, so the sizes 0 and 1 are answered apart: NaN for no value, 0 for a
    // single finite one.
    if (n == 0) return {rtNaNF, rtNaNF};
    if (n == 1) return {std::isfinite(a[0]) ? 0.0f : rtNaNF, std::isfinite(b[0]) ? 0.0f : rtNaNF};
    float const averageA = totalA / static_cast<float>(n);
    float const averageB = totalB / static_cast<float>(n);
    detail::ScaledNormAccumulator<float> normA(fitNormStart);
    detail::ScaledNormAccumulator<float> normB(fitNormStart);
    for (int k = 0; k < n; ++k) {
        normA.add(std::fabs(a[k] - averageA));
        normB.add(std::fabs(b[k] - averageB));
    }
    float const root = std::sqrt(static_cast<float>(n - 1));
    return {normA.norm() / root, normB.norm() / root};
}

// The six vertices of the simplex, rows in ascending order of their values (NaN last).
class FitSimplex {
public:
    double vertex[6][5];
    double value[6];
    double centroid[5];

    void sortAndCentre() {
        int order[6];
        c_sort(value, order);
        // order holds 1-based row numbers. The rows are copied out first because reordering in
        // place would overwrite rows still to be read.
        double previous[6][5];
        std::copy(&vertex[0][0], &vertex[0][0] + 30, &previous[0][0]);
        for (int j = 0; j < 6; ++j) std::copy(previous[order[j] - 1], previous[order[j] - 1] + 5, vertex[j]);
        for (int k = 0; k < 5; ++k) {
            centroid[k] = ((((vertex[0][k] + vertex[1][k]) + vertex[2][k]) + vertex[3][k]) + vertex[4][k]) / 5.0;
        }
    }

    bool converged() const {
        double const valueSpread =
            detail::maxIgnoringNaN<double>(5, [this](int j) { return std::fabs(value[0] - value[j + 1]); });
        if (!(valueSpread <= fitTolerance)) return false;
        double const positionSpread = detail::maxIgnoringNaN<double>(
            25, [this](int q) { return std::fabs(vertex[q / 5 + 1][q % 5] - vertex[0][q % 5]); });
        return positionSpread <= fitTolerance;
    }

    // Puts a new vertex in place of the worst and moves it up past worse vertices.
    void replaceWorst(double const point[5], double v) {
        std::copy(point, point + 5, vertex[5]);
        value[5] = v;
        // A value no better than the fifth stays worst and leaves the centroid alone. Otherwise it
        // moves up: 1, 2, 3, 4, 5, 9 with a new 2.5 becomes 1, 2, 2.5, 3, 4, 5.
        if (!(v < value[4])) return;
        int p = 5;
        while (p > 0 && v < value[p - 1]) {
            std::swap(value[p], value[p - 1]);
            for (int k = 0; k < 5; ++k) std::swap(vertex[p][k], vertex[p - 1][k]);
            --p;
        }
        // The point has joined the best five and the former fifth, now in row 5, has left them, so
        // the mean is corrected by these two instead of being summed anew.
        for (int k = 0; k < 5; ++k) centroid[k] = (centroid[k] + point[k] / 5.0) - vertex[5][k] / 5.0;
    }
};

// A key whose unsigned order is the order of the float (−0 before +0).
std::uint32_t fitSortKey(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    // Negative floats have all bits flipped, since their bit pattern rises as the value falls; the
    // others only get the top bit set. −2 gives 0x3FFFFFFF, −1 gives 0x407FFFFF and 1 gives
    // 0xBF800000.
    return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
}

float fitSortValue(std::uint32_t key) {
    std::uint32_t const bits = (key & 0x80000000u) != 0 ? key & 0x7FFFFFFFu : ~key;
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

}  // namespace

ResponseFitCost::ResponseFitCost(float refStd, cell_wrap_11 const& overlapMask, emxArray_real32_T const* refImage,
                                 cell_wrap_12 const& displacement, emxArray_real32_T const* srcImage,
                                 float const basis[25], emxArray_real32_T const* cornerWeights, float regWeight)
    : refStd_(refStd), source_(srcImage), weights_(cornerWeights), regWeight_(regWeight) {
    std::copy(basis, basis + 25, basis_);
    emxArray_boolean_T const* mask = overlapMask.array;
    int const maskCount = detail::numel(mask);
    std::size_t const compared = static_cast<std::size_t>(std::count(mask->elements, mask->elements + maskCount, true));
    reference_.reserve(compared);
    taps_.reserve(compared);
    // This loop and the tap loop below walk the mask in the same order, so entry k of reference_
    // and of taps_ belongs to the same pixel. The source and the weights are not gathered but read
    // through their pointers in each evaluation, so both must outlive this object.
    for (int p = 0; p < maskCount; ++p) {
        if (mask->elements[p]) reference_.push_back(refImage->elements[p]);
    }
    emxArray_creal32_T const* D = displacement.array;
    int const rows = D->sizes[0];
    int const cols = D->sizes[1];
    float const height = static_cast<float>(rows);
    float const lastOffset = static_cast<float>(static_cast<long long>(cols - 1) * rows);
    auto const clampRow = [height](float r) {
        // The negated comparison sends NaN to 1 as well, so that it never reaches the integer
        // conversion; the NaN fraction still makes the warped value NaN.
        if (!(r >= 1.0f)) r = 1.0f;
        return r > height ? height : r;
    };
    auto const clampOffset = [lastOffset](float o) {
        if (!(o >= 0.0f)) o = 0.0f;
        return o > lastOffset ? lastOffset : o;
    };
    for (int p = 0; p < maskCount; ++p) {
        if (!mask->elements[p]) continue;
        int const i = p % rows + 1;
        int const j = p / rows + 1;
        // The sample lies at row i − a and column j − b, both 1-based. For i = 5 and im = −1.25, a
        // is 1.25 and the position 3.75 falls between rows 3 and 4, with the fraction 0.25 as the
        // weight of row 3.
        float const a = -D->elements[p].im;
        float const b = -D->elements[p].re;
        float const fa = std::floor(a);
        float const fb = std::floor(b);
        float const r1 = static_cast<float>(i) - fa;
        // Columns are kept as the linear offset of their first element: with 100 rows, j = 3 and b
        // = 0.5, o1 is 200 and offset0 is 100.
        float const o1 = static_cast<float>(static_cast<long long>(j - 1) * rows) - fb * height;
        float const rows0 = clampRow(r1 - 1.0f);
        float const rows1 = clampRow(r1);
        float const offset0 = clampOffset(o1 - height);
        float const offset1 = clampOffset(o1);
        auto const index = [](float row, float offset) { return static_cast<int>(row + offset) - 1; };
        taps_.push_back(WarpTaps{index(rows0, offset0), index(rows1, offset0), index(rows0, offset1),
                                 index(rows1, offset1), a - fa, b - fb});
    }
    int const n = static_cast<int>(reference_.size());
    // The work buffers are sized once and overwritten by each evaluation, so one object cannot
    // serve two evaluations at the same time.
    mapped_.resize(static_cast<std::size_t>(detail::numel(srcImage)));
    warped_.resize(static_cast<std::size_t>(n));
    sorted_.resize(static_cast<std::size_t>(n));
    sortKeys_.resize(static_cast<std::size_t>(n));
    sortScratch_.resize(static_cast<std::size_t>(n));
    levels_.resize(static_cast<std::size_t>(n));
}

float ResponseFitCost::operator()(double const x[5]) {
    // c is the transposed basis times x. c[0] is the root of the gain, which squaring keeps from
    // going negative; c[1] … c[4] are the offsets blended by the four weight planes.
    float c[5];
    for (int i = 0; i < 5; ++i) {
        float total = 0.0f;
        for (int k = 0; k < 5; ++k) total += basis_[k + 5 * i] * static_cast<float>(x[k]);
        c[i] = total;
    }
    float const gain = c[0] * c[0];
    std::size_t const plane = mapped_.size();
    float const* src = source_->elements;
    float const* W = weights_->elements;
    // The whole source is mapped, not just the overlap, since taps may fall on pixels outside the
    // mask.
    for (std::size_t p = 0; p < plane; ++p) {
        float const scaled = gain * src[p];
        float const m1 = c[1] + scaled;
        float const m2 = c[2] + scaled;
        float const m3 = c[3] + scaled;
        float const m4 = c[4] + scaled;
        mapped_[p] = ((m1 * W[p] + m2 * W[p + plane]) + m3 * W[p + 2 * plane]) + m4 * W[p + 3 * plane];
    }
    int const n = static_cast<int>(taps_.size());
    for (int k = 0; k < n; ++k) {
        WarpTaps const& t = taps_[k];
        float const rho = t.rowFraction;
        float const kappa = t.columnFraction;
        // rho weights the upper row and kappa the left column, 1 − rho and 1 − kappa their
        // neighbours; with both 0 and finite taps the value is that of s11.
        float value = (mapped_[t.s00] * rho) * kappa + kappa * ((1.0f - rho) * mapped_[t.s10]);
        value = value + (1.0f - kappa) * (rho * mapped_[t.s01]);
        value = value + (1.0f - kappa) * ((1.0f - rho) * mapped_[t.s11]);
        warped_[k] = value;
    }
    float const count = static_cast<float>(n);

    // The sums of the data term, of the warped values and of the levels (reference plus mapped
    // source), side by side; then the two spreads' norms likewise.
    std::array<float, 3> const sums = detail::blockedSums<3>(n, [this](int k, float terms[3]) {
        float const level = reference_[k] + warped_[k];
        levels_[k] = level;
        terms[0] = std::fabs(reference_[k] - warped_[k]);
        terms[1] = warped_[k];
        terms[2] = level;
    });
    FitSpreads const spreads = fitSpreads(warped_, sums[1], levels_, sums[2]);

    // Data term.
    float const dataTerm = (sums[0] / count) / (refStd_ + spreads.first);

    // Spacing term: consecutive sorted values ideally range / n apart.
    int const numbers = sortWarped();
    float const range = numbers == 0 ? std::nanf("") : sorted_[numbers - 1] - sorted_[0];
    // The sorted values 0, 0.5, 1 give |1 − 0.5 · 3 / 1| = 0.5 for both gaps; evenly spaced values
    // leave 1/(n − 1), which fades as n grows. Values that are all equal give 0/0 and so a NaN
    // cost.
    float const spacing = detail::blockedSum(n - 1, [this, count, range](int k) {
                              float const gap = sorted_[k + 1] - sorted_[k];
                              return std::fabs(1.0f - (gap * count) / range);
                          }) /
                          static_cast<float>(n - 1);

    // Level terms: reference plus mapped source should have mean 1 and spread 1/√3.
    float const mean = sums[2] / count - 1.0f;
    float const spread = spreads.second - fitLevelSpread;
    return dataTerm + ((mean * mean + spread * spread) * fitLevelWeight + spacing) * regWeight_;
}

int ResponseFitCost::sortWarped() {
    // The values that are numbers, by a radix sort of their order keys a byte at a time (all
    // four histograms in one pass; a byte that every key shares needs no pass), then NaN.
    int const n = static_cast<int>(warped_.size());
    int numbers = 0;
    // Counts are stored one place to the right, so the running sum leaves in offsets[b] the number
    // of keys with a smaller byte, which is the first place for byte b.
    int counts[4][257] = {};
    for (int k = 0; k < n; ++k) {
        if (std::isnan(warped_[k])) continue;
        std::uint32_t const key = fitSortKey(warped_[k]);
        sortKeys_[numbers++] = key;
        for (int byte = 0; byte < 4; ++byte) ++counts[byte][((key >> (8 * byte)) & 0xFFu) + 1];
    }
    std::uint32_t* from = sortKeys_.data();
    std::uint32_t* to = sortScratch_.data();
    for (int byte = 0; byte < 4; ++byte) {
        int* offsets = counts[byte];
        // A count equal to numbers reveals a shared byte: values from 0.5 up to but not including
        // 1 all have the top key byte 0xBF. With no numbers at all, every pass is skipped.
        if (std::find(offsets + 1, offsets + 257, numbers) != offsets + 257) continue;
        for (int b = 1; b < 257; ++b) offsets[b] += offsets[b - 1];
        int const shift = 8 * byte;
        // Keys with equal bytes keep their order, which the passes from the lowest byte upwards
        // depend on.
        for (int k = 0; k < numbers; ++k) to[offsets[(from[k] >> shift) & 0xFFu]++] = from[k];
        std::swap(from, to);
    }
    for (int k = 0; k < numbers; ++k) sorted_[k] = fitSortValue(from[k]);
    std::fill(sorted_.begin() + numbers, sorted_.end(), std::nanf(""));
    return numbers;
}

// The record's arrays are created here and released in the destructor, so they live as long as
// this object.
OwnedCostContext::OwnedCostContext() {
    emxInit_boolean_T(&record_.overlapMask.array, 2);
    emxInit_real32_T(&record_.refImage, 2);
    emxInit_creal32_T(&record_.displacement.array, 2);
    emxInit_real32_T(&record_.srcImage, 2);
    emxInit_real32_T(&record_.cornerWeights, 3);
}

OwnedCostContext::~OwnedCostContext() {
    emxFree_boolean_T(&record_.overlapMask.array);
    emxFree_real32_T(&record_.refImage);
    emxFree_creal32_T(&record_.displacement.array);
    emxFree_real32_T(&record_.srcImage);
    emxFree_real32_T(&record_.cornerWeights);
}

// Gathers the values and taps anew in each call; for repeated evaluations on the same inputs one
// ResponseFitCost, as in NelderMead, saves that work.
float b___anon_fcn(float const* refStd, cell_wrap_11 const& overlapMask, emxArray_real32_T const* refImage,
                   cell_wrap_12 const& displacement, emxArray_real32_T const* srcImage, float const basis[25],
                   emxArray_real32_T const* cornerWeights, float regWeight, double const x[5]) {
    ResponseFitCost cost(*refStd, overlapMask, refImage, displacement, srcImage, basis, cornerWeights, regWeight);
    return cost(x);
}

void nelderMeadStart(double const x0[5], double vertices[6][5]) {
    for (int j = 0; j < 6; ++j) std::copy(x0, x0 + 5, vertices[j]);
    // Vertex k + 1 differs from x0 in coordinate k alone: 2 becomes 2.1, while 0, which a factor
    // would not move, becomes 0.00025.
    for (int k = 0; k < 5; ++k) vertices[k + 1][k] = x0[k] != 0.0 || std::isnan(x0[k]) ? 1.05 * x0[k] : 0.00025;
}

// exitFlag is 1 on convergence and 0 when a limit ends the search; xBest and fval hold the best
// vertex in both cases.
void NelderMead(float const* refStd, cell_wrap_11 const& overlapMask, emxArray_real32_T const* refImage,
                cell_wrap_12 const& displacement, emxArray_real32_T const* srcImage, float const basis[25],
                emxArray_real32_T const* cornerWeights, float regWeight, double const x0[5], double xBest[5],
                double* fval, double* exitFlag, double* iterations, double* funcCount) {
    ResponseFitCost cost(*refStd, overlapMask, refImage, displacement, srcImage, basis, cornerWeights, regWeight);
    auto const evaluate = [&cost](double const x[5]) { return static_cast<double>(cost(x)); };

    FitSimplex s{};
    nelderMeadStart(x0, s.vertex);
    for (int j = 0; j < 6; ++j) s.value[j] = evaluate(s.vertex[j]);
    s.sortAndCentre();
    int flag = 0;
    int iteration = 1;
    int evaluations = 6;
    for (;;) {
        if (s.converged()) {
            flag = 1;
            break;
        }
        double const* worst = s.vertex[5];
        double reflected[5];
        // The trial points lie on the line through the worst vertex and the centroid. In one
        // coordinate, with centroid 1 and worst 3, reflection gives −1, expansion −3, outside
        // contraction 0 and inside contraction 2.
        for (int k = 0; k < 5; ++k) reflected[k] = s.centroid[k] * 2.0 - worst[k];
        double const fr = evaluate(reflected);
        ++evaluations;
        double candidate[5];
        double candidateValue = 0.0;
        bool shrink = false;
        if (s.value[0] > fr) {
            double expanded[5];
            for (int k = 0; k < 5; ++k) expanded[k] = s.centroid[k] * 3.0 - worst[k] * 2.0;
            double const fe = evaluate(expanded);
            ++evaluations;
            bool const expandedWins = fe < fr;
            std::copy(expandedWins ? expanded : reflected, (expandedWins ? expanded : reflected) + 5, candidate);
            candidateValue = expandedWins ? fe : fr;
        } else if (s.value[4] > fr) {
            std::copy(reflected, reflected + 5, candidate);
            candidateValue = fr;
        } else if (s.value[5] > fr) {
            for (int k = 0; k < 5; ++k) candidate[k] = s.centroid[k] * 1.5 - worst[k] * 0.5;
            candidateValue = evaluate(candidate);
            ++evaluations;
            shrink = !(candidateValue <= fr);
        } else {
            // Reached when the reflection does not beat the worst vertex, and also when fr is NaN,
            // since the comparisons above then fail.
            for (int k = 0; k < 5; ++k) candidate[k] = s.centroid[k] * 0.5 + worst[k] * 0.5;
            candidateValue = evaluate(candidate);
            ++evaluations;
            shrink = !(candidateValue < s.value[5]);
        }
        if (shrink) {
            // The other vertices move halfway to the best one, which stays put and keeps its
            // value. A full sort follows because the new values may come in a different order.
            for (int j = 1; j < 6; ++j) {
                for (int k = 0; k < 5; ++k) s.vertex[j][k] = s.vertex[0][k] + (s.vertex[j][k] - s.vertex[0][k]) * 0.5;
            }
            for (int j = 1; j < 6; ++j) s.value[j] = evaluate(s.vertex[j]);
            evaluations += 5;
            s.sortAndCentre();
        } else {
            s.replaceWorst(candidate, candidateValue);
        }
        ++iteration;
        // The limits are tested after the step, so the count can end above 500: a shrinking step
        // costs seven evaluations. iteration starts at 1, so at most 124 steps run.
        if (iteration >= fitMaxIterations || evaluations >= fitMaxEvaluations) break;
    }
    std::copy(s.vertex[0], s.vertex[0] + 5, xBest);
    *fval = s.value[0];
    *exitFlag = flag;
    *iterations = iteration;
    *funcCount = evaluations;
}

void c_nested_function_nested_functi(float const* refStd, cell_wrap_11 const& overlapMask, emxArray_real32_T const* refImage,
                                     cell_wrap_12 const& displacement, emxArray_real32_T const* srcImage,
                                     float const basis[25], emxArray_real32_T const* cornerWeights, float regWeight,
                                     s8NW4TPwQCCBxlzjkubdmx* record) {
    record->refStd = *refStd;
    detail::copyArray(overlapMask.array, record->overlapMask.array);
    detail::copyArray(refImage, record->refImage);
    detail::copyArray(displacement.array, record->displacement.array);
    detail::copyArray(srcImage, record->srcImage);
    std::copy(basis, basis + 25, record->basis);
    detail::copyArray(cornerWeights, record->cornerWeights);
    record->regWeight = regWeight;
}

}  // namespace uas_crfn
