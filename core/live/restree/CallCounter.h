#pragma once

// Counts the calls that run on threads of their own on behalf of a remote control, so that the
// remote control is destroyed only after the last of them has delivered its callbacks.

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace quarn::live::remote {

class CallCounter {
public:
    // One running call: counted from construction (on the caller's thread, before its thread
    // starts) until destruction (when its thread has delivered the callbacks).
    class Token {
    public:
        explicit Token(CallCounter& counter) : counter_(&counter) { counter_->begin(); }
        ~Token() {
            if (counter_ != nullptr) counter_->end();
        }
        Token(Token&& other) noexcept : counter_(other.counter_) { other.counter_ = nullptr; }
        Token& operator=(Token&&) = delete;
        Token(Token const&) = delete;
        Token& operator=(Token const&) = delete;

    private:
        CallCounter* counter_;
    };

    CallCounter() = default;
    CallCounter(CallCounter const&) = delete;
    CallCounter& operator=(CallCounter const&) = delete;

    // The calls running now.
    std::size_t running() const {
        std::scoped_lock lock(mutex_);
        return running_;
    }

    // Waits until no call runs.
    void waitUntilIdle() const {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return running_ == 0; });
    }

private:
    void begin() {
        std::scoped_lock lock(mutex_);
        ++running_;
    }
    void end() {
        // Notified under the lock: the waiter may destroy the counter as soon as it sees zero.
        std::scoped_lock lock(mutex_);
        if (--running_ == 0) idle_.notify_all();
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable idle_;
    std::size_t running_ = 0;  // guarded by mutex_
};

}  // namespace quarn::live::remote
