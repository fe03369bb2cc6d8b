// A Device and its simulated accessory end to end: connection, battery, frames at the
// simulation's pace, options, reboots, firmware upgrades and packet corruption. Frame pace and
// the reboot delay are real time; the tests wait on conditions.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/Device.h"
#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/Simulation.h"
#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/TransportCommunicator.h"
#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/ZMQSocketEventLoop.h"
#include "modules/kestrodevicewrapper/source/implementation/protected/SimulationImplementation.h"
#include "modules/kestrodevicewrapper/source/implementation/protected/SimulationLink.h"
#include "modules/kestrodevicewrapper/source/implementation/protected/StoredTestFrames.h"
#include "tests/modules/kestrodevicewrapper/implementation/DeviceWrapperTestSupport.h"

namespace TWPDeviceWrapper {

struct SimulationTestAccess {
    static SimulationImplementation& implementation(Simulation& simulation) { return simulation.implementation(); }
};

}  // namespace TWPDeviceWrapper

namespace {

using dwtest::RecordingDelegate;
using TWPDeviceWrapper::BatteryChargingState;
using TWPDeviceWrapper::CommunicationDirection;
using TWPDeviceWrapper::Device;
using TWPDeviceWrapper::DeviceOperatingMode;
using TWPDeviceWrapper::FirmwareUpgradeStatusUpdateType;
using TWPDeviceWrapper::Simulation;
using TWPDeviceWrapper::TransportPacketComponent;
using TWPDeviceWrapper::TransportProtocolType;

constexpr auto kFrameBurst = std::chrono::milliseconds(1200);  // more than ten frame periods

// A device with a recording delegate and a connected simulation.
struct SimulatedDevice {
    explicit SimulatedDevice(bool connect = true) {
        device.addCallbackDelegate(&delegate);
        if (connect) connectAndWait();
    }
    ~SimulatedDevice() { device.removeCallbackDelegate(&delegate); }

    void connectAndWait() {
        const size_t connections = delegate.countOf("connect");
        simulation.connectDevice();
        EXPECT_TRUE(delegate.waitForCount("connect", connections + 1));
    }
    size_t frames() const { return delegate.read([](const RecordingDelegate& d) { return d.frameCount_; }); }
    // Whether, once frames already on their way have landed, no frame arrives over a span of
    // more than ten frame periods.
    bool framesStayQuiet() const {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const size_t before = frames();
        std::this_thread::sleep_for(kFrameBurst);
        return frames() == before;
    }

