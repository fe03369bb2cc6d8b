#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <dlfcn.h>

#include <gtest/gtest.h>
#include <zmq.hpp>

#include "core/live/CameraFactory.h"
#include "core/live/kestro/CameraFilesZip.h"
#include "core/live/kestro/KestroStream.h"
#include "legacy/platform/ErrList.h"
#include "tests/core/live/kestro/KestroTestSupport.h"
#include "tests/core/live/support/LiveFrameOracles.h"
#include "tests/core/live/support/LiveFrames.h"
#include "tests/support/BlockedThread.h"
#include "tests/support/Eventually.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SilentConnector.h"

namespace {

// Set while a test wants every new message-layer socket to fail.
std::atomic<bool> refuseNewSockets{false};

}  // namespace

// The message library's socket creation, taken over for this test program: the library's own
// unless refuseNewSockets is set, then a failure with EMFILE, as the library reports a process
// that has run out of descriptors. The device wrapper's objects are linked into this program,
// so their calls come here.
extern "C" void* zmq_socket(void* context, int type) {
    if (refuseNewSockets.load()) {
        errno = EMFILE;
        return nullptr;
    }
    using Create = void* (*)(void*, int);
    static Create const create = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "zmq_socket"));
    return create(context, type);
}

namespace quarn::kestrotest {
namespace {

using live::KestroType;
using live::streaming::Resolution;

// A hang guard only: the CPU chain builds a frame in well under a second on an idle machine.
constexpr std::chrono::seconds kStreamDeadline{180};

TEST(KestroStream, TheFormatFollowsTheModel) {
    struct Case {
        char const* serial;
        Resolution visual;
    };
    Case const cases[] = {{"X06", {1080, 1440}}, {"X12", {1080, 1440}}, {"XE0", {1080, 1440}}, {"X02", {480, 640}}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.serial);
        live::KestroCamera camera(kestroIdentity(live::CommunicationInterface::emulator));
        TWPDeviceWrapper::DeviceInformation information;
        information.serialNumberBoard = c.serial;
        camera.TWPDeviceDidConnect(information);
        auto const format = camera.getStreams().front()->getFormat();
        EXPECT_EQ(format.type, live::streaming::StreamingType::fffSimple);
        EXPECT_EQ(format.thermal.value().width, 480u);
        EXPECT_EQ(format.thermal.value().height, 640u);
        EXPECT_EQ(format.visual.value().width, c.visual.width);
        EXPECT_EQ(format.visual.value().height, c.visual.height);
    }
}

// While it lives, every message-layer socket made in this process fails as in a process out of
// descriptors (EMFILE), through the socket creation at the top of this file; nothing else changes.
class NoNewSockets {
public:
    NoNewSockets() { refuseNewSockets = true; }
    ~NoNewSockets() { refuseNewSockets = false; }
    NoNewSockets(NoNewSockets const&) = delete;
    NoNewSockets& operator=(NoNewSockets const&) = delete;
};

// A calibration load that ended in an exception (here the file channel's socket cannot be
// made) does not keep the stream from taking another device type.
TEST(KestroStream, TakesADeviceTypeAfterACalibrationLoadThatThrew) {
    live::KestroCamera camera(kestroIdentity(live::CommunicationInterface::lightning),
                              std::make_unique<testing::SilentConnector>());
    TWPDeviceWrapper::DeviceInformation information;
    information.serialNumberBoard = "X06";
    ASSERT_EQ(camera.getCalibDataFiles(), nullptr);
    {
        // The silent accessory sends nothing, so the load is the only maker of sockets meanwhile.
        NoNewSockets const refused;
        camera.TWPDeviceDidConnect(information);
        EXPECT_THROW(camera.getCalibDataFiles(), zmq::error_t);
    }
    auto& stream = dynamic_cast<live::KestroStream&>(*camera.getStreams().front());
    EXPECT_NO_THROW(stream.setPreferredDeviceType(filterChain::DeviceType::cpu));
    EXPECT_FALSE(stream.isLensCorrectionActive());
}

TEST(KestroStream, RefusesToStartDisconnectedAndAcceptsOnlyItsFrameRate) {
    live::KestroCamera camera(kestroIdentity(live::CommunicationInterface::emulator));
    auto& stream = *camera.getStreams().front();
    EXPECT_FALSE(stream.isStreaming());
    EXPECT_EQ(stream.start([] {}, [](std::error_code) {}), live::make_error_code(live::errc::notConnected));
    EXPECT_FALSE(stream.isStreaming());
    EXPECT_NO_THROW(stream.setFrameRate(9.0));
    EXPECT_THROW(stream.setFrameRate(8.0), std::invalid_argument);
    EXPECT_DOUBLE_EQ(stream.getFrameRate(), 9.0);
    stream.stop();  // only stops the device's capture
    EXPECT_FALSE(stream.isStreaming());
}

TEST(KestroStream, StreamsFffImagesOfTheEmulatedCameraOnTheCpu) {
    std::unique_ptr<live::CameraEngine> engine =
        live::CameraFactory::instance().create(kestroIdentity(live::CommunicationInterface::emulator));
    auto* camera = dynamic_cast<live::KestroCamera*>(engine.get());
    ASSERT_NE(camera, nullptr);
    ASSERT_FALSE(camera->connect(connectWithin(kKestroConnectTimeout), {}));
    auto& stream = *camera->getStreams().front();
    stream.setPreferredDeviceType(filterChain::DeviceType::cpu);

    std::vector<std::vector<std::uint8_t>> images;
    {
        live::livetest::LiveFrameRig rig(stream);
        rig.sink.keepFirst(3);
        ASSERT_FALSE(rig.start());
        EXPECT_TRUE(stream.isStreaming());
        ASSERT_TRUE(quarn::testing::eventually([&] { return rig.sink.count() >= 3; }, kStreamDeadline));
        images = rig.sink.kept();
    }
    EXPECT_FALSE(stream.isStreaming());

    ASSERT_EQ(images.size(), 3u);
    std::uint16_t previousCounter = 0;
    for (size_t i = 0; i < images.size(); ++i) {
        SCOPED_TRACE(i);
        live::livetest::OpenedLiveFrame opened(images[i]);
        ASSERT_EQ(opened.status(), static_cast<unsigned>(ERR_OK));
        ASSERT_NE(opened.infrared(), nullptr);
        EXPECT_EQ(opened.infrared()->imageWidth, 480);
        EXPECT_EQ(opened.infrared()->imageHeight, 640);
        // Each image is of a new frame (the simulated accessory's counters repeat with its forty
        // stored frames, so they rise only within one round).
        if (i > 0) {
            EXPECT_NE(opened.infrared()->frameCtr, previousCounter);
        }
        previousCounter = opened.infrared()->frameCtr;
        Resolution const visual = live::livetest::fffRecordPictureSize(images[i], 1);
        EXPECT_EQ(visual.width, 1080u);
        EXPECT_EQ(visual.height, 1440u);
        std::string const bytes(images[i].begin(), images[i].end());
        EXPECT_NE(bytes.find("Kestro Series C"), std::string::npos);
    }
}

// The device changes between two frames while the emulated camera streams; whatever the other
// device builds, the stream goes on and the CPU builds valid images again once it is chosen back.
TEST(KestroStream, SwitchingTheDeviceWhileStreamingKeepsTheStreamGoing) {
    std::unique_ptr<live::CameraEngine> engine =
        live::CameraFactory::instance().create(kestroIdentity(live::CommunicationInterface::emulator));
    ASSERT_NE(engine, nullptr);
    ASSERT_FALSE(engine->connect(connectWithin(kKestroConnectTimeout), {}));
    auto& stream = dynamic_cast<live::KestroStream&>(*engine->getStreams().front());
    stream.setPreferredDeviceType(filterChain::DeviceType::cpu);

    std::mutex mutex;
    std::vector<std::uint8_t> latest;  // guarded by mutex
    live::livetest::LiveFrameRig rig(stream);
    rig.sink.onFrame = [&](span<std::uint8_t const> bytes, filterChain::FrameId) {
        std::scoped_lock lock(mutex);
        latest.assign(bytes.begin(), bytes.end());
    };
    ASSERT_FALSE(rig.start());
    ASSERT_TRUE(quarn::testing::eventually([&] { return rig.sink.count() >= 1; }, kStreamDeadline));
    ASSERT_TRUE(stream.isLensCorrectionActive());
    for (filterChain::DeviceType const device : {filterChain::DeviceType::gpuOpengl, filterChain::DeviceType::cpu,
                                                 filterChain::DeviceType::gpuOpengl, filterChain::DeviceType::cpu}) {
        SCOPED_TRACE(static_cast<int>(device));
        stream.setPreferredDeviceType(device);
        // Frames reach the new chains: the accessory sends about ten a second.
        std::uint64_t const built = stream.imagesBuilt();
        (void)quarn::testing::eventually([&] { return stream.imagesBuilt() > built + 1; }, std::chrono::seconds(2));
        EXPECT_TRUE(stream.isStreaming());
        EXPECT_TRUE(stream.isLensCorrectionActive());
    }
    std::size_t const shown = rig.sink.count();
    ASSERT_TRUE(quarn::testing::eventually([&] { return rig.sink.count() >= shown + 2; }, kStreamDeadline));
    std::scoped_lock lock(mutex);
    live::livetest::OpenedLiveFrame opened(latest);
    ASSERT_EQ(opened.status(), static_cast<unsigned>(ERR_OK));
    ASSERT_NE(opened.infrared(), nullptr);
    EXPECT_EQ(opened.infrared()->imageWidth, 480);
    EXPECT_EQ(opened.infrared()->imageHeight, 640);
}

TEST(KestroStream, ACallbackThatThrowsIsLoggedAndTheNextImageStillComes) {
    std::atomic<int> calls{0};  // outlives the camera whose stream's thread counts into it
    live::KestroCamera camera(kestroIdentity(live::CommunicationInterface::emulator));
    ASSERT_FALSE(camera.connect(connectWithin(kKestroConnectTimeout), {}));
    auto& stream = *camera.getStreams().front();
    stream.setPreferredDeviceType(filterChain::DeviceType::cpu);
    auto& capture = quarn::filterChain::test::LogCapture::instance();
    capture.take();
    ASSERT_FALSE(stream.start(
        [&] {
            if (++calls == 1) throw std::runtime_error("application failure");
        },
        [](std::error_code) {}));
    EXPECT_TRUE(quarn::testing::eventually([&] { return calls.load() >= 2; }, kStreamDeadline));
    stream.stop();
    bool logged = false;
    for (auto const& line : capture.take()) {
        logged = logged || (line.level == "error" && line.message.find("application failure") != std::string::npos);
    }
    EXPECT_TRUE(logged);
}

// The emulated camera is connected again at once after a disconnect, a few times in a row:
// every connection streams again (the accessory's report of the old link going down must not
// undo the new link).
TEST(KestroStream, StreamsAgainWhenReconnectedRightAfterADisconnect) {
    std::atomic<int> images{0};  // outlives the camera whose stream's thread counts into it
    live::KestroCamera camera(kestroIdentity(live::CommunicationInterface::emulator));
    auto& stream = *camera.getStreams().front();
    stream.setPreferredDeviceType(filterChain::DeviceType::cpu);
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        ASSERT_FALSE(camera.connect(connectWithin(kKestroConnectTimeout), {}));
        images = 0;
        ASSERT_FALSE(stream.start([&] { ++images; }, [](std::error_code) {}));
        ASSERT_TRUE(quarn::testing::eventually([&] { return images.load() >= 2; }, kStreamDeadline));
        camera.disconnect();
        EXPECT_FALSE(stream.isStreaming());
    }
}

