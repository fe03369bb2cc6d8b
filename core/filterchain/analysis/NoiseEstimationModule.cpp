/*
 * Tracks two noise levels, sigmaRnd and sigmaFpn, over a sequence of float frames. Each
 * noiseEstimation call advances a ring of coefficient buffers, filters the frame into three
 * stacked bands in the newest slot, and compares the mean absolute coefficients, and their
 * differences between neighbouring frames, with the PSDs passed in. With one frame of history
 * sigmaRnd alone is rescaled; from two frames on, a weighted non-negative least-squares fit gives
 * both variances. The results are blended with the previous sigmas by dampingFactor. Allocation,
 * ring advance, buffering and estimation have to run in that order, because the estimate reads age
 * 0 as the frame just buffered.
 */
#include "core/filterchain/analysis/NoiseEstimationModule.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/analysis/HouseholderKernels.h"
#include "core/filterchain/analysis/detail/FloatLanes.h"
#include "core/filterchain/analysis/detail/NonNegativeLeastSquares.h"

namespace quarn::filterChain {

namespace {

using analysisLanes::abs8;
using analysisLanes::Lanes8;
using analysisLanes::load8;
using analysisLanes::splat8;
using analysisLanes::store8;

// The frequency-7 basis function of the orthonormal 8-point DCT-II, the Haar detail at the
// window's end, and the frequency-0 tap (1/√8).
constexpr float rH_DCT[8] = {0.09754516f, -0.27778512f, 0.41573480f, -0.49039263f,
                                    0.49039263f, -0.41573480f, 0.27778512f, -0.09754516f};
constexpr float rH_Haar[8] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.70710677f, -0.70710677f};
constexpr float kNoiseBoxTap = 0.35355338f;
// For zero-mean Gaussian samples the mean of |x| is σ·√(2/π), so this factor turns a mean absolute
// value into a standard deviation.
constexpr float kNoiseSpatialSpread = 1.2533141f;   // √(π/2)
// The difference of two independent samples has standard deviation √2·σ, hence the further
// division by √2.
constexpr float kNoiseTemporalSpread = 0.88622695f;  // √(π/2)/√2
// Keeps the divisor of the single-frame model above zero when both sigmas are 0, and keeps the
// variance under its final square root positive.
constexpr float kNoiseVarianceFloor = 1.1920929e-07f;
constexpr int kNoiseBands = 3;
// PSD entries of the bands HH, HL and LH, and the weights of their spatial and temporal rows.
constexpr int kNoiseBandEntry[kNoiseBands] = {63, 7, 56};
constexpr double kNoiseSpatialWeight[kNoiseBands] = {1.0, 1.0 / 64.0, 1.0 / 64.0};
constexpr double kNoiseTemporalWeight[kNoiseBands] = {2.0, 1.0 / 64.0, 1.0 / 64.0};
// One spatial and one temporal equation for each of the three bands. The matrices are stored
// column by column, the three spatial rows first.
constexpr int kLsqRows = 6;

// Strides count bytes, so the pointer moves as a byte pointer before it is cast back. The byte
// type takes over the constness of T, and the offset is widened before the multiplication.
template <typename T>
T* noisePlaneRow(T* base, int stride, int y) {
    using Byte = std::conditional_t<std::is_const_v<T>, const std::uint8_t, std::uint8_t>;
    return reinterpret_cast<T*>(reinterpret_cast<Byte*>(base) + static_cast<std::ptrdiff_t>(stride) * y);
}

float const* noiseTapsOf(bool useDCT) { return useDCT ? rH_DCT : rH_Haar; }

// Householder QR with column pivoting of the m × n matrix A (leading dimension m), as LAPACK's
// xGEQP3: the remaining column of largest norm leads (the earlier on a tie), norms downdated
// with the threshold √ε. jpvt receives the 1-based column order.
void pivotedQr(double* A, int m, int n, double* tau, int* jpvt) {
    // Room for two columns, the most that LSQNACd packs. vn1 holds the running estimate of each
    // remaining column norm, vn2 the norm when it was last computed in full.
    double vn1[2];
    double vn2[2];
    double work[2];
    for (int j = 0; j < n; ++j) {
        jpvt[j] = j + 1;
        vn1[j] = householder::xnrm2(m, A, j * m + 1);
        vn2[j] = vn1[j];
    }
    const int k = m < n ? m : n;
    for (int i = 1; i <= k; ++i) {
        int pvt = i - 1;
        double smax = std::fabs(vn1[i - 1]);
        for (int j = i; j < n; ++j) {
            if (std::fabs(vn1[j]) > smax) {
                smax = std::fabs(vn1[j]);
                pvt = j;
            }
        }
        if (pvt != i - 1) {
            for (int r = 0; r < m; ++r) std::swap(A[r + pvt * m], A[r + (i - 1) * m]);
            std::swap(jpvt[pvt], jpvt[i - 1]);
            // One direction is enough: the column moved to place i − 1 is finished after this step
            // and its norm is not read again.
            vn1[pvt] = vn1[i - 1];
            vn2[pvt] = vn2[i - 1];
        }
        householder::reduceColumn(m, n, A, m, i, tau, work);
        for (int j = i + 1; j <= n; ++j) {
            const int jj = (j - 1) * m + i;
            if (vn1[j - 1] == 0.0) continue;
            double temp1 = std::fabs(A[jj - 1]) / vn1[j - 1];
            // Taking row i off a column shrinks its squared norm by this factor. A norm of 5 with
            // an entry of 3 gives 1 − 0.36 = 0.64, and the new norm is 5 · 0.8 = 4. Rounding can
            // push the factor slightly below zero, hence the clamp.
            temp1 = 1.0 - temp1 * temp1;
            if (temp1 < 0.0) temp1 = 0.0;
            double temp2 = vn1[j - 1] / vn2[j - 1];
            temp2 = temp1 * (temp2 * temp2);
            // Once little is left of the last fully computed norm, the subtraction has cancelled
            // most digits, so the norm is computed afresh from the rows below i. After the last
            // row there are none and it becomes 0.
            if (temp2 <= 1.4901161193847656e-08) {
                if (i < m) {
                    vn1[j - 1] = householder::xnrm2(m - i, A, jj + 1);
                    vn2[j - 1] = vn1[j - 1];
                } else {
                    vn1[j - 1] = 0.0;
                    vn2[j - 1] = 0.0;
                }
            } else {
                vn1[j - 1] *= std::sqrt(temp1);
            }
        }
    }
}

// The least-squares solution from the pivoted factor: Qᵀ·b, then the leading rank × rank
// triangle, the values put back through the pivot order; 0 beyond the rank.
void LSQFromQR(double const* A, int m, int n, double const* tau, int const* jpvt, double* b, double* x) {
    const int k = m < n ? m : n;
    for (int j = 0; j < n; ++j) x[j] = 0.0;
    // Applies the reflectors to b in the order in which they were made. The leading 1 of each is
    // not stored, which is why wj starts from b[j] itself.
    for (int j = 0; j < k; ++j) {
        if (tau[j] == 0.0) continue;
        double wj = b[j];
        for (int i = j + 1; i < m; ++i) wj += A[i + j * m] * b[i];
        wj *= tau[j];
        if (wj == 0.0) continue;
        b[j] -= wj;
        for (int i = j + 1; i < m; ++i) b[i] -= A[i + j * m] * wj;
    }
    int rank = 0;
    // With R(1,1) = 0 the tolerance is 0, every zero pivot passes it and the back substitution
    // divides by zero; such a matrix gets rank 0 and x = 0 instead.
    if (k > 0 && A[0] != 0.0) {
        // Pivots below about 1.3e-15 of the first count as zero. Comparing with the first one is
        // meaningful because pivoting brought the column of largest norm to the front.
        const double tolerance = 6.0 * 2.220446049250313e-16 * std::fabs(A[0]);
        while (rank < k && std::fabs(A[rank + rank * m]) >= tolerance) ++rank;
    }
    for (int i = 0; i < rank; ++i) x[jpvt[i] - 1] = b[i];
    // Back substitution by columns: each solved value is subtracted at once from the rows above.
    // It works directly in x at the permuted positions, so no reordering is needed afterwards.
    for (int j = rank - 1; j >= 0; --j) {
        double& xj = x[jpvt[j] - 1];
        xj /= A[j + j * m];
        for (int i = 0; i < j; ++i) x[jpvt[i] - 1] -= xj * A[i + j * m];
    }
}

// out(x) = Σ k=0..7 rows[k][x]·t[k] for x < width, taps added in order.
void verticalConvRow(float const* const* rows, float* out, int width, float const* t) {
    Lanes8 tap[8];
    for (int k = 0; k < 8; ++k) tap[k] = splat8(t[k]);
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        Lanes8 s = load8(rows[0] + x) * tap[0];
        for (int k = 1; k < 8; ++k) s += load8(rows[k] + x) * tap[k];
        store8(out + x, s);
    }
    // The columns left over from the groups of eight add their taps in the same order as the lanes
    // do.
    for (; x < width; ++x) {
        float s = rows[0][x] * t[0];
        for (int k = 1; k < 8; ++k) s += rows[k][x] * t[k];
        out[x] = s;
    }
}

