#pragma once

// Waiting for a condition in tests without sleeping for a fixed time.

#include <chrono>
#include <thread>

namespace quarn::testing {

// Generous: a loaded 2-core machine must pass.
constexpr std::chrono::seconds generousDeadline{30};

// Waits until pred() holds, yielding between looks, up to the deadline; false when it never did.
template <typename Pred>
bool eventually(Pred pred, std::chrono::steady_clock::duration timeout = generousDeadline) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

}  // namespace quarn::testing
