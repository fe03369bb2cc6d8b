// Reading FFF images that the python3 generator built from the container's tables.

#include "legacy/fileformats/CFFFfileFormat.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/fileformats/CImageBuffer.h"
#include "legacy/platform/ErrList.h"
#include "tests/legacy/fileformats/FileFormatsTestSupport.h"

namespace {

using VREX::CFFFfileFormat;
using VREX::CImageBuffer;

// These tests read FFF images through CFFFfileFormat and CImageBuffer and compare the delivered
// records, tag lists, file modes and status codes with what each named fixture promises. Single
// images go through the file reader, the memory reader or both, and malformed ones are made by
// patching the bytes of a valid image. The sequence tests walk files that hold several images.
// There the CImageBuffer carries state from one call to the next, its position for kNextImage and
// its sequence index, so the order of the reads on one buffer is part of what is tested.
constexpr unsigned kParts = CImageBuffer::READ_FFF_PARTS;
// Asks for the records and the tag list together, for tests that check that both agree on which
// index entries were delivered.
constexpr unsigned kReaderPartsAndTags = CImageBuffer::READ_FFF_PARTS | CImageBuffer::READ_TAG_LIST;

// Chooses between the two ReadFile overloads in readFrom, so that one test body can cover both.
enum class Source { file, memory };

// A new[] copy of the bytes, as the memory reader wants them.
char* copyForReader(const std::vector<unsigned char>& bytes) {
    // For an empty input this is new char[0], a non-null pointer that still has to be released
    // with delete[].
    char* copy = new char[bytes.size()];
    // data() of an empty vector may be null, and memcpy must not be given a null pointer even for
    // zero bytes.
    if (!bytes.empty()) {
        std::memcpy(copy, bytes.data(), bytes.size());
    }
    return copy;
}

// Reads image 0 of the file at path, either by name or by loading all its bytes first and handing
// them over as a block. The reader object is gone on return, so whatever the caller checks
// afterwards has to be held by the buffer.
unsigned readFrom(Source source, const std::string& path, CImageBuffer& buffer) {
    CFFFfileFormat reader;
    if (source == Source::file) {
        return reader.ReadFile(buffer, path.c_str(), 0);
    }
    const std::vector<unsigned char> bytes = fftest::readBytes(path);
    // No delete[] follows because the reader takes the block over, whether or not the read
    // succeeds; MemoryReaderOwnsItsBlockOnEveryPath checks that for failing reads.
    return reader.ReadFile(buffer, copyForReader(bytes), static_cast<unsigned>(bytes.size()), 0);
}

// Compares records by position, so the order of delivery counts too. The data itself is compared
// by size and CRC, which is all that an expected record holds of it.
void expectRecords(const std::vector<fftest::Record>& got, const std::vector<fftest::Expected>& expected) {
    // The loop indexes expected with got's range, so the counts must agree first. A failed ASSERT
    // leaves only this helper, and the calling test runs on.
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].tag, expected[i].tag);
        EXPECT_EQ(got[i].subtag, expected[i].subtag);
        EXPECT_EQ(got[i].revision, expected[i].revision);
        EXPECT_EQ(got[i].bytes.size(), expected[i].size);
        EXPECT_EQ(fftest::crcOf(got[i].bytes), expected[i].crc);
    }
}

// The file and the memory reader are held to the same expected list for each fixture, so neither
// the image's byte order nor the way it was read may show in the delivered records.
TEST(FffReader, ReadsGeneratedImagesOfEitherByteOrderFromFilesAndMemory) {
    for (const char* name : {"big", "little", "big-swap-one", "no-crc"}) {
        for (Source source : {Source::file, Source::memory}) {
            SCOPED_TRACE(std::string(name) + (source == Source::file ? " from a file" : " from memory"));
            const fftest::Fixture& image = fftest::fixture(name);
            // A new buffer for each read keeps the records of the previous round from standing in
            // for missing ones.
            CImageBuffer buffer(kParts);
            ASSERT_EQ(readFrom(source, image.path, buffer), ERR_OK);
            expectRecords(fftest::recordsOf(buffer), image.records);
            EXPECT_EQ(buffer.GetFileMode(), VREX::FILEFORMAT_FFF);
        }
    }
}

