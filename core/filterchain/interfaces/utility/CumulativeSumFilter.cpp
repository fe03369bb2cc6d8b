/*
 * Creates one input and one output for a running sum and links them for the inactive case, with no
 * parameters to register.
 */
#include "core/filterchain/interfaces/utility/CumulativeSumFilter.h"

namespace quarn::filterChain {

char const* CumulativeSumFilter::getInterfaceName() { return "CumulativeSumFilter"; }

CumulativeSumFilter::CumulativeSumFilter(EnumFlags<DeviceType> devices, EnumFlags<PixelType> pixelTypes) {
    setName(getInterfaceName());
    // The input pin is held only in a local variable, long enough to link it to the output created
    // next.
    auto* input = addInputPin("input", this, devices, pixelTypes, {});
    input->forwardOnInactiveFilterTo(addOutputPin("output", this, devices, pixelTypes, {}));
}

CumulativeSumFilter::~CumulativeSumFilter() = default;

char const* CumulativeSumFilter::getDescription() const {
    return "A filter that calculates the cumulative sum of the array";
}

}  // namespace quarn::filterChain
