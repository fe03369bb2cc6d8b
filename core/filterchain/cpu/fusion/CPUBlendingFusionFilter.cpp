/*
 * Collects an infrared and a visual image that arrive separately, brings them to one size and
 * blends them into an output buffer reused from call to call. The pin path only gathers the pair;
 * update does the checks, the resizing, the blending and the delivery, and can also be called
 * directly. The dirty flag and the two remembered frame ids together describe what the output
 * buffer holds, so they change only at points where that content is known.
 */
#include "core/filterchain/cpu/fusion/CPUBlendingFusionFilter.h"

#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/fusion/detail/FusionInputs.h"
#include "core/filterchain/cpu/kernels/ParallelColorizationKernels.h"
#include "core/filterchain/cpu/kernels/ParallelFor.h"

namespace quarn::filterChain {

Filter* CPUBlendingFusionFilter::create() { return static_cast<CPUFilter*>(new CPUBlendingFusionFilter()); }

CPUBlendingFusionFilter::CPUBlendingFusionFilter()
    : inputIr_(addInputPin("input IR", this, DeviceType::cpu, PixelType::u8c3, {})),
      inputVisual_(addInputPin("input Visual", this, DeviceType::cpu, PixelType::u8c3, {})),
      output_(addOutputPin("output", this, DeviceType::cpu, PixelType::u8c3, {})),
      inputs_(std::make_unique<detail::FusionInputs>(
          nullptr, inputIr_, PixelType::u8c3, inputVisual_, PixelType::u8c3)) {
    setName("BlendingFusionFilter");
    // After a refusal, an older image from the same pin must not be fused with the next arrival on
    // the other pin.
    inputs_->setRefusalEmptiesSlot(true);
    inputs_->setCopyConvertedBuffers(true);
}

// Defined here because the header only forward-declares FusionInputs, and unique_ptr needs the
// complete type to delete it.
CPUBlendingFusionFilter::~CPUBlendingFusionFilter() = default;

char const* CPUBlendingFusionFilter::getDescription() const { return "A filter that perform blending fusion"; }

// The object must come from new, as in create, and must not be used after this call.
void CPUBlendingFusionFilter::release() { delete this; }

ParameterTable<CPUBlendingFusionFilter> const& CPUBlendingFusionFilter::parameterTable() {
    using F = CPUBlendingFusionFilter;
    using T = ParameterTable<F>;
    static T const table{
        T::entry<&F::getBlending, &F::setBlending>("blend"),
        T::entry<&F::getUseVisualDimensions, &F::setUseVisualDimensions>("useVisualDimensions"),
    };
    return table;
}

int CPUBlendingFusionFilter::getParameterCount() const { return parameterTable().count(); }

void CPUBlendingFusionFilter::getParameter(int index, Parameter& parameter) const {
    parameterTable().get(*this, index, parameter);
}

void CPUBlendingFusionFilter::getParameter(char const* name, Parameter& parameter) const {
    parameterTable().get(*this, name, parameter);
}

void CPUBlendingFusionFilter::setParameter(Parameter const& parameter) { parameterTable().set(*this, parameter); }

void CPUBlendingFusionFilter::setBlending(float blend) { updateParameter(blend_, blend); }

void CPUBlendingFusionFilter::setUseVisualDimensions(bool useVisualDimensions) {
    updateParameter(useVisualDimensions_, useVisualDimensions);
}

FilterResult CPUBlendingFusionFilter::updateImpl(Object const& object, InputPin const& pin) {
    FilterResult const taken = inputs_->take(*this, object, pin);
    // A success with only one image held also returns here, with nothing delivered yet.
    if (!isSuccess(taken) || !inputs_->complete()) return taken;
    CPUBuffer const* infrared = inputs_->first();
    CPUBuffer const* visual = inputs_->second();
    // The slots are emptied before the outcome of the fusion is known, so even after a failure
    // both pins need a new image.
    inputs_->clear();
    return update(infrared, visual);
}

FilterResult CPUBlendingFusionFilter::update(CPUBuffer const* infrared, CPUBuffer const* visual) {
    if (infrared == nullptr || visual == nullptr) return reportFailure(errc::inputBufferNull);
    // A caller of update bypasses the pins' type checks: an image of a type the kernel cannot
    // read is refused, never read as a colour image it is not (past its rows' end).
    if (infrared->pixelType != PixelType::u8c3 || visual->pixelType != PixelType::u8c3) {
        return reportFailure(errc::invalidInput);
    }
    if (!isDirty() && infrared->getFrameId() == previousInfrared_ && visual->getFrameId() == previousVisual_) {
        return output_->deliverInline(outputBuffer_);
    }
    // At most one of these pointers is redirected to resized_, so one scratch buffer is enough.
    // With infrared 640×480 and visual 1920×1080, the visual image is shrunk to 640×480 by
    // default; with useVisualDimensions_ the infrared image is enlarged to 1920×1080.
    CPUBuffer const* fittedInfrared = infrared;
    CPUBuffer const* fittedVisual = visual;
    FilterResult const fitted =
        useVisualDimensions_
            ? detail::fitFusionImage(*this, *infrared, visual->width, visual->height, ColorFormat::u8c3, resized_,
                                     fittedInfrared)
            : detail::fitFusionImage(*this, *visual, infrared->width, infrared->height, ColorFormat::u8c3, resized_,
                                     fittedVisual);
    // The output has not been touched yet, so it still matches the remembered frame ids.
    if (!isSuccess(fitted)) return fitted;

    // Taken before createOutput, which can change the buffer, so that the failure branch can
    // compare the two states.
    OutputShape const before = shapeOf(outputBuffer_);
    FilterResult const created = createOutput(outputBuffer_, fittedInfrared->width, fittedInfrared->height,
                                              PixelType::u8c3);
    if (!isSuccess(created)) {
        // The emptied output holds no result of the pair last blended into it: forgotten, the
        // pair arriving again is blended instead of answered with it as a success.
        if (lostLastResult(before, outputBuffer_)) previousInfrared_ = FrameId{};
        return created;
    }
    outputBuffer_.colorSpace = infrared->colorSpace;
    // Both fitted images now have the output's size. With blend_ 0.25, infrared 200 and visual 100
    // give 50 + 75 = 125.
    parallelFor<ParallelBlendingYCbCrColorization>(fittedInfrared->height, *fittedInfrared, *fittedVisual, blend_,
                                                   CPUBufferSpan(outputBuffer_));

    // The ids come from the images as received, not from a resized copy, because the check for a
    // repeated pair compares received images.
    previousInfrared_ = infrared->getFrameId();
    previousVisual_ = visual->getFrameId();
    recordInPlaceResult(FrameId{});
    outputBuffer_.updateTimeStamp();
    outputBuffer_.setFrameIndex(infrared->getFrameIndex());
    // Cleared only after blending, so a parameter change survives an earlier failure and still
    // forces a new fusion.
    setDirty(false);
    return output_->deliverInline(outputBuffer_);
}

}  // namespace quarn::filterChain
