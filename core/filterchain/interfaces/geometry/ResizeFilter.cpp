/*
 * Keeps the scaling parameters and turns a factor and a shift into the source offset an
 * implementation samples from. The setters pass their values through updateParameter unchecked, so
 * calculateAdjustedShift has to cope with a factor of 0 or NaN itself. "useInterpolation" has no
 * field of its own: it reads and writes the stored interpolation type.
 */
#include "core/filterchain/interfaces/geometry/ResizeFilter.h"

#include <cmath>

#include "core/filterchain/interfaces/geometry/detail/InterpolationChoice.h"
#include "core/imageprocessing/GeometricTransforms.h"

namespace quarn::filterChain {

namespace {

// At factor 1 the first term vanishes and the shift comes back unchanged. With shift 0, factor 2
// gives 0.5 × (1 − 0.5) = 0.25 and factor 0.5 gives 0.5 × (1 − 2) = −0.5; a shift of 1 at factor
// 0.5 adds 1 / 0.5 = 2, making 1.5.
float adjustedResizeShift(float factor, float shift) {
    // A factor of 0 or NaN has no reciprocal: the offset would come out infinite or NaN.
    if (factor == 0.0f || std::isnan(factor)) return 0.0f;
    return 0.5f * (1.0f - 1.0f / factor) + shift / factor;
}

}  // namespace

char const* ResizeFilter::getInterfaceName() { return "ResizeFilter"; }

ResizeFilter::ResizeFilter(EnumFlags<DeviceType> deviceTypes, EnumFlags<PixelType> pixelTypes)
    : input_(addInputPin("input", this, deviceTypes, pixelTypes, {})),
      output_(addOutputPin("output", this, deviceTypes, pixelTypes, {})) {
    setName(getInterfaceName());
    input_->forwardOnInactiveFilterTo(output_);
    auto& registry = getParameterRegistry();
    registry.registerParameter("scaleFactorX", this, &ResizeFilter::getScaleFactorX, &ResizeFilter::setScaleFactorX);
    registry.registerParameter("scaleFactorY", this, &ResizeFilter::getScaleFactorY, &ResizeFilter::setScaleFactorY);
    registry.registerParameter("useInterpolation", this, &ResizeFilter::getUseInterpolation,
                               &ResizeFilter::setUseInterpolation);
    registry.registerParameter("interpolation", this, &ResizeFilter::getInterpolation,
                               &ResizeFilter::setInterpolation);
    registry.registerParameter("calculateShift", this, &ResizeFilter::getCalculateShift,
                               &ResizeFilter::setCalculateShift);
    registry.registerParameter("xShift", this, &ResizeFilter::getShiftX, &ResizeFilter::setShiftX);
    registry.registerParameter("yShift", this, &ResizeFilter::getShiftY, &ResizeFilter::setShiftY);
}

ResizeFilter::~ResizeFilter() = default;

char const* ResizeFilter::getDescription() const { return "A filter that resizes an image"; }

void ResizeFilter::setScaleFactorX(float factor) { updateParameter(scaleFactorX_, factor); }

void ResizeFilter::setScaleFactorY(float factor) { updateParameter(scaleFactorY_, factor); }

void ResizeFilter::setScaleFactor(float factorX, float factorY) {
    setScaleFactorX(factorX);
    setScaleFactorY(factorY);
}

void ResizeFilter::setInterpolation(InterpolationType interpolation) {
    updateParameter(interpolation_, interpolation);
}

bool ResizeFilter::getUseInterpolation() const { return detail::usesInterpolation(interpolation_); }

// Switching on replaces whatever kind is stored with linear, even one that already interpolates,
// and switching off does not remember the earlier kind.
void ResizeFilter::setUseInterpolation(bool useInterpolation) {
    setInterpolation(detail::interpolationFor(useInterpolation));
}

void ResizeFilter::setCalculateShift(bool calculateShift) { updateParameter(calculateShift_, calculateShift); }

void ResizeFilter::setShiftX(float shift) { updateParameter(shiftX_, shift); }

void ResizeFilter::setShiftY(float shift) { updateParameter(shiftY_, shift); }

void ResizeFilter::calculateAdjustedShift(float scaleX, float scaleY, float& adjustedX, float& adjustedY,
                                          InterpolationType interpolation) const {
    // Working copies: calculateShift replaces them while the stored shifts stay as set, ready for
    // when "calculateShift" is switched off again.
    float shiftX = shiftX_;
    float shiftY = shiftY_;
    if (calculateShift_) {
        // Factors and interpolation come from the caller, not from the fields, so an
        // implementation can ask about values other than the stored ones.
        imageProcessing::GeometricTransforms::calculateShift(scaleX, scaleY, shiftX, shiftY, interpolation);
    }
    adjustedX = adjustedResizeShift(scaleX, shiftX);
    adjustedY = adjustedResizeShift(scaleY, shiftY);
}

}  // namespace quarn::filterChain
