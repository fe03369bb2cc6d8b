#pragma once
// A lock for critical sections of a few dozen instructions that are taken far more often than
// they are contended: taking it is one atomic exchange and releasing it one release store,
// where a mutex makes both an atomic read-modify-write. A thread that finds it held spins
// briefly and then yields its time slice, so that a holder that was preempted (or a long
// section such as a walk over a whole table) does not keep waiters burning a core.
// BasicLockable, for std::scoped_lock and std::unique_lock.

#include <atomic>
#include <thread>

namespace VREX::detail {

class SpinLock {
public:
    SpinLock() = default;
    SpinLock(const SpinLock&) = delete;
    SpinLock& operator=(const SpinLock&) = delete;

    void lock() noexcept {
        while (mHeld.exchange(true, std::memory_order_acquire)) {
            WaitUntilFree();
        }
    }

    bool try_lock() noexcept {
        return !mHeld.load(std::memory_order_relaxed) && !mHeld.exchange(true, std::memory_order_acquire);
    }

    void unlock() noexcept { mHeld.store(false, std::memory_order_release); }

private:
    // Reads only (no exchange) until the lock looks free, so that waiters do not pull its
    // cache line away from the holder.
    void WaitUntilFree() const noexcept {
        constexpr int kSpinsBeforeYield = 64;
        for (int spins = 0; mHeld.load(std::memory_order_relaxed); ++spins) {
            if (spins < kSpinsBeforeYield) {
#if defined(__x86_64__) || defined(__i386__)
                __builtin_ia32_pause();
#endif
            } else {
                std::this_thread::yield();
            }
        }
    }

    std::atomic<bool> mHeld{false};
};

}  // namespace VREX::detail
