/*
 * Builds the pins and the by-name parameters of a generic inference filter. Each name is bound to
 * the same getter and setter that code calls directly, so both routes reach one field through
 * updateParameter. Inference is left to a derived class, which must supply setModel.
 */
#include "core/filterchain/interfaces/detection/AiEngineFilter.h"

namespace quarn::filterChain {

char const* AiEngineFilter::getInterfaceName() { return "AiEngineFilter"; }

// Filter is a virtual base, so the most derived class constructs it, and it is complete before
// this body calls its members.
AiEngineFilter::AiEngineFilter(EnumFlags<DeviceType> deviceTypes, EnumFlags<PixelType> pixelTypes) {
    input_ = addInputPin("input", this, deviceTypes, pixelTypes, {});
    output_ = addOutputPin("output", this, DeviceType::cpu, {}, DataType::aiMetadata);
    setName(getInterfaceName());
    auto& registry = getParameterRegistry();
    // The order of these calls sets the parameter indices; one inserted in the middle would shift
    // those after it.
    registry.registerParameter("enableNonMaximumSuppression", this, &AiEngineFilter::getEnableNonMaximumSuppression,
                               &AiEngineFilter::setEnableNonMaximumSuppression);
    registry.registerParameter("confidenceThreshold", this, &AiEngineFilter::getConfidenceThreshold,
                               &AiEngineFilter::setConfidenceThreshold);
    registry.registerParameter("nonMaximumSuppressionThreshold", this,
                               &AiEngineFilter::getNonMaximumSuppressionThreshold,
                               &AiEngineFilter::setNonMaximumSuppressionThreshold);
}

AiEngineFilter::~AiEngineFilter() = default;

char const* AiEngineFilter::getDescription() const { return "A filter that performs inference on Ai models"; }

void AiEngineFilter::setEnableNonMaximumSuppression(bool enable) {
    updateParameter(enableNonMaximumSuppression_, enable);
}

void AiEngineFilter::setConfidenceThreshold(float threshold) { updateParameter(confidenceThreshold_, threshold); }

void AiEngineFilter::setNonMaximumSuppressionThreshold(float threshold) {
    updateParameter(nonMaximumSuppressionThreshold_, threshold);
}

}  // namespace quarn::filterChain
