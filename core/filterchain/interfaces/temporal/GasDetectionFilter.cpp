/*
 * Declares the pins and parameters of the spectral gas detector and stores its settings. Changes
 * made through the registry arrive at the same setters as direct calls. The spectral, edge and
 * averaging settings are simply updated, while a changed delay also resets the filter, since it
 * alters which earlier frame is compared.
 */
#include "core/filterchain/interfaces/temporal/GasDetectionFilter.h"

namespace quarn::filterChain {

char const* GasDetectionFilter::getInterfaceName() { return "GasDetectionFilter"; }

GasDetectionFilter::GasDetectionFilter(EnumFlags<DeviceType> deviceTypes, EnumFlags<PixelType> pixelTypes) {
    setName(getInterfaceName());
    auto* input = addInputPin("input", this, deviceTypes, pixelTypes, {});
    input->forwardOnInactiveFilterTo(addOutputPin("output", this, deviceTypes, pixelTypes, {}));
    auto& registry = getParameterRegistry();
    // Registration order fixes each parameter's index; inserting one in the middle would shift
    // those after it.
    registry.registerParameter("psdMode", this, &GasDetectionFilter::getPsdMode, &GasDetectionFilter::setPsdMode);
    registry.registerParameter("winSize", this, &GasDetectionFilter::getWinSize, &GasDetectionFilter::setWinSize);
    // With the defaults, windows of 32 pixels spaced 16 apart overlap by half. The step is
    // independent of "winSize", so changing one leaves the other as it is.
    registry.registerParameter("psdStep", this, &GasDetectionFilter::getPsdStep, &GasDetectionFilter::setPsdStep);
    registry.registerParameter("edgeFactor", this, &GasDetectionFilter::getEdgeFactor,
                               &GasDetectionFilter::setEdgeFactor);
    registry.registerParameter("psdThreshold", this, &GasDetectionFilter::getPsdThreshold,
                               &GasDetectionFilter::setPsdThreshold);
    registry.registerParameter("temporalDampening", this, &GasDetectionFilter::getTemporalDampening,
                               &GasDetectionFilter::setTemporalDampening);
    registry.registerParameter("useStabilization", this, &GasDetectionFilter::getUseStabilization,
                               &GasDetectionFilter::setUseStabilization);
    registry.registerParameter("delay", this, &GasDetectionFilter::getDelay, &GasDetectionFilter::setDelay);
}

GasDetectionFilter::~GasDetectionFilter() = default;

char const* GasDetectionFilter::getDescription() const { return "A gas detection filters"; }

// The enumerators rows and row share the value 0, so switching between such aliases counts as no
// change.
void GasDetectionFilter::setPsdMode(PowerSpectralDensityMode psdMode) { updateParameter(psdMode_, psdMode); }

void GasDetectionFilter::setWinSize(int winSize) { updateParameter(winSize_, winSize); }

void GasDetectionFilter::setPsdStep(int psdStep) { updateParameter(psdStep_, psdStep); }

void GasDetectionFilter::setEdgeFactor(int edgeFactor) { updateParameter(edgeFactor_, edgeFactor); }

void GasDetectionFilter::setPsdThreshold(float psdThreshold) { updateParameter(psdThreshold_, psdThreshold); }

void GasDetectionFilter::setTemporalDampening(float temporalDampening) {
    updateParameter(temporalDampening_, temporalDampening);
}

void GasDetectionFilter::setUseStabilization(bool useStabilization) {
    updateParameter(useStabilization_, useStabilization);
}

void GasDetectionFilter::setDelay(int delay) {
    // Only a real change resets: going from 1 to 3 stores 3 and then calls reset(), while setting
    // 3 again does nothing.
    if (updateParameter(delay_, delay)) reset();
}

}  // namespace quarn::filterChain
