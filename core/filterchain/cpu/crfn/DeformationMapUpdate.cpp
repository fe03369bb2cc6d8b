/*
 * Moves a per-pixel deformation map one limited step toward a smooth fit that makes two images
 * agree. Both images are standardised in place, then Gaussian and derivative filters give each
 * pixel an increment and a variance. The increments are clipped around their median, added to the
 * current map and fitted by weighted least squares over three basis columns. The map is written
 * only in the last loop, so the early exits leave it as it was, although the images are already
 * standardised by then. A separate function marks the pixels whose displaced position stays inside
 * the image.
 */
#include "core/filterchain/cpu/crfn/DeformationMapUpdate.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/filterchain/cpu/crfn/ArrayKernels.h"
#include "core/filterchain/cpu/crfn/RobustStatistics.h"
#include "core/filterchain/cpu/crfn/SelectionKernels.h"
#include "core/filterchain/cpu/crfn/detail/BlockedSum.h"
#include "core/filterchain/cpu/crfn/detail/ComplexParts.h"
#include "core/filterchain/cpu/crfn/detail/CrfnArrays.h"
#include "core/filterchain/cpu/crfn/detail/IgnoringNaN.h"
#include "core/filterchain/cpu/detail/EmxOwner.h"

namespace uas_crfn {

namespace {

using quarn::filterChain::detail::EmxBoolean;
using quarn::filterChain::detail::EmxReal32;
using quarn::filterChain::detail::newEmxBoolean;
using quarn::filterChain::detail::newEmxReal32;

constexpr double mapKernelCut = 2.220446049250313e-16;
constexpr float mapSpreadDivisor = 0.6745f;
constexpr float mapClipFactor = 4.2426405f;
constexpr float mapHalfPi = 1.5707964f;

// The angle of re + i·im, with the core's rules for a zero real part and two infinite parts.
float mapAngle(float re, float im) {
    if (std::isnan(re) || std::isnan(im)) return std::nanf("");
    // Two infinite parts count as equally long, so only their signs matter: (+∞, −∞) gives −π/4.
    // NaN has to be ruled out first, since the tests below would let it through.
    if (std::isinf(re) && std::isinf(im)) return std::atan2(std::copysign(1.0f, im), std::copysign(1.0f, re));
    if (re == 0.0f) {
        if (im > 0.0f) return mapHalfPi;
        if (im < 0.0f) return -mapHalfPi;
        // A zero of either sign in both parts gives 0, where atan2 would return ±π for a negative
        // zero real part.
        return 0.0f;
    }
    return std::atan2(im, re);
}

// Median of each of two columns given as vectors of equal length (selection is scratch).
void mapMedians(std::vector<float> const& first, std::vector<float> const& second, std::vector<float>& selection,
                float out[2]) {
    // The length comes from first alone, so second must hold at least as many values. Both inputs
    // stay unchanged, as the selection works in its own buffer.
    int const count = static_cast<int>(first.size());
    out[0] = median(first.data(), count, selection);
    out[1] = median(second.data(), count, selection);
}

// u, or +0 where v is infinite. Chosen on the bit patterns, which lets the increments loop run
// over several pixels at once (a floating-point comparison there would keep it one by one).
float mapZeroWhereInfinite(float u, float v) {
    std::uint32_t uBits = 0;
    std::uint32_t vBits = 0;
    std::memcpy(&uBits, &u, sizeof uBits);
    std::memcpy(&vBits, &v, sizeof vBits);
    // Masking off the sign leaves 0x7F800000 for both infinities and no other value. A NaN has
    // further bits set, so it keeps u.
    uBits &= (vBits & 0x7FFFFFFFu) == 0x7F800000u ? 0u : 0xFFFFFFFFu;
    std::memcpy(&u, &uBits, sizeof u);
    return u;
}

// changed, or kept where test is a zero of either sign; chosen on the bit patterns like
// mapZeroWhereInfinite, so that a loop of per-pixel solves runs over several pixels at once.
float mapUnlessZero(float changed, float kept, float test) {
    std::uint32_t changedBits = 0;
    std::uint32_t keptBits = 0;
    std::uint32_t testBits = 0;
    std::memcpy(&changedBits, &changed, sizeof changedBits);
    std::memcpy(&keptBits, &kept, sizeof keptBits);
    std::memcpy(&testBits, &test, sizeof testBits);
    // The shifted-out sign makes −0 count as zero too. Both candidates are computed beforehand, so
    // changed may be the infinity or NaN of a division by zero; the mask drops it whenever test is
    // zero. A NaN test is not zero and takes changed.
    std::uint32_t const keep = (testBits & 0x7FFFFFFFu) == 0u ? 0xFFFFFFFFu : 0u;
    std::uint32_t const bits = (changedBits & ~keep) | (keptBits & keep);
    float result = 0.0f;
    std::memcpy(&result, &bits, sizeof result);
    return result;
}

// A value limited to [−1, 1], NaN taken as 1.
float mapLimitedStep(float s) {
    if (s > 1.0f || std::isnan(s)) return 1.0f;
    if (s < -1.0f) return -1.0f;
    return s;
}

// A kernel as a two-dimensional array, reversed along the rows and/or the columns.
EmxReal32 mapKernelArray(std::vector<float> const& taps, int n, bool reverseRows, bool reverseColumns) {
    EmxReal32 kernel = newEmxReal32();
    detail::setExtents(kernel.get(), {n, n});
    for (int column = 0; column < n; ++column) {
        for (int row = 0; row < n; ++row) {
            // With n = 3 and reverseRows, the tap of row 0 lands in row 2 and row 1 stays in
            // place.
            int const targetRow = reverseRows ? n - 1 - row : row;
            int const targetColumn = reverseColumns ? n - 1 - column : column;
            kernel->elements[static_cast<std::size_t>(targetRow) + static_cast<std::size_t>(n) * targetColumn] =
                taps[static_cast<std::size_t>(row) + static_cast<std::size_t>(n) * column];
        }
    }
    return kernel;
}

// The filter responses at every pixel: difference smoothed (d), row and column derivatives (r, c)
// and their cubes.
struct MapFilterResponses {
    float const* d;
    float const* r;
    float const* c;
    float const* r3;
    float const* c3;
};

// Noise variances of the filter outputs: tau for the smoothed difference, row and column for the
// two derivatives.
struct MapNoiseTerms {
    float tau;
    float row;
    float column;
};

// The first-order increments (real part along the columns, imaginary part along the rows) and
// their summed variance at each of count pixels. An infinite variance zeroes its increment.
void mapIncrements(MapFilterResponses const& f, int count, MapNoiseTerms const& noise, float* __restrict re,
                   float* __restrict im, float* __restrict variance) {
    // Locals, not the records: a store through the outputs could otherwise change them.
    float const tau = noise.tau;
    float const rowNoise = noise.row;
    float const columnNoise = noise.column;
    float const* const sd = f.d;
    float const* const sr = f.r;
    float const* const sc = f.c;
    float const* const sr3 = f.r3;
    float const* const sc3 = f.c3;
    for (int p = 0; p < count; ++p) {
        float const d = sd[p];
        float const r = sr[p];
        float const c = sc[p];
        // The first term solves d + r · u = 0, the second corrects for the noise in d. With d =
        // 0.2, r = 0.5 and tau = 0.01 this is −0.4 − 0.002 / 0.125 = −0.416.
        float u1 = -d / r - (tau * d) / sr3[p];
        float u2 = -d / c - (tau * d) / sc3[p];
        float const d2 = d * d;
        float const r2 = r * r;
        float const c2 = c * c;
        float const v1 = (d2 / r2) * (tau / d2 + rowNoise / r2);
        float const v2 = (d2 / c2) * (tau / d2 + columnNoise / c2);
        // In a direction without gradient, r = 0 and d not 0, the division gives an infinite
        // increment and, with noise present, an infinite variance. The increment becomes 0 here,
        // while the variance stays infinite and later gives the pixel a weight of 0.
        u1 = mapZeroWhereInfinite(u1, v1);
        u2 = mapZeroWhereInfinite(u2, v2);
        // The zero product is not idle: an infinite or NaN u1 makes the real part NaN, as a
        // complex product would. Dropping it would change the result for such pixels.
        re[p] = 0.0f * u1 + u2;
        im[p] = u1;
        variance[p] = v1 + v2;
    }
}

// Gives mapStep the extents of the map and zeroes it. Both early exits use it, so the caller finds
// a step of valid size that matches the unchanged map.
void mapZeroStep(emxArray_creal32_T const* map, emxArray_creal32_T* mapStep) {
    detail::setExtents(mapStep, {map->sizes[0], map->sizes[1]});
    std::fill(mapStep->elements, mapStep->elements + detail::numel(mapStep), creal32_T{0.0f, 0.0f});
}

// Gaussian elimination of the 3 × 3 normal matrix with partial pivoting, and the solves of the
// pixels' right-hand sides (a zero step is passed over, so a zero is never divided).
class MapNormalMatrixSolver {
public:
    explicit MapNormalMatrixSolver(float const normal[9]) {
        std::copy(normal, normal + 9, lu_);
        for (int j = 0; j < 3; ++j) {
            int pivot = j;
            float largest = std::fabs(lu_[j + 3 * j]);
            for (int i = j + 1; i < 3; ++i) {
                if (std::fabs(lu_[i + 3 * j]) > largest) {
                    largest = std::fabs(lu_[i + 3 * j]);
                    pivot = i;
                }
            }
            // A column without a nonzero pivot is left alone, so the multipliers below are not
            // divided by zero. The zero then remains on the diagonal for the solves.
            if (lu_[pivot + 3 * j] == 0.0f) continue;
            if (pivot != j) {
                // Whole rows are exchanged, including multipliers already stored to the left, so
                // that they keep matching the permutation.
                for (int k = 0; k < 3; ++k) std::swap(lu_[j + 3 * k], lu_[pivot + 3 * k]);
                std::swap(permutation_[j], permutation_[pivot]);
            }
            for (int i = j + 1; i < 3; ++i) lu_[i + 3 * j] /= lu_[j + 3 * j];
            for (int k = j + 1; k < 3; ++k) {
                for (int i = j + 1; i < 3; ++i) {
                    float const product = lu_[i + 3 * j] * lu_[j + 3 * k];
                    lu_[i + 3 * k] -= product;
                }
            }
        }
    }

