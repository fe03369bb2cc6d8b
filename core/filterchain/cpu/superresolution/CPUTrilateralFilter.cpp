/*
 * Enlarges a single-channel frame by edge-weighted interpolation or plain bilinear resizing. An
 * update checks the frame, the mode and the output size in that order, before a mode method
 * reshapes its buffers. The edge-aware modes take the input as a float plane, may normalise it,
 * turn Sobel responses into exponential weights and pass both to row-parallel kernels. Working
 * planes are members, or per-step sets in the iterative mode, so they carry over between frames.
 * The result stays in one member buffer, which is delivered again while neither the frame id nor
 * the settings change.
 */
#include "core/filterchain/cpu/superresolution/CPUTrilateralFilter.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/detail/ScaledSize.h"
#include "core/filterchain/cpu/geometry/Resize.h"
#include "core/filterchain/cpu/kernels/KernelScratch.h"
#include "core/filterchain/cpu/kernels/ParallelFor.h"
#include "core/filterchain/cpu/kernels/ParallelTrilateralKernels.h"
#include "core/imageprocessing/Arithmetics.h"
#include "core/imageprocessing/Conversion.h"
#include "core/imageprocessing/Convolution.h"
#include "core/imageprocessing/GeometricTransforms.h"
#include "core/imageprocessing/Normalization.h"
#include "core/imageprocessing/Reduction.h"

namespace quarn::filterChain {

namespace {

using imageProcessing::Arithmetics;
using imageProcessing::Conversion;
using imageProcessing::Normalization;

float const* trilateralFloats(CPUBuffer const& buffer) { return reinterpret_cast<float const*>(buffer.getData()); }
float* trilateralFloats(CPUBuffer& buffer) { return reinterpret_cast<float*>(buffer.getData()); }

// The sampling offset of the up-sampling bodies: that of a bilinear doubling, whatever the factor.
float trilateralShift() {
    float shiftX = 0.0f;
    float shiftY = 0.0f;
    imageProcessing::GeometricTransforms::calculateAdjustedShift(2.0f, 2.0f, shiftX, shiftY,
                                                                 InterpolationType::linear);
    return shiftX;
}

}  // namespace

// The buffers of the iterative method, one set per doubling step.
struct CPUTrilateralFilter::Impl_ {
    // The first three planes have the size of the step's input; output is twice that per side and
    // serves as the input of the next step.
    struct Step {
        CPUBuffer edges;
        CPUBuffer scratch;
        CPUBuffer edgeWeights;
        CPUBuffer output;
    };

    // A step list of another length is emptied and refilled with n empty sets.
    void createIterativeVectors(int n) {
        // With an unchanged count the sets stay as they are, so their buffers can be reused for
        // the next frame.
        if (static_cast<int>(steps.size()) == n) return;
        steps.clear();
        steps.resize(static_cast<std::size_t>(n));
    }