// out(x) = (Σ k=0..7 rows[k][x])·(1/√8) for x < width, samples added in order.
void verticalBoxRow(float const* const* rows, float* out, int width) {
    // All eight taps are equal, so the samples are summed first and scaled once, where
    // verticalConvRow multiplies each sample.
    const Lanes8 box = splat8(kNoiseBoxTap);
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        Lanes8 s = load8(rows[0] + x);
        for (int k = 1; k < 8; ++k) s += load8(rows[k] + x);
        store8(out + x, s * box);
    }
    for (; x < width; ++x) {
        float s = rows[0][x];
        for (int k = 1; k < 8; ++k) s += rows[k][x];
        out[x] = s * kNoiseBoxTap;
    }
}

// Σ|a| or Σ|a − b| over rows added one by one: eight lanes across each row, the rest of a row
// separately; absSum, absDiffSum and the per-band sums of the multi-frame step all group the
// additions this way, so they agree to the bit.
class NoiseAbsAccumulator {
public:
    // With a width of 19, sixteen samples go into the lanes and three into rest_.
    void addRow(float const* a, int width) {
        int x = 0;
        for (; x + 8 <= width; x += 8) lanes_ += abs8(load8(a + x));
        for (; x < width; ++x) rest_ += std::fabs(a[x]);
    }
    void addDiffRow(float const* a, float const* b, int width) {
        int x = 0;
        for (; x + 8 <= width; x += 8) lanes_ += abs8(load8(a + x) - load8(b + x));
        for (; x < width; ++x) rest_ += std::fabs(a[x] - b[x]);
    }
    float total() const {
        // The remainder comes first, then lanes 0 to 7. Changing this order can change the last
        // bits of the sums.
        float sum = rest_;
        for (int i = 0; i < 8; ++i) sum += lanes_.lane(i);
        return sum;
    }

private:
    Lanes8 lanes_ = splat8(0.0f);
    float rest_ = 0.0f;
};

}  // namespace

