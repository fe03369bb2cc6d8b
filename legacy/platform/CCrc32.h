#pragma once
// CRC-32 of ISO-HDLC and IEEE 802.3 (the value of zlib's crc32): polynomial
// 0x04C11DB7 processed bit-reversed, initial value and final XOR 0xFFFFFFFF.
//
// The running value stays uncomplemented between calls, so successive Calc calls
// continue one CRC over the concatenated data until Reset.

#include <cstddef>
#include <memory>

#include "legacy/platform/CHashFunc.h"

namespace VREX {

class CCrc32 : public CHashFunc {
public:
    // Generator polynomial in the normal (not reflected) form.
    typedef unsigned CRC32_T;
    static constexpr CRC32_T kStandardPolynomial = 0x04C11DB7u;

    // The flag has no effect. The standard polynomial uses tables built at
    // compile time; any other polynomial gets tables of its own.
    CCrc32(CRC32_T polynomial, bool flag);
    ~CCrc32() override;
    CCrc32(const CCrc32&);
    CCrc32& operator=(const CCrc32&);

    using CHashFunc::Calc;
    unsigned Calc(const char* data, size_t length) override;
    void Reset() override;
    bool IsSecret() override;
    void GetID(char** id) override;

    // `value` with its low `bits` bits in reverse order and the other bits
    // cleared; `bits` counts from 0 to 32 (values outside are clamped).
    static unsigned Reflect(unsigned value, char bits);

    // Lookup tables of the slicing method: table 0 is the classic byte table.
    struct Tables;

private:
    unsigned mRunning;
    std::shared_ptr<const Tables> mTables;
};

}  // namespace VREX