// The accessory reports itself again while the stream runs (as after a reboot): the device is
// asked for frames again.
TEST(KestroStream, ARunningStreamAsksForFramesAgainWhenTheAccessoryReportsItself) {
    HostedKestro hosted(Bytes(live::CameraFiles_zip, live::CameraFiles_zip + live::CameraFiles_zip_len));
    ASSERT_FALSE(hosted.camera->connect(connectWithin(kKestroConnectTimeout), {}));
    auto& stream = *hosted.camera->getStreams().front();
    stream.setPreferredDeviceType(filterChain::DeviceType::cpu);
    ASSERT_FALSE(stream.start([] {}, [](std::error_code) {}));
    ASSERT_TRUE(quarn::testing::eventually([&] { return hosted.connector->frameStreamStarts() == 1; }, kStreamDeadline));
    TWPDeviceWrapper::DeviceInformation information;
    information.serialNumberBoard = "X12";
    information.operatingMode = TWPDeviceWrapper::DeviceOperatingMode::OPERATIONAL;
    hosted.camera->TWPDeviceDidConnect(information);
    EXPECT_TRUE(quarn::testing::eventually([&] { return hosted.connector->frameStreamStarts() == 2; }, kStreamDeadline));
    stream.stop();
}

// The application stops the stream, or disconnects the camera, from inside its image callback
// (on the stream's own thread): neither throws, the thread ends after the callback, and a
// stream stopped so starts and delivers again.
TEST(KestroStream, StopsAndDisconnectsFromItsOwnImageCallback) {
    // What the callbacks touch outlives the camera whose stream's thread runs them; the rows
    // capture the camera, so the stream's thread is joined before they go.
    std::atomic<int> calls{0};
    std::atomic<bool> threw{false};
    live::KestroCamera camera(kestroIdentity(live::CommunicationInterface::emulator));
    ASSERT_FALSE(camera.connect(connectWithin(kKestroConnectTimeout), {}));
    auto& stream = *camera.getStreams().front();
    stream.setPreferredDeviceType(filterChain::DeviceType::cpu);
    struct Ending {
        char const* label;
        std::function<void()> end;
    };
    Ending const endings[] = {{"stop, then a new start", [&] { stream.stop(); }},
                              {"disconnect", [&] { camera.disconnect(); }}};
    for (Ending const& ending : endings) {
        SCOPED_TRACE(ending.label);
        calls = 0;
        threw = false;
        ASSERT_FALSE(stream.start(
            [&] {
                if (++calls > 1) return;
                try {
                    ending.end();
                } catch (...) {
                    threw = true;
                }
            },
            [](std::error_code) {}));
        ASSERT_TRUE(quarn::testing::eventually([&] { return calls.load() >= 1 && !stream.isStreaming(); },
                                               kStreamDeadline));
        EXPECT_FALSE(threw.load());
        EXPECT_EQ(calls.load(), 1);
    }
    EXPECT_FALSE(camera.isConnected());
    stream.stop();
}

