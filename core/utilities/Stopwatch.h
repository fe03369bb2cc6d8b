#pragma once

#include <chrono>

namespace quarn {

// A steady-clock stopwatch that can be paused and resumed. A new stopwatch is
// stopped and reads zero. Not synchronised: one owner at a time.
class Stopwatch {
public:
    using Clock = std::chrono::steady_clock;

    Stopwatch() noexcept;

    // Runs the stopwatch, resuming from the time accumulated so far. No effect while running.
    void start() noexcept;
    // Pauses the stopwatch, keeping the elapsed time. No effect while stopped.
    void stop() noexcept;
    bool isRunning() const noexcept;
    Clock::duration elapsed() const noexcept;
    // Sets the elapsed time to zero; a running stopwatch keeps running from zero.
    void reset() noexcept;
    // Sets the elapsed time to zero and runs the stopwatch.
    void restart() noexcept;

private:
    Clock::time_point startTime_;
    bool running_ = false;
    Clock::duration accumulated_{};
};

}  // namespace quarn
