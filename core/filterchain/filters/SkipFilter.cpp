/*
 * Forwards objects unless a replaceable predicate holds them back. Both update paths ask skips
 * first and differ only in whether the object travels on as const or in place.
 */
#include "core/filterchain/filters/SkipFilter.h"

namespace quarn::filterChain {

char const* SkipFilter::getInterfaceName() { return "SkipFilter"; }

Filter* SkipFilter::create() { return new SkipFilter(); }

SkipFilter::SkipFilter()
    : input_(addInputPin("input", this, {}, {}, {})),
      output_(addOutputPin("output", this, {}, {}, {})),
      predicate_([](Object const&) { return false; }) {
    setName(getInterfaceName());
}

char const* SkipFilter::getDescription() const {
    return "A filter that skips delivering its input signal to its output based on the supplied predicate";
}

void SkipFilter::release() { delete this; }

void SkipFilter::setPredicate(Predicate const& predicate) { predicate_ = predicate; }

// The order matters: an inactive filter never calls the predicate, so not even an empty one can
// throw then.
bool SkipFilter::skips(Object const& object) const { return isActive() && predicate_(object); }

FilterResult SkipFilter::updateImpl(Object const& object, InputPin const&) {
    // A skipped object reports success, so the sender cannot tell it from a delivered one.
    if (skips(object)) return {};
    return output_->deliver(object);
}

FilterResult SkipFilter::updateInlineImpl(Object& object, InputPin const&) {
    if (skips(object)) return {};
    return output_->deliverInline(object);
}

}  // namespace quarn::filterChain
