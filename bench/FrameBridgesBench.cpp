// The filters between frames and buffers, on 640 x 480 frames of the default format:
// - Demux: a frame into the demultiplexer with a frame, an infrared and a visual CPU output, two
//   frames in turn so that every update attaches its buffers anew, against memcpy of the
//   infrared pixels (the outputs do no pixel work, so ours is a small fraction); the
//   "allocations" counter counts heap allocations per frame;
// - Framegrabber: a u16c1 buffer of a new identity copied into the frame's infrared pixels,
//   against memcpy of the same pixels; the "allocations" counter counts heap allocations per
//   frame once the first copy is done (it must stay 0);
// - Mux: FFF bytes of a new identity through the multiplexer's fff input, against the format's
//   loadFffFast of the same bytes.
// On a busy machine run with --benchmark_repetitions=15 --benchmark_enable_random_interleaving=true.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/CountingAllocator.h"
#include "core/filterchain/BinaryDataObject.h"
#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/filters/FakeSinkFilter.h"
#include "core/filterchain/filters/FormatDemuxFilter.h"
#include "core/filterchain/filters/FormatFramegrabberFilter.h"
#include "core/filterchain/filters/FormatMuxFilter.h"
#include "core/formats/Format.h"
#include "core/formats/FormatFactory.h"
#include "core/formats/Frame.h"
#include "tests/core/filterchain/AlphaFrames.h"

namespace {

namespace fc = quarn::filterChain;

constexpr int kBridgeWidth = 640;
constexpr int kBridgeHeight = 480;
constexpr std::size_t kBridgeIrBytes = std::size_t(kBridgeWidth) * kBridgeHeight * 2;

void memcpyBridgeAnchor(benchmark::State& state) {
    std::vector<std::uint8_t> const source(kBridgeIrBytes, 0x5A);
    std::vector<std::uint8_t> target(kBridgeIrBytes);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), kBridgeIrBytes);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
}

fc::FilterPtr connectedSink(fc::OutputPin* output, benchmark::State& state) {
    fc::FilterPtr sink(fc::FakeSinkFilter::create());
    if (output == nullptr || !output->connect(sink->getPin("input"))) state.SkipWithError("no connection");
    return sink;
}

void DemuxOurs(benchmark::State& state) {
    std::unique_ptr<quarn::formats::Format> const first =
        fc::test::alphaFormat(fc::test::alphaFff(kBridgeWidth, kBridgeHeight, 1), fc::toFrameIdNow(1));
    std::unique_ptr<quarn::formats::Format> const second =
        fc::test::alphaFormat(fc::test::alphaFff(kBridgeWidth, kBridgeHeight, 2), fc::toFrameIdNow(2));
    fc::FilterPtr created(fc::FormatDemuxFilter::create());
    auto& demux = dynamic_cast<fc::FormatDemuxFilter&>(*created);
    fc::FilterPtr const frameSink =
        connectedSink(demux.addOutput("Frame", fc::DeviceType::undefined, fc::DataType::frameObject), state);
    fc::FilterPtr const irSink = connectedSink(demux.addOutput("IR", fc::DeviceType::cpu, fc::DataType::ir), state);
    fc::FilterPtr const visualSink =
        connectedSink(demux.addOutput("Visual", fc::DeviceType::cpu, fc::DataType::visual), state);
    quarn::formats::Frame const* frames[] = {first->getFrame(), second->getFrame()};
    std::size_t turn = 0;
    std::size_t const before = calvora::bench::heapAllocations.load();
    for (auto _ : state) {
        if (!fc::isSuccess(demux.getInputPin()->receive(*frames[turn]))) state.SkipWithError("refused");
        turn ^= 1u;
    }
    state.counters["allocations"] = benchmark::Counter(double(calvora::bench::heapAllocations.load() - before),
                                                       benchmark::Counter::kAvgIterations);
}
BENCHMARK(DemuxOurs)->Name("Demux/ours")->Unit(benchmark::kMicrosecond);

