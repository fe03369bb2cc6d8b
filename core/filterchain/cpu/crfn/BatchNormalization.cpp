/*
 * Normalizes a batch of overlapping frames so that their brightness agrees. UAS_CRFN_Main
 * validates its input, turns the registration into an overlap matrix, picks frame pairs from it,
 * and normalizes each pair on prepared copies. The pairs that yield samples go into one global
 * fit, whose correction sets are applied to the stored copies; these are averaged per frame and
 * rescaled to the input range. One generator is handed through pair choice and pair normalization
 * in turn, so the order of those calls affects the results. Arrays are column-major, while frame
 * and pair numbers are 1-based and are lowered by one wherever they index memory.
 */
#include "core/filterchain/cpu/crfn/BatchNormalization.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "core/filterchain/cpu/crfn/GlobalFit.h"
#include "core/filterchain/cpu/crfn/LensUndistortion.h"
#include "core/filterchain/cpu/crfn/RandomGenerator.h"
#include "core/filterchain/cpu/crfn/ResponseNormalization.h"
#include "core/filterchain/cpu/crfn/VideoDemixing.h"
#include "core/filterchain/cpu/crfn/detail/BlockedSum.h"
#include "core/filterchain/cpu/crfn/detail/CrfnArrays.h"
#include "core/filterchain/cpu/crfn/detail/IgnoringNaN.h"
#include "core/filterchain/cpu/detail/EmxOwner.h"

namespace uas_crfn {

namespace {

using quarn::filterChain::detail::EmxReal;
using quarn::filterChain::detail::EmxReal32;
using quarn::filterChain::detail::newEmxReal32;

constexpr double batchPi = 3.141592653589793;
// Serves both as the starting threshold and as the factor of each pass in choosePairs. The factor
// is applied before the first comparison, so the first pass already tests against 0.95 × 0.95 =
// 0.9025.
constexpr double batchFirstThreshold = 0.95;
// The diagonal of the unit square, the largest distance a pixel can have from a corner in
// cornerWeightPlanes. Dividing by it brings the raw weight down to about 0 at the opposite corner.
constexpr float batchSqrt2 = 1.4142135f;
constexpr int batchSamples = 256;
constexpr int batchSmallestExtent = 60;

// The number of points of the grid axis 1, 2, … floor(bound): one (NaN) for a NaN bound, none
// below 1.
double batchGridPoints(double bound) {
    if (std::isnan(bound)) return 1.0;
    // An infinite bound would make the grid loops in cellOverlap run without end, so it is refused
    // here.
    if (std::isinf(bound)) throw std::invalid_argument("batch normalization needs a finite frame size");
    return std::max(std::floor(bound), 0.0);
}

// A page of an H × W × K array seen as an H × W array (not owned, not copied).
EmxReal32 batchPage(float* elements, int rows, int cols, std::ptrdiff_t page) {
    // The product starts with the ptrdiff_t page, so the whole offset is computed in that type and
    // does not overflow int on a large stack. The view points into the given elements and must not
    // outlive them.
    return EmxReal32(emxCreateWrapper_real32_T(elements + page * rows * cols, rows, cols));
}

EmxReal newBatchDoubles(int dimensionCount) {
    emxArray_real_T* made = nullptr;
    emxInit_real_T(&made, dimensionCount);
    return EmxReal(made);
}

// Gives an array the extents first, then 1 for every further dimension (before: its element
// count), so that a caller's array of more dimensions is sized whole.
template <typename Array, typename Ensure>
void batchShape(Array* array, std::vector<int> const& extents, Ensure ensure) {
    // The old element count has to be taken before the sizes are overwritten: the ensure function
    // compares it with the new count to decide whether the storage must grow.
    int const before = detail::numel(array);
    for (int d = 0; d < array->dimensionCount; ++d)
        array->sizes[d] = d < static_cast<int>(extents.size()) ? extents[d] : 1;
    ensure(array, before);
}

// What one usable pair leaves for the global fit and the correction.
struct BatchPairResult {
    FramePair pair;
    std::vector<float> first;   // the first frame after demixing, H × W
    std::vector<float> second;  // the second frame after demixing, never undistorted or turned
    // Two values per corner, corner c (from 0) at 2c and 2c + 1. The weight arrays below hold one
    // run of 256 values per corner in the same corner order.
    float response[8];
    std::vector<float> refSamples;
    std::vector<float> srcSamples;
    float refWeights[4 * batchSamples];
    float srcWeights[4 * batchSamples];
};

// The lens values a batch hands to the undistortion, with the frame's own size.
struct BatchLens {
    // Held by reference, so the record passed to UAS_CRFN_Main must outlive this object. The size
    // beside it is {columns, rows} of the frames and is what the undistortion receives in place of
    // the record's own image size.
    struct0_T const& lens;
    double size[2];

