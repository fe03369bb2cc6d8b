// Colouring live frames of the emulated camera's 320 × 240 stream on the CPU, per frame.
//
// Ours: a dynamic colorizer over CameraSourcePolicy on the emulated stream, unpaced; the stream
// thread inserts each frame into its source filter and the image callback calls
// render(false), which muxes the frame into the policy's thermal image, demultiplexes it and
// colours it. Only render(false) is timed, in the rendering thread's CPU time (manual time, one
// frame per iteration, the mean of the frames rendered meanwhile), so the simulator's own frame
// making is left out.
// Anchor: the same simulator frames from memory, each inserted into a thermal image of the
// stream's thermal and visual sizes (a new frame id each time) and rendered by a colorizer
// over ThermalImageSourcePolicy, with the automatic scale on as the live source sets it, timed
// the same way. Target 1.2×.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <system_error>
#include <vector>

#include "bench/EmulatorBenchIdentity.h"
#include "bench/LiveRenderLedger.h"
#include "core/fff/FFFSimulator.h"
#include "core/filterchain/Enumerations.h"
#include "core/image/ColorizeFilter.h"
#include "core/image/ColorizerBase.h"
#include "core/image/ThermalImage.h"
#include "core/live/emulated/EmulatedCamera.h"
#include "core/live/streaming/CameraSourcePolicy.h"
#include "core/live/streaming/Stream.h"

namespace {

using calvora::bench::liveRenderThreadSeconds;
using calvora::bench::RenderLedger;

constexpr int kLiveRenderWarmUp = 20;
constexpr int kLiveRenderWidth = 320;
constexpr int kLiveRenderHeight = 240;

void LiveRenderOurs(benchmark::State& state) {
    quarn::live::EmulatedCamera camera(calvora::bench::emulatorBenchIdentity());
    if (camera.connect({}, {})) return state.SkipWithError("the emulator did not connect");
    quarn::live::streaming::Stream& stream = *camera.getStreams().at(0);
    stream.setFrameRate(stream.getMaxFrameRate());
    quarn::image::DynamicColorizer colorizer(
        quarn::image::makeDynamicSourcePolicy<quarn::live::streaming::CameraSourcePolicy>(stream),
        quarn::filterChain::DeviceType::cpu);
    RenderLedger ledger;
    std::error_code const started = stream.start(
        [&] {
            double const begin = liveRenderThreadSeconds();
            bool const rendered = colorizer.render(false) != nullptr;
            ledger.add(liveRenderThreadSeconds() - begin, rendered);
        },
        [](std::error_code) {});
    if (started) return state.SkipWithError("the stream did not start");
    // The first frames fill the image and make the buffers.
    RenderLedger::Totals seen = ledger.waitBeyond(kLiveRenderWarmUp);
    for (auto _ : state) {
        RenderLedger::Totals const now = ledger.waitBeyond(seen.frames);
        state.SetIterationTime((now.spent - seen.spent) / static_cast<double>(now.frames - seen.frames));
        seen = now;
    }
    stream.stop();
    if (ledger.failures() != 0) state.SkipWithError("a live frame did not render");
}

void LiveRenderAnchor(benchmark::State& state) {
    quarn::fff::FFFSimulator simulator;
    simulator.create(kLiveRenderWidth, kLiveRenderHeight);
    std::vector<std::vector<std::uint8_t>> frames;
    for (int i = 0; i < kLiveRenderWarmUp; ++i) {
        simulator.updateNextFrame();
        auto const bytes = simulator.getFFFData();
        frames.emplace_back(bytes.begin(), bytes.end());
    }
    quarn::image::ThermalImage image;
    // The emulated stream's geometry: its frames carry a visual picture of the thermal size.
    quarn::Size const size{kLiveRenderWidth, kLiveRenderHeight};
    image.create(size, size);
    quarn::image::ThermalImageColorizer colorizer(image, quarn::filterChain::DeviceType::cpu);
    colorizer.colorizeFilter->setAutoScale(true);
    for (auto const& frame : frames) {
        if (image.insert(frame) || colorizer.render(false) == nullptr) return state.SkipWithError("a frame did not render");
    }
    std::size_t next = 0;
    for (auto _ : state) {
        auto const& frame = frames[next++ % frames.size()];
        double const begin = liveRenderThreadSeconds();
        // A new frame id each time, so the filters do not skip a repeated frame.
        bool const rendered = !image.insert(frame) && colorizer.render(false) != nullptr;
        state.SetIterationTime(liveRenderThreadSeconds() - begin);
        if (!rendered) return state.SkipWithError("a frame did not render");
    }
}

}  // namespace

BENCHMARK(LiveRenderOurs)->Name("LiveRender320x240/ours")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(LiveRenderAnchor)->Name("LiveRender320x240/anchor")->UseManualTime()->Unit(benchmark::kMillisecond);
