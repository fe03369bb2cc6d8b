// The CPU gas detector by power spectral density: the segment spectrum against cv::dft and a
// double-precision python3 DFT, the window, the grid and area geometry at 640 x 480, the
// stabilized and edge-damped difference of the shared front end, the run's cases and
// refusals, and detection of a flickering plume on a jittered, noisy sequence.

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <utility>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/cpu/temporal/CPUGasDetectionDifferenceFilter.h"
#include "core/filterchain/cpu/temporal/CPUGasDetectionFilter.h"
#include "core/filterchain/cpu/temporal/detail/GasDifferenceStage.h"
#include "core/imageprocessing/Reduction.h"
#include "tests/core/filterchain/cpu/CPUFilterFixtures.h"
#include "tests/core/filterchain/cpu/PythonOracle.h"
#include "tests/core/filterchain/cpu/SinkRig.h"
#include "tests/support/GasSequence.h"

namespace quarn::filterChain {

struct CPUGasDetectionFilterTestAccess {
    static std::vector<float> hammingWindow(int n) { return CPUGasDetectionFilter::hammingWindow(n); }
    static void maxFFT2(cv::Mat const& difference, cv::Mat& peaks, std::vector<float> const& window, int step,
                        PowerSpectralDensityMode mode) {
        CPUGasDetectionFilter::maxFFT2(difference, peaks, window, step, mode);
    }
    static int gridCells(int q) { return CPUGasDetectionFilter::gridCells(q); }
    static void psdFFT(float const* samples, float const* window, float* power, int n) {
        CPUGasDetectionFilter::psdFFT(samples, window, power, n);
    }
};

namespace {

using test::bufferOf;
using test::matOf;
using test::SinkRig;

using GasRig = SinkRig<CPUGasDetectionFilter>;

// The delivered buffer as a matrix copy, or an empty matrix when nothing was delivered.
cv::Mat gasOutputOf(CPUBuffer const* delivered) { return delivered != nullptr ? matOf(*delivered).clone() : cv::Mat(); }

bool gasAllZero(cv::Mat const& m) { return !m.empty() && cv::countNonZero(m != 0) == 0; }

// The power of the first n bins of cv::dft with flags 0 (forward, complex, unscaled) of the
// segment that psdFFT forms from the n samples (less their mean, windowed, zero-padded to the
// optimal size), taken as a complex row with imaginary part 0.
std::vector<float> gasCvDftPower(float const* samples, std::vector<float> const& window) {
    int const n = static_cast<int>(window.size());
    std::vector<float> segment(n);
    std::vector<float> unused(n);
    CPUGasDetectionFilter::psdFFT(samples, window.data(), segment.data(), unused.data(), n);
    cv::Mat complexRow(1, cv::getOptimalDFTSize(n), CV_32FC2, cv::Scalar::all(0));
    for (int i = 0; i < n; ++i) complexRow.at<cv::Vec2f>(0, i)[0] = segment[i];
    cv::Mat spectrum;
    cv::dft(complexRow, spectrum, 0);
    std::vector<float> power(n);
    for (int f = 0; f < n; ++f) {
        cv::Vec2f const bin = spectrum.at<cv::Vec2f>(0, f);
        power[f] = bin[0] * bin[0] + bin[1] * bin[1];
    }
    return power;
}

TEST(CPUGasDetectionFilterSpectrum, SegmentPowerMatchesCvDftAndADoublePrecisionOracle) {
    // Seven samples whose plane mean differs in the last bit from their sum taken in double and
    // divided by seven, a difference that reaches every windowed sample.
    cv::Mat const seven = (cv::Mat_<float>(1, 7) << 92.8941345f, 2.92474604f, 95.264595f, 68.5982513f, 114.18734f,
                           40.8244858f, 61.1727638f);
    for (cv::Mat const& samples : {test::randomMat(1, 32, CV_32F, 532), test::randomMat(1, 7, CV_32F, 507),
                                   test::randomMat(1, 20, CV_32F, 520), seven}) {
        int const n = samples.cols;
        SCOPED_TRACE(::testing::Message() << "n " << n << ", first sample " << samples.at<float>(0, 0));
        std::vector<float> const window = CPUGasDetectionFilterTestAccess::hammingWindow(n);
        std::vector<float> power(n);
        CPUGasDetectionFilterTestAccess::psdFFT(samples.ptr<float>(), window.data(), power.data(), n);
        // The form with the caller's work array gives the same bits and leaves the windowed
        // samples in it.
        std::vector<float> work(n);
        std::vector<float> powerWithWork(n);
        CPUGasDetectionFilter::psdFFT(samples.ptr<float>(), window.data(), work.data(), powerWithWork.data(), n);
        EXPECT_EQ(powerWithWork, power);

        // The segment is the samples less their plane mean, windowed, bit for bit; its power
        // spectrum is that of cv::dft of the segment as a complex row, bit for bit.
        float const mean = imageProcessing::Reduction::mean(samples.ptr<float>(), 0, n, 1);
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(work[i], (samples.at<float>(0, i) - mean) * window[i]) << "work " << i;
        }
        EXPECT_EQ(power, gasCvDftPower(samples.ptr<float>(), window));

        std::ostringstream request;
        request.precision(9);
        request << n;
        for (int i = 0; i < n; ++i) request << ' ' << samples.at<float>(0, i);
        std::istringstream answer(test::runPythonOracle("gas_psd_oracle.py", request.str()));
        std::vector<double> const oracleWindow = test::pythonOracleLine(answer, "window");
        std::vector<double> const oraclePower = test::pythonOracleLine(answer, "power");
        ASSERT_EQ(oracleWindow.size(), static_cast<std::size_t>(n));
        ASSERT_EQ(oraclePower.size(), static_cast<std::size_t>(n));
        double largest = 0;
        for (double p : oraclePower) largest = std::max(largest, p);
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(window[i], static_cast<float>(oracleWindow[i])) << "window " << i;
            EXPECT_NEAR(power[i], oraclePower[i], 1e-4 * largest) << "bin " << i;
        }
    }
}

