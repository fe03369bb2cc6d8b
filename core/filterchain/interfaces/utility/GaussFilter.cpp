/*
 * Creates the pins and the three parameters of a Gaussian blur, and stores new values through
 * updateParameter. No pin pointers are kept as members, unlike in the box filter.
 */
#include "core/filterchain/interfaces/utility/GaussFilter.h"

namespace quarn::filterChain {

char const* GaussFilter::getInterfaceName() { return "GaussFilter"; }

GaussFilter::GaussFilter(EnumFlags<DeviceType> deviceTypes, EnumFlags<PixelType> pixelTypes) {
    setName(getInterfaceName());
    auto* input = addInputPin("input", this, deviceTypes, pixelTypes, {});
    // The output pin is created inside the call that links it, after the input already exists.
    input->forwardOnInactiveFilterTo(addOutputPin("output", this, deviceTypes, pixelTypes, {}));
    auto& registry = getParameterRegistry();
    registry.registerParameter("kernelSize", this, &GaussFilter::getKernelSize, &GaussFilter::setKernelSize);
    registry.registerParameter("sigmaX", this, &GaussFilter::getSigmaX, &GaussFilter::setSigmaX);
    registry.registerParameter("sigmaY", this, &GaussFilter::getSigmaY, &GaussFilter::setSigmaY);
}

GaussFilter::~GaussFilter() = default;

char const* GaussFilter::getDescription() const { return "A filter that runs a gauss filter on the input image"; }

void GaussFilter::setKernelSize(int kernelSize) { updateParameter(kernelSize_, kernelSize); }

// sigmaY_ is not touched here: at its default of 0 it stays 0, and the vertical blur then follows
// the new sigmaX.
void GaussFilter::setSigmaX(float sigmaX) { updateParameter(sigmaX_, sigmaX); }

void GaussFilter::setSigmaY(float sigmaY) { updateParameter(sigmaY_, sigmaY); }

}  // namespace quarn::filterChain
