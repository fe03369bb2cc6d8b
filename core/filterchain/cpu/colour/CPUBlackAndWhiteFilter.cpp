#include "core/filterchain/cpu/colour/CPUBlackAndWhiteFilter.h"

#include "core/filterchain/Pin.h"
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

void CPUBlackAndWhiteFilter::release() { delete this; }

InputPin* CPUBlackAndWhiteFilter::getInputPin() const { return dynamic_cast<InputPin*>(getPin("input")); }

OutputPin* CPUBlackAndWhiteFilter::getOutputPin() const { return dynamic_cast<OutputPin*>(getPin("output")); }

// The filter's part in the common run of CPUFilter, made for each run, so that its hooks take
// no slots in the filter's own virtual table.
class CPUBlackAndWhiteFilter::Steps final : public CPUFilter::RunSteps {
public:
    explicit Steps(CPUBlackAndWhiteFilter& filter) : filter_(filter) {}

    EnumFlags<PixelType> acceptedPixelTypes() const override { return PixelType::u8c3; }
    FrameId previousFrame() const override { return filter_.previousFrame_; }
    void setPreviousFrame(FrameId frame) override { filter_.previousFrame_ = frame; }
    bool worksInPlace(bool inPlaceRequested) const override { return inPlaceRequested; }
    FilterResult compute(CPUBuffer const& input, CPUBuffer& output) override { return filter_.compute(input, output); }
    FilterResult computeInPlace(CPUBuffer& input) override { return filter_.computeInPlace(input); }
    CPUBuffer& outputBuffer() override { return filter_.outputBuffer_; }
    OutputPin& outputPin() override { return *filter_.getOutputPin(); }

private:
    CPUBlackAndWhiteFilter& filter_;
};

FilterResult CPUBlackAndWhiteFilter::updateImpl(Object const& object, InputPin const&) {
    Steps steps(*this);
    return run(object, steps);
}

FilterResult CPUBlackAndWhiteFilter::updateInlineImpl(Object& object, InputPin const&) {
    Steps steps(*this);
    return runInPlace(object, steps);
}

FilterResult CPUBlackAndWhiteFilter::compute(CPUBuffer const& input, CPUBuffer& output) {
    FilterResult const created = createOutput(output, input.width, input.height, input.pixelType);
    if (!isSuccess(created)) return created;
    output.colorSpace = input.colorSpace;
    parallelFor<ParallelBlackAndWhite>(input.height, input, CPUBufferSpan(output));
    return {};
}

FilterResult CPUBlackAndWhiteFilter::computeInPlace(CPUBuffer& input) {
    parallelFor<ParallelBlackAndWhiteInline>(input.height, CPUBufferSpan(input));
    return {};
}

}  // namespace quarn::filterChain
