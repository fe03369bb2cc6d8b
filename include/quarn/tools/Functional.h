#pragma once

// Small function objects.

#include <utility>

namespace quarn {

// Returns its argument unchanged: the do-nothing transformation.
struct IdentityFunction {
    template <typename T>
    constexpr T&& operator()(T&& value) const noexcept {
        return std::forward<T>(value);
    }
};

namespace detail {

// f1_(f2_(x)): the outer callable applied to the inner one's result.
template <typename Outer, typename Inner>
class Composed {
public:
    Composed(Outer outer, Inner inner) : f1_(std::move(outer)), f2_(std::move(inner)) {}

    template <typename X>
    decltype(auto) operator()(X&& x) {
        return f1_(f2_(std::forward<X>(x)));
    }
    template <typename X>
    decltype(auto) operator()(X&& x) const {
        return f1_(f2_(std::forward<X>(x)));
    }

private:
    Outer f1_;
    Inner f2_;
};

template <typename Outer, typename Inner>
Composed(Outer, Inner) -> Composed<Outer, Inner>;

}  // namespace detail

}  // namespace quarn