TEST(CPUGasDetectionFilterSpectrum, SegmentMeanIsThePlaneMeanForEveryLengthScaleAndPlacement) {
    // With a window of ones the work array holds samples - mean, so any other bits of the mean
    // show. Samples and work array sit at every offset of 0 to 3 floats.
    cv::RNG rng(20261215);
    std::vector<float> storage(64 + 4);
    std::vector<float> work(64 + 4);
    std::vector<float> power(64);
    std::vector<float> const ones(64, 1.0f);
    for (int n = 1; n <= 64; ++n) {
        for (int set = 0; set < 48; ++set) {
            double const spread = std::pow(10.0, set % 6 - 1);
            double const offset = (set % 3) * 1000.0;
            float* samples = storage.data() + set % 4;
            float* windowed = work.data() + (set / 4) % 4;
            for (int i = 0; i < n; ++i) samples[i] = static_cast<float>(offset + rng.uniform(-spread, spread));
            std::vector<float> const packed(samples, samples + n);
            float const mean = imageProcessing::Reduction::mean(packed.data(), 0, n, 1);
            CPUGasDetectionFilter::psdFFT(samples, ones.data(), windowed, power.data(), n);
            int differing = 0;
            for (int i = 0; i < n; ++i) differing += windowed[i] != samples[i] - mean ? 1 : 0;
            EXPECT_EQ(differing, 0) << "n " << n << ", set " << set;
        }
    }
}

TEST(CPUGasDetectionFilterSpectrum, EveryCellMatchesItsSegmentsForOverlappingAndSparseWindows) {
    // A view into a larger matrix, so that rows are further apart than the view is wide.
    cv::Mat const whole = test::randomMat(70, 90, CV_32F, 77);
    cv::Mat const difference = whole(cv::Rect(3, 2, 61, 47));
    for (auto const& [n, step] : {std::pair{5, 2}, std::pair{8, 8}, std::pair{7, 10}, std::pair{16, 3}}) {
        SCOPED_TRACE(::testing::Message() << "n " << n << ", step " << step);
        std::vector<float> const window = CPUGasDetectionFilterTestAccess::hammingWindow(n);
        int const cellRows = (difference.rows - n) / step + 1;
        int const cellColumns = (difference.cols - n) / step + 1;
        cv::Mat byRows(cellRows, cellColumns, CV_32F, cv::Scalar(0));
        cv::Mat byColumns(cellRows, cellColumns, CV_32F, cv::Scalar(0));
        cv::Mat both(cellRows, cellColumns, CV_32F, cv::Scalar(0));
        CPUGasDetectionFilterTestAccess::maxFFT2(difference, byRows, window, step, PowerSpectralDensityMode::row);
        CPUGasDetectionFilterTestAccess::maxFFT2(difference, byColumns, window, step, PowerSpectralDensityMode::column);
        CPUGasDetectionFilterTestAccess::maxFFT2(difference, both, window, step, PowerSpectralDensityMode::rowAndColumn);
        int differing = 0;
        for (int cellRow = 0; cellRow < cellRows; ++cellRow) {
            for (int cellColumn = 0; cellColumn < cellColumns; ++cellColumn) {
                cv::Mat const area = difference(cv::Rect(cellColumn * step, cellRow * step, n, n));
                float peaks[2] = {};
                for (bool const columns : {false, true}) {
                    cv::Mat const segments = columns ? cv::Mat(area.t()) : area.clone();
                    std::vector<float> sums(n, 0.0f);
                    for (int i = 0; i < n; ++i) {
                        std::vector<float> const power = gasCvDftPower(segments.ptr<float>(i), window);
                        for (int f = 0; f < n; ++f) sums[f] += power[f];
                    }
                    peaks[columns ? 1 : 0] = *std::max_element(sums.begin(), sums.end());
                }
                differing += byRows.at<float>(cellRow, cellColumn) != peaks[0] ? 1 : 0;
                differing += byColumns.at<float>(cellRow, cellColumn) != peaks[1] ? 1 : 0;
                differing += both.at<float>(cellRow, cellColumn) != std::min(peaks[0], peaks[1]) ? 1 : 0;
            }
        }
        EXPECT_EQ(differing, 0);
    }
}