    Device device;
    RecordingDelegate delegate;
    Simulation simulation{device};
};

// Each loop takes its stop address right after the endpoints it serves: the main loop's twelve,
// its stop, the camera loop's two, its stop.
TEST(DeviceSimulation, EachLoopsStopAddressFollowsItsOwnEndpoints) {
    zmq::context_t context;
    const uint32_t first = TWPDeviceWrapper::socketAddressCounter.load();
    {
        TWPDeviceWrapper::SimulationImplementation simulation(
            context, std::make_unique<TWPDeviceWrapper::ByteStreamLink>(
                         [](const uint8_t*, size_t, TransportProtocolType::Value) {}, [] {}));
        ASSERT_EQ(TWPDeviceWrapper::socketAddressCounter.load(), first + 16);
        const auto taken = [&](const std::string& base, uint32_t number) {
            zmq::socket_t probe(context, zmq::socket_type::pull);
            try {
                probe.bind(base + std::to_string(number));
                return false;
            } catch (const zmq::error_t& error) {
                return error.num() == EADDRINUSE;
            }
        };
        EXPECT_TRUE(taken("inproc://ZMQSocketEventLoop_SimulationImplementation_", first + 12));
        EXPECT_TRUE(taken("inproc://SimulationImplementation_rebootSignalReceiverSocket", first + 13));
        EXPECT_TRUE(taken("inproc://SimulationImplementation_cameraLoopKeepalive", first + 14));
        EXPECT_TRUE(taken("inproc://ZMQSocketEventLoop_SimulationCameraLoop_", first + 15));
    }
}

// A link change that throws on the simulation's main loop (a device whose transport refuses
// it) reaches the waiting caller as an exception instead of leaving it waiting for ever, and
// leaves the link as it was: a retry while the refusal lasts fails again rather than being
// taken for a change already made.
TEST(DeviceSimulation, ALinkChangeThatFailsIsReportedToTheWaitingCaller) {
    struct RefusingLink final : TWPDeviceWrapper::SimulationLink {
        explicit RefusingLink(std::shared_ptr<std::atomic<bool>> refusing) : refusing_(std::move(refusing)) {}
        void sendToHost(const uint8_t*, size_t, TransportProtocolType::Value) override {}
        void setReachable(TWPDeviceWrapper::TransportCommunicatorCallbackDelegate&, bool) override {
            if (refusing_->load()) throw std::runtime_error("the transport queue is full");
        }
        void dropFromAccessory(TWPDeviceWrapper::TransportCommunicatorCallbackDelegate&) override {}
        void leave(TWPDeviceWrapper::TransportCommunicatorCallbackDelegate&) override {}
        std::shared_ptr<std::atomic<bool>> refusing_;
    };
    struct Step {
        bool up;
        bool refused;
        bool linkUpAfter;
    };
    const Step steps[] = {
        {true, true, false},  {true, true, false},  // a failed connect, then its retry
        {true, false, true},                        // the refusal ends: connected
        {false, true, true},  {false, true, true},  // a failed disconnect, then its retry
    };
    auto refusing = std::make_shared<std::atomic<bool>>(false);
    // Kept on the heap: a call that never returns keeps using them, so they are left alive then.
    auto* context = new zmq::context_t;
    auto* simulation =
        new TWPDeviceWrapper::SimulationImplementation(*context, std::make_unique<RefusingLink>(refusing));
    for (size_t i = 0; i < std::size(steps); ++i) {
        const Step& step = steps[i];
        refusing->store(step.refused);
        auto outcome = std::make_shared<std::promise<std::exception_ptr>>();
        std::future<std::exception_ptr> returned = outcome->get_future();
        std::thread([simulation, outcome, up = step.up] {
            try {
                simulation->applyConnectionStatus(up);
                outcome->set_value(nullptr);
            } catch (...) {
                outcome->set_value(std::current_exception());
            }
        }).detach();
        ASSERT_EQ(returned.wait_for(std::chrono::seconds(10)), std::future_status::ready)
            << "step " << i << ": the call never returned";
        const std::exception_ptr thrown = returned.get();
        ASSERT_EQ(static_cast<bool>(thrown), step.refused) << "step " << i;
        if (thrown) {
            EXPECT_THROW(std::rethrow_exception(thrown), std::runtime_error) << "step " << i;
        }
        EXPECT_EQ(simulation->isLinkUp(), step.linkUpAfter) << "step " << i;
    }
    delete simulation;
    delete context;
}

TEST(DeviceSimulation, ConnectReportsSledInformationAndBatteryAndReplaysThemToLaterDelegates) {
    SimulatedDevice sim;
    ASSERT_TRUE(sim.delegate.waitForCount("charging", 1));
    sim.delegate.read([](const RecordingDelegate& d) {
        ASSERT_EQ(d.connections_.size(), 1u);
        const auto& info = d.connections_[0];
        EXPECT_EQ(info.serialNumberBoard, "SIM SNB");
        EXPECT_EQ(info.partNumberBoard, "SIM PNB");
        EXPECT_EQ(info.versionBoard, "SIM VB");
        EXPECT_EQ(info.serialNumberCorelet, "SIM SNC");
        EXPECT_EQ(info.versionCorelet, "SIM VC");
        EXPECT_EQ(info.coreletQR, "");
        EXPECT_EQ(info.versionTallowinFactoryESW, "SIM TFESW");
        EXPECT_EQ(info.versionTallowinOperationalESW, "SIM TOESW");
        EXPECT_EQ(info.versionTallowinUpdaterESW, "SIM TUESW");
        EXPECT_EQ(info.versionTallowinAPI, "SIM TAPI");
        EXPECT_EQ(info.gitRevision, "SIM GR");
        EXPECT_EQ(info.operatingMode, DeviceOperatingMode::FACTORY);
        ASSERT_EQ(d.voltages_.size(), 1u);
        EXPECT_FLOAT_EQ(d.voltages_[0].first, 4.2f);
        EXPECT_EQ(d.voltages_[0].second, 100);
        EXPECT_EQ(d.chargingStates_, std::vector<BatteryChargingState::Value>{BatteryChargingState::NO_CHARGING});
    });

    RecordingDelegate late;
    sim.device.addCallbackDelegate(&late);
    // Brought up to date before the call returned, in this order.
    EXPECT_EQ(late.read([](const RecordingDelegate& d) { return d.events_; }),
              (std::vector<std::string>{"connect", "voltage", "charging"}));
    sim.device.removeCallbackDelegate(&late);
}

TEST(DeviceSimulation, BatteryChangesOfTheSimulationReachTheDelegates) {
    dwtest::LogRecorder log;
    SimulatedDevice sim;
    ASSERT_TRUE(sim.delegate.waitForCount("charging", 1));
    sim.simulation.setBatteryVoltage(3.8f);
    sim.simulation.setBatteryChargingState(3);
    // The simulated accessory knows states 0 to 4: any other is offered as invalid, which is not sent.
    sim.simulation.setBatteryChargingState(12);
    sim.simulation.setBatteryChargingState(7);
    sim.simulation.setBatteryChargingState(4);
    ASSERT_TRUE(sim.delegate.waitForCount("charging", 3));
    ASSERT_TRUE(sim.delegate.waitForCount("voltage", 2));
    sim.delegate.read([](const RecordingDelegate& d) {
        EXPECT_EQ(d.voltages_.back().second, 50);
        EXPECT_EQ(d.chargingStates_, (std::vector<BatteryChargingState::Value>{BatteryChargingState::NO_CHARGING,
                                                                              BatteryChargingState::CHARGING_SMART_PHONE,
                                                                              BatteryChargingState::FAULT}));
    });
    EXPECT_EQ(log.count("SLED: Attempted to send an invalid battery charging state! Doing nothing"), 2u);
}

TEST(DeviceSimulation, FramesArriveAtThePaceWithTheStoredPixelsUntilCaptureStops) {
    SimulatedDevice sim;
    sim.simulation.setFFCState(TWPDeviceWrapper::FFCState::VALID_IMG);
    sim.simulation.setShutterState(TWPDeviceWrapper::ShutterState::FFC);
    sim.simulation.setShutterTemperature(300.5f);
    sim.device.startFrameCapture();
    ASSERT_TRUE(sim.delegate.waitForCount("frame", 1));
    const auto start = std::chrono::steady_clock::now();
    const size_t first = sim.frames();
    ASSERT_TRUE(sim.delegate.waitFor([&](const RecordingDelegate& d) {
        return std::chrono::steady_clock::now() - start >= std::chrono::seconds(3) && d.frameCount_ > first;
    }));
    const auto span = std::chrono::duration<double>(sim.delegate.read([](const RecordingDelegate& d) {
                                                        return d.frames_.back().arrival;
                                                    }) - sim.delegate.read([&](const RecordingDelegate& d) {
                                                        return d.frames_[first - 1].arrival;
                                                    }))
                          .count();
    const double rate = static_cast<double>(sim.frames() - first) / span;
    EXPECT_LE(rate, dwtest::kFastestSimulatedFrameRate);

    sim.delegate.read([](const RecordingDelegate& d) {
        for (const dwtest::SeenFrame& frame : d.frames_) {
            ASSERT_EQ(frame.width, 120u);
            ASSERT_EQ(frame.height, 160u);
            const uint32_t counter = dwtest::telemetryCounter(frame.telemetry);
            ASSERT_GE(counter, 1u);
            ASSERT_LE(counter, 40u);
            const TWPDeviceWrapper::StoredTestFrame& stored = TWPDeviceWrapper::storedTestFrame(counter - 1);
            EXPECT_EQ(frame.pixels, dwtest::plainThermalDecode(stored.thermal, 160, 120, false)) << counter;
            EXPECT_EQ(frame.visualLength, stored.visualLength);
        }
        // The controls set before capture reach the later frames' metadata.
        EXPECT_EQ(d.frames_.back().ffcState, TWPDeviceWrapper::FFCState::VALID_IMG);
        EXPECT_EQ(d.frames_.back().shutterState, TWPDeviceWrapper::ShutterState::FFC);
        EXPECT_EQ(d.frames_.back().shutterTemperature, 300.5f);
        // Consecutive frames carry consecutive stored pairs.
        const auto& frames = d.frames_;
        const uint32_t a = dwtest::telemetryCounter(frames[frames.size() - 2].telemetry);
        const uint32_t b = dwtest::telemetryCounter(frames.back().telemetry);
        EXPECT_EQ(b, a % 40 + 1);
    });

    sim.device.stopFrameCapture();
    EXPECT_TRUE(sim.framesStayQuiet());
}

TEST(DeviceSimulation, DisconnectReportsAndClearsTheConnectedState) {
    SimulatedDevice sim;
    sim.simulation.disconnectDevice();
    ASSERT_TRUE(sim.delegate.waitForCount("disconnect", 1));
    RecordingDelegate late;
    sim.device.addCallbackDelegate(&late);
    EXPECT_TRUE(late.read([](const RecordingDelegate& d) { return d.events_; }).empty());
    sim.device.removeCallbackDelegate(&late);
    // Plugged in again, the accessory introduces itself again.
    sim.connectAndWait();
}

TEST(DeviceSimulation, BlockingOperationsInsideCallbacksAreRefusedAndChangeNothing) {
    SimulatedDevice sim;
    RecordingDelegate other;
    std::atomic<bool> tried{false};
    std::string refusal;
    sim.delegate.onFrame = [&](const TWPDeviceWrapper::Frame&) {
        if (tried.exchange(true)) return;
        try {
            sim.device.addCallbackDelegate(&other);
        } catch (const std::runtime_error& error) {
            refusal = error.what();
        }
    };
    sim.device.startFrameCapture();
    ASSERT_TRUE(sim.delegate.waitForCount("frame", 2));
    EXPECT_EQ(refusal,
              "Attempt to perform a blocking Device method on a DeviceCallbackDelegate callback!Aborting due to imminent "
              "deadlock");
    sim.device.stopFrameCapture();
    sim.simulation.setBatteryVoltage(4.0f);
    ASSERT_TRUE(sim.delegate.waitForCount("voltage", 2));
    EXPECT_TRUE(other.read([](const RecordingDelegate& d) { return d.events_; }).empty());
}

// A device with a recording delegate and a connected simulation that the test may destroy,
// even inside a device callback.
struct DeviceWithOwnedSimulation {
    DeviceWithOwnedSimulation() {
        device.addCallbackDelegate(&delegate);
        simulation->connectDevice();
        EXPECT_TRUE(delegate.waitForCount("connect", 1));
    }
    ~DeviceWithOwnedSimulation() {
        simulation.reset();
        device.removeCallbackDelegate(&delegate);
    }

