#include "core/filterchain/cpu/superresolution/CPUVideoSuperresolutionFilter.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/CPURunSteps.h"
#include "core/filterchain/cpu/detail/BufferMatrix.h"
#include "core/filterchain/cpu/detail/ScaledSize.h"
#include "core/filterchain/cpu/geometry/Resize.h"
#include "core/filterchain/cpu/kernels/ParallelFor.h"
#include "core/filterchain/cpu/kernels/detail/KernelSupport.h"
#include "core/filterchain/cpu/superresolution/VideoSuperresolutionKernels.h"
#include "core/filterchain/cpu/superresolution/detail/VsrFullComplexityState.h"
#include "core/imageprocessing/Arithmetics.h"
#include "core/imageprocessing/Conversion.h"
#include "core/imageprocessing/Convolution.h"
#include "core/imageprocessing/Reduction.h"

namespace quarn::filterChain {

// clang-format off
float const CPUVideoSuperresolutionFilter::kernel5x5[25] = {
    -0.00237521343f, -0.0106449677f, -0.0175505858f, -0.0106449677f, -0.00237521343f,
    -0.0106449677f,  -0.0477074347f, -0.0786562636f, -0.0477074347f, -0.0106449677f,
    -0.0175505858f,  -0.0786562636f,  1.67031777f,   -0.0786562636f, -0.0175505858f,
    -0.0106449677f,  -0.0477074347f, -0.0786562636f, -0.0477074347f, -0.0106449677f,
    -0.00237521343f, -0.0106449677f, -0.0175505858f, -0.0106449677f, -0.00237521343f,
};
float const CPUVideoSuperresolutionFilter::kGaussTaps[7] = {
    0.036632847f, 0.111280754f, 0.21674532f, 0.27068216f, 0.21674532f, 0.111280754f, 0.036632847f,
};
// clang-format on

namespace {

// The prior weight of the bicubic enlargement in the pooled sums: 2⁻²³.
constexpr float kVsrPriorWeight = 1.1920928955078125e-7f;
// The smallest signal range, so that no threshold divides by zero.
constexpr float kVsrRangeFloor = 1.1920929e-7f;
// Row chunks of the block matcher per processor.
constexpr int kVsrChunksPerProcessor = 4;
// Cells of a row the back-projection takes per step.
constexpr int kVsrCellTile = 64;

float const* vsrPixels(cv::Mat const& plane, int y) { return plane.ptr<float>(y); }

// Float matrices over a view's or a span's pixels, at their own strides.
cv::Mat vsrMatrixOver(CPUBufferView const& view) {
    return cv::Mat(view.height, view.width, CV_32FC1, const_cast<std::uint8_t*>(view.getData()),
                   static_cast<std::size_t>(view.stride));
}
cv::Mat vsrMatrixOver(CPUBufferSpan const& span) {
    return cv::Mat(span.height, span.width, CV_32FC1, span.getDataMutable(), static_cast<std::size_t>(span.stride));
}
// The first rows × columns pixels of a float buffer.
cv::Mat vsrMatrixOver(CPUBuffer const& buffer, int columns, int rows) {
    return cv::Mat(rows, columns, CV_32FC1, const_cast<std::uint8_t*>(buffer.getData()),
                   static_cast<std::size_t>(buffer.stride));
}

// The back-projection over cells of kCell × kCell pixels at (kCell · i, kCell · j): each cell
// of high, moved by the difference of its mean to low's pixel (i, j), into destination. The
// cell is summed row by row from 0, as the general form does, so both give the same bits. The
// cells of a row are taken kVsrCellTile at a time, each step over all of them, so that the
// loops vectorise.
template <int kCell>
void vsrBackprojectCellRow(float const* in, float const* const* cellRows, float* const* outRows, int cells,
                           float inverseCellArea) {
    float sums[kVsrCellTile];
    float differences[kVsrCellTile * kCell];
    for (int first = 0; first < cells; first += kVsrCellTile) {
        int const count = std::min(kVsrCellTile, cells - first);
        int const left = kCell * first;
        for (int j = 0; j < count; ++j) sums[j] = 0.0f;
        for (int y = 0; y < kCell; ++y) {
            for (int x = 0; x < kCell; ++x) {
                float const* row = cellRows[y] + left + x;
                for (int j = 0; j < count; ++j) sums[j] += row[kCell * j];
            }
        }
        // Each cell's difference repeated over its kCell columns.
        for (int j = 0; j < count; ++j) {
            float const difference = sums[j] * inverseCellArea - in[first + j];
            for (int x = 0; x < kCell; ++x) differences[kCell * j + x] = difference;
        }
        for (int y = 0; y < kCell; ++y) {
            float const* row = cellRows[y] + left;
            float* out = outRows[y] + left;
            for (int k = 0; k < kCell * count; ++k) out[k] = row[k] - differences[k];
        }
    }
}

template <int kCell>
void vsrBackprojectCells(cv::Mat const& low, cv::Mat const& high, cv::Mat& destination, float inverseCellArea) {
    detail::runVectorised([&] {
        for (int i = 0; i < low.rows; ++i) {
            float const* cellRows[kCell];
            float* outRows[kCell];
            for (int y = 0; y < kCell; ++y) {
                cellRows[y] = high.ptr<float>(kCell * i + y);
                outRows[y] = destination.ptr<float>(kCell * i + y);
            }
            vsrBackprojectCellRow<kCell>(low.ptr<float>(i), cellRows, outRows, low.cols, inverseCellArea);
        }
    });
}

}  // namespace

Filter* CPUVideoSuperresolutionFilter::create() { return static_cast<CPUFilter*>(new CPUVideoSuperresolutionFilter()); }

CPUVideoSuperresolutionFilter::CPUVideoSuperresolutionFilter()
    : VideoSuperresolutionFilter(DeviceType::cpu, EnumFlags<PixelType>(PixelType::u16c1) | PixelType::f32c1) {}

CPUVideoSuperresolutionFilter::~CPUVideoSuperresolutionFilter() = default;

void CPUVideoSuperresolutionFilter::release() { delete this; }

void CPUVideoSuperresolutionFilter::reset() {
    VideoSuperresolutionFilter::reset();
    Filter::setDirty(true);
}

FilterResult CPUVideoSuperresolutionFilter::updateImpl(Object const& object, InputPin const&) {
    return run(object, CPURunSteps(*this, outputBuffer_, *getOutputPin())
                           .readsAlongPin(*getInputPin(), {PixelType::u16c1, PixelType::f32c1})
                           .fits<&CPUVideoSuperresolutionFilter::parametersFit>()
                           .computes<&CPUVideoSuperresolutionFilter::compute>());
}

bool CPUVideoSuperresolutionFilter::outputSizeFor(CPUBuffer const& input, int& width, int& height) const {
    float const factor = getScaleFactor();
    // A factor that is not finite has no output size (its conversion to int is undefined), and
    // an output whose ring of maxFrames slices passes what a CPUBuffer holds would overflow the
    // ring's size: both are refused.
    if (!std::isfinite(factor) || factor < 2.0f) return false;
    return detail::validSide(static_cast<float>(input.width) * factor, width) &&
           detail::validSide(static_cast<float>(input.height) * factor, height) &&
           detail::cpuBufferHolds(width, static_cast<std::int64_t>(height) * getMaxFrames(), 4);
}

bool CPUVideoSuperresolutionFilter::parametersFit(CPUBuffer const& input) const {
    int width = 0;
    int height = 0;
    if (getStepSize() < 1 || !outputSizeFor(input, width, height)) return false;
    // The full-complexity path works on exactly three times the frame.
    if (getFullComplexity()) {
        return static_cast<std::int64_t>(width) == 3LL * input.width &&
               static_cast<std::int64_t>(height) == 3LL * input.height;
    }
    return true;
}

FilterResult CPUVideoSuperresolutionFilter::prepareWorkingInput(CPUBuffer const& input,
                                                               CPUBuffer const*& floatInput,
                                                               CPUBuffer const*& working) {
    floatInput = &input;
    if (input.pixelType == PixelType::u16c1) {
        FilterResult const created = createOutput(floatInput_, input.width, input.height, PixelType::f32c1);
        if (!isSuccess(created)) return created;
        imageProcessing::Conversion::convert(reinterpret_cast<std::uint16_t const*>(input.getData()), input.stride,
                                             reinterpret_cast<float*>(floatInput_.getData()), floatInput_.stride,
                                             input.width, input.height);
        floatInput = &floatInput_;
    }
    working = floatInput;
    if (getUseDeblurring()) {
        FilterResult const created = createOutput(deblurredInput_, input.width, input.height, PixelType::f32c1);
        if (!isSuccess(created)) return created;
        convolution(*floatInput, deblurredInput_);
        working = &deblurredInput_;
    }
    return {};
}

FilterResult CPUVideoSuperresolutionFilter::compute(CPUBuffer const& input, CPUBuffer&) {
    int width = 0;
    int height = 0;
    outputSizeFor(input, width, height);
    CPUBuffer const* floatInput = nullptr;
    CPUBuffer const* working = nullptr;
    FilterResult result = prepareWorkingInput(input, floatInput, working);
    if (!isSuccess(result)) return result;

    // The bicubic start, resized to the output's exact size.
    result = createOutput(outputBuffer_, width, height, PixelType::f32c1);
    if (!isSuccess(result)) return result;
    resize(*floatInput, outputBuffer_, ColorFormat::f32c1, InterpolationType::cubic, TargetSize::destination, {});

    quarn::Size const outputSize{width, height};
    if (outputSize != lastFrameSize) {
        VideoSuperresolutionFilter::reset();
        Filter::setDirty(true);
    }
    if (!initialized) {
        if (getFullComplexity()) {
            c_VideoSuperResolutionFullCompl();
        } else {
            d_VideoSuperResolutionFullCompl();
        }
    }
    result = getFullComplexity() ? runFullComplexity(*working)
                                 : videoSuperResolution(*working, outputBuffer_, !initialized);
    if (!isSuccess(result)) return result;
    lastFrameSize = outputSize;
    initialized = true;
    return {};
}

FilterResult CPUVideoSuperresolutionFilter::allocateBuffers(int width, int height, bool zeroFill) {
    EnumFlags<Buffer::Flag> const flags = zeroFill ? EnumFlags<Buffer::Flag>(Buffer::Flag::zeroFill)
                                                   : EnumFlags<Buffer::Flag>();
    int const ringHeight = height * getMaxFrames();
    for (CPUBuffer* ring : {&blurRing_, &sampleRing_, &boxRing_}) {
        if (!ring->create(width, ringHeight, PixelType::f32c1, flags)) {
            return reportFailure(errc::cpuBufferCreationFailed);
        }
    }
    if (!weightBuffer_.create(width, height, PixelType::f32c1, flags)) {
        return reportFailure(errc::cpuBufferCreationFailed);
    }
    return {};
}

void CPUVideoSuperresolutionFilter::minMax(CPUBuffer const& buffer, float& minimum, float& maximum) {
    imageProcessing::Reduction::minMax(reinterpret_cast<float const*>(buffer.getData()), buffer.stride, minimum,
                                       maximum, buffer.width, buffer.height);
}

CPUBufferSpan CPUVideoSuperresolutionFilter::getDestArea(CPUBuffer& ring) {
    return ring.subarea(0, writeIndex * outputBuffer_.height, outputBuffer_.width, outputBuffer_.height);
}

void CPUVideoSuperresolutionFilter::div(CPUBuffer& numerator, CPUBuffer const& denominator) {
    imageProcessing::Arithmetics::div(reinterpret_cast<float*>(numerator.getData()), numerator.stride,
                                      reinterpret_cast<float const*>(denominator.getData()), denominator.stride,
                                      numerator.width, numerator.height);
}

void CPUVideoSuperresolutionFilter::convolution(CPUBuffer const& source, CPUBuffer& destination) {
    imageProcessing::Convolution::convolve5x5(reinterpret_cast<float const*>(source.getData()), source.stride,
                                              kernel5x5, reinterpret_cast<float*>(destination.getData()),
                                              destination.stride, source.width, source.height, false);
}

CPUBufferSpan CPUVideoSuperresolutionFilter::sliceOf(CPUBuffer& ring, int width, int height) const {
    return ring.subarea(0, writeIndex * height, width, height);
}

FilterResult CPUVideoSuperresolutionFilter::prepareRings(int width, int height, bool firstFrame,
                                                         CPUBuffer const& working) {
    FilterResult const allocated = allocateBuffers(width, height, false);
    if (!isSuccess(allocated)) return allocated;
    if (!ringReady_ || firstFrame) {
        ringReady_ = true;
        for (CPUBuffer* buffer : {&sampleRing_, &boxRing_, &blurRing_, &weightBuffer_}) {
            detail::writableMatrixOver(*buffer).setTo(0.0f);
        }
        frameCount = 0;
        writeIndex = 0;
        minMax(working, signalMin, signalMax);
    }
    return {};
}

FilterResult CPUVideoSuperresolutionFilter::videoSuperResolution(CPUBuffer const& input, CPUBuffer& output,
                                                                 bool firstFrame) {
    if (input.isEmpty() || output.isEmpty() || input.pixelType != PixelType::f32c1 ||
        output.pixelType != PixelType::f32c1) {
        return reportFailure(errc::invalidInput);
    }
    int const width = output.width;
    int const height = output.height;
    FilterResult const prepared = prepareRings(width, height, firstFrame, input);
    if (!isSuccess(prepared)) return prepared;

    float minimum = 0.0f;
    float maximum = 0.0f;
    minMax(input, minimum, maximum);
    signalMax = 0.3f * maximum + 0.7f * signalMax;
    signalMin = 0.3f * minimum + 0.7f * signalMin;
    float const range = std::max(signalMax - signalMin, kVsrRangeFloor);
    frameCount = std::min(frameCount + 1, getMaxFrames());

    CPUBufferSpan const blurred = sliceOf(blurRing_, width, height);
    CPUBufferSpan const boxed = sliceOf(boxRing_, width, height);
    CPUBufferSpan const samples = sliceOf(sampleRing_, width, height);
    gaussBlur(output, blurred);
    boxFilter(CPUBufferView(blurred.getDataMutable(), blurred.stride, blurred.width, blurred.height,
                            blurred.pixelType),
              boxed);
    createInterlacedFrame(input, samples, getScaleFactor());
    initBuffers(weightBuffer_, output);
    blockMatching(width - 7, height - 7, frameCount, sampleRing_, blurRing_, boxRing_, weightBuffer_, output,
                  fastMatchDistanceLimit(range), 1.0f / range, getSearchWinFactor(), getSearchWinSize(),
                  getStepSize());
    div(output, weightBuffer_);

    float const scale = getScaleFactor();
    switch (static_cast<int>(scale)) {
        case 3:
            backprojection3x(input, output, samples, input.width, input.height);
            break;
        case 2:
            backprojection2x(input, output, samples, input.width, input.height);
            break;
        default:
            backprojection(input, output, samples, input.width, input.height, scale, 1.0f / (scale * scale));
            break;
    }
    swap();
    return {};
}

void CPUVideoSuperresolutionFilter::gaussBlur(CPUBuffer const& source, CPUBufferSpan const& destination) {
    cv::Mat to = vsrMatrixOver(destination);
    cv::GaussianBlur(detail::matrixOver(source), to, cv::Size(7, 7), 1.5, 1.5, cv::BORDER_REFLECT_101);
}

void CPUVideoSuperresolutionFilter::boxFilter(CPUBufferView const& source, CPUBufferSpan const& destination) {
    // The window of pixel (y, x) covers rows y … y + 7 and columns x … x + 7; the mean times 8
    // is the window sum / 8.
    cv::Mat to = vsrMatrixOver(destination);
    cv::boxFilter(vsrMatrixOver(source), to, CV_32F, cv::Size(8, 8), cv::Point(0, 0), true, cv::BORDER_REFLECT_101);
    to.convertTo(to, CV_32F, 8.0);
}

namespace {

// One row of the separable Gaussian: taps correlated along the row, positions beyond an end
// mirrored without the edge sample repeated.
void vsrGaussRow(float const* in, std::ptrdiff_t step, float* out, std::ptrdiff_t outStep, int length,
                 float const* taps) {
    for (int i = 0; i < length; ++i) {
        float sum = 0.0f;
        for (int k = 0; k < 7; ++k) {
            int const at = cv::borderInterpolate(i + k - 3, length, cv::BORDER_REFLECT_101);
            sum += taps[k] * in[at * step];
        }
        out[i * outStep] = sum;
    }
}

// One row of 8-wide window sums, at the positions 0 … length − 8.
void vsrWindowRow(float const* in, std::ptrdiff_t step, float* out, std::ptrdiff_t outStep, int length,
                  float factor) {
    for (int i = 0; i + 8 <= length; ++i) {
        float sum = 0.0f;
        for (int k = 0; k < 8; ++k) sum += in[(i + k) * step];
        out[i * outStep] = sum * factor;
    }
}

float* vsrRawRow(float* plane, int stride, int y) {
    return reinterpret_cast<float*>(reinterpret_cast<std::uint8_t*>(plane) + static_cast<std::ptrdiff_t>(y) * stride);
}

float const* vsrRawRow(float const* plane, int stride, int y) {
    return reinterpret_cast<float const*>(reinterpret_cast<std::uint8_t const*>(plane) +
                                          static_cast<std::ptrdiff_t>(y) * stride);
}

}  // namespace

void CPUVideoSuperresolutionFilter::gaussBlur(float const* source, int sourceStride, float* destination,
                                              int destinationStride, float* scratch, int scratchStride, int width,
                                              int height) {
    if (width < 1 || height < 1) return;
    for (int y = 0; y < height; ++y) {
        vsrGaussRow(vsrRawRow(source, sourceStride, y), 1, vsrRawRow(scratch, scratchStride, y), 1, width,
                    kGaussTaps);
    }
    std::ptrdiff_t const scratchStep = scratchStride / static_cast<std::ptrdiff_t>(sizeof(float));
    std::ptrdiff_t const destinationStep = destinationStride / static_cast<std::ptrdiff_t>(sizeof(float));
    for (int x = 0; x < width; ++x) {
        vsrGaussRow(scratch + x, scratchStep, destination + x, destinationStep, height, kGaussTaps);
    }
}

void CPUVideoSuperresolutionFilter::boxFilter(float const* source, int sourceStride, float* destination,
                                              int destinationStride, float* scratch, int scratchStride, int width,
                                              int height) {
    if (width < 8 || height < 8) return;
    for (int y = 0; y < height; ++y) {
        vsrWindowRow(vsrRawRow(source, sourceStride, y), 1, vsrRawRow(scratch, scratchStride, y), 1, width, 1.0f);
    }
    std::ptrdiff_t const scratchStep = scratchStride / static_cast<std::ptrdiff_t>(sizeof(float));
    std::ptrdiff_t const destinationStep = destinationStride / static_cast<std::ptrdiff_t>(sizeof(float));
    for (int x = 0; x + 8 <= width; ++x) {
        vsrWindowRow(scratch + x, scratchStep, destination + x, destinationStep, height, 0.125f);
    }
}

void CPUVideoSuperresolutionFilter::createInterlacedFrame(CPUBuffer const& source, CPUBufferSpan const& destination,
                                                          float scale) {
    cv::Mat const low = detail::matrixOver(source);
    cv::Mat plane = vsrMatrixOver(destination);
    // Row by row, so that the plane is written once while it is in the cache: each row is
    // cleared, and a row that holds samples receives them.
    int next = 0;  // the source row whose samples come next
    for (int y = 0; y < plane.rows; ++y) {
        float* row = plane.ptr<float>(y);
        std::fill(row, row + plane.cols, 0.0f);
        if (next >= low.rows || static_cast<int>(scale * static_cast<float>(next)) + 1 != y) continue;
        float const* in = vsrPixels(low, next);
        for (int j = 0; j < low.cols; ++j) row[static_cast<int>(scale * static_cast<float>(j)) + 1] = in[j];
        ++next;
    }
}

void CPUVideoSuperresolutionFilter::initBuffers(CPUBuffer& weights, CPUBuffer& output) {
    cv::Mat prior = detail::writableMatrixOver(output);
    prior.convertTo(prior, CV_32F, kVsrPriorWeight);
    detail::writableMatrixOver(weights).setTo(kVsrPriorWeight);
}

void CPUVideoSuperresolutionFilter::blockMatching(int columns, int rows, int frames, CPUBuffer& sampleRing,
                                                  CPUBuffer const& blurRing, CPUBuffer const& boxRing,
                                                  CPUBuffer& weightBuffer, CPUBuffer& outputBuffer, float maxDistance,
                                                  float inverseRange, float searchWinFactor, float searchWinSize,
                                                  int stepSize) {
    if (columns < 1 || rows < 1) return;
    // A step beyond the larger side of the grid leaves its first block alone, as the larger
    // side itself does; so bounded, the grid and chunk arithmetic stays inside int.
    int const step = std::min(stepSize, std::max(columns, rows));
    int chunks = 1;
    int chunkSize = rows;
    if (forcedChunks_ > 0) {
        chunks = forcedChunks_;
    } else {
        // Several chunks per processor, taken one by one, so that a slower or busy core holds
        // back less of the frame; the sums do not depend on the chunking.
        calculateChunkSize(rows, chunks, chunkSize);
        chunks *= kVsrChunksPerProcessor;
    }
    // Every chunk starts on the block grid: the chunk size is rounded up to a multiple of the
    // step by division. Masking with -step gives a multiple only for a power-of-two step; for
    // another step (size 11, step 3 gives 13) later chunks would start off the grid and take
    // reference blocks a serial run does not.
    chunkSize = detail::chunkSizeFor(rows, chunks);
    chunkSize = (chunkSize + step - 1) / step * step;
    chunks = (rows + chunkSize - 1) / chunkSize;

    // The chunks' sums are added after the parallel run, in grid order: no lock is needed.
    ParallelBlockMatchSR const body(
        columns, rows, chunkSize, frames, reinterpret_cast<float const*>(std::as_const(sampleRing).getData()),
        sampleRing.stride, reinterpret_cast<float const*>(std::as_const(blurRing).getData()), blurRing.stride,
        reinterpret_cast<float const*>(std::as_const(boxRing).getData()), boxRing.stride,
        reinterpret_cast<float*>(weightBuffer.getData()), weightBuffer.stride,
        reinterpret_cast<float*>(outputBuffer.getData()), outputBuffer.stride, maxDistance, inverseRange,
        searchWinFactor, searchWinSize, writeIndex, getMaxFrames(), outputBuffer.width, outputBuffer.height, nullptr,
        step, matchRecords_);
    parallelFor(chunks, chunkSize, body);
    body.addSums();
}

void CPUVideoSuperresolutionFilter::backprojection3x(CPUBuffer const& low, CPUBuffer const& high,
                                                     CPUBufferSpan const& destination, int width, int height) {
    cv::Mat out = vsrMatrixOver(destination);
    vsrBackprojectCells<3>(vsrMatrixOver(low, width, height), detail::matrixOver(high), out, 0.11111111f);
}

void CPUVideoSuperresolutionFilter::backprojection2x(CPUBuffer const& low, CPUBuffer const& high,
                                                     CPUBufferSpan const& destination, int width, int height) {
    cv::Mat out = vsrMatrixOver(destination);
    vsrBackprojectCells<2>(vsrMatrixOver(low, width, height), detail::matrixOver(high), out, 0.25f);
}

void CPUVideoSuperresolutionFilter::backprojection(CPUBuffer const& low, CPUBuffer const& high,
                                                   CPUBufferSpan const& destination, int width, int height,
                                                   float scale, float inverseScaleSquared) {
    // Cells of trunc(scale)² pixels from (trunc(i · scale), trunc(j · scale)): their mean is
    // pulled onto the frame's pixel.
    cv::Mat const in = vsrMatrixOver(low, width, height);
    cv::Mat const enlarged = detail::matrixOver(high);
    cv::Mat out = vsrMatrixOver(destination);
    int const cell = static_cast<int>(scale);
    for (int i = 0; i < height; ++i) {
        int const top = static_cast<int>(static_cast<float>(i) * scale);
        float const* pixels = in.ptr<float>(i);
        for (int j = 0; j < width; ++j) {
            int const left = static_cast<int>(static_cast<float>(j) * scale);
            float sum = 0.0f;
            for (int y = 0; y < cell; ++y) {
                float const* row = enlarged.ptr<float>(top + y) + left;
                for (int x = 0; x < cell; ++x) sum += row[x];
            }
            float const difference = sum * inverseScaleSquared - pixels[j];
            for (int y = 0; y < cell; ++y) {
                float const* row = enlarged.ptr<float>(top + y) + left;
                float* target = out.ptr<float>(top + y) + left;
                for (int x = 0; x < cell; ++x) target[x] = row[x] - difference;
            }
        }
    }
}

}  // namespace quarn::filterChain
