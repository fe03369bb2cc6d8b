/*
 * Exercises the remote properties of a Kestro camera: temperature range, fusion and calibration.
 * The earlier tests use a camera that was never connected but was handed a device report; the
 * later ones connect to the emulated accessory and observe the effect of a setting through the
 * simulation's log lines or through the states that frames carry. Setters, commands and connect
 * return an error code that is empty on success, so EXPECT_FALSE and ASSERT_FALSE around such a
 * call mean that it succeeded. The connected tests keep what their callbacks hear in an atomic or
 * under a mutex.
 */
#include <algorithm>
#include <atomic>
#include <mutex>
#include <chrono>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/live/Errors.h"
#include "core/live/streaming/Stream.h"
#include "tests/core/live/kestro/KestroTestSupport.h"
#include "tests/modules/kestrodevicewrapper/implementation/DeviceWrapperTestSupport.h"
#include "tests/support/Eventually.h"

namespace quarn::kestrotest {
namespace {

using live::remote::Calibration;
using live::remote::KestroRemote;

// Error codes are compared by number and category, so the same number from another category would
// not match.
std::error_code const kInvalidArgument = std::make_error_code(std::errc::invalid_argument);

// An unconnected emulated engine that took a device report with this serial number.
struct KestroOfSerial {
    // The camera below is fully built before this body runs, so the report can be handed to it
    // here. Only the serial number is filled in, and it alone makes the models in the tests
    // differ.
    explicit KestroOfSerial(std::string const& serial) {
        TWPDeviceWrapper::DeviceInformation information;
        information.serialNumberBoard = serial;
        camera.TWPDeviceDidConnect(information);
    }
    live::KestroCamera camera{kestroIdentity(live::CommunicationInterface::emulator)};
};

TEST(KestroRemote, OffersOneSpanPerGainModeOfTheModelAndRefusesOtherIndices) {
    struct Case {
        char const* serial;
        size_t spans;
    };
    Case const cases[] = {{"X06", 2}, {"X12", 1}, {"XE0", 1}, {"X02", 1}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.serial);
        KestroOfSerial kestro(c.serial);
        auto& range = *kestroRemoteOf(kestro.camera).getTemperatureRange();
        auto const spans = range.ranges().getSync().value();
        ASSERT_EQ(spans.size(), c.spans);
        EXPECT_NEAR(spans[0].min.value, -20.0, 1e-9);
        EXPECT_NEAR(spans[0].max.value, 120.0, 1e-9);
        EXPECT_EQ(spans[0].min.unit, image::TemperatureUnit::celsius);
        // The first index past the end is tried, 2 for X06 and 1 for the others, so the limit is
        // checked exactly at its edge.
        EXPECT_EQ(range.selectedIndex().setSync(static_cast<int>(c.spans)), kInvalidArgument);
        EXPECT_EQ(range.selectedIndex().setSync(-1), kInvalidArgument);
        // Both refused values must leave the selection where it was.
        EXPECT_EQ(range.selectedIndex().getSync().value(), 0);
        EXPECT_EQ(range.ranges().subscribe([](auto) {}),
                  live::remote::make_error_code(live::remote::errc::propertyNotSubscribable));
    }
}

TEST(KestroRemote, LacksWhatTheAccessoryCameraHasNot) {
    KestroOfSerial kestro("X06");
    KestroRemote& remote = kestroRemoteOf(kestro.camera);
    auto const notSupported = live::remote::make_error_code(live::remote::errc::propertyNotSupported);
    // Absence shows in two ways: a property object that answers with an error, as here, or a null
    // pointer for a whole group, as below. A caller has to check the pointer before using such a
    // group.
    EXPECT_FALSE(remote.laserOn().isAvailable());
    EXPECT_EQ(remote.laserOn().getSync().error(), notSupported);
    EXPECT_EQ(remote.getStorage(), nullptr);
    EXPECT_EQ(remote.getSystem(), nullptr);
    EXPECT_EQ(remote.getFocus(), nullptr);
    EXPECT_EQ(remote.getScale(), nullptr);
    EXPECT_EQ(remote.getOverlay(), nullptr);
    EXPECT_EQ(remote.getPalette(), nullptr);
    EXPECT_EQ(remote.getMeasurements(), nullptr);
    EXPECT_EQ(remote.getImageParameters(), nullptr);
    // Fusion itself is present, because its distance works; reading, setting and subscribing its
    // other properties each give the same error.
    auto& fusion = *remote.getFusion();
    EXPECT_EQ(fusion.activeChannel().getSync().error(), notSupported);
    EXPECT_EQ(fusion.displayMode().setSync(live::remote::DisplayMode::blending), notSupported);
    EXPECT_EQ(fusion.validModes().subscribe([](auto) {}), notSupported);
    auto& calibration = *remote.getCalibration();
    // With no frame received yet, the states read as unknown and not as an error.
    EXPECT_EQ(calibration.nucState().getSync().value(), Calibration::NucState::unknown);
    EXPECT_EQ(calibration.shutterState().getSync().value(), Calibration::ShutterState::unknown);
}

TEST(KestroRemote, TheFusionDistanceIsTheStreamsWithinItsLimits) {
    KestroOfSerial kestro("X06");
    auto& distance = kestroRemoteOf(kestro.camera).getFusion()->distance();
    EXPECT_DOUBLE_EQ(distance.getSync().value(), 1.0);
    struct Case {
        double metres;
        // An empty code stands for a value that is accepted.
        std::error_code expected;
        double after;
    };
    // A distance that is no number is refused too: it would otherwise pass both limits.
    Case const cases[] = {{0.1, {}, 0.1},
                          {10.0, {}, 10.0},
                          {0.09, kInvalidArgument, 10.0},
                          {10.01, kInvalidArgument, 10.0},
                          {std::numeric_limits<double>::quiet_NaN(), kInvalidArgument, 10.0}};
    // The cases share one camera and build on each other: 10.0 stays from the second case, and the
    // three refused values after it must leave it untouched. Both limits, 0.1 and 10.0, belong to
    // the accepted range.
    for (Case const& c : cases) {
        SCOPED_TRACE(c.metres);
        EXPECT_EQ(distance.setSync(c.metres), c.expected);
        EXPECT_DOUBLE_EQ(distance.getSync().value(), c.after);
    }
    EXPECT_EQ(distance.subscribe([](double) {}),
              live::remote::make_error_code(live::remote::errc::propertyNotSubscribable));
}

// How often the simulation logged each option that the engine sends.
struct KestroOptionsHeard {
    size_t gainMode;
    size_t doFFC;
    size_t autoFFC;
};

// Waits until the simulation has heard at least the expected options, then expects exactly
// them. Options reach it in the order they were sent, so one sent too many before the last
// shows here or at the next wait.
void expectKestroOptionsHeard(dwtest::LogRecorder const& log, KestroOptionsHeard const& expected) {
    // The counts run from the creation of the recorder, so each caller states totals and not what
    // was added since its last check.
    auto heard = [&log] {
        return KestroOptionsHeard{log.count("Received gainMode setOption."), log.count("Received doFFC setOption."),
                                  log.count("Received autoFFC setOption.")};
    };
    EXPECT_TRUE(quarn::testing::eventually([&] {
        KestroOptionsHeard const now = heard();
        // At least, not exactly: one option too many ends the wait at once, and the exact
        // comparisons below then name the count that is off. With equality here the wait would run
        // to its deadline instead.
        return now.gainMode >= expected.gainMode && now.doFFC >= expected.doFFC && now.autoFFC >= expected.autoFFC;
    }));
    KestroOptionsHeard const now = heard();
    EXPECT_EQ(now.gainMode, expected.gainMode);
    EXPECT_EQ(now.doFFC, expected.doFFC);
    EXPECT_EQ(now.autoFFC, expected.autoFFC);
}

TEST(KestroRemote, SelectingASpanSwitchesTheGainModeAndRunsAFlatFieldCorrection) {
    // Created before the camera, so the connection's own lines are recorded too, and destroyed
    // after it, so the recorder is still there while the camera shuts down.
    dwtest::LogRecorder log;
    live::KestroCamera camera(kestroIdentity(live::CommunicationInterface::emulator));
    ASSERT_FALSE(camera.connect(connectWithin(kKestroConnectTimeout), {}));
    auto& range = kestroRemoteOf(camera).temperatureRange();
    // The value -1 is an index that can never be selected, so it stands for "not notified".
    std::atomic<int> heard{-1};
    ASSERT_FALSE(range.selectedIndex().subscribe([&](int index) { heard = index; }));
    ASSERT_FALSE(range.selectedIndex().setSync(1));
    // Read without waiting: the subscriber has been called by the time setSync returns. The
    // options reach the simulation later, which is why their check below does wait.
    EXPECT_EQ(heard.load(), 1);
    EXPECT_EQ(range.selectedGainMode().getSync().value(), fff::GainMode::low);
    EXPECT_EQ(range.selectedIndex().getSync().value(), 1);
    expectKestroOptionsHeard(log, {1, 1, 0});
    // The gain switch first, then the flat-field correction.
    auto const options = log.with(" setOption.");
    // Recording began before the connection, so exactly two lines also mean that connecting and
    // subscribing sent no option of their own.
    ASSERT_EQ(options.size(), 2u);
    EXPECT_EQ(options[0].message, "Received gainMode setOption.");
    EXPECT_EQ(options[1].message, "Received doFFC setOption.");

    // The same index again sends both options again and notifies again.
    heard = -1;
    ASSERT_FALSE(range.selectedIndex().setSync(1));
    EXPECT_EQ(heard.load(), 1);
    expectKestroOptionsHeard(log, {2, 2, 0});

    // Unsubscribing the index empties the one slot that the gain mode shares.
    range.selectedIndex().unsubscribe();
    heard = -1;
    ASSERT_FALSE(range.selectedIndex().setSync(0));
    // No wait is needed to show the silence, since a notification would have come within setSync.
    // The gain switch and the correction are still sent, as the next totals show.
    EXPECT_EQ(heard.load(), -1);
    expectKestroOptionsHeard(log, {3, 3, 0});

    auto& calibration = kestroRemoteOf(camera).calibration();
    // Zero and a negative interval are accepted like a positive one and read back unchanged; each
    // of the three values sends one autoFFC option.
    for (int seconds : {0, 30, -5}) {
        SCOPED_TRACE(seconds);
        EXPECT_FALSE(calibration.nucInterval().setSync(std::chrono::seconds(seconds)));
        EXPECT_EQ(calibration.nucInterval().getSync().value(), std::chrono::seconds(seconds));
    }
    expectKestroOptionsHeard(log, {3, 3, 3});
    // The NUC command sends one flat-field correction; the interval set after it marks the end,
    // so a second one would have arrived before it.
    EXPECT_FALSE(calibration.nuc().executeSync());
    EXPECT_FALSE(calibration.nucInterval().setSync(std::chrono::seconds(30)));
    // Against {3, 3, 3} before: the command added one doFFC, the interval one autoFFC, and the
    // gain mode was left alone.
    expectKestroOptionsHeard(log, {3, 4, 4});
}

TEST(KestroRemote, TheShutterStateOfTheSimulationReachesItsSubscribersOncePerChange) {
    live::KestroCamera camera(kestroIdentity(live::CommunicationInterface::emulator));
    ASSERT_FALSE(camera.connect(connectWithin(kKestroConnectTimeout), {}));
    // Frames, which carry the states, flow while the stream runs.
    auto& stream = *camera.getStreams().front();
    // The CPU chain keeps the test independent of the machine's GPU.
    stream.setPreferredDeviceType(filterChain::DeviceType::cpu);
    ASSERT_FALSE(stream.start([] {}, [](std::error_code) {}));
    auto& calibration = kestroRemoteOf(camera).calibration();
    std::mutex mutex;
    std::vector<Calibration::ShutterState> shutter;
    std::vector<Calibration::NucState> nuc;
    // Subscribed while frames already flow, so an earlier state may be heard first. The waits
    // below therefore look at the last entry and not at the whole list.
    calibration.shutterState().subscribe([&](Calibration::ShutterState state) {
        std::scoped_lock lock(mutex);
        shutter.push_back(state);
    });
    calibration.nucState().subscribe([&](Calibration::NucState state) {
        std::scoped_lock lock(mutex);
        nuc.push_back(state);
    });
    // Two separate states travel in the frames: the shutter's FFC is heard as nuc by the shutter
    // subscriber, and the correction's PROGRESS as progress by the other one.
    camera.getSimulation()->setShutterState(TWPDeviceWrapper::ShutterState::FFC);
    camera.getSimulation()->setFFCState(TWPDeviceWrapper::FFCState::PROGRESS);
    ASSERT_TRUE(quarn::testing::eventually([&] {
        std::scoped_lock lock(mutex);
        // The lists may still be empty at the first polls, and back() on an empty vector is
        // undefined. The second wait can leave this check out, because entries are never removed.
        return !shutter.empty() && shutter.back() == Calibration::ShutterState::nuc && !nuc.empty() &&
               nuc.back() == Calibration::NucState::progress;
    }));
    // A second change after the first marks an end: once "on" is heard, frames that repeated the
    // nuc state have had their chance to be reported twice.
    camera.getSimulation()->setShutterState(TWPDeviceWrapper::ShutterState::ON);
    ASSERT_TRUE(quarn::testing::eventually([&] {
        std::scoped_lock lock(mutex);
        return shutter.back() == Calibration::ShutterState::on;
    }));
    // Stopped before the lock is taken, so a callback waiting for the mutex can still finish. The
    // callbacks also refer to locals that are destroyed before the camera, so the frames must end
    // first.
    stream.stop();
    std::scoped_lock lock(mutex);
    // Each state was heard once although every frame reports it.
    EXPECT_EQ(std::count(shutter.begin(), shutter.end(), Calibration::ShutterState::nuc), 1);
    // The correction state is never set back, so it stays at PROGRESS in the frames up to the stop
    // and must still be heard just once.
    EXPECT_EQ(std::count(nuc.begin(), nuc.end(), Calibration::NucState::progress), 1);
}

}  // namespace
}  // namespace quarn::kestrotest