    Device device;
    RecordingDelegate delegate;
    std::unique_ptr<Simulation> simulation = std::make_unique<Simulation>(device);
};

// A simulation destroyed inside a device callback (on the device's loop) still leaves the
// device's transport delegates, so the device never calls it afterwards.
TEST(DeviceSimulation, ASimulationDestroyedInsideACallbackLeavesTheTransportDelegates) {
    dwtest::LogRecorder log;
    DeviceWithOwnedSimulation sim;
    Device& device = sim.device;
    RecordingDelegate& delegate = sim.delegate;
    std::unique_ptr<Simulation>& simulation = sim.simulation;
    std::atomic<bool> destroyed{false};
    delegate.onFrame = [&](const TWPDeviceWrapper::Frame&) {
        if (!destroyed.exchange(true)) simulation.reset();
    };
    device.startFrameCapture();
    ASSERT_TRUE(delegate.waitForCount("frame", 1));
    ASSERT_TRUE(destroyed.load());
    EXPECT_EQ(log.count("Failure while destroying a simulation"), 0u);
    // Outbound bytes now find no transport delegate instead of the destroyed simulation.
    device.setOptions("doFFC,1");
    EXPECT_TRUE(dwtest::eventually(
        [&] { return log.count("attempted to dispatch outbound data, but there are no callback delegates registered") >= 1; }));
}

// A transport delegate that keeps every dispatch it gets, in order: outbound bytes as they came,
// frame stream requests as "frame:1" or "frame:0". onDispatch runs on the device's loop thread
// after each one.
class DispatchLog final : public TWPDeviceWrapper::TransportCommunicatorCallbackDelegate {
public:
    void outboundDataReadyForTransport(const void* data, size_t length, TransportProtocolType::Value) override {
        record(std::string(static_cast<const char*>(data), length));
    }
    void frameStreamControlRequest(bool start) override { record(start ? "frame:1" : "frame:0"); }
    std::vector<std::string> dispatches() const {
        std::scoped_lock lock(mutex_);
        return dispatches_;
    }
    bool saw(const std::string& text) const {
        std::scoped_lock lock(mutex_);
        for (const std::string& d : dispatches_) {
            if (d.find(text) != std::string::npos) return true;
        }
        return false;
    }

