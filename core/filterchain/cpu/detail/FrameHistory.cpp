/*
 * Keeps the frame history behind a two-step update. stage records whether the copy succeeded and
 * whether it starts a new stream, the queries answer as if it had already joined, and commit makes
 * that answer real. Queries and commit need the same capacity to agree on the oldest frame.
 */
#include "core/filterchain/cpu/detail/FrameHistory.h"

#include <algorithm>
#include <utility>

namespace quarn::filterChain::detail {

bool FrameHistory::stage(CPUBuffer const& frame) {
    staged_ = frame;
    hasStaged_ = staged_.getData() != nullptr && staged_.width == frame.width && staged_.height == frame.height &&
                 staged_.pixelType == frame.pixelType;
    CPUBuffer const* const newest = frames_.empty() ? nullptr : &frames_.back();
    // A failed copy never sets this, so the frames held survive it.
    restarts_ = hasStaged_ && newest != nullptr &&
                (newest->width != frame.width || newest->height != frame.height ||
                 newest->pixelType != frame.pixelType);
    return hasStaged_;
}

bool FrameHistory::fullWithStaged(std::size_t capacity) const {
    return keptWithStaged() + (hasStaged_ ? 1 : 0) >= capacity;
}

CPUBuffer const& FrameHistory::oldestWithStaged(std::size_t capacity) const {
    std::size_t const kept = keptWithStaged();
    std::size_t const total = kept + (hasStaged_ ? 1 : 0);
    // With 3 frames held, one staged and capacity 3, one is dropped and frames_[1] is the oldest.
    // After a restart nothing is kept, so the staged frame is returned.
    std::size_t const dropped = total > capacity ? total - std::max<std::size_t>(capacity, 1) : 0;
    return dropped < kept ? frames_[dropped] : staged_;
}

void FrameHistory::commit(std::size_t capacity) {
    if (hasStaged_) {
        if (restarts_) frames_.clear();
        frames_.push_back(std::move(staged_));
        staged_ = CPUBuffer();
        hasStaged_ = false;
        restarts_ = false;
    }
    while (frames_.size() > std::max<std::size_t>(capacity, 1)) {
        // The dropped frame's memory serves the next staged copy of a stream of equal frames.
        staged_ = std::move(frames_.front());
        frames_.pop_front();
    }
}

void FrameHistory::clear() {
    frames_.clear();
    staged_ = CPUBuffer();
    hasStaged_ = false;
    restarts_ = false;
}

}  // namespace quarn::filterChain::detail