// Each row pairs a damaged or unusual fixture with a source, a checksum setting and the expected
// status. Rows that repeat a fixture with checking off expect ERR_OK, which shows that the
// checksum is the only thing that stops the read.
TEST(FffReader, ChecksumsAreCheckedWhereTheyApply) {
    struct Case {
        const char* fixture;
        Source source;
        bool useChecksums;
        unsigned status;
    };
    const Case cases[] = {
        {"bad-header-crc", Source::file, true, ERR_BAD_CHECKSUM},
        {"bad-header-crc", Source::memory, true, ERR_BAD_CHECKSUM},
        {"bad-header-crc", Source::file, false, ERR_OK},
        {"bad-header-crc", Source::memory, false, ERR_OK},
        // A producer's name in origin: its header checksum is not checked in files, only in memory.
        {"bad-header-crc-origin", Source::file, true, ERR_OK},
        {"bad-header-crc-origin", Source::memory, true, ERR_BAD_CHECKSUM},
        {"bad-record-crc", Source::file, true, ERR_BAD_CHECKSUM},
        {"bad-record-crc", Source::memory, true, ERR_BAD_CHECKSUM},
        {"bad-record-crc", Source::file, false, ERR_OK},
        {"no-crc", Source::memory, true, ERR_OK},
        // Big-endian images as earlier versions of our writer checksummed them (identifier
        // unswapped) still open; a little-endian image's identifier is never swapped.
        {"big-id-as-bytes", Source::file, true, ERR_OK},
        {"big-id-as-bytes", Source::memory, true, ERR_OK},
        {"little-id-swapped", Source::file, true, ERR_BAD_CHECKSUM},
        {"little-id-swapped", Source::memory, true, ERR_BAD_CHECKSUM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + (c.source == Source::file ? " file" : " memory") +
                     (c.useChecksums ? " checked" : " unchecked"));
        CImageBuffer buffer(kParts);
        // The setting belongs to the buffer and not to the reader, and it has to be made before
        // the read that should obey it.
        buffer.SetUseChecksums(c.useChecksums);
        EXPECT_EQ(readFrom(c.source, fftest::fixture(c.fixture).path, buffer), c.status);
        // A bad record checksum is found only once the index has been read, so this also rules out
        // that records read before the bad one stay behind.
        if (c.status != ERR_OK) {
            EXPECT_TRUE(fftest::recordsOf(buffer).empty()) << "a failed read delivers no record";
        }
    }
}

// A tag of zero closes the index even when indexCount allows more slots. Here the entries 0x01 and
// 0x20 come before it, and both the records and the tag list must stop there.
TEST(FffReader, AZeroTagEndsTheIndex) {
    const fftest::Fixture& image = fftest::fixture("zero-slot-2");
    CImageBuffer buffer(kReaderPartsAndTags);
    ASSERT_EQ(readFrom(Source::file, image.path, buffer), ERR_OK);
    expectRecords(fftest::recordsOf(buffer), image.records);
    EXPECT_EQ(fftest::tagListOf(buffer), (std::vector<std::uint16_t>{0x01, 0x20}));
}

TEST(FffReader, OldRevisionsAreDeliveredAsTheirCurrentNumbers) {
    CImageBuffer buffer(kParts);
    ASSERT_EQ(readFrom(Source::file, fftest::fixture("old-revisions").path, buffer), ERR_OK);
    // The revisions are collected in record order, so each number below belongs to a tag by its
    // position: 0x01 gives 100, 0x20 gives 114, 0x0E and 0x2B give 100, and 0x2A gives 101.
    std::vector<unsigned> revisions;
    for (const fftest::Record& record : fftest::recordsOf(buffer)) {
        revisions.push_back(record.revision);
    }
    // Tags 0x01, 0x20, 0x0E, 0x2B, 0x2A remapped; the palette's 256 stays.
    EXPECT_EQ(revisions, (std::vector<unsigned>{100, 114, 100, 100, 101, 256}));
}

// The tag list comes from the index alone, so it must be complete and in index order although no
// record was asked for.
TEST(FffReader, TagListAloneReadsNoRecord) {
    for (Source source : {Source::file, Source::memory}) {
        SCOPED_TRACE(source == Source::file ? "file" : "memory");
        CImageBuffer buffer(CImageBuffer::READ_TAG_LIST);
        ASSERT_EQ(readFrom(source, fftest::fixture("big").path, buffer), ERR_OK);
        EXPECT_TRUE(fftest::recordsOf(buffer).empty());
        EXPECT_EQ(fftest::tagListOf(buffer), (std::vector<std::uint16_t>{0x01, 0x20, 0x2A, 0x23}));
        // The mode becomes a compressed variant only through a pixel record that is found
        // compressed. With no record read it stays the plain FFF mode.
        EXPECT_EQ(buffer.GetFileMode(), VREX::FILEFORMAT_FFF) << "nothing read, nothing refined";
    }
}

