/*
 * Checks how a format is chosen: first from the leading bytes of a file or memory block, then from
 * a format number to the reader object that handles it. Detection runs each input through both
 * overloads and expects the same format and status from them. The factory table probes the edges
 * of each number range. The two report status differently: detection sets it on success as well,
 * while the factory writes it only on failure.
 */
#include "legacy/fileformats/CFileFormat.h"

#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/fileformats/CAFFfileFormat.h"
#include "legacy/fileformats/CFFFfileFormat.h"
#include "legacy/fileformats/CJPEGfileFormat.h"
#include "legacy/fileformats/CPNGfileFormat.h"
#include "legacy/platform/ErrList.h"
#include "tests/legacy/fileformats/FileFormatsTestSupport.h"

namespace {

using VREX::CFileFormat;
using VREX::FILEFORMAT_T;

// Pads the given start with 0x11 up to size. The filler is not zero, so a signature's zero byte is
// present only where the case spells it out.
std::vector<unsigned char> startingWith(std::vector<unsigned char> start, std::size_t size) {
    start.resize(size, 0x11);
    return start;
}

TEST(CFileFormatDetection, SignatureOfTheFirst64BytesDecidesInFilesAndMemory) {
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
        FILEFORMAT_T format;
        unsigned status;
    };
    // The table fixes precedence and length: the JPEG mark at byte 0 wins over an FFF text at byte
    // 2, and 63 bytes are too few even when their signature is sound. Too short and unknown are
    // told apart by status, although both give FILEFORMAT_NONE.
    const Case cases[] = {
        {"FFF", startingWith({'F', 'F', 'F', 0}, 64), VREX::FILEFORMAT_FFF, ERR_OK},
        {"JPEG", startingWith({0xFF, 0xD8}, 64), VREX::FILEFORMAT_JPEG, ERR_OK},
        {"JPEG before an FFF text", startingWith({0xFF, 0xD8, 'F', 'F', 'F', 0}, 64), VREX::FILEFORMAT_JPEG, ERR_OK},
        {"FFF without its zero byte", startingWith({'F', 'F', 'F', 'F'}, 64), VREX::FILEFORMAT_NONE, ERR_UNSUPPORTED},
        {"AFF", startingWith({'A', 'F', 'F', 0}, 64), VREX::FILEFORMAT_AFF, ERR_OK},
        {"PNG", startingWith({0x89, 'P', 'N', 'G'}, 64), VREX::FILEFORMAT_PNG, ERR_OK},
        {"unknown", startingWith({'G', 'I', 'F', '8'}, 64), VREX::FILEFORMAT_NONE, ERR_UNSUPPORTED},
        {"63 bytes of JPEG", startingWith({0xFF, 0xD8}, 63), VREX::FILEFORMAT_NONE, ERR_FILE_TRUNCATED},
        {"empty", {}, VREX::FILEFORMAT_NONE, ERR_FILE_TRUNCATED},
    };
    quarn::testing::ScratchDirectory scratch;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = scratch / "probe";
        fftest::writeBytes(path, c.bytes);
        // Preset to a value no case expects, and again before the second call, so a call that
        // leaves the status unwritten fails the check.
        unsigned status = 0xFFFFFFFF;
        EXPECT_EQ(CFileFormat::GetFileFormat(path.c_str(), status), c.format);
        EXPECT_EQ(status, c.status);
        status = 0xFFFFFFFF;
        // For the empty case data() may be a null pointer with size 0, which must also be answered
        // as truncated.
        EXPECT_EQ(CFileFormat::GetFileFormat(reinterpret_cast<const char*>(c.bytes.data()),
                                             static_cast<unsigned>(c.bytes.size()), status),
                  c.format);
        EXPECT_EQ(status, c.status);
    }
    unsigned status = 0;
    EXPECT_EQ(CFileFormat::GetFileFormat((scratch / "missing").c_str(), status), VREX::FILEFORMAT_NONE);
    EXPECT_EQ(status, ERR_CANT_OPEN_FILE_FOR_READING);
}

TEST(CFileFormatFactory, MakesTheObjectOfEachFormatRange) {
    struct Case {
        unsigned format;
        const std::type_info* type;  // null: refused
    };
    // The numbers on both sides of each range are listed: 10 is still FFF and 11 is JPEG, 23 is
    // JPEG and 24 is refused. Some have no meaning as a format, hence plain unsigned values that
    // are cast at the call.
    const Case cases[] = {
        {0, nullptr},
        {1, &typeid(VREX::CFFFfileFormat)},
        {10, &typeid(VREX::CFFFfileFormat)},
        {11, &typeid(VREX::CJPEGfileFormat)},
        {23, &typeid(VREX::CJPEGfileFormat)},
        {24, nullptr},
        {25, nullptr},
        {26, &typeid(VREX::CPNGfileFormat)},
        {27, &typeid(VREX::CPNGfileFormat)},
        {28, nullptr},
        {29, &typeid(VREX::CAFFfileFormat)},
        {30, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        unsigned status = 0x12345678;
        // The caller owns the returned object; the unique_ptr deletes it through the base class.
        std::unique_ptr<CFileFormat> object(CFileFormat::GetFileObject(static_cast<FILEFORMAT_T>(c.format), status));
        if (c.type == nullptr) {
            EXPECT_EQ(object, nullptr);
            EXPECT_EQ(status, ERR_UNSUPPORTED_TYPE);
        } else {
            ASSERT_NE(object, nullptr);
            // typeid of the dereferenced object gives its dynamic type, so a class derived from
            // the expected one would not pass.
            EXPECT_EQ(typeid(*object), *c.type);
            EXPECT_EQ(status, 0x12345678u) << "status is written only on failure";
        }
    }
}

}  // namespace
