/*
 * Checks how a palette part of a system image takes in, converts, gives out, saves and prints its
 * block: a 112-byte record followed by three bytes per colour. Blocks are built by hand as bytes,
 * wrapped in a resource value with a revision and passed in by the fixture's insert, after which
 * held copies out what the part has for a byte comparison. The part holds revision 105 in the
 * host's byte order; revision 104 has the two chroma bytes of the colour table the other way
 * round.
 */
#include "legacy/systemimage/CPaletteData.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/platform/ErrList.h"
#include "legacy/systemimage/CSystemImageContainer.h"
#include "tests/legacy/systemimage/SystemImageTestSupport.h"

namespace {

using VREX::CResourceValue;

// A palette block written byte by byte as a writer of the given byte order lays it out: the
// record's numbers (noOfColors, noOfConstants, swapPattern) in that order, colours as given.
std::vector<unsigned char> block(std::uint16_t count, bool bigEndian, std::uint8_t useUnderOverflow,
                                 const std::vector<unsigned char>& colors) {
    // The record starts zeroed, so a field not written below reads as 0.
    std::vector<unsigned char> bytes(112, 0);
    // Stores the low byte first unless bigEndian is set: 0x0102 at offset 2 becomes 02 01, or 01
    // 02 in big-endian order.
    auto put16 = [&](std::size_t at, std::uint16_t v) {
        bytes[at + (bigEndian ? 1 : 0)] = static_cast<unsigned char>(v & 0xFF);
        bytes[at + (bigEndian ? 0 : 1)] = static_cast<unsigned char>(v >> 8);
    };
    put16(0, count);
    // The two bytes differ on purpose of the check: left unconverted, the number would read back
    // as 0x0201.
    put16(2, 0x0102);  // noOfConstants
    bytes[5] = 1;      // useExtremes
    bytes[6] = 210;    // above span Y, Cr, Cb
    bytes[7] = 150;
    bytes[8] = 90;
    bytes[26] = 1;  // method
    bytes[27] = 4;  // stretch
    put16(28, 53);
    bytes[30] = useUnderOverflow;
    // The lengths 9 and 15 include the terminating NUL.
    std::memcpy(&bytes[48], "file.pal", 9);
    std::memcpy(&bytes[80], "a test palette", 15);
    bytes.insert(bytes.end(), colors.begin(), colors.end());
    return bytes;
}

std::vector<unsigned char> colorsOf(int count) {
    std::vector<unsigned char> colors;
    // Second and third byte would be equal only at i = 70, so with the few colours used here an
    // exchange of the two is visible in the result.
    for (int i = 0; i < count; ++i) {
        colors.insert(colors.end(), {static_cast<unsigned char>(16 + i), static_cast<unsigned char>(60 + i),
                                     static_cast<unsigned char>(200 - i)});
    }
    return colors;
}

// The same colours with the second and third byte of each exchanged.
std::vector<unsigned char> chromaSwapped(std::vector<unsigned char> colors) {
    // Goes colour by colour: 16,60,200,17,61,199 becomes 16,200,60,17,199,61. Writing the bound as
    // i + 2 also lets an empty table pass, where size() - 2 would wrap round.
    for (std::size_t i = 0; i + 2 < colors.size(); i += 3) {
        std::swap(colors[i + 1], colors[i + 2]);
    }
    return colors;
}

class PaletteData : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here ends SetUp and keeps the test body from running, so no test uses a
        // null part.
        ASSERT_EQ(container.InitStandalone(), ERR_OK);
        part = container.GetCurrentSysimg().GetPaletteData();
        ASSERT_NE(part, nullptr);
    }

    // Fetches the pointer anew on each call and returns a copy, so a vector taken before an insert
    // can still be compared after it.
    std::vector<unsigned char> held() const {
        const auto* bytes = static_cast<const unsigned char*>(part->GetDataBlockBasePtr());
        return std::vector<unsigned char>(bytes, bytes + part->GetDataSize());
    }

    unsigned int insert(const std::vector<unsigned char>& bytes, unsigned int revision) {
        CResourceValue value = sitest::transparentValue(bytes, revision);
        const unsigned int status = part->InsertDataBlock(value, CSystemImagePart::LOCK_NOTIFY_NONE);
        // Converting a block changes bytes, and those have to be the part's own, not the caller's.
        EXPECT_EQ(sitest::bytesOf(value), bytes);  // never written
        return status;
    }

    CSystemImageContainer container{nullptr};
    // Comes from the container and is not freed here; it is used only while the container lives.
    CPaletteData* part = nullptr;
};

