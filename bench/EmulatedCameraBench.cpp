// The emulated camera's live road and one of its settings.
//
// - LiveFrame: the emulated stream unpaced (1,000,000 frames per second), each frame taken
//   inside the image-received callback by the pipeline's updateFromSource into a sink that
//   reads the first and last byte; one iteration is 100 frames. The anchor makes the same 100
//   frames with the FFF simulator alone: updateNextFrame, getFFFData and one memcpy into a
//   reused vector (the hand-over of the frame to the filter; the stream swaps buffers there
//   instead, and reads the NUC and calibration states each cycle). Counters: frames per second, and the
//   latency from a frame's insert time stamp to the sink at p50 and p99 (nanoseconds).
// - LivePacing: 10 s at 60 frames per second; counters: frames (600 expected) and the
//   lateness of each frame's insert against the deadlines k periods apart, placed where the
//   least late frame was on time, at p50 and p99 (microseconds). The anchor is a bare loop that sleeps to the same absolute deadlines.
// - SpotValue: getSync of an emulated spot's value, against simulateValueForPosition called
//   directly plus one promise round trip.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/EmulatorBenchIdentity.h"
#include "core/fff/FFFSimulator.h"
#include "core/filterchain/BinaryDataObject.h"
#include "core/filterchain/Filter.h"
#include "core/filterchain/Pipeline.h"
#include "core/live/Identity.h"
#include "core/live/emulated/EmulatedCamera.h"
#include "core/live/emulated/EmulatedMeasurements.h"
#include "core/live/streaming/Stream.h"

namespace {

using Clock = std::chrono::steady_clock;
using quarn::filterChain::BinaryDataObject;
using quarn::filterChain::DataType;
using quarn::filterChain::FilterResult;
using quarn::filterChain::GenericFilter;
using quarn::filterChain::InputPin;
using quarn::filterChain::Object;

constexpr int kBatchFrames = 100;

// Reads the first and last byte of each frame, keeps its latency since the insert, counts the
// frames and wakes a waiter at each multiple of kBatchFrames.
class LatencySink : public GenericFilter {
public:
    LatencySink() { addInputPin("input", this, {}, {}, DataType::fff); }
    char const* getDescription() const override { return "reads the edges of each frame"; }
    void release() override { delete this; }

    void waitFor(std::uint64_t frames) {
        std::unique_lock<std::mutex> lock(mutex_);
        arrived_.wait(lock, [&] { return count_ >= frames; });
    }
    std::uint64_t count() {
        std::scoped_lock lock(mutex_);
        return count_;
    }
    // Latencies and insert times, kept while recording is on.
    void record(bool on) {
        std::scoped_lock lock(mutex_);
        recording_ = on;
    }
    std::vector<std::int64_t> latencies;  // nanoseconds; read after the stream stopped
    std::vector<quarn::filterChain::FrameId::TimePoint> inserts;
    std::uint32_t sum = 0;

protected:
    FilterResult updateImpl(Object const& object, InputPin const&) override {
        auto const bytes = static_cast<BinaryDataObject const&>(object).getBytes();
        if (!bytes.empty()) sum += bytes.front() + bytes.back();
        auto const now = Clock::now();
        std::scoped_lock lock(mutex_);
        if (recording_) {
            latencies.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(now - object.getFrameId().timeStamp).count());
            inserts.push_back(object.getFrameId().timeStamp);
        }
        if (++count_ % kBatchFrames == 0) arrived_.notify_all();
        return {};
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::uint64_t count_ = 0;
    bool recording_ = false;
};

// An emulated camera whose stream feeds a LatencySink through a pipeline.
struct EmulatedStreamRig {
    explicit EmulatedStreamRig(double rate)
        : camera(calvora::bench::emulatorBenchIdentity()), stream(*camera.getStreams().at(0)) {
        stream.setFrameRate(rate);
        pipeline.addFilter(stream.getSourceFilter());
        pipeline.addFilter(&sink);
        pipeline.connect(stream.getSourceFilter(), &sink);
    }
    ~EmulatedStreamRig() { stream.stop(); }
    void start() {
        stream.start([this] { pipeline.updateFromSource(); }, [](std::error_code) {});
    }

    quarn::live::EmulatedCamera camera;
    quarn::live::streaming::Stream& stream;
    LatencySink sink;
    quarn::filterChain::GenericPipeline pipeline{"bench"};
};

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0.0;
    auto const at = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
    return values[at];
}

