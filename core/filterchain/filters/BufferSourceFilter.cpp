/*
 * Feeds one caller-owned buffer into a filter chain on request. setBuffer only stores pointers,
 * and each updateFromSource pushes the current one through the output pin, so the same buffer goes
 * out again until another is set.
 */
#include "core/filterchain/filters/BufferSourceFilter.h"

#include "core/filterchain/Buffer.h"
#include "core/filterchain/detail/LoggedFailure.h"

namespace quarn::filterChain {

struct BufferSourceFilter::Impl {
    OutputPin* output = nullptr;
    Buffer* writable = nullptr;
    Buffer const* deliverable = nullptr;
};

char const* BufferSourceFilter::getInterfaceName() { return "BufferSourceFilter"; }

Filter* BufferSourceFilter::create() { return new BufferSourceFilter(); }

BufferSourceFilter::BufferSourceFilter() : Impl_(std::make_unique<Impl>()) {
    Impl_->output = addOutputPin("output", this, {}, {}, {});
    setName(getInterfaceName());
    setType(FilterType::source);
}

BufferSourceFilter::~BufferSourceFilter() = default;

char const* BufferSourceFilter::getDescription() const {
    return "A source filter that will deliver a specified buffer to the pipeline";
}

void BufferSourceFilter::release() { delete this; }

void BufferSourceFilter::setBuffer(Buffer* buffer) {
    // Both pointers name the same buffer, which leaves the choice between writable and read-only
    // delivery to updateFromSource.
    Impl_->writable = buffer;
    Impl_->deliverable = buffer;
}

void BufferSourceFilter::setBuffer(Buffer const* buffer) {
    // Cleared because an inline source prefers the writable pointer and would otherwise deliver
    // the buffer set earlier.
    Impl_->writable = nullptr;
    Impl_->deliverable = buffer;
}

OutputPin* BufferSourceFilter::getOutputPin() { return Impl_->output; }

int BufferSourceFilter::getNumPins() const { return 1; }

FilterResult BufferSourceFilter::updateFromSource() {
    if (isInline() && Impl_->writable != nullptr) return Impl_->output->deliver(*Impl_->writable);
    // Reached by a source that is not inline, or after a read-only setBuffer.
    if (Impl_->deliverable != nullptr) return Impl_->output->deliver(*Impl_->deliverable);
    return detail::loggedFailure(this, errc::invalidParameter);
}

FilterResult BufferSourceFilter::updateImpl(Object const&, InputPin const&) {
    return detail::loggedFailure(this, errc::sourceFilterNotUpdatable);
}

}  // namespace quarn::filterChain
