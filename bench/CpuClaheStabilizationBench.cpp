// The CPU CLAHE and image stabilization filters on 640 x 480 frames, each a full computing run
// through the pins (a new frame id every iteration) into a CPU fake sink, against its anchor:
// cv::createCLAHE(...)->apply with the same regions and normalised clip, and the stabilization
// steps written as plain OpenCV calls around ImageStabilization::update. Ratios are per thread
// (cv::setNumThreads(1) on both sides); each "AllCores/<group>" entry runs our side on all
// threads.
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "bench/CpuFilterBenchRig.h"
#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/FilterFactory.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/colour/CPUClaheFilter.h"
#include "core/filterchain/cpu/correction/CPUImageStabilizationFilter.h"
#include "core/filterchain/cpu/utility/CPUFakeSinkFilter.h"
#include "core/imageprocessing/ImageStabilization.h"

namespace {

namespace fc = quarn::filterChain;

constexpr int kClaheBenchWidth = 640;
constexpr int kClaheBenchHeight = 480;
// Both sides receive this same clip limit, ours through setCliplimit and the anchor through
// createCLAHE.
constexpr float kClaheBenchClip = 3.0f;
constexpr int kClaheBenchBins = 256;

// A ramp across the frame plus seeded noise, spanning the type's range.
cv::Mat claheBenchTexture(int type, int margin = 0) {
    // The margin is added on both sides, so a margin of 8 gives a scene of 656 x 496 from which
    // shifted views of 640 x 480 can be cut.
    int const rows = kClaheBenchHeight + 2 * margin;
    int const cols = kClaheBenchWidth + 2 * margin;
    double const top = type == CV_8UC1 ? 255.0 : 65535.0;
    cv::Mat noise(rows, cols, CV_32FC1);
    cv::RNG(7).fill(noise, cv::RNG::UNIFORM, 0.0, 1.0);
    cv::Mat ramp(rows, cols, CV_32FC1);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            // The ramp stays below 1, and the weights 0.6 and 0.4 add up to 1, so the sum scaled
            // by top fits the type. A ramp and a noise value of 0.5 each give 0.5, the middle of
            // the range.
            ramp.at<float>(y, x) = static_cast<float>(x + y) / static_cast<float>(rows + cols);
        }
    }
    cv::Mat texture;
    cv::Mat(0.6 * ramp + 0.4 * noise).convertTo(texture, type, top);
    return texture;
}

// --- CLAHE, 8 x 8 regions ----------------------------------------------------------------------

template <int Type>
void ClaheOurs(benchmark::State& state) {
    fc::bench::setBenchThreads(state);
    fc::bench::BenchRig<fc::CPUClaheFilter> rig("ClaheFilter");
    rig.filter->setNumBins(kClaheBenchBins);
    rig.filter->setCliplimit(kClaheBenchClip);
    fc::CPUBuffer frame = fc::bench::bufferOver(claheBenchTexture(Type));
    for (auto _ : state) {
        // The pixels stay the same throughout; setDirty() before receive() is what makes each
        // iteration count as a new frame.
        frame.setDirty();
        rig.pin("input").receive(frame);
    }
}

template <int Type>
void ClaheAnchor(benchmark::State& state) {
    fc::bench::setBenchThreads(state);
    cv::Mat const frame = claheBenchTexture(Type);
    cv::Mat out;
    // Created once outside the loop, so only apply is timed. The 8 x 8 grid divides the frame
    // evenly into regions of 80 x 60 pixels.
    cv::Ptr<cv::CLAHE> const clahe = cv::createCLAHE(kClaheBenchClip, cv::Size(8, 8));
    for (auto _ : state) {
        clahe->apply(frame, out);
        benchmark::DoNotOptimize(out.data);
    }
}

// --- Image stabilization: frames alternating between two views 6 and 3 pixels apart -----------

constexpr int kStabilizationMargin = 8;

