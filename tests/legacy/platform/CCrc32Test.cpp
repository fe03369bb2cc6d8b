/*
 * Checks the CRC class against published check values and against zlib as an independent
 * reference. A CCrc32 object keeps a running value: Calc folds its bytes in and returns the CRC of
 * what was folded since construction or the last Reset, so the tests build a new object or call
 * Reset before starting another sequence. Random input comes from fixed seeds, so a failure
 * repeats with the same bytes.
 */
#include "legacy/platform/CCrc32.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

namespace {

using VREX::CCrc32;

// The starting CRC of 0 makes this a one-shot checksum of the range. The caller must keep offset +
// length within data.
unsigned zlibCrc(const std::vector<char>& data, size_t offset, size_t length) {
    return static_cast<unsigned>(
        crc32(0L, reinterpret_cast<const Bytef*>(data.data() + offset), static_cast<uInt>(length)));
}

std::vector<char> randomBytes(size_t n, unsigned seed) {
    std::mt19937 generator(seed);
    std::vector<char> bytes(n);
    for (auto& b : bytes) {
        b = static_cast<char>(generator() & 0xFFu);
    }
    return bytes;
}

TEST(CCrc32, GivesTheCheckValueAndContinuesAcrossCalls) {
    CCrc32 crc(CCrc32::kStandardPolynomial, false);
    EXPECT_EQ(crc.Calc("", 0), 0u);                 // nothing folded yet
    EXPECT_EQ(crc.Calc("123456789"), 0xCBF43926u);  // the published check value

    // Without this the digits would be folded onto the CRC of the string above.
    crc.Reset();
    crc.Calc("1234", 4);
    EXPECT_EQ(crc.Calc("56789", 5), 0xCBF43926u);

    crc.Reset();
    EXPECT_EQ(crc.Calc(nullptr, 7), 0u);            // null data folds nothing
    EXPECT_EQ(crc.Calc(static_cast<const char*>(nullptr)), 0u);
}

TEST(CCrc32, MatchesZlibForEveryLengthAndAlignment) {
    const std::vector<char> data = randomBytes(4096 + 64, 12345);
    for (size_t offset = 0; offset < 8; ++offset) {
        // The furthest read ends at 7 + 300 = 307, well inside the 4160 bytes.
        for (size_t length = 0; length <= 300; ++length) {
            CCrc32 crc(CCrc32::kStandardPolynomial, true);
            ASSERT_EQ(crc.Calc(data.data() + offset, length), zlibCrc(data, offset, length))
                << "offset " << offset << " length " << length;
        }
    }
    CCrc32 whole(CCrc32::kStandardPolynomial, false);
    EXPECT_EQ(whole.Calc(data.data(), data.size()), zlibCrc(data, 0, data.size()));
}

TEST(CCrc32, PiecesOfAnyLengthChainLikeOneCall) {
    const std::vector<char> data = randomBytes(100000, 777);
    std::mt19937 generator(99);
    CCrc32 crc(CCrc32::kStandardPolynomial, false);
    size_t position = 0;
    unsigned value = 0;
    while (position < data.size()) {
        // A piece is 0 to 96 bytes, cut to what is left so that the last one stops at the end of
        // the data. An empty piece must leave the running value unchanged.
        const size_t piece = std::min<size_t>(generator() % 97, data.size() - position);
        value = crc.Calc(data.data() + position, piece);
        position += piece;
    }
    EXPECT_EQ(value, zlibCrc(data, 0, data.size()));
}

TEST(CCrc32, AnotherPolynomialGetsItsOwnTableAndLeavesTheStandardOneAlone) {
    // CRC-32C (Castagnoli), normal form 0x1EDC6F41: published check value 0xE3069283.
    CCrc32 castagnoli(0x1EDC6F41u, false);
    EXPECT_EQ(castagnoli.Calc("123456789"), 0xE3069283u);
    // Built after the other polynomial was used, so a table overwritten by it would show here.
    CCrc32 standard(CCrc32::kStandardPolynomial, false);
    EXPECT_EQ(standard.Calc("123456789"), 0xCBF43926u);

    CCrc32 copy = castagnoli;  // a copy continues the same CRC
    EXPECT_EQ(copy.Calc("", 0), 0xE3069283u);
}

TEST(CCrc32, ReflectReversesTheLowBitsAndClearsTheRest) {
    // The low bits are mirrored within their own width: 3 in 4 bits is 0011, which becomes 1100,
    // or 0xC.
    struct Case { unsigned value; int bits; unsigned expected; };
    const Case cases[] = {
        {0x00000001u, 8, 0x00000080u},
        {0x0000FF01u, 8, 0x00000080u},   // bits above the low 8 are dropped
        {0x80000000u, 32, 0x00000001u},
        {0x04C11DB7u, 32, 0xEDB88320u},  // the polynomial's reversed form
        {0x00000003u, 4, 0x0000000Cu},
        {0xFFFFFFFFu, 0, 0x00000000u},
        {0xFFFFFFFFu, -3, 0x00000000u},
        {0x00000001u, 40, 0x80000000u},  // clamped to 32 bits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.value) + " bits " + std::to_string(c.bits));
        EXPECT_EQ(CCrc32::Reflect(c.value, static_cast<char>(c.bits)), c.expected);
    }
}

TEST(CCrc32, IsPublicAndNamedCrc32) {
    CCrc32 crc(CCrc32::kStandardPolynomial, false);
    EXPECT_FALSE(crc.IsSecret());
    char* id = nullptr;
    crc.GetID(&id);
    ASSERT_NE(id, nullptr);
    EXPECT_STREQ(id, "CRC32");
    // The caller owns the array that GetID stores.
    delete[] id;
    crc.GetID(nullptr);  // nowhere to store: nothing happens
}

}  // namespace
