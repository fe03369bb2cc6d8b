#pragma once

#include <mutex>
#include <type_traits>
#include <utility>

namespace quarn {

// A value kept together with the mutex that guards it. The value is reachable only
// through the operations below, each of which holds the lock for its whole duration.
// Mutex is std::mutex or std::recursive_mutex; with std::mutex a callback given to
// `with` must not re-enter the same object.
template <typename T, typename Mutex = std::mutex>
class Synchronized {
public:
    template <typename... Args,
              typename = std::enable_if_t<std::is_constructible_v<T, Args&&...>>>
    explicit Synchronized(Args&&... args) : value_(std::forward<Args>(args)...) {}

    Synchronized(const Synchronized&) = delete;
    Synchronized& operator=(const Synchronized&) = delete;

    // Calls f with the value under the lock and returns f's result. The lock is
    // released also when f throws.
    template <typename F>
    decltype(auto) with(F&& f) {
        std::scoped_lock lock(mutex_);
        return std::forward<F>(f)(value_);
    }

    template <typename F>
    decltype(auto) with(F&& f) const {
        std::scoped_lock lock(mutex_);
        return std::forward<F>(f)(static_cast<const T&>(value_));
    }

    // Replaces the value with a T built from v.
    template <typename U>
    void set(U&& v) {
        std::scoped_lock lock(mutex_);
        value_ = T(std::forward<U>(v));
    }

    // Replaces the value with a T built from v and returns a copy of the previous value.
    template <typename U>
    T exchange(U&& v) {
        std::scoped_lock lock(mutex_);
        T previous(static_cast<const T&>(value_));
        value_ = T(std::forward<U>(v));
        return previous;
    }

private:
    mutable Mutex mutex_;
    T value_;  // guarded by mutex_
};

}  // namespace quarn
