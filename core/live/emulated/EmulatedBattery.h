#pragma once

// The emulated camera's battery: its charge walks between 45 and 55 percent, one percent
// every 2 seconds, discharging down to 45 and charging up to 55. A background thread, owned
// by the service for its whole life, makes each step; values the application sets are taken
// over at the next step. Both properties notify their subscriber only on a change, on the
// background thread or on the thread of the application's set. A subscriber that throws on the
// background thread is logged, and the walk goes on.

#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/live/emulated/EmulatedPace.h"
#include "core/live/remote/Battery.h"
#include "core/live/remote/LocalProperty.h"

namespace quarn::live {

class EmulatedBattery : public remote::Battery {
public:
    // 50 percent, not charging; the first step comes 2 seconds later.
    EmulatedBattery();
#ifdef CALVORA_TEST_HOOKS
    // The same at another pace, for tests only: their battery walks without real-time waits.
    explicit EmulatedBattery(EmulatedPace pace);
#endif
    // Stops the background thread and waits for it; a step under way is finished first.
    ~EmulatedBattery() override;

    EmulatedBattery(EmulatedBattery const&) = delete;
    EmulatedBattery& operator=(EmulatedBattery const&) = delete;

    remote::Property<int> const& percentage() const override;
    remote::Property<ChargingState> const& chargingState() const override;

    // The application may set both values (the interface hands them out read-only).
    remote::Property<int>& percentage();
    remote::Property<ChargingState>& chargingState();

private:
    void run();
    void step();

    remote::LocalProperty<ChargingState, remote::LocalEventMode::onChange> chargingState_{ChargingState::noCharging};
    remote::LocalProperty<int, remote::LocalEventMode::onChange> percentage_{50};
    EmulatedPace pace_;
    std::mutex taskMutex_;
    std::condition_variable wakeUp_;
    bool running_ = true;  // guarded by taskMutex_
    std::thread task_;
};

}  // namespace quarn::live
