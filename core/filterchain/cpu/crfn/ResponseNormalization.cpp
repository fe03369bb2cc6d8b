/*
 * Aligns a source frame with a reference frame in brightness and geometry, over passes that work
 * on resized copies. The pass loop alternates two estimates that depend on each other: an
 * eight-value response that corrects the source, and a displacement map that warps the corrected
 * source onto the reference. Each pass measures what difference remains, turns it into per-pixel
 * variances and uses these to update the map, whose largest step sets the next pass's kernel
 * scale. One record of working arrays is shared by the passes, and some of its buffers serve
 * several purposes in turn. Random draws come from a single generator, so the order of the calls
 * that use it affects the result.
 */
#include "core/filterchain/cpu/crfn/ResponseNormalization.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <vector>

#include "core/filterchain/cpu/crfn/CoarseResponseFit.h"
#include "core/filterchain/cpu/crfn/DeformationMapUpdate.h"
#include "core/filterchain/cpu/crfn/DisplacementResampling.h"
#include "core/filterchain/cpu/crfn/ImageResize.h"
#include "core/filterchain/cpu/crfn/PairSampleExtraction.h"
#include "core/filterchain/cpu/crfn/RandomGenerator.h"
#include "core/filterchain/cpu/crfn/RobustStatistics.h"
#include "core/filterchain/cpu/crfn/detail/BlockedSum.h"
#include "core/filterchain/cpu/crfn/detail/ComplexParts.h"
#include "core/filterchain/cpu/crfn/detail/CrfnArrays.h"
#include "core/filterchain/cpu/crfn/detail/IgnoringNaN.h"
#include "core/filterchain/cpu/detail/EmxOwner.h"

namespace uas_crfn {

namespace {

using quarn::filterChain::detail::EmxBoolean;
using quarn::filterChain::detail::EmxComplex32;
using quarn::filterChain::detail::EmxReal;
using quarn::filterChain::detail::EmxReal32;
using quarn::filterChain::detail::newEmxBoolean;
using quarn::filterChain::detail::newEmxComplex32;
using quarn::filterChain::detail::newEmxReal;
using quarn::filterChain::detail::newEmxReal32;

// Tied to the literal 60.0 in normalizationSchedule: a frame that passes the size check gets a
// first scale of at least 1.
constexpr int normalizationSmallestExtent = 60;
constexpr double normalizationLastWarpedScale = 4.0;
constexpr double normalizationWarpExponent = 0.6;
constexpr float normalizationNoise = 0.004f;
constexpr float normalizationFirstKernelScale = 2.0f;
constexpr int normalizationFitPeriod = 5;
// The edge formulas in normalizationBinnedVariance repeat this count as the literal 30.0f, so the
// two must change together.
constexpr int normalizationBins = 30;
// The square root of 2π in single precision, from the normal density's leading factor.
constexpr float normalizationDensityConstant = 2.5066283f;
// Half the largest finite single. Two values of opposite sign can only overflow when subtracted if
// at least one magnitude exceeds it.
constexpr float normalizationBinOverflowGuard = 1.7014117e38f;
// Below this argument e^t is under half the smallest subnormal single and rounds to +0.
constexpr float normalizationExpUnderflow = -104.0f;

// The normal density with precomputed denominators (the same roundings as the formula).
class NormalizationDensity {
public:
    // sigma must not be 0, because both precomputed denominators are built from it.
    NormalizationDensity(float mu, float sigma)
        : mu_(mu), twoVariance_((sigma * sigma) * 2.0f), scale_(1.0f / (sigma * normalizationDensityConstant)) {}

