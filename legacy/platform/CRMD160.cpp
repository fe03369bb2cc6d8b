#include "legacy/platform/CRMD160.h"

#include <cstdint>

#include "legacy/platform/RmdKeys.h"

namespace VREX {

namespace {

constexpr std::uint32_t kInitialChain[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};

// Message word order, rotation amounts and constants of the left and right
// lines, five rounds of sixteen steps each.
constexpr std::uint8_t kLeftWord[80] = {
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
    7, 4, 13, 1, 10, 6, 15, 3, 12, 0, 9, 5, 2, 14, 11, 8,
    3, 10, 14, 4, 9, 15, 8, 1, 2, 7, 0, 6, 13, 11, 5, 12,
    1, 9, 11, 10, 0, 8, 12, 4, 13, 3, 7, 15, 14, 5, 6, 2,
    4, 0, 5, 9, 7, 12, 2, 10, 14, 1, 3, 8, 11, 6, 15, 13};
constexpr std::uint8_t kRightWord[80] = {
    5, 14, 7, 0, 9, 2, 11, 4, 13, 6, 15, 8, 1, 10, 3, 12,
    6, 11, 3, 7, 0, 13, 5, 10, 14, 15, 8, 12, 4, 9, 1, 2,
    15, 5, 1, 3, 7, 14, 6, 9, 11, 8, 12, 2, 10, 0, 4, 13,
    8, 6, 4, 1, 3, 11, 15, 0, 5, 12, 2, 13, 9, 7, 10, 14,
    12, 15, 10, 4, 1, 5, 8, 7, 6, 2, 13, 14, 0, 3, 9, 11};
constexpr std::uint8_t kLeftShift[80] = {
    11, 14, 15, 12, 5, 8, 7, 9, 11, 13, 14, 15, 6, 7, 9, 8,
    7, 6, 8, 13, 11, 9, 7, 15, 7, 12, 15, 9, 11, 7, 13, 12,
    11, 13, 6, 7, 14, 9, 13, 15, 14, 8, 13, 6, 5, 12, 7, 5,
    11, 12, 14, 15, 14, 15, 9, 8, 9, 14, 5, 6, 8, 6, 5, 12,
    9, 15, 5, 11, 6, 8, 13, 12, 5, 12, 13, 14, 11, 8, 5, 6};
constexpr std::uint8_t kRightShift[80] = {
    8, 9, 9, 11, 13, 15, 15, 5, 7, 7, 8, 11, 14, 14, 12, 6,
    9, 13, 15, 7, 12, 8, 9, 11, 7, 7, 12, 7, 6, 15, 13, 11,
    9, 7, 15, 11, 8, 6, 6, 14, 12, 13, 5, 14, 13, 13, 7, 5,
    15, 5, 8, 11, 14, 14, 6, 14, 6, 9, 12, 9, 12, 5, 15, 8,
    8, 5, 12, 9, 12, 5, 14, 6, 8, 13, 6, 5, 15, 13, 11, 11};
constexpr std::uint32_t kLeftConstant[5] = {0x00000000u, 0x5A827999u, 0x6ED9EBA1u, 0x8F1BBCDCu, 0xA953FD4Eu};
constexpr std::uint32_t kRightConstant[5] = {0x50A28BE6u, 0x5C4DD124u, 0x6D703EF3u, 0x7A6D76E9u, 0x00000000u};

inline std::uint32_t rotateLeft(std::uint32_t x, unsigned n) {
    return (x << n) | (x >> (32u - n));  // n is 5 to 15 here
}

// The Boolean function of round `round` (0 to 4) of the left line; the right
// line uses them in the opposite order.
inline std::uint32_t boolean(int round, std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    switch (round) {
    case 0: return x ^ y ^ z;
    case 1: return (x & y) | (~x & z);
    case 2: return (x | ~y) ^ z;
    case 3: return (x & z) | (y & ~z);
    default: return x ^ (y | ~z);
    }
}

// A byte as the system takes it: a signed 8-bit value widened to 32 bits,
// computed without signed arithmetic (0x80 and above fill the upper bits).
inline std::uint32_t signExtended(unsigned char byte) {
    return byte >= 0x80u ? (0xFFFFFF00u | byte) : byte;
}

}  // namespace

// A type outside 0 to 4 is taken as type 0: Reset has no chaining value to load for it, and the
// object would hash from an uninitialised state.
CRMD160::CRMD160(RMD_T type) : mType(type >= RMD_PLAIN && type <= RMD_KEYED_4 ? type : RMD_PLAIN), mChain{} {
    Reset();
}

CRMD160::~CRMD160() = default;

void CRMD160::Reset() {
    if (mType == RMD_PLAIN) {
        for (int i = 0; i < 5; ++i) {
            mChain[i] = kInitialChain[i];
        }
        return;
    }
    const RMD_KEYS_T keys = GetRmdKeys();
    const auto& words = mType == RMD_KEYED_2 ? keys.type2Words : keys.sharedWords;
    for (int i = 0; i < 5; ++i) {
        mChain[i] = words[i];
    }
    if (mType == RMD_KEYED_3) {
        Calc(keys.type3Text.data(), keys.type3Text.size());
    } else if (mType == RMD_KEYED_4) {
        Calc(keys.type4Text.data(), keys.type4Text.size());
    }
}

unsigned CRMD160::Calc(const char* data, size_t length) {
    if (data == nullptr) {
        return mChain[0];
    }
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    std::uint32_t words[16];
    while (length >= 64) {
        // The first three bytes of a word are widened as signed values and
        // OR-ed in, so a high byte fills every bit above it.
        for (int i = 0; i < 16; ++i, p += 4) {
            words[i] = signExtended(p[0]) | (signExtended(p[1]) << 8) | (signExtended(p[2]) << 16) |
                       (static_cast<std::uint32_t>(p[3]) << 24);
        }
        compress(words);
        length -= 64;
    }
    if (length > 0) {
        finish(reinterpret_cast<const char*>(p), static_cast<unsigned>(length), 0);
    }
    return mChain[0];
}

void CRMD160::finish(const char* data, unsigned length, unsigned /*lengthHigh*/) {
    const unsigned tail = length & 63u;
    if (tail == 0 || data == nullptr) {
        return;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    std::uint32_t words[16] = {};
    for (unsigned i = 0; i < tail; ++i) {
        words[i / 4] ^= signExtended(p[i]) << (8u * (i % 4));
    }
    compress(words);
}

void CRMD160::compress(const unsigned* words) {
    std::uint32_t al = mChain[0], bl = mChain[1], cl = mChain[2], dl = mChain[3], el = mChain[4];
    std::uint32_t ar = al, br = bl, cr = cl, dr = dl, er = el;
    for (int step = 0; step < 80; ++step) {
        const int round = step / 16;
        std::uint32_t t = rotateLeft(al + boolean(round, bl, cl, dl) + words[kLeftWord[step]] + kLeftConstant[round],
                                     kLeftShift[step]) + el;
        al = el;
        el = dl;
        dl = rotateLeft(cl, 10);
        cl = bl;
        bl = t;
        t = rotateLeft(ar + boolean(4 - round, br, cr, dr) + words[kRightWord[step]] + kRightConstant[round],
                       kRightShift[step]) + er;
        ar = er;
        er = dr;
        dr = rotateLeft(cr, 10);
        cr = br;
        br = t;
    }
    const std::uint32_t t = mChain[1] + cl + dr;
    mChain[1] = mChain[2] + dl + er;
    mChain[2] = mChain[3] + el + ar;
    mChain[3] = mChain[4] + al + br;
    mChain[4] = mChain[0] + bl + cr;
    mChain[0] = t;
}

bool CRMD160::IsSecret() {
    return mType != RMD_PLAIN;
}

void CRMD160::GetID(char** id) {
    char identifier[] = "CRC00";
    identifier[4] = static_cast<char>('0' + mType);
    CopyId(identifier, id);
}

}  // namespace VREX
