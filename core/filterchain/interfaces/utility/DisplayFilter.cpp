/*
 * Sets up a display sink with one input, no output and a delay parameter that implementations can
 * override.
 */
#include "core/filterchain/interfaces/utility/DisplayFilter.h"

namespace quarn::filterChain {

char const* DisplayFilter::getInterfaceName() { return "DisplayFilter"; }

DisplayFilter::DisplayFilter(DeviceType deviceType) {
    setName(getInterfaceName());
    setType(FilterType::sink);
    // With no output to forward to, the link target is null.
    addInputPin("input", this, deviceType, {}, {})->forwardOnInactiveFilterTo(nullptr);
    // Bound through the virtual members, so that an implementation's overrides answer.
    getParameterRegistry().registerParameter("delay", this, &DisplayFilter::getDelay, &DisplayFilter::setDelay);
}

DisplayFilter::~DisplayFilter() = default;

char const* DisplayFilter::getDescription() const { return "A filter that will display the input image"; }

// delay_ is private, so an override that should keep the stored value has to call this version.
void DisplayFilter::setDelay(int delay) { updateParameter(delay_, delay); }

int DisplayFilter::getDelay() const { return delay_; }

}  // namespace quarn::filterChain
