#include "core/filterchain/cpu/utility/CPUOverlayFilter.h"

#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/utility/OverlayBlend.h"

namespace quarn::filterChain {

Filter* CPUOverlayFilter::create() { return new CPUOverlayFilter(); }

namespace {
EnumFlags<PixelType> const kBlendedTypes(PixelType::u8c3, PixelType::u8c4);
}  // namespace

CPUOverlayFilter::CPUOverlayFilter() : OverlayFilter(DeviceType::cpu, kBlendedTypes) {}

CPUOverlayFilter::~CPUOverlayFilter() = default;

void CPUOverlayFilter::release() { delete this; }

FilterResult CPUOverlayFilter::updateImpl(Object const& object, InputPin const& pin) {
    return updateImpl(object, pin, false);
}

FilterResult CPUOverlayFilter::updateInlineImpl(Object& object, InputPin const& pin) {
    return updateImpl(object, pin, true);
}

FilterResult CPUOverlayFilter::updateImpl(Object const& object, InputPin const&, bool inPlace) {
    if (!isActive()) return reportFailure(errc::filterInactive);
    // In place the object arrived writable (updateInlineImpl), and the image is blended where it
    // lies.
    CPUBuffer* const writable = inPlace ? convertBuffer(const_cast<Object&>(object), PixelType::undefined) : nullptr;
    CPUBuffer const* const converted = inPlace ? writable : convertBuffer(object, PixelType::undefined);
    // The types the pin accepts now, within the two the blend reads: it writes three bytes a
    // pixel, so a pin widened to a narrower type would have it write past each row's end.
    if (converted == nullptr || converted->isEmpty() || !kBlendedTypes.contains(converted->pixelType) ||
        !getInputPin()->getPixelTypes().contains(converted->pixelType)) {
        return reportFailure(errc::invalidInput);
    }
    CPUBuffer const& input = *converted;
    if (getPipeline() == nullptr) return reportFailure(errc::notInPipeline);
    CPUBuffer* const target = writable;  // null unless in place
    CPUBuffer& delivered = target != nullptr ? *target : result_;
    if (isDirty() || input.getFrameId() != getSrcPreviousFrame() || inPlaceRepeatNeedsComputing(target, result_)) {
        if (target == nullptr) {
            OutputShape const before = shapeOf(result_);
            FilterResult const created = createOutput(result_, input.width, input.height, input.pixelType);
            if (!isSuccess(created)) {
                // The emptied output holds no result of the frame last processed into it.
                if (lostLastResult(before, result_)) setSrcPreviousFrame(FrameId{});
                return created;
            }
            result_.colorSpace = input.colorSpace;
        }
        quarn::optional<CPUBufferView> const overlay = usableOverlay(input, getOverlay(input));
        if (overlay) {
            blendOverlay(input, *overlay, getAlpha(), delivered, target != nullptr);
        } else if (target == nullptr) {
            copyData(input.getData(), input.stride, result_.getData(), result_.stride, input.width, input.height);
        }
        if (target != nullptr) {
            target->updateTimeStamp();
        } else {
            result_.updateTimeStamp();
            result_.setFrameIndex(input.getFrameIndex());
        }
        setSrcPreviousFrame(input.getFrameId());
        recordInPlaceResult(target != nullptr ? input.getFrameId() : FrameId{});
        setDirty(false);
    } else if (target == nullptr) {
        // The frame last run in place, pushed again for a copy, is not computed again (it holds
        // the result), but the output holds an older frame's result, or nothing, which would go
        // out as this frame's, reported as success: the output takes the result from the frame.
        FilterResult const filled = fillFromInPlaceResult(input, result_);
        if (!isSuccess(filled)) return filled;
    } else {
        setSrcPreviousFrame(target->getFrameId());
    }
    return getOutputPin()->deliverInline(delivered);
}

}  // namespace quarn::filterChain
