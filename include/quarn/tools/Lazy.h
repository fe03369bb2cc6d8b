#pragma once

#include <functional>
#include <mutex>
#include <utility>

#include "quarn/tools/Synchronized.h"
#include "quarn/tools/optional"

namespace quarn {

// A value computed by its factory on first use and cached under a lock. When the
// factory throws, the exception reaches the caller, the cache stays empty and the
// next use tries again. An empty factory throws std::bad_function_call on first use.
template <typename T>
class Lazy {
public:
    explicit Lazy(std::function<T()> factory) : factory_(std::move(factory)) {}

    // Returns f(the cached value). The lock is held while the factory and f run, so f
    // must not use this Lazy again.
    template <typename F>
    decltype(auto) with(F&& f) const {
        return cache_.with([&](optional<T>& cached) -> decltype(auto) {
            if (!cached.has_value()) {
                cached.emplace(factory_());
            }
            return std::forward<F>(f)(static_cast<const T&>(*cached));
        });
    }

    T get() const {
        return with([](const T& value) { return value; });
    }

private:
    std::function<T()> factory_;
    mutable Synchronized<optional<T>, std::mutex> cache_;
};

}  // namespace quarn
