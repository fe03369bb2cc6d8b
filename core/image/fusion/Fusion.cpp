/*
 * Reads and writes the fusion settings and visual image of a frame. The methods fetch the fusion
 * data from the frame on each call through getFusionData, which throws when there is none. A
 * temperature interval is turned into signals by the basic data, then stored as a level (the
 * middle) and a span (the width); getThermalFusion and thermalFusionSignals rebuild the two ends
 * from these. The settings structs overlap in storage: picture-in-picture, visual-only and
 * blending share one color mode, and picture-in-picture and blending share one blend level, so
 * setting one changes what the others read back.
 */
#include "core/image/fusion/Fusion.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <system_error>

#include "core/filterchain/CPUBufferSpan.h"
#include "core/filterchain/CPUBufferView.h"
#include "core/formats/BasicData.h"
#include "core/formats/Frame.h"
#include "core/formats/Fusiondata.h"
#include "core/image/ImageErrors.h"

namespace quarn::image::fusion {
namespace {

// These texts tell throwLogged which method reports the error. They are plain literals, so a
// changed signature has to be changed here by hand too.
constexpr char const* kGetFusionDataSignature =
    "const quarn::formats::Fusiondata &quarn::image::fusion::Fusion::getFusionData() const";
constexpr char const* kGetBasicDataSignature =
    "const quarn::formats::BasicData &quarn::image::fusion::Fusion::getBasicData() const";
// The largest 16-bit signal: the upper end that setThermalFusionAbove stores and the limit that
// limitedSignal clamps to.
constexpr int kFusionMaxSignal = 65535;

// A value in the image's unit; a unit none of the three leaves the value as it is.
ThermalValue fusionValueInUnit(ThermalValue const& value, TemperatureUnit unit) {
    switch (unit) {
        case TemperatureUnit::celsius: return value.asCelsius();
        case TemperatureUnit::fahrenheit: return value.asFahrenheit();
        case TemperatureUnit::kelvin: return value.asKelvin();
    }
    return value;
}

// A signal limited to 0..65535. The sum is made in 64 bits and clamped rather than cut to its
// low 16 bits: a level near either end would otherwise wrap round and turn the interval upside
// down (level 100, span 300 would give a low end of 65486 above its high end of 250).
std::uint16_t limitedSignal(long long signal) {
    return static_cast<std::uint16_t>(std::clamp<long long>(signal, 0, kFusionMaxSignal));
}

}  // namespace

formats::Fusiondata const& Fusion::getFusionData() const {
    // The cast selects the frame's const accessor, whatever the constness of frame_ itself.
    formats::Fusiondata const* data = static_cast<formats::Frame const&>(frame_).getFusionData();
    if (data == nullptr) detail::throwLogged<std::logic_error>(kGetFusionDataSignature, "Frame does not have any fusion data");
    return *data;
}

formats::Fusiondata& Fusion::getFusionData() {
    // Goes through the const overload so that the null check exists once; an error raised from
    // here therefore carries the const method's signature.
    return const_cast<formats::Fusiondata&>(static_cast<Fusion const&>(*this).getFusionData());
}

formats::BasicData const& Fusion::getBasicData() const {
    formats::BasicData const* data = static_cast<formats::Frame const&>(frame_).getBasicData();
    if (data == nullptr) detail::throwLogged<std::logic_error>(kGetBasicDataSignature, "Frame does not have any basic data");
    return *data;
}

FusionMode Fusion::getCurrentFusionMode() const { return getFusionData().getFusionMode(); }

void Fusion::setFusionMode(FusionMode mode) {
    formats::Fusiondata& data = getFusionData();
    // The setter is not called when the mode is already current, so setting the same mode twice
    // does not touch the fusion data.
    if (data.getFusionMode() != mode) data.setFusionMode(mode);
}

void Fusion::setVantix(VantixSettings const& settings) {
    // Fetched before alpha is checked, so a frame without fusion data gives std::logic_error even
    // when alpha is out of range as well.
    formats::Fusiondata& data = getFusionData();
    char const* const signature =
        "void quarn::image::fusion::Fusion::setVantix(const quarn::image::fusion::VantixSettings &)";
    // Written so that NaN fails too: it lies in no range, and a NaN alpha stored in the fusion
    // data would blend every pixel of the rendering into NaN.
    if (!(settings.alpha >= 0.0)) {
        detail::throwLogged<std::invalid_argument>(signature, "Vantix alpha must be greater or equal to 0.0");
    }
    if (settings.alpha > 100.0) {
        detail::throwLogged<std::invalid_argument>(signature, "Vantix alpha must be less or equal to 100.0");
    }
    // Stored as float, so getVantix may return a slightly different number: 0.1 reads back as
    // about 0.100000001, while 50 comes back exactly.
    data.setHcfAlpha(static_cast<float>(settings.alpha));
}

VantixSettings Fusion::getVantix() const { return {static_cast<double>(getFusionData().getHcfAlpha())}; }

void Fusion::setPictureInPicture(PipSettings const& settings) {
    formats::Fusiondata& data = getFusionData();
    data.setFusionPictureInPictureArea(settings.area);
    data.setColorMode(settings.colorMode);
    data.setBlend(settings.blendingLevel);
}

PipSettings Fusion::getPictureInPicture() const {
    formats::Fusiondata const& data = getFusionData();
    return {data.getFusionPictureInPictureArea(), data.getColorMode(), data.getBlend()};
}

// Stores the color mode and nothing else; selecting a fusion mode takes a separate call to
// setFusionMode.
void Fusion::setVisualOnly(VisualOnlySettings const& settings) { getFusionData().setColorMode(settings.colorMode); }

VisualOnlySettings Fusion::getVisualOnly() const { return {getFusionData().getColorMode()}; }

void Fusion::setBlending(BlendingSettings const& settings) {
    formats::Fusiondata& data = getFusionData();
    data.setBlend(settings.level);
    data.setColorMode(settings.colorMode);
}

BlendingSettings Fusion::getBlending() const {
    formats::Fusiondata const& data = getFusionData();
    // The braces fill the struct by position: the level comes first here, while
    // getPictureInPicture has the color mode before the blend level.
    return {data.getBlend(), data.getColorMode()};
}

void Fusion::setThermalFusion(ThermalFusionSettings const& settings) {
    // Called only for its check, so that missing fusion data is reported before missing basic data
    // and before any temperature is converted.
    getFusionData();
    formats::BasicData const& basic = getBasicData();
    setThermalFusionMinMax(basic.tempToImage(settings.min), basic.tempToImage(settings.max));
}

void Fusion::setThermalFusionAbove(ThermalValue const& value) {
    getFusionData();
    // For a value at signal 20000 the span is 45535 and the level 42767, cut from 42767.5.
    setThermalFusionMinMax(getBasicData().tempToImage(value), kFusionMaxSignal);
}

void Fusion::setThermalFusionBelow(ThermalValue const& value) {
    getFusionData();
    // For a value at signal 20000 this stores level 10000 and span 20000.
    setThermalFusionMinMax(0, getBasicData().tempToImage(value));
}

void Fusion::setThermalFusionMinMax(int minSignal, int maxSignal) {
    formats::Fusiondata& data = getFusionData();
    // Widened before subtracting, because the difference of two ints can overflow an int, as with
    // 2147483647 and -1. Equal ends are accepted and give a span of 0. The ends are not limited to
    // 16 bits here; thermalFusionSignals does that when it reads them.
    long long const span = static_cast<long long>(maxSignal) - minSignal;
    if (span < 0) {
        detail::throwLogged<std::invalid_argument>(
            "void quarn::image::fusion::Fusion::setThermalFusionMinMax(const int, const int)",
            "Min value (minSignal) must be less or equal to max value (maxSignal).");
    }
    // The middle loses its half when the span is odd: signals 100 to 201 give span 101 and level
    // 150, not 150.5.
    auto const level = static_cast<long>(std::trunc(static_cast<double>(span) * 0.5 + minSignal));
    data.setFusionLevel(level);
    data.setFusionSpan(static_cast<unsigned long>(span));
}

ThermalFusionSettings Fusion::getThermalFusion() const {
    formats::Fusiondata const& data = getFusionData();
    formats::BasicData const& basic = getBasicData();
    TemperatureUnit const unit = basic.getTemperatureUnit();
    auto const level = static_cast<double>(data.getFusionLevel());
    double const half = static_cast<double>(data.getFusionSpan()) * 0.5;
    // Each end truncated toward zero: since the level was truncated when stored, an odd span
    // reads back one signal lower at both ends.
    auto const lowSignal = static_cast<long>(std::trunc(level - half));
    // With level 150 and span 101 the ends are 99.5 and 200.5, which become signals 99 and 200.
    auto const highSignal = static_cast<long>(std::trunc(half + level));
    return {fusionValueInUnit(basic.imageToTemp(lowSignal), unit),
            fusionValueInUnit(basic.imageToTemp(highSignal), unit)};
}

SignalRange thermalFusionSignals(formats::Fusiondata const& data) {
    long long const level = data.getFusionLevel();
    // An integer division, unlike the floating-point half in getThermalFusion: level 150 and span
    // 101 give a half of 50 and the signals 100 to 200. The 64-bit type keeps the sums below from
    // overflowing before limitedSignal clamps them.
    long long const halfSpan = static_cast<long long>(data.getFusionSpan()) / 2;
    return {limitedSignal(level - halfSpan), limitedSignal(level + halfSpan)};
}

void Fusion::setTransformation(Transformation const& transformation) {
    formats::Fusiondata& data = getFusionData();
    // The fusion data keeps each pan in 16 bits. A wider pan is refused rather than cut to its
    // low 16 bits, which would store another offset (40000 would become -25536 and shift the
    // visual image the other way) and report it as done.
    auto const fits = [](std::int32_t pan) { return pan >= -32768 && pan <= 32767; };
    // Both pans are checked before the first setter runs, so a refused transformation leaves the
    // stored one unchanged.
    if (!fits(transformation.panX) || !fits(transformation.panY)) {
        detail::throwLogged<std::invalid_argument>(
            "void quarn::image::fusion::Fusion::setTransformation(const quarn::image::fusion::Transformation &)",
            "Pan must be in range [-32768, 32767]");
    }
    data.setXpanVal(static_cast<short>(transformation.panX));
    data.setYpanVal(static_cast<short>(transformation.panY));
    data.setZoomFactor(transformation.scale);
    data.setRotateDeg(transformation.rotation);
}

Transformation Fusion::getTransformation() const {
    formats::Fusiondata const& data = getFusionData();
    return {data.getXpanVal(), data.getYpanVal(), data.getZoomFactor(), data.getRotateDeg()};
}

// These accessors pass on what the fusion data returns without checking it. Only the missing
// fusion data itself is reported, by getFusionData.
filterChain::CPUBufferView Fusion::getVisualData() const { return getFusionData().getVisualData(); }
filterChain::CPUBufferSpan Fusion::getVisualData() { return getFusionData().getVisualData(); }
std::uint8_t const* Fusion::getVisualPixeldata() const { return getFusionData().getVisualPixeldata(); }
std::uint8_t* Fusion::getVisualPixeldata() { return getFusionData().getVisualPixeldata(); }
int Fusion::getVisualWidth() const { return getFusionData().getVisualWidth(); }
int Fusion::getVisualHeight() const { return getFusionData().getVisualHeight(); }
int Fusion::getVisualStride() const { return getFusionData().getVisualStride(); }

bool Fusion::getJpegCompressedVisualPixelData(std::vector<char>& bytes) const {
    // The result is turned round: true here means that the fusion data's own call returned
    // something that tests false.
    return !getFusionData().getJpegCompressedVisualPixelData(bytes);
}

void Fusion::setVisualData(filterChain::CPUBufferView const& pixels) {
    std::error_code const error = getFusionData().setVisualData(pixels);
    // The fusion data reports failure by an error code; it becomes an exception here, so callers
    // of either overload have no result to check.
    if (error) throw std::system_error(error);
}

void Fusion::setVisualData(unsigned char const* data, int width, int height, int stride) {
    // The view takes the stride before width and height, unlike this method's parameters; swapping
    // these ints would still compile. The pixel type is fixed to u8c3, so pixels of another type
    // need the overload that takes a view.
    setVisualData(filterChain::CPUBufferView(data, stride, width, height, filterChain::PixelType::u8c3));
}

}  // namespace quarn::image::fusion