    std::function<void()> onDispatch;  // set before the delegate is added

private:
    void record(std::string dispatch) {
        {
            std::scoped_lock lock(mutex_);
            dispatches_.push_back(std::move(dispatch));
        }
        if (onDispatch) onDispatch();
    }

    mutable std::mutex mutex_;
    std::vector<std::string> dispatches_;
};

// Inside one dispatch, the fourth of eight transports leaves (and, as an application tearing its
// transport down does, ends the simulation too), while the second brings in a ninth. The one that
// left is not called again, not even by the rest of that dispatch; the newcomer is called from
// the next dispatch on; every other transport gets every dispatch once.
TEST(DeviceSimulation, TransportsThatLeaveOrJoinInsideADispatchChangeOnlyWhatComesAfter) {
    for (const bool endSimulation : {true, false}) {
        SCOPED_TRACE(endSimulation ? "leaves and ends the simulation" : "leaves");
        // One array: its elements lie in address order, the order of a dispatch. It outlives the
        // device, so that a failed assertion leaves no transport registered after it is gone.
        std::array<DispatchLog, 9> transports;
        DeviceWithOwnedSimulation sim;
        Device& device = sim.device;
        std::unique_ptr<Simulation>& simulation = sim.simulation;
        DispatchLog& joining = transports[1];
        DispatchLog& leaving = transports[3];
        DispatchLog& newcomer = transports[8];
        std::atomic<bool> armed{false};
        std::atomic<bool> left{false};
        joining.onDispatch = [&] {
            if (!armed.load() || left.load()) return;
            dwtest::implementationOf(device.transportCommunicator()).postCallbackDelegateRequest(true, &newcomer, true);
        };
        leaving.onDispatch = [&] {
            if (!armed.load() || left.exchange(true)) return;
            device.transportCommunicator().removeCallbackDelegate(&leaving);
            if (endSimulation) simulation.reset();
        };
        for (size_t i = 0; i < 8; ++i) dwtest::addTransportDelegateAndWait(device, transports[i]);

        armed = true;
        device.setOptions("palette,iron");
        ASSERT_TRUE(dwtest::eventually([&] { return left.load(); }));
        device.setOptions("doFFC,1");
        device.startFrameCapture();
        // The newcomer is the last of every dispatch: once it saw both, so did the others.
        ASSERT_TRUE(dwtest::eventually([&] { return newcomer.saw("doFFC") && newcomer.saw("frame:1"); }));
        for (DispatchLog& transport : transports) {
            dwtest::implementationOf(device.transportCommunicator())
                .postCallbackDelegateRequest(false, &transport, true);
        }

        const std::vector<std::string> all = transports[0].dispatches();
        for (size_t i : {1u, 2u, 4u, 5u, 6u, 7u}) {
            SCOPED_TRACE(i);
            EXPECT_EQ(transports[i].dispatches(), all);
        }
        // The leaving dispatch was the last one for the transport that left and the one before
        // the first for the newcomer.
        std::vector<std::string> joined = leaving.dispatches();
        ASSERT_FALSE(joined.empty());
        const std::vector<std::string> after = newcomer.dispatches();
        joined.insert(joined.end(), after.begin(), after.end());
        EXPECT_EQ(joined, all);
        EXPECT_FALSE(leaving.saw("doFFC"));
        if (!endSimulation) {
            EXPECT_TRUE(sim.delegate.waitForCount("option", 2));
        }
    }
}

TEST(DeviceSimulation, OptionsReachTheSledAndItsAnswersReachTheirCallbacks) {
    SimulatedDevice sim;
    dwtest::TransportSpy spy;
    dwtest::addTransportDelegateAndWait(sim.device, spy);
    struct Case {
        std::function<void(Device&)> send;
        const char* wire;
        std::pair<std::string, std::string> answer;
    };
    const Case cases[] = {
        {[](Device& d) { d.setAutoFFCEnabled(false); }, R"("option":"autoFFC","value":false)", {"autoFFC", "0"}},
        {[](Device& d) { d.setAutoFFCEnabled(true); }, R"("option":"autoFFC","value":true)", {"autoFFC", "1"}},
        {[](Device& d) { d.forceFFC(); }, R"("option":"doFFC","value":true)", {"forceFFC", "1"}},
        {[](Device& d) { d.setGainMode(true); }, R"("option":"gainMode","value":true)", {"gainMode", "1"}},
        {[](Device& d) { d.setGainMode(false); }, R"("option":"gainMode","value":false)", {"gainMode", "0"}},
        // The simulated accessory answers every other option with the number -1.
        {[](Device& d) { d.setOptions("uvcCtrl,40000"); }, R"("option":"uvcCtrl","value":"40000")", {"uvc", "0,-1"}},
        {[](Device& d) { d.setOptions("palette,iron"); }, R"("option":"debugCommand","value":"palette,iron")", {"debug", "-1"}},
    };
    size_t answers = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wire);
        c.send(sim.device);
        ASSERT_TRUE(sim.delegate.waitForCount("option", ++answers));
        EXPECT_EQ(sim.delegate.read([](const RecordingDelegate& d) { return d.options_.back(); }), c.answer);
        EXPECT_EQ(spy.configCount(c.wire), 1u);
    }
    sim.device.transportCommunicator().removeCallbackDelegate(&spy);

    // A flag option asked with a text, as another phone might write it: a text is no flag, and
    // the echo is false (not a byte of the text's address).
    dwtest::SledPacketWriter writer;  // the packet is the same whichever side writes it
    const dwtest::Bytes request =
        writer.config("setOption", {dwtest::textPair("option", "autoFFC"), dwtest::textPair("value", "yes")});
    TWPDeviceWrapper::SimulationTestAccess::implementation(sim.simulation)
        .outboundDataReadyForTransport(request.data(), request.size(), TransportProtocolType::config);
    ASSERT_TRUE(sim.delegate.waitForCount("option", ++answers));
    EXPECT_EQ(sim.delegate.read([](const RecordingDelegate& d) { return d.options_.back(); }),
              (std::pair<std::string, std::string>("autoFFC", "0")));
}

