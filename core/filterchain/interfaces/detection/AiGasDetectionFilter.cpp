/*
 * Gives a gas detection filter its two pins and its name, leaving the model and the inference to a
 * derived class.
 */
#include "core/filterchain/interfaces/detection/AiGasDetectionFilter.h"

namespace quarn::filterChain {

char const* AiGasDetectionFilter::getInterfaceName() { return "AiGasDetectionFilter"; }

// The input pin is added before the output pin because the header declares input_ first, whatever
// order this list has.
AiGasDetectionFilter::AiGasDetectionFilter(EnumFlags<DeviceType> deviceTypes, EnumFlags<PixelType> pixelTypes)
    : input_(addInputPin("input", this, deviceTypes, pixelTypes, {})),
      output_(addOutputPin("output", this, DeviceType::cpu, {}, DataType::aiMetadata)) {
    setName(getInterfaceName());
}

AiGasDetectionFilter::~AiGasDetectionFilter() = default;

char const* AiGasDetectionFilter::getDescription() const {
    return "A filter that performs gas detection inference on Ai models";
}

}  // namespace quarn::filterChain
