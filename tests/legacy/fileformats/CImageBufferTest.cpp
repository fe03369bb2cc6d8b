/*
 * Checks CImageBuffer as the owner of an image's parts: an ordered list of typed, tagged values
 * that can be added, hidden, found, walked and removed. Other tests cover the settings around that
 * list: the file mode and which modes are allowed, the path and name, desired pixel sizes, and the
 * test patterns built from those sizes. Reads and writes go through real files and memory blocks
 * to show when a format is detected anew and who owns the bytes afterwards. Many tests give each
 * record its own size or revision, so that the record found can be recognised by that number.
 */
#include "legacy/fileformats/CImageBuffer.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/fileformats/CFFFfileFormat.h"
#include "legacy/fileformats/CFileFormat.h"
#include "legacy/platform/ErrList.h"
#include "legacy/platform/GeometricInfo.h"
#include "tests/support/ScratchDirectory.h"

namespace VREX {

// Lets the tests set the path as a successful read or write does.
struct CImageBufferTestAccess {
    static void setPath(CImageBuffer& buffer, const char* path) { buffer.SetPath(path); }
};

}  // namespace VREX

namespace {

using VREX::CImageBuffer;
using VREX::CResourceValue;

// Tests pass a smaller size to store only the first bytes, which gives each record a length it can
// be told apart by.
const unsigned char kBytes[] = {1, 2, 3, 4, 5};

// Adds an FFF record with subtag 1 and no release function. By default the bytes are copied, so
// the caller's array need not outlive the buffer.
unsigned int addFff(CImageBuffer& buffer, FFF_TAG_MAIN_T tag, const unsigned char* data = kBytes,
                    unsigned int size = sizeof(kBytes), unsigned int revision = 100,
                    CResourceValue::COPY_TYPE_T copy = CResourceValue::COPY_TYPE_COPY) {
    return buffer.AddPart(tag, 1, data, size, revision, copy, nullptr, CImageBuffer::WRITE_HINT_NONE);
}

std::vector<std::string> supportedNames(const CImageBuffer& buffer) {
    const char* const* names = nullptr;
    EXPECT_EQ(buffer.GetSupportedFileModes(&names), ERR_OK);
    std::vector<std::string> out;
    // The list ends with a null entry. If the call failed, names is still null and the loop is
    // skipped, since EXPECT does not leave the function.
    for (; names != nullptr && *names != nullptr; ++names) {
        out.emplace_back(*names);
    }
    return out;
}

TEST(CImageBufferFileModes, FreshBufferAllowsOnlyJpegWithoutInfrared) {
    CImageBuffer buffer(0);
    // The initial mode is FFF although FFF is not in the allowed list; permission is checked when
    // a mode is set, not on the starting value.
    EXPECT_EQ(buffer.GetFileMode(), VREX::FILEFORMAT_FFF);
    EXPECT_EQ(supportedNames(buffer), std::vector<std::string>{"JPEG_no_IR"});

    struct Case {
        const char* name;
        // A plain function pointer lets one table hold calls to different overloads; the lambdas
        // convert to it because they capture nothing.
        unsigned int (*set)(CImageBuffer&);
        unsigned int status;
    };
    // Two refusals are told apart: a mode that is known but not allowed gives
    // ERR_UNSUPPORTED_TYPE, and a name that is not found gives ERR_LOOKUP_FAILED. Names are
    // case-sensitive, so "jpeg_no_ir" is not found. The number 7 gives a different status in
    // SetFileMode than in AllowFormat.
    const Case cases[] = {
        {"26", [](CImageBuffer& b) { return b.SetFileMode(VREX::FILEFORMAT_PNG); }, ERR_UNSUPPORTED_TYPE},
        {"1", [](CImageBuffer& b) { return b.SetFileMode(VREX::FILEFORMAT_FFF); }, ERR_UNSUPPORTED_TYPE},
        {"7 (no row)", [](CImageBuffer& b) { return b.SetFileMode(static_cast<VREX::FILEFORMAT_T>(7)); },
         ERR_UNSUPPORTED_TYPE},
        {"\"JPEG\"", [](CImageBuffer& b) { return b.SetFileMode("JPEG"); }, ERR_UNSUPPORTED_TYPE},
        {"\"jpeg_no_ir\"", [](CImageBuffer& b) { return b.SetFileMode("jpeg_no_ir"); }, ERR_LOOKUP_FAILED},
        {"null name", [](CImageBuffer& b) { return b.SetFileMode(static_cast<const char*>(nullptr)); },
         ERR_LOOKUP_FAILED},
        {"AllowFormat(7)", [](CImageBuffer& b) { return b.AllowFormat(static_cast<VREX::FILEFORMAT_T>(7), true); },
         ERR_LOOKUP_FAILED},
        {"13", [](CImageBuffer& b) { return b.SetFileMode(VREX::FILEFORMAT_JPEG_NO_IR); }, ERR_OK},
    };
    // All cases act on one buffer in turn. The single accepted call comes last, so the mode
    // checked below is its result.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.set(buffer), c.status);
    }
    EXPECT_EQ(buffer.GetFileMode(), VREX::FILEFORMAT_JPEG_NO_IR);
    const char* name = nullptr;
    EXPECT_EQ(buffer.GetFileMode(&name), ERR_OK);
    EXPECT_STREQ(name, "JPEG_no_IR");
}

