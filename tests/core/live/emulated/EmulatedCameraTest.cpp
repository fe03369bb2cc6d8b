#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <cmath>
#include <string>
#include <utility>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "core/live/Camera.h"
#include "core/live/CameraFactory.h"
#include "core/live/Errors.h"
#include "core/live/emulated/EmulatedCamera.h"
#include "core/live/emulated/EmulatedCalibration.h"
#include "core/live/emulated/EmulatedStream.h"
#include "core/live/remote/Calibration.h"
#include "core/live/remote/RemoteControl.h"
#include "core/live/streaming/Stream.h"
#include "core/utilities/Logger.h"
#include "tests/core/live/emulated/EmulatedStreamTestAccess.h"
#include "tests/core/live/support/LiveFrames.h"
#include "tests/support/Eventually.h"
#include "tests/support/LogCapture.h"

namespace quarn::live {
namespace {

Identity anyIdentity(CommunicationInterface interface = CommunicationInterface::network,
                     CameraType type = CameraType::kestro) {
    Identity identity;
    identity.communicationInterface = interface;
    identity.cameraType = type;
    identity.deviceId = "C++ EmulatorId: 7";
    return identity;
}

streaming::Stream& theStream(EmulatedCamera& camera) {
    auto streams = camera.getStreams();
    return *streams.at(0);
}

// Frames counted by the image-received callback, from the frame thread.
struct FrameCounter {
    std::atomic<int> frames{0};
    streaming::OnImageReceived callback() {
        return [this] { ++frames; };
    }
};

streaming::OnError ignoreErrors() {
    return [](std::error_code) {};
}

TEST(EmulatedCameraTest, IsAGenericEmulatorWithOneStreamAndEveryService) {
    EmulatedCamera camera(anyIdentity());
    EXPECT_EQ(camera.getIdentity().communicationInterface, CommunicationInterface::emulator);
    EXPECT_EQ(camera.getIdentity().cameraType, CameraType::generic);
    EXPECT_EQ(camera.getIdentity().deviceId, "C++ EmulatorId: 7");
    EXPECT_FALSE(camera.isConnected());
    ASSERT_EQ(camera.getStreams().size(), 1u);
    EXPECT_NE(camera.getImporter(), nullptr);

    auto* remote = camera.getRemoteControl();
    ASSERT_NE(remote, nullptr);
    EXPECT_NE(remote->getBattery(), nullptr);
    EXPECT_NE(remote->getCalibration(), nullptr);
    EXPECT_NE(remote->getStorage(), nullptr);
    EXPECT_NE(remote->getSystem(), nullptr);
    EXPECT_NE(remote->getTemperatureRange(), nullptr);
    EXPECT_NE(remote->getFocus(), nullptr);
    EXPECT_NE(remote->getScale(), nullptr);
    EXPECT_NE(remote->getOverlay(), nullptr);
    EXPECT_NE(remote->getFusion(), nullptr);
    EXPECT_NE(remote->getPalette(), nullptr);
    EXPECT_NE(remote->getMeasurements(), nullptr);
    EXPECT_NE(remote->getImageParameters(), nullptr);

    // The camera information is there before any connect.
    auto const info = remote->cameraInformation().getSync().value();
    ASSERT_TRUE(info.modelName);
    EXPECT_EQ(*info.modelName, "FFF Emulator");
    EXPECT_EQ(info.name, "Simple Emulator");
    EXPECT_EQ(info.displayName, "Simple Emulator");
    EXPECT_EQ(info.description, "Simple Emulator");
    EXPECT_EQ(info.serialNumber, "Unknown");
    EXPECT_EQ(info.resolution, (Size{320, 240}));
    EXPECT_FALSE(info.hwType);

    auto const format = theStream(camera).getFormat();
    EXPECT_EQ(format.type, streaming::StreamingType::fffFusion);
    ASSERT_TRUE(format.thermal && format.visual);
    EXPECT_EQ(format.visual->width, 320u);
    EXPECT_EQ(format.visual->height, 240u);

    auto engine = CameraFactory::instance().create(anyIdentity(CommunicationInterface::emulator, CameraType::generic));
    EXPECT_NE(dynamic_cast<EmulatedCamera*>(engine.get()), nullptr);
}

TEST(EmulatedCameraTest, ConnectAnswersHeldGetsAndNotifiesEachTime) {
    EmulatedCamera camera(anyIdentity());
    auto* remote = camera.getRemoteControl();
    std::vector<bool> heldLaser;
    std::vector<remote::CameraState> heldState;
    remote->laserOn().get([&](bool on) { heldLaser.push_back(on); }, [](std::error_code) {});
    remote->cameraState().get([&](remote::CameraState state) { heldState.push_back(state); }, [](std::error_code) {});
    EXPECT_TRUE(heldLaser.empty());
    int laserNotified = 0;
    int stateNotified = 0;
    int infoNotified = 0;
    ASSERT_FALSE(remote->laserOn().subscribe([&](bool) { ++laserNotified; }));
    ASSERT_FALSE(remote->cameraState().subscribe([&](remote::CameraState) { ++stateNotified; }));
    ASSERT_FALSE(remote->cameraInformation().subscribe([&](CameraInformation const&) { ++infoNotified; }));

    EXPECT_FALSE(camera.connect({}, SecurityChoice()));
    EXPECT_TRUE(camera.isConnected());
    EXPECT_EQ(heldLaser, std::vector<bool>{false});
    EXPECT_EQ(heldState, std::vector<remote::CameraState>{remote::CameraState::ready});

    ASSERT_FALSE(remote->laserOn().setSync(true));
    EXPECT_TRUE(remote->laserOn().getSync().value());
    camera.disconnect();
    EXPECT_FALSE(camera.isConnected());
    EXPECT_TRUE(remote->laserOn().getSync().value());  // disconnect leaves the values
    EXPECT_FALSE(camera.connect({}, SecurityChoice()));
    EXPECT_FALSE(remote->laserOn().getSync().value());
    EXPECT_EQ(laserNotified, 3);
    EXPECT_EQ(stateNotified, 2);
    EXPECT_EQ(infoNotified, 2);
}

TEST(EmulatedStreamTest, RateLimitsAndASecondStart) {
    FrameCounter counter;
    EmulatedCamera camera(anyIdentity());
    auto& stream = theStream(camera);
    EXPECT_EQ(stream.getFrameRate(), 60.0);
    struct Case {
        double rate;
        bool accepted;
    };
    const Case cases[] = {{0.5, false}, {1.0, true}, {1000000.0, true}, {1000000.5, false}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.rate);
        if (c.accepted) {
            stream.setFrameRate(c.rate);
            EXPECT_EQ(stream.getFrameRate(), c.rate);
        } else {
            EXPECT_THROW(stream.setFrameRate(c.rate), std::invalid_argument);
        }
    }
    stream.stop();  // idle: nothing happens
    EXPECT_FALSE(stream.isStreaming());

