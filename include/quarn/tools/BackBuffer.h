#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

#include "core/filterchain/FrameId.h"
#include "quarn/tools/optional"

namespace quarn {

// A small pool of frame buffers between a producer that writes frames and a consumer
// that always wants the newest one. The producer fills a free buffer in place; the
// consumer reads the oldest waiting frame, or the newest frame once more when nothing
// new came. When the producer finds no free buffer, the oldest waiting frame is dropped
// unseen and its buffer filled again: with two buffers, once two newer frames arrived, or
// already after one while the consumer holds the other buffer. Buffers are reused, so filling a T that keeps its capacity (a byte
// vector of the same size) does not allocate frame storage once the pool is warm.
template <typename T, std::size_t N = 2>
class BackBuffer {
    static_assert(N >= 1, "a back buffer needs at least one buffer");

public:
    struct Buffer {
        T value{};
        filterChain::FrameId id{};
    };

    BackBuffer() = default;
    BackBuffer(const BackBuffer&) = delete;
    BackBuffer& operator=(const BackBuffer&) = delete;

    // Fills a free buffer with `fill` (under the lock) and queues it as the newest
    // frame. When fill throws, the buffer is destroyed and the exception propagates.
    bool insert(const std::function<void(T&)>& fill) {
        std::scoped_lock lock(mutex_);
        Buffer buffer = getFree();
        fill(buffer.value);
        newestId_ = filterChain::nextFrameId(newestId_);
        buffer.id = newestId_;
        filled_.push_back(std::move(buffer));
        return true;
    }

    // Queues value as the newest frame without copying it: value changes places with a free
    // buffer (taken as insert takes one), so on return it holds that buffer's old contents,
    // an earlier frame or an empty T, for the producer to fill next.
    bool exchange(T& value) {
        return insert([&value](T& buffer) {
            using std::swap;
            swap(buffer, value);
        });
    }

    // The oldest waiting frame; when none waits, the newest frame again (when the
    // consumer has returned it); otherwise nothing.
    optional<Buffer> popNewest() {
        std::scoped_lock lock(mutex_);
        if (!filled_.empty()) {
            Buffer buffer = std::move(filled_.front());
            filled_.pop_front();
            return buffer;
        }
        // A spent buffer that never held a frame has the all-zero id, like the newest
        // id before the first frame; it must not pass for a frame.
        if (!spent_.empty() && anyInserted() && spent_.back().id == newestId_) {
            Buffer buffer = std::move(spent_.back());
            spent_.pop_back();
            return buffer;
        }
        return {};
    }

    // Returns a buffer that the consumer is done with to the pool.
    void pushSpent(Buffer buffer) {
        std::scoped_lock lock(mutex_);
        spent_.push_back(std::move(buffer));
    }

    // Calls f with the frame that popNewest hands out, without the lock, then returns
    // the buffer to the pool. When f throws, the buffer is destroyed and the exception
    // propagates. Nothing is called when there is no frame.
    void withNewest(const std::function<void(const T&, filterChain::FrameId)>& f) {
        optional<Buffer> buffer = popNewest();
        if (!buffer.has_value()) {
            return;
        }
        f(static_cast<const T&>(buffer->value), buffer->id);
        pushSpent(std::move(*buffer));
    }

private:
    friend struct BackBufferTestAccess;

    bool anyInserted() const { return newestId_ != filterChain::FrameId{}; }

    // A buffer to fill; the lock is held.
    Buffer getFree() {
        if (!spent_.empty()) {  // the last one returned is taken first
            Buffer buffer = std::move(spent_.back());
            spent_.pop_back();
            return buffer;
        }
        if (!filled_.empty()) {  // the oldest waiting frame is dropped unseen
            Buffer buffer = std::move(filled_.front());
            filled_.pop_front();
            return buffer;
        }
        // The pool is empty: create it.
        for (std::size_t i = 1; i < N; ++i) {
            spent_.emplace_back();
        }
        return Buffer{};
    }

    filterChain::FrameId newestId_{};  // guarded by mutex_
    std::deque<Buffer> spent_;         // guarded by mutex_; a stack, the last returned on top
    std::deque<Buffer> filled_;        // guarded by mutex_; first in, first out
    std::mutex mutex_;
};

}  // namespace quarn
