#pragma once

// The mechanics that every resource-tree adapter shares:
//   asyncBlock        runs the blocking body of an asynchronous get, set or execute on a new
//                     detached thread and routes its outcome to the caller's callbacks;
//   trySetResource    one step of a staged write: a blocking write that reports its failure;
//   throwOnError      turns a non-zero code into std::system_error inside a body;
//   logResult         takes the outcome of a step that is otherwise ignored;
//   toOptional        a read whose failure must not fail the whole operation;
//   ResTreeAdapter    the shape of an adapter property with its immediate refusals.
//
// Every body runs counted in the remote control's calls(): the remote control waits for the
// count to reach zero before its members go, so no body outlives the adapter it captured.
//
// What a body throws, and what its value or success callback throws, reaches onError as
// toErrorCode (a std::system_error keeps its code, out_of_range and invalid_argument give
// std::errc::invalid_argument, anything else the camera code internalError; an empty callback
// is a bad call, so internalError too); an empty onError drops it. A body that cannot get its
// thread throws std::system_error "thread constructor failed" to the caller. So a value or success
// callback that throws is followed by onError for the same call, and so is an error callback
// that throws for a write's returned code; what an error callback throws after a thrown
// failure is logged. A body of the own-thread kind
// (BodyErrors::systemOrInternal) keeps a std::system_error's code and gives internalError for
// anything else, out_of_range and invalid_argument included.

#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include "core/live/Errors.h"
#include "core/live/network/StartThread.h"
#include "core/live/remote/ForwardToCallbacks.h"
#include "core/live/remote/LocalProperty.h"
#include "core/live/remote/Property.h"
#include "core/live/restree/CallCounter.h"
#include "core/live/restree/ResTreeRemoteControlBase.h"
#include "quarn/tools/Result.h"
#include "quarn/tools/optional"

namespace quarn::live::remote {

// How an exception of a body or of its callbacks becomes the code for onError.
enum class BodyErrors {
    converted,         // toErrorCode
    systemOrInternal,  // a std::system_error's own code, otherwise internalError
};

namespace detail {

// A body with the counted call it belongs to. The token is the first member, so it is
// released last: after the callbacks and the captured values are gone.
template <typename Run>
struct CountedBody {
    CallCounter::Token token;
    Run run;

