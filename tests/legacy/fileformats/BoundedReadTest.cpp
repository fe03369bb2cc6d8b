// Hostile images whose reading must stay bounded by their size: entries that alias one
// compressed record, JPEG records nested in FFF images nested in JPEGs, and images that would
// need more decodes or bytes than their input earns.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/fileformats/CFFFfileFormat.h"
#include "legacy/fileformats/CImageBuffer.h"
#include "legacy/fileformats/CJPEGfileFormat.h"
#include "legacy/fileformats/FffFormat.h"
#include "legacy/platform/ErrList.h"
#include "legacy/platform/GeometricInfo.h"
#include "tests/legacy/fileformats/FileFormatsTestSupport.h"
#include "tests/legacy/fileformats/JpegTestSupport.h"
#include "tests/support/SysLogCapture.h"

namespace {

using jpegtest::Bytes;
using VREX::CFFFfileFormat;
using VREX::CImageBuffer;

constexpr unsigned kBoundedReadFlags = CImageBuffer::READ_FFF_PARTS | CImageBuffer::READ_TAG_LIST;

// A hang guard, not a measure of speed: an unloaded run takes milliseconds.
constexpr std::chrono::seconds kHangGuard{60};

// Runs the read on a thread of its own; a read still running at the guard ends the test
// program, since a thread cannot be stopped.
template <typename Read>
unsigned readWithinHangGuard(Read read) {
    std::future<unsigned> result = std::async(std::launch::async, read);
    if (result.wait_for(kHangGuard) != std::future_status::ready) {
        std::fprintf(stderr, "the read did not end within %lld s\n", static_cast<long long>(kHangGuard.count()));
        std::fflush(stderr);
        std::_Exit(1);
    }
    return result.get();
}

unsigned boundedReadMemory(CImageBuffer& buffer, const Bytes& bytes) {
    char* copy = new char[bytes.size()];
    std::memcpy(copy, bytes.data(), bytes.size());
    return CFFFfileFormat().ReadFile(buffer, copy, static_cast<unsigned>(bytes.size()), 0);
}

unsigned boundedReadFile(CImageBuffer& buffer, const std::string& path) {
    return CFFFfileFormat().ReadFile(buffer, path.c_str(), 0);
}

std::size_t linesContaining(const std::vector<std::string>& lines, const std::string& text) {
    std::size_t count = 0;
    for (const std::string& line : lines) {
        count += line.find(text) != std::string::npos ? 1 : 0;
    }
    return count;
}

std::uint64_t deliveredBytes(const CImageBuffer& buffer) {
    std::uint64_t total = 0;
    for (const fftest::Record& record : fftest::recordsOf(buffer)) {
        total += record.bytes.size();
    }
    return total;
}

// A little-endian FFF image without checksums whose `count` entries all name one record.
Bytes aliasedFff(const Bytes& record, unsigned count, std::uint16_t tag, std::uint16_t subtag) {
    tagVREXFILEHEAD header{};
    std::memcpy(header.fileId, "FFF", 4);
    header.version = 100;
    header.indexOffset = sizeof header;
    header.indexCount = count;
    header.nextId = 2;
    header.swapPattern = 1;
    const std::uint32_t recordOffset = static_cast<std::uint32_t>(sizeof header + count * sizeof(tagVREXFILEINDEX));
    header.imageLength = static_cast<std::uint32_t>(recordOffset + record.size());
    tagVREXFILEINDEX entry{};
    entry.tag = tag;
    entry.subtag = subtag;
    entry.revision = 100;
    entry.id = 1;
    entry.dataOffset = recordOffset;
    entry.dataSize = static_cast<std::uint32_t>(record.size());
    Bytes image(reinterpret_cast<const unsigned char*>(&header),
                reinterpret_cast<const unsigned char*>(&header) + sizeof header);
    for (unsigned i = 0; i < count; ++i) {
        image.insert(image.end(), reinterpret_cast<const unsigned char*>(&entry),
                     reinterpret_cast<const unsigned char*>(&entry) + sizeof entry);
    }
    image.insert(image.end(), record.begin(), record.end());
    return image;
}

// A visual record stored as JPEG: the geometric header of 32 x 24 three-byte pixels and the JPEG.
Bytes jpegRecord(const Bytes& jpeg) {
    GEOMETRIC_INFO_T header{};
    header.pixelSize = 3;
    header.imageWidth = 32;
    header.imageHeight = 24;
    header.lastValidX = 31;
    header.lastValidY = 23;
    Bytes record(reinterpret_cast<const unsigned char*>(&header),
                 reinterpret_cast<const unsigned char*>(&header) + sizeof header);
    record.insert(record.end(), jpeg.begin(), jpeg.end());
    return record;
}

// A JPEG carrying the FFF image in one "VREX" chunk.
Bytes jpegCarrying(const Bytes& fff) {
    Bytes chunk = {'V', 'R', 'E', 'X', 0, VREX::CJPEGfileFormat::kChunkVersion, 0, 0};
    chunk.insert(chunk.end(), fff.begin(), fff.end());
    return jpegtest::encode(jpegtest::scene(32, 24), 32, 24, 75, {jpegtest::Marker{JPEG_APP0 + 1, chunk}});
}

TEST(BoundedRead, EntriesNamingOneCompressedRecordDecodeItOnce) {
    // 100 entries name one 8 kB PNG of 2000 x 2000 16-bit pixels: 800 MB if each were decoded.
    const fftest::Fixture& image = fftest::fixture("aliased-png");
    for (const bool fromFile : {true, false}) {
        SCOPED_TRACE(fromFile ? "file" : "memory");
        quarn::testing::SysLogCapture log;
        CImageBuffer buffer(kBoundedReadFlags);
        const auto read = [&] {
            return fromFile ? boundedReadFile(buffer, image.path)
                            : boundedReadMemory(buffer, fftest::readBytes(image.path));
        };
        ASSERT_EQ(readWithinHangGuard(read), ERR_OK);
        const std::vector<fftest::Record> records = fftest::recordsOf(buffer);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].subtag, FFF_PIXELS_SUBTAG_RAW);
        EXPECT_EQ(records[0].bytes.size(), 32u + 2000u * 2000u * 2u);
        EXPECT_LE(deliveredBytes(buffer), std::uint64_t{64} << 20);
        EXPECT_EQ(fftest::tagListOf(buffer).size(), 1u);
        EXPECT_EQ(linesContaining(log.texts(), "names bytes decoded for another entry"), 99u);
    }
}