TEST(CPUGasDetectionFilterSpectrum, GridHasOneCellPerWindowAndUnknownModesWriteNothing) {
    cv::Mat const difference = test::randomMat(480, 640, CV_32F, 9);
    std::vector<float> const window = CPUGasDetectionFilterTestAccess::hammingWindow(32);
    cv::Mat peaks(29, 39, CV_32F, cv::Scalar(0));
    CPUGasDetectionFilterTestAccess::maxFFT2(difference, peaks, window, 16, PowerSpectralDensityMode::rowAndColumn);
    EXPECT_EQ(cv::countNonZero(peaks > 0), 39 * 29);

    // A window's cell is the smaller of its row and column peaks.
    cv::Mat byRows(29, 39, CV_32F, cv::Scalar(0));
    cv::Mat byColumns(29, 39, CV_32F, cv::Scalar(0));
    CPUGasDetectionFilterTestAccess::maxFFT2(difference, byRows, window, 16, PowerSpectralDensityMode::row);
    CPUGasDetectionFilterTestAccess::maxFFT2(difference, byColumns, window, 16, PowerSpectralDensityMode::column);
    EXPECT_EQ(cv::norm(peaks, cv::min(byRows, byColumns), cv::NORM_INF), 0.0);

    // A cell is the largest bin of its window's segment spectra (cv::dft of each row, or of each
    // column) summed in segment order: the same bits.
    for (auto const [cellRow, cellColumn] : {std::pair{0, 0}, std::pair{11, 23}, std::pair{28, 38}}) {
        SCOPED_TRACE(::testing::Message() << "cell " << cellRow << ", " << cellColumn);
        cv::Mat const area = difference(cv::Rect(cellColumn * 16, cellRow * 16, 32, 32));
        for (bool const columns : {false, true}) {
            cv::Mat const segments = columns ? cv::Mat(area.t()) : area.clone();
            std::vector<float> sums(32, 0.0f);
            for (int i = 0; i < 32; ++i) {
                std::vector<float> const power = gasCvDftPower(segments.ptr<float>(i), window);
                for (int f = 0; f < 32; ++f) sums[f] += power[f];
            }
            float const peak = *std::max_element(sums.begin(), sums.end());
            EXPECT_EQ((columns ? byColumns : byRows).at<float>(cellRow, cellColumn), peak) << "columns " << columns;
        }
    }

    cv::Mat untouched(29, 39, CV_32F, cv::Scalar(0));
    CPUGasDetectionFilterTestAccess::maxFFT2(difference, untouched, window, 16, static_cast<PowerSpectralDensityMode>(3));
    EXPECT_EQ(cv::countNonZero(untouched), 0);
}

// A side with q whole steps has q + 1 cells, also where a float holds q only to the even
// neighbour (odd q above 2^23) or not at all (above 2^24).
TEST(CPUGasDetectionFilterSpectrum, GridCellsAreTheStepCountPlusOne) {
    for (int const q : {0, 1, 38, (1 << 23) - 1, (1 << 23) + 1, 8388641, (1 << 24) - 1, (1 << 24) + 1, (1 << 28) + 3}) {
        EXPECT_EQ(CPUGasDetectionFilterTestAccess::gridCells(q), q + 1) << "q " << q;
    }
}

// The front end on two frames cut from one texture: the second moved by (right, down).
struct GasStageFixture {
    explicit GasStageFixture(int right, int down, int rows = 160, int cols = 200) {
        cv::Mat const scene = test::randomMat(rows + 80, cols + 80, CV_32F, 31);
        cv::Mat blurred;
        cv::GaussianBlur(scene, blurred, cv::Size(0, 0), 1.5);
        reference = bufferOf(blurred(cv::Rect(40, 40, cols, rows)).clone(), 1);
        current = bufferOf(blurred(cv::Rect(40 - right, 40 - down, cols, rows)).clone(), 2);
    }
    CPUBuffer reference;
    CPUBuffer current;
};

TEST(GasDifferenceStage, MovesTheReferenceByShiftsBelow32AndKeepsTheCurrentFrameInTheStrip) {
    struct Case {
        int right, down;
        bool stabilize;
        bool aligned;  // whether the moved reference equals the current frame
    };
    for (Case const c : {Case{31, 0, true, true}, Case{0, -31, true, true}, Case{-5, 7, true, true},
                         Case{32, 0, true, false}, Case{-5, 7, false, false}}) {
        SCOPED_TRACE(::testing::Message() << c.right << "," << c.down << " stabilize " << c.stabilize);
        GasStageFixture const frames(c.right, c.down);
        SinkRig<CPUGasDetectionFilter> owner("GasDetectionFilter");
        detail::GasDifferenceStage stage(*owner.filter);
        ASSERT_TRUE(isSuccess(stage.load(frames.current, frames.reference)));
        stage.stabilize(c.stabilize);
        cv::Mat const moved = matOf(stage.reference());
        cv::Mat const current = matOf(frames.current);
        if (c.aligned) {
            // Everywhere: the covered part matches, the uncovered strip is the current frame.
            EXPECT_EQ(cv::norm(moved, current, cv::NORM_INF), 0.0);
        } else if (c.stabilize) {
            EXPECT_GT(cv::norm(moved, current, cv::NORM_INF), 0.0);
        } else {
            EXPECT_EQ(cv::norm(moved, matOf(frames.reference), cv::NORM_INF), 0.0);
        }
    }
}

