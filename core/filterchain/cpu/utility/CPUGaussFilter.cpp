#include "core/filterchain/cpu/utility/CPUGaussFilter.h"

#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/CPURunSteps.h"

#include <algorithm>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace quarn::filterChain {

namespace {

// The reach in pixels that every image allows a kernel, however small the image.
constexpr int kGaussSmallestReach = 16;

cv::Mat gaussFloatMatrixOver(CPUBuffer const& buffer) {
    return cv::Mat(buffer.height, buffer.width, CV_32FC1, const_cast<std::uint8_t*>(buffer.getData()),
                   static_cast<std::size_t>(buffer.stride));
}
}  // namespace

Filter* CPUGaussFilter::create() { return new CPUGaussFilter(); }

CPUGaussFilter::CPUGaussFilter() : GaussFilter(DeviceType::cpu, {}) {}

CPUGaussFilter::~CPUGaussFilter() = default;

void CPUGaussFilter::release() { delete this; }

FilterResult CPUGaussFilter::updateImpl(Object const& object, InputPin const&) {
    return run(object, CPURunSteps(*this, output_, *dynamic_cast<OutputPin*>(getPin("output")))
                           .reads(PixelType::f32c1)
                           .fits<&CPUGaussFilter::parametersFit>()
                           .computes<&CPUGaussFilter::compute>());
}

bool CPUGaussFilter::parametersFit(CPUBuffer const& input) const {
    int const size = getKernelSize();
    if (size < 0 || (size > 0 && size % 2 == 0)) return false;
    if (size == 0 && !(getSigmaX() > 0.0f)) return false;
    // A kernel reaches at most one reflection beyond the image: its side is bounded by twice
    // the larger side plus one, and small images keep every kernel up to 33 taps. Larger
    // kernels only cost the time and memory of their taps (2^31 - 1 of them an 8 GB table).
    double const largest = 2.0 * std::max({input.width, input.height, kGaussSmallestReach}) + 1.0;
    if (size > 0) return size <= largest;
    // Without a size the image library derives one per axis from the sigma, 8 sigma + 1 for
    // float images (sigmaY 0 or below taking sigmaX).
    double const sigmaX = getSigmaX();
    double const sigmaY = getSigmaY() > 0.0f ? static_cast<double>(getSigmaY()) : sigmaX;
    return sigmaX * 8.0 + 1.0 <= largest && sigmaY * 8.0 + 1.0 <= largest;
}

FilterResult CPUGaussFilter::compute(CPUBuffer const& input, CPUBuffer& output) {
    FilterResult const created = createOutput(output, input.width, input.height, input.pixelType);
    if (!isSuccess(created)) return created;
    cv::Mat to = gaussFloatMatrixOver(output);
    cv::GaussianBlur(gaussFloatMatrixOver(input), to, cv::Size(getKernelSize(), getKernelSize()),
                     static_cast<double>(getSigmaX()), static_cast<double>(getSigmaY()), cv::BORDER_REFLECT_101);
    return {};
}

}  // namespace quarn::filterChain
