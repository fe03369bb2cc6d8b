#pragma once

// quarn::EnumFlags<E>: a set of enumerators, each of which has a bit of its own.
// The set is the bitwise OR of its members; the empty set is 0.

#include <type_traits>

namespace quarn {

template <typename E>
class EnumFlags {
    static_assert(std::is_enum_v<E>, "EnumFlags is a set of enumerators");

public:
    using enum_type = E;

    constexpr EnumFlags() noexcept = default;

    // The set of the given enumerators.
    template <typename... Es, typename = std::enable_if_t<(std::is_same_v<Es, E> && ...)>>
    constexpr EnumFlags(E first, Es... rest) noexcept
        : value_((static_cast<int>(first) | ... | static_cast<int>(rest))) {}

    // The set whose raw value is bits.
    static constexpr EnumFlags fromValue(int bits) noexcept {
        EnumFlags flags;
        flags.value_ = bits;
        return flags;
    }

    constexpr EnumFlags& add(E member) noexcept {
        value_ |= static_cast<int>(member);
        return *this;
    }
    constexpr EnumFlags& operator|=(E member) noexcept { return add(member); }
    constexpr EnumFlags& operator|=(EnumFlags other) noexcept {
        value_ |= other.value_;
        return *this;
    }
    constexpr EnumFlags operator|(E member) const noexcept { return EnumFlags(*this) |= member; }
    constexpr EnumFlags operator|(EnumFlags other) const noexcept { return EnumFlags(*this) |= other; }

    // Whether the member's bits meet the set.
    constexpr bool contains(E member) const noexcept { return (value_ & static_cast<int>(member)) != 0; }
    constexpr bool empty() const noexcept { return value_ == 0; }

    // The OR of the members.
    constexpr int value() const noexcept { return value_; }

    friend constexpr bool operator==(EnumFlags lhs, EnumFlags rhs) noexcept { return lhs.value_ == rhs.value_; }
    friend constexpr bool operator!=(EnumFlags lhs, EnumFlags rhs) noexcept { return lhs.value_ != rhs.value_; }

private:
    int value_ = 0;
};

}  // namespace quarn
