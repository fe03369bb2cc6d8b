// The CPU filters that compare each frame with an earlier one, at 640 × 480 with a full
// history, against OpenCV compositions of the same steps: spectral and thresholded-difference
// gas detection, gas colorization, the two high-sensitivity modes and two-frame denoising.
// "/ours" and "/anchor" run on one thread; "AllCores/" runs ours on every core.

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#include <cstdint>
#include <vector>

#include "bench/CpuFilterBenchRig.h"
#include "core/filterchain/Parameter.h"
#include "core/filterchain/cpu/denoise/CPU2DDenoiseFilter.h"
#include "core/filterchain/cpu/temporal/CPUGasColorizationFilter.h"
#include "core/filterchain/cpu/temporal/CPUGasDetectionDifferenceFilter.h"
#include "core/filterchain/cpu/temporal/CPUGasDetectionFilter.h"
#include "core/filterchain/cpu/temporal/CPUHighSensitivityModeEnhancedFilter.h"
#include "core/filterchain/cpu/temporal/CPUHighSensitivityModeFilter.h"
#include "core/imageprocessing/ImageStabilization.h"
#include "tests/support/GasSequence.h"

namespace quarn::filterChain {

// The spectral-peak benchmark times the peak grid on its own.
struct CPUGasDetectionFilterTestAccess {
    // Both wrappers forward their arguments unchanged, so what the peak benchmark times is the
    // filter's own code and not a copy of it.
    static std::vector<float> hammingWindow(int n) { return CPUGasDetectionFilter::hammingWindow(n); }
    static void maxFFT2(cv::Mat const& difference, cv::Mat& peaks, std::vector<float> const& window, int step,
                        PowerSpectralDensityMode mode) {
        CPUGasDetectionFilter::maxFFT2(difference, peaks, window, step, mode);
    }
};

}  // namespace quarn::filterChain

