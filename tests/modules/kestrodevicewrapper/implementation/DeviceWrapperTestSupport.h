#pragma once
// Shared by the device wrapper's tests: a logger that records what the wrapper logs, a device
// delegate that records every event, a transport delegate that records the device's outbound
// bytes, packets of the sled side made with the packet library, and the plain decoding of a raw
// thermal frame that the tests compare the wrapper's images with.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/Device.h"
#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/DeviceCallbackDelegate.h"
#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/ImageFormats/Frame.h"
#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/LogDispatcher.h"
#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/TransportCommunicator.h"
#include "modules/kestrodevicewrapper/source/implementation/protected/TransportCommunicatorImplementation.h"
#include "modules/kestrodevicewrapper/source/twp/TWProtocol/TWProtocolConfigPacketParser.h"
#include "modules/kestrodevicewrapper/source/twp/TWProtocol/TWProtocolFramePacketParser.h"
#include "tests/support/Eventually.h"

namespace TWPDeviceWrapper {

// The device's and the transport's implementations, kept off their public faces.
struct DeviceTestAccess {
    static DeviceImplementation& implementation(Device& device) { return device.implementation(); }
};
struct TransportCommunicatorTestAccess {
    static TransportCommunicatorImplementation& implementation(TransportCommunicator& transport) {
        return transport.implementation();
    }
};

}  // namespace TWPDeviceWrapper

namespace dwtest {

inline TWPDeviceWrapper::DeviceImplementation& implementationOf(TWPDeviceWrapper::Device& device) {
    return TWPDeviceWrapper::DeviceTestAccess::implementation(device);
}
inline TWPDeviceWrapper::TransportCommunicatorImplementation& implementationOf(
    TWPDeviceWrapper::TransportCommunicator& transport) {
    return TWPDeviceWrapper::TransportCommunicatorTestAccess::implementation(transport);
}

using Bytes = std::vector<uint8_t>;
using quarn::testing::eventually;

// ---------------------------------------------------------------------------------------------
struct LogEntry {
    TWPDeviceWrapper::LogLevel::Value level;
    std::string file;
    std::string function;
    int line;
    std::string message;
};

// Registered with the dispatcher while it lives.
class LogRecorder final : public TWPDeviceWrapper::Logger {
public:
    LogRecorder() { TWPDeviceWrapper::LogDispatcher::getInstance().addLogger(this); }
    ~LogRecorder() override { TWPDeviceWrapper::LogDispatcher::getInstance().removeLogger(this); }
    LogRecorder(const LogRecorder&) = delete;
    LogRecorder& operator=(const LogRecorder&) = delete;

    void logMessage(TWPDeviceWrapper::LogLevel::Value level, const char* file, const char* function, int line,
                    std::thread::id, const char* message) override {
        std::scoped_lock lock(mutex_);
        entries_.push_back({level, file, function, line, message});
    }

