/*
 * Prepares a filter with two inputs, one output and a single parameter that selects the operation.
 * The constructor does all the wiring; afterwards only setArithmeticOperation changes the state
 * here.
 */
#include "core/filterchain/interfaces/utility/ArithmeticFilter.h"

namespace quarn::filterChain {

char const* ArithmeticFilter::getInterfaceName() { return "ArithmeticFilter"; }

ArithmeticFilter::ArithmeticFilter(EnumFlags<DeviceType> deviceTypes, EnumFlags<PixelType> pixelTypes)
    : input1_(addInputPin("input 1", this, deviceTypes, pixelTypes, {})),
      input2_(addInputPin("input 2", this, deviceTypes, pixelTypes, {})),
      output_(addOutputPin("output", this, deviceTypes, pixelTypes, {})) {
    setName(getInterfaceName());
    // Both inputs are linked to the same output, so an inactive filter passes on what arrives at
    // either one and does not choose between them. The links need output_, which the initializer
    // list has already created.
    input1_->forwardOnInactiveFilterTo(output_);
    input2_->forwardOnInactiveFilterTo(output_);
    getParameterRegistry().registerParameter("arithmeticOperation", this, &ArithmeticFilter::getArithmeticOperation,
                                             &ArithmeticFilter::setArithmeticOperation);
}

ArithmeticFilter::~ArithmeticFilter() = default;

// The constant filter gives the same text.
char const* ArithmeticFilter::getDescription() const {
    return "A filter that perform an arithmetic operation on an image";
}

void ArithmeticFilter::setArithmeticOperation(ArithmeticOperationType operation) {
    updateParameter(operation_, operation);
}

}  // namespace quarn::filterChain
