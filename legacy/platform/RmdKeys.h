#pragma once
// Keys of the keyed check values (CRMD160 types 1 to 4).
//
// The keys decide which values this system accepts as its own, so they live in
// exactly one place: a process-wide setting that starts with the built-in
// defaults and may be replaced before any keyed value is computed. Keys are
// never written to logs; this type deliberately has no text form.

#include <array>

namespace VREX {

struct RMD_KEYS_T {
    // Initial chaining words of types 1, 3 and 4.
    std::array<unsigned, 5> sharedWords;
    // Initial chaining words of type 2.
    std::array<unsigned, 5> type2Words;
    // Texts absorbed after the initial words by types 3 and 4.
    std::array<char, 7> type3Text;
    std::array<char, 7> type4Text;
};

// The built-in keys.
RMD_KEYS_T DefaultRmdKeys();
// The keys in effect (a copy); thread-safe.
RMD_KEYS_T GetRmdKeys();
// Replaces the keys in effect for every later Reset; thread-safe.
void SetRmdKeys(const RMD_KEYS_T& keys);

}  // namespace VREX
