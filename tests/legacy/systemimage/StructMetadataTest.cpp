/*
 * Checks the table-driven handling of packed records: swapping them to the other byte order,
 * measuring them, and printing them field by field. The swap tests share one table, kEveryKind,
 * and take their expected bytes from Python's packer, so the swap code is not measured against
 * itself. The print tests hand a plain callback to the printing code; the callback appends to a
 * vector that the fixture publishes through a global pointer before each test and clears
 * afterwards. Refusals are checked together with the promise that nothing was changed or printed.
 */
#include "legacy/systemimage/StructMetadata.h"

#include <cstdarg>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/platform/ErrList.h"
#include "legacy/systemimage/CSystemImagePart.h"
#include "tests/legacy/systemimage/SystemImageTestSupport.h"

namespace {

// Every kind, arrays, padding and an entry of an unknown kind (which takes no bytes).
const SI_STRUCT_METADATA_T kEveryKind[] = {
    {"schar", SI_SCHAR, 2, 0},
    {"uchars", SI_UCHAR, 2, 3},
    {"slong", SI_SLONG, 6, 0},
    {"ulongs", SI_ULONG, 2, 2},
    {"ushort", SI_USHORT, 1, 1},
    {"sshorts", SI_SSHORT, 2, 2},
    {"unknown", 11, 2, 7},
    {"real", SI_FLOAT, 2, 0},
    {"doubles", SI_DOUBLE, 10, 2},
    {"name", SI_ASCII, 2, 5},
    {"serial", SI_HEX_ASCII, 2, 4},
    {kSiPadName, SI_USHORT, 1, 0},
    {nullptr, 0, 0, 0},
};

// The same record packed by python3's struct in the host's byte order and in the other one.
const char* const kPackProgram = R"(import struct, sys
fmt = 'b3Bi2IH2hf2d5s4sH'
values = (-5, 1, 2, 3, -123456, 0xDEADBEEF, 7, 0xBEEF, -2, 300, 1.5, -2.25, 1e300, b'abcd\0', b'0aF\0', 0x1234)
other = '>' if sys.byteorder == 'little' else '<'
print(struct.pack('=' + fmt, *values).hex())
print(struct.pack(other + fmt, *values).hex())
)";

TEST(EndianSwapStruct, SwappedRecordEqualsPythonsPackingInTheOtherByteOrder) {
    std::istringstream lines(sitest::runPython(kPackProgram));
    std::string hostHex;
    std::string otherHex;
    std::getline(lines, hostHex);
    std::getline(lines, otherHex);
    std::vector<unsigned char> record = sitest::fromHex(hostHex);
    const std::vector<unsigned char> swapped = sitest::fromHex(otherHex);
    // The formats start with '=', '<' or '>', so Python adds no alignment bytes. Both sides come
    // to 1+3+4+8+2+4+4+16+5+4+2 = 53 bytes; a count of 0 or 1 in the table stands for one element,
    // and the unknown entry adds nothing.
    ASSERT_EQ(record.size(), SiRecordSize(kEveryKind));
    ASSERT_EQ(swapped.size(), record.size());
    const std::vector<unsigned char> original = record;

    EXPECT_EQ(EndianSwapStruct(record.data(), kEveryKind), ERR_OK);
    EXPECT_EQ(record, swapped);
    // Swapping is its own inverse, so a second pass, here through the overload that takes the
    // size, must restore the host's bytes.
    EXPECT_EQ(EndianSwapStruct(record.data(), record.size(), kEveryKind), ERR_OK);
    EXPECT_EQ(record, original);
}

TEST(EndianSwapStruct, ATableLongerThanItsRecordIsRefused) {
    // One byte short, 52 of 53. The size is judged for the whole table first, so even the fields
    // that would fit stay unswapped.
    std::vector<unsigned char> record(SiRecordSize(kEveryKind) - 1, 0xAB);
    const std::vector<unsigned char> before = record;
    EXPECT_EQ(EndianSwapStruct(record.data(), record.size(), kEveryKind), ERR_BAD_DATA);
    EXPECT_EQ(record, before);
    EXPECT_EQ(EndianSwapStruct(nullptr, 100, kEveryKind), ERR_BAD_DATA);
}