TEST(CImageBufferFileModes, AllowingRadiometricFormatsListsEveryRowOfAnAllowedValue) {
    CImageBuffer buffer(0);
    EXPECT_EQ(buffer.AllowRadiometricFormats(true), ERR_OK);
    const std::vector<std::string> expected = {"FFF",        "FFF+PNG",        "FFF+JLS", "FFF_no_pixels",
                                               "FFF_seq",    "FFF_append",     "JPEG",    "JPEG+PNG",
                                               "JPEG_no_IR", "JPEG_no_pixels", "AFF",     "JPEG_panorama"};
    // Permission is kept per value while the list is made per row, so several names can share one
    // value. FFF_seq is listed as its own name, yet setting it below gives plain FILEFORMAT_FFF.
    EXPECT_EQ(supportedNames(buffer), expected);
    EXPECT_EQ(buffer.SetFileMode("FFF_seq"), ERR_OK);
    EXPECT_EQ(buffer.GetFileMode(), VREX::FILEFORMAT_FFF);
    EXPECT_EQ(buffer.AllowFormat(VREX::FILEFORMAT_JPEG_NO_IR, false), ERR_OK);
    EXPECT_FALSE(buffer.IsFormatAllowed(VREX::FILEFORMAT_JPEG_NO_IR));
    // A number far outside the known formats must be answered with false, not looked up out of
    // bounds.
    EXPECT_FALSE(buffer.IsFormatAllowed(static_cast<VREX::FILEFORMAT_T>(1000)));
}

TEST(CImageBufferFileModes, NamesComeFromTheFirstRowOfAValue) {
    EXPECT_STREQ(CImageBuffer::GetFileModeName(VREX::FILEFORMAT_JPEG_VISUAL), "JPEG_visual");
    EXPECT_STREQ(CImageBuffer::GetFileModeName(VREX::FILEFORMAT_PNG_NO_IR), "PNG_no_IR");
    EXPECT_STREQ(CImageBuffer::GetFileModeName(static_cast<VREX::FILEFORMAT_T>(7)), "Unknown");
    EXPECT_STREQ(CImageBuffer::GetFileModeName(VREX::FILEFORMAT_NONE), "Unknown");
}

// The string belongs to the class, not to a buffer. Creating another buffer must not put the
// default back over a value already set. The default check has to run before any SetVersionString
// in the process, and the changed value stays in place for tests that run later.
TEST(CImageBuffer, VersionStringIsSharedAndDefaultedOnce) {
    { CImageBuffer first(0); }
    EXPECT_STREQ(CImageBuffer::GetVersionString().AsChar(), "Common_fileformat");
    CImageBuffer::SetVersionString("Calvora 1.0");
    CImageBuffer second(0);
    EXPECT_STREQ(CImageBuffer::GetVersionString().AsChar(), "Calvora 1.0");
}

