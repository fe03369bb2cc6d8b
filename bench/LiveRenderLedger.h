#pragma once

// Per-frame timing of live renders on a stream's thread: the thread's CPU time around each
// render, summed per frame, and a wait for the frames a benchmark iteration covers.

#include <time.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace calvora::bench {

// The CPU time of the calling thread: the machines that run the benchmarks are shared, and a
// render's wall time would count the time its core spent on other processes.
inline double liveRenderThreadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The time spent rendering on the stream thread, and the frames rendered.
class RenderLedger {
public:
    struct Totals {
        std::uint64_t frames = 0;
        double spent = 0.0;  // seconds
    };

    void add(double spent, bool rendered) {
        std::scoped_lock const lock(mutex_);
        totals_.spent += spent;
        ++totals_.frames;
        if (!rendered) ++failures_;
        arrived_.notify_all();
    }
    // Waits until more than frames frames were rendered.
    Totals waitBeyond(std::uint64_t frames) {
        std::unique_lock<std::mutex> lock(mutex_);
        arrived_.wait(lock, [&] { return totals_.frames > frames; });
        return totals_;
    }
    std::uint64_t failures() {
        std::scoped_lock const lock(mutex_);
        return failures_;
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    Totals totals_;               // guarded by mutex_
    std::uint64_t failures_ = 0;  // guarded by mutex_
};

}  // namespace calvora::bench
