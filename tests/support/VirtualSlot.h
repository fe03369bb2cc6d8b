#pragma once

// The slot of a virtual member function in its class's virtual table, read from a pointer to
// it. Under the Itanium C++ ABI (GCC and Clang on this platform) such a pointer holds 1 + the
// byte offset of its slot; the complete and the deleting destructor take two slots where the
// destructor is declared.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quarn::test {

template <typename Member>
std::ptrdiff_t virtualSlot(Member member) {
    struct {
        std::uintptr_t pointer;
        std::ptrdiff_t adjustment;
    } raw{};
    static_assert(sizeof(member) == sizeof(raw));
    std::memcpy(&raw, &member, sizeof(raw));
    return static_cast<std::ptrdiff_t>((raw.pointer - 1) / sizeof(void*));
}

// The number of slots in T's own table: the slot that a class derived from T gives the first
// virtual function it adds. It shows slots a class adds after the ones it is meant to have.
template <typename T>
std::ptrdiff_t slotCount() {
    struct Probe : T {
        virtual void firstOwnOperation() = 0;
    };
    return virtualSlot(&Probe::firstOwnOperation);
}

}  // namespace quarn::test
