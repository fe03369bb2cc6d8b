/*
 * Declares the pins and parameters of the frame-difference gas detector and stores its settings.
 * Values set by name through the registry and values set directly take the same path, the setters,
 * which hand them to updateParameter. Only the delay setter goes further and resets the filter.
 */
#include "core/filterchain/interfaces/temporal/GasDetectionDifferenceFilter.h"

namespace quarn::filterChain {

char const* GasDetectionDifferenceFilter::getInterfaceName() { return "GasDetectionDifferenceFilter"; }

GasDetectionDifferenceFilter::GasDetectionDifferenceFilter(EnumFlags<DeviceType> deviceTypes,
                                                           EnumFlags<PixelType> pixelTypes) {
    setName(getInterfaceName());
    auto* input = addInputPin("input", this, deviceTypes, pixelTypes, {});
    // The output pin is created inside the call because nothing later in the constructor needs it;
    // neither pin is kept in a member of this class.
    input->forwardOnInactiveFilterTo(addOutputPin("output", this, deviceTypes, pixelTypes, {}));
    auto& registry = getParameterRegistry();
    // The order of these registrations is the parameters' index order, so a new parameter belongs
    // at the end if existing indices are to stay valid.
    registry.registerParameter("sigma", this, &GasDetectionDifferenceFilter::getSigma,
                               &GasDetectionDifferenceFilter::setSigma);
    registry.registerParameter("winSize", this, &GasDetectionDifferenceFilter::getWinSize,
                               &GasDetectionDifferenceFilter::setWinSize);
    registry.registerParameter("edgeFactor", this, &GasDetectionDifferenceFilter::getEdgeFactor,
                               &GasDetectionDifferenceFilter::setEdgeFactor);
    registry.registerParameter("sensitivityThreshold", this, &GasDetectionDifferenceFilter::getSensitivityThreshold,
                               &GasDetectionDifferenceFilter::setSensitivityThreshold);
    registry.registerParameter("useStabilization", this, &GasDetectionDifferenceFilter::getUseStabilization,
                               &GasDetectionDifferenceFilter::setUseStabilization);
    registry.registerParameter("delay", this, &GasDetectionDifferenceFilter::getDelay,
                               &GasDetectionDifferenceFilter::setDelay);
}

GasDetectionDifferenceFilter::~GasDetectionDifferenceFilter() = default;

char const* GasDetectionDifferenceFilter::getDescription() const { return "A gas detection filters"; }

// Like the other setters except setDelay, this ignores the result of updateParameter: a new value
// needs no restart of the collected frames.
void GasDetectionDifferenceFilter::setSigma(float sigma) { updateParameter(sigma_, sigma); }

void GasDetectionDifferenceFilter::setWinSize(int winSize) { updateParameter(winSize_, winSize); }

void GasDetectionDifferenceFilter::setEdgeFactor(int edgeFactor) { updateParameter(edgeFactor_, edgeFactor); }

void GasDetectionDifferenceFilter::setSensitivityThreshold(int sensitivityThreshold) {
    updateParameter(sensitivityThreshold_, sensitivityThreshold);
}

void GasDetectionDifferenceFilter::setUseStabilization(bool useStabilization) {
    updateParameter(useStabilization_, useStabilization);
}

void GasDetectionDifferenceFilter::setDelay(int delay) {
    // The new delay is stored before reset() runs, so an override of reset() can already read it.
    // Setting 1 again while the delay is 1 skips the reset and keeps the collected frames.
    if (updateParameter(delay_, delay)) reset();
}

}  // namespace quarn::filterChain
