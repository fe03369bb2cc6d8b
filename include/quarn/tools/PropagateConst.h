#pragma once

// quarn::propagate_const<P>: holds a pointer-like P (a std::unique_ptr to a private
// implementation, or a std::shared_ptr to a shared object) and passes const on: through a
// const holder the object is const.

#include <memory>
#include <type_traits>
#include <utility>

namespace quarn {

template <typename P>
class propagate_const {
public:
    using element_type = std::remove_reference_t<decltype(*std::declval<P&>())>;

    constexpr propagate_const() = default;
    propagate_const(propagate_const&&) = default;
    propagate_const& operator=(propagate_const&&) = default;
    propagate_const(propagate_const const&) = delete;
    propagate_const& operator=(propagate_const const&) = delete;

    template <typename U, typename = std::enable_if_t<std::is_constructible_v<P, U&&> &&
                                                      !std::is_same_v<std::decay_t<U>, propagate_const>>>
    propagate_const(U&& pointer) : pointer_(std::forward<U>(pointer)) {}

    template <typename U, typename = std::enable_if_t<std::is_assignable_v<P&, U&&> &&
                                                      !std::is_same_v<std::decay_t<U>, propagate_const>>>
    propagate_const& operator=(U&& pointer) {
        pointer_ = std::forward<U>(pointer);
        return *this;
    }

    element_type* get() noexcept { return rawPointer(pointer_); }
    element_type const* get() const noexcept { return rawPointer(pointer_); }

    element_type* operator->() noexcept { return get(); }
    element_type const* operator->() const noexcept { return get(); }
    element_type& operator*() noexcept { return *get(); }
    element_type const& operator*() const noexcept { return *get(); }

    explicit operator bool() const noexcept { return static_cast<bool>(pointer_); }

    // The pointer inside, for an owner that hands on shared ownership (a shared pointer's
    // copy); through a const holder it is reached as const.
    friend P& get_underlying(propagate_const& holder) noexcept { return holder.pointer_; }
    friend P const& get_underlying(propagate_const const& holder) noexcept { return holder.pointer_; }

private:
    template <typename Q>
    static element_type* rawPointer(Q const& pointer) noexcept {
        if constexpr (std::is_pointer_v<Q>)
            return pointer;
        else
            return pointer.get();
    }

    P pointer_{};
};

}  // namespace quarn
