#pragma once
// The lease of a UDP_5MIN subscription: a node's record lasts 300 seconds after the request that
// made it or last renewed it (each repeated request renews it); the tree's lasts 300 seconds after
// the request that made it (adding to it does not renew it, nor does a login that adds to it), or,
// when made under a login, as long as the login. A notification pass drops a record unsent once its lease is over. The seconds are
// read on one clock, GetMonotonicTime() unless replaced (tests run a lease out without waiting
// for it).

#include <cstdint>

namespace VREX {
namespace detail {

inline constexpr std::int64_t kSubscriptionLeaseSeconds = 300;

using LeaseClock = std::int64_t (*)();

// Seconds of the lease clock.
std::int64_t LeaseNow();
// Replaces the lease clock (null: GetMonotonicTime() again); returns the clock it replaced
// (null for GetMonotonicTime()).
LeaseClock SetLeaseClock(LeaseClock clock);

}  // namespace detail
}  // namespace VREX
