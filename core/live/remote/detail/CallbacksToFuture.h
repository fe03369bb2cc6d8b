#pragma once

// The future form of a remote call, built on its callback form.
//
// Each call shares one promise between the returned future and the two callbacks handed to
// the implementation. The promise takes exactly one answer: a second answer is dropped with
// an error line (the first stands), and an error callback given a zero code stores the
// camera code internalError with an error line, so that a failure never reads as success.
// Nothing is ever thrown into the implementation, which may be answering on a thread of
// its own. When the implementation destroys the callbacks unanswered, the future holds
// std::future_error (broken_promise); the blocking forms turn that into internalError.

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <system_error>
#include <utility>

#include "core/live/Errors.h"
#include "core/live/remote/detail/RemoteLog.h"
#include "quarn/tools/Result.h"

namespace quarn::live::remote::detail {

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

// Read: a const callback form taking a value callback and an error callback.
template <typename Object, typename T, typename... Params, typename... Args>
std::future<Result<T>> callbacksToFuture(
    Object const* object,
    void (Object::*form)(std::function<void(T)> const&, ErrorCallback const&, Params...) const,
    Args&&... args) {
    auto state = std::make_shared<CallState<Result<T>>>();
    auto future = state->future();
    (object->*form)(valueCallback<T>(state), errorCallback(state), std::forward<Args>(args)...);
    return future;
}

// Write: a callback form taking the value, a success callback and an error callback.
template <typename Object, typename T, typename... Params, typename... Args>
std::future<std::error_code> callbacksToFuture(
    Object* object,
    void (Object::*form)(T const&, std::function<void()> const&, ErrorCallback const&, Params...),
    T const& value, Args&&... args) {
    auto state = std::make_shared<CallState<std::error_code>>();
    auto future = state->future();
    (object->*form)(value, doneCallback(state), errorCallback(state), std::forward<Args>(args)...);
    return future;
}

// Command with a result: a callback form taking a value callback and an error callback.
template <typename Object, typename T, typename... Params, typename... Args>
std::future<Result<T>> callbacksToFuture(
    Object* object, void (Object::*form)(std::function<void(T)> const&, ErrorCallback const&, Params...),
    Args&&... args) {
    auto state = std::make_shared<CallState<Result<T>>>();
    auto future = state->future();
    (object->*form)(valueCallback<T>(state), errorCallback(state), std::forward<Args>(args)...);
    return future;
}

// Command without a result: a callback form taking a success callback and an error callback.
template <typename Object, typename... Params, typename... Args>
std::future<std::error_code> callbacksToFuture(
    Object* object, void (Object::*form)(std::function<void()> const&, ErrorCallback const&, Params...),
    Args&&... args) {
    auto state = std::make_shared<CallState<std::error_code>>();
    auto future = state->future();
    (object->*form)(doneCallback(state), errorCallback(state), std::forward<Args>(args)...);
    return future;
}

// Waits without a time limit for the answer of a future form. When the answer can no
// longer come (the implementation dropped the callbacks: its connection or camera is gone,
// or it was destroyed), returns internalError with an error line instead of throwing.
//
// A valid future of these forms only ever receives a value, so the one exception it can
// hold is the broken promise. The caught exception object is deliberately left unread: it
// lives in the shared state, which the implementation's thread may be releasing at the same
// moment, and its reference count is not visible to thread checkers.
template <typename Answer>
Answer waitForAnswer(std::future<Answer> future) {
    if (!future.valid()) throw std::future_error(std::future_errc::no_state);
    try {
        return future.get();
    } catch (std::future_error const&) {
    }
    logRemoteError("A remote call can no longer be answered; reported as an internal error");
    return Answer(make_error_code(quarn::live::errc::internalError));
}

}  // namespace quarn::live::remote::detail