    void undistort(emxArray_real32_T const* in, emxArray_real32_T* out) const {
        Undistort(in, lens.focal, size, lens.xpoff, lens.ypoff, lens.K1, lens.K2, lens.K3, lens.P1, lens.P2, out);
    }
};

// The page of frame k (1-based), demixed on a copy when asked.
EmxReal32 batchPreparedFrame(emxArray_real32_T const* frames, int k, bool demix, RandomGenerator& generator) {
    int const rows = frames->sizes[0];
    int const cols = frames->sizes[1];
    EmxReal32 const page = batchPage(frames->elements, rows, cols, k - 1);
    EmxReal32 prepared = newEmxReal32();
    if (demix) {
        // Demix gets a private copy because the page is a view straight into the caller's frames;
        // working on the view would expose the input, which is read again for the final range.
        EmxReal32 scratch = newEmxReal32();
        detail::copyArray(page.get(), scratch.get());
        Demix(generator, scratch.get(), prepared.get());
    } else {
        detail::copyArray(page.get(), prepared.get());
    }
    return prepared;
}

// A prepared frame, undistorted when a lens is given.
EmxReal32 batchPresented(emxArray_real32_T const* frame, BatchLens const* lens) {
    // A separate array is made even without a lens. batchNormalizePair reverses the presented
    // source in place, and the prepared frame it came from must stay unturned because it is stored
    // for the correction.
    EmxReal32 presented = newEmxReal32();
    if (lens != nullptr)
        lens->undistort(frame, presented.get());
    else
        detail::copyArray(frame, presented.get());
    return presented;
}

std::vector<float> batchValues(emxArray_real32_T const* array) {
    return std::vector<float>(array->elements, array->elements + detail::numel(array));
}

// Normalizes pair (a, b); false when its overlap has too few valid pixels.
bool batchNormalizePair(emxArray_real32_T const* frames, emxArray_cell_wrap_0 const* registration, FramePair pair,
                        emxArray_real32_T const* weights, BatchLens const* lens, bool demix,
                        RandomGenerator& generator, BatchPairResult& result) {
    int const rows = frames->sizes[0];
    int const cols = frames->sizes[1];
    int const n = registration->sizes[0];
    // The first frame is prepared before the second with the same generator. Swapping the two
    // lines would hand each frame a different generator state when demixing is on.
    EmxReal32 const first = batchPreparedFrame(frames, pair.first, demix, generator);
    EmxReal32 const second = batchPreparedFrame(frames, pair.second, demix, generator);
    EmxReal32 reference = batchPresented(first.get(), lens);
    EmxReal32 source = batchPresented(second.get(), lens);

    // Cell (i, j) of the column-major N × N registration. For pair (2, 3) with n = 4 the index is
    // 1 + 4 × 2 = 9.
    cell_wrap_0 const& cell = registration->elements[(pair.first - 1) + static_cast<std::ptrdiff_t>(n) * (pair.second - 1)];
    PairTurn const turn = pairTurn(cell.f1[3]);
    // Reversing the whole column-major array moves the pixel at row r, column c to row rows − 1 −
    // r, column cols − 1 − c, which is exactly a turn by 180°. The displacement field below then
    // needs only the angle that remains.
    if (turn.turned) std::reverse(source->elements, source->elements + static_cast<std::ptrdiff_t>(rows) * cols);
    auto map = quarn::filterChain::detail::newEmxComplex32();
    firstDisplacementField(cell, turn.angle, rows, cols, map.get());

    EmxReal32 refSamples = newEmxReal32(1);
    EmxReal32 srcSamples = newEmxReal32(1);
    // On false the result may be partly filled and has no pair or stored copies; the caller
    // discards it. The weights passed in must match the presented frames, so they are the
    // undistorted planes when a lens is used.
    if (!c_UASCameraResponseFunctionNorm(generator, reference.get(), source.get(), weights, map.get(), result.response,
                                         refSamples.get(), srcSamples.get(), result.refWeights, result.srcWeights))
        return false;
    if (turn.turned) {
        // The turned frame's corner c is the frame's corner 5 − c.
        for (int c = 0; c < 2; ++c) {
            // Corners 0 and 3 trade places, then 1 and 2. The loop stops after two steps because
            // running over all four would swap everything back. The reference weights are left
            // alone since the reference frame was not turned.
            std::swap(result.response[2 * c], result.response[2 * (3 - c)]);
            std::swap(result.response[2 * c + 1], result.response[2 * (3 - c) + 1]);
            std::swap_ranges(result.srcWeights + batchSamples * c, result.srcWeights + batchSamples * (c + 1),
                             result.srcWeights + batchSamples * (3 - c));
        }
    }
    result.pair = pair;
    // The copies kept are those from before undistortion and turning, so the corrected output
    // keeps the geometry of the input frames.
    result.first = batchValues(first.get());
    result.second = batchValues(second.get());
    result.refSamples = batchValues(refSamples.get());
    result.srcSamples = batchValues(srcSamples.get());
    return true;
}

// The global fit over the usable pairs: 2 × 4 × 2M sets, slot k the first member of pair k,
// slot M + k its second.
EmxReal batchGlobalFit(std::vector<BatchPairResult> const& results, int frameCount) {
    int const M = static_cast<int>(results.size());
    EmxReal32 A = newEmxReal32();
    EmxReal32 B = newEmxReal32();
    EmxReal32 WA = newEmxReal32(3);
    EmxReal32 WB = newEmxReal32(3);
    EmxReal R = newBatchDoubles(3);
    auto S = quarn::filterChain::detail::newEmxBoolean();
    detail::setExtents(A.get(), {batchSamples, M});
    detail::setExtents(B.get(), {batchSamples, M});
    detail::setExtents(WA.get(), {batchSamples, M, 4});
    detail::setExtents(WB.get(), {batchSamples, M, 4});
    detail::setExtents(R.get(), {2, 4, M});
    detail::setExtents(S.get(), {frameCount, 2 * M});
    // The loop below sets only the true entries, so all others have to be cleared first.
    std::fill(S->elements, S->elements + static_cast<std::ptrdiff_t>(frameCount) * 2 * M, false);
    std::ptrdiff_t const weightPage = static_cast<std::ptrdiff_t>(batchSamples) * M;
    for (int k = 0; k < M; ++k) {
        BatchPairResult const& r = results[k];
        // Each pair fills one column of 256 rows. The copy runs over the whole vector, so a pair
        // with more than batchSamples samples would spill into the next pair's column.
        std::copy(r.refSamples.begin(), r.refSamples.end(), A->elements + batchSamples * k);
        std::copy(r.srcSamples.begin(), r.srcSamples.end(), B->elements + batchSamples * k);
        for (int c = 0; c < 4; ++c) {
            std::copy(r.refWeights + batchSamples * c, r.refWeights + batchSamples * (c + 1),
                      WA->elements + batchSamples * k + weightPage * c);
            std::copy(r.srcWeights + batchSamples * c, r.srcWeights + batchSamples * (c + 1),
                      WB->elements + batchSamples * k + weightPage * c);
        }
        for (int e = 0; e < 8; ++e) R->elements[8 * k + e] = r.response[e];
        // S has one row per frame and one column per slot. With 5 frames, 3 usable pairs and pair
        // (2, 4) at k = 1, the entries set are 1 + 5 × 1 = 6 for the first member and 3 + 5 × (3 +
        // 1) = 23 for the second.
        S->elements[(r.pair.first - 1) + static_cast<std::ptrdiff_t>(frameCount) * k] = true;
        S->elements[(r.pair.second - 1) + static_cast<std::ptrdiff_t>(frameCount) * (M + k)] = true;
    }
    EmxReal G = newBatchDoubles(3);
    UAS_CRFN_GlobalFit_eml(A.get(), B.get(), WA.get(), WB.get(), R.get(), S.get(), G.get());
    return G;
}

// Applies a slot's set to a stored copy in place, with the weight planes from before
// undistortion.
void batchCorrect(std::vector<float>& copy, double const* set, emxArray_real32_T const* weights, int rows, int cols) {
    // The view covers rows × cols elements of the vector, so the copy must hold exactly one page.
    // The correction writes to an array of its own, and the values are copied back only once it is
    // complete.
    EmxReal32 const page = batchPage(copy.data(), rows, cols, 0);
    EmxReal32 corrected = newEmxReal32();
    c_ICRFf_corners_w1234(page.get(), set, weights, corrected.get());
    std::copy(corrected->elements, corrected->elements + copy.size(), copy.begin());
}

void batchValidate(emxArray_real32_T const* frames, emxArray_cell_wrap_0 const* registration, struct0_T const* lens,
                   double const frameSize[2], bool undistort, emxArray_real32_T const* outFrames,
                   emxArray_boolean_T const* mask) {
    int const rows = detail::extent(frames, 0);
    int const cols = detail::extent(frames, 1);
    int const n = frames->dimensionCount > 3 ? -1 : detail::extent(frames, 2);
    // A negative n marks frames of more than three dimensions. A NaN frame size differs from every
    // extent and is refused here too, so the overlap measure starts from finite whole sizes.
    if (n < 0 || frameSize[0] != cols || frameSize[1] != rows)
        throw std::invalid_argument("batch normalization: the frame size must be the frames' columns and rows");
    if (registration == nullptr || registration->dimensionCount != 2 || registration->sizes[0] != n ||
        registration->sizes[1] != n)
        throw std::invalid_argument("batch normalization needs one registration cell per pair of frames");
    if (undistort && !lensMatchesFrames(*lens, rows, cols))
        throw std::invalid_argument("batch normalization: the lens image size matches the frames in neither order");
    // batchShape fills only the dimensions an array already has. An output with fewer than three
    // would lose its page extent and be sized too small for the result.
    if (outFrames->dimensionCount < 3 || mask->dimensionCount < 1)
        throw std::invalid_argument("batch normalization needs a three-dimensional output and a mask");
}

}  // namespace

bool lensMatchesFrames(struct0_T const& lens, int rows, int cols) {
    return (lens.imageSize[0] == cols && lens.imageSize[1] == rows) ||
           (lens.imageSize[0] == rows && lens.imageSize[1] == cols);
}

// Walks every grid point, centres it, shifts it by the translation, rotates and scales it about
// the frame centre, and counts those landing strictly inside. The cost is one pass over the full
// frame for each call.
double cellOverlap(cell_wrap_0 const& cell, double const frameSize[2]) {
    double const tx = cell.f1[0];
    double const ty = cell.f1[1];
    double const scale = cell.f1[2];
    double const angle = cell.f1[3];
    // Tested before the inverse is formed, so a cell of scale 0 counts as no overlap instead of
    // dividing by zero.
    if (scale == 0.0) return 0.0;
    double const columns = frameSize[0];
    double const rows = frameSize[1];
    double const pointsX = batchGridPoints(columns);
    double const pointsY = batchGridPoints(rows);
    double const total = pointsX * pointsY;
    if (total == 0.0) return std::numeric_limits<double>::quiet_NaN();
    if (std::isnan(columns) || std::isnan(rows)) return 0.0;  // a NaN point is never inside

    double const theta = angle / 360.0 * batchPi * 2.0;
    double const inv = 1.0 / scale;
    double const a = std::cos(theta) * inv;
    double const b = std::sin(theta) * inv;
    // The centre subtracted and the centre added back differ by one: with 5 columns they are 2 and
    // 3. firstDisplacementField uses the same two centres, and both have to change together or the
    // overlap would no longer describe the displacement used for the pair.
    double const c0re = (columns - 1.0) / 2.0;
    double const c0im = (rows - 1.0) / 2.0;
    double const c1re = (columns + 1.0) / 2.0;
    double const c1im = (rows + 1.0) / 2.0;
    std::ptrdiff_t inside = 0;
    for (double X = 1.0; X <= pointsX; X += 1.0) {
        double const u = tx + (X - c0re);
        for (double Y = 1.0; Y <= pointsY; Y += 1.0) {
            double const v = ty + (Y - c0im);
            double const re = c1re + (a * u - b * v);
            double const im = c1im + (a * v + b * u);
            // Points on the border count as outside. A NaN coordinate fails the comparisons and
            // also counts as outside, so a NaN cell gives 0 rather than NaN.
            inside += (1.0 < re && re < columns && 1.0 < im && im < rows) ? 1 : 0;
        }
    }
    return static_cast<double>(inside) / total;
}

void overlapMatrix(emxArray_cell_wrap_0 const* registration, double const frameSize[2], emxArray_real_T* O) {
    if (registration->dimensionCount != 2 || registration->sizes[0] != registration->sizes[1])
        throw std::invalid_argument("the overlap needs a square registration");
    int const n = registration->sizes[0];
    // Both directions are computed before O is filled, since each entry averages (i, j) with (j,
    // i). One-way shares of 0.8 and 0.6 give 0.7 in both places. The diagonal is set to 1 without
    // reading its cells.
    std::vector<double> oneWay(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            std::size_t const at = static_cast<std::size_t>(i) + static_cast<std::size_t>(n) * j;
            oneWay[at] = i == j ? 1.0 : cellOverlap(registration->elements[at], frameSize);
        }
    batchShape(O, {n, n}, &emxEnsureCapacity_real_T);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            O->elements[i + static_cast<std::ptrdiff_t>(n) * j] =
                (oneWay[static_cast<std::size_t>(i) + static_cast<std::size_t>(n) * j] +
                 oneWay[static_cast<std::size_t>(j) + static_cast<std::size_t>(n) * i]) *
                0.5;
}

std::vector<FramePair> choosePairs(emxArray_real_T const* O, float minOverlap, float nonSeqPercent,
                                   RandomGenerator& generator) {
    int const n = detail::extent(O, 0);
    auto const overlap = [O, n](int i, int j) { return O->elements[(i - 1) + static_cast<std::ptrdiff_t>(n) * (j - 1)]; };
    std::vector<FramePair> pairs;
    // The negated comparison keeps a pair whose overlap is NaN; writing it as >= would drop such
    // pairs.
    for (int k = 1; k < n; ++k)
        if (!(overlap(k, k + 1) < minOverlap)) pairs.push_back({k, k + 1});
    int const consecutive = static_cast<int>(pairs.size());
    std::vector<char> adjacent(static_cast<std::size_t>(n) * static_cast<std::size_t>(n), 0);
    auto const marked = [&adjacent, n](int i, int j) -> char& {
        return adjacent[static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(n) * (j - 1)];
    };
    for (FramePair const& p : pairs) marked(p.first, p.second) = 1;

    // nonSeqPercent is a fraction, not a number out of 100: with 10 consecutive pairs and 0.25 the
    // target is ceil(12.5) = 13 pairs in all. Without consecutive pairs the target is not above
    // the count, and the function returns on the next test.
    float const target = std::ceil((nonSeqPercent + 1.0f) * static_cast<float>(consecutive));
    int count = consecutive;
    if (!(static_cast<double>(minOverlap) <= batchFirstThreshold) || !(count < target)) return pairs;
    // A threshold that may fall without bound (minOverlap ≤ 0) ends with the first pass below the
    // smallest positive overlap: from there every pass sees the same candidates and adds nothing.
    double lowest = minOverlap;
    if (!(minOverlap > 0.0f)) {
        lowest = 1.0;
        for (int k = 0; k < n * n; ++k)
            if (O->elements[k] > 0.0 && O->elements[k] < lowest) lowest = O->elements[k];
    }
    double threshold = batchFirstThreshold;
    std::vector<double> draws(static_cast<std::size_t>(consecutive));
    std::vector<int> order(static_cast<std::size_t>(consecutive));
    do {
        // The loop condition is tested after each pass, so the last pass can run below minOverlap.
        // With minOverlap 0.9 the passes use 0.9025 and then 0.857375, after which the loop ends
        // even if the target is not met.
        threshold *= batchFirstThreshold;
        // Sorting indices by fresh random numbers gives a new visiting order for each pass. Both
        // vectors keep the consecutive count, so pairs added along the way never serve as starting
        // points themselves.
        for (double& u : draws) u = generator.randUniform();
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&draws](int l, int r) { return draws[l] < draws[r]; });
        for (int const k : order) {
            // Taken as a value, because the push_back below may move the vector's storage.
            int const s = pairs[k].first;
            int chosen = 0;
            // Picks the frame farthest from s in number among those above the threshold; on equal
            // distance the lower number stays. For s = 3 with candidates 1, 3 and 5 the result is
            // 1. Frame s normally qualifies through the diagonal of 1, but at distance 0 any other
            // candidate replaces it.
            for (int j = 1; j <= n; ++j)
                if (overlap(s, j) > threshold && (chosen == 0 || std::abs(j - s) > std::abs(chosen - s))) chosen = j;
            // When the farthest candidate is already paired with s in either direction, no nearer
            // one is tried in this pass. A later pass with a lower threshold may reach a farther
            // frame.
            if (chosen == 0 || chosen == s || marked(s, chosen) || marked(chosen, s)) continue;
            pairs.push_back({s, chosen});
            ++count;
            marked(s, chosen) = 1;
            if (static_cast<float>(pairs.size()) >= target) return pairs;
        }
    } while (threshold >= lowest && count < target);
    return pairs;
}

