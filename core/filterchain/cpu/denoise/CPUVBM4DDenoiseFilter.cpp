#include "core/filterchain/cpu/denoise/CPUVBM4DDenoiseFilter.h"

#include "core/filterchain/Buffer.h"
#include "core/filterchain/analysis/EmxArray.h"
#include "core/filterchain/analysis/GeneratePSD.h"
#include "core/filterchain/cpu/CPURunSteps.h"
#include "core/filterchain/cpu/denoise/BlockMatchingKernels.h"
#include "core/filterchain/cpu/denoise/ParallelBlockMatch.h"
#include "core/filterchain/cpu/denoise/ParallelBlockMatchTrajectories.h"
#include "core/filterchain/cpu/detail/EmxOwner.h"
#include "core/filterchain/cpu/kernels/ParallelFor.h"
#include "core/filterchain/detail/ErrorLog.h"
#include "core/filterchain/interfaces/detail/AlignedFloats.h"
#include "core/imageprocessing/Arithmetics.h"
#include "core/imageprocessing/Conversion.h"
#include "core/imageprocessing/Reduction.h"
#include "core/utilities/Logger.h"

#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

namespace quarn::filterChain {

// clang-format off
float const psdRndCorelet120x160[64] = {
    2.699f, 1.5225f, 1.3396f, 1.2179f, 1.1296f, 1.1738f, 1.0907f, 1.1594f,
    2.7837f, 1.2888f, 1.1262f, 1.0356f, 1.0323f, 1.0309f, 1.0196f, 0.999f,
    2.5515f, 1.2517f, 1.0969f, 1.0884f, 1.0569f, 1.0237f, 1.0193f, 0.9888f,
    2.726f, 1.2396f, 1.1227f, 1.0875f, 1.0478f, 1.0187f, 1.0163f, 0.9967f,
    2.6694f, 1.2441f, 1.1183f, 1.0534f, 1.0608f, 1.0133f, 0.9914f, 1.038f,
    2.6457f, 1.1947f, 1.0876f, 1.0936f, 1.0668f, 1.0341f, 1.0371f, 0.9689f,
    2.7574f, 1.2209f, 1.0853f, 1.0758f, 1.0526f, 1.0359f, 1.0081f, 1.0128f,
    2.6975f, 1.2139f, 1.1125f, 1.0388f, 1.0214f, 1.0312f, 0.9896f, 1.0f,
};

float const psdFpnCorelet120x160[64] = {
    3.9137f, 3.6455f, 2.9792f, 2.6547f, 2.2369f, 1.989f, 1.7985f, 2.4464f,
    3.1571f, 1.6101f, 1.4545f, 1.4156f, 1.4017f, 1.3055f, 1.237f, 1.2488f,
    2.3415f, 1.4915f, 1.4347f, 1.3841f, 1.3761f, 1.244f, 1.1797f, 1.1295f,
    2.1015f, 1.5389f, 1.4404f, 1.3433f, 1.3266f, 1.2275f, 1.1858f, 1.1462f,
    2.4293f, 1.4711f, 1.4008f, 1.3768f, 1.2907f, 1.1959f, 1.1976f, 1.1791f,
    2.4598f, 1.4765f, 1.4326f, 1.3416f, 1.2505f, 1.2375f, 1.1566f, 1.1711f,
    2.187f, 1.4721f, 1.4799f, 1.3752f, 1.2595f, 1.17f, 1.0635f, 1.0651f,
    1.9225f, 1.3722f, 1.2863f, 1.199f, 1.1881f, 1.1313f, 1.0326f, 1.0f,
};

float const psdRndCorelet60x80[64] = {
    1.9724f, 1.3669f, 1.2725f, 1.1853f, 1.1872f, 1.1443f, 1.1782f, 1.1447f,
    1.6211f, 1.0991f, 1.0652f, 1.0286f, 0.9958f, 0.9841f, 0.9691f, 0.9965f,
    1.6525f, 1.0627f, 1.0631f, 0.928f, 0.9647f, 1.1089f, 0.9762f, 1.0539f,
    1.8762f, 1.0557f, 0.982f, 1.014f, 1.0562f, 1.0324f, 1.0409f, 0.9767f,
    1.7574f, 1.0341f, 1.0065f, 1.1066f, 1.039f, 1.0113f, 1.0012f, 1.0084f,
    1.8213f, 1.1243f, 1.0599f, 0.9913f, 1.0279f, 0.9406f, 0.9842f, 0.9687f,
    1.6f, 1.0678f, 1.0317f, 1.0366f, 1.035f, 0.9198f, 0.9771f, 0.9925f,
    1.5621f, 1.018f, 1.0939f, 1.0524f, 0.9817f, 0.9315f, 0.933f, 1.0f,
};

float const psdFpnCorelet60x80[64] = {
    8.5266f, 8.0461f, 3.4844f, 1.8252f, 1.7221f, 1.8981f, 1.9048f, 1.5001f,
    4.5336f, 2.4893f, 1.2328f, 0.8925f, 0.8878f, 0.9804f, 0.8831f, 0.8557f,
    1.8977f, 1.1761f, 1.0021f, 0.9347f, 0.9237f, 1.0558f, 1.0288f, 0.8849f,
    1.3507f, 1.0348f, 0.985f, 0.8765f, 0.8728f, 0.9655f, 0.9888f, 0.9361f,
    1.293f, 0.9576f, 0.9027f, 0.8367f, 0.8778f, 0.8976f, 0.9505f, 0.9757f,
    1.2121f, 0.9388f, 0.9138f, 0.9622f, 1.1334f, 1.0009f, 0.9573f, 0.9498f,
    1.3462f, 0.9486f, 0.8288f, 0.9465f, 0.9828f, 0.9521f, 0.935f, 0.8791f,
    1.1771f, 0.8124f, 0.9353f, 1.0152f, 0.945f, 0.9243f, 0.9199f, 1.0f,
};
// clang-format on

namespace {

constexpr float kVbmEpsilon = 1.1920929e-07f;
constexpr float kVbmThresholdFactor = 2.7f;
constexpr float kVbmAnchorConfidence = 10.0f;
// After a matching pass the NUC map becomes 0.85 · the old map + 0.15 · the updated one; both
// weights are stored as they are (1 − 0.85f is not the float 0.15f).
constexpr float kVbmNucDamping = 0.85f;
constexpr float kVbmNucUpdate = 0.15f;
constexpr int kVbmMinimumSide = 8;

// The pixel types the filter reads.
EnumFlags<PixelType> vbmPixelTypes() { return {PixelType::u16c1, PixelType::f32c1}; }

// W(u, v) = w[u + v]: the weights of the effective noise level and the matching threshold,
// to eight digits for the single-frame path and getBMParams (the single-call entry's
// parameters), to four for the multi-frame step.
constexpr float kVbmPsdWeights[15] = {17.1218147f,  17.1218147f,  2.14022684f,  0.634141266f, 0.267528355f,
                                      0.136974514f, 0.0792676583f, 0.0499178283f, 0.0334410444f, 0.0234867129f,
                                      0.0171218142f, 0.0128638726f, 0.00990845729f, 0.00779326959f, 0.00623972854f};
constexpr float kVbmStepPsdWeights[15] = {17.1218f, 17.1218f, 2.1402f, 0.6341f, 0.2675f, 0.137f,  0.0793f, 0.0499f,
                                          0.0334f,  0.0235f,  0.0171f, 0.0129f, 0.0099f, 0.0078f, 0.0062f};

// sqrt of the mean over the 8 × 8 entries of psd · W, taken as the mean of the row means.
float vbmWeightedNoiseLevel(float const* psd, float const (&weights)[15]) {
    float total = 0.0f;
    for (int u = 0; u < 8; ++u) {
        float row = 0.0f;
        for (int v = 0; v < 8; ++v) row += psd[u * 8 + v] * weights[u + v];
        total += row * 0.125f;
    }
    return std::sqrt(total * 0.125f);
}

// The effective noise level of the two spectra at their sigmas.
float vbmEffectiveNoise(float sigmaRnd, float sigmaFpn, float const* psdRnd, float const* psdFpn,
                        float const (&weights)[15]) {
    float noisePsd[64];
    for (int k = 0; k < 64; ++k) noisePsd[k] = psdRnd[k] * sigmaRnd * sigmaRnd + psdFpn[k] * sigmaFpn * sigmaFpn;
    return vbmWeightedNoiseLevel(noisePsd, weights);
}

// The matching threshold for the given noise level and signal range.
float vbmMatchThreshold(float sigmaEff, float range) {
    float const x = sigmaEff / range;
    return range * range * (304.858124f * x * x + 17.2372189f * x + 0.456394553f);
}

// The weight of a new frame's own value: min(ε / (σr² + σf²), ε); ε when both are 0.
float vbmInitialWeight(float sigmaRnd, float sigmaFpn) {
    float const denominator = sigmaRnd * sigmaRnd + sigmaFpn * sigmaFpn;
    if (!(denominator > 0.0f)) return kVbmEpsilon;
    return std::min(kVbmEpsilon / denominator, kVbmEpsilon);
}

void vbmMinMax(float const* data, std::size_t count, float& low, float& high) {
    if (count == 0) {
        low = high = 0.0f;
        return;
    }
    auto const [minimum, maximum] = std::minmax_element(data, data + count);
    low = *minimum;
    high = *maximum;
}

// The block positions of a grid shifted by `shift` without repeats: 1 when the shift is not 0,
// then shift + 1, shift + 1 + step, … up to last, then last when it is not the last entry.
std::vector<std::int32_t> vbmUniquePositions(int shift, int step, int last) {
    std::vector<std::int32_t> list;
    if (shift != 0) list.push_back(1);
    for (int p = shift + 1; p <= last; p += step) list.push_back(p);
    if (list.empty() || last > list.back()) list.push_back(last);
    return list;
}

// Logs a working buffer of the single-frame path that cannot be had and throws it as errc 24.
[[noreturn]] void bm3dBufferFailure(std::string const& message) {
    std::string const text = detail::withSignature("CPUVBM4DDenoiseFilter::denoiseBM3D", message);
    detail::logErrorLine(text);
    throw std::system_error(make_error_code(errc::cpuBufferCreationFailed), text);
}

void vbmWarn(std::string const& text) { quarn::getLogger()->logWrite(LogLevel::warn, (text + "\n").c_str()); }

}  // namespace

Filter* CPUVBM4DDenoiseFilter::create() { return new CPUVBM4DDenoiseFilter(); }

CPUVBM4DDenoiseFilter::CPUVBM4DDenoiseFilter()
    : VBM4DDenoiseFilter(EnumFlags<DeviceType>(DeviceType::cpu), EnumFlags<PixelType>(PixelType::u16c1, PixelType::f32c1)) {
    noiseEstimator.setUseDCTKernel(true);
}

CPUVBM4DDenoiseFilter::~CPUVBM4DDenoiseFilter() { VBM4D_free(); }

void CPUVBM4DDenoiseFilter::release() { delete this; }

void CPUVBM4DDenoiseFilter::reset() { VBM4DDenoiseFilter::reset(); }

void CPUVBM4DDenoiseFilter::setUseBM3D(bool value) {
    if (useBM3D == value) return;
    useBM3D = value;
    setDirty(true);
    initialized = false;
}

void CPUVBM4DDenoiseFilter::setPsdEstimationRequested(bool requested) {
    if (psdEstimationRequested == requested) return;
    psdEstimationRequested = requested;
    setDirty(true);
}

// The filter's part in the common run of CPUFilter, made for each run.
CPURunSteps<CPUVBM4DDenoiseFilter> CPUVBM4DDenoiseFilter::steps() {
    return CPURunSteps(*this, output, *getOutputPin())
        .accepts<&CPUVBM4DDenoiseFilter::accepts>()
        .computes<&CPUVBM4DDenoiseFilter::compute>()
        .inPlace<&CPUVBM4DDenoiseFilter::computeInPlace>();
}

FilterResult CPUVBM4DDenoiseFilter::updateImpl(Object const& object, InputPin const& pin) {
    return updateImpl(object, pin, false);
}

FilterResult CPUVBM4DDenoiseFilter::updateInlineImpl(Object& object, InputPin const& pin) {
    return updateImpl(object, pin, true);
}

FilterResult CPUVBM4DDenoiseFilter::updateImpl(Object const& object, InputPin const& pin, bool inlineMode) {
    pinPixelTypes_ = pin.getPixelTypes();
    // In inline mode the object arrived writable (updateInlineImpl).
    Object* const writable = inlineMode ? &const_cast<Object&>(object) : nullptr;
    if (auto collected = collectPsdFrame(object, writable)) return *collected;
    return writable != nullptr ? runInPlace(*writable, steps()) : run(object, steps());
}

bool CPUVBM4DDenoiseFilter::accepts(CPUBuffer const& input) const {
    // A type the pin takes now, within the two the denoiser reads; the block grid needs at
    // least one 8 × 8 block.
    return !input.isEmpty() && vbmPixelTypes().contains(input.pixelType) &&
           pinPixelTypes_.contains(input.pixelType) && input.width >= kVbmMinimumSide &&
           input.height >= kVbmMinimumSide;
}

FilterResult CPUVBM4DDenoiseFilter::compute(CPUBuffer const& input, CPUBuffer& result) {
    return denoiseFrame(input, result, nullptr);
}

FilterResult CPUVBM4DDenoiseFilter::computeInPlace(CPUBuffer& input) { return denoiseFrame(input, input, &input); }

int CPUVBM4DDenoiseFilter::effectiveLatency() {
    int const latency = getLatency();
    int const maxFrames = getMaxFrames();
    if (latency < maxFrames) return latency;
    if (latency != warnedLatency_ || maxFrames != warnedMaxFrames_) {
        warnedLatency_ = latency;
        warnedMaxFrames_ = maxFrames;
        vbmWarn("[CPUVBM4DDenoiseFilter]: latency " + std::to_string(latency) + " is not below maxFrames " +
                std::to_string(maxFrames) + "; running with latency " + std::to_string(maxFrames - 1));
    }
    return maxFrames - 1;
}

int CPUVBM4DDenoiseFilter::effectiveStepSize() {
    // A step of 0 or less would never end a position list, and the shift schedule has no
    // entries past 32.
    int const step = getStepSize();
    int const clamped = std::clamp(step, 1, 32);
    if (clamped != step && step != warnedStepSize_) {
        warnedStepSize_ = step;
        vbmWarn("[CPUVBM4DDenoiseFilter]: stepSize " + std::to_string(step) + " is outside 1 - 32; running with " +
                std::to_string(clamped));
    }
    return clamped;
}

FilterResult CPUVBM4DDenoiseFilter::prepareFrame(CPUBuffer const& input, CPUBuffer* inPlace,
                                                 PreparedFrame& prepared) {
    int const width = input.width;
    int const height = input.height;
    if (!output.create(width, height, input.pixelType, {}) ||
        !nucImage.create(width, height, PixelType::f32c1, Buffer::Flag::noPadding)) {
        return reportFailure(errc::cpuBufferCreationFailed);
    }
    // Only the multi-frame step writes a map: frames that collect spectra, take the
    // single-frame path or fail in the step show zeros.
    std::fill_n(reinterpret_cast<float*>(nucImage.getData()),
                static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0.0f);
    if (width != lastWidth || height != lastHeight) initialized = false;
    // The single-call entry can mark the state initialized after a reset: a window made for
    // another number of slots is then restarted by the multi-frame step, and that restart
    // chooses the sigmas again like any other.
    if (!useBM3D && stateAllocated && frameWindow &&
        frameWindow->sizes[1] != pastFrames + futureFrames + 1) {
        initialized = false;
    }

    auto const userRnd = getPsdRnd();
    auto const userFpn = getPsdFpn();
    if (!userRnd.empty() && !userFpn.empty()) {
        prepared.psdRnd = userRnd.data();
        prepared.psdFpn = userFpn.data();
        if (!initialized) resetSigma();
    } else {
        bool const is120x160 = width == 120 && height == 160;
        prepared.psdRnd = is120x160 ? psdRndCorelet120x160 : psdRndCorelet60x80;
        prepared.psdFpn = is120x160 ? psdFpnCorelet120x160 : psdFpnCorelet60x80;
        if (!initialized) resetSigma(is120x160);
    }

    // The kernels read packed float frames: a 16-bit frame goes through inputF32, a float
    // frame is copied (so the NUC correction never reaches a caller's frame it must not
    // write), and a padded in-place float frame too.
    if (input.pixelType != PixelType::f32c1) {
        if (!inputF32.create(width, height, PixelType::f32c1, Buffer::Flag::noPadding)) {
            return reportFailure(errc::cpuBufferCreationFailed);
        }
        imageProcessing::Conversion::convert(reinterpret_cast<std::uint16_t const*>(input.getData()), input.stride,
                                             reinterpret_cast<float*>(inputF32.getData()), inputF32.stride, width,
                                             height);
        prepared.frame = reinterpret_cast<float*>(inputF32.getData());
    } else if (inPlace != nullptr && inPlace->stride == width * 4) {
        prepared.frame = reinterpret_cast<float*>(inPlace->getData());
    } else {
        if (!inputF32.create(width, height, PixelType::f32c1, Buffer::Flag::noPadding)) {
            return reportFailure(errc::cpuBufferCreationFailed);
        }
        copyData(input.getData(), input.stride, inputF32.getData(), inputF32.stride, width, height);
        prepared.frame = reinterpret_cast<float*>(inputF32.getData());
    }
    return {};
}

std::optional<FilterResult> CPUVBM4DDenoiseFilter::collectPsdFrame(Object const& object, Object* writable) {
    // Refusals and unchanged frames are the common run's.
    if (!psdEstimationRequested || !isActive()) return std::nullopt;
    CPUBuffer* const inPlace = writable != nullptr ? convertBuffer(*writable, PixelType::undefined) : nullptr;
    CPUBuffer const* input = writable != nullptr ? inPlace : convertBuffer(object, PixelType::undefined);
    if (input == nullptr || !accepts(*input)) return std::nullopt;
    // The frame was passed on unchanged the first time, and output holds no result of it: the
    // same frame goes out again rather than an unwritten output reported as delivered. In place
    // that frame is the input buffer itself, delivered inline as any unchanged frame.
    if (!isDirty() && input->getFrameId() == getSrcPreviousFrame()) {
        if (inPlace != nullptr) return getOutputPin()->deliverInline(*inPlace);
        return getOutputPin()->deliver(object);
    }

    PreparedFrame prepared;
    FilterResult const result = prepareFrame(*input, nullptr, prepared);
    if (!isSuccess(result)) return result;
    CPUBuffer const frameView(reinterpret_cast<std::uint8_t const*>(prepared.frame), input->width * 4, input->width,
                              input->height, PixelType::f32c1);
    bool ready = false;
    try {
        generatePSDs(&frameView, ready);
    } catch (std::exception const& e) {
        // The estimator throws on frames and sizes it cannot take and when its histories cannot
        // be had; the update reports the failure (logged) instead of letting the exception out
        // through the pipeline, and the frame is not passed on.
        getLogger()->logWrite(LogLevel::error, (std::string("[CPUVBM4DDenoiseFilter]: ") + e.what() + "\n").c_str());
        return reportFailure(errc::executionFailed);
    }
    setSrcPreviousFrame(input->getFrameId());
    // The frame that completes the spectra leaves the filter dirty: pushed again, it is
    // denoised with them instead of answered with an output never written.
    if (!ready) setDirty(false);
    return getOutputPin()->deliver(object);
}

FilterResult CPUVBM4DDenoiseFilter::denoiseFrame(CPUBuffer const& input, CPUBuffer& result, CPUBuffer* inPlace) {
    int const width = input.width;
    int const height = input.height;
    PreparedFrame prepared;
    FilterResult const prepareResult = prepareFrame(input, inPlace, prepared);
    if (!isSuccess(prepareResult)) return prepareResult;
    if (!outputF32.create(width, height, PixelType::f32c1, Buffer::Flag::noPadding)) {
        return reportFailure(errc::cpuBufferCreationFailed);
    }
    auto* denoised = reinterpret_cast<float*>(outputF32.getData());
    try {
        denoisePacked(prepared.frame, denoised, width, height, prepared.psdRnd, prepared.psdFpn);
    } catch (std::system_error const& e) {
        // A working buffer the denoiser could not have (logged where it failed) ends the update
        // with its code; nothing is delivered.
        if (e.code().category() != error_category()) throw;
        return reportFailure(static_cast<errc>(e.code().value()));
    }

    // Results go back row by row, honouring the destination's stride. In place only the pixels
    // go back: the frame keeps its own frame index and colour space (taking output whole would
    // give the delivered frame output's stamp instead).
    if (input.pixelType == PixelType::f32c1) {
        copyData(reinterpret_cast<std::uint8_t const*>(denoised), width * 4, result.getData(), result.stride, width,
                 height);
    } else {
        imageProcessing::Conversion::convert(denoised, width * 4, reinterpret_cast<std::uint16_t*>(result.getData()),
                                             result.stride, width, height);
    }
    nucImage.updateTimeStamp();
    lastWidth = width;
    lastHeight = height;
    initialized = true;
    return {};
}

void CPUVBM4DDenoiseFilter::denoisePacked(float* frame, float* result, int width, int height, float const* psdRnd,
                                          float const* psdFpn) {
    auto const type = getRowColumnDenoiseType();
    bool const rows = type == RowColumnDenoiseType::row || type == RowColumnDenoiseType::rowAndColumn;
    bool const columns = type == RowColumnDenoiseType::column || type == RowColumnDenoiseType::rowAndColumn;
    if (useBM3D) {
        if (!initialized) {
            for (auto& list : stepWorkArrays) list.reset();
        }
        bool const rowNoise = type == RowColumnDenoiseType::row;
        denoiseBM3D(frame, width * 4, getLambdaFactor(), getSigmaRnd(), getSigmaFpn(),
                    rowNoise ? getSigmaRow() : getSigmaCol(), psdRnd, psdFpn, rowNoise ? psdLineRow : psdLineCol,
                    result, width * 4, width, height);
        return;
    }
    int const window[2] = {pastFrames, futureFrames};
    // The three packed planes travel as numeric arrays of sizes {height, width} over their own
    // storage, without a copy; the wrappers go when the step returns.
    detail::EmxReal32 const in(emxCreateWrapper_real32_T(frame, height, width));
    detail::EmxReal32 const out(emxCreateWrapper_real32_T(result, height, width));
    detail::EmxReal32 const nuc(
        emxCreateWrapper_real32_T(reinterpret_cast<float*>(nucImage.getData()), height, width));
    VBM4D(in.get(), height, width, window, effectiveStepSize(), getLambdaFactor(), getSigmaRnd(), getSigmaFpn(),
          columns ? getSigmaCol() : 0.0f, rows ? getSigmaRow() : 0.0f, psdRnd, psdFpn, getDoFullSearch(),
          effectiveLatency(), !initialized, out.get(), nuc.get());
}

void CPUVBM4DDenoiseFilter::VBM4D(emxArray_real32_T* inArray, int height, int width, int const window[2],
                                  int stepSize, float lambdaFactor, float sigmaRnd, float sigmaFpn, float sigmaCol,
                                  float sigmaRow, float const* psdRnd, float const* psdFpn, bool useFullSearch,
                                  int latency, bool restart, emxArray_real32_T* out, emxArray_real32_T* nucOutArray) {
    // The matching pass keeps each block's positions, distances and group in arrays of
    // ParallelBlockMatch::kMaxSlots entries on the stack: a window of more slots, or with a
    // negative count, would be written past them, so it is refused before anything is sized.
    if (window[0] < 0 || window[1] < 0 || window[0] > ParallelBlockMatch::kMaxSlots - 1 - window[1]) {
        throw std::invalid_argument("Invalid input");
    }
    int const numSlots = window[0] + window[1] + 1;
    int const future = window[1];  // also the window position of the reference frame
    int const maxFrames = getMaxFrames();
    latency = std::clamp(latency, 0, numSlots - 1);
    // Called directly, the step gets the checks the filter's update makes before it: blocks of
    // 8 × 8 need a frame that holds one, and a grid step outside 1…32 would never advance.
    if (width < 8 || height < 8) {
        throw std::invalid_argument("Invalid input");
    }
    if (inArray == nullptr || inArray->dimensionCount != 2 || inArray->sizes[0] != height ||
        inArray->sizes[1] != width || out == nullptr || out->dimensionCount != 2 || nucOutArray == nullptr ||
        nucOutArray->dimensionCount != 2) {
        throw std::invalid_argument("VBM4D takes a frame of {height, width} and two-dimensional outputs");
    }
    stepSize = std::clamp(stepSize, 1, 32);
    std::size_t const n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    float* const in = inArray->elements;

    // VBM4D_free() leaves arraysCreated set: the arrays are made again rather than used null.
    if (!arraysCreated || !frameWindow) VBM4D_initialize();
    // The single-call entry shares initialized with this step and can set it between steps:
    // windows made for another frame size or number of slots start again rather than be
    // written past their end. Windows never sized (or freed) are only sized below; they keep
    // the noise history and the motion threshold unless a restart was asked for.
    restart = restart || (stateAllocated && (static_cast<std::size_t>(frameWindow->sizes[0]) != n ||
                                             frameWindow->sizes[1] != numSlots || slotOrder->sizes[0] != numSlots));
    if (!stateAllocated || restart) {
        try {
            // The runtime counts elements in int.
            if (n * static_cast<std::size_t>(numSlots) > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
                throw std::bad_alloc();
            }
            for (auto* array : {&frameWindow, &rawWindow, &numeratorWindow, &weightWindow}) {
                detail::resizeEmx(array->get(), static_cast<int>(n), numSlots, emxEnsureCapacity_real32_T);
                std::fill_n((*array)->elements, n * static_cast<std::size_t>(numSlots), 0.0f);
            }
            for (auto* array : {&nucMap, &nucConfidence}) {
                detail::resizeEmx(array->get(), height, width, emxEnsureCapacity_real32_T);
                std::fill_n((*array)->elements, n, 0.0f);
            }
            int const before = slotOrder->sizes[0];
            slotOrder->sizes[0] = numSlots;
            emxEnsureCapacity_int32_T(slotOrder.get(), before);
        } catch (std::bad_alloc const&) {
            // The next step sizes the windows again.
            stateAllocated = false;
            std::string const text = detail::withSignature("CPUVBM4DDenoiseFilter::VBM4D",
                                                           "the frame window of " + std::to_string(numSlots) +
                                                               " frames of " + std::to_string(width) + " x " +
                                                               std::to_string(height) + " cannot be had");
            detail::logErrorLine(text);
            throw std::system_error(make_error_code(errc::cpuBufferCreationFailed), text);
        }
        stateAllocated = n * static_cast<std::size_t>(numSlots) != 0;
        framesBuffered = 0;
        nucValid = false;
        // The minimum tracker also starts at the frame's maximum.
        trackedMax = maximum(in, n);
        trackedMin = trackedMax;
        frameCounter = 1;
        std::fill_n(slotOrder->elements, numSlots, 0);
    }
    detail::resizeEmx(out, height, width, emxEnsureCapacity_real32_T);
    detail::resizeEmx(nucOutArray, height, width, emxEnsureCapacity_real32_T);
    float* const nucOut = nucOutArray->elements;
    float* const frames = frameWindow->elements;
    float* const rawFrames = rawWindow->elements;
    float* const numerators = numeratorWindow->elements;
    float* const weights = weightWindow->elements;
    float* const map = nucMap->elements;
    float* const confidence = nucConfidence->elements;
    std::int32_t* const slots = slotOrder->elements;
    int const centreRow = static_cast<int>(rt_roundd(height * 0.5));
    int const centreColumn = static_cast<int>(rt_roundd(width * 0.5));
    if (framesBuffered < maxFrames) ++framesBuffered;

    // The oldest slot becomes the newest; an unused slot gets the next number.
    std::rotate(slots, slots + numSlots - 1, slots + numSlots);
    if (slots[0] == 0) {
        // A window of one slot has no other slot to number from.
        slots[0] = numSlots == 1 ? 1 : 1 + *std::max_element(slots + 1, slots + numSlots);
    }
    // The single-call entry also counts its frames in framesBuffered, so the count can pass the
    // frames this window holds; matching takes only filled slots, since a slot numbered 0 would
    // address the frame before the window.
    int const windowFrames =
        std::min(framesBuffered, static_cast<int>(std::count_if(slots, slots + numSlots, [](std::int32_t slot) {
                     return slot != 0;
                 })));
    std::size_t const newSlot = static_cast<std::size_t>(slots[0] - 1) * n;
    std::copy(in, in + n, rawFrames + newSlot);
    std::copy(in, in + n, frames + newSlot);

    bool const sbnuc = getEnableSBNUC();
    if (nucValid && sbnuc) {
        // The map is subtracted twice: the corrected frame is the frame minus two times the map.
        for (std::size_t i = 0; i < n; ++i) in[i] -= map[i];
        for (std::size_t i = 0; i < n; ++i) in[i] -= map[i];
        std::copy(map, map + n, nucOut);
    } else {
        std::fill(nucOut, nucOut + n, 0.0f);
    }

    if (getUseNoiseEstimation()) {
        noiseEstimator.noiseEstimation(in, 4 * width, psdRnd, psdFpn, &sigmaRnd, &sigmaFpn, width, height, restart);
    }
    if (restart) motionDetector.initialize(width, height, sigmaRnd, psdRnd);

    float const a = vbmInitialWeight(sigmaRnd, sigmaFpn);
    float* numerator = numerators + newSlot;
    float* weight = weights + newSlot;
    for (std::size_t i = 0; i < n; ++i) {
        numerator[i] = a * in[i];
        weight[i] = a;
    }

    float low = 0.0f;
    float high = 0.0f;
    vbmMinMax(in, n, low, high);
    trackedMax = 0.3f * high + 0.7f * trackedMax;
    trackedMin = 0.3f * low + 0.7f * trackedMin;

    if (windowFrames > future) {
        float const range = std::max(trackedMax - trackedMin, kVbmEpsilon);
        float const sigmaEff = vbmEffectiveNoise(sigmaRnd, sigmaFpn, psdRnd, psdFpn, kVbmStepPsdWeights);
        float const threshold = vbmMatchThreshold(sigmaEff, range);
        std::vector<float> nucIncrement(n, 0.0f);
        // The anchor pins the map's offset; its index is taken column-major on the row-major
        // map, so for a frame that is not square it is not the centre pixel.
        std::size_t const anchor =
            static_cast<std::size_t>(centreRow - 1) + static_cast<std::size_t>(centreColumn - 1) * height;
        confidence[anchor] = kVbmAnchorConfidence;
        map[anchor] = 0.0f;
        std::vector<float> const oldMap(map, map + n);

        double shift[2];
        GetShift(shift, frameCounter - future, stepSize);
        std::vector<std::int32_t> const rowList = blockMatching::gridPositions(static_cast<int>(shift[0]), stepSize, height - 7);
        std::vector<std::int32_t> const columnList = blockMatching::gridPositions(static_cast<int>(shift[1]), stepSize, width - 7);

        bool gate = false;
        if (sbnuc) {
            // Without a previous frame (a window of one or two) there is no motion to see.
            bool motion = false;
            if (numSlots > 1 && slots[1] != 0) {
                float const* newest = rawFrames + static_cast<std::size_t>(slots[0] - 1) * n;
                float const* previous = rawFrames + static_cast<std::size_t>(slots[1] - 1) * n;
                motion = motionDetector.detectMotion(newest, 4 * width, previous, 4 * width, width, height, sigmaRnd,
                                                      psdRnd, false);
            }
            if (motion) {
                if (motionCount < maxFrames) {
                    ++motionCount;
                } else {
                    gate = true;
                }
            } else {
                motionCount = 0;
            }
        }

        int numChunks = 1;
        int chunkSize = 0;
        calculateChunkSize(static_cast<int>(rowList.size()), numChunks, chunkSize);
        std::recursive_mutex passMutex;
        ParallelBlockMatch const body(
            static_cast<int>(columnList.size()), static_cast<int>(rowList.size()), useFullSearch, threshold, chunkSize,
            width, height, windowFrames, columnList.data(), rowList.data(), frames, numerators, weights,
            kVbmThresholdFactor * lambdaFactor, sigmaRnd, sigmaFpn, sigmaEff, sigmaCol, sigmaRow, psdRnd, psdFpn,
            rawFrames, map, confidence, nucIncrement.data(), &passMutex, numSlots, future, gate, slots, latency);
        cv::parallel_for_(cv::Range(0, numChunks), body, -1);

        for (std::size_t i = 0; i < n; ++i) {
            confidence[i] = std::min(confidence[i] + nucIncrement[i], kVbmAnchorConfidence);
        }
        float const anchorOffset = map[anchor];
        for (std::size_t i = 0; i < n; ++i) {
            map[i] = kVbmNucDamping * oldMap[i] + kVbmNucUpdate * (map[i] - anchorOffset);
        }
        nucValid = true;
    }

    if (frameCounter > latency) {
        std::size_t const slot = static_cast<std::size_t>(slots[latency] - 1) * n;
        imageProcessing::Arithmetics::div(numerators + slot, width * 4, weights + slot, width * 4, out->elements,
                                          width * 4, width, height);
    } else {
        std::fill_n(out->elements, n, 0.0f);
    }
    ++frameCounter;
}

void CPUVBM4DDenoiseFilter::denoiseBM3D(float const* src, int srcStride, float lambdaFactor, float sigmaRnd,
                                        float sigmaFpn, float sigmaLine, float const* psdRnd, float const* psdFpn,
                                        float const* psdLine, float* dst, int dstStride, int width, int height) {
    if (width < kVbmMinimumSide || height < kVbmMinimumSide) {
        copyData(reinterpret_cast<std::uint8_t const*>(src), srcStride, reinterpret_cast<std::uint8_t*>(dst), dstStride,
                 width, height);
        return;
    }
    float psdNoise[64];
    float psdLines[64];
    for (int k = 0; k < 64; ++k) {
        psdNoise[k] = psdRnd[k] * sigmaRnd * sigmaRnd + psdFpn[k] * sigmaFpn * sigmaFpn;
        psdLines[k] = psdLine[k] * sigmaLine * sigmaLine;
    }
    float const w0 = vbmInitialWeight(sigmaRnd, sigmaFpn);
    if (!bm3dNumerator_.create(width, height, PixelType::f32c1, Buffer::Flag::noPadding) ||
        !bm3dWeight_.create(width, height, PixelType::f32c1, Buffer::Flag::noPadding) ||
        !packedInput_.create(width, height, PixelType::f32c1, Buffer::Flag::noPadding) ||
        !packedOutput_.create(width, height, PixelType::f32c1, Buffer::Flag::noPadding)) {
        bm3dBufferFailure("working buffers of " + std::to_string(width) + "x" + std::to_string(height) +
                          " could not be created");
    }
    // The kernels read packed planes; strided source and destination go through packed copies.
    auto* noisy = reinterpret_cast<float*>(packedInput_.getData());
    auto* basic = reinterpret_cast<float*>(packedOutput_.getData());
    auto* numerator = reinterpret_cast<float*>(bm3dNumerator_.getData());
    auto* weight = reinterpret_cast<float*>(bm3dWeight_.getData());
    copyData(reinterpret_cast<std::uint8_t const*>(src), srcStride, packedInput_.getData(), width * 4, width, height);
    std::size_t const n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    for (std::size_t i = 0; i < n; ++i) {
        numerator[i] = noisy[i] * w0;
        weight[i] = w0;
    }
    float low = 0.0f;
    float high = 0.0f;
    imageProcessing::Reduction::minMax(noisy, width * 4, low, high, width, height);
    trackedMin = low;
    trackedMax = high;
    float const range = std::max(high - low, kVbmEpsilon);

    // The reference grid: every third position, then the last block that fits. Lists kept from
    // a frame of another size are built again, keyed on the size itself (widths 120 and 121
    // have as many entries, not the same last one): a larger frame would read past their end
    // or stop the grid short of the frame's edge, a smaller one would place its last block
    // past the edge and write past the working buffers.
    auto buildList = [](detail::AlignedFloats& list, int extent) {
        int const steps = (extent - 8) / 3;
        list = detail::tryAllocateAlignedFloats(static_cast<std::size_t>(steps) + 1);
        if (!list) return;
        for (int k = 0; k < steps; ++k) list[static_cast<std::size_t>(k)] = static_cast<float>(1 + 3 * k);
        list[static_cast<std::size_t>(steps)] = static_cast<float>(extent - 7);
    };
    int const columnCount = (width - 8) / 3 + 1;
    int const rowCount = (height - 8) / 3 + 1;
    if (!stepWorkArrays[0] || !stepWorkArrays[1] || bm3dListWidth_ != width || bm3dListHeight_ != height) {
        buildList(stepWorkArrays[0], width);
        buildList(stepWorkArrays[1], height);
        bm3dListWidth_ = width;
        bm3dListHeight_ = height;
    }
    if (!stepWorkArrays[0] || !stepWorkArrays[1]) {
        // Both lists are built again on the next call.
        for (auto& list : stepWorkArrays) list.reset();
        bm3dListWidth_ = bm3dListHeight_ = 0;
        bm3dBufferFailure("block-position lists could not be allocated");
    }
    float const* columnList = stepWorkArrays[0].get();
    float const* rowList = stepWorkArrays[1].get();

    float const tau = vbmMatchThreshold(vbmWeightedNoiseLevel(psdNoise, kVbmPsdWeights), range);
    float const lambda = lambdaFactor * kVbmThresholdFactor;
    float const lambda2 = lambda * lambda;
    constexpr int kGroup = 16;
    constexpr double kRadius = 8.0;
    int positions[2 * kGroup];
    float distances[kGroup];
    float group[kGroup * 64];
    float basicGroup[kGroup * 64];

    auto pass = [&](float const* matchImage, bool wiener) {
        for (int r = 0; r < rowCount; ++r) {
            for (int c = 0; c < columnCount; ++c) {
                std::fill(std::begin(positions), std::end(positions), 0);
                positions[0] = static_cast<int>(rt_roundd(rowList[r]));
                positions[kGroup] = static_cast<int>(rt_roundd(columnList[c]));
                BlockMatchingFullSingleFrame(matchImage, width, height, positions, distances, kGroup, kRadius, tau);
                if (wiener) {
                    BM3D_WF(numerator, weight, noisy, basic, width, height, group, basicGroup, positions, psdNoise,
                            psdLines, kGroup, true);
                } else {
                    std::fill(std::begin(group), std::end(group), 0.0f);
                    BM3D_HT(numerator, weight, noisy, width, height, group, positions, psdNoise, lambda2, psdLines,
                            kGroup, true);
                }
            }
        }
    };
    pass(noisy, false);
    imageProcessing::Arithmetics::div(numerator, width * 4, weight, width * 4, basic, width * 4, width, height);
    for (std::size_t i = 0; i < n; ++i) {
        numerator[i] = basic[i] * w0;
        weight[i] = w0;
    }
    pass(basic, true);
    imageProcessing::Arithmetics::div(numerator, width * 4, weight, width * 4, dst, dstStride, width, height);
}

void CPUVBM4DDenoiseFilter::denoiseVBM4D(float const* noisy, int noisyStride, float lambdaFactor, float& sigmaRnd,
                                         float& sigmaFpn, float const* psdRnd, float const* psdFpn, bool useFullSearch,
                                         bool restart, float* out, int outStride, float* nucOut, int nucStride,
                                         int width, int height) {
    auto zeroPlane = [width, height](float* plane, int stride) {
        for (int y = 0; y < height; ++y) {
            float* row = reinterpret_cast<float*>(reinterpret_cast<std::uint8_t*>(plane) + static_cast<std::ptrdiff_t>(y) * stride);
            std::fill(row, row + width, 0.0f);
        }
    };
    // A frame under one block has no block position: every block read would fall outside it.
    if (width < kVbmMinimumSide || height < kVbmMinimumSide) {
        copyData(reinterpret_cast<std::uint8_t const*>(noisy), noisyStride, reinterpret_cast<std::uint8_t*>(out),
                 outStride, width, height);
        zeroPlane(nucOut, nucStride);
        return;
    }
    int const slots = getMaxFrames();
    int const window = std::min(slots, std::max(getLatency(), 1));
    std::size_t const n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    quarn::Size const size{width, height};
    bool const sbnuc = getEnableSBNUC();

    // Besides a restart asked for and a cleared filter state, stacks made for another size or
    // number of slots (or not yet made) start again too: they hold no frames of this size, and
    // matching would track blocks through zeros and stale counts.
    bool const fresh =
        restart || !initialized || stackSize_ != size || stackSlots_ != slots || stackFrames_.empty();
    allocateBuffers(width, height, false);
    if (fresh) {
        for (auto* plane : {&stackFrames_, &stackRaw_, &stackNumerator_, &stackWeight_, &stackNucMap_,
                            &stackNucConfidence_, &stackNucIncrement_}) {
            std::fill(plane->begin(), plane->end(), 0.0f);
        }
        framesBuffered = 0;
        nucValid = false;
        float low = 0.0f;
        float high = 0.0f;
        imageProcessing::Reduction::minMax(noisy, noisyStride, low, high, width, height);
        trackedMin = low;
        trackedMax = high;
        stackCounter_ = 0;
        motionCount = 0;
        initialized = true;
        noiseEstimator.reset();
    }
    shiftBuffers(width);
    framesBuffered = std::min(framesBuffered + 1, slots);
    float* raw = stackRaw_.data();
    float* frame = stackFrames_.data();
    copyData(reinterpret_cast<std::uint8_t const*>(noisy), noisyStride, reinterpret_cast<std::uint8_t*>(raw), width * 4,
             width, height);
    std::copy(raw, raw + n, frame);
    if (nucValid && sbnuc) {
        for (std::size_t i = 0; i < n; ++i) frame[i] -= stackNucMap_[i];
        copyData(reinterpret_cast<std::uint8_t const*>(stackNucMap_.data()), width * 4,
                 reinterpret_cast<std::uint8_t*>(nucOut), nucStride, width, height);
    } else {
        zeroPlane(nucOut, nucStride);
    }
    float const w0 = vbmInitialWeight(sigmaRnd, sigmaFpn);
    if (getUseNoiseEstimation()) {
        noiseEstimator.noiseEstimation(frame, width * 4, psdRnd, psdFpn, &sigmaRnd, &sigmaFpn, width, height, restart);
    }
    if (restart) motionDetector.initialize(width, height, sigmaRnd, psdRnd);
    for (std::size_t i = 0; i < n; ++i) {
        stackNumerator_[i] = frame[i] * w0;
        stackWeight_[i] = w0;
    }
    float low = 0.0f;
    float high = 0.0f;
    vbmMinMax(frame, n, low, high);
    trackedMax = 0.3f * high + 0.7f * trackedMax;
    trackedMin = 0.3f * low + 0.7f * trackedMin;
    float threshold = 0.0f;
    float sigmaEff = 0.0f;
    double unusedA = 0.0;
    double searchRadius = 0.0;
    getBMParams(sigmaRnd, sigmaFpn, psdRnd, psdFpn, std::max(trackedMax - trackedMin, kVbmEpsilon), threshold, unusedA,
                sigmaEff, searchRadius);

    if (framesBuffered > 2) {
        std::size_t const anchor = static_cast<std::size_t>(rt_roundd(height / 2.0) - 1) * width +
                                   static_cast<std::size_t>(rt_roundd(width / 2.0) - 1);
        stackNucConfidence_[anchor] = kVbmAnchorConfidence;
        stackNucMap_[anchor] = 0.0f;
        std::fill(stackNucIncrement_.begin(), stackNucIncrement_.end(), 0.0f);
        std::vector<float> const saved = stackNucMap_;

        // The lists are this path's own, sized from the entries written: a list of
        // dimension / step + 1 entries is one short whenever the grid's first entry, its
        // stepped entries and the closing edge entry are all written (width 15, step 8,
        // shift 1: 1, 2 and 8), and the extra entry would land past its end.
        int const step = effectiveStepSize();
        double shift[2];
        GetShift(shift, stackCounter_ - 1, step);
        std::vector<std::int32_t> const columns = vbmUniquePositions(static_cast<int>(shift[0]), step, width - 7);
        std::vector<std::int32_t> const rows = vbmUniquePositions(static_cast<int>(shift[1]), step, height - 7);

        bool gate = false;
        if (sbnuc) {
            bool const motion = motionDetector.detectMotion(stackRaw_.data(), width * 4, stackRaw_.data() + n,
                                                             width * 4, width, height, sigmaRnd, psdRnd, false);
            if (motion) {
                if (motionCount < slots) {
                    ++motionCount;
                } else {
                    gate = true;
                }
            } else {
                motionCount = 0;
            }
        }
        auto const type = getRowColumnDenoiseType();
        bool const rowNoise = type == RowColumnDenoiseType::row;
        int numChunks = 1;
        int chunkSize = 0;
        calculateChunkSize(static_cast<int>(rows.size()), numChunks, chunkSize);
        std::recursive_mutex passMutex;
        TrajectoryPass const pass{static_cast<int>(columns.size()), static_cast<int>(rows.size()), threshold, searchRadius,
                                  chunkSize, width, height, framesBuffered, columns.data(), rows.data(),
                                  stackFrames_.data(), stackNumerator_.data(), stackWeight_.data(),
                                  kVbmThresholdFactor * lambdaFactor, sigmaRnd, sigmaFpn, sigmaEff,
                                  rowNoise ? getSigmaRow() : getSigmaCol(), psdRnd, psdFpn,
                                  rowNoise ? psdLineRow : psdLineCol, stackRaw_.data(), stackNucMap_.data(),
                                  stackNucConfidence_.data(), stackNucIncrement_.data(), &passMutex, slots, gate};
        if (useFullSearch) {
            cv::parallel_for_(cv::Range(0, numChunks), ParallelBlockMatchFull(pass), -1);
        } else {
            cv::parallel_for_(cv::Range(0, numChunks), ParallelBlockMatchFast(pass), -1);
        }
        std::size_t covered = 0;
        for (std::size_t i = 0; i < n; ++i) {
            float const sum = stackNucConfidence_[i] + stackNucIncrement_[i];
            covered += sum != 0.0f ? 1 : 0;
            stackNucConfidence_[i] = std::min(sum, kVbmAnchorConfidence) * 0.9f;
        }
        float const damping = getNucDampingFactor();
        float const anchorOffset = stackNucMap_[anchor];
        for (std::size_t i = 0; i < n; ++i) {
            stackNucMap_[i] = damping * saved[i] + (1.0f - damping) * (stackNucMap_[i] - anchorOffset);
        }
        nucValid = static_cast<double>(covered) > 0.95 * static_cast<double>(n);
    }
    ++stackCounter_;
    if (stackCounter_ < window) {
        zeroPlane(out, outStride);
    } else {
        std::size_t const slot = static_cast<std::size_t>(window - 1) * n;
        imageProcessing::Arithmetics::div(stackNumerator_.data() + slot, width * 4, stackWeight_.data() + slot,
                                          width * 4, out, outStride, width, height);
    }
}

void CPUVBM4DDenoiseFilter::generatePSDs(CPUBuffer const* frame, bool& ready) {
    ready = false;
    if (frame == nullptr) return;
    // The generator refuses every frame of a size other than the one its cycle and histories
    // were made for, so a kept generator would fail each frame after a size change for good:
    // a new size starts a new generator.
    if (psdGenerator && (frame->width != psdGeneratorSize_.width || frame->height != psdGeneratorSize_.height)) {
        psdGenerator.reset();
    }
    if (!psdGenerator) {
        psdGenerator = std::make_unique<GeneratePSD>();
        psdGenerator->setNumPSDFrames(numPsdFrames);
        psdGeneratorSize_ = {frame->width, frame->height};
    }
    PSDs psds;
    psds.sigmaFpn = psds.sigmaRnd = psds.sigmaRow = psds.sigmaCol = 1.0f;
    psdGenerator->generatePSDsWithRowCol(*frame, psds, ready);
    if (ready) {
        setParameter(Parameter("sigmaRnd", psds.sigmaRnd));
        setParameter(Parameter::fromBlob("psdRnd", psds.psdRnd, sizeof psds.psdRnd));
        setParameter(Parameter("sigmaFpn", psds.sigmaFpn));
        setParameter(Parameter::fromBlob("psdFpn", psds.psdFpn, sizeof psds.psdFpn));
        psdEstimationRequested = false;
        reset();
    }
    lastWidth = frame->width;
    lastHeight = frame->height;
}

void CPUVBM4DDenoiseFilter::allocateBuffers(int width, int height, bool) {
    quarn::Size const size{width, height};
    int const slots = getMaxFrames();
    if (size == stackSize_ && slots == stackSlots_ && !stackFrames_.empty()) return;
    std::size_t const n = static_cast<std::size_t>(std::max(width, 0)) * static_cast<std::size_t>(std::max(height, 0));
    std::size_t const stack = n * static_cast<std::size_t>(slots);
    for (auto* plane : {&stackFrames_, &stackRaw_, &stackNumerator_, &stackWeight_}) plane->assign(stack, 0.0f);
    for (auto* plane : {&stackNucMap_, &stackNucConfidence_, &stackNucIncrement_}) plane->assign(n, 0.0f);
    stackSize_ = size;
    stackSlots_ = slots;
}

void CPUVBM4DDenoiseFilter::shiftBuffers(int width) {
    // Frames of another row length would not line up with the stacks' frames, and a wider one
    // would move data past the stacks' end: only the stacks' own width moves anything. The
    // frames moved are the stacks' own slot count less one, not maxFrames less one: a maxFrames
    // raised since the stacks were made would move frames past their end.
    if (stackSlots_ < 2 || width != stackSize_.width || stackFrames_.empty()) return;
    std::size_t const n = static_cast<std::size_t>(stackSize_.width) * static_cast<std::size_t>(stackSize_.height);
    for (auto* stack : {&stackFrames_, &stackRaw_, &stackNumerator_, &stackWeight_}) {
        std::copy_backward(stack->begin(), stack->end() - static_cast<std::ptrdiff_t>(n), stack->end());
    }
}

void CPUVBM4DDenoiseFilter::getBMParams(float sigmaRnd, float sigmaFpn, float const* psdRnd, float const* psdFpn,
                                        float range, float& threshold, double& a, float& sigmaEff, double& b) {
    sigmaEff = vbmEffectiveNoise(sigmaRnd, sigmaFpn, psdRnd, psdFpn, kVbmPsdWeights);
    threshold = vbmMatchThreshold(sigmaEff, range);
    a = 5.0;
    b = 8.0;
}

void CPUVBM4DDenoiseFilter::getColsAndRowsParams(float* rowList, float* columnList, int& rowCount, int& columnCount,
                                                 int height, int width, double frame, double step) {
    double shift[2];
    getShift(frame - 2.0, shift, step);
    // A step below 1 is taken as 1: the list would never reach its end and grow until memory
    // runs out.
    int const stride = std::max(static_cast<int>(step), 1);
    std::vector<std::int32_t> const columns = vbmUniquePositions(static_cast<int>(shift[0]), stride, width - 7);
    std::vector<std::int32_t> const rows = vbmUniquePositions(static_cast<int>(shift[1]), stride, height - 7);
    std::copy(columns.begin(), columns.end(), columnList);
    std::copy(rows.begin(), rows.end(), rowList);
    columnCount = static_cast<int>(columns.size());
    rowCount = static_cast<int>(rows.size());
}

void CPUVBM4DDenoiseFilter::getShift(double frame, double out[2], double step) {
    GetShift(out, frame, std::min(step, 16.0));
}

void CPUVBM4DDenoiseFilter::VBM4D_init() {
    for (auto* array : {&frameWindow, &rawWindow, &numeratorWindow, &weightWindow, &nucMap, &nucConfidence}) {
        *array = detail::newEmxReal32(2);
    }
    slotOrder = detail::newEmxInt32(1);
    stateAllocated = false;
}

void CPUVBM4DDenoiseFilter::VBM4D_initialize() {
    VBM4D_init();
    arraysCreated = true;
}

void CPUVBM4DDenoiseFilter::VBM4D_free() {
    for (auto* array : {&frameWindow, &rawWindow, &numeratorWindow, &weightWindow, &nucMap, &nucConfidence}) {
        array->reset();
    }
    slotOrder.reset();
    stateAllocated = false;
}

void CPUVBM4DDenoiseFilter::VBM4D_terminate() {
    VBM4D_free();
    arraysCreated = false;
}

void CPUVBM4DDenoiseFilter::cleanup() {
    VBM4D_terminate();
    for (auto* buffer : {&inputF32, &outputF32, &nucImage, &packedInput_, &packedOutput_, &bm3dNumerator_,
                         &bm3dWeight_}) {
        *buffer = CPUBuffer();
    }
    for (auto* stack : {&stackFrames_, &stackRaw_, &stackNumerator_, &stackWeight_, &stackNucMap_,
                        &stackNucConfidence_, &stackNucIncrement_}) {
        std::vector<float>().swap(*stack);
    }
    stackSize_ = {};
    stackSlots_ = 0;
    for (auto& list : stepWorkArrays) list.reset();
}

std::vector<std::int32_t> CPUVBM4DDenoiseFilter::eml_integer_colon_dispatcher(int first, int step, int last) {
    std::vector<std::int32_t> values;
    if (step == 0 || (step > 0 && first > last) || (step < 0 && first < last)) return values;
    // In 64 bits, so that a range reaching the ends of int32 neither overflows nor loops.
    std::int64_t const count = (static_cast<std::int64_t>(last) - first) / step + 1;
    values.reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) values.push_back(static_cast<std::int32_t>(first + i * step));
    return values;
}