// The generator's infrared pixel: 3000 + 17 seed + 5 x + 11 y.
std::vector<unsigned char> generatorInfrared(unsigned width, unsigned height, unsigned seed) {
    // Builds the pixel bytes row by row with the low byte first, without the 32-byte record
    // header. With seed 3 the first pixel is 3000 + 51 = 3051, or 0x0BEB, stored as EB 0B.
    std::vector<unsigned char> bytes;
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x) {
            const auto value = static_cast<std::uint16_t>(3000 + seed * 17 + x * 5 + y * 11);
            bytes.push_back(static_cast<unsigned char>(value & 0xFF));
            bytes.push_back(static_cast<unsigned char>(value >> 8));
        }
    }
    return bytes;
}

// Reads the same image twice per source: once with the default settings, which deliver raw pixels,
// and once with keepCoefficients set, which must deliver the record as the file stores it.
TEST(FffReader, PngRecordIsDecompressedUnlessItsTagKeepsCoefficients) {
    const fftest::Fixture& image = fftest::fixture("png");
    for (Source source : {Source::file, Source::memory}) {
        SCOPED_TRACE(source == Source::file ? "file" : "memory");
        CImageBuffer buffer(kParts);
        ASSERT_EQ(readFrom(source, image.path, buffer), ERR_OK);
        const std::vector<fftest::Record> records = fftest::recordsOf(buffer);
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].subtag, 2);
        // A 32-byte header and 16 x 9 pixels of two bytes make 320 bytes. The check has to be an
        // ASSERT because the next line forms an iterator 32 bytes into the record.
        ASSERT_EQ(records[0].bytes.size(), 32u + 16 * 9 * 2);
        EXPECT_EQ(std::vector<unsigned char>(records[0].bytes.begin() + 32, records[0].bytes.end()),
                  generatorInfrared(16, 9, 3));
        // The record is delivered raw with subtag 2, yet the mode still tells that the file stored
        // it as PNG, so a later save can use the same format.
        EXPECT_EQ(buffer.GetFileMode(), VREX::FILEFORMAT_FFF_PNG);

        CImageBuffer kept(kParts);
        CImageBuffer::PIXEL_PROPERTIES_T properties;
        properties.keepCoefficients = true;
        // The wish is kept per tag and must be in the buffer before the read, because
        // decompression happens while the records are read.
        kept.SetDesiredPixelProperties(FFF_TAG_PIXELS, properties);
        ASSERT_EQ(readFrom(source, image.path, kept), ERR_OK);
        // The fixture's sizes and CRCs describe the stored, compressed bytes, so this comparison
        // holds only if the record was left compressed.
        expectRecords(fftest::recordsOf(kept), image.records);
    }
}

// The malformed inputs, made from a valid image without checksums so that each fault is what the
// reader meets first. Offsets are those of the big-endian header and index.
struct Malformed {
    const char* name;
    // The two statuses differ where the readers do: a record that runs past the end fails a file
    // read but is skipped in memory, and version 150 is accepted only in memory.
    unsigned fileStatus;
    unsigned memoryStatus;
    // A plain function pointer, so the lambdas in the table cannot capture anything. It edits the
    // bytes in place and may also shorten them.
    void (*damage)(std::vector<unsigned char>&);
};

// Stores the value with its most significant byte first: 150 at offset 20 becomes 00 00 00 96. The
// four bytes from at onwards must exist, as nothing here checks the size.
void putBig32(std::vector<unsigned char>& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<unsigned char>(value >> (24 - 8 * i));
    }
}

// The header takes 64 bytes and each index entry 32, so the second entry starts at 96. Within an
// entry the data offset is at +12 and the data size at +16.
constexpr std::size_t kSlot1 = 64 + 32;  // the second index entry

