// The accessory device wrapper's hot paths against their anchors:
// - decoding one stored 39,852-byte thermal frame into a NativeThermalImage, against
//   cv::rotate (90 degrees clockwise) and convertTo with scale 4 on the already gathered
//   160 x 120 plane;
// - the device path: 200 stored frame packets through processDataReceivedFromDevice in
//   1,024-byte messages, as the simulated accessory sends them, to a delegate's
//   TWPDeviceDidReceiveFrame, against the same messages through one inproc PUSH/PULL pair into
//   a loop that only copies them;
// - and, without an anchor, the simulated accessory's frame interval over 100 frames (mean and
//   spread in milliseconds).
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/core/mat.hpp>

#include <algorithm>
#include <cstddef>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <zmq.hpp>

#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/Device.h"
#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/ImageFormats/NativeThermalImage.h"
#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/Simulation.h"
#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/TransportCommunicator.h"
#include "modules/kestrodevicewrapper/source/implementation/protected/StoredTestFrames.h"
#include "tests/modules/kestrodevicewrapper/implementation/DeviceWrapperTestSupport.h"
#include "tests/modules/kestrodevicewrapper/implementation/StoredFramePackets.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kDeviceBenchFrames = 200;
constexpr size_t kDeviceBenchPiece = 1024;

void deviceBenchDecodeOurs(benchmark::State& state) {
    const TWPDeviceWrapper::StoredTestFrame& stored = TWPDeviceWrapper::storedTestFrame(0);
    for (auto _ : state) {
        TWPDeviceWrapper::NativeThermalImage image(stored.thermal, stored.thermalLength, 160, 120, false, 0, 0);
        benchmark::DoNotOptimize(image.pixelData());
    }
}

void deviceBenchDecodeAnchor(benchmark::State& state) {
    const TWPDeviceWrapper::StoredTestFrame& stored = TWPDeviceWrapper::storedTestFrame(0);
    // The sensor plane gathered from its line packets beforehand (two packets of 80 words a row).
    cv::Mat plane(120, 160, CV_16U);
    for (int row = 0; row < 120; ++row) {
        for (int half = 0; half < 2; ++half) {
            std::memcpy(plane.ptr<uint16_t>(row) + 80 * half, stored.thermal + (2 * row + half) * 164 + 4, 160);
        }
    }
    cv::Mat turned, scaled;
    for (auto _ : state) {
        cv::rotate(plane, turned, cv::ROTATE_90_CLOCKWISE);
        turned.convertTo(scaled, CV_16U, 4);
        benchmark::DoNotOptimize(scaled.data);
    }
}

// The 1,024-byte messages of 200 frame packets as the simulated accessory sends them: its stored
// pairs in turn, each with the metadata it writes, each packet cut on its own.
struct DeviceBenchFrameMessages {
    std::vector<Bytes> messages;
    std::vector<size_t> frameEnds;  // the index after each frame's last message
    size_t bytes = 0;
};

const DeviceBenchFrameMessages& deviceBenchFrameMessages() {
    static const DeviceBenchFrameMessages stream = [] {
        DeviceBenchFrameMessages out;
        for (const Bytes& packet : dwtest::storedFramePackets(kDeviceBenchFrames)) {
            for (size_t at = 0; at < packet.size(); at += kDeviceBenchPiece) {
                const size_t end = std::min(packet.size(), at + kDeviceBenchPiece);
                out.messages.emplace_back(packet.begin() + static_cast<std::ptrdiff_t>(at),
                                          packet.begin() + static_cast<std::ptrdiff_t>(end));
            }
            out.frameEnds.push_back(out.messages.size());
            out.bytes += packet.size();
        }
        return out;
    }();
    return stream;
}

// Counts frames and lets the benchmark wait for a number of them.
class DeviceBenchFrameCounter final : public TWPDeviceWrapper::DeviceCallbackDelegate {
public:
    void TWPDeviceDidReceiveFrame(const TWPDeviceWrapper::Frame& frame) override {
        benchmark::DoNotOptimize(frame.thermalImage.pixelData());
        {
            std::scoped_lock lock(mutex_);
            ++frames_;
            arrivals_.push_back(std::chrono::steady_clock::now());
        }
        changed_.notify_all();
    }
    bool waitFor(size_t frames) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return frames_ >= frames; });
    }
    bool waitForConnection() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return connected_; });
    }
    std::vector<std::chrono::steady_clock::time_point> arrivals() const {
        std::scoped_lock lock(mutex_);
        return arrivals_;
    }

    void TWPDeviceDidConnect(const TWPDeviceWrapper::DeviceInformation&) override {
        {
            std::scoped_lock lock(mutex_);
            connected_ = true;
        }
        changed_.notify_all();
    }
    void TWPDeviceDidDisconnect() override {}
    void TWPDeviceBatteryVoltageDidChange(float, int) override {}
    void TWPDeviceBatteryChargingStateDidChange(TWPDeviceWrapper::BatteryChargingState::Value) override {}
    void TWPDeviceDidReceiveFirmwareUpgradeStatusUpdate(const std::string&,
                                                        TWPDeviceWrapper::FirmwareUpgradeStatusUpdateType::Value) override {}
    void TWPDeviceDidReceiveForceFFCCallback(bool) override {}
    void TWPDeviceDidReceiveAutoFFCCallback(bool) override {}
    void TWPDeviceDidReceiveGainModeCallback(int) override {}
    void TWPDeviceDidReceiveDebugCallback(const std::string&) override {}
    void TWPDeviceDidReceiveUVCCallback(bool, int) override {}

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool connected_ = false;
    size_t frames_ = 0;
    std::vector<std::chrono::steady_clock::time_point> arrivals_;
};

