/*
 * Sets up the pins, name and three parameters of the Vantix fusion; the setters pass new values to
 * updateParameter, and the blending is left to a derived class.
 */
#include "core/filterchain/interfaces/fusion/VantixFusionFilter.h"

namespace quarn::filterChain {

char const* VantixFusionFilter::getInterfaceName() { return "VantixFusionFilter"; }

VantixFusionFilter::VantixFusionFilter(EnumFlags<DeviceType> deviceTypes)
    : inputIr_(addInputPin("input IR", this, deviceTypes, PixelType::u8c3, {})),
      inputVisual_(addInputPin("input Visual", this, deviceTypes, PixelType::u8c3, {})),
      output_(addOutputPin("output", this, deviceTypes, PixelType::u8c3, {})) {
    setName(getInterfaceName());
    // Both inputs share the output's pixel type here, so these two calls alone settle that the
    // visual image is the one passed on.
    inputIr_->forwardOnInactiveFilterTo(nullptr);
    inputVisual_->forwardOnInactiveFilterTo(output_);
    auto& registry = getParameterRegistry();
    registry.registerParameter("alpha", this, &VantixFusionFilter::getAlpha, &VantixFusionFilter::setAlpha);
    registry.registerParameter("useVisualDimensions", this, &VantixFusionFilter::getUseVisualDimensions,
                               &VantixFusionFilter::setUseVisualDimensions);
    // A pointer to a virtual member dispatches at run time, so setting the kernel by name also
    // reaches a derived class's override.
    registry.registerParameter("kernelType", this, &VantixFusionFilter::getKernelType,
                               &VantixFusionFilter::setKernelType);
}

VantixFusionFilter::~VantixFusionFilter() = default;

char const* VantixFusionFilter::getDescription() const { return "A filter that perform Vantix fusion."; }

void VantixFusionFilter::setAlpha(float alpha) { updateParameter(alpha_, alpha); }

void VantixFusionFilter::setUseVisualDimensions(bool useVisualDimensions) {
    updateParameter(useVisualDimensions_, useVisualDimensions);
}

// An override must call this version to store the value, since kernelType_ is private.
void VantixFusionFilter::setKernelType(KernelType kernelType) { updateParameter(kernelType_, kernelType); }

}  // namespace quarn::filterChain