namespace {

namespace fc = quarn::filterChain;

using fc::bench::BenchRig;
using fc::bench::bufferOver;
using fc::bench::runAnchorEveryIteration;
using fc::bench::setBenchThreads;

// Two frames of a plume sequence (jitter ±2, noise 3), as the given matrix type.
std::vector<cv::Mat> temporalBenchFrames(int type) {
    // Only the frame count is overridden. The arguments are the same on each call, so a filter and
    // its anchor ask for the same sequence.
    quarn::testing::gas::GasSequenceOptions options;
    options.frames = 2;
    auto const sequence = quarn::testing::gas::makeGasSequence(5, options);
    std::vector<cv::Mat> frames;
    for (cv::Mat const& frame : sequence.frames) {
        // Declared inside the loop so that each entry owns its pixels. Copying a cv::Mat shares
        // its data, and convertTo reuses a matrix of matching size and type, so one matrix kept
        // outside the loop would leave both entries showing the last frame.
        cv::Mat converted;
        frame.convertTo(converted, type);
        frames.push_back(converted);
    }
    return frames;
}

// The filter's computing run per iteration, alternating two frames so that the history is
// full and every frame differs from its reference.
template <typename T, typename Setup>
void runTemporalFilter(benchmark::State& state, char const* key, int type, Setup setup) {
    // The benchmark's argument selects the threads: the registrations at the end pass 1 for a
    // single thread and 0 for all cores.
    setBenchThreads(state);
    BenchRig<T> rig(key);
    // Settings are applied once, before the first frame, and stay outside the measured loop.
    setup(*rig.filter);
    std::vector<cv::Mat> const frames = temporalBenchFrames(type);
    fc::CPUBuffer first = bufferOver(frames[0]);
    fc::CPUBuffer second = bufferOver(frames[1]);
    bool odd = false;
    for (auto _ : state) {
        // The order is first, second, first, second, so the frame before the current one is always
        // the other picture and the difference never collapses to zero.
        fc::CPUBuffer& input = odd ? second : first;
        odd = !odd;
        // Gives the buffer a new frame id. The pixels are the same as two iterations ago, so
        // without this the input would not count as a new frame.
        input.setDirty();
        // A failed run ends the benchmark with an error, so no time is reported for work that was
        // not done.
        if (!fc::isSuccess(rig.pin("input").receive(input))) return state.SkipWithError("run failed");
    }
}

// --- Gas, spectral -------------------------------------------------------------------------

void GasSpectralOurs(benchmark::State& state) {
    runTemporalFilter<fc::CPUGasDetectionFilter>(state, "GasDetectionFilter", CV_32F, [](auto&) {});
}

void GasSpectralPeaksOurs(benchmark::State& state) {
    setBenchThreads(state);
    cv::Mat const difference = fc::bench::seededMat(CV_32F, -50, 50);
    std::vector<float> const window = fc::CPUGasDetectionFilterTestAccess::hammingWindow(32);
    // One peak for each 32 × 32 window at step 16: (640 - 32) / 16 + 1 = 39 columns and (480 - 32)
    // / 16 + 1 = 29 rows. Changing the window or the step means changing this size and the
    // anchor's row count too.
    cv::Mat peaks(29, 39, CV_32F);
    for (auto _ : state) {
        fc::CPUGasDetectionFilterTestAccess::maxFFT2(difference, peaks, window, 16, fc::PowerSpectralDensityMode::rowAndColumn);
        // Marks the result as used, so the compiler cannot drop the computation.
        benchmark::DoNotOptimize(peaks.data);
    }
}

// One cv::dft over the 39 · 29 · 64 windowed rows of 32 samples, each a complex row whose
// imaginary parts are 0 (the transform maxFFT2 makes).
void GasSpectralPeaksAnchor(benchmark::State& state) {
    setBenchThreads(state);
    // 39 · 29 = 1131 windows with 32 rows and 32 columns each, hence 64 transforms per window and
    // 72,384 rows in all. The count matches the rowAndColumn mode that the other side runs.
    cv::Mat const real = fc::bench::seededMat(CV_32F, -50, 50, 39 * 29 * 64, 32);
    cv::Mat rows;
    // Merging gives a two-channel matrix, which cv::dft reads as complex input. DFT_ROWS then
    // transforms each row on its own. Neither applying a window nor searching for the peak is part
    // of this anchor.
    cv::merge(std::vector<cv::Mat>{real, cv::Mat::zeros(real.size(), CV_32F)}, rows);
    runAnchorEveryIteration(state, rows, [](cv::Mat const& in, cv::Mat& out) { cv::dft(in, out, cv::DFT_ROWS); });
}

// --- Gas, difference -----------------------------------------------------------------------

void GasDifferenceOurs(benchmark::State& state) {
    runTemporalFilter<fc::CPUGasDetectionDifferenceFilter>(state, "GasDetectionDifferenceFilter", CV_32F,
                                                           [](auto&) {});
}

void GasDifferenceAnchor(benchmark::State& state) {
    setBenchThreads(state);
    std::vector<cv::Mat> const frames = temporalBenchFrames(CV_32F);
    quarn::imageProcessing::ImageStabilization stabilizer;
    // Kept outside the loop so that OpenCV reuses their storage from the second iteration on and
    // allocation does not dominate the timing.
    cv::Mat a, b, c, d, difference, blurred;
    for (auto _ : state) {
        // Timed for its cost only: no result is read from the stabilizer, and the difference below
        // is taken between the unshifted frames.
        stabilizer.update(frames[1], frames[0]);
        // Two 5 × 5 box passes per frame. Nothing reads c and d afterwards, so these four blurs
        // add their work to the time without changing the final picture.
        cv::boxFilter(frames[0], a, CV_32F, cv::Size(5, 5));
        cv::boxFilter(frames[1], b, CV_32F, cv::Size(5, 5));
        cv::boxFilter(a, c, CV_32F, cv::Size(5, 5));
        cv::boxFilter(b, d, CV_32F, cv::Size(5, 5));
        cv::absdiff(frames[1], frames[0], difference);
        cv::GaussianBlur(difference, blurred, cv::Size(7, 7), 1.5);
        // Values up to 25 become 0 and larger ones stay as they are; the 0.0 is ignored in this
        // mode. With the doubling that follows, 24 gives 0 and 30 gives 60.
        cv::threshold(blurred, blurred, 25.0, 0.0, cv::THRESH_TOZERO);
        cv::multiply(blurred, 2.0, blurred);
        benchmark::DoNotOptimize(blurred.data);
    }
}

// --- Gas colorization ----------------------------------------------------------------------

void GasColorizationOurs(benchmark::State& state) {
    setBenchThreads(state);
    BenchRig<fc::CPUGasColorizationFilter> rig("GasColorizationFilter");
    fc::CPUBuffer image = bufferOver(fc::bench::seededMat(CV_8UC4, 0, 256));
    fc::CPUBuffer gas = bufferOver(fc::bench::seededMat(CV_32F, -40, 40));
    for (auto _ : state) {
        // Only the image gets a new id; the gas matrix is delivered again as it is. The status of
        // the first delivery is dropped, and the one returned once both inputs are present
        // decides.
        image.setDirty();
        rig.pin("input 1").receive(image);
        if (!fc::isSuccess(rig.pin("input 2").receive(gas))) return state.SkipWithError("run failed");
    }
}

// The green rule as a plain loop.
void GasColorizationAnchor(benchmark::State& state) {
    setBenchThreads(state);
    cv::Mat const image = fc::bench::seededMat(CV_8UC4, 0, 256);
    cv::Mat const gas = fc::bench::seededMat(CV_32F, -40, 40);
    cv::Mat out(image.size(), CV_8UC4);
    // The comparisons come before the cast because converting an out-of-range float to a byte is
    // undefined. In range, the fraction is cut off: 254.9 gives 254.
    auto clamp = [](float v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
    for (auto _ : state) {
        for (int y = 0; y < image.rows; ++y) {
            auto const* in = image.ptr<std::uint8_t>(y);
            auto const* g = gas.ptr<float>(y);
            auto* o = out.ptr<std::uint8_t>(y);
            for (int x = 0; x < image.cols; ++x) {
                // With g = 10, v is 20: channels 0 and 2 keep the value of input channel 0 (20 -
                // 20), and green gains 10 + 20 = 30. With g = -10, v is -20: channels 0 and 2 lose
                // 40 and green loses 10. Alpha is always 255.
                float const v = g[x] * 2.0f;
                o[4 * x] = o[4 * x + 2] = clamp(v + in[4 * x] - std::fabs(v));
                o[4 * x + 1] = clamp(std::fabs(v) * 0.5f + v + in[4 * x + 1]);
                o[4 * x + 3] = 255;
            }
        }
        benchmark::DoNotOptimize(out.data);
    }
}

// A second yardstick for colorization: one OpenCV blend of two four-channel images of the same
// size, with no gas rule in it.
void GasColorizationAddWeighted(benchmark::State& state) {
    setBenchThreads(state);
    cv::Mat const image = fc::bench::seededMat(CV_8UC4, 0, 256);
    cv::Mat const other = fc::bench::seededMat(CV_8UC4, 0, 256);
    runAnchorEveryIteration(state, image, [&](cv::Mat const& in, cv::Mat& out) {
        cv::addWeighted(in, 0.5, other, 0.5, 0.0, out);
    });
}

// --- High sensitivity ----------------------------------------------------------------------

void HighSensitivityOurs(benchmark::State& state) {
    // A delay of one frame fits the alternating input, since the reference is then the other
    // picture. With a delay of two, each frame would meet itself.
    runTemporalFilter<fc::CPUHighSensitivityModeFilter>(state, "HighSensitivityModeFilter", CV_16U,
                                                       [](auto& f) { f.setDelay(1); });
}

// Registered without an anchor, because HighSensitivityAnchor contains no alignment step to
// compare with.
void HighSensitivityStabilizedOurs(benchmark::State& state) {
    runTemporalFilter<fc::CPUHighSensitivityModeFilter>(state, "HighSensitivityModeFilter", CV_16U, [](auto& f) {
        f.setDelay(1);
        f.setUseStabilization(true);
    });
}

void HighSensitivityAnchor(benchmark::State& state) {
    setBenchThreads(state);
    std::vector<cv::Mat> const frames = temporalBenchFrames(CV_16U);
    cv::Mat difference, out;
    for (auto _ : state) {
        cv::absdiff(frames[1], frames[0], difference);
        // Gain 1.5 and offset 128, rounded and saturated to 16 bits: a difference of 10 gives 143
        // and one of 100 gives 278.
        difference.convertTo(out, CV_16U, 48.0 / 32.0, 128.0);
        benchmark::DoNotOptimize(out.data);
    }
}

// Without alignment, as the anchor; with it, reported alone.
void EnhancedOurs(benchmark::State& state) {
    runTemporalFilter<fc::CPUHighSensitivityModeEnhancedFilter>(state, "HighSensitivityModeEnhancedFilter", CV_32F,
                                                               [](auto& f) { f.setUseStabilization(false); });
}

// The empty setup keeps the filter's default, which is alignment on. That is why EnhancedOurs has
// to switch it off explicitly.
void EnhancedStabilizedOurs(benchmark::State& state) {
    runTemporalFilter<fc::CPUHighSensitivityModeEnhancedFilter>(state, "HighSensitivityModeEnhancedFilter", CV_32F,
                                                               [](auto&) {});
}

void EnhancedAnchor(benchmark::State& state) {
    setBenchThreads(state);
    std::vector<cv::Mat> const frames = temporalBenchFrames(CV_32F);
    cv::Mat const box = cv::Mat::ones(5, 5, CV_32F) / 25.0f;
    // Identity minus the 5 × 5 mean: 0.96 in the centre and -0.04 elsewhere. The weights sum to 0,
    // so a flat area gives 0. The negation writes to a new matrix and leaves box intact for the
    // later filters.
    cv::Mat highPass = -box.clone();
    highPass.at<float>(2, 2) += 1.0f;
    cv::Mat hp, lp, weighted, gained, low, out;
    for (auto _ : state) {
        cv::filter2D(frames[1], hp, CV_32F, highPass);
        cv::filter2D(cv::abs(hp), lp, CV_32F, box);
        // Weights the frame difference by the local mean of the high-pass magnitude, so changes in
        // textured areas count more than those in flat ones.
        cv::multiply(cv::abs(frames[1] - frames[0]), lp, weighted);
        cv::filter2D(weighted, low, CV_32F, box);
        cv::threshold(low, low, 20.0, 512.0, cv::THRESH_TOZERO);
        for (int y = 0; y < low.rows; ++y) {
            auto* q = low.ptr<float>(y);
            for (int x = 0; x < low.cols; ++x) {
                // Raises the value to the first multiple of 8 strictly above it: 21 becomes 24, 24
                // becomes 32, and a pixel zeroed by the threshold becomes 8. The highest step is
                // 120, so values from 120 up find none and stay unchanged.
                for (int k = 0; k < 16; ++k) {
                    if (8.0f * k > q[x]) {
                        q[x] = 8.0f * k;
                        break;
                    }
                }
            }
        }
        // For a pixel of 1000 with a quantized value of 24 the result is 750 + 300 = 1050.
        cv::addWeighted(frames[1], 0.75, low, 12.5, 0.0, out);
        benchmark::DoNotOptimize(out.data);
    }
}

// --- Two-frame denoising -------------------------------------------------------------------

void TwoFrameDenoiseOurs(benchmark::State& state) {
    runTemporalFilter<fc::CPU2DDenoiseFilter>(state, "2DDenoiseFilter", CV_32F, [](auto& f) {
        // Noise estimation is switched off, so its cost is not part of the measured time.
        f.setParameter(fc::Parameter("useNoiseEstimation", false));
    });
}

// A forward and an inverse 8 × 8 DCT for each block of a pair, twice as many blocks as the
// step-3 grid has.
void TwoFrameDenoiseAnchor(benchmark::State& state) {
    setBenchThreads(state);
    // Along the width, 632 / 3 = 210 steps end at 630, whose block reaches only pixel 637. The + 2
    // counts the start at 0 and one extra block at the edge. That makes 212 · 159 = 33,708
    // positions, and twice that is 67,416 blocks.
    int const blocks = 2 * ((640 - 8) / 3 + 2) * ((480 - 8) / 3 + 2);
    // The same block is transformed every time, so this measures the arithmetic of the transforms
    // without the memory traffic of reading a frame.
    cv::Mat const block = fc::bench::seededMat(CV_32F, 0, 1000, 8, 8);
    cv::Mat coefficients, back;
    for (auto _ : state) {
        for (int b = 0; b < blocks; ++b) {
            cv::dct(block, coefficients);
            cv::idct(coefficients, back);
        }
        benchmark::DoNotOptimize(back.data);
    }
}

void TwoFrameDenoiseNlMeans(benchmark::State& state) {
    setBenchThreads(state);
    std::vector<cv::Mat> const frames = temporalBenchFrames(CV_16U);
    runAnchorEveryIteration(state, frames[1], [](cv::Mat const& in, cv::Mat& out) {
        // Works within a single frame, with 7 × 7 patches and a 21 × 21 search area. NORM_L1 is
        // needed here because the L2 variant does not accept 16-bit input.
        cv::fastNlMeansDenoising(in, out, std::vector<float>{12.0f}, 7, 21, cv::NORM_L1);
    });
}

// Registers three entries, two of them for the same function with different thread arguments. The
// group must be a string literal, since the names are built by joining adjacent literals. Wall
// time is used because the main thread's CPU time would miss work done on other threads. The last
// line has no semicolon; the place of use supplies it.
#define TEMPORAL_PAIR(group, ours, anchor)                                                                    \
    BENCHMARK(ours)->Name(group "/ours")->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();               \
    BENCHMARK(anchor)->Name(group "/anchor")->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();           \
    BENCHMARK(ours)->Name("AllCores/" group)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()

TEMPORAL_PAIR("GasSpectralPeaks", GasSpectralPeaksOurs, GasSpectralPeaksAnchor);
// The whole spectral filter is registered without an anchor, because the pair above compares the
// peak grid alone.
BENCHMARK(GasSpectralOurs)->Name("GasSpectralFrame/ours")->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(GasSpectralOurs)->Name("AllCores/GasSpectralFrame")->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
TEMPORAL_PAIR("GasDifference", GasDifferenceOurs, GasDifferenceAnchor);
TEMPORAL_PAIR("GasColorization", GasColorizationOurs, GasColorizationAnchor);
BENCHMARK(GasColorizationAddWeighted)->Name("GasColorization/addWeighted")->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
TEMPORAL_PAIR("HighSensitivity", HighSensitivityOurs, HighSensitivityAnchor);
BENCHMARK(HighSensitivityStabilizedOurs)->Name("HighSensitivityStabilized/ours")->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
TEMPORAL_PAIR("HighSensitivityEnhanced", EnhancedOurs, EnhancedAnchor);
BENCHMARK(EnhancedStabilizedOurs)->Name("HighSensitivityEnhancedStabilized/ours")->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
TEMPORAL_PAIR("TwoFrameDenoise", TwoFrameDenoiseOurs, TwoFrameDenoiseAnchor);
BENCHMARK(TwoFrameDenoiseNlMeans)->Name("TwoFrameDenoise/fastNlMeans")->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

#undef TEMPORAL_PAIR

}  // namespace
