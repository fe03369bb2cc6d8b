#pragma once

// One path of a camera's resource tree as a remote property or command:
//   ResTreeProperty<T, Subscriptions, Access>     for a bool, int or double resource;
//   ResTreeTextProperty<Text, Subscriptions, Access> for a text resource (Text, Ascii or
//                                                   Unicode, is the alternative written);
//   ResTreeCommand<void()>                        a command triggered by writing true.
//
// They keep no value and no thread: every operation goes through the remote control's
// primitives, and the callbacks run on the connection's request thread (reads and writes) or
// its notification thread (subscriptions). The path reaches the tree exactly as given.
//
// Values are taken out of the resource value without conversion: a bool property reads only
// bool resources, an int property only int ones, a double property only double ones; a text
// property reads narrow and wide texts alike. A read whose value has another alternative
// answers onError with the "remote" code unexpectedPropertyState; a notification of that kind
// is logged and dropped. An empty value or success callback makes the call answer onError with
// the camera code internalError; an empty onError drops errors. Once a read's value callback
// has been entered, whatever it throws is logged and dropped (one answer per read). A write or
// a command hands its callbacks to the connection's write, which reports what the success
// callback throws to onError as that write's failure.
//
// A second subscribe while the first is active answers the "remote" code alreadySubscribed.
// Destroying a property does not unsubscribe: the connection drops its subscriptions itself.

#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

#include "core/live/Errors.h"
#include "core/live/remote/ForwardToCallbacks.h"
#include "core/live/remote/LocalProperty.h"
#include "core/live/remote/Property.h"
#include "core/live/restree/ResTreeRemoteControlBase.h"
#include "core/live/restree/ResourceValue.h"
#include "quarn/tools/optional"

namespace quarn::live::remote {

namespace detail {

// The value of type T that the resource value holds, or nothing for another alternative.
template <typename T>
quarn::optional<T> takeResourceValue(ResourceValue const& value) {
    if constexpr (std::is_same_v<T, std::string>) {
        if (holds_alternative<Ascii>(value)) return get<Ascii>(value).value;
        if (holds_alternative<Unicode>(value)) return get<Unicode>(value).value;
        return {};
    } else {
        if (!holds_alternative<T>(value)) return {};
        return get<T>(value);
    }
}

// The resource value a write of the value puts on the wire: the alternative Written.
template <typename Written, typename T>
ResourceValue makeResourceValue(T const& value) {
    if constexpr (std::is_same_v<Written, Ascii> || std::is_same_v<Written, Unicode>) {
        return ResourceValue(Written(value));
    } else {
        return ResourceValue(static_cast<Written>(value));
    }
}

// The value callback handed to the remote control for a read: takes the value out and answers.
template <typename T>
std::function<void(ResourceValue)> readAnswer(std::function<void(T)> onValue,
                                              std::function<void(std::error_code)> onError) {
    return [onValue = std::move(onValue), onError = std::move(onError)](ResourceValue value) {
        quarn::optional<T> taken = takeResourceValue<T>(value);
        if (!taken.has_value()) {
            if (onError) onError(make_error_code(errc::unexpectedPropertyState));
            return;
        }
        live::detail::AnswerGuard guard(onError);
        guard.run([&] { guard.answer(onValue, std::move(taken.value())); });
    };
}

// formatResourceValue's text with its control bytes escaped, for a log line.
std::string loggableResourceValue(ResourceValue const& value);

// The value callback handed to the remote control for a subscription: a value of another
// alternative and an exception of the subscriber are logged and dropped.
template <typename T>
std::function<void(ResourceValue)> notificationAnswer(std::function<void(T)> onValue) {
    return [onValue = std::move(onValue)](ResourceValue value) {
        quarn::optional<T> taken = takeResourceValue<T>(value);
        if (!taken.has_value()) {
            // The value is the camera's text: escaped, a line break in it cannot end this log
            // line and start a forged one.
            logRemoteError("A notification of another value type than the property's was dropped: " +
                           loggableResourceValue(value));
            return;
        }
        try {
            onValue(std::move(taken.value()));
        } catch (...) {
            logExceptionAfterAnswer(std::current_exception());
        }
    };
}

// The shared body of the typed properties: T is the value type, Written the alternative that
// a write puts on the wire.
template <typename T, typename Written, Subscriptions Subs, Access Acc>
class ResTreeValueProperty : public Property<T> {
public:
    ResTreeValueProperty(ResTreeRemoteControlBase& base, std::string path)
        : base_(base), path_(std::move(path)) {}
    ResTreeValueProperty(ResTreeValueProperty const&) = delete;
    ResTreeValueProperty& operator=(ResTreeValueProperty const&) = delete;

