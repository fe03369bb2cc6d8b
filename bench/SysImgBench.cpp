// The system image adapter on 640 x 480 frames (infrared, visual, basic data, fusion; no active
// measurement function unless stated).
//
// FastJpegLs:   loadFffFast of a frame with JPEG-LS infrared pixels vs CharLS decoding the stream
//               alone plus one memcpy of the visual block. Target: within 1.3x.
// FastRaw:      loadFffFast of the builder's frame (raw pixels) vs one memcpy of the frame.
//               Target: within 1.5x.
// LoadMemory:   loadImage of the same frame held in memory vs CImageBuffer::ReadBuffer alone
//               (with the copy it takes over). Target: within 1.3x.
// Recalc8Boxes: recalcMeasure with eight boxes vs cv::minMaxLoc and cv::meanStdDev over the same
//               rectangles of the signal image. Target: within 3x.
// PresentParams: createPresentParams (histogram equalisation, automatic span) vs two cv::calcHist
//               of 512 bins. Target: within 1.5x.
// Rotate:       rotateImage by a quarter turn vs cv::rotate of the infrared and visual planes.
//               Target: within 2x.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include <charls/charls.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "core/formats/alpha/systemimage.h"
#include "legacy/fileformats/CImageBuffer.h"
#include "legacy/measure/CMBox.h"
#include "legacy/measure/CMeasureData.h"
#include "legacy/systemimage/CSystemImage.h"
#include "tests/core/formats/FormatsTestSupport.h"

