/*
 * Checks the AFF reader against generated fixtures, through CImageBuffer and through
 * CAFFfileFormat directly. Reads are compared with the tags, revisions and checksums stored beside
 * each fixture, and damaged inputs are made by patching or cutting the bytes of a sound one and
 * writing them to a scratch folder. The remaining tests cover the image count, the refusal to
 * write, and the header builder, which works without a file. A refused read must leave the buffer
 * without parts, so status and part count are checked together.
 */
#include "legacy/fileformats/CAFFfileFormat.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/fileformats/CFFFfileFormat.h"
#include "legacy/fileformats/CImageBuffer.h"
#include "legacy/platform/ErrList.h"
#include "tests/legacy/fileformats/FileFormatsTestSupport.h"
#include "tests/support/ScratchDirectory.h"

namespace {

using VREX::CAFFfileFormat;
using VREX::CImageBuffer;

// Asks for the records and the tag list together; tests that want only the list pass
// READ_AFF_TAG_LIST alone.
constexpr unsigned kPartsAndTags = CImageBuffer::READ_AFF_PARTS | CImageBuffer::READ_AFF_TAG_LIST;

// The visible AFF records of a buffer.
std::vector<fftest::Record> affRecordsOf(const CImageBuffer& buffer) {
    std::vector<fftest::Record> records;
    for (const CImageBuffer::PART_T* part = buffer.GetPartByIndex(0, nullptr); part != nullptr; part = part->next) {
        if (part->type != CImageBuffer::PART_AFF) {
            continue;
        }
        char* bytes = nullptr;
        unsigned size = 0;
        unsigned revision = 0;
        // COPY_TYPE_COPY hands out a new array, so it must be released with delete[] below, after
        // the vector has taken its own copy of the bytes.
        part->value->GetTransparent(&bytes, size, revision, VREX::CResourceValue::COPY_TYPE_COPY);
        records.push_back({part->tag, part->subtag, revision, std::vector<unsigned char>(bytes, bytes + size)});
        delete[] bytes;
    }
    return records;
}

TEST(CAFFfileFormat, ReadsGeneratedRecordsAndTheirTags) {
    const fftest::Fixture& image = fftest::fixture("aff");
    CImageBuffer buffer(kPartsAndTags);
    ASSERT_EQ(buffer.ReadFile(image.path.c_str(), 0), ERR_OK);
    EXPECT_EQ(buffer.GetFileMode(), VREX::FILEFORMAT_AFF);
    const std::vector<fftest::Record> records = affRecordsOf(buffer);
    // ASSERT rather than EXPECT: the loop indexes both lists by the same i and would run past the
    // shorter one if the counts differed.
    ASSERT_EQ(records.size(), image.records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].tag, image.records[i].tag);
        EXPECT_EQ(records[i].subtag, image.records[i].subtag);
        EXPECT_EQ(records[i].revision, image.records[i].revision);
        EXPECT_EQ(fftest::crcOf(records[i].bytes), image.records[i].crc);
    }
    VREX::CResourceValue* tags = nullptr;
    ASSERT_EQ(buffer.GetPartValue(CImageBuffer::PART_AFF_TAG_LIST, &tags), ERR_OK);
    EXPECT_EQ(tags->GetSize(), 4u);

    // Without READ_AFF_PARTS the records are not delivered, so the tag list is the only part and
    // sits at index 0.
    CImageBuffer tagsOnly(CImageBuffer::READ_AFF_TAG_LIST);
    ASSERT_EQ(CAFFfileFormat().ReadFile(tagsOnly, image.path.c_str(), 0), ERR_OK);
    EXPECT_EQ(tagsOnly.GetNumParts(), 1u);
    EXPECT_EQ(tagsOnly.GetPartType(0), CImageBuffer::PART_AFF_TAG_LIST);
}

TEST(CAFFfileFormat, CountsImagesAndReadsLaterOnes) {
    CAFFfileFormat reader;
    const std::string single = fftest::fixture("aff").path;
    const std::string two = fftest::fixture("aff-two").path;
    EXPECT_EQ(reader.GetNoOfImages(single.c_str()), 1u);
    EXPECT_EQ(reader.GetNoOfImages(two.c_str()), 2u);
    CImageBuffer buffer(kPartsAndTags);
    // Image indexes start at 0, so index 1 is the second image of the file.
    EXPECT_EQ(reader.ReadFile(buffer, two.c_str(), 1), ERR_OK);
    EXPECT_EQ(affRecordsOf(buffer).size(), 2u);
    // The file holds one image: index 1 is the first past the end and index 2 lies beyond that.
    // Both must report truncation and deliver nothing, not fall back to image 0.
    for (unsigned index : {1u, 2u}) {
        CImageBuffer past(kPartsAndTags);
        EXPECT_EQ(reader.ReadFile(past, single.c_str(), index), ERR_FILE_TRUNCATED);
        EXPECT_EQ(past.GetNumParts(), 0u);
    }
}

