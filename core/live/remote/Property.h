#pragma once

// The typed remote property and command: one asynchronous callback form that each camera
// implements, and the future and blocking forms built on it.
//
// An implementation answers every call exactly once, through one of its two callbacks; the
// error callback only with a non-zero code. Callbacks may run on any thread: inside the
// call, on another caller's thread or on a thread of the implementation. The blocking forms
// wait without a time limit, so they must not be used on a thread that the implementation
// needs to answer; they throw std::future_error (broken_promise) once the answer can no
// longer come.

#include <atomic>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>

#include "core/live/Errors.h"
#include "quarn/tools/Result.h"

namespace quarn::live::remote {

namespace detail {

// Error lines of the remote-control templates. The templates are header-only; the logger
// stays behind this small function so that their users need not include it.

void logRemoteError(std::string const& text);
void logRemoteWarning(std::string const& text);

// Logs an exception that was raised after an operation had already been answered, and so
// can no longer be reported to its caller.
void logExceptionAfterAnswer(std::exception_ptr const& exception);

// The future form of a remote call, built on its callback form.
//
// Each call shares one promise between the returned future and the two callbacks handed to
// the implementation. The promise takes exactly one answer: a second answer is dropped with
// an error line (the first stands), and an error callback given a zero code stores the
// camera code internalError with an error line, so that a failure never reads as success.
// Nothing is ever thrown into the implementation, which may be answering on a thread of
// its own. When the implementation destroys the callbacks unanswered, the future holds
// std::future_error (broken_promise), which the blocking forms throw.

using ErrorCallback = std::function<void(std::error_code)>;

// The promise of one call and whether it has been answered.
template <typename Answer>
class CallState {
public:
    std::future<Answer> future() { return promise_.get_future(); }

    void answer(Answer answer) {
        if (answered_.exchange(true)) {
            logRemoteError("A remote call was answered more than once; the later answer is dropped");
            return;
        }
        promise_.set_value(std::move(answer));
    }

private:
    std::promise<Answer> promise_;
    std::atomic<bool> answered_{false};
};

// The code that an error callback stores: a zero code becomes internalError.
inline std::error_code reportedError(std::error_code ec) {
    if (ec.value() != 0) return ec;
    logRemoteError("A remote call reported an error without a code; reported as an internal error");
    return make_error_code(quarn::live::errc::internalError);
}

template <typename T>
std::function<void(T)> valueCallback(std::shared_ptr<CallState<Result<T>>> const& state) {
    return [state](T value) { state->answer(Result<T>(std::move(value))); };
}

inline std::function<void()> doneCallback(std::shared_ptr<CallState<std::error_code>> const& state) {
    return [state] { state->answer(std::error_code()); };
}

template <typename Answer>
ErrorCallback errorCallback(std::shared_ptr<CallState<Answer>> const& state) {
    return [state](std::error_code ec) { state->answer(Answer(reportedError(ec))); };
}

// The four forms below take the object, its callback form and the further arguments of that
// form. Args is the pack of the form's trailing parameters, deduced from the form alone; the
// further arguments are taken as those types (converted where they differ) and handed on.

// Read: a const callback form taking a value callback and an error callback.
template <typename Object, typename T, typename... Args>
std::future<Result<T>> callbacksToFuture(
    Object const* object, void (Object::*form)(std::function<void(T)> const&, ErrorCallback const&, Args...) const,
    typename std::enable_if<true, Args>::type... args) {
    auto state = std::make_shared<CallState<Result<T>>>();
    auto future = state->future();
    (object->*form)(valueCallback<T>(state), errorCallback(state), std::forward<Args>(args)...);
    return future;
}

// Write: a callback form taking the value, a success callback and an error callback.
template <typename Object, typename T, typename... Args>
std::future<std::error_code> callbacksToFuture(
    Object* object, void (Object::*form)(T const&, std::function<void()> const&, ErrorCallback const&, Args...),
    T const& value, typename std::enable_if<true, Args>::type... args) {
    auto state = std::make_shared<CallState<std::error_code>>();
    auto future = state->future();
    (object->*form)(value, doneCallback(state), errorCallback(state), std::forward<Args>(args)...);
    return future;
}

// Command with a result: a callback form taking a value callback and an error callback.
template <typename Object, typename T, typename... Args>
std::future<Result<T>> callbacksToFuture(
    Object* object, void (Object::*form)(std::function<void(T)> const&, ErrorCallback const&, Args...),
    typename std::enable_if<true, Args>::type... args) {
    auto state = std::make_shared<CallState<Result<T>>>();
    auto future = state->future();
    (object->*form)(valueCallback<T>(state), errorCallback(state), std::forward<Args>(args)...);
    return future;
}

// Command without a result: a callback form taking a success callback and an error callback.
template <typename Object, typename... Args>
std::future<std::error_code> callbacksToFuture(
    Object* object, void (Object::*form)(std::function<void()> const&, ErrorCallback const&, Args...),
    typename std::enable_if<true, Args>::type... args) {
    auto state = std::make_shared<CallState<std::error_code>>();
    auto future = state->future();
    (object->*form)(doneCallback(state), errorCallback(state), std::forward<Args>(args)...);
    return future;
}

// Waits without a time limit for the answer of a future form and returns it. When the
// answer can no longer come (the implementation dropped the callbacks: its connection or
// camera is gone, or it was destroyed), the future's std::future_error (broken_promise) is
// thrown. A future without a shared state is refused with std::future_error (no_state)
// instead of being waited on.
template <typename Answer>
Answer waitForAnswer(std::future<Answer> future) {
    if (!future.valid()) throw std::future_error(std::future_errc::no_state);
    return future.get();
}

}  // namespace detail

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