    // The density at count values (out may be x): the exponents first, in a loop that runs over
    // several values at once, then the exponentials, then the scale. Most values lie far from
    // the mean: an exponent below −104 gives +0 without the library's exponential, the value it
    // rounds to there, skipping its underflow path (which also sets errno).
    void evaluate(float const* x, std::size_t count, float* out) const {
        // Local copies let the loops keep these values in registers. Stores through out, a float
        // pointer, could otherwise alias the members and force a reload for each element.
        float const mu = mu_;
        float const twoVariance = twoVariance_;
        float const scale = scale_;
        for (std::size_t k = 0; k < count; ++k) {
            // With mu 0, sigma 1 and x = 2, t becomes −4 and the stored exponent −2. The later
            // loops turn that into exp(−2) ≈ 0.135 and then about 0.054.
            float t = x[k] - mu;
            t = t * t;
            t = -t;
            out[k] = t / twoVariance;
        }
        for (std::size_t k = 0; k < count; ++k) {
            float const t = out[k];
            // A NaN exponent fails the comparison and passes through exp, so a NaN input stays NaN
            // instead of becoming 0.
            out[k] = t < normalizationExpUnderflow ? 0.0f : std::exp(t);
        }
        for (std::size_t k = 0; k < count; ++k) out[k] = scale * out[k];
    }

private:
    float mu_;
    float twoVariance_;
    float scale_;
};

// The count is narrowed to int for the helper, so the number of elements must fit in one.
float normalizationMin(float const* values, std::size_t count) {
    return detail::minIgnoringNaN<float>(static_cast<int>(count), [values](int k) { return values[k]; });
}

float normalizationMax(float const* values, std::size_t count) {
    return detail::maxIgnoringNaN<float>(static_cast<int>(count), [values](int k) { return values[k]; });
}

// A NaN loses to a number on either side, and the result is NaN only when both arguments are.
float normalizationMinOfTwo(float a, float b) { return std::isnan(a) ? b : (std::isnan(b) ? a : (b < a ? b : a)); }
float normalizationMaxOfTwo(float a, float b) { return std::isnan(a) ? b : (std::isnan(b) ? a : (b > a ? b : a)); }

// Later loops walk the source, the weight planes and the map through raw pointers using the
// reference's extents, so a mismatch has to stop here, before anything is written.
void normalizationCheckShapes(emxArray_real32_T const* reference, emxArray_real32_T const* source,
                     emxArray_real32_T const* cornerWeights, emxArray_creal32_T const* deformationMap) {
    int const rows = reference->sizes[0];
    int const cols = detail::extent(reference, 1);
    auto const sameFrame = [rows, cols](auto const* array) {
        return array->sizes[0] == rows && detail::extent(array, 1) == cols;
    };
    if (!sameFrame(source) || !sameFrame(cornerWeights) || detail::extent(cornerWeights, 2) != 4 ||
        !sameFrame(deformationMap)) {
        throw std::invalid_argument(
            "c_UASCameraResponseFunctionNorm: the frames, the four weight planes and the map must have one size");
    }
    // With 59 rows the floor in normalizationSchedule would give a first scale of 0, and the
    // working size H / |scale| would be a division by zero.
    if (rows < normalizationSmallestExtent || cols < normalizationSmallestExtent) {
        throw std::invalid_argument("c_UASCameraResponseFunctionNorm: frames need at least 60 rows and 60 columns");
    }
}

// The per-pixel variance of the difference of the two standardised images, as a local mean over
// 30 intensity bins: one value per valid pixel, in linear order.
void normalizationBinnedVariance(std::vector<float> const& a, std::vector<float> const& b, std::vector<float>& variance) {
    // a and b hold the same pixels in the same order and must be equally long. The caller handles
    // the case of no valid pixel itself and does not come here with empty vectors.
    std::size_t const n = a.size();
    float const lo = normalizationMinOfTwo(normalizationMin(a.data(), n), normalizationMin(b.data(), n));
    float const hi = normalizationMaxOfTwo(normalizationMax(a.data(), n), normalizationMax(b.data(), n));
    float edges[normalizationBins];
    bool const oppositeSigns = (lo < 0.0f && hi > 0.0f) || (lo > 0.0f && hi < 0.0f);
    bool const huge = std::fabs(lo) > normalizationBinOverflowGuard || std::fabs(hi) > normalizationBinOverflowGuard;
    // hi − lo could overflow to infinity here, so each end is divided by 30 before the two are
    // combined. Ends of the same sign cannot overflow and take the simpler formula.
    if (oppositeSigns && huge) {
        for (int k = 1; k < normalizationBins; ++k) {
            edges[k - 1] = (lo + (hi / 30.0f) * static_cast<float>(k)) - (lo / 30.0f) * static_cast<float>(k);
        }
    } else {
        float const step = (hi - lo) / 30.0f;
        // edges[k − 1] is the upper edge of bin k. For lo = 0 and hi = 3 the step is 0.1 and the
        // edges run 0.1, 0.2 and so on.
        for (int k = 1; k < normalizationBins; ++k) edges[k - 1] = lo + static_cast<float>(k) * step;
    }
    // The last edge is assigned directly, so rounding in the steps cannot move it away from hi.
    edges[normalizationBins - 1] = hi;
    // Half a bin width, used both to step back from an upper edge to the bin centre and as the
    // sigma of the bin's density. In the 0 to 3 example it is 0.05 and the first centre lies at
    // 0.05.
    float const halfWidth = 0.5f * (edges[0] - lo);

    std::vector<float> delta(n);
    for (std::size_t k = 0; k < n; ++k) delta[k] = a[k] - b[k];
    std::vector<float> weight(n);
    std::vector<float> densityA(n);
    std::vector<float> densityB(n);
    std::vector<float> weighted(n, 0.0f);
    std::vector<float> total(n, 0.0f);
    int const count = static_cast<int>(n);
    for (int j = 0; j < normalizationBins; ++j) {
        NormalizationDensity const density(edges[j] - halfWidth, halfWidth);
        density.evaluate(a.data(), n, densityA.data());
        density.evaluate(b.data(), n, densityB.data());
        // A pixel counts towards a bin through both of its intensities, so one that is bright in
        // only one image still contributes to the bright bins.
        for (std::size_t k = 0; k < n; ++k) weight[k] = densityA[k] + densityB[k];
        // The bin's variance is the mean of the squared differences weighted by closeness to the
        // bin centre. Bins overlap smoothly, with no pixel assigned to just one of them.
        float const numerator = detail::blockedSum(count, [&](int k) { return (delta[k] * delta[k]) * weight[k]; });
        float const denominator = detail::blockedSum(count, [&](int k) { return weight[k]; });
        float const binVariance = numerator / denominator;
        for (std::size_t k = 0; k < n; ++k) {
            // Spreads the bin variances back to the pixels with the same weights. A pixel with
            // weights 3 and 1 in bins of variance 0.2 and 0.6 ends up with (0.6 + 0.6) / 4 = 0.3.
            weighted[k] = weighted[k] + binVariance * weight[k];
            total[k] = total[k] + weight[k];
        }
    }
    variance.resize(n);
    for (std::size_t k = 0; k < n; ++k) variance[k] = weighted[k] / total[k];
}

// The working arrays of one pass.
struct NormalizationPassArrays {
    // Working copies of the reference (A) and the source (B), refilled from the resized pair at
    // the start of each pass, so noise added in one pass does not build up in the next.
    EmxReal32 A = newEmxReal32();
    EmxReal32 B = newEmxReal32();
    EmxReal32 W = newEmxReal32(3);
    EmxReal32 basis = newEmxReal32();
    EmxReal32 corrected = newEmxReal32();
    EmxReal32 warped = newEmxReal32();
    EmxBoolean valid = newEmxBoolean();
    EmxReal32 variance = newEmxReal32(1);
    EmxComplex32 step = newEmxComplex32();
    // planeIn and planeOut are general scratch: single weight planes while resizing, the column
    // and row parts while rescaling the map, then the standardised reference and warped source.
    // Nothing in them survives from one use to the next.
    EmxReal32 planeIn = newEmxReal32();
    EmxReal32 planeOut = newEmxReal32();
    // The shift planes are also shared: they hold the split map during rescaling and later the
    // negated shifts for the warp.
    EmxReal32 rowShift = newEmxReal32();
    EmxReal32 colShift = newEmxReal32();
    EmxReal noise = newEmxReal();
    DeformationMapWorkspace mapUpdate;
    RobustStatisticsScratch robust;
    // The pair as resized to the working size of the last pass that resized it (A and B change
    // during a pass: noise, standardisation). The resizes, the weight planes and the basis are
    // functions of the frames and the working size alone, so a pass at the same size (the
    // schedule repeats sizes, most passes of a 240 × 320 pair run at 60 × 80) starts from copies.
    EmxReal32 resizedA = newEmxReal32();
    EmxReal32 resizedB = newEmxReal32();
    // −1 matches no working size, so the first pass has to fill the resized pair, the weights and
    // the basis.
    int resizedRows = -1;
    int resizedCols = -1;
};

// The four corner planes resized one by one with the triangle kernel.
void normalizationResizeWeights(emxArray_real32_T const* cornerWeights, double const size[2], NormalizationPassArrays& pass) {
    int const rows = cornerWeights->sizes[0];
    int const cols = cornerWeights->sizes[1];
    std::size_t const plane = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
    int const nr = static_cast<int>(size[0]);
    int const nc = static_cast<int>(size[1]);
    std::size_t const outPlane = static_cast<std::size_t>(nr) * static_cast<std::size_t>(nc);
    detail::setExtents(pass.W.get(), {nr, nc, 4});
    detail::setExtents(pass.planeIn.get(), {rows, cols});
    for (int c = 0; c < 4; ++c) {
        // Planes are stored one after another, so plane c starts at plane · c in the input and at
        // outPlane · c in the output, whose planes have the working size.
        std::copy(cornerWeights->elements + plane * c, cornerWeights->elements + plane * (c + 1),
                  pass.planeIn->elements);
        c_imresize(pass.planeIn.get(), size, pass.planeOut.get());
        std::copy(pass.planeOut->elements, pass.planeOut->elements + outPlane, pass.W->elements + outPlane * c);
    }
}

// The fit basis (1, column, row) of an nr × nc grid, divided by its largest element.
void normalizationFitBasis(int nr, int nc, emxArray_real32_T* basis) {
    int const count = nr * nc;
    detail::setExtents(basis, {count, 3});
    for (int j = 1; j <= nc; ++j) {
        for (int i = 1; i <= nr; ++i) {
            // Elements run down the columns first, as in the images, so row p of the basis belongs
            // to pixel p.
            int const p = (i - 1) + nr * (j - 1);
            basis->elements[p] = 1.0f;
            basis->elements[p + count] = static_cast<float>(j);
            basis->elements[p + 2 * count] = static_cast<float>(i);
        }
    }
    std::size_t const total = static_cast<std::size_t>(count) * 3;
    // The largest element is the longer side of the grid. On a 60 × 80 grid everything is divided
    // by 80: the constant column becomes 0.0125, the column term reaches 1 and the row term 0.75.
    float const largest = normalizationMax(basis->elements, total);
    for (std::size_t k = 0; k < total; ++k) basis->elements[k] /= largest;
}

void normalizationAddNoise(RandomGenerator& generator, double const size[2], emxArray_real_T* noise, emxArray_real32_T* image) {
    e_randn(generator, size, noise);
    int const count = detail::numel(image);
    // The images are already in units of the reference's range, so the factor gives noise with a
    // spread of 0.4 % of that range when the draws have unit spread.
    for (int p = 0; p < count; ++p) image->elements[p] += static_cast<float>(noise->elements[p]) * normalizationNoise;
}

// The map brought to the working size nr × nc, its shifts rescaled to working pixels.
void normalizationRescaleMap(emxArray_creal32_T* map, double const size[2], double previousRows, double previousCols,
                NormalizationPassArrays& pass) {
    // The parts are split off first because the map is then resized and overwritten in place.
    detail::splitParts(map, pass.colShift.get(), pass.rowShift.get());
    EmxReal32& columnPart = pass.planeIn;
    EmxReal32& rowPart = pass.planeOut;
    c_imresize(pass.colShift.get(), size, columnPart.get());
    c_imresize(pass.rowShift.get(), size, rowPart.get());
    int const nr = static_cast<int>(size[0]);
    int const nc = static_cast<int>(size[1]);
    detail::setExtents(map, {nr, nc});
    int const count = nr * nc;
    for (int p = 0; p < count; ++p) {
        // Resizing changes the grid but not the shift lengths, which must scale with the image. A
        // shift of 2 columns on an 80-column grid becomes 2 · 320 / 80 = 8 on 320 columns.
        map->elements[p].re = (columnPart->elements[p] * static_cast<float>(nc)) / static_cast<float>(previousCols);
        map->elements[p].im = (rowPart->elements[p] * static_cast<float>(nr)) / static_cast<float>(previousRows);
    }
}

// The kernel scale of a pass after the first: 0.5·prevMax within [1/|σ|, 30/|σ|].
float normalizationKernelScale(double scale, float previousMax) {
    double const lower = 1.0 / std::fabs(scale);
    double const upper = 30.0 / std::fabs(scale);
    float const proposed = 0.5f * previousMax;
    float chosen = static_cast<float>(lower);
    // A NaN proposal fails this test and leaves the lower bound. At scale 4 the range is 0.25 to
    // 7.5, so a previous step of 3 gives 1.5 and a step of 0 gives 0.25.
    if (!std::isnan(proposed) && static_cast<double>(proposed) > lower) chosen = proposed;
    if (static_cast<double>(chosen) > upper) chosen = static_cast<float>(upper);
    return chosen;
}

}  // namespace

// Fills the scales by which the frame size is divided: a run from s0 to 4, then one full-size
// pass. A 240 × 320 pair has s0 = 4 and stays at 60 × 80 until the last pass.
void normalizationSchedule(int rows, int cols, double schedule[normalizationPasses]) {
    double const s0 =
        std::min(std::floor(static_cast<double>(rows) / 60.0), std::floor(static_cast<double>(cols) / 60.0));
    double v[normalizationPasses - 1];
    v[0] = s0;
    v[normalizationPasses - 2] = normalizationLastWarpedScale;
    // The 49 intervals here and the 48 inner values below fill v only if it has 50 entries, so
    // normalizationPasses must be 51. Another value needs these literals changed too.
    double const d = (normalizationLastWarpedScale - s0) / 49.0;
    for (int k = 1; k <= 48; ++k) v[k] = s0 + k * d;
    // When s0 is already 4, all values are equal and the warp below would compute 0 / 0.
    if (s0 != normalizationLastWarpedScale) {
        double lo = v[0];
        double hi = v[0];
        for (double value : v) {
            if (value < lo) lo = value;
            if (value > hi) hi = value;
        }
        for (double& value : v) {
            // The ends stay fixed, while the exponent below 1 pulls inner values towards the
            // larger scale. For 480 × 640, running from 8 to 4, a value of 6 becomes about 6.64,
            // so more passes run on small images.
            double const w = std::pow((value - lo) / (hi - lo), normalizationWarpExponent);
            value = lo + (hi - lo) * w;
        }
    }
    std::copy(v, v + normalizationPasses - 1, schedule);
    schedule[normalizationPasses - 1] = 1.0;
}

// Both frames are rescaled in place, and the map is both the starting estimate and an output. On
// entry its shifts are in full-frame pixels. The returned flag is the one from extractPairSamples.
bool c_UASCameraResponseFunctionNorm(RandomGenerator& generator, emxArray_real32_T* reference,
                                     emxArray_real32_T* source, emxArray_real32_T const* cornerWeights,
                                     emxArray_creal32_T* deformationMap, float response[8],
                                     emxArray_real32_T* refSamples, emxArray_real32_T* srcSamples,
                                     float refWeightSamples[1024], float srcWeightSamples[1024]) {
    normalizationCheckShapes(reference, source, cornerWeights, deformationMap);
    int const H = reference->sizes[0];
    int const W = reference->sizes[1];
    std::size_t const frame = static_cast<std::size_t>(H) * static_cast<std::size_t>(W);

    // Set-up: both frames in the reference's normalised scale.
    float const mx = normalizationMax(reference->elements, frame);
    float const mn = normalizationMin(reference->elements, frame);
    float const rg = mx - mn;
    for (std::size_t p = 0; p < frame; ++p) {
        reference->elements[p] = (reference->elements[p] - mn) / rg;
        // The source uses the reference's minimum and range, which keeps the brightness difference
        // between the frames for the response to explain. With a reference from 10 to 210, a
        // source value of 260 becomes 1.25, outside 0 to 1.
        source->elements[p] = (source->elements[p] - mn) / rg;
    }
    double schedule[normalizationPasses];
    normalizationSchedule(H, W, schedule);
    // Four pairs, one per corner weight plane: an offset, then the square root of a gain. Offset 0
    // and root 1 leave the source unchanged within each corner term.
    float const initial[8] = {0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f};
    std::copy(initial, initial + 8, response);
    double previousScale = schedule[0];
    double previousRows = H;
    double previousCols = W;
    float previousMax = 0.0f;

    NormalizationPassArrays pass;
    std::vector<float> a;
    std::vector<float> b;
    std::vector<float> variance;
    for (int k = 1; k <= normalizationPasses; ++k) {
        double const scale = schedule[k - 1];
        // Halves round away from zero, so 250 rows at scale 4 give 63 rather than 62.
        double const size[2] = {std::round(H / std::fabs(scale)), std::round(W / std::fabs(scale))};
        int const nr = static_cast<int>(size[0]);
        int const nc = static_cast<int>(size[1]);
        int const count = nr * nc;
        if (nr != pass.resizedRows || nc != pass.resizedCols) {
            imresize(reference, size, pass.resizedA.get());
            imresize(source, size, pass.resizedB.get());
            normalizationResizeWeights(cornerWeights, size, pass);
            normalizationFitBasis(nr, nc, pass.basis.get());
            pass.resizedRows = nr;
            pass.resizedCols = nc;
        }
        detail::copyArray(pass.resizedA.get(), pass.A.get());
        detail::copyArray(pass.resizedB.get(), pass.B.get());

        // The first pass needs its own test because previousScale starts equal to its scale.
        // Passes that repeat a scale add no noise and skip the rescaling, as the map already has
        // the working size.
        if (k == 1 || scale != previousScale) {
            normalizationAddNoise(generator, size, pass.noise.get(), pass.A.get());
            normalizationAddNoise(generator, size, pass.noise.get(), pass.B.get());
            normalizationRescaleMap(deformationMap, size, previousRows, previousCols, pass);
            // Has to follow the rescaling, since the fit receives the map together with images of
            // the working size. Pass 2 gets here only if its scale differs from that of pass 1.
            if (k <= 2) coarseResponseFit(generator, pass.A.get(), pass.B.get(), pass.W.get(), deformationMap, response, 1);
            previousRows = nr;
            previousCols = nc;
        }
        float const kappa = k == 1 ? normalizationFirstKernelScale : normalizationKernelScale(scale, previousMax);
        // Refits on passes 5, 10, 15 and so on, before the correction below, so the new response
        // already takes effect in the same pass.
        if (k % normalizationFitPeriod == 0) {
            coarseResponseFit(generator, pass.A.get(), pass.B.get(), pass.W.get(), deformationMap, response, 4);
        }
        previousScale = scale;

        // The source corrected by the current response, warped by the map.
        detail::setExtents(pass.corrected.get(), {nr, nc});
        std::size_t const plane = static_cast<std::size_t>(count);
        float gains[4];
        // Squaring the stored root keeps every gain from being negative: a root of 1.2 gives 1.44.
        for (int c = 0; c < 4; ++c) gains[c] = response[2 * c + 1] * response[2 * c + 1];
        float const* Bp = pass.B->elements;
        float const* Wp = pass.W->elements;
        for (std::size_t p = 0; p < plane; ++p) {
            // Each corner's response is applied to the pixel and the four results are blended by
            // the corner weights. For a pixel of 0.5 with weights 0.5, 0.5, 0, 0, first offsets
            // 0.1 and 0 and roots 1 and 1.2, the result is 0.5 · 0.6 + 0.5 · 0.72 = 0.66.
            float const x1 = response[0] + gains[0] * Bp[p];
            float const x2 = response[2] + gains[1] * Bp[p];
            float const x3 = response[4] + gains[2] * Bp[p];
            float const x4 = response[6] + gains[3] * Bp[p];
            pass.corrected->elements[p] =
                ((x1 * Wp[p] + x2 * Wp[p + plane]) + x3 * Wp[p + 2 * plane]) + x4 * Wp[p + 3 * plane];
        }
        // The row plane comes first here, the reverse of the splitParts call in
        // normalizationRescaleMap.
        detail::negatedShifts(deformationMap, pass.rowShift.get(), pass.colShift.get());
        resample_ale_simple(pass.corrected.get(), pass.rowShift.get(), pass.colShift.get(), pass.warped.get(),
                            pass.valid.get());

        // Variance values of the valid pixels.
        bool const* valid = pass.valid->elements;
        int const validCount = static_cast<int>(std::count(valid, valid + count, true));
        if (validCount == 0) {
            // With nothing to measure, a single neutral value stands in, so the map update does
            // not receive an empty variance array.
            variance.assign(1, 1.0f);
        } else {
            // Both images are standardised over the same valid pixels, so the differences taken
            // afterwards compare like with like.
            norm01robust(pass.warped.get(), pass.valid.get(), pass.planeOut.get(), pass.robust);
            norm01robust(pass.A.get(), pass.valid.get(), pass.planeIn.get(), pass.robust);
            a.clear();
            b.clear();
            for (int p = 0; p < count; ++p) {
                // Keeping linear order ties entry k of the variances to the k-th valid pixel.
                if (!valid[p]) continue;
                a.push_back(pass.planeIn->elements[p]);
                b.push_back(pass.planeOut->elements[p]);
            }
            normalizationBinnedVariance(a, b, variance);
        }

        // The last pass does not update the map. Its change of scale from 4 to 1 has already
        // brought the map to H × W, matching the full-size frames handed to the extraction.
        if (k < normalizationPasses) {
            detail::setExtents(pass.variance.get(), {static_cast<int>(variance.size())});
            std::copy(variance.begin(), variance.end(), pass.variance->elements);
            UpdateDeformationMap(pass.A.get(), pass.warped.get(), pass.valid.get(), deformationMap,
                                 pass.variance.get(), kappa, pass.basis.get(), pass.step.get(), pass.mapUpdate);
            // A pass without a valid pixel leaves the largest step at 0.
            creal32_T const* step = pass.step->elements;
            // Invalid pixels yield NaN, which the maximum skips, so only steps at valid pixels
            // influence the next kernel scale. The length is in pixels of the current working
            // size.
            previousMax = validCount == 0 ? 0.0f : detail::maxIgnoringNaN<float>(count, [step, valid](int p) {
                return valid[p] ? detail::complexMagnitude(step[p].re, step[p].im) : std::nanf("");
            });
        }
    }
    // The frames are still in the normalised scale here, so the minimum and range go along with
    // them.
    return extractPairSamples(generator, reference, source, cornerWeights, deformationMap, response, mn, rg,
                              refSamples, srcSamples, refWeightSamples, srcWeightSamples);
}

// Evaluates the same density as the variance bins for a whole array. Whatever the shape of x, out
// becomes a one-dimensional array with one density per element.
void c___anon_fcn(emxArray_real32_T const* x, float mu, float sigma, emxArray_real32_T* out) {
    int const n = detail::numel(x);
    detail::setExtents(out, {n});
    NormalizationDensity const density(mu, sigma);
    density.evaluate(x->elements, static_cast<std::size_t>(n), out->elements);
}

}  // namespace uas_crfn
