// The gimbal, voice comment and unknown-tags parts: fixed and opaque records, refusals that
// leave the current record, push and pop, and the unknown-tags part's "tagInfo".

#include "legacy/systemimage/CGimbalData.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/fileformats/CImageBuffer.h"
#include "legacy/platform/ErrList.h"
#include "legacy/systemimage/CSystemImageContainer.h"
#include "legacy/systemimage/CUnknownData.h"
#include "legacy/systemimage/CVoiceCommentData.h"
#include "tests/legacy/systemimage/PublishedImage.h"
#include "tests/legacy/systemimage/SystemImageTestSupport.h"

namespace {

using Image = CSystemImage;
using Bytes = std::vector<unsigned char>;
using VREX::CResourceValue;

constexpr auto kGimbalNoLock = CSystemImagePart::LOCK_NOTIFY_NONE;

// Each test gets its own fixture object from gtest, so records, pushed copies and change counters
// of one test cannot reach the next.
class Parts : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(container.InitStandalone(), ERR_OK);
        image().SetDistrState(Image::DISTR_STATE_RECALLED);
    }
    Image& image() { return container.GetCurrentSysimg(); }

    static unsigned int insert(CSystemImagePart& part, const Bytes& bytes, unsigned int revision) {
        CResourceValue value = sitest::transparentValue(bytes, revision);
        return part.InsertDataBlock(value, kGimbalNoLock);
    }
    // Reads the part's record through a transparent value. The status is checked with EXPECT, so a
    // refused extraction is reported while the caller still goes on with whatever bytes the value
    // holds. A null revision pointer means the caller does not care for the revision.
    static Bytes extract(CSystemImagePart& part, unsigned int* revision = nullptr) {
        CResourceValue value(CResourceValue::VALUE_TYPE_TRANSPARENT);
        EXPECT_EQ(part.ExtractDataBlock(value, 7, Image::EXTRACT_STATE_STORE), ERR_OK);
        if (revision != nullptr) {
            *revision = value.GetRevision();
        }
        return sitest::bytesOf(value);
    }

    CSystemImageContainer container{nullptr};
};

// A gimbal record: eight floats and four 16-bit flags, as many bytes of it as asked for.
Bytes gimbalBytes(std::size_t size) {
    GIMBAL_DATA_T gimbal{};
    gimbal.absoluteAltitude = 120.5f;
    gimbal.gimbalPitchDegree = -90.0f;
    gimbal.flightYawDegree = 270.25f;
    gimbal.camReverse = 1;
    gimbal.rtkFlag = 2;
    gimbal.dataValid = 1;
    Bytes bytes(sizeof gimbal);
    std::memcpy(bytes.data(), &gimbal, sizeof gimbal);
    // Cuts the tail off for a size below 40 and pads with 0xEE above it: 32 leaves just the eight
    // floats, 41 adds one byte too many.
    bytes.resize(size, 0xEE);
    return bytes;
}