TEST(DeviceSimulation, RebootIntoUpgradeAnswersFirstThenDropsTheLinkAndBootsASecondLater) {
    SimulatedDevice sim;
    EXPECT_EQ(sim.device.rebootDevice(DeviceOperatingMode::UPGRADE), DeviceOperatingMode::UPGRADE);
    ASSERT_TRUE(sim.delegate.waitForCount("disconnect", 1));
    const auto down = std::chrono::steady_clock::now();
    ASSERT_TRUE(sim.delegate.waitForCount("connect", 2));
    EXPECT_GE(std::chrono::steady_clock::now() - down, std::chrono::milliseconds(900));
    EXPECT_EQ(sim.delegate.read([](const RecordingDelegate& d) { return d.connections_.back().operatingMode; }),
              DeviceOperatingMode::UPGRADE);
}

// The reboot delay is a plain sleep on the camera loop: a simulation destroyed while it runs
// returns only once the second has passed since the reboot was asked for.
TEST(DeviceSimulation, DestructionDuringARebootReturnsOnlyAfterTheRebootDelay) {
    Device device;
    RecordingDelegate delegate;
    device.addCallbackDelegate(&delegate);
    auto simulation = std::make_unique<Simulation>(device);
    simulation->connectDevice();
    ASSERT_TRUE(delegate.waitForCount("connect", 1));
    // Two frames: the camera loop has settled into its cycle.
    device.startFrameCapture();
    ASSERT_TRUE(delegate.waitForCount("frame", 2));
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(device.rebootDevice(DeviceOperatingMode::UPGRADE), DeviceOperatingMode::UPGRADE);
    ASSERT_TRUE(delegate.waitForCount("disconnect", 1));
    // Answered by the main loop after it handled the reboot, whose message to the camera loop
    // thus leaves before the destructor's stop does.
    simulation->setCorruptionSeed(1);
    simulation.reset();
    const auto gone = std::chrono::steady_clock::now();
    EXPECT_GE(gone - asked, std::chrono::seconds(1));
    EXPECT_LT(gone - asked, std::chrono::seconds(30));  // hang guard
    device.removeCallbackDelegate(&delegate);
}

