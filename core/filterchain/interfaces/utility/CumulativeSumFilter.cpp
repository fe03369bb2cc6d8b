#include "core/filterchain/interfaces/utility/CumulativeSumFilter.h"

namespace quarn::filterChain {

char const* CumulativeSumFilter::getInterfaceName() { return "CumulativeSumFilter"; }

CumulativeSumFilter::CumulativeSumFilter(EnumFlags<DeviceType> deviceTypes, EnumFlags<PixelType> pixelTypes) {
    setName(getInterfaceName());
    auto* input = addInputPin("input", this, deviceTypes, pixelTypes, {});
    input->forwardOnInactiveFilterTo(addOutputPin("output", this, deviceTypes, pixelTypes, {}));
}

CumulativeSumFilter::~CumulativeSumFilter() = default;

char const* CumulativeSumFilter::getDescription() const {
    return "A filter that calculates the cumulative sum of the array";
}

}  // namespace quarn::filterChain
