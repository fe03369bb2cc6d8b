/*
 * Gives a stabilization implementation its two pins, its bypass while inactive and its parameters
 * by name; the shift itself is neither estimated nor applied here. The registered setters are the
 * plain inline ones of the class.
 */
#include "core/filterchain/interfaces/correction/ImageStabilizationFilter.h"

namespace quarn::filterChain {

char const* ImageStabilizationFilter::getInterfaceName() { return "ImageStabilizationFilter"; }

ImageStabilizationFilter::ImageStabilizationFilter(EnumFlags<DeviceType> deviceTypes,
                                                   EnumFlags<PixelType> pixelTypes)
    : input_(addInputPin("input", this, deviceTypes, pixelTypes, {})),
      output_(addOutputPin("output", this, deviceTypes, pixelTypes, {})) {
    setName(getInterfaceName());
    // Both pins already exist here, because the initializer list created them after the Filter
    // base was complete.
    input_->forwardOnInactiveFilterTo(output_);
    auto& registry = getParameterRegistry();
    // Registration order gives dx index 0, dy index 1 and maxShift index 2.
    registry.registerParameter("dx", this, &ImageStabilizationFilter::getDx, &ImageStabilizationFilter::setDx);
    registry.registerParameter("dy", this, &ImageStabilizationFilter::getDy, &ImageStabilizationFilter::setDy);
    registry.registerParameter("maxShift", this, &ImageStabilizationFilter::getMaxShift,
                               &ImageStabilizationFilter::setMaxShift);
}

ImageStabilizationFilter::~ImageStabilizationFilter() = default;

char const* ImageStabilizationFilter::getDescription() const {
    return "A filter that will perform image stabilization on the input image";
}

}  // namespace quarn::filterChain
