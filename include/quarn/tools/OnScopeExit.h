#pragma once

// quarn::OnScopeExit<F>: runs its action once, at execute() or when the scope is left,
// unless it has been dismissed. The action must not throw: an exception ends the process.

#include <utility>

namespace quarn {

template <typename F>
class OnScopeExit {
public:
    explicit OnScopeExit(F action) : action_(std::move(action)) {}
    OnScopeExit(OnScopeExit const&) = delete;
    OnScopeExit& operator=(OnScopeExit const&) = delete;

    ~OnScopeExit() { execute(); }

    // Runs the action unless it has already run or been dismissed.
    void execute() noexcept {
        if (executed_) return;
        action_();
        executed_ = true;
    }

    // Keeps the action from running.
    void dismiss() noexcept { executed_ = true; }

private:
    F action_;
    bool executed_ = false;
};

}  // namespace quarn