// The image callback stops the stream while another thread starts it again; that start waits
// for the callback to return, and the callback stops once more before it does. What the
// callback told the device comes before the start's request for frames: the stream restarted
// so gets images again. (What the callbacks touch is declared before the camera, so it
// outlives the stream's thread.)
TEST(KestroStream, AStartMadeWhileItsImageCallbackStopsItGetsImages) {
    std::atomic<int> calls{0};
    std::atomic<bool> restartAsked{false};
    std::future<std::error_code> restart;
    std::function<void()> onImage;
    live::KestroCamera camera(kestroIdentity(live::CommunicationInterface::emulator));
    ASSERT_FALSE(camera.connect(connectWithin(kKestroConnectTimeout), {}));
    auto& stream = *camera.getStreams().front();
    stream.setPreferredDeviceType(filterChain::DeviceType::cpu);
    onImage = [&] {
        if (++calls > 1) return;
        stream.stop();
        restart = quarn::testing::lineUp([&] { return stream.start(onImage, [](std::error_code) {}); });
        stream.stop();
        restartAsked = true;
    };
    ASSERT_FALSE(stream.start(onImage, [](std::error_code) {}));
    ASSERT_TRUE(quarn::testing::eventually([&] { return restartAsked.load(); }, kStreamDeadline));
    EXPECT_FALSE(restart.get());
    EXPECT_TRUE(stream.isStreaming());
    EXPECT_TRUE(quarn::testing::eventually([&] { return calls.load() >= 2; }, kStreamDeadline));
    stream.stop();
}

