#include "core/filterchain/cpu/geometry/CPUTransposeFilter.h"

#include "core/filterchain/Pin.h"

#include <opencv2/core.hpp>

namespace quarn::filterChain {

namespace {

cv::Mat transposeMatrixOver(CPUBuffer const& buffer) {
    return cv::Mat(buffer.height, buffer.width, Buffer::getOCVTypeFromBuffer(buffer.pixelType),
                   const_cast<std::uint8_t*>(buffer.getData()), static_cast<std::size_t>(buffer.stride));
}

}  // namespace

Filter* CPUTransposeFilter::create() { return new CPUTransposeFilter(); }

CPUTransposeFilter::CPUTransposeFilter()
    : input_(addInputPin("input", this, DeviceType::cpu, {}, {})),
      output_(addOutputPin("output", this, DeviceType::cpu, {}, {})) {
    setName("TransposeFilter");
    input_->forwardOnInactiveFilterTo(output_);
}

CPUTransposeFilter::~CPUTransposeFilter() = default;

char const* CPUTransposeFilter::getDescription() const { return "A filter that transpose an image"; }

void CPUTransposeFilter::release() { delete this; }

// The filter's part in the common run of CPUFilter, made for each run, so that its hooks take
// no slots in the filter's own virtual table.
class CPUTransposeFilter::Steps final : public CPUFilter::RunSteps {
public:
    explicit Steps(CPUTransposeFilter& filter) : filter_(filter) {}

    FrameId previousFrame() const override { return filter_.previousFrame_; }
    void setPreviousFrame(FrameId frame) override { filter_.previousFrame_ = frame; }
    FilterResult compute(CPUBuffer const& input, CPUBuffer& output) override { return filter_.compute(input, output); }
    CPUBuffer& outputBuffer() override { return filter_.outputBuffer_; }
    OutputPin& outputPin() override { return *filter_.output_; }

private:
    CPUTransposeFilter& filter_;
};

FilterResult CPUTransposeFilter::updateImpl(Object const& object, InputPin const&) {
    Steps steps(*this);
    return run(object, steps);
}

FilterResult CPUTransposeFilter::compute(CPUBuffer const& input, CPUBuffer& output) {
    FilterResult const created = createOutput(output, input.height, input.width, input.pixelType);
    if (!isSuccess(created)) return created;
    output.colorSpace = input.colorSpace;
    cv::Mat to = transposeMatrixOver(output);
    cv::transpose(transposeMatrixOver(input), to);
    return {};
}

}  // namespace quarn::filterChain
