#pragma once
// 32-bit check values built on the RIPEMD-160 compression function.
//
// Data is cut into 64-byte blocks that are compressed into a five-word chaining
// value; a shorter tail is zero-filled and compressed on its own. No padding bit
// and no length are appended, so only pieces whose length is a multiple of 64
// (except the last) chain like one call. The value is the first chaining word.
//
// Type 0 starts from RIPEMD-160's initial value; types 1 to 4 are keyed
// (RmdKeys.h) and their values can only be produced by this system.

#include <cstddef>

#include "legacy/platform/CHashFunc.h"

namespace VREX {

class CRMD160 : public CHashFunc {
public:
    enum RMD_T : int {
        RMD_PLAIN = 0,
        RMD_KEYED_1 = 1,
        RMD_KEYED_2 = 2,
        RMD_KEYED_3 = 3,
        RMD_KEYED_4 = 4,
    };

    // A type outside 0 to 4 computes and identifies itself as type 0.
    explicit CRMD160(RMD_T type);
    ~CRMD160() override;

    using CHashFunc::Calc;
    unsigned Calc(const char* data, size_t length) override;
    void Reset() override;
    bool IsSecret() override;
    void GetID(char** id) override;

    // Compresses 16 message words into the chaining value.
    void compress(const unsigned* words);
    // The tail step alone: the low 6 bits of `length` give the number of bytes
    // (none: nothing happens); `lengthHigh` is not used.
    void finish(const char* data, unsigned length, unsigned lengthHigh);

private:
    RMD_T mType;
    unsigned mChain[5];
};

}  // namespace VREX