NoiseEstimationModule::NoiseEstimationModule() = default;

// The ring buffers go before the work buffer: members are destroyed in reverse order.
NoiseEstimationModule::~NoiseEstimationModule() = default;

// The weight of the previous sigmas in each new estimate: at 0 the new measurement stands alone,
// at 1 the old values stay.
void NoiseEstimationModule::setDampingFactor(float factor) { dampingFactor = factor; }

float NoiseEstimationModule::getDampingFactor() const { return dampingFactor; }

// Stores the number and leaves the ring alone. The next noiseEstimation finds a ring of another
// length, rebuilds it and starts the history again. At least 1 is required because ringIndex is
// taken modulo this value.
void NoiseEstimationModule::setMaxFrames(int frames) {
    if (frames < 1) throw std::invalid_argument("The noise estimation needs at least one frame of history");
    maxFrames = frames;
}

int NoiseEstimationModule::getMaxFrames() const { return maxFrames; }

// Takes effect for frames buffered from now on. Coefficients already in the ring stay as the
// earlier kernel made them until they are overwritten or the history is reset.
void NoiseEstimationModule::setUseDCTKernel(bool useDCT) { useDCTKernel = useDCT; }

bool NoiseEstimationModule::getUseDCTKernel() const { return useDCTKernel; }

// A slot stacks three bands of height − 7 rows, hence 3 · height − 21: a height of 1080 gives 3219
// rows. Checking the first slot is enough because allocateNoiseEstBuffers creates them all with
// one size.
void NoiseEstimationModule::requireRingFor(int width, int height) const {
    if (coefficientRing.empty() || coefficientRing.front().width != width - 7 ||
        coefficientRing.front().height != 3 * height - 21) {
        throw std::logic_error("The noise estimation ring was not made for frames of this size");
    }
}

// Age 0 is the slot ringIndex points to, and higher ages go back in time. The ring must not be
// empty, since its size is the divisor.
int NoiseEstimationModule::slotOfAge(int age) const {
    const int size = static_cast<int>(coefficientRing.size());
    // The remainder of a negative number is negative in C++. With 4 slots, ringIndex 1 and age 3
    // this gives −2, which the next line turns into slot 2.
    int position = (ringIndex - age) % size;
    if (position < 0) position += size;
    return position;
}

