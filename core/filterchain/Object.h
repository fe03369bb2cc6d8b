#pragma once

#include "core/filterchain/FrameId.h"

#include <cstdint>

namespace quarn::filterChain {

// Everything that flows from one filter to the next. An object carries its FrameId: when it
// was last produced (steady clock) and the number of the frame it belongs to. A new object
// has the FrameId {0, 0}; copies copy it.
class Object {
public:
    using TimePoint = FrameId::TimePoint;

    Object() = default;
    Object(Object const&) = default;
    Object(Object&&) = default;
    Object& operator=(Object const&) = default;
    Object& operator=(Object&&) = default;
    virtual ~Object();

    // The time stamp becomes the steady clock's now.
    void updateTimeStamp();
    void setTimeStamp(TimePoint timeStamp);

    std::uint64_t getFrameIndex() const { return frameIndex_; }
    void setFrameIndex(std::uint64_t frameIndex) { frameIndex_ = frameIndex; }

    FrameId getFrameId() const { return FrameId{timeStamp_, frameIndex_}; }
    void setFrameId(FrameId const& id);

    // Marks the object as holding the next frame: time stamp now, index + 1 (wrapping).
    void setDirty();

private:
    TimePoint timeStamp_{};
    std::uint64_t frameIndex_ = 0;
};

}  // namespace quarn::filterChain
