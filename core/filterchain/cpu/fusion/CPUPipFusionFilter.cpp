/*
 * Copies the visual image into a stored result and overwrites one rectangle of it with the IR
 * image coloured through the table. Inputs arriving on pins are held until the set is complete and
 * then go through the same update that callers can use directly. That update either delivers the
 * stored result again or checks the table, fits one image to the other's size, scales the
 * rectangle if the IR image was resized, and fuses. Frame ids and the dirty flag are settled after
 * the fusion, since they vouch for the stored result.
 */
#include "core/filterchain/cpu/fusion/CPUPipFusionFilter.h"

#include "core/filterchain/ColorLut.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/fusion/detail/FusionInputs.h"
#include "core/filterchain/cpu/kernels/ParallelColorizationKernels.h"
#include "core/filterchain/cpu/kernels/ParallelFor.h"
#include "core/filterchain/interfaces/fusion/detail/PipCoordinate.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace quarn::filterChain {

Filter* CPUPipFusionFilter::create() { return new CPUPipFusionFilter(); }

// Members are initialised in the order the header declares them, so inputs_ must stay declared
// after the pins whose pointers it is built from.
CPUPipFusionFilter::CPUPipFusionFilter()
    : inputLut_(addInputPin("input LUT", this, {}, {}, DataType::colorLut)),
      inputIr_(addInputPin("input IR", this, DeviceType::cpu, PixelType::u16c1, DataType::ir)),
      inputVisual_(addInputPin("input Visual", this, DeviceType::cpu, PixelType::u8c3, DataType::visual)),
      output_(addOutputPin("output", this, DeviceType::cpu, PixelType::u8c3, DataType::visual)),
      inputs_(std::make_unique<detail::FusionInputs>(inputLut_, inputIr_, PixelType::u16c1, inputVisual_,
                                                     PixelType::u8c3)) {
    setName("PipFusionFilter");
    inputs_->setRefusalEmptiesSlot(true);
    inputs_->setCopyConvertedBuffers(true);
}

CPUPipFusionFilter::~CPUPipFusionFilter() = default;

char const* CPUPipFusionFilter::getDescription() const { return "A filter that perform picture in picture fusion"; }

// The object deletes itself, so it must come from new, as create makes it, and must not be used
// afterwards.
void CPUPipFusionFilter::release() { delete this; }

ParameterTable<CPUPipFusionFilter> const& CPUPipFusionFilter::parameterTable() {
    using F = CPUPipFusionFilter;
    using T = ParameterTable<F>;
    // Built on the first call and shared by all instances. The order of the entries is the
    // parameter index, so moving one changes what callers reach by number.
    static T const table{
        T::entry<&F::getFirstFusionX, &F::setFirstFusionX>("firstFusionX"),
        T::entry<&F::getFirstFusionY, &F::setFirstFusionY>("firstFusionY"),
        T::entry<&F::getLastFusionX, &F::setLastFusionX>("lastFusionX"),
        T::entry<&F::getLastFusionY, &F::setLastFusionY>("lastFusionY"),
        T::entry<&F::getUseVisualDimensions, &F::setUseVisualDimensions>("useVisualDimensions"),
    };
    return table;
}

int CPUPipFusionFilter::getParameterCount() const { return parameterTable().count(); }

void CPUPipFusionFilter::getParameter(int index, Parameter& parameter) const {
    parameterTable().get(*this, index, parameter);
}

void CPUPipFusionFilter::getParameter(char const* name, Parameter& parameter) const {
    parameterTable().get(*this, name, parameter);
}

void CPUPipFusionFilter::setParameter(Parameter const& parameter) { parameterTable().set(*this, parameter); }

void CPUPipFusionFilter::setRoi(int firstX, int firstY, int lastX, int lastY) {
    setFirstFusionX(firstX);
    setFirstFusionY(firstY);
    setLastFusionX(lastX);
    setLastFusionY(lastY);
}

void CPUPipFusionFilter::resizeRoi(float scaleX, float scaleY) {
    // Assigns the fields directly instead of through the setters, which is why the dirty flag
    // stays as it was. Example: firstX_ 101 with scaleX 1.5 gives 151.5, plus 0.5 is 152.
    firstX_ = detail::scaledPipCoordinate(firstX_, scaleX);
    lastX_ = detail::scaledPipCoordinate(lastX_, scaleX);
    firstY_ = detail::scaledPipCoordinate(firstY_, scaleY);
    lastY_ = detail::scaledPipCoordinate(lastY_, scaleY);
}

FilterResult CPUPipFusionFilter::updateImpl(Object const& object, InputPin const& pin) {
    if (!isActive()) return reportFailure(errc::filterInactive);
    FilterResult const taken = inputs_->take(*this, object, pin);
    // A successful take with an input still outstanding also returns here, so the caller sees
    // success although nothing has been delivered yet.
    if (!isSuccess(taken) || !inputs_->complete()) return taken;
    CPUBuffer const* ir = inputs_->first();
    CPUBuffer const* visual = inputs_->second();
    ColorLut const* lut = inputs_->lut();
    // The three pointers are read out first because this empties the slots. The next set starts
    // afresh whether or not the fusion below succeeds.
    inputs_->clear();
    return update(ir, lut, visual);
}