    stream.setFrameRate(1000.0);
    ASSERT_FALSE(stream.start(counter.callback(), ignoreErrors()));
    EXPECT_EQ(stream.start(counter.callback(), ignoreErrors()), make_error_code(errc::alreadyStreaming));
    EXPECT_TRUE(stream.isStreaming());
    ASSERT_TRUE(testing::eventually([&] { return counter.frames >= 5; }));
    // disconnect does not stop the stream
    camera.disconnect();
    int const seen = counter.frames;
    ASSERT_TRUE(testing::eventually([&] { return counter.frames > seen; }));
    stream.stop();
    EXPECT_FALSE(stream.isStreaming());
    int const stopped = counter.frames;
    EXPECT_EQ(counter.frames, stopped);
}

TEST(EmulatedStreamTest, StopFromInsideTheCallbackAndCallbacksThatThrow) {
    std::atomic<int> frames{0};
    std::atomic<bool> refusedRestart{false};
    EmulatedCamera camera(anyIdentity());
    auto& stream = theStream(camera);
    stream.setFrameRate(1000.0);
    ASSERT_FALSE(stream.start(
        [&] {
            if (++frames == 3) {
                stream.stop();
                // A restart from the same callback cannot join the thread it runs on.
                EXPECT_THROW(stream.start([] {}, ignoreErrors()), std::system_error);
                refusedRestart = true;
            }
            throw std::runtime_error("the application's callback failed");  // logged, not fatal
        },
        ignoreErrors()));
    // The refused restart holds the streaming mark for a moment: a start made meanwhile would
    // be refused as already streaming, so the test waits until it has given the mark back.
    ASSERT_TRUE(testing::eventually([&] { return refusedRestart && !stream.isStreaming(); }));
    EXPECT_EQ(frames, 3);
    // The ended thread is joined by the next start.
    ASSERT_FALSE(stream.start([&] { ++frames; }, ignoreErrors()));
    ASSERT_TRUE(testing::eventually([&] { return frames > 5; }));
}

TEST(EmulatedStreamTest, NoFramesWhileTheCalibrationReportsANuc) {
    FrameCounter counter;
    EmulatedCamera camera(anyIdentity());
    auto& stream = theStream(camera);
    auto* calibration = dynamic_cast<EmulatedCalibration*>(camera.getRemoteControl()->getCalibration());
    ASSERT_NE(calibration, nullptr);
    stream.setFrameRate(1000.0);
    ASSERT_FALSE(calibration->nucState().setSync(remote::Calibration::NucState::progress));
    ASSERT_FALSE(stream.start(counter.callback(), ignoreErrors()));
    ASSERT_FALSE(calibration->nucState().setSync(remote::Calibration::NucState::validRad));
    ASSERT_TRUE(testing::eventually([&] { return counter.frames > 0; }));
    ASSERT_FALSE(calibration->shutterState().setSync(remote::Calibration::ShutterState::nuc));
    // Once the shutter is at nuc, at most the cycle under way still delivers.
    int const atShutter = counter.frames;
    ASSERT_FALSE(calibration->nucInterval().setSync(std::chrono::seconds(30)));  // a property round trip
    int const after = counter.frames;
    EXPECT_LE(after, atShutter + 1);
    ASSERT_FALSE(calibration->shutterState().setSync(remote::Calibration::ShutterState::off));
    ASSERT_TRUE(testing::eventually([&] { return counter.frames > after + 3; }));
    stream.stop();
}

// The state is stored before its subscriber is notified: frames stop at once, not only when the
// subscriber returns.
TEST(EmulatedStreamTest, NoFramesWhileASubscriberOfTheNucStateIsNotified) {
    FrameCounter counter;
    EmulatedCamera camera(anyIdentity());
    auto& stream = theStream(camera);
    auto* calibration = dynamic_cast<EmulatedCalibration*>(camera.getRemoteControl()->getCalibration());
    ASSERT_NE(calibration, nullptr);
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    ASSERT_FALSE(calibration->nucState().subscribe([&](remote::Calibration::NucState state) {
        if (state != remote::Calibration::NucState::progress) return;
        entered.set_value();
        released.wait();
    }));
    stream.setFrameRate(1000.0);
    ASSERT_FALSE(stream.start(counter.callback(), ignoreErrors()));
    ASSERT_TRUE(testing::eventually([&] { return counter.frames > 0; }));
    std::thread setter([&] { calibration->nucState().setSync(remote::Calibration::NucState::progress); });
    entered.get_future().wait();
    int const atProgress = counter.frames;
    // Fifty periods; only the cycle under way may still deliver.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    int const whileNotified = counter.frames;
    release.set_value();
    setter.join();
    EXPECT_LE(whileNotified, atProgress + 1);
    ASSERT_FALSE(calibration->nucState().setSync(remote::Calibration::NucState::validRad));
    ASSERT_TRUE(testing::eventually([&] { return counter.frames > whileNotified + 3; }));
    stream.stop();
}

TEST(EmulatedStreamTest, TestIdentityLosesItsConnectionAfterTwoHundredCycles) {
    ASSERT_TRUE(EmulatedStream::isSpecialIdentity(EmulatedStreamTestAccess::testIdentity()));
    // Any one condition unmet: not the test identity.
    auto noDhcp = EmulatedStreamTestAccess::testIdentity();
    noDhcp.ipSettings->isDhcpEnabled = false;
    auto otherMac = EmulatedStreamTestAccess::testIdentity();
    otherMac.ipSettings->macAddress[16] = '2';
    auto otherGateway = EmulatedStreamTestAccess::testIdentity();
    otherGateway.ipSettings->defaultGateway += " ";
    auto otherAddress = EmulatedStreamTestAccess::testIdentity();
    otherAddress.ipSettings->ipAddress = "169.254.100.102";
    auto noSettings = EmulatedStreamTestAccess::testIdentity();
    noSettings.ipSettings = {};
    for (auto const& identity : {noDhcp, otherMac, otherGateway, otherAddress, noSettings}) {
        EXPECT_FALSE(EmulatedStream::isSpecialIdentity(identity));
    }

    std::mutex mutex;
    std::vector<std::error_code> reported;
    FrameCounter counter;
    EmulatedCamera camera(EmulatedStreamTestAccess::testIdentity());
    ASSERT_FALSE(camera.connect({}, SecurityChoice()));
    camera.setOnDisconnected([&](std::error_code error) {
        std::scoped_lock lock(mutex);
        reported.push_back(error);
    });
    auto& stream = theStream(camera);
    stream.setFrameRate(1000.0);
    ASSERT_FALSE(stream.start(counter.callback(), ignoreErrors()));
    ASSERT_TRUE(testing::eventually([&] { return !stream.isStreaming(); }));
    EXPECT_EQ(counter.frames, 200);
    // The flag is cleared first, then the callback runs on the frame thread.
    ASSERT_TRUE(testing::eventually([&] {
        std::scoped_lock lock(mutex);
        return !reported.empty();
    }));
    {
        std::scoped_lock lock(mutex);
        EXPECT_EQ(reported, std::vector<std::error_code>{make_error_code(errc::connectionTimedOut)});
    }
    EXPECT_TRUE(camera.isConnected());

    // Restarting after the self-stop runs another 200 cycles; without a callback it only stops.
    camera.setOnDisconnected({});
    ASSERT_FALSE(stream.start(counter.callback(), ignoreErrors()));
    ASSERT_TRUE(testing::eventually([&] { return !stream.isStreaming(); }));
    EXPECT_EQ(counter.frames, 400);
    std::scoped_lock lock(mutex);
    EXPECT_EQ(reported.size(), 1u);
}

// A stream the application stopped during its last cycle has lost no connection: the
// test identity's time-out is not reported after a stop.
TEST(EmulatedStreamTest, TestIdentityStoppedInItsLastCycleReportsNoTimeOut) {
    std::atomic<int> reported{0};
    std::atomic<int> frames{0};
    EmulatedCamera camera(EmulatedStreamTestAccess::testIdentity());
    ASSERT_FALSE(camera.connect({}, SecurityChoice()));
    camera.setOnDisconnected([&](std::error_code) { ++reported; });
    auto& stream = theStream(camera);
    stream.setFrameRate(1000.0);
    ASSERT_FALSE(stream.start(
        [&] {
            if (++frames == 200) stream.stop();
        },
        ignoreErrors()));
    ASSERT_TRUE(testing::eventually([&] { return frames == 200 && !stream.isStreaming(); }));
    stream.stop();  // joins the frame thread, which has passed its last cycle
    EXPECT_EQ(frames, 200);
    EXPECT_EQ(reported, 0);
}

TEST(EmulatedStreamTest, FramesFollowTheirDeadlinesWithoutDrift) {
    EmulatedCamera camera(anyIdentity());
    auto& stream = theStream(camera);
    livetest::LiveFrameRig rig(stream);
    ASSERT_FALSE(rig.start());  // 60 frames per second
    ASSERT_TRUE(testing::eventually([&] { return rig.sink.count() >= 121; }));
    stream.stop();
    auto const ids = rig.sink.ids();
    ASSERT_TRUE(livetest::LiveFrameRig::consecutive(ids));

    // Frame k is inserted at the deadline start + k periods or after it, however late an
    // earlier frame was, so its lateness against that schedule does not grow. Pacing from each
    // frame's own end instead would add every cycle's work and oversleep (a tenth of a
    // millisecond or more each, many milliseconds over 2 s); delivering too fast would shrink
    // it. A loaded machine only delays frames, so the least late frame of a window shows the
    // schedule: the first and the last 30 frames must agree (to 5 ms: pacing from each frame's end drifts
    // by its work and the sleep's overshoot, 15 ms or more over these 2 s). Frame 0 is left out: the stream's
    // first buffers are allocated and touched in its cycle, which can make it late.
    double const periodNs = 1e9 / 60.0;
    std::vector<double> lateness;  // against the first frame's insert time, in nanoseconds
    for (std::size_t k = 0; k < 121; ++k) {
        double const since = std::chrono::duration<double, std::nano>(ids[k].timeStamp - ids[0].timeStamp).count();
        lateness.push_back(since - static_cast<double>(k) * periodNs);
    }
    double const first = *std::min_element(lateness.begin() + 1, lateness.begin() + 31);
    double const last = *std::min_element(lateness.end() - 30, lateness.end());
    EXPECT_LT(std::abs(last - first), 5e6) << "least lateness " << first / 1e6 << " ms at first, " << last / 1e6
                                           << " ms after 2 s";
}

TEST(EmulatedStreamTest, ANucLeavesAGapOfEightTenthsOfASecondAndTheIdsRunOn) {
    EmulatedCamera camera(anyIdentity());
    auto& stream = theStream(camera);
    stream.setFrameRate(1000.0);  // the gap measured to a millisecond
    livetest::LiveFrameRig rig(stream);
    ASSERT_FALSE(rig.start());
    ASSERT_TRUE(testing::eventually([&] { return rig.sink.count() >= 20; }));
    ASSERT_FALSE(camera.getRemoteControl()->getCalibration()->nuc().executeSync());

    // Frames come again after the NUC (at the real pace of 0.8 s).
    auto const longestGap = [&rig] {
        auto const ids = rig.sink.ids();
        std::chrono::nanoseconds longest{0};
        for (std::size_t i = 1; i < ids.size(); ++i) longest = std::max(longest, ids[i].timeStamp - ids[i - 1].timeStamp);
        return longest;
    };
    ASSERT_TRUE(testing::eventually([&] { return longestGap() > std::chrono::milliseconds(500); }));
    std::size_t const afterGap = rig.sink.count();
    ASSERT_TRUE(testing::eventually([&] { return rig.sink.count() >= afterGap + 20; }));
    stream.stop();

    EXPECT_TRUE(livetest::LiveFrameRig::consecutive(rig.sink.ids()));
    // The emulated NUC lasts 0.8 s: no frame for at least 0.7 s. The upper bound only guards
    // against a NUC that never ends; a loaded machine stretches the gap.
    auto const gap = longestGap();
    EXPECT_GE(gap, std::chrono::milliseconds(700));
    EXPECT_LT(gap, std::chrono::seconds(8));
    ::testing::Test::RecordProperty("nuc_gap_ms", static_cast<int>(gap.count() / 1000000));
}

TEST(EmulatedStreamTest, ADisconnectionCallbackThatThrowsIsLoggedAndTheStreamStops) {
    auto& capture = filterChain::test::LogCapture::instance();
    std::atomic<int> calls{0};
    FrameCounter counter;
    EmulatedCamera camera(EmulatedStreamTestAccess::testIdentity());
    camera.setOnDisconnected([&](std::error_code) {
        ++calls;
        throw std::runtime_error("the application's disconnection callback failed");
    });
    auto& stream = theStream(camera);
    stream.setFrameRate(1000.0);
    capture.take();
    ASSERT_FALSE(stream.start(counter.callback(), ignoreErrors()));
    ASSERT_TRUE(testing::eventually([&] { return !stream.isStreaming() && calls == 1; }));
    std::vector<filterChain::test::LogLine> logged;  // the error lines
    auto const collect = [&] {
        for (auto& line : capture.take()) {
            if (line.level == "error") logged.push_back(line);
        }
    };
    ASSERT_TRUE(testing::eventually([&] {
        collect();
        return !logged.empty();
    }));
    stream.stop();  // joins the ended thread: nothing more is logged
    collect();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].level, "error");
    EXPECT_NE(logged[0].message.find("disconnection callback failed"), std::string::npos) << logged[0];
    EXPECT_NE(logged[0].message.find("the application's disconnection callback failed"), std::string::npos);
    EXPECT_EQ(counter.frames, 200);
    EXPECT_EQ(calls, 1);
}

