/*
 * Swaps the two bytes of each u16c1 sample, either into outputBuffer_ or directly in the received
 * buffer. Both update entry points hand the same steps() description to the common run of
 * CPUFilter, which gets previousFrame_ and outputBuffer_ as the state kept between frames.
 */
#include "core/filterchain/cpu/utility/CPUEndianSwapFilter.h"

#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/CPURunSteps.h"
#include "core/filterchain/cpu/kernels/ParallelFor.h"
#include "core/filterchain/cpu/kernels/ParallelSimpleKernels.h"

namespace quarn::filterChain {

Filter* CPUEndianSwapFilter::create() { return new CPUEndianSwapFilter(); }

CPUEndianSwapFilter::CPUEndianSwapFilter()
    : input_(addInputPin("input", this, DeviceType::cpu, PixelType::u16c1, {})),
      output_(addOutputPin("output", this, DeviceType::cpu, PixelType::u16c1, {})) {
    setName("EndianSwapFilter");
    // While the filter is inactive, input goes on to the output pin unswapped.
    input_->forwardOnInactiveFilterTo(output_);
}

CPUEndianSwapFilter::~CPUEndianSwapFilter() = default;

char const* CPUEndianSwapFilter::getDescription() const {
    return "A filter that performs an endian swap of the pixels";
}

void CPUEndianSwapFilter::release() { delete this; }

// The filter's part in the common run of CPUFilter, made for each run.
CPURunSteps<CPUEndianSwapFilter> CPUEndianSwapFilter::steps() {
    return CPURunSteps(*this, previousFrame_, outputBuffer_, *output_)
        .reads(PixelType::u16c1)
        .computes<&CPUEndianSwapFilter::compute>()
        .inPlace<&CPUEndianSwapFilter::computeInPlace>();
}

FilterResult CPUEndianSwapFilter::updateImpl(Object const& object, InputPin const&) {
    return run(object, steps());
}

FilterResult CPUEndianSwapFilter::updateInlineImpl(Object& object, InputPin const&) {
    return runInPlace(object, steps());
}

// The output must exist at the input's size and type before the rows are swapped in parallel; a
// failed creation is returned with nothing swapped. A sample 0x1234 becomes 0x3412.
FilterResult CPUEndianSwapFilter::compute(CPUBuffer const& input, CPUBuffer& output) {
    FilterResult const created = createOutput(output, input.width, input.height, input.pixelType);
    if (!isSuccess(created)) return created;
    parallelFor<ParallelEndianSwap>(input.height, input, output);
    return {};
}

// Needs no output buffer: each sample is overwritten where it lies.
FilterResult CPUEndianSwapFilter::computeInPlace(CPUBuffer& input) {
    parallelFor<ParallelEndianSwapInline>(input.height, input);
    return {};
}

}  // namespace quarn::filterChain
