// Multi-frame video super-resolution on the CPU: the fast path at the accessory camera's
// setting (160 × 120 → 480 × 360, four frames, step 4) on a moving sequence, its block matcher
// against cv::matchTemplate over the same windows, the group transform against cv::dct, and
// the full-complexity path on its own.

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "bench/CpuFilterBenchRig.h"
#include "core/filterchain/cpu/superresolution/CPUVideoSuperresolutionFilter.h"
#include "core/filterchain/cpu/superresolution/VideoSuperresolutionKernels.h"
#include "core/imageprocessing/Arithmetics.h"
#include "tests/core/filterchain/cpu/CPUFilterFixtures.h"
#include "tests/core/filterchain/cpu/VsrQualitySequence.h"

namespace {

namespace fc = quarn::filterChain;
using fc::bench::BenchRig;
using fc::bench::bufferOver;
using fc::bench::setBenchThreads;

// A textured frame moving by `shift` pixels.
cv::Mat vsrBenchFrame(int width, int height, int shift) {
    cv::Mat frame(height, width, CV_32FC1);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // A larger shift moves the wave pattern to the left: what frame 0 shows at x = 5
            // appears at x = 4 in frame 1.
            float const u = static_cast<float>(x + shift);
            // The waves stay within 2600 … 3400 and the remainder adds 0 … 84 of fine grain. The
            // grain advances by 5 per shift while one pixel is worth 7, so it does not follow the
            // waves exactly: at y = 0, pixel 1 of frame 0 gets 21 and pixel 0 of frame 1 gets 15.
            frame.at<float>(y, x) = 3000.0f + 400.0f * std::sin(0.21f * u + 0.05f * y) * std::cos(0.17f * y) +
                                    static_cast<float>((x * 7 + y * 13 + shift * 5) % 29) * 3.0f;
        }
    }
    return frame;
}

// Sends one frame per iteration through a filter that lives for the whole run, so whatever it
// keeps between frames carries over. The eight frames are made before timing starts and are reused
// in a circle; the scene moves by one pixel each time, except for the jump back of seven when the
// circle closes.
void vsrBenchSequence(benchmark::State& state, int width, int height, bool full) {
    BenchRig<fc::CPUVideoSuperresolutionFilter> rig("VideoSuperresolutionFilter");
    rig.filter->setFullComplexity(full);
    std::vector<fc::CPUBuffer> frames;
    for (int i = 0; i < 8; ++i) frames.push_back(bufferOver(vsrBenchFrame(width, height, i)));
    std::size_t next = 0;
    for (auto _ : state) {
        fc::CPUBuffer& input = frames[next++ % frames.size()];
        input.setDirty();
        // SkipWithError does not leave the loop by itself, so the function returns at once.
        if (!isSuccess(rig.pin("input").receive(input))) return state.SkipWithError("run failed");
    }
}

void VsrFastPath(benchmark::State& state) {
    setBenchThreads(state);
    vsrBenchSequence(state, 160, 120, false);
}

// The fast path's steps around the matcher on one 160 × 120 frame enlarged to 480 × 360: the
// blur, the window sums, the sample placement, the prior, the normalisation and the
// back-projection.
void VsrAroundMatcherOurs(benchmark::State& state) {
    setBenchThreads(state);
    cv::Mat const lowMat = vsrBenchFrame(160, 120, 0);
    cv::Mat enlargedMat;
    cv::resize(lowMat, enlargedMat, cv::Size(480, 360), 0, 0, cv::INTER_CUBIC);
    fc::CPUBuffer const low = bufferOver(lowMat);
    fc::CPUBuffer const enlarged = bufferOver(enlargedMat);
    fc::CPUBuffer blurred(480, 360, fc::PixelType::f32c1);
    fc::CPUBuffer boxed(480, 360, fc::PixelType::f32c1);
    fc::CPUBuffer samples(480, 360, fc::PixelType::f32c1);
    fc::CPUBuffer weights(480, 360, fc::PixelType::f32c1);
    fc::CPUBuffer output(480, 360, fc::PixelType::f32c1);
    using Filter = fc::CPUVideoSuperresolutionFilter;
    for (auto _ : state) {
        // Assigned anew in every iteration because the division below writes its quotient over
        // output. The assignment is part of the measured time.
        output = enlarged;
        // The order matters: the window sums read the blurred plane, the division needs the
        // weights that initBuffers has set, and the back-projection takes the divided output
        // together with the placed samples.
        Filter::gaussBlur(output, blurred);
        Filter::boxFilter(blurred, boxed);
        // The factor 3 is the enlargement, 480 / 160 = 360 / 120.
        Filter::createInterlacedFrame(low, samples, 3.0f);
        Filter::initBuffers(weights, output);
        quarn::imageProcessing::Arithmetics::div(reinterpret_cast<float*>(output.getData()), output.stride,
                                                  reinterpret_cast<float const*>(weights.getData()), weights.stride,
                                                  480, 360);
        Filter::backprojection3x(low, output, samples, 160, 120);
        benchmark::DoNotOptimize(samples.getData());
    }
}

