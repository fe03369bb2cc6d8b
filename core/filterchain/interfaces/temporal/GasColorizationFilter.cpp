/*
 * Sets up a filter with two inputs and one output and publishes its colour rule and gain as
 * parameters. Both setters store through updateParameter and nothing more, so a change never
 * resets the filter.
 */
#include "core/filterchain/interfaces/temporal/GasColorizationFilter.h"

namespace quarn::filterChain {

char const* GasColorizationFilter::getInterfaceName() { return "GasColorizationFilter"; }

GasColorizationFilter::GasColorizationFilter(EnumFlags<DeviceType> deviceTypes, EnumFlags<PixelType> pixelTypes) {
    setName(getInterfaceName());
    auto* image = addInputPin("input 1", this, deviceTypes, pixelTypes, {});
    // The empty sets place no limit on device or pixel type, unlike the other two pins.
    auto* gasMap = addInputPin("input 2", this, {}, {}, {});
    auto* output = addOutputPin("output", this, deviceTypes, pixelTypes, {});
    image->forwardOnInactiveFilterTo(output);
    // The null target keeps gas maps away from "output", which carries only images while the
    // filter is inactive.
    gasMap->forwardOnInactiveFilterTo(nullptr);
    auto& registry = getParameterRegistry();
    registry.registerParameter("gasColorType", this, &GasColorizationFilter::getColorType,
                               &GasColorizationFilter::setColorType);
    registry.registerParameter("saturation", this, &GasColorizationFilter::getSaturation,
                               &GasColorizationFilter::setSaturation);
}

GasColorizationFilter::~GasColorizationFilter() = default;

char const* GasColorizationFilter::getDescription() const { return "A gas colorization filters"; }

void GasColorizationFilter::setColorType(GasColorType colorType) { updateParameter(colorType_, colorType); }

void GasColorizationFilter::setSaturation(float saturation) { updateParameter(saturation_, saturation); }

}  // namespace quarn::filterChain