// A connector of the simulated accessory host whose disconnect, once asked for, first waits
// until the given thread has settled in a futex wait: the engine is then destroyed on that
// thread while the disconnect is still under way.
class DisconnectOutlastingTheEngine final : public live::Connector {
public:
    DisconnectOutlastingTheEngine(TWPDeviceWrapper::SimulatedAccessoryHost const& host, pid_t ending,
                                  std::atomic<bool>& entered)
        : inner_(host), ending_(ending), entered_(entered) {}

    std::error_code connect(live::Identity const& identity) override { return inner_.connect(identity); }
    void disconnect() override {
        entered_ = true;
        EXPECT_TRUE(quarn::testing::waitUntilSettledInFutex(ending_));
        inner_.disconnect();
    }
    void setOnDisconnected(std::function<void(std::error_code)> const& onDisconnected) override {
        inner_.setOnDisconnected(onDisconnected);
    }
    void setOnFrameDataReceived(PacketCallback callback) override { inner_.setOnFrameDataReceived(std::move(callback)); }
    void setOnFileIoReceived(PacketCallback callback) override { inner_.setOnFileIoReceived(std::move(callback)); }
    void setOnConfigurationReceived(PacketCallback callback) override {
        inner_.setOnConfigurationReceived(std::move(callback));
    }
    void sendFileIo(span<unsigned char const> packet) override { inner_.sendFileIo(packet); }
    void sendConfiguration(span<unsigned char const> packet) override { inner_.sendConfiguration(packet); }
    void startFrameStream(bool on) override { inner_.startFrameStream(on); }

private:
    HostAccessoryConnector inner_;
    pid_t const ending_;
    std::atomic<bool>& entered_;
};

