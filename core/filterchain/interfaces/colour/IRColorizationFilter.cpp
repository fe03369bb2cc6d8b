#include "core/filterchain/interfaces/colour/IRColorizationFilter.h"

#include "core/filterchain/Buffer.h"
#include "core/filterchain/ColorLut.h"
#include "core/filterchain/detail/LoggedFailure.h"

namespace quarn::filterChain {

char const* IRColorizationFilter::getInterfaceName() { return "IRColorizationFilter"; }

IRColorizationFilter::IRColorizationFilter(EnumFlags<DeviceType> deviceTypes)
    : inputLut_(addInputPin("input LUT", this, {}, {}, DataType::colorLut)),
      inputIr_(addInputPin("input IR", this, deviceTypes, PixelType::u16c1, DataType::ir)),
      output_(addOutputPin("output", this, deviceTypes, PixelType::u8c3, DataType::visual)) {
    setName(getInterfaceName());
}

IRColorizationFilter::~IRColorizationFilter() = default;

char const* IRColorizationFilter::getDescription() const {
    return "A filter that creates an IR image with a LUT and IR pixels";
}

FilterResult IRColorizationFilter::updateImpl(Object const& object, InputPin const& pin) {
    if (&pin == inputLut_) return onLut(object);
    if (&pin == inputIr_) return onIr(object);
    return detail::loggedFailure(this, errc::invalidInputPin);
}

FilterResult IRColorizationFilter::onLut(Object const& object) {
    if (!isActive()) return {};
    pendingLut_ = dynamic_cast<ColorLut const*>(&object);
    if (pendingLut_ == nullptr) return detail::loggedFailure(this, errc::inputBufferNull);
    if (!pendingIr_) return {};
    return produceOutput();
}

FilterResult IRColorizationFilter::onIr(Object const& object) {
    if (!isActive()) return output_->deliver(object);
    // Whatever arrives replaces the waiting frame; it waits itself only once its pixels are
    // taken, so a table never meets a frame that was refused.
    pendingIr_.reset();
    auto const* buffer = dynamic_cast<Buffer const*>(&object);
    if (buffer == nullptr || buffer->isEmpty() || buffer->pixelType != PixelType::u16c1) {
        return detail::loggedFailure(this, errc::invalidInput);
    }
    FilterResult taken = setIrPixels(*buffer);
    if (!isSuccess(taken)) return taken;
    pendingIr_ = buffer->getFrameId();
    if (pendingLut_ == nullptr) return {};
    return produceOutput();
}

FilterResult IRColorizationFilter::produceOutput() {
    FrameId const irFrame = *pendingIr_;
    ColorLut const& lut = *pendingLut_;
    pendingIr_.reset();
    pendingLut_ = nullptr;

    Buffer* const result = getResult();
    // An implementation without an output buffer has nowhere to write: nothing is read through it.
    if (result == nullptr) return detail::loggedFailure(this, errc::executionFailed);
    if (isDirty() || irFrame != srcPreviousFrame_ || lut.getFrameId() != srcPreviousFrameLut_) {
        FilterResult applied = applyLUT(lut);
        if (!isSuccess(applied)) {
            // The output may have been emptied or made anew, unwritten: the last pair, arriving
            // again, is coloured again (nothing carries over between pairs) instead of answered
            // with it as a success.
            srcPreviousFrame_ = FrameId{};
            return applied;
        }
        srcPreviousFrame_ = irFrame;
        srcPreviousFrameLut_ = lut.getFrameId();
        result->updateTimeStamp();
        result->setFrameIndex(irFrame.frameIndex);
    }
    setDirty(false);
    return output_->deliverInline(*result);
}

}  // namespace quarn::filterChain