cv::Mat stabilizationView(cv::Mat const& scene, int right, int down) {
    // A shift of (6, -3) cuts at x = 2, y = 11, so the content appears 6 pixels further right and
    // 3 further up than in the unshifted view. Shifts beyond 8 pixels would put the rectangle
    // outside the scene, which OpenCV rejects. The clone gives the view its own continuous memory.
    return scene(cv::Rect(kStabilizationMargin - right, kStabilizationMargin - down, kClaheBenchWidth,
                          kClaheBenchHeight))
        .clone();
}

void StabilizationOurs(benchmark::State& state) {
    fc::bench::setBenchThreads(state);
    fc::bench::BenchRig<fc::CPUImageStabilizationFilter> rig("ImageStabilizationFilter");
    cv::Mat const scene = claheBenchTexture(CV_16UC1, kStabilizationMargin);
    fc::CPUBuffer frames[2] = {fc::bench::bufferOver(stabilizationView(scene, 0, 0)),
                               fc::bench::bufferOver(stabilizationView(scene, 6, -3))};
    int next = 0;
    for (auto _ : state) {
        fc::CPUBuffer& frame = frames[next];
        // Switching between the two views gives each frame a shift against the one before it; a
        // repeated view would have none.
        next ^= 1;
        frame.setDirty();
        rig.pin("input").receive(frame);
    }
}

void StabilizationAnchor(benchmark::State& state) {
    fc::bench::setBenchThreads(state);
    cv::Mat const scene = claheBenchTexture(CV_16UC1, kStabilizationMargin);
    cv::Mat const frames[2] = {stabilizationView(scene, 0, 0), stabilizationView(scene, 6, -3)};
    quarn::imageProcessing::ImageStabilization stabilizer;
    // The loop starts with frames[0], so starting from the other view gives the first iteration a
    // real shift as well.
    cv::Mat reference = frames[1].clone();
    cv::Mat out(frames[0].size(), frames[0].type());
    int next = 0;
    for (auto _ : state) {
        cv::Mat const& current = frames[next];
        next ^= 1;
        // Clears the strips that the shifted copy does not cover; without it they would keep
        // pixels of the previous frame. If update returns false, the output stays black.
        out.setTo(0);
        if (stabilizer.update(current, reference)) {
            // A shift of maxShift or more counts as no shift, separately for each axis.
            int const sx = std::abs(stabilizer.dx) < stabilizer.maxShift ? stabilizer.dx : 0;
            int const sy = std::abs(stabilizer.dy) < stabilizer.maxShift ? stabilizer.dy : 0;
            int const width = current.cols - std::abs(sx);
            int const height = current.rows - std::abs(sy);
            // Copies the overlap of the two positions. With sx = 6 and sy = -3 it is 634 x 477
            // pixels, read from (6, 0) and written to (0, 3).
            current(cv::Rect(std::max(sx, 0), std::max(sy, 0), width, height))
                .copyTo(out(cv::Rect(std::max(-sx, 0), std::max(-sy, 0), width, height)));
        }
        // Has to come after the update, which compares the current frame with the previous one.
        current.copyTo(reference);
        benchmark::DoNotOptimize(out.data);
    }
}

}  // namespace

// Only our side is repeated with argument 0, so the all-threads entry has no anchor beside it.
// Wall-clock time is measured because the main thread's CPU time would leave out the other
// threads.
#define CLAHE_STABILIZATION_BENCH_PAIR(group, ours, anchor)                                                 \
    BENCHMARK(ours)->Name(group "/ours")->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();               \
    BENCHMARK(anchor)->Name(group "/anchor")->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();           \
    BENCHMARK(ours)->Name("AllCores/" group)->Arg(0)->Unit(benchmark::kMicrosecond)->UseRealTime()

CLAHE_STABILIZATION_BENCH_PAIR("ClaheU8c1", ClaheOurs<CV_8UC1>, ClaheAnchor<CV_8UC1>);
CLAHE_STABILIZATION_BENCH_PAIR("ClaheU16c1", ClaheOurs<CV_16UC1>, ClaheAnchor<CV_16UC1>);
CLAHE_STABILIZATION_BENCH_PAIR("Stabilization", StabilizationOurs, StabilizationAnchor);

#undef CLAHE_STABILIZATION_BENCH_PAIR
