#include "core/live/emulated/EmulatedCalibration.h"

#include <exception>
#include <string>

#include "core/live/remote/Property.h"
#include "core/utilities/InternalLogger.h"
#include "core/utilities/Logger.h"

namespace quarn::live {

namespace {

constexpr std::chrono::milliseconds kNucDuration{800};

// Stores a state and notifies its subscriber. A subscriber that throws is the application's
// fault: it is logged and the NUC goes on, for the state is stored already. Let through, it
// would end the task and could leave the shutter on and the NUC in progress for good, so that
// the stream never delivers again and no NUC runs any more.
template <typename State>
void storeState(remote::Property<State>& state, State value) {
    try {
        state.setSync(value);
    } catch (...) {
        remote::detail::logRemoteError("EmulatedCalibration: a subscriber failed: " +
                                       quarn::internal::log::formatException(std::current_exception()));
    }
}

}  // namespace

EmulatedCalibration::EmulatedCalibration() : nuc_([this] { return requestNuc(); }), task_([this] { run(); }) {}

#ifdef CALVORA_TEST_HOOKS
EmulatedCalibration::EmulatedCalibration(EmulatedPace pace)
    : nuc_([this] { return requestNuc(); }), pace_(pace), task_([this] { run(); }) {}
#endif

EmulatedCalibration::~EmulatedCalibration() {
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
        getLogger()->logWrite(LogLevel::error, ("EmulatedCalibration: stopping the background thread failed: " +
                                                quarn::internal::log::formatException(std::current_exception()))
                                                   .c_str());
        std::terminate();
    }
}

remote::Command<void()>& EmulatedCalibration::nuc() { return nuc_; }
remote::Property<remote::Calibration::NucState> const& EmulatedCalibration::nucState() const { return nucState_; }
remote::Property<remote::Calibration::ShutterState> const& EmulatedCalibration::shutterState() const {
    return shutterState_;
}
remote::Property<std::chrono::seconds>& EmulatedCalibration::nucInterval() { return nucInterval_; }
remote::Property<remote::Calibration::NucState>& EmulatedCalibration::nucState() { return nucState_; }
remote::Property<remote::Calibration::ShutterState>& EmulatedCalibration::shutterState() { return shutterState_; }

std::error_code EmulatedCalibration::requestNuc() {
    {
        std::scoped_lock lock(taskMutex_);
        nucRequested_ = true;
    }
    wakeUp_.notify_one();
    return {};
}

void EmulatedCalibration::run() {
    try {
        for (;;) {
            {
                std::unique_lock lock(taskMutex_);
                // Read each cycle, so that a new interval applies from the next cycle on.
                auto const interval = nucInterval_.getSync().value();
                auto const deadline = std::chrono::steady_clock::now() + pace_.scaled(interval);
                wakeUp_.wait_until(lock, deadline, [&] {
                    return !running_ || nucRequested_ || std::chrono::steady_clock::now() >= deadline;
                });
                if (!running_) return;
                nucRequested_ = false;
            }
            performNuc();
        }
    } catch (...) {
        remote::detail::logRemoteError("EmulatedCalibration: the calibration task ended: " +
                                       quarn::internal::log::formatException(std::current_exception()));
    }
}

void EmulatedCalibration::performNuc() {
    storeState(shutterState_, ShutterState::on);
    storeState(nucState_, NucState::progress);
    std::this_thread::sleep_for(pace_.scaled(kNucDuration));
    storeState(shutterState_, ShutterState::off);
    storeState(nucState_, NucState::validRad);
}

}  // namespace quarn::live
