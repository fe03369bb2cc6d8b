#include "legacy/platform/CCrc32.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define CALVORA_CRC32_CLMUL 1
#endif

namespace VREX {

// Sixteen tables: table k maps a byte to the CRC contribution of that byte
// followed by k zero bytes, so sixteen input bytes fold in one step.
struct CCrc32::Tables {
    static constexpr int kSlices = 16;
    std::uint32_t t[kSlices][256];
};

namespace {

constexpr std::uint32_t reflectBits(std::uint32_t value, int bits) {
    if (bits <= 0) {
        return 0;
    }
    if (bits > 32) {
        bits = 32;
    }
    std::uint32_t result = 0;
    for (int i = 0; i < bits; ++i) {
        result = (result << 1) | ((value >> i) & 1u);
    }
    return result;
}

// The byte table from the normal-form polynomial: each index, bit-reversed into
// the top byte, is divided MSB first; the remainder, reversed, is the entry of
// the reflected CRC.
constexpr CCrc32::Tables buildTables(std::uint32_t polynomial) {
    CCrc32::Tables tables{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = reflectBits(i, 8) << 24;
        for (int bit = 0; bit < 8; ++bit) {
            const bool carry = (c & 0x80000000u) != 0;
            c <<= 1;
            if (carry) {
                c ^= polynomial;
            }
        }
        tables.t[0][i] = reflectBits(c, 32);
    }
    for (int k = 1; k < CCrc32::Tables::kSlices; ++k) {
        for (std::uint32_t i = 0; i < 256; ++i) {
            const std::uint32_t previous = tables.t[k - 1][i];
            tables.t[k][i] = (previous >> 8) ^ tables.t[0][previous & 0xFFu];
        }
    }
    return tables;
}

constexpr CCrc32::Tables kStandardTables = buildTables(CCrc32::kStandardPolynomial);
static_assert(kStandardTables.t[0][1] == 0x77073096u, "reflected CRC-32 table");
static_assert(kStandardTables.t[0][255] == 0x2D02EF8Du, "reflected CRC-32 table");

// Tables belong to their polynomial, not to the class: one class-wide table built from the first
// object's polynomial would give every later object with another polynomial wrong check values
// (and its first build would race between threads).
std::shared_ptr<const CCrc32::Tables> tablesFor(std::uint32_t polynomial) {
    if (polynomial == CCrc32::kStandardPolynomial) {
        // Static storage: shared without ownership.
        return std::shared_ptr<const CCrc32::Tables>(std::shared_ptr<void>(), &kStandardTables);
    }
    return std::make_shared<const CCrc32::Tables>(buildTables(polynomial));
}

// Little-endian 32-bit word from any address.
inline std::uint32_t loadLittleEndian(const unsigned char* p) {
    std::uint32_t word;
    std::memcpy(&word, p, sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    word = __builtin_bswap32(word);
#endif
    return word;
}

#if defined(CALVORA_CRC32_CLMUL)
inline __m128i load(const unsigned char* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// Moves `value` forward by the distance the constants stand for and adds `next`.
__attribute__((target("pclmul,sse4.1"))) inline __m128i fold(__m128i value, __m128i next, __m128i constants) {
    const __m128i low = _mm_clmulepi64_si128(value, constants, 0x00);
    const __m128i high = _mm_clmulepi64_si128(value, constants, 0x11);
    return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

// Folding with carry-less multiplication (the method of Intel's white paper
// "Fast CRC Computation for Generic Polynomials Using PCLMULQDQ"), for the
// reflected polynomial 0xEDB88320. Takes the running (uncomplemented) value and
// a length of at least 64 that is a multiple of 16; returns the running value.
// The constants are x^n mod P for the folding distances, bit-reflected.
__attribute__((target("pclmul,sse4.1"))) std::uint32_t foldWithClmul(std::uint32_t crc, const unsigned char* p,
                                                                      size_t length) {
    const __m128i foldBy4 = _mm_set_epi64x(0x01c6e41596LL, 0x0154442bd4LL);
    const __m128i foldBy1 = _mm_set_epi64x(0x00ccaa009eLL, 0x01751997d0LL);
    const __m128i foldTo32 = _mm_set_epi64x(0, 0x0163cd6124LL);
    const __m128i barrett = _mm_set_epi64x(0x01f7011641LL, 0x01db710641LL);
    const __m128i low32Mask = _mm_setr_epi32(~0, 0, ~0, 0);
    __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x2 = load(p + 16);
    __m128i x3 = load(p + 32);
    __m128i x4 = load(p + 48);
    p += 64;
    length -= 64;
    while (length >= 64) {  // four independent lanes, 64 bytes per step
        x1 = fold(x1, load(p), foldBy4);
        x2 = fold(x2, load(p + 16), foldBy4);
        x3 = fold(x3, load(p + 32), foldBy4);
        x4 = fold(x4, load(p + 48), foldBy4);
        p += 64;
        length -= 64;
    }
    x1 = fold(x1, x2, foldBy1);  // the four lanes into one
    x1 = fold(x1, x3, foldBy1);
    x1 = fold(x1, x4, foldBy1);
    while (length >= 16) {
        x1 = fold(x1, load(p), foldBy1);
        p += 16;
        length -= 16;
    }
    // 128 bits to 64, then to 32 by Barrett reduction.
    __m128i t = _mm_clmulepi64_si128(x1, foldBy1, 0x10);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), t);
    t = _mm_srli_si128(x1, 4);
    x1 = _mm_and_si128(x1, low32Mask);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(x1, foldTo32, 0x00), t);
    t = _mm_and_si128(x1, low32Mask);
    t = _mm_clmulepi64_si128(t, barrett, 0x10);
    t = _mm_and_si128(t, low32Mask);
    t = _mm_clmulepi64_si128(t, barrett, 0x00);
    x1 = _mm_xor_si128(x1, t);
    return static_cast<std::uint32_t>(_mm_extract_epi32(x1, 1));
}

bool clmulAvailable() {
    static const bool available = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return available;
}
#endif

}  // namespace

CCrc32::CCrc32(CRC32_T polynomial, bool /*flag*/) : mRunning(0xFFFFFFFFu), mTables(tablesFor(polynomial)) {}

CCrc32::~CCrc32() = default;
CCrc32::CCrc32(const CCrc32&) = default;
CCrc32& CCrc32::operator=(const CCrc32&) = default;

unsigned CCrc32::Calc(const char* data, size_t length) {
    if (data == nullptr) {
        return mRunning ^ 0xFFFFFFFFu;
    }
    const auto& t = mTables->t;
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    std::uint32_t crc = mRunning;
#if defined(CALVORA_CRC32_CLMUL)
    if (length >= 64 && mTables.get() == &kStandardTables && clmulAvailable()) {
        const size_t folded = length & ~static_cast<size_t>(15);
        crc = foldWithClmul(crc, p, folded);
        p += folded;
        length -= folded;
    }
#endif
    while (length >= 16) {
        const std::uint32_t w0 = loadLittleEndian(p) ^ crc;
        const std::uint32_t w1 = loadLittleEndian(p + 4);
        const std::uint32_t w2 = loadLittleEndian(p + 8);
        const std::uint32_t w3 = loadLittleEndian(p + 12);
        crc = t[15][w0 & 0xFFu] ^ t[14][(w0 >> 8) & 0xFFu] ^ t[13][(w0 >> 16) & 0xFFu] ^ t[12][w0 >> 24] ^
              t[11][w1 & 0xFFu] ^ t[10][(w1 >> 8) & 0xFFu] ^ t[9][(w1 >> 16) & 0xFFu] ^ t[8][w1 >> 24] ^
              t[7][w2 & 0xFFu] ^ t[6][(w2 >> 8) & 0xFFu] ^ t[5][(w2 >> 16) & 0xFFu] ^ t[4][w2 >> 24] ^
              t[3][w3 & 0xFFu] ^ t[2][(w3 >> 8) & 0xFFu] ^ t[1][(w3 >> 16) & 0xFFu] ^ t[0][w3 >> 24];
        p += 16;
        length -= 16;
    }
    while (length-- > 0) {
        crc = t[0][(crc ^ *p++) & 0xFFu] ^ (crc >> 8);
    }
    mRunning = crc;
    return crc ^ 0xFFFFFFFFu;
}

void CCrc32::Reset() {
    mRunning = 0xFFFFFFFFu;
}

bool CCrc32::IsSecret() {
    return false;
}

void CCrc32::GetID(char** id) {
    CopyId("CRC32", id);
}

unsigned CCrc32::Reflect(unsigned value, char bits) {
    return reflectBits(value, static_cast<signed char>(bits));
}

}  // namespace VREX
#undef CALVORA_CRC32_CLMUL