TEST_F(PaletteData, ANewPartHoldsTheBuiltInPalette) {
    ASSERT_NE(part->GetPaletteData(), nullptr);
    EXPECT_EQ(part->GetPaletteData()->noOfColors, 224);
    // 784 is the 112-byte record plus 224 colours of 3 bytes.
    EXPECT_EQ(part->GetDataSize(), 784u);
    EXPECT_STREQ(part->GetPaletteData()->filename, "default");
    EXPECT_EQ(part->GetPaletteColors()[0].Y, 16);
    EXPECT_EQ(part->GetPaletteColors()[223].Y, 235);
}

TEST_F(PaletteData, RevisionsAndByteOrdersConvertToRevision105) {
    // bigEndian concerns the record's 16-bit numbers and chromaExchanged the colour table; the
    // cases combine them to show that the two conversions are independent.
    struct Case {
        const char* name;
        unsigned int revision;
        int count;
        bool bigEndian;
        std::uint8_t expectedUseUnderOverflow;
        bool chromaExchanged;
    };
    const Case cases[] = {
        {"105", 105, 3, false, 2, false},
        {"104 of no colours", 104, 0, false, 2, true},
        {"104 of one colour", 104, 1, false, 2, true},
        {"104 of two colours", 104, 2, false, 2, true},
        {"103 gets both under- and overflow colours", 103, 3, false, 3, true},
        {"105 of the other byte order", 105, 2, true, 2, false},
        {"104 of the other byte order", 104, 1, true, 2, true},
    };
    // The cases share one part, so each block replaces the one converted before it, with a
    // different size in several steps.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<unsigned char> colors = colorsOf(c.count);
        ASSERT_EQ(insert(block(static_cast<std::uint16_t>(c.count), c.bigEndian, 2, colors), c.revision), ERR_OK);
        const PALETTE_DATA_T& r = *part->GetPaletteData();
        EXPECT_EQ(r.noOfColors, c.count);
        EXPECT_EQ(r.noOfConstants, 0x0102);
        // With its bytes the wrong way round, 53 would read as 13568.
        EXPECT_EQ(r.swapPattern, 53);
        // The input is 2 in all cases; only revision 103 turns it into 3.
        EXPECT_EQ(r.useUnderOverflow, c.expectedUseUnderOverflow);
        EXPECT_EQ(r.aboveSpanColorY, 210);  // special colours are never exchanged
        EXPECT_EQ(r.aboveSpanColorCr, 150);
        EXPECT_EQ(r.stretch, 4);
        EXPECT_STREQ(r.description, "a test palette");
        const std::vector<unsigned char> whole = held();
        // For the case of no colours the block ends at byte 112 and this vector is empty.
        const std::vector<unsigned char> heldColors(whole.begin() + 112, whole.end());
        EXPECT_EQ(heldColors, c.chromaExchanged ? chromaSwapped(colors) : colors);
    }
}

TEST_F(PaletteData, RefusedBlocks) {
    sitest::LogCapture log;
    ASSERT_EQ(insert(block(2, false, 1, colorsOf(2)), 105), ERR_OK);
    const std::vector<unsigned char> twoColors = held();
    // A size that does not match the count keeps the palette in use.
    std::vector<unsigned char> oneTooMany = block(2, false, 1, colorsOf(2));
    // Makes 119 bytes where a count of 2 asks for 112 + 6 = 118.
    oneTooMany.push_back(0);
    EXPECT_EQ(insert(oneTooMany, 105), ERR_BAD_DATA);
    EXPECT_EQ(held(), twoColors);
    // The opposite mismatch, in an older revision: a count of 3 asks for 121 bytes and 118 are
    // given.
    EXPECT_EQ(insert(block(3, false, 1, colorsOf(2)), 104), ERR_BAD_DATA);
    EXPECT_EQ(held(), twoColors);
    // Too small, no bytes or an unknown revision: the built-in palette.
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
        unsigned int revision;
    };
    const Case defaults[] = {
        {"111 bytes", std::vector<unsigned char>(111, 0), 105},
        {"no bytes", {}, 105},
        {"revision 106", block(2, false, 1, colorsOf(2)), 106},
        {"revision 102", block(2, false, 1, colorsOf(2)), 102},
    };
    for (const Case& c : defaults) {
        SCOPED_TRACE(c.name);
        // Puts a block named "file.pal" back in use, so that "default" below can only be the
        // effect of the refused insert.
        ASSERT_EQ(insert(block(2, false, 1, colorsOf(2)), 105), ERR_OK);
        EXPECT_EQ(insert(c.bytes, c.revision), ERR_BAD_DATA);
        EXPECT_STREQ(part->GetPaletteData()->filename, "default");
    }
}

