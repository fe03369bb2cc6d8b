/*
 * Declares one input, one output and fifteen parameters of the high sensitivity filter and stores
 * their values. The registry is bound to the same getters and setters that code calls directly, so
 * both routes behave alike. The setters pass values to updateParameter without checking them, and
 * only a changed delay resets the filter as well.
 */
#include "core/filterchain/interfaces/temporal/HighSensitivityModeEnhancedFilter.h"

namespace quarn::filterChain {

char const* HighSensitivityModeEnhancedFilter::getInterfaceName() { return "HighSensitivityModeEnhancedFilter"; }

// The pins are created in the initializer list because they are kept in members; the virtual base
// Filter is already constructed by then.
HighSensitivityModeEnhancedFilter::HighSensitivityModeEnhancedFilter(EnumFlags<DeviceType> deviceTypes,
                                                                     EnumFlags<PixelType> pixelTypes)
    : input_(addInputPin("input", this, deviceTypes, pixelTypes, {})),
      output_(addOutputPin("output", this, deviceTypes, pixelTypes, {})) {
    using Self = HighSensitivityModeEnhancedFilter;
    setName(getInterfaceName());
    // While the filter is inactive, frames arriving at "input" pass on at "output".
    input_->forwardOnInactiveFilterTo(output_);
    auto& registry = getParameterRegistry();
    // The strings are the names under which callers reach the parameters, so their exact spelling
    // and case matter, as in "edgedetection" and "lpDiffthreshold". Renaming a C++ member does not
    // affect them, but editing a string breaks callers that use it.
    registry.registerParameter("calculateScaleLimits", this, &Self::getCalculateScaleLimits,
                               &Self::setCalculateScaleLimits);
    registry.registerParameter("edgedetection", this, &Self::getEdgedetection, &Self::setEdgedetection);
    registry.registerParameter("edgeGain", this, &Self::getEdgeGain, &Self::setEdgeGain);
    registry.registerParameter("edgeDiv", this, &Self::getEdgeDiv, &Self::setEdgeDiv);
    registry.registerParameter("useStabilization", this, &Self::getUseStabilization, &Self::setUseStabilization);
    // The public name differs from the accessors here: "gaussianBlur" reads and writes the
    // useGaussBlur_ switch.
    registry.registerParameter("gaussianBlur", this, &Self::getUseGaussBlur, &Self::setUseGaussBlur);
    registry.registerParameter("diffGain", this, &Self::getDiffGain, &Self::setDiffGain);
    registry.registerParameter("diffOffset", this, &Self::getDiffOffset, &Self::setDiffOffset);
    registry.registerParameter("lpDiffthreshold", this, &Self::getLpDiffthreshold, &Self::setLpDiffthreshold);
    // This one is a bool, whereas "lutMax" and "lutMin" below are integers.
    registry.registerParameter("lutMinMax", this, &Self::getLutMinMax, &Self::setLutMinMax);
    registry.registerParameter("lutMax", this, &Self::getLutMax, &Self::setLutMax);
    registry.registerParameter("lutMin", this, &Self::getLutMin, &Self::setLutMin);
    // The spelling "orignalImageFactor" is part of the parameter's name and has to be used as it
    // stands.
    registry.registerParameter("orignalImageFactor", this, &Self::getOrignalImageFactor,
                               &Self::setOrignalImageFactor);
    registry.registerParameter("edgeMapGain", this, &Self::getEdgeMapGain, &Self::setEdgeMapGain);
    registry.registerParameter("delay", this, &Self::getDelay, &Self::setDelay);
}

HighSensitivityModeEnhancedFilter::~HighSensitivityModeEnhancedFilter() = default;

char const* HighSensitivityModeEnhancedFilter::getDescription() const { return "A high sensitivity mode filters"; }

void HighSensitivityModeEnhancedFilter::setCalculateScaleLimits(bool calculateScaleLimits) {
    updateParameter(calculateScaleLimits_, calculateScaleLimits);
}

void HighSensitivityModeEnhancedFilter::setEdgedetection(bool edgedetection) {
    updateParameter(edgedetection_, edgedetection);
}

void HighSensitivityModeEnhancedFilter::setEdgeGain(float edgeGain) { updateParameter(edgeGain_, edgeGain); }

void HighSensitivityModeEnhancedFilter::setEdgeDiv(float edgeDiv) { updateParameter(edgeDiv_, edgeDiv); }

void HighSensitivityModeEnhancedFilter::setUseStabilization(bool useStabilization) {
    updateParameter(useStabilization_, useStabilization);
}

void HighSensitivityModeEnhancedFilter::setUseGaussBlur(bool useGaussBlur) {
    updateParameter(useGaussBlur_, useGaussBlur);
}

void HighSensitivityModeEnhancedFilter::setDiffGain(float diffGain) { updateParameter(diffGain_, diffGain); }

void HighSensitivityModeEnhancedFilter::setDiffOffset(float diffOffset) { updateParameter(diffOffset_, diffOffset); }

void HighSensitivityModeEnhancedFilter::setLpDiffthreshold(float lpDiffthreshold) {
    updateParameter(lpDiffthreshold_, lpDiffthreshold);
}

void HighSensitivityModeEnhancedFilter::setLutMinMax(bool lutMinMax) { updateParameter(lutMinMax_, lutMinMax); }

// The two limits are stored independently and neither setter looks at the other, so they can be
// set in either order, and each change takes effect on its own.
void HighSensitivityModeEnhancedFilter::setLutMax(int lutMax) { updateParameter(lutMax_, lutMax); }

void HighSensitivityModeEnhancedFilter::setLutMin(int lutMin) { updateParameter(lutMin_, lutMin); }

void HighSensitivityModeEnhancedFilter::setOrignalImageFactor(float orignalImageFactor) {
    updateParameter(orignalImageFactor_, orignalImageFactor);
}

void HighSensitivityModeEnhancedFilter::setEdgeMapGain(float edgeMapGain) {
    updateParameter(edgeMapGain_, edgeMapGain);
}

void HighSensitivityModeEnhancedFilter::setDelay(int delay) {
    // The delay is the one setting here whose change calls reset(). The value is stored first, so
    // reset() runs with the new delay; an equal value leaves the filter's state alone.
    if (updateParameter(delay_, delay)) reset();
}

}  // namespace quarn::filterChain
