/*
 * Ends a filter chain by holding the last buffer it received for the caller to fetch. updateImpl
 * keeps a copy of its own, or only a pointer when the filter is inline; updateInlineImpl only
 * points at the sender's buffer and also offers it for writing. Both share lastFrame and the dirty
 * flag, so a frame taken on one path is not taken again on the other.
 */
#include "core/filterchain/BufferSinkFilter.h"

#include "core/filterchain/Buffer.h"
#include "core/filterchain/FrameId.h"
#include "core/filterchain/detail/LoggedFailure.h"

namespace quarn::filterChain {

struct BufferSinkFilter::Impl {
    // Points at copy or at a buffer the sender owns; in the second case it is valid only while
    // that buffer lives.
    Buffer const* current = nullptr;
    std::unique_ptr<Buffer> copy;
    // Set by updateInlineImpl alone, so a buffer that arrived as const is not offered for writing.
    Buffer* inPlace = nullptr;
    FrameId lastFrame{};
};

char const* BufferSinkFilter::getInterfaceName() { return "BufferSinkFilter"; }

Filter* BufferSinkFilter::create() { return new BufferSinkFilter(); }

BufferSinkFilter::BufferSinkFilter() : Impl_(std::make_unique<Impl>()), input_(addInputPin("input", this, {}, {}, {})) {
    setName(getInterfaceName());
    setType(FilterType::sink);
}

BufferSinkFilter::~BufferSinkFilter() = default;

char const* BufferSinkFilter::getDescription() const {
    return "A filter that receives the result of the entire filter chain";
}

void BufferSinkFilter::release() { delete this; }

Buffer const* BufferSinkFilter::getBuffer() const { return Impl_->current; }

Buffer* BufferSinkFilter::getInlineBuffer() { return Impl_->inPlace; }

FilterResult BufferSinkFilter::updateImpl(Object const& object, InputPin const&) {
    auto const* buffer = dynamic_cast<Buffer const*>(&object);
    if (buffer == nullptr) return {};
    if (!isDirty() && buffer->getFrameId() == Impl_->lastFrame) return {};
    // Cleared before the work, so that after a failed copy getBuffer returns null and not the
    // earlier frame.
    Impl_->current = nullptr;
    Impl_->inPlace = nullptr;
    if (isInline()) {
        Impl_->current = buffer;
        Impl_->copy.reset();
    } else {
        // Either side may tell the other apart (a subclass knows its base, not the reverse).
        if (Impl_->copy && !(Impl_->copy->isSameType(*buffer) && buffer->isSameType(*Impl_->copy))) {
            Impl_->copy.reset();
        }
        if (Impl_->copy) {
            try {
                // Reuses the existing copy object; a copy of another class was dropped above and
                // is replaced by a clone.
                Impl_->copy->assign(*buffer);
            } catch (...) {
                return detail::loggedFailure(this, errc::executionFailed);
            }
        } else {
            Impl_->copy = buffer->clone();
        }
        if (!Impl_->copy) return detail::loggedFailure(this, errc::executionFailed);
        Impl_->copy->setFrameId(buffer->getFrameId());
        Impl_->current = Impl_->copy.get();
    }
    // Reached only on success, so a frame whose copy failed is not recorded as taken.
    Impl_->lastFrame = buffer->getFrameId();
    setDirty(false);
    return {};
}

FilterResult BufferSinkFilter::updateInlineImpl(Object& object, InputPin const&) {
    auto* buffer = dynamic_cast<Buffer*>(&object);
    if (buffer == nullptr) return {};
    if (!isDirty() && buffer->getFrameId() == Impl_->lastFrame) return {};
    Impl_->current = buffer;
    Impl_->inPlace = buffer;
    // Freed only after current has moved to the new buffer, so current does not dangle.
    Impl_->copy.reset();
    Impl_->lastFrame = buffer->getFrameId();
    setDirty(false);
    return {};
}

}  // namespace quarn::filterChain
