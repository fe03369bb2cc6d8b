#pragma once

// quarn::variant: a tagged union of a fixed list of alternative types.
// Exactly one alternative is alive at a time; index() says which.

#include "quarn/tools/Optional.h"  // detail::copy_move_control

#include <algorithm>
#include <cstddef>
#include <new>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <utility>

namespace quarn {

// An empty alternative, used first in variants that need an empty state.
struct monostate {};

constexpr bool operator==(monostate, monostate) noexcept { return true; }
constexpr bool operator!=(monostate, monostate) noexcept { return false; }

template <typename... Ts>
class variant;

namespace detail {

[[noreturn]] inline void throwBadVariantAccess() { throw std::logic_error("Bad variant access"); }

// Position of T in Ts...; sizeof...(Ts) when absent.
template <typename T, typename... Ts>
struct variant_index_of;

template <typename T>
struct variant_index_of<T> : std::integral_constant<std::size_t, 0> {};

template <typename T, typename First, typename... Rest>
struct variant_index_of<T, First, Rest...>
    : std::integral_constant<std::size_t, std::is_same_v<T, First> ? 0 : 1 + variant_index_of<T, Rest...>::value> {};

template <typename T, typename... Ts>
constexpr std::size_t variant_count_of = (std::size_t{0} + ... + (std::is_same_v<T, Ts> ? 1 : 0));

// Dispatch on the stored index, one level per alternative: level I handles the
// alternative T at position I and hands every other index to level I + 1.
template <std::size_t I, typename... Ts>
struct variant_helper_indexed;

// Past the last alternative: no alternative is alive (only after a failed
// assignment), so there is nothing to destroy and nothing to access.
template <std::size_t I>
struct variant_helper_indexed<I> {
    static void destroy(std::size_t, void*) noexcept {}
    static void copy(std::size_t, void const*, void*) { throwBadVariantAccess(); }
    static void move(std::size_t, void*, void*) { throwBadVariantAccess(); }
    static void copyAssign(std::size_t, void const*, void*) { throwBadVariantAccess(); }
    static void moveAssign(std::size_t, void*, void*) { throwBadVariantAccess(); }
    static bool equal(std::size_t, void const*, void const*) { throwBadVariantAccess(); }

    template <typename R, bool Move, typename Storage, typename F>
    static R visit(std::size_t, Storage*, F&&) {
        throwBadVariantAccess();
    }
};

template <std::size_t I, typename T, typename... Rest>
struct variant_helper_indexed<I, T, Rest...> {
    using Next = variant_helper_indexed<I + 1, Rest...>;

    static T* at(void* storage) noexcept { return std::launder(static_cast<T*>(storage)); }
    static T const* at(void const* storage) noexcept { return std::launder(static_cast<T const*>(storage)); }

    static void destroy(std::size_t index, void* storage) noexcept {
        if (index == I)
            at(storage)->~T();
        else
            Next::destroy(index, storage);
    }

    static void copy(std::size_t index, void const* from, void* to) {
        if (index == I)
            ::new (to) T(*at(from));
        else
            Next::copy(index, from, to);
    }

    static void move(std::size_t index, void* from, void* to) {
        if (index == I)
            ::new (to) T(std::move(*at(from)));
        else
            Next::move(index, from, to);
    }

    static void copyAssign(std::size_t index, void const* from, void* to) {
        if (index == I)
            *at(to) = *at(from);
        else
            Next::copyAssign(index, from, to);
    }

    static void moveAssign(std::size_t index, void* from, void* to) {
        if (index == I)
            *at(to) = std::move(*at(from));
        else
            Next::moveAssign(index, from, to);
    }

    static bool equal(std::size_t index, void const* lhs, void const* rhs) {
        if (index == I) return static_cast<bool>(*at(lhs) == *at(rhs));
        return Next::equal(index, lhs, rhs);
    }

