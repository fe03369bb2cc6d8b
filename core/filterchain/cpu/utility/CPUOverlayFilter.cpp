#include "core/filterchain/cpu/utility/CPUOverlayFilter.h"

#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/utility/OverlayBlend.h"

namespace quarn::filterChain {

Filter* CPUOverlayFilter::create() { return new CPUOverlayFilter(); }

CPUOverlayFilter::CPUOverlayFilter()
    : OverlayFilter(DeviceType::cpu, EnumFlags<PixelType>(PixelType::u8c3, PixelType::u8c4)) {}

CPUOverlayFilter::~CPUOverlayFilter() = default;

void CPUOverlayFilter::release() { delete this; }

FilterResult CPUOverlayFilter::updateImpl(Object const& object, InputPin const&) {
    if (!isActive()) return reportFailure(errc::filterInactive);
    CPUBuffer const* input = convertBuffer(object, PixelType::undefined);
    if (input == nullptr) return reportFailure(errc::invalidInput);
    return blendInto(*input, nullptr);
}

FilterResult CPUOverlayFilter::updateInlineImpl(Object& object, InputPin const&) {
    if (!isActive()) return reportFailure(errc::filterInactive);
    CPUBuffer* input = convertBuffer(object, PixelType::undefined);
    if (input == nullptr) return reportFailure(errc::invalidInput);
    return blendInto(*input, input);
}

FilterResult CPUOverlayFilter::blendInto(CPUBuffer const& input, CPUBuffer* inPlace) {
    if (input.isEmpty() || !getInputPin()->getPixelTypes().contains(input.pixelType)) {
        return reportFailure(errc::invalidInput);
    }
    if (getPipeline() == nullptr) return reportFailure(errc::notInPipeline);
    CPUBuffer& delivered = inPlace != nullptr ? *inPlace : result_;
    if (isDirty() || input.getFrameId() != getSrcPreviousFrame()) {
        if (inPlace == nullptr) {
            FilterResult const created = createOutput(result_, input.width, input.height, input.pixelType);
            if (!isSuccess(created)) return created;
            result_.colorSpace = input.colorSpace;
        }
        quarn::optional<CPUBufferView> const overlay = usableOverlay(input, getOverlay(input));
        if (overlay) {
            blendOverlay(input, *overlay, getAlpha(), delivered, inPlace != nullptr);
        } else if (inPlace == nullptr) {
            copyData(input.getData(), input.stride, result_.getData(), result_.stride, input.width, input.height);
        }
        if (inPlace != nullptr) {
            inPlace->updateTimeStamp();
        } else {
            result_.updateTimeStamp();
            result_.setFrameIndex(input.getFrameIndex());
        }
        setSrcPreviousFrame(input.getFrameId());
        setDirty(false);
    }
    return getOutputPin()->deliverInline(delivered);
}

}  // namespace quarn::filterChain
