#pragma once

// A read-only property whose value is computed on every read and stored nowhere.

#include <functional>
#include <system_error>
#include <utility>

#include "core/live/Errors.h"
#include "core/live/remote/ForwardToCallbacks.h"
#include "core/live/remote/Property.h"

namespace quarn::live::remote {

template <typename T>
class GeneratorProperty : public Property<T> {
public:
    template <typename Generator>
    explicit GeneratorProperty(Generator&& generator) : generator_(std::forward<Generator>(generator)) {}

    bool isAvailable() const override { return true; }

    using Property<T>::get;
    // Runs the generator and onSuccess on the caller's thread; what either throws reaches onError
    // as a code, so a throwing onSuccess is followed by onError.
    void get(std::function<void(T)> const& onSuccess, std::function<void(std::error_code)> const& onError) const override {
        forwardToCallbacks<T>(onSuccess, onError, generator_);
    }

    using Property<T>::set;
    void set(T const&, std::function<void()> const&, std::function<void(std::error_code)> const& onError) override {
        onError(make_error_code(errc::propertyReadOnly));
    }

    std::error_code subscribe(std::function<void(T)> const&) const override {
        return make_error_code(errc::propertyNotSubscribable);
    }
    void unsubscribe() const override {}

private:
    std::function<T()> generator_;
};

}  // namespace quarn::live::remote
