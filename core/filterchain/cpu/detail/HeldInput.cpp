/*
 * Takes one delivered object as a CPU buffer and holds either a pointer to the sender's buffer or
 * a copy of the converted one.
 */
#include "core/filterchain/cpu/detail/HeldInput.h"

#include <utility>

#include "core/filterchain/cpu/CPUFilter.h"

namespace quarn::filterChain::detail {

FilterResult HeldInput::take(CPUFilter& filter, Object const& object, Object* writable, EnumFlags<PixelType> types) {
    clear();
    CPUBuffer const* converted = filter.convertBuffer(object, PixelType::undefined);
    if (converted == nullptr || converted->isEmpty() || !types.contains(converted->pixelType)) {
        return filter.reportFailure(errc::invalidInput);
    }
    // The same address means no conversion took place, so the sender's buffer is held directly.
    // Only then can writable_ be set, since a result written to a copy would not reach the sender.
    if (static_cast<Object const*>(converted) == &object) {
        buffer_ = converted;
        writable_ = writable != nullptr ? const_cast<CPUBuffer*>(converted) : nullptr;
        return {};
    }
    copy_ = *converted;
    if (std::as_const(copy_).getData() == nullptr) return filter.reportFailure(errc::cpuBufferCreationFailed);
    // The copy stands for the delivered frame, so an unchanged frame is still recognised.
    copy_.setFrameId(converted->getFrameId());
    buffer_ = &copy_;
    return {};
}

void HeldInput::clear() {
    buffer_ = nullptr;
    writable_ = nullptr;
}

}  // namespace quarn::filterChain::detail
