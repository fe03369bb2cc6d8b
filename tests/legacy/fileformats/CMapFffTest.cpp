// Pixel maps in FFF images: the map members defined with the file formats.

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/fileformats/CFFFfileFormat.h"
#include "legacy/fileformats/CImageBuffer.h"
#include "legacy/fileformats/FffFormat.h"
#include "legacy/platform/CMap.h"
#include "legacy/platform/ErrList.h"
#include "tests/legacy/fileformats/FileFormatsTestSupport.h"

namespace {

using VREX::CImageBuffer;
using VREX::CMap;


// Both corners are inclusive pixel positions: a map 4 wide starting at 10 is built with right =
// 13, and rectOf(0, 0, 2, 1) covers 3 x 2 = 6 pixels.
VREX::CVrexRect rectOf(int left, int top, int right, int bottom) {
    VREX::CVrexRect rect;
    rect.Set(left, top, right, bottom);
    return rect;
}

// A map at (10, 20), 4 x 3 unless given, with distinct smooth values.
CMap sampleMap(CMap::MAP_TYPE_T type, int width = 4, int height = 3) {
    // The corner is off the origin and left differs from top, so a reader that drops the position
    // or swaps the two coordinates shows up in the rect comparisons.
    CMap map(type, rectOf(10, 20, 10 + width - 1, 20 + height - 1), 6);
    for (int y = 20; y < 20 + height; ++y) {
        for (int x = 10; x < 10 + width; ++x) {
            // Within a row values step by 37 and between rows by 301, so no two pixels are equal
            // at the sizes used here. The first pixel is 1000 + 370 + 6020 = 7390, and the last of
            // a 64 x 48 map is 1000 + 37 * 73 + 301 * 67 = 23868, which still fits 16 bits.
            EXPECT_EQ(map.Set(x, y, static_cast<unsigned short>(1000 + 37 * x + 301 * y)), ERR_OK);
        }
    }
    return map;
}

// Pixels are compared through the CRC rather than one by one. The store format is not compared, so
// callers that care check it themselves. A failed ASSERT leaves this helper but not the calling
// test, which carries on with its next line.
void expectSameValues(const CMap& read, const CMap& written) {
    VREX::CVrexRect a;
    VREX::CVrexRect b;
    read.GetRect(&a);
    written.GetRect(&b);
    ASSERT_EQ(a.left, b.left);
    ASSERT_EQ(a.top, b.top);
    ASSERT_EQ(a.right, b.right);
    ASSERT_EQ(a.bottom, b.bottom);
    EXPECT_EQ(read.GetCRC(), written.GetCRC());
    EXPECT_EQ(read.GetFractionBits(), written.GetFractionBits());
    EXPECT_EQ(read.Type(), written.Type());
}

TEST(CMapFff, RoundTripsThroughFilesAndMemoryInEveryStoreFormat) {
    quarn::testing::ScratchDirectory scratch;
    for (unsigned format : {0u, 1u, 2u}) {
        SCOPED_TRACE(format);
        CMap map = sampleMap(7, 64, 48);  // large enough for the codecs to shrink it
        ASSERT_EQ(map.SetStoreFormat(format), ERR_OK);
        const std::string path = scratch / "map.fff";
        ASSERT_EQ(map.Write(path.c_str()), ERR_OK);
        // The target starts as type 0, so the type 7 that expectSameValues looks for has to come
        // from the image.
        CMap fromFile(0, 0);
        ASSERT_EQ(fromFile.Read(path.c_str()), ERR_OK);
        expectSameValues(fromFile, map);
        EXPECT_EQ(fromFile.GetStoreFormat(), format);

        char* bytes = nullptr;
        unsigned length = 0;
        ASSERT_EQ(map.Write(&bytes, length), ERR_OK);
        // Write hands back a new[] array that the caller must release. Holding it here frees it
        // even when a later ASSERT returns early, and it has to outlive the Read below.
        const std::unique_ptr<char[]> owned(bytes);
        CMap fromMemory(0, 0);
        ASSERT_EQ(fromMemory.Read(bytes, length), ERR_OK);
        expectSameValues(fromMemory, map);
        EXPECT_EQ(fromMemory.GetStoreFormat(), format);
    }
}

TEST(CMapFff, FloatMapKeepsItsValues) {
    CMap map(CMap::kFloatMapType, 0);
    // The six pixels sit in slots 8 to 13, behind eight unset slots that the offset 8 given to
    // SetContent skips. They run from -1.0 to 0.25 in steps of 0.25, all exact in binary, so
    // storing them as floats loses nothing.
    auto* values = new float[8 + 6];
    for (int i = 0; i < 6; ++i) {
        values[8 + i] = 0.25f * static_cast<float>(i) - 1.0f;
    }
    ASSERT_EQ(map.SetContent(rectOf(0, 0, 2, 1), values, 8), ERR_OK);
    char* bytes = nullptr;
    unsigned length = 0;
    ASSERT_EQ(map.Write(&bytes, length), ERR_OK);
    const std::unique_ptr<char[]> owned(bytes);
    CMap read(0, 0);
    ASSERT_EQ(read.Read(bytes, length), ERR_OK);
    EXPECT_EQ(read.Type(), CMap::kFloatMapType);
    double average = 0;
    ASSERT_EQ(read.GetAverage(&average), ERR_OK);
    // The sum 3.75 / 6 - 1 gives -0.375; negative and fractional pixels must both survive for the
    // average to match.
    EXPECT_DOUBLE_EQ(average, (0 + 0.25 + 0.5 + 0.75 + 1.0 + 1.25) / 6 - 1.0);
}

// An FFF image holding one map part whose bytes are given.
std::vector<char> imageWithPart(std::uint32_t tag, const std::vector<unsigned char>& part) {
    // The tag is a bare number and the bytes are not checked against it here, so callers can pair
    // a part with a tag that does not suit it. EXPECT is used because ASSERT cannot return from a
    // function that yields a value.
    CImageBuffer buffer(0);
    EXPECT_EQ(buffer.AddPart(static_cast<FFF_TAG_MAIN_T>(tag), 1, part.data(), static_cast<unsigned>(part.size()), 100,
                             VREX::CResourceValue::COPY_TYPE_COPY, nullptr, CImageBuffer::WRITE_HINT_NONE),
              ERR_OK);
    char* bytes = nullptr;
    unsigned length = 0;
    EXPECT_EQ(buffer.WriteBuffer(&bytes, length), ERR_OK);
    // The image is copied into a vector so the array from WriteBuffer can be released here and
    // callers have nothing to free.
    std::vector<char> image(bytes, bytes + length);
    delete[] bytes;
    return image;
}

// The map part of the sample map, as a writer of the other byte order stores it.
std::vector<unsigned char> bigEndianPart(const CMap& map) {
    char* bytes = nullptr;
    unsigned length = 0;
    CMap copy(map);
    EXPECT_EQ(copy.Write(&bytes, length), ERR_OK);
    // A buffer in this mode takes over the bytes it reads, which is why they are not deleted in
    // this function.
    CImageBuffer buffer(CImageBuffer::READ_FFF_PARTS);
    EXPECT_EQ(VREX::CFFFfileFormat().ReadFile(buffer, bytes, length, 0), ERR_OK);
    std::vector<unsigned char> part = fftest::recordsOf(buffer).at(0).bytes;
    // Each 16-bit unit has its two bytes exchanged: 7390 is 0x1CDE, so its bytes DE 1C become 1C
    // DE. The pair at 28 and 29 stays put because it holds two separate one-byte fields. The
    // exchange is its own inverse, so tests that want this machine's order run the same loop over
    // the result.
    for (std::size_t i = 0; i + 1 < part.size(); i += 2) {
        if (i != 28) {  // stripeFields and fraction are single bytes
            std::swap(part[i], part[i + 1]);
        }
    }
    return part;
}

TEST(CMapFff, PartOfTheOtherByteOrderReadsToTheSameValues) {
    const CMap map = sampleMap(7);
    // Just the part's contents are swapped; the image around it is written by CImageBuffer in the
    // usual way. The reader therefore has to settle the byte order for the part itself.
    const std::vector<char> image = imageWithPart(7, bigEndianPart(map));
    CMap read(0, 0);
    ASSERT_EQ(read.Read(image.data(), static_cast<unsigned>(image.size())), ERR_OK);
    expectSameValues(read, map);
    unsigned short first = 0;
    ASSERT_EQ(read.Get(10, 20, &first), ERR_OK);
    EXPECT_EQ(first, 1000 + 37 * 10 + 301 * 20);
    // Column 9 is one left of the map's first column, so the lookup is refused instead of
    // returning a neighbouring pixel.
    EXPECT_EQ(read.Get(9, 20, &first), ERR_BAD_DATA);
}

TEST(CMapFff, PartWithoutValuesReadsAsAnEmptyMap) {
    std::vector<unsigned char> header = bigEndianPart(sampleMap(7));
    // The part header takes 32 bytes; cutting there drops all pixels.
    header.resize(32);
    for (std::size_t i = 0; i + 1 < header.size(); i += 2) {  // this machine's order
        if (i != 28) {
            std::swap(header[i], header[i + 1]);
        }
    }
    // One dimension is zeroed at a time while the other keeps its value, so either one alone must
    // be enough to make the map empty. With no pixels called for, a bare header has the right size
    // and the read succeeds.
    for (const std::size_t field : {std::size_t{2}, std::size_t{4}}) {  // width, then height 0
        SCOPED_TRACE(field);
        std::vector<unsigned char> part = header;
        part[field] = 0;
        part[field + 1] = 0;
        const std::vector<char> bytes = imageWithPart(7, part);
        CMap map(7, 0);
        EXPECT_EQ(map.Read(bytes.data(), static_cast<unsigned>(bytes.size())), ERR_OK);
        VREX::CVrexRect rect;
        map.GetRect(&rect);
        EXPECT_TRUE(rect.IsEmpty());
        // The position from the header is kept even though the rect has no area.
        EXPECT_EQ(rect.left, 10);
        EXPECT_EQ(rect.top, 20);
        unsigned short value = 0;
        EXPECT_EQ(map.Get(10, 20, &value), ERR_BAD_DATA);
    }
}

TEST(CMapFff, BadPartsAndForeignBytesAreRefused) {
    std::vector<unsigned char> good = bigEndianPart(sampleMap(7));
    for (std::size_t i = 0; i + 1 < good.size(); i += 2) {  // back to this machine's order
        if (i != 28) {
            std::swap(good[i], good[i + 1]);
        }
    }
    std::vector<unsigned char> wrongPixelSize = good;
    wrongPixelSize[0] = 4;  // a 16-bit map type with 4-byte pixels
    std::vector<unsigned char> shortPart = good;
    // The 4 x 3 map of 2-byte pixels needs 24 bytes after the 32-byte header, so one byte less no
    // longer agrees with the stated dimensions.
    shortPart.pop_back();
    std::vector<unsigned char> jpeg(64, 0);
    // FF D8 is the marker that opens a JPEG stream; the rest can stay zero because the format is
    // told from the start.
    jpeg[0] = 0xFF;
    jpeg[1] = 0xD8;
    struct Case {
        const char* name;
        std::vector<char> bytes;
        unsigned status;
    };
    const Case cases[] = {
        {"pixelSize of another type", imageWithPart(7, wrongPixelSize), ERR_BAD_DATA},
        {"size not that of the header", imageWithPart(7, shortPart), ERR_BAD_DATA},
        {"float map of 2-byte pixels", imageWithPart(15, good), ERR_BAD_DATA},
        {"no map tag", imageWithPart(0x23, good), ERR_BAD_PARAMETER},
        {"JPEG bytes", std::vector<char>(jpeg.begin(), jpeg.end()), ERR_UNSUPPORTED_TYPE},
        {"too short to tell", std::vector<char>(10, 'F'), ERR_FILE_TRUNCATED},
        {"unknown bytes", std::vector<char>(64, 'x'), ERR_UNSUPPORTED},
    };
    quarn::testing::ScratchDirectory scratch;
    const std::string path = scratch / "case.fff";
    // The capture has to exist before the reads, since the log lines counted at the end come from
    // inside the loop as well as after it.
    sitest::LogCapture log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Type 5 matches neither of the map tags used in the cases, 7 and 15, so a read that
        // changed the map before failing would be noticed.
        CMap map = sampleMap(5);
        EXPECT_EQ(map.Read(c.bytes.data(), static_cast<unsigned>(c.bytes.size())), c.status);
        EXPECT_EQ(map.Type(), 5u) << "a failed read leaves the map as it was";
        // The same bytes in a file get the same answer.
        fftest::writeBytes(path, std::vector<unsigned char>(c.bytes.begin(), c.bytes.end()));
        EXPECT_EQ(map.Read(path.c_str()), c.status);
        EXPECT_EQ(map.Type(), 5u);
    }
    // Only a path that cannot be read as a file fails the load, with its log line.
    CMap map(7, 0);
    EXPECT_EQ(map.Read("/nonexistent/map.fff"), ERR_BAD_DATA);
    EXPECT_EQ(map.Read(scratch.path().c_str()), ERR_BAD_DATA);
    const auto noTag = sitest::LogCapture::matching({"ULONG VREX::CMap::Read(const VREX::CImageBuffer &)Failed to find map tag"});
    // The case with tag 0x23 is read once from memory and once from the file, and each read logs
    // the line.
    ASSERT_EQ(noTag.size(), 2u);
    EXPECT_EQ(noTag[0].level, 2u);
    const auto noFile = sitest::LogCapture::matching({"ULONG VREX::CMap::Read(const CText &)Failed to load map in file:"});
    // The missing file and the directory give one line each. The cases above that were loaded from
    // a file and then refused must not add to this count.
    ASSERT_EQ(noFile.size(), 2u);
    EXPECT_EQ(noFile[0].text, "ULONG VREX::CMap::Read(const CText &)Failed to load map in file:/nonexistent/map.fff");
    EXPECT_EQ(noFile[0].level, 2u);
    EXPECT_EQ(noFile[1].text, "ULONG VREX::CMap::Read(const CText &)Failed to load map in file:" + scratch.path());
}