    // Solves for the right-hand sides weight(p)·basis(p, 0 … 2) of count pixels (basis holds its
    // three columns one after another) and writes x(p, i) to solution[p + count·i]. Each pixel
    // takes the steps of a single solve, a zero passing over its step: the step is computed and
    // then discarded on the bit patterns, which lets the loop run over several pixels at once.
    void solveEach(float const* weight, float const* basis, int count, float* __restrict solution) const {
        std::size_t const n = static_cast<std::size_t>(count);
        // Component i of a right-hand side is basis column i, so the row exchanges of the
        // factorisation become a choice of column, made once for all pixels.
        float const* const b0 = basis + n * static_cast<std::size_t>(permutation_[0]);
        float const* const b1 = basis + n * static_cast<std::size_t>(permutation_[1]);
        float const* const b2 = basis + n * static_cast<std::size_t>(permutation_[2]);
        float const l10 = lu_[1];
        float const l20 = lu_[2];
        float const l21 = lu_[5];
        float const u00 = lu_[0];
        float const u01 = lu_[3];
        float const u02 = lu_[6];
        float const u11 = lu_[4];
        float const u12 = lu_[7];
        float const u22 = lu_[8];
        float* const out0 = solution;
        float* const out1 = solution + n;
        float* const out2 = solution + 2 * n;
        // Each step tests the value it multiplies or divides by the diagonal, as it was before the
        // division. If x2 is 0, q2 may be NaN from 0 / 0, yet x0, x1 and x2 all keep their values.
        // The order is fixed: x0 and then x1 going forward, x2, x1 and x0 going back.
        for (std::size_t p = 0; p < n; ++p) {
            float x0 = weight[p] * b0[p];
            float x1 = weight[p] * b1[p];
            float x2 = weight[p] * b2[p];
            // Forward substitution.
            x1 = mapUnlessZero(x1 - x0 * l10, x1, x0);
            x2 = mapUnlessZero(x2 - x0 * l20, x2, x0);
            x2 = mapUnlessZero(x2 - x1 * l21, x2, x1);
            // Back substitution.
            float const q2 = x2 / u22;
            x0 = mapUnlessZero(x0 - q2 * u02, x0, x2);
            x1 = mapUnlessZero(x1 - q2 * u12, x1, x2);
            x2 = mapUnlessZero(q2, x2, x2);
            float const q1 = x1 / u11;
            x0 = mapUnlessZero(x0 - q1 * u01, x0, x1);
            x1 = mapUnlessZero(q1, x1, x1);
            x0 = mapUnlessZero(x0 / u00, x0, x0);
            out0[p] = x0;
            out1[p] = x1;
            out2[p] = x2;
        }
    }

private:
    // Stored by columns: the upper triangle on and above the diagonal, the multipliers below it,
    // their unit diagonal left out. Entry i of permutation_ names the original row that now stands
    // in row i.
    float lu_[9] = {};
    int permutation_[3] = {0, 1, 2};
};

}  // namespace

// Buffers that outlive a call, so that repeated updates of the same size can reuse their memory.
// An update overwrites them, so one workspace must not serve two updates at the same time.
struct DeformationMapWorkspace::Arrays {
    EmxReal32 scratch = newEmxReal32();
    EmxBoolean everywhere = newEmxBoolean();
    EmxReal32 padded1 = newEmxReal32();
    EmxReal32 padded2 = newEmxReal32();
    EmxReal32 sd = newEmxReal32();
    EmxReal32 sr = newEmxReal32();
    EmxReal32 sc = newEmxReal32();
    EmxReal32 sr3 = newEmxReal32();
    EmxReal32 sc3 = newEmxReal32();
    std::vector<float> rawRe;
    std::vector<float> rawIm;
    std::vector<float> totalVariance;
    std::vector<float> centredRe;
    std::vector<float> centredIm;
    std::vector<float> spreadRe;
    std::vector<float> spreadIm;
    std::vector<float> weight;
    std::vector<float> solved;
    std::vector<creal32_T> clipped;
    RobustStatisticsScratch robust;
};

DeformationMapWorkspace::DeformationMapWorkspace() : arrays_(std::make_unique<Arrays>()) {}
// Defined here because destroying the owned Arrays needs the complete type, which is known only in
// this place.
DeformationMapWorkspace::~DeformationMapWorkspace() = default;

DeformationKernels deformationKernels(float kernelSigma) {
    DeformationKernels kernels;
    double const radius = std::round(3.0 * static_cast<double>(kernelSigma));
    // At least one tap on each side: 0.1 rounds to radius 0 and still gives 3 × 3, while 0.5 gives
    // 1.5, rounded away from zero to 2, and so 5 × 5.
    int const h = 2.0 * radius + 1.0 < 3.0 ? 1 : static_cast<int>(radius);
    int const n = 2 * h + 1;
    kernels.halfWidth = h;
    double const sigma = kernelSigma;
    double const denominator = (sigma * 2.0) * sigma;
    std::size_t const taps = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
    std::vector<double> g(taps);
    for (int b = -h; b <= h; ++b) {
        for (int a = -h; a <= h; ++a) {
            double const rowOffset = a;
            double const columnOffset = b;
            g[static_cast<std::size_t>(a + h) + static_cast<std::size_t>(n) * (b + h)] =
                std::exp(-(columnOffset * columnOffset + rowOffset * rowOffset) / denominator);
        }
    }
    double const largest = detail::maxIgnoringNaN<double>(static_cast<int>(taps), [&g](int k) { return g[k]; });
    double const cut = mapKernelCut * largest;
    // The cut matters for narrow kernels. With a scale of 0.1 the nearest neighbour is exp(−50),
    // about 2e−22, and becomes 0, which leaves the centre tap alone. It comes before the sum, so
    // the taps that remain add up to 1.
    for (double& v : g) {
        if (v < cut) v = 0.0;
    }
    double total = 0.0;
    for (double v : g) total += v;
    if (total != 0.0) {
        for (double& v : g) v /= total;
    }

    kernels.smoothing.resize(taps);
    kernels.rowDerivative.resize(taps);
    kernels.columnDerivative.resize(taps);
    std::vector<float>& G = kernels.smoothing;
    for (std::size_t k = 0; k < taps; ++k) G[k] = static_cast<float>(g[k]);
    // Positions outside the kernel count as 0, which gives the differences at its rim a value. A
    // column of taps 0.1, 0.5, 0.1 has the row derivative 0.25, 0, −0.25.
    auto const at = [n, &G](int row, int column) {
        if (row < 0 || row >= n || column < 0 || column >= n) return 0.0f;
        return G[static_cast<std::size_t>(row) + static_cast<std::size_t>(n) * column];
    };
    for (int column = 0; column < n; ++column) {
        for (int row = 0; row < n; ++row) {
            std::size_t const p = static_cast<std::size_t>(row) + static_cast<std::size_t>(n) * column;
            kernels.rowDerivative[p] = 0.5f * (at(row + 1, column) - at(row - 1, column));
            kernels.columnDerivative[p] = 0.5f * (at(row, column + 1) - at(row, column - 1));
        }
    }
    // For noise that is independent from pixel to pixel, a filter multiplies the variance by the
    // sum of its squared taps. These energies turn image noise into response noise later on.
    auto const energy = [taps](std::vector<float> const& kernel) {
        return detail::blockedSum(static_cast<int>(taps), [&kernel](int k) { return kernel[k] * kernel[k]; });
    };
    kernels.smoothingEnergy = energy(kernels.smoothing);
    kernels.rowEnergy = energy(kernels.rowDerivative);
    kernels.columnEnergy = energy(kernels.columnDerivative);
    return kernels;
}

void UpdateDeformationMap(emxArray_real32_T* image1, emxArray_real32_T* image2, emxArray_boolean_T const* validMask,
                          emxArray_creal32_T* deformationMap, emxArray_real32_T const* varianceScale,
                          float kernelSigma, emxArray_real32_T const* fitBasis, emxArray_creal32_T* mapStep) {
    // A workspace for this one call; callers that update repeatedly avoid the new buffers by
    // keeping their own.
    DeformationMapWorkspace workspace;
    UpdateDeformationMap(image1, image2, validMask, deformationMap, varianceScale, kernelSigma, fitBasis, mapStep,
                         workspace);
}

// All per-pixel inputs share the extents of image1, and fitBasis holds three columns of that many
// values. varianceScale is packed: it has one entry per true pixel of validMask, in linear order.
void UpdateDeformationMap(emxArray_real32_T* image1, emxArray_real32_T* image2, emxArray_boolean_T const* validMask,
                          emxArray_creal32_T* deformationMap, emxArray_real32_T const* varianceScale,
                          float kernelSigma, emxArray_real32_T const* fitBasis, emxArray_creal32_T* mapStep,
                          DeformationMapWorkspace& workspace) {
    DeformationMapWorkspace::Arrays& w = workspace.arrays();
    int const rows = image1->sizes[0];
    int const cols = image1->sizes[1];
    int const count = rows * cols;

    // Standardisation and noise levels.
    norm01robust(image2, validMask, image2, w.robust);
    norm01robust(image1, validMask, image1, w.robust);
    // The estimate gets a copy because it takes its image as writable, and the standardised images
    // are still needed for filtering.
    auto const noiseLevel = [&](emxArray_real32_T const* image, emxArray_boolean_T const* mask) {
        detail::setExtents(w.scratch.get(), {rows, cols});
        std::copy(image->elements, image->elements + count, w.scratch->elements);
        return function_stdEst(w.scratch.get(), mask, w.robust);
    };
    detail::setExtents(w.everywhere.get(), {rows, cols});
    std::fill(w.everywhere->elements, w.everywhere->elements + count, true);
    // The first image is judged over all its pixels, the second only where the mask is true.
    float const sigma1 = noiseLevel(image1, w.everywhere.get());
    float const sigma2 = noiseLevel(image2, validMask);

    // A kernel scale of 0 gives a NaN kernel (its centre is 0/0), and a NaN or infinite one a
    // kernel of no finite size, which could be neither allocated nor indexed: the map stays. A
    // negative scale enters the Gaussian squared and takes the smallest kernel, 3 × 3.
    if (kernelSigma == 0.0f || !std::isfinite(kernelSigma)) {
        mapZeroStep(deformationMap, mapStep);
        return;
    }
    DeformationKernels const kernels = deformationKernels(kernelSigma);
    int const n = kernels.width();
    EmxReal32 const smoothing = mapKernelArray(kernels.smoothing, n, false, false);
    // Derivative taps are odd along their own axis, so reversing them there amounts to a change of
    // sign. That sign decides which way the increments point and must match the −d / r in
    // mapIncrements.
    EmxReal32 const rowDerivative = mapKernelArray(kernels.rowDerivative, n, true, false);
    EmxReal32 const columnDerivative = mapKernelArray(kernels.columnDerivative, n, false, true);

    // Filter responses.
    double const pad[2] = {static_cast<double>(kernels.halfWidth), static_cast<double>(kernels.halfWidth)};
    // The responses are read below as rows × cols values, so the padding has to equal the half
    // width: with 3 on each side, 100 rows become 106, in which a kernel of 7 has 100 full
    // positions.
    b_padarray(image1, pad, w.padded1.get());
    b_padarray(image2, pad, w.padded2.get());
    int const paddedCount = detail::numel(w.padded1.get());
    // padded2 now holds the difference of the images. padded1 must stay as it is, since both
    // derivatives are taken from it.
    for (int k = 0; k < paddedCount; ++k) w.padded2->elements[k] = w.padded1->elements[k] - w.padded2->elements[k];
    b_conv2(w.padded2.get(), smoothing.get(), w.sd.get());
    b_conv2(w.padded1.get(), rowDerivative.get(), w.sr.get());
    b_conv2(w.padded1.get(), columnDerivative.get(), w.sc.get());
    e_power(w.sr.get(), w.sr3.get());
    e_power(w.sc.get(), w.sc3.get());

    // Increments and variances.
    float const tau = (sigma1 * sigma1 + sigma2 * sigma2) * kernels.smoothingEnergy;
    float const rowNoise = sigma1 * sigma1 * kernels.rowEnergy;
    float const columnNoise = sigma1 * sigma1 * kernels.columnEnergy;
    std::vector<float>& rawRe = w.rawRe;
    std::vector<float>& rawIm = w.rawIm;
    std::vector<float>& totalVariance = w.totalVariance;
    rawRe.resize(static_cast<std::size_t>(count));
    rawIm.resize(static_cast<std::size_t>(count));
    totalVariance.resize(static_cast<std::size_t>(count));
    mapIncrements(MapFilterResponses{w.sd->elements, w.sr->elements, w.sc->elements, w.sr3->elements, w.sc3->elements},
                  count, MapNoiseTerms{tau, rowNoise, columnNoise}, rawRe.data(), rawIm.data(), totalVariance.data());

    // Robust clipping around the median increment.
    float median[2];
    // The medians cover every pixel, including those outside the mask; the mask enters only
    // through the weights.
    mapMedians(rawRe, rawIm, w.robust.selection, median);
    std::vector<float>& centredRe = w.centredRe;
    std::vector<float>& centredIm = w.centredIm;
    std::vector<float>& spreadRe = w.spreadRe;
    std::vector<float>& spreadIm = w.spreadIm;
    for (std::vector<float>* v : {&centredRe, &centredIm, &spreadRe, &spreadIm}) v->resize(rawRe.size());
    for (int p = 0; p < count; ++p) {
        centredRe[p] = rawRe[p] - median[0];
        centredIm[p] = rawIm[p] - median[1];
        spreadRe[p] = std::fabs(centredRe[p]);
        spreadIm[p] = std::fabs(centredIm[p]);
    }
    float spread[2];
    mapMedians(spreadRe, spreadIm, w.robust.selection, spread);
    // Dividing a median absolute deviation by 0.6745 estimates the standard deviation of normal
    // data. Spreads of 0.2698 and 0.1349 give 0.4 + 0.2 = 0.6 and a threshold of about 2.55. The
    // root of the square is simply the magnitude.
    float const summedSpread = spread[0] / mapSpreadDivisor + spread[1] / mapSpreadDivisor;
    float const threshold = mapClipFactor * std::sqrt(summedSpread * summedSpread);
    float const medianRe = median[0] + 0.0f * median[1];
    std::vector<creal32_T>& clipped = w.clipped;
    clipped.resize(static_cast<std::size_t>(count));
    for (int p = 0; p < count; ++p) {
        float const re = centredRe[p] + 0.0f * centredIm[p];
        float const im = centredIm[p];
        float length = detail::complexMagnitude(re, im);
        float const angle = mapAngle(re, im);
        // Only the length is limited, the direction stays: (3, 4) with threshold 2.5 becomes (1.5,
        // 2). A NaN part also makes the angle NaN, so the target turns NaN, reaches the
        // coefficient sums and ends in the zero step.
        if (threshold < length || std::isnan(length)) length = threshold;
        float const directionRe = std::cos(angle);
        float const directionIm = std::sin(angle);
        creal32_T const map = deformationMap->elements[p];
        // The current map is added, so the fit describes the whole new map and not just an
        // increment.
        clipped[p].re = (medianRe + directionRe * length) + map.re;
        clipped[p].im = map.im + (median[1] + directionIm * length);
    }

    // Weighted least squares over the three basis columns.
    std::vector<float>& weight = w.weight;
    weight.resize(static_cast<std::size_t>(count));
    int scaleAt = 0;
    for (int p = 0; p < count; ++p) {
        // A pixel outside the mask or with infinite variance weighs 0. scaleAt advances at valid
        // pixels only: a mask of true, false, true uses entries 0 and 1.
        weight[p] = (validMask->elements[p] ? 1.0f : 0.0f) / totalVariance[p];
        if (validMask->elements[p]) weight[p] /= varianceScale->elements[scaleAt++];
    }
    float const* basis = fitBasis->elements;
    auto const basisAt = [basis, count](int p, int u) { return basis[static_cast<std::size_t>(p) + static_cast<std::size_t>(count) * u]; };
    // The nine sums run side by side, each over the pixels in increasing order.
    float normal[9] = {};
    for (int p = 0; p < count; ++p) {
        float const b[3] = {basisAt(p, 0), basisAt(p, 1), basisAt(p, 2)};
        for (int v = 0; v < 3; ++v) {
            // A zero basis value adds nothing, and skipping it keeps the NaN of 0 · ∞ out of the
            // sums when a weight is infinite. A single pixel takes the product regardless.
            if (count > 1 && b[v] == 0.0f) continue;
            for (int u = 0; u < 3; ++u) normal[u + 3 * v] += (b[u] * weight[p]) * b[v];
        }
    }
    MapNormalMatrixSolver const solver(normal);
    std::vector<float>& solved = w.solved;
    solved.resize(3 * static_cast<std::size_t>(count));
    // Each pixel's solution is its share in the three coefficients per unit of target value, so
    // one factorisation serves both the real and the imaginary part.
    solver.solveEach(weight.data(), basis, count, solved.data());
    auto const solvedAt = [&solved, count](int p, int u) {
        return solved[static_cast<std::size_t>(p) + static_cast<std::size_t>(count) * u];
    };
    creal32_T coefficient[3] = {{0.0f, 0.0f}, {0.0f, 0.0f}, {0.0f, 0.0f}};
    for (int p = 0; p < count; ++p) {
        for (int u = 0; u < 3; ++u) {
            float const k = solvedAt(p, u);
            // The products with 0 follow the complex rule, so an infinite or NaN part of a target
            // makes both parts of the coefficient NaN and triggers the exit below.
            coefficient[u].re += k * clipped[p].re - 0.0f * clipped[p].im;
            coefficient[u].im += clipped[p].re * 0.0f + k * clipped[p].im;
        }
    }
    for (creal32_T const& q : coefficient) {
        if (std::isnan(q.re) || std::isnan(q.im)) {
            mapZeroStep(deformationMap, mapStep);
            return;
        }
    }

    // The limited step toward the fit.
    detail::setExtents(mapStep, {rows, cols});
    for (int p = 0; p < count; ++p) {
        float fitRe = basisAt(p, 0) * coefficient[0].re;
        float fitIm = basisAt(p, 0) * coefficient[0].im;
        fitRe += basisAt(p, 1) * coefficient[1].re;
        fitIm += basisAt(p, 1) * coefficient[1].im;
        fitRe += basisAt(p, 2) * coefficient[2].re;
        fitIm += basisAt(p, 2) * coefficient[2].im;
        creal32_T& map = deformationMap->elements[p];
        // The two parts are limited separately: a fit of 12.6 over a map value of 11 moves by 1,
        // one of 11.4 by 0.4. Larger corrections need further calls. Both are computed before the
        // map changes, so mapStep holds the amounts added here.
        creal32_T const step{mapLimitedStep(fitRe - map.re), mapLimitedStep(fitIm - map.im)};
        mapStep->elements[p] = step;
        map.re += step.re;
        map.im += step.im;
    }
}

// Marks the pixels whose displaced position lies strictly inside the image, with columns measured
// as linear offsets, that is, in multiples of rows. With 10 rows, 8 columns and no shift, rows 3
// to 9 and columns 3 to 7, counted from 1, are true.
void GetIndicatorMapFromDeltaMap(emxArray_real32_T const* rowDelta, emxArray_real32_T const* colDelta,
                                 emxArray_boolean_T* indicatorMap) {
    int const rows = rowDelta->sizes[0];
    int const cols = rowDelta->sizes[1];
    detail::setExtents(indicatorMap, {rows, cols});
    float const height = static_cast<float>(rows);
    float const lastColumnOffset = static_cast<float>(static_cast<long long>(cols - 1) * rows);
    for (int j = 1; j <= cols; ++j) {
        // Multiplied as long long, because the product could exceed int in a large image.
        float const columnOffset = static_cast<float>(static_cast<long long>(j - 1) * rows);
        for (int i = 1; i <= rows; ++i) {
            std::size_t const p = static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(rows) * (j - 1);
            // Shifts are rounded down before they are subtracted: 1.5 moves row 4 to row 3, and
            // −0.5 moves it to row 5. A NaN shift fails the comparisons below and marks the pixel
            // as outside.
            float const targetRow = static_cast<float>(i) - std::floor(rowDelta->elements[p]);
            float const offset = columnOffset - std::floor(colDelta->elements[p]) * height;
            indicatorMap->elements[p] =
                2.0f < targetRow && targetRow < height && height < offset && offset < lastColumnOffset;
        }
    }
}

}  // namespace uas_crfn