namespace {

using quarn::formats::alpha::SysImg;
using Bytes = std::vector<std::uint8_t>;

// Pairs each operation of the system image adapter with a plain library or memcpy loop that does
// comparable work on the same size of frame. The encoded frames are built once and shared through
// static locals, while the anchors generate their own pixel arrays with the same size and seed.
// The measuring, presentation and rotation benchmarks load a frame before the timed loop, so
// loading is not part of their figures. The loading benchmarks keep one SysImg and load into it
// again on each pass.
constexpr int kWidth = 640;
constexpr int kHeight = 480;

// The span borrows the bytes without copying them, so the vector must outlive it. The two static
// frames below last until the program ends.
quarn::span<std::uint8_t const> view(Bytes const& bytes) { return {bytes.data(), bytes.size()}; }

// The static local is filled on the first call, and later calls return the same bytes, so repeated
// runs work on identical input.
Bytes const& rawFrame() {
    static Bytes const frame = formatstest::builtFrame(kWidth, kHeight, 1);
    return frame;
}

Bytes const& jpegLsFrame() {
    static Bytes const frame = formatstest::liveFrame(kWidth, kHeight, 1, false, true);
    return frame;
}

void FastJpegLsOurs(benchmark::State& state) {
    SysImg image;
    for (auto _ : state) {
        benchmark::DoNotOptimize(image.loadFffFast(view(jpegLsFrame())));
    }
}

void FastJpegLsAnchor(benchmark::State& state) {
    Bytes const record = formatstest::jpegLsIrRecord(kWidth, kHeight, 1);
    Bytes const visual = formatstest::visualRecord(kWidth, kHeight, 1);
    // Two bytes for each pixel: 640 * 480 * 2 = 614,400 bytes.
    Bytes pixels(std::size_t{kWidth} * kHeight * 2);
    Bytes visualCopy(visual.size());
    for (auto _ : state) {
        charls::jpegls_decoder decoder;
        // The JPEG-LS stream starts 32 bytes into the record, so both the pointer and the length
        // are moved by that much.
        decoder.source(record.data() + 32, record.size() - 32);
        // CharLS needs the source first, then the header, then the decode, since the header
        // supplies the frame's size and bit depth.
        decoder.read_header();
        // The stride is in bytes: 640 * 2 = 1280, which leaves no gap between rows.
        decoder.decode(pixels.data(), pixels.size(), kWidth * 2);
        std::memcpy(visualCopy.data(), visual.data(), visual.size());
        // Nothing reads the copied pixels afterwards, so this barrier keeps the compiler from
        // dropping the writes.
        benchmark::ClobberMemory();
    }
}

void FastRawOurs(benchmark::State& state) {
    SysImg image;
    for (auto _ : state) {
        benchmark::DoNotOptimize(image.loadFffFast(view(rawFrame())));
    }
}

void FastRawAnchor(benchmark::State& state) {
    Bytes copy(rawFrame().size());
    for (auto _ : state) {
        std::memcpy(copy.data(), rawFrame().data(), copy.size());
        benchmark::ClobberMemory();
    }
}

void LoadMemoryOurs(benchmark::State& state) {
    SysImg image;
    for (auto _ : state) {
        benchmark::DoNotOptimize(image.loadImage(view(rawFrame()), true));
    }
}

void LoadMemoryAnchor(benchmark::State& state) {
    for (auto _ : state) {
        VREX::CImageBuffer buffer(0x4A);
        // The buffer takes this array over, so it isn't deleted here and each pass needs a new
        // one. The allocation therefore counts towards the anchor's time.
        auto* copy = new char[rawFrame().size()];
        std::memcpy(copy, rawFrame().data(), rawFrame().size());
        benchmark::DoNotOptimize(buffer.ReadBuffer(copy, static_cast<unsigned int>(rawFrame().size()), 0));
    }
}

// Boxes step diagonally and overlap their neighbours by 60 x 50 pixels. Slot 8 starts at (480,
// 320) and ends at (600, 410), still inside the frame; slot 9 would reach x = 660, and taking that
// region of the matrix would throw.
cv::Rect boxOf(unsigned int slot) {
    return cv::Rect(static_cast<int>(slot) * 60, static_cast<int>(slot) * 40, 120, 90);
}

void Recalc8BoxesOurs(benchmark::State& state) {
    SysImg image;
    image.loadFffFast(view(rawFrame()));
    CMeasureData& measure = *image.getSystemImage().GetMeasureData();
    // Slots count from 1. The positions come from boxOf, so the anchor measures the same
    // rectangles.
    for (unsigned int slot = 1; slot <= 8; ++slot) {
        bool active = false;
        CMBox* box = measure.GetMBox(slot, active);
        cv::Rect const area = boxOf(slot);
        box->SetActive(true);
        box->SetPos(area.x, area.y, area.width, area.height);
    }
    for (auto _ : state) {
        image.recalcMeasure();
        benchmark::ClobberMemory();
    }
}

void Recalc8BoxesAnchor(benchmark::State& state) {
    std::vector<std::uint16_t> counts = formatstest::irCounts(kWidth, kHeight, 1);
    // The matrix wraps the vector's memory without copying, so counts must stay alive and keep its
    // size while signal is in use.
    cv::Mat const signal(kHeight, kWidth, CV_16UC1, counts.data());
    for (auto _ : state) {
        for (unsigned int slot = 1; slot <= 8; ++slot) {
            // This is a view into signal, not a copy; its rows keep the full frame's stride.
            cv::Mat const area = signal(boxOf(slot));
            double low = 0;
            double high = 0;
            cv::Point lowAt;
            cv::Point highAt;
            // The positions of the extremes are asked for as well as their values, which makes
            // this more than a plain range scan.
            cv::minMaxLoc(area, &low, &high, &lowAt, &highAt);
            cv::Scalar mean;
            cv::Scalar deviation;
            cv::meanStdDev(area, mean, deviation);
            benchmark::DoNotOptimize(mean);
        }
    }
}

void PresentParamsOurs(benchmark::State& state) {
    SysImg image;
    image.loadFffFast(view(rawFrame()));
    for (auto _ : state) {
        benchmark::DoNotOptimize(image.createPresentParams(true, quarn::ColorDistribution::histogramEqualization));
    }
}

void PresentParamsAnchor(benchmark::State& state) {
    std::vector<std::uint16_t> counts = formatstest::irCounts(kWidth, kHeight, 1);
    cv::Mat const signal(kHeight, kWidth, CV_16UC1, counts.data());
    int const channels[] = {0};
    int const bins[] = {512};
    // The upper bound is exclusive, so 65536 still takes in the count 65535. Each of the 512 bins
    // spans 128 counts; a count of 20000, for example, falls into bin 156.
    float const range[] = {0.0f, 65536.0f};
    float const* ranges[] = {range};
    cv::Mat histogram;
    for (auto _ : state) {
        // calcHist clears its output by default, so the second pass repeats the work instead of
        // adding to the first.
        for (int pass = 0; pass < 2; ++pass) {
            cv::calcHist(&signal, 1, channels, cv::Mat(), histogram, 1, bins, ranges);
        }
        benchmark::DoNotOptimize(histogram.data);
    }
}

void RotateOurs(benchmark::State& state) {
    SysImg image;
    image.loadFffFast(view(rawFrame()));
    for (auto _ : state) {
        // The image isn't loaded again between passes, so each turn starts from what the previous
        // one left.
        image.rotateImage(quarn::RotationAngle::quarterTurn);
    }
}

void RotateAnchor(benchmark::State& state) {
    std::vector<std::uint16_t> counts = formatstest::irCounts(kWidth, kHeight, 1);
    cv::Mat ir(kHeight, kWidth, CV_16UC1, counts.data());
    cv::Mat visual(kHeight, kWidth, CV_8UC3, cv::Scalar(16, 128, 128));
    cv::Mat irTurned;
    cv::Mat visualTurned;
    for (auto _ : state) {
        cv::rotate(ir, irTurned, cv::ROTATE_90_CLOCKWISE);
        cv::rotate(visual, visualTurned, cv::ROTATE_90_CLOCKWISE);
        // Swapping exchanges matrix headers, not pixels. The first pass allocates a 480 x 640
        // target; after the swap the old 640 x 480 matrix is the target and already has the shape
        // the next turn needs. Later passes thus allocate no new target, and the infrared ones
        // alternately write back into counts.
        std::swap(ir, irTurned);
        std::swap(visual, visualTurned);
        benchmark::ClobberMemory();
    }
}

}  // namespace

// Both halves of a pair share the name before the slash and the time unit, so their figures can be
// compared directly.
BENCHMARK(FastJpegLsOurs)->Name("FastJpegLs/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(FastJpegLsAnchor)->Name("FastJpegLs/anchor")->Unit(benchmark::kMicrosecond);
BENCHMARK(FastRawOurs)->Name("FastRaw/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(FastRawAnchor)->Name("FastRaw/anchor")->Unit(benchmark::kMicrosecond);
BENCHMARK(LoadMemoryOurs)->Name("LoadMemory/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(LoadMemoryAnchor)->Name("LoadMemory/anchor")->Unit(benchmark::kMicrosecond);
BENCHMARK(Recalc8BoxesOurs)->Name("Recalc8Boxes/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(Recalc8BoxesAnchor)->Name("Recalc8Boxes/anchor")->Unit(benchmark::kMicrosecond);
BENCHMARK(PresentParamsOurs)->Name("PresentParams/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(PresentParamsAnchor)->Name("PresentParams/anchor")->Unit(benchmark::kMicrosecond);
BENCHMARK(RotateOurs)->Name("Rotate/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(RotateAnchor)->Name("Rotate/anchor")->Unit(benchmark::kMicrosecond);
