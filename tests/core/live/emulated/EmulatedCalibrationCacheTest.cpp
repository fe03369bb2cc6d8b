/*
 * Checks when EmulatedCalibrationCache reads the calibration's states again and when it answers
 * from what it kept. One calibration counts its reads and reports no changes, so only the interval
 * can cause a new read; the emulated one reports its changes, so a new read must follow from the
 * report. The time is passed in as an argument, which lets the tests move from t0 to t0 + 2s
 * without sleeping. The last test covers the stream's setting for that interval.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <system_error>

#include "core/live/emulated/EmulatedCalibration.h"
#include "core/live/emulated/EmulatedCalibrationCache.h"
#include "core/live/emulated/EmulatedCamera.h"
#include "core/live/emulated/EmulatedStream.h"
#include "core/live/remote/Calibration.h"
#include "core/live/remote/LocalCommand.h"
#include "core/live/remote/LocalProperty.h"
#include "tests/core/live/emulated/EmulatedStreamTestAccess.h"

namespace quarn::live {
namespace {

using NucState = remote::Calibration::NucState;
using ShutterState = remote::Calibration::ShutterState;
using Clock = EmulatedCalibrationCache::Clock;
using namespace std::chrono_literals;

// A state that counts the reads of its value.
template <typename T>
class CountedReads : public remote::LocalProperty<T> {
public:
    // Starts with a count of zero; the initial value is handed to the base and is not a read.
    explicit CountedReads(T initial) : remote::LocalProperty<T>(initial) {}
    using remote::LocalProperty<T>::get;
    // Declaring this overload hides the base's get functions of the same name, which is why the
    // using-declaration above brings them back.
    void get(std::function<void(T)> const& onSuccess,
             std::function<void(std::error_code)> const& onError) const override {
        ++reads;
        remote::LocalProperty<T>::get(onSuccess, onError);
    }
    // Mutable because get() is const and still has to count.
    mutable std::atomic<int> reads{0};
};

// A calibration that reports none of its changes, as a camera without change reports.
class SilentCalibration : public remote::Calibration {
public:
    remote::Command<void()>& nuc() override { return nucCommand_; }
    // Refers to the public member below, so what a test sets there is what the cache finds at its
    // next read.
    remote::Property<NucState> const& nucState() const override { return nucValue; }
    remote::Property<ShutterState> const& shutterState() const override { return shutterValue; }
    remote::Property<std::chrono::seconds>& nucInterval() override { return nucInterval_; }

    // Public because the interface gives the states out as const: the tests set them and look at
    // the read counts through these members.
    CountedReads<NucState> nucValue{NucState::validRad};
    CountedReads<ShutterState> shutterValue{ShutterState::off};

private:
    // Succeeds without doing anything, so a NUC command changes neither state.
    remote::LocalCommand<void()> nucCommand_{[] { return std::error_code(); }};
    remote::LocalProperty<std::chrono::seconds> nucInterval_{std::chrono::seconds(30)};
};

TEST(EmulatedCalibrationCache, WithoutReportsTheStatesAreReadAgainOnlyOnceTheIntervalHasPassed) {
    SilentCalibration calibration;
    EmulatedCalibrationCache cache(calibration, 1s);
    auto const t0 = Clock::now();
    // Nothing is kept yet, so the first call reads both states, once each.
    EXPECT_FALSE(cache.holdsFramesBack(t0));
    EXPECT_EQ(calibration.shutterValue.reads, 1);
    EXPECT_EQ(calibration.nucValue.reads, 1);

    ASSERT_FALSE(calibration.nucValue.setSync(NucState::progress));
    // The state is already progress, but 999 ms is within the interval: the answer is still the
    // old one and the reads stay at 1 + 1.
    EXPECT_FALSE(cache.holdsFramesBack(t0 + 999ms)) << "kept";
    EXPECT_EQ(calibration.shutterValue.reads + calibration.nucValue.reads, 2);
    // The limit is inclusive: exactly 1 s after the last read counts as passed.
    EXPECT_TRUE(cache.holdsFramesBack(t0 + 1s)) << "read again";
    EXPECT_EQ(calibration.nucValue.reads, 2);

    // With the shutter at nuc the NUC state is not read.
    ASSERT_FALSE(calibration.nucValue.setSync(NucState::validRad));
    ASSERT_FALSE(calibration.shutterValue.setSync(ShutterState::nuc));
    // The interval runs from the last read at t0 + 1s, so this call is again exactly on the limit
    // and reads the shutter a third time.
    EXPECT_TRUE(cache.holdsFramesBack(t0 + 2s));
    EXPECT_EQ(calibration.shutterValue.reads, 3);
    EXPECT_EQ(calibration.nucValue.reads, 2);

    // An interval of zero reads at every call; a negative one is refused.
    EmulatedCalibrationCache everyCall(calibration, Clock::duration::zero());
    // The same t0 three times: no time passes, yet each call reads. The shutter is still at nuc,
    // so each adds one shutter read, 3 + 3 = 6, and none of the NUC state.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(everyCall.holdsFramesBack(t0));
    EXPECT_EQ(calibration.shutterValue.reads, 6);
    EXPECT_THROW(EmulatedCalibrationCache(calibration, -1ns), std::invalid_argument);
}

// The emulated calibration reports every set of its states: the next call sees it, however
// long the interval.
TEST(EmulatedCalibrationCache, AChangeReportedByTheCalibrationReachesTheNextCall) {
    EmulatedCalibration calibration;
    // A hundred years, about 3.2e18 ns, still fits a signed 64-bit count. Within it only a
    // reported change can lead to a new read.
    EmulatedCalibrationCache cache(calibration, std::chrono::hours(24 * 365 * 100));
    auto const t0 = Clock::now();
    struct Step {
        char const* name;
        std::function<std::error_code()> set;
        bool holdsBack;
    };
    // The steps build on each other: each starts from the states the one before left. With the NUC
    // back at validRad, the shutter alone decides the last two: nuc holds frames back, on does
    // not.
    Step const steps[] = {
        {"at first", [] { return std::error_code(); }, false},
        {"NUC in progress", [&] { return calibration.nucState().setSync(NucState::progress); }, true},
        {"NUC done", [&] { return calibration.nucState().setSync(NucState::validRad); }, false},
        {"shutter at nuc", [&] { return calibration.shutterState().setSync(ShutterState::nuc); }, true},
        {"shutter on", [&] { return calibration.shutterState().setSync(ShutterState::on); }, false},
    };
    for (auto const& step : steps) {
        SCOPED_TRACE(step.name);
        ASSERT_FALSE(step.set());
        // The same t0 at every step, so no answer can come from time having passed.
        EXPECT_EQ(cache.holdsFramesBack(t0), step.holdsBack);
    }
}

TEST(EmulatedStream, CalibrationRefreshIntervalIsZeroUnlessSet) {
    EmulatedCamera camera{Identity()};
    // The cast to a reference throws std::bad_cast if the stream is of another type, which fails
    // the test here.
    auto& stream = dynamic_cast<EmulatedStream&>(*camera.getStreams().at(0));
    using Access = EmulatedStreamTestAccess;
    EXPECT_EQ(Access::getCalibrationRefreshInterval(stream), 0ns);
    Access::setCalibrationRefreshInterval(stream, 1s);
    EXPECT_EQ(Access::getCalibrationRefreshInterval(stream), 1s);
    // A third value, different from both 0 and 1 s, so the last check can tell that the refused
    // call left the setting as it was.
    Access::setCalibrationRefreshInterval(stream, 250ms);
    EXPECT_THROW(Access::setCalibrationRefreshInterval(stream, -1ns), std::invalid_argument);
    EXPECT_EQ(Access::getCalibrationRefreshInterval(stream), 250ms);
}

}  // namespace
}  // namespace quarn::live