TEST(GasDifferenceStage, DampsTheDifferenceByTheClippedEdgeMaskAndLeavesItWithoutEdges) {
    SinkRig<CPUGasDetectionFilter> owner("GasDetectionFilter");
    {
        GasStageFixture const frames(0, 0);
        cv::Mat warmer = matOf(frames.reference) + 40.0f;
        CPUBuffer const current = bufferOf(warmer, 2);
        detail::GasDifferenceStage stage(*owner.filter);
        ASSERT_TRUE(isSuccess(stage.load(current, frames.reference)));
        stage.stabilize(false);
        stage.subtract(7);
        ASSERT_TRUE(isSuccess(stage.dampEdges(8)));

        // The mask by OpenCV: summed 5 x 5 edge measure of both frames, scaled and clipped.
        auto edgeOf = [](cv::Mat const& image) {
            cv::Mat mean;
            cv::Mat measure;
            cv::boxFilter(image, mean, CV_32F, cv::Size(5, 5), cv::Point(-1, -1), true, cv::BORDER_REFLECT_101);
            cv::boxFilter(cv::abs(mean - image), measure, CV_32F, cv::Size(5, 5), cv::Point(-1, -1), true,
                          cv::BORDER_REFLECT_101);
            return measure;
        };
        cv::Mat const edges = edgeOf(matOf(frames.reference)) + edgeOf(warmer);
        double strongest = 0;
        cv::minMaxLoc(edges, nullptr, &strongest);
        cv::Mat const mask = cv::min(edges * (8.0 / strongest), 1.0);
        EXPECT_LT(cv::norm(matOf(stage.current()), mask, cv::NORM_INF), 1e-5);
        cv::Mat expected(warmer.size(), CV_32F, cv::Scalar(0));
        cv::Rect const area(3, 3, 200 - 7 - 3, 160 - 7 - 3);
        expected(area) = (1.0f - mask(area)) * 40.0f;
        EXPECT_LT(cv::norm(matOf(stage.difference()), expected, cv::NORM_INF), 1e-3);
    }
    {
        // Two flat frames: no edges at all (E_max 0), the difference stays undamped and finite.
        CPUBuffer const reference = bufferOf(cv::Mat(48, 64, CV_32F, cv::Scalar(1000)), 1);
        CPUBuffer const current = bufferOf(cv::Mat(48, 64, CV_32F, cv::Scalar(1010)), 2);
        detail::GasDifferenceStage stage(*owner.filter);
        ASSERT_TRUE(isSuccess(stage.load(current, reference)));
        stage.stabilize(true);
        stage.subtract(7);
        ASSERT_TRUE(isSuccess(stage.dampEdges(8)));
        cv::Mat const difference = matOf(stage.difference());
        EXPECT_TRUE(cv::checkRange(difference));
        EXPECT_EQ(difference.at<float>(10, 10), 10.0f);
        EXPECT_EQ(difference.at<float>(2, 10), 0.0f);
    }
}

