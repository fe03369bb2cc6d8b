#include "core/filterchain/cpu/utility/CPUSeparableFilter.h"

#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/CPURunSteps.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace quarn::filterChain {

namespace {
cv::Mat separableFloatMatrixOver(CPUBuffer const& buffer) {
    return cv::Mat(buffer.height, buffer.width, CV_32FC1, const_cast<std::uint8_t*>(buffer.getData()),
                   static_cast<std::size_t>(buffer.stride));
}

cv::Mat separableKernelOver(quarn::span<float const> kernel) {
    return cv::Mat(1, static_cast<int>(kernel.size()), CV_32FC1, const_cast<float*>(kernel.data()));
}
}  // namespace

Filter* CPUSeparableFilter::create() { return new CPUSeparableFilter(); }

CPUSeparableFilter::CPUSeparableFilter() : SeparableFilter(DeviceType::cpu, {}) {}

CPUSeparableFilter::~CPUSeparableFilter() = default;

void CPUSeparableFilter::release() { delete this; }

FilterResult CPUSeparableFilter::updateImpl(Object const& object, InputPin const&) {
    return run(object, CPURunSteps(*this, output_, *dynamic_cast<OutputPin*>(getPin("output")))
                           .reads(PixelType::f32c1)
                           .fits<&CPUSeparableFilter::parametersFit>()
                           .computes<&CPUSeparableFilter::compute>());
}

bool CPUSeparableFilter::parametersFit(CPUBuffer const&) const {
    int const size = getKernelSize();
    // The stored kernels are viewed with length min(kernelSize, stored length): a missing or
    // shorter kernel would be read past its end. The anchors go to the image library as they
    // stand (any negative one is the centre; one past the kernel is the library's own error).
    return size >= 1 && getColKernel().size() == static_cast<std::size_t>(size) &&
           getRowKernel().size() == static_cast<std::size_t>(size);
}

FilterResult CPUSeparableFilter::compute(CPUBuffer const& input, CPUBuffer& output) {
    FilterResult const created = createOutput(output, input.width, input.height, input.pixelType);
    if (!isSuccess(created)) return created;
    cv::Mat to = separableFloatMatrixOver(output);
    cv::sepFilter2D(separableFloatMatrixOver(input), to, -1, separableKernelOver(getColKernel()),
                    separableKernelOver(getRowKernel()), cv::Point(getAnchorX(), getAnchorY()), 0.0,
                    cv::BORDER_REFLECT_101);
    return {};
}

}  // namespace quarn::filterChain