TEST_F(PaletteData, ExtractGivesRevision105Or104AndTheirRoundTripsAgree) {
    const std::vector<unsigned char> colors = colorsOf(3);
    ASSERT_EQ(insert(block(3, false, 2, colors), 105), ERR_OK);
    const std::vector<unsigned char> original = held();

    CResourceValue v105(CResourceValue::VALUE_TYPE_TRANSPARENT);
    ASSERT_EQ(part->ExtractDataBlock(v105, 0, CSystemImage::EXTRACT_STATE_STORE), ERR_OK);
    EXPECT_EQ(v105.GetRevision(), 105u);
    EXPECT_EQ(sitest::bytesOf(v105), original);

    CResourceValue v104(CResourceValue::VALUE_TYPE_TRANSPARENT);
    ASSERT_EQ(part->ExtractDataBlock(v104, 104, CSystemImage::EXTRACT_STATE_STORE), ERR_OK);
    EXPECT_EQ(v104.GetRevision(), 104u);
    const std::vector<unsigned char> extracted = sitest::bytesOf(v104);
    EXPECT_EQ(std::vector<unsigned char>(extracted.begin() + 112, extracted.end()), chromaSwapped(colors));
    EXPECT_EQ(held(), original);  // the part keeps revision 105

    // Inserting as 104 exchanges the chroma bytes back: 60,200 went out as 200,60 and returns as
    // 60,200. The whole block can match because 104 leaves useUnderOverflow at 2; inserted as 103
    // it would become 3.
    ASSERT_EQ(insert(extracted, 104), ERR_OK);
    EXPECT_EQ(held(), original);

    // Only 0 (the current revision) and 104 may be asked for, 105 by name not either.
    for (const unsigned int revision : {103u, 105u, 106u}) {
        SCOPED_TRACE(revision);
        // Starts with bytes that are no palette, so that a refused extract that still wrote to the
        // value would show.
        CResourceValue other = sitest::transparentValue(std::vector<unsigned char>{1, 2, 3}, 7);
        EXPECT_EQ(part->ExtractDataBlock(other, revision, CSystemImage::EXTRACT_STATE_STORE), ERR_BAD_DATA);
        EXPECT_EQ(sitest::bytesOf(other), (std::vector<unsigned char>{1, 2, 3}));
    }
}

TEST_F(PaletteData, PushAndPopRestoreTheBlock) {
    // Nothing has been pushed yet, so there is no copy to restore.
    EXPECT_EQ(part->Pop(), ERR_WRONG_STATE);
    CSystemImage& image = container.GetCurrentSysimg();
    image.SetDistrState(CSystemImage::DISTR_STATE_RECALLED);
    ASSERT_EQ(part->Push(), ERR_OK);
    // This is the built-in palette of 784 bytes. The block inserted next has 115, so Pop has to
    // bring back the size as well as the contents.
    const std::vector<unsigned char> pushed = held();
    ASSERT_EQ(insert(block(1, false, 0, colorsOf(1)), 105), ERR_OK);
    ASSERT_EQ(part->Pop(), ERR_OK);
    EXPECT_EQ(held(), pushed);
    EXPECT_EQ(part->Pop(), ERR_OK);  // the saved copy stays
    EXPECT_EQ(held(), pushed);
}

TEST_F(PaletteData, PrintListsTheRecordAndTheColours) {
    ASSERT_EQ(insert(block(1, false, 0, colorsOf(1)), 105), ERR_OK);
    // Made before printing, since PrintData is given only the static hook and the text is read
    // back through a static function too.
    sitest::PrintCapture capture;
    part->PrintData(0, sitest::PrintCapture::hook());
    const std::string& text = sitest::PrintCapture::lines();
    // rfind with position 0 can match only at the start, so this requires the text to begin with
    // the record.
    EXPECT_EQ(text.rfind("PALETTE_DATA_T {\n", 0), 0u);
    EXPECT_NE(text.find("noOfColors"), std::string::npos);
    EXPECT_NE(text.find("};\n"), std::string::npos);
    EXPECT_NE(text.find("palette data"), std::string::npos);
}

}  // namespace