// The element-wise steps of both detectors on a 2 x 3 table, each marking the buffer it
// writes as changed; the maximum; and the member stabilization, which follows
// "useStabilization".
TEST(CPUGasDetectionFilter, ElementwiseStepsAndTheMemberStabilization) {
    cv::Mat const a = (cv::Mat_<float>(2, 3) << 5, -2, 0.5f, 7, 1, -4);
    cv::Mat const b = (cv::Mat_<float>(2, 3) << 1, 3, 0.25f, -1, 1, 2);
    cv::Mat const prior = (cv::Mat_<float>(2, 3) << 9, 9, 9, 9, 9, 9);
    using Step = void (*)(CPUBuffer const&, CPUBuffer&);
    struct Case {
        char const* name;
        Step psd;
        Step difference;
        cv::Mat expected;  // dst after the step with src = a, dst = b
    };
    Case const cases[] = {
        {"add", CPUGasDetectionFilter::add, CPUGasDetectionDifferenceFilter::add,
         (cv::Mat_<float>(2, 3) << 6, 1, 0.75f, 6, 2, -2)},
        {"abs", CPUGasDetectionFilter::abs, CPUGasDetectionDifferenceFilter::abs,
         (cv::Mat_<float>(2, 3) << 5, 2, 0.5f, 7, 1, 4)},
        {"subtractAndMultiply", CPUGasDetectionFilter::subtractAndMultiply,
         CPUGasDetectionDifferenceFilter::subtractAndMultiply, (cv::Mat_<float>(2, 3) << -4, 9, 0.125f, 6, 0, 10)},
        {"mul", CPUGasDetectionFilter::mul, nullptr, (cv::Mat_<float>(2, 3) << 5, -6, 0.125f, -7, 1, -8)},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        for (Step step : {c.psd, c.difference}) {
            if (step == nullptr) continue;
            CPUBuffer const src = bufferOf(a, 1);
            CPUBuffer dst = bufferOf(b, 5);
            step(src, dst);
            EXPECT_EQ(cv::norm(matOf(dst), c.expected, cv::NORM_INF), 0.0);
            EXPECT_EQ(dst.getFrameIndex(), 6u) << "marked changed";
        }
    }

    // subtract writes a − b on the columns x0 … x1 − 1 and rows y0 … y1 − 1 only.
    for (auto subtract : {CPUGasDetectionFilter::subtract, CPUGasDetectionDifferenceFilter::subtract}) {
        CPUBuffer const first = bufferOf(a, 1);
        CPUBuffer const second = bufferOf(b, 1);
        CPUBuffer out = bufferOf(prior, 1);
        subtract(first, second, out, 1, 0, 3, 1);
        cv::Mat const expected = (cv::Mat_<float>(2, 3) << 9, -5, 0.25f, 9, 9, 9);
        EXPECT_EQ(cv::norm(matOf(out), expected, cv::NORM_INF), 0.0);
        subtract(first, second, out, 2, 1, 2, 2);  // an empty range writes nothing
        EXPECT_EQ(cv::norm(matOf(out), expected, cv::NORM_INF), 0.0);
    }

    CPUBuffer const values = bufferOf(a, 1);
    EXPECT_EQ(CPUGasDetectionFilter::calculateMax(values), 7.0f);
    EXPECT_EQ(CPUGasDetectionDifferenceFilter::calculateMax(values), 7.0f);

    // The member edge measure is the stage's.
    cv::Mat const texture = test::randomMat(20, 24, CV_32F, 77);
    CPUBuffer viaFilter = bufferOf(texture, 1);
    CPUBuffer viaStage = bufferOf(texture, 1);
    CPUBuffer scratch(24, 20, PixelType::f32c1);
    CPUGasDetectionFilter::edgeDetection(viaFilter, scratch);
    detail::GasDifferenceStage::edgeMeasure(viaStage, scratch);
    EXPECT_EQ(cv::norm(matOf(viaFilter), matOf(viaStage), cv::NORM_INF), 0.0);

    // runImageStabilization moves the reference by a shift of 31 only when the parameter asks.
    for (bool enabled : {true, false}) {
        SCOPED_TRACE(::testing::Message() << "useStabilization " << enabled);
        GasStageFixture const frames(31, 0);
        SinkRig<CPUGasDetectionFilter> psd("GasDetectionFilter");
        SinkRig<CPUGasDetectionDifferenceFilter> difference("GasDetectionDifferenceFilter");
        psd.filter->setUseStabilization(enabled);
        difference.filter->setUseStabilization(enabled);
        CPUBuffer movedByPsd = frames.reference;
        CPUBuffer movedByDifference = frames.reference;
        psd.filter->runImageStabilization(frames.current, movedByPsd);
        difference.filter->runImageStabilization(frames.current, movedByDifference);
        cv::Mat const expected = enabled ? matOf(frames.current) : matOf(frames.reference);
        EXPECT_EQ(cv::norm(matOf(movedByPsd), expected, cv::NORM_INF), 0.0);
        EXPECT_EQ(cv::norm(matOf(movedByDifference), expected, cv::NORM_INF), 0.0);
    }
}

// Frames of the plume sequence as buffers with frame indices from 1.
std::vector<CPUBuffer> gasBuffersOf(quarn::testing::gas::GasSequence const& sequence) {
    std::vector<CPUBuffer> buffers;
    for (std::size_t k = 0; k < sequence.frames.size(); ++k) {
        buffers.push_back(bufferOf(sequence.frames[k], k + 1));
    }
    return buffers;
}

TEST(CPUGasDetectionFilter, RunCases) {
    quarn::testing::gas::GasSequenceOptions options;
    options.size = {160, 120};
    options.targetSize = {48, 32};
    options.frames = 3;
    auto const sequence = quarn::testing::gas::makeGasSequence(7, options);
    std::vector<CPUBuffer> const frames = gasBuffersOf(sequence);

    struct Case {
        char const* name;
        int delay;
        int psdMode;
        bool repeatFirst;    // the second frame is the first one's pixels
        bool zeroExpected;   // every delivered output is 0
    };
    for (Case const c : {Case{"warm-up then detection", 1, 2, false, false}, Case{"identical frames", 1, 2, true, true},
                         Case{"delay 0", 0, 2, false, true}, Case{"negative delay counts as 0", -4, 2, false, true},
                         Case{"psdMode 3", 1, 3, false, true}}) {
        SCOPED_TRACE(c.name);
        GasRig rig("GasDetectionFilter");
        rig.filter->setDelay(c.delay);
        rig.filter->setPsdMode(static_cast<PowerSpectralDensityMode>(c.psdMode));
        cv::Mat const first = gasOutputOf(rig.run(frames[0]));
        ASSERT_FALSE(first.empty());
        EXPECT_EQ(first.type(), CV_32FC1);
        EXPECT_EQ(first.size(), cv::Size(160, 120));
        EXPECT_TRUE(gasAllZero(first)) << "the first frame warms up or compares with itself";
        CPUBuffer const second = c.repeatFirst ? bufferOf(sequence.frames[0], 9) : frames[1];
        cv::Mat const out = gasOutputOf(rig.run(second));
        ASSERT_FALSE(out.empty());
        EXPECT_TRUE(cv::checkRange(out));
        EXPECT_EQ(gasAllZero(out), c.zeroExpected);
        double low = 0;
        double high = 0;
        cv::minMaxLoc(out, &low, &high);
        EXPECT_LE(std::max(std::abs(low), std::abs(high)), 255.0 + 1e-3);
    }
}