    std::vector<LogEntry> with(const std::string& text) const {
        std::scoped_lock lock(mutex_);
        std::vector<LogEntry> found;
        for (const LogEntry& entry : entries_) {
            if (entry.message.find(text) != std::string::npos) found.push_back(entry);
        }
        return found;
    }
    size_t count(const std::string& text) const { return with(text).size(); }

private:
    mutable std::mutex mutex_;
    std::vector<LogEntry> entries_;
};

// ---------------------------------------------------------------------------------------------
// The simulated accessory sleeps 103.092 ms after each frame, so its frames come at most 9.7 a
// second (the bound leaves room for timer jitter). A load only slows them down, so tests check
// this bound alone; how close to it the frames come is measured in the device wrapper's
// benchmark.
constexpr double kFastestSimulatedFrameRate = 10.5;

// One decoded frame as a delegate saw it.
struct SeenFrame {
    size_t width;
    size_t height;
    std::vector<uint16_t> pixels;
    Bytes telemetry;
    size_t visualLength;
    TWPDeviceWrapper::FFCState::Value ffcState;
    TWPDeviceWrapper::ShutterState::Value shutterState;
    float shutterTemperature;
    std::chrono::steady_clock::time_point arrival;
};

// Records every event in order (by name) and its values. Thread-safe reads.
class RecordingDelegate final : public TWPDeviceWrapper::DeviceCallbackDelegate {
public:
    void TWPDeviceDidConnect(const TWPDeviceWrapper::DeviceInformation& information) override {
        if (onConnect) onConnect(information);
        record("connect", [&] { connections_.push_back(information); });
    }
    void TWPDeviceDidDisconnect() override { record("disconnect", [] {}); }
    void TWPDeviceDidReceiveFrame(const TWPDeviceWrapper::Frame& frame) override {
        const auto& thermal = frame.thermalImage;
        SeenFrame seen{thermal.imageWidth(),
                       thermal.imageHeight(),
                       std::vector<uint16_t>(thermal.pixelData(), thermal.pixelData() + thermal.imageWidth() * thermal.imageHeight()),
                       Bytes(thermal.telemetryData(), thermal.telemetryData() + TWPDeviceWrapper::NativeThermalImage::kTelemetryLength),
                       frame.visualImage.pixelDataLength(),
                       frame.ffcState,
                       frame.shutterState,
                       frame.shutterTemperature,
                       std::chrono::steady_clock::now()};
        if (onFrame) onFrame(frame);
        record("frame", [&] {
            if (keepFrames) frames_.push_back(std::move(seen));
            ++frameCount_;
        });
    }
    void TWPDeviceBatteryVoltageDidChange(float volts, int percent) override {
        record("voltage", [&] { voltages_.emplace_back(volts, percent); });
    }
    void TWPDeviceBatteryChargingStateDidChange(TWPDeviceWrapper::BatteryChargingState::Value state) override {
        record("charging", [&] { chargingStates_.push_back(state); });
    }
    void TWPDeviceDidReceiveFirmwareUpgradeStatusUpdate(const std::string& status,
                                                        TWPDeviceWrapper::FirmwareUpgradeStatusUpdateType::Value type) override {
        record("firmware", [&] { firmware_.emplace_back(status, type); });
    }
    void TWPDeviceDidReceiveForceFFCCallback(bool done) override { option("forceFFC", done ? "1" : "0"); }
    void TWPDeviceDidReceiveAutoFFCCallback(bool enabled) override { option("autoFFC", enabled ? "1" : "0"); }
    void TWPDeviceDidReceiveGainModeCallback(int highGain) override { option("gainMode", std::to_string(highGain)); }
    void TWPDeviceDidReceiveDebugCallback(const std::string& text) override {
        if (onDebug) onDebug(text);
        option("debug", text);
    }
    void TWPDeviceDidReceiveUVCCallback(bool accepted, int value) override {
        option("uvc", std::string(accepted ? "1," : "0,") + std::to_string(value));
    }

    // Waits (with the generous deadline) until the predicate holds over this recorder.
    bool waitFor(const std::function<bool(const RecordingDelegate&)>& predicate) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, quarn::testing::generousDeadline, [&] { return predicate(*this); });
    }
    template <typename Read>
    auto read(Read&& reader) const {
        std::scoped_lock lock(mutex_);
        return reader(*this);
    }
    size_t countOf(const std::string& event) const {
        std::scoped_lock lock(mutex_);
        return countLocked(event);
    }
    size_t countLocked(const std::string& event) const { return static_cast<size_t>(std::count(events_.begin(), events_.end(), event)); }
    // Waits for a number of events of one name.
    bool waitForCount(const std::string& event, size_t count) const {
        return waitFor([&](const RecordingDelegate& self) { return self.countLocked(event) >= count; });
    }

    // Read under the lock (through read/waitFor), or after the device stopped calling.
    std::vector<std::string> events_;
    std::vector<TWPDeviceWrapper::DeviceInformation> connections_;
    std::vector<SeenFrame> frames_;
    size_t frameCount_ = 0;
    std::vector<std::pair<float, int>> voltages_;
    std::vector<TWPDeviceWrapper::BatteryChargingState::Value> chargingStates_;
    std::vector<std::pair<std::string, TWPDeviceWrapper::FirmwareUpgradeStatusUpdateType::Value>> firmware_;
    std::vector<std::pair<std::string, std::string>> options_;

    // Set before the delegate is added; called on the device's loop thread.
    bool keepFrames = true;
    std::function<void(const TWPDeviceWrapper::Frame&)> onFrame;
    std::function<void(const TWPDeviceWrapper::DeviceInformation&)> onConnect;
    std::function<void(const std::string&)> onDebug;