// The image callback disconnects the camera, and the application destroys the camera while
// that disconnect still runs on the stream's thread: the destructor waits for the stream's
// thread, so the connector the disconnect uses outlives it.
TEST(KestroStream, ACameraDestroyedWhileItsImageCallbackDisconnectsWaitsForThatDisconnect) {
    TWPDeviceWrapper::SimulatedAccessoryHost host;
    ASSERT_EQ(host.simulation().storeFile("CameraFiles.zip",
                                          Bytes(live::CameraFiles_zip, live::CameraFiles_zip + live::CameraFiles_zip_len)),
              0);
    std::atomic<bool> disconnecting{false};
    std::atomic<int> calls{0};
    auto camera = std::make_unique<live::KestroCamera>(
        kestroIdentity(live::CommunicationInterface::lightning),
        std::make_unique<DisconnectOutlastingTheEngine>(host, quarn::testing::currentThreadId(), disconnecting));
    ASSERT_FALSE(camera->connect(connectWithin(kKestroConnectTimeout), {}));
    auto& stream = *camera->getStreams().front();
    stream.setPreferredDeviceType(filterChain::DeviceType::cpu);
    live::KestroCamera& engine = *camera;
    ASSERT_FALSE(stream.start(
        [&] {
            if (++calls == 1) engine.disconnect();
        },
        [](std::error_code) {}));
    ASSERT_TRUE(quarn::testing::eventually([&] { return disconnecting.load(); }, kStreamDeadline));
    camera.reset();
    EXPECT_EQ(calls.load(), 1);
}

// A stop and a new start from the stream's own image callback withhold six images again, as a
// start of a stopped stream does: the first callback after each such start comes with the
// seventh image built. The restarted stream calls the callback that its start gave, no longer
// the first one.
TEST(KestroStream, ARestartFromItsOwnImageCallbackWithholdsSixImagesAgainAndCallsItsNewCallback) {
    // Outlive the camera whose stream's thread runs the callbacks.
    std::atomic<int> calls{0};
    std::atomic<int> firstCallbackCalls{0};
    std::atomic<std::uint64_t> builtAtCall[2] = {0, 0};
    std::atomic<bool> restarted{false};
    std::function<void()> onImage;
    std::function<void()> onRestartedImage;
    live::KestroCamera camera(kestroIdentity(live::CommunicationInterface::emulator));
    ASSERT_FALSE(camera.connect(connectWithin(kKestroConnectTimeout), {}));
    auto& stream = dynamic_cast<live::KestroStream&>(*camera.getStreams().front());
    stream.setPreferredDeviceType(filterChain::DeviceType::cpu);
    auto const record = [&](int call) {
        if (call > 2) return;
        builtAtCall[call - 1] = stream.imagesBuilt();
        stream.stop();
        if (call == 1) restarted = !stream.start(onRestartedImage, [](std::error_code) {});
    };
    onImage = [&] {
        ++firstCallbackCalls;
        record(++calls);
    };
    onRestartedImage = [&] { record(++calls); };
    ASSERT_FALSE(stream.start(onImage, [](std::error_code) {}));
    ASSERT_TRUE(quarn::testing::eventually([&] { return calls.load() >= 2 && !stream.isStreaming(); },
                                           kStreamDeadline));
    EXPECT_TRUE(restarted.load());
    EXPECT_EQ(firstCallbackCalls.load(), 1);
    EXPECT_EQ(builtAtCall[0].load(), live::KestroStream::kWithheldImages + 1u);
    EXPECT_EQ(builtAtCall[1].load(), live::KestroStream::kWithheldImages + 1u);
    camera.disconnect();
}

