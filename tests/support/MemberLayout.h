#pragma once

// Where an object's members lie, for layout tests: each member's address, size and alignment,
// listed in the order a class declares them. inDeclaredOrder() holds when each member starts
// where the one before it ends (rounded up to its own alignment), so the list is the members'
// order with nothing else between them.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quarn::test {

struct MemberPlace {
    char const* name;
    std::uintptr_t address;
    std::size_t size;
    std::size_t alignment;
};

template <typename T>
MemberPlace memberPlace(char const* name, T const& member) {
    return {name, reinterpret_cast<std::uintptr_t>(&member), sizeof(T), alignof(T)};
}

inline ::testing::AssertionResult inDeclaredOrder(std::vector<MemberPlace> const& members) {
    for (std::size_t i = 1; i < members.size(); ++i) {
        MemberPlace const& before = members[i - 1];
        MemberPlace const& member = members[i];
        std::uintptr_t const end = before.address + before.size;
        std::uintptr_t const expected = (end + member.alignment - 1) / member.alignment * member.alignment;
        if (member.address != expected) {
            return ::testing::AssertionFailure()
                   << member.name << " lies at offset " << static_cast<std::ptrdiff_t>(member.address - end)
                   << " from the end of " << before.name << ", where " << static_cast<std::ptrdiff_t>(expected - end)
                   << " was expected";
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace quarn::test