// The rows patch the header's version at offset 20, its index offset at 24 and its index count at
// 28. The index fills bytes 64 to 511, so a cut at 200 falls inside it. In the last row the fourth
// entry starts at 64 + 3 * 32 = 160, which puts its size field at 176.
const Malformed kMalformed[] = {
    {"empty", ERR_FILE_TRUNCATED, ERR_FILE_TRUNCATED, [](auto& b) { b.clear(); }},
    {"63 bytes", ERR_FILE_TRUNCATED, ERR_FILE_TRUNCATED, [](auto& b) { b.resize(63); }},
    {"cut in the index", ERR_FILE_TRUNCATED, ERR_FILE_TRUNCATED, [](auto& b) { b.resize(200); }},
    // In memory a record that runs past the block is skipped and the rest is read.
    {"cut in the last record", ERR_FILE_TRUNCATED, ERR_OK, [](auto& b) { b.resize(b.size() - 6); }},
    {"bad fileId", ERR_BAD_HEADER, ERR_BAD_HEADER, [](auto& b) { b[2] = 'G'; }},
    {"version 99", ERR_UNSUPPORTED_VERSION, ERR_UNSUPPORTED_VERSION, [](auto& b) { putBig32(b, 20, 99); }},
    {"version 150", ERR_UNSUPPORTED_VERSION, ERR_OK, [](auto& b) { putBig32(b, 20, 150); }},
    {"version 200", ERR_UNSUPPORTED_VERSION, ERR_UNSUPPORTED_VERSION, [](auto& b) { putBig32(b, 20, 200); }},
    {"huge indexCount", ERR_FILE_TRUNCATED, ERR_FILE_TRUNCATED, [](auto& b) { putBig32(b, 28, 0xFFFFFFFF); }},
    {"index past the end", ERR_FILE_TRUNCATED, ERR_FILE_TRUNCATED, [](auto& b) { putBig32(b, 24, 0xFFFFFFF0); }},
    {"record offset past 32 bits", ERR_FILE_TRUNCATED, ERR_OK,
     [](auto& b) { putBig32(b, kSlot1 + 12, 0xFFFFFFF0); }},
    {"record size past the end", ERR_FILE_TRUNCATED, ERR_OK,
     [](auto& b) { putBig32(b, kSlot1 + 16, 0xFFFFFF00); }},
    {"record one byte too long", ERR_FILE_TRUNCATED, ERR_OK,
     [](auto& b) { putBig32(b, 64 + 3 * 32 + 16, 9); }},  // 5 bytes and 3 of padding are there
};

// Each damage is applied to its own copy of the valid image, which is then read once from a file
// and once from memory. Both readers have to answer with the status in the table and must not
// crash on offsets or sizes that lead outside the image.
TEST(FffReader, MalformedImagesFailCleanlyFromFilesAndMemory) {
    const std::vector<unsigned char> valid = fftest::readBytes(fftest::fixture("no-crc").path);
    // Pins the layout that the damage offsets rely on: 64 + 448 + 128 + 2476 + 96 + 8 = 3220
    // bytes. The last record starts at 3212, so cutting 6 bytes leaves 2 of its 5, and a stated
    // size of 9 ends at 3221, one byte past the end.
    ASSERT_EQ(valid.size(), 64u + 14 * 32 + 128 + 2476 + 96 + 8);
    quarn::testing::ScratchDirectory scratch;
    for (const Malformed& m : kMalformed) {
        SCOPED_TRACE(m.name);
        std::vector<unsigned char> bytes = valid;
        m.damage(bytes);
        // Each round writes to the same path, so the file holds only the bytes of the current
        // case.
        const std::string path = scratch / "malformed.fff";
        fftest::writeBytes(path, bytes);
        CImageBuffer fromFile(kReaderPartsAndTags);
        EXPECT_EQ(CFFFfileFormat().ReadFile(fromFile, path.c_str(), 0), m.fileStatus);
        CImageBuffer fromMemory(kReaderPartsAndTags);
        char* block = copyForReader(bytes);  // new char[0] for the empty case: it must be released too
        EXPECT_EQ(CFFFfileFormat().ReadFile(fromMemory, block, static_cast<unsigned>(bytes.size()), 0),
                  m.memoryStatus);
        if (m.fileStatus != ERR_OK) {
            // Checked for the file read only, since a failed memory read leaves its block in the
            // buffer as a part.
            EXPECT_EQ(fromFile.GetNumParts(), 0u);
        }
    }
}

