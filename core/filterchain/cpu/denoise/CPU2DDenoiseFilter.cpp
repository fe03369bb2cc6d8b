/*
 * Denoises video frames by pairing 8x8 blocks with the block at the same place in the frame
 * before, thresholding their transform coefficients against the expected noise and blending the
 * overlapping results. An update reaches denoise through compute or computeInPlace; it converts
 * 16-bit frames to float and back around denoise_2frame. That method keeps incoming frames in a
 * ring, sums weighted blocks into the output and weights_, and divides the two at the end. The
 * flag initialized_ is set only after a frame succeeds, and a reset or a new frame size clears it.
 * An empty history_ after denoise_2frame is its sign of failure.
 */
#include "core/filterchain/cpu/denoise/CPU2DDenoiseFilter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "core/filterchain/AlignedMemory.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/CPURunSteps.h"
#include "core/filterchain/cpu/denoise/BlockMatchingKernels.h"
#include "core/filterchain/cpu/detail/BufferMatrix.h"
#include "core/imageprocessing/Arithmetics.h"
#include "core/imageprocessing/Conversion.h"

namespace quarn::filterChain {

// Relative noise power of the 64 transform coefficients, stored row by row like the block itself.
// Entries are multiplied by the squared sigmaRnd: a sigma of 0.1 gives entry 0 a variance of
// 4.1678 · 0.01 = 0.041678, a deviation of about 0.204.
float const psdRndCorelet160x120[64] = {
    4.1678f, 1.6407f, 1.3259f, 1.2656f, 1.2094f, 1.1947f, 1.1721f, 1.1792f,  //
    3.0703f, 1.2166f, 1.1052f, 1.0507f, 1.0259f, 1.0237f, 1.015f,  1.0048f,  //
    2.7654f, 1.1896f, 1.0895f, 1.0779f, 1.0279f, 1.0213f, 1.0094f, 1.0165f,  //
    2.7519f, 1.1791f, 1.0921f, 1.0621f, 1.0368f, 1.0371f, 1.019f,  1.015f,   //
    2.7931f, 1.1725f, 1.0895f, 1.0675f, 1.0402f, 1.0375f, 1.022f,  1.0135f,  //
    2.8315f, 1.1825f, 1.0885f, 1.0554f, 1.038f,  1.0224f, 0.9948f, 1.009f,   //
    2.857f,  1.1629f, 1.0825f, 1.0517f, 1.0395f, 1.0266f, 1.009f,  1.0166f,  //
    2.6622f, 1.1557f, 1.089f,  1.0502f, 1.0487f, 1.0165f, 1.0231f, 1.0f,
};

// Same layout, scaled by the squared sigmaFpn. The thresholding treats this part of the noise as
// identical in two matched blocks, so it must stay apart from the random part.
float const psdFpnCorelet160x120[64] = {
    1.8824f, 1.9217f, 1.5883f, 1.442f,  1.5476f, 1.5666f, 1.4157f, 1.8859f,  //
    1.4452f, 1.1586f, 1.0639f, 0.9996f, 0.9629f, 0.9775f, 1.0156f, 0.9293f,  //
    1.1679f, 1.0777f, 0.9671f, 0.9811f, 1.0117f, 0.9872f, 1.0355f, 0.9461f,  //
    1.238f,  1.0419f, 0.9698f, 0.9408f, 0.9594f, 0.9719f, 0.9443f, 0.9498f,  //
    1.1553f, 1.0471f, 1.0029f, 0.9329f, 0.981f,  1.023f,  0.9505f, 0.9802f,  //
    1.2144f, 1.0176f, 0.9752f, 0.9598f, 1.0147f, 1.074f,  1.0432f, 1.0259f,  //
    1.1649f, 1.0567f, 1.0058f, 0.9528f, 0.976f,  1.0127f, 0.9727f, 0.9875f,  //
    1.176f,  1.0492f, 1.026f,  0.9944f, 0.9453f, 0.9622f, 0.9526f, 1.0f,
};

namespace {

constexpr int kDenoiseBlock = 8;
constexpr int kDenoiseCoefficients = 64;
// The float epsilon: the start of both accumulators and the floor of a block's weight.
constexpr float kDenoiseEpsilon = 1.1920929e-07f;
// 1/√2 in single precision: the pair transform's scale.
constexpr float kDenoiseHaarScale = 0.70710677f;
constexpr std::size_t kPsdBytes = kDenoiseCoefficients * sizeof(float);

EnumFlags<PixelType> denoisePixelTypes() { return EnumFlags<PixelType>(PixelType::u16c1) | PixelType::f32c1; }

// The modified Bessel function of the first kind and order 0, by its power series.
double denoiseBesselI0(double x) {
    // Starts with the term for k = 0. Each further term is the last one times (x / 2k)², which
    // avoids factorials: for x = 2 the sum runs 1, 2, 2.25, 2.2778. The window asks for no x above
    // 2, where 49 steps are ample.
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k < 50; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}

// The 8-point Kaiser window with beta 2.
std::array<double, kDenoiseBlock> denoiseKaiserWindow() {
    std::array<double, kDenoiseBlock> window{};
    double const beta = 2.0;
    for (int n = 0; n < kDenoiseBlock; ++n) {
        // Maps n = 0..7 onto -1..1, so the square root below never sees a negative value. At both
        // ends it is 0, which gives 1 / I0(2), about 0.44: the window never reaches zero, and
        // border pixels covered by a single block still get weight.
        double const ratio = 2.0 * n / (kDenoiseBlock - 1) - 1.0;
        window[n] = denoiseBesselI0(beta * std::sqrt(1.0 - ratio * ratio)) / denoiseBesselI0(beta);
    }
    return window;
}

float const* rowAt(CPUBuffer const& buffer, int x, int y) {
    return reinterpret_cast<float const*>(buffer.getData(x, y));
}

float* rowAt(CPUBuffer& buffer, int x, int y) { return reinterpret_cast<float*>(buffer.getData(x, y)); }

}  // namespace

Filter* CPU2DDenoiseFilter::create() { return new CPU2DDenoiseFilter(); }

CPU2DDenoiseFilter::CPU2DDenoiseFilter() {
    InputPin* input = addInputPin("input", this, DeviceType::cpu, denoisePixelTypes(), {});
    outputPin_ = addOutputPin("output", this, DeviceType::cpu, denoisePixelTypes(), {});
    setName("2DDenoiseFilter");
    input->forwardOnInactiveFilterTo(outputPin_);
}

CPU2DDenoiseFilter::~CPU2DDenoiseFilter() = default;

char const* CPU2DDenoiseFilter::getDescription() const {
    return "A filter that performs 2D denoising on noisy video input";
}

// Pairs with the new in create, so the filter must live on the heap and must not be touched after
// this call.
void CPU2DDenoiseFilter::release() { delete this; }

ParameterTable<CPU2DDenoiseFilter> const& CPU2DDenoiseFilter::parameterTable() {
    using F = CPU2DDenoiseFilter;
    using T = ParameterTable<F>;
    // Built once, on first use. The two PSD entries are blobs and need their own accessors;
    // setting either one also switches the default tables off, so a caller who wants the defaults
    // back must set useDefaultPsd afterwards.
    static T const table{
        T::entry<&F::getStepSize, &F::setStepSize>("stepSize"),
        T::entry<&F::getLambdaFactor, &F::setLambdaFactor>("lambdaFactor"),
        T::entry<&F::getSigmaRnd, &F::setSigmaRnd>("sigmaRnd"),
        T::entry<&F::getSigmaFpn, &F::setSigmaFpn>("sigmaFpn"),
        {"psdRnd", [](F const& filter, char const* name) { return filter.psdParameter(name, filter.psdRnd_); },
         [](F& filter, Parameter const& parameter) { filter.setPsd(filter.psdRnd_, parameter); }},
        {"psdFpn", [](F const& filter, char const* name) { return filter.psdParameter(name, filter.psdFpn_); },
         [](F& filter, Parameter const& parameter) { filter.setPsd(filter.psdFpn_, parameter); }},
        T::entry<&F::getUseDefaultPsd, &F::setUseDefaultPsd>("useDefaultPsd"),
        T::entry<&F::getUseNoiseEstimation, &F::setUseNoiseEstimation>("useNoiseEstimation"),
    };
    return table;
}

int CPU2DDenoiseFilter::getParameterCount() const { return parameterTable().count(); }

void CPU2DDenoiseFilter::getParameter(int index, Parameter& parameter) const {
    parameterTable().get(*this, index, parameter);
}

void CPU2DDenoiseFilter::getParameter(char const* name, Parameter& parameter) const {
    parameterTable().get(*this, name, parameter);
}

void CPU2DDenoiseFilter::setParameter(Parameter const& parameter) { parameterTable().set(*this, parameter); }

InputPin* CPU2DDenoiseFilter::getInputPin() const { return dynamic_cast<InputPin*>(getPin("input")); }

void CPU2DDenoiseFilter::reset() {
    // The history buffers stay allocated. The next frame counts as a first one, which zeroes them,
    // restarts the noise estimator and returns the sigmas to their set values.
    initialized_ = false;
    setDirty(true);
}

void CPU2DDenoiseFilter::setStepSize(int stepSize) {
    // A step of 0 would divide by zero in padDimension and keep the block walk from advancing.
    if (stepSize < 1) throw std::out_of_range("stepSize must be at least 1");
    updateParameter(stepSize_, stepSize);
}

void CPU2DDenoiseFilter::setLambdaFactor(float lambdaFactor) { updateParameter(lambdaFactor_, lambdaFactor); }

void CPU2DDenoiseFilter::setSigmaRnd(float sigmaRnd) {
    // The noise estimation overwrites sigmaRnd_ while frames run, so the set value is kept
    // separately for resetSigma. The same holds for sigmaFpn_.
    if (updateParameter(sigmaRnd_, sigmaRnd)) sigmaRndSet_ = sigmaRnd;
}

void CPU2DDenoiseFilter::setSigmaFpn(float sigmaFpn) {
    if (updateParameter(sigmaFpn_, sigmaFpn)) sigmaFpnSet_ = sigmaFpn;
}

void CPU2DDenoiseFilter::setUseDefaultPsd(bool useDefaultPsd) { updateParameter(useDefaultPsd_, useDefaultPsd); }

void CPU2DDenoiseFilter::setUseNoiseEstimation(bool useNoiseEstimation) {
    updateParameter(useNoiseEstimation_, useNoiseEstimation);
}

Parameter CPU2DDenoiseFilter::psdParameter(char const* name, PsdArray const& psd) const {
    Parameter parameter;
    parameter.setParameter(name, Parameter::TYPE_BLOB, static_cast<int>(kPsdBytes), psd.get());
    return parameter;
}

void CPU2DDenoiseFilter::setPsd(PsdArray& psd, Parameter const& parameter) {
    void const* data = parameter.getAsPointer();
    int const size = parameter.getSize();
    // An empty blob is ignored and leaves both the current table and useDefaultPsd_ as they are.
    if (data == nullptr || size < 1) return;
    // Values beyond the first 64 are accepted but not copied. The cast cannot wrap, as sizes below
    // 1 have already returned.
    if (static_cast<std::size_t>(size) < kPsdBytes) throw std::invalid_argument("The PSD must hold 64 values");
    // The copy is completed before it replaces the old table, so a failed allocation leaves the
    // filter unchanged.
    PsdArray copy(static_cast<float*>(detail::cacheAlignedMalloc(kPsdBytes, 16)));
    if (!copy) throw std::bad_alloc();
    std::memcpy(copy.get(), data, kPsdBytes);
    psd = std::move(copy);
    // From here on both custom tables are needed: parametersFit refuses frames while one of them
    // is still null.
    useDefaultPsd_ = false;
    setDirty(true);
}

// The 8x8 blending window as the outer product of the Kaiser window with itself, stored twice in a
// row. addWeightToBlock reads the first 64 values.
std::array<float, 128> const& CPU2DDenoiseFilter::fv2() {
    static std::array<float, 128> const table = [] {
        std::array<double, kDenoiseBlock> const w = denoiseKaiserWindow();
        std::array<float, 128> made{};
        // The window's values in single precision, their products in single precision too.
        for (int i = 0; i < kDenoiseCoefficients; ++i) {
            float const row = static_cast<float>(w[i / 8]);
            float const column = static_cast<float>(w[i % 8]);
            made[i] = made[i + kDenoiseCoefficients] = row * column;
        }
        return made;
    }();
    return table;
}

std::array<float, 64> const& CPU2DDenoiseFilter::motionVectorMap() {
    static std::array<float, 64> const table = [] {
        // One weight per anti-diagonal, row plus column, from 0 to 14. Coefficient 10 is row 1,
        // column 2, so it takes entry 3, 0.6341. Low frequencies therefore dominate the matching
        // threshold.
        constexpr float byDiagonal[15] = {17.1218f, 17.1218f, 2.1402f, 0.6341f, 0.2675f, 0.137f,  0.0793f, 0.0499f,
                                          0.0334f,  0.0235f,  0.0171f, 0.0129f, 0.0099f, 0.0078f, 0.0062f};
        std::array<float, 64> made{};
        for (int i = 0; i < kDenoiseCoefficients; ++i) made[i] = byDiagonal[i / 8 + i % 8];
        return made;
    }();
    return table;
}

float CPU2DDenoiseFilter::getBMthr(float s) { return 304.85812f * s * s + 17.237219f * s + 0.45639455f; }

// Turns the noise level into the largest squared distance at which two blocks still count as the
// same content. The variances of the 64 coefficients are averaged with the diagonal weights, and
// the root of that mean goes through getBMthr. The result is compared with calculateL2Distance,
// which is a sum over 64 pixels and not a mean.
float CPU2DDenoiseFilter::calculateMaxBlockDistance(float sigmaRnd, float sigmaFpn, float const* psdRnd,
                                                   float const* psdFpn) {
    float const vR = sigmaRnd * sigmaRnd;
    float const vF = sigmaFpn * sigmaFpn;
    float sum = 0.0f;
    for (int i = 0; i < kDenoiseCoefficients; ++i) sum += motionVectorMap()[i] * (psdRnd[i] * vR + psdFpn[i] * vF);
    return getBMthr(std::sqrt(sum / 64.0f));
}

float CPU2DDenoiseFilter::calculateL2Distance(float const* a, float const* b) {
    float sum = 0.0f;
    for (int i = 0; i < kDenoiseCoefficients; ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
    return sum;
}

void CPU2DDenoiseFilter::hardThresholding(float* sigmas, float vR, float vF, float const* psdRnd,
                                          float const* psdFpn) {
    for (int i = 0; i < kDenoiseCoefficients; ++i) sigmas[i] = std::sqrt(psdRnd[i] * vR + psdFpn[i] * vF);
}

// Denoises one group and adds the block in slot 0 to the running sums. The group is overwritten by
// its transform and then by the result, so it must be refilled by blockMatching for the next
// position. Strides are in bytes.
void CPU2DDenoiseFilter::hardThresholding(float* numerator, int numeratorStride, float* weightsRow, int weightsStride,
                                          float* group, float const* psdRnd, float const* psdFpn,
                                          float const* window, int groupSize, int sharedCount, float vR, float vF,
                                          float lambda) {
    float work[2 * kDenoiseCoefficients];
    F_DCT2_Haar1_8x8(group, work, groupSize);

    double const n = groupSize;
    double const m = sharedCount;
    // Spreads the fixed-pattern variance over the pair's sum and difference. For two matched
    // blocks n = m = 2: the sum gets (4 + 2 - 2) / 2 = 2 and the difference 1 - 2 / 2 = 0, since a
    // pattern common to both frames cancels there. A lone block gets 1.
    auto const sumFactor = static_cast<float>((m * m + n - m) / n);
    // The test on groupSize avoids dividing by n · (n - 1) = 0 for a lone block.
    auto const differenceFactor = static_cast<float>(groupSize > 1 ? 1.0 - m * (m - 1.0) / (n * (n - 1.0)) : 1.0);
    float sigmaSum[kDenoiseCoefficients];
    float sigmaDifference[kDenoiseCoefficients];
    hardThresholding(sigmaSum, vR, vF * sumFactor, psdRnd, psdFpn);
    hardThresholding(sigmaDifference, vR, vF * differenceFactor, psdRnd, psdFpn);

    // Coefficient 0 of the sum is counted as kept and the loop starts at 1, so it is never zeroed
    // and the block's overall level survives.
    float energy = sigmaSum[0] * sigmaSum[0];
    for (int i = 1; i < kDenoiseCoefficients * groupSize; ++i) {
        float const sigma = i < kDenoiseCoefficients ? sigmaSum[i] : sigmaDifference[i - kDenoiseCoefficients];
        if (std::fabs(group[i]) < lambda * sigma) {
            group[i] = 0.0f;
        } else {
            energy += sigma * sigma;  // a NaN threshold keeps the coefficient
        }
    }
    // Blocks with less remaining noise variance count more in the blend. The epsilon keeps the
    // weight finite: with both sigmas at 0 the energy is 0 and the weight is 1 / 2^-23 = 8388608.
    float const weight = 1.0f / (energy + kDenoiseEpsilon);
    if (groupSize == 2) {
        // Only slot 0, the newest frame's block, is wanted back: the pair's sum scaled once,
        // (A + B) · 1/√2, then its inverse DCT alone.
        for (int i = 0; i < kDenoiseCoefficients; ++i) {
            group[i] = (group[i] + group[i + kDenoiseCoefficients]) * kDenoiseHaarScale;
        }
        I_DCT2_Haar1_8x8(group, work, 1);
    } else {
        I_DCT2_Haar1_8x8(group, work, groupSize);
    }

    float weightBlock[kDenoiseCoefficients];
    float blockCopy[kDenoiseCoefficients];
    addWeightToBlock(weightBlock, blockCopy, window, group, weight);
    setBlock(numerator, numeratorStride, weightBlock, blockCopy, weightsRow, weightsStride);
}

void CPU2DDenoiseFilter::addWeightToBlock(float* weightBlock, float* blockCopy, float const* window,
                                          float const* block, float weight) {
    for (int i = 0; i < kDenoiseCoefficients; ++i) {
        weightBlock[i] = window[i] * weight;
        blockCopy[i] = block[i];
    }
}

// Adds to the sums and never overwrites them, as neighbouring blocks overlap. Both destinations
// must point at the same pixel position, with 8 columns and 8 rows available from there.
void CPU2DDenoiseFilter::setBlock(float* numerator, int numeratorStride, float const* weightBlock, float* block,
                                  float* weightsRow, int weightsStride) {
    for (int r = 0; r < kDenoiseBlock; ++r) {
        // Strides count bytes, so the row offset is applied to a byte pointer before going back to
        // float.
        auto* out = reinterpret_cast<float*>(reinterpret_cast<std::uint8_t*>(numerator) + r * numeratorStride);
        auto* sums = reinterpret_cast<float*>(reinterpret_cast<std::uint8_t*>(weightsRow) + r * weightsStride);
        for (int c = 0; c < kDenoiseBlock; ++c) {
            float const w = weightBlock[r * kDenoiseBlock + c];
            out[c] += block[r * kDenoiseBlock + c] * w;
            sums[c] += w;
        }
    }
}

// Rounds up to the next multiple: 632 with a step of 3 leaves 2 and becomes 633, while 630 stays
// as it is. The multiple must be at least 1, which setStepSize ensures.
std::int64_t CPU2DDenoiseFilter::padDimension(std::int64_t value, std::int64_t multiple) {
    std::int64_t const remainder = ((value % multiple) + multiple) % multiple;
    return remainder == 0 ? value : value + multiple - remainder;
}

bool CPU2DDenoiseFilter::allocateBuffers(int width, int height, bool& first) {
    // The size is compared first, so front() is not called on a history emptied by cleanup.
    bool const fits = static_cast<int>(history_.size()) == historyLength_ && history_.front().width == width &&
                      history_.front().height == height;
    if (!fits) {
        cleanup();
        for (int k = 0; k < historyLength_; ++k) {
            history_.emplace_back(width, height, PixelType::f32c1);
            if (history_.back().getData() == nullptr) {
                cleanup();
                return false;
            }
        }
        // Only ever raised here, never lowered: new buffers hold no previous frame, whatever the
        // caller believed.
        first = true;
    }
    if (!weights_.create(width, height, PixelType::f32c1, {})) {
        // No frame is denoised without its weights: the history goes too, so the caller sees
        // the failure and the next frame starts afresh.
        cleanup();
        return false;
    }
    return true;
}

// Seeds both sums with a trace of the input. A pixel no block covers, as with a step above 8 or a
// frame smaller than a block, divides back to its input value, and no weight is zero at the
// division.
void CPU2DDenoiseFilter::initBuffers(CPUBuffer const& source, CPUBuffer& numerator, CPUBuffer& weights) {
    for (int y = 0; y < source.height; ++y) {
        float const* in = rowAt(source, 0, y);
        float* out = rowAt(numerator, 0, y);
        float* w = rowAt(weights, 0, y);
        for (int x = 0; x < source.width; ++x) {
            out[x] = in[x] * kDenoiseEpsilon;
            w[x] = kDenoiseEpsilon;
        }
    }
}

// Fills slot 0 with the current block and slot 1 with the one at the same position in the previous
// frame; there is no search for displaced content. Slot 1 is filled even when unmatched, but
// groupSize then keeps the later steps to slot 0.
void CPU2DDenoiseFilter::blockMatching(float const* previous, int previousStride, float const* current,
                                       int currentStride, float* group, int& groupSize, int& sharedCount,
                                       float threshold, bool first) {
    for (int r = 0; r < kDenoiseBlock; ++r) {
        std::memcpy(group + r * kDenoiseBlock, reinterpret_cast<std::uint8_t const*>(current) + r * currentStride,
                    kDenoiseBlock * sizeof(float));
        std::memcpy(group + kDenoiseCoefficients + r * kDenoiseBlock,
                    reinterpret_cast<std::uint8_t const*>(previous) + r * previousStride,
                    kDenoiseBlock * sizeof(float));
    }
    groupSize = 1;
    // On a first frame the previous buffer holds only zeros, and a dark block could match it by
    // accident.
    if (!first) {
        float const distance = calculateL2Distance(group + kDenoiseCoefficients, group);
        if (distance <= threshold) groupSize = 2;  // a NaN distance fails and keeps the block alone
    }
    sharedCount = groupSize;
}

void CPU2DDenoiseFilter::div(CPUBuffer& numerator, CPUBuffer const& weights) {
    imageProcessing::Arithmetics::div(reinterpret_cast<float*>(numerator.getData()), numerator.stride,
                                      reinterpret_cast<float const*>(weights.getData()), weights.stride,
                                      numerator.width, numerator.height);
}

void CPU2DDenoiseFilter::cleanup() { history_.clear(); }

void CPU2DDenoiseFilter::shiftBuffers() { newestIndex_ = (newestIndex_ + 1) % historyLength_; }

CPUBuffer& CPU2DDenoiseFilter::getBuffer(int stepsBack) {
    // The remainder can be negative in C++, hence the second addition. With a length of 2 and the
    // newest at 0, one step back gives -1, then 1.
    int const index = ((newestIndex_ - stepsBack) % historyLength_ + historyLength_) % historyLength_;
    return history_[static_cast<std::size_t>(index)];
}

void CPU2DDenoiseFilter::resetSigma() {
    sigmaRnd_ = sigmaRndSet_;
    sigmaFpn_ = sigmaFpnSet_;
}

// Passes one buffer as both input and output. That works because the other overload takes its copy
// of the input before it writes any output.
void CPU2DDenoiseFilter::denoise_2frame(CPUBuffer& buffer, float lambda, float& sigmaRnd, float& sigmaFpn,
                                        float const* psdRnd, float const* psdFpn, bool first) {
    denoise_2frame(buffer, lambda, sigmaRnd, sigmaFpn, psdRnd, psdFpn, first, buffer);
}

void CPU2DDenoiseFilter::denoise_2frame(CPUBuffer const& input, float lambda, float& sigmaRnd, float& sigmaFpn,
                                        float const* psdRnd, float const* psdFpn, bool first, CPUBuffer& output) {
    int const width = input.width;
    int const height = input.height;
    // Returns without a result; the caller notices by the emptied history_.
    if (!allocateBuffers(width, height, first)) return;
    if (first) {
        for (CPUBuffer& frame : history_) frame.zero();
        noiseEstimator_.reset();
    }
    // Writes through the references into the filter's own sigmas, so it must run before the
    // variances and the matching threshold are computed below.
    if (useNoiseEstimation_) noiseEstimator_.noiseEstimation(input, psdRnd, psdFpn, &sigmaRnd, &sigmaFpn, first);

    shiftBuffers();
    CPUBuffer& newest = getBuffer(0);
    // The ring keeps the noisy input and not the denoised result. The copy must come before
    // initBuffers, which overwrites the input when the frame is processed in place.
    detail::copyPixels(input, newest);
    CPUBuffer const& previous = getBuffer(1);

    float const vR = sigmaRnd * sigmaRnd;
    float const vF = sigmaFpn * sigmaFpn;
    float const threshold = calculateMaxBlockDistance(sigmaRnd, sigmaFpn, psdRnd, psdFpn);
    initBuffers(newest, output, weights_);
    if (width >= kDenoiseBlock && height >= kDenoiseBlock) {
        // In 64 bits: a step near the int range would overflow the padded end and the walk.
        std::int64_t const step = stepSize_;
        // The walk ends at the first multiple of the step at or past the last valid position, and
        // the position is then clamped. With width 640 and step 3 it ends at 633, clamped to 632,
        // so the right edge is covered even when the step does not divide evenly. Rows work the
        // same way.
        std::int64_t const lastX = padDimension(width - kDenoiseBlock, step);
        std::int64_t const lastY = padDimension(height - kDenoiseBlock, step);
        float group[2 * kDenoiseCoefficients];
        for (std::int64_t y = 0; y <= lastY; y += step) {
            int const top = static_cast<int>(std::min<std::int64_t>(y, height - kDenoiseBlock));
            for (std::int64_t x = 0; x <= lastX; x += step) {
                int const left = static_cast<int>(std::min<std::int64_t>(x, width - kDenoiseBlock));
                int groupSize = 1;
                int sharedCount = 1;
                blockMatching(rowAt(previous, left, top), previous.stride, rowAt(newest, left, top), newest.stride,
                              group, groupSize, sharedCount, threshold, first);
                hardThresholding(rowAt(output, left, top), output.stride, rowAt(weights_, left, top), weights_.stride,
                                 group, psdRnd, psdFpn, fv2().data(), groupSize, sharedCount, vR, vF, lambda);
            }
        }
    }
    div(output, weights_);
}

// The filter's part in the common run of CPUFilter, made for each run.
CPURunSteps<CPU2DDenoiseFilter> CPU2DDenoiseFilter::steps() {
    return CPURunSteps(*this, previousFrameId_, output_, *getOutputPin())
        .readsAlongPin(*getInputPin(), denoisePixelTypes())
        .fits<&CPU2DDenoiseFilter::parametersFit>()
        .computes<&CPU2DDenoiseFilter::compute>()
        .inPlace<&CPU2DDenoiseFilter::computeInPlace>();
}

FilterResult CPU2DDenoiseFilter::updateImpl(Object const& object, InputPin const&) {
    return run(object, steps());
}

FilterResult CPU2DDenoiseFilter::updateInlineImpl(Object& object, InputPin const&) {
    return runInPlace(object, steps());
}

// The default tables suffice on their own; custom ones are usable only as a pair, since
// prepareFrame hands out both pointers unchecked.
bool CPU2DDenoiseFilter::parametersFit(CPUBuffer const&) const {
    return useDefaultPsd_ || (psdRnd_ != nullptr && psdFpn_ != nullptr);
}

FilterResult CPU2DDenoiseFilter::compute(CPUBuffer const& input, CPUBuffer& output) {
    FilterResult const created = createOutput(output, input.width, input.height, input.pixelType);
    if (!isSuccess(created)) return created;
    return denoise(input, output, false);
}

FilterResult CPU2DDenoiseFilter::computeInPlace(CPUBuffer& input) { return denoise(input, input, true); }

void CPU2DDenoiseFilter::prepareFrame(CPUBuffer const& input, float const*& psdRnd, float const*& psdFpn) {
    // A frame of another size cannot be matched against the old history, so the stream starts
    // afresh. This must precede the test of initialized_ below, so that the sigmas are restored as
    // well.
    if (input.width != previousWidth_ || input.height != previousHeight_) {
        cleanup();
        noiseEstimator_.reset();
        initialized_ = false;
    }
    psdRnd = useDefaultPsd_ ? psdRndCorelet160x120 : psdRnd_.get();
    psdFpn = useDefaultPsd_ ? psdFpnCorelet160x120 : psdFpn_.get();
    // Drops the estimates of an earlier run; later frames carry on from the sigmas the estimator
    // last wrote.
    if (!initialized_) resetSigma();
}

FilterResult CPU2DDenoiseFilter::denoise(CPUBuffer const& source, CPUBuffer& result, bool inPlace) {
    float const* psdRnd = nullptr;
    float const* psdFpn = nullptr;
    prepareFrame(source, psdRnd, psdFpn);
    bool const first = !initialized_;
    if (source.pixelType == PixelType::f32c1) {
        if (inPlace) {
            denoise_2frame(result, lambdaFactor_, sigmaRnd_, sigmaFpn_, psdRnd, psdFpn, first);
        } else {
            denoise_2frame(source, lambdaFactor_, sigmaRnd_, sigmaFpn_, psdRnd, psdFpn, first, result);
        }
    } else {
        // Work buffers that cannot be made fail the frame: the conversion would write through
        // a null buffer, and an output never filled would go out as a success.
        if (!floatInput_.create(source.width, source.height, PixelType::f32c1, {}) ||
            (!inPlace && !floatOutput_.create(source.width, source.height, PixelType::f32c1, {}))) {
            return reportFailure(errc::cpuBufferCreationFailed);
        }
        imageProcessing::Conversion::convert(reinterpret_cast<std::uint16_t const*>(source.getData()), source.stride,
                                             reinterpret_cast<float*>(floatInput_.getData()), floatInput_.stride,
                                             source.width, source.height);
        // In place, floatInput_ serves as both source and result, which saves the second work
        // buffer.
        CPUBuffer& denoised = inPlace ? floatInput_ : floatOutput_;
        if (inPlace) {
            denoise_2frame(floatInput_, lambdaFactor_, sigmaRnd_, sigmaFpn_, psdRnd, psdFpn, first);
        } else {
            denoise_2frame(floatInput_, lambdaFactor_, sigmaRnd_, sigmaFpn_, psdRnd, psdFpn, first, floatOutput_);
        }
        // An empty history means the frame was not denoised (its buffers could not be made):
        // the unfilled result is not converted and delivered.
        if (history_.empty()) return reportFailure(errc::cpuBufferCreationFailed);
        imageProcessing::Conversion::convert(reinterpret_cast<float const*>(denoised.getData()), denoised.stride,
                                             reinterpret_cast<std::uint16_t*>(result.getData()), result.stride,
                                             source.width, source.height);
    }
    // Likewise for a float frame: nothing denoised is not delivered as a success.
    if (history_.empty()) return reportFailure(errc::cpuBufferCreationFailed);
    // Reached only after a successful frame, so a failed first frame leaves initialized_ false and
    // the next one is again treated as the first.
    finishFrame(source);
    return {};
}

void CPU2DDenoiseFilter::finishFrame(CPUBuffer const& input) {
    previousWidth_ = input.width;
    previousHeight_ = input.height;
    initialized_ = true;
}

}  // namespace quarn::filterChain