    // Storage is void or void const; the alternative is handed over as an
    // lvalue of matching constness, or as an rvalue when Move is set.
    template <typename R, bool Move, typename Storage, typename F>
    static R visit(std::size_t index, Storage* storage, F&& f) {
        if (index == I) {
            auto* value = at(storage);
            if constexpr (Move)
                return static_cast<R>(std::forward<F>(f)(std::move(*value)));
            else
                return static_cast<R>(std::forward<F>(f)(*value));
        }
        return Next::template visit<R, Move>(index, storage, std::forward<F>(f));
    }
};

// One overload set made of several callables: inherits all their call operators.
template <typename... Fs>
struct visit_overload : Fs... {
    using Fs::operator()...;
};

template <typename... Fs>
visit_overload(Fs...) -> visit_overload<Fs...>;

template <typename... Ts>
class variant_impl;

// The free functions' way to the index and the storage of a variant.
struct variant_access {
    template <typename... Ts>
    static void* storage(variant_impl<Ts...>& v) noexcept {
        return v.storage_;
    }
    template <typename... Ts>
    static void const* storage(variant_impl<Ts...> const& v) noexcept {
        return v.storage_;
    }
};



// The storage and the operations of quarn::variant; variant itself adds the copy and
// move control.
template <typename... Ts>
class variant_impl {
    static_assert(sizeof...(Ts) > 0, "a variant needs at least one alternative");
    static_assert((!std::is_reference_v<Ts> && ...), "variant alternatives cannot be references");

    using Helper = detail::variant_helper_indexed<0, Ts...>;

    template <typename U>
    static constexpr bool isAlternative = detail::variant_count_of<std::decay_t<U>, Ts...> == 1;

public:
    // Index held when no alternative is alive (a copy or move during assignment threw).
    static constexpr std::size_t npos = sizeof...(Ts);

    // The first alternative, value-initialised (a monostate when it comes first).
    template <typename First = std::tuple_element_t<0, std::tuple<Ts...>>,
              typename = std::enable_if_t<std::is_default_constructible_v<First>>>
    variant_impl() noexcept(std::is_nothrow_default_constructible_v<First>) : index_(0) {
        ::new (static_cast<void*>(storage_)) First();
    }

    // Makes the alternative of U's type active.
    template <typename U, typename = std::enable_if_t<isAlternative<U>>>
    variant_impl(U&& value) noexcept(std::is_nothrow_constructible_v<std::decay_t<U>, U&&>)
        : index_(detail::variant_index_of<std::decay_t<U>, Ts...>::value) {
        ::new (static_cast<void*>(storage_)) std::decay_t<U>(std::forward<U>(value));
    }

    // Copying or moving a variant with no alternative alive throws "Bad variant access".
    variant_impl(variant_impl const& other) : index_(npos) {
        Helper::copy(other.index_, other.storage_, storage_);
        index_ = other.index_;
    }

    variant_impl(variant_impl&& other) noexcept((std::is_nothrow_move_constructible_v<Ts> && ...)) : index_(npos) {
        Helper::move(other.index_, other.storage_, storage_);
        index_ = other.index_;
    }

    variant_impl& operator=(variant_impl const& other) {
        if (this == &other) return *this;
        if (index_ == other.index_ && index_ != npos) {
            Helper::copyAssign(index_, other.storage_, storage_);
        } else {
            // Copy first, so a throwing copy leaves this variant unchanged.
            variant_impl copy(other);
            *this = std::move(copy);
        }
        return *this;
    }

    variant_impl& operator=(variant_impl&& other) noexcept(
        ((std::is_nothrow_move_constructible_v<Ts> && std::is_nothrow_move_assignable_v<Ts>) && ...)) {
        if (this == &other) return *this;
        if (index_ == other.index_ && index_ != npos) {
            Helper::moveAssign(index_, other.storage_, storage_);
        } else {
            reset();
            Helper::move(other.index_, other.storage_, storage_);
            index_ = other.index_;
        }
        return *this;
    }

    ~variant_impl() { Helper::destroy(index_, storage_); }