// One damaged index entry is read in two ways: from memory with records and tag list, where the
// entry disappears from both, and from a file for the tag list alone, where it stays.
TEST(FffReader, RecordPastTheEndIsSkippedInMemoryAndNotReadForTheTagList) {
    const fftest::Fixture& image = fftest::fixture("no-crc");
    std::vector<unsigned char> bytes = fftest::readBytes(image.path);
    putBig32(bytes, kSlot1 + 16, 0xFFFFFF00);  // the second record's size runs past the end
    std::vector<std::uint16_t> allTags;
    for (const fftest::Expected& e : image.records) {
        allTags.push_back(static_cast<std::uint16_t>(e.tag));
    }
    std::vector<fftest::Expected> others = image.records;
    // Position 1 is the entry at kSlot1, so the same position has to be removed from the expected
    // records here and from the expected tags below.
    others.erase(others.begin() + 1);
    std::vector<std::uint16_t> otherTags = allTags;
    otherTags.erase(otherTags.begin() + 1);

    CImageBuffer fromMemory(kReaderPartsAndTags);
    ASSERT_EQ(CFFFfileFormat().ReadFile(fromMemory, copyForReader(bytes), static_cast<unsigned>(bytes.size()), 0),
              ERR_OK);
    expectRecords(fftest::recordsOf(fromMemory), others);
    EXPECT_EQ(fftest::tagListOf(fromMemory), otherTags);

    // Without record data nothing of the record is read: the file's whole tag list is delivered.
    quarn::testing::ScratchDirectory scratch;
    const std::string path = scratch / "long-record.fff";
    fftest::writeBytes(path, bytes);
    CImageBuffer tagsOnly(CImageBuffer::READ_TAG_LIST);
    // The file reader refuses this image when it has to read the records, as the malformed table
    // shows. It succeeds here because the size of a record matters only when its data is wanted.
    ASSERT_EQ(CFFFfileFormat().ReadFile(tagsOnly, path.c_str(), 0), ERR_OK);
    EXPECT_EQ(fftest::tagListOf(tagsOnly), allTags);
    EXPECT_TRUE(fftest::recordsOf(tagsOnly).empty());
}

// Makes the memory reader fail at two points, on its arguments and on the header, and checks that
// the block has become the buffer's first part each time. A caller must therefore not delete the
// block after a failed read, or it would be released twice.
TEST(FffReader, MemoryReaderOwnsItsBlockOnEveryPath) {
    const std::vector<unsigned char> valid = fftest::readBytes(fftest::fixture("big").path);
    CImageBuffer refused(kParts);
    // The bytes are a valid image, so the image number 1 alone causes the refusal: a block in
    // memory can be read only as image 0.
    EXPECT_EQ(CFFFfileFormat().ReadFile(refused, copyForReader(valid), static_cast<unsigned>(valid.size()), 1),
              ERR_UNSUPPORTED);
    EXPECT_EQ(refused.GetPartType(0), CImageBuffer::PART_FILE_IMAGE);
    CImageBuffer failed(kParts);
    // The whole image is in the block, but the stated length of 40 is less than the 64-byte
    // header, and the reader has to go by the length.
    EXPECT_EQ(CFFFfileFormat().ReadFile(failed, copyForReader(valid), 40, 0), ERR_FILE_TRUNCATED);
    EXPECT_EQ(failed.GetPartType(0), CImageBuffer::PART_FILE_IMAGE);
    // LeakSanitizer checks that both blocks were released with their buffers.
}

TEST(FffReader, DecompressionFailureKeepsTheRecordAndEverythingElsePassesThrough) {
    const fftest::Fixture& image = fftest::fixture("pass-through");
    // Has to exist before the read, because it is the read that logs the message looked for below.
    sitest::LogCapture log;
    CImageBuffer buffer(kParts);
    ASSERT_EQ(buffer.ReadFile(image.path.c_str(), 0), ERR_OK);
    std::vector<fftest::Expected> expected = image.records;
    // The fixture lists revisions as they are stored, while the reader delivers old ones under
    // their current numbers, so the expected value is changed here.
    expected[2].revision = 114;  // basic data of revision 276
    expectRecords(fftest::recordsOf(buffer), expected);
    // The space after 0x1 keeps tags such as 0x10 from matching. Exactly one message means that
    // the failure was reported once and for this record only.
    EXPECT_EQ(sitest::LogCapture::matching({"tag 0x1 ", "kept as stored"}).size(), 1u);
    EXPECT_EQ(buffer.GetFileMode(), VREX::FILEFORMAT_FFF_PNG) << "the infrared record was found as PNG";

    quarn::testing::ScratchDirectory scratch;
    const std::string saved = scratch / "saved.fff";
    ASSERT_EQ(buffer.WriteFile(saved.c_str(), VREX::OVERWRITE_NEVER), ERR_OK);
    const fftest::CheckResult checked = fftest::checkWithGenerator(saved);
    // The streamed text is evaluated only when the expectation fails, so front() is not called on
    // an empty list.
    EXPECT_TRUE(checked.errors.empty()) << checked.errors.front();
    CImageBuffer reread(kParts);
    ASSERT_EQ(reread.ReadFile(saved.c_str(), 0), ERR_OK);
    // All other fields stay as they were after the first read: the record that could not be
    // decompressed and the unknown ones must come through a save and a second read unchanged.
    expected[1].subtag = 1;  // a record that is not pixels is written with subtag 1
    expectRecords(fftest::recordsOf(reread), expected);
}

// --- Multi-image files ---------------------------------------------------------------------