TEST(CImageBuffer, NameIsTakenFromTheLastSeparatorOfThePath) {
    struct Case {
        const char* path;
        const char* name;
    };
    // The name keeps its leading separator, as in "\\ir.jpg" and "/ir.fff". A path without a
    // separator is its own name.
    const Case cases[] = {
        {"C:\\images\\ir.jpg", "\\ir.jpg"},
        {"C:\\images\\sub/ir.jpg", "\\sub/ir.jpg"},  // a backslash wins over a later slash
        {"/tmp/images/ir.fff", "/ir.fff"},
        {"ir.fff", "ir.fff"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        CImageBuffer buffer(0);
        VREX::CImageBufferTestAccess::setPath(buffer, c.path);
        EXPECT_STREQ(buffer.GetPath().AsChar(), c.path);
        EXPECT_STREQ(buffer.GetName().AsChar(), c.name);
    }
    CImageBuffer buffer(0);
    VREX::CImageBufferTestAccess::setPath(buffer, "/a/b.fff");
    buffer.SetName("other");
    // Setting a name by itself clears the path, so the two cannot describe different files.
    EXPECT_STREQ(buffer.GetPath().AsChar(), "");
}

TEST(CImageBuffer, FileTransfersGoThroughTheDetectedFormat) {
    CImageBuffer buffer(CImageBuffer::READ_FFF_PARTS);
    EXPECT_EQ(buffer.ReadFile("/nonexistent/x.fff", 0), ERR_CANT_OPEN_FILE_FOR_READING);
    EXPECT_EQ(buffer.GetNoOfImages("/nonexistent/x.fff"), 0u);
    // Too short to detect: the bytes stay the caller's.
    EXPECT_EQ(buffer.ReadBuffer("FFF", 3, 0), ERR_FILE_TRUNCATED);
    // Exactly 64 bytes, the least that detection accepts, with a JPEG start and nothing decodable
    // after it. Detection succeeds and the decoding then fails.
    std::vector<char> jpeg(64, 0);
    jpeg[0] = static_cast<char>(0xFF);
    jpeg[1] = static_cast<char>(0xD8);
    // The mask drops the low 12 bits, so any error of the JPEG library group matches whatever its
    // detail. The vector still owns its bytes, so the failed read must not take them over.
    EXPECT_EQ(buffer.ReadBuffer(jpeg.data(), 64, 0) & 0xFFFFF000u, ERR_JPEG_LIB);
    // The mode follows the detected format even though the read failed.
    EXPECT_EQ(buffer.GetFileMode(), VREX::FILEFORMAT_JPEG);

    // An FFF image made in memory and read back from it; the block passes to the buffer.
    CImageBuffer source(0);
    ASSERT_EQ(addFff(source, FFF_TAG_TEXT_COMMENT), ERR_OK);
    char* data = nullptr;
    unsigned int size = 0;
    ASSERT_EQ(source.WriteBuffer(&data, size), ERR_OK);
    // No delete[] follows for data: after a successful read the buffer is responsible for the
    // block. A failed read would leave it with the test.
    ASSERT_EQ(buffer.ReadBuffer(data, size, 0), ERR_OK);
    EXPECT_STREQ(buffer.GetPath().AsChar(), "<memory>");
    EXPECT_STREQ(buffer.GetName().AsChar(), "<memory>");
    // The block itself is kept as part 0, which moves the comment record to index 1.
    EXPECT_EQ(buffer.GetPartType(0), CImageBuffer::PART_FILE_IMAGE);
    EXPECT_EQ(buffer.GetPartTag(1), FFF_TAG_TEXT_COMMENT);

    // The array is always a new one: whatever the pointer held is not taken for an array, also
    // where the format (JPEG here) could write into a caller's array.
    CImageBuffer visual(0);
    CImageBuffer::PIXEL_PROPERTIES_T properties;
    // The rectangle's right and bottom are inclusive, so 0..15 by 0..7 asks for 16 x 8 pixels.
    properties.rect.Set(0, 0, 15, 7);
    ASSERT_EQ(visual.SetDesiredPixelProperties(CImageBuffer::PART_VISUAL_IMAGE, properties), ERR_OK);
    ASSERT_EQ(visual.AddTestPattern(CImageBuffer::TEST_PATTERN_VISUAL_COLOR), ERR_OK);
    // A pointer and a size that look like a usable caller's array. WriteBuffer must replace the
    // pointer instead of writing JPEG data into these 4 bytes.
    char stale[4] = {};
    char* written = stale;
    unsigned int writtenSize = sizeof(stale);
    ASSERT_EQ(visual.WriteBuffer(&written, writtenSize), ERR_OK);
    const std::unique_ptr<char[]> owned(written);
    EXPECT_NE(written, stale);
    ASSERT_GT(writtenSize, 2u);
    EXPECT_EQ(static_cast<unsigned char>(written[0]), 0xFFu);
    EXPECT_EQ(static_cast<unsigned char>(written[1]), 0xD8u);
}

// The bytes of an FFF image holding one text-comment record with the given content.
std::string fffImage(const std::vector<unsigned char>& content) {
    CImageBuffer source(0);
    EXPECT_EQ(addFff(source, FFF_TAG_TEXT_COMMENT, content.data(), static_cast<unsigned int>(content.size())), ERR_OK);
    char* data = nullptr;
    unsigned int size = 0;
    EXPECT_EQ(source.WriteBuffer(&data, size), ERR_OK);
    // WriteBuffer leaves its array to the caller. The string is built with an explicit size
    // because the image contains zero bytes.
    const std::unique_ptr<char[]> owned(data);
    return std::string(data, size);
}

void writeBytes(const std::string& path, const std::string& bytes) {
    // The stream is a temporary, so it is flushed and closed at the end of the statement and the
    // file is complete before the next read.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Gives the content of the first text-comment record as a copy. A missing record and an empty one
// both give an empty vector, so callers compare with non-empty content.
std::vector<unsigned char> textComment(CImageBuffer& buffer) {
    CResourceValue* value = nullptr;
    if (buffer.GetPartValue(FFF_TAG_TEXT_COMMENT, &value, nullptr) != ERR_OK || value == nullptr) {
        return {};
    }
    char* bytes = nullptr;
    unsigned int length = 0;
    unsigned int revision = 0;
    if (value->GetTransparent(&bytes, length, revision, CResourceValue::COPY_TYPE_COPY) != ERR_OK) {
        return {};
    }
    const std::unique_ptr<char[]> owned(bytes);
    return std::vector<unsigned char>(bytes, bytes + length);
}

// A read of a path is fresh (the format detected anew, the path taken on success) when the path
// is not the buffer's, also after a failed read of the same path, and when the cached reader
// was made for another path, as after a write to a new path.
TEST(CImageBuffer, AReadIsFreshForAPathThatIsNotTheBuffersOrTheReaders) {
    quarn::testing::ScratchDirectory folder;
    const std::string x = folder / "x.fff";
    const std::string y = folder / "y.fff";
    const std::string sound = fffImage({1, 2, 3, 4});
    CImageBuffer buffer(CImageBuffer::READ_FFF_PARTS);

    // The index still promises 4 content bytes but only 2 are left. The read must fail and leave
    // the path empty, so that the next read of x counts as a new one.
    writeBytes(x, sound.substr(0, sound.size() - 2));  // the record runs past the end
    EXPECT_NE(buffer.ReadFile(x.c_str(), 0), ERR_OK);
    EXPECT_STREQ(buffer.GetPath().AsChar(), "");
    writeBytes(x, sound);
    ASSERT_EQ(buffer.ReadFile(x.c_str(), 0), ERR_OK);
    EXPECT_STREQ(buffer.GetPath().AsChar(), x.c_str());
    EXPECT_STREQ(buffer.GetName().AsChar(), "/x.fff");

    // y (FFF) read, then a JPEG written to x, then x read: the FFF reader cached for y must not
    // be asked to read the JPEG.
    writeBytes(y, fffImage({9, 8, 7}));
    ASSERT_EQ(buffer.ReadFile(y.c_str(), 0), ERR_OK);
    EXPECT_EQ(textComment(buffer), (std::vector<unsigned char>{9, 8, 7}));
    // Empties the list, the sequence index included, so that the test pattern added below is the
    // only part written to x.
    buffer.RemoveParts(false);
    CImageBuffer::PIXEL_PROPERTIES_T size;
    size.rect.Set(0, 0, 15, 7);  // 16 x 8
    ASSERT_EQ(buffer.SetDesiredPixelProperties(CImageBuffer::PART_VISUAL_IMAGE, size), ERR_OK);
    ASSERT_EQ(buffer.AddTestPattern(CImageBuffer::TEST_PATTERN_VISUAL_BLACK), ERR_OK);  // file mode JPEG
    ASSERT_EQ(buffer.WriteFile(x.c_str(), VREX::OVERWRITE_REPLACE), ERR_OK);
    EXPECT_STREQ(buffer.GetPath().AsChar(), x.c_str());
    // The write has already made x the buffer's path, so comparing paths with the buffer alone
    // would call this a repeated read. Only the path the cached reader was made for, y, shows that
    // the format must be detected again.
    ASSERT_EQ(buffer.ReadFile(x.c_str(), 0), ERR_OK);
    EXPECT_EQ(buffer.GetFileMode(), VREX::FILEFORMAT_JPEG);
}

TEST(CImageBufferParts, InvisiblePartsAreSkippedAndHideLaterMatches) {
    CImageBuffer buffer(0);
    CResourceValue* value = nullptr;
    // An empty list gives ERR_BAD_POINTER, while a filled list without a match gives
    // ERR_BAD_PARAMETER further down. Removing from an empty list is no error at all.
    EXPECT_EQ(buffer.GetPartValue(FFF_TAG_PIXELS, &value), ERR_BAD_POINTER);
    EXPECT_EQ(buffer.GetPartValue(0u, &value), ERR_BAD_POINTER);
    EXPECT_EQ(buffer.RemovePart(FFF_TAG_PIXELS, true), ERR_OK);  // empty list

    ASSERT_EQ(addFff(buffer, FFF_TAG_PIXELS, kBytes, 5, 101), ERR_OK);
    ASSERT_EQ(addFff(buffer, FFF_TAG_BASIC_DATA, kBytes, 3), ERR_OK);
    ASSERT_EQ(addFff(buffer, FFF_TAG_PIXELS, kBytes, 4, 102), ERR_OK);
    // Only the first record with this tag is hidden; the one of revision 102 stays visible.
    ASSERT_EQ(buffer.SetVisible(FFF_TAG_PIXELS, false), ERR_OK);

    // Counts, sizes and indexes leave the hidden record out: two parts remain, with 3 + 4 = 7
    // bytes, and index 0 is the second node of the list.
    EXPECT_EQ(buffer.GetNumParts(), 2u);
    EXPECT_EQ(buffer.GetPartsSize(), 7u);
    EXPECT_EQ(buffer.GetPartTag(0), FFF_TAG_BASIC_DATA);
    EXPECT_EQ(buffer.GetPartTag(1), FFF_TAG_PIXELS);
    EXPECT_EQ(buffer.GetPartTag(2), 0u);
    EXPECT_EQ(buffer.GetPartType(2), CImageBuffer::PART_NONE);
    EXPECT_EQ(buffer.GetPartValue(2u, &value), ERR_BAD_POINTER);
    // The first record of tag 1 is hidden: keyed access stops there.
    EXPECT_EQ(buffer.GetPartValue(FFF_TAG_PIXELS, &value), ERR_BAD_PARAMETER);
    // Removal by tag stops at the hidden record as well; it neither removes that one nor goes on
    // to the visible record behind it.
    EXPECT_EQ(buffer.RemovePart(FFF_TAG_PIXELS, true), ERR_BAD_PARAMETER);
    EXPECT_EQ(buffer.GetPartValue(FFF_TAG_GPS, &value), ERR_BAD_PARAMETER);
    EXPECT_EQ(buffer.GetPartValue(CImageBuffer::PART_EXIF, &value), ERR_BAD_PARAMETER);
    unsigned short subtag = 0;
    // The subtag pointer may be left out, as in the calls above; when given, it receives the
    // subtag of the record found.
    ASSERT_EQ(buffer.GetPartValue(FFF_TAG_BASIC_DATA, &value, &subtag), ERR_OK);
    EXPECT_EQ(value->GetSize(), 3u);
    EXPECT_EQ(subtag, 1);

    // The predecessor is the true neighbour in the list, hidden or not, because RemovePart needs
    // it to relink the nodes. A visible-only predecessor would be null here and would wrongly mark
    // this part as the head.
    CImageBuffer::PART_T* previous = nullptr;
    CImageBuffer::PART_T* part = buffer.GetPartByIndex(0, &previous);
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->tag, FFF_TAG_BASIC_DATA);
    ASSERT_NE(previous, nullptr);  // the hidden record before it
    EXPECT_EQ(previous->tag, FFF_TAG_PIXELS);
    // Past the end the result is null but previous still holds the last node, here the pixels
    // record of revision 102.
    EXPECT_EQ(buffer.GetPartByIndex(5, &previous), nullptr);
    EXPECT_EQ(previous->value->GetRevision(), 102u);  // the last node
}

// Asked by type alone, FFF and AFF records of any tag match: the first in list order is found
// and removed.
TEST(CImageBufferParts, KeyedByTypeTheFirstRecordOfAnyTagIsFoundAndRemoved) {
    // The four records have sizes 1 to 4 in list order, with FFF and AFF mixed, so the size alone
    // tells which one a lookup found.
    CImageBuffer buffer(0);
    ASSERT_EQ(buffer.AddPart(CImageBuffer::PART_EXIF, kBytes, 1, 100, CResourceValue::COPY_TYPE_COPY, nullptr,
                             CImageBuffer::WRITE_HINT_NONE),
              ERR_OK);
    ASSERT_EQ(addFff(buffer, FFF_TAG_BASIC_DATA, kBytes, 2), ERR_OK);
    ASSERT_EQ(buffer.AddPart(static_cast<AFF_TAG_MAIN_T>(5), 0, kBytes, 3, 100, CResourceValue::COPY_TYPE_COPY, nullptr,
                             CImageBuffer::WRITE_HINT_NONE),
              ERR_OK);
    ASSERT_EQ(addFff(buffer, FFF_TAG_PIXELS, kBytes, 4), ERR_OK);
    struct Case {
        CImageBuffer::PART_TYPE_T type;
        unsigned int first;   // size of the first match
        unsigned int second;  // after it is removed; 0 for none
    };
    // For FFF the sizes 2 and then 4 are found, skipping the AFF record between them. For AFF only
    // size 3 exists, so after its removal both lookup and removal report ERR_BAD_PARAMETER.
    for (const Case& c : {Case{CImageBuffer::PART_FFF, 2, 4}, Case{CImageBuffer::PART_AFF, 3, 0}}) {
        SCOPED_TRACE(c.type);
        CResourceValue* value = nullptr;
        ASSERT_EQ(buffer.GetPartValue(c.type, &value), ERR_OK);
        EXPECT_EQ(value->GetSize(), c.first);
        ASSERT_EQ(buffer.RemovePart(c.type, true), ERR_OK);
        if (c.second != 0) {
            ASSERT_EQ(buffer.GetPartValue(c.type, &value), ERR_OK);
            EXPECT_EQ(value->GetSize(), c.second);
        } else {
            EXPECT_EQ(buffer.GetPartValue(c.type, &value), ERR_BAD_PARAMETER);
            EXPECT_EQ(buffer.RemovePart(c.type, true), ERR_BAD_PARAMETER);
        }
    }
    EXPECT_EQ(buffer.GetNumParts(), 2u);  // the EXIF record and the infrared pixels
    EXPECT_EQ(buffer.GetPartTag(1), FFF_TAG_PIXELS);
}

TEST(CImageBufferParts, CopyModesDecideWhoOwnsTheBytes) {
    CImageBuffer buffer(0);
    unsigned char shared[3] = {7, 8, 9};
    ASSERT_EQ(addFff(buffer, FFF_TAG_GPS, shared, 3, 100, CResourceValue::COPY_TYPE_REFERENCE), ERR_OK);
    ASSERT_EQ(addFff(buffer, FFF_TAG_FUSION, shared, 3, 100, CResourceValue::COPY_TYPE_COPY), ERR_OK);
    // Allocated with new[] and never deleted here, since COPY_TYPE_ADOPT passes the array to the
    // buffer.
    auto* adopted = new unsigned char[2]{1, 2};
    ASSERT_EQ(addFff(buffer, FFF_TAG_GIMBAL, adopted, 2, 100, CResourceValue::COPY_TYPE_ADOPT), ERR_OK);
    // Changed after the records were added: only a record that refers to this array shows 70,
    // while one with its own copy still shows 7.
    shared[0] = 70;

    const auto first = [&buffer](FFF_TAG_MAIN_T tag) {
        CResourceValue* value = nullptr;
        EXPECT_EQ(buffer.GetPartValue(tag, &value), ERR_OK);
        char* bytes = nullptr;
        unsigned int length = 0;
        unsigned int revision = 0;
        // COPY_TYPE_REFERENCE gives a pointer into the stored value, so nothing is freed here and
        // the pointer is good only while the part exists.
        value->GetTransparent(&bytes, length, revision, CResourceValue::COPY_TYPE_REFERENCE);
        return static_cast<unsigned char>(bytes[0]);
    };
    EXPECT_EQ(first(FFF_TAG_GPS), 70);     // refers to the caller's bytes
    EXPECT_EQ(first(FFF_TAG_FUSION), 7);   // its own copy
    EXPECT_EQ(first(FFF_TAG_GIMBAL), 1);   // taken over; freed with the buffer (ASan checks)
}

TEST(CImageBufferParts, NullDataWithASizeIsRefusedAndChangesNothing) {
    CImageBuffer buffer(0);
    // The check must come before the copy mode matters: each mode has to refuse a null pointer
    // with size 16 and add no part. Null with size 0 is accepted, as the last lines show.
    for (auto copy : {CResourceValue::COPY_TYPE_REFERENCE, CResourceValue::COPY_TYPE_COPY,
                      CResourceValue::COPY_TYPE_ADOPT}) {
        SCOPED_TRACE(copy);
        EXPECT_EQ(addFff(buffer, FFF_TAG_PIXELS, nullptr, 16, 100, copy), ERR_BAD_POINTER);
        EXPECT_EQ(buffer.AddPart(CImageBuffer::PART_EXIF, nullptr, 16, 102, copy, nullptr,
                                 CImageBuffer::WRITE_HINT_NONE),
                  ERR_BAD_POINTER);
    }
    EXPECT_EQ(buffer.AddPart(nullptr), ERR_BAD_POINTER);
    EXPECT_EQ(buffer.GetNumParts(), 0u);
    EXPECT_EQ(addFff(buffer, FFF_TAG_PIXELS, nullptr, 0), ERR_OK);  // an empty record is fine
    EXPECT_EQ(buffer.GetNumParts(), 1u);
}

// Calls given no place for their answer, or no part, refuse before touching anything.
TEST(CImageBufferParts, MissingPointersAreRefused) {
    CImageBuffer buffer(0);
    ASSERT_EQ(addFff(buffer, FFF_TAG_PIXELS, nullptr, 0), ERR_OK);
    unsigned size = 7;
    CText pending;
    quarn::testing::ScratchDirectory scratch;
    const std::string target = scratch / "never.fff";
    // The calls under test run while this array is being initialised, in the order listed; the
    // loop below only compares their stored results.
    const struct {
        const char* name;
        unsigned status;
        unsigned expected;
    } cases[] = {
        {"memory write without a place for the array", buffer.WriteBuffer(nullptr, size), ERR_BAD_POINTER},
        {"FFF memory write without a place for the array", VREX::CFFFfileFormat().WriteFile(buffer, nullptr, size),
         ERR_BAD_POINTER},
        {"supported modes without a place for the list", buffer.GetSupportedFileModes(nullptr), ERR_BAD_POINTER},
        {"removal of no part", buffer.RemovePart(nullptr, nullptr, true), ERR_BAD_PARAMETER},
        {"write target without a place for the file",
         VREX::CFileFormat::WOpenCheckHandle(target.c_str(), &pending, VREX::OVERWRITE_NEVER, nullptr),
         ERR_BAD_POINTER},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.status, c.expected) << c.name;
    }
    // The size passed to the refused writes keeps its 7, which shows they returned before writing
    // any output.
    EXPECT_EQ(size, 7u);
    EXPECT_EQ(buffer.GetNumParts(), 1u);
    EXPECT_FALSE(std::filesystem::exists(target));
}

