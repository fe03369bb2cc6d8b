/*
 * Wires the reduction filter's two pins and its single parameter, and resets the filter when the
 * kind of reduction changes.
 */
#include "core/filterchain/interfaces/utility/ReductionFilter.h"

namespace quarn::filterChain {

char const* ReductionFilter::getInterfaceName() { return "ReductionFilter"; }

ReductionFilter::ReductionFilter(EnumFlags<DeviceType> deviceTypes, EnumFlags<PixelType> pixelTypes)
    : input_(addInputPin("input", this, deviceTypes, pixelTypes, {})),
      output_(addOutputPin("output", this, deviceTypes, pixelTypes, {})) {
    setName(getInterfaceName());
    input_->forwardOnInactiveFilterTo(output_);
    getParameterRegistry().registerParameter("reductionType", this, &ReductionFilter::getReductionType,
                                             &ReductionFilter::setReductionType);
}

ReductionFilter::~ReductionFilter() = default;

char const* ReductionFilter::getDescription() const { return "A filter that performs a reduction of the input buffer"; }

void ReductionFilter::setReductionType(ReductionType reductionType) {
    // Setting the current type again does nothing. On a change the new value is stored before
    // reset() runs, so whatever the reset rebuilds already sees the new type.
    if (updateParameter(reductionType_, reductionType)) reset();
}

}  // namespace quarn::filterChain
