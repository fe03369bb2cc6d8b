#pragma once
// Process-wide limits that the parts of a system image share (pool sizes, source counts) and
// that any thread may set.

#include <atomic>

namespace partlimits {

// Raises the limit to value when it is lower; never lowers it.
template <typename T>
void RaiseTo(std::atomic<T>& limit, T value) {
    T current = limit.load();
    while (current < value && !limit.compare_exchange_weak(current, value)) {
    }
}

}  // namespace partlimits
