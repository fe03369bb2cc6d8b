#pragma once

// Runs owner code that may throw and reports its outcome through the two callbacks of the
// remote-control conventions.
//
// wrapExceptions and forwardToCallbacks guard the whole call, the success callback included:
// whatever is thrown (by the generator or the function, by the success callback or by code it
// runs, or because the success callback is empty) becomes a code made by toErrorCode for the
// error callback, so a success callback that throws is followed by an error callback for the
// same call. An empty error callback drops the exception; an exception thrown by the error
// callback itself leaves the call.
//
// AnswerGuard is the stricter form for callers that answer exactly once: once the success
// callback has been entered, a later exception is logged at error level and dropped.

#include <exception>
#include <functional>
#include <system_error>
#include <type_traits>
#include <utility>

#include "core/live/Errors.h"
#include "core/live/remote/Property.h"  // detail::logExceptionAfterAnswer

namespace quarn::live {

// Runs operation; anything it throws reaches onError as a code made by toErrorCode, or is
// dropped when onError is empty.
template <typename Operation>
void wrapExceptions(Operation&& operation, std::function<void(std::error_code)> const& onError) {
    try {
        std::forward<Operation>(operation)();
    } catch (...) {
        if (onError) onError(toErrorCode(std::current_exception()));
    }
}

namespace detail {

// The one place that decides whether an exception still goes to the error callback.
class AnswerGuard {
public:
    explicit AnswerGuard(std::function<void(std::error_code)> const& onError) : onError_(onError) {}

    // Runs work, which answers through answer(); reports what it throws.
    template <typename Work>
    void run(Work&& work) {
        try {
            std::forward<Work>(work)();
        } catch (...) {
            fail(std::current_exception());
        }
    }

    // Calls the success callback; from here on the operation counts as answered.
    template <typename Callback, typename... Values>
    void answer(Callback const& onSuccess, Values&&... values) {
        if (!onSuccess) throw std::bad_function_call();
        answered_ = true;
        onSuccess(std::forward<Values>(values)...);
    }

private:
    void fail(std::exception_ptr const& exception) {
        if (answered_) {
            remote::detail::logExceptionAfterAnswer(exception);
        } else if (onError_) {
            onError_(toErrorCode(exception));
        }
    }

    std::function<void(std::error_code)> const& onError_;
    bool answered_ = false;
};

}  // namespace detail

// Value form: calls the generator and hands its value to onSuccess, both inside one guard.
template <typename T, typename Generator>
void forwardToCallbacks(std::function<void(T)> const& onSuccess, std::function<void(std::error_code)> const& onError,
                        Generator&& generator) {
    wrapExceptions([&] { onSuccess(T(std::forward<Generator>(generator)())); }, onError);
}

// Action form: calls function(argument), then onSuccess, both inside one guard.
template <typename Function, typename Argument,
          typename = std::enable_if_t<std::is_void_v<std::invoke_result_t<Function&&, Argument&&>>>>
void forwardToCallbacks(Argument&& argument, std::function<void()> const& onSuccess,
                        std::function<void(std::error_code)> const& onError, Function&& function) {
    wrapExceptions(
        [&] {
            std::forward<Function>(function)(std::forward<Argument>(argument));
            onSuccess();
        },
        onError);
}

}  // namespace quarn::live
