/*
 * Declares the two inputs, the output and the settings of a filter that mends an infrared image
 * with the help of a dead-pixel map; the replacement itself is left to the implementation.
 */
#include "core/filterchain/interfaces/correction/ReplaceDeadPixelsFilter.h"

namespace quarn::filterChain {

char const* ReplaceDeadPixelsFilter::getInterfaceName() { return "ReplaceDeadPixelsFilter"; }

// DeadPixelRemovalFilter connects these pins by their exact names, so renaming one makes its
// constructor throw. The map input takes u8c1, the type that DeadPixelMapFilter puts out.
ReplaceDeadPixelsFilter::ReplaceDeadPixelsFilter(EnumFlags<DeviceType> devices, EnumFlags<PixelType> pixelTypes)
    : inputIr_(addInputPin("input IR", this, devices, pixelTypes, {})),
      inputMap_(addInputPin("input DeadPixelMap", this, devices, PixelType::u8c1, {})),
      output_(addOutputPin("output", this, devices, PixelType::u16c1, {})) {
    setName(getInterfaceName());
    inputIr_->forwardOnInactiveFilterTo(output_);
    // The map has no place to go while the filter is inactive; only the infrared image passes
    // through to the output.
    inputMap_->forwardOnInactiveFilterTo(nullptr);
    auto& registry = getParameterRegistry();
    registry.registerParameter("replaceType", this, &ReplaceDeadPixelsFilter::getReplaceType,
                               &ReplaceDeadPixelsFilter::setReplaceType);
    registry.registerParameter("deadPixelValue", this, &ReplaceDeadPixelsFilter::getDeadPixelValue,
                               &ReplaceDeadPixelsFilter::setDeadPixelValue);
}

ReplaceDeadPixelsFilter::~ReplaceDeadPixelsFilter() = default;

char const* ReplaceDeadPixelsFilter::getDescription() const { return "A filter that replace dead pixels"; }

void ReplaceDeadPixelsFilter::setReplaceType(PixelReplacementType replaceType) {
    updateParameter(replaceType_, replaceType);
}

void ReplaceDeadPixelsFilter::setDeadPixelValue(unsigned char deadPixelValue) {
    updateParameter(deadPixelValue_, deadPixelValue);
}

}  // namespace quarn::filterChain
