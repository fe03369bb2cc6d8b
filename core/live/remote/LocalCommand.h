#pragma once

// Actions and action-guarded settings kept in process: LocalActionProperty runs an action
// before it stores a value, LocalCommand runs a stored function, NullCommand stands for an
// action that the camera lacks. Everything runs on the caller's thread.

#include <functional>
#include <system_error>
#include <type_traits>
#include <utility>

#include "core/live/Errors.h"
#include "core/live/remote/ForwardToCallbacks.h"
#include "core/live/remote/LocalProperty.h"
#include "core/live/remote/Property.h"
#include "quarn/tools/Result.h"

namespace quarn::live::remote {

// A read-write local property whose set first runs the action with the new value; the value
// is stored and announced only when the action returns normally. Anything thrown on the way
// reaches the error callback as a code made by toErrorCode: from the action (nothing is
// stored), or after the value was stored (from the success callback, an empty success
// callback, a queued get's callback or the subscriber; the value stays stored, and the error
// callback runs after a success callback that had already returned). An empty error callback
// drops the exception; an exception of the error callback itself leaves set.
template <typename T, LocalEventMode Mode = LocalEventMode::onEverySet,
          Subscriptions Subs = Subscriptions::subscribable>
class LocalActionProperty : public LocalProperty<T, Mode, Subs, Access::readWrite> {
    using Base = LocalProperty<T, Mode, Subs, Access::readWrite>;

public:
    LocalActionProperty(T initial, std::function<void(T const&)> action)
        : Base(std::move(initial)), action_(std::move(action)) {}

    using Base::set;
    void set(T const& value, std::function<void()> const& onSuccess,
             std::function<void(std::error_code)> const& onError) override {
        live::wrapExceptions(
            [&] {
                action_(value);
                Base::set(value, onSuccess, onError);
            },
            onError);
    }

private:
    std::function<void(T const&)> action_;
};

template <typename Signature>
class LocalCommand;

// A command whose function reports failure by a code with a non-zero value.
template <typename... Args>
class LocalCommand<void(Args...)> : public Command<void(Args...)> {
public:
    explicit LocalCommand(std::function<std::error_code(Args...)> function) : function_(std::move(function)) {}

    bool isAvailable() const override { return true; }

    using Command<void(Args...)>::execute;
    // Catches nothing: an exception of the function or a callback leaves execute.
    void execute(std::function<void()> const& onSuccess, std::function<void(std::error_code)> const& onError,
                 Args... args) override {
        std::error_code const ec = function_(std::move(args)...);
        if (ec.value() != 0) {
            onError(ec);
        } else {
            onSuccess();
        }
    }

private:
    std::function<std::error_code(Args...)> function_;
};

// A command whose function returns its value or its error as a Result.
template <typename R, typename... Args>
class LocalCommand<R(Args...)> : public Command<R(Args...)> {
public:
    explicit LocalCommand(std::function<Result<R>(Args...)> function) : function_(std::move(function)) {}

    bool isAvailable() const override { return true; }

    using Command<R(Args...)>::execute;
    void execute(std::function<void(R)> const& onSuccess, std::function<void(std::error_code)> const& onError,
                 Args... args) override {
        forwardExecution<R>(function_, onSuccess, onError, std::move(args)...);
    }

    // Calls function, then onError with its error or onSuccess with its value. Catches nothing.
    template <typename Value>
    static void forwardExecution(std::function<Result<Value>(Args...)> const& function,
                                 std::function<void(Value)> const& onSuccess,
                                 std::function<void(std::error_code)> const& onError, Args... args) {
        Result<Value> result = function(std::move(args)...);
        if (std::error_code const ec = result.error()) {
            onError(ec);
        } else {
            onSuccess(std::move(result).value());
        }
    }

private:
    std::function<Result<R>(Args...)> function_;
};

// An action that the camera does not offer: every execution reports propertyNotSupported.
template <typename Signature>
class NullCommand;

template <typename R, typename... Args>
class NullCommand<R(Args...)> : public Command<R(Args...)> {
public:
    bool isAvailable() const override { return false; }

    using Command<R(Args...)>::execute;
    void execute(typename Command<R(Args...)>::SuccessCallback const&,
                 std::function<void(std::error_code)> const& onError, Args...) override {
        onError(make_error_code(errc::propertyNotSupported));
    }
};

}  // namespace quarn::live::remote
