// The FFF writer's images, checked by the python3 generator and read back.

#include "legacy/fileformats/CFFFfileFormat.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <charls/charls.h>
#include <gtest/gtest.h>

#include "legacy/fileformats/CImageBuffer.h"
#include "legacy/fileformats/CPixelCompress.h"
#include "legacy/fileformats/detail/FffContainer.h"
#include "legacy/platform/ErrList.h"
#include "tests/legacy/fileformats/FileFormatsTestSupport.h"

namespace {

using VREX::CFFFfileFormat;
using VREX::CImageBuffer;
using VREX::CResourceValue;

// These tests fill a CImageBuffer with records, save it and judge the result twice: the python3
// generator checks the layout, and the reader shows whether the data comes back. Most tests go
// through add, writeBoth, checkWithGenerator and readBack in that order. The buffer's file mode,
// the subtag and the write hint of a part decide whether its pixels are compressed, so they are
// set before the write. Other tests expect a save to fail and check its status, and one drives the
// index builder directly to reach sizes that no test could allocate.
void add(CImageBuffer& buffer, std::uint32_t tag, std::uint16_t subtag, const std::vector<unsigned char>& bytes,
         unsigned revision = 100, CImageBuffer::WRITE_HINT_T hint = CImageBuffer::WRITE_HINT_NONE) {
    ASSERT_EQ(buffer.AddPart(static_cast<FFF_TAG_MAIN_T>(tag), subtag, bytes.data(),
                             static_cast<unsigned>(bytes.size()), revision, CResourceValue::COPY_TYPE_COPY, nullptr,
                             hint),
              ERR_OK);
}

// Writes the buffer to a file and to memory; both must be the same bytes. Returns the file.
std::string writeBoth(const CImageBuffer& buffer, const quarn::testing::ScratchDirectory& scratch) {
    const std::string path = scratch / "written.fff";
    // Replacing is needed because the path is the same for each call with one scratch directory.
    EXPECT_EQ(CFFFfileFormat().WriteFile(buffer, path.c_str(), VREX::OVERWRITE_REPLACE), ERR_OK);
    char* data = nullptr;
    unsigned length = 0;
    EXPECT_EQ(CFFFfileFormat().WriteFile(buffer, &data, length), ERR_OK);
    // The memory writer hands over an array that the caller has to release, and the char[] form of
    // unique_ptr does so with delete[].
    const std::unique_ptr<char[]> owned(data);
    EXPECT_EQ(std::vector<unsigned char>(data, data + length), fftest::readBytes(path));
    return path;
}

std::vector<fftest::Record> readBack(const std::string& path) {
    CImageBuffer buffer(CImageBuffer::READ_FFF_PARTS);
    // An EXPECT, since the ASSERT macros return without a value and so cannot be used in a
    // function that returns one.
    EXPECT_EQ(CFFFfileFormat().ReadFile(buffer, path.c_str(), 0), ERR_OK);
    return fftest::recordsOf(buffer);
}

// Mixes raw pixels, other records, an unknown tag and a pixel tag with an unknown subtag, so that
// one image shows both how subtags are chosen and how records are placed.
TEST(FffWriter, LayoutChecksOutWithTheGenerator) {
    quarn::testing::ScratchDirectory scratch;
    CImageBuffer buffer(0);
    const std::vector<unsigned char> ir = fftest::pixelRecord(8, 6, 2, fftest::infraredPixels(8, 6, 1));
    add(buffer, FFF_TAG_PIXELS, 0, ir, 101);
    add(buffer, FFF_TAG_BASIC_DATA, 0, sitest::patternBytes(2476, 2), 116);
    add(buffer, FFF_TAG_TEXT_COMMENT, 0, {1, 2, 3, 4, 5});
    add(buffer, 0x40, 9, sitest::patternBytes(24, 3), 7);
    add(buffer, FFF_TAG_DIFF_PIXELS, 9, sitest::patternBytes(16, 4));
    const std::string path = writeBoth(buffer, scratch);

    const fftest::CheckResult checked = fftest::checkWithGenerator(path);
    ASSERT_TRUE(checked.errors.empty()) << checked.errors.front();
    ASSERT_EQ(checked.images.size(), 1u);
    const fftest::CheckedImage& image = checked.images[0];
    EXPECT_EQ(image.version, 100u);
    // Five records still get an index of 14 slots, which is the smallest size the tests see.
    EXPECT_EQ(image.indexCount, 14u);
    ASSERT_EQ(image.records.size(), 5u);
    // Raw pixels get subtag 2, other records 1 whatever subtag they carry, and pixels in an
    // unknown encoding keep theirs.
    EXPECT_EQ(image.records[0].subtag, 2u);
    EXPECT_EQ(image.records[1].subtag, 1u);
    // The index states the true size; the padding shows only in the offset of the next record.
    EXPECT_EQ(image.records[2].size, 5u);
    EXPECT_EQ(image.records[3].offset, image.records[2].offset + 8) << "5 bytes take 8";
    EXPECT_EQ(image.records[3].subtag, 1u);
    EXPECT_EQ(image.records[3].revision, 7u);
    EXPECT_EQ(image.records[4].subtag, 9u);
    EXPECT_EQ(readBack(path)[0].bytes, ir);
}

TEST(FffWriter, FifteenRecordsGrowTheIndexToThirtySlots) {
    quarn::testing::ScratchDirectory scratch;
    CImageBuffer buffer(0);
    // One record more than the 14 slots can hold. The sizes run from 10 to 24 bytes, so the
    // padding between the records varies as well.
    for (unsigned i = 0; i < 15; ++i) {
        add(buffer, 0x23, 1, sitest::patternBytes(10 + i, i));
    }
    const fftest::CheckResult checked = fftest::checkWithGenerator(writeBoth(buffer, scratch));
    ASSERT_TRUE(checked.errors.empty()) << checked.errors.front();
    ASSERT_EQ(checked.images.size(), 1u);
    EXPECT_EQ(checked.images[0].indexCount, 30u);
    ASSERT_EQ(checked.images[0].records.size(), 15u);
    // The data begins after the header and the grown index: 64 + 30 * 32 = 1024. An offset
    // computed before the index grew would be 512.
    EXPECT_EQ(checked.images[0].records[0].offset, 1024u);
}

// Offsets and the image length are 32-bit fields: a record that would end past 4 GiB is refused
// before any offset wraps, and the index stays as it was.
TEST(FffWriter, ARecordEndingPastFourGiBIsRefusedWithTheIndexUnchanged) {
    VREX::fff::IndexBuilder index({'F', 'F', 'F', 0}, 100);
    // The data starts at 64 + 14 * 32 = 512, so this record ends at 0xFFFFF200 and leaves 0xE00
    // bytes below 4 GiB.
    ASSERT_EQ(index.AddTag(0x01, 2, 100, 0xFFFFF000u, 0), ERR_OK);
    const std::uint64_t length = index.ImageLength();
    EXPECT_EQ(length, 64u + 14 * 32 + 0xFFFFF000u);
    EXPECT_EQ(index.AddTag(0x0E, 2, 100, 0x1000, 0), ERR_OUT_OF_RANGE);
    EXPECT_EQ(index.ImageLength(), length);
    // A tag of zero marks a free slot, so the refused record has not taken one.
    EXPECT_EQ(index.Slots()[1].tag, 0);
    // 0xFFFFF200 + 0xDFC = 0xFFFFFFFC, which still fits in 32 bits. It also shows that the refusal
    // above did no harm to the builder.
    EXPECT_EQ(index.AddTag(0x0E, 2, 100, 0xDFC, 0), ERR_OK);  // ends exactly at 4 GiB - 4
    EXPECT_EQ(index.Slots()[1].dataOffset, 64u + 14 * 32 + 0xFFFFF000u);
}

// Saves a pixel record, a record without pixels and a map in each compressed mode. The pixels must
// be smaller in the file, and both pixel records must come back byte for byte.
TEST(FffWriter, CompressedModesRoundTripThePixels) {
    struct Case {
        VREX::FILEFORMAT_T mode;
        unsigned subtag;
        unsigned version;
    };
    // PNG pixels are stored with subtag 3 in a version 100 image, JPEG-LS pixels with subtag 4 in
    // a version 101 image.
    const Case cases[] = {{VREX::FILEFORMAT_FFF_PNG, 3, 100}, {VREX::FILEFORMAT_FFF_JLS, 4, 101}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        quarn::testing::ScratchDirectory scratch;
        CImageBuffer buffer(0);
        buffer.AllowRadiometricFormats(true);
        ASSERT_EQ(buffer.SetFileMode(c.mode), ERR_OK);
        const std::vector<unsigned char> ir = fftest::pixelRecord(64, 48, 2, fftest::infraredPixels(64, 48, 4));
        add(buffer, FFF_TAG_PIXELS, 1, ir, 101);
        add(buffer, FFF_TAG_BASIC_DATA, 1, sitest::patternBytes(100, 5), 116);
        // A map whose geometric header is stored big-endian: compressed by the geometry it means
        // (64 x 48, as the codec reads it), its header kept as stored.
        std::vector<unsigned char> bigEndian = fftest::pixelRecord(64, 48, 2, fftest::infraredPixels(64, 48, 5));
        // Swaps the two bytes of the first three 16-bit fields, so that a width of 64 changes from
        // 40 00 to 00 40. The pixels behind the header are left alone.
        for (std::size_t i = 0; i < 6; i += 2) {
            std::swap(bigEndian[i], bigEndian[i + 1]);
        }
        add(buffer, FFF_TAG_MAP_20, 1, bigEndian, 101);
        const std::string path = writeBoth(buffer, scratch);
        const fftest::CheckResult checked = fftest::checkWithGenerator(path);
        ASSERT_TRUE(checked.errors.empty()) << checked.errors.front();
        EXPECT_EQ(checked.images[0].version, c.version);
        EXPECT_EQ(checked.images[0].records[0].subtag, c.subtag);
        EXPECT_LT(checked.images[0].records[0].size, ir.size());
        EXPECT_EQ(checked.images[0].records[1].subtag, 1u) << "only pixel kinds are compressed";
        EXPECT_EQ(checked.images[0].records[2].subtag, c.subtag);
        EXPECT_LT(checked.images[0].records[2].size, bigEndian.size());

        CImageBuffer reread(CImageBuffer::READ_FFF_PARTS);
        ASSERT_EQ(reread.ReadFile(path.c_str(), 0), ERR_OK);
        // The reread buffer was not told any mode; it has to find it from the compressed pixels in
        // the file.
        EXPECT_EQ(reread.GetFileMode(), c.mode);
        const std::vector<fftest::Record> records = fftest::recordsOf(reread);
        ASSERT_EQ(records.size(), 3u);
        EXPECT_EQ(records[0].subtag, 2);
        EXPECT_EQ(records[0].bytes, ir);
        EXPECT_EQ(records[2].subtag, 2);
        // The header must come back in its swapped form: the codec only interprets the geometry
        // and must not rewrite it.
        EXPECT_EQ(records[2].bytes, bigEndian);
    }
}

TEST(FffWriter, PixelsNoCodecCanShrinkAreStoredRaw) {
    for (VREX::FILEFORMAT_T mode : {VREX::FILEFORMAT_FFF_PNG, VREX::FILEFORMAT_FFF_JLS}) {
        SCOPED_TRACE(mode);
        quarn::testing::ScratchDirectory scratch;
        CImageBuffer buffer(0);
        buffer.AllowRadiometricFormats(true);
        ASSERT_EQ(buffer.SetFileMode(mode), ERR_OK);
        // Noise-like bytes give a codec nothing to shorten. The save must still succeed, with the
        // record kept raw under subtag 2 although the mode asks for compression.
        const std::vector<unsigned char> noise = fftest::pixelRecord(32, 32, 2, sitest::patternBytes(32 * 32 * 2, 6));
        add(buffer, FFF_TAG_PIXELS, 1, noise, 101);
        const std::string path = writeBoth(buffer, scratch);
        const fftest::CheckResult checked = fftest::checkWithGenerator(path);
        ASSERT_TRUE(checked.errors.empty());
        EXPECT_EQ(checked.images[0].records[0].subtag, 2u);
        EXPECT_EQ(readBack(path)[0].bytes, noise);
    }
}

TEST(FffWriter, RecordsTheCodecsCannotTakeFailTheSave) {
    struct Case {
        const char* name;
        VREX::FILEFORMAT_T mode;
        unsigned tag;
        std::vector<unsigned char> record;
        unsigned status;
    };
    // The first row has 100 bytes where its header asks for 8 * 8 * 2 = 128. The last two rows
    // hold exactly as many bytes as their headers state, 20 and 8, so there it is the codec that
    // refuses the pixel format.
    const Case cases[] = {
        {"fewer pixels than the header says", VREX::FILEFORMAT_FFF_PNG, FFF_TAG_PIXELS,
         fftest::pixelRecord(8, 8, 2, std::vector<unsigned char>(100, 1)), ERR_CANT_COMPRESS},
        {"shorter than a header", VREX::FILEFORMAT_FFF_JLS, FFF_TAG_PIXELS, {1, 2, 3}, ERR_CANT_COMPRESS},
        // The codec's own status is the save's: libpng's error, and the JPEG coder's "bad data".
        {"five bytes a pixel", VREX::FILEFORMAT_FFF_PNG, FFF_TAG_PIXELS,
         fftest::pixelRecord(2, 2, 5, std::vector<unsigned char>(20, 1)), VREX::CPNGcompress::PNG_LIB_ERROR},
        {"JPEG visual of two bytes a pixel", static_cast<VREX::FILEFORMAT_T>(7), FFF_TAG_VISUAL_PIXELS,
         fftest::pixelRecord(2, 2, 2, std::vector<unsigned char>(8, 1)), ERR_BAD_DATA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CImageBuffer buffer(0);
        buffer.SetFileModeFromRead(c.mode);
        add(buffer, c.tag, 1, c.record, 101);
        char* data = nullptr;
        unsigned length = 0;
        EXPECT_EQ(buffer.WriteBuffer(&data, length), c.status);
        // A failed save hands out no array, so there is nothing for the caller to release.
        EXPECT_EQ(data, nullptr);
    }
}

TEST(FffWriter, VisualRecordsOfJpegModesAreStoredAsJpeg) {
    quarn::testing::ScratchDirectory scratch;
    CImageBuffer buffer(0);
    buffer.SetFileModeFromRead(static_cast<VREX::FILEFORMAT_T>(7));  // FFF with a JPEG visual image
    // A flat grey picture survives JPEG coding exactly.
    const std::vector<unsigned char> visual = fftest::pixelRecord(24, 16, 3, std::vector<unsigned char>(24 * 16 * 3, 128));
    add(buffer, FFF_TAG_VISUAL_PIXELS, 1, visual);
    const std::string path = writeBoth(buffer, scratch);
    const fftest::CheckResult checked = fftest::checkWithGenerator(path);
    ASSERT_TRUE(checked.errors.empty());
    ASSERT_EQ(checked.images[0].records.size(), 1u);
    EXPECT_EQ(checked.images[0].records[0].subtag, 5u);
    const std::vector<fftest::Record> records = readBack(path);
    ASSERT_EQ(records.size(), 1u);
    // The decoded record carries the JPEG reader's header: the size, and the whole picture valid.
    ASSERT_EQ(records[0].bytes.size(), visual.size());
    EXPECT_TRUE(std::equal(visual.begin() + 32, visual.end(), records[0].bytes.begin() + 32));
    // Only the first six bytes are compared, because the reader builds a new header for the
    // decoded picture and the other fields may differ from the ones saved.
    EXPECT_EQ(std::vector<unsigned char>(records[0].bytes.begin(), records[0].bytes.begin() + 6),
              std::vector<unsigned char>(visual.begin(), visual.begin() + 6));

    // A stored JPEG record (subtag 5) is written as it is.
    CImageBuffer stored(0);
    // Pattern bytes are enough here, since a part that already carries subtag 5 is copied and not
    // encoded again.
    add(stored, FFF_TAG_VISUAL_PIXELS, 5, sitest::patternBytes(70, 8));
    char* data = nullptr;
    unsigned length = 0;
    ASSERT_EQ(stored.WriteBuffer(&data, length), ERR_OK);
    delete[] data;
}

// No file mode is set, so the codec can come only from the part itself: hint 1 together with
// subtag 4 asks for JPEG-LS.
TEST(FffWriter, PassThroughHintCompressesWithThePartsOwnCodec) {
    quarn::testing::ScratchDirectory scratch;
    CImageBuffer buffer(0);
    const std::vector<unsigned char> ir = fftest::pixelRecord(32, 24, 2, fftest::infraredPixels(32, 24, 9));
    // The bytes are raw pixels although the subtag says 4, so the writer has to compress them to
    // make the subtag true; reading them back gives the raw pixels again.
    add(buffer, FFF_TAG_PIXELS, 4, ir, 101, static_cast<CImageBuffer::WRITE_HINT_T>(1));
    // Hint 1 on a raw part is not a request for a codec: the part stays raw.
    add(buffer, FFF_TAG_DIFF_PIXELS, 2, ir, 101, static_cast<CImageBuffer::WRITE_HINT_T>(1));
    const std::string path = writeBoth(buffer, scratch);
    const fftest::CheckResult checked = fftest::checkWithGenerator(path);
    ASSERT_TRUE(checked.errors.empty());
    EXPECT_EQ(checked.images[0].records[0].subtag, 4u);
    EXPECT_EQ(checked.images[0].records[1].subtag, 2u);
    const std::vector<fftest::Record> records = readBack(path);
    EXPECT_EQ(records[0].bytes, ir);
    EXPECT_EQ(records[1].bytes, ir);
}

TEST(FffWriter, JpegLsNearPartAllowsAnError) {
    quarn::testing::ScratchDirectory scratch;
    CImageBuffer buffer(0);
    buffer.AllowRadiometricFormats(true);
    ASSERT_EQ(buffer.SetFileMode(VREX::FILEFORMAT_FFF_JLS), ERR_OK);
    // The allowed error travels as a part of the buffer. It steers the coder and must not end up
    // in the file, which is why one record is expected below.
    ASSERT_EQ(buffer.AddPart(CImageBuffer::PART_JPEGLS_NEAR, VREX::CResourceValue(3)), ERR_OK);
    const std::vector<unsigned char> ir = fftest::pixelRecord(64, 48, 2, fftest::infraredPixels(64, 48, 10));
    add(buffer, FFF_TAG_PIXELS, 1, ir, 101);
    const std::vector<fftest::Record> records = readBack(writeBoth(buffer, scratch));
    ASSERT_EQ(records.size(), 1u) << "the allowed error is not a record";
    ASSERT_EQ(records[0].bytes.size(), ir.size());
    int worst = 0;
    // Starts behind the 32-byte header and takes two bytes a pixel, low byte first, to find the
    // largest difference between a saved and a reread value.
    for (std::size_t i = 32; i < ir.size(); i += 2) {
        const int before = ir[i] | (ir[i + 1] << 8);
        const int after = records[0].bytes[i] | (records[0].bytes[i + 1] << 8);
        worst = std::max(worst, std::abs(after - before));
    }
    // An error above 0 proves that the setting reached the coder, as a lossless save would give 0;
    // the upper limit is the 3 that was set.
    EXPECT_GT(worst, 0);
    EXPECT_LE(worst, 3);

    // A negative allowed error reaches the coder, which refuses it: the save fails with its code.
    ASSERT_EQ(buffer.RemovePart(0, true), ERR_OK);
    ASSERT_EQ(buffer.AddPart(CImageBuffer::PART_JPEGLS_NEAR, VREX::CResourceValue(-1)), ERR_OK);
    char* data = nullptr;
    unsigned length = 0;
    // The coder's own error code is passed on as the status of the save, without being turned into
    // one of the ERR_ values.
    EXPECT_EQ(CFFFfileFormat().WriteFile(buffer, &data, length),
              static_cast<unsigned>(charls::jpegls_errc::invalid_argument_near_lossless));
    EXPECT_EQ(data, nullptr);
}

}  // namespace
