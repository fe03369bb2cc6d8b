#pragma once

// The emulated camera's calibration: a non-uniformity correction (NUC) of 0.8 seconds runs
// every NUC interval (30 seconds at first) and at once when the nuc command is executed.
// During a NUC the shutter is on and the NUC state is progress; the emulated stream delivers
// no frame meanwhile. A background thread, owned by the service for its whole life, runs the
// NUCs; the command only asks for one and reports success at once. A subscriber that throws
// on that thread is logged, and the NUC goes on.
//
// Every set of the shutter or NUC state, by the service or by the application, counts as a
// reported change (stateChanges), so that a reader may keep both states and read them again
// only when the count moves.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/live/emulated/EmulatedPace.h"
#include "core/live/remote/Calibration.h"
#include "core/live/remote/LocalCommand.h"
#include "core/live/remote/LocalProperty.h"

namespace quarn::live {

// A state property of the calibration that counts its sets in a counter of the service. The
// count moves after the value is stored (also when a callback of the set throws), so a reader
// that sees the count move and then reads the state gets the new value or a later one.
template <typename T>
class EmulatedCalibrationState : public remote::LocalProperty<T, remote::LocalEventMode::onChange> {
    using Base = remote::LocalProperty<T, remote::LocalEventMode::onChange>;

public:
    EmulatedCalibrationState(T initial, std::atomic<std::uint64_t>& changes) : Base(initial), changes_(changes) {}

    using Base::set;
    void set(T const& value, std::function<void()> const& onSuccess,
             std::function<void(std::error_code)> const& onError) override {
        struct CountWhenDone {
            std::atomic<std::uint64_t>& changes;
            ~CountWhenDone() { changes.fetch_add(1, std::memory_order_release); }
        } const count{changes_};
        Base::set(value, onSuccess, onError);
    }

private:
    std::atomic<std::uint64_t>& changes_;
};

class EmulatedCalibration : public remote::Calibration {
public:
    // Shutter off, NUC state validRad, interval 30 seconds.
    EmulatedCalibration();
#ifdef CALVORA_TEST_HOOKS
    // The same at another pace, for tests only: their NUCs and intervals pass without
    // real-time waits.
    explicit EmulatedCalibration(EmulatedPace pace);
#endif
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

    // The number of sets of the shutter and NUC states so far (the camera's change reports).
    std::uint64_t stateChanges() const { return stateChanges_.load(std::memory_order_acquire); }

private:
    std::error_code requestNuc();
    void run();
    void performNuc();

    remote::LocalCommand<void()> nuc_;
    std::atomic<std::uint64_t> stateChanges_{0};  // declared before the states that count in it
    EmulatedCalibrationState<ShutterState> shutterState_{ShutterState::off, stateChanges_};
    EmulatedCalibrationState<NucState> nucState_{NucState::validRad, stateChanges_};
    remote::LocalProperty<std::chrono::seconds, remote::LocalEventMode::onChange> nucInterval_{std::chrono::seconds(30)};
    EmulatedPace pace_;
    std::mutex taskMutex_;
    std::condition_variable wakeUp_;
    bool running_ = true;        // guarded by taskMutex_
    bool nucRequested_ = false;  // guarded by taskMutex_
    std::thread task_;
};

}  // namespace quarn::live
