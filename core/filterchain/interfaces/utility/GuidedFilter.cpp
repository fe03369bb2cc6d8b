/*
 * Sets up a filter that splits one input into a high-pass and a low-pass output, controlled by
 * three parameters. Each setter changes one value through updateParameter and leaves the others as
 * they are.
 */
#include "core/filterchain/interfaces/utility/GuidedFilter.h"

namespace quarn::filterChain {

char const* GuidedFilter::getInterfaceName() { return "GuidedFilter"; }

GuidedFilter::GuidedFilter(EnumFlags<DeviceType> deviceTypes, EnumFlags<PixelType> pixelTypes)
    : input_(addInputPin("input", this, deviceTypes, pixelTypes, {})),
      outputHp_(addOutputPin("output HP", this, deviceTypes, PixelType::f32c1, {})),
      outputLp_(addOutputPin("output LP", this, deviceTypes, PixelType::f32c1, {})) {
    setName(getInterfaceName());
    auto& registry = getParameterRegistry();
    // smoothingFactor is registered first although kernelSize_ is declared first; the index
    // follows this order, not that of the members.
    registry.registerParameter("smoothingFactor", this, &GuidedFilter::getSmoothingFactor,
                               &GuidedFilter::setSmoothingFactor);
    registry.registerParameter("kernelSize", this, &GuidedFilter::getKernelSize, &GuidedFilter::setKernelSize);
    registry.registerParameter("downscaleFactor", this, &GuidedFilter::getDownscaleFactor,
                               &GuidedFilter::setDownscaleFactor);
}

GuidedFilter::~GuidedFilter() = default;

char const* GuidedFilter::getDescription() const {
    return "A filter runs a guided filter on the input image and returns a high pass and low pass buffer";
}

void GuidedFilter::setKernelSize(int kernelSize) { updateParameter(kernelSize_, kernelSize); }

void GuidedFilter::setSmoothingFactor(float smoothingFactor) { updateParameter(smoothingFactor_, smoothingFactor); }

void GuidedFilter::setDownscaleFactor(float downscaleFactor) { updateParameter(downscaleFactor_, downscaleFactor); }

}  // namespace quarn::filterChain
