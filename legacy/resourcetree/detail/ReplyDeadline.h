#pragma once

// How long a reply may keep coming. Each receive of the client is bounded by the connection's time-out, but a peer
// that sends a byte now and then never lets a receive run out, so a reply (and the discarding of what follows a
// bad one) has a deadline of its own: it starts with the reply's first byte and lies kTimeouts time-outs later,
// as long as a receive may wait for a silent peer (the socket's own time-out, then one more wait). A connection
// without a time-out waits without limit, and so has no deadline.

#include <chrono>
#include <cstdint>

#include "legacy/resourcetree/ResCommType.h"

namespace VREX {
namespace detail {

class ReplyDeadline {
public:
    using Clock = std::chrono::steady_clock;

    // Time-outs from the first byte of a reply to its last.
    static constexpr unsigned kTimeouts = 2;

    // timeoutMs is the connection's time-out; 0 sets no deadline.
    explicit ReplyDeadline(std::uint32_t timeoutMs) : m_timeout(timeoutMs) {}

    // The first byte has arrived: the deadline runs from now. Later calls keep the first start.
    void Start();
    // True once a started deadline has passed; never without a time-out.
    bool Passed() const;
    // comm with its time-out cut to what is left of a started deadline (at least 1 ms), so that no receive waits
    // much past it; unchanged before the start and without a time-out.
    ResCommType Limit(ResCommType comm) const;

private:
    std::uint32_t m_timeout;
    bool m_started = false;
    Clock::time_point m_end{};
};

}  // namespace detail
}  // namespace VREX
