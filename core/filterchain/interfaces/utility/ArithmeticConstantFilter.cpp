/*
 * Declares one input, one output and two parameters for arithmetic with a constant, and leaves the
 * pixel work to implementations. Both setters store through updateParameter, so setting an equal
 * value does not mark the filter dirty.
 */
#include "core/filterchain/interfaces/utility/ArithmeticConstantFilter.h"

namespace quarn::filterChain {

char const* ArithmeticConstantFilter::getInterfaceName() { return "ArithmeticConstantFilter"; }

// The pins are made in the initializer list, after value_ and operation_ have their defaults,
// because members initialize in declaration order. The body can therefore link the pins and
// register parameters whose getters already return valid values.
ArithmeticConstantFilter::ArithmeticConstantFilter(EnumFlags<DeviceType> deviceTypes,
                                                   EnumFlags<PixelType> pixelTypes)
    : input_(addInputPin("input", this, deviceTypes, pixelTypes, {})),
      output_(addOutputPin("output", this, deviceTypes, pixelTypes, {})) {
    setName(getInterfaceName());
    input_->forwardOnInactiveFilterTo(output_);
    auto& registry = getParameterRegistry();
    registry.registerParameter("value", this, &ArithmeticConstantFilter::getValue, &ArithmeticConstantFilter::setValue);
    registry.registerParameter("arithmeticOperation", this, &ArithmeticConstantFilter::getArithmeticOperation,
                               &ArithmeticConstantFilter::setArithmeticOperation);
}

ArithmeticConstantFilter::~ArithmeticConstantFilter() = default;

// The two-image filter gives the same text.
char const* ArithmeticConstantFilter::getDescription() const {
    return "A filter that perform an arithmetic operation on an image";
}

void ArithmeticConstantFilter::setValue(float value) { updateParameter(value_, value); }

void ArithmeticConstantFilter::setArithmeticOperation(ArithmeticOperationType operation) {
    updateParameter(operation_, operation);
}

}  // namespace quarn::filterChain
