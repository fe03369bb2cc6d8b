#pragma once

// quarn::optional<T>: either one T or nothing.

#include <cassert>
#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace quarn {

template <typename T>
class optional;

namespace detail {

// Bases that delete one copy or move operation each, so that a variant or optional
// offers exactly the operations its types have (also as type traits see it): a class
// whose special members are defaulted loses those that a base deletes.
template <bool Enabled>
struct copy_construct_control {};
template <>
struct copy_construct_control<false> {
    copy_construct_control() = default;
    copy_construct_control(copy_construct_control const&) = delete;
    copy_construct_control(copy_construct_control&&) = default;
    copy_construct_control& operator=(copy_construct_control const&) = default;
    copy_construct_control& operator=(copy_construct_control&&) = default;
};

template <bool Enabled>
struct move_construct_control {};
template <>
struct move_construct_control<false> {
    move_construct_control() = default;
    move_construct_control(move_construct_control const&) = default;
    move_construct_control(move_construct_control&&) = delete;
    move_construct_control& operator=(move_construct_control const&) = default;
    move_construct_control& operator=(move_construct_control&&) = default;
};

template <bool Enabled>
struct copy_assign_control {};
template <>
struct copy_assign_control<false> {
    copy_assign_control() = default;
    copy_assign_control(copy_assign_control const&) = default;
    copy_assign_control(copy_assign_control&&) = default;
    copy_assign_control& operator=(copy_assign_control const&) = delete;
    copy_assign_control& operator=(copy_assign_control&&) = default;
};

template <bool Enabled>
struct move_assign_control {};
template <>
struct move_assign_control<false> {
    move_assign_control() = default;
    move_assign_control(move_assign_control const&) = default;
    move_assign_control(move_assign_control&&) = default;
    move_assign_control& operator=(move_assign_control const&) = default;
    move_assign_control& operator=(move_assign_control&&) = delete;
};

// The operations that a holder of values of all the Ts can offer.
template <typename... Ts>
struct copy_move_control
    : copy_construct_control<(std::is_copy_constructible_v<Ts> && ...)>,
      move_construct_control<(std::is_move_constructible_v<Ts> && ...)>,
      copy_assign_control<((std::is_copy_constructible_v<Ts> && std::is_copy_assignable_v<Ts>) && ...)>,
      move_assign_control<((std::is_move_constructible_v<Ts> && std::is_move_assignable_v<Ts>) && ...)> {};

// The storage and the operations of quarn::optional; optional itself adds the copy and
// move control.
template <typename T>
class optional_impl {
    static_assert(!std::is_reference_v<T>, "optional of a reference is not supported");

    template <typename U>
    static constexpr bool isConvertingArgument =
        std::is_convertible_v<U&&, T> && !std::is_same_v<std::decay_t<U>, optional<T>> &&
        !std::is_same_v<std::decay_t<U>, optional_impl>;

public:
    using value_type = T;

    optional_impl() noexcept : has_value_(false) {}

    // Engaged with T(value), for any U that converts implicitly to T.
    template <typename U = T, typename = std::enable_if_t<isConvertingArgument<U>>>
    optional_impl(U&& value) : has_value_(false) {
        construct(std::forward<U>(value));
    }

    optional_impl(optional_impl const& other) : has_value_(false) {
        if (other.has_value_) construct(other.value_);
    }

    // The source stays engaged; its value is moved-from.
    optional_impl(optional_impl&& other) noexcept(std::is_nothrow_move_constructible_v<T>) : has_value_(false) {
        if (other.has_value_) construct(std::move(other.value_));
    }

    optional_impl& operator=(optional_impl const& other) {
        if (this != &other) assignFrom(other.has_value_, other.value_);
        return *this;
    }

    optional_impl& operator=(optional_impl&& other) noexcept(std::is_nothrow_move_constructible_v<T> &&
                                                             std::is_nothrow_move_assignable_v<T>) {
        if (this != &other) assignFrom(other.has_value_, std::move(other.value_));
        return *this;
    }

    ~optional_impl() { reset(); }

    bool has_value() const noexcept { return has_value_; }
    explicit operator bool() const noexcept { return has_value_; }

    // The value; std::logic_error("Value missing") when empty.
    T& value() & {
        requireValue();
        return value_;
    }
    T const& value() const& {
        requireValue();
        return value_;
    }
    T&& value() && {
        requireValue();
        return std::move(value_);
    }

    // The value; an empty optional is a precondition violation.
    T& operator*() & noexcept {
        assert(has_value_);
        return value_;
    }
    T const& operator*() const& noexcept {
        assert(has_value_);
        return value_;
    }
    T&& operator*() && noexcept {
        assert(has_value_);
        return std::move(value_);
    }
    T* operator->() noexcept {
        assert(has_value_);
        return std::addressof(value_);
    }
    T const* operator->() const noexcept {
        assert(has_value_);
        return std::addressof(value_);
    }

    // A copy of the value, or T(fallback) when empty.
    template <typename U>
    T value_or(U&& fallback) const& {
        return has_value_ ? value_ : static_cast<T>(std::forward<U>(fallback));
    }

    // The value moved out, or T(fallback) when empty.
    template <typename U>
    T value_or(U&& fallback) && {
        return has_value_ ? std::move(value_) : static_cast<T>(std::forward<U>(fallback));
    }

    template <typename... Args>
    T& emplace(Args&&... args) {
        reset();
        construct(std::forward<Args>(args)...);
        return value_;
    }

    void reset() noexcept {
        if (has_value_) {
            value_.~T();
            has_value_ = false;
        }
    }

private:
    void requireValue() const {
        if (!has_value_) throw std::logic_error("Value missing");
    }

    template <typename... Args>
    void construct(Args&&... args) {
        ::new (static_cast<void*>(std::addressof(value_))) T(std::forward<Args>(args)...);
        has_value_ = true;
    }

    template <typename Source>
    void assignFrom(bool otherHasValue, Source&& otherValue) {
        if (has_value_ && otherHasValue)
            value_ = std::forward<Source>(otherValue);
        else if (has_value_)
            reset();
        else if (otherHasValue)
            construct(std::forward<Source>(otherValue));
    }

    bool has_value_;
    union {
        T value_;  // alive exactly when has_value_ is set
    };
};

}  // namespace detail

template <typename T>
class optional : public detail::optional_impl<T>, private detail::copy_move_control<T> {
public:
    using detail::optional_impl<T>::optional_impl;
    optional() = default;
    optional(optional const&) = default;
    optional(optional&&) = default;
    optional& operator=(optional const&) = default;
    optional& operator=(optional&&) = default;
    ~optional() = default;
};

// Equal when both are empty, or both hold equal values.
template <typename T>
bool operator==(optional<T> const& lhs, optional<T> const& rhs) {
    if (lhs.has_value() != rhs.has_value()) return false;
    return !lhs.has_value() || static_cast<bool>(*lhs == *rhs);
}

template <typename T>
bool operator!=(optional<T> const& lhs, optional<T> const& rhs) {
    return !(lhs == rhs);
}

}  // namespace quarn