// A global, because a release function is a plain pointer and cannot capture a test's local list.
// It must point to a live vector whenever a part added with recordFree is released.
std::vector<std::string>* gFreed = nullptr;

// A release function reads the value it is given and never changes it.
static_assert(std::is_same_v<CImageBuffer::PART_FREE_FUNC_T, void (*)(const CResourceValue*)>);
// The cast compiles only if AddPart has an overload with exactly these parameter types, so a
// change to the callback's type is caught at build time.
static_assert(std::is_same_v<decltype(static_cast<unsigned int (CImageBuffer::*)(
                                          FFF_TAG_MAIN_T, unsigned short, const unsigned char*, unsigned int,
                                          unsigned int, CResourceValue::COPY_TYPE_T, void (*)(const CResourceValue*),
                                          CImageBuffer::WRITE_HINT_T)>(&CImageBuffer::AddPart)),
                             unsigned int (CImageBuffer::*)(FFF_TAG_MAIN_T, unsigned short, const unsigned char*,
                                                            unsigned int, unsigned int, CResourceValue::COPY_TYPE_T,
                                                            void (*)(const CResourceValue*),
                                                            CImageBuffer::WRITE_HINT_T)>);

// Reads the revision from the value during the callback, so the value must still be alive when the
// callback runs. The revision serves as the record's identity in the list.
void recordFree(const CResourceValue* value) {
    gFreed->push_back(std::to_string(value->GetRevision()));
}