// sigmaRnd and sigmaFpn are read as the previous estimate and overwritten with the new one, so the
// caller has to set them before the first call.
void NoiseEstimationModule::noiseEstimation(float const* src, int stride, float const* psdRnd, float const* psdFpn,
                                            float* sigmaRnd, float* sigmaFpn, int width, int height,
                                            bool resetHistory) {
    // The 8-tap filters have no output for a smaller frame, so the sigmas and the history stay as
    // they were.
    if (width < 8 || height < 8) return;
    // allocateNoiseEstBuffers sets this flag to true but never clears it, so a requested reset and
    // a rebuilt ring both lead to the clearing below.
    bool reallocated = resetHistory;
    allocateNoiseEstBuffers(width, height, reallocated);
    if (reallocated) {
        for (CPUBuffer& buffer : coefficientRing) buffer.zero();
        numFrames = 0;
    }
    // Advancing comes before buffering, which writes to age 0; otherwise the previous frame's
    // coefficients would be overwritten.
    ringIndex = (ringIndex + 1) % maxFrames;
    // Counts the slots filled since the last reset, up to the length of the ring, so the estimate
    // does not read slots that still hold zeros.
    numFrames = std::min(numFrames + 1, maxFrames);
    bufferNoiseEstCoeffs(src, stride, width, height);
    // The old sigmas go in by value and the results come out through the pointers, so writing one
    // result cannot disturb the inputs of the other.
    estNoiseVar(numFrames, psdRnd, psdFpn, *sigmaRnd, *sigmaFpn, sigmaRnd, sigmaFpn, dampingFactor, width, height);
}

void NoiseEstimationModule::noiseEstimation(CPUBuffer const& frame, float const* psdRnd, float const* psdFpn,
                                            float* sigmaRnd, float* sigmaFpn, bool resetHistory) {
    // The data is read as single floats below, so any other pixel type has to be refused before
    // the cast.
    if (frame.pixelType != PixelType::f32c1) {
        throw std::invalid_argument("The noise estimation needs a buffer of pixel type PixelType::f32c1");
    }
    noiseEstimation(reinterpret_cast<float const*>(frame.getData()), frame.stride, psdRnd, psdFpn, sigmaRnd,
                    sigmaFpn, frame.width, frame.height, resetHistory);
}

void NoiseEstimationModule::reset() {
    coefficientRing.clear();
    numFrames = 0;
}

// numFrames keeps its value here, but an empty ring makes the next noiseEstimation rebuild it and
// set the count back to 0.
void NoiseEstimationModule::cleanup() { coefficientRing.clear(); }

// Moves the ring on without buffering a frame or changing numFrames. Age 0 then names the slot
// that was next in line to be overwritten, which is the oldest one in a full ring.
void NoiseEstimationModule::swap() { ringIndex = (ringIndex + 1) % maxFrames; }

void NoiseEstimationModule::shiftNoiseEstBuffers() { swap(); }

// The age is checked against the length of the ring, not against numFrames, so a slot not yet
// filled since the last reset can be returned too. The reference lasts until the ring is cleared
// or rebuilt.
CPUBuffer const& NoiseEstimationModule::getBuffer(int age) const {
    if (coefficientRing.empty() || age < 0 || age >= static_cast<int>(coefficientRing.size())) {
        throw std::out_of_range("The noise estimation ring holds no buffer of that age");
    }
    return coefficientRing[static_cast<std::size_t>(slotOfAge(age))];
}

void NoiseEstimationModule::allocateNoiseEstBuffers(int width, int height, bool& reallocated) {
    const int bandWidth = width - 7;
    const int bufferHeight = 3 * height - 21;
    // A change of maxFrames, width or height makes the ring unfit. All slots are then replaced,
    // since old coefficients could not be compared with new ones of another size.
    const bool fits = !coefficientRing.empty() && static_cast<int>(coefficientRing.size()) == maxFrames &&
                      coefficientRing.front().width == bandWidth && coefficientRing.front().height == bufferHeight;
    if (!fits) {
        coefficientRing.clear();
        coefficientRing.resize(static_cast<std::size_t>(maxFrames));
        for (CPUBuffer& buffer : coefficientRing) {
            if (!buffer.create(bandWidth, bufferHeight, PixelType::f32c1, {})) {
                // An emptied ring makes the next call start over; a partly created one of the
                // right length could pass the size check above.
                coefficientRing.clear();
                throw std::bad_alloc();
            }
        }
        reallocated = true;
    }
    // The work plane keeps all rows of the frame: the horizontal passes shorten the width by 7 and
    // leave the height, and the vertical passes drop the last 7 rows.
    if (!workBuffer.create(width, height, PixelType::f32c1, {})) throw std::bad_alloc();
}

