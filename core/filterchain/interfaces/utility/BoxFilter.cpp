/*
 * Builds the pins and parameters that the box filter's device implementations share. Values set by
 * name or by direct call end in the same setters, which store them unchecked through
 * updateParameter.
 */
#include "core/filterchain/interfaces/utility/BoxFilter.h"

namespace quarn::filterChain {

char const* BoxFilter::getInterfaceName() { return "BoxFilter"; }

// Filter is a virtual base, so the most derived class constructs it before this constructor runs;
// that is why addInputPin and addOutputPin can already be used in the initializer list.
BoxFilter::BoxFilter(EnumFlags<DeviceType> deviceTypes, EnumFlags<PixelType> pixelTypes)
    : input_(addInputPin("input", this, deviceTypes, pixelTypes, {})),
      output_(addOutputPin("output", this, deviceTypes, pixelTypes, {})) {
    setName(getInterfaceName());
    input_->forwardOnInactiveFilterTo(output_);
    // Registration order fixes the parameter indices: kernelType is first and normalize last.
    auto& registry = getParameterRegistry();
    registry.registerParameter("kernelType", this, &BoxFilter::getKernelType, &BoxFilter::setKernelType);
    registry.registerParameter("anchorX", this, &BoxFilter::getAnchorX, &BoxFilter::setAnchorX);
    registry.registerParameter("anchorY", this, &BoxFilter::getAnchorY, &BoxFilter::setAnchorY);
    registry.registerParameter("normalize", this, &BoxFilter::getNormalize, &BoxFilter::setNormalize);
}

BoxFilter::~BoxFilter() = default;

char const* BoxFilter::getDescription() const { return "A filter that runs a box/blur filter on the input image"; }

void BoxFilter::setKernelType(KernelType kernelType) { updateParameter(kernelType_, kernelType); }

void BoxFilter::setAnchorX(int anchorX) { updateParameter(anchorX_, anchorX); }

void BoxFilter::setAnchorY(int anchorY) { updateParameter(anchorY_, anchorY); }

void BoxFilter::setNormalize(bool normalize) { updateParameter(normalize_, normalize); }

}  // namespace quarn::filterChain
