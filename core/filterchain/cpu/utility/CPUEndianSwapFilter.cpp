#include "core/filterchain/cpu/utility/CPUEndianSwapFilter.h"

#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/kernels/ParallelFor.h"
#include "core/filterchain/cpu/kernels/ParallelSimpleKernels.h"

namespace quarn::filterChain {

Filter* CPUEndianSwapFilter::create() { return new CPUEndianSwapFilter(); }

CPUEndianSwapFilter::CPUEndianSwapFilter()
    : input_(addInputPin("input", this, DeviceType::cpu, PixelType::u16c1, {})),
      output_(addOutputPin("output", this, DeviceType::cpu, PixelType::u16c1, {})) {
    setName("EndianSwapFilter");
    input_->forwardOnInactiveFilterTo(output_);
}

CPUEndianSwapFilter::~CPUEndianSwapFilter() = default;

char const* CPUEndianSwapFilter::getDescription() const {
    return "A filter that performs an endian swap of the pixels";
}

void CPUEndianSwapFilter::release() { delete this; }

FilterResult CPUEndianSwapFilter::updateImpl(Object const& object, InputPin const&) { return run(object, *this); }

FilterResult CPUEndianSwapFilter::updateInlineImpl(Object& object, InputPin const&) {
    return runInPlace(object, *this);
}

FilterResult CPUEndianSwapFilter::compute(CPUBuffer const& input, CPUBuffer& output) {
    FilterResult const created = createOutput(output, input.width, input.height, input.pixelType);
    if (!isSuccess(created)) return created;
    parallelFor<ParallelEndianSwap>(input.height, input, output);
    return {};
}

FilterResult CPUEndianSwapFilter::computeInPlace(CPUBuffer& input) {
    parallelFor<ParallelEndianSwapInline>(input.height, input);
    return {};
}

}  // namespace quarn::filterChain