void cornerWeightPlanes(int rows, int cols, emxArray_real32_T* planes) {
    // Positions from 0 to 1 along an axis of n pixels; n = 5 gives 0, 0.25, 0.5, 0.75, 1. The ends
    // are assigned outright so that rounding cannot move them, and a single pixel gets 1, which
    // also avoids dividing by n − 1 = 0.
    auto const axis = [](int n) {
        std::vector<float> values(static_cast<std::size_t>(std::max(n, 0)));
        if (n == 1) values[0] = 1.0f;
        if (n >= 2) {
            double const step = 1.0 / (n - 1);
            for (int m = 2; m < n; ++m) values[m - 1] = static_cast<float>((m - 1) * step);
            values[0] = 0.0f;
            values[n - 1] = 1.0f;
        }
        return values;
    };
    std::vector<float> const xs = axis(cols);
    std::vector<float> const ys = axis(rows);
    batchShape(planes, {rows, cols, 4}, &emxEnsureCapacity_real32_T);
    std::ptrdiff_t const plane = static_cast<std::ptrdiff_t>(rows) * cols;
    float* w = planes->elements;
    for (int c = 0; c < cols; ++c)
        for (int r = 0; r < rows; ++r) {
            float const X = xs[c];
            float const Y = ys[r];
            float const X1 = X - 1.0f;
            float const Y1 = Y - 1.0f;
            float const d[4] = {std::sqrt(X * X + Y * Y), std::sqrt(X1 * X1 + Y * Y), std::sqrt(X * X + Y1 * Y1),
                                std::sqrt(X1 * X1 + Y1 * Y1)};
            float p[4];
            // At the first pixel the distances are 0, 1, 1 and √2, giving raw weights of 1, 0.293,
            // 0.293 and about 0. Divided by their total of 1.586 they become 0.631, 0.185, 0.185
            // and 0.
            for (int k = 0; k < 4; ++k) p[k] = 1.0f - d[k] / batchSqrt2;
            float const total = ((p[0] + p[1]) + p[2]) + p[3];
            std::ptrdiff_t const at = r + static_cast<std::ptrdiff_t>(rows) * c;
            for (int k = 0; k < 4; ++k) w[at + plane * k] = p[k] / total;
        }
}

