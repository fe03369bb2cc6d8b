/*
 * Gathers an IR image, a visual image and a colour table from three pins and, once all are held,
 * has a function given at construction write the fused result. Callers of update join the same
 * path after the collecting. There the dirty flag and three remembered frame ids decide whether
 * the stored result goes out again or a new one is made.
 */
#include "core/filterchain/cpu/fusion/CPULutFusionFilter.h"

#include "core/filterchain/ColorLut.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/fusion/detail/FusionInputs.h"

namespace quarn::filterChain {

CPULutFusionFilter::CPULutFusionFilter(char const* name, FuseStep fuse)
    : fuse_(fuse),
      inputLut_(addInputPin("input LUT", this, {}, {}, DataType::colorLut)),
      inputIr_(addInputPin("input IR", this, DeviceType::cpu, PixelType::u16c1, DataType::ir)),
      inputVisual_(addInputPin("input Visual", this, DeviceType::cpu, PixelType::u8c3, DataType::visual)),
      output_(addOutputPin("output", this, DeviceType::cpu, PixelType::u8c3, DataType::visual)),
      inputs_(std::make_unique<detail::FusionInputs>(
          inputLut_, inputIr_, PixelType::u16c1, inputVisual_, PixelType::u8c3)) {
    setName(name);
    inputs_->setRefusalEmptiesSlot(true);
    inputs_->setCopyConvertedBuffers(true);
}

// Defined here because the header only forward-declares FusionInputs, and unique_ptr needs the
// complete type to delete it.
CPULutFusionFilter::~CPULutFusionFilter() = default;

FilterResult CPULutFusionFilter::updateImpl(Object const& object, InputPin const& pin) {
    if (!isActive()) return reportFailure(errc::filterInactive);
    FilterResult const taken = inputs_->take(*this, object, pin);
    if (!isSuccess(taken) || !inputs_->complete()) return taken;
    CPUBuffer const* ir = inputs_->first();
    CPUBuffer const* visual = inputs_->second();
    ColorLut const* lut = inputs_->lut();
    // The pointers are fetched before the slots are emptied, and the next set starts from nothing
    // even if this fusion fails.
    inputs_->clear();
    return update(ir, lut, visual);
}

FilterResult CPULutFusionFilter::update(CPUBuffer const* ir, ColorLut const* lut, CPUBuffer const* visual) {
    if (ir == nullptr || lut == nullptr || visual == nullptr) return reportFailure(errc::inputBufferNull);
    if (!isDirty() && ir->getFrameId() == lastIr_ && visual->getFrameId() == lastVisual_ &&
        lut->getFrameId() == lastLut_) {
        return output_->deliverInline(result_);
    }
    FilterResult const usable = checkColorLut(*lut);
    if (!isSuccess(usable)) return usable;

    // Both pointers start at the received images and at most one is redirected. With IR 640 × 512
    // and visual 1280 × 1024, the visual image is fitted to 640 × 512 by default.
    CPUBuffer const* fittedIr = ir;
    CPUBuffer const* fittedVisual = visual;
    FilterResult const fitted =
        useVisualDimensions_
            ? detail::fitFusionImage(*this, *ir, visual->width, visual->height, ColorFormat::u16c1, resized_, fittedIr)
            : detail::fitFusionImage(*this, *visual, ir->width, ir->height, ColorFormat::u8c3, resized_,
                                     fittedVisual);
    if (!isSuccess(fitted)) return fitted;
    FilterResult const fused = fuse_(*this, *fittedIr, *lut, *fittedVisual, *ir);
    if (!isSuccess(fused)) return fused;

    // Ids come from the received images, not the fitted ones, because the skip test above compares
    // received images.
    lastIr_ = ir->getFrameId();
    lastVisual_ = visual->getFrameId();
    lastLut_ = lut->getFrameId();
    result_.updateTimeStamp();
    result_.setFrameIndex(ir->getFrameIndex());
    setDirty(false);
    return output_->deliverInline(result_);
}

}  // namespace quarn::filterChain
