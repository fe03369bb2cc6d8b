/*
 * Checks a read-only stream buffer over bytes in memory, first through its own calls and then
 * beneath a std::istream, together with the byte-order readers that take their input from such a
 * stream. The buffer is built on existing bytes, the stream is built on the buffer, and both share
 * one read position, so each expectation depends on the reads and seeks before it.
 */
#include "core/utilities/MemoryStreambuf.h"

#include <gtest/gtest.h>

#include <climits>
#include <istream>
#include <string>
#include <vector>

#include "core/utilities/ByteOrder.h"

namespace memory_streambuf_test {
using namespace quarn::filesystem;

namespace {

// 0xff is there because it becomes -1 as a signed char, the usual value of end of file.
std::uint8_t const fiveBytes[] = {0x10, 0x20, 0x30, 0x40, 0xff};

}  // namespace

TEST(MemoryStreambuf, EveryConstructorViewsTheSameBytes) {
    char const* chars = reinterpret_cast<char const*>(fiveBytes);
    // Covers pointer with length, pointer pair and span, for char and for unsigned bytes.
    memory_streambuf buffers[] = {
        memory_streambuf(chars, 5),           memory_streambuf(chars, chars + 5),
        memory_streambuf(fiveBytes, 5),       memory_streambuf(fiveBytes, fiveBytes + 5),
        memory_streambuf(quarn::span<std::uint8_t const>(fiveBytes)),
    };
    for (auto& buffer : buffers) {
        std::istream in(&buffer);
        std::string read(5, '\0');
        ASSERT_TRUE(in.read(read.data(), 5));
        EXPECT_EQ(read, std::string(chars, 5));
        // The sixth read must report the end, so no constructor may take in a byte too many.
        EXPECT_EQ(in.get(), std::char_traits<char>::eof());
    }
}

TEST(MemoryStreambuf, SingleCharactersComeAsUnsignedValues) {
    memory_streambuf buffer(fiveBytes, 5);
    EXPECT_EQ(buffer.in_avail(), 5);
    EXPECT_EQ(buffer.sgetc(), 0x10);
    EXPECT_EQ(buffer.sgetc(), 0x10);  // peeking does not advance
    EXPECT_EQ(buffer.sbumpc(), 0x10);
    EXPECT_EQ(buffer.in_avail(), 4);
    // One byte before the end of five is position 4, the 0xff byte.
    ASSERT_EQ(buffer.pubseekoff(-1, std::ios_base::end), 4);
    EXPECT_EQ(buffer.sbumpc(), 0xff);  // not -1: 0xff is a byte, not the end
    EXPECT_EQ(buffer.sbumpc(), std::char_traits<char>::eof());
    EXPECT_EQ(buffer.sgetc(), std::char_traits<char>::eof());
}

TEST(MemoryStreambuf, SeeksStayWithinTheBytes) {
    memory_streambuf buffer(fiveBytes, 5);
    using pos = std::streampos;
    // The end itself, position 5, is a valid target although no byte stands there.
    EXPECT_EQ(buffer.pubseekoff(0, std::ios_base::end), pos(5));
    EXPECT_EQ(buffer.pubseekoff(-2, std::ios_base::end), pos(3));
    EXPECT_EQ(buffer.sgetc(), 0x40);  // the fourth byte
    EXPECT_EQ(buffer.pubseekoff(-1, std::ios_base::cur), pos(2));
    EXPECT_EQ(buffer.pubseekpos(1), pos(1));

    struct Case { std::streamoff offset; std::ios_base::seekdir direction; };
    // All start from position 1 of 5 bytes: 5 from the current position would be 6, and -2 would
    // be -1. Adding LLONG_MAX to the position would overflow, so the range has to be checked
    // without that sum.
    Case const refused[] = {{6, std::ios_base::beg},        {-1, std::ios_base::beg}, {1, std::ios_base::end},
                            {-6, std::ios_base::end},       {5, std::ios_base::cur},  {-2, std::ios_base::cur},
                            {LLONG_MAX, std::ios_base::cur}, {LLONG_MIN, std::ios_base::end}};
    for (auto const& c : refused) {
        SCOPED_TRACE(c.offset);
        EXPECT_EQ(buffer.pubseekoff(c.offset, c.direction), pos(-1));
        EXPECT_EQ(buffer.sgetc(), 0x20);  // still at position 1
    }
    EXPECT_EQ(buffer.pubseekpos(6), pos(-1));
    EXPECT_EQ(buffer.sgetc(), 0x20);
}

TEST(MemoryStreambuf, PutBackOnlyTheByteThatWasRead) {
    memory_streambuf buffer(fiveBytes, 5);
    std::istream in(&buffer);
    EXPECT_TRUE(in.unget().fail());  // nothing read yet
    // The failed unget leaves an error state in which the following seek and read would fail too.
    in.clear();

    in.seekg(4);
    EXPECT_EQ(in.get(), 0xff);
    // The bytes are read-only, so putting back a different character must fail and not overwrite
    // 0xff. The position stays behind the byte, which lets the matching putback below succeed.
    EXPECT_FALSE(in.putback('\x01').good());
    in.clear();
    EXPECT_TRUE(in.putback(static_cast<char>(0xff)).good());
    EXPECT_EQ(in.get(), 0xff);
    EXPECT_TRUE(in.unget().good());
    EXPECT_EQ(in.tellg(), 4);
}

TEST(MemoryStreambuf, ParsersMixFormattedAndBulkReads) {
    std::string const text = "42 name\nrest of the bytes";
    memory_streambuf buffer(text.data(), text.size());
    std::istream in(&buffer);
    int number = 0;
    std::string word;
    in >> number >> word;
    // Formatted extraction stops in front of the newline, so it has to be skipped before the bulk
    // read.
    in.ignore(1);
    EXPECT_EQ(number, 42);
    EXPECT_EQ(word, "name");

    char block[8];
    ASSERT_TRUE(in.read(block, sizeof(block)));
    EXPECT_EQ(std::string(block, 8), "rest of ");
    in.read(block, sizeof(block));  // only 9 left: 8, then 1 and end of file
    ASSERT_TRUE(in.read(block, sizeof(block)).eof());
    EXPECT_EQ(in.gcount(), 1);
    EXPECT_EQ(block[0], 's');
}

TEST(MemoryStreambuf, EmptyBufferIsAtItsEnd) {
    // The cast and the std::size_t select the constructor taking char pointer and length.
    memory_streambuf buffer(static_cast<char const*>(nullptr), std::size_t{0});
    std::istream in(&buffer);
    EXPECT_EQ(in.get(), std::char_traits<char>::eof());
    EXPECT_EQ(buffer.pubseekoff(0, std::ios_base::beg), std::streampos(0));
    EXPECT_EQ(buffer.pubseekoff(1, std::ios_base::beg), std::streampos(-1));
}

TEST(ByteOrder, ReadersAssembleBytesInTheirOrder) {
    std::uint8_t const bytes[] = {0x01, 0x02, 0x03, 0x04, 0xff, 0x80, 0xfe, 0x81};
    memory_streambuf buffer(bytes, sizeof(bytes));
    std::istream in(&buffer);
    EXPECT_EQ(readBeU16(in), 0x0102);
    in.seekg(0);
    EXPECT_EQ(readLeU16(in), 0x0201);
    in.seekg(0);
    EXPECT_EQ(readBeU32(in), 0x01020304u);
    // Continues at byte 4 with ff 80 fe 81; the last byte becomes the highest, giving 0x81fe80ff.
    EXPECT_EQ(readLeU32(in), 0x81fe80ffu);  // high bits set: no sign extension
    in.seekg(4);
    EXPECT_EQ(readBeU32(in), 0xff80fe81u);
    EXPECT_TRUE(in.good());
    // Only one byte is left here, one short of what a 16-bit read needs.
    in.seekg(7);
    readBeU16(in);
    EXPECT_TRUE(in.fail());  // the caller learns of the short read from the stream

    EXPECT_EQ(swapEndian(std::uint16_t{0x0102}), 0x0201);
    EXPECT_EQ(swapEndian(std::uint32_t{0x01020304u}), 0x04030201u);
    EXPECT_EQ(swapEndian(std::uint32_t{0xff000080u}), 0x800000ffu);
}

}  // namespace memory_streambuf_test
