/*
 * Carries an arriving object through conversion, checks, computation and delivery for filters that
 * work in host memory. Both run and runInPlace end in runOn, which asks the filter's RunSteps for
 * what is specific to it and decides whether to compute, copy an existing result between frame and
 * output, or deliver again. Three members record where the last result lies; a successful
 * computation or copy must update them, because the next run decides by them, the remembered
 * FrameId and the dirty flag.
 */
#include "core/filterchain/cpu/CPUFilter.h"

#include "core/filterchain/BufferFactory.h"
#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/ColorLut.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/detail/LoggedFailure.h"

namespace quarn::filterChain {

CPUFilter::CPUFilter() = default;

CPUFilter::~CPUFilter() = default;

DeviceType CPUFilter::getDeviceType() const { return DeviceType::cpu; }

CPUBuffer const* CPUFilter::convertBuffer(Buffer const& buffer, PixelType pixelType) {
    return dynamic_cast<CPUBuffer const*>(Filter::convertBuffer(buffer, DeviceType::cpu, pixelType));
}

CPUBuffer* CPUFilter::convertBuffer(Buffer& buffer, PixelType pixelType) {
    Buffer const* converted = Filter::convertBuffer(buffer, DeviceType::cpu, pixelType);
    if (converted == &buffer) return dynamic_cast<CPUBuffer*>(&buffer);
    // Anything else is the buffer of this filter's own conversion chain, which the chain
    // hands out as const but holds as a buffer of its own: the caller may write it.
    return const_cast<CPUBuffer*>(dynamic_cast<CPUBuffer const*>(converted));
}

CPUBuffer const* CPUFilter::convertBuffer(Object const& object, PixelType pixelType) {
    // The pointer form of dynamic_cast yields null for an object of another kind, where the
    // reference form would throw.
    auto const* buffer = dynamic_cast<Buffer const*>(&object);
    return buffer != nullptr ? convertBuffer(*buffer, pixelType) : nullptr;
}

CPUBuffer* CPUFilter::convertBuffer(Object& object, PixelType pixelType) {
    auto* buffer = dynamic_cast<Buffer*>(&object);
    return buffer != nullptr ? convertBuffer(*buffer, pixelType) : nullptr;
}

CPUBuffer const* CPUFilter::convertSecondBuffer(Buffer const& buffer, PixelType pixelType) {
    return dynamic_cast<CPUBuffer const*>(Filter::convertSecondBuffer(buffer, DeviceType::cpu, pixelType));
}

CPUBuffer const* CPUFilter::convertSecondBuffer(Object const& object, PixelType pixelType) {
    auto const* buffer = dynamic_cast<Buffer const*>(&object);
    return buffer != nullptr ? convertSecondBuffer(*buffer, pixelType) : nullptr;
}

bool CPUFilter::RunSteps::accepts(CPUBuffer const& input) const {
    if (input.isEmpty()) return false;
    EnumFlags<PixelType> const accepted = acceptedPixelTypes();
    return accepted.empty() || accepted.contains(input.pixelType);
}

bool CPUFilter::RunSteps::acceptedByPin(CPUBuffer const& input, Pin const& pin, EnumFlags<PixelType> readable) {
    return !input.isEmpty() && readable.contains(input.pixelType) && pin.getPixelTypes().contains(input.pixelType);
}

bool CPUFilter::RunSteps::parametersFit(CPUBuffer const&) const { return true; }

EnumFlags<PixelType> CPUFilter::RunSteps::acceptedPixelTypes() const { return {}; }

PixelType CPUFilter::RunSteps::inputPixelType() const { return PixelType::undefined; }

bool CPUFilter::RunSteps::worksInPlace(bool) const { return false; }

bool CPUFilter::RunSteps::outputTakesInputFrameId() const { return false; }

// The common run gets here only when a filter answers true in worksInPlace without overriding
// this. The failure is logged here because runOn passes a computation's failure on unlogged.
FilterResult CPUFilter::RunSteps::computeInPlace(CPUBuffer&) {
    FilterResult const result{make_error_code(errc::executionFailed), nullptr};
    logFilterError(result);
    return result;
}

FilterResult CPUFilter::run(Object const& object, RunSteps& steps) {
    if (!isActive()) return reportFailure(errc::filterInactive);
    CPUBuffer const* input = convertBuffer(object, steps.inputPixelType());
    if (input == nullptr) return reportFailure(errc::invalidInput);
    return runOn(*input, nullptr, steps);
}

FilterResult CPUFilter::runInPlace(Object& object, RunSteps& steps) {
    if (!isActive()) return reportFailure(errc::filterInactive);
    CPUBuffer* input = convertBuffer(object, steps.inputPixelType());
    if (input == nullptr) return reportFailure(errc::invalidInput);
    // The same buffer goes in twice: as a const view to check and read, and as a pointer that
    // permits writing. Steps that decline in-place work still compute into their output from here.
    return runOn(*input, input, steps);
}

FilterResult CPUFilter::runOn(CPUBuffer const& input, CPUBuffer* writableInput, RunSteps& steps) {
    if (!steps.accepts(input)) return reportFailure(errc::invalidInput);
    if (!steps.parametersFit(input)) return reportFailure(errc::invalidParameter);

    bool const inPlace = writableInput != nullptr && steps.worksInPlace(true);
    CPUBuffer& delivered = inPlace ? *writableInput : steps.outputBuffer();
    // The order matters: the last test may copy the output over the frame and renew its FrameId,
    // so it must run only when the filter is clean and the frame is the one last processed.
    if (isDirty() || steps.previousFrame() != input.getFrameId() ||
        inPlaceRepeatNeedsComputing(inPlace ? writableInput : nullptr, steps.outputBuffer())) {
        // A computation, in place as well, may make the output anew before it fails.
        OutputShape const before = shapeOf(steps.outputBuffer());
        auto const failed = [&](FilterResult const& result) {
            if (lostLastResult(before, steps.outputBuffer())) steps.setPreviousFrame(FrameId{});
            return result;
        };
        if (inPlace) {
            FilterResult const computed = steps.computeInPlace(*writableInput);
            if (!isSuccess(computed)) return failed(computed);
            writableInput->updateTimeStamp();
            steps.setPreviousFrame(writableInput->getFrameId());
            recordInPlaceResult(writableInput->getFrameId());
        } else {
            CPUBuffer& output = steps.outputBuffer();
            FilterResult const computed = steps.compute(input, output);
            if (!isSuccess(computed)) return failed(computed);
            steps.setPreviousFrame(input.getFrameId());
            recordInPlaceResult(FrameId{});
            stampOutput(input, output, steps.outputTakesInputFrameId());
        }
        setDirty(false);
    } else if (!inPlace) {
        // Does nothing unless this frame was last processed in place and the output has not taken
        // its result yet.
        FilterResult const filled =
            fillFromInPlaceResult(input, steps.outputBuffer(), steps.outputTakesInputFrameId());
        if (!isSuccess(filled)) return filled;
    } else {
        // The repeat check may just have renewed the frame's FrameId by copying the output into
        // it; without this line the next arrival would look new and be processed a second time.
        steps.setPreviousFrame(writableInput->getFrameId());
    }
    return steps.outputPin().deliverInline(delivered);
}

FilterResult CPUFilter::fillFromInPlaceResult(CPUBuffer const& input, CPUBuffer& output) {
    return fillFromInPlaceResult(input, output, false);
}

FilterResult CPUFilter::fillFromInPlaceResult(CPUBuffer const& input, CPUBuffer& output, bool takesInputFrameId) {
    if (inPlaceResultFrame_ == FrameId{} || inPlaceResultFrame_ != input.getFrameId()) return {};
    // The frame last run in place, now pushed for a copy: it is not computed again (it holds
    // the result), but the output still holds an older frame's result, or nothing, which would
    // go out as this frame's, reported as success. The output takes the frame's result from
    // the frame itself.
    FilterResult const created = createOutput(output, input.width, input.height, input.pixelType);
    if (!isSuccess(created)) return created;
    output = input;
    // Set field by field, because recordInPlaceResult would also mark the result as computed into
    // the output. The frame still holds its own result, so when it arrives in place again it is
    // delivered without a copy back.
    inPlaceResultFrame_ = FrameId{};
    // The output now holds the result of the frame last processed, with no record left to
    // restore it: a later run that fails after making the output anew must forget that frame.
    outputHoldsLastResult_ = true;
    stampOutput(input, output, takesInputFrameId);
    return {};
}

bool CPUFilter::inPlaceRepeatNeedsComputing(CPUBuffer* frame, CPUBuffer const& output) {
    if (frame == nullptr || !computedIntoOutput_) return false;
    if (&output == frame) return false;
    if (output.isEmpty() || output.width != frame->width || output.height != frame->height ||
        output.pixelType != frame->pixelType) {
        return true;
    }
    FrameId const arrived = frame->getFrameId();
    *frame = output;  // the rows, colour space and frame index; a new time stamp
    if (frame->getFrameId() == arrived) return true;  // nothing was copied
    // From here the result counts as lying in the frame: a later ordinary delivery fills the
    // output from it, and a second in-place arrival skips the copy.
    recordInPlaceResult(frame->getFrameId());
    return false;
}

CPUFilter::OutputShape CPUFilter::shapeOf(CPUBuffer const& output) {
    return {output.width, output.height, output.pixelType};
}

// Say the output held a 640 by 480 result and a failed run remade it at 320 by 240: this is true,
// and runOn clears the remembered FrameId. At an unchanged shape it is false, since comparing
// shapes cannot show overwritten pixels.
bool CPUFilter::lostLastResult(OutputShape const& before, CPUBuffer const& output) const {
    return outputHoldsLastResult_ && (output.isEmpty() || output.width != before.width ||
                                   output.height != before.height || output.pixelType != before.pixelType);
}

void CPUFilter::stampOutput(CPUBuffer const& input, CPUBuffer& output, bool takesInputFrameId) {
    if (takesInputFrameId) {
        output.setFrameId(input.getFrameId());
    } else {
        output.updateTimeStamp();
        output.setFrameIndex(input.getFrameIndex());
    }
}

FilterResult CPUFilter::createOutput(CPUBuffer& buffer, int width, int height, PixelType pixelType) {
    if (buffer.create(width, height, pixelType, {})) return {};
    return reportFailure(errc::cpuBufferCreationFailed);
}

FilterResult CPUFilter::reportFailure(errc code) { return detail::loggedFailure(this, code); }

FilterResult CPUFilter::checkColorLut(ColorLut const& lut) {
    int const shift = lut.getLutShift();
    if (shift < 0 || shift > 31) return reportFailure(errc::invalidInput);
    // The largest 16-bit signal sets the size: a shift of 4 gives 65535 >> 4 = 4095, so 4096
    // entries, and a shift of 16 or more needs one. The range check comes first because shifting
    // by a negative count is undefined.
    std::size_t const needed = (std::size_t{65535} >> shift) + 1;
    if (lut.getConstLut().size() < needed) return reportFailure(errc::invalidInput);
    return {};
}

std::unique_ptr<CPUBuffer> CPUFilter::newCpuBuffer() {
    std::unique_ptr<Buffer> made = BufferFactory::instance().create(DeviceType::cpu);
    auto* cpu = dynamic_cast<CPUBuffer*>(made.get());
    // On this return made still owns whatever the factory gave and frees it; ownership passes to
    // the typed pointer only once the cast has succeeded.
    if (cpu == nullptr) return {};
    (void)made.release();
    return std::unique_ptr<CPUBuffer>(cpu);
}

}  // namespace quarn::filterChain
