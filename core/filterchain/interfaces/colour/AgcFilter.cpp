/*
 * Pairs an IR image with its frame and hands both to the device's updateAgc. An arrival reaches
 * updateImpl, which stores a plain pointer to it in one of two slots, fetches the frame from the
 * pipeline's format when the frame pin is unavailable, and checks the mode. The gain control runs
 * only once both slots are filled, and they are emptied just before it. The table handed out by
 * createAgcLut is also defined here, visible to callers only as a ColorLut.
 */
#include "core/filterchain/interfaces/colour/AgcFilter.h"

#include <limits>
#include <new>

#include "core/filterchain/AlignedMemory.h"
#include "core/filterchain/Buffer.h"
#include "core/filterchain/ColorLut.h"
#include "core/filterchain/Pipeline.h"
#include "core/filterchain/detail/LoggedFailure.h"
#include "core/formats/Format.h"
#include "core/formats/Frame.h"

namespace quarn::filterChain {

namespace {

// The gain control's table: entries in one 16-byte aligned block, always JFIF YCbCr.
class AGCLut final : public ColorLut {
public:
    AGCLut() = default;
    // The table owns its block through a raw pointer, so a copied table would free the same block
    // a second time.
    AGCLut(AGCLut const&) = delete;
    AGCLut& operator=(AGCLut const&) = delete;
    ~AGCLut() override { detail::cacheAlignedFree(entries_); }

    quarn::span<Color> getLut() override { return {entries_, static_cast<std::size_t>(count_)}; }
    quarn::span<Color const> getConstLut() const override {
        return {entries_, static_cast<std::size_t>(count_)};
    }
    int getLutShift() const override { return shift_; }
    void setLutShift(int shift) override { shift_ = shift; }
    ColorSpaceType getColorSpace() const override { return ColorSpaceType::ycbcrJfif; }

    // Keeps the block when the count is unchanged; a count whose bytes overflow, or a failed
    // allocation, leaves the table as it was.
    bool allocateLut(std::uint64_t count) override {
        // The null test matters for a new table: count_ is already 0 there, yet a request for 0
        // entries still goes on to the allocation.
        if (entries_ != nullptr && count == count_) return true;
        // Dividing the limit avoids overflowing in the check itself. With 3-byte entries the
        // largest accepted count is 6148914691236517205, whose bytes come to exactly 2^64 - 1.
        if (count > std::numeric_limits<std::uint64_t>::max() / sizeof(Color)) return false;
        void* block = detail::cacheAlignedMalloc(count * sizeof(Color), 16);
        if (block == nullptr) return false;
        // The old block goes only after the new one is in hand. Its entries are not carried over,
        // and spans taken earlier from getLut or getConstLut no longer point at valid memory.
        detail::cacheAlignedFree(entries_);
        entries_ = static_cast<Color*>(block);
        count_ = count;
        return true;
    }

private:
    std::uint64_t count_ = 0;
    int shift_ = 0;
    Color* entries_ = nullptr;
};

static_assert(sizeof(ColorLut::Color) == 3, "table entries are three packed bytes");

}  // namespace

char const* AgcFilter::getInterfaceName() { return "AgcFilter"; }

std::unique_ptr<AgcData> AgcFilter::createDefaultAgcData() { return std::make_unique<AgcData>(); }

std::unique_ptr<ColorLut> AgcFilter::createAgcLut() { return std::make_unique<AGCLut>(); }

AgcFilter::AgcFilter(EnumFlags<DeviceType> inputDeviceTypes, EnumFlags<DeviceType> irDeviceTypes) {
    input_ = addInputPin("input", this, inputDeviceTypes, EnumFlags<PixelType>(PixelType::u16c1) | PixelType::f32c1,
                         {});
    inputFrame_ = addInputPin("input Frame", this, {}, {}, DataType::frameObject);
    outputLut_ = addOutputPin("output LUT", this, {}, {}, DataType::colorLut);
    outputIr_ = addOutputPin("output IR", this, irDeviceTypes, EnumFlags<PixelType>(PixelType::u16c1) | PixelType::u8c3,
                             {});
    outputScale_ = addOutputPin("output Scale", this, DeviceType::cpu,
                                EnumFlags<PixelType>(PixelType::u8c3) | PixelType::u8c4, DataType::visual);
    outputScaleParams_ = addOutputPin("output ScaleParams", this, {}, {}, DataType::parameters);
    setName(getInterfaceName());
}

AgcFilter::~AgcFilter() = default;

char const* AgcFilter::getDescription() const { return "A filter that creates a LUT from IR pixels"; }

bool AgcFilter::getUseOldAGC() const { return getAgcMode() == AgcMode::legacy; }

void AgcFilter::setUseOldAGC(bool useOldAgc) {
    if (useOldAgc) setAgcMode(AgcMode::legacy);
}

FilterResult AgcFilter::updateImpl(Object const& object, InputPin const& pin) {
    // An object of the wrong kind takes the place of the one waiting on its pin, which is then
    // dropped; the one waiting on the other pin stays.
    if (&pin == input_) {
        pendingImage_ = dynamic_cast<Buffer const*>(&object);
        if (pendingImage_ == nullptr) return detail::loggedFailure(this, errc::invalidInput);
    } else if (&pin == inputFrame_) {
        pendingFrame_ = dynamic_cast<formats::Frame const*>(&object);
        if (pendingFrame_ == nullptr) return detail::loggedFailure(this, errc::invalidInput);
    } else {
        return detail::loggedFailure(this, errc::invalidInputPin);
    }

    // Runs on every accepted arrival, so while the pin is unavailable the format's current frame
    // replaces whatever frame was waiting.
    if (!inputFrame_->isAvailable()) {
        FilterResult taken = takeFrameFromPipeline();
        if (!isSuccess(taken)) return taken;
    }
    AgcMode const mode = getAgcMode();
    // This comes before the pairing, so a refusal leaves both slots as they are, and a later
    // arrival can still complete the pair once the settings allow it.
    if (!isAutoAdjust() && (mode == AgcMode::detailEnhancement || mode == AgcMode::entropy)) {
        return detail::loggedFailure(this, errc::invalidParameter);
    }
    if (pendingImage_ == nullptr || pendingFrame_ == nullptr) return {};

    Buffer const& image = *pendingImage_;
    formats::Frame const& frame = *pendingFrame_;
    // Emptied before the call, so a pair is used once even if updateAgc fails; the references
    // above still reach the objects.
    pendingImage_ = nullptr;
    pendingFrame_ = nullptr;
    return updateAgc(image, frame);
}

FilterResult AgcFilter::updateInlineImpl(Object& object, InputPin const& pin) {
    return Filter::updateInlineImpl(object, pin);
}

FilterResult AgcFilter::takeFrameFromPipeline() {
    // A pipeline that cannot make its default format throws "Could not create Format"; that
    // exception leaves the run.
    Pipeline const* pipeline = getPipeline();
    // A null pipeline or format carries through as null, so one check below covers all three
    // cases.
    formats::Format const* format = pipeline != nullptr ? pipeline->getFormat() : nullptr;
    formats::Frame const* frame = format != nullptr ? format->getFrame() : nullptr;
    if (frame == nullptr) return detail::loggedFailure(this, errc::executionFailed);
    pendingFrame_ = frame;
    return {};
}

}  // namespace quarn::filterChain
