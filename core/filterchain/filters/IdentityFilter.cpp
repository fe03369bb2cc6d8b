/*
 * Forwards each object from the single input to the single output and returns the output pin's
 * result as its own, keeping no state between updates.
 */
#include "core/filterchain/filters/IdentityFilter.h"

namespace quarn::filterChain {

char const* IdentityFilter::getInterfaceName() { return "IdentityFilter"; }

Filter* IdentityFilter::create() { return new IdentityFilter(); }

IdentityFilter::IdentityFilter()
    : input_(addInputPin("input", this, {}, {}, {})), output_(addOutputPin("output", this, {}, {}, {})) {
    setName(getInterfaceName());
}

IdentityFilter::~IdentityFilter() = default;

char const* IdentityFilter::getDescription() const {
    return "A pass through filter that will just pass the received buffer to the next filter in the chain";
}

void IdentityFilter::release() { delete this; }

FilterResult IdentityFilter::updateImpl(Object const& object, InputPin const&) { return output_->deliver(object); }

// Needs its own override: through updateImpl the object would travel on as const and could not be
// changed in place.
FilterResult IdentityFilter::updateInlineImpl(Object& object, InputPin const&) {
    return output_->deliverInline(object);
}

}  // namespace quarn::filterChain