// The camera object reconnects an equal identity by replacing the engine's disconnection
// callback and connecting again, while the stream runs and may be reading that callback.
TEST(EmulatedCameraTest, ReconnectingAnEqualIdentityWhileStreaming) {
    std::mutex mutex;
    std::vector<std::pair<int, std::error_code>> reported;  // (which callback, code)
    auto const callbackNumber = [&](int number) {
        return [&, number](std::error_code error) {
            std::scoped_lock lock(mutex);
            reported.emplace_back(number, error);
        };
    };
    FrameCounter counter;
    Camera camera(EmulatedStreamTestAccess::testIdentity(), callbackNumber(0), {});
    auto* stream = camera.getDefaultThermalStream();
    ASSERT_NE(stream, nullptr);
    auto const* remote = camera.getRemoteControl();
    stream->setFrameRate(1000.0);
    ASSERT_FALSE(stream->start(counter.callback(), ignoreErrors()));
    int reconnects = 0;
    while (stream->isStreaming()) {
        ASSERT_FALSE(camera.connect(EmulatedStreamTestAccess::testIdentity(), callbackNumber(++reconnects), {}));
    }
    EXPECT_GT(reconnects, 0);
    EXPECT_EQ(camera.getRemoteControl(), remote);  // the same engine throughout
    EXPECT_TRUE(camera.isConnected());
    ASSERT_TRUE(testing::eventually([&] {
        std::scoped_lock lock(mutex);
        return !reported.empty();
    }));
    stream->stop();
    std::scoped_lock lock(mutex);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].second, make_error_code(errc::connectionTimedOut));
    EXPECT_LE(reported[0].first, reconnects);
}

