#pragma once

// The bounded history of a filter that compares each frame with an earlier one: deep copies
// of the inputs, oldest first.
//
// A frame joins in two steps, so that a failed computation leaves the history as it was: the
// frame is staged (copied; the one step that can fail), the computation reads the reference
// the history will have with the staged frame, and only then is the staged frame committed,
// dropping the oldest frames beyond the capacity. With a capacity of delay + 1 the reference
// is the frame received delay runs before, once the history is full.
//
// A staged frame of another size or pixel type than the frames held starts a new stream: the
// history with it holds the staged frame alone, and committing it drops the older frames, as
// if the history had been cleared before it arrived. Compared with a reference of another
// size, a frame would be read or written past the smaller of the two buffers.

#include "core/filterchain/CPUBuffer.h"

#include <cstddef>
#include <deque>

namespace quarn::filterChain::detail {

class FrameHistory {
public:
    // Copies the frame as the staged one; false (nothing staged) when the copy fails.
    bool stage(CPUBuffer const& frame);
    // Whether the staged frame differs in size or pixel type from the frames held, so that
    // committing it restarts the history.
    bool restartsWithStaged() const { return restarts_; }
    // Whether the history with the staged frame holds at least capacity frames.
    bool fullWithStaged(std::size_t capacity) const;
    // The oldest frame the history holds once the staged one is committed with capacity.
    CPUBuffer const& oldestWithStaged(std::size_t capacity) const;
    // Appends the staged frame, then drops the oldest frames beyond capacity (at least 1).
    void commit(std::size_t capacity);
    // Drops every frame and the staged one.
    void clear();

    std::size_t size() const { return frames_.size(); }

private:
    // The frames held that stay with the staged one.
    std::size_t keptWithStaged() const { return restarts_ ? 0 : frames_.size(); }

    std::deque<CPUBuffer> frames_;
    CPUBuffer staged_;
    bool hasStaged_ = false;
    bool restarts_ = false;
};

}  // namespace quarn::filterChain::detail
