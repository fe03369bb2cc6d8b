#include "core/filterchain/cpu/temporal/CPUGasDetectionFilter.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/CPURunSteps.h"
#include "core/filterchain/cpu/detail/BufferMatrix.h"
#include "core/filterchain/cpu/detail/FrameHistory.h"
#include "core/filterchain/cpu/temporal/detail/GasDifferenceStage.h"
#include "core/imageprocessing/Reduction.h"

namespace quarn::filterChain {

namespace {

// Gathers the samples samples[i · stride], i < row.cols, into the packed row `row` (a 1 × n float
// header over its own n floats) and returns their plane mean (cv::mean) as float, so a column
// segment gets the same bits as the same samples laid out as a row. The header is made once by
// the caller: per segment only the gathering and the reduction itself remain.
float gasSegmentMean(float const* samples, std::ptrdiff_t stride, cv::Mat& row) {
    auto* packed = row.ptr<float>();
    for (int i = 0; i < row.cols; ++i) packed[i] = samples[i * stride];
    return static_cast<float>(cv::mean(row)[0]);
}

// Writes (samples[i · stride] - mean) · window[i] for i < n into out; out's other entries
// (the zero padding) stay as they are.
void windowedGasSegment(float const* samples, std::ptrdiff_t stride, float const* window, float mean, int n,
                        float* out) {
    for (int i = 0; i < n; ++i) out[i] = (samples[i * stride] - mean) * window[i];
}

// Writes (samples[i · stride] - mean) · window[i] for i < n straight into the real parts of a
// complex row, as windowedGasSegment and complexGasRow together do.
void windowedGasRow(float const* samples, std::ptrdiff_t stride, float const* window, float mean, int n,
                    cv::Vec2f* row) {
    for (int i = 0; i < n; ++i) row[i][0] = (samples[i * stride] - mean) * window[i];
}

// Puts the segment into the real parts of a complex row (its imaginary parts and the padding
// stay 0).
void complexGasRow(float const* segment, int n, cv::Vec2f* row) {
    for (int i = 0; i < n; ++i) row[i][0] = segment[i];
}

// Adds the power of the first n bins of count spectrum rows from row first to sums.
void addGasPower(cv::Mat const& spectrum, int first, int count, int n, float* sums) {
    for (int r = first; r < first + count; ++r) {
        cv::Vec2f const* bins = spectrum.ptr<cv::Vec2f>(r);
        for (int f = 0; f < n; ++f) sums[f] += bins[f][0] * bins[f][0] + bins[f][1] * bins[f][1];
    }
}

// The largest of the sums.
float largestGasBin(std::vector<float> const& sums) { return *std::max_element(sums.begin(), sums.end()); }

bool gasModeKnown(PowerSpectralDensityMode mode) {
    return mode == PowerSpectralDensityMode::rows || mode == PowerSpectralDensityMode::columns ||
           mode == PowerSpectralDensityMode::rowsAndColumns;
}

}  // namespace

Filter* CPUGasDetectionFilter::create() { return new CPUGasDetectionFilter(); }

CPUGasDetectionFilter::CPUGasDetectionFilter()
    : GasDetectionFilter(DeviceType::cpu, {}),
      stage_(std::make_unique<detail::GasDifferenceStage>(*this)),
      history_(std::make_unique<detail::FrameHistory>()) {}

CPUGasDetectionFilter::~CPUGasDetectionFilter() = default;

void CPUGasDetectionFilter::release() { delete this; }

void CPUGasDetectionFilter::reset() {
    history_->clear();
    setDirty(true);
}

FilterResult CPUGasDetectionFilter::updateImpl(Object const& object, InputPin const&) {
    return run(object, CPURunSteps(*this, output_, *dynamic_cast<OutputPin*>(getPin("output")))
                           .reads(PixelType::f32c1)
                           .convertsTo(PixelType::f32c1)
                           .fits<&CPUGasDetectionFilter::parametersFit>()
                           .computes<&CPUGasDetectionFilter::compute>());
}

bool CPUGasDetectionFilter::parametersFit(CPUBuffer const& input) const {
    int const winSize = getWinSize();
    return winSize >= 2 && winSize <= std::min(input.width, input.height) && getPsdStep() >= 1;
}

std::vector<float> CPUGasDetectionFilter::hammingWindow(int n) {
    std::vector<float> window(static_cast<std::size_t>(std::max(n, 0)));
    // Every operation in single precision, the constant being 6.28318 and not the float
    // nearest 2π.
    float const last = static_cast<float>(n - 1);
    for (int i = 0; i < n; ++i) {
        window[i] = 0.54f - 0.46f * std::cos(6.28318f * static_cast<float>(i) / last);
    }
    return window;
}

void CPUGasDetectionFilter::psdFFT(float const* samples, float const* window, float* power, int n) {
    std::vector<float> work(static_cast<std::size_t>(std::max(n, 0)));
    psdFFT(samples, window, work.data(), power, n);
}

void CPUGasDetectionFilter::psdFFT(float const* samples, float const* window, float* work, float* power, int n) {
    float mean = 0.0f;
    if (n >= 1) {
        cv::Mat row(1, n, CV_32F, work);
        mean = gasSegmentMean(samples, 1, row);
    }
    windowedGasSegment(samples, 1, window, mean, n, work);
    // The forward complex transform, unscaled, of the padded segment as real parts.
    cv::Mat segment(1, cv::getOptimalDFTSize(n), CV_32FC2, cv::Scalar::all(0));
    complexGasRow(work, n, segment.ptr<cv::Vec2f>());
    cv::Mat spectrum;
    cv::dft(segment, spectrum, 0);
    std::fill(power, power + n, 0.0f);
    addGasPower(spectrum, 0, 1, n, power);
}

void CPUGasDetectionFilter::maxFFT2(cv::Mat const& difference, cv::Mat& peaks, std::vector<float> const& window,
                                    int step, PowerSpectralDensityMode mode) {
    int const n = static_cast<int>(window.size());
    if (!gasModeKnown(mode) || step < 1 || n < 1 || n > difference.cols || n > difference.rows) return;
    bool const byRows = mode != PowerSpectralDensityMode::columns;
    bool const byColumns = mode != PowerSpectralDensityMode::rows;
    int const passes = (byRows ? 1 : 0) + (byColumns ? 1 : 0);
    int const windows = (difference.cols - n) / step + 1;
    // One row of windows at a time: every segment of every window in one matrix, each a complex
    // row (the segment as real parts, zero-padded to the optimal length), transformed row by
    // row by one call, as psdFFT transforms one.
    cv::Mat segments(windows * passes * n, cv::getOptimalDFTSize(n), CV_32FC2, cv::Scalar::all(0));
    cv::Mat packed(1, n, CV_32F);
    cv::Mat spectrum;
    std::vector<float> sums(static_cast<std::size_t>(n));
    auto const columnStride = static_cast<std::ptrdiff_t>(difference.step[0] / sizeof(float));
    // Overlapping windows share segments: a row segment (image row y, window w) serves every row
    // of windows that covers y, a column segment (image column x from y0) every window of one row
    // of windows that covers x. Each segment's mean is taken once, from the same samples.
    std::vector<float> rowMeans(byRows ? static_cast<std::size_t>(difference.rows) * windows : 0);
    std::vector<char> rowMeanKnown(rowMeans.size(), 0);
    std::vector<float> columnMeans(byColumns ? static_cast<std::size_t>(difference.cols) : 0);
    std::vector<char> columnMeanKnown(columnMeans.size());
    for (int y0 = 0; y0 + n <= difference.rows && y0 / step < peaks.rows; y0 += step) {
        std::fill(columnMeanKnown.begin(), columnMeanKnown.end(), 0);
        for (int w = 0; w < windows; ++w) {
            float const* corner = difference.ptr<float>(y0) + w * step;
            int row = w * passes * n;
            for (int i = 0; byRows && i < n; ++i, ++row) {
                float const* samples = corner + i * columnStride;
                std::size_t const at = static_cast<std::size_t>(y0 + i) * windows + w;
                if (rowMeanKnown[at] == 0) {
                    rowMeans[at] = gasSegmentMean(samples, 1, packed);
                    rowMeanKnown[at] = 1;
                }
                windowedGasRow(samples, 1, window.data(), rowMeans[at], n, segments.ptr<cv::Vec2f>(row));
            }
            for (int i = 0; byColumns && i < n; ++i, ++row) {
                float const* samples = corner + i;
                std::size_t const at = static_cast<std::size_t>(w) * step + i;
                if (columnMeanKnown[at] == 0) {
                    columnMeans[at] = gasSegmentMean(samples, columnStride, packed);
                    columnMeanKnown[at] = 1;
                }
                windowedGasRow(samples, columnStride, window.data(), columnMeans[at], n, segments.ptr<cv::Vec2f>(row));
            }
        }
        cv::dft(segments, spectrum, cv::DFT_ROWS);
        int const cellRow = y0 / step;
        for (int w = 0; w < windows && w < peaks.cols; ++w) {
            float peak = 0.0f;
            int first = w * passes * n;
            if (byRows) {
                std::fill(sums.begin(), sums.end(), 0.0f);
                addGasPower(spectrum, first, n, n, sums.data());
                peak = largestGasBin(sums);
                first += n;
            }
            if (byColumns) {
                std::fill(sums.begin(), sums.end(), 0.0f);
                addGasPower(spectrum, first, n, n, sums.data());
                float const columnPeak = largestGasBin(sums);
                peak = byRows ? std::min(peak, columnPeak) : columnPeak;
            }
            peaks.at<float>(cellRow, w) = peak;
        }
    }
}

void CPUGasDetectionFilter::maxFFT2(CPUBuffer const& difference, CPUBuffer& peaks) {
    if (difference.isEmpty() || peaks.isEmpty() || difference.pixelType != PixelType::f32c1 ||
        peaks.pixelType != PixelType::f32c1) {
        return;
    }
    cv::Mat grid = detail::writableMatrixOver(peaks);
    std::vector<float> const firstWindow = window_.empty() ? hammingWindow(getWinSize()) : std::vector<float>{};
    maxFFT2(detail::matrixOver(difference), grid, window_.empty() ? firstWindow : window_, getPsdStep(), getPsdMode());
}

void CPUGasDetectionFilter::runImageStabilization(CPUBuffer const& current, CPUBuffer& reference) {
    stage_->stabilize(current, reference, getUseStabilization());
}

void CPUGasDetectionFilter::subtract(CPUBuffer const& a, CPUBuffer const& b, CPUBuffer& out,
                                     int x0, int y0, int x1, int y1) {
    detail::GasDifferenceStage::subtract(a, b, out, x0, y0, x1, y1);
}

void CPUGasDetectionFilter::edgeDetection(CPUBuffer& image, CPUBuffer& scratch) {
    detail::GasDifferenceStage::edgeMeasure(image, scratch);
}

void CPUGasDetectionFilter::add(CPUBuffer const& src, CPUBuffer& dst) { detail::GasDifferenceStage::add(src, dst); }

void CPUGasDetectionFilter::mul(CPUBuffer const& src, CPUBuffer& dst) { detail::GasDifferenceStage::mul(src, dst); }

void CPUGasDetectionFilter::abs(CPUBuffer const& src, CPUBuffer& dst) { detail::GasDifferenceStage::abs(src, dst); }

void CPUGasDetectionFilter::subtractAndMultiply(CPUBuffer const& src, CPUBuffer& dst) {
    detail::GasDifferenceStage::subtractAndMultiply(src, dst);
}

float CPUGasDetectionFilter::calculateMax(CPUBuffer const& buffer) {
    return detail::GasDifferenceStage::maximum(buffer);
}

// Rounded in double, which holds every int exactly: a float sum would round odd q above 2^23
// to the even neighbour (q + 2 cells) and q above 2^24 before the addition.
int CPUGasDetectionFilter::gridCells(int q) { return static_cast<int>(static_cast<double>(q) + 0.5) + 1; }

bool CPUGasDetectionFilter::prepareGeometry(int width, int height) {
    int const winSize = getWinSize();
    int const step = getPsdStep();
    half_ = static_cast<int>(winSize * 0.5);
    nCols_ = gridCells((width - 2 * half_) / step);
    nRows_ = gridCells((height - 2 * half_) / step);
    if (!peaks_.create(nCols_, nRows_, PixelType::f32c1, {})) return false;
    if (static_cast<int>(window_.size()) != winSize) window_ = hammingWindow(winSize);
    return createSlopeBuffers(width, height);
}

bool CPUGasDetectionFilter::createSlopeBuffers(int width, int height) {
    int const winSize = getWinSize();
    int const step = getPsdStep();
    if (width == mapWidth_ && height == mapHeight_ && winSize == mapWinSize_ && step == mapStep_) return true;

    int const n = width - winSize;
    int const k = height - winSize;
    if (n < 1 || k < 1) {
        // A window as wide or as high as the frame leaves no area to up-sample into.
        columnMap_.cleanup();
        rowMap_.cleanup();
    } else if (!columnMap_.create(n, k, PixelType::f32c1, {}) || !rowMap_.create(n, k, PixelType::f32c1, {})) {
        mapWidth_ = mapHeight_ = 0;
        return false;
    }
    float const columnStep = static_cast<float>(nCols_) / static_cast<float>(n);
    float const rowStep = static_cast<float>(nRows_) / static_cast<float>(k);
    cv::Mat columnMap = detail::writableMatrixOver(columnMap_);
    cv::Mat rowMap = detail::writableMatrixOver(rowMap_);
    for (int i = 0; i < k; ++i) {
        float* columns = columnMap.ptr<float>(i);
        float* rows = rowMap.ptr<float>(i);
        for (int j = 0; j < n; ++j) {
            columns[j] = static_cast<float>(j) * columnStep;
            rows[j] = static_cast<float>(i) * rowStep;
        }
    }
    mapWidth_ = width;
    mapHeight_ = height;
    mapWinSize_ = winSize;
    mapStep_ = step;
    return true;
}

FilterResult CPUGasDetectionFilter::compute(CPUBuffer const& input, CPUBuffer& output) {
    std::size_t const capacity = static_cast<std::size_t>(std::max(getDelay(), 0)) + 1;
    if (!history_->stage(input)) return reportFailure(errc::cpuBufferCreationFailed);
    FilterResult const created = createOutput(output, input.width, input.height, PixelType::f32c1);
    if (!isSuccess(created)) return created;
    if (!prepareGeometry(input.width, input.height)) return reportFailure(errc::cpuBufferCreationFailed);
    if (history_->fullWithStaged(capacity)) {
        // A failed inner run fails the frame (errc 7, nothing delivered): delivering the output
        // of an earlier frame for this one would report a stale result as success. The frame
        // then stays out of the history, as every refused frame does.
        FilterResult const detected = detect(input, history_->oldestWithStaged(capacity), output);
        if (!isSuccess(detected)) return detected;
    } else {
        output.zero();
    }
    history_->commit(capacity);
    return {};
}

FilterResult CPUGasDetectionFilter::detect(CPUBuffer const& input, CPUBuffer const& earlier, CPUBuffer& output) {
    FilterResult const loaded = stage_->load(input, earlier);
    if (!isSuccess(loaded)) return loaded;
    runImageStabilization(stage_->current(), stage_->reference());
    stage_->subtract(getWinSize());
    FilterResult const damped = stage_->dampEdges(getEdgeFactor());
    if (!isSuccess(damped)) return damped;

    CPUBuffer& difference = stage_->difference();
    CPUBuffer& map = stage_->current();
    peaks_.zero();
    maxFFT2(difference, peaks_);
    map.zero();
    remap(peaks_, map);
    detectionMap(map);
    float const detectionPeak = calculateMax(map);

    CPUBuffer& magnitude = stage_->reference();
    abs(difference, magnitude);
    float const differencePeak = calculateMax(magnitude);

    float const product = detectionPeak * differencePeak;
    if (detectionPeak > 0.0f && differencePeak > 0.0f && std::isfinite(detectionPeak) &&
        std::isfinite(differencePeak) && !std::isfinite(product)) {
        // Maxima whose product passes the float range: the weighted difference itself would
        // overflow to infinity (and 255 / product = 0 would turn that into NaN). Each factor is
        // brought to its scale first, the map to 255 / D_max and the difference to 1 / A_max,
        // so the output is the same, within ±255.
        FilterResult const mapScaled = stage_->multiply(map, 255.0f / detectionPeak);
        if (!isSuccess(mapScaled)) return mapScaled;
        FilterResult const differenceScaled = stage_->multiply(difference, 1.0f / differencePeak);
        if (!isSuccess(differenceScaled)) return differenceScaled;
        mul(map, difference);
    } else {
        mul(map, difference);
        // Without a detection or a difference, and for a product below the float range, the
        // scale is 1: 255 / 0 would make the output infinite and NaN.
        float const scale = product > 0.0f || std::isinf(product) ? 255.0f / product : 1.0f;
        FilterResult const scaled = stage_->multiply(difference, scale);
        if (!isSuccess(scaled)) return scaled;
    }
    detail::copyPixels(difference, output);
    return {};
}

void CPUGasDetectionFilter::remap(CPUBuffer& peaks, CPUBuffer& out) {
    if (columnMap_.isEmpty() || peaks.isEmpty() || out.isEmpty() || peaks.pixelType != PixelType::f32c1 ||
        out.pixelType != PixelType::f32c1) {
        return;
    }
    if (std::int64_t{half_} + columnMap_.width > out.width || std::int64_t{half_} + columnMap_.height > out.height) {
        return;
    }
    cv::Mat area = detail::writableMatrixOver(out)(cv::Rect(half_, half_, columnMap_.width, columnMap_.height));
    cv::remap(detail::matrixOver(peaks), area, detail::matrixOver(columnMap_), detail::matrixOver(rowMap_),
              cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));
}

void CPUGasDetectionFilter::detectionMap(CPUBuffer& peakMap) {
    float mean = imageProcessing::Reduction::mean(reinterpret_cast<float const*>(peakMap.getData()), peakMap.stride,
                                                  peakMap.width, peakMap.height);
    float const dampening = getTemporalDampening();
    if (dampening > 0.0f) mean = mean * (1.0f - dampening) + dampening * dampedMean_;
    dampedMean_ = mean;
    float const bound = mean * getPsdThreshold();
    cv::Mat values = detail::writableMatrixOver(peakMap);
    for (int y = 0; y < values.rows; ++y) {
        float* row = values.ptr<float>(y);
        for (int x = 0; x < values.cols; ++x) {
            float const excess = row[x] - bound;
            row[x] = excess > 0.0f ? excess : 0.0f;  // NaN fails the comparison and gives 0
        }
    }
    peakMap.setDirty();
}

}  // namespace quarn::filterChain