// The OpenCV steps around the matcher on the same planes: the blur, the window sums, the prior
// scaling and the division.
void VsrAroundMatcherAnchor(benchmark::State& state) {
    // Sample placement and back-projection have no counterpart in this loop, so it does less work
    // than the other side.
    setBenchThreads(state);
    cv::Mat enlarged;
    cv::resize(vsrBenchFrame(160, 120, 0), enlarged, cv::Size(480, 360), 0, 0, cv::INTER_CUBIC);
    cv::Mat blurred, boxed, weights(enlarged.size(), CV_32FC1, cv::Scalar(1.0f));
    cv::Mat output;
    for (auto _ : state) {
        enlarged.copyTo(output);
        cv::GaussianBlur(enlarged, blurred, cv::Size(7, 7), 1.5, 1.5, cv::BORDER_REFLECT_101);
        // With the anchor at (0, 0) the window starts at its pixel and extends right and down, so
        // the value at (y, x) describes the 8 × 8 block whose top left corner is there.
        cv::boxFilter(blurred, boxed, CV_32F, cv::Size(8, 8), cv::Point(0, 0), true, cv::BORDER_REFLECT_101);
        // The box filter returned the mean of 64 pixels; times 8 this is the window sum divided by
        // 8. A flat area of 3000 gives 24000, which is 192000 / 8.
        boxed.convertTo(boxed, CV_32F, 8.0);
        // Declared inside the loop, so its allocation is part of every iteration's time.
        cv::Mat scaled;
        enlarged.convertTo(scaled, CV_32F, 1.0 / 8388608.0);
        cv::divide(scaled, weights, scaled);
        benchmark::DoNotOptimize(scaled.data);
    }
}

// The matcher of the fast path on one 480 × 360 frame, every block of a step-4 grid with a
// window of ±7: full distance evaluations per second (no quick rejection: equal block values).
struct VsrMatcherPlanes {
    cv::Mat matching;
    cv::Mat blockValues;
    // The enlarged frame is used without a blur, and both matchers read this same plane.
    VsrMatcherPlanes() {
        cv::resize(vsrBenchFrame(160, 120, 0), matching, cv::Size(480, 360), 0, 0, cv::INTER_CUBIC);
        blockValues = cv::Mat(matching.size(), CV_32FC1, cv::Scalar(0.0f));
    }
};

// The search frame holds raw pointers into planes, which therefore has to live as long as frame
// does. Strides are in bytes, 1920 for 480 floats.
void VsrMatcherOurs(benchmark::State& state) {
    VsrMatcherPlanes const planes;
    fc::FastSearchFrame frame;
    frame.matching = {planes.matching.ptr<float>(), static_cast<int>(planes.matching.step)};
    frame.blockValues = {planes.blockValues.ptr<float>(), static_cast<int>(planes.blockValues.step)};
    frame.width = 480;
    frame.height = 360;
    std::int64_t evaluations = 0;
    for (auto _ : state) {
        // Block corners run from 0 to 352 down and from 0 to 472 across, which makes 89 × 119 =
        // 10591 searches per iteration.
        for (int y = 0; y + 8 <= 360; y += 4) {
            for (int x = 0; x + 8 <= 480; x += 4) {
                fc::FastReference reference;
                reference.row = y;
                reference.column = x;
                reference.halfWidth = 7;
                for (int r = 0; r < 8; ++r) {
                    // The block is copied row by row into 64 consecutive values, and that copy is
                    // timed; the OpenCV side passes a view of the plane instead.
                    for (int c = 0; c < 8; ++c) reference.pixels[8 * r + c] = planes.matching.at<float>(y + r, x + c);
                }
                fc::FastMatchList matches;
                // No finite distance exceeds the largest float, so this starting value excludes no
                // candidate.
                matches.reset(y, x, std::numeric_limits<float>::max());
                fc::fullSearchSRSameFrameFast(frame, reference, y, x, matches);
                // The count is worked out from the window, not returned by the search. A block's
                // corner can be at most 352 down and 472 across, so an interior block has 15 × 15
                // = 225 candidates and the one at (0, 0) only 8 × 8 = 64.
                evaluations += (std::min(359 - 7, y + 7) - std::max(0, y - 7) + 1) *
                               (std::min(479 - 7, x + 7) - std::max(0, x - 7) + 1);
                benchmark::DoNotOptimize(matches.distances);
            }
        }
    }
    // kIsRate divides the total by the measured time, which turns it into evaluations per second.
    state.counters["evaluations"] = benchmark::Counter(static_cast<double>(evaluations), benchmark::Counter::kIsRate);
}