// The seed of the generator's infrared record of one image of a sequence: its first pixel.
unsigned firstPixel(const CImageBuffer& buffer) {
    const std::vector<fftest::Record> records = fftest::recordsOf(buffer);
    // 34 bytes are the 32-byte header and one pixel. The 0 returned for anything shorter cannot be
    // taken for an image, since the generator's first pixels start at 3000.
    if (records.empty() || records[0].bytes.size() < 34) {
        return 0;
    }
    // Joins the low and the high byte: DA 0B gives 0x0BDA = 3034, which is 3000 + 2 * 17 and so
    // identifies image 2.
    return records[0].bytes[32] | (records[0].bytes[33] << 8);
}

// Each fixture stores its three images in another way but must answer alike. The reads jump to
// image 2, return to 0 and then step through 1 and 2, so kNextImage has to follow the last image
// read and not the furthest one reached.
TEST(FffReaderSequences, ImagesAreFoundByIndexAndOneAfterAnother) {
    for (const char* name : {"sequence-100", "linked-101", "linked-101-huge-count"}) {
        SCOPED_TRACE(name);
        const std::string path = fftest::fixture(name).path;
        CImageBuffer buffer(kParts);
        EXPECT_EQ(buffer.GetNoOfImages(path.c_str()), 3u);
        ASSERT_EQ(buffer.ReadFile(path.c_str(), 2), ERR_OK);
        EXPECT_EQ(firstPixel(buffer), 3000u + 2 * 17);
        ASSERT_EQ(buffer.ReadFile(path.c_str(), 0), ERR_OK);
        EXPECT_EQ(firstPixel(buffer), 3000u);
        ASSERT_EQ(buffer.ReadFile(path.c_str(), CFFFfileFormat::kNextImage), ERR_OK);
        EXPECT_EQ(firstPixel(buffer), 3000u + 17);
        ASSERT_EQ(buffer.ReadFile(path.c_str(), CFFFfileFormat::kNextImage), ERR_OK);
        EXPECT_EQ(firstPixel(buffer), 3000u + 2 * 17);
        // Running past the last image gives the same status as a file that is cut short, and this
        // is how a walk learns that it has ended.
        EXPECT_EQ(buffer.ReadFile(path.c_str(), CFFFfileFormat::kNextImage), ERR_FILE_TRUNCATED);
    }
    // A linked image without a length has no successor: the next read does not read it again.
    const std::string alone = fftest::fixture("linked-101-no-length").path;
    CImageBuffer buffer(kParts);
    ASSERT_EQ(buffer.ReadFile(alone.c_str(), 0), ERR_OK);
    EXPECT_EQ(firstPixel(buffer), 3000u);
    EXPECT_EQ(buffer.ReadFile(alone.c_str(), CFFFfileFormat::kNextImage), ERR_FILE_TRUNCATED);
}

// A linked image names the next one before its records are read: a damaged image does not end
// the walk, and the walk never reads one image twice.
// Without a file there is no image to find: a later image is out of range, the first unopenable.
TEST(FffReaderSequences, AMissingFileHasNoLaterImage) {
    // The scratch directory is new and nothing is written to the path, so the file cannot exist.
    quarn::testing::ScratchDirectory scratch;
    const std::string path = scratch / "missing.fff";
    CImageBuffer buffer(kReaderPartsAndTags);
    EXPECT_EQ(CFFFfileFormat().ReadFile(buffer, path.c_str(), 0), ERR_CANT_OPEN_FILE_FOR_READING);
    EXPECT_EQ(CFFFfileFormat().ReadFile(buffer, path.c_str(), 2), ERR_OUT_OF_RANGE);
}

TEST(FffReaderSequences, AWalkGoesOnPastADamagedLinkedImage) {
    const std::string path = fftest::fixture("linked-101-damaged-middle").path;
    CImageBuffer buffer(kParts);
    ASSERT_EQ(buffer.ReadFile(path.c_str(), 0), ERR_OK);
    EXPECT_EQ(firstPixel(buffer), 3000u);
    EXPECT_EQ(buffer.ReadFile(path.c_str(), CFFFfileFormat::kNextImage), ERR_BAD_CHECKSUM);
    // The failed read must also clear what image 0 had left in the buffer, or a caller could take
    // the old records for those of the damaged image.
    EXPECT_EQ(buffer.GetNumParts(), 0u);
    // The position moved on although the last read failed, so this call reaches image 2 and does
    // not meet the damaged image again.
    ASSERT_EQ(buffer.ReadFile(path.c_str(), CFFFfileFormat::kNextImage), ERR_OK);
    EXPECT_EQ(firstPixel(buffer), 3000u + 2 * 17);
    EXPECT_EQ(buffer.ReadFile(path.c_str(), CFFFfileFormat::kNextImage), ERR_FILE_TRUNCATED);
}

