/*
 * Checks the timed behaviour of the emulated battery and calibration, and how a pace factor scales
 * their waits. Subscribers write what they are told into a ServiceJournal, from whatever thread
 * notifies them, while the test thread polls it with testing::eventually and then compares order,
 * counts or times. A factor below 1 shortens the waits; the tests that measure real durations use
 * the default pace. Each journal is declared before the service that writes to it and so is
 * destroyed after it, because the subscriptions hold a plain reference.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <stdexcept>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/live/emulated/EmulatedBattery.h"
#include "core/live/emulated/EmulatedCalibration.h"
#include "tests/support/Eventually.h"

namespace quarn::live {
namespace {

using ChargingState = remote::Battery::ChargingState;
using NucState = remote::Calibration::NucState;
using ShutterState = remote::Calibration::ShutterState;
using Clock = std::chrono::steady_clock;

// Notifications of the services' subscribers, in arrival order, from any thread.
class ServiceJournal {
public:
    // Text and time are appended under one lock, so index i means the same notification in both
    // vectors. The clock is read inside the lock, so the times never decrease along the journal.
    void add(std::string entry) {
        std::scoped_lock lock(mutex_);
        entries_.push_back(std::move(entry));
        times_.push_back(Clock::now());
    }
    // Returns a copy, so a test can index and compare it while further notifications still arrive.
    std::vector<std::string> entries() const {
        std::scoped_lock lock(mutex_);
        return entries_;
    }
    std::size_t size() const {
        std::scoped_lock lock(mutex_);
        return entries_.size();
    }
    // The time of the first entry equal to text at or after index from.
    std::optional<Clock::time_point> timeOf(std::string const& text, std::size_t from = 0) const {
        std::scoped_lock lock(mutex_);
        // A from at or past the end skips the loop and gives nullopt, the same as a text that
        // never came.
        for (std::size_t i = from; i < entries_.size(); ++i) {
            if (entries_[i] == text) return times_[i];
        }
        return std::nullopt;
    }
    std::size_t count(std::string const& text) const {
        std::scoped_lock lock(mutex_);
        std::size_t n = 0;
        for (auto const& entry : entries_) n += entry == text ? 1 : 0;
        return n;
    }

private:
    // Mutable because the const readers lock it too.
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
    // Runs parallel to entries_: add() must extend both, or timeOf() would read the wrong time.
    std::vector<Clock::time_point> times_;
};

void journalBattery(EmulatedBattery& battery, ServiceJournal& journal) {
    battery.percentage().subscribe([&journal](int percent) { journal.add(std::to_string(percent)); });
    // Only the two states the walk itself switches between get a name; a state such as fault is
    // written as "other", so it cannot be counted as one of them.
    battery.chargingState().subscribe([&journal](ChargingState state) {
        journal.add(state == ChargingState::managedCharging ? "charging"
                    : state == ChargingState::noCharging    ? "discharging"
                                                            : "other");
    });
}

// Both properties write into the same journal, so the order between shutter and NUC changes can be
// checked, not only the order within each property.
void journalCalibration(EmulatedCalibration& calibration, ServiceJournal& journal) {
    calibration.nucState().subscribe([&journal](NucState state) {
        journal.add(state == NucState::progress ? "progress" : state == NucState::validRad ? "validRad" : "nuc other");
    });
    calibration.shutterState().subscribe([&journal](ShutterState state) {
        journal.add(state == ShutterState::on ? "shutter on" : state == ShutterState::off ? "shutter off" : "shutter other");
    });
}

TEST(EmulatedServicesTest, StartWithTheirInitialValues) {
    EmulatedBattery battery;
    EmulatedCalibration calibration;
    EXPECT_EQ(battery.percentage().getSync().value(), 50);
    EXPECT_EQ(battery.chargingState().getSync().value(), ChargingState::noCharging);
    EXPECT_EQ(calibration.shutterState().getSync().value(), ShutterState::off);
    EXPECT_EQ(calibration.nucState().getSync().value(), NucState::validRad);
    EXPECT_EQ(calibration.nucInterval().getSync().value(), std::chrono::seconds(30));
}

// The battery falls from 50 to 45, charges to 55 and falls again. A change of state takes a step
// of its own, so one full cycle is 10 steps up, 10 down and 2 changes: 22.
TEST(EmulatedBatteryTest, WalksTheTwentyTwoStepCycleFromFiftyPercent) {
    ServiceJournal journal;
    EmulatedBattery battery(EmulatedPace(0.05));  // a step every 100 ms
    journalBattery(battery, journal);
    std::vector<std::string> expected = {"49", "48", "47", "46", "45", "charging"};
    for (int percent = 46; percent <= 55; ++percent) expected.push_back(std::to_string(percent));
    expected.push_back("discharging");
    for (int percent = 54; percent >= 45; --percent) expected.push_back(std::to_string(percent));
    // The second "charging" comes 22 entries after the first (index 5 and index 27) and shows that
    // the cycle closes. The list holds 28 entries, about 2.8 s at this pace.
    expected.push_back("charging");
    ASSERT_TRUE(testing::eventually([&] { return journal.size() >= expected.size(); }));
    auto entries = journal.entries();
    // The walk goes on while the test looks, so entries beyond the expected ones are cut off. The
    // assertion above rules out a shorter list, which resize would pad with empty strings.
    entries.resize(expected.size());
    EXPECT_EQ(entries, expected);
}

TEST(EmulatedBatteryTest, TakesOverTheApplicationsValuesAtTheNextStep) {
    ServiceJournal journal;
    EmulatedBattery battery(EmulatedPace(0.05));
    // Both values are set before the journal subscribes, so its entries come from the walk and not
    // from these two calls.
    ASSERT_FALSE(battery.chargingState().setSync(ChargingState::managedCharging));
    ASSERT_FALSE(battery.percentage().setSync(55));
    journalBattery(battery, journal);
    // At 55 percent while charging, the next step stops charging and leaves the percentage.
    ASSERT_TRUE(testing::eventually([&] { return journal.size() >= 2; }));
    EXPECT_EQ(journal.entries()[0], "discharging");
    EXPECT_EQ(journal.entries()[1], "54");

    // A state the walk does not know stops it until the application sets a known one.
    ASSERT_FALSE(battery.chargingState().setSync(ChargingState::fault));
    // Set while fault still holds the walk, so the step after the next line starts from 10 and not
    // from the old percentage.
    ASSERT_FALSE(battery.percentage().setSync(10));
    ASSERT_FALSE(battery.chargingState().setSync(ChargingState::noCharging));
    // On the way up from 10 the walk passes 11 once and does not come back below 45, so the count
    // stays at 1 however late the poll is.
    ASSERT_TRUE(testing::eventually([&] { return journal.count("11") == 1; }));
    // The managedCharging set at the start came before the subscription and is not counted.
    EXPECT_EQ(journal.count("charging"), 1u);  // from 10 percent it charges at once
}

TEST(EmulatedBatteryTest, StepsAfterTwoSecondsAtTheRealPace) {
    // Taken before the battery exists, so the measured time can only be longer than the wait for
    // the first step. Only a lower bound is checked, as a loaded machine may add any delay.
    auto const built = Clock::now();
    ServiceJournal journal;
    EmulatedBattery battery;
    journalBattery(battery, journal);
    ASSERT_TRUE(testing::eventually([&] { return journal.size() >= 1; }));
    EXPECT_EQ(journal.entries()[0], "49");
    EXPECT_GE(*journal.timeOf("49") - built, std::chrono::seconds(2));
}

TEST(EmulatedCalibrationTest, NucCommandRunsOneNucWhoseStatesEachChangeOnce) {
    ServiceJournal journal;
    EmulatedCalibration calibration(EmulatedPace(0.01));
    journalCalibration(calibration, journal);
    // The longest interval is a wait that never ends, not an overflow.
    ASSERT_FALSE(calibration.nucInterval().setSync(std::chrono::seconds::max()));
    EXPECT_FALSE(calibration.nuc().executeSync());
    // validRad is the last of the four entries, so once it is there the whole NUC is in the
    // journal.
    ASSERT_TRUE(testing::eventually([&] { return journal.count("validRad") == 1; }));
    // The whole journal is compared, so a state reported twice or a second NUC begun by then would
    // fail here.
    EXPECT_EQ(journal.entries(),
              (std::vector<std::string>{"shutter on", "progress", "shutter off", "validRad"}));
    EXPECT_EQ(calibration.shutterState().getSync().value(), ShutterState::off);
}

TEST(EmulatedCalibrationTest, NucLastsEightHundredMillisecondsAtTheRealPace) {
    ServiceJournal journal;
    EmulatedCalibration calibration;
    journalCalibration(calibration, journal);
    EXPECT_FALSE(calibration.nuc().executeSync());
    ASSERT_TRUE(testing::eventually([&] { return journal.count("validRad") == 1; }));
    // Measured between two notifications of the same NUC, which leaves out the time the command
    // takes to start it.
    EXPECT_GE(*journal.timeOf("validRad") - *journal.timeOf("progress"), std::chrono::milliseconds(800));
}

TEST(EmulatedCalibrationTest, NewIntervalAppliesFromTheNextCycle) {
    ServiceJournal journal;
    EmulatedCalibration calibration;  // real pace: 30 s between automatic NUCs
    journalCalibration(calibration, journal);
    ASSERT_FALSE(calibration.nucInterval().setSync(std::chrono::seconds(1)));
    // The command ends the wait under way; the cycles after it wait 1 s, not 30.
    ASSERT_FALSE(calibration.nuc().executeSync());
    // The first validRad ends the commanded NUC. Two more need two waits: 2 s in all at the new
    // interval, 60 s at the old one.
    ASSERT_TRUE(testing::eventually([&] { return journal.count("validRad") >= 3; }));
}

TEST(EmulatedCalibrationTest, IntervalOfZeroOrLessRunsNucsBackToBack) {
    ServiceJournal journal;
    EmulatedCalibration calibration(EmulatedPace(0.01));
    journalCalibration(calibration, journal);
    ASSERT_FALSE(calibration.nucInterval().setSync(std::chrono::seconds(-5)));
    ASSERT_FALSE(calibration.nuc().executeSync());
    // One NUC comes from the command; the other three must start by themselves. The count keeps
    // growing, hence at least 4 and not exactly 4.
    ASSERT_TRUE(testing::eventually([&] { return journal.count("validRad") >= 4; }));
}

TEST(EmulatedCalibrationTest, DestructionDuringANucWaitsForItsEnd) {
    ServiceJournal journal;
    {
        auto calibration = std::make_unique<EmulatedCalibration>(EmulatedPace(0.25));  // a NUC of 200 ms
        journalCalibration(*calibration, journal);
        ASSERT_FALSE(calibration->nuc().executeSync());
        // Once progress is reported the NUC is under way, so leaving the scope destroys the
        // calibration in the middle of it.
        ASSERT_TRUE(testing::eventually([&] { return journal.count("progress") == 1; }));
    }
    // Read without polling: the destructor has returned, so the closing "shutter off" and
    // "validRad" must already be there.
    EXPECT_EQ(journal.entries(),
              (std::vector<std::string>{"shutter on", "progress", "shutter off", "validRad"}));
}

// A subscriber that throws on the task's thread must not end the task: the states would stay
// at shutter on / NUC in progress for good, and the stream would never deliver again.
TEST(EmulatedCalibrationTest, SubscribersThatThrowDoNotEndTheNucs) {
    EmulatedCalibration calibration(EmulatedPace(0.01));
    calibration.shutterState().subscribe([](ShutterState) { throw std::runtime_error("shutter subscriber"); });
    calibration.nucState().subscribe([](NucState) { throw std::runtime_error("NUC subscriber"); });
    ASSERT_FALSE(calibration.nucInterval().setSync(std::chrono::seconds::max()));
    // The second round needs a task that outlived the exceptions of the first. The states are read
    // from the properties, since these subscribers record nothing.
    for (int nuc = 0; nuc < 2; ++nuc) {
        ASSERT_FALSE(calibration.nuc().executeSync());
        ASSERT_TRUE(testing::eventually([&] {
            return calibration.nucState().getSync().value() == NucState::validRad &&
                   calibration.shutterState().getSync().value() == ShutterState::off;
        })) << "NUC " << nuc;
    }
}

TEST(EmulatedBatteryTest, SubscribersThatThrowDoNotEndTheWalk) {
    EmulatedBattery battery(EmulatedPace(0.05));  // a step every 100 ms
    battery.percentage().subscribe([](int) { throw std::runtime_error("percentage subscriber"); });
    // 47 is three steps below 50, so the walk must go on after its first notifications have
    // thrown. The comparison is <= because a slow poll may miss 47 itself.
    ASSERT_TRUE(testing::eventually([&] { return battery.percentage().getSync().value() <= 47; }));
}

TEST(EmulatedPaceTest, RefusesFactorsThatAreNotPositive) {
    // NaN compares false with every number, so a plain test for factor <= 0 would let it through;
    // infinity is positive and still refused.
    for (double factor : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(factor);
        EXPECT_THROW(EmulatedPace{factor}, std::invalid_argument);
    }
    EXPECT_EQ(EmulatedPace(0.5).scaled(std::chrono::seconds(2)), std::chrono::seconds(1));
    // seconds::max() does not fit a 64-bit count of nanoseconds. An overflow could turn it into a
    // short or negative wait, so the result must stay above a year.
    EXPECT_GT(EmulatedPace().scaled(std::chrono::seconds::max()), std::chrono::hours(24 * 365));
}

}  // namespace
}  // namespace quarn::live
