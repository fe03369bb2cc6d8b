/*
 * Transposes an image on the CPU: updateImpl passes the object through the run steps to compute,
 * which sizes the member output buffer and has OpenCV write straight into it.
 */
#include "core/filterchain/cpu/geometry/CPUTransposeFilter.h"

#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/CPURunSteps.h"

#include <opencv2/core.hpp>

namespace quarn::filterChain {

namespace {

// Wraps the buffer's memory without copying, so the matrix must not outlive that storage; the
// const_cast means a wrapped input must only be read.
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

// Needs an object allocated with new, as create() does.
void CPUTransposeFilter::release() { delete this; }

FilterResult CPUTransposeFilter::updateImpl(Object const& object, InputPin const&) {
    return run(object, CPURunSteps(*this, previousFrame_, outputBuffer_, *output_)
                           .computes<&CPUTransposeFilter::compute>());
}

FilterResult CPUTransposeFilter::compute(CPUBuffer const& input, CPUBuffer& output) {
    // Width and height swap: a 640 × 480 input gives a 480 × 640 output.
    FilterResult const created = createOutput(output, input.height, input.width, input.pixelType);
    if (!isSuccess(created)) return created;
    output.colorSpace = input.colorSpace;
    // Wrapped only after createOutput, with exactly the transposed size and type, so cv::transpose
    // keeps this memory instead of allocating its own.
    cv::Mat to = transposeMatrixOver(output);
    cv::transpose(transposeMatrixOver(input), to);
    return {};
}

}  // namespace quarn::filterChain