// A channel's socket drops what does not fit (the accessory's pace never fills it), so at most
// four frames are in flight, as many as fit in the socket's queue.
void deviceBenchPathOurs(benchmark::State& state) {
    constexpr size_t inFlight = 4;
    const DeviceBenchFrameMessages& stream = deviceBenchFrameMessages();
    TWPDeviceWrapper::Device device;
    DeviceBenchFrameCounter counter;
    device.addCallbackDelegate(&counter);
    auto& transport = device.transportCommunicator();
    transport.notifyOfProtocolTransportAvailabilityChange(true);
    auto& channel = transport.getProtocolChannel(TWPDeviceWrapper::TransportProtocolType::frame);
    size_t delivered = 0;
    for (auto _ : state) {
        size_t message = 0;
        for (size_t frame = 0; frame < kDeviceBenchFrames; ++frame) {
            if (frame >= inFlight && !counter.waitFor(delivered + frame - inFlight + 1)) break;
            for (; message < stream.frameEnds[frame]; ++message) {
                const Bytes& piece = stream.messages[message];
                transport.processDataReceivedFromDevice(piece.data(), piece.size(), channel);
            }
        }
        delivered += kDeviceBenchFrames;
        if (!counter.waitFor(delivered)) {
            state.SkipWithError("frames lost");
            break;
        }
    }
    device.removeCallbackDelegate(&counter);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.bytes));
}

// The same messages through one inproc PUSH/PULL pair to a loop that copies each into a buffer.
void deviceBenchPathAnchor(benchmark::State& state) {
    const DeviceBenchFrameMessages& stream = deviceBenchFrameMessages();
    zmq::context_t context(1);
    zmq::socket_t pull(context, zmq::socket_type::pull);
    zmq::socket_t push(context, zmq::socket_type::push);
    pull.set(zmq::sockopt::linger, 0);
    push.set(zmq::sockopt::linger, 0);
    pull.bind("inproc://deviceBenchAnchor");
    push.connect("inproc://deviceBenchAnchor");
    std::mutex mutex;
    std::condition_variable changed;
    size_t received = 0;
    std::thread loop([&] {
        Bytes copy(kDeviceBenchPiece);
        zmq::message_t message;
        while (pull.recv(message, zmq::recv_flags::none)) {
            if (message.size() == 0) return;
            std::memcpy(copy.data(), message.data(), message.size());
            benchmark::DoNotOptimize(copy.data());
            {
                std::scoped_lock lock(mutex);
                received += message.size();
            }
            changed.notify_all();
        }
    });
    size_t expected = 0;
    for (auto _ : state) {
        for (const Bytes& piece : stream.messages) {
            push.send(zmq::const_buffer(piece.data(), piece.size()), zmq::send_flags::none);
        }
        expected += stream.bytes;
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return received >= expected; });
    }
    push.send(zmq::const_buffer(nullptr, 0), zmq::send_flags::none);
    loop.join();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.bytes));
}

// The simulated accessory's pace: 100 intervals between delivered frames.
void deviceBenchFrameInterval(benchmark::State& state) {
    for (auto _ : state) {
        TWPDeviceWrapper::Device device;
        DeviceBenchFrameCounter counter;
        device.addCallbackDelegate(&counter);
        {
            TWPDeviceWrapper::Simulation simulation(device);
            simulation.connectDevice();
            if (!counter.waitForConnection()) {
                state.SkipWithError("no connection");
                break;
            }
            device.startFrameCapture();
            const bool complete = counter.waitFor(101);
            device.stopFrameCapture();
            simulation.disconnectDevice();
            if (!complete) {
                state.SkipWithError("frames stopped");
                break;
            }
        }
        device.removeCallbackDelegate(&counter);
        const auto arrivals = counter.arrivals();
        double sum = 0, squares = 0;
        for (size_t i = 1; i <= 100; ++i) {
            const double ms = std::chrono::duration<double, std::milli>(arrivals[i] - arrivals[i - 1]).count();
            sum += ms;
            squares += ms * ms;
        }
        const double mean = sum / 100;
        state.counters["mean_ms"] = mean;
        state.counters["spread_ms"] = std::sqrt(std::max(0.0, squares / 100 - mean * mean));
    }
}

}  // namespace

BENCHMARK(deviceBenchDecodeOurs)->Name("DeviceWrapperDecode/ours");
BENCHMARK(deviceBenchDecodeAnchor)->Name("DeviceWrapperDecode/anchor");
BENCHMARK(deviceBenchPathOurs)->Name("DeviceWrapperPath200Frames/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(deviceBenchPathAnchor)->Name("DeviceWrapperPath200Frames/anchor")->Unit(benchmark::kMillisecond);
BENCHMARK(deviceBenchFrameInterval)->Name("DeviceWrapperSimulatedFrameInterval")->Iterations(1)->Unit(benchmark::kSecond);