TEST(DeviceSimulation, RebootIntoAnInvalidModeIsAnsweredInvalidAndKeepsTheLink) {
    SimulatedDevice sim;
    EXPECT_EQ(sim.device.rebootDevice(DeviceOperatingMode::INVALID), DeviceOperatingMode::INVALID);
    sim.device.setGainMode(true);
    ASSERT_TRUE(sim.delegate.waitForCount("option", 1));
    EXPECT_EQ(sim.delegate.countOf("disconnect"), 0u);
}

TEST(DeviceSimulation, FirmwareUpgradeReportsFailureForAMissingFileAndProgressForAPresentOne) {
    using Status = std::pair<std::string, FirmwareUpgradeStatusUpdateType::Value>;
    {
        SimulatedDevice unplugged(false);
        unplugged.device.requestFirmwareUpgrade("firmware.bin");
        ASSERT_TRUE(unplugged.delegate.waitForCount("firmware", 1));
        EXPECT_EQ(unplugged.delegate.read([](const RecordingDelegate& d) { return d.firmware_; }),
                  (std::vector<Status>{{"Unable to request a firmware upgrade (device not connected)",
                                        FirmwareUpgradeStatusUpdateType::FAILURE}}));
    }
    SimulatedDevice sim;
    sim.device.requestFirmwareUpgrade("missing.bin");
    ASSERT_TRUE(sim.delegate.waitForCount("firmware", 2));
    EXPECT_EQ(sim.delegate.read([](const RecordingDelegate& d) { return d.firmware_; }),
              (std::vector<Status>{{"Firmware upgrade request sent successfully", FirmwareUpgradeStatusUpdateType::INFORMATION},
                                   {"Unable to start firmware upgrade", FirmwareUpgradeStatusUpdateType::FAILURE}}));
    ASSERT_EQ(sim.simulation.storeFile("firmware.bin", std::vector<uint8_t>(1000, 7)), 0);
    sim.device.requestFirmwareUpgrade("firmware.bin");
    ASSERT_TRUE(sim.delegate.waitForCount("firmware", 5));
    const auto statuses = sim.delegate.read([](const RecordingDelegate& d) { return d.firmware_; });
    EXPECT_EQ(std::vector<Status>(statuses.begin() + 2, statuses.end()),
              (std::vector<Status>{{"Firmware upgrade request sent successfully", FirmwareUpgradeStatusUpdateType::INFORMATION},
                                   {"Firmware upgrade in progress...", FirmwareUpgradeStatusUpdateType::INFORMATION},
                                   {"Firmware upgraded successfully!", FirmwareUpgradeStatusUpdateType::SUCCESS}}));
}

