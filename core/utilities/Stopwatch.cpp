/*
 * Measures elapsed time across pauses. While running, the reading is the time since startTime_;
 * while stopped, it is accumulated_.
 */
#include "core/utilities/Stopwatch.h"

namespace quarn {

Stopwatch::Stopwatch() noexcept : startTime_(Clock::now()) {}

void Stopwatch::start() noexcept {
    if (!running_) {
        running_ = true;
        // Back-dates the start so that pauses drop out: resuming at 10 s with 3 s accumulated
        // gives 7 s, and elapsed() reads 5 s at 12 s.
        startTime_ = Clock::now() - accumulated_;
    }
}

void Stopwatch::stop() noexcept {
    if (running_) {
        running_ = false;
        accumulated_ = Clock::now() - startTime_;
    }
}

bool Stopwatch::isRunning() const noexcept {
    return running_;
}

Stopwatch::Clock::duration Stopwatch::elapsed() const noexcept {
    return running_ ? Clock::now() - startTime_ : accumulated_;
}

void Stopwatch::reset() noexcept {
    accumulated_ = Clock::duration::zero();
    startTime_ = Clock::now();
}

void Stopwatch::restart() noexcept {
    accumulated_ = Clock::duration::zero();
    startTime_ = Clock::now();
    running_ = true;
}

}  // namespace quarn
