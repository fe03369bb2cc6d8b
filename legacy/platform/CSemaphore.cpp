/*
 * Counts units under one mutex: P sleeps on a condition variable until the count is positive, then
 * lowers it; V raises it and wakes a sleeper.
 */
#include "legacy/platform/CSemaphore.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

#include "legacy/platform/ErrList.h"

namespace VREX {

struct CSemaphore::Impl {
    std::mutex mutex;
    std::condition_variable available;
    long long units = 0;  // guarded by mutex
    int waiters = 0;      // threads waiting in P; guarded by mutex
};

CSemaphore::CSemaphore() = default;
CSemaphore::~CSemaphore() = default;

unsigned CSemaphore::Init(int initial, int /*maximum*/) {
    if (mImpl)
        return ERR_WRONG_STATE;
    // With nothrow a failed allocation gives the null tested next, not an exception.
    get_underlying(mImpl).reset(new (std::nothrow) Impl());
    if (!mImpl)
        return ERR_NOHANDLE;
    // A negative start is kept: from -1, two V calls must precede a successful P.
    mImpl->units = initial;
    return 0;
}

unsigned CSemaphore::P(unsigned timeoutMs) {
    if (!mImpl)
        return ERR_WRONG_STATE;
    std::unique_lock lock(mImpl->mutex);
    const auto hasUnit = [this] { return mImpl->units > 0; };
    if (!hasUnit()) {
        ++mImpl->waiters;
        bool taken = true;
        if (timeoutMs == kInfinite) {
            mImpl->available.wait(lock, hasUnit);
        } else {
            // One fixed deadline keeps early wake-ups from lengthening the wait.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
            taken = mImpl->available.wait_until(lock, deadline, hasUnit);
        }
        --mImpl->waiters;
        if (!taken)
            return ERR_TIMEOUT;
    }
    --mImpl->units;
    return 0;
}

unsigned CSemaphore::V() {
    if (!mImpl)
        return ERR_WRONG_STATE;
    // Notified under the lock: a waiter that takes the unit may destroy the semaphore at once.
    std::scoped_lock guard(mImpl->mutex);
    ++mImpl->units;
    // A newcomer in P may take this unit first; the woken thread then rechecks hasUnit and sleeps
    // on.
    if (mImpl->waiters > 0)
        mImpl->available.notify_one();
    return 0;
}

}  // namespace VREX
