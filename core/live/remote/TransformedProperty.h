#pragma once

// A remote property shown as a Property<T> by converting every value that passes: the read
// conversion turns the wrapped property's values into T for reads and subscriptions, the
// write conversion (read-write only) turns a T back. The wrapped property is held in place
// or referenced; the flags of the transformed property rule over the wrapped one's.
//
// A write that is refused (read-only, or no write conversion) answers onError with the "remote"
// code propertyReadOnly at once; like every other failure, it is dropped when onError is empty.
// The one failure that does not reach onError is the connection's std::logic_error
// "Not connected" from the wrapped write: it leaves set to the caller.
//
// The value callbacks handed to the wrapped property point back to the transformed
// property, so it must outlive every read in flight and every subscription made through it.

#include <exception>
#include <functional>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>

#include "core/live/Errors.h"
#include "core/live/remote/ForwardToCallbacks.h"
#include "core/live/remote/LocalProperty.h"
#include "core/live/remote/Property.h"

namespace quarn::live::remote {

namespace detail {

template <typename U>
U wrappedValueOf(Property<U> const*);

// The value type of the wrapped property P (held, or a reference).
template <typename P>
using WrappedValue = decltype(wrappedValueOf(std::declval<std::remove_reference_t<P>*>()));

template <Access A, typename T, typename P>
struct TransformedData;

template <typename T, typename P>
struct TransformedData<Access::readWrite, T, P> {
    using Wrapped = WrappedValue<P>;

    template <typename... PropertyArgs>
    TransformedData(std::function<T(Wrapped)> read, std::function<Wrapped(T)> write, PropertyArgs&&... args)
        : readConversion(std::move(read)), writeConversion(std::move(write)),
          property(std::forward<PropertyArgs>(args)...) {}

    std::function<T(Wrapped)> readConversion;
    std::function<Wrapped(T)> writeConversion;
    P property;
};

template <typename T, typename P>
struct TransformedData<Access::readOnly, T, P> {
    using Wrapped = WrappedValue<P>;

    template <typename... PropertyArgs>
    TransformedData(std::function<T(Wrapped)> read, PropertyArgs&&... args)
        : readConversion(std::move(read)), property(std::forward<PropertyArgs>(args)...) {}

    std::function<T(Wrapped)> readConversion;
    P property;
};

}  // namespace detail

template <typename T, typename P, Subscriptions Subs = Subscriptions::subscribable, Access Acc = Access::readWrite>
class TransformedProperty : public Property<T> {
    using Data = detail::TransformedData<Acc, T, P>;
    using Wrapped = typename Data::Wrapped;

public:
    // The read conversion, the write conversion (read-write only), then the wrapped
    // property's constructor arguments or the property to reference.
    template <typename... Args>
    explicit TransformedProperty(Args&&... args) : data_(std::forward<Args>(args)...) {}

    TransformedProperty(TransformedProperty const&) = delete;
    TransformedProperty& operator=(TransformedProperty const&) = delete;

    bool isAvailable() const override { return data_.property.isAvailable(); }

    using Property<T>::get;
    void get(std::function<void(T)> const& onValue, std::function<void(std::error_code)> const& onError) const override {
        data_.property.get(wrapOnReceived(onValue, onError), onError);
    }

    using Property<T>::set;
    void set(T const& value, std::function<void()> const& onSuccess,
             std::function<void(std::error_code)> const& onError) override {
        if constexpr (Acc == Access::readOnly) {
            (void)value;
            (void)onSuccess;
            if (onError) onError(make_error_code(errc::propertyReadOnly));
        } else {
            // One guard over the conversion and the wrapped write: what either throws, also
            // after a wrapped property that answers at once has called onSuccess, reaches onError
            // (a call answered twice keeps its first answer in a future). An empty success
            // callback is handed on empty: the wrapped property answers it as its own.
            // The one exception: a connection's std::logic_error "Not connected" leaves set as
            // it leaves the wrapped property's, so a write without a connection fails alike
            // whether or not its member converts the value.
            std::exception_ptr notConnected;
            live::wrapExceptions(
                [&] {
                    if (!data_.writeConversion) {
                        if (onError) onError(make_error_code(errc::propertyReadOnly));
                        return;
                    }
                    Wrapped converted = data_.writeConversion(value);
                    try {
                        data_.property.set(converted, onSuccess, onError);
                    } catch (std::logic_error const& failure) {
                        if (std::string_view(failure.what()) != "Not connected") throw;
                        notConnected = std::current_exception();
                    }
                },
                onError);
            if (notConnected) std::rethrow_exception(notConnected);
        }
    }

    std::error_code subscribe(std::function<void(T)> const& onValue) const override {
        if constexpr (Subs == Subscriptions::notSubscribable) {
            (void)onValue;
            return make_error_code(errc::propertyNotSubscribable);
        } else {
            return data_.property.subscribe(wrapOnReceived(onValue, nullptr));
        }
    }

    void unsubscribe() const override {
        if constexpr (Subs == Subscriptions::subscribable) data_.property.unsubscribe();
    }

    // The value callback for the wrapped property: converts the value and hands it to
    // onValue, both inside one guard, so a failed conversion and an exception of onValue
    // itself reach onError (dropped when empty, as for a subscription).
    std::function<void(Wrapped)> wrapOnReceived(std::function<void(T)> const& onValue,
                                               std::function<void(std::error_code)> const& onError) const {
        return [this, onValue, onError](Wrapped value) {
            live::wrapExceptions([&] { onValue(data_.readConversion(std::move(value))); }, onError);
        };
    }

private:
    Data data_;
};

}  // namespace quarn::live::remote