TEST(BoundedRead, NestedJpegRecordsAreDecodedOncePerLevel) {
    // Five levels of 40 entries that all name one JPEG record whose JPEG carries the next
    // level's FFF: 40 + 40^2 + 40^3 + 40^4 decodes if every entry were decoded. Below the top,
    // the records are difference pixels, so that the JPEG carrying them is no radiometric
    // image and its own picture is decoded.
    constexpr unsigned kEntries = 40;
    Bytes fff = aliasedFff(jpegRecord(jpegtest::encode(jpegtest::scene(32, 24), 32, 24)), kEntries,
                           FFF_TAG_DIFF_PIXELS, FFF_PIXELS_SUBTAG_JPEG);
    for (int level = 0; level < 4; ++level) {
        const FFF_TAG_MAIN_T tag = level < 3 ? FFF_TAG_DIFF_PIXELS : FFF_TAG_VISUAL_PIXELS;
        fff = aliasedFff(jpegRecord(jpegCarrying(fff)), kEntries, static_cast<std::uint16_t>(tag),
                         FFF_PIXELS_SUBTAG_JPEG);
    }
    ASSERT_LT(fff.size(), 20000u);
    quarn::testing::SysLogCapture log;
    CImageBuffer buffer(kBoundedReadFlags);
    ASSERT_EQ(readWithinHangGuard([&] { return boundedReadMemory(buffer, fff); }), ERR_OK);
    const std::vector<fftest::Record> records = fftest::recordsOf(buffer);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].subtag, FFF_PIXELS_SUBTAG_RAW);
    EXPECT_EQ(records[0].bytes.size(), 32u + 32u * 24u * 3u);
    // Each level's image is read once, and its other 39 entries are left out.
    const std::size_t leftOut = linesContaining(log.texts(), "names bytes decoded for another entry");
    EXPECT_EQ(leftOut % (kEntries - 1), 0u);
    EXPECT_GE(leftOut, 4u * (kEntries - 1));
    EXPECT_LE(leftOut, 5u * (kEntries - 1));
}

TEST(BoundedRead, ReadsThatOutgrowTheirInputAreRefusedNamingTheBudget) {
    struct Case {
        const char* fixture;
        const char* budget;
    };
    // 200 distinct small PNG records in 33 kB; 3000 entries naming one raw 64 kB record in
    // 160 kB (copied from the file once per entry).
    const Case cases[] = {{"many-png", "over its decode budget"}, {"aliased-raw", "over its byte budget"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        quarn::testing::SysLogCapture log;
        CImageBuffer buffer(kBoundedReadFlags);
        EXPECT_EQ(readWithinHangGuard([&] { return boundedReadFile(buffer, fftest::fixture(c.fixture).path); }),
                  ERR_OUT_OF_RANGE);
        EXPECT_TRUE(fftest::recordsOf(buffer).empty()) << "a failed read delivers no record";
        EXPECT_EQ(linesContaining(log.texts(), c.budget), 1u);
    }
    // Read from memory, the raw records are referenced, not copied: nothing to refuse.
    CImageBuffer buffer(kBoundedReadFlags);
    EXPECT_EQ(boundedReadMemory(buffer, fftest::readBytes(fftest::fixture("aliased-raw").path)), ERR_OK);
    EXPECT_EQ(fftest::tagListOf(buffer).size(), 3000u);
}

}  // namespace