void DemuxAnchor(benchmark::State& state) { memcpyBridgeAnchor(state); }
BENCHMARK(DemuxAnchor)->Name("Demux/anchor")->Unit(benchmark::kMicrosecond);

void FramegrabberOurs(benchmark::State& state) {
    std::unique_ptr<quarn::formats::Format> const format =
        fc::test::alphaFormat(fc::test::alphaFff(kBridgeWidth, kBridgeHeight, 1), fc::toFrameIdNow(1));
    fc::FilterPtr created(fc::FormatFramegrabberFilter::create());
    auto& grabber = dynamic_cast<fc::FormatFramegrabberFilter&>(*created);
    grabber.setFormatType(fc::DataType::ir);
    grabber.setInline(true);
    fc::FilterPtr const bufferSink = connectedSink(dynamic_cast<fc::OutputPin*>(grabber.getPin("output Buffer")), state);
    fc::FilterPtr const frameSink = connectedSink(dynamic_cast<fc::OutputPin*>(grabber.getPin("output Format")), state);
    auto& bufferIn = dynamic_cast<fc::InputPin&>(*grabber.getPin("input Buffer"));
    auto& frameIn = dynamic_cast<fc::InputPin&>(*grabber.getPin("input Format"));
    fc::CPUBuffer pixels = fc::test::alphaIrPixels(kBridgeWidth, kBridgeHeight, 3);
    quarn::formats::Frame& frame = *format->getFrame();
    std::uint64_t index = 0;
    auto const copyOnce = [&] {
        pixels.setFrameIndex(++index);
        (void)bufferIn.receive(pixels);
        return fc::isSuccess(frameIn.receiveInline(frame));
    };
    if (!copyOnce()) state.SkipWithError("refused");
    std::size_t const before = calvora::bench::heapAllocations.load();
    for (auto _ : state) {
        if (!copyOnce()) state.SkipWithError("refused");
    }
    state.counters["allocations"] = benchmark::Counter(double(calvora::bench::heapAllocations.load() - before),
                                                       benchmark::Counter::kAvgIterations);
}
BENCHMARK(FramegrabberOurs)->Name("Framegrabber/ours")->Unit(benchmark::kMicrosecond);

void FramegrabberAnchor(benchmark::State& state) { memcpyBridgeAnchor(state); }
BENCHMARK(FramegrabberAnchor)->Name("Framegrabber/anchor")->Unit(benchmark::kMicrosecond);

std::vector<std::uint8_t> const& bridgeFff() {
    static std::vector<std::uint8_t> const bytes = fc::test::alphaFff(kBridgeWidth, kBridgeHeight, 1);
    return bytes;
}

void MuxOurs(benchmark::State& state) {
    std::unique_ptr<quarn::formats::Format> const format = quarn::formats::FormatFactory::instance().createDefault();
    fc::FormatMuxFilter mux(*format);
    fc::InputPin* input = mux.addInput("input fff", fc::DataType::fff);
    fc::FilterPtr const sink = connectedSink(mux.getOutputPin(), state);
    fc::BinaryDataObject frame = fc::BinaryDataObject::attachTo(bridgeFff());
    std::uint64_t index = 0;
    for (auto _ : state) {
        frame.setFrameId(fc::toFrameIdNow(++index));
        if (!fc::isSuccess(input->receive(frame))) state.SkipWithError("refused");
    }
}
BENCHMARK(MuxOurs)->Name("Mux/ours")->Unit(benchmark::kMicrosecond);

void MuxAnchor(benchmark::State& state) {
    std::unique_ptr<quarn::formats::Format> const format = quarn::formats::FormatFactory::instance().createDefault();
    std::uint64_t index = 0;
    for (auto _ : state) {
        if (format->loadFffFast(bridgeFff(), fc::toFrameIdNow(++index))) state.SkipWithError("refused");
    }
}
BENCHMARK(MuxAnchor)->Name("Mux/anchor")->Unit(benchmark::kMicrosecond);

}  // namespace