private:
    template <typename Change>
    void record(const char* event, Change&& change) {
        {
            std::scoped_lock lock(mutex_);
            events_.push_back(event);
            change();
        }
        changed_.notify_all();
    }
    void option(const char* name, const std::string& value) {
        record("option", [&] { options_.emplace_back(name, value); });
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
};

// ---------------------------------------------------------------------------------------------
// A hang guard only: the device and the dispatcher answer within milliseconds on an idle machine.
constexpr std::chrono::seconds kHangGuard{10};

// A point where the threads that reach it wait until the test opens it, so that a thread stays
// inside a callback for as long as the test needs.
class Gate {
public:
    void pass() {
        std::unique_lock lock(mutex_);
        reached_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }
    // Whether a thread reached the gate within the hang guard.
    bool waitUntilReached() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kHangGuard, [this] { return reached_; });
    }
    void open() {
        std::scoped_lock lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool reached_ = false;  // guarded by mutex_
    bool open_ = false;     // guarded by mutex_
};

// ---------------------------------------------------------------------------------------------
// A transport delegate that keeps the device's outbound bytes (config and fileIO), for tests
// that look at what the device sent.
class TransportSpy final : public TWPDeviceWrapper::TransportCommunicatorCallbackDelegate {
public:
    void outboundDataReadyForTransport(const void* data, size_t length, TWPDeviceWrapper::TransportProtocolType::Value channel) override {
        std::scoped_lock lock(mutex_);
        auto& bytes = channel == TWPDeviceWrapper::TransportProtocolType::config ? config_ : fileIO_;
        bytes.append(static_cast<const char*>(data), length);
    }
    void frameStreamControlRequest(bool start) override {
        std::scoped_lock lock(mutex_);
        frameRequests_.push_back(start);
    }
    // How often the text stands in the configuration bytes sent so far.
    size_t configCount(const std::string& text) const {
        std::scoped_lock lock(mutex_);
        size_t n = 0;
        for (size_t at = config_.find(text); at != std::string::npos; at = config_.find(text, at + 1)) ++n;
        return n;
    }
    std::vector<bool> frameRequests() const {
        std::scoped_lock lock(mutex_);
        return frameRequests_;
    }
    // The configuration bytes sent so far, for the order of the packets.
    std::string configText() const {
        std::scoped_lock lock(mutex_);
        return config_;
    }

private:
    mutable std::mutex mutex_;
    std::string config_;
    std::string fileIO_;
    std::vector<bool> frameRequests_;
};

// Adds a transport delegate and returns once the device's loop has applied it (the public
// operation only posts the request).
inline void addTransportDelegateAndWait(TWPDeviceWrapper::Device& device,
                                        TWPDeviceWrapper::TransportCommunicatorCallbackDelegate& delegate) {
    dwtest::implementationOf(device.transportCommunicator()).postCallbackDelegateRequest(true, &delegate, true);
}

// ---------------------------------------------------------------------------------------------
// Packets of the sled side, as the packet library writes them.
class SledPacketWriter {
public:
    SledPacketWriter() {
        TWProtocolParserResetState(&state_);
        state_.outgoingBufferWriteCallbackFunction = [](void* owner, const uint8_t* bytes, size_t length,
                                                        TWProtocolPacketProtocolType) {
            auto& out = *static_cast<Bytes*>(owner);
            out.insert(out.end(), bytes, bytes + length);
            return static_cast<int32_t>(length);
        };
    }

    // The pairs as a null-terminated pointer list.
    Bytes config(const char* type, std::vector<TWProtocolMixedTypeKeyValuePair> pairs) {
        std::vector<TWProtocolMixedTypeKeyValuePair*> list;
        for (auto& pair : pairs) list.push_back(&pair);
        list.push_back(nullptr);
        Bytes wire;
        TWProtocol_configPacketParser_writePacketToOutputBuffer(&wire, type, list.data(), &state_);
        return wire;
    }

    Bytes frame(const Bytes& thermal, const Bytes& visual, std::vector<TWProtocolMixedTypeKeyValuePair> metadata) {
        std::vector<TWProtocolMixedTypeKeyValuePair*> list;
        for (auto& pair : metadata) list.push_back(&pair);
        list.push_back(nullptr);
        Bytes wire;
        TWProtocol_framePacketParser_writeFrameToOutputBuffer(&wire, thermal.data(), thermal.size(), visual.data(),
                                                              visual.size(), list.data(), &state_);
        return wire;
    }