// A version-100 image ends at its furthest record, also when only its tag list is read: a walk
// that reads no record still goes on image by image.
TEST(FffReaderSequences, AWalkForTagListsAloneGoesOnImageByImage) {
    const std::string path = fftest::fixture("sequence-100").path;
    CImageBuffer buffer(CImageBuffer::READ_TAG_LIST);
    ASSERT_EQ(buffer.ReadFile(path.c_str(), 0), ERR_OK);
    // The images carry the same tags, so the list cannot tell them apart. The progress of the walk
    // shows in the count instead: two further reads succeed and the third finds the end.
    const std::vector<std::uint16_t> tags{0x01, 0x23};
    EXPECT_EQ(fftest::tagListOf(buffer), tags);
    for (unsigned image : {1u, 2u}) {
        SCOPED_TRACE(image);
        ASSERT_EQ(buffer.ReadFile(path.c_str(), CFFFfileFormat::kNextImage), ERR_OK);
        EXPECT_TRUE(fftest::recordsOf(buffer).empty());
        EXPECT_EQ(fftest::tagListOf(buffer), tags);
    }
    EXPECT_EQ(buffer.ReadFile(path.c_str(), CFFFfileFormat::kNextImage), ERR_FILE_TRUNCATED);
}

// The walk that fills a sequence's offsets writes only inside the table it is given.
TEST(FffReaderSequences, TheOffsetWalkStaysInsideItsTable) {
    const std::string path = fftest::fixture("linked-101").path;
    // The calls below state a table of two entries, so the third one is a guard: its -7 must
    // survive.
    std::int64_t table[3] = {0, 0, -7};
    // Image 2 would need a third entry, so it is refused for a table of two; a null table is
    // refused whatever size is stated. Neither call may leave anything in the table.
    EXPECT_EQ(CFFFfileFormat::UpdateIndexTable(path.c_str(), 2, table, 2), ERR_OUT_OF_RANGE);
    EXPECT_EQ(CFFFfileFormat::UpdateIndexTable(path.c_str(), 1, nullptr, 3), ERR_OUT_OF_RANGE);
    EXPECT_EQ(table[1], 0);
    ASSERT_EQ(CFFFfileFormat::UpdateIndexTable(path.c_str(), 1, table, 2), ERR_OK);
    // Image 0 starts at offset 0, so a positive value shows that the walk really found the second
    // image.
    EXPECT_GT(table[1], 0);
    EXPECT_EQ(table[2], -7);
}

// The file states five images but holds three. The count is reported as stated, and a false number
// comes to light only when an image beyond the third is looked for.
TEST(FffReaderSequences, StatedCountIsBelievedAndImagesFoundOnDemand) {
    const std::string path = fftest::fixture("linked-101-count-5").path;
    CImageBuffer buffer(kParts);
    CFFFfileFormat reader;
    EXPECT_EQ(reader.GetNoOfImages(path.c_str(), buffer), 5u);
    // Works from the index that the call above left in the buffer, so that call has to come first.
    EXPECT_EQ(reader.GetNoOfImagesFromIndex(buffer), 5u);
    // With five stated images the valid numbers are 0 to 4, so 5 is refused by the count alone.
    EXPECT_EQ(reader.GetOffsetFromIndex(path.c_str(), buffer, 5), -1);
    EXPECT_GT(reader.GetOffsetFromIndex(path.c_str(), buffer, 2), 0);
    EXPECT_EQ(reader.GetOffsetFromIndex(path.c_str(), buffer, 4), -1) << "only three images are there";
    ASSERT_EQ(buffer.ReadFile(path.c_str(), 1), ERR_OK);
    EXPECT_EQ(firstPixel(buffer), 3000u + 17);
    EXPECT_EQ(buffer.ReadFile(path.c_str(), 4), ERR_OUT_OF_RANGE);
}