TEST(SwapShort, ExchangesTheTwoBytes) {
    unsigned char marker[2] = {0x35, 0x00};
    // The swap works in place and returns the pointer it was given.
    EXPECT_EQ(SwapShort(marker), marker);
    EXPECT_EQ(marker[0], 0x00);
    EXPECT_EQ(marker[1], 0x35);
}

// Collects the lines of a record print as level and text.
std::vector<std::string>* gLines = nullptr;

// The print callback is a plain function pointer with no room for context, so the target vector
// comes through gLines, which must be set first. Text beyond 255 characters is cut.
void collect(unsigned int level, const char* format, ...) {
    char text[256];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof(text), format, arguments);
    va_end(arguments);
    gLines->push_back(std::to_string(level) + ":" + text);
}

class RecordPrinter : public ::testing::Test {
protected:
    void SetUp() override { gLines = &lines; }
    void TearDown() override { gLines = nullptr; }
    std::vector<std::string> lines;
};

TEST_F(RecordPrinter, PrintsEachKindWithItsFormatAndKeepsTextsInsideTheirFields) {
    // A text field without its zero byte: the next field's bytes must not be printed with it.
    const SI_STRUCT_METADATA_T table[] = {
        {"temp", SI_SSHORT, 2, 0},     {"flags", SI_UCHAR, 2, 2}, {kSiPadName, SI_UCHAR, 1, 1},
        {"gain", SI_FLOAT, 2, 1},      {"label", SI_ASCII, 2, 4}, {"hex", SI_HEX_ASCII, 2, 3},
        {"bogus", 0, 2, 9},            {nullptr, 0, 0, 0},
    };
    // Layout by offset: temp 0, flags 2, pad 4, gain 5, label 9, hex 13, end 16. The gain is
    // unaligned, hence the memcpy calls.
    unsigned char record[16] = {};
    const short temp = -300;
    std::memcpy(record, &temp, 2);
    record[2] = 255;
    record[3] = 1;
    record[4] = 0xEE;
    const float gain = 0.5f;
    std::memcpy(record + 5, &gain, 4);
    std::memcpy(record + 9, "ABCD", 4);  // no terminator within its 4 bytes
    std::memcpy(record + 13, "7f\0", 3);
    ASSERT_EQ(SiRecordSize(table), sizeof(record));

    CSystemImagePart part;
    EXPECT_EQ(part.PrintData(2, reinterpret_cast<const char*>(record), table, &collect), ERR_OK);
    const std::vector<std::string> expected = {
        "2:SSHORT temp = -300", "2:UCHAR flags[2] = {", "2:255,", "2:1}", "2:UCHAR ***PAD*** = 238",
        "2:float gain = 0.500000", "2:ascii label = ABCD", "2:ascii hex = 7f",
    };
    EXPECT_EQ(lines, expected);

    lines.clear();
    // With 15 of the 16 bytes the print is refused before its first line, not at the field that
    // runs over.
    EXPECT_EQ(part.PrintData(0, record, sizeof(record) - 1, table, &collect), ERR_BAD_DATA);
    EXPECT_TRUE(lines.empty());
}

TEST_F(RecordPrinter, TypedHelperSignExtendsOnlySignedKinds) {
    const unsigned char bytes[2] = {0xFF, 0x80};
    CSystemImagePart::PrintDataTyped<signed char>(1, bytes, 2, "%i", "SCHAR", "s", &collect);
    // A count of 0 prints one value without braces, so only 0xFF is read here; above, the same
    // byte as signed char gives -1 and 0x80 gives -128.
    CSystemImagePart::PrintDataTyped<unsigned char>(1, bytes, 0, "%u", "UCHAR", "u", &collect);
    const std::vector<std::string> expected = {"1:SCHAR s[2] = {", "1:-1,", "1:-128}", "1:UCHAR u = 255"};
    EXPECT_EQ(lines, expected);
}

TEST(PrintToStdout, IndentsWithOneTabPerLevel) {
    ::testing::internal::CaptureStdout();
    // The newline is added by PrintToStdout; the formats carry none.
    PrintToStdout(2, "%s=%d", "x", 5);
    PrintToStdout(0, "plain");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\t\tx=5\nplain\n");
}

}  // namespace