    // A frame packet without a metadata part, its header written here word by word: magic,
    // version, total length, thermal, visual and metadata lengths, the CRC-32 of those.
    static Bytes frameWithoutMetadata(const Bytes& thermal, const Bytes& visual) {
        const uint32_t words[6] = {TWPROTOCOL_FRAME_PACKET_MAGIC, 1, static_cast<uint32_t>(thermal.size() + visual.size()),
                                   static_cast<uint32_t>(thermal.size()), static_cast<uint32_t>(visual.size()), 0};
        Bytes wire;
        auto put = [&wire](uint32_t word) {
            for (int i = 0; i < 4; ++i) wire.push_back(static_cast<uint8_t>(word >> (8 * i)));
        };
        for (const uint32_t word : words) put(word);
        put(zcrc32(0, wire.data(), wire.size()));
        wire.insert(wire.end(), thermal.begin(), thermal.end());
        wire.insert(wire.end(), visual.begin(), visual.end());
        return wire;
    }

private:
    TWProtocolAggregateParserState state_{};
};

inline TWProtocolMixedTypeKeyValuePair textPair(const char* key, const char* value) {
    return TWProtocol_GetMixedTypeKeyValuePairWithStringValue(key, value);
}
inline TWProtocolMixedTypeKeyValuePair numberPair(const char* key, double value) {
    return TWProtocol_GetMixedTypeKeyValuePairWithNumberValue(key, value);
}
inline TWProtocolMixedTypeKeyValuePair booleanPair(const char* key, bool value) {
    return TWProtocol_GetMixedTypeKeyValuePairWithBooleanValue(key, value ? 1 : 0);
}

// ---------------------------------------------------------------------------------------------
// The raw layout of a sensor of width x height, written from a sensor image (row by row) as the
// layout describes it: line packets with a 4-byte header, two a row for width 160, then the
// telemetry.
inline Bytes rawThermalFrame(const std::vector<uint16_t>& sensor, size_t width, size_t height, bool bigEndian,
                             const Bytes& telemetry) {
    const size_t pixelsPerPacket = width == 160 ? 80 : width;
    Bytes raw;
    for (size_t packet = 0; packet < sensor.size() / pixelsPerPacket; ++packet) {
        for (int i = 0; i < 4; ++i) raw.push_back(static_cast<uint8_t>(0xA0 + i));
        for (size_t i = 0; i < pixelsPerPacket; ++i) {
            const uint16_t word = sensor[packet * pixelsPerPacket + i];
            const uint8_t low = static_cast<uint8_t>(word), high = static_cast<uint8_t>(word >> 8);
            raw.push_back(bigEndian ? high : low);
            raw.push_back(bigEndian ? low : high);
        }
    }
    (void)height;
    raw.insert(raw.end(), telemetry.begin(), telemetry.end());
    return raw;
}

// The plain decoding of a raw frame: output (r, c) = 4 x the sensor word at row H - 1 - c,
// column r, kept to 16 bits; the output is H wide and W high.
inline std::vector<uint16_t> plainThermalDecode(const uint8_t* raw, size_t width, size_t height, bool bigEndian) {
    const size_t pixelsPerPacket = width == 160 ? 80 : width;
    const size_t packetLength = 4 + 2 * pixelsPerPacket;
    auto sensorWord = [&](size_t row, size_t column) {
        const size_t index = row * width + column;
        const uint8_t* at = raw + (index / pixelsPerPacket) * packetLength + 4 + 2 * (index % pixelsPerPacket);
        return bigEndian ? static_cast<uint16_t>(at[0] << 8 | at[1]) : static_cast<uint16_t>(at[1] << 8 | at[0]);
    };
    std::vector<uint16_t> out(width * height);
    for (size_t r = 0; r < width; ++r) {
        for (size_t c = 0; c < height; ++c) out[r * height + c] = static_cast<uint16_t>(sensorWord(height - 1 - c, r) * 4u);
    }
    return out;
}

inline uint32_t telemetryCounter(const Bytes& telemetry) {
    return static_cast<uint32_t>(telemetry[44]) | static_cast<uint32_t>(telemetry[45]) << 8 |
           static_cast<uint32_t>(telemetry[46]) << 16 | static_cast<uint32_t>(telemetry[47]) << 24;
}

}  // namespace dwtest