    void operator()() {
        // The body runs on a detached thread, and an exception leaving it ends the process:
        // what an error callback throws is logged and dropped.
        try {
            run();
        } catch (...) {
            logExceptionAfterAnswer(std::current_exception());
        }
    }
};

// Runs body; what it throws reaches onError with the code that codes gives it, or is dropped
// when onError is empty. What onError throws leaves the call.
template <BodyErrors Codes, typename Body>
void reportExceptions(Body&& body, std::function<void(std::error_code)> const& onError) {
    if constexpr (Codes == BodyErrors::converted) {
        live::wrapExceptions(std::forward<Body>(body), onError);
    } else {
        std::error_code failure;
        try {
            std::forward<Body>(body)();
            return;
        } catch (std::system_error const& error) {
            failure = error.code();
        } catch (...) {
            failure = make_error_code(live::errc::internalError);
        }
        // An empty onError drops the failure, as wrapExceptions does: the caller asked to hear
        // none (a call would only throw std::bad_function_call, which the body logs).
        if (onError) onError(failure);
    }
}

template <typename Run>
void startCounted(ResTreeRemoteControlBase const& owner, Run run) {
    CountedBody<Run> body{CallCounter::Token(owner.calls()), std::move(run)};
    // A thread that cannot start throws "thread constructor failed" to the caller; the body,
    // its token with it, is gone and no callback runs.
    live::startThread(std::move(body)).detach();
}

}  // namespace detail

// The owner is the remote control whose calls() count the body: the remote control waits for
// that count before its members go, so a detached body never uses an adapter that is gone.
// Read form: work() returns the value for onReceived.
template <typename T, BodyErrors Codes = BodyErrors::converted, typename Work>
void asyncBlock(ResTreeRemoteControlBase const& owner, std::function<void(T)> const& onReceived,
                std::function<void(std::error_code)> const& onError, Work work) {
    detail::startCounted(owner, [onReceived, onError, work = std::move(work)]() mutable {
        detail::reportExceptions<Codes>([&] { onReceived(work()); }, onError);
    });
}

// Write form: work(value) returns nothing or a std::error_code; zero leads to onDone.
template <BodyErrors Codes = BodyErrors::converted, typename V, typename Work>
void asyncBlock(ResTreeRemoteControlBase const& owner, V const& value, std::function<void()> const& onDone,
                std::function<void(std::error_code)> const& onError, Work work) {
    detail::startCounted(owner, [value, onDone, onError, work = std::move(work)]() mutable {
        detail::reportExceptions<Codes>(
            [&] {
                if constexpr (std::is_void_v<std::invoke_result_t<Work&, V const&>>) {
                    work(static_cast<V const&>(value));
                } else {
                    std::error_code const refused = work(static_cast<V const&>(value));
                    // Inside the guard, like onDone: an error callback that throws here hears
                    // its own exception once more; what it throws then is logged.
                    if (refused.value() != 0) {
                        if (onError) onError(refused);
                        return;
                    }
                }
                onDone();
            },
            onError);
    });
}

// Takes the outcome of a step with a label; the outcome is otherwise ignored.
inline void logResult(std::error_code, char const*) {}
inline void logResult(std::error_code, std::string const&) {}

// Returns for a zero code (whatever its category); throws std::system_error otherwise.
inline void throwOnError(std::error_code code) {
    if (code.value() != 0) throw std::system_error(code);
}

// The value of a read, or nothing when it failed.
template <typename T>
quarn::optional<T> toOptional(Result<T>&& result) {
    if (std::error_code error = result.error()) {
        logResult(error, "Discarding error information");
        return {};
    }
    return std::move(result).value();
}

// Writes the value and waits for the write. True when it succeeded; otherwise the failure goes
// to onError and the caller stops its sequence. An empty onError drops the failure: false
// already ends the sequence, and the caller asked to hear nothing of it.
template <typename T, typename V>
bool trySetResource(Property<T>& property, V const& value, std::function<void(std::error_code)> const& onError,
                    std::string const& name) {
    std::error_code const result = property.setSync(T(value));
    if (result.value() == 0) return true;
    logResult(result, name + ".setSync() FAILED: ");
    if (onError) onError(result);
    return false;
}

namespace detail {

// The write half of an adapter: a read-only adapter refuses every write at once, on the caller's
// thread ("remote" propertyReadOnly; an empty onError throws std::bad_function_call to the
// caller); a read-write adapter implements set itself.
template <typename T, Access Acc>
class AdapterWrites : public Property<T> {};

template <typename T>
class AdapterWrites<T, Access::readOnly> : public Property<T> {
public:
    using Property<T>::set;
    void set(T const&, std::function<void()> const&, std::function<void(std::error_code)> const& onError) final {
        onError(make_error_code(errc::propertyReadOnly));
    }
};

// The subscription half: an adapter that is not subscribable refuses a subscription at once
// ("remote" propertyNotSubscribable) and has nothing to end; a subscribable adapter implements
// subscribe and unsubscribe itself.
template <typename T, Subscriptions Subs, Access Acc>
class AdapterSubscriptions : public AdapterWrites<T, Acc> {};

template <typename T, Access Acc>
class AdapterSubscriptions<T, Subscriptions::notSubscribable, Acc> : public AdapterWrites<T, Acc> {
public:
    std::error_code subscribe(std::function<void(T)> const&) const final {
        return make_error_code(errc::propertyNotSubscribable);
    }
    void unsubscribe() const final {}
};

}  // namespace detail

// The shape of an adapter: available, bound to its remote control, with the refusals its flags
// call for (see above). Adapters implement get, and set, subscribe and unsubscribe where their
// flags allow them, all in the slots of Property<T>: an adapter adds no virtual operation.
template <typename T, Subscriptions Subs = Subscriptions::notSubscribable, Access Acc = Access::readOnly>
class ResTreeAdapter : public detail::AdapterSubscriptions<T, Subs, Acc> {
public:
    explicit ResTreeAdapter(ResTreeRemoteControlBase& remote) : remote_(remote) {}
    ResTreeAdapter(ResTreeAdapter const&) = delete;
    ResTreeAdapter& operator=(ResTreeAdapter const&) = delete;

    bool isAvailable() const override { return true; }

protected:
    // asyncBlock on this adapter's remote control.
    template <BodyErrors Codes = BodyErrors::converted, typename Work>
    void readAsync(std::function<void(T)> const& onValue, std::function<void(std::error_code)> const& onError,
                   Work work) const {
        asyncBlock<T, Codes>(remote_, onValue, onError, std::move(work));
    }
    template <BodyErrors Codes = BodyErrors::converted, typename Work>
    void writeAsync(T const& value, std::function<void()> const& onSuccess,
                    std::function<void(std::error_code)> const& onError, Work work) {
        asyncBlock<Codes>(remote_, value, onSuccess, onError, std::move(work));
    }

    ResTreeRemoteControlBase& remote() const { return remote_; }

private:
    ResTreeRemoteControlBase& remote_;
};

}  // namespace quarn::live::remote