// Filters one frame into the slot of age 0, so ringIndex must already have been advanced for this
// frame. The work plane is used twice, once for each horizontal pass.
void NoiseEstimationModule::bufferNoiseEstCoeffs(float const* src, int stride, int width, int height) {
    requireRingFor(width, height);
    if (workBuffer.width != width || workBuffer.height != height) {
        throw std::logic_error("The noise estimation work buffer was not made for frames of this size");
    }
    CPUBuffer& target = coefficientRing[static_cast<std::size_t>(slotOfAge(0))];
    float* work = reinterpret_cast<float*>(workBuffer.getData());
    const int workStride = workBuffer.stride;
    const int bandWidth = width - 7;
    const int bandHeight = height - 7;
    float const* taps = noiseTapsOf(useDCTKernel);
    // Band k begins at row k · bandHeight of the slot. For a height of 16 the bands take rows 0–8,
    // 9–17 and 18–26.
    auto bandRow = [&](int k, int y) { return reinterpret_cast<float*>(target.getData(0, k * bandHeight + y)); };

    // HH and HL from the horizontal DCT (or Haar) pass, then LH from the horizontal box pass.
    horizontalConv(src, stride, work, workStride, width, height, useDCTKernel);
    // Both vertical filters read the same horizontally filtered plane, so they must finish before
    // horizontalBox overwrites it.
    for (int y = 0; y < bandHeight; ++y) {
        float const* rows[8];
        // y stays below height − 7, so the last of the eight rows, y + 7, is still inside the
        // plane.
        for (int k = 0; k < 8; ++k) rows[k] = noisePlaneRow(static_cast<float const*>(work), workStride, y + k);
        verticalConvRow(rows, bandRow(0, y), bandWidth, taps);
        verticalBoxRow(rows, bandRow(1, y), bandWidth);
    }
    horizontalBox(src, stride, work, workStride, width, height);
    for (int y = 0; y < bandHeight; ++y) {
        float const* rows[8];
        for (int k = 0; k < 8; ++k) rows[k] = noisePlaneRow(static_cast<float const*>(work), workStride, y + k);
        verticalConvRow(rows, bandRow(2, y), bandWidth, taps);
    }
}

