/*
 * Registers a maker for the firewire interface whose emulated cameras put themselves on a shared
 * list when built and take themselves off when destroyed. To report a loss, the list is copied
 * under its lock and each engine's stored callback is then called with connectionTimedOut. The
 * wrapper, the maker and the engines share ownership of the state, so an engine can still take
 * itself off the list after the wrapper has gone.
 */
#include "tests/api/support/LosableCameras.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <system_error>
#include <vector>

#include "core/live/CameraFactory.h"
#include "core/live/Errors.h"
#include "core/live/emulated/EmulatedCamera.h"

namespace quarn::testing {

class LosableEmulatedCamera;

struct LosableCameras::State {
    std::mutex mutex;
    std::vector<LosableEmulatedCamera*> engines;
    live::utility::ScopedUnregisterHandle registration;
};

// An emulated camera that also keeps its disconnection callback where the test can reach it.
class LosableEmulatedCamera final : public live::EmulatedCamera {
public:
    LosableEmulatedCamera(live::Identity const& identity, std::shared_ptr<LosableCameras::State> state)
        : EmulatedCamera(identity), state_(std::move(state)) {
        std::scoped_lock const lock(state_->mutex);
        state_->engines.push_back(this);
    }
    ~LosableEmulatedCamera() override {
        std::scoped_lock const lock(state_->mutex);
        state_->engines.erase(std::remove(state_->engines.begin(), state_->engines.end(), this),
                              state_->engines.end());
    }
    LosableEmulatedCamera(LosableEmulatedCamera const&) = delete;
    LosableEmulatedCamera& operator=(LosableEmulatedCamera const&) = delete;

    // Keeps a copy for loseConnection and hands the callback on to the base as well.
    void setOnDisconnected(std::function<void(std::error_code)> const& onDisconnected) override {
        {
            std::scoped_lock const lock(callbackMutex_);
            onDisconnected_ = onDisconnected;
        }
        EmulatedCamera::setOnDisconnected(onDisconnected);
    }

    // The callback runs as a copy, which ends when the call returns.
    void loseConnection() {
        // The copy is called after the lock is released, so a callback that sets a new callback
        // does not deadlock on callbackMutex_.
        std::function<void(std::error_code)> callback;
        {
            std::scoped_lock const lock(callbackMutex_);
            callback = onDisconnected_;
        }
        if (callback) {
            callback(make_error_code(live::errc::connectionTimedOut));
        }
    }

private:
    std::shared_ptr<LosableCameras::State> state_;
    std::mutex callbackMutex_;
    std::function<void(std::error_code)> onDisconnected_;
};

LosableCameras::LosableCameras() : state_(std::make_shared<State>()) {
    std::shared_ptr<State> const state = state_;
    state_->registration = live::utility::ScopedUnregisterHandle(live::CameraFactory::instance().registerStatic(
        live::CommunicationInterface::firewire, [state](live::Identity const& identity) {
            return std::unique_ptr<live::CameraEngine>(std::make_unique<LosableEmulatedCamera>(identity, state));
        }));
}

// The state holds the registration and the registered maker holds the state; emptying the handle
// here breaks that cycle.
LosableCameras::~LosableCameras() { state_->registration = {}; }

int LosableCameras::loseConnections() {
    std::vector<LosableEmulatedCamera*> engines;
    {
        std::scoped_lock const lock(state_->mutex);
        engines = state_->engines;
    }
    for (LosableEmulatedCamera* engine : engines) {
        engine->loseConnection();
    }
    // Engines without a callback count too: two engines, one with a callback, answer 2.
    return static_cast<int>(engines.size());
}

}  // namespace quarn::testing