// An accessory that reports the mode INVALID still reports itself: the device connects with that
// mode, and a firmware upgrade request reaches the accessory, which refuses it in that mode.
TEST(DeviceSimulation, AnAccessoryInAnInvalidModeStillConnectsAndIsAskedForUpgrades) {
    using Status = std::pair<std::string, FirmwareUpgradeStatusUpdateType::Value>;
    SimulatedDevice sim(false);
    sim.simulation.setOperatingMode(DeviceOperatingMode::INVALID);
    sim.connectAndWait();
    ASSERT_EQ(sim.delegate.countOf("connect"), 1u);
    EXPECT_EQ(sim.delegate.read([](const RecordingDelegate& d) { return d.connections_.back().operatingMode; }),
              DeviceOperatingMode::INVALID);
    sim.device.requestFirmwareUpgrade("firmware.bin");
    ASSERT_TRUE(sim.delegate.waitForCount("firmware", 2));
    EXPECT_EQ(sim.delegate.read([](const RecordingDelegate& d) { return d.firmware_; }),
              (std::vector<Status>{{"Firmware upgrade request sent successfully", FirmwareUpgradeStatusUpdateType::INFORMATION},
                                   {"Sled not in upgrade or factory mode!", FirmwareUpgradeStatusUpdateType::FAILURE}}));
}