TEST(CMapFff, HiddenFirstMapPartFailsTheReadInsteadOfReadingALaterOne) {
    std::vector<unsigned char> part = bigEndianPart(sampleMap(7));
    for (std::size_t i = 0; i + 1 < part.size(); i += 2) {  // back to this machine's order
        if (i != 28) {
            std::swap(part[i], part[i + 1]);
        }
    }
    CImageBuffer buffer(0);
    // Order matters: the part tagged 7 has to come first, so that the one tagged 5 is the later
    // part a wrong search would fall through to. Both carry the same bytes.
    for (const FFF_TAG_MAIN_T tag : {static_cast<FFF_TAG_MAIN_T>(7), static_cast<FFF_TAG_MAIN_T>(5)}) {
        ASSERT_EQ(buffer.AddPart(tag, 1, part.data(), static_cast<unsigned>(part.size()), 100,
                                 VREX::CResourceValue::COPY_TYPE_COPY, nullptr, CImageBuffer::WRITE_HINT_NONE),
                  ERR_OK);
    }
    CMap map(2, 0);
    ASSERT_EQ(buffer.SetVisible(static_cast<FFF_TAG_MAIN_T>(7), false), ERR_OK);
    EXPECT_EQ(map.Read(buffer), ERR_BAD_PARAMETER);
    EXPECT_EQ(map.Type(), 2u) << "the later part is not read";
    // Showing the part again and reading it proves that being hidden was the sole reason for the
    // refusal above.
    ASSERT_EQ(buffer.SetVisible(static_cast<FFF_TAG_MAIN_T>(7), true), ERR_OK);
    EXPECT_EQ(map.Read(buffer), ERR_OK);
    EXPECT_EQ(map.Type(), 7u);
}

