/*
 * Supplies the seconds that leases are measured in, from a replaceable clock held in an atomic.
 */
#include "legacy/resourcetree/detail/SubscriptionLease.h"

#include <atomic>

#include "legacy/platform/OsLayer.h"

namespace VREX {
namespace detail {

namespace {

std::atomic<LeaseClock> gLeaseClock{nullptr};

}  // namespace

std::int64_t LeaseNow() {
    // Loaded once, so a concurrent SetLeaseClock(nullptr) cannot slip between the test and the
    // call.
    const LeaseClock clock = gLeaseClock.load();
    return clock != nullptr ? clock() : static_cast<std::int64_t>(GetMonotonicTime());
}

LeaseClock SetLeaseClock(LeaseClock clock) {
    return gLeaseClock.exchange(clock);
}

}  // namespace detail
}  // namespace VREX