// Fits the two noise variances to the buffered bands. The numFrames parameter hides the member of
// that name, and the slots of ages 0 to numFrames − 1 must already hold coefficients.
void NoiseEstimationModule::estNoiseVar(int numFrames, float const* psdRnd, float const* psdFpn, float sigmaRnd,
                                        float sigmaFpn, float* outRnd, float* outFpn, float damping, int width,
                                        int height) {
    requireRingFor(width, height);
    const int bandWidth = width - 7;
    const int bandHeight = height - 7;
    const float n = static_cast<float>(bandWidth * bandHeight);
    const float varRnd = sigmaRnd * sigmaRnd;
    const float varFpn = sigmaFpn * sigmaFpn;
    // At least one, so that a count of 0 still has the accumulator which the single-frame branch
    // reads and the temporal vector gets no negative length.
    const int frames = std::max(numFrames, 1);
    auto band = [&](int age, int k, int y) {
        CPUBuffer const& buffer = coefficientRing[static_cast<std::size_t>(slotOfAge(age))];
        return reinterpret_cast<float const*>(buffer.getData(0, k * bandHeight + y));
    };
    // Σ|c| of each frame's band k and Σ|c − c_older| of each pair of neighbouring frames, in
    // one pass over the band's rows; each sum adds its rows as absSum and absDiffSum do.
    std::vector<NoiseAbsAccumulator> spatialSums(static_cast<std::size_t>(frames));
    std::vector<NoiseAbsAccumulator> temporalSums(static_cast<std::size_t>(frames - 1));
    auto sumBand = [&](int k, int framesUsed) {
        std::fill(spatialSums.begin(), spatialSums.end(), NoiseAbsAccumulator{});
        std::fill(temporalSums.begin(), temporalSums.end(), NoiseAbsAccumulator{});
        for (int y = 0; y < bandHeight; ++y) {
            for (int age = 0; age < framesUsed; ++age) {
                float const* row = band(age, k, y);
                spatialSums[static_cast<std::size_t>(age)].addRow(row, bandWidth);
                // The oldest frame in use has no older neighbour, so numFrames frames give
                // numFrames − 1 differences.
                if (age + 1 < framesUsed) {
                    temporalSums[static_cast<std::size_t>(age)].addDiffRow(row, band(age + 1, k, y), bandWidth);
                }
            }
        }
    };

    // One frame gives no differences between frames, so the two parts cannot be told apart. The
    // previous sigmas set their ratio, the measurement sets the overall level, and sigmaFpn passes
    // through unchanged.
    if (numFrames < 2) {
        const float total = varRnd + varFpn + kNoiseVarianceFloor;
        float ratioSum = 0.0f;
        int used = 0;
        for (int k = 0; k < kNoiseBands; ++k) {
            sumBand(k, 1);
            const float m = spatialSums[0].total() * kNoiseSpatialSpread / n;
            const int e = kNoiseBandEntry[k];
            // The deviation this band would show if the total variance were 1, so m / predicted is
            // the band's own estimate of the total sigma. The usable bands are averaged.
            const float predicted = std::sqrt((varRnd * psdRnd[e] + varFpn * psdFpn[e]) / total);
            // A band that the noise model says carries nothing cannot scale the estimate.
            if (predicted == 0.0f || !std::isfinite(predicted)) continue;
            ratioSum += m / predicted;
            ++used;
        }
        if (used > 0) {
            const float s = ratioSum / static_cast<float>(used);
            // s² estimates the total variance, from which the known share of sigmaFpn is taken.
            // With s = 5 and sigmaFpn = 3, 25 − 9 leaves 16 and a new sigma of 4 before damping.
            const float v = std::max(s * s - varFpn, kNoiseVarianceFloor);
            *outRnd = damping * sigmaRnd + (1.0f - damping) * std::sqrt(v);
        } else {
            *outRnd = sigmaRnd;
        }
        *outFpn = sigmaFpn;
        return;
    }

    // The system C · x = d with 6 rows and 2 columns, where x[0] is the variance behind sigmaRnd
    // and x[1] the one behind sigmaFpn.
    double C[2 * kLsqRows];
    double d[kLsqRows];
    for (int k = 0; k < kNoiseBands; ++k) {
        sumBand(k, numFrames);
        float spatial = 0.0f;
        for (int age = 0; age < numFrames; ++age) spatial += spatialSums[static_cast<std::size_t>(age)].total();
        float temporal = 0.0f;
        for (int age = 0; age + 1 < numFrames; ++age) temporal += temporalSums[static_cast<std::size_t>(age)].total();
        temporal *= kNoiseTemporalSpread;
        const float m = spatial * kNoiseSpatialSpread / static_cast<float>(numFrames) / n;
        const float t = temporal / static_cast<float>(numFrames - 1) / n;
        const int entry = kNoiseBandEntry[k];
        // The measured deviation is mixed with the one the previous sigmas predict, so damping
        // acts here on the right-hand side and once more on the final sigmas.
        const float e = (1.0f - damping) * m + damping * std::sqrt(varRnd * psdRnd[entry] + varFpn * psdFpn[entry]);
        // What stays the same from frame to frame cancels in the differences, so the temporal
        // prediction uses psdRnd alone. The 0.0 in the second column of the temporal rows has the
        // same reason.
        const float f = (1.0f - damping) * t + damping * std::sqrt(varRnd * psdRnd[entry]);
        const double spatialWeight = kNoiseSpatialWeight[k];
        const double temporalWeight = kNoiseTemporalWeight[k];
        // Row k states weight · (psdRnd · x[0] + psdFpn · x[1]) = weight · e². Both sides carry
        // the same weight, which therefore sets how much the row counts and not what it says.
        C[k] = spatialWeight * psdRnd[entry];
        C[k + kLsqRows] = spatialWeight * psdFpn[entry];
        d[k] = spatialWeight * (static_cast<double>(e) * e);
        C[k + 3] = temporalWeight * psdRnd[entry];
        C[k + 3 + kLsqRows] = 0.0;
        d[k + 3] = temporalWeight * (static_cast<double>(f) * f);
    }
    double x[2];
    // The solution holds variances, so the square root is taken before blending with the old
    // sigmas.
    detail::nonNegativeLeastSquares(C, d, x);
    *outFpn = damping * sigmaFpn + (1.0f - damping) * std::sqrt(static_cast<float>(x[1]));
    *outRnd = damping * sigmaRnd + (1.0f - damping) * std::sqrt(static_cast<float>(x[0]));
}

// Writes width − 7 samples per row and keeps all rows. Output x combines inputs x to x + 7, so the
// last one, at width − 8, reads up to the final input sample and no further.
void NoiseEstimationModule::horizontalConv(float const* in, int inStride, float* out, int outStride, int width,
                                           int height, bool useDCT) {
    float const* t = noiseTapsOf(useDCT);
    const int outWidth = width - 7;
    Lanes8 tap[8];
    for (int k = 0; k < 8; ++k) tap[k] = splat8(t[k]);
    for (int y = 0; y < height; ++y) {
        float const* src = noisePlaneRow(in, inStride, y);
        float* dst = noisePlaneRow(out, outStride, y);
        int x = 0;
        for (; x + 8 <= outWidth; x += 8) {
            Lanes8 s = load8(src + x) * tap[0];
            for (int k = 1; k < 8; ++k) s += load8(src + x + k) * tap[k];
            store8(dst + x, s);
        }
        for (; x < outWidth; ++x) {
            float s = src[x] * t[0];
            for (int k = 1; k < 8; ++k) s += src[x + k] * t[k];
            dst[x] = s;
        }
    }
}

