#pragma once

#include <mutex>

namespace quarn::filterChain {

// Locks the mutex (blocking) and returns a lock that owns it; for null, a lock that refers
// to no mutex, so the caller's code runs unlocked.
inline std::unique_lock<std::recursive_mutex> createUniqueLock(std::recursive_mutex* mutex) {
    if (mutex == nullptr) return {};
    return std::unique_lock<std::recursive_mutex>(*mutex);
}

}  // namespace quarn::filterChain
