/*
 * Sets up the pins and named parameters of a temporal difference filter and routes parameter
 * changes into the filter's state. The constructor creates the pins, links them for the inactive
 * case and binds each parameter name to a getter and setter, so a change by name takes the same
 * path as a direct call. The setters go through updateParameter, and a new delay also triggers a
 * reset.
 */
#include "core/filterchain/interfaces/temporal/HighSensitivityModeFilter.h"

namespace quarn::filterChain {

char const* HighSensitivityModeFilter::getInterfaceName() { return "HighSensitivityModeFilter"; }

HighSensitivityModeFilter::HighSensitivityModeFilter(EnumFlags<DeviceType> deviceTypes,
                                                     EnumFlags<PixelType> pixelTypes)
    : input_(addInputPin("input", this, deviceTypes, pixelTypes, {})),
      output_(addOutputPin("output", this, deviceTypes, pixelTypes, {})) {
    setName(getInterfaceName());
    input_->forwardOnInactiveFilterTo(output_);
    // The order of these registrations gives the parameters their index, so inserting or swapping
    // one shifts the index of those after it.
    auto& registry = getParameterRegistry();
    registry.registerParameter("useStabilization", this, &HighSensitivityModeFilter::getUseStabilization,
                               &HighSensitivityModeFilter::setUseStabilization);
    registry.registerParameter("delay", this, &HighSensitivityModeFilter::getDelay,
                               &HighSensitivityModeFilter::setDelay);
    registry.registerParameter("diffRange", this, &HighSensitivityModeFilter::getDiffRange,
                               &HighSensitivityModeFilter::setDiffRange);
    registry.registerParameter("useEdgeDetection", this, &HighSensitivityModeFilter::getUseEdgeDetection,
                               &HighSensitivityModeFilter::setUseEdgeDetection);
}

HighSensitivityModeFilter::~HighSensitivityModeFilter() = default;

char const* HighSensitivityModeFilter::getDescription() const { return "A high sensitivity mode filters"; }

void HighSensitivityModeFilter::setUseStabilization(bool useStabilization) {
    updateParameter(useStabilization_, useStabilization);
}

void HighSensitivityModeFilter::setUseEdgeDetection(bool useEdgeDetection) {
    updateParameter(useEdgeDetection_, useEdgeDetection);
}

void HighSensitivityModeFilter::setDelay(int delay) {
    // The reset runs only when the value really changed: with the default 3, setDelay(3) keeps the
    // collected frames, while setDelay(5) stores 5 and then resets.
    if (updateParameter(delay_, delay)) reset();
}

void HighSensitivityModeFilter::setDiffRange(float diffRange) { updateParameter(diffRange_, diffRange); }

}  // namespace quarn::filterChain
