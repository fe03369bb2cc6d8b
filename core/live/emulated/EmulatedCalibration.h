#pragma once

// The emulated camera's calibration: a non-uniformity correction (NUC) of 0.8 seconds runs
// every NUC interval (30 seconds at first) and at once when the nuc command is executed.
// During a NUC the shutter is on and the NUC state is progress; the emulated stream delivers
// no frame meanwhile. A background thread, owned by the service for its whole life, runs the
// NUCs; the command only asks for one and reports success at once.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/live/emulated/EmulatedPace.h"
#include "core/live/remote/Calibration.h"
#include "core/live/remote/LocalCommand.h"
#include "core/live/remote/LocalProperty.h"

namespace quarn::live {

class EmulatedCalibration : public remote::Calibration {
public:
    // Shutter off, NUC state validRad, interval 30 seconds.
    EmulatedCalibration();
    explicit EmulatedCalibration(EmulatedPace pace);
    // Stops the background thread and waits for it: a NUC under way is finished first.
    ~EmulatedCalibration() override;

    EmulatedCalibration(EmulatedCalibration const&) = delete;
    EmulatedCalibration& operator=(EmulatedCalibration const&) = delete;

    remote::Command<void()>& nuc() override;
    remote::Property<NucState> const& nucState() const override;
    remote::Property<ShutterState> const& shutterState() const override;
    remote::Property<std::chrono::seconds>& nucInterval() override;

    // The application may set both states (the interface hands them out read-only); a shutter
    // set to nuc, or a NUC state set to progress, pauses the emulated stream.
    remote::Property<NucState>& nucState();
    remote::Property<ShutterState>& shutterState();

private:
    std::error_code requestNuc();
    void run();
    void performNuc();

    remote::LocalCommand<void()> nuc_;
    remote::LocalProperty<ShutterState, remote::LocalEventMode::onChange> shutterState_{ShutterState::off};
    remote::LocalProperty<NucState, remote::LocalEventMode::onChange> nucState_{NucState::validRad};
    remote::LocalProperty<std::chrono::seconds, remote::LocalEventMode::onChange> nucInterval_{std::chrono::seconds(30)};
    EmulatedPace pace_;
    std::mutex taskMutex_;
    std::condition_variable wakeUp_;
    bool running_ = true;        // guarded by taskMutex_
    bool nucRequested_ = false;  // guarded by taskMutex_
    std::thread task_;
};

}  // namespace quarn::live