TEST(DeviceSimulation, CorruptedFrameHeadersStopDeliveryUntilTheCorruptionEnds) {
    SimulatedDevice sim;
    sim.simulation.setCorruptionSeed(5);
    sim.device.startFrameCapture();
    ASSERT_TRUE(sim.delegate.waitForCount("frame", 2));
    sim.simulation.setCommunicationCorruptionOptions(TransportPacketComponent::HEADER, TransportProtocolType::frame,
                                                     CommunicationDirection::HOST_BOUND);
    EXPECT_TRUE(sim.framesStayQuiet());
    const size_t stopped = sim.frames();
    sim.simulation.setCommunicationCorruptionOptions(TransportPacketComponent::NONE, TransportProtocolType::frame,
                                                     CommunicationDirection::HOST_BOUND);
    EXPECT_TRUE(sim.delegate.waitForCount("frame", stopped + 2));
}

// The stored frames are the simulation's constant data: corrupting what goes out works on a copy,
// and once the corruption ends the frames carry the stored pixels again.
TEST(DeviceSimulation, CorruptedFramePayloadsLeaveTheStoredFramesWhole) {
    SimulatedDevice sim;
    dwtest::LogRecorder log;
    sim.simulation.setCorruptionSeed(3);
    sim.simulation.setCommunicationCorruptionOptions(TransportPacketComponent::PAYLOAD, TransportProtocolType::frame,
                                                     CommunicationDirection::HOST_BOUND);
    sim.device.startFrameCapture();
    const char* const sent = "Received simulated frame! Sending down the wire";
    ASSERT_TRUE(dwtest::eventually([&] { return log.count(sent) >= 2; }));
    sim.simulation.setCommunicationCorruptionOptions(TransportPacketComponent::NONE, TransportProtocolType::frame,
                                                     CommunicationDirection::HOST_BOUND);
    const size_t before = sim.frames();
    ASSERT_TRUE(sim.delegate.waitFor([&](const RecordingDelegate& d) {
        return d.frameCount_ > before + 1 && d.frames_.back().width == 120;
    }));
    sim.delegate.read([](const RecordingDelegate& d) {
        const dwtest::SeenFrame& frame = d.frames_.back();
        const uint32_t counter = dwtest::telemetryCounter(frame.telemetry);
        ASSERT_GE(counter, 1u);
        ASSERT_LE(counter, 40u);
        const TWPDeviceWrapper::StoredTestFrame& stored = TWPDeviceWrapper::storedTestFrame(counter - 1);
        EXPECT_EQ(frame.pixels, dwtest::plainThermalDecode(stored.thermal, 160, 120, false)) << counter;
    });
    sim.device.stopFrameCapture();
}

TEST(DeviceSimulation, CorruptedRequestsGoUnansweredUntilTheLinkGoesDownAndUp) {
    SimulatedDevice sim;
    sim.simulation.setCommunicationCorruptionOptions(TransportPacketComponent::ALL, TransportProtocolType::config,
                                                     CommunicationDirection::DEVICE_BOUND);
    sim.device.setGainMode(true);
    std::this_thread::sleep_for(kFrameBurst);  // an absence: no answer within a generous span
    EXPECT_EQ(sim.delegate.countOf("option"), 0u);
    sim.simulation.setCommunicationCorruptionOptions(TransportPacketComponent::NONE, TransportProtocolType::config,
                                                     CommunicationDirection::BIDIRECTIONAL);
    sim.device.setGainMode(true);
    std::this_thread::sleep_for(kFrameBurst);
    EXPECT_EQ(sim.delegate.countOf("option"), 0u);  // the sled's parser stays failed
    sim.simulation.disconnectDevice();
    ASSERT_TRUE(sim.delegate.waitForCount("disconnect", 1));
    sim.connectAndWait();
    sim.device.setGainMode(true);
    EXPECT_TRUE(sim.delegate.waitForCount("option", 1));
}

}  // namespace
