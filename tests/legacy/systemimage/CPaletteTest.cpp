/*
 * Checks how CPalette builds a palette from a sectioned text file or from its built-in ramp, and
 * how it hands the block over as a resource value. The fixture writes the text to a scratch
 * folder, ReadFile parses it, and the result is read through GetData and GetColors. ReadFile
 * returns one bit for each thing it did not get: 0x02 version, 0x04 count, 0x08 stretch, 0x10
 * method, 0x20 special colours, 0x40 palette rows. Section order matters, because the rows are
 * read with the count and method known by then.
 */
#include "legacy/systemimage/CPalette.h"

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/platform/ErrList.h"
#include "legacy/supervisor/AppDirectories.h"
#include "tests/support/ScratchDirectory.h"

namespace {

using VREX::CResourceValue;

// A smooth palette with luma rising along its rows: row i is Y = 20 + 2i, Cr = 100 + i,
// Cb = 200 - i in the file's order Y, Cr, Cb.
std::string smoothRows(int count) {
    std::string rows;
    for (int i = 0; i < count; ++i) {
        // Row 0 is "20,100,200" and row 4 is "28,104,196". The three components stay distinct for
        // the small counts used here, so a mixed-up order shows.
        rows += std::to_string(20 + 2 * i) + "," + std::to_string(100 + i) + "," + std::to_string(200 - i) + "\n";
    }
    return rows;
}

// Every section, as a ".pal" file lists them.
std::string completeFile(int count) {
    // The count and the method stand before [palette], as the rows depend on both. Only the name
    // line ends in CR LF, and the special colours have Y values 201 to 206, so that each can be
    // told from the others.
    return "# a test palette\n"
           "[version]\n"
           "name=Smooth test ramp\r\n"
           "[noOfColors]\n" +
           std::to_string(count) +
           "\n"
           "[stretch]\n"
           "2\n"
           "[method]\n"
           "0\n"
           "[specialColors]\n"
           "201,11,12\n"
           "202,21,22\n"
           "203,31,32\n"
           "204,41,42\n"
           "205,51,52\n"
           "206,61,62\n"
           "[palette]\n" +
           smoothRows(count);
}

class PaletteFile : public ::testing::Test {
protected:
    std::string write(const std::string& name, const std::string& text) {
        const std::string path = scratch / name;
        // The temporary stream closes at the end of this statement, so the file is complete before
        // ReadFile opens it. Binary mode keeps CR LF as written, and using a name again replaces
        // the earlier text.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    quarn::testing::ScratchDirectory scratch;
    CPalette palette;
};

TEST_F(PaletteFile, ACompleteFileGivesEveryFieldAndStatus0) {
    const std::string path = write("smooth.pal", completeFile(5));
    ASSERT_EQ(palette.ReadFile(path.c_str()), 0);
    const PALETTE_DATA_T& r = *palette.GetData();
    EXPECT_EQ(r.noOfColors, 5);
    EXPECT_EQ(r.stretch, 2);
    EXPECT_EQ(r.method, 0);
    EXPECT_EQ(r.swapPattern, 53);
    EXPECT_EQ(r.reversed, 0);
    EXPECT_EQ(r.useExtremes, 0);
    EXPECT_EQ(r.useUnderOverflow, 0);
    EXPECT_STREQ(r.description, "Smooth test ramp");  // CR LF removed
    // The record keeps at most 31 characters of the path; substr returns a shorter path whole, so
    // the check holds for either length.
    EXPECT_EQ(std::string(r.filename), path.substr(0, 31));
    // The special colours in the file's order: overflow, underflow, above, below, iso 1, iso 2;
    // each kept as Y, Cr, Cb.
    const std::uint8_t expected[6][3] = {{201, 11, 12}, {202, 21, 22}, {203, 31, 32},
                                         {204, 41, 42}, {205, 51, 52}, {206, 61, 62}};
    // Each pointer is to a Y byte. The comparison reads three bytes from there, which relies on Cr
    // and Cb following Y directly in the record.
    const std::uint8_t* fields[6] = {&r.overflowColorY,  &r.underflowColorY, &r.aboveSpanColorY,
                                     &r.belowSpanColorY, &r.isotherm1ColorY, &r.isotherm2ColorY};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(std::vector<std::uint8_t>(fields[i], fields[i] + 3),
                  std::vector<std::uint8_t>(expected[i], expected[i] + 3));
    }
    // The colours are stored Y, Cb, Cr.
    for (int i = 0; i < 5; ++i) {
        // Compared by field name, so the check covers the exchange from the file's Y, Cr, Cb: row
        // 0 has to give Cr 100 and Cb 200.
        const YCBCR_T c = palette.GetColors()[i];
        EXPECT_EQ(c.Y, 20 + 2 * i);
        EXPECT_EQ(c.Cr, 100 + i);
        EXPECT_EQ(c.Cb, 200 - i);
    }
    // Created as ASCII to show that the call sets the type itself.
    CResourceValue value(CResourceValue::VALUE_TYPE_ASCII);
    ASSERT_EQ(palette.GetAsResourceValue(value, CResourceValue::COPY_TYPE_COPY), ERR_OK);
    EXPECT_EQ(value.Type(), CResourceValue::VALUE_TYPE_TRANSPARENT);
    EXPECT_EQ(value.GetRevision(), 105u);
    EXPECT_EQ(value.GetSize(), 112u + 3 * 5);
}

TEST_F(PaletteFile, MissingSectionsAreReportedByTheirBits) {
    // The status is compared as a whole, so a bit too many fails as well as a bit too few.
    struct Case {
        const char* name;
        std::string text;
        std::uint16_t status;
    };
    const std::string counted = "[noOfColors]\n2\n[palette]\n" + smoothRows(2);
    // The counted text clears 0x04 and 0x40, and the other bits stay unless a case adds their
    // section. Five special colours are one short of the six needed, so 0x20 remains set.
    const Case cases[] = {
        {"colours only", counted, 0x02 | 0x08 | 0x10 | 0x20},
        {"five special colours", "[specialColors]\n1,2,3\n1,2,3\n1,2,3\n1,2,3\n1,2,3\n" + counted, 0x02 | 0x08 | 0x10 | 0x20},
        {"a version line without a name", "[version]\nrevision=3\n" + counted, 0x08 | 0x10 | 0x20},
        {"no palette section", "[noOfColors]\n2\n[stretch]\n1\n", 0x02 | 0x10 | 0x20 | 0x40},
        {"lines before any section and unknown sections", "junk\n[other]\n9,9,9\n" + counted, 0x02 | 0x08 | 0x10 | 0x20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write("case.pal", c.text);
        EXPECT_EQ(palette.ReadFile(path.c_str()), c.status);
    }
}

TEST_F(PaletteFile, GrammarOfLinesAndRows) {
    // Comments anywhere, a row that begins with a space, rows beyond the count, a long name cut
    // to 31 characters, and a line longer than 79 characters read as two lines.
    const std::string text = "[version]\n"
                             "name=" + std::string(40, 'n') + "\n"
                             "[noOfColors]\n"
                             "#3\n"
                             "3\n"
                             "[palette]\n"
                             "# comment inside\n"
                             " 30,40,50\n"
                             "\t31,41,51\n"
                             "32, 42, 52\n"
                             "99,99,99\n";
    const std::string path = write("grammar.pal", text);
    // Bits 0x02, 0x04 and 0x40 are clear: the commented-out "#3" did not spoil the count, and
    // three rows were found.
    EXPECT_EQ(palette.ReadFile(path.c_str()), 0x08 | 0x10 | 0x20);
    EXPECT_EQ(std::string(palette.GetData()->description), std::string(31, 'n'));
    ASSERT_EQ(palette.GetData()->noOfColors, 3);
    // One component is taken from each row, which shows that a leading space, a leading tab and
    // spaces after the commas are accepted and that the comment line did not use up a row.
    EXPECT_EQ(palette.GetColors()[0].Y, 30);
    EXPECT_EQ(palette.GetColors()[1].Cb, 51);
    EXPECT_EQ(palette.GetColors()[2].Cr, 42);

    // The version section counts any line; a name line of 100 characters ends after 79 read.
    const std::string longLine = "[version]\nname=" + std::string(95, 'x') + "\n[noOfColors]\n1\n[palette]\n1,2,3\n";
    const std::string longPath = write("long.pal", longLine);
    EXPECT_EQ(palette.ReadFile(longPath.c_str()), 0x08 | 0x10 | 0x20);
    EXPECT_EQ(std::string(palette.GetData()->description), std::string(31, 'x'));
}

TEST_F(PaletteFile, AFileWithAPaletteSectionIsTakenEvenWhenPartsOfItAreMissingOrMalformed) {
    // What cannot be read is left out and shows in the status: a missing or unusable count
    // gives 0 colours; a value out of its field's range is not taken; a row that does not give
    // three numbers in 0..255 leaves its colour 0 but counts; missing rows leave 0x40 set.
    struct Case {
        // A case that gives no special colours can leave out the last two members and so expects 0
        // for both.
        const char* name;
        std::string text;
        std::uint16_t status;
        std::vector<int> luma;  // Y of each colour; its size is the record's count
        int overflowY = 0;
        int underflowY = 0;
    };
    // 0x7E is all six bits, and 0x3A is the same without 0x04 and 0x40. A malformed row still
    // fills its place: "4,5" as second of two rows leaves 0x40 clear and luma 0, whereas a row
    // that is not there at all keeps 0x40 set. An unreadable special colour keeps its place too,
    // so "7,8,9" after it goes to underflow.
    const Case cases[] = {
        {"palette without a count", "[version]\nname=x\n[palette]\n1,2,3\n", 0x7C, {}},
        {"palette before its count", "[palette]\n1,2,3\n[noOfColors]\n1\n", 0x7A, {}},
        {"count 0", "[noOfColors]\n0\n[palette]\n", 0x7A, {}},
        {"count above 65535", "[noOfColors]\n65536\n[palette]\n1,2,3\n", 0x7E, {}},
        {"negative count", "[noOfColors]\n-4\n[palette]\n1,2,3\n", 0x7E, {}},
        {"count that does not parse", "[noOfColors]\nmany\n[palette]\n1,2,3\n", 0x7E, {}},
        {"stretch above 255", "[stretch]\n300\n[noOfColors]\n1\n[palette]\n1,2,3\n", 0x3A, {1}},
        {"component above 255", "[noOfColors]\n2\n[palette]\n1,2,3\n4,256,6\n", 0x3A, {1, 0}},
        {"negative component", "[noOfColors]\n1\n[palette]\n1,-2,3\n", 0x3A, {0}},
        {"two numbers", "[noOfColors]\n2\n[palette]\n1,2,3\n4,5\n", 0x3A, {1, 0}},
        {"no numbers", "[noOfColors]\n1\n[palette]\nabc\n", 0x3A, {0}},
        {"space before the comma", "[noOfColors]\n1\n[palette]\n1 ,2,3\n", 0x3A, {0}},
        {"fewer rows than the count", "[noOfColors]\n3\n[palette]\n1,2,3\n4,5,6\n", 0x7A, {1, 4, 0}},
        {"method after the rows", "[noOfColors]\n2\n[palette]\n1,2,3\n4,5,6\n[method]\n1\n", 0x2A, {1, 4}},
        {"method row that does not parse", "[method]\n1\n[noOfColors]\n1\n[palette]\nx\n", 0x2A, {16}},
        {"special colour that does not parse",
         "[specialColors]\n1;2;3\n7,8,9\n[noOfColors]\n1\n[palette]\n1,2,3\n", 0x3A, {1}, 0, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts 224 ramp colours back before each file, so the count and the zeros expected below
        // cannot be left over from the previous case.
        ASSERT_EQ(palette.DefaultRamp(), ERR_OK);
        const std::string path = write("lenient.pal", c.text);
        EXPECT_EQ(palette.ReadFile(path.c_str()), c.status);
        const PALETTE_DATA_T& r = *palette.GetData();
        // The path is recorded even when the count is 0, which shows that the file replaced the
        // ramp whatever its status.
        EXPECT_EQ(std::string(r.filename), path.substr(0, 31));
        // Fatal on a mismatch, because the loop below indexes the colours by the expected size and
        // could otherwise read past the block.
        ASSERT_EQ(r.noOfColors, c.luma.size());
        ASSERT_EQ(palette.GetSize(), 112u + 3 * c.luma.size());
        for (std::size_t i = 0; i < c.luma.size(); ++i) {
            EXPECT_EQ(palette.GetColors()[i].Y, c.luma[i]) << "colour " << i;
        }
        EXPECT_EQ(r.overflowColorY, c.overflowY);
        EXPECT_EQ(r.underflowColorY, c.underflowY);
    }
}

TEST_F(PaletteFile, AnotherMethodGivesTheDocumentedGreyRamp) {
    // Single numbers would be malformed rows under method 0. With method 2 standing before them
    // they still satisfy the palette section, but their values are not used.
    const std::string path = write("method.pal", "[noOfColors]\n3\n[method]\n2\n[palette]\n7\n8\n9\n");
    EXPECT_EQ(palette.ReadFile(path.c_str()), 0x02 | 0x08 | 0x20);
    ASSERT_EQ(palette.GetData()->noOfColors, 3);
    EXPECT_EQ(palette.GetData()->method, 2);
    // Three colours spread 16 to 235 evenly: the middle one is 16 + 219 / 2 = 125 in whole
    // numbers. Chroma 128 is neutral, which makes the ramp grey.
    const int luma[3] = {16, 125, 235};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(palette.GetColors()[i].Y, luma[i]);
        EXPECT_EQ(palette.GetColors()[i].Cb, 128);
        EXPECT_EQ(palette.GetColors()[i].Cr, 128);
    }
}

TEST_F(PaletteFile, LookupTriesTheSystemFolderThenTheBinaryFolderAndExtendsOnlyPathsWithoutADot) {
    quarn::testing::ScratchDirectory system;
    quarn::testing::ScratchDirectory binary;
    // The folders are set through free functions and not on the palette; ReadFile looks them up
    // itself when given a bare name.
    setSysPath(system.path().c_str());
    setBinaryPath(binary.path().c_str());
    ASSERT_EQ(std::string(getBinSysPath()), binary.path());
    // The files differ in their number of colours, so noOfColors tells which one was read: "iron"
    // has 1 in the system folder and 3 in the binary folder.
    std::ofstream(system / "iron.pal") << "[noOfColors]\n1\n[palette]\n10,20,30\n";
    std::ofstream(binary / "rain.pal") << "[noOfColors]\n2\n[palette]\n11,21,31\n12,22,32\n";
    std::ofstream(binary / "iron.pal") << "[noOfColors]\n3\n[palette]\n" << smoothRows(3);
    std::ofstream(system / "dotted.x.pal") << "[noOfColors]\n1\n[palette]\n1,1,1\n";

    // Only the palette bit is of interest; these short files leave others set, such as the one for
    // the version.
    EXPECT_EQ(palette.ReadFile("iron") & CPalette::kStatusPalette, 0);
    EXPECT_EQ(palette.GetData()->noOfColors, 1);  // the system folder comes first
    // The record keeps the name as it was asked for, without the folder or the added extension.
    EXPECT_STREQ(palette.GetData()->filename, "iron");
    EXPECT_EQ(palette.ReadFile("rain") & CPalette::kStatusPalette, 0);
    EXPECT_EQ(palette.GetData()->noOfColors, 2);
    EXPECT_EQ(palette.ReadFile("iron.pal") & CPalette::kStatusPalette, 0);  // named whole
    EXPECT_EQ(palette.GetData()->noOfColors, 1);
    // A path with a dot is never extended; a file not found or empty changes nothing.
    EXPECT_EQ(palette.ReadFile("dotted.x"), CPalette::kStatusNothing);
    EXPECT_EQ(palette.ReadFile("missing"), CPalette::kStatusNothing);
    // Creates a file of no bytes, which counts as nothing read even though it can be found.
    std::ofstream(system / "empty.pal").flush();
    EXPECT_EQ(palette.ReadFile("empty"), CPalette::kStatusNothing);
    // Still the name from the last successful read, after three failed ones.
    EXPECT_STREQ(palette.GetData()->filename, "iron.pal");
}

TEST(Palette, TheBuiltInRampRunsFrom16To235AndFillsA784ByteValue) {
    CPalette palette;
    // Declared after the palette and so destroyed before it, which keeps the block alive for as
    // long as the value that is later filled by reference.
    CResourceValue value(CResourceValue::VALUE_TYPE_TRANSPARENT);
    // A new palette has no block until DefaultRamp or ReadFile gives it one; asking for a value
    // before that fails and leaves the value empty.
    EXPECT_EQ(palette.GetAsResourceValue(value, CResourceValue::COPY_TYPE_COPY), ERR_BAD_DATA);
    EXPECT_EQ(value.GetSize(), 0u);
    ASSERT_EQ(palette.DefaultRamp(), ERR_OK);
    const PALETTE_DATA_T& r = *palette.GetData();
    EXPECT_EQ(r.noOfColors, 224);
    EXPECT_EQ(r.useUnderOverflow, 3);
    EXPECT_EQ(r.aboveSpanColorY, 212);
    EXPECT_EQ(r.aboveSpanColorCr, 144);
    EXPECT_EQ(r.aboveSpanColorCb, 89);
    EXPECT_STREQ(r.description, "default");
    for (int i = 0; i < 224; ++i) {
        // The division drops the fraction, so a luma repeats now and then: indexes 0 and 1 both
        // give 16, indexes 56 and 57 both give 71. The last index gives 16 + 12265 / 56 = 16 + 219
        // = 235.
        ASSERT_EQ(palette.GetColors()[i].Y, 16 + i * 55 / 56);
    }
    EXPECT_EQ(palette.GetColors()[223].Y, 235);
    ASSERT_EQ(palette.GetAsResourceValue(value, CResourceValue::COPY_TYPE_REFERENCE), ERR_OK);
    EXPECT_EQ(value.GetSize(), 784u);
    EXPECT_EQ(value.GetRevision(), 105u);
}

// A value asked to adopt the block gets a copy of its own: it outlives the palette, and each
// frees only what it owns.
TEST(Palette, AnAdoptingValueGetsACopyThatOutlivesThePalette) {
    // Declared outside the inner block so that it is still there once the palette has been
    // destroyed.
    CResourceValue value(CResourceValue::VALUE_TYPE_TRANSPARENT);
    std::vector<char> expected;
    {
        CPalette palette;
        ASSERT_EQ(palette.DefaultRamp(), ERR_OK);
        ASSERT_EQ(palette.GetAsResourceValue(value, CResourceValue::COPY_TYPE_ADOPT), ERR_OK);
        const char* block = reinterpret_cast<const char*>(palette.GetData());
        // Copied while the palette exists, as the pointer to its block must not be used after the
        // closing brace.
        expected.assign(block, block + 784);
    }
    char* data = nullptr;
    unsigned int length = 0;
    unsigned int revision = 0;
    // Fetched by reference, so the bytes still belong to the value and the test does not free
    // them.
    ASSERT_EQ(value.GetTransparent(&data, length, revision, CResourceValue::COPY_TYPE_REFERENCE), ERR_OK);
    // Fatal on a mismatch, so the comparison below runs only on a block of the full length.
    ASSERT_EQ(length, 784u);
    EXPECT_EQ(std::vector<char>(data, data + length), expected);
}

}  // namespace