// An image ends at the furthest of its index and records, whatever order the index lists the
// records in: a file whose last slot names its first record still counts both images.
TEST(CAFFfileFormat, AnImageEndsAtItsFurthestRecordWhateverTheIndexOrder) {
    std::vector<unsigned char> bytes = fftest::readBytes(fftest::fixture("aff-two").path);
    // Relies on the fixture being two images of equal length, so the second starts at half the
    // file size.
    const std::size_t imageLength = bytes.size() / 2;
    for (std::size_t image : {std::size_t{0}, imageLength}) {
        // The index starts 64 bytes into each image and its slots take 32 bytes, so the swap
        // exchanges bytes 64-95 with 96-127. The records themselves stay where they are; only the
        // order in which the index names them changes.
        const auto slot0 = bytes.begin() + std::ptrdiff_t(image + 64);
        std::swap_ranges(slot0, slot0 + 32, slot0 + 32);
    }
    quarn::testing::ScratchDirectory scratch;
    const std::string path = scratch / "reordered.aff";
    fftest::writeBytes(path, bytes);
    CAFFfileFormat reader;
    EXPECT_EQ(reader.GetNoOfImages(path.c_str()), 2u);
    CImageBuffer buffer(kPartsAndTags);
    // Reading image 1 depends on measuring image 0 correctly. An end taken from the last slot
    // would now come from the first record and fall short of the second image.
    ASSERT_EQ(reader.ReadFile(buffer, path.c_str(), 1), ERR_OK);
    const std::vector<fftest::Record> records = affRecordsOf(buffer);
    const fftest::Fixture& fixture = fftest::fixture("aff-two");
    ASSERT_EQ(records.size(), 2u);
    // Records are delivered in index order, so after the swap the fixture's second record comes
    // first.
    EXPECT_EQ(records[0].tag, fixture.records[1].tag);
    EXPECT_EQ(fftest::crcOf(records[0].bytes), fixture.records[1].crc);
    EXPECT_EQ(records[1].tag, fixture.records[0].tag);
}

// A path that names no regular file (a folder, a device) is refused at the open, by the AFF and
// the FFF reader alike: nothing is read from it and it holds no image.
TEST(CAFFfileFormat, PathsOfNoRegularFileAreRefusedAtTheOpen) {
    quarn::testing::ScratchDirectory scratch;
    // Both paths exist, so the refusal comes from what they are and not from a missing file. One
    // buffer serves both readers, and its part count must still be 0 after both refusals.
    for (const std::string& path : {scratch.path(), std::string("/dev/null")}) {
        SCOPED_TRACE(path);
        CImageBuffer buffer(kPartsAndTags);
        EXPECT_EQ(CAFFfileFormat().ReadFile(buffer, path.c_str(), 0), ERR_CANT_OPEN_FILE_FOR_READING);
        EXPECT_EQ(CAFFfileFormat().GetNoOfImages(path.c_str()), 0u);
        EXPECT_EQ(VREX::CFFFfileFormat().ReadFile(buffer, path.c_str(), 0), ERR_CANT_OPEN_FILE_FOR_READING);
        EXPECT_EQ(buffer.GetNumParts(), 0u);
    }
}

