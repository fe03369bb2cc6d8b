#include "core/filterchain/cpu/utility/CPUGaussFilter.h"

#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/CPURunSteps.h"


#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace quarn::filterChain {

namespace {

// The widest kernel run: the image library's kernel table and running time grow with the taps,
// so that a "kernelSize" near 2^31 (a 16 GB table, and days of work for one frame) would exhaust
// the machine. 65537 taps keep the table at half a megabyte.
constexpr double kGaussWidestKernel = 65537.0;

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

bool CPUGaussFilter::parametersFit(CPUBuffer const&) const {
    int const size = getKernelSize();
    if (size < 0 || (size > 0 && size % 2 == 0)) return false;
    if (size == 0 && !(getSigmaX() > 0.0f)) return false;
    if (size > 0) return size <= kGaussWidestKernel;
    // Without a size the image library derives one per axis from the sigma, 8 sigma + 1 for
    // float images (sigmaY 0 or below taking sigmaX); the bound also keeps that product within
    // the int the library rounds it to.
    double const sigmaX = getSigmaX();
    double const sigmaY = getSigmaY() > 0.0f ? static_cast<double>(getSigmaY()) : sigmaX;
    return sigmaX * 8.0 + 1.0 <= kGaussWidestKernel && sigmaY * 8.0 + 1.0 <= kGaussWidestKernel;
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