// A start from the image callback while the stream runs (no stop before it) only asks the
// device for frames again: the frame loop goes on, and the very next image built is shown.
TEST(KestroStream, AStartFromItsImageCallbackWhileStreamingOnlyAsksForFramesAgain) {
    // Outlive the camera whose stream's thread runs the callback.
    std::atomic<int> calls{0};
    std::atomic<std::uint64_t> builtAtCall[2] = {0, 0};
    std::atomic<bool> started{false};
    std::function<void()> onImage;
    HostedKestro hosted(Bytes(live::CameraFiles_zip, live::CameraFiles_zip + live::CameraFiles_zip_len));
    ASSERT_FALSE(hosted.camera->connect(connectWithin(kKestroConnectTimeout), {}));
    auto& stream = dynamic_cast<live::KestroStream&>(*hosted.camera->getStreams().front());
    stream.setPreferredDeviceType(filterChain::DeviceType::cpu);
    onImage = [&] {
        int const call = ++calls;
        if (call > 2) return;
        builtAtCall[call - 1] = stream.imagesBuilt();
        if (call == 1) started = !stream.start(onImage, [](std::error_code) {});
    };
    ASSERT_FALSE(stream.start(onImage, [](std::error_code) {}));
    ASSERT_TRUE(quarn::testing::eventually([&] { return calls.load() >= 2; }, kStreamDeadline));
    EXPECT_TRUE(
        quarn::testing::eventually([&] { return hosted.connector->frameStreamStarts() == 2; }, kStreamDeadline));
    stream.stop();
    EXPECT_TRUE(started.load());
    EXPECT_EQ(builtAtCall[0].load(), live::KestroStream::kWithheldImages + 1u);
    EXPECT_EQ(builtAtCall[1].load(), live::KestroStream::kWithheldImages + 2u);
}

// The image callback starts the stream again while another thread stops it: the stop holds its
// lock while it waits for the stream's thread, so the start must not wait for that lock. The
// stop ends the stream, and the start made in the callback is cancelled.
TEST(KestroStream, AStartFromItsImageCallbackDuringAStopOnAnotherThreadLetsTheStopEnd) {
    // Outlive the camera whose stream's thread runs the callback.
    std::atomic<int> calls{0};
    std::atomic<pid_t> stopper{0};
    std::atomic<bool> stopped{false};
    std::error_code restart;  // written by the callback before the stop has joined its thread
    std::function<void()> onImage;
    live::KestroCamera camera(kestroIdentity(live::CommunicationInterface::emulator));
    ASSERT_FALSE(camera.connect(connectWithin(kKestroConnectTimeout), {}));
    auto& stream = *camera.getStreams().front();
    stream.setPreferredDeviceType(filterChain::DeviceType::cpu);
    onImage = [&] {
        if (++calls > 1) return;
        EXPECT_TRUE(quarn::testing::eventually([&] { return stopper.load() != 0; }, kStreamDeadline));
        EXPECT_TRUE(quarn::testing::waitUntilSettledInFutex(stopper.load()));  // joining this thread
        restart = stream.start(onImage, [](std::error_code) {});
    };
    ASSERT_FALSE(stream.start(onImage, [](std::error_code) {}));
    ASSERT_TRUE(quarn::testing::eventually([&] { return calls.load() >= 1; }, kStreamDeadline));
    std::thread stopping([&] {
        stopper = quarn::testing::currentThreadId();
        stream.stop();
        stopped = true;
    });
    if (!quarn::testing::eventually([&] { return stopped.load(); }, kStreamDeadline)) {
        // Two threads that wait on each other for good cannot be ended, and so neither can the
        // test: the program ends here rather than hang.
        ADD_FAILURE() << "the stop and the start from the image callback wait on each other";
        std::abort();
    }
    stopping.join();
    EXPECT_FALSE(stream.isStreaming());
    EXPECT_EQ(restart, std::errc::operation_canceled);
}

