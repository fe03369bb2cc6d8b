/*
 * Collects a colour table, an IR image and a visual image from three pins and paints table colours
 * over the visual image wherever the IR signal lies in the chosen range. updateImpl passes an
 * arriving object to the FusionInputs collector and, once the set is full, hands it to update,
 * which may also be called directly. update answers a repeated set with the kept result; otherwise
 * it fits one image to the other's size, runs the kernel over the rows and delivers. The
 * remembered frame ids and the dirty flag decide together whether the kept result still stands.
 */
#include "core/filterchain/cpu/fusion/CPUThermalFusionFilter.h"

#include "core/filterchain/ColorLut.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/fusion/detail/FusionInputs.h"
#include "core/filterchain/cpu/kernels/ParallelColorizationKernels.h"
#include "core/filterchain/cpu/kernels/ParallelFor.h"

namespace quarn::filterChain {

Filter* CPUThermalFusionFilter::create() { return new CPUThermalFusionFilter(); }

// inputs_ is built from the pin pointers, and members are initialised in the order the header
// declares them, so the pins must stay declared before inputs_.
CPUThermalFusionFilter::CPUThermalFusionFilter()
    : inputLut_(addInputPin("input LUT", this, {}, {}, DataType::colorLut)),
      inputIr_(addInputPin("input IR", this, DeviceType::cpu, PixelType::u16c1, DataType::ir)),
      inputVisual_(addInputPin("input Visual", this, DeviceType::cpu, PixelType::u8c3, DataType::visual)),
      output_(addOutputPin("output", this, DeviceType::cpu, PixelType::u8c3, DataType::visual)),
      inputs_(std::make_unique<detail::FusionInputs>(inputLut_, inputIr_, PixelType::u16c1, inputVisual_,
                                                     PixelType::u8c3)) {
    setName("ThermalFusionFilter");
    inputs_->setRefusalEmptiesSlot(true);
    // The IR and the visual image may both need converting before the set is full; without copies
    // the second conversion would overwrite the first image while it waits.
    inputs_->setCopyConvertedBuffers(true);
}

// Defined here because deleting inputs_ needs the complete FusionInputs type, which the header
// merely forward-declares.
CPUThermalFusionFilter::~CPUThermalFusionFilter() = default;

char const* CPUThermalFusionFilter::getDescription() const { return "A filter that perform thermal fusion"; }

void CPUThermalFusionFilter::release() { delete this; }

ParameterTable<CPUThermalFusionFilter> const& CPUThermalFusionFilter::parameterTable() {
    using F = CPUThermalFusionFilter;
    using T = ParameterTable<F>;
    // Built on the first call and shared by the instances: the entries name accessors and hold no
    // values.
    static T const table{
        T::entry<&F::getMinSignalValue, &F::setMinSignalValue>("minSignal"),
        T::entry<&F::getMaxSignalValue, &F::setMaxSignalValue>("maxSignal"),
        T::entry<&F::getUseVisualDimensions, &F::setUseVisualDimensions>("useVisualDimensions"),
    };
    return table;
}

int CPUThermalFusionFilter::getParameterCount() const { return parameterTable().count(); }

void CPUThermalFusionFilter::getParameter(int index, Parameter& parameter) const {
    parameterTable().get(*this, index, parameter);
}

void CPUThermalFusionFilter::getParameter(char const* name, Parameter& parameter) const {
    parameterTable().get(*this, name, parameter);
}

void CPUThermalFusionFilter::setParameter(Parameter const& parameter) { parameterTable().set(*this, parameter); }

void CPUThermalFusionFilter::setSignalValue(std::uint16_t min, std::uint16_t max) {
    setMinSignalValue(min);
    setMaxSignalValue(max);
}

FilterResult CPUThermalFusionFilter::updateImpl(Object const& object, InputPin const& pin) {
    if (!isActive()) return reportFailure(errc::filterInactive);
    FilterResult const taken = inputs_->take(*this, object, pin);
    // A successful take with inputs still outstanding ends here as a success that delivers
    // nothing.
    if (!isSuccess(taken) || !inputs_->complete()) return taken;
    CPUBuffer const* ir = inputs_->first();
    CPUBuffer const* visual = inputs_->second();
    ColorLut const* lut = inputs_->lut();
    // The pointers are read first because clear nulls the slots. Clearing before update means that
    // a failed fusion also starts a fresh set.
    inputs_->clear();
    return update(ir, lut, visual);
}

FilterResult CPUThermalFusionFilter::update(CPUBuffer const* ir, ColorLut const* lut, CPUBuffer const* visual) {
    if (ir == nullptr || lut == nullptr || visual == nullptr) return reportFailure(errc::inputBufferNull);
    // A caller of update bypasses the pins' type checks: an image of a type the kernel cannot
    // read is refused, never read as a signal or colour image it is not (past its rows' end).
    if (ir->pixelType != PixelType::u16c1 || visual->pixelType != PixelType::u8c3) {
        return reportFailure(errc::invalidInput);
    }
    // Frame ids stand for the contents here; pixels are not compared.
    if (!isDirty() && ir->getFrameId() == lastIr_ && visual->getFrameId() == lastVisual_ &&
        lut->getFrameId() == lastLut_) {
        return output_->deliverInline(result_);
    }
    FilterResult const usable = checkColorLut(*lut);
    if (!isSuccess(usable)) return usable;

    // One of the two is replaced at most, so a single resize buffer is enough. With IR 320×240 and
    // visual 640×480, the visual image shrinks to 320×240 by default, and with
    // useVisualDimensions_ the IR image grows to 640×480.
    CPUBuffer const* fittedIr = ir;
    CPUBuffer const* fittedVisual = visual;
    FilterResult const fitted =
        useVisualDimensions_
            ? detail::fitFusionImage(*this, *ir, visual->width, visual->height, ColorFormat::u16c1, resized_, fittedIr)
            : detail::fitFusionImage(*this, *visual, ir->width, ir->height, ColorFormat::u8c3, resized_,
                                     fittedVisual);
    if (!isSuccess(fitted)) return fitted;
    // Noted before createOutput can change the output, so that a failure can tell whether the last
    // result was lost. Resetting the IR id alone then forgets the set, since the shortcut above
    // needs three matches.
    OutputShape const before = shapeOf(result_);
    FilterResult const created = createOutput(result_, fittedIr->width, fittedIr->height, PixelType::u8c3);
    if (!isSuccess(created)) {
        // The emptied output holds no result of the inputs last fused into it: forgotten, they
        // are fused again when they arrive again instead of answered with it as a success.
        if (lostLastResult(before, result_)) lastIr_ = FrameId{};
        return created;
    }
    result_.colorSpace = lut->getColorSpace();
    parallelFor<ParallelThermalColorization>(fittedIr->height, *fittedIr, *lut, *fittedVisual, minSignal_, maxSignal_,
                                             result_);

    lastIr_ = ir->getFrameId();
    lastVisual_ = visual->getFrameId();
    lastLut_ = lut->getFrameId();
    recordInPlaceResult(FrameId{});
    result_.updateTimeStamp();
    result_.setFrameIndex(ir->getFrameIndex());
    // The failure returns above skip this, so a changed parameter still forces a fusion on the
    // next set.
    setDirty(false);
    return output_->deliverInline(result_);
}

}  // namespace quarn::filterChain
