// The accessory camera's processing on the CPU with two threads, as the stream runs it for one
// frame of a type-0 camera: the IR chain (120 x 160 up to 480 x 640), the DC chain (a 1440 x
// 1080 JPEG decoded and turned upright) and the FFF image built from both. The DC chain is
// measured against libjpeg-turbo decoding the same JPEG plus cv::rotate; the whole frame has
// the camera's 9 frames a second (111 ms) as its budget. Also: the emulated camera's connect,
// to connected with its calibration.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include <opencv2/core.hpp>

#include "core/fff/FffBuilder.h"
#include "core/fff/FffDefaults.h"
#include "core/filterchain/Buffer.h"
#include "core/live/kestro/KestroCamera.h"
#include "core/live/kestro/KestroPipeline.h"
#include "tests/support/JpegAlone.h"

namespace {

using quarn::filterChain::DeviceType;
using quarn::live::KestroPipeline;
using quarn::live::KestroType;

// One synthetic frame, a 16-bit thermal image and a colour JPEG, feeds the image benchmarks. Those
// that use a KestroPipeline share a single instance that is warmed up on first use, so its filter
// history carries over from one benchmark to the next. getImage and getDC return pointers to
// buffers that the caller does not free, and createFff combines the two with default basic and
// fusion data. The libjpeg-turbo baseline uses the frame without the pipeline, and the connect
// benchmark uses neither.
constexpr int kSensorWidth = 120;
constexpr int kSensorHeight = 160;

// Builds both images in the constructor from one seeded generator, so each run of a given build
// sees the same input. The vectors are declared below the constructor but are already initialised
// when its body runs.
struct KestroBenchFrame {
    KestroBenchFrame() {
        std::mt19937 random(76);
        std::uniform_int_distribution<int> noise(-40, 40);
        for (int y = 0; y < kSensorHeight; ++y) {
            for (int x = 0; x < kSensorWidth; ++x) {
                // Values run from 8000 - 40 = 7960 to 8000 + 20 * 119 + 10 * 159 + 40 = 12010, so
                // they fit 16 bits.
                thermal.push_back(static_cast<std::uint16_t>(8000 + 20 * x + 10 * y + noise(random)));
            }
        }
        // Landscape, as the chain expects before it turns the picture: 1440 x 1080 becomes 1080 x
        // 1440.
        int const width = 1440;
        int const height = 1080;
        std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * height * 3);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                unsigned char* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
                // The divisors keep the first two ramps inside a byte: 1439 / 6 = 239 and 1079 / 5
                // = 215.
                p[0] = static_cast<unsigned char>(x / 6);
                p[1] = static_cast<unsigned char>(y / 5);
                p[2] = static_cast<unsigned char>((x + y) / 10 + (random() % 16));
            }
        }
        quarn::testing::jpegalone::EncodeJob job{rgb.data(), width, height, 3, JCS_RGB, 85, nullptr, 0, nullptr, 0};
        // If encoding fails, jpeg stays empty and jpegLength() returns 0.
        if (quarn::testing::jpegalone::encodeRaw(&job)) jpeg.assign(job.out, job.out + job.size);
        std::free(job.out);
    }

    // The 16-bit samples seen as bytes in host order. Callers therefore pass a row stride of 2 *
    // 120 = 240 bytes.
    std::uint8_t const* pixels() const { return reinterpret_cast<std::uint8_t const*>(thermal.data()); }
    int jpegLength() const { return static_cast<int>(jpeg.size()); }

    std::vector<std::uint16_t> thermal;
    std::vector<std::uint8_t> jpeg;
};

KestroBenchFrame const& kestroBenchFrame() {
    static KestroBenchFrame const frame;
    return frame;
}

// A type-0 pipeline on the CPU whose multi-frame filters have filled their history.
KestroPipeline& kestroBenchPipeline() {
    // Held by a raw pointer for the life of the process, so no pipeline destructor runs during
    // static destruction at exit.
    static KestroPipeline* pipeline = [] {
        // This OpenCV setting is global, not tied to the pipeline, and it is applied only when the
        // pipeline is first made.
        cv::setNumThreads(2);
        auto* made = new KestroPipeline();
        // The pipeline has to be set up before the first getImage call below.
        made->setupPipeline(KestroType::seriesC, DeviceType::cpu);
        for (int i = 0; i < 8; ++i) {
            made->getImage(kestroBenchFrame().pixels(), 2 * kSensorWidth, kSensorWidth, kSensorHeight);
        }
        return made;
    }();
    return *pipeline;
}

void KestroIrChain(benchmark::State& state) {
    KestroPipeline& pipeline = kestroBenchPipeline();
    KestroBenchFrame const& frame = kestroBenchFrame();
    for (auto _ : state) {
        // The same frame goes in each time, so the filters work on a full but unchanging history.
        benchmark::DoNotOptimize(pipeline.getImage(frame.pixels(), 2 * kSensorWidth, kSensorWidth, kSensorHeight));
    }
}

void KestroDcChainOurs(benchmark::State& state) {
    KestroPipeline& pipeline = kestroBenchPipeline();
    KestroBenchFrame const& frame = kestroBenchFrame();
    for (auto _ : state) {
        benchmark::DoNotOptimize(pipeline.getDC(frame.jpeg.data(), frame.jpegLength(), frame.jpegLength(), 1));
    }
}

