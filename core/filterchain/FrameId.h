#pragma once

#include <chrono>
#include <cstdint>

namespace quarn::filterChain {

// The identity of a frame: when it was last produced (steady clock) and its number.
struct FrameId {
    using Clock = std::chrono::steady_clock;
    using TimePoint = std::chrono::time_point<Clock, std::chrono::nanoseconds>;

    TimePoint timeStamp{};
    std::uint64_t frameIndex = 0;
};

bool operator==(const FrameId& lhs, const FrameId& rhs) noexcept;
bool operator!=(const FrameId& lhs, const FrameId& rhs) noexcept;

// {now, index}.
FrameId toFrameIdNow(std::uint64_t index);
// {now, id.frameIndex + 1}; the index wraps as unsigned arithmetic does.
FrameId nextFrameId(FrameId id);
// {now, id.frameIndex}.
FrameId updatedTimeStamp(FrameId id);

}  // namespace quarn::filterChain
