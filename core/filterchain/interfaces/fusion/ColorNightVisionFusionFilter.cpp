/*
 * Sets up the two inputs, the output and the two parameters of a colour night-vision fusion, and
 * decides what passes through when it is inactive. The fusion itself is left to a derived class.
 */
#include "core/filterchain/interfaces/fusion/ColorNightVisionFusionFilter.h"

namespace quarn::filterChain {

char const* ColorNightVisionFusionFilter::getInterfaceName() { return "ColorNightVisionFusionFilter"; }

ColorNightVisionFusionFilter::ColorNightVisionFusionFilter(EnumFlags<DeviceType> devices)
    : inputIr_(addInputPin("input IR", this, devices, PixelType::u16c1, {})),
      inputVisual_(addInputPin("input Visual", this, devices, PixelType::u8c3, {})),
      output_(addOutputPin("output", this, devices, PixelType::u8c3, {})) {
    setName(getInterfaceName());
    // IR frames are u16c1 and could not stand in for the u8c3 output, whereas visual frames
    // already have its pixel type. Both calls come after the initialiser list because output_ must
    // exist by then.
    inputIr_->forwardOnInactiveFilterTo(nullptr);
    inputVisual_->forwardOnInactiveFilterTo(output_);
    auto& registry = getParameterRegistry();
    registry.registerParameter("blend", this, &ColorNightVisionFusionFilter::getBlending,
                               &ColorNightVisionFusionFilter::setBlending);
    registry.registerParameter("useVisualDimensions", this, &ColorNightVisionFusionFilter::getUseVisualDimensions,
                               &ColorNightVisionFusionFilter::setUseVisualDimensions);
}

ColorNightVisionFusionFilter::~ColorNightVisionFusionFilter() = default;

char const* ColorNightVisionFusionFilter::getDescription() const {
    return "A filter that colorize a night vision fusion image pixels";
}

// A literal, not the registry's size: registering a third parameter means changing it too.
int ColorNightVisionFusionFilter::getParameterCount() const { return 2; }

void ColorNightVisionFusionFilter::setBlending(float blending) { updateParameter(blending_, blending); }

void ColorNightVisionFusionFilter::setUseVisualDimensions(bool useVisualDimensions) {
    updateParameter(useVisualDimensions_, useVisualDimensions);
}

}  // namespace quarn::filterChain