TEST_F(Parts, TheGimbalRecordIsTakenFromItsStartAndAWrongRevisionLeavesItZero) {
    CGimbalData& part = *static_cast<CGimbalData*>(image().GetPart(Image::SYSIMG_GIMBAL));
    unsigned int revision = 0;
    EXPECT_EQ(extract(part, &revision), Bytes(40, 0));  // zero until a record comes
    EXPECT_EQ(revision, 100u);
    // Revision 150 is accepted, yet the next extraction reports 100 again: the part hands out its
    // own revision, not the one that came in.
    ASSERT_EQ(insert(part, gimbalBytes(40), 150), ERR_OK);
    EXPECT_EQ(extract(part, &revision), gimbalBytes(40));
    EXPECT_EQ(revision, 100u);
    struct Case {
        const char* name;
        Bytes bytes;
        unsigned int revision;
        unsigned int status;
        Bytes after;
        unsigned int changes;
    };
    // The expected result of a short record: 32 bytes of floats, and zeros where the flags were,
    // because the insert clears the old flags before it fills in the new bytes.
    Bytes floatsOnly = gimbalBytes(32);
    floatsOnly.resize(40, 0);
    // An insert clears the record and tells, then fills it and tells again. A record that is
    // too long is refused before anything changes; one without content or of a revision the
    // part does not read is refused after the clear, so the part is left with a zero record.
    const Case cases[] = {
        {"41 bytes", gimbalBytes(41), 100, ERR_BAD_DATA, gimbalBytes(40), 0},
        {"revision 99", gimbalBytes(40), 99, ERR_BAD_DATA, Bytes(40, 0), 1},
        {"revision 200", gimbalBytes(40), 200, ERR_BAD_DATA, Bytes(40, 0), 1},
        {"no bytes", {}, 100, ERR_BAD_DATA, Bytes(40, 0), 1},
        {"the floats only", gimbalBytes(32), 100, ERR_OK, floatsOnly, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from a full record, so leftovers of it would show up in the result.
        // This insert moves the change counter too, which is why the baseline is read after it.
        ASSERT_EQ(insert(part, gimbalBytes(40), 100), ERR_OK);
        const unsigned int changes = part.GetChangeCounter();
        EXPECT_EQ(insert(part, c.bytes, c.revision), c.status);
        EXPECT_EQ(extract(part), c.after);
        // The extraction above runs before this second reading, so the expected numbers hold only
        // while extracting leaves the counter alone.
        EXPECT_EQ(part.GetChangeCounter() - changes, c.changes);
    }
    EXPECT_EQ(part.GetDataBlockSize(), 40u);
    // The last case left the floats-only record in the part. SetInvalid zeroes the current record
    // after the push, so its return can only come from Pop.
    ASSERT_EQ(part.Push(), ERR_OK);
    part.SetInvalid();
    EXPECT_EQ(extract(part), Bytes(40, 0));
    ASSERT_EQ(part.Pop(), ERR_OK);
    EXPECT_EQ(extract(part), floatsOnly);
    sitest::PrintCapture print;
    EXPECT_EQ(part.PrintData(0, sitest::PrintCapture::hook()), ERR_OK);
    EXPECT_NE(sitest::PrintCapture::lines().find("GIMBAL_DATA_T {\n"), std::string::npos);
    EXPECT_NE(sitest::PrintCapture::lines().find("120.5"), std::string::npos) << sitest::PrintCapture::lines();
    EXPECT_NE(sitest::PrintCapture::lines().find("};\n"), std::string::npos);
}

TEST_F(Parts, VoiceRecordsAreKeptWholeWithTheirHeaderInHostOrderAndAHeaderAloneEmptiesThePart) {
    CVoiceCommentData& part = *image().GetVoiceCommentData();
    EXPECT_EQ(extract(part).size(), 0u);
    struct Case {
        const char* name;
        Bytes bytes;
        unsigned int revision;
        unsigned int status;
        Bytes kept;
    };
    // Eight bytes are a header without content: the insert answers 1 instead of ERR_OK and the
    // part ends up empty. One more byte makes a record that is kept.
    const Bytes headerOnly = {0x35, 0, 2, 0, 0, 0, 0, 0};
    const Bytes nine = {0x35, 0, 2, 0, 0, 0, 0, 0, 0x7F};
    // In the row of the other byte order the words 0x0035 and 3 come high byte first and are kept
    // low byte first. The bytes from the fifth on stay in the order they came, content included.
    const Case cases[] = {
        {"header only", headerOnly, 100, 1, {}},
        {"9 bytes", nine, 150, ERR_OK, nine},
        {"other byte order", {0, 0x35, 0, 3, 9, 9, 9, 9, 0x12, 0x34}, 100, ERR_OK,
         {0x35, 0, 3, 0, 9, 9, 9, 9, 0x12, 0x34}},
        {"7 bytes", {0x35, 0, 2, 0, 0, 0, 0}, 100, ERR_BAD_DATA, nine},
        {"revision 99", nine, 99, ERR_BAD_DATA, nine},
        {"revision 200", headerOnly, 200, ERR_BAD_DATA, nine},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from the nine-byte record tells the outcomes apart: a refusal still shows it, a
        // header alone removes it.
        ASSERT_EQ(insert(part, nine, 100), ERR_OK);
        EXPECT_EQ(insert(part, c.bytes, c.revision), c.status);
        unsigned int revision = 0;
        EXPECT_EQ(extract(part, &revision), c.kept);
        EXPECT_EQ(revision, 100u);
        // This has to stop the test on a mismatch, since the memcmp below reads as many bytes as
        // the expected record has from the part's own memory.
        ASSERT_EQ(part.GetDataBlockSize(), c.kept.size());
        if (c.kept.empty()) {
            EXPECT_EQ(part.GetDataBlockBasePtr(), nullptr);
        } else {
            EXPECT_EQ(std::memcmp(part.GetDataBlockBasePtr(), c.kept.data(), c.kept.size()), 0);
        }
    }
    // Push moves the record aside until Pop.
    EXPECT_EQ(part.Pop(), ERR_WRONG_STATE);
    // The last case was refused, so it is the nine-byte record that is set aside here.
    ASSERT_EQ(part.Push(), ERR_OK);
    EXPECT_EQ(part.GetDataBlockBasePtr(), nullptr);
    EXPECT_EQ(extract(part).size(), 0u);
    ASSERT_EQ(part.Pop(), ERR_OK);
    EXPECT_EQ(extract(part), nine);
    part.SetInvalid();
    EXPECT_EQ(extract(part).size(), 0u);
}

TEST(UnknownTagInfo, UnloadLeavesThePartItsNodeAndItsRecords) {
    sitest::PublishedImage published;
    ASSERT_EQ(published.init(), ERR_OK);
    VREX::CImageBuffer buffer(0);
    // Of these values the tag 0x40 and the content's length of 9 bytes are what the tag info
    // shows.
    sitest::addRecord(buffer, {0x40, 7, 3, Bytes(9, 1)});
    ASSERT_EQ(published.container->RecallBuffer(buffer, Image::SYSIMG_TYPE_MAIN, true), ERR_OK);
    CUnknownData& part = *published.image().GetUnknownData();
    ASSERT_NE(part.GetPartNode(), nullptr);
    // Unload is expected to succeed without taking anything away: the part stays initialized,
    // keeps its node in the tree and still lists the recalled record.
    EXPECT_EQ(part.Unload(), ERR_OK);
    EXPECT_TRUE(part.IsInitialized());
    EXPECT_NE(part.GetPartNode(), nullptr);
    EXPECT_EQ(part.GetTagInfo(), "0x40 [9 b]");
}

TEST(UnknownTagInfo, ListsTheKeptRecordsThroughTheTree) {
    sitest::PublishedImage published;
    ASSERT_EQ(published.init(), ERR_OK);
    // Reads the text by its path in the resource tree instead of calling the part, so the node's
    // connection to the part is tested as well.
    const auto tagInfo = [&published] {
        unsigned int status = 0;
        const CResourceValue value = published.read(sitest::kPublishedImage + "unknownTags.tagInfo", status);
        EXPECT_EQ(status, ERR_OK);
        // std::string must not be built from a null pointer, so a value without text counts as an
        // empty string.
        return std::string(value.GetAscii() != nullptr ? value.GetAscii() : "");
    };
    EXPECT_EQ(tagInfo(), "");
    VREX::CImageBuffer buffer(0);
    sitest::addRecord(buffer, {0x40, 7, 3, Bytes(9, 1)});
    sitest::addRecord(buffer, {0x1234, 1, 100, Bytes(300, 2)});
    ASSERT_EQ(published.container->RecallBuffer(buffer, Image::SYSIMG_TYPE_MAIN, true), ERR_OK);
    // Records are listed in the order they were added to the buffer, the tag in hexadecimal and
    // the length in decimal.
    EXPECT_EQ(tagInfo(), "0x40 [9 b], 0x1234 [300 b]");
    published.image().GetUnknownData()->SetInvalid();
    EXPECT_EQ(tagInfo(), "");
}

}  // namespace