// The image callback stops the stream while a start on another thread, which found the stream
// running, is about to ask the device for frames. The two are ordered as a whole: the stream
// and the device end in the same state (here both stopped, the stop coming last), and never
// with the stream stopped and the device still sending frames.
TEST(KestroStream, AStopFromItsImageCallbackDuringAStartOnAnotherThreadLeavesTheDeviceAsTheStream) {
    // Outlive the camera whose stream's thread runs the callback.
    std::atomic<int> calls{0};
    std::atomic<pid_t> callbackThread{0};
    std::atomic<bool> startHeld{false};
    std::atomic<bool> stopping{false};
    std::atomic<bool> stopReturned{false};
    std::function<void()> onImage;
    HostedKestro hosted(Bytes(live::CameraFiles_zip, live::CameraFiles_zip + live::CameraFiles_zip_len));
    ASSERT_FALSE(hosted.camera->connect(connectWithin(kKestroConnectTimeout), {}));
    auto& stream = *hosted.camera->getStreams().front();
    stream.setPreferredDeviceType(filterChain::DeviceType::cpu);
    onImage = [&] {
        if (++calls > 1) return;
        callbackThread = quarn::testing::currentThreadId();
        EXPECT_TRUE(quarn::testing::eventually([&] { return startHeld.load(); }, kStreamDeadline));
        stopping = true;
        stream.stop();
        stopReturned = true;
    };
    ASSERT_FALSE(stream.start(onImage, [](std::error_code) {}));
    ASSERT_TRUE(quarn::testing::eventually([&] { return callbackThread.load() != 0; }, kStreamDeadline));
    // The start holds on just before its request for frames until the callback's stop has gone
    // through, or waits for the start (a short pause between tries of the lock).
    live::detail::setBeforeKestroCaptureRequestForTesting([&] {
        startHeld = true;
        EXPECT_TRUE(quarn::testing::eventually([&] { return stopping.load(); }, kStreamDeadline));
        EXPECT_TRUE(quarn::testing::eventually(
            [&] {
                return stopReturned.load() ||
                       quarn::testing::isBlockedIn(callbackThread.load(), {SYS_clock_nanosleep, SYS_nanosleep});
            },
            kStreamDeadline));
    });
    EXPECT_FALSE(stream.start(onImage, [](std::error_code) {}));
    live::detail::setBeforeKestroCaptureRequestForTesting(nullptr);
    ASSERT_TRUE(quarn::testing::eventually(
        [&] {
            return stopReturned.load() && hosted.connector->frameStreamStarts() == 2 &&
                   hosted.connector->frameStreamStops() == 1;
        },
        kStreamDeadline));
    EXPECT_FALSE(stream.isStreaming());
    EXPECT_FALSE(hosted.connector->frameStreamOn());
}

