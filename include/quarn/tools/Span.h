#pragma once

// quarn::span<T>: a non-owning view of contiguous elements. The caller keeps the
// elements alive for as long as the view is used. Element access is unchecked.

#include <cstddef>
#include <iterator>
#include <stdexcept>
#include <type_traits>

namespace quarn {

template <typename T>
class span;

namespace detail {

template <typename T>
struct is_span : std::false_type {};
template <typename T>
struct is_span<span<T>> : std::true_type {};

// Whether a C's elements (reached through std::data and std::size) can be viewed as Ts:
// the same element type, at most with const added.
template <typename C, typename T, typename = void>
struct is_viewable_container : std::false_type {};

template <typename C, typename T>
struct is_viewable_container<
    C, T, std::void_t<decltype(std::data(std::declval<C&>())), decltype(std::size(std::declval<C&>()))>>
    : std::bool_constant<!is_span<std::remove_cv_t<C>>::value &&
                         std::is_convertible_v<std::remove_pointer_t<decltype(std::data(std::declval<C&>()))> (*)[],
                                               T (*)[]>> {};

}  // namespace detail

template <typename T>
class span {
public:
    using element_type = T;
    using value_type = std::remove_cv_t<T>;
    using size_type = std::size_t;
    using pointer = T*;
    using reference = T&;
    using iterator = T*;

    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    constexpr span() noexcept : data_(nullptr), size_(0) {}
    constexpr span(T* data, std::size_t size) noexcept : data_(data), size_(size) {}

    // Views of containers (vectors, arrays, strings, C arrays) of the element type.
    // A read-only view may also be made of a temporary, e.g. a function argument.
    template <typename C, typename = std::enable_if_t<
                              (std::is_lvalue_reference_v<C> || std::is_const_v<T>) &&
                              detail::is_viewable_container<std::remove_reference_t<C>, T>::value>>
    constexpr span(C&& container) noexcept : data_(std::data(container)), size_(std::size(container)) {}

    // span<U> to span<U const>.
    template <typename U, typename = std::enable_if_t<!std::is_same_v<U, T> && std::is_convertible_v<U (*)[], T (*)[]>>>
    constexpr span(span<U> other) noexcept : data_(other.data()), size_(other.size()) {}

    constexpr T* data() const noexcept { return data_; }
    constexpr std::size_t size() const noexcept { return size_; }
    constexpr bool empty() const noexcept { return size_ == 0; }

    constexpr T& operator[](std::size_t index) const noexcept { return data_[index]; }
    constexpr T& front() const noexcept { return data_[0]; }
    constexpr T& back() const noexcept { return data_[size_ - 1]; }

    constexpr T* begin() const noexcept { return data_; }
    constexpr T* end() const noexcept { return data_ + size_; }

    // The count elements from offset (all the rest when count is npos).
    // std::out_of_range when the sub-view would leave this view.
    span subspan(std::size_t offset, std::size_t count = npos) const {
        if (offset > size_) throw std::out_of_range("span::subspan offset past the end");
        if (count == npos) count = size_ - offset;
        if (count > size_ - offset) throw std::out_of_range("span::subspan count past the end");
        return span(data_ + offset, count);
    }
    span first(std::size_t count) const { return subspan(0, count); }
    span last(std::size_t count) const {
        if (count > size_) throw std::out_of_range("span::last count past the end");
        return subspan(size_ - count, count);
    }

private:
    T* data_;
    std::size_t size_;
};

template <typename T>
span(T*, std::size_t) -> span<T>;

}  // namespace quarn