// Expects a plane that has already been through a horizontal pass: it handles width − 7 columns
// and writes height − 7 rows.
void NoiseEstimationModule::verticalConv(float const* in, int inStride, float* out, int outStride, int width,
                                         int height, bool useDCT) {
    float const* t = noiseTapsOf(useDCT);
    for (int y = 0; y + 7 < height; ++y) {
        float const* rows[8];
        for (int k = 0; k < 8; ++k) rows[k] = noisePlaneRow(in, inStride, y + k);
        verticalConvRow(rows, noisePlaneRow(out, outStride, y), width - 7, t);
    }
}

// Keeps a running sum of eight samples per row, so the cost per output does not depend on the
// window length. The first window reads eight samples, so width must be at least 8.
void NoiseEstimationModule::horizontalBox(float const* in, int inStride, float* out, int outStride, int width,
                                          int height) {
    const int outWidth = width - 7;
    // Eight rows at a time, so that their running sums proceed side by side.
    constexpr int kRowsTogether = 8;
    int y = 0;
    for (; y + kRowsTogether <= height; y += kRowsTogether) {
        float const* src[kRowsTogether];
        float* dst[kRowsTogether];
        float s[kRowsTogether];
        for (int r = 0; r < kRowsTogether; ++r) {
            src[r] = noisePlaneRow(in, inStride, y + r);
            dst[r] = noisePlaneRow(out, outStride, y + r);
            s[r] = src[r][0];
            for (int k = 1; k < 8; ++k) s[r] += src[r][k];
            dst[r][0] = s[r] * kNoiseBoxTap;
        }
        for (int x = 0; x + 1 < outWidth; ++x) {
            for (int r = 0; r < kRowsTogether; ++r) {
                // The sample that leaves the window is subtracted before the new one is added. The
                // loop for the remaining rows uses the same order, so a row gets the same
                // arithmetic whether it falls in a group of eight or not.
                s[r] = (s[r] - src[r][x]) + src[r][x + 8];
                dst[r][x + 1] = s[r] * kNoiseBoxTap;
            }
        }
    }
    for (; y < height; ++y) {
        float const* src = noisePlaneRow(in, inStride, y);
        float* dst = noisePlaneRow(out, outStride, y);
        float s = src[0];
        for (int k = 1; k < 8; ++k) s += src[k];
        dst[0] = s * kNoiseBoxTap;
        for (int x = 0; x + 1 < outWidth; ++x) {
            s = (s - src[x]) + src[x + 8];
            dst[x + 1] = s * kNoiseBoxTap;
        }
    }
}

void NoiseEstimationModule::verticalBox(float const* in, int inStride, float* out, int outStride, int width,
                                        int height) {
    for (int y = 0; y + 7 < height; ++y) {
        float const* rows[8];
        for (int k = 0; k < 8; ++k) rows[k] = noisePlaneRow(in, inStride, y + k);
        verticalBoxRow(rows, noisePlaneRow(out, outStride, y), width - 7);
    }
}

float NoiseEstimationModule::absSum(float const* in, int stride, int width, int height) {
    NoiseAbsAccumulator sum;
    for (int y = 0; y < height; ++y) sum.addRow(noisePlaneRow(in, stride, y), width);
    return sum.total();
}

float NoiseEstimationModule::absDiffSum(float const* a, int strideA, float const* b, int strideB, int width,
                                        int height) {
    NoiseAbsAccumulator sum;
    for (int y = 0; y < height; ++y) sum.addDiffRow(noisePlaneRow(a, strideA, y), noisePlaneRow(b, strideB, y), width);
    return sum.total();
}

// Solves a least-squares problem with 6 rows and sizeA[1] columns, at most 2. The matrix and b are
// copied first because the factorisation and the solution step overwrite them. With no columns x
// is left untouched and the size returned is 0.
void NoiseEstimationModule::qrsolve(double const* A, int const* sizeA, double const* b, double* x, int* sizeX) {
    const int m = kLsqRows;
    const int n = sizeA[1];
    double factor[2 * kLsqRows];
    for (int e = 0; e < m * n; ++e) factor[e] = A[e];
    double rhs[kLsqRows];
    for (int i = 0; i < m; ++i) rhs[i] = b[i];
    double tau[2];
    int jpvt[2];
    pivotedQr(factor, m, n, tau, jpvt);
    LSQFromQR(factor, m, n, tau, jpvt, rhs, x);
    *sizeX = n;
}