void KestroDcChainAnchor(benchmark::State& state) {
    // Set here as well, because this benchmark may run alone and never creates the pipeline.
    cv::setNumThreads(2);
    KestroBenchFrame const& frame = kestroBenchFrame();
    // Lives outside the loop so that cv::rotate can reuse its memory: size and type stay the same,
    // and only the first iteration allocates.
    cv::Mat upright;
    for (auto _ : state) {
        quarn::testing::jpegalone::DecodeJob job{frame.jpeg.data(), frame.jpeg.size(), 1, JCS_RGB, nullptr, 0, 0, 0};
        quarn::testing::jpegalone::decodeRaw(&job);
        // The Mat only wraps job.out, without copying or owning it. The rotation must therefore
        // finish before the free below.
        cv::Mat const decoded(static_cast<int>(job.height), static_cast<int>(job.width), CV_8UC3, job.out);
        cv::rotate(decoded, upright, cv::ROTATE_90_CLOCKWISE);
        benchmark::DoNotOptimize(upright.data);
        std::free(job.out);
    }
}

void KestroCreateFff(benchmark::State& state) {
    KestroPipeline& pipeline = kestroBenchPipeline();
    KestroBenchFrame const& frame = kestroBenchFrame();
    // Both chains run once ahead of the loop, so that only the building of the FFF image is timed.
    quarn::filterChain::Buffer const* ir = pipeline.getImage(frame.pixels(), 2 * kSensorWidth, kSensorWidth, kSensorHeight);
    // The IR sink's buffer stays valid until the next IR run; the DC run does not touch it.
    quarn::filterChain::Buffer const* visual = pipeline.getDC(frame.jpeg.data(), frame.jpegLength(), frame.jpegLength(), 1);
    if (ir == nullptr || visual == nullptr) {
        state.SkipWithError("the pipelines gave no image");
        return;
    }
    // Matches the IR chain's output, four times the sensor size on each side: 4 * 120 by 4 * 160.
    BASIC_IMAGE_DATA_T const basic = quarn::fff::createDefaultBasicData(quarn::Size{480, 640});
    FUSION_DATA_T const fusion = quarn::fff::createDefaultFusionData(basic);
    std::vector<std::uint8_t> storage;
    for (auto _ : state) {
        // Handing the previous result back in lets createFff reuse its allocation, and the
        // assignment gives storage a defined content again after the move.
        storage = quarn::fff::createFff("Kestro", ir, visual, &basic, &fusion, std::move(storage));
        benchmark::DoNotOptimize(storage.data());
    }
}

void KestroWholeFrame(benchmark::State& state) {
    KestroPipeline& pipeline = kestroBenchPipeline();
    KestroBenchFrame const& frame = kestroBenchFrame();
    BASIC_IMAGE_DATA_T const basic = quarn::fff::createDefaultBasicData(quarn::Size{480, 640});
    FUSION_DATA_T const fusion = quarn::fff::createDefaultFusionData(basic);
    std::vector<std::uint8_t> storage;
    for (auto _ : state) {
        auto const* ir = pipeline.getImage(frame.pixels(), 2 * kSensorWidth, kSensorWidth, kSensorHeight);
        auto const* visual = pipeline.getDC(frame.jpeg.data(), frame.jpegLength(), frame.jpegLength(), 1);
        // Uses both images before the next iteration calls getImage, which ends the validity of
        // the ir buffer.
        storage = quarn::fff::createFff("Kestro", ir, visual, &basic, &fusion, std::move(storage));
        benchmark::DoNotOptimize(storage.data());
    }
}

void KestroEmulatedConnect(benchmark::State& state) {
    quarn::live::Identity identity;
    identity.communicationInterface = quarn::live::CommunicationInterface::emulator;
    identity.cameraType = quarn::live::CameraType::kestro;
    quarn::import::ConnectParameters parameters;
    parameters.timeout = std::chrono::milliseconds(5000);
    for (auto _ : state) {
        state.PauseTiming();
        // Each iteration connects a newly made camera, with its construction outside the measured
        // time.
        auto camera = std::make_unique<quarn::live::KestroCamera>(identity);
        state.ResumeTiming();
        // The result of connect converts to true on failure.
        if (camera->connect(parameters, {})) state.SkipWithError("the emulated camera did not connect");
        state.PauseTiming();
        // Destroyed explicitly while the timer is paused. Left to the end of the scope, the
        // teardown would run after ResumeTiming and be counted.
        camera.reset();
        state.ResumeTiming();
    }
}

}  // namespace

BENCHMARK(KestroIrChain)->Name("KestroIrChain")->Unit(benchmark::kMillisecond);
BENCHMARK(KestroDcChainOurs)->Name("KestroDcChain/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(KestroDcChainAnchor)->Name("KestroDcChain/anchor")->Unit(benchmark::kMillisecond);
BENCHMARK(KestroCreateFff)->Name("KestroCreateFff")->Unit(benchmark::kMillisecond);
BENCHMARK(KestroWholeFrame)->Name("KestroWholeFrame")->Unit(benchmark::kMillisecond);
// The fixed count stops the library from choosing the number of connects by measured time, which
// leaves out the paused construction and teardown.
BENCHMARK(KestroEmulatedConnect)->Name("KestroEmulatedConnect")->Unit(benchmark::kMillisecond)->Iterations(5);
