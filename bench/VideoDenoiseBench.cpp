// The video denoisers on synthetic 16-bit frames against OpenCV's photo module: VBM4D against
// cv::fastNlMeansDenoisingMulti (5 frames, template 7, search 21; this OpenCV takes 8-bit
// frames only there, so the anchor runs on the frames scaled to 8 bits), BM3D against
// cv::fastNlMeansDenoising (16-bit, NORM_L1), and cv::denoise_TVL1 (30 iterations, 8-bit) for
// its time alone. Both sides use the same thread count. Also: the Kestro-size VBM4D on two
// threads, the group transform and the block distance against cv::dct and cv::norm, stripe
// suppression against cv::reduce plus cv::add, and the matching pass on one and two threads.
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/photo.hpp>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/FilterFactory.h"
#include "core/filterchain/analysis/EmxArray.h"
#include "core/filterchain/cpu/denoise/BlockMatchingKernels.h"
#include "core/filterchain/cpu/denoise/CPUTemporalRowColumnNoiseSuppressionFilter.h"
#include "core/filterchain/cpu/denoise/CPUVBM4DDenoiseFilter.h"
#include "core/filterchain/cpu/detail/EmxOwner.h"

namespace {

using quarn::filterChain::CPUVBM4DDenoiseFilter;

// Frames of a drifting textured scene around 8000 counts with Gaussian noise (σ 20).
std::vector<cv::Mat> denoiseBenchFrames(int width, int height, int count) {
    // The generator has a fixed seed and the frames are made in order, so calls with the same size
    // give the same pixels, and a call for one frame returns the first frame of a longer sequence.
    std::vector<cv::Mat> frames;
    cv::RNG rng(5);
    for (int t = 0; t < count; ++t) {
        cv::Mat f(height, width, CV_32F);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // From one frame to the next the scene moves 1.5 pixels right and 0.7 down: what
                // lies at x = 10 in frame 0 lies at x = 13 in frame 2.
                double const sx = x - 1.5 * t;
                double const sy = y - 0.7 * t;
                f.at<float>(y, x) = static_cast<float>(8000.0 + 0.6 * sx + 0.3 * sy + 100.0 * std::sin(sx * 0.2) *
                                                                                          std::cos(sy * 0.15));
            }
        }
        cv::Mat noise(height, width, CV_32F);
        rng.fill(noise, cv::RNG::NORMAL, 0.0, 20.0);
        // Declared inside the loop so that each frame gets its own storage. push_back shares the
        // pixels, so a single matrix reused here would leave every entry showing the last frame.
        cv::Mat u16;
        // The sum is formed in float and only then rounded and saturated to 16 bits; noise
        // converted on its own would lose its negative half.
        cv::Mat(f + noise).convertTo(u16, CV_16U);
        frames.push_back(u16);
    }
    return frames;
}

// Runs VBM4D on 16-bit frames: the conversion, the step and the conversion back.
void runVbm(benchmark::State& state, int width, int height, int threads, int step) {
    // OpenCV's thread count is process-wide, so it is set here rather than left at what the
    // previous benchmark chose.
    cv::setNumThreads(threads);
    std::vector<cv::Mat> const frames = denoiseBenchFrames(width, height, 8);
    CPUVBM4DDenoiseFilter filter;
    filter.setStepSize(step);
    int const window[2] = {5, 2};
    // The three planes get their final size and type here because the wrappers below keep raw
    // pointers into them; a later reallocation would leave those pointers stale.
    cv::Mat in(height, width, CV_32F);
    cv::Mat out(height, width, CV_32F);
    cv::Mat nuc(height, width, CV_32F);
    // The step takes its planes as numeric arrays over their storage, as the filter hands them.
    quarn::filterChain::detail::EmxReal32 const inArray(emxCreateWrapper_real32_T(in.ptr<float>(), height, width));
    quarn::filterChain::detail::EmxReal32 const outArray(emxCreateWrapper_real32_T(out.ptr<float>(), height, width));
    quarn::filterChain::detail::EmxReal32 const nucArray(emxCreateWrapper_real32_T(nuc.ptr<float>(), height, width));
    cv::Mat result;
    std::size_t i = 0;
    // Only the first step of a run restarts the filter. When the index wraps from frame 7 to frame
    // 0 the flag stays false, so the filter then sees the scene jump back by 10.5 pixels across
    // and 4.9 down.
    bool restart = true;
    for (auto _ : state) {
        // The plane already has this size and type, so convertTo writes into the existing buffer,
        // the one inArray points to.
        frames[i % frames.size()].convertTo(in, CV_32F);
        filter.VBM4D(inArray.get(), height, width, window, step, 1.0f, 14.593f, 11.3559f, 12.0f, 12.0f,
                     quarn::filterChain::psdRndCorelet120x160, quarn::filterChain::psdFpnCorelet120x160, false, 2,
                     restart, outArray.get(), nucArray.get());
        out.convertTo(result, CV_16U);
        restart = false;
        ++i;
        benchmark::DoNotOptimize(result.data);
    }
}