TEST(CMapFff, TagConversionsFollowTheTypeTable) {
    // The type to convert is passed as an argument, so the map's own type 7 has no bearing on the
    // results.
    const CMap map(7, 0);
    struct Case {
        CMap::MAP_TYPE_T type;
        unsigned tag;
        unsigned status;
    };
    // Type 32 shares tag 25 with type 25, so the mapping cannot be reversed for it. For the
    // refused types 1 and 8 the tag is still set to the type's own number, and callers must go by
    // the status.
    const Case cases[] = {{2, 2, ERR_OK},   {7, 7, ERR_OK},   {15, 15, ERR_OK},           {25, 25, ERR_OK},
                          {32, 25, ERR_OK}, {1, 1, ERR_BAD_PARAMETER}, {8, 8, ERR_BAD_PARAMETER}};
    sitest::LogCapture log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        FFF_TAG_MAIN_T tag{};
        FFF_MAP_SUBTAG_T subtag{};
        EXPECT_EQ(map.ConvertMapToFFFid(c.type, tag, subtag), c.status);
        EXPECT_EQ(tag, c.tag);
        EXPECT_EQ(subtag, FFF_MAP_SUBTAG_MAP);
    }
    // One line for each of the two refused types.
    EXPECT_EQ(sitest::LogCapture::matching({"Unknow FFFTagid"}).size(), 2u);

    CImageBuffer buffer(0);
    const unsigned char byte = 0;
    buffer.AddPart(FFF_TAG_MAP_24, 1, &byte, 1, 100, VREX::CResourceValue::COPY_TYPE_COPY, nullptr,
                   CImageBuffer::WRITE_HINT_NONE);
    buffer.AddPart(FFF_TAG_BASIC_DATA, 1, &byte, 1, 100, VREX::CResourceValue::COPY_TYPE_COPY, nullptr,
                   CImageBuffer::WRITE_HINT_NONE);
    CMap probe(0, 0);
    CMap::MAP_TYPE_T type = 0;
    // The second argument is the part's index in the buffer: 0 is the map part, 1 the basic-data
    // part. A one-byte payload is accepted, so the answer rests on the tag and not on the
    // contents.
    EXPECT_EQ(probe.ConvertFFFTagIdToMapId(buffer, 0, type), ERR_OK);
    EXPECT_EQ(type, 24u);
    EXPECT_EQ(probe.ConvertFFFTagIdToMapId(buffer, 1, type), ERR_BAD_PARAMETER);
    // A refused tag overwrites the earlier 24 with 1, so the output is not left as it was.
    EXPECT_EQ(type, 1u);
}

