/*
 * Stamps an object with the frame it belongs to: setDirty advances the whole FrameId, while
 * updateTimeStamp renews only the time and keeps the index.
 */
#include "core/filterchain/Object.h"

namespace quarn::filterChain {

Object::~Object() = default;

void Object::updateTimeStamp() { timeStamp_ = toFrameIdNow(frameIndex_).timeStamp; }

void Object::setTimeStamp(TimePoint timeStamp) { timeStamp_ = timeStamp; }

void Object::setFrameId(FrameId const& id) {
    timeStamp_ = id.timeStamp;
    frameIndex_ = id.frameIndex;
}

void Object::setDirty() { setFrameId(nextFrameId(getFrameId())); }

}  // namespace quarn::filterChain
