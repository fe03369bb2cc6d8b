/*
 * Keeps a fusion filter's inputs until a full set has arrived, and brings an image to a wanted
 * size. A filter calls take for an arriving object, asks complete, reads the held pointers and
 * then calls clear. The address of the pin selects the slot, and the slot's type set together with
 * the three switches decides whether a buffer is accepted and whether it is held as a copy.
 */
#include "core/filterchain/cpu/fusion/detail/FusionInputs.h"

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/ColorLut.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/CPUFilter.h"

namespace quarn::filterChain::detail {

FusionInputs::FusionInputs(InputPin const* lutPin, InputPin const* firstPin, EnumFlags<PixelType> firstTypes,
                           InputPin const* secondPin, EnumFlags<PixelType> secondTypes)
    : lutPin_(lutPin), pins_{firstPin, secondPin}, types_{firstTypes, secondTypes} {}

FilterResult FusionInputs::take(CPUFilter& filter, Object const& object, InputPin const& pin) {
    if (lutPin_ != nullptr && &pin == lutPin_) {
        auto const* lut = dynamic_cast<ColorLut const*>(&object);
        if (lut == nullptr) {
            if (refusalEmptiesSlot_) lut_ = nullptr;
            return filter.reportFailure(errc::invalidInput);
        }
        lut_ = lut;
        return {};
    }
    for (std::size_t i = 0; i < pins_.size(); ++i) {
        if (&pin != pins_[i]) continue;
        CPUBuffer const* buffer = filter.convertBuffer(object, PixelType::undefined);
        if (buffer == nullptr || buffer->isEmpty() || !accepts(i, buffer->pixelType)) {
            if (refusalEmptiesSlot_) buffers_[i] = nullptr;
            return filter.reportFailure(errc::invalidInput);
        }
        // A pointer other than the sent object's means that convertBuffer produced another buffer.
        // For an object that is no CPUBuffer the cast gives null, which differs too.
        if (copyConvertedBuffers_ && buffer != dynamic_cast<CPUBuffer const*>(&object)) {
            FrameId const frame = buffer->getFrameId();
            copies_[i] = *buffer;
            // The source was not empty, so an empty copy means the copying failed. The slot is
            // emptied whatever the refusal switch says, because it may point at the copy just
            // overwritten.
            if (copies_[i].isEmpty()) {
                buffers_[i] = nullptr;
                return filter.reportFailure(errc::cpuBufferCreationFailed);
            }
            copies_[i].setFrameId(frame);
            buffer = &copies_[i];
        }
        buffers_[i] = buffer;
        return {};
    }
    return filter.reportFailure(errc::invalidInputPin);
}

bool FusionInputs::accepts(std::size_t slot, PixelType type) const {
    bool const readable = types_[slot].empty() || types_[slot].contains(type);
    // For a pin declaring u8c3 and a slot naming u8c1 and u8c3, a u8c1 buffer passes here but
    // would fail the pin test below. An empty set names nothing, so the pin then decides alone.
    if (readableTypesDecide_ && !types_[slot].empty()) return readable;
    return readable && pins_[slot]->getPixelTypes().contains(type);
}

bool FusionInputs::complete() const {
    return (lutPin_ == nullptr || lut_ != nullptr) && buffers_[0] != nullptr && buffers_[1] != nullptr;
}

// The copies are left untouched, so pointers read before this call stay valid until the next
// converted buffer arrives on that slot.
void FusionInputs::clear() {
    lut_ = nullptr;
    buffers_ = {};
}

FilterResult fitFusionImage(CPUFilter& filter, CPUBuffer const& image, int width, int height, ColorFormat format,
                            CPUBuffer& resizeBuffer, CPUBuffer const*& fitted) {
    // fitted is set on success alone, and then points either at the caller's image or at the
    // resize buffer, whose content lasts until its next use.
    if (image.width == width && image.height == height) {
        fitted = &image;
        return {};
    }
    if (!resizeBuffer.create(width, height, image.pixelType, {})) {
        return filter.reportFailure(errc::cpuBufferCreationFailed);
    }
    resizeBuffer.colorSpace = image.colorSpace;
    resize(image, resizeBuffer, format, InterpolationType::cubic, TargetSize::scale, {});
    fitted = &resizeBuffer;
    return {};
}

}  // namespace quarn::filterChain::detail
