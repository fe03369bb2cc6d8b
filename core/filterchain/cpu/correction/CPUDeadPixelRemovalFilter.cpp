/*
 * Wraps an inner pipeline so that it acts as one filter. Both entry points end in the private
 * updateImpl, which picks the buffer, sets the inline mode of the inner stages, feeds the
 * pipeline's input pin and then fetches the mended buffer from the sink for delivery. The result
 * must be read only after a successful feed, since the sink is what holds it.
 */
#include "core/filterchain/cpu/correction/CPUDeadPixelRemovalFilter.h"

#include "core/filterchain/BufferSinkFilter.h"
#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/Pipeline.h"
#include "core/filterchain/SplitFilter.h"

namespace quarn::filterChain {

Filter* CPUDeadPixelRemovalFilter::create() { return new CPUDeadPixelRemovalFilter(); }

CPUDeadPixelRemovalFilter::CPUDeadPixelRemovalFilter()
    : DeadPixelRemovalFilter(DeviceType::cpu, EnumFlags<PixelType>(PixelType::u16c1) | PixelType::f32c1) {}

CPUDeadPixelRemovalFilter::~CPUDeadPixelRemovalFilter() = default;

void CPUDeadPixelRemovalFilter::release() { delete this; }

void CPUDeadPixelRemovalFilter::reset() {
    if (getDeadPixelMapFilter() != nullptr) getDeadPixelMapFilter()->reset();
}

FilterResult CPUDeadPixelRemovalFilter::updateImpl(Object const& object, InputPin const&) {
    return updateImpl(object, nullptr);
}

FilterResult CPUDeadPixelRemovalFilter::updateInlineImpl(Object& object, InputPin const&) {
    return updateImpl(object, &object);
}

FilterResult CPUDeadPixelRemovalFilter::updateImpl(Object const& object, Object* writable) {
    if (!isActive()) return reportFailure(errc::filterInactive);
    // When no writable u16c1 buffer is to be had, target stays null and the frame takes the
    // out-of-place path, even if the call came in inline.
    CPUBuffer* target = writable != nullptr ? convertBuffer(*writable, PixelType::u16c1) : nullptr;
    CPUBuffer const* input = target != nullptr ? target : convertBuffer(object, PixelType::u16c1);
    if (input == nullptr || input->isEmpty() || input->pixelType != PixelType::u16c1) {
        return reportFailure(errc::invalidInput);
    }
    bool const inPlace = target != nullptr;
    // In place the pipeline and the split hand the buffer itself to the replacement, which
    // mends it there.
    getInnerPipeline()->setInline(inPlace);
    getSplitFilter()->setInline(inPlace);
    getReplaceDeadPixelsFilter()->setInline(inPlace);
    FilterResult const fed = inPlace ? getPipelineInputPin()->receiveInline(*target)
                                     : getPipelineInputPin()->receive(*input);
    if (!isSuccess(fed)) return fed;
    auto* mended = dynamic_cast<CPUBuffer*>(getSinkFilter()->getInlineBuffer());
    if (mended == nullptr) return reportFailure(errc::executionFailed);
    return getOutputPin()->deliverInline(*mended);
}

}  // namespace quarn::filterChain
