/*
 * Checks DoEndian, which swaps the fields of a buffer as a layout describes them, and the plain
 * swaps of words and double words. A layout is a null-terminated list of tables, each ended by 0:
 * -1 swaps a 16-bit field, -2 a 32-bit field, and a positive number skips that many bytes. The
 * result is the number of bytes walked, or -1 on failure, and swaps made before a failure stay in
 * the buffer.
 */
#include "legacy/platform/Endian.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The geometry record of the pixel maps: fourteen 16-bit fields, two single
// bytes and one 16-bit field.
const int kGeometry[] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 1, -1, 0};
const int* const kGeometryLayout[] = {kGeometry, nullptr};

// Up to 256 bytes, each value equals its own offset, so a wrong result shows where the byte came
// from.
std::vector<unsigned char> counting(size_t n) {
    std::vector<unsigned char> bytes(n);
    for (size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<unsigned char>(i);
    }
    return bytes;
}

TEST(DoEndian, SwapsTheGeometryRecord) {
    std::vector<unsigned char> record = counting(32);
    EXPECT_EQ(DoEndian(kGeometryLayout, record.data(), 32), 32);
    std::vector<unsigned char> expected = counting(32);
    for (int field = 0; field < 14; ++field) {
        std::swap(expected[2 * field], expected[2 * field + 1]);
    }
    std::swap(expected[30], expected[31]);
    EXPECT_EQ(record, expected);
}

// The last field needs bytes 30 and 31, but a length of 31 ends after byte 30. The field is
// refused as a whole instead of being half swapped.
TEST(DoEndian, StopsBeforeAFieldThatPassesTheLength) {
    std::vector<unsigned char> record = counting(32);
    EXPECT_EQ(DoEndian(kGeometryLayout, record.data(), 31), -1);
    std::vector<unsigned char> expected = counting(32);
    for (int field = 0; field < 14; ++field) {  // the fourteen fields before stay swapped
        std::swap(expected[2 * field], expected[2 * field + 1]);
    }
    EXPECT_EQ(record, expected);  // bytes 28 to 31 untouched
}

TEST(DoEndian, WalksTableAfterTable) {
    const int head[] = {-2, 0};
    const int entry[] = {3, -1, 0};
    const int empty[] = {0};
    // The position carries over from table to table: 4 bytes are reversed, the empty table adds
    // nothing, 3 bytes are skipped and bytes 7 and 8 swapped. The result is 9, not the length of
    // 12.
    const int* const layout[] = {head, empty, entry, nullptr};
    std::vector<unsigned char> bytes = counting(12);
    EXPECT_EQ(DoEndian(layout, bytes.data(), 12), 9);
    const std::vector<unsigned char> expected = {3, 2, 1, 0, 4, 5, 6, 8, 7, 9, 10, 11};
    EXPECT_EQ(bytes, expected);
}

TEST(DoEndian, RefusesBadArgumentsWithoutTouchingTheBuffer) {
    const int unknown[] = {-1, -3, -1, 0};
    const int* const unknownLayout[] = {unknown, nullptr};
    const int* const noTables[] = {nullptr};
    // The two skips add up to 4294967294, which a 32-bit int would hold as -2. A length check on
    // the wrapped sum would let the swap through in front of the buffer.
    const int huge[] = {0x7FFFFFFF, 0x7FFFFFFF, -1, 0};
    const int* const hugeLayout[] = {huge, nullptr};
    struct Case { const char* name; const int* const* layout; bool nullBuffer; int length; int result; size_t changed; };
    const Case cases[] = {
        {"null buffer", kGeometryLayout, true, 32, 0, 0},
        {"zero length", kGeometryLayout, false, 0, 0, 0},
        {"negative length", kGeometryLayout, false, -5, -1, 0},
        {"no layout", nullptr, false, 32, 0, 0},
        {"first table null", noTables, false, 32, 0, 0},
        {"unknown entry", unknownLayout, false, 32, -1, 2},  // the field before it stays swapped
        {"skips beyond int", hugeLayout, false, 32, -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> bytes = counting(32);
        EXPECT_EQ(DoEndian(c.layout, c.nullBuffer ? nullptr : bytes.data(), c.length), c.result);
        const std::vector<unsigned char> original = counting(32);
        EXPECT_TRUE(std::equal(bytes.begin() + static_cast<long>(c.changed), bytes.end(),
                               original.begin() + static_cast<long>(c.changed)));
    }
}

TEST(EndianSwaps, MatchANaiveByteReversal) {
    EXPECT_EQ(dEndian(0x11223344u), 0x44332211u);
    // Only the bytes inside each 16-bit half change places: 0x1122 becomes 0x2211 and 0x3344
    // becomes 0x4433.
    EXPECT_EQ(wEndian(0x11223344u), 0x22114433u);

    const int count = 1001;  // odd, so vectorised loops also run their tails
    std::vector<unsigned short> words(count);
    std::vector<unsigned> dwords(count);
    for (int i = 0; i < count; ++i) {
        // The unsigned product wraps by rule, and an odd factor gives different words for
        // different indexes, so an element swapped into the wrong place is noticed.
        words[i] = static_cast<unsigned short>(i * 40503u);
        dwords[i] = static_cast<unsigned>(i) * 2654435761u;
    }
    std::vector<unsigned short> swappedWords = words;
    std::vector<unsigned> swappedDWords = dwords;
    endianSwapWords(swappedWords.data(), count);
    endianSwapDWords(swappedDWords.data(), count);
    for (int i = 0; i < count; ++i) {
        // Comparing the bytes in memory keeps the check independent of the byte order of the
        // machine.
        unsigned char a[2], b[2], c[4], d[4];
        std::memcpy(a, &words[i], 2);
        std::memcpy(b, &swappedWords[i], 2);
        std::memcpy(c, &dwords[i], 4);
        std::memcpy(d, &swappedDWords[i], 4);
        ASSERT_TRUE(a[0] == b[1] && a[1] == b[0]) << i;
        ASSERT_TRUE(c[0] == d[3] && c[1] == d[2] && c[2] == d[1] && c[3] == d[0]) << i;
    }

    std::vector<unsigned short> untouched = words;
    endianSwapWords(untouched.data(), 0);
    endianSwapWords(untouched.data(), -4);
    endianSwapDWords(nullptr, 5);
    EXPECT_EQ(untouched, words);
}

}  // namespace