    // 0-based position of the active alternative in Ts...
    std::size_t index() const noexcept { return index_; }

private:
    void reset() noexcept {
        Helper::destroy(index_, storage_);
        index_ = npos;
    }

    friend struct variant_access;

    std::size_t index_;
    alignas(Ts...) unsigned char storage_[std::max({sizeof(Ts)...})];
};

}  // namespace detail

template <typename... Ts>
class variant : public detail::variant_impl<Ts...>, private detail::copy_move_control<Ts...> {
public:
    using detail::variant_impl<Ts...>::variant_impl;
    variant() = default;
    variant(variant const&) = default;
    variant(variant&&) = default;
    variant& operator=(variant const&) = default;
    variant& operator=(variant&&) = default;
    ~variant() = default;
};

// The alternative of type T; std::logic_error("Bad variant access") when another one is active.
template <typename T, typename... Ts>
T& get(variant<Ts...>& v) {
    static_assert(detail::variant_count_of<T, Ts...> == 1, "T must occur exactly once among the alternatives");
    if (v.index() != detail::variant_index_of<T, Ts...>::value) detail::throwBadVariantAccess();
    return *std::launder(static_cast<T*>(detail::variant_access::storage(v)));
}

template <typename T, typename... Ts>
T const& get(variant<Ts...> const& v) {
    static_assert(detail::variant_count_of<T, Ts...> == 1, "T must occur exactly once among the alternatives");
    if (v.index() != detail::variant_index_of<T, Ts...>::value) detail::throwBadVariantAccess();
    return *std::launder(static_cast<T const*>(detail::variant_access::storage(v)));
}

template <typename T, typename... Ts>
T&& get(variant<Ts...>&& v) {
    return std::move(get<T>(v));
}

// Whether the active alternative is T.
template <typename T, typename... Ts>
bool holds_alternative(variant<Ts...> const& v) noexcept {
    static_assert(detail::variant_count_of<T, Ts...> == 1, "T must occur exactly once among the alternatives");
    return v.index() == detail::variant_index_of<T, Ts...>::value;
}

// False when different alternatives are active; otherwise their own operator==.
template <typename... Ts>
bool operator==(variant<Ts...> const& lhs, variant<Ts...> const& rhs) {
    if (lhs.index() != rhs.index()) return false;
    return detail::variant_helper_indexed<0, Ts...>::equal(lhs.index(), detail::variant_access::storage(lhs),
                                                           detail::variant_access::storage(rhs));
}

template <typename... Ts>
bool operator!=(variant<Ts...> const& lhs, variant<Ts...> const& rhs) {
    return !(lhs == rhs);
}

namespace detail {

template <typename V>
struct variant_traits;

template <typename... Ts>
struct variant_traits<variant<Ts...>> {
    using First = std::tuple_element_t<0, std::tuple<Ts...>>;
    using Helper = variant_helper_indexed<0, Ts...>;
};

}  // namespace detail

// Calls the overload set made of fs with the active alternative of v and returns
// its result (the result type is the one for the first alternative). A generic
// callable (taking auto) is the catch-all of the set.
template <typename V, typename... Fs>
decltype(auto) visit(V&& v, Fs&&... fs) {
    using Variant = std::remove_cv_t<std::remove_reference_t<V>>;
    using Traits = detail::variant_traits<Variant>;
    constexpr bool isConst = std::is_const_v<std::remove_reference_t<V>>;
    constexpr bool isRvalue = !std::is_lvalue_reference_v<V> && !isConst;
    using First = typename Traits::First;
    using FirstArg = std::conditional_t<isRvalue, First&&, std::conditional_t<isConst, First const&, First&>>;

    detail::visit_overload<std::decay_t<Fs>...> overloads{std::forward<Fs>(fs)...};
    using R = decltype(overloads(std::declval<FirstArg>()));
    using Storage = std::conditional_t<isConst, void const, void>;
    Storage* storage = detail::variant_access::storage(v);
    return Traits::Helper::template visit<R, isRvalue>(v.index(), storage, overloads);
}

}  // namespace quarn