float CPUVBM4DDenoiseFilter::maximum(float const* values, std::size_t count) {
    if (count == 0) return 0.0f;
    return *std::max_element(values, values + count);
}

double CPUVBM4DDenoiseFilter::rt_roundd(double value) {
    if (!(std::fabs(value) < 4503599627370496.0)) return value;
    if (value >= 0.5) return std::floor(value + 0.5);
    if (value > -0.5) return value * 0.0;
    return std::ceil(value - 0.5);
}

void CPUVBM4DDenoiseFilter::getMaskFastSearch(short lastWinner, short mask[9]) {
    ParallelBlockMatch::getMaskFastSearch(lastWinner, mask);
}

float CPUVBM4DDenoiseFilter::fastSearch(int frameIndex, float const* frames, int width, int height,
                                        float const* referenceBlock, float bestDistance, double searchRadius,
                                        int position[2]) {
    return ParallelBlockMatch::fastSearch(frameIndex, frames, width, height, referenceBlock, bestDistance,
                                          searchRadius, position);
}

float CPUVBM4DDenoiseFilter::fullSearch(int frameIndex, float const* frames, int width, int height,
                                        float const* referenceBlock, float bestDistance, double searchRadius,
                                        int position[2]) {
    return ParallelBlockMatch::fullSearch(frameIndex, frames, width, height, referenceBlock, bestDistance,
                                          searchRadius, position);
}

