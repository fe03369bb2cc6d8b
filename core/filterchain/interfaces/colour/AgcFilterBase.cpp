/*
 * Keeps the settings of a gain control filter, lays out its palette and isotherm tables, and turns
 * histogram counts into the parameters of a tone curve. Setters write through updateParameter and,
 * on a change, refresh derived values or clear initialized_ so that the gain control starts again.
 * retriveFormatPointers has to accept a frame before the methods that need one can run, since they
 * work on pointers into that frame. createScale prepares the scale, and deliverScale later draws
 * it if it is pending and sends it out. transferFunctionGeneration drives the curve through a
 * fixed sequence of hooks around countBins and convertToBinIndex.
 */
#include "core/filterchain/interfaces/colour/AgcFilterBase.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/ColorLut.h"
#include "core/filterchain/ConversionFilter.h"
#include "core/filterchain/ParametersObject.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/detail/LoggedFailure.h"
#include "core/filterchain/filters/FilterBufferSinkConnector.h"
#include "core/formats/BasicData.h"
#include "core/formats/Frame.h"
#include "core/formats/Isotherms.h"
#include "core/formats/Palettedata.h"
#include "core/imageprocessing/ColorSpaceConverter.h"
#include "legacy/platform/ColorSpace.h"

namespace quarn::filterChain {

namespace {

// Upper bound for both bin count and bin width. It is also their product after setNumBins, so the
// bins together span the 65536 values of a 16-bit signal.
constexpr float kAgcBinLimit = 65536.0f;

// Refuses a bin count or width that is not finite or outside [1, 65536].
void checkAgcBinRange(char const* setter, float value) {
    // The range is tested positively and then negated because comparisons with NaN are false:
    // written as value < 1 || value > limit, NaN would pass.
    if (!(value >= 1.0f && value <= kAgcBinLimit)) {
        throw std::out_of_range(std::string("value of ") + setter + " is out of range, must be within: [1, 65536]");
    }
}

// Truncates toward zero, saturating at the int range; NaN gives 0.
int agcSaturatedInt(float value) {
    // NaN needs its own test, since it fails both comparisons below and converting it to int is
    // undefined behaviour.
    if (std::isnan(value)) return 0;
    // As a float the largest int rounds up to 2147483648, which no longer fits an int. The >=
    // therefore has to catch equality too, before the cast.
    if (value >= static_cast<float>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    if (value <= static_cast<float>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

// Takes 64 bits so that callers can add or subtract int values without overflow and bring the
// result back into range here.
int agcClampedInt(std::int64_t value) {
    return static_cast<int>(std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(),
                                                     std::numeric_limits<int>::max()));
}

int agcClampedSignal(int value) { return std::clamp(value, 0, 65535); }

// Rounds half away from zero and clamps to a byte.
std::uint8_t agcRampLuma(float value) {
    return static_cast<std::uint8_t>(std::clamp(std::round(value), 0.0f, 255.0f));
}

}  // namespace

// scaleImage_ and scaleParameters_ start as empty objects rather than null, because deliverScale
// dereferences them without a test and may run before createScale has filled them.
AgcFilterBase::AgcFilterBase(EnumFlags<DeviceType> inputDeviceTypes, EnumFlags<DeviceType> irDeviceTypes)
    : AgcFilter(inputDeviceTypes, irDeviceTypes),
      agcData_(createDefaultAgcData()),
      scaleImage_(std::make_unique<CPUBuffer>()),
      scaleParameters_(std::make_unique<ParametersObject>(std::vector<Parameter>{})) {
    auto& registry = getParameterRegistry();
    // The accessors below are named as members of AgcFilter, so the object is passed under that
    // type as well.
    AgcFilter* const self = this;
    registry.registerParameter("useOldAGC", self, &AgcFilter::getUseOldAGC, &AgcFilter::setUseOldAGC);
    registry.registerParameter("numBins", self, &AgcFilter::getNumBins, &AgcFilter::setNumBins);
    registry.registerParameter("binWidth", self, &AgcFilter::getBinWidth, &AgcFilter::setBinWidth);
    registry.registerParameter("binDepth", self, &AgcFilter::getBinDepth, &AgcFilter::setBinDepth);
    registry.registerParameter("detailHeadroom", self, &AgcFilter::getDetailHeadroom,
                               &AgcFilter::setDetailHeadroom);
    registry.registerParameter("maxDrOut", self, &AgcFilter::getMaxDrOut, &AgcFilter::setMaxDrOut);
    registry.registerParameter("drOut", self, &AgcFilter::getDrOut, &AgcFilter::setDrOut);
    registry.registerParameter("maxGain", self, &AgcFilter::getMaxGain, &AgcFilter::setMaxGain);
    registry.registerParameter("percentPerBin", self, &AgcFilter::getPercentPerBin, &AgcFilter::setPercentPerBin);
    registry.registerParameter("linearPercent", self, &AgcFilter::getLinearPercent, &AgcFilter::setLinearPercent);
    registry.registerParameter("df", self, &AgcFilter::getDf, &AgcFilter::setDf);
    registry.registerParameter("histSum", self, &AgcFilter::getHistSum, &AgcFilter::setHistSum);
    registry.registerParameter("gamma", self, &AgcFilter::getGamma, &AgcFilter::setGamma);
    registry.registerParameter("outlierPercent", self, &AgcFilter::getOutlierPercent,
                               &AgcFilter::setOutlierPercent);
    registry.registerParameter("firstBin", self, &AgcFilter::getFirstBin, &AgcFilter::setFirstBin);
    registry.registerParameter("lastBin", self, &AgcFilter::getLastBin, &AgcFilter::setLastBin);
    registry.registerParameter("saturationLev", self, &AgcFilter::getSaturationLev, &AgcFilter::setSaturationLev);
    registry.registerParameter("isStreaming", self, &AgcFilter::isStreaming, &AgcFilter::setIsStreaming);
    registry.registerParameter("useEntireSpan", self, &AgcFilter::getUseEntireSpan, &AgcFilter::setUseEntireSpan);
    registry.registerParameter("useDDE", self, &AgcFilter::getUseDDE, &AgcFilter::setUseDDE);
    registry.registerParameter("d2br", self, &AgcFilter::getD2br, &AgcFilter::setD2br);
    registry.registerParameter("useMultiFrameHistogram", self, &AgcFilter::getUseMultiFrameHistogram,
                               &AgcFilter::setUseMultiFrameHistogram);
    registry.registerParameter("frameDepth", self, &AgcFilter::getFrameDepth, &AgcFilter::setFrameDepth);
    registry.registerParameter("createLUT", self, &AgcFilter::getCreateLUT, &AgcFilter::setCreateLUT);
    registry.registerParameter("smoothingFactor", self, &AgcFilter::getSmoothingFactor,
                               &AgcFilter::setSmoothingFactor);
    registry.registerParameter("roiX", self, &AgcFilter::getRoiX, &AgcFilter::setRoiX);
    registry.registerParameter("roiY", self, &AgcFilter::getRoiY, &AgcFilter::setRoiY);
    registry.registerParameter("roiWidth", self, &AgcFilter::getRoiWidth, &AgcFilter::setRoiWidth);
    registry.registerParameter("roiHeight", self, &AgcFilter::getRoiHeight, &AgcFilter::setRoiHeight);
    registry.registerParameter("guidedFilterDownscaleFactor", self, &AgcFilter::getGuidedFilterDownscaleFactor,
                               &AgcFilter::setGuidedFilterDownscaleFactor);
    registry.registerParameter("useEntropy", self, &AgcFilter::getUseEntropy, &AgcFilter::setUseEntropy);
    registry.registerParameter("outputColorSpace", self, &AgcFilter::getOutputColorSpace,
                               &AgcFilter::setOutputColorSpace);
    registry.registerParameter("agcMode", self, &AgcFilter::getAgcMode, &AgcFilter::setAgcMode);
}

// Defined here, where the buffer and parameter types are included, because unique_ptr needs the
// complete type to delete what it owns.
AgcFilterBase::~AgcFilterBase() = default;

// --- Settings -------------------------------------------------------------------------------

float AgcFilterBase::getNumBins() const { return agcData_->numBins; }

// The count decides the width: 1024 bins give a width of 64 and a lastBin of 1024. Both are
// overwritten on a change, so a caller that wants its own width or last bin must set it after the
// count. Setting the same count again leaves them alone.
void AgcFilterBase::setNumBins(float numBins) {
    checkAgcBinRange("setNumBins", numBins);
    if (!updateParameter(agcData_->numBins, numBins)) return;
    agcData_->binWidth = kAgcBinLimit / numBins;
    agcData_->lastBin = numBins;
}

float AgcFilterBase::getBinWidth() const { return agcData_->binWidth; }

// Changes the width alone. numBins and lastBin stay as they are, so count times width need not be
// 65536 afterwards.
void AgcFilterBase::setBinWidth(float binWidth) {
    checkAgcBinRange("setBinWidth", binWidth);
    updateParameter(agcData_->binWidth, binWidth);
}

float AgcFilterBase::getBinDepth() const { return agcData_->binDepth; }
void AgcFilterBase::setBinDepth(float binDepth) { updateParameter(agcData_->binDepth, binDepth); }

float AgcFilterBase::getDetailHeadroom() const { return agcData_->detailHeadroom; }

void AgcFilterBase::setDetailHeadroom(float headroom) {
    if (updateParameter(agcData_->detailHeadroom, headroom)) {
        // The headroom is taken off twice, so a maxDrOut of 256 with a headroom of 8 leaves a
        // drOut of 240. This replaces a value given to setDrOut earlier.
        agcData_->drOut = agcData_->maxDrOut - 2.0f * agcData_->detailHeadroom;
    }
}

float AgcFilterBase::getMaxDrOut() const { return agcData_->maxDrOut; }

void AgcFilterBase::setMaxDrOut(float maxDrOut) {
    if (updateParameter(agcData_->maxDrOut, maxDrOut)) {
        agcData_->drOut = agcData_->maxDrOut - 2.0f * agcData_->detailHeadroom;
    }
}

float AgcFilterBase::getDrOut() const { return agcData_->drOut; }
// Lasts until detailHeadroom or maxDrOut next changes, which also happens when a palette with
// another number of colours is read.
void AgcFilterBase::setDrOut(float drOut) { updateParameter(agcData_->drOut, drOut); }

float AgcFilterBase::getMaxGain() const { return agcData_->maxGain; }

// NaN is raised to 0.05 as well: the gain limit and the tone curve it feeds would turn every
// table entry into NaN.
void AgcFilterBase::setMaxGain(float maxGain) {
    updateParameter(agcData_->maxGain, maxGain >= 0.05f ? maxGain : 0.05f);
}

float AgcFilterBase::getPercentPerBin() const { return agcData_->percentPerBin; }
void AgcFilterBase::setPercentPerBin(float percent) { updateParameter(agcData_->percentPerBin, percent); }

float AgcFilterBase::getLinearPercent() const { return agcData_->linearPercent; }
void AgcFilterBase::setLinearPercent(float percent) { updateParameter(agcData_->linearPercent, percent); }

float AgcFilterBase::getDf() const { return agcData_->df; }
void AgcFilterBase::setDf(float df) { updateParameter(agcData_->df, df); }

float AgcFilterBase::getHistSum() const { return agcData_->histSum; }
void AgcFilterBase::setHistSum(float histSum) { updateParameter(agcData_->histSum, histSum); }

float AgcFilterBase::getGamma() const { return agcData_->gamma; }
// NaN is raised to 0.05, as for maxGain.
void AgcFilterBase::setGamma(float gamma) { updateParameter(agcData_->gamma, gamma >= 0.05f ? gamma : 0.05f); }

float AgcFilterBase::getOutlierPercent() const { return agcData_->outlierPercent; }
void AgcFilterBase::setOutlierPercent(float percent) { updateParameter(agcData_->outlierPercent, percent); }

float AgcFilterBase::getFirstBin() const { return agcData_->firstBin; }
void AgcFilterBase::setFirstBin(float firstBin) { updateParameter(agcData_->firstBin, firstBin); }

float AgcFilterBase::getLastBin() const { return agcData_->lastBin; }
void AgcFilterBase::setLastBin(float lastBin) { updateParameter(agcData_->lastBin, lastBin); }

float AgcFilterBase::getSaturationLev() const { return agcData_->saturationLev; }
void AgcFilterBase::setSaturationLev(float level) { updateParameter(agcData_->saturationLev, level); }

bool AgcFilterBase::isStreaming() const { return streaming_; }

void AgcFilterBase::setIsStreaming(bool streaming) {
    // Cleared on a real change alone, so writing the same value again does not restart the gain
    // control.
    if (updateParameter(streaming_, streaming)) initialized_ = false;
}

bool AgcFilterBase::getUseEntireSpan() const { return useEntireSpan_; }

void AgcFilterBase::setUseEntireSpan(bool useEntireSpan) {
    if (updateParameter(useEntireSpan_, useEntireSpan)) initialized_ = false;
}

int AgcFilterBase::getFrameDepth() const { return frameDepth_; }

void AgcFilterBase::setFrameDepth(int frameDepth) {
    if (updateParameter(frameDepth_, frameDepth)) initialized_ = false;
}

// Detail enhancement and entropy are not flags of their own but readings of agcMode_, so the two
// can't both be on.
bool AgcFilterBase::getUseDDE() const { return agcMode_ == AgcMode::detailEnhancement; }

void AgcFilterBase::setUseDDE(bool useDde) {
    if (useDde) {
        setAgcMode(AgcMode::detailEnhancement);
    } else if (getAgcMode() != AgcMode::entropy) {
        // Reached when the mode is not entropy: switching detail enhancement off must not end an
        // entropy mode that was chosen separately. setUseEntropy protects detail enhancement in
        // the same way.
        setAgcMode(AgcMode::histogram);
    }
}

float AgcFilterBase::getD2br() const { return agcData_->d2br; }
void AgcFilterBase::setD2br(float d2br) { updateParameter(agcData_->d2br, d2br); }

bool AgcFilterBase::getUseMultiFrameHistogram() const { return useMultiFrameHistogram_; }

void AgcFilterBase::setUseMultiFrameHistogram(bool useMultiFrame) {
    if (updateParameter(useMultiFrameHistogram_, useMultiFrame)) {
        initialized_ = false;
        // The frame position starts over, so a run of frames begun under the other setting isn't
        // continued halfway.
        frameIndex_ = 0;
    }
}

bool AgcFilterBase::getCreateLUT() const { return createLut_; }

void AgcFilterBase::setCreateLUT(bool createLut) {
    if (!updateParameter(createLut_, createLut)) return;
    initialized_ = false;
    // The pin follows the flag, so a table is offered downstream while createLut_ asks for one.
    getOutputLutPin()->setActive(createLut);
}

float AgcFilterBase::getSmoothingFactor() const { return agcData_->smoothingFactor; }
void AgcFilterBase::setSmoothingFactor(float factor) { updateParameter(agcData_->smoothingFactor, factor); }

int AgcFilterBase::getRoiX() const { return roiX_; }
void AgcFilterBase::setRoiX(int x) { updateParameter(roiX_, x); }
int AgcFilterBase::getRoiY() const { return roiY_; }
void AgcFilterBase::setRoiY(int y) { updateParameter(roiY_, y); }
int AgcFilterBase::getRoiWidth() const { return roiWidth_; }
void AgcFilterBase::setRoiWidth(int width) { updateParameter(roiWidth_, width); }
int AgcFilterBase::getRoiHeight() const { return roiHeight_; }
void AgcFilterBase::setRoiHeight(int height) { updateParameter(roiHeight_, height); }

float AgcFilterBase::getGuidedFilterDownscaleFactor() const { return guidedFilterDownscaleFactor_; }

void AgcFilterBase::setGuidedFilterDownscaleFactor(float factor) {
    updateParameter(guidedFilterDownscaleFactor_, factor);
}

bool AgcFilterBase::getUseEntropy() const { return agcMode_ == AgcMode::entropy; }

void AgcFilterBase::setUseEntropy(bool useEntropy) {
    if (useEntropy) {
        setAgcMode(AgcMode::entropy);
    } else if (getAgcMode() != AgcMode::detailEnhancement) {
        setAgcMode(AgcMode::histogram);
    }
}

ColorSpaceType AgcFilterBase::getOutputColorSpace() const { return outputColorSpace_; }

void AgcFilterBase::setOutputColorSpace(ColorSpaceType colorSpace) {
    // getPalette yields other bytes for another colour space, so whatever was built from the
    // palette counts as out of date.
    if (updateParameter(outputColorSpace_, colorSpace)) paletteDirty_ = true;
}

AgcFilter::AgcMode AgcFilterBase::getAgcMode() const { return agcMode_; }

void AgcFilterBase::setAgcMode(AgcMode mode) {
    if (!updateParameter(agcMode_, mode)) return;
    OutputPin* const lutPin = getOutputLutPin();
    // These two modes switch the table output off if it was active. The reset that follows drops
    // the state gathered under the previous mode; setting the current mode again returns early and
    // keeps it.
    if (lutPin->isActive() && (mode == AgcMode::detailEnhancement || mode == AgcMode::entropy)) {
        lutPin->setActive(false);
    }
    reset();
}

bool AgcFilterBase::isAutoAdjust() const { return autoAdjust_; }

void AgcFilterBase::setAutoAdjust(bool autoAdjust) {
    if (!updateParameter(autoAdjust_, autoAdjust)) return;
    initialized_ = false;
    // The limits now come from the other source, so a new table snapshot is requested along with
    // the restart. checkScaleChange does nothing while automatic adjustment is on.
    takeLutSnapshot_ = true;
}

// Restores the full 16-bit linear range and clears the histogram sum. firstBin and lastBin keep
// their old values, which transferFunctionGeneration gives no weight when it is called with reset
// set.
void AgcFilterBase::reset() {
    initialized_ = false;
    setHistSum(0.0f);
    linearMin_ = 0;
    linearMax_ = 65535;
    frameIndex_ = 0;
}

// Counts in a ring: a depth of 3 gives 0, 1, 2, 0. A depth of 1 or less keeps the index at 0,
// because the test comes after the increment.
void AgcFilterBase::increaseFrameIndex() {
    ++frameIndex_;
    if (frameIndex_ >= frameDepth_) frameIndex_ = 0;
}

// Four zeros stand for no region. One value other than zero is enough to count as a region, even
// if its width or height is 0.
bool AgcFilterBase::getUseRoi() const { return roiX_ != 0 || roiY_ != 0 || roiWidth_ != 0 || roiHeight_ != 0; }

// --- The frame ------------------------------------------------------------------------------

void AgcFilterBase::requireFrame() const {
    // Isotherms are not tested, because a frame may come without them.
    if (basicData_ == nullptr || paletteData_ == nullptr) throw std::logic_error("No frame has been read");
}

// Clears the three pointers together, so that after a refused frame nothing still points into the
// one before it and requireFrame throws.
void AgcFilterBase::forgetFrame() {
    basicData_ = nullptr;
    paletteData_ = nullptr;
    isotherms_ = nullptr;
}

// Checks the frame before storing its pointers. They refer to the frame's own data, so the frame
// has to live as long as they are used. A refused frame also drops the previous one, though
// underflow_ and overflow_ already hold the new values when the palette is what fails.
FilterResult AgcFilterBase::retriveFormatPointers(formats::Frame const& frame) {
    formats::BasicData const* basicData = frame.getBasicData();
    if (basicData == nullptr) {
        forgetFrame();
        return detail::loggedFailure(this, errc::executionFailed);
    }
    underflow_ = basicData->getSignalUnderflow();
    overflow_ = basicData->getSignalOverflow();
    formats::Palettedata const* palette = frame.getPalettedata();
    if (palette == nullptr) {
        forgetFrame();
        return detail::loggedFailure(this, errc::executionFailed);
    }
    unsigned int const colors = palette->getNoOfColors();
    if (colors == 0) {
        // Refused rather than laid out: the table's body would be empty (its last slot before its
        // first) and drOut negative, and every signal would still be given body colour 0, read
        // past the end of a table that holds the head slots alone.
        forgetFrame();
        return detail::loggedFailure(this, errc::invalidInput);
    }
    basicData_ = basicData;
    paletteData_ = palette;

    isotherms_ = frame.getIsotherms();
    // The frame id tells whether the isotherms are new, so the same set read again causes no
    // rebuild.
    if (isotherms_ != nullptr && isotherms_->getFrameId() != isothermFrameId_) {
        isothermDirty_ = true;
        setDirty(true);
        takeLutSnapshot_ = true;
        isothermFrameId_ = isotherms_->getFrameId();
    }

    // The colour count is compared as well as the id, because the slot range and the output range
    // below both depend on it.
    if (palette->getFrameId() == paletteFrameId_ && colors == numPaletteColors_) return {};
    numPaletteColors_ = colors;
    startPaletteIndex_ = paletteStartIndex;
    // Index of the last body slot, inclusive: 224 colours end 223 slots after paletteStartIndex.
    stopPaletteIndex_ = static_cast<int>(colors) + paletteStartIndex - 1;
    // Goes through the setter so that drOut follows: 224 colours with a headroom of 8 give 208
    // output levels.
    setMaxDrOut(static_cast<float>(colors));
    setDirty(true);
    paletteDirty_ = true;
    takeLutSnapshot_ = true;
    paletteFrameId_ = palette->getFrameId();
    return {};
}

// Applies to manual limits. The return value is true when the frame's own limits differ from those
// of the last call; the clamped limits are worked out again on each call that gets past the first
// test.
bool AgcFilterBase::checkScaleChange() {
    if (autoAdjust_ || basicData_ == nullptr) return false;
    int const newMin = basicData_->tempToImage(basicData_->getScaleMin());
    int const newMax = basicData_->tempToImage(basicData_->getScaleMax());
    // The limits are compared as the frame gives them, before clamping and widening: compared
    // with the kept (clamped, widened) limits, a frame whose limits lie outside 0 … 65535 or are
    // inverted would count as a change on every frame and restart the gain control each time.
    bool const changed = newMin != rawScaleMin_ || newMax != rawScaleMax_;
    if (changed) {
        rawScaleMin_ = newMin;
        rawScaleMax_ = newMax;
        initialized_ = false;
        takeLutSnapshot_ = true;
        setDirty(true);
    }
    scaleMin_ = agcClampedSignal(rawScaleMin_);
    scaleMax_ = agcClampedSignal(rawScaleMax_);
    // An empty or inverted range is widened upwards from its lower end: limits of 500 and 300
    // become 500 and 500 + minSpan_, clamped to 65535.
    if (scaleMax_ <= scaleMin_) scaleMax_ = agcClampedSignal(scaleMin_ + minSpan_);
    return changed;
}

int AgcFilterBase::tempToImage(image::ThermalValue const& temperature) const {
    requireFrame();
    return basicData_->tempToImage(temperature);
}

void AgcFilterBase::getLevelSpan(int& level, int& span) const {
    requireFrame();
    basicData_->getLevelSpan(level, span);
}

YCBCR_T const* AgcFilterBase::getPaletteColors() const {
    requireFrame();
    return paletteData_->getPaletteColors();
}

// --- Tables, palette image and scale ----------------------------------------------------------

void AgcFilterBase::processPalColors(TableEntry* table, std::size_t count) const {
    requireFrame();
    // The palette writes its current colours; it may have grown since it was read.
    std::size_t const body = paletteData_->getPaletteColors() != nullptr ? paletteData_->getNoOfColors() : 0;
    // Takes the larger of the layout recorded when the frame was read and what the palette would
    // write now. If 100 colours were recorded and the palette has since grown to 120, the table
    // must hold paletteStartIndex + 120 entries. Raising a negative stop index to 0 first keeps it
    // from wrapping to a huge unsigned size.
    std::size_t const needed = std::max<std::size_t>(static_cast<std::size_t>(std::max(stopPaletteIndex_, 0)) + 1,
                                                     paletteStartIndex + body);
    if (table == nullptr || count < needed) {
        throw std::invalid_argument("The table holds " + std::to_string(count) + " entries, the palette needs " +
                                    std::to_string(needed));
    }
    formats::PalProcessIndices slots;
    slots.firstPaletteColor = paletteStartIndex;
    paletteData_->processPalColors(table, slots);
}

// Converts the palette to outputColorSpace_ as an image one row high. A failure that is returned
// leaves out untouched, because it is assigned as the last step of each branch. A missing
// conversion type throws instead.
FilterResult AgcFilterBase::getPalette(CPUBuffer& out) const {
    // Const is cast away just to name this filter in loggedFailure; the filter's own members are
    // not written here.
    auto* const self = const_cast<AgcFilterBase*>(this);
    if (paletteData_ == nullptr || paletteData_->getPaletteColors() == nullptr) {
        return detail::loggedFailure(self, errc::executionFailed);
    }
    int const count = paletteData_->getNoOfColors();
    auto const* colors = reinterpret_cast<std::uint8_t const*>(paletteData_->getPaletteColors());
    // Treats the colours as tightly packed triples of bytes, so YCBCR_T must be exactly three
    // bytes: 256 colours make a row of 768 bytes and a width of 256.
    CPUBuffer palette(colors, 3 * count, count, 1, PixelType::u8c3);
    palette.colorSpace = ColorSpaceType::ycbcr601;

    // The conversion filter is made only where a conversion runs: a JFIF, gray or unknown
    // colour space needs none, and must not fail for want of one.
    switch (outputColorSpace_) {
        case ColorSpaceType::rgb:
        case ColorSpaceType::rgba:
        case ColorSpaceType::bgr:
        case ColorSpaceType::bgra: {
            auto const conversion = ConversionFilter::toConversionType(ColorSpaceType::ycbcr601, outputColorSpace_);
            if (!conversion) throw std::logic_error("Value missing");
            FilterBufferSinkConnector connector("CPUConversionFilter");
            connector.setParameter(Parameter::fromEnum("conversionType", *conversion));
            auto const* converted = dynamic_cast<CPUBuffer const*>(connector.update(palette));
            if (converted == nullptr) return detail::loggedFailure(self, errc::executionFailed);
            // Assigned while the connector is still in scope, because the converted buffer is
            // reached through a pointer the connector returned.
            out = *converted;
            return {};
        }
        // These three share the step from BT.601 to JFIF. Gray gets the full JFIF colours, chroma
        // included, and HSV uses them as the input of a second conversion.
        case ColorSpaceType::ycbcrJfif:
        case ColorSpaceType::hsv:
        case ColorSpaceType::gray: {
            CPUBuffer jfif;
            if (!jfif.create(count, 1, PixelType::u8c3, {})) {
                return detail::loggedFailure(self, errc::cpuBufferCreationFailed);
            }
            imageProcessing::ColorSpaceConverter::YCbCr601ToYCbCrJfif(colors, 3 * count, jfif.getData(), jfif.stride, count, 1);
            jfif.colorSpace = ColorSpaceType::ycbcrJfif;
            if (outputColorSpace_ == ColorSpaceType::hsv) {
                FilterBufferSinkConnector connector("CPUConversionFilter");
                connector.setParameter(Parameter::fromEnum("conversionType", ConversionType::ycbcrJfifToHsv));
                connector.setInline(true);
                Buffer const* converted = connector.updateInline(jfif);
                if (converted == nullptr) return detail::loggedFailure(self, errc::executionFailed);
                // An inline conversion may hand back the very buffer it was given, and then jfif
                // already holds the result. Otherwise the result is copied in, which needs a CPU
                // buffer.
                if (converted != &jfif) {
                    auto const* cpu = dynamic_cast<CPUBuffer const*>(converted);
                    if (cpu == nullptr) return detail::loggedFailure(self, errc::executionFailed);
                    jfif = *cpu;
                }
            }
            out = std::move(jfif);
            return {};
        }
        default:
            return detail::loggedFailure(self, errc::invalidParameter);
    }
}

void AgcFilterBase::createScale(ColorLut const& table, quarn::span<std::uint8_t const> colorSlots, int level,
                                int span) {
    // Integer division drops the half of an odd span: level 1000 with span 401 gives 200, and so
    // limits of 800 and 1200. The 64-bit type keeps level ± half from overflowing before it is
    // clamped.
    std::int64_t const half = static_cast<std::int64_t>(span) / 2;
    std::vector<Parameter> parameters;
    parameters.emplace_back("scaleMinSignal", agcClampedInt(static_cast<std::int64_t>(level) - half));
    parameters.emplace_back("scaleMaxSignal", agcClampedInt(static_cast<std::int64_t>(level) + half));
    parameters.push_back(Parameter::fromBlob("scaleColorSlots", colorSlots.data(), colorSlots.size()));
    scaleParameters_ = std::make_unique<ParametersObject>(std::move(parameters));
    // The parameters carry the table's frame id, which ties them to the table they describe.
    scaleParameters_->setFrameId(table.getFrameId());
    // In detail enhancement and entropy mode the pending flag is left as it is, so this call alone
    // causes no redraw there.
    if (agcMode_ != AgcMode::detailEnhancement && agcMode_ != AgcMode::entropy) scalePending_ = true;
}

// Draws lazily: a pending scale is rendered when the pin can take it, and stays pending while the
// pin is unavailable. Later calls deliver the same image again without drawing it.
FilterResult AgcFilterBase::deliverScale(ColorLut const& table) {
    FilterResult result;
    OutputPin* const scalePin = getOutputScalePin();
    if (scalePin->isAvailable()) {
        if (scalePending_) {
            // The frame may have been forgotten since the scale became pending. The flag stays
            // set, so a later call can still draw it.
            if (basicData_ == nullptr) return detail::loggedFailure(this, errc::executionFailed);
            basicData_->getSpanColors(*scaleImage_, table, scaleColorCount);
            // The id advances on a redraw and not on a repeated delivery, so a receiver can tell a
            // new image from one it has seen.
            scaleImage_->setFrameId(nextFrameId(scaleImage_->getFrameId()));
            scalePending_ = false;
        }
        result = scalePin->deliverInline(*scaleImage_);
    }
    OutputPin* const parametersPin = getOutputScaleParamsPin();
    // The parameters follow the image and are held back if its delivery failed, so that the first
    // error is the one returned.
    if (parametersPin->isAvailable() && isSuccess(result)) result = parametersPin->deliverInline(*scaleParameters_);
    return result;
}

void AgcFilterBase::runAlphaAGC() {
    requireFrame();
    // The old table is moved into the call, so alphaColorLut_ holds nothing useful until the
    // result is assigned. If no table comes back, the old one is gone too.
    auto made = basicData_->createColorLut(autoAdjust_, std::move(alphaColorLut_));
    alphaColorLut_ = std::move(made.first);
    // Without a table there is nothing to scale: the scale reads the table's frame id.
    if (alphaColorLut_ == nullptr) return;
    unsigned int const low = made.second.first;
    unsigned int const high = made.second.second;
    // Turns the two limits into the level and span that createScale splits again: 1000 and 3000
    // become level 2000 and span 2000, and then 1000 and 3000 once more.
    int const level = static_cast<int>((low + high) / 2);
    int const span = static_cast<int>(high) - static_cast<int>(low);
    createScale(*alphaColorLut_, basicData_->getColorSlots(), level, span);
    // Set here in addition to createScale, which skips it in two of the modes; this path wants the
    // scale drawn whatever the mode.
    scalePending_ = true;
}

// --- Isotherm ramps -----------------------------------------------------------------------------

void AgcFilterBase::createTransparentIsothermLUT(std::vector<TableEntry>& ramp, TableEntry const& color,
                                                 unsigned long count) {
    // Luma climbs from 16 in steps of 111 / count while the chroma stays that of the colour. Three
    // entries get 16, 53 and 90; the end value 127 itself is not reached. A count of 0 gives an
    // empty ramp without dividing.
    ramp.resize(count);
    float const step = count != 0 ? 111.0f / static_cast<float>(count) : 0.0f;
    for (unsigned long i = 0; i < count; ++i) {
        ramp[i] = TableEntry{{agcRampLuma(step * static_cast<float>(i) + 16.0f), color[1], color[2]}};
    }
}

void AgcFilterBase::createFollowYIsothermLUT(std::vector<TableEntry>& ramp, TableEntry const& low,
                                             TableEntry const& high, TableEntry const& color, unsigned long count) {
    ramp.resize(count);
    // Subtracted as signed values because high may be darker than low, and the ramp then falls:
    // from 50 to 20 over three entries gives 50, 40 and 30. As above, the end value is not
    // reached.
    float const difference = static_cast<float>(static_cast<int>(high[0]) - static_cast<int>(low[0]));
    float const step = count != 0 ? difference / static_cast<float>(count) : 0.0f;
    for (unsigned long i = 0; i < count; ++i) {
        ramp[i] = TableEntry{{agcRampLuma(step * static_cast<float>(i) + static_cast<float>(low[0])), color[1],
                              color[2]}};
    }
}

// Leads back from the output colour space, with JFIF as the step in between. Gray is read as JFIF,
// matching what getPalette produces for it.
AgcFilterBase::TableEntry AgcFilterBase::convertFromCurrentColorSpaceToYCbCr601(TableEntry const& color) const {
    switch (outputColorSpace_) {
        case ColorSpaceType::ycbcrJfif:
        case ColorSpaceType::gray:
            return imageProcessing::ColorSpaceConverter::yCbCrJfifToYCbCr601(color);
        case ColorSpaceType::rgb:
            return imageProcessing::ColorSpaceConverter::yCbCrJfifToYCbCr601(imageProcessing::ColorSpaceConverter::rgbToYCbCr(color));
        case ColorSpaceType::bgr:
            // Red and blue are swapped first, because the conversion expects its input in RGB
            // order.
            return imageProcessing::ColorSpaceConverter::yCbCrJfifToYCbCr601(
                imageProcessing::ColorSpaceConverter::rgbToYCbCr(TableEntry{{color[2], color[1], color[0]}}));
        case ColorSpaceType::hsv: {
            TableEntry jfif{};
            // The converter works on images, so the colour is passed as one pixel with a stride of
            // three bytes.
            imageProcessing::ColorSpaceConverter::HSVToYCbCr(color.values, 3, jfif.values, 3, 1, 1);
            return imageProcessing::ColorSpaceConverter::yCbCrJfifToYCbCr601(jfif);
        }
        default:
            return color;
    }
}

// --- Transfer function ------------------------------------------------------------------------

void AgcFilterBase::transferFunctionGeneration(AgcData* data, bool reset, float& offset) {
    // Order matters here: the bin count is read before the preprocessing hook, while the sum,
    // percentages and damping are read after it. Changes the hook makes to those fields therefore
    // take effect in this run.
    int const bins = agcSaturatedInt(data->numBins);
    transferFunctionPreProcessing(reset);
    // A reset gives the previous bin range no weight, so the new range is taken over at once.
    float const damping = reset ? 0.0f : data->df;

    float first = 0.0f;
    float last = 0.0f;
    int count = 0;
    // Percentages of the histogram sum become whole counts, truncated: with a sum of 80000, a
    // percentPerBin of 25 gives 20000 and an outlierPercent of 12.5 gives 10000.
    int const plateau = agcSaturatedInt((data->percentPerBin / 100.0f) * data->histSum);
    int const outliers = agcSaturatedInt(data->histSum * (data->outlierPercent / 100.0f));
    int const total = agcSaturatedInt(data->histSum);
    // first, last and count start at 0 and are filled by this call; the slopes and the damped
    // range below are worked out from them.
    countBins(first, last, count, plateau, outliers, total, bins);

    // Blends the old range with the new one: a damping of 0.75, an old first bin of 100 and a new
    // one of 200 give 125. The result is stored before convertToBinIndex runs, so code reading the
    // data there sees this blend.
    float const dampedFirst = damping * data->firstBin + (1.0f - damping) * first;
    float const dampedLast = damping * data->lastBin + (1.0f - damping) * last;
    data->firstBin = dampedFirst;
    data->lastBin = dampedLast;

    float const linearShare = data->linearPercent / 100.0f;
    // A range that is empty or reversed counts as one bin, so the slope stays finite.
    float const binRange = std::max((last - first) + 1.0f, 1.0f);
    // Spreads the linear share of the counts evenly over the range: 25 percent of 10000 counts
    // over 100 bins is 25 per bin.
    float const linearSlope = linearShare * static_cast<float>(count) / binRange;
    // An empty histogram has no counts to share the output among: drOut / 0 is infinite and
    // would fill the table with infinities and NaN (0 × infinity).
    float const outputPerCount = count != 0 ? data->drOut / static_cast<float>(count) : 0.0f;
    // Scales the gain by the bin width, so the limit applies to a whole bin: a gain of 0.5 with
    // bins 64 wide gives 32.
    float const gainLimit = data->maxGain * data->binWidth;

    float const gamma = data->gamma;
    // Both forms give 0.5 at a gamma of 1, so the knee moves without a jump: 0.75 for 0.5 and 0.25
    // for 2. The lower bound in setGamma keeps it strictly between 0 and 1, as the divisions below
    // need.
    float const knee = gamma < 1.0f ? 1.0f - 0.5f * gamma : (1.0f / gamma) * 0.5f;
    float const p = std::pow(knee, gamma);
    float const a = (1.0f - p) / (1.0f - knee);
    // Normalises the two slopes so that slopeBelowKnee × knee + slopeAboveKnee × (1 − knee) is 1
    // and the output range is kept. For a gamma of 2 the knee is 0.25, p is 0.0625, a is 1.25 and
    // b is 2. That gives slopes of 2.5 below and 0.5 above, and 2.5 × 0.25 + 0.5 × 0.75 = 1. A
    // gamma of 1 gives 1 for both.
    float const b = 1.0f / ((1.0f - knee) * (p / knee) + knee * a);
    float const slopeAboveKnee = (p / knee) * b;
    float const slopeBelowKnee = a * b;

    float const binWidth = data->binWidth;
    int kneeBin = 0;
    // A width of 0 would make the quotient NaN, so the knee then stays at bin 0. Otherwise the
    // knee lies at its fraction of the damped range: bins 100 to 300 with a knee of 0.25 give bin
    // 150.
    if (binWidth != 0.0f) {
        kneeBin = agcSaturatedInt(
            std::floor((dampedFirst * binWidth + (dampedLast - dampedFirst) * binWidth * knee) / binWidth));
    }

    // first and last go in undamped, whereas the knee bin comes from the damped range. The damping
    // factor is passed along as well.
    convertToBinIndex(agcSaturatedInt(first), agcSaturatedInt(last), slopeAboveKnee, slopeBelowKnee, kneeBin,
                      linearShare, linearSlope, outputPerCount, damping, gainLimit, data->drOut,
                      data->detailHeadroom, data->d2br, binWidth, bins);
    // Copied out after convertToBinIndex, so that a value stored by that call reaches the caller.
    offset = offset_;

    // Blends a second time, so the old range ends up weighted by the square of the damping. In the
    // example above, 125 moves on to 143.75, which is 0.5625 × 100 + 0.4375 × 200. The
    // postprocessing hook runs after this and sees the final range.
    data->firstBin = damping * dampedFirst + (1.0f - damping) * first;
    data->lastBin = damping * dampedLast + (1.0f - damping) * last;
    transferFunctionPostProcessing();
}

}  // namespace quarn::filterChain
