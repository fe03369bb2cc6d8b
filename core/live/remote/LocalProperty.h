#pragma once

// Properties kept in process: LocalProperty holds its value in the object, NullProperty
// stands for a setting that the camera lacks.
//
// A local property owns no thread: every callback runs on the thread of the call that
// causes it, before that call returns. Gets that arrive before the first value wait in a
// queue that the first set answers; the subscriber is called under its own lock. So a
// queued get's callback must not set the same property, and the subscriber must not set,
// subscribe to or unsubscribe from it. Concurrent sets are not atomic: each stores its
// value, then serves the queue and the subscriber with its own value.

#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "core/live/Errors.h"
#include "core/live/remote/Property.h"
#include "quarn/tools/Synchronized.h"
#include "quarn/tools/optional"

namespace quarn::live::remote {

enum class LocalEventMode { onEverySet = 0, onChange = 1 };
enum class Subscriptions { subscribable = 0, notSubscribable = 1 };
enum class Access { readWrite = 0, readOnly = 1 };

template <Subscriptions S>
struct SubscriptionsImpl {
    // Runs install, which puts the subscriber in place, and reports success.
    template <typename Install>
    static std::error_code subscribe(Install&& install) {
        std::forward<Install>(install)();
        return {};
    }
};

template <>
struct SubscriptionsImpl<Subscriptions::notSubscribable> {
    template <typename Install>
    static std::error_code subscribe(Install&&) {
        return make_error_code(errc::propertyNotSubscribable);
    }
};

template <typename T, LocalEventMode Mode = LocalEventMode::onEverySet,
          Subscriptions Subs = Subscriptions::subscribable, Access Acc = Access::readWrite>
class LocalProperty : public Property<T> {
public:
    using ValueCallback = std::function<void(T)>;
    using ErrorCallback = std::function<void(std::error_code)>;

    LocalProperty() = default;
    explicit LocalProperty(T initial) : value_(quarn::optional<T>(std::move(initial))) {}

    LocalProperty(LocalProperty const&) = delete;
    LocalProperty& operator=(LocalProperty const&) = delete;

    // Answers every get still waiting with std::errc::timed_out. An error callback that
    // throws is logged; the remaining gets are still answered.
    ~LocalProperty() override {
        queue_.with([](Queue& queue) {
            for (auto& waiting : queue) {
                try {
                    waiting.second(std::make_error_code(std::errc::timed_out));
                } catch (...) {
                    detail::logExceptionAfterAnswer(std::current_exception());
                }
            }
            queue.clear();
        });
    }

    bool isAvailable() const override { return true; }

    // Whether a value was set (a value, once held, is never taken away).
    bool hasValue() const {
        return value_.with([](quarn::optional<T> const& value) { return static_cast<bool>(value); });
    }

    using Property<T>::get;
    // Answers at once with the held value, or queues both callbacks until the first set.
    // An empty value callback throws std::bad_function_call at once, also when no value is
    // held yet: queued, it would make the set that answers it throw after storing its value,
    // on another caller's thread, so that set's subscriber would be skipped and its caller
    // told of a failure that is not its own.
    void get(ValueCallback const& onSuccess, ErrorCallback const& onError) const override {
        if (!onSuccess) {
            detail::logRemoteError("LocalProperty::get: the value callback is empty");
            throw std::bad_function_call();
        }
        // The entry is queued while the value slot is locked, so the set that stores the
        // first value (which locks the value slot before it takes the queue) answers it.
        quarn::optional<T> held = value_.with([&](quarn::optional<T>& value) {
            if (!value) queue_.with([&](Queue& queue) { queue.emplace_back(onSuccess, onError); });
            return value;
        });
        if (held) onSuccess(std::move(*held));
    }

    using Property<T>::set;
    // Stores the value, then calls the success callback, answers the queued gets and
    // notifies the subscriber (with onChange only when the value changed). A read-only
    // property reports propertyReadOnly and changes nothing.
    void set(T const& value, std::function<void()> const& onSuccess, ErrorCallback const& onError) override {
        if constexpr (Acc == Access::readOnly) {
            (void)value;
            (void)onSuccess;
            onError(make_error_code(errc::propertyReadOnly));
        } else {
            (void)onError;
            bool const notify = store(value);
            // A success callback that throws (or is empty) still lets this set answer the
            // queued gets: the value is already held, and a get left in the queue would wait
            // for a later set that may never come (a blocking getSync would hang).
            std::exception_ptr firstFailure;
            try {
                onSuccess();
            } catch (...) {
                firstFailure = std::current_exception();
            }
            answerQueuedGets(value, firstFailure);
            if (firstFailure) std::rethrow_exception(firstFailure);
            if (notify) {
                subscriber_.with([&](ValueCallback& subscriber) {
                    if (subscriber) subscriber(value);
                });
            }
        }
    }

    // Makes subscriber the one subscriber (the last one wins; an empty function empties the
    // slot). The new subscriber hears of the next set, not of the current value.
    std::error_code subscribe(ValueCallback const& subscriber) const override {
        return SubscriptionsImpl<Subs>::subscribe([&] {
            ValueCallback replacement(subscriber);
            subscriber_.with([&](ValueCallback& slot) {
                slot.swap(replacement);
                replacement = nullptr;  // the previous subscriber ends under the lock
            });
        });
    }

    void unsubscribe() const override {
        if constexpr (Subs == Subscriptions::subscribable) {
            subscriber_.with([](ValueCallback& slot) { slot = nullptr; });
        }
    }

private:
    using Queue = std::vector<std::pair<ValueCallback, ErrorCallback>>;

    // Stores the value; tells whether the subscriber is to hear of it.
    bool store(T const& value) {
        return value_.with([&](quarn::optional<T>& held) {
            bool notify = true;
            if constexpr (Mode == LocalEventMode::onChange) notify = !held || !(*held == value);
            held = quarn::optional<T>(value);
            return notify;
        });
    }

    // Answers every get queued before this set exactly once. The queue is taken whole
    // first, so a callback that throws neither stops the others nor leaves entries behind;
    // the first exception is kept for the caller.
    void answerQueuedGets(T const& value, std::exception_ptr& firstFailure) {
        queue_.with([&](Queue& queue) {
            Queue waiting = std::exchange(queue, Queue());
            for (auto& entry : waiting) {
                try {
                    entry.first(value);
                } catch (...) {
                    if (!firstFailure) firstFailure = std::current_exception();
                }
            }
        });
    }

    mutable Synchronized<quarn::optional<T>, std::mutex> value_;
    mutable Synchronized<ValueCallback, std::mutex> subscriber_;
    mutable Synchronized<Queue, std::mutex> queue_;
};

// A setting that the camera does not offer: every call reports propertyNotSupported.
template <typename T>
class NullProperty : public Property<T> {
public:
    bool isAvailable() const override { return false; }

    using Property<T>::get;
    void get(std::function<void(T)> const&, std::function<void(std::error_code)> const& onError) const override {
        onError(make_error_code(errc::propertyNotSupported));
    }

    using Property<T>::set;
    void set(T const&, std::function<void()> const&, std::function<void(std::error_code)> const& onError) override {
        onError(make_error_code(errc::propertyNotSupported));
    }

    std::error_code subscribe(std::function<void(T)> const&) const override {
        return make_error_code(errc::propertyNotSupported);
    }
    void unsubscribe() const override {}
};

}  // namespace quarn::live::remote
