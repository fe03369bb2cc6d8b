/*
 * Checks how stored basic image records of different revisions, sizes and byte orders are turned
 * into the record the program holds. Most tests pass bytes and a revision through LonePart, which
 * inserts them into a part that has no image, and then compare a copy of the held record with
 * expected bytes. Those come from a Python program or are worked out in the test. The conversion
 * report is tested by calling the reader directly with a print function that collects lines in a
 * global list, which has to be cleared before each read. The last test compares the field
 * description tables with the C++ structures.
 */
#include "legacy/systemimage/BasicImageDataRecord.h"

#include <cstdarg>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/platform/ErrList.h"
#include "legacy/systemimage/CBasicImageData.h"
#include "legacy/systemimage/CBasicImageExtraInfo.h"
#include "tests/legacy/systemimage/SystemImageTestSupport.h"

namespace {

using VREX::CResourceValue;

// A file that cannot be opened gives an empty string and no error, so the caller has to check for
// that.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A basic-data part on its own, with no image around it.
struct LonePart {
    LonePart() {
        CSystemImage::SYSIMG_FRAMEBUF_T frameBuffer;
        part.Init(CSystemImage::SYSIMG_BASIC_IMG_DATA, nullptr, 0, frameBuffer, nullptr, nullptr,
                  CSystemImage::SYSIMG_TYPE_MAIN);
    }
    // Inserts the bytes as a value that refers to them, as a file reader hands them over.
    unsigned int insert(std::vector<unsigned char>& bytes, unsigned int revision) {
        // An empty vector is passed as a null pointer with size 0. The value only refers to the
        // bytes, so the vector must stay alive and unchanged until the insert returns. The
        // revision travels with the value, not as an argument of the insert.
        CResourceValue block(bytes.empty() ? nullptr : reinterpret_cast<char*>(bytes.data()),
                             static_cast<unsigned int>(bytes.size()), CResourceValue::COPY_TYPE_REFERENCE,
                             CResourceValue::VALUE_HINT_NONE, revision);
        return part.InsertDataBlock(block, CSystemImagePart::LOCK_NOTIFY_NONE);
    }
    // Returns a copy of the whole record, so a later insert does not alter what a test has already
    // taken.
    std::vector<unsigned char> held() {
        const auto* bytes = static_cast<const unsigned char*>(part.GetDataBlockBasePtr());
        return std::vector<unsigned char>(bytes, bytes + kBasicImageDataSize);
    }
    CBasicImageData part;
};

TEST(BasicImageDataRecord, EveryRevisionInEitherByteOrderReadsAsThePythonRecord) {
    const std::string program = readFile(std::string(CALVORA_SYSTEMIMAGE_TEST_DIR) + "/oracles/revision_oracle.py");
    ASSERT_FALSE(program.empty());
    std::istringstream lines(sitest::runPython(program));
    unsigned int revision = 0;
    std::string order;
    std::string storedHex;
    std::string expectedHex;
    int cases = 0;
    // Each line of the program's output has four words: revision, byte order, stored bytes and
    // expected bytes, the last two in hex. The loop stops at the first line that does not supply
    // all four.
    while (lines >> revision >> order >> storedHex >> expectedHex) {
        SCOPED_TRACE(std::to_string(revision) + " " + order);
        std::vector<unsigned char> stored = sitest::fromHex(storedHex);
        // Copied before the insert, because the inserted value points into "stored" itself and a
        // swap done in place would show up there.
        const std::vector<unsigned char> original = stored;
        const std::vector<unsigned char> expected = sitest::fromHex(expectedHex);
        // The loop below indexes "expected" by the size of the held record, so the sizes must
        // agree first.
        ASSERT_EQ(expected.size(), kBasicImageDataSize);
        // A fresh part for each case, so that no bytes of the previous record can hide a field
        // that was not written.
        LonePart lone;
        ASSERT_EQ(lone.insert(stored, revision), ERR_OK);
        const std::vector<unsigned char> held = lone.held();
        for (std::size_t i = 0; i < held.size(); ++i) {
            ASSERT_EQ(held[i], expected[i]) << "first difference at byte " << i;
        }
        EXPECT_EQ(stored, original);  // the handed-in bytes are never written
        ++cases;
    }
    // Without this count, a program that failed or printed too little would let the test pass with
    // few comparisons or none.
    EXPECT_EQ(cases, 30);
}

// Revisions 100 to 199 are accepted and their neighbours 99 and 200 are refused. The accepted
// cases have sizes no converter takes, so their bytes are copied as they are: a short block is
// filled up with zeros and a long one is cut off.
TEST(BasicImageDataRecord, SizesAndRevisionsOutsideTheConvertersAreCopiedRawOrRefused) {
    struct Case {
        const char* name;
        unsigned int revision;
        std::size_t size;
        bool accepted;
    };
    const Case cases[] = {
        {"116 short", 116, 2400, true},   {"116 empty", 116, 0, true},       {"116 one byte", 116, 1, true},
        {"116 long", 116, 2477, true},    {"116 huge", 116, 100000, true},   {"110 huge", 110, 100000, true},
        {"102 short", 102, 1147, true},   {"103 long", 103, 1989, true},     {"150 any", 150, 777, true},
        {"100 lowest", 100, 64, true},    {"199 highest", 199, 64, true},    {"99 refused", 99, 2476, false},
        {"200 refused", 200, 2476, false}, {"0 refused", 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> stored = sitest::patternBytes(c.size, c.revision);
        if (!stored.empty()) {
            stored[0] = 0x11;  // little-endian
        }
        LonePart lone;
        // A marker value: if a refused insert touched the record beyond the error status, 4321
        // would be gone.
        lone.part.GetPresentParameters()->level = 4321;
        const unsigned int status = lone.insert(stored, c.revision);
        const std::vector<unsigned char> held = lone.held();
        if (!c.accepted) {
            EXPECT_EQ(status, ERR_BAD_DATA);
            // A refused block still leaves a trace in the record: its error status becomes 128.
            EXPECT_EQ(lone.part.GetDistrData()->errStatus, 128);
            EXPECT_EQ(lone.part.GetPresentParameters()->level, 4321);  // the rest stays
            continue;
        }
        ASSERT_EQ(status, ERR_OK);
        std::vector<unsigned char> expected(kBasicImageDataSize, 0);
        // For the 777-byte case the first 777 bytes are copied and the rest stays 0. For 100000
        // bytes the copy ends at the record size.
        std::copy(stored.begin(), stored.begin() + std::min(c.size, kBasicImageDataSize), expected.begin());
        DISTR_DATA_T distr;
        std::memcpy(&distr, expected.data() + offsetof(BASIC_IMAGE_DATA_T, DistrData), sizeof distr);
        // Even a raw copy is adjusted after reading: visualImage is cleared, and an error status
        // of 1 becomes 0 while other values stay. The expected bytes have to follow the same two
        // rules.
        distr.visualImage = 0;
        if (distr.errStatus == 1) {
            distr.errStatus = 0;
        }
        std::memcpy(expected.data() + offsetof(BASIC_IMAGE_DATA_T, DistrData), &distr, sizeof distr);
        if (c.size == 0) {
            std::fill(expected.begin(), expected.end(), 0);  // all zero: read as big-endian, still zero
        }
        EXPECT_EQ(held, expected);
    }
}

// The byte order is judged by the first byte alone. A pixel size of 0x0200 is stored as 00 02, so
// the record looks big-endian and every field is swapped: the pixel size becomes 2, and the width
// 0x0140, stored as 40 01, becomes 0x4001.
TEST(BasicImageDataRecord, ALittleEndianPixelSizeOfAMultipleOf256IsTakenForBigEndian) {
    BASIC_IMAGE_DATA_T record{};
    record.GeometricInfo.pixelSize = 0x0200;
    record.GeometricInfo.imageWidth = 0x0140;
    // This shows the order of the steps: the swap comes first and the change from 1 to 0 after it.
    // The other way round, the status would end as 1.
    record.DistrData.errStatus = 0x0100;  // 1 once swapped: becomes 0
    std::vector<unsigned char> stored(kBasicImageDataSize);
    std::memcpy(stored.data(), &record, sizeof record);
    LonePart lone;
    ASSERT_EQ(lone.insert(stored, 116), ERR_OK);
    EXPECT_EQ(lone.part.GetGeometricInfo()->pixelSize, 2);
    EXPECT_EQ(lone.part.GetGeometricInfo()->imageWidth, 0x4001);
    EXPECT_EQ(lone.part.GetDistrData()->errStatus, 0);
}

// The print function is passed as a plain function pointer and can carry no state, so its lines
// are collected here.
std::vector<std::string> gPrinted;

// Stores the formatted line and ignores the first argument. A line longer than 255 characters
// would be cut off, not overflow the buffer.
void capturePrint(unsigned int, const char* format, ...) {
    char line[256];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    gPrinted.emplace_back(line);
}

TEST(BasicImageDataRecord, ConversionStepsAreReportedOnePerRevisionPassed) {
    struct Case {
        unsigned int revision;
        std::size_t size;
        std::vector<std::string> lines;
    };
    const std::string prefix = "Convert from BASIC_IMAGE_DATA_T_";
    std::vector<std::string> from102 = {prefix + "102"};
    // The list is in the order of printing, not of number: after 102 come 107 to 115, and 105 and
    // 104 are reported last. The vectors are compared element by element, so a changed order
    // fails.
    for (int r : {107, 108, 109, 110, 111, 112, 113, 114, 115, 105, 104}) {
        from102.push_back(prefix + std::to_string(r));
    }
    std::vector<std::string> from106;
    // A record of revision 106 reports nine lines, 107 to 115, and none with its own number.
    for (int r = 107; r <= 115; ++r) {
        from106.push_back(prefix + std::to_string(r));
    }
    const Case cases[] = {
        {102, 1148, from102},
        {106, 2428, from106},
        {115, 2476, {prefix + "115"}},
        {116, 2476, {}},
        {150, 10, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.revision);
        std::vector<unsigned char> stored = sitest::patternBytes(c.size, 5);
        // A first byte other than 0 marks the record as little-endian. Otherwise the swap would
        // add a line of its own to the list.
        stored[0] = 1;
        gPrinted.clear();
        BASIC_IMAGE_DATA_T out{};
        ASSERT_EQ(ReadBasicImageData(stored.data(), stored.size(), c.revision, out, &capturePrint), ERR_OK);
        EXPECT_EQ(gPrinted, c.lines);
    }
    // A big-endian record announces its swap.
    std::vector<unsigned char> big(kBasicImageDataSize, 0);
    gPrinted.clear();
    BASIC_IMAGE_DATA_T out{};
    // All bytes are 0, so the first byte asks for a swap. Revision 116 needs no conversion, which
    // leaves the swap as the only line.
    ASSERT_EQ(ReadBasicImageData(big.data(), big.size(), 116, out, &capturePrint), ERR_OK);
    EXPECT_EQ(gPrinted, std::vector<std::string>{"Swap BASIC_IMAGE_DATA_T from big endian"});
}

// The byte counts are written out as numbers, so adding, dropping or resizing a table entry fails
// here even if the structure was changed along with it.
TEST(BasicImageDataRecord, DescriptionTablesCoverTheirSubRecordsExactly) {
    struct Case {
        const char* name;
        const SI_STRUCT_METADATA_T* table;
        std::size_t bytes;
    };
    const Case cases[] = {
        {"geometric info", CBasicImageData::mMetaGeomInfo, 32},
        {"object parameters", CBasicImageData::mMetaObjPar, 48},
        {"temperature calibration", CBasicImageData::mMetaTempCalib, 128},
        {"calibration info", CBasicImageData::mMetaCalibInfo, 564},
        {"adjust parameters", CBasicImageData::mMetaAdjustPar, 48},
        {"presentation parameters", CBasicImageData::mMetaPresPar, 48},
        {"display parameters", CBasicImageData::mMetaDisplayPar, 14},
        {"image info", CBasicImageData::mMetaImageInfo, 172},
        {"distribution data", CBasicImageData::mMetaDistrData, 64},
        {"extended image info", CBasicImageData::mMetaExtendedImageInfo, 960},
        {"white-body ranges", CBasicImageData::mMetawbRBFPar, 280},
        {"extended presentation parameters", CBasicImageData::mMetaExtendedPresPar, 48},
        {"extra info", CBasicImageExtraInfo::mMetaExtraInfo, 205},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SiRecordSize(c.table), c.bytes);
    }
    // Entries that name a field by its record offset: the tables agree with the structures.
    const auto offsetOf = [](const SI_STRUCT_METADATA_T* table, const char* name) {
        // Adds up the sizes of the entries in front of the named one, up to the closing entry with
        // a null name. The result equals the structure's offset only if the table accounts for
        // every byte before the field.
        std::size_t offset = 0;
        for (const SI_STRUCT_METADATA_T* e = table; e->name != nullptr; ++e) {
            if (std::strcmp(e->name, name) == 0) {
                return offset;
            }
            offset += SiFieldSize(*e);
        }
        // Stands for a name that is not in the table. It is larger than any record listed above,
        // the longest having 960 bytes, so a misspelt name cannot match by chance.
        return std::size_t{0xFFFF};
    };
    EXPECT_EQ(offsetOf(CBasicImageData::mMetaCalibInfo, "addHFoVOrientation"), offsetof(CALIB_INFO_T, addHFoVOrientation));
    EXPECT_EQ(offsetOf(CBasicImageData::mMetaCalibInfo, "filtFocLenTenths"), offsetof(CALIB_INFO_T, filtFocLenTenths));
    EXPECT_EQ(offsetOf(CBasicImageData::mMetaImageInfo, "tiltDeg"), offsetof(IMAGEINFO_T, tiltDeg));
    EXPECT_EQ(offsetOf(CBasicImageData::mMetaDistrData, "errStatus"), offsetof(DISTR_DATA_T, errStatus));
    // The name of data point 19 lies 4 bytes into its element, behind nineteen whole elements, so
    // one check covers the table's entries for all the points before it.
    EXPECT_EQ(offsetOf(CBasicImageData::mMetaExtendedImageInfo, "dp19Name"),
              offsetof(EXTENDED_IMAGEINFO_T, dataPoint) + 19 * sizeof(EXT_DATA_POINT_T) + 4);
    // 36 bytes are nine four-byte elements, which puts T9 at index 9, counted from 0.
    EXPECT_EQ(offsetOf(CBasicImageData::mMetawbRBFPar, "T9"), offsetof(WBRBF_PAR_T, T) + 36);
    EXPECT_EQ(offsetOf(CBasicImageExtraInfo::mMetaExtraInfo, "imgTypeVisual"),
              offsetof(BASIC_IMAGE_EXTRA_INFO_T, imgTypeVisual));
}

}  // namespace