FilterResult CPUPipFusionFilter::update(CPUBuffer const* ir, ColorLut const* lut, CPUBuffer const* visual) {
    if (ir == nullptr || lut == nullptr || visual == nullptr) return reportFailure(errc::inputBufferNull);
    // A caller of update bypasses the pins' type checks: an image of a type the copy and the
    // kernel cannot read is refused, never read as a type it is not (past its rows' end).
    if (ir->pixelType != PixelType::u16c1 || visual->pixelType != PixelType::u8c3) {
        return reportFailure(errc::invalidInput);
    }
    // The region is not compared here: a corner changed through its setter shows up as the dirty
    // flag.
    if (!isDirty() && ir->getFrameId() == lastIr_ && visual->getFrameId() == lastVisual_ &&
        lut->getFrameId() == lastLut_) {
        return output_->deliverInline(result_);
    }
    FilterResult const usable = checkColorLut(*lut);
    if (!isSuccess(usable)) return usable;

    CPUBuffer const* fittedIr = ir;
    CPUBuffer const* fittedVisual = visual;
    FilterResult const fitted =
        useVisualDimensions_
            ? detail::fitFusionImage(*this, *ir, visual->width, visual->height, ColorFormat::u16c1, resized_, fittedIr)
            : detail::fitFusionImage(*this, *visual, ir->width, ir->height, ColorFormat::u8c3, resized_,
                                     fittedVisual);
    if (!isSuccess(fitted)) return fitted;
    // An IR image brought to the visual size takes the region with it.
    if (fittedIr != ir) {
        // The casts keep the fraction: 1000 / 640 is 1.5625, but 1 in integers. The scaled corners
        // replace the stored ones, so a corner at 100 with ratio 2 becomes 200 now and 400 at the
        // next resized frame unless it is set again.
        resizeRoi(static_cast<float>(visual->width) / static_cast<float>(ir->width),
                  static_cast<float>(visual->height) / static_cast<float>(ir->height));
    }
    // Taken before fuse, which may make result_ anew, so that a failure can be judged by comparing
    // the two shapes. Forgetting one id is then enough, as the skip test needs all three to match.
    OutputShape const before = shapeOf(result_);
    FilterResult const fused = fuse(*fittedIr, *lut, *fittedVisual);
    if (!isSuccess(fused)) {
        // An output emptied or made anew and left unwritten holds no result of the inputs last
        // fused: forgotten, they are fused again when they arrive again.
        if (lostLastResult(before, result_)) lastIr_ = FrameId{};
        return fused;
    }

    lastIr_ = ir->getFrameId();
    lastVisual_ = visual->getFrameId();
    lastLut_ = lut->getFrameId();
    recordInPlaceResult(FrameId{});
    result_.updateTimeStamp();
    result_.setFrameIndex(ir->getFrameIndex());
    setDirty(false);
    return output_->deliverInline(result_);
}

FilterResult CPUPipFusionFilter::fuse(CPUBuffer const& ir, ColorLut const& lut, CPUBuffer const& visual) {
    CPUBuffer& output = result_;
    FilterResult const created = createOutput(output, visual.width, visual.height, PixelType::u8c3);
    if (!isSuccess(created)) return created;
    output.colorSpace = visual.colorSpace;
    // Only the pixels of each row: the visual image may be a window on a larger image, whose
    // last row ends at its last pixel.
    std::size_t const rowBytes = static_cast<std::size_t>(visual.width) * 3;
    // Each row is addressed through getData on both sides, so the two buffers may space their rows
    // differently. The region is coloured over this copy afterwards.
    for (int y = 0; y < visual.height; ++y) std::memcpy(output.getData(0, y), visual.getData(0, y), rowBytes);

    // Corners are inclusive, hence the − 1 below. In an image 640 wide, a region from −10 to 700
    // is cut to 0 … 639; the stored corners keep their values.
    int const firstX = std::max(firstX_, 0);
    int const firstY = std::max(firstY_, 0);
    int const lastX = std::min(lastX_, visual.width - 1);
    int const lastY = std::min(lastY_, visual.height - 1);
    // A region wholly outside the image or with reversed corners is a success, and the result is
    // the plain visual image. The default corners, all 0, still colour the single pixel at (0, 0).
    if (firstX > lastX || firstY > lastY) return {};
    // The first argument is the number of rows, both ends included: rows 10 to 19 give 10. The
    // limits passed along are the cut ones, which keeps the colouring inside both images, as they
    // have the same size by now.
    parallelFor<ParallelPipColorization>(lastY - firstY + 1, ir, lut, output, firstX, lastX, firstY, lastY);
    return {};
}

}  // namespace quarn::filterChain
