#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <limits>
#include <mutex>
#include <queue>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace quarn {

// What a push does when the queue already holds `capacity` items. Any other value
// queues the item regardless of the capacity.
enum class OverflowPolicy : int {
    dropFront = 0,   // remove and destroy the head item, then queue the new one
    reject = 1,      // do not queue the new item; push returns false
    throwError = 2,  // throw std::runtime_error("Work queue is full"); nothing is queued
    block = 3,       // wait for room while the queue runs; not queued when it stops first
};

// Readiness rules. AlwaysReady: every queued item is ready, first in first out.
// ReadyInTime: an item becomes ready at its due time, earliest due first.
struct AlwaysReady {};
struct ReadyInTime {};

// An item of a timed queue: the callable and the moment it is due.
template <typename Callable>
struct TimedItem {
    using Clock = std::chrono::steady_clock;

    Callable callable;
    Clock::time_point dueTime;
};

// Orders timed items so that the item with the earlier due time comes out first of a
// std::priority_queue (a ranks below b when a is due later than b).
template <typename Callable>
struct CompareTimePriority {
    bool operator()(const TimedItem<Callable>& a, const TimedItem<Callable>& b) const {
        return a.dueTime > b.dueTime;
    }
};

namespace detail {

template <typename T, typename Container>
void dropHead(std::queue<T, Container>& queue) {
    queue.pop();
}

template <typename T, typename Container, typename Compare>
void dropHead(std::priority_queue<T, Container, Compare>& queue) {
    queue.pop();
}

template <typename T, typename Container>
T takeHead(std::queue<T, Container>& queue) {
    T item = std::move(queue.front());
    queue.pop();
    return item;
}

// std::priority_queue only hands out its top as const; reaching the underlying heap
// lets the head be moved out instead of copied.
template <typename T, typename Container, typename Compare>
T takeHead(std::priority_queue<T, Container, Compare>& queue) {
    struct HeapAccess : std::priority_queue<T, Container, Compare> {
        static Container& heap(std::priority_queue<T, Container, Compare>& q) {
            return q.*(&HeapAccess::c);
        }
        static Compare& compare(std::priority_queue<T, Container, Compare>& q) {
            return q.*(&HeapAccess::comp);
        }
    };
    Container& heap = HeapAccess::heap(queue);
    std::pop_heap(heap.begin(), heap.end(), HeapAccess::compare(queue));
    T item = std::move(heap.back());
    heap.pop_back();
    return item;
}

template <typename T, typename Container>
const T& head(const std::queue<T, Container>& queue) {
    return queue.front();
}

template <typename T, typename Container, typename Compare>
const T& head(const std::priority_queue<T, Container, Compare>& queue) {
    return queue.top();
}

}  // namespace detail

// A bounded producer/consumer queue with an overflow policy and a readiness rule,
// for any number of producers and one consumer thread.
//
// First in, first out:  WorkQueue<Item>
// Timed (earliest due first):
//   WorkQueue<TimedItem<F>,
//             std::priority_queue<TimedItem<F>, std::vector<TimedItem<F>>, CompareTimePriority<F>>,
//             F, ReadyInTime>
//
// The queue runs after construction. abort() stops it: waiting consumers and blocked
// producers wake up and queued items are destroyed unrun. reset() empties it and lets
// it run again. Owners stop and join their worker thread before destroying the queue.
template <typename Item,
          typename Queue = std::queue<Item, std::deque<Item>>,
          typename Callable = Item,
          typename Readiness = AlwaysReady>
class WorkQueue {
public:
    using Clock = std::chrono::steady_clock;

    explicit WorkQueue(std::size_t capacity = std::numeric_limits<std::size_t>::max(),
                       OverflowPolicy policy = OverflowPolicy::dropFront)
        : capacity_(capacity), policy_(policy) {
        if (capacity_ == 0) {
            throw std::invalid_argument("Work queue capacity must not be 0");
        }
    }

    WorkQueue(const WorkQueue&) = delete;
    WorkQueue& operator=(const WorkQueue&) = delete;

    ~WorkQueue() { abort(); }

    // Queues an item (for a timed queue: a TimedItem). Returns true when the queue held
    // fewer than `capacity` items when the call began; false otherwise, whether the item
    // was then queued (after dropping the head, or after waiting for room) or not.
    // A stopped queue that has room still takes the item.
    bool push(Item item) { return pushImpl(std::move(item)); }