void VBM4D_ours(benchmark::State& state) { runVbm(state, 640, 480, cv::getNumberOfCPUs(), 4); }
// Denoises one frame per iteration, as a step of the other side does, but needs all five frames
// converted beforehand; that conversion stays outside the timed loop.
void VBM4D_anchor(benchmark::State& state) {
    cv::setNumThreads(cv::getNumberOfCPUs());
    std::vector<cv::Mat> const frames = denoiseBenchFrames(640, 480, 5);
    std::vector<cv::Mat> bytes;
    for (auto const& f : frames) {
        cv::Mat u8;
        // Maps 7000 … 10000 counts to 0 … 255, so 8000 becomes 85 and the noise of σ 20 shrinks to
        // 1.7 grey levels. The scene with its noise stays well inside that range.
        f.convertTo(u8, CV_8U, 255.0 / 3000.0, -7000.0 * 255.0 / 3000.0);
        bytes.push_back(u8);
    }
    cv::Mat out;
    for (auto _ : state) {
        // Index 2 is the middle of the five frames. A temporal window of 5 reaches two frames to
        // either side, so any other index would run off the vector.
        cv::fastNlMeansDenoisingMulti(bytes, out, 2, 5, 3.0f, 7, 21);
        benchmark::DoNotOptimize(out.data);
    }
}

// Input and output are separate planes, so each iteration denoises the same noisy frame and not an
// earlier result. The strides are passed in bytes: 640 floats make 2560.
void BM3D_ours(benchmark::State& state) {
    cv::setNumThreads(cv::getNumberOfCPUs());
    cv::Mat in;
    denoiseBenchFrames(640, 480, 1)[0].convertTo(in, CV_32F);
    cv::Mat out(480, 640, CV_32F);
    CPUVBM4DDenoiseFilter filter;
    for (auto _ : state) {
        filter.denoiseBM3D(in.ptr<float>(), static_cast<int>(in.step), 1.0f, 14.593f, 11.3559f, 12.0f,
                           quarn::filterChain::psdRndCorelet60x80, quarn::filterChain::psdFpnCorelet60x80,
                           quarn::filterChain::psdLineCol, out.ptr<float>(), static_cast<int>(out.step), 640, 480);
        benchmark::DoNotOptimize(out.data);
    }
}
void BM3D_anchor(benchmark::State& state) {
    cv::setNumThreads(cv::getNumberOfCPUs());
    cv::Mat const in = denoiseBenchFrames(640, 480, 1)[0];
    cv::Mat out;
    // One strength for the single channel, equal to the σ of the added noise. OpenCV accepts
    // 16-bit input here only with NORM_L1.
    std::vector<float> const h{20.0f};
    for (auto _ : state) {
        cv::fastNlMeansDenoising(in, out, h, 7, 21, cv::NORM_L1);
        benchmark::DoNotOptimize(out.data);
    }
}

void TVL1_8bit(benchmark::State& state) {
    cv::setNumThreads(cv::getNumberOfCPUs());
    cv::Mat u8;
    denoiseBenchFrames(640, 480, 1)[0].convertTo(u8, CV_8U, 255.0 / 3000.0, -7000.0 * 255.0 / 3000.0);
    // The function takes a list of observations of one scene; here it gets a single one.
    std::vector<cv::Mat> const observations{u8};
    cv::Mat out;
    for (auto _ : state) {
        cv::denoise_TVL1(observations, out, 1.0, 30);
        benchmark::DoNotOptimize(out.data);
    }
}

// The frame is upright, 120 wide and 160 high, and the step is 3 where the other runs use 4.
void Kestro120x160TwoThreads(benchmark::State& state) { runVbm(state, 120, 160, 2, 3); }

// The time covers the whole runVbm iteration, conversions included. Only the thread count differs
// from the next benchmark, so their ratio shows the scaling of the whole step.
void MatchingPass_1(benchmark::State& state) { runVbm(state, 320, 240, 1, 4); }
void MatchingPass_2(benchmark::State& state) { runVbm(state, 320, 240, 2, 4); }

void DctHaar8_ours(benchmark::State& state) {
    std::vector<float> group(8 * 64);
    // The matrix is only a header over the vector's memory, so the fill lands in group itself.
    cv::RNG(3).fill(cv::Mat(1, 8 * 64, CV_32F, group.data()), cv::RNG::UNIFORM, 0.0, 100.0);
    std::vector<float> work(8 * 64);
    for (auto _ : state) {
        // Both directions work on group, and the next iteration starts from what the inverse left
        // there. The time is that of a forward and an inverse transform of eight 8 × 8 blocks.
        quarn::filterChain::F_DCT2_Haar1_8x8(group.data(), work.data(), 8);
        quarn::filterChain::I_DCT2_Haar1_8x8(group.data(), work.data(), 8);
        benchmark::DoNotOptimize(group.data());
    }
}
// Transforms the eight blocks one by one and does nothing across them, so it covers only the
// two-dimensional part of the group transform.
void DctHaar8_anchor(benchmark::State& state) {
    std::vector<cv::Mat> blocks;
    for (int i = 0; i < 8; ++i) {
        cv::Mat b(8, 8, CV_32F);
        cv::RNG(static_cast<std::uint64_t>(i)).fill(b, cv::RNG::UNIFORM, 0.0, 100.0);
        blocks.push_back(b);
    }
    cv::Mat c;
    for (auto _ : state) {
        for (auto& b : blocks) {
            cv::dct(b, c);
            cv::idct(c, b);
        }
        benchmark::DoNotOptimize(c.data);
    }
}

