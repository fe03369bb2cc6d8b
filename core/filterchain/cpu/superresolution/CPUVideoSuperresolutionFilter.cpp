#include "core/filterchain/cpu/superresolution/CPUVideoSuperresolutionFilter.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "core/filterchain/Pin.h"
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
    return run(object, *this);
}

EnumFlags<PixelType> CPUVideoSuperresolutionFilter::acceptedPixelTypes() const {
    return EnumFlags<PixelType>(PixelType::u16c1) | PixelType::f32c1;
}

bool CPUVideoSuperresolutionFilter::outputSizeFor(CPUBuffer const& input, int& width, int& height) const {
    float const factor = getScaleFactor();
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
    result = getFullComplexity() ? runFullComplexity(*working) : videoSuperResolution(*working, !initialized);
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

cv::Mat CPUVideoSuperresolutionFilter::ringSlice(CPUBuffer& ring) {
    CPUBufferSpan slice = getDestArea(ring);
    return cv::Mat(slice.height, slice.width, CV_32FC1, slice.getData(), static_cast<std::size_t>(slice.stride));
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

FilterResult CPUVideoSuperresolutionFilter::videoSuperResolution(CPUBuffer const& working, bool firstFrame) {
    int const width = outputBuffer_.width;
    int const height = outputBuffer_.height;
    FilterResult const prepared = prepareRings(width, height, firstFrame, working);
    if (!isSuccess(prepared)) return prepared;

    float minimum = 0.0f;
    float maximum = 0.0f;
    minMax(working, minimum, maximum);
    signalMax = 0.3f * maximum + 0.7f * signalMax;
    signalMin = 0.3f * minimum + 0.7f * signalMin;
    float const range = std::max(signalMax - signalMin, kVsrRangeFloor);
    frameCount = std::min(frameCount + 1, getMaxFrames());

    cv::Mat output = detail::writableMatrixOver(outputBuffer_);
    cv::Mat blurred = ringSlice(blurRing_);
    cv::Mat boxed = ringSlice(boxRing_);
    cv::Mat samples = ringSlice(sampleRing_);
    cv::Mat const low = detail::matrixOver(working);
    gaussBlur(output, blurred);
    boxFilter(blurred, boxed);
    createInterlacedFrame(low, samples, getScaleFactor());
    cv::Mat weights = detail::writableMatrixOver(weightBuffer_);
    initBuffers(weights, output);
    blockMatching(width - 7, height - 7, frameCount, 0.2f * range * range, 1.0f / range);
    div(outputBuffer_, weightBuffer_);

    float const scale = getScaleFactor();
    switch (static_cast<int>(scale)) {
        case 3:
            backprojection3x(low, output, samples);
            break;
        case 2:
            backprojection2x(low, output, samples);
            break;
        default:
            backprojection(low, output, samples, scale, 1.0f / (scale * scale));
            break;
    }
    swap();
    return {};
}

void CPUVideoSuperresolutionFilter::gaussBlur(cv::Mat const& source, cv::Mat& destination) {
    cv::GaussianBlur(source, destination, cv::Size(7, 7), 1.5, 1.5, cv::BORDER_REFLECT_101);
}

void CPUVideoSuperresolutionFilter::boxFilter(cv::Mat const& source, cv::Mat& destination) {
    // The window of pixel (y, x) covers rows y … y + 7 and columns x … x + 7; the mean times 8
    // is the window sum / 8.
    cv::boxFilter(source, destination, CV_32F, cv::Size(8, 8), cv::Point(0, 0), true, cv::BORDER_REFLECT_101);
    destination.convertTo(destination, CV_32F, 8.0);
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

void CPUVideoSuperresolutionFilter::createInterlacedFrame(cv::Mat const& source, cv::Mat& destination, float scale) {
    // Row by row, so that the plane is written once while it is in the cache: each row is
    // cleared, and a row that holds samples receives them.
    int next = 0;  // the source row whose samples come next
    for (int y = 0; y < destination.rows; ++y) {
        float* row = destination.ptr<float>(y);
        std::fill(row, row + destination.cols, 0.0f);
        if (next >= source.rows || static_cast<int>(scale * static_cast<float>(next)) + 1 != y) continue;
        float const* in = vsrPixels(source, next);
        for (int j = 0; j < source.cols; ++j) row[static_cast<int>(scale * static_cast<float>(j)) + 1] = in[j];
        ++next;
    }
}

void CPUVideoSuperresolutionFilter::initBuffers(cv::Mat& weights, cv::Mat& output) {
    output.convertTo(output, CV_32F, kVsrPriorWeight);
    weights.setTo(kVsrPriorWeight);
}

void CPUVideoSuperresolutionFilter::blockMatching(int columns, int rows, int frames, float maxDistance,
                                                  float inverseRange) {
    if (columns < 1 || rows < 1) return;
    // A step beyond the larger side of the grid leaves its first block alone, as the larger
    // side itself does; so bounded, the grid and chunk arithmetic stays inside int.
    int const step = std::min(getStepSize(), std::max(columns, rows));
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
    // Every chunk starts on the block grid.
    chunkSize = detail::chunkSizeFor(rows, chunks);
    chunkSize = (chunkSize + step - 1) / step * step;
    chunks = (rows + chunkSize - 1) / chunkSize;

    ParallelBlockMatchSR::Settings settings;
    settings.blockColumns = columns;
    settings.blockRows = rows;
    settings.chunkRows = chunkSize;
    settings.frameCount = frames;
    settings.threshold = maxDistance;
    settings.inverseRange = inverseRange;
    settings.windowFactor = getSearchWinFactor();
    settings.windowSize = getSearchWinSize();
    settings.step = step;
    FastSearchFrame frame;
    frame.matching = {reinterpret_cast<float const*>(std::as_const(blurRing_).getData()), blurRing_.stride};
    frame.blockValues = {reinterpret_cast<float const*>(std::as_const(boxRing_).getData()), boxRing_.stride};
    frame.currentSlot = writeIndex;
    frame.ringLength = getMaxFrames();
    frame.width = outputBuffer_.width;
    frame.height = outputBuffer_.height;
    RingPlane const samples{reinterpret_cast<float const*>(std::as_const(sampleRing_).getData()), sampleRing_.stride};
    ParallelBlockMatchSR const body(settings, frame, samples, chunks, matchRecords_);
    parallelFor(chunks, chunkSize, body);
    body.addSums(reinterpret_cast<float*>(outputBuffer_.getData()), outputBuffer_.stride,
                 reinterpret_cast<float*>(weightBuffer_.getData()), weightBuffer_.stride);
}

void CPUVideoSuperresolutionFilter::backprojection3x(cv::Mat const& low, cv::Mat const& high, cv::Mat& destination) {
    vsrBackprojectCells<3>(low, high, destination, 0.11111111f);
}

void CPUVideoSuperresolutionFilter::backprojection2x(cv::Mat const& low, cv::Mat const& high, cv::Mat& destination) {
    vsrBackprojectCells<2>(low, high, destination, 0.25f);
}

void CPUVideoSuperresolutionFilter::backprojection(cv::Mat const& low, cv::Mat const& high, cv::Mat& destination,
                                                   float scale, float inverseScaleSquared) {
    // Cells of trunc(scale)² pixels from (trunc(i · scale), trunc(j · scale)): their mean is
    // pulled onto the frame's pixel.
    int const cell = static_cast<int>(scale);
    for (int i = 0; i < low.rows; ++i) {
        int const top = static_cast<int>(static_cast<float>(i) * scale);
        float const* in = low.ptr<float>(i);
        for (int j = 0; j < low.cols; ++j) {
            int const left = static_cast<int>(static_cast<float>(j) * scale);
            float sum = 0.0f;
            for (int y = 0; y < cell; ++y) {
                float const* row = high.ptr<float>(top + y) + left;
                for (int x = 0; x < cell; ++x) sum += row[x];
            }
            float const difference = sum * inverseScaleSquared - in[j];
            for (int y = 0; y < cell; ++y) {
                float const* row = high.ptr<float>(top + y) + left;
                float* out = destination.ptr<float>(top + y) + left;
                for (int x = 0; x < cell; ++x) out[x] = row[x] - difference;
            }
        }
    }
}

}  // namespace quarn::filterChain