    // Waits until an item is ready or the queue stops. Returns the head item when the
    // queue runs; a default-constructed Item when it has stopped.
    Item popNext() {
        std::unique_lock lock(mutex_);
        waitForNewItem(lock);
        if (!running_) {
            return Item{};
        }
        Item item = detail::takeHead(queue_);
        roomFreed_.notify_one();
        lock.unlock();
        return item;
    }

    // The worker loop: calls f with each ready item, without the lock, until the queue
    // stops. Each item is taken on its own and frees room for one waiting producer; once
    // f is done with it, it is destroyed under the lock. An exception from f leaves the
    // loop with the lock released.
    template <typename F>
    void workWith(F&& f) {
        std::unique_lock lock(mutex_);
        for (;;) {
            waitForNewItem(lock);
            if (!running_) {
                return;
            }
            Item item = detail::takeHead(queue_);
            roomFreed_.notify_one();
            lock.unlock();
            f(item);
            lock.lock();
        }  // the item is destroyed here, under the lock
    }

    // Whether the queue runs: not aborted since its construction or its last reset.
    bool isRunning() {
        std::scoped_lock lock(mutex_);
        return running_;
    }

    // Stops the queue: destroys every queued item unrun and wakes every waiter. The waiters
    // are woken under the lock, so none can find the queue stopped and leave before the
    // notifications have been made.
    void abort() {
        std::scoped_lock lock(mutex_);
        clearQueue();
        running_ = false;
        itemAdded_.notify_all();
        roomFreed_.notify_all();
    }

    // Destroys every queued item and lets the queue run again. Producers that were
    // waiting for room are woken, since the queue now has room for them.
    void reset() {
        {
            std::scoped_lock lock(mutex_);
            clearQueue();
            running_ = true;
        }
        roomFreed_.notify_all();
    }

private:
    // The push: room is checked, the overflow policy applied, the item queued.
    bool pushImpl(Item item) {
        std::unique_lock lock(mutex_);
        const bool hadRoom = queue_.size() < capacity_;
        if (!hadRoom) {
            switch (policy_) {
            case OverflowPolicy::dropFront:
                detail::dropHead(queue_);
                break;
            case OverflowPolicy::reject:
                return false;
            case OverflowPolicy::throwError:
                throw std::runtime_error("Work queue is full");
            case OverflowPolicy::block:
                roomFreed_.wait(lock, [this] { return !running_ || queue_.size() < capacity_; });
                if (!running_) {
                    return false;
                }
                break;
            default:
                break;
            }
        }
        queue_.push(std::move(item));
        itemAdded_.notify_one();
        lock.unlock();
        return hadRoom;
    }

    // Destroys the queued items one by one: unlike swapping in a new queue, this
    // allocates nothing, so the destructor (through abort) cannot fail. Called with the
    // lock held.
    void clearQueue() {
        while (!queue_.empty()) {
            detail::dropHead(queue_);
        }
    }

    // The readiness rule; called with the lock held. Returns when the head item is
    // ready or the queue has stopped (for a first-in-first-out queue: when it is not
    // empty or has stopped).
    void waitForNewItem(std::unique_lock<std::mutex>& lock) {
        if constexpr (std::is_same_v<Readiness, ReadyInTime>) {
            for (;;) {
                if (!queue_.empty() && Clock::now() >= detail::head(queue_).dueTime) {
                    return;
                }
                if (!running_) {
                    return;
                }
                if (queue_.empty()) {
                    itemAdded_.wait(lock);
                    continue;
                }
                // A push of an earlier item wakes this wait.
                const auto due = detail::head(queue_).dueTime;
                if (Clock::now() < due) {
                    itemAdded_.wait_until(lock, due);
                }
            }
        } else {
            itemAdded_.wait(lock, [this] { return !queue_.empty() || !running_; });
        }
    }

    std::mutex mutex_;
    std::condition_variable itemAdded_;  // notified once per push
    std::condition_variable roomFreed_;  // notified once per item taken
    Queue queue_;                        // guarded by mutex_
    bool running_ = true;                // guarded by mutex_
    std::size_t capacity_;
    OverflowPolicy policy_;
};

}  // namespace quarn