TEST(CPUGasDetectionFilter, FlatFramesWithoutEdgesGiveAFiniteOutput) {
    // No contrast at all (E_max 0): the difference stays undamped (only the border of the
    // analysis area has a spectrum) and the output is finite, within ±255.
    GasRig rig("GasDetectionFilter");
    rig.run(bufferOf(cv::Mat(120, 160, CV_32F, cv::Scalar(1000)), 1));
    cv::Mat const out = gasOutputOf(rig.run(bufferOf(cv::Mat(120, 160, CV_32F, cv::Scalar(1010)), 2)));
    ASSERT_FALSE(out.empty());
    EXPECT_TRUE(cv::checkRange(out, true, nullptr, -255.0 - 1e-3, 255.0 + 1e-3));
    EXPECT_FALSE(gasAllZero(out));
}

TEST(CPUGasDetectionFilter, OutputIsTheSameForFramesScaledFarBeyondTheFloatRangeOfItsPeaks) {
    // Scaling both frames by c scales the difference by c and the spectra by c², so the scaled
    // output is unchanged. At c = 1e13 the product of the two maxima passes the float range;
    // at c = 1e-20 it is 0. Either way the output stays finite and within ±255.
    quarn::testing::gas::GasSequenceOptions options;
    options.size = {160, 120};
    options.targetSize = {48, 32};
    options.frames = 2;
    auto const sequence = quarn::testing::gas::makeGasSequence(5, options);
    auto const outputFor = [&](float factor) {
        GasRig rig("GasDetectionFilter");
        rig.filter->setUseStabilization(false);
        rig.run(bufferOf(cv::Mat(sequence.frames[0] * factor), 1));
        return gasOutputOf(rig.run(bufferOf(cv::Mat(sequence.frames[1] * factor), 2)));
    };
    cv::Mat const plain = outputFor(1.0f);
    ASSERT_FALSE(plain.empty());
    ASSERT_FALSE(gasAllZero(plain));
    for (float const factor : {1e13f, 1e-20f}) {
        SCOPED_TRACE(::testing::Message() << "factor " << factor);
        cv::Mat const scaled = outputFor(factor);
        ASSERT_FALSE(scaled.empty());
        EXPECT_TRUE(cv::checkRange(scaled, true, nullptr, -255.0 - 1e-3, 255.0 + 1e-3));
        if (factor > 1.0f) {
            EXPECT_LT(cv::norm(scaled, plain, cv::NORM_INF), 0.05);
        }
    }
}

TEST(CPUGasDetectionFilter, AFrameOfAnotherSizeWarmsUpAgainButKeepsTheDampedMean) {
    quarn::testing::gas::GasSequenceOptions options;
    options.size = {160, 120};
    options.targetSize = {48, 32};
    options.frames = 2;
    auto const large = quarn::testing::gas::makeGasSequence(6, options);
    options.size = {128, 96};
    options.targetSize = {40, 28};
    auto const small = quarn::testing::gas::makeGasSequence(7, options);
    // The second small frame of a filter that first saw two large frames a hundred times
    // stronger (a spectral mean 10⁴ times higher), or none.
    auto const secondSmall = [&](bool afterLarge) {
        GasRig rig("GasDetectionFilter");
        rig.filter->setPsdThreshold(1.0f);
        rig.filter->setTemporalDampening(0.5f);
        if (afterLarge) {
            rig.run(bufferOf(cv::Mat(large.frames[0] * 100.0f), 1));
            EXPECT_FALSE(gasAllZero(gasOutputOf(rig.run(bufferOf(cv::Mat(large.frames[1] * 100.0f), 2)))));
        }
        EXPECT_TRUE(gasAllZero(gasOutputOf(rig.run(bufferOf(small.frames[0], 3))))) << "the history restarts";
        return gasOutputOf(rig.run(bufferOf(small.frames[1], 4)));
    };
    cv::Mat const fresh = secondSmall(false);
    cv::Mat const afterLarge = secondSmall(true);
    ASSERT_FALSE(fresh.empty());
    ASSERT_FALSE(afterLarge.empty());
    EXPECT_FALSE(gasAllZero(fresh));
    // Blended with the large frames' mean, the bound rises: less is detected.
    EXPECT_LT(cv::countNonZero(afterLarge), cv::countNonZero(fresh));
}