// The sequence index belongs to one path. Reading another image of that path keeps it, while
// reading a different file must remove it, since its offsets mean nothing there.
TEST(FffReaderSequences, ReadingTheSamePathKeepsTheSequenceIndexAndAnotherPathDropsIt) {
    const std::string linked = fftest::fixture("linked-101").path;
    CImageBuffer buffer(kParts);
    ASSERT_EQ(buffer.ReadFile(linked.c_str(), 1), ERR_OK);
    VREX::CResourceValue* index = nullptr;
    EXPECT_EQ(buffer.GetPartValue(CImageBuffer::PART_SEQUENCE_INDEX, &index), ERR_OK);
    ASSERT_EQ(buffer.ReadFile(linked.c_str(), 2), ERR_OK);
    EXPECT_EQ(buffer.GetPartValue(CImageBuffer::PART_SEQUENCE_INDEX, &index), ERR_OK);
    ASSERT_EQ(buffer.ReadFile(fftest::fixture("big").path.c_str(), 0), ERR_OK);
    // ERR_BAD_PARAMETER is the answer for a part that the buffer does not hold, so here it means
    // that the index is gone.
    EXPECT_EQ(buffer.GetPartValue(CImageBuffer::PART_SEQUENCE_INDEX, &index), ERR_BAD_PARAMETER);
}

// Another file is counted apart from the one the buffer reads: the count is that file's, and the
// sequence index of the image being read stays as it was.
TEST(FffReaderSequences, CountingAnotherFileLeavesTheSequenceIndexOfTheOneBeingRead) {
    const std::string stated = fftest::fixture("linked-101-count-5").path;
    CImageBuffer buffer(kParts);
    ASSERT_EQ(buffer.ReadFile(stated.c_str(), 1), ERR_OK);
    // Gives the size of the index in bytes, or 0 if there is none, so that one comparison covers
    // both its presence and its length.
    auto indexBytes = [&buffer] {
        VREX::CResourceValue* index = nullptr;
        return buffer.GetPartValue(CImageBuffer::PART_SEQUENCE_INDEX, &index) == ERR_OK ? index->GetSize() : 0u;
    };
    // The index holds one 64-bit offset for each stated image: 5 * 8 = 40 bytes.
    ASSERT_EQ(indexBytes(), 5 * sizeof(std::int64_t));
    EXPECT_EQ(buffer.GetNoOfImages(fftest::fixture("linked-101").path.c_str()), 3u);
    EXPECT_EQ(buffer.GetNoOfImages(fftest::fixture("big").path.c_str()), 1u);
    EXPECT_EQ(indexBytes(), 5 * sizeof(std::int64_t));
    EXPECT_EQ(buffer.GetNoOfImages(stated.c_str()), 5u);
    // Reading on by number shows that the index is still usable after other files were counted,
    // and not merely of the right size.
    ASSERT_EQ(buffer.ReadFile(stated.c_str(), 2), ERR_OK);
}

TEST(FffReaderSequences, AppendedImagesAreReadBack) {
    quarn::testing::ScratchDirectory scratch;
    const std::string path = scratch / "three.fff";
    // Each round writes a new buffer with one record to the same path. The first write creates the
    // file, and the next two add an image at its end.
    for (unsigned i = 0; i < 3; ++i) {
        CImageBuffer image(0);
        const std::vector<unsigned char> ir = fftest::pixelRecord(8, 6, 2, fftest::infraredPixels(8, 6, i));
        ASSERT_EQ(image.AddPart(FFF_TAG_PIXELS, 2, ir.data(), static_cast<unsigned>(ir.size()), 101,
                                VREX::CResourceValue::COPY_TYPE_COPY, nullptr, CImageBuffer::WRITE_HINT_NONE),
                  ERR_OK);
        ASSERT_EQ(image.WriteFile(path.c_str(), VREX::OVERWRITE_APPEND), ERR_OK);
    }
    const fftest::CheckResult checked = fftest::checkWithGenerator(path);
    EXPECT_TRUE(checked.errors.empty());
    EXPECT_EQ(checked.images.size(), 3u);
    CImageBuffer buffer(kParts);
    EXPECT_EQ(buffer.GetNoOfImages(path.c_str()), 3u);
    auto expectImage = [&buffer](unsigned i) {
        const std::vector<fftest::Record> records = fftest::recordsOf(buffer);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].bytes, fftest::pixelRecord(8, 6, 2, fftest::infraredPixels(8, 6, i)));
    };
    // Reading backwards shows that each image is found by its number alone. The loop ends on image
    // 0, which is where the kNextImage reads below continue.
    for (unsigned i : {2u, 1u, 0u}) {
        SCOPED_TRACE(i);
        ASSERT_EQ(buffer.ReadFile(path.c_str(), i), ERR_OK);
        expectImage(i);
    }
    for (unsigned i : {1u, 2u}) {
        SCOPED_TRACE(i);
        ASSERT_EQ(buffer.ReadFile(path.c_str(), CFFFfileFormat::kNextImage), ERR_OK);
        expectImage(i);
    }
}

}  // namespace
