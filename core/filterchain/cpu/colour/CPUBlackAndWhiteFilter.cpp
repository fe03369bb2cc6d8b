/*
 * Wires a one-input, one-output u8c3 filter into the common run: updateImpl and updateInlineImpl
 * both hand over the same steps(), which names compute for a separate output buffer and
 * computeInPlace for changing the received one, and each splits the image by rows over a parallel
 * kernel.
 */
#include "core/filterchain/cpu/colour/CPUBlackAndWhiteFilter.h"

#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/CPURunSteps.h"
#include "core/filterchain/cpu/kernels/ParallelFor.h"
#include "core/filterchain/cpu/kernels/ParallelSimpleKernels.h"

namespace quarn::filterChain {

Filter* CPUBlackAndWhiteFilter::create() { return new CPUBlackAndWhiteFilter(); }

CPUBlackAndWhiteFilter::CPUBlackAndWhiteFilter() {
    InputPin* input = addInputPin("input", this, DeviceType::cpu, PixelType::u8c3, {});
    OutputPin* output = addOutputPin("output", this, DeviceType::cpu, PixelType::u8c3, {});
    setName("BlackAndWhiteFilter");
    input->forwardOnInactiveFilterTo(output);
}

CPUBlackAndWhiteFilter::~CPUBlackAndWhiteFilter() = default;

char const* CPUBlackAndWhiteFilter::getDescription() const {
    return "A filter that transform a color image to black and white";
}

// The object must come from new, as create() makes it, and must not be used after this call.
void CPUBlackAndWhiteFilter::release() { delete this; }

// The name must match the one given to addInputPin in the constructor; a pin of another type gives
// null.
InputPin* CPUBlackAndWhiteFilter::getInputPin() const { return dynamic_cast<InputPin*>(getPin("input")); }

OutputPin* CPUBlackAndWhiteFilter::getOutputPin() const { return dynamic_cast<OutputPin*>(getPin("output")); }

// The filter's part in the common run of CPUFilter, made for each run.
CPURunSteps<CPUBlackAndWhiteFilter> CPUBlackAndWhiteFilter::steps() {
    // The output pin is dereferenced here without a null check, so the constructor must have added
    // it first.
    return CPURunSteps(*this, previousFrame_, outputBuffer_, *getOutputPin())
        .reads(PixelType::u8c3)
        .computes<&CPUBlackAndWhiteFilter::compute>()
        .inPlace<&CPUBlackAndWhiteFilter::computeInPlace>();
}

FilterResult CPUBlackAndWhiteFilter::updateImpl(Object const& object, InputPin const&) {
    return run(object, steps());
}

FilterResult CPUBlackAndWhiteFilter::updateInlineImpl(Object& object, InputPin const&) {
    return runInPlace(object, steps());
}

FilterResult CPUBlackAndWhiteFilter::compute(CPUBuffer const& input, CPUBuffer& output) {
    FilterResult const created = createOutput(output, input.width, input.height, input.pixelType);
    // A failed creation returns before any pixel is written.
    if (!isSuccess(created)) return created;
    // createOutput receives only size and pixel type, so the colour space is set separately.
    output.colorSpace = input.colorSpace;
    parallelFor<ParallelBlackAndWhite>(input.height, input, CPUBufferSpan(output));
    return {};
}

FilterResult CPUBlackAndWhiteFilter::computeInPlace(CPUBuffer& input) {
    parallelFor<ParallelBlackAndWhiteInline>(input.height, CPUBufferSpan(input));
    return {};
}

}  // namespace quarn::filterChain