// Visits the same grid and the same candidates as the other matcher, so that the two evaluation
// rates can be compared directly.
void VsrMatcherAnchor(benchmark::State& state) {
    VsrMatcherPlanes const planes;
    std::int64_t evaluations = 0;
    cv::Mat result;
    for (auto _ : state) {
        for (int y = 0; y + 8 <= 360; y += 4) {
            for (int x = 0; x + 8 <= 480; x += 4) {
                int const top = std::max(0, y - 7);
                int const left = std::max(0, x - 7);
                // The last pixel needed is that of the lowest candidate: its corner is at y + 7
                // and its last row at y + 14. An interior window is thus 22 pixels wide and high
                // and yields 22 − 8 + 1 = 15 positions each way.
                int const bottom = std::min(359, y + 14);
                int const right = std::min(479, x + 14);
                // The end of a cv::Range is exclusive, hence the + 1 on the inclusive bounds.
                cv::Mat const window = planes.matching(cv::Range(top, bottom + 1), cv::Range(left, right + 1));
                cv::matchTemplate(window, planes.matching(cv::Rect(x, y, 8, 8)), result, cv::TM_SQDIFF);
                evaluations += static_cast<std::int64_t>(result.total());
                benchmark::DoNotOptimize(result.data);
            }
        }
    }
    state.counters["evaluations"] = benchmark::Counter(static_cast<double>(evaluations), benchmark::Counter::kIsRate);
}

void VsrTransformOurs(benchmark::State& state) {
    std::vector<float> group(16 * 64);
    // The period 97 is not a multiple of the block's 64 values, so the blocks differ: the first
    // starts at 0, the second at 64, the third at 31.
    for (std::size_t i = 0; i < group.size(); ++i) group[i] = static_cast<float>(i % 97);
    std::vector<float> scratch(group.size());
    for (auto _ : state) {
        // The inverse follows on the same array, so each iteration goes on from the previous round
        // trip's result.
        fc::F_DST2_Haar1_8x8(group.data(), scratch.data(), 16);
        fc::I_DST2_Haar1_8x8(group.data(), scratch.data(), 16);
        benchmark::DoNotOptimize(group.data());
    }
}

// Runs a forward and an inverse transform on each of the 16 blocks separately, with no step across
// the group. Each block is flat, so only its first coefficient differs from zero: 8 × 15 = 120 for
// the last one.
void VsrTransformAnchor(benchmark::State& state) {
    std::vector<cv::Mat> blocks;
    for (int b = 0; b < 16; ++b) blocks.emplace_back(8, 8, CV_32FC1, cv::Scalar(b));
    cv::Mat coefficients;
    for (auto _ : state) {
        for (cv::Mat& block : blocks) {
            cv::dct(block, coefficients);
            cv::idct(coefficients, block);
        }
        benchmark::DoNotOptimize(blocks[0].data);
    }
}

// Fixed at one thread, because the argument here is the frame width. The height follows as three
// quarters of it: 80 gives 60 and 160 gives 120.
void VsrFullComplexity(benchmark::State& state) {
    cv::setNumThreads(1);
    vsrBenchSequence(state, static_cast<int>(state.range(0)), static_cast<int>(state.range(0)) * 3 / 4, true);
}

