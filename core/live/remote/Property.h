#pragma once

// The typed remote property and command: one asynchronous callback form that each camera
// implements, and the future and blocking forms built on it.
//
// An implementation answers every call exactly once, through one of its two callbacks; the
// error callback only with a non-zero code. Callbacks may run on any thread: inside the
// call, on another caller's thread or on a thread of the implementation. The blocking forms
// wait without a time limit, so they must not be used on a thread that the implementation
// needs to answer; they return internalError once the answer can no longer come.

#include <functional>
#include <future>
#include <system_error>
#include <type_traits>
#include <utility>

#include "core/live/remote/detail/CallbacksToFuture.h"
#include "quarn/tools/Result.h"

namespace quarn::live::remote {

template <typename T>
class Property {
public:
    virtual ~Property() = default;

    virtual bool isAvailable() const = 0;

    virtual void get(std::function<void(T)> const& onSuccess,
                     std::function<void(std::error_code)> const& onError) const = 0;
    virtual std::future<Result<T>> get() const { return detail::callbacksToFuture(this, &Property::get); }
    virtual Result<T> getSync() const { return detail::waitForAnswer(get()); }

    virtual void set(T const& value, std::function<void()> const& onSuccess,
                     std::function<void(std::error_code)> const& onError) = 0;
    virtual std::future<std::error_code> set(T const& value) {
        return detail::callbacksToFuture(this, &Property::set, value);
    }
    virtual std::error_code setSync(T const& value) { return detail::waitForAnswer(set(value)); }

    virtual std::error_code subscribe(std::function<void(T)> const& subscriber) const = 0;
    virtual void unsubscribe() const = 0;
};

class CommandBase {
public:
    virtual bool isAvailable() const = 0;
    virtual ~CommandBase() = default;
};

namespace detail {

template <typename R>
struct CommandTypes {
    using SuccessCallback = std::function<void(R)>;
    using Answer = Result<R>;
};

template <>
struct CommandTypes<void> {
    using SuccessCallback = std::function<void()>;
    using Answer = std::error_code;
};

}  // namespace detail

template <typename Signature>
class Command;

template <typename R, typename... Args>
class Command<R(Args...)> : public CommandBase {
public:
    using SuccessCallback = typename detail::CommandTypes<R>::SuccessCallback;
    // Result<R> for a command with a result, a bare code (zero for success) for void.
    using Answer = typename detail::CommandTypes<R>::Answer;

    virtual void execute(SuccessCallback const& onSuccess, std::function<void(std::error_code)> const& onError,
                         Args... args) = 0;
    virtual std::future<Answer> execute(Args... args) {
        return detail::callbacksToFuture(this, &Command::execute, std::move(args)...);
    }
    virtual Answer executeSync(Args... args) { return detail::waitForAnswer(execute(std::move(args)...)); }
};

}  // namespace quarn::live::remote
