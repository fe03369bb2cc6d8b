#pragma once

// quarn::Result<T>: the value of an operation that can fail, or the error code of its failure.

#include "quarn/tools/Variant.h"

#include <stdexcept>
#include <system_error>
#include <type_traits>
#include <utility>

namespace quarn {

// The spelled-out form of a successful result; see successResult().
template <typename T>
struct ResultSuccessProxy {
    T value;
};

// Wraps a value as a successful result, where building a Result from T would be ambiguous.
template <typename T>
ResultSuccessProxy<std::remove_cv_t<std::remove_reference_t<T>>> successResult(T&& value) {
    return {std::forward<T>(value)};
}

template <typename T>
class Result {
    static_assert(!std::is_same_v<std::remove_cv_t<T>, std::error_code>,
                  "a Result cannot hold an error code as its value");
    static_assert(!std::is_reference_v<T>, "a Result holds its value, not a reference");

public:
    using value_type = T;

    // A failure. The code must be an actual error (value not 0): std::invalid_argument otherwise.
    Result(std::error_code ec) : data_(requireError(ec)) {}

    Result(T const& value) : data_(value) {}
    Result(T&& value) : data_(std::move(value)) {}

    // A value of another type that converts implicitly to T (a string literal for a std::string).
    template <typename U,
              typename = std::enable_if_t<!std::is_same_v<std::decay_t<U>, T> && std::is_convertible_v<U&&, T> &&
                                          !std::is_convertible_v<U&&, std::error_code> &&
                                          !std::is_same_v<std::decay_t<U>, Result>>>
    Result(U&& value) : data_(T(std::forward<U>(value))) {}
    Result(ResultSuccessProxy<T>&& success) : data_(std::move(success.value)) {}

    // The held error code; a default error code (false) when a value is held.
    std::error_code error() const noexcept {
        return data_.index() == 0 ? get<std::error_code>(data_) : std::error_code();
    }

    // The value; std::system_error carrying the held code when this is a failure.
    T& value() & {
        throwIfError();
        return get<T>(data_);
    }
    T const& value() const& {
        throwIfError();
        return get<T>(data_);
    }
    // On a temporary Result the value is moved out, so no reference to it can dangle.
    T value() && {
        throwIfError();
        return std::move(get<T>(data_));
    }

    // The value moved out, or T(fallback) when this is a failure.
    template <typename U>
    T value_or(U&& fallback) && {
        if (error() == std::error_code()) return std::move(get<T>(data_));
        return static_cast<T>(std::forward<U>(fallback));
    }

private:
    static std::error_code requireError(std::error_code ec) {
        if (ec.value() == 0) throw std::invalid_argument("ec must contain an actual error");
        return ec;
    }

    void throwIfError() const {
        if (auto ec = error()) throw std::system_error(ec);
    }

    variant<std::error_code, T> data_;  // index 0: the error, index 1: the value
};

// The value of a Result; std::system_error carrying the held code when it is a failure.
template <typename T>
T const& value(Result<T> const& result) {
    return result.value();
}

}  // namespace quarn