// The gain over bicubic enlargement on eight frames of a scene moved by whole high-resolution
// pixels, blurred (σ 0.8), sampled at 3i + 1, plus noise σ 2: PSNR over the interior of each
// frame ("psnrN", N the frame) and of its bicubic enlargement ("bicubicN"); "psnr" and
// "bicubicPsnr" are the last frame's. Arguments: width, full complexity, deblurring.
void VsrQuality(benchmark::State& state) {
    cv::setNumThreads(cv::getNumberOfCPUs());
    int const width = static_cast<int>(state.range(0));
    int const height = width * 3 / 4;
    fc::test::VsrQualitySequence const sequence = fc::test::vsrQualitySequence(width, height);
    std::vector<cv::Mat> const& truths = sequence.truths;
    std::vector<fc::CPUBuffer> lows;
    for (cv::Mat const& low : sequence.lows) lows.push_back(bufferOver(low));
    std::vector<double> ours(lows.size(), 0.0);
    for (auto _ : state) {
        // A new rig for each iteration makes the sequence start on a filter that has seen no
        // frame. Its construction counts towards the time.
        BenchRig<fc::CPUVideoSuperresolutionFilter> rig("VideoSuperresolutionFilter");
        rig.filter->setFullComplexity(state.range(1) != 0);
        rig.filter->setUseDeblurring(state.range(2) != 0);
        rig.sink->setInline(false);  // the sink keeps a copy of the last frame
        for (std::size_t t = 0; t < lows.size(); ++t) {
            lows[t].setDirty();
            if (!isSuccess(rig.pin("input").receive(lows[t]))) return state.SkipWithError("run failed");
            // The sink holds only the latest frame, so it is fetched and scored before the next
            // one is sent.
            fc::CPUBuffer const* delivered = rig.sink->getCopy();
            if (delivered == nullptr) return state.SkipWithError("nothing delivered");
            ours[t] = fc::test::interiorPsnr(fc::test::matOf(*delivered), truths[t]);
        }
    }
    // The bicubic reference is computed after the timed loop, so it does not add to the filter's
    // time.
    for (std::size_t t = 0; t < lows.size(); ++t) {
        cv::Mat bicubic;
        cv::resize(fc::test::matOf(lows[t]), bicubic, truths[t].size(), 0, 0, cv::INTER_CUBIC);
        state.counters["psnr" + std::to_string(t)] = ours[t];
        state.counters["bicubic" + std::to_string(t)] = fc::test::interiorPsnr(bicubic, truths[t]);
    }
    // Needs at least one frame; back() on an empty vector is undefined.
    state.counters["psnr"] = ours.back();
    state.counters["bicubicPsnr"] = state.counters["bicubic" + std::to_string(lows.size() - 1)];
}

// What adding the pooled sums costs next to the matching that records them, on one frame of
// the accessory camera's setting (the current frame alone, step 4).
struct VsrPoolingRig {
    cv::Mat matching;
    cv::Mat blockValues;
    cv::Mat samples;
    cv::Mat output;
    cv::Mat weights;
    fc::ParallelBlockMatchSR::ChunkRecords records;
    fc::ParallelBlockMatchSR::Settings settings;
    fc::FastSearchFrame frame;