// Shifts by 180, folds into [0, 360) and shifts back. An angle of 170 is turned and leaves 350,
// which is −10° as a rotation; −170 is turned and leaves 10; 180 folds to −180 and leaves 0; 90 is
// not turned. A non-finite angle becomes NaN, fails the test against 90 and is returned unturned.
PairTurn pairTurn(double registrationAngle) {
    double const x = registrationAngle + 180.0;
    double folded;
    if (!std::isfinite(x)) {
        folded = std::numeric_limits<double>::quiet_NaN();
    } else if (x == 0.0) {
        folded = 0.0;
    } else {
        folded = std::fmod(x, 360.0);
        // fmod keeps the sign of its first argument, so a negative multiple of 360 yields −0.0;
        // this replaces it with plain zero. Other negative remainders are lifted by 360: an angle
        // of −210 gives −30, then 330, and folds to 150.
        if (folded == 0.0)
            folded = 0.0;
        else if (x < 0.0)
            folded += 360.0;
    }
    double const d = folded - 180.0;
    if (std::fabs(d) > 90.0) return {true, d + 180.0};
    return {false, d};
}

void firstDisplacementField(cell_wrap_0 const& cell, double angle, int rows, int cols, emxArray_creal32_T* D) {
    double const theta = angle / 360.0 * batchPi * 2.0;
    double const scale = cell.f1[2];
    // A scale of 0 is nudged by epsilon so that the inverse is huge but finite, where cellOverlap
    // reports no overlap instead.
    double const inv = scale == 0.0 ? 1.0 / (scale + std::numeric_limits<double>::epsilon()) : 1.0 / scale;
    // The coefficients are worked out in double and rounded once; the per-pixel arithmetic below
    // is all in single precision.
    float const a = static_cast<float>(std::cos(theta) * inv);
    float const b = static_cast<float>(std::sin(theta) * inv);
    float const tre = static_cast<float>(cell.f1[0]);
    float const tim = static_cast<float>(cell.f1[1]);
    float const c0re = static_cast<float>((cols - 1.0) / 2.0);
    float const c0im = static_cast<float>((rows - 1.0) / 2.0);
    float const c1re = static_cast<float>((cols + 1.0) / 2.0);
    float const c1im = static_cast<float>((rows + 1.0) / 2.0);
    batchShape(D, {rows, cols}, &emxEnsureCapacity_creal32_T);
    for (int j = 1; j <= cols; ++j)
        for (int i = 1; i <= rows; ++i) {
            float const X = static_cast<float>(j);
            float const Y = static_cast<float>(i);
            float const u = (X - c0re) + tre;
            float const v = (Y - c0im) + tim;
            creal32_T& d = D->elements[(i - 1) + static_cast<std::ptrdiff_t>(rows) * (j - 1)];
            // The mapped position minus the pixel's own. With 5 columns, scale 1, angle 0 and a
            // shift of 2, pixel X = 1 has u = (1 − 2) + 2 = 1, maps to 1 + 3 = 4 and gets a
            // displacement of 3.
            d.re = -(X - ((u * a - v * b) + c1re));
            d.im = -(Y - ((v * a + u * b) + c1im));
        }
}