TEST(CImageBufferParts, FreeCallbackRunsBeforeTheValueGoesAndValuesCanBeLeftToTheCaller) {
    std::vector<std::string> freed;
    gFreed = &freed;
    CResourceValue* kept = nullptr;
    {
        // The inner scope ends the buffer's life before the checks that follow, so the records
        // still in it are released by the destructor, in list order.
        CImageBuffer buffer(0);
        for (unsigned int revision : {1u, 2u, 3u}) {
            ASSERT_EQ(buffer.AddPart(FFF_TAG_PIXELS, 1, kBytes, 5, revision, CResourceValue::COPY_TYPE_COPY,
                                     &recordFree, CImageBuffer::WRITE_HINT_NONE),
                      ERR_OK);
        }
        ASSERT_EQ(buffer.GetPartValue(0u, &kept), ERR_OK);
        // The callback runs even though the value is left to the caller: "1" is already in the
        // list after this call. From here on, kept has to be deleted by the test.
        EXPECT_EQ(buffer.RemovePart(0u, false), ERR_OK);  // the value becomes the test's
        // An index past the end is no error for removal, unlike GetPartValue, which gives
        // ERR_BAD_POINTER for one in a filled list.
        EXPECT_EQ(buffer.RemovePart(7u, true), ERR_OK);   // no such part: nothing happens
        EXPECT_EQ(freed, std::vector<std::string>{"1"});
    }
    EXPECT_EQ(freed, (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(kept->GetRevision(), 1u);
    delete kept;
    gFreed = nullptr;
}

TEST(CImageBufferParts, RemovingAPartNeedsItsTruePredecessor) {
    CImageBuffer buffer(0);
    addFff(buffer, FFF_TAG_PIXELS);
    addFff(buffer, FFF_TAG_GPS);
    CImageBuffer::PART_T* previous = nullptr;
    CImageBuffer::PART_T* second = buffer.GetPartByIndex(1, &previous);
    // Null as predecessor claims that the part is the head of the list, which is not true for the
    // second one. Relinking on a wrong claim would lose or corrupt nodes, so both wrong
    // predecessors are refused and the count stays 2.
    EXPECT_EQ(buffer.RemovePart(second, nullptr, true), ERR_BAD_PARAMETER);
    EXPECT_EQ(buffer.RemovePart(second, second, true), ERR_BAD_PARAMETER);
    EXPECT_EQ(buffer.GetNumParts(), 2u);
    EXPECT_EQ(buffer.RemovePart(second, previous, true), ERR_OK);
    addFff(buffer, FFF_TAG_FUSION);  // the tail was fixed
    // Had the tail still pointed at the removed node, the new part would not have been reachable
    // at index 1.
    EXPECT_EQ(buffer.GetPartTag(1), FFF_TAG_FUSION);
}

TEST(CImageBufferParts, IterationGoesOnAfterThePartUnderTheCursorIsRemoved) {
    CImageBuffer buffer(0);
    // Builds six parts: pixels and GPS alternate, and the pixels records have revisions 1, 2 and 3
    // at indexes 0, 2 and 4.
    for (unsigned int revision : {1u, 2u, 3u}) {
        addFff(buffer, FFF_TAG_PIXELS, kBytes, 5, revision);
        addFff(buffer, FFF_TAG_GPS);
    }
    CResourceValue* value = nullptr;
    ASSERT_EQ(buffer.GetFirstPartValue(FFF_TAG_PIXELS, &value), ERR_OK);
    EXPECT_EQ(value->GetRevision(), 1u);
    ASSERT_EQ(buffer.GetNextPartValue(FFF_TAG_PIXELS, &value), ERR_OK);
    EXPECT_EQ(value->GetRevision(), 2u);
    // Remove the record under the cursor (index 2: tag 1 rev 1, GPS, tag 1 rev 2).
    ASSERT_EQ(buffer.RemovePart(2u, true), ERR_OK);
    // The cursor must not be left on the freed node. The walk goes on from the place where the
    // record was, skips the GPS records and finds revision 3.
    ASSERT_EQ(buffer.GetNextPartValue(FFF_TAG_PIXELS, &value), ERR_OK);
    EXPECT_EQ(value->GetRevision(), 3u);
    EXPECT_EQ(buffer.GetNextPartValue(FFF_TAG_PIXELS, &value), ERR_BAD_PARAMETER);
    // Removing the head under the cursor restarts the walk at the head.
    ASSERT_EQ(buffer.GetFirstPartValue(FFF_TAG_PIXELS, &value), ERR_OK);
    ASSERT_EQ(buffer.RemovePart(FFF_TAG_PIXELS, true), ERR_OK);
    ASSERT_EQ(buffer.GetNextPartValue(FFF_TAG_PIXELS, &value), ERR_OK);
    // Revision 2 was removed earlier and revision 1 just now, so the restarted walk finds revision
    // 3 first.
    EXPECT_EQ(value->GetRevision(), 3u);
}

TEST(CImageBufferParts, RemovingAllPartsCanKeepTheSequenceIndex) {
    CImageBuffer buffer(0);
    addFff(buffer, FFF_TAG_PIXELS);
    // The sequence index sits between two other parts, so keeping it means unlinking both the head
    // and the tail around it.
    buffer.AddPart(CImageBuffer::PART_SEQUENCE_INDEX, kBytes, 2, 0, CResourceValue::COPY_TYPE_COPY, nullptr,
                   CImageBuffer::WRITE_HINT_NONE);
    addFff(buffer, FFF_TAG_GPS);
    EXPECT_EQ(buffer.RemoveParts(true), ERR_OK);
    EXPECT_EQ(buffer.GetNumParts(), 1u);
    EXPECT_EQ(buffer.GetPartType(0), CImageBuffer::PART_SEQUENCE_INDEX);
    addFff(buffer, FFF_TAG_GPS);
    // A part added after the partial removal must follow the kept one, which shows that the tail
    // was set to the sequence index.
    EXPECT_EQ(buffer.GetPartTag(1), FFF_TAG_GPS);
    EXPECT_EQ(buffer.RemoveParts(false), ERR_OK);
    EXPECT_EQ(buffer.GetNumParts(), 0u);
}

TEST(CImageBuffer, DesiredPixelPropertiesOutsideTheTablesAreRefused) {
    CImageBuffer buffer(0);
    CImageBuffer::PIXEL_PROPERTIES_T wanted;
    wanted.rect.Set(0, 0, 63, 47);
    wanted.upscale = true;
    EXPECT_EQ(buffer.SetDesiredPixelProperties(CImageBuffer::PART_SEQUENCE_INDEX, wanted), ERR_OK);
    // The tag table's limit lies between 62 and 63: 62 is the last value accepted and 63 the first
    // refused. For part types, 17 is already outside.
    EXPECT_EQ(buffer.SetDesiredPixelProperties(static_cast<FFF_TAG_MAIN_T>(62), wanted), ERR_OK);
    EXPECT_EQ(buffer.SetDesiredPixelProperties(static_cast<CImageBuffer::PART_TYPE_T>(17), wanted), ERR_BAD_PARAMETER);
    EXPECT_EQ(buffer.SetDesiredPixelProperties(static_cast<FFF_TAG_MAIN_T>(63), wanted), ERR_BAD_PARAMETER);

    CImageBuffer::PIXEL_PROPERTIES_T read;
    EXPECT_EQ(buffer.GetDesiredPixelProperties(static_cast<FFF_TAG_MAIN_T>(62), read), ERR_OK);
    EXPECT_EQ(read.rect, wanted.rect);
    EXPECT_TRUE(read.upscale);
    // The output is filled with non-default values first, so the checks below prove that a refused
    // query resets both the rectangle and the upscale flag instead of leaving old values behind.
    read = wanted;
    EXPECT_EQ(buffer.GetDesiredPixelProperties(static_cast<FFF_TAG_MAIN_T>(0x70), read), ERR_BAD_PARAMETER);
    EXPECT_TRUE(read.rect.IsEmpty());
    EXPECT_FALSE(read.upscale);
    read = wanted;
    EXPECT_EQ(buffer.GetDesiredPixelProperties(static_cast<CImageBuffer::PART_TYPE_T>(100), read), ERR_BAD_PARAMETER);
    EXPECT_TRUE(read.rect.IsEmpty());
}

// Copies the geometric header from the front of a pixel value. The caller must have checked that
// the value is at least that long. memcpy is used because the byte array has no guaranteed
// alignment for the struct.
GEOMETRIC_INFO_T headerOf(const CResourceValue& value) {
    char* bytes = nullptr;
    unsigned int length = 0;
    unsigned int revision = 0;
    value.GetTransparent(&bytes, length, revision, CResourceValue::COPY_TYPE_REFERENCE);
    GEOMETRIC_INFO_T header{};
    std::memcpy(&header, bytes, sizeof(header));
    return header;
}

TEST(CImageBufferTestPatterns, InfraredRampFollowsItsRule) {
    CImageBuffer buffer(0);
    CImageBuffer::PIXEL_PROPERTIES_T size;
    size.rect.Set(0, 0, 39, 33);
    buffer.SetDesiredPixelProperties(FFF_TAG_PIXELS, size);
    // A mode other than FFF is set first, so that the FFF found afterwards is known to come from
    // AddTestPattern.
    buffer.SetFileMode(VREX::FILEFORMAT_JPEG_NO_IR);
    ASSERT_EQ(buffer.AddTestPattern(CImageBuffer::TEST_PATTERN_IR_RAMP), ERR_OK);
    EXPECT_EQ(buffer.GetFileMode(), VREX::FILEFORMAT_FFF);
    CResourceValue* value = nullptr;
    unsigned short subtag = 0;
    ASSERT_EQ(buffer.GetPartValue(FFF_TAG_PIXELS, &value, &subtag), ERR_OK);
    EXPECT_EQ(subtag, 1);
    EXPECT_EQ(value->GetRevision(), 100u);
    // A 32-byte header and 40 x 34 pixels of 2 bytes each: 32 + 2720 = 2752 bytes.
    ASSERT_EQ(value->GetSize(), 32u + 40u * 34u * 2u);
    const GEOMETRIC_INFO_T header = headerOf(*value);
    EXPECT_EQ(header.pixelSize, 2);
    EXPECT_EQ(header.imageWidth, 40);
    EXPECT_EQ(header.imageHeight, 34);
    EXPECT_EQ(header.lastValidX, 39);
    EXPECT_EQ(header.lastValidY, 33);
    // One check for three fields: the sum is 0 when none of them is set.
    EXPECT_EQ(header.firstValidX + header.upperLeftX + header.detectorDeep, 0);
    char* bytes = nullptr;
    unsigned int length = 0;
    unsigned int revision = 0;
    value->GetTransparent(&bytes, length, revision, CResourceValue::COPY_TYPE_REFERENCE);
    for (unsigned int y = 0; y < 34; ++y) {
        for (unsigned int x = 0; x < 40; ++x) {
            std::uint16_t pixel = 0;
            std::memcpy(&pixel, bytes + 32 + (y * 40 + x) * 2, 2);
            // The value rises by 4 per column and by 1024 for each band of 16 rows. The last
            // pixel, x = 39 and y = 33, is in band 2 and has 2048 + 2048 + 156 = 4252.
            ASSERT_EQ(pixel, 2048u + 1024u * (y / 16) + 4u * x) << x << "," << y;
        }
    }
}

TEST(CImageBufferTestPatterns, VisualPatternsAreYCbCrOfTheVisualSize) {
    struct Case {
        CImageBuffer::TEST_PATTERN_T pattern;
        unsigned char y, cb, cr;
    };
    // Each pattern is checked as one uniform colour. Black is luma 0 with both chroma values at
    // 128, the neutral middle.
    for (const Case& c : {Case{CImageBuffer::TEST_PATTERN_VISUAL_BLACK, 0, 128, 128},
                          Case{CImageBuffer::TEST_PATTERN_VISUAL_COLOR, 49, 109, 184}}) {
        SCOPED_TRACE(c.pattern);
        CImageBuffer buffer(0);
        CImageBuffer::PIXEL_PROPERTIES_T size;
        // The rectangle does not start at 0, which shows that only its extent counts: 10..12 by
        // 10..11 gives 3 x 2 pixels, so the value takes 32 + 18 = 50 bytes.
        size.rect.Set(10, 10, 12, 11);  // 3 x 2
        buffer.SetDesiredPixelProperties(CImageBuffer::PART_VISUAL_IMAGE, size);
        ASSERT_EQ(buffer.AddTestPattern(c.pattern), ERR_OK);
        EXPECT_EQ(buffer.GetFileMode(), VREX::FILEFORMAT_JPEG_NO_IR);
        CResourceValue* value = nullptr;
        ASSERT_EQ(buffer.GetPartValue(CImageBuffer::PART_VISUAL_IMAGE, &value), ERR_OK);
        ASSERT_EQ(value->GetSize(), 32u + 3u * 2u * 3u);
        EXPECT_EQ(headerOf(*value).pixelSize, 3);
        char* bytes = nullptr;
        unsigned int length = 0;
        unsigned int revision = 0;
        value->GetTransparent(&bytes, length, revision, CResourceValue::COPY_TYPE_REFERENCE);
        for (unsigned int pixel = 0; pixel < 6; ++pixel) {
            // Pixels follow the 32-byte header without padding between rows, three bytes each in
            // the order Y, Cb, Cr.
            const auto* p = reinterpret_cast<const unsigned char*>(bytes) + 32 + pixel * 3;
            EXPECT_EQ(p[0], c.y);
            EXPECT_EQ(p[1], c.cb);
            EXPECT_EQ(p[2], c.cr);
        }
    }
}

TEST(CImageBufferTestPatterns, SizesAndPatternsAreChecked) {
    struct Case {
        const char* name;
        int right, bottom;
        unsigned int pattern;
        unsigned int status;
    };
    // A right edge of 65535 means a width of 65536, one more than 16 bits can hold. At 65535 x
    // 65535 each side fits and even the pixel count fits in 32 bits, but three bytes per pixel do
    // not, so the byte size must be computed in a wider type before it is checked.
    const Case cases[] = {
        {"empty rect", -1, -1, CImageBuffer::TEST_PATTERN_IR_GRID, ERR_OUT_OF_RANGE},
        {"65536 wide", 65535, 0, CImageBuffer::TEST_PATTERN_IR_BLOCKS, ERR_OUT_OF_RANGE},
        {"beyond 32 bits", 65534, 65534, CImageBuffer::TEST_PATTERN_VISUAL_SQUARES, ERR_OUT_OF_RANGE},
        {"unknown pattern", 9, 9, 8, ERR_BAD_PARAMETER},
        {"one pixel", 0, 0, CImageBuffer::TEST_PATTERN_IR_SQUARE_DARK, ERR_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CImageBuffer buffer(0);
        CImageBuffer::PIXEL_PROPERTIES_T size;
        size.rect.Set(0, 0, c.right, c.bottom);
        // The same size goes to both the infrared and the visual settings, because the cases mix
        // patterns of both kinds and each kind reads its own.
        buffer.SetDesiredPixelProperties(FFF_TAG_PIXELS, size);
        buffer.SetDesiredPixelProperties(CImageBuffer::PART_VISUAL_IMAGE, size);
        EXPECT_EQ(buffer.AddTestPattern(static_cast<CImageBuffer::TEST_PATTERN_T>(c.pattern)), c.status);
        // A refused size or pattern must leave the list empty; an accepted one adds exactly one
        // part.
        EXPECT_EQ(buffer.GetNumParts(), c.status == ERR_OK ? 1u : 0u);
    }
}

}  // namespace