    bool isAvailable() const override { return true; }

    using Property<T>::get;
    void get(std::function<void(T)> const& onValue,
             std::function<void(std::error_code)> const& onError) const override {
        base_.get(path_, readAnswer<T>(onValue, onError), onError);
    }

    using Property<T>::set;
    void set(T const& value, std::function<void()> const& onSuccess,
             std::function<void(std::error_code)> const& onError) override {
        if constexpr (Acc == Access::readOnly) {
            (void)value;
            (void)onSuccess;
            if (onError) onError(make_error_code(errc::propertyReadOnly));
        } else {
            base_.set(path_, makeResourceValue<Written>(value), onSuccess, onError);
        }
    }

    std::error_code subscribe(std::function<void(T)> const& onValue) const override {
        if constexpr (Subs == Subscriptions::notSubscribable) {
            (void)onValue;
            return make_error_code(errc::propertyNotSubscribable);
        } else {
            Result<unsigned> added = base_.addSubscription(path_, notificationAnswer<T>(onValue));
            if (std::error_code error = added.error()) return error;
            std::scoped_lock lock(idMutex_);
            subscriptionId_ = added.value();
            return {};
        }
    }

    // Removes the newest subscription; the id stays, so a repeated call repeats the removal.
    void unsubscribe() const override {
        if constexpr (Subs == Subscriptions::subscribable) {
            quarn::optional<unsigned> id;
            {
                std::scoped_lock lock(idMutex_);
                id = subscriptionId_;
            }
            if (id.has_value()) base_.removeSubscription(path_, id.value());
        }
    }

private:
    ResTreeRemoteControlBase& base_;
    std::string path_;
    // subscribe and unsubscribe may run at once on different threads (a caller and a
    // subscriber, say); unguarded, the id read while it is written would be a data race and
    // could name no subscription at all.
    mutable std::mutex idMutex_;
    mutable quarn::optional<unsigned> subscriptionId_;  // guarded by idMutex_
};

}  // namespace detail

template <typename T, Subscriptions Subs = Subscriptions::subscribable, Access Acc = Access::readWrite>
class ResTreeProperty : public detail::ResTreeValueProperty<T, T, Subs, Acc> {
    static_assert(std::is_same_v<T, bool> || std::is_same_v<T, int> || std::is_same_v<T, double>,
                  "a resource property holds a bool, an int or a double");

public:
    using detail::ResTreeValueProperty<T, T, Subs, Acc>::ResTreeValueProperty;
};

template <typename Text, Subscriptions Subs = Subscriptions::subscribable, Access Acc = Access::readWrite>
class ResTreeTextProperty : public detail::ResTreeValueProperty<std::string, Text, Subs, Acc> {
    static_assert(std::is_same_v<Text, Ascii> || std::is_same_v<Text, Unicode>,
                  "a text property writes Ascii or Unicode texts");

public:
    using detail::ResTreeValueProperty<std::string, Text, Subs, Acc>::ResTreeValueProperty;
};

template <typename Signature>
class ResTreeCommand;

// Every execution writes true again; the camera acts on the write.
template <>
class ResTreeCommand<void()> : public Command<void()> {
public:
    ResTreeCommand(ResTreeRemoteControlBase& base, std::string path) : base_(base), path_(std::move(path)) {}
    ResTreeCommand(ResTreeCommand const&) = delete;
    ResTreeCommand& operator=(ResTreeCommand const&) = delete;

    bool isAvailable() const override { return true; }
    ~ResTreeCommand() override = default;

    using Command<void()>::execute;
    void execute(std::function<void()> const& onSuccess, std::function<void(std::error_code)> const& onError) override {
        base_.set(path_, ResourceValue(true), onSuccess, onError);
    }

private:
    ResTreeRemoteControlBase& base_;
    std::string path_;
};

}  // namespace quarn::live::remote