// Solves for the passive unknowns alone and gives the others 0. The passive columns are packed to
// the left: with passive = {false, true}, column 1 of C becomes column 0 of A.
void NoiseEstimationModule::LSQNACd(double const* C, bool const* passive, double const* d, double* z) {
    double A[2 * kLsqRows];
    int columns = 0;
    for (int j = 0; j < 2; ++j) {
        if (!passive[j]) continue;
        for (int i = 0; i < kLsqRows; ++i) A[i + kLsqRows * columns] = C[i + kLsqRows * j];
        ++columns;
    }
    const int sizeA[2] = {kLsqRows, columns};
    double solution[2] = {0.0, 0.0};
    int sizeX = 0;
    qrsolve(A, sizeA, d, solution, &sizeX);
    int next = 0;
    // Undoes the packing: next moves on for passive unknowns only, so in the example above
    // solution[0] lands in z[1].
    for (int j = 0; j < 2; ++j) z[j] = passive[j] ? solution[next++] : 0.0;
}

// resid must hold d on entry, because C · x is subtracted from it in place. Then w = Cᵀ · resid; a
// positive w[j] means that raising x[j] would reduce the squared error.
void NoiseEstimationModule::UpdateWAndResid(double* w, double const* C, double const* x, double* resid) {
    for (int j = 0; j < 2; ++j) {
        for (int i = 0; i < kLsqRows; ++i) resid[i] -= C[i + kLsqRows * j] * x[j];
    }
    for (int j = 0; j < 2; ++j) {
        double s = 0.0;
        for (int i = 0; i < kLsqRows; ++i) s += C[i + kLsqRows * j] * resid[i];
        w[j] = s;
    }
}

// An active-set method for two unknowns. Both start at 0; in each round the one with the largest
// positive gradient becomes passive, that is free to move, and the problem is solved again for the
// passive ones.
void detail::nonNegativeLeastSquares(double const* C, double const* d, double* x) {
    double columnSum[2] = {0.0, 0.0};
    for (int j = 0; j < 2; ++j) {
        for (int i = 0; i < kLsqRows; ++i) columnSum[j] += std::fabs(C[i + kLsqRows * j]);
    }
    // Scales with the largest absolute column sum of C, so the test for a zero gradient follows
    // the magnitude of the matrix.
    const double tolerance = std::max(columnSum[0], columnSum[1]) * 2.220446049250313e-15 * 6.0;
    x[0] = 0.0;
    x[1] = 0.0;
    bool passive[2] = {false, false};
    double resid[kLsqRows];
    double w[2];
    double z[2];
    for (int i = 0; i < kLsqRows; ++i) resid[i] = d[i];
    NoiseEstimationModule::UpdateWAndResid(w, C, x, resid);
    int innerSteps = 0;
    for (;;) {
        int entering = -1;
        for (int j = 0; j < 2; ++j) {
            // Written as a negated comparison so that a NaN gradient is skipped as well and the
            // loop ends, where otherwise a NaN column could be chosen.
            if (passive[j] || !(w[j] > tolerance)) continue;
            if (entering < 0 || w[j] > w[entering]) entering = j;
        }
        // No unknown held at 0 would improve the fit by growing, so the current x is the solution.
        if (entering < 0) return;
        passive[entering] = true;
        NoiseEstimationModule::LSQNACd(C, passive, d, z);
        auto infeasible = [&] { return (passive[0] && z[0] <= 0.0) || (passive[1] && z[1] <= 0.0); };
        while (infeasible()) {
            // innerSteps is not reset between rounds, so this limits the inner steps of the whole
            // solve. At the limit the latest z is taken as it stands.
            if (innerSteps == 6) {
                x[0] = z[0];
                x[1] = z[1];
                return;
            }
            // Finds the longest step from x towards z that keeps both unknowns from going
            // negative. With x = 2 and z = −2 the quotient is 2 / 4 = 0.5, and the step brings x
            // to 0.
            double alpha = DBL_MAX;
            for (int j = 0; j < 2; ++j) {
                if (!passive[j] || z[j] > 0.0) continue;
                const double quotient = x[j] / (x[j] - z[j]);
                if (quotient < alpha) alpha = quotient;
            }
            for (int j = 0; j < 2; ++j) x[j] += alpha * (z[j] - x[j]);
            for (int j = 0; j < 2; ++j) {
                // The unknown that stopped the step is now at 0 up to rounding, so it leaves the
                // passive set before the next solve.
                if (passive[j] && std::fabs(x[j]) < tolerance) passive[j] = false;
            }
            NoiseEstimationModule::LSQNACd(C, passive, d, z);
            ++innerSteps;
        }
        x[0] = z[0];
        x[1] = z[1];
        // UpdateWAndResid subtracts from resid, so it has to start from d again; otherwise the
        // earlier C · x would be taken off twice.
        for (int i = 0; i < kLsqRows; ++i) resid[i] = d[i];
        NoiseEstimationModule::UpdateWAndResid(w, C, x, resid);
    }
}

}  // namespace quarn::filterChain