void UAS_CRFN_Main(emxArray_real32_T const* frames, emxArray_cell_wrap_0 const* registration, struct0_T const* lens,
                   double const frameSize[2], unsigned char undistort, unsigned char doDemixing, float minOverlap,
                   float nonSeqPercent, emxArray_real32_T* outFrames, emxArray_boolean_T* mask) {
    // Has to come first: the lines below index the registration and read the frame extents without
    // further checks.
    batchValidate(frames, registration, lens, frameSize, undistort == 1, outFrames, mask);
    int const rows = frames->sizes[0];
    int const cols = frames->sizes[1];
    int const n = detail::extent(frames, 2);
    std::ptrdiff_t const plane = static_cast<std::ptrdiff_t>(rows) * cols;

    EmxReal O = newBatchDoubles(2);
    overlapMatrix(registration, frameSize, O.get());
    RandomGenerator generator;
    // The generator is local and seeded once per run. Choosing pairs consumes draws before the
    // normalization starts, so a change in how many are drawn there shifts everything random that
    // follows.
    generator.seedRandForRun();
    std::vector<FramePair> const pairs = choosePairs(O.get(), minOverlap, nonSeqPercent, generator);
    // A pair's normalization cannot work on frames under 60 × 60; a batch without a pair has
    // nothing to normalize and ends below with every mask entry false.
    if (!pairs.empty() && (rows < batchSmallestExtent || cols < batchSmallestExtent))
        throw std::invalid_argument("batch normalization needs frames of at least 60 rows and 60 columns");

    // Two sets of planes are kept. The undistorted set goes with the undistorted frames during
    // normalization, while this untouched set corrects the stored copies, which were never
    // undistorted. Without undistortion both sets are equal.
    EmxReal32 referenceWeights = newEmxReal32(3);
    cornerWeightPlanes(rows, cols, referenceWeights.get());
    EmxReal32 weights = newEmxReal32(3);
    detail::copyArray(referenceWeights.get(), weights.get());
    BatchLens const batchLens{*lens, {static_cast<double>(cols), static_cast<double>(rows)}};
    if (undistort == 1) {
        EmxReal32 undistorted = newEmxReal32();
        for (int c = 0; c < 4; ++c) {
            EmxReal32 const planeView = batchPage(referenceWeights->elements, rows, cols, c);
            batchLens.undistort(planeView.get(), undistorted.get());
            std::copy(undistorted->elements, undistorted->elements + plane, weights->elements + plane * c);
        }
    }

    std::vector<BatchPairResult> results;
    for (FramePair const& pair : pairs) {
        BatchPairResult result;
        if (batchNormalizePair(frames, registration, pair, weights.get(), undistort == 1 ? &batchLens : nullptr,
                               doDemixing == 1, generator, result))
            results.push_back(std::move(result));
    }

    // Counts how many corrected copies each frame will have. The count later serves as the divisor
    // of the average, and a zero marks a frame that is not returned.
    std::vector<int> slots(static_cast<std::size_t>(n), 0);
    for (BatchPairResult const& r : results) {
        ++slots[r.pair.first - 1];
        ++slots[r.pair.second - 1];
    }
    int const returned = static_cast<int>(std::count_if(slots.begin(), slots.end(), [](int s) { return s > 0; }));
    batchShape(mask, {n}, &emxEnsureCapacity_boolean_T);
    for (int r = 0; r < n; ++r) mask->elements[r] = slots[r] > 0;
    // The mask is already written at this point, all false, while outFrames has not been touched.
    // Leaving here also keeps batchGlobalFit from being called with no pairs.
    if (results.empty()) return;

    int const M = static_cast<int>(results.size());
    EmxReal const G = batchGlobalFit(results, n);
    for (int k = 0; k < M; ++k) {
        // Each slot of G holds a 2 × 4 set, so slots lie 8 doubles apart. With M = 3 and k = 1 the
        // first copy uses offset 8 and the second offset 8 × 4 = 32.
        batchCorrect(results[k].first, G->elements + 8 * k, referenceWeights.get(), rows, cols);
        batchCorrect(results[k].second, G->elements + 8 * (M + k), referenceWeights.get(), rows, cols);
    }

    // The corrected copies of each returned frame, averaged.
    std::vector<float> stack(static_cast<std::size_t>(plane) * returned);
    std::vector<float const*> firsts;
    std::vector<float const*> seconds;
    int page = 0;
    for (int r = 1; r <= n; ++r) {
        if (slots[r - 1] == 0) continue;
        firsts.clear();
        seconds.clear();
        for (BatchPairResult const& result : results) {
            // The two members of a pair always differ, so a result adds at most one copy to a
            // frame, and the sizes of the two lists sum to slots[r − 1].
            if (result.pair.first == r) firsts.push_back(result.first.data());
            if (result.pair.second == r) seconds.push_back(result.second.data());
        }
        float const copies = static_cast<float>(slots[r - 1]);
        float* average = stack.data() + plane * page;
        for (std::ptrdiff_t p = 0; p < plane; ++p) {
            float value = 0.0f;
            value += detail::blockedSum(static_cast<int>(firsts.size()), [&](int k) { return firsts[k][p]; });
            value += detail::blockedSum(static_cast<int>(seconds.size()), [&](int k) { return seconds[k][p]; });
            average[p] = value / copies;
        }
        // Advances only for returned frames, so the output pages are packed without gaps; the mask
        // is what maps a page back to its input frame.
        ++page;
    }

    // Rescaled to the range of the returned input frames, when the result has a range.
    float lo = std::numeric_limits<float>::infinity();
    float hi = -std::numeric_limits<float>::infinity();
    for (int r = 0; r < n; ++r) {
        if (slots[r] == 0) continue;
        float const* input = frames->elements + plane * r;
        float const low = detail::minIgnoringNaN<float>(static_cast<int>(plane), [input](int p) { return input[p]; });
        float const high = detail::maxIgnoringNaN<float>(static_cast<int>(plane), [input](int p) { return input[p]; });
        // A NaN value fails this comparison and the next, leaving the running range as it was. If
        // no returned frame supplies a value, lo and hi stay infinite and the rescale is skipped.
        if (low < lo) lo = low;
        if (high > hi) hi = high;
    }
    int const total = static_cast<int>(stack.size());
    float const rmin = detail::minIgnoringNaN<float>(total, [&stack](int p) { return stack[p]; });
    float const rmax = detail::maxIgnoringNaN<float>(total, [&stack](int p) { return stack[p]; });
    // Without a finite range, in the result or in the returned frames, the rescale would give
    // 0/0 (NaN) for a flat result and Inf or NaN everywhere for an infinite pixel: the result
    // is returned as it is.
    bool const rescale = std::isfinite(rmin) && std::isfinite(rmax) && rmin != rmax && std::isfinite(lo) &&
                         std::isfinite(hi);
    // The rescale is one linear map over all pages together, which preserves the brightness
    // relations between frames. With a result range of 0.5 to 1.5 and an input range of 100 to
    // 300, a value of 1.0 becomes 100 + 200 × 0.5 = 200.
    batchShape(outFrames, {rows, cols, returned}, &emxEnsureCapacity_real32_T);
    for (int p = 0; p < total; ++p)
        outFrames->elements[p] = rescale ? lo + (hi - lo) * ((stack[p] - rmin) / (rmax - rmin)) : stack[p];
}

}  // namespace uas_crfn