    std::vector<Step> steps;
};

// The object comes from new and is ended by release(), so the caller must not delete it as well.
Filter* CPUTrilateralFilter::create() { return static_cast<CPUFilter*>(new CPUTrilateralFilter()); }

CPUTrilateralFilter::CPUTrilateralFilter()
    : TrilateralFilter(DeviceType::cpu, EnumFlags<PixelType>(PixelType::u16c1) | PixelType::f32c1),
      impl_(std::make_unique<Impl_>()) {}

// Defaulted here and not in the header because the unique_ptr needs the complete Impl_ to destroy
// it.
CPUTrilateralFilter::~CPUTrilateralFilter() = default;

// Requires an object made with new, as create() does; no member may be touched after this call.
void CPUTrilateralFilter::release() { delete this; }

void CPUTrilateralFilter::sobel(CPUBuffer* edges, CPUBuffer const* source, CPUBuffer* scratch) {
    // The coefficients of each kernel sum to 0, so a flat area gives no response. Turning a kernel
    // by 180 degrees only flips its sign, which the absolute value removes. Next to a vertical
    // step from 0 to 10 (columns 0, 0, 10) the four responses are 0, 30, 40 and 30 in magnitude,
    // so the edge value is 100.
    static float const B1[9] = {-1, -2, -1, 0, 0, 0, 1, 2, 1};
    static float const B2[9] = {-2, -1, 0, -1, 0, 1, 0, 1, 2};
    static float const B3[9] = {-1, 0, 1, -2, 0, 2, -1, 0, 1};
    static float const B4[9] = {0, 1, 2, -1, 0, 1, -2, -1, 0};
    float const* kernels[] = {B1, B2, B3, B4};
    int const width = source->width;
    int const height = source->height;
    for (int k = 0; k < 4; ++k) {
        imageProcessing::Convolution::convolve3x3(trilateralFloats(*source), source->stride, kernels[k],
                                                  trilateralFloats(*scratch), scratch->stride, width, height, false);
        // The first response overwrites edges and the later ones add to it, so edges needs no
        // clearing beforehand. Starting with absAdd would mix in the map of an earlier frame.
        if (k == 0) {
            Arithmetics::abs(trilateralFloats(*scratch), scratch->stride, trilateralFloats(*edges), edges->stride,
                             width, height);
        } else {
            Arithmetics::absAdd(trilateralFloats(*edges), edges->stride, trilateralFloats(*scratch), scratch->stride,
                                width, height);
        }
    }
}

void CPUTrilateralFilter::convert(CPUBuffer const* floatSource, CPUBuffer* u16Destination) {
    // The size comes from the float source alone, so the destination must already be made with at
    // least that size.
    Conversion::convert(trilateralFloats(*floatSource), floatSource->stride,
                        reinterpret_cast<std::uint16_t*>(u16Destination->getData()), u16Destination->stride,
                        floatSource->width, floatSource->height);
}

void CPUTrilateralFilter::resize16u(CPUBuffer* source, CPUBuffer* destination, bool) {
    // The target size is read from the destination, which therefore has to be shaped before the
    // call.
    resize(*source, *destination, ColorFormat::u16c1, InterpolationType::linear, TargetSize::destination, {});
}

void CPUTrilateralFilter::calculateExponent(CPUBuffer* edges, CPUBuffer* weights, float alpha) {
    // An edge value of 0 gives the weight 1 whatever alpha is; with a positive alpha the weight
    // falls towards 0 as the edge grows.
    parallelFor<ParallelCalculateAlphaExp>(edges->height, *edges, *weights, alpha);
}

void CPUTrilateralFilter::resizeConvert(CPUBuffer* floatSource, CPUBuffer* u16Destination) {
    int const width = floatSource->width;
    int const height = floatSource->height;
    int const outWidth = u16Destination->width;
    int const outHeight = u16Destination->height;
    // An empty plane on either side leaves the destination untouched. This also keeps the
    // divisions below from dividing by 0 and the clamp limit size - 1 from going negative.
    if (width < 1 || height < 1 || outWidth < 1 || outHeight < 1) return;
    float const scaleX = static_cast<float>(width) / static_cast<float>(outWidth);
    float const scaleY = static_cast<float>(height) / static_cast<float>(outHeight);
    // The source position of an output sample, clamped to the plane: the left (upper) pixel and
    // the weight of the next one.
    auto tap = [](int i, float scale, int size, int& first, float& weight) {
        // For 4 pixels enlarged to 8 the scale is 0.5: i = 0 gives -0.25, clamped to pixel 0 with
        // weight 0; i = 1 gives 0.25, so pixel 0 with weight 0.25 for pixel 1; i = 7 gives 3.25,
        // clamped to pixel 3 with weight 0. As the position is never negative here, the integer
        // cast below rounds down.
        float const position =
            std::min(std::max((static_cast<float>(i) + 0.5f) * scale - 0.5f, 0.0f), static_cast<float>(size - 1));
        first = std::min(static_cast<int>(position), size - 1);
        weight = position - static_cast<float>(first);
    };
    // Column taps are the same for every output row, so they are worked out once; row taps are
    // computed as each row is reached.
    std::vector<int> columns(static_cast<std::size_t>(outWidth));
    std::vector<float> columnWeights(static_cast<std::size_t>(outWidth));
    for (int x = 0; x < outWidth; ++x) tap(x, scaleX, width, columns[x], columnWeights[x]);
    std::uint8_t const* source = std::as_const(*floatSource).getData();
    std::uint8_t* destination = u16Destination->getData();
    for (int y = 0; y < outHeight; ++y) {
        int top = 0;
        float fy = 0.0f;
        tap(y, scaleY, height, top, fy);
        // On the last source row the lower row falls back to the same row, so no read goes past
        // the plane. The columns do likewise with right.
        int const bottom = std::min(top + 1, height - 1);
        // Strides count bytes, so the row offset is added to the byte pointer before the cast to
        // float.
        auto const* upper = reinterpret_cast<float const*>(source + static_cast<std::ptrdiff_t>(top) * floatSource->stride);
        auto const* lower =
            reinterpret_cast<float const*>(source + static_cast<std::ptrdiff_t>(bottom) * floatSource->stride);
        auto* out = reinterpret_cast<std::uint16_t*>(destination +
                                                     static_cast<std::ptrdiff_t>(y) * u16Destination->stride);
        for (int x = 0; x < outWidth; ++x) {
            int const left = columns[x];
            int const right = std::min(left + 1, width - 1);
            float const fx = columnWeights[x];
            // A tap of weight 0 is left out, so that a sample on the grid is its source pixel
            // whatever its neighbours hold.
            float const above = fx == 0.0f ? upper[left] : (1.0f - fx) * upper[left] + fx * upper[right];
            float const below = fx == 0.0f ? lower[left] : (1.0f - fx) * lower[left] + fx * lower[right];
            // The test for 0 matters because 0 times NaN or infinity is NaN, which would spoil a
            // sample that lies exactly on a source row.
            float value = fy == 0.0f ? above : (1.0f - fy) * above + fy * below;
            value = value > 0.0f ? value : 0.0f;  // NaN fails the comparison and gives 0
            value = value < 65535.0f ? value : 65535.0f;
            // The value is within 0 to 65535 by now, so the cast cannot wrap. In the default
            // rounding mode lrint takes ties to the even number: 2.5 becomes 2 and 3.5 becomes 4.
            out[x] = static_cast<std::uint16_t>(std::lrint(value));
        }
    }
}

void CPUTrilateralFilter::normalizeInto(CPUBuffer const& source, CPUBuffer& destination, float& minimum,
                                        float& maximum) {
    // With extremes 100 and 300 a value of 150 becomes 0.25. The caller keeps both extremes, since
    // mapping back needs them: 0.25 × 200 + 100 = 150.
    Normalization::normalize(trilateralFloats(source), source.stride, trilateralFloats(destination),
                             destination.stride, &minimum, &maximum, source.width, source.height);
    // A flat plane has no range to map onto [0, 1]: every value lies at the bottom of it.
    if (maximum == minimum) destination.zero();
}

FilterResult CPUTrilateralFilter::updateImpl(Object const& object, InputPin const&) {
    if (!isActive()) return reportFailure(errc::filterInactive);
    CPUBuffer const* input = convertBuffer(object, PixelType::undefined);
    if (input == nullptr || input->isEmpty() ||
        (input->pixelType != PixelType::u16c1 && input->pixelType != PixelType::f32c1)) {
        return reportFailure(errc::invalidInput);
    }
    // The work is skipped when the settings are unchanged and the frame id is the one last
    // processed; output_ is then delivered as it stands.
    if (isDirty() || getSrcPreviousFrame() != input->getFrameId()) {
        TrilateralMode const mode = getTrilateralMode();
        if (mode != TrilateralMode::trilateral && mode != TrilateralMode::bilinear &&
            mode != TrilateralMode::iterative) {
            return reportFailure(errc::notImplemented);
        }
        OutputSize size;
        FilterResult result = checkedOutputSize(*input, size);
        if (!isSuccess(result)) return result;
        // Taken before the mode methods run, because they may reshape output_ and the failure
        // branch has to compare against the earlier state.
        OutputShape const before = shapeOf(output_);
        switch (mode) {
            case TrilateralMode::trilateral:
                result = trilateral(input, &output_, &normalized_, &edges_, &edgeWeights_, &scratch_, getAlpha(),
                                    getBeta(), getBestQuality(), getScaleFactor(), getNormalizeImage(),
                                    getDynamicRange());
                break;
            case TrilateralMode::bilinear: result = bilinear(*input, size); break;
            case TrilateralMode::iterative: result = iterative(*input, size); break;
        }
        if (!isSuccess(result)) {
            // An output emptied or made anew and left unwritten holds no result of the frame last
            // processed: forgotten, that frame arriving again is computed, not answered with it.
            if (lostLastResult(before, output_)) setSrcPreviousFrame(FrameId{});
            return result;
        }
        // Reached only after a successful run. A failure returns before this, so the dirty flag
        // keeps its value and the failed frame is not recorded as done.
        setSrcPreviousFrame(input->getFrameId());
        // The result lives in output_ and not in the input buffer, so an empty id is recorded
        // here.
        recordInPlaceResult(FrameId{});
        output_.setFrameId(input->getFrameId());
        setDirty(false);
    }
    return getOutputPin()->deliverInline(output_);
}

FilterResult CPUTrilateralFilter::checkedOutputSize(CPUBuffer const& input, OutputSize& size) {
    if (getTrilateralMode() != TrilateralMode::iterative) return scaledOutputSize(input, getScaleFactor(), size);
    // 2^(iterations + 1), without an int overflow at the largest count; the last doubling is
    // made in float.
    double const factor = std::ldexp(2.0, getNumIterations());
    // validSide also stores the accepted side in size. Four bytes per pixel are checked because
    // iterative() makes a float plane of the final size before the 16-bit output.
    if (!detail::validSide(input.width * factor, size.width) || !detail::validSide(input.height * factor, size.height) ||
        !detail::cpuBufferHolds(size.width, size.height, 4)) {
        return reportFailure(errc::invalidParameter);
    }
    return {};
}

FilterResult CPUTrilateralFilter::scaledOutputSize(CPUBuffer const& input, float scaleFactor, OutputSize& size) {
    // The product in float, as the side is defined; one too large for a float is infinite and
    // refused.
    float const width = static_cast<float>(input.width) * scaleFactor;
    float const height = static_cast<float>(input.height) * scaleFactor;
    // The added 0.5 rounds the side to nearest: 75 × 1.5 = 112.5 becomes 113. Two bytes per pixel
    // suffice here, as only the u16c1 output has the enlarged size.
    if (!detail::validSide(static_cast<double>(width) + 0.5, size.width) ||
        !detail::validSide(static_cast<double>(height) + 0.5, size.height) ||
        !detail::cpuBufferHolds(size.width, size.height, 2)) {
        return reportFailure(errc::invalidParameter);
    }
    return {};
}

CPUBufferSpan CPUTrilateralFilter::upsamplingScratch(int destinationWidth, int rows) {
    int chunks = 1;
    int chunkSize = rows;
    // Supplies the number of chunks the rows are split into, by which the working rows are then
    // prepared.
    calculateChunkSize(rows, chunks, chunkSize);
    if (!prepareKernelScratch(kernelScratch_, upsamplingScratchBytes(destinationWidth), chunks)) return {};
    return kernelScratch_;
}

FilterResult CPUTrilateralFilter::floatPlaneOf(CPUBuffer const& input, CPUBuffer const*& plane) {
    // A float input is passed through without a copy, so plane is valid only as long as the input.
    // If making the copy fails, plane still points to the 16-bit input, so callers must check the
    // result before reading it as float.
    plane = &input;
    if (input.pixelType == PixelType::f32c1) return {};
    FilterResult const created = createOutput(floatInput_, input.width, input.height, PixelType::f32c1);
    if (!isSuccess(created)) return created;
    Conversion::convert(reinterpret_cast<std::uint16_t const*>(input.getData()), input.stride,
                        trilateralFloats(floatInput_), floatInput_.stride, input.width, input.height);
    // floatInput_ is shared, and the next 16-bit frame overwrites it.
    plane = &floatInput_;
    return {};
}

FilterResult CPUTrilateralFilter::trilateral(CPUBuffer const* sourceImage, CPUBuffer* output, CPUBuffer* normalized,
                                             CPUBuffer* edges, CPUBuffer* edgeWeights, CPUBuffer* scratch, float alpha,
                                             float beta, bool bestQuality, float scaleFactor, bool normalize,
                                             float dynamicRange) {
    if (output == nullptr || normalized == nullptr || edges == nullptr || edgeWeights == nullptr ||
        scratch == nullptr) {
        return reportFailure(errc::inputBufferNull);
    }
    if (sourceImage == nullptr || sourceImage->isEmpty() ||
        (sourceImage->pixelType != PixelType::u16c1 && sourceImage->pixelType != PixelType::f32c1)) {
        return reportFailure(errc::invalidInput);
    }
    CPUBuffer const& input = *sourceImage;
    int const width = input.width;
    int const height = input.height;
    OutputSize size;
    // Computed from the arguments rather than taken from updateImpl(), so that this public method
    // can also be called directly with its own buffers and factor.
    FilterResult result = scaledOutputSize(input, scaleFactor, size);
    if (!isSuccess(result)) return result;
    // A NaN would spread through every weight it touches: such a frame is refused whole, with an
    // error, rather than delivered unwritten (an earlier frame's pixels) as if it had succeeded.
    if (input.pixelType == PixelType::f32c1 &&
        !Normalization::validateNaN(trilateralFloats(input), input.stride, width, height)) {
        return reportFailure(errc::invalidInput);
    }
    CPUBuffer const* source = nullptr;
    result = floatPlaneOf(input, source);
    // After the first failure the remaining buffers are left alone and the error is kept, so one
    // check after the output covers them all, floatPlaneOf() included.
    for (CPUBuffer* buffer : {normalized, edges, edgeWeights, scratch}) {
        if (isSuccess(result)) result = createOutput(*buffer, width, height, PixelType::f32c1);
    }
    if (isSuccess(result)) result = createOutput(*output, size.width, size.height, PixelType::u16c1);
    if (!isSuccess(result)) return result;

    // The distance in source pixels between neighbouring output pixels: 100 pixels enlarged to 200
    // give 99 / 200 = 0.495.
    float const stepX = static_cast<float>(width - 1) / static_cast<float>(size.width);
    float const stepY = static_cast<float>(height - 1) / static_cast<float>(size.height);
    float const shift = trilateralShift();
    float minimum = 0.0f;
    float maximum = 0.0f;
    if (normalize) {
        normalizeInto(*source, *normalized, minimum, maximum);
    } else {
        // Edge values grow in proportion to the signal, so dividing alpha keeps the exponent the
        // same. With a range of 1000, alpha 10 becomes 0.01, and an edge of 200 gives 2, just as
        // an edge of 0.2 does on a frame mapped to [0, 1]. Both are copies, so the filter's
        // settings do not change.
        alpha /= dynamicRange;
        beta /= dynamicRange * dynamicRange * dynamicRange;
    }
    // The edge map must come from the same plane the kernel samples below, or the weights and
    // alpha would refer to another value scale.
    CPUBuffer const& edgeSource = normalize ? *normalized : *source;
    sobel(edges, &edgeSource, scratch);
    // Needs the finished edge map. The map is kept beside the weights because the best-quality
    // kernels read both.
    calculateExponent(edges, edgeWeights, alpha);

    // Stays 0 without normalisation, where no kernel receives it. For a flat normalised frame it
    // is 0 too, and the zeroed plane then maps back to minimum.
    float const range = maximum - minimum;
    CPUBufferSpan const work = upsamplingScratch(size.width, size.height);
    // The choice of kernel follows two switches: best quality adds the edge map and beta, while
    // normalisation swaps in the normalised plane and adds range and minimum for mapping back.
    if (!normalize && !bestQuality) {
        parallelFor<ParallelTrilateralUpsampling>(size.height, *source, *edgeWeights, *output, work, stepX, stepY,
                                                  shift, shift);
    } else if (!normalize) {
        parallelFor<ParallelTrilateralBestQualityUpsampling>(size.height, *source, *edges, *edgeWeights, *output,
                                                             work, beta, stepX, stepY, shift, shift);
    } else if (!bestQuality) {
        parallelFor<ParallelTrilateralUpsamplingNormalized>(size.height, *normalized, *edgeWeights, *output, work,
                                                            range, minimum, stepX, stepY, shift, shift);
    } else {
        parallelFor<ParallelTrilateralBestQualityUpsamplingNormalized>(size.height, *normalized, *edges,
                                                                       *edgeWeights, *output, work, range, minimum,
                                                                       beta, stepX, stepY, shift, shift);
    }
    return {};
}

FilterResult CPUTrilateralFilter::bilinear(CPUBuffer const& input, OutputSize size) {
    FilterResult result = createOutput(output_, size.width, size.height, PixelType::u16c1);
    if (!isSuccess(result)) return result;
    if (input.pixelType == PixelType::u16c1) {
        resize(input, output_, ColorFormat::u16c1, InterpolationType::linear, TargetSize::destination, {});
        return {};
    }
    // Despite its name, floatResult_ holds 16-bit values here, at the input's size; iterative()
    // shapes the same buffer as f32c1 at the output size.
    result = createOutput(floatResult_, input.width, input.height, PixelType::u16c1);
    if (!isSuccess(result)) return result;
    // Rounding comes before interpolation, so fractions are lost first: a plane of 0.4 throughout
    // becomes 0 before it is enlarged.
    convert(&input, &floatResult_);
    resize16u(&floatResult_, &output_, false);
    return {};
}

FilterResult CPUTrilateralFilter::iterative(CPUBuffer const& input, OutputSize size) {
    int const iterations = getNumIterations();
    impl_->createIterativeVectors(iterations);
    CPUBuffer const* start = nullptr;
    FilterResult result = floatPlaneOf(input, start);
    if (!isSuccess(result)) return result;
    bool const normalize = getNormalizeImage();
    float minimum = 0.0f;
    float maximum = 0.0f;
    if (normalize) {
        // In this mode scratch_ holds the normalised input, which the first step reads. The steps
        // therefore use their own scratch planes and must not write to this one.
        result = createOutput(scratch_, input.width, input.height, PixelType::f32c1);
        if (!isSuccess(result)) return result;
        normalizeInto(*start, scratch_, minimum, maximum);
        start = &scratch_;
    }

    float const shift = trilateralShift();
    // One scratch for every step, made for the widest (the last) step's output.
    CPUBufferSpan const work = upsamplingScratch(size.width / 2, size.height / 2);
    CPUBuffer const* source = start;
    for (auto& step : impl_->steps) {
        int const w = source->width;
        int const h = source->height;
        for (CPUBuffer* buffer : {&step.edges, &step.scratch, &step.edgeWeights}) {
            if (isSuccess(result)) result = createOutput(*buffer, w, h, PixelType::f32c1);
        }
        if (isSuccess(result)) result = createOutput(step.output, 2 * w, 2 * h, PixelType::f32c1);
        if (!isSuccess(result)) return result;
        sobel(&step.edges, source, &step.scratch);
        // Alpha, and beta below, are used as set, even without normalisation; the division by the
        // dynamic range is made in trilateral() only.
        calculateExponent(&step.edges, &step.edgeWeights, getAlpha());
        float const stepX = static_cast<float>(w - 1) / static_cast<float>(2 * w);
        float const stepY = static_cast<float>(h - 1) / static_cast<float>(2 * h);
        parallelFor<ParallelTrilateralClampBilinearUpsampling>(2 * h, *source, step.edges, step.edgeWeights,
                                                               step.edgeWeights, step.output, work, getBeta(), stepX,
                                                               stepY, shift, shift);
        // Points into the step list, which must therefore not be resized until the final resize
        // has read the last output.
        source = &step.output;
    }

    result = createOutput(floatResult_, size.width, size.height, PixelType::f32c1);
    // output_ is first touched here, so a failure in an earlier step leaves the previous output as
    // it was.
    if (isSuccess(result)) result = createOutput(output_, size.width, size.height, PixelType::u16c1);
    if (!isSuccess(result)) return result;
    // Makes the last doubling without edge weights, from the last step's output to the final size.
    resize(*source, floatResult_, ColorFormat::f32c1, InterpolationType::linear, TargetSize::destination, {});
    if (normalize) {
        // Mapping back waits until all enlarging is done, so each step works on the same [0, 1]
        // scale. It runs in place on the float plane, before the rounding to 16 bits would destroy
        // the fractions.
        Normalization::denormalize(trilateralFloats(floatResult_), floatResult_.stride, minimum, maximum - minimum,
                                   size.width, size.height);
    }
    convert(&floatResult_, &output_);
    return {};
}

}  // namespace quarn::filterChain
