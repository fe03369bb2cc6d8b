/*
 * Smooths a single-channel float image with OpenCV's Gaussian blur. The filter supplies its own
 * run steps: updateImpl hands it to the common run, which calls parametersFit before compute and
 * then delivers the output.
 */
#include "core/filterchain/cpu/CPUGaussFilter.h"

#include "core/filterchain/Pin.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace quarn::filterChain {

namespace {
cv::Mat gaussFloatMatrixOver(CPUBuffer const& buffer) {
    // The matrix borrows the buffer's rows without copying or owning them, so the buffer must
    // outlive it.
    return cv::Mat(buffer.height, buffer.width, CV_32FC1, const_cast<std::uint8_t*>(buffer.getData()),
                   static_cast<std::size_t>(buffer.stride));
}
}  // namespace

Filter* CPUGaussFilter::create() { return new CPUGaussFilter(); }

CPUGaussFilter::CPUGaussFilter() : GaussFilter(DeviceType::cpu, {}) {}

CPUGaussFilter::~CPUGaussFilter() = default;

void CPUGaussFilter::release() { delete this; }

FilterResult CPUGaussFilter::updateImpl(Object const& object, InputPin const&) { return run(object, *this); }

EnumFlags<PixelType> CPUGaussFilter::acceptedPixelTypes() const { return PixelType::f32c1; }

OutputPin& CPUGaussFilter::outputPin() { return *dynamic_cast<OutputPin*>(getPin("output")); }

// Size 0 lets OpenCV derive the kernel from sigma, which must then be positive; 5 passes, 4 and -1
// do not.
bool CPUGaussFilter::parametersFit(CPUBuffer const&) const {
    int const size = getKernelSize();
    if (size < 0 || (size > 0 && size % 2 == 0)) return false;
    return size > 0 || getSigmaX() > 0.0f;
}

FilterResult CPUGaussFilter::compute(CPUBuffer const& input, CPUBuffer& output) {
    FilterResult const created = createOutput(output, input.width, input.height, input.pixelType);
    if (!isSuccess(created)) return created;
    // Wrapped only after creation, which may replace the memory. Size and type already match, so
    // OpenCV writes straight into the output.
    cv::Mat to = gaussFloatMatrixOver(output);
    cv::GaussianBlur(gaussFloatMatrixOver(input), to, cv::Size(getKernelSize(), getKernelSize()),
                     static_cast<double>(getSigmaX()), static_cast<double>(getSigmaY()), cv::BORDER_REFLECT_101);
    return {};
}

}  // namespace quarn::filterChain