TEST(CPUGasDetectionFilter, TemporalDampeningBlendsWithTheMeanKeptAcrossReset) {
    quarn::testing::gas::GasSequenceOptions options;
    options.size = {160, 120};
    options.targetSize = {48, 32};
    auto const sequence = quarn::testing::gas::makeGasSequence(12, options);
    std::vector<CPUBuffer> const frames = gasBuffersOf(sequence);
    // The third frame with the mean of the third alone, with it blended with the second's,
    // and blended after a reset (which keeps the stored mean).
    auto third = [&](bool dampen, bool resetBefore) {
        GasRig rig("GasDetectionFilter");
        rig.filter->setPsdThreshold(1.0f);
        rig.run(frames[0]);
        rig.run(frames[1]);
        if (resetBefore) {
            rig.filter->reset();
            rig.run(frames[1]);
        }
        if (dampen) rig.filter->setTemporalDampening(0.5f);
        return gasOutputOf(rig.run(frames[2]));
    };
    cv::Mat const alone = third(false, false);
    cv::Mat const blended = third(true, false);
    ASSERT_FALSE(alone.empty());
    ASSERT_FALSE(blended.empty());
    EXPECT_GT(cv::norm(alone, blended, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(third(true, true), blended, cv::NORM_INF), 0.0);
}

TEST(CPUGasDetectionFilter, SkipsAnUnchangedFrameAndRestartsTheWarmUpOnADelayChange) {
    quarn::testing::gas::GasSequenceOptions options;
    options.size = {160, 120};
    options.targetSize = {48, 32};
    auto const sequence = quarn::testing::gas::makeGasSequence(8, options);
    std::vector<CPUBuffer> const frames = gasBuffersOf(sequence);
    GasRig rig("GasDetectionFilter");
    rig.run(frames[0]);
    CPUBuffer const* out = rig.run(frames[1]);
    ASSERT_NE(out, nullptr);
    cv::Mat const detected = matOf(*out).clone();
    EXPECT_FALSE(gasAllZero(detected));
    std::uint64_t const index = out->getFrameIndex();
    // The same buffer again: nothing computed (a recomputation would compare frame 2 with
    // itself and give zeros), the last output delivered once more.
    out = rig.run(frames[1]);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(cv::norm(matOf(*out), detected, cv::NORM_INF), 0.0);
    EXPECT_EQ(out->getFrameIndex(), index);
    EXPECT_EQ(rig.deliveries(), 3);

    rig.filter->setDelay(2);
    EXPECT_TRUE(gasAllZero(gasOutputOf(rig.run(frames[2]))));
    EXPECT_TRUE(gasAllZero(gasOutputOf(rig.run(frames[3]))));
    EXPECT_FALSE(gasAllZero(gasOutputOf(rig.run(frames[0]))));
}

TEST(CPUGasDetectionFilter, RefusesBadInputAndParametersBeforeTheHistoryChanges) {
    cv::Mat const frame = test::randomMat(48, 64, CV_32F, 3);
    struct Case {
        char const* name;
        int winSize;
        int psdStep;
        int type;
        errc expected;
    };
    for (Case const c : {Case{"winSize 1", 1, 16, CV_32F, errc::invalidParameter},
                         Case{"winSize above the smaller side", 49, 16, CV_32F, errc::invalidParameter},
                         Case{"psdStep 0", 32, 0, CV_32F, errc::invalidParameter},
                         Case{"u8c1 input", 32, 16, CV_8U, errc::invalidInput}}) {
        SCOPED_TRACE(c.name);
        GasRig rig("GasDetectionFilter");
        rig.filter->setWinSize(c.winSize);
        rig.filter->setPsdStep(c.psdStep);
        cv::Mat refused;
        frame.convertTo(refused, c.type);
        EXPECT_EQ(rig.run(bufferOf(refused, 1)), nullptr);
        EXPECT_EQ(rig.last.code, make_error_code(c.expected));
        EXPECT_TRUE(rig.filter->isDirty());

        // The refused frame never entered the history: the next good frame warms up.
        rig.filter->setWinSize(16);
        rig.filter->setPsdStep(8);
        cv::Mat const next = gasOutputOf(rig.run(bufferOf(frame + 50.0f, 2)));
        EXPECT_TRUE(gasAllZero(next));
    }
    // The largest allowed window works and gives the one-cell grid.
    GasRig rig("GasDetectionFilter");
    rig.filter->setWinSize(48);
    EXPECT_NE(rig.run(bufferOf(frame, 1)), nullptr);
    EXPECT_NE(rig.run(bufferOf(frame + 30.0f, 2)), nullptr);
}

TEST(CPUGasDetectionFilter, AWindowChangeMidStreamGivesAFreshFiltersOutput) {
    quarn::testing::gas::GasSequenceOptions options;
    options.size = {160, 120};
    options.targetSize = {48, 32};
    auto const sequence = quarn::testing::gas::makeGasSequence(11, options);
    std::vector<CPUBuffer> const frames = gasBuffersOf(sequence);
    GasRig changed("GasDetectionFilter");
    changed.run(frames[0]);
    changed.run(frames[1]);
    changed.filter->setWinSize(16);
    changed.filter->setPsdStep(8);
    cv::Mat const afterChange = gasOutputOf(changed.run(frames[2]));

    GasRig fresh("GasDetectionFilter");
    fresh.filter->setWinSize(16);
    fresh.filter->setPsdStep(8);
    fresh.run(frames[1]);
    cv::Mat const expected = gasOutputOf(fresh.run(frames[2]));
    ASSERT_FALSE(expected.empty());
    EXPECT_FALSE(gasAllZero(expected));
    EXPECT_EQ(cv::norm(afterChange, expected, cv::NORM_INF), 0.0);
}

TEST(CPUGasDetectionFilter, WritesOnlyTheAnalysisAreaAt640x480) {
    // Unrelated noise frames, no damping and no threshold: every pixel where both the
    // difference and the up-sampled peak map exist is non-zero.
    GasRig rig("GasDetectionFilter");
    rig.filter->setUseStabilization(false);
    rig.filter->setEdgeFactor(0);
    rig.filter->setPsdThreshold(0.0f);
    rig.run(bufferOf(test::randomMat(480, 640, CV_32F, 1), 1));
    cv::Mat const out = gasOutputOf(rig.run(bufferOf(test::randomMat(480, 640, CV_32F, 2), 2)));
    ASSERT_FALSE(out.empty());
    cv::Rect const written = cv::boundingRect(out != 0);
    // Difference: columns 15 … 607, rows 15 … 447; peak map: columns 16 … 623, rows 16 … 463.
    EXPECT_EQ(written, cv::Rect(16, 16, 607 - 16 + 1, 447 - 16 + 1));
    EXPECT_EQ(cv::countNonZero(out(written) == 0), 0);
}

TEST(CPUGasDetectionFilter, BufferMembersFillTheGridAndUpSampleIntoTheAnalysisArea) {
    GasRig rig("GasDetectionFilter");
    cv::Mat const difference = test::randomMat(480, 640, CV_32F, 9);
    std::vector<float> const window = CPUGasDetectionFilterTestAccess::hammingWindow(32);
    cv::Mat expected(29, 39, CV_32F, cv::Scalar(0));
    CPUGasDetectionFilterTestAccess::maxFFT2(difference, expected, window, 16, PowerSpectralDensityMode::rowAndColumn);

    // Before the first frame the grid uses the window of the current size; nothing is up-sampled.
    CPUBuffer peaks(39, 29, PixelType::f32c1);
    peaks.zero();
    rig.filter->maxFFT2(bufferOf(difference, 1), peaks);
    EXPECT_EQ(cv::norm(matOf(peaks), expected, cv::NORM_INF), 0.0);
    CPUBuffer out = bufferOf(cv::Mat(480, 640, CV_32F, cv::Scalar(-1)), 2);
    rig.filter->remap(peaks, out);
    EXPECT_EQ(cv::countNonZero(matOf(out) != -1), 0);

    // After a frame: the maps of 608 x 448 write the columns 16 ... 623 and the rows 16 ... 463.
    rig.run(bufferOf(test::randomMat(480, 640, CV_32F, 1), 3));
    rig.filter->maxFFT2(bufferOf(difference, 4), peaks);
    EXPECT_EQ(cv::norm(matOf(peaks), expected, cv::NORM_INF), 0.0);
    rig.filter->remap(peaks, out);
    EXPECT_EQ(cv::boundingRect(matOf(out) != -1), cv::Rect(16, 16, 608, 448));
}

TEST(CPUGasDetectionFilter, DetectsAFlickeringPlumeOnAJitteredNoisySequence) {
    quarn::testing::gas::GasSequenceOptions options;
    options.frames = 4;
    auto const sequence = quarn::testing::gas::makeGasSequence(2024, options);
    std::vector<CPUBuffer> const frames = gasBuffersOf(sequence);
    GasRig rig("GasDetectionFilter");
    rig.run(frames[0]);
    int const winSize = rig.filter->getWinSize();
    for (std::size_t k = 1; k < frames.size(); ++k) {
        SCOPED_TRACE(::testing::Message() << "frame " << k);
        cv::Mat const out = gasOutputOf(rig.run(frames[k]));
        ASSERT_FALSE(out.empty());
        cv::Mat const detected = out != 0;
        cv::Mat const plume = sequence.masks[k];
        // Far from the plume: nothing.
        cv::Mat near;
        cv::dilate(plume, near, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(4 * winSize + 1, 4 * winSize + 1)));
        int const falsePositives = cv::countNonZero(detected & ~near);
        int const hits = cv::countNonZero(detected & plume);
        std::cout << "[ spectral ] frame " << k << ": plume pixels detected " << hits << " of "
                  << cv::countNonZero(plume) << ", detections away from it " << falsePositives << "\n";
        EXPECT_EQ(falsePositives, 0);
        EXPECT_GT(hits, cv::countNonZero(plume) / 4);
    }
}

}  // namespace
}  // namespace quarn::filterChain