    // Prepares everything the matching reads, in dependency order: the blurred plane, the block
    // values computed from it, and the samples placed from the small frame. The settings and raw
    // pointers come last, once the matrices have their final storage.
    VsrPoolingRig() {
        cv::Mat const low = vsrBenchFrame(160, 120, 0);
        cv::Mat enlarged;
        cv::resize(low, enlarged, cv::Size(480, 360), 0, 0, cv::INTER_CUBIC);
        matching = cv::Mat(enlarged.size(), CV_32FC1);
        blockValues = cv::Mat(enlarged.size(), CV_32FC1);
        samples = cv::Mat(enlarged.size(), CV_32FC1);
        // The span only describes memory the matrix already has, so each target must be allocated
        // at full size before it is passed.
        auto spanOf = [](cv::Mat& m) {
            return fc::CPUBufferSpan(m.data, static_cast<int>(m.step), m.cols, m.rows, fc::PixelType::f32c1);
        };
        fc::CPUVideoSuperresolutionFilter::gaussBlur(bufferOver(enlarged), spanOf(matching));
        fc::CPUVideoSuperresolutionFilter::boxFilter(fc::CPUBufferView(matching), spanOf(blockValues));
        fc::CPUVideoSuperresolutionFilter::createInterlacedFrame(bufferOver(low), spanOf(samples), 3.0f);
        output = cv::Mat(enlarged.size(), CV_32FC1, cv::Scalar(0.0f));
        // clone gives the weights their own zeroed storage; a plain assignment would make both
        // names share one plane.
        weights = output.clone();
        double minimum = 0.0;
        double maximum = 0.0;
        cv::minMaxLoc(low, &minimum, &maximum);
        // The range comes from the small frame, before interpolation can overshoot. It must not be
        // zero, since it is inverted below. A range of 800 would give a threshold of 0.2 × 640000
        // = 128000 and an inverse of 0.00125.
        float const range = static_cast<float>(maximum - minimum);
        // An 8-pixel block fits at 480 − 7 = 473 positions across and 353 down.
        settings.blockColumns = 480 - 7;
        settings.blockRows = 360 - 7;
        // The 353 block rows rounded up to a multiple of the step 4. One chunk therefore spans
        // them all, and the benchmarks run just cv::Range(0, 1).
        settings.chunkRows = 356;
        settings.threshold = 0.2f * range * range;
        settings.inverseRange = 1.0f / range;
        settings.step = 4;
        frame.matching = {matching.ptr<float>(), static_cast<int>(matching.step)};
        frame.blockValues = {blockValues.ptr<float>(), static_cast<int>(blockValues.step)};
        frame.width = 480;
        frame.height = 360;
    }
    // The returned object works on this rig's planes and records, so the rig has to outlive it.
    fc::ParallelBlockMatchSR body() {
        return fc::ParallelBlockMatchSR(settings, frame, {samples.ptr<float>(), static_cast<int>(samples.step)}, 1,
                                        records);
    }
};

// Builds the body anew and runs the one chunk in every iteration, so the time includes the
// construction.
void VsrPoolingMatch(benchmark::State& state) {
    VsrPoolingRig rig;
    for (auto _ : state) {
        fc::ParallelBlockMatchSR const body = rig.body();
        body(cv::Range(0, 1));
        benchmark::DoNotOptimize(rig.records.data());
    }
}

void VsrPoolingAddSums(benchmark::State& state) {
    VsrPoolingRig rig;
    fc::ParallelBlockMatchSR const body = rig.body();
    // The matching runs once, untimed, to fill the records that addSums reads. The loop then
    // measures the adding alone; output and weights are not cleared between iterations.
    body(cv::Range(0, 1));
    for (auto _ : state) {
        body.addSums(rig.output.ptr<float>(), static_cast<int>(rig.output.step), rig.weights.ptr<float>(),
                     static_cast<int>(rig.weights.step));
        benchmark::DoNotOptimize(rig.output.data);
    }
}

}  // namespace

// The product gives eight runs: two widths, each with full complexity and deblurring off and on. A
// single iteration passes the whole sequence once, which is enough for the quality counters.
BENCHMARK(VsrQuality)->Name("VsrQuality")->ArgsProduct({{64, 160}, {0, 1}, {0, 1}})->Iterations(1)->Unit(benchmark::kMillisecond);
// UseRealTime bases the iteration count on wall time, so work done on other threads is not
// overlooked.
BENCHMARK(VsrFastPath)->Name("VsrFastPath")->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
// On all cores the CPU column is the whole process's CPU time per frame.
BENCHMARK(VsrFastPath)->Name("AllCores/VsrFastPath")->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(VsrAroundMatcherOurs)->Name("VsrAroundMatcher/ours")->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(VsrAroundMatcherAnchor)->Name("VsrAroundMatcher/anchor")->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(VsrMatcherOurs)->Name("VsrMatcher/ours")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(VsrMatcherAnchor)->Name("VsrMatcher/anchor")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(VsrPoolingMatch)->Name("VsrPooling/match")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(VsrPoolingAddSums)->Name("VsrPooling/addSums")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(VsrTransformOurs)->Name("VsrTransform/ours")->Unit(benchmark::kNanosecond);
BENCHMARK(VsrTransformAnchor)->Name("VsrTransform/anchor")->Unit(benchmark::kNanosecond);
BENCHMARK(VsrFullComplexity)->Name("VsrFullComplexity")->Arg(80)->Arg(160)->Unit(benchmark::kMillisecond)->UseRealTime();