void Ssd8x8_ours(benchmark::State& state) {
    cv::Mat a(8, 8, CV_32F);
    cv::Mat b(8, 8, CV_32F);
    // The seeds 1 and 2 are the same in both distance benchmarks, so both compare the same pair of
    // blocks.
    cv::RNG(1).fill(a, cv::RNG::UNIFORM, 0.0, 100.0);
    cv::RNG(2).fill(b, cv::RNG::UNIFORM, 0.0, 100.0);
    for (auto _ : state) {
        float const d = quarn::filterChain::blockMatching::blockDistance(a.ptr<float>(), 8, 1, 1, b.ptr<float>());
        benchmark::DoNotOptimize(d);
    }
}
void Ssd8x8_anchor(benchmark::State& state) {
    cv::Mat a(8, 8, CV_32F);
    cv::Mat b(8, 8, CV_32F);
    cv::RNG(1).fill(a, cv::RNG::UNIFORM, 0.0, 100.0);
    cv::RNG(2).fill(b, cv::RNG::UNIFORM, 0.0, 100.0);
    for (auto _ : state) {
        // NORM_L2SQR is the sum of squared differences without the square root.
        double const d = cv::norm(a, b, cv::NORM_L2SQR);
        benchmark::DoNotOptimize(d);
    }
}

void Stripes_ours(benchmark::State& state) {
    cv::Mat frame;
    denoiseBenchFrames(640, 480, 1)[0].convertTo(frame, CV_32F);
    quarn::filterChain::CPUTemporalRowColumnNoiseSuppressionFilter filter;
    float thresholds[64];
    // One set of 64 scaled values serves as both the row and the column thresholds.
    for (int k = 0; k < 64; ++k) thresholds[k] = quarn::filterChain::psdCoreletRow60x80[k] * 2.5f;
    for (auto _ : state) {
        filter.rowColFilter(frame.ptr<float>(), static_cast<int>(frame.step), 640, 480, thresholds, thresholds);
        benchmark::DoNotOptimize(frame.data);
    }
}
void Stripes_anchor(benchmark::State& state) {
    cv::Mat frame;
    denoiseBenchFrames(640, 480, 1)[0].convertTo(frame, CV_32F);
    cv::Mat rows;
    cv::Mat columns;
    for (auto _ : state) {
        // Dimension 1 leaves one sum per row (480 × 1) and dimension 0 one per column (1 × 640).
        // Both are taken before the frame changes.
        cv::reduce(frame, rows, 1, cv::REDUCE_SUM, CV_32F);
        cv::reduce(frame, columns, 0, cv::REDUCE_SUM, CV_32F);
        cv::add(frame, cv::repeat(rows * (1.0 / 640.0), 1, 640), frame);
        cv::add(frame, cv::repeat(columns * (1.0 / 480.0), 480, 1), frame);
        benchmark::DoNotOptimize(frame.data);
    }
}

}  // namespace

// Both sides of a comparison share the name before the slash, so one name filter selects the pair.
BENCHMARK(VBM4D_ours)->Name("VBM4D640x480/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(VBM4D_anchor)->Name("VBM4D640x480/anchor")->Unit(benchmark::kMillisecond);
BENCHMARK(BM3D_ours)->Name("BM3D640x480/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM3D_anchor)->Name("BM3D640x480/anchor")->Unit(benchmark::kMillisecond);
BENCHMARK(TVL1_8bit)->Name("TVL1_640x480_8bit")->Unit(benchmark::kMillisecond);
BENCHMARK(Kestro120x160TwoThreads)->Name("Kestro120x160TwoThreads")->Unit(benchmark::kMillisecond);
BENCHMARK(MatchingPass_1)->Name("MatchingPass320x240/threads1")->Unit(benchmark::kMillisecond);
BENCHMARK(MatchingPass_2)->Name("MatchingPass320x240/threads2")->Unit(benchmark::kMillisecond);
// With no unit given, these short kernels are reported in nanoseconds, the library's default.
BENCHMARK(DctHaar8_ours)->Name("DctHaar8/ours");
BENCHMARK(DctHaar8_anchor)->Name("DctHaar8/anchor");
BENCHMARK(Ssd8x8_ours)->Name("Ssd8x8/ours");
BENCHMARK(Ssd8x8_anchor)->Name("Ssd8x8/anchor");
BENCHMARK(Stripes_ours)->Name("Stripes640x480/ours");
BENCHMARK(Stripes_anchor)->Name("Stripes640x480/anchor");