TEST(EmulatedCameraTest, DestroyingAStreamingCameraStopsItFirst) {
    FrameCounter counter;
    auto camera = std::make_unique<EmulatedCamera>(anyIdentity());
    auto& stream = theStream(*camera);
    stream.setFrameRate(1000000.0);
    ASSERT_FALSE(stream.start(counter.callback(), ignoreErrors()));
    ASSERT_TRUE(testing::eventually([&] { return counter.frames > 10; }));
    camera.reset();
    int const seen = counter.frames;
    EXPECT_EQ(counter.frames, seen);
}

// A stream whose frame thread cannot be stopped must not outlive the services it reads: the
// failure ends the process instead of letting the destruction go on under a running thread.
TEST(EmulatedCameraDeathTest, AStopThatFailsDuringDestructionEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            FrameCounter counter;
            auto camera = std::make_unique<EmulatedCamera>(anyIdentity());
            auto& stream = theStream(*camera);
            stream.setFrameRate(1000.0);
            if (stream.start(counter.callback(), ignoreErrors())) std::exit(2);
            while (counter.frames == 0) std::this_thread::yield();
            EmulatedStream::failNextStopForTesting();
            camera.reset();
            std::exit(0);
        },
        ::testing::KilledBySignal(SIGABRT), "");
}

// An engine destroyed inside its own image-received callback cannot wait for its frame thread,
// which would go on in the destroyed stream: the process ends, and the log says why.
TEST(EmulatedCameraDeathTest, DestructionOnTheFrameThreadIsLoggedAndEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            getLogger()->setSink([](char const* text, std::size_t length, void*) { std::fwrite(text, 1, length, stderr); },
                                 nullptr);
            getLogger()->setLevel(LogLevel::error);
            auto camera = std::make_unique<EmulatedCamera>(anyIdentity());
            std::atomic<bool> destroyed{false};
            if (theStream(*camera).start([&] { camera.reset(); destroyed = true; }, ignoreErrors())) std::exit(2);
            while (!destroyed) std::this_thread::yield();
            std::exit(0);
        },
        ::testing::KilledBySignal(SIGABRT), "EmulatedStream: stopping the stream failed");
}

}  // namespace
}  // namespace quarn::live
