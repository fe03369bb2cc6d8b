#include "core/live/emulated/EmulatedBattery.h"

#include <exception>
#include <string>

#include "core/live/remote/Property.h"
#include "core/utilities/InternalLogger.h"
#include "core/utilities/Logger.h"

namespace quarn::live {

namespace {

constexpr std::chrono::seconds kBatteryStepPeriod{2};
constexpr int kBatteryLowest = 45;
constexpr int kBatteryHighest = 55;

// Stores a value and notifies its subscriber. A subscriber that throws is the application's
// fault: it is logged and the walk goes on, for the value is stored already. Let through, it
// would end the task and stop the walk for good.
template <typename Value>
void storeValue(remote::Property<Value>& property, Value value) {
    try {
        property.setSync(value);
    } catch (...) {
        remote::detail::logRemoteError("EmulatedBattery: a subscriber failed: " +
                                       quarn::internal::log::formatException(std::current_exception()));
    }
}

}  // namespace

EmulatedBattery::EmulatedBattery() : task_([this] { run(); }) {}

#ifdef CALVORA_TEST_HOOKS
EmulatedBattery::EmulatedBattery(EmulatedPace pace) : pace_(pace), task_([this] { run(); }) {}
#endif

EmulatedBattery::~EmulatedBattery() {
    try {
        {
            std::scoped_lock lock(taskMutex_);
            running_ = false;
        }
        wakeUp_.notify_all();
        if (task_.joinable()) task_.join();
    } catch (...) {
        // The background thread may still be running and would read the properties about to
        // be destroyed: the failure is logged and ends the process.
        getLogger()->logWrite(LogLevel::error, ("EmulatedBattery: stopping the background thread failed: " +
                                                quarn::internal::log::formatException(std::current_exception()))
                                                   .c_str());
        std::terminate();
    }
}

remote::Property<int> const& EmulatedBattery::percentage() const { return percentage_; }
remote::Property<remote::Battery::ChargingState> const& EmulatedBattery::chargingState() const {
    return chargingState_;
}
remote::Property<int>& EmulatedBattery::percentage() { return percentage_; }
remote::Property<remote::Battery::ChargingState>& EmulatedBattery::chargingState() { return chargingState_; }

void EmulatedBattery::run() {
    try {
        for (;;) {
            {
                std::unique_lock lock(taskMutex_);
                auto const deadline = std::chrono::steady_clock::now() + pace_.scaled(kBatteryStepPeriod);
                wakeUp_.wait_until(lock, deadline,
                                   [&] { return !running_ || std::chrono::steady_clock::now() >= deadline; });
                if (!running_) return;
            }
            step();
        }
    } catch (...) {
        // The properties report no errors and a subscriber's exception is caught at its set, so
        // this ends the walk only on a fault of its own.
        remote::detail::logRemoteError("EmulatedBattery: the battery task ended: " +
                                       quarn::internal::log::formatException(std::current_exception()));
    }
}

void EmulatedBattery::step() {
    int const percent = percentage_.getSync().value();
    ChargingState const state = chargingState_.getSync().value();
    if (state == ChargingState::managedCharging) {
        if (percent >= kBatteryHighest) {
            storeValue(chargingState_, ChargingState::noCharging);
        } else {
            storeValue(percentage_, percent + 1);
        }
    } else if (state == ChargingState::noCharging) {
        if (percent > kBatteryLowest) {
            storeValue(percentage_, percent - 1);
        } else {
            storeValue(chargingState_, ChargingState::managedCharging);
        }
    }
}

}  // namespace quarn::live
