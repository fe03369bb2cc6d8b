/*
 * Fixes one end time for a whole reply in Start, which Passed tests and Limit turns into a shorter
 * time-out for each receive.
 */
#include "legacy/resourcetree/detail/ReplyDeadline.h"

#include <algorithm>

namespace VREX {
namespace detail {

void ReplyDeadline::Start() {
    if (m_started || m_timeout == 0) {
        return;
    }
    m_started = true;
    m_end = Clock::now() + std::chrono::milliseconds(std::uint64_t{m_timeout} * kTimeouts);
}

bool ReplyDeadline::Passed() const {
    return m_started && Clock::now() >= m_end;
}

ResCommType ReplyDeadline::Limit(ResCommType comm) const {
    if (!m_started) {
        return comm;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_end - Clock::now()).count();
    // At least 1, since a time-out of 0 means no limit; 0.4 ms left has been rounded up to 1.
    comm.timeout = left < 1 ? 1u : static_cast<std::uint32_t>(std::min<long long>(left, m_timeout));
    return comm;
}

}  // namespace detail
}  // namespace VREX