void CPUVBM4DDenoiseFilter::blockMatchingFast(float const* frames, int width, int height, int* pos, float* dist,
                                              float threshold, double searchRadius, int framesBuffered, int numSlots,
                                              int futureFrames, std::int32_t const* slotOrder) {
    ParallelBlockMatch::blockMatchingFast(frames, width, height, pos, dist, threshold, searchRadius, framesBuffered,
                                          numSlots, futureFrames, slotOrder);
}

void CPUVBM4DDenoiseFilter::blockMatchingFull(float const* frames, int width, int height, int* pos, float* dist,
                                              float threshold, double searchRadius, int framesBuffered, int numSlots,
                                              int futureFrames, std::int32_t const* slotOrder) {
    ParallelBlockMatch::blockMatchingFull(frames, width, height, pos, dist, threshold, searchRadius, framesBuffered,
                                          numSlots, futureFrames, slotOrder);
}

bool CPUVBM4DDenoiseFilter::VBM4D_HTOptimized(float* numerator, float* weights, float const* frames, int width,
                                              int height, float* group, int const* pos, float thresholdFactor,
                                              float sigmaRnd, float sigmaFpn, float sigmaCol, float sigmaRow,
                                              float const* psdRnd, float const* psdFpn, int numSlots, int futureFrames,
                                              std::int32_t const* slotOrder, int latency) {
    return ParallelBlockMatch::VBM4D_HTOptimized(numerator, weights, frames, width, height, group, pos,
                                                 thresholdFactor, sigmaRnd, sigmaFpn, sigmaCol, sigmaRow, psdRnd,
                                                 psdFpn, numSlots, futureFrames, slotOrder, latency, nullptr);
}

void CPUVBM4DDenoiseFilter::mvbnucOptimized(float const* rawWindow, float* nucMap, float const* nucConfidence,
                                            float* nucIncrement, int width, int height, int const* pos,
                                            float const* dist, float matchThreshold, float sigmaEff, int numSlots,
                                            int futureFrames, std::int32_t const* slotOrder) {
    ParallelBlockMatch::mvbnucOptimized(rawWindow, nucMap, nucConfidence, nucIncrement, width, height, pos, dist,
                                        matchThreshold, sigmaEff, numSlots, futureFrames, slotOrder);
}

float CPUVBM4DDenoiseFilter::calculateCurrentDistance(float const* image, int width, int row, int column,
                                                      float const* block) {
    return blockMatching::blockDistance(image, width, row, column, block);
}

void CPUVBM4DDenoiseFilter::extract8x8ReferenceBlock(float const* image, int width, int row, int column,
                                                     float* block) {
    blockMatching::copyBlock(image, width, row, column, block);
}

}  // namespace quarn::filterChain