// The image callback stops the stream and starts it again while the device's loop thread holds
// the start and stop lock to ask for frames again (an accessory that reported itself again).
// That holder waits for no thread, so the start waits for it and the stream runs again.
TEST(KestroStream, ARestartFromItsImageCallbackWaitsForARenewedRequestForFrames) {
    // Outlive the camera whose stream's thread runs the callback.
    std::atomic<int> calls{0};
    std::atomic<int> restartedCalls{0};
    std::atomic<pid_t> callbackThread{0};
    std::atomic<bool> stopped{false};
    std::atomic<bool> askHeld{false};
    std::atomic<bool> restartReturned{false};
    std::error_code restart;  // written by the callback before restartReturned
    std::function<void()> onImage;
    HostedKestro hosted(Bytes(live::CameraFiles_zip, live::CameraFiles_zip + live::CameraFiles_zip_len));
    ASSERT_FALSE(hosted.camera->connect(connectWithin(kKestroConnectTimeout), {}));
    auto& stream = dynamic_cast<live::KestroStream&>(*hosted.camera->getStreams().front());
    stream.setPreferredDeviceType(filterChain::DeviceType::cpu);
    onImage = [&] {
        if (++calls > 1) return;
        callbackThread = quarn::testing::currentThreadId();
        stream.stop();
        stopped = true;
        EXPECT_TRUE(quarn::testing::eventually([&] { return askHeld.load(); }, kStreamDeadline));
        restart = stream.start([&] { ++restartedCalls; }, [](std::error_code) {});
        restartReturned = true;
    };
    ASSERT_FALSE(stream.start(onImage, [](std::error_code) {}));
    ASSERT_TRUE(quarn::testing::eventually([&] { return stopped.load(); }, kStreamDeadline));
    // The renewed request holds the lock until the callback's start has given up, or waits for
    // it (a short pause between tries of the lock).
    live::detail::setWhileAskingForFramesAgainForTesting([&] {
        askHeld = true;
        EXPECT_TRUE(quarn::testing::eventually(
            [&] {
                return restartReturned.load() ||
                       quarn::testing::isBlockedIn(callbackThread.load(), {SYS_clock_nanosleep, SYS_nanosleep});
            },
            kStreamDeadline));
    });
    stream.askForFramesAgain();
    live::detail::setWhileAskingForFramesAgainForTesting(nullptr);
    ASSERT_TRUE(quarn::testing::eventually([&] { return restartReturned.load(); }, kStreamDeadline));
    ASSERT_FALSE(restart) << restart.message();
    EXPECT_TRUE(quarn::testing::eventually([&] { return restartedCalls.load() >= 1; }, kStreamDeadline));
    EXPECT_TRUE(stream.isStreaming());
    stream.stop();
    ASSERT_TRUE(quarn::testing::eventually([&] { return hosted.connector->frameStreamStops() == 2; }, kStreamDeadline));
    EXPECT_EQ(hosted.connector->frameStreamStarts(), 2);
}

// The accessory reports itself again while a start of the stopped stream holds the start and
// stop lock, just before its request for frames (the device may have carried out an earlier
// request and forgotten it). The renewed request waits for the start and asks once more.
TEST(KestroStream, ARenewedRequestForFramesDuringAStartOfTheStoppedStreamFollowsTheStart) {
    HostedKestro hosted(Bytes(live::CameraFiles_zip, live::CameraFiles_zip + live::CameraFiles_zip_len));
    ASSERT_FALSE(hosted.camera->connect(connectWithin(kKestroConnectTimeout), {}));
    auto& stream = dynamic_cast<live::KestroStream&>(*hosted.camera->getStreams().front());
    stream.setPreferredDeviceType(filterChain::DeviceType::cpu);
    std::atomic<pid_t> asker{0};
    std::atomic<bool> asked{false};
    std::thread asking;
    live::detail::setBeforeKestroCaptureRequestForTesting([&] {
        asking = std::thread([&] {
            asker = quarn::testing::currentThreadId();
            stream.askForFramesAgain();
            asked = true;
        });
        EXPECT_TRUE(quarn::testing::eventually(
            [&] {
                return asked.load() || (asker.load() != 0 && quarn::testing::isBlockedIn(
                                                                 asker.load(), {SYS_clock_nanosleep, SYS_nanosleep}));
            },
            kStreamDeadline));
    });
    EXPECT_FALSE(stream.start([] {}, [](std::error_code) {}));
    live::detail::setBeforeKestroCaptureRequestForTesting(nullptr);
    asking.join();
    stream.stop();
    // The device takes the requests in order: once the stop has come, so have the others.
    ASSERT_TRUE(quarn::testing::eventually([&] { return hosted.connector->frameStreamStops() == 1; }, kStreamDeadline));
    EXPECT_EQ(hosted.connector->frameStreamStarts(), 2);
}

}  // namespace
}  // namespace quarn::kestrotest
