/*
 * Keeps the settings of the video denoiser and decides which changes force it to restart. Setters
 * whose value shapes the temporal state call reset(), which clears `initialized` for the
 * implementation to notice at its next frame; the others only store their value. Each sigma exists
 * twice, as a working value that the implementation may replace and as the user's value that
 * resetSigma() restores. The four PSD setters share replacePsd(), and the getters share psdSpan(),
 * which also covers tables that were never given.
 */
#include "core/filterchain/interfaces/denoise/VBM4DDenoiseFilter.h"

#include <cstddef>
#include <stdexcept>

#include "core/filterchain/interfaces/detail/AlignedFloats.h"

namespace quarn::filterChain {
namespace {

constexpr std::size_t kVbm4dPsdValues = 64;
// This pair repeats the initial values of the working and user sigmas in the header, so
// resetSigma(true) gives the same numbers as an untouched filter; keep them equal.
constexpr float kVbm4dSigmaRnd = 14.593f;
constexpr float kVbm4dSigmaFpn = 11.3559f;

// The working sigmas for frames of another size than 120 × 160.
constexpr float kVbm4dOtherSigmaRnd = 16.1813f;
constexpr float kVbm4dOtherSigmaFpn = 10.458f;

// The frames of a window of maxFrames before and after the frame being denoised.
struct Vbm4dWindowSplit {
    int past;
    int future;
};

// The past frames, the future frames and the current one add up to maxFrames: 4 gives 1 + 2 + 1.
// The caller must have checked that maxFrames is at least 1, since 0 would reach the default case
// and give -3 past frames.
Vbm4dWindowSplit splitVbm4dWindow(int maxFrames) {
    switch (maxFrames) {
        case 1:
            return {0, 0};
        case 2:
            return {1, 0};
        case 3:
            return {1, 1};
        case 4:
            return {1, 2};
        // From 5 frames on, the future part stays at 2 and only the past grows: 5 gives {2, 2} and
        // 8 gives {5, 2}. The latter must match the initial pastFrames and futureFrames in the
        // header.
        default:
            return {maxFrames - 3, 2};
    }
}

}  // namespace

// clang-format off
float const psdLineRow[64] = {
    0, 0, 0, 0, 0, 0, 0, 0,
    1, 0, 0, 0, 0, 0, 0, 0,
    1, 0, 0, 0, 0, 0, 0, 0,
    1, 0, 0, 0, 0, 0, 0, 0,
    1, 0, 0, 0, 0, 0, 0, 0,
    1, 0, 0, 0, 0, 0, 0, 0,
    1, 0, 0, 0, 0, 0, 0, 0,
    1, 0, 0, 0, 0, 0, 0, 0,
};

// The transpose of psdLineRow: the ones are at indices 1 to 7 here, and at 8, 16 and so on up to
// 56 there.
float const psdLineCol[64] = {
    0, 1, 1, 1, 1, 1, 1, 1,
    0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0,
};
// clang-format on

char const* VBM4DDenoiseFilter::getInterfaceName() { return "VBM4DDenoiseFilter"; }

VBM4DDenoiseFilter::VBM4DDenoiseFilter(EnumFlags<DeviceType> deviceTypes, EnumFlags<PixelType> pixelTypes)
    : input_(addInputPin("input", this, deviceTypes, pixelTypes, {})),
      output_(addOutputPin("output", this, deviceTypes, pixelTypes, {})) {
    setName(getInterfaceName());
    input_->forwardOnInactiveFilterTo(output_);
    using Self = VBM4DDenoiseFilter;
    // Registration order is the index order listed in the header, so a new parameter belongs at
    // the end if existing indices are to stay.
    auto& registry = getParameterRegistry();
    registry.registerParameter("stepSize", this, &Self::getStepSize, &Self::setStepSize);
    registry.registerParameter("lambdaFactor", this, &Self::getLambdaFactor, &Self::setLambdaFactor);
    registry.registerParameter("sigmaRnd", this, &Self::getSigmaRnd, &Self::setSigmaRnd);
    registry.registerParameter("sigmaFpn", this, &Self::getSigmaFpn, &Self::setSigmaFpn);
    registry.registerParameter("maxFrames", this, &Self::getMaxFrames, &Self::setMaxFrames);
    registry.registerParameter("enableSBNUC", this, &Self::getEnableSBNUC, &Self::setEnableSBNUC);
    registry.registerParameter("psdRnd", this, &Self::getPsdRnd, &Self::setPsdRnd);
    registry.registerParameter("psdFpn", this, &Self::getPsdFpn, &Self::setPsdFpn);
    registry.registerParameter("latency", this, &Self::getLatency, &Self::setLatency);
    registry.registerParameter("useNoiseEstimation", this, &Self::getUseNoiseEstimation,
                               &Self::setUseNoiseEstimation);
    registry.registerParameter("rowColDenoiseType", this, &Self::getRowColumnDenoiseType,
                               &Self::setRowColumnDenoiseType);
    registry.registerParameter("sigmaRow", this, &Self::getSigmaRow, &Self::setSigmaRow);
    registry.registerParameter("sigmaCol", this, &Self::getSigmaCol, &Self::setSigmaCol);
    registry.registerParameter("nucDampingFactor", this, &Self::getNucDampingFactor, &Self::setNucDampingFactor);
    registry.registerParameter("psdRow", this, &Self::getPsdRow, &Self::setPsdRow);
    registry.registerParameter("psdCol", this, &Self::getPsdCol, &Self::setPsdCol);
    registry.registerParameter("doFullSearch", this, &Self::getDoFullSearch, &Self::setDoFullSearch);

    // The default line tables pass through the setters by name, as a pipeline would set them.
    setParameter(Parameter::fromBlob("psdRow", psdLineRow, sizeof psdLineRow));
    // Writing by name works only after the registrations above. The setter ends in reset(), and
    // during construction that virtual call runs this class's version, not an override in a
    // derived class. psdRnd and psdFpn are left absent.
    setParameter(Parameter::fromBlob("psdCol", psdLineCol, sizeof psdLineCol));
}

VBM4DDenoiseFilter::~VBM4DDenoiseFilter() = default;

char const* VBM4DDenoiseFilter::getDescription() const {
    return "A filter that performs denoising on noisy video input";
}

void VBM4DDenoiseFilter::setStepSize(int stepSize) {
    if (!updateParameter(stepSize_, stepSize)) return;
    // Frees the arrays, since their contents fit only the old step size. This is the reset() of
    // each block, not the filter's, so the temporal state survives.
    for (auto& array : stepWorkArrays) array.reset();
}

void VBM4DDenoiseFilter::setLambdaFactor(float lambdaFactor) { updateParameter(lambdaFactor_, lambdaFactor); }

void VBM4DDenoiseFilter::setSigmaRnd(float sigmaRnd) {
    updateParameter(sigmaRnd_, sigmaRnd);
    // Done even when updateParameter() finds no change. After resetSigma(false) the working value
    // is 16.1813; a user who then sets 16.1813 changes nothing there, yet without this line
    // resetSigma() would go back to 14.593.
    userSigmaRnd = sigmaRnd;
}

void VBM4DDenoiseFilter::setSigmaFpn(float sigmaFpn) {
    updateParameter(sigmaFpn_, sigmaFpn);
    userSigmaFpn = sigmaFpn;
}

void VBM4DDenoiseFilter::setMaxFrames(int maxFrames) {
    // Checked before anything is stored, so a refused value leaves the window and the denoiser's
    // state untouched.
    if (maxFrames < 1 || maxFrames > 8) throw std::out_of_range("Value is out of range, must be within 1 - 8");
    // An unchanged value returns before the split is computed, so setting the default 8 on a new
    // filter relies on the header's initial split.
    if (!updateParameter(maxFrames_, maxFrames)) return;
    Vbm4dWindowSplit const split = splitVbm4dWindow(maxFrames);
    pastFrames = split.past;
    futureFrames = split.future;
    initialized = false;
    reset();
}

void VBM4DDenoiseFilter::setEnableSBNUC(bool enableSBNUC) {
    if (updateParameter(enableSBNUC_, enableSBNUC)) reset();
}

void VBM4DDenoiseFilter::setLatency(int latency) {
    if (latency < 0 || latency > 7) throw std::out_of_range("Value is out of range, must be within 0 - 7");
    if (updateParameter(latency_, latency)) reset();
}

void VBM4DDenoiseFilter::setUseNoiseEstimation(bool useNoiseEstimation) {
    if (updateParameter(useNoiseEstimation_, useNoiseEstimation)) reset();
}

// Stored without a reset(), as are lambdaFactor, the row and column sigmas and nucDampingFactor:
// changing them does not restart the denoiser.
void VBM4DDenoiseFilter::setRowColumnDenoiseType(RowColumnDenoiseType type) {
    updateParameter(rowColumnDenoiseType_, type);
}

void VBM4DDenoiseFilter::setSigmaRow(float sigmaRow) { updateParameter(sigmaRow_, sigmaRow); }

void VBM4DDenoiseFilter::setSigmaCol(float sigmaCol) { updateParameter(sigmaCol_, sigmaCol); }

void VBM4DDenoiseFilter::setNucDampingFactor(float nucDampingFactor) {
    updateParameter(nucDampingFactor_, nucDampingFactor);
}

void VBM4DDenoiseFilter::setDoFullSearch(bool doFullSearch) {
    if (updateParameter(doFullSearch_, doFullSearch)) reset();
}

void VBM4DDenoiseFilter::setPsdRnd(quarn::span<float const> psd) { replacePsd(psdRnd_, psd); }

void VBM4DDenoiseFilter::setPsdFpn(quarn::span<float const> psd) { replacePsd(psdFpn_, psd); }

void VBM4DDenoiseFilter::setPsdRow(quarn::span<float const> psd) { replacePsd(psdRow_, psd); }

void VBM4DDenoiseFilter::setPsdCol(quarn::span<float const> psd) { replacePsd(psdCol_, psd); }

// Writes the fields directly, because the setters would overwrite the user's sigmas, which
// resetSigma() needs later.
void VBM4DDenoiseFilter::resetSigma(bool builtInFor120x160) {
    sigmaFpn_ = builtInFor120x160 ? kVbm4dSigmaFpn : kVbm4dOtherSigmaFpn;
    sigmaRnd_ = builtInFor120x160 ? kVbm4dSigmaRnd : kVbm4dOtherSigmaRnd;
}

void VBM4DDenoiseFilter::resetSigma() {
    sigmaFpn_ = userSigmaFpn;
    sigmaRnd_ = userSigmaRnd;
}

void VBM4DDenoiseFilter::reset() {
    initialized = false;
    setDirty(true);
}

quarn::span<float const> VBM4DDenoiseFilter::psdSpan(detail::AlignedFloats const& psd) {
    // An absent table gives an empty span rather than 64 values over nothing.
    if (!psd) return {};
    return {psd.get(), kVbm4dPsdValues};
}

// Stricter than a setter that ignores empty input: the empty span a getter returns for an absent
// table is refused here, so a table once given can be replaced but not removed.
void VBM4DDenoiseFilter::replacePsd(detail::AlignedFloats& table, quarn::span<float const> psd) {
    if (psd.data() == nullptr || psd.size() != kVbm4dPsdValues) {
        throw std::invalid_argument("The input data is null or the size differs from sizeof(float) * 64");
    }
    // The new block is filled before the old one is freed, so std::bad_alloc leaves the stored
    // table intact. Spans handed out earlier by the getter become invalid.
    table = detail::copyToAlignedFloats(psd.data(), kVbm4dPsdValues);
    reset();
    // reset() is virtual; marking the filter here as well holds whatever an override does.
    setDirty(true);
}

}  // namespace quarn::filterChain