void LiveFrame_ours(benchmark::State& state) {
    EmulatedStreamRig rig(1000000.0);
    rig.sink.latencies.reserve(1 << 22);
    rig.start();
    rig.sink.waitFor(kBatchFrames);  // warm: both buffers exist
    rig.sink.record(true);
    std::uint64_t target = rig.sink.count();
    target -= target % kBatchFrames;
    auto const begin = Clock::now();
    for (auto _ : state) {
        target += kBatchFrames;
        rig.sink.waitFor(target);
    }
    auto const seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    rig.sink.record(false);
    rig.stream.stop();
    std::vector<double> latencies(rig.sink.latencies.begin(), rig.sink.latencies.end());
    state.counters["fps"] = static_cast<double>(state.iterations()) * kBatchFrames / seconds;
    state.counters["p50_ns"] = percentile(latencies, 0.5);
    state.counters["p99_ns"] = percentile(latencies, 0.99);
    benchmark::DoNotOptimize(rig.sink.sum);
}
BENCHMARK(LiveFrame_ours)->Name("LiveFrame/ours")->UseRealTime()->Unit(benchmark::kMicrosecond);

void LiveFrame_anchor(benchmark::State& state) {
    quarn::fff::FFFSimulator simulator;
    simulator.create(320, 240);
    std::vector<std::uint8_t> copy;
    auto const begin = Clock::now();
    for (auto _ : state) {
        for (int i = 0; i < kBatchFrames; ++i) {
            simulator.updateNextFrame();
            auto const bytes = simulator.getFFFData();
            copy.resize(bytes.size());
            std::memcpy(copy.data(), bytes.data(), bytes.size());
            benchmark::DoNotOptimize(copy.data());
        }
    }
    auto const seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    state.counters["fps"] = static_cast<double>(state.iterations()) * kBatchFrames / seconds;
}
BENCHMARK(LiveFrame_anchor)->Name("LiveFrame/anchor")->UseRealTime()->Unit(benchmark::kMicrosecond);

constexpr double kPacingRate = 60.0;
constexpr auto kPacingLength = std::chrono::seconds(10);

template <typename TimePoint>
void reportLateness(benchmark::State& state, std::vector<TimePoint> const& times) {
    // The schedule's start is not seen from outside: the deadlines are placed where the least
    // late frame was on time (a late first frame, whose cycle allocates the stream's buffers,
    // is then late instead of making every other frame early).
    double const periodNs = 1e9 / kPacingRate;
    std::vector<double> lateness;  // microseconds
    for (std::size_t k = 0; k < times.size(); ++k) {
        double const since = std::chrono::duration<double, std::nano>(times[k] - times.front()).count();
        lateness.push_back((since - static_cast<double>(k) * periodNs) / 1000.0);
    }
    if (!lateness.empty()) {
        double const onTime = *std::min_element(lateness.begin(), lateness.end());
        for (double& value : lateness) value -= onTime;
    }
    state.counters["frames"] = static_cast<double>(times.size());
    state.counters["late_p50_us"] = percentile(lateness, 0.5);
    state.counters["late_p99_us"] = percentile(lateness, 0.99);
}

void LivePacing_ours(benchmark::State& state) {
    for (auto _ : state) {
        EmulatedStreamRig rig(kPacingRate);
        rig.sink.record(true);
        rig.start();
        std::this_thread::sleep_for(kPacingLength);
        rig.stream.stop();
        reportLateness(state, rig.sink.inserts);
    }
}
BENCHMARK(LivePacing_ours)->Name("LivePacing/ours")->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void LivePacing_anchor(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<Clock::time_point> times;
        auto const start = Clock::now();
        auto const end = start + kPacingLength;
        double const periodNs = 1e9 / kPacingRate;
        for (long long k = 0;; ++k) {
            auto const deadline = start + std::chrono::nanoseconds(static_cast<long long>(static_cast<double>(k) * periodNs));
            if (deadline > end) break;
            std::this_thread::sleep_until(deadline);
            times.push_back(Clock::now());
        }
        reportLateness(state, times);
    }
}
BENCHMARK(LivePacing_anchor)->Name("LivePacing/anchor")->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void SpotValue_ours(benchmark::State& state) {
    quarn::live::EmulatedMeasurements measurements;
    auto const spot = measurements.addSpot().executeSync(quarn::Point{123, 45}).value();
    auto const& value = measurements.value(spot);
    for (auto _ : state) {
        auto result = value.getSync();
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(SpotValue_ours)->Name("SpotValue/ours");

void SpotValue_anchor(benchmark::State& state) {
    quarn::Point const position{123, 45};
    for (auto _ : state) {
        std::promise<quarn::image::ThermalValue> promise;
        auto future = promise.get_future();
        promise.set_value(quarn::live::simulateValueForPosition(position));
        auto result = future.get();
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(SpotValue_anchor)->Name("SpotValue/anchor");

}  // namespace
