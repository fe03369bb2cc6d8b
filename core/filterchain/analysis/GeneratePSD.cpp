#include "core/filterchain/analysis/GeneratePSD.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "core/filterchain/AlignedMemory.h"
#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/CacheAlignedDeleter.h"
#include "core/filterchain/Parameter.h"
#include "core/filterchain/analysis/detail/PsdSigmaEstimation.h"
#include "core/filterchain/analysis/detail/RowColumnNoise.h"
#include "core/filterchain/filters/FilterBufferSinkConnector.h"

namespace quarn::filterChain {

namespace {

constexpr int kUshortToFloat = 18;
constexpr int kLargestFrameCount = 65535;
constexpr int kLargestFrameSide = 65535;
constexpr int kEstimationSlices = 16;
constexpr int kSmallestFrameSide = 8;

[[noreturn]] void refusePsdInput(std::string const& message) { throw std::invalid_argument(message); }

void requirePsdPixelType(CPUBuffer const& input) {
    if (input.pixelType != PixelType::u16c1 && input.pixelType != PixelType::f32c1) {
        refusePsdInput("Input buffer must be either PixelType::u16c1 or PixelType::f32c1");
    }
}

// A cycle of frames with fewer than 8 rows or columns could only end in NaN spectra and noise
// levels, which a filter would then install as its learned noise model and apply to every later
// frame; such frames are refused before they are collected.
void requirePsdSmallestSize(int rows, int columns) {
    if (rows < kSmallestFrameSide || columns < kSmallestFrameSide) {
        refusePsdInput("Frames need at least 8 rows and 8 columns");
    }
}

}  // namespace

void GeneratePSD::discardCycle() {
    frameBuffer.reset();
    collectedFrames = 0;
}

// The input transposed (rows become columns) as packed f32c1 pixels: through the transpose
// connector, then the conversion connector when needed, then packed into the scratch buffer
// when its rows are padded. Every call brings a frame to collect, so both filters are marked
// dirty first: a caller may hand over frames that carry one FrameId (a view without a time
// stamp, or one buffer refilled), which the filters would otherwise answer with their last
// output.
// The result is always f32c1 and checked for its type and size, because the caller reads it
// as rows × columns floats: a u16c1 result read as floats, or one of another size, would be
// read past its end.
CPUBuffer const& GeneratePSD::transposedFrame(CPUBuffer const& input) {
    transposeConnector->getFilter()->setDirty(true);
    conversionConnector->getFilter()->setDirty(true);
    auto const* transposed = dynamic_cast<CPUBuffer const*>(transposeConnector->update(input));
    if (transposed == nullptr || transposed->width != input.height || transposed->height != input.width) {
        throw std::runtime_error("Failed to transpose the input buffer");
    }
    if (transposed->pixelType != PixelType::f32c1) {
        auto const* converted = dynamic_cast<CPUBuffer const*>(conversionConnector->update(*transposed));
        if (converted == nullptr || converted->pixelType != PixelType::f32c1 ||
            converted->width != transposed->width || converted->height != transposed->height) {
            throw std::runtime_error("Failed to convert the input buffer");
        }
        transposed = converted;
    }
    const int rowBytes = transposed->width * static_cast<int>(sizeof(float));
    if (transposed->stride == rowBytes) return *transposed;
    if (!scratchBuffer->create(transposed->width, transposed->height, PixelType::f32c1, Buffer::Flag::noPadding)) {
        throw std::bad_alloc();
    }
    for (int y = 0; y < transposed->height; ++y) {
        std::memcpy(scratchBuffer->getData(0, y), transposed->getData(0, y), static_cast<std::size_t>(rowBytes));
    }
    return *scratchBuffer;
}

GeneratePSD::GeneratePSD()
    : transposeConnector(std::make_unique<FilterBufferSinkConnector>("CPUTransposeFilter")),
      conversionConnector(std::make_unique<FilterBufferSinkConnector>("CPUConversionFilter")),
      scratchBuffer(std::make_unique<CPUBuffer>()),
      histories(std::make_unique<detail::RowColumnHistories>()),
      stack(std::make_unique<detail::EstimationStack>()) {
    conversionConnector->setParameter(Parameter("conversionType", kUshortToFloat));
    histories->rows.clear();
    histories->columns.clear();
    EstimatePSDs_sigmas_cg_initialize();
}

GeneratePSD::~GeneratePSD() {
    EstimatePSDs_sigmas_cg_terminate();
    frameBuffer.reset();
    scratchBuffer.reset();
    conversionConnector.reset();
    transposeConnector.reset();
}

int GeneratePSD::getNumPSDFrames() const { return numPSDFrames; }

void GeneratePSD::setNumPSDFrames(int frameCount) {
    if (frameCount < 1 || frameCount > kLargestFrameCount) {
        refusePsdInput("The PSD frame count must lie in 1 … 65535");
    }
    numPSDFrames = frameCount;
}

void GeneratePSD::generatePSDsWithRowCol(CPUBuffer const& input, PSDs& psds, bool& done) {
    requirePsdPixelType(input);
    const int rows = input.height;
    const int columns = input.width;
    requirePsdSmallestSize(rows, columns);
    // The computation takes sizes in 16 bits: a larger side would wrap and another frame be computed.
    if (rows > kLargestFrameSide || columns > kLargestFrameSide) {
        refusePsdInput("Frames may have at most 65535 rows and 65535 columns");
    }
    if (collectedFrames > 0 && (rows != cycleRows || columns != cycleColumns)) {
        refusePsdInput("The frame's size differs from the size of the running cycle");
    }
    if (!histories->rows.accepts(rows) || !histories->columns.accepts(columns)) {
        refusePsdInput("The frame's size differs from the size of the row and column histories");
    }

    CPUBuffer const& transposed = transposedFrame(input);
    const std::size_t pixels = static_cast<std::size_t>(rows) * columns;
    if (!frameBuffer) {
        const int frames = numPSDFrames;
        void* memory = detail::cacheAlignedMalloc(static_cast<std::uint64_t>(pixels) * frames * sizeof(float), 16);
        if (memory == nullptr) throw std::bad_alloc();
        frameBuffer.reset(static_cast<float*>(memory));
        cycleFrames = frames;
        cycleRows = rows;
        cycleColumns = columns;
    }
    std::memcpy(frameBuffer.get() + pixels * collectedFrames, transposed.getData(),
                pixels * sizeof(float));
    ++collectedFrames;
    done = false;
    // The frame buffer holds the count the cycle started with, so a raised count waits for the
    // next cycle (it would write past the buffer); a lowered one applies at once.
    if (collectedFrames < std::min(cycleFrames, numPSDFrames)) return;

    try {
        generatePSDs(frameBuffer.get(), static_cast<unsigned short>(rows), static_cast<unsigned short>(columns),
                     static_cast<unsigned short>(collectedFrames), psds.psdFpn, psds.sigmaFpn, psds.psdRnd,
                     psds.sigmaRnd, psds.psdRow, psds.sigmaRow, psds.psdCol, psds.sigmaCol);
    } catch (...) {
        discardCycle();
        throw;
    }
    discardCycle();
    done = true;
}

void GeneratePSD::generatePSDs(float* frames, unsigned short rows, unsigned short columns, unsigned short frameCount,
                               float* psdFpn, float& sigmaFpn, float* psdRnd, float& sigmaRnd, float* psdRow,
                               float& sigmaRow, float* psdCol, float& sigmaCol) {
    if (frames == nullptr) refusePsdInput("The source image is nullptr");
    if (psdFpn == nullptr || psdRnd == nullptr || psdRow == nullptr || psdCol == nullptr) {
        refusePsdInput("One of the input parameters are nullptr");
    }
    // An empty frame has no edge pixel to pad the scene blur with.
    if (rows == 0 || columns == 0) refusePsdInput("Frames need at least one row and one column");
    if (!histories->rows.accepts(rows) || !histories->columns.accepts(columns)) {
        refusePsdInput("The frame's size differs from the size of the row and column histories");
    }
    PSDs result;
    detail::computeRowColumnNoise(*histories, frames, rows, columns, frameCount, result.psdFpn, result.sigmaFpn,
                                  result.psdRnd, result.sigmaRnd, result.psdRow, result.sigmaRow, result.psdCol,
                                  result.sigmaCol);
    std::memcpy(psdFpn, result.psdFpn, sizeof result.psdFpn);
    std::memcpy(psdRnd, result.psdRnd, sizeof result.psdRnd);
    std::memcpy(psdRow, result.psdRow, sizeof result.psdRow);
    std::memcpy(psdCol, result.psdCol, sizeof result.psdCol);
    sigmaFpn = result.sigmaFpn;
    sigmaRnd = result.sigmaRnd;
    sigmaRow = result.sigmaRow;
    sigmaCol = result.sigmaCol;
}

void GeneratePSD::generatePSDs(CPUBuffer const& input, PSDs& psds, bool& done) {
    requirePsdPixelType(input);
    if (numPSDFrames > kEstimationSlices) refusePsdInput("The estimation path takes at most 16 frames a cycle");
    if (!detail::estimationAcceptsSize(*stack, input.height, input.width)) {
        refusePsdInput("The frame's size is not supported by the estimation or differs from its stack's");
    }
    CPUBuffer const& transposed = transposedFrame(input);
    // Read column-major with the input's own height, the transposed rows give the frame upright.
    emxArray_real32_T* frame = nullptr;
    try {
        frame = emxCreateWrapper_real32_T(reinterpret_cast<float*>(const_cast<std::uint8_t*>(transposed.getData())),
                                          input.height, input.width);
    } catch (std::bad_alloc const&) {
        throw std::runtime_error("Failed to create emxArray_real32_T");
    }
    try {
        EstimatePSDs_sigmas_cg(frame, psds.psdFpn, &psds.sigmaFpn, psds.psdRnd, &psds.sigmaRnd, &done);
    } catch (...) {
        emxDestroyArray_real32_T(frame);
        throw;
    }
    emxDestroyArray_real32_T(frame);
}

void GeneratePSD::EstimatePSDs_sigmas_cg(emxArray_real32_T const* frame, float* psdFpn, float* sigmaFpn,
                                         float* psdRnd, float* sigmaRnd, bool* done) {
    // Missing arrays and a frame without two sizes are refused rather than dereferenced.
    if (frame == nullptr || frame->dimensionCount != 2) refusePsdInput("The source image is not a two-dimensional array");
    if (psdFpn == nullptr || sigmaFpn == nullptr || psdRnd == nullptr || sigmaRnd == nullptr || done == nullptr) {
        refusePsdInput("One of the input parameters are nullptr");
    }
    if (numPSDFrames > kEstimationSlices) refusePsdInput("The estimation path takes at most 16 frames a cycle");
    const int rows = frame->sizes[0];
    const int columns = frame->sizes[1];
    if (!detail::estimationAcceptsSize(*stack, rows, columns)) {
        refusePsdInput("The frame's size is not supported by the estimation or differs from its stack's");
    }
    detail::estimatePsdsSigmas(*stack, frame->elements, rows, columns, numPSDFrames, psdFpn, sigmaFpn,
                               psdRnd, sigmaRnd, done);
}

void GeneratePSD::EstimatePSDs_sigmas_cg_init() { detail::initEstimationStack(*stack); }

void GeneratePSD::EstimatePSDs_sigmas_cg_free() { detail::freeEstimationStack(*stack); }

void GeneratePSD::EstimatePSDs_sigmas_cg_initialize() { EstimatePSDs_sigmas_cg_init(); }

void GeneratePSD::EstimatePSDs_sigmas_cg_terminate() { EstimatePSDs_sigmas_cg_free(); }

void GeneratePSD::rowcolfilt(emxArray_real32_T* frame, float const* rowThresholds, float const* colThresholds) {
    // A missing frame, or one without two sizes, is refused rather than dereferenced.
    if (frame == nullptr || frame->dimensionCount != 2) refusePsdInput("The frame is not a two-dimensional array");
    const int rows = frame->sizes[0];
    const int columns = frame->sizes[1];
    if ((rows >= kSmallestFrameSide && !histories->rows.accepts(rows)) ||
        (columns >= kSmallestFrameSide && !histories->columns.accepts(columns))) {
        refusePsdInput("The frame's size differs from the size of the row and column histories");
    }
    detail::filterLines(histories->rows, detail::LineKind::rows, frame->elements, rows, columns, rowThresholds);
    detail::filterLines(histories->columns, detail::LineKind::columns, frame->elements, rows, columns, colThresholds);
}

void GeneratePSD::trnr(emxArray_real32_T* frame, float const* thresholds) {
    if (frame == nullptr || frame->dimensionCount != 2) refusePsdInput("The frame is not a two-dimensional array");
    const int rows = frame->sizes[0];
    const int columns = frame->sizes[1];
    if (rows >= kSmallestFrameSide && !histories->rows.accepts(rows)) {
        refusePsdInput("The frame's size differs from the size of the row history");
    }
    detail::filterLines(histories->rows, detail::LineKind::rows, frame->elements, rows, columns, thresholds);
}

}  // namespace quarn::filterChain
