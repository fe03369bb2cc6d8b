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

// The filter's part in the common run of CPUFilter, made for each run, so that its hooks take
// no slots in the filter's own virtual table.
class CPUEndianSwapFilter::Steps final : public CPUFilter::RunSteps {
public:
    explicit Steps(CPUEndianSwapFilter& filter) : filter_(filter) {}

    EnumFlags<PixelType> acceptedPixelTypes() const override { return PixelType::u16c1; }
    FrameId previousFrame() const override { return filter_.previousFrame_; }
    void setPreviousFrame(FrameId frame) override { filter_.previousFrame_ = frame; }
    bool worksInPlace(bool inPlaceRequested) const override { return inPlaceRequested; }
    FilterResult compute(CPUBuffer const& input, CPUBuffer& output) override { return filter_.compute(input, output); }
    FilterResult computeInPlace(CPUBuffer& input) override { return filter_.computeInPlace(input); }
    CPUBuffer& outputBuffer() override { return filter_.outputBuffer_; }
    OutputPin& outputPin() override { return *filter_.output_; }

private:
    CPUEndianSwapFilter& filter_;
};

FilterResult CPUEndianSwapFilter::updateImpl(Object const& object, InputPin const&) {
    Steps steps(*this);
    return run(object, steps);
}

FilterResult CPUEndianSwapFilter::updateInlineImpl(Object& object, InputPin const&) {
    Steps steps(*this);
    return runInPlace(object, steps);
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
