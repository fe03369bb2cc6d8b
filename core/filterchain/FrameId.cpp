/*
 * Builds and compares frame identities, stamping each new one from the steady clock.
 */
#include "core/filterchain/FrameId.h"

namespace quarn::filterChain {

namespace {
FrameId::TimePoint now() {
    // The clock's own tick depends on the platform; the cast brings it to the nanoseconds that
    // TimePoint stores.
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(FrameId::Clock::now());
}
}  // namespace

bool operator==(const FrameId& lhs, const FrameId& rhs) noexcept {
    return lhs.timeStamp == rhs.timeStamp && lhs.frameIndex == rhs.frameIndex;
}

bool operator!=(const FrameId& lhs, const FrameId& rhs) noexcept {
    return !(lhs == rhs);
}

FrameId toFrameIdNow(std::uint64_t index) {
    return FrameId{now(), index};
}

FrameId nextFrameId(FrameId id) {
    return FrameId{now(), id.frameIndex + 1};
}

FrameId updatedTimeStamp(FrameId id) {
    return FrameId{now(), id.frameIndex};
}

}  // namespace quarn::filterChain
