#pragma once

#include <type_traits>

namespace quarn::detail {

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

}  // namespace quarn::detail