TEST(CMapFff, WritingNeedsDataAndAFileTag) {
    quarn::testing::ScratchDirectory scratch;
    CMap empty(7, 0);
    EXPECT_EQ(empty.Write((scratch / "empty.fff").c_str()), ERR_OUT_OF_MEMORY);
    CMap untagged = sampleMap(8);
    // Type 8 is one that ConvertMapToFFFid refuses, and a file cannot be written without a tag.
    EXPECT_EQ(untagged.Write((scratch / "eight.fff").c_str()), ERR_BAD_PARAMETER);
    char* bytes = nullptr;
    unsigned length = 0;
    ASSERT_EQ(untagged.Write(&bytes, length), ERR_OK) << "memory images carry the type's own number";
    delete[] bytes;
    // Type 32 in memory takes tag 25, as in files: its own number is the basic-data record's tag.
    CMap type32 = sampleMap(32);
    ASSERT_EQ(type32.Write(&bytes, length), ERR_OK);
    CImageBuffer written(CImageBuffer::READ_FFF_PARTS);  // takes the bytes over
    ASSERT_EQ(VREX::CFFFfileFormat().ReadFile(written, bytes, length, 0), ERR_OK);
    ASSERT_EQ(fftest::recordsOf(written).size(), 1u);
    EXPECT_EQ(fftest::recordsOf(written)[0].tag, static_cast<std::uint32_t>(FFF_TAG_MAP_25));
    CMap read(0, 0);
    // The bytes now belong to the buffer above, which is still in scope, so they can be read again
    // here and must not be deleted.
    ASSERT_EQ(read.Read(bytes, length), ERR_OK);
    // The type comes back as 25, not 32, because the image holds just the shared tag; the CRC
    // shows that the pixels are unchanged.
    EXPECT_EQ(read.Type(), 25u);
    EXPECT_EQ(read.GetCRC(), type32.GetCRC());

    // The part's header holds unsigned 16-bit coordinates: a map outside them is refused, not
    // written at a wrapped place.
    for (const VREX::CVrexRect& rect : {rectOf(-1, 0, 2, 0), rectOf(65535, 0, 65536, 0)}) {
        // Each rect has one edge just out of range: in 16 bits -1 would wrap to 65535 and 65536 to
        // 0. The left edge 65535 of the second rect is itself still valid.
        CMap outside(7, rect, 0);
        // The map is given data so that the refusal is about its position and not the
        // ERR_OUT_OF_MEMORY that an empty map gets.
        ASSERT_EQ(outside.Fill(1), ERR_OK);
        // The pointer still holds the previous image's address, so it is cleared to let the check
        // below show that a refused write returns no array.
        bytes = nullptr;
        EXPECT_EQ(outside.Write(&bytes, length), ERR_BAD_DATA);
        EXPECT_EQ(bytes, nullptr);
        EXPECT_EQ(outside.Write((scratch / "outside.fff").c_str()), ERR_BAD_DATA);
        // The refusal has to come before the file is created, leaving nothing behind on disk.
        EXPECT_FALSE(std::filesystem::exists(scratch / "outside.fff"));
    }
}

}  // namespace
