// Grainlift on one 17-frame 320 x 240 burst of the test generator, one OpenCV thread.
//
// GrainliftCreate: the whole of Grainlift::create (no anchor; the time is the figure).
// BlockCorrelation: the block correlation of the registration, normxcorr2_own2 over the
// 714 blocks of the burst (17 frames x 42 blocks of the 224 x 192 crops), against
// cv::matchTemplate(TM_CCORR_NORMED) of the same template over the block padded with 27
// zeros on every side, which gives the same 59 x 59 surface through a transform.
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <vector>

#include "core/imageprocessing/Grainlift.h"
#include "tests/support/GrainliftBurst.h"

namespace {

namespace gl = quarn::testing::grainlift;
using quarn::imageProcessing::Grainlift;

constexpr int kBlock = 32;
constexpr int kTemplate = 28;
constexpr int kMargin = (kBlock - kTemplate) / 2;

const gl::Burst& burst() {
    static const gl::Burst instance = gl::makeBurst(gl::makeScene(1), 17, 2);
    return instance;
}

struct BlockPair {
    cv::Mat templ;   // float 28 x 28, from a frame's block
    cv::Mat search;  // float 32 x 32, the reference frame's block
};

const std::vector<BlockPair>& blockPairs() {
    static const std::vector<BlockPair> pairs = [] {
        const cv::Rect crop(48, 24, 224, 192);
        cv::Mat reference;
        burst().frames[0].convertTo(reference, CV_32F);
        std::vector<BlockPair> result;
        for (const cv::Mat& frame : burst().frames) {
            cv::Mat image;
            frame.convertTo(image, CV_32F);
            for (int y = 0; y + kBlock <= crop.height; y += kBlock) {
                for (int x = 0; x + kBlock <= crop.width; x += kBlock) {
                    const cv::Rect block(crop.x + x, crop.y + y, kBlock, kBlock);
                    result.push_back({image(block)(cv::Rect(kMargin, kMargin, kTemplate, kTemplate)).clone(),
                                      reference(block).clone()});
                }
            }
        }
        return result;
    }();
    return pairs;
}

void grainliftCreate(benchmark::State& state) {
    cv::setNumThreads(1);
    const Grainlift grainlift;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<quarn::imageProcessing::Pixels> frames = gl::toPixels(burst().frames);
        state.ResumeTiming();
        int offsetX = 0;
        int offsetY = 0;
        float angle = 0;
        auto result = grainlift.create(frames, 320, 240, 640, &offsetX, &offsetY, &angle, 0);
        benchmark::DoNotOptimize(result);
        if (!result || result->width != 640 || result->height != 480) {
            state.SkipWithError("no doubled image");
            break;
        }
    }
    cv::setNumThreads(-1);
}
BENCHMARK(grainliftCreate)->Name("GrainliftCreate")->Unit(benchmark::kMillisecond)->UseRealTime();

void correlationOurs(benchmark::State& state) {
    cv::setNumThreads(1);
    const std::vector<BlockPair>& pairs = blockPairs();
    for (auto _ : state) {
        for (const BlockPair& pair : pairs) {
            benchmark::DoNotOptimize(quarn::imageProcessing::normxcorr2_own2(pair.templ, pair.search, kTemplate, kTemplate));
        }
    }
    state.counters["blocks"] = static_cast<double>(pairs.size());
    cv::setNumThreads(-1);
}
BENCHMARK(correlationOurs)->Name("BlockCorrelation/ours")->Unit(benchmark::kMillisecond)->UseRealTime();

void correlationAnchor(benchmark::State& state) {
    cv::setNumThreads(1);
    const std::vector<BlockPair>& pairs = blockPairs();
    const int pad = kTemplate - 1;
    for (auto _ : state) {
        for (const BlockPair& pair : pairs) {
            cv::Mat padded;
            cv::copyMakeBorder(pair.search, padded, pad, pad, pad, pad, cv::BORDER_CONSTANT, cv::Scalar(0));
            cv::Mat surface;
            cv::matchTemplate(padded, pair.templ, surface, cv::TM_CCORR_NORMED);
            benchmark::DoNotOptimize(surface);
        }
    }
    cv::setNumThreads(-1);
}
BENCHMARK(correlationAnchor)->Name("BlockCorrelation/anchor")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
