/*
 * Collects the results of a callable over a range into a new vector, allocating once up front when
 * the range's size is known.
 */
#pragma once

#include <iterator>
#include <type_traits>
#include <utility>
#include <vector>

namespace quarn {

namespace detail {

template <typename Range, typename = void>
struct has_size : std::false_type {};
template <typename Range>
struct has_size<Range, std::void_t<decltype(std::size(std::declval<Range&>()))>> : std::true_type {};

}  // namespace detail

// f applied to each element of the range, in the range's order.
template <typename Range, typename F>
auto transformToVector(Range&& range, F&& f) {
    using std::begin;
    using Element = decltype(*begin(range));
    using Out = std::decay_t<std::invoke_result_t<F&, Element>>;
    std::vector<Out> out;
    // A std::forward_list, which has no size(), skips this and the vector grows as needed.
    if constexpr (detail::has_size<std::remove_reference_t<Range>>::value) out.reserve(std::size(range));
    // Elements of a temporary container still reach f as lvalues, so they are not moved from.
    for (auto&& element : range) out.push_back(f(std::forward<decltype(element)>(element)));
    return out;
}

}  // namespace quarn
