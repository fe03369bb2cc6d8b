/*
 * Smooths an image with OpenCV by giving each pixel the mean or sum of a window around it, while
 * size and pixel type stay those of the input. A frame enters at updateImpl, which describes one
 * run over output_ and the pins and names compute as its working step. compute shapes the output
 * first, then sends centred 7 × 7 float work to filterCentred7x7 and the rest to a general call
 * that reads the kernel type and anchor parameters. Both routes end in cv::boxFilter with the same
 * border rule.
 */
#include "core/filterchain/cpu/utility/CPUBoxFilter.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/CPURunSteps.h"
#include "core/filterchain/cpu/detail/BufferMatrix.h"

namespace quarn::filterChain {

namespace {

// The window (width, height) of a kernel type; 7 × 7 for a type without a box window.
cv::Size boxWindowOf(KernelType type) {
    // Width comes first, so kernel1x3 is one pixel wide and three rows high.
    switch (type) {
    case KernelType::kernel3x3: return {3, 3};
    case KernelType::kernel1x3: return {1, 3};
    case KernelType::kernel3x1: return {3, 1};
    case KernelType::kernel5x5: return {5, 5};
    case KernelType::kernel1x5: return {1, 5};
    case KernelType::kernel5x1: return {5, 1};
    case KernelType::kernel1x7: return {1, 7};
    case KernelType::kernel7x1: return {7, 1};
    case KernelType::kernel8x8: return {8, 8};
    case KernelType::kernel1x8: return {1, 8};
    case KernelType::kernel8x1: return {8, 1};
    case KernelType::kernel9x9: return {9, 9};
    case KernelType::kernel1x9: return {1, 9};
    case KernelType::kernel9x1: return {9, 1};
    default: return {7, 7};
    }
}

}  // namespace

Filter* CPUBoxFilter::create() { return new CPUBoxFilter(); }

// updateImpl names no pixel types of its own but refers to the input pin, so this set is the one
// place in the class that lists them.
CPUBoxFilter::CPUBoxFilter()
    : BoxFilter(DeviceType::cpu, EnumFlags<PixelType>(PixelType::u16c1) | PixelType::u16c2 | PixelType::u8c1 |
                                     PixelType::u8c3 | PixelType::u8c4 | PixelType::f32c1 | PixelType::f32c2 |
                                     PixelType::s16c1 | PixelType::s32c1 | PixelType::f32c4) {}

CPUBoxFilter::~CPUBoxFilter() = default;

void CPUBoxFilter::release() { delete this; }

FilterResult CPUBoxFilter::updateImpl(Object const& object, InputPin const&) {
    return run(object, CPURunSteps(*this, output_, *getOutputPin())
                           .readsWhatPinTakes(*getInputPin())
                           .computes<&CPUBoxFilter::compute>());
}

// The anchor parameters have no effect where this holds. A kernel type that merely falls back to 7
// × 7 in boxWindowOf is not kernel7x7, so it keeps its anchor even for f32c2.
bool CPUBoxFilter::usesCentredPath(CPUBuffer const& input) const {
    return getKernelType() == KernelType::kernel7x7 &&
           (input.pixelType == PixelType::f32c2 || input.pixelType == PixelType::f32c4);
}

FilterResult CPUBoxFilter::compute(CPUBuffer const& input, CPUBuffer& output) {
    // The output needs its final size and type before it is wrapped: cv::boxFilter reallocates a
    // destination that does not match, and the result would then miss the buffer.
    FilterResult const created = createOutput(output, input.width, input.height, input.pixelType);
    if (!isSuccess(created)) return created;
    // OpenCV refuses an anchor outside the window with a cv::Exception, which leaves the run
    // before anything is recorded or delivered.
    if (input.pixelType == PixelType::f32c4 && usesCentredPath(input)) {
        boxFilter7x7f32C4(input, output);
    } else if (usesCentredPath(input)) {
        boxFilter7x7f32C2(input, output);
    } else {
        cv::Mat to = detail::writableMatrixOver(output);
        // Depth -1 keeps the input's depth, so sums can saturate: nine u8 pixels of 100 add up to
        // 900 and are stored as 255.
        cv::boxFilter(detail::matrixOver(input), to, -1, boxWindowOf(getKernelType()),
                      cv::Point(getAnchorX(), getAnchorY()), getNormalize(), cv::BORDER_REFLECT_101);
    }
    return {};
}

void CPUBoxFilter::boxFilter7x7f32C2(CPUBuffer const& in, CPUBuffer& out) const { filterCentred7x7(in, out); }

void CPUBoxFilter::boxFilter7x7f32C4(CPUBuffer const& in, CPUBuffer& out) const { filterCentred7x7(in, out); }

// Serves two and four channels alike, since the matrix type carries the channel count. Point (-1,
// -1) puts the anchor at (3, 3) of the window.
void CPUBoxFilter::filterCentred7x7(CPUBuffer const& in, CPUBuffer& out) const {
    cv::Mat to = detail::writableMatrixOver(out);
    cv::boxFilter(detail::matrixOver(in), to, -1, cv::Size(7, 7), cv::Point(-1, -1), getNormalize(),
                  cv::BORDER_REFLECT_101);
}

}  // namespace quarn::filterChain
