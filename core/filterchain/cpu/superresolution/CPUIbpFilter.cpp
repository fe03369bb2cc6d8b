/*
 * Refines an estimate of a sharper or larger frame by repeated back-projection of the error it
 * leaves against the input. Both update entry points hand the description built by steps() to the
 * common run, which leads to compute or computeInPlace. compute sizes the shared working buffers
 * and then branches to sharpen for factor 1 or enlarge for other factors; both leave their result
 * in estimate_. The working buffers are members overwritten by each run, so one object can process
 * only one frame at a time. The static plane steps work on raw float planes with strides in bytes
 * and touch none of these members.
 */
#include "core/filterchain/cpu/superresolution/CPUIbpFilter.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/CPURunSteps.h"
#include "core/filterchain/cpu/detail/BufferMatrix.h"
#include "core/filterchain/cpu/detail/ScaledSize.h"
#include "core/filterchain/cpu/geometry/Resize.h"
#include "core/imageprocessing/Convolution.h"

namespace quarn::filterChain {

// clang-format off
float const CPUIbpFilter::IBPKernel7x7[49] = {
    0.0013f, 0.0005f, 0.0021f, 0.0036f, 0.0019f, 0.0005f, 0.0014f,
    0.0005f, 0.0064f, 0.0227f, 0.0317f, 0.0210f, 0.0052f, 0.0005f,
    0.0021f, 0.0227f, 0.0624f, 0.0827f, 0.0586f, 0.0194f, 0.0015f,
    0.0036f, 0.0317f, 0.0827f, 0.1082f, 0.0778f, 0.0274f, 0.0025f,
    0.0019f, 0.0210f, 0.0586f, 0.0778f, 0.0549f, 0.0179f, 0.0013f,
    0.0005f, 0.0052f, 0.0194f, 0.0274f, 0.0179f, 0.0042f, 0.0005f,
    0.0014f, 0.0005f, 0.0015f, 0.0025f, 0.0013f, 0.0005f, 0.0015f,
};

// The weights are mixed in sign but add up to about 1, so a constant residual is fed back at about
// its own strength while local differences are amplified. The table is not the same when turned by
// 180 degrees (first corner −0.0048, last −0.0159), so flipping the kernel would change the
// result.
float const CPUIbpFilter::InverseIBPKernel7x7[49] = {
    -0.0048f, -0.0554f, -0.0778f, -0.0763f, -0.0779f, -0.0594f, -0.0102f,
    -0.0554f, -0.0917f, -0.0315f,  0.0264f, -0.0227f, -0.0897f, -0.0626f,
    -0.0778f, -0.0315f,  0.1892f,  0.3403f,  0.2132f, -0.0153f, -0.0814f,
    -0.0763f,  0.0264f,  0.3403f,  0.5431f,  0.3728f,  0.0511f, -0.0768f,
    -0.0779f, -0.0227f,  0.2132f,  0.3728f,  0.2386f, -0.0052f, -0.0811f,
    -0.0594f, -0.0897f, -0.0153f,  0.0511f, -0.0052f, -0.0866f, -0.0665f,
    -0.0102f, -0.0626f, -0.0814f, -0.0768f, -0.0811f, -0.0665f, -0.0159f,
};

// The weights add up to about 1, so blurring keeps the mean level. Otherwise a flat frame would
// already leave a residual and the iterations would shift its brightness.
float const CPUIbpFilter::IBPKernel5x5[25] = {
    0.0067f, 0.0235f, 0.0328f, 0.0217f, 0.0054f,
    0.0235f, 0.0647f, 0.0857f, 0.0607f, 0.0201f,
    0.0328f, 0.0857f, 0.1121f, 0.0806f, 0.0284f,
    0.0217f, 0.0607f, 0.0806f, 0.0569f, 0.0186f,
    0.0054f, 0.0201f, 0.0284f, 0.0186f, 0.0044f,
};

// Back-projection partner of the 5 × 5 blur above. Its weights also add up to about 1. The pairs
// are chosen together; mixing sizes would filter the residual with a kernel meant for another
// blur.
float const CPUIbpFilter::InverseIBPKernel5x5[25] = {
    -0.0313f, -0.0081f, 0.0128f, -0.0046f, -0.0301f,
    -0.0081f,  0.0741f, 0.1291f,  0.0831f, -0.0021f,
     0.0128f,  0.1291f, 0.2030f,  0.1413f,  0.0217f,
    -0.0046f,  0.0831f, 0.1413f,  0.0927f,  0.0019f,
    -0.0301f, -0.0021f, 0.0217f,  0.0019f, -0.0286f,
};
// clang-format on

namespace {

// destination = the kernel correlated (centred, not flipped) over the interior of source;
// every pixel within half a kernel of a border is copied from source, and a plane narrower or
// lower than the kernel is copied whole. Both buffers are f32c1 of one size.
void correlateCopyingIbpBorder(CPUBuffer const& source, CPUBuffer& destination, float const* kernel, int size) {
    cv::Mat const in = detail::matrixOver(source);
    cv::Mat out = detail::writableMatrixOver(destination);
    // Copying first puts the source values into the borders, which the filter below does not
    // write. The destination must already have the source's size and type, as OpenCV would
    // otherwise give out new memory and leave the buffer unwritten.
    in.copyTo(out);
    if (source.width < size || source.height < size) return;
    int const half = size / 2;
    // A 10 × 8 plane with a 7 × 7 kernel has half = 3 and an interior of 4 × 2 pixels starting at
    // (3, 3). A side equal to the kernel size still leaves one pixel.
    cv::Rect const interior(half, half, source.width - 2 * half, source.height - 2 * half);
    // A view into out, not a copy: it already has the size and type of the filter's result, so the
    // filtered values land directly in the destination buffer.
    cv::Mat target = out(interior);
    // The interior's neighbours lie inside the plane, so the border mode is never consulted.
    cv::filter2D(in(interior), target, CV_32F, cv::Mat(size, size, CV_32FC1, const_cast<float*>(kernel)),
                 cv::Point(-1, -1), 0.0, cv::BORDER_REPLICATE);
}

// destination = the kernel correlated over source, pixels beyond the border repeating the edge.
void correlateExtendingIbpBorder(CPUBuffer const& source, CPUBuffer& destination, float const* kernel, int size) {
    auto const* in = reinterpret_cast<float const*>(source.getData());
    auto* out = reinterpret_cast<float*>(destination.getData());
    // Any size other than 7 goes to the 5 × 5 routine, so the kernel must then hold 25 weights.
    if (size == 7) {
        imageProcessing::Convolution::convolve7x7(in, source.stride, kernel, out, destination.stride, source.width,
                                                  source.height, false);
    } else {
        imageProcessing::Convolution::convolve5x5(in, source.stride, kernel, out, destination.stride, source.width,
                                                  source.height, false);
    }
}

// The kernel correlated over the interior of source: for every pixel at least size / 2 from
// each border, write(pixel, source value, weighted neighbourhood). The neighbourhood is summed
// row by row, column by column, from 0.
template <typename Write>
void ibpInterior(float const* source, int sourceStride, float* destination, int destinationStride, int width,
                 int height, float const* kernel, int size, Write write) {
    // A plane with a side below size gives an empty loop range and leaves the destination
    // untouched. Source and destination must not overlap, because rows already written would be
    // read again as neighbours of later rows.
    int const half = size / 2;
    auto const* from = reinterpret_cast<std::uint8_t const*>(source);
    auto* to = reinterpret_cast<std::uint8_t*>(destination);
    for (int y = half; y < height - half; ++y) {
        // Strides count bytes, so rows are found on byte pointers and only then viewed as float.
        // Widening y before the product keeps large planes from overflowing int.
        auto* out = reinterpret_cast<float*>(to + static_cast<std::ptrdiff_t>(y) * destinationStride);
        for (int x = half; x < width - half; ++x) {
            float sum = 0.0f;
            for (int r = 0; r < size; ++r) {
                auto const* row = reinterpret_cast<float const*>(
                    from + static_cast<std::ptrdiff_t>(y + r - half) * sourceStride);
                for (int c = 0; c < size; ++c) sum += kernel[r * size + c] * row[x + c - half];
            }
            auto const* centre = reinterpret_cast<float const*>(from + static_cast<std::ptrdiff_t>(y) * sourceStride);
            // The destination pixel is passed by reference, so the callback decides whether to
            // replace it or add to it.
            write(out[x], centre[x], sum);
        }
    }
}

void ibpMinusNeighbourhood(float& out, float value, float neighbourhood) { out = value - neighbourhood; }
// Reads the old destination value, so the destination must be initialised before an inverse
// convolution; the centre value is not needed here.
void ibpAddNeighbourhood(float& out, float, float neighbourhood) { out += neighbourhood; }

}  // namespace

// On a flat plane the result is close to 0, since the weights add up to about 1; what remains is
// the detail that the blur would remove.
void CPUIbpFilter::convolve7x7(float const* source, int sourceStride, float* destination, int destinationStride,
                               int width, int height) {
    ibpInterior(source, sourceStride, destination, destinationStride, width, height, IBPKernel7x7, 7,
                ibpMinusNeighbourhood);
}

void CPUIbpFilter::convolve5x5(float const* source, int sourceStride, float* destination, int destinationStride,
                               int width, int height) {
    ibpInterior(source, sourceStride, destination, destinationStride, width, height, IBPKernel5x5, 5,
                ibpMinusNeighbourhood);
}

void CPUIbpFilter::inverseConvolve7x7(float const* source, int sourceStride, float* destination,
                                      int destinationStride, int width, int height) {
    ibpInterior(source, sourceStride, destination, destinationStride, width, height, InverseIBPKernel7x7, 7,
                ibpAddNeighbourhood);
}

void CPUIbpFilter::inverseConvolve5x5(float const* source, int sourceStride, float* destination,
                                      int destinationStride, int width, int height) {
    ibpInterior(source, sourceStride, destination, destinationStride, width, height, InverseIBPKernel5x5, 5,
                ibpAddNeighbourhood);
}

// Width and height are those of the destination. A block of 1, 2, 3 and 6 with factor 2 gives 12 ·
// 0.25 · 2 = 6.
void CPUIbpFilter::downsample(float const* source, int sourceStride, float* destination, int destinationStride,
                              int width, int height, float factor) {
    auto const* from = reinterpret_cast<std::uint8_t const*>(source);
    auto* to = reinterpret_cast<std::uint8_t*>(destination);
    for (int y = 0; y < height; ++y) {
        auto const* upper = reinterpret_cast<float const*>(from + static_cast<std::ptrdiff_t>(2 * y) * sourceStride);
        auto const* lower =
            reinterpret_cast<float const*>(from + static_cast<std::ptrdiff_t>(2 * y + 1) * sourceStride);
        auto* out = reinterpret_cast<float*>(to + static_cast<std::ptrdiff_t>(y) * destinationStride);
        for (int x = 0; x < width; ++x) {
            float const sum = upper[2 * x] + upper[2 * x + 1] + lower[2 * x] + lower[2 * x + 1];
            out[x] = sum * 0.25f * factor;
        }
    }
}

// Both matrices are headers over the callers' memory. As out already has the size and type of the
// result, OpenCV writes straight into destination. The const_cast only satisfies the constructor;
// source is just read.
void CPUIbpFilter::blur(float const* source, int sourceStride, float* destination, int destinationStride, int width,
                        int height) {
    cv::Mat const in(height, width, CV_32FC1, const_cast<float*>(source), static_cast<std::size_t>(sourceStride));
    cv::Mat out(height, width, CV_32FC1, destination, static_cast<std::size_t>(destinationStride));
    cv::blur(in, out, cv::Size(2, 2));
}

// The class has two bases, and the cast selects CPUFilter as the path to Filter. The caller owns
// the object and ends it with release.
Filter* CPUIbpFilter::create() { return static_cast<CPUFilter*>(new CPUIbpFilter()); }

CPUIbpFilter::CPUIbpFilter() : IbpFilter(DeviceType::cpu, EnumFlags<PixelType>(PixelType::u16c1) | PixelType::f32c1) {}

CPUIbpFilter::~CPUIbpFilter() = default;

// The object deletes itself, so it must have come from new, as in create, and must not be used
// afterwards.
void CPUIbpFilter::release() { delete this; }

void CPUIbpFilter::reset() {}

FilterResult CPUIbpFilter::setPsfKernel(float const*, float const*, KernelType) {
    return reportFailure(errc::notImplemented);
}

// The operands are reversed on purpose: with a the blurred estimate and b the input, a becomes
// input minus blur, which is positive where the estimate is too dark. That sign lets the
// correction simply be added.
void CPUIbpFilter::subtract(CPUBuffer* a, CPUBuffer const* b) {
    cv::Mat target = detail::writableMatrixOver(*a);
    cv::subtract(detail::matrixOver(*b), target, target);
}

void CPUIbpFilter::add(CPUBuffer* a, CPUBuffer const* b) {
    cv::Mat target = detail::writableMatrixOver(*a);
    cv::add(target, detail::matrixOver(*b), target);
}

// The filter's part in the common run of CPUFilter, made for each run.
CPURunSteps<CPUIbpFilter> CPUIbpFilter::steps() {
    // estimate_ is named here as the result buffer of the run. That is why compute may ignore its
    // output argument and let both modes write the member.
    return CPURunSteps(*this, estimate_, *getOutputPin())
        .reads<&CPUIbpFilter::acceptedPixelTypes>()
        .convertsTo(PixelType::f32c1)
        .fits<&CPUIbpFilter::parametersFit>()
        .computes<&CPUIbpFilter::compute>()
        .inPlace<&CPUIbpFilter::computeInPlace, &CPUIbpFilter::worksInPlace>();
}

FilterResult CPUIbpFilter::updateImpl(Object const& object, InputPin const&) {
    return run(object, steps());
}

FilterResult CPUIbpFilter::updateInlineImpl(Object& object, InputPin const&) {
    return runInPlace(object, steps());
}

// Narrower than the set given to the constructor, which also lists u16c1: the iterations work on
// float planes only, and steps() names f32c1 as the type to convert to.
EnumFlags<PixelType> CPUIbpFilter::acceptedPixelTypes() const { return EnumFlags<PixelType>(PixelType::f32c1); }

// Scales each side in float and has the helpers check the sides and then the whole plane at 4
// bytes per f32c1 pixel. The checks stop at the first refusal, so size may be only partly filled
// and is meaningful only when the result is true.
bool CPUIbpFilter::outputSizeFor(CPUBuffer const& input, OutputSize& size) const {
    float const factor = getScaleFactor();
    float const width = static_cast<float>(input.width) * factor;
    float const height = static_cast<float>(input.height) * factor;
    return detail::validSide(width, size.width) && detail::validSide(height, size.height) &&
           detail::cpuBufferHolds(size.width, size.height, 4);
}

// Runs the same check as compute but drops the size, so a factor is judged by one rule in both
// places.
bool CPUIbpFilter::parametersFit(CPUBuffer const& input) const {
    OutputSize size;
    return outputSizeFor(input, size);
}

// Only factor 1 can write back into the input's memory; any other factor gives a plane of a
// different size, so the request is declined.
bool CPUIbpFilter::worksInPlace(bool inPlaceRequested) const { return inPlaceRequested && sameSizeMode(); }

FilterResult CPUIbpFilter::compute(CPUBuffer const& input, CPUBuffer& output) {
    (void)output;  // the estimate, which both modes write
    OutputSize size;
    // The result is not tested because parametersFit has to have accepted this input at the same
    // factor beforehand.
    outputSizeFor(input, size);
    // These two have the output size in both modes, so they are made here; buffers that only
    // enlarging needs are made there. A failure returns before any pixel is computed.
    for (CPUBuffer* buffer : {&blurred_, &correction_}) {
        FilterResult const created = createOutput(*buffer, size.width, size.height, PixelType::f32c1);
        if (!isSuccess(created)) return created;
    }
    return sameSizeMode() ? sharpen(input) : enlarge(input, size);
}

FilterResult CPUIbpFilter::computeInPlace(CPUBuffer& input) {
    // Computed beside the frame, which every iteration's residual is taken against, and copied
    // into it only at the end: written into it at once, the frame would be lost as the
    // observation after the first iteration.
    FilterResult const computed = compute(input, estimate_);
    // On failure the frame still holds the pixels it was received with, as compute takes it as
    // const.
    if (!isSuccess(computed)) return computed;
    // The sizes agree because worksInPlace admits only the same-size mode.
    detail::copyPixels(estimate_, input);
    return {};
}

// Borders keep the input's values through all iterations: the blur copies them from the estimate,
// which there equals the input, so the residual and the copied correction are 0. A plane smaller
// than the kernel consists only of such pixels and comes out unchanged.
FilterResult CPUIbpFilter::sharpen(CPUBuffer const& input) {
    FilterResult const created = createOutput(estimate_, input.width, input.height, input.pixelType);
    if (!isSuccess(created)) return created;
    // Starts from the input itself, so with zero iterations the output equals the input.
    estimate_ = input;
    // The kernel pair is chosen once, before the loop, and holds for the whole frame.
    bool const large = uses7x7Pair();
    float const* psf = large ? IBPKernel7x7 : IBPKernel5x5;
    float const* inverse = large ? InverseIBPKernel7x7 : InverseIBPKernel5x5;
    int const kernelSize = large ? 7 : 5;
    for (int iteration = 0; iteration < getNumIterations(); ++iteration) {
        // One iteration: blurred_ receives the blurred estimate, is then turned into the residual
        // by subtract, and is filtered into correction_. For input 10 and blur 8 the residual is
        // +2. The order matters, since blurred_ holds two different things in turn, and input must
        // stay unchanged throughout.
        correlateCopyingIbpBorder(estimate_, blurred_, psf, kernelSize);
        subtract(&blurred_, &input);
        correlateCopyingIbpBorder(blurred_, correction_, inverse, kernelSize);
        add(&estimate_, &correction_);
    }
    return {};
}

// Works on two grids. With a 320 × 240 input and factor 2, the estimate, its blur, the enlarged
// residual and the correction are 640 × 480, while residual_ stays 320 × 240, since only there can
// the estimate be compared with the input.
FilterResult CPUIbpFilter::enlarge(CPUBuffer const& input, OutputSize size) {
    FilterResult created = createOutput(residual_, input.width, input.height, PixelType::f32c1);
    // Each buffer is made only if the one before succeeded, so created holds the first failure and
    // a single test afterwards is enough.
    if (isSuccess(created)) created = createOutput(enlargedResidual_, size.width, size.height, PixelType::f32c1);
    if (isSuccess(created)) created = createOutput(estimate_, size.width, size.height, input.pixelType);
    if (!isSuccess(created)) return created;
    // The estimate keeps its own colour space: only a same-size run's copy of the input sets it.
    resize(input, estimate_, ColorFormat::f32c1, InterpolationType::linear, TargetSize::destination, {});
    for (int iteration = 0; iteration < getNumIterations(); ++iteration) {
        // Read into one local so that the kernel table and its size always agree; two separate
        // reads could pair 25 weights with a 7 × 7 loop if the setting changed between them.
        bool const large = uses7x7Pair();
        correlateExtendingIbpBorder(estimate_, blurred_, large ? IBPKernel7x7 : IBPKernel5x5, large ? 7 : 5);
        // residual_ first holds the blurred estimate averaged down to the input's grid; the
        // subtraction that follows turns it into input minus that average.
        resize(blurred_, residual_, ColorFormat::f32c1, InterpolationType::area, TargetSize::destination, {});
        subtract(&residual_, &input);
        resize(residual_, enlargedResidual_, ColorFormat::f32c1, InterpolationType::linear, TargetSize::destination,
               {});
        // The kernel type is read afresh for the back-projection step, so a change of the setting
        // during the run takes effect from here on. As above, table and size come from the same
        // read.
        bool const largeInverse = uses7x7Pair();
        correlateExtendingIbpBorder(enlargedResidual_, correction_,
                                    largeInverse ? InverseIBPKernel7x7 : InverseIBPKernel5x5, largeInverse ? 7 : 5);
        // The correction covers the borders too, because both correlations extend the edge, so
        // unlike in sharpen the outer pixels are refined as well.
        add(&estimate_, &correction_);
    }
    return {};
}

}  // namespace quarn::filterChain