TEST(CAFFfileFormat, MalformedFilesFailCleanlyAndTheCountNeverGoesNegative) {
    const std::vector<unsigned char> valid = fftest::readBytes(fftest::fixture("aff").path);
    quarn::testing::ScratchDirectory scratch;
    // Each input has three expected answers: the status of a full read, the number of images
    // counted, and the status of a read that asks for the tag list only. They differ where the
    // header and index are sound but a record's data is not.
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
        unsigned status;
        unsigned count;
        unsigned tagsOnlyStatus;  // without the records' data
    };
    std::vector<unsigned char> cut = valid;
    // Ten bytes off the end cut into record data and leave the header and index whole. The full
    // read fails, while the count stays 1 and the tag list can still be read.
    cut.resize(valid.size() - 10);
    std::vector<unsigned char> farRecord = valid;
    // 64 skips the header, 32 the first slot, and 12 leads to the data offset within the second
    // slot. The fields are big-endian, so 0x7F lands in the top byte and the offset becomes at
    // least 0x7F000000.
    farRecord[64 + 32 + 12] = 0x7F;  // the second record's offset in the far distance
    std::vector<unsigned char> hugeIndex = valid;
    // Byte 28 is the top byte of the big-endian index count, which becomes at least 0xFF000000
    // slots. The index itself can't fit in the file, so even the tag list fails and no image is
    // counted.
    hugeIndex[28] = 0xFF;
    const Case cases[] = {
        {"little-endian fields", fftest::readBytes(fftest::fixture("aff-little").path), ERR_UNSUPPORTED_VERSION, 0,
         ERR_UNSUPPORTED_VERSION},
        {"cut in a record", cut, ERR_FILE_TRUNCATED, 1, ERR_OK},
        {"record far past the end", farRecord, ERR_FILE_TRUNCATED, 1, ERR_OK},
        {"huge index", hugeIndex, ERR_FILE_TRUNCATED, 0, ERR_FILE_TRUNCATED},
        {"63 bytes", std::vector<unsigned char>(valid.begin(), valid.begin() + 63), ERR_FILE_TRUNCATED, 0,
         ERR_FILE_TRUNCATED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same path is rewritten for each case. Every call uses a new CAFFfileFormat, so no
        // reader state from the previous contents can carry over.
        const std::string path = scratch / "bad.aff";
        fftest::writeBytes(path, c.bytes);
        CImageBuffer buffer(kPartsAndTags);
        EXPECT_EQ(CAFFfileFormat().ReadFile(buffer, path.c_str(), 0), c.status);
        EXPECT_EQ(buffer.GetNumParts(), 0u);
        EXPECT_EQ(CAFFfileFormat().GetNoOfImages(path.c_str()), c.count);
        CImageBuffer tagsOnly(CImageBuffer::READ_AFF_TAG_LIST);
        EXPECT_EQ(CAFFfileFormat().ReadFile(tagsOnly, path.c_str(), 0), c.tagsOnlyStatus);
        EXPECT_EQ(tagsOnly.GetNumParts(), c.tagsOnlyStatus == ERR_OK ? 1u : 0u);
        if (c.count == 0) {
            // No first image to measure: a later index reads at offset 0 and fails as image 0 does.
            CImageBuffer later(kPartsAndTags);
            EXPECT_EQ(CAFFfileFormat().ReadFile(later, path.c_str(), 2), c.status);
            EXPECT_EQ(later.GetNumParts(), 0u);
        }
    }
    CImageBuffer missing(kPartsAndTags);
    // With index 1 the reader would first have to measure image 0, yet the failed open must be
    // what is reported, not truncation.
    EXPECT_EQ(CAFFfileFormat().ReadFile(missing, (scratch / "missing.aff").c_str(), 1), ERR_CANT_OPEN_FILE_FOR_READING);
}

TEST(CAFFfileFormat, WritingIsRefusedAndCreatesNothing) {
    quarn::testing::ScratchDirectory scratch;
    const std::string path = scratch / "out.aff";
    CImageBuffer buffer(0);
    // A fresh buffer does not allow the AFF mode, so without this call SetFileMode would refuse it
    // and the write would never be reached.
    buffer.AllowRadiometricFormats(true);
    ASSERT_EQ(buffer.SetFileMode(VREX::FILEFORMAT_AFF), ERR_OK);
    EXPECT_EQ(buffer.WriteFile(path.c_str(), VREX::OVERWRITE_REPLACE), ERR_UNSUPPORTED);
    char* data = nullptr;
    unsigned size = 0;
    EXPECT_EQ(buffer.WriteBuffer(&data, size), ERR_UNSUPPORTED);
    // The refusal must come before the target is created; an empty file left behind would fail
    // here.
    EXPECT_FALSE(std::filesystem::exists(path));
}

// Fifteen tags leave an index of 30 slots, so the data starts at 64 + 30 * 32 = 1024. Each 10-byte
// record takes 12 bytes, the next multiple of 4, which puts the fifteenth at 1024 + 14 * 12 =
// 1192. Offsets must count from the grown index, or the first records would overlap it.
TEST(CAFFfileFormat, HeaderBuilderGrowsTheIndexLikeTheFffWriter) {
    CAFFfileFormat format;
    format.NewAFFHeader();
    for (unsigned i = 0; i < 15; ++i) {
        ASSERT_EQ(format.AddTag(static_cast<std::uint16_t>(i + 1), 1, 100, 10), ERR_OK);
    }
    // The explicit length 4 keeps the closing zero byte in the comparison; a plain C string would
    // end before it.
    EXPECT_EQ(std::string(format.Header().fileId, 4), std::string("AFF\0", 4));
    EXPECT_EQ(format.Header().version, 100u);
    EXPECT_EQ(format.Header().indexCount, 30u);
    EXPECT_EQ(format.Header().nextId, 2u);
    EXPECT_EQ(format.Index()[0].dataOffset, 1024u);
    EXPECT_EQ(format.Index()[14].dataOffset, 1024u + 14 * 12);
    // AddTag is given a size but no data here, and the checksum field stays 0.
    EXPECT_EQ(format.Index()[14].checksum, 0u);
}

}  // namespace
