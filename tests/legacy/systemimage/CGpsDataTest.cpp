/*
 * Checks how the GPS part takes, keeps and hands out its position record, both as a binary block
 * and as the GPS fields of an Exif record. The fixture opens a stand-alone container and gives
 * direct references to the part's live record and to the compass of the basic image data. A test
 * sets values there, calls an insert, an extraction or GenerateEXIF, and compares the output or
 * the record. The compass lies outside the GPS part and is picked up when data goes out. Some
 * expected bytes and times come from Python, independent of the C++ arithmetic.
 */
#include "legacy/systemimage/CGpsData.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/fileformats/ExifData.h"
#include "legacy/platform/ErrList.h"
#include "legacy/systemimage/CBasicImageData.h"
#include "legacy/systemimage/CJPEGMetaData.h"
#include "legacy/systemimage/CSystemImageContainer.h"
#include "tests/legacy/systemimage/ExifOracle.h"
#include "tests/legacy/systemimage/SystemImageTestSupport.h"

namespace {

using Image = CSystemImage;
using VREX::CResourceValue;

GPS_DATA_T recordOf(const CResourceValue& value) {
    GPS_DATA_T record{};
    char* bytes = nullptr;
    unsigned int size = 0;
    unsigned int revision = 0;
    // With this copy type the buffer belongs to the caller, hence the delete[] below.
    value.GetTransparent(&bytes, size, revision, CResourceValue::COPY_TYPE_COPY);
    EXPECT_EQ(size, sizeof record);
    // The size check above does not end the function, so the copy is limited to the smaller of the
    // two sizes. Fields that a short block does not reach stay zero.
    std::memcpy(&record, bytes, std::min<std::size_t>(size, sizeof record));
    delete[] bytes;
    return record;
}

class Gps : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(container.InitStandalone(), ERR_OK);
        part = container.GetCurrentSysimg().GetGpsData();
        ASSERT_NE(part, nullptr);
        ASSERT_TRUE(part->IsInitialized());
    }

    // Returns a reference into the image info, so a test can assign to it. The value -1 means that
    // the compass is unknown, while 0 is a real direction.
    std::int16_t& basicCompass() { return container.GetBasicImageData(Image::SYSIMG_TYPE_MAIN)->GetImageInfo()->compassDeg; }
    // The part's own record, not a copy: writing here sets up a state without passing through the
    // checks of an insert.
    GPS_DATA_T& data() { return *part->GetGpsData(); }

    // Each extraction also checks that the block goes out with revision 100.
    GPS_DATA_T extract() {
        CResourceValue value(CResourceValue::VALUE_TYPE_TRANSPARENT);
        EXPECT_EQ(part->ExtractDataBlock(value, 0, Image::EXTRACT_STATE_STORE), ERR_OK);
        EXPECT_EQ(value.GetRevision(), 100u);
        return recordOf(value);
    }

    // Hands over the whole Exif struct as one block of revision 102. The part checks the size, so
    // a block shorter by one byte is refused.
    unsigned int insertExif(const _exif_data_t& exif) {
        CResourceValue value = sitest::transparentValue(&exif, sizeof exif, 102);
        return part->InsertEXIF(value);
    }

    CSystemImageContainer container{nullptr};
    // Borrowed from the container, which must outlive it; set in SetUp and not freed here.
    CGpsData* part = nullptr;
};

TEST_F(Gps, AFreshPartExtractsTheDefaultsWithTheImagesCompass) {
    // The compass has to be set before the extraction, because that is when the part fetches it
    // and fills in the direction and its reference.
    basicCompass() = 270;
    const GPS_DATA_T record = extract();
    EXPECT_EQ(record.dataValid, 0u);
    EXPECT_EQ(record.latitude, -1.0);
    EXPECT_EQ(record.longitude, -1.0);
    EXPECT_STREQ(record.mapDatum, "WGS84");
    EXPECT_EQ(record.swapPattern, 53);
    EXPECT_STREQ(record.imgDirectionRef, "M");
    EXPECT_EQ(record.imgDirection, 270.0f);
    // The direction stays in the part's record; an unknown compass clears it.
    EXPECT_EQ(data().imgDirection, 270.0f);
    basicCompass() = -1;
    EXPECT_STREQ(extract().imgDirectionRef, "");
    EXPECT_EQ(data().imgDirection, -1.0f);
}

TEST_F(Gps, ARecordOfTheOtherByteOrderIsSwappedThroughItsDescription) {
    // The oracle writes a big-endian record with struct at the record's offsets.
    const std::vector<unsigned char> bytes = sitest::fromHex(sitest::runPython(R"(
import struct
b = bytearray(184)
struct.pack_into('>I', b, 0, 1)
b[8:10] = b'S\0'; b[10:12] = b'W\0'
b[12] = 1
struct.pack_into('>ddfI', b, 16, -33.25, -70.5, 520.5, 1556713800)
b[40:45] = b'0507A'
struct.pack_into('>f', b, 64, 1.5)
struct.pack_into('>d', b, 120, 12.125)
struct.pack_into('>HH', b, 176, 1, 53)
print(b.hex())
)"));
    // Without this stop, a failed Python run would let the test go on with an empty or partial
    // record.
    ASSERT_EQ(bytes.size(), 184u);
    CResourceValue value = sitest::transparentValue(bytes.data(), bytes.size(), 100);
    ASSERT_EQ(part->InsertDataBlock(value, CSystemImagePart::LOCK_NOTIFY_NONE), ERR_OK);
    EXPECT_EQ(data().dataValid, 1u);
    // Text fields must come through the swap with their characters in place, while each number is
    // turned around by its own width: two bytes for a flag, four for a float, eight for a double.
    EXPECT_STREQ(data().latitudeRef, "S");
    EXPECT_EQ(data().altitudeRef, 1);
    EXPECT_EQ(data().latitude, -33.25);
    EXPECT_EQ(data().longitude, -70.5);
    EXPECT_EQ(data().altitude, 520.5f);
    EXPECT_EQ(data().timeStamp, 1556713800u);
    EXPECT_STREQ(data().satellites, "0507A");
    EXPECT_EQ(data().DOP, 1.5f);
    EXPECT_EQ(data().destLatitude, 12.125);
    EXPECT_EQ(data().differential, 1);
    // Packed big-endian, 53 lies in the block as the bytes 00 35 and would read as 13568 on a
    // little-endian host if the swap left it out.
    EXPECT_EQ(data().swapPattern, 53);
    EXPECT_TRUE(part->IsInserted());
}

TEST_F(Gps, BlocksOfOtherRevisionsAreRefusedWithTheRecordUnchanged) {
    data().latitude = 12.0;
    // A fill of 0x44 in every byte gives a latitude far from 12.0, so even a partial copy before
    // the refusal would be noticed.
    const std::vector<unsigned char> bytes(184, 0x44);
    for (unsigned int revision : {99u, 200u}) {
        SCOPED_TRACE(revision);
        CResourceValue value = sitest::transparentValue(bytes.data(), bytes.size(), revision);
        EXPECT_EQ(part->InsertDataBlock(value, CSystemImagePart::LOCK_NOTIFY_NONE), ERR_BAD_DATA);
        EXPECT_EQ(data().latitude, 12.0);
    }
    // Revision 100 is a good one, so this refusal comes from the missing content alone.
    CResourceValue empty = sitest::transparentValue(nullptr, 0, 100);
    EXPECT_EQ(part->InsertDataBlock(empty, CSystemImagePart::LOCK_NOTIFY_NONE), ERR_BAD_DATA);
    EXPECT_EQ(data().latitude, 12.0);
}

TEST_F(Gps, GenerateExifWritesMagnitudesHhmmssAndAKnownCompassAsTheJpegWriterReadsThem) {
    data().dataValid = 1;
    std::memcpy(data().latitudeRef, "N", 2);
    // The stored reference says east while the longitude below is negative. The sign decides: the
    // Exif record gets "W" and the magnitude 18.0625.
    std::memcpy(data().longitudeRef, "E", 2);
    data().latitude = 59.5;
    data().longitude = -18.0625;  // west
    data().altitude = 35.25f;
    data().timeStamp = 1556714096;  // 2019-05-01 12:34:56 UTC
    std::memcpy(data().satellites, "07", 3);
    std::memcpy(data().status, "A", 2);
    data().DOP = 2.5f;
    basicCompass() = 123;
    // The two compass sources get different values, 123 and 359, so the direction in the output
    // shows which of them was used.
    container.GetCurrentSysimg().GetJPEGMetaData()->GetJpegMetaData()->compassDeg = 359;

    _exif_data_t exif{};
    ASSERT_EQ(part->GenerateEXIF(exif, Image::EXTRACT_0X04, Image::EXTRACT_STATE_STORE), ERR_OK);
    auto fields = sitest::readExif(exif);
    EXPECT_EQ(fields["gpsValid"], "1");
    EXPECT_EQ(fields["latRef"], "N");
    // Degrees are whole and the minutes carry three decimals: 59.5 is 59 degrees and 0.5 * 60 = 30
    // minutes, written as 30000/1000. The longitude gives 0.0625 * 60 = 3.75 minutes, so
    // 3750/1000, and the seconds stay 0.
    EXPECT_EQ(fields["lat"], "59/1,30000/1000,0/1");
    EXPECT_EQ(fields["lonRef"], "W");
    EXPECT_EQ(fields["lon"], "18/1,3750/1000,0/1");
    EXPECT_EQ(fields["alt"], "35.25");
    EXPECT_EQ(fields["time"], "12/1,34/1,56/1");
    EXPECT_EQ(fields["timeStamp"], "123456");
    EXPECT_EQ(fields["satellites"], "07");
    EXPECT_EQ(fields["status"], "A");
    EXPECT_EQ(fields["dop"], "2.50");
    EXPECT_EQ(fields["datum"], "WGS84");
    EXPECT_EQ(fields["dirRef"], "M");
    EXPECT_EQ(fields["dir"], "12300/100");  // the basic data's compass for infrared JPEGs

    struct Case {
        Image::EXTRACT_TYPE_T type;
        std::int16_t basic;
        std::int16_t meta;
        const char* ref;
        const char* direction;
    };
    // A meta compass of 400 goes out unchanged, so no range is enforced there. The row with -1 has
    // a usable meta compass of 10, which shows that one source does not stand in for the other.
    // The row with 0 shows that zero counts as known.
    const Case cases[] = {
        {Image::EXTRACT_0X08, 123, 359, "M", "35900/100"},  // the JPEG meta compass for visual JPEGs
        {Image::EXTRACT_0X08, 123, 400, "M", "40000/100"},  // as the radiometric record has it
        {Image::EXTRACT_0X04, -1, 10, "", "none"},
        {Image::EXTRACT_0X04, 0, 10, "M", "0/100"},
        {Image::EXTRACT_VISUAL, 123, 359, "", "none"},  // no compass for other types
    };
    // The same Exif struct serves all rows. Both rows that expect no direction follow one that
    // wrote a direction, so GenerateEXIF has to remove the old values as well.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.basic) + " " + std::to_string(c.meta));
        basicCompass() = c.basic;
        container.GetCurrentSysimg().GetJPEGMetaData()->GetJpegMetaData()->compassDeg = c.meta;
        ASSERT_EQ(part->GenerateEXIF(exif, c.type, Image::EXTRACT_STATE_STORE), ERR_OK);
        fields = sitest::readExif(exif);
        EXPECT_EQ(fields["dirRef"], c.ref);
        EXPECT_EQ(fields["dir"], c.direction);
    }
}

// A record without a valid position hands no position over: its values go into the Exif record
// as they are (the writer leaves a negative one out), never as a southern or western 1 degree.
TEST_F(Gps, GenerateExifTurnsNoInvalidPositionIntoOne) {
    struct Case {
        const char* name;
        const char* latitudeRef;
        const char* longitudeRef;
        double latitude;
        double longitude;
    };
    // The second row pairs negative coordinates with "N" and "E". For a valid record the sign
    // would win and give "S" and "W" with positive numbers; here reference and sign must both pass
    // through unchanged.
    const Case cases[] = {
        {"fresh part: unknown -1", "", "", -1.0, -1.0},
        {"stale position, not valid", "N", "E", -33.5, -70.25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        data().dataValid = 0;
        // strncpy fills the rest of the field with zeros, so nothing of an earlier reference
        // remains.
        std::strncpy(data().latitudeRef, c.latitudeRef, sizeof data().latitudeRef);
        std::strncpy(data().longitudeRef, c.longitudeRef, sizeof data().longitudeRef);
        data().latitude = c.latitude;
        data().longitude = c.longitude;
        _exif_data_t exif{};
        ASSERT_EQ(part->GenerateEXIF(exif, Image::EXTRACT_0X04, Image::EXTRACT_STATE_STORE), ERR_OK);
        EXPECT_EQ(exif.gps.valid, 0u);
        // The struct is read directly here to see the negative numbers the writer would leave out.
        // The reference fields are two characters wide and need not end in a zero, so the length
        // is bounded.
        EXPECT_EQ(std::string(exif.gps.latitudeRef, strnlen(exif.gps.latitudeRef, 2)), c.latitudeRef);
        EXPECT_EQ(std::string(exif.gps.longitudeRef, strnlen(exif.gps.longitudeRef, 2)), c.longitudeRef);
        EXPECT_EQ(exif.gps.latitude, c.latitude);
        EXPECT_EQ(exif.gps.longitude, c.longitude);
    }
}

TEST_F(Gps, InsertExifTakesAPositionOnlyWhenThePartHasNone) {
    // The expected time combines the date of the picture with 12:34:56 from the GPS field. The
    // picture's own time of day, 14:34:56, must not enter into it.
    const std::string expected = sitest::runPython(
        "import calendar\nprint(calendar.timegm((2019, 5, 1, 12, 34, 56, 0, 0, 0)))\n");
    _exif_data_t exif{};
    std::strcpy(exif.dateTime, "2019:05:01 14:34:56");  // local date and time of the picture
    exif.gps.valid = 1;
    std::memcpy(exif.gps.latitudeRef, "SX", 2);  // two characters, no zero
    std::memcpy(exif.gps.longitudeRef, "E", 2);
    exif.gps.altitudeRef = 1;
    exif.gps.latitude = 33.5;
    exif.gps.longitude = 151.25;
    exif.gps.altitude = 4.5f;
    exif.gps.timeStamp = 123456;
    // Fills the field to its last byte without a closing zero. The part must end the text itself,
    // which leaves 19 characters.
    std::memset(exif.gps.satellites, '9', sizeof exif.gps.satellites);
    std::memcpy(exif.gps.status, "V", 2);
    exif.gps.dop = 0.75f;
    std::memcpy(exif.gps.mapDatum, "TOKYO", 6);

    CResourceValue wrongSize = sitest::transparentValue(&exif, sizeof exif - 1, 102);
    EXPECT_EQ(part->InsertEXIF(wrongSize), ERR_BAD_DATA);
    EXPECT_EQ(data().dataValid, 0u);

    // A block without a position (a file whose writer had none) is taken as well while the
    // part holds none: its zeros and empty datum replace the record's "unknown" -1 and "WGS84",
    // and the record still claims no position.
    ASSERT_EQ(data().latitude, -1.0);
    _exif_data_t withoutPosition{};
    std::strcpy(withoutPosition.dateTime, exif.dateTime);
    ASSERT_EQ(insertExif(withoutPosition), ERR_OK);
    EXPECT_EQ(data().dataValid, 0u);
    EXPECT_EQ(data().latitude, 0.0);
    EXPECT_EQ(data().longitude, 0.0);
    EXPECT_EQ(data().altitude, 0.0f);
    EXPECT_STREQ(data().mapDatum, "");

    // The block without a position left dataValid at 0, so the part still counts as having none
    // and accepts this one.
    ASSERT_EQ(insertExif(exif), ERR_OK);
    EXPECT_EQ(data().dataValid, 1u);
    EXPECT_STREQ(data().latitudeRef, "S");
    EXPECT_EQ(data().altitudeRef, 1);
    // The Exif value is the magnitude 33.5 with "S"; the part keeps the direction in the sign, so
    // it becomes -33.5.
    EXPECT_EQ(data().latitude, -33.5);  // south
    EXPECT_EQ(data().longitude, 151.25);
    EXPECT_EQ(data().altitude, 4.5f);
    EXPECT_EQ(std::to_string(data().timeStamp) + "\n", expected);  // HHMMSS on the record's day
    EXPECT_EQ(std::string(data().satellites), std::string(19, '9'));
    EXPECT_STREQ(data().status, "V");
    EXPECT_EQ(data().DOP, 0.75f);
    EXPECT_STREQ(data().mapDatum, "TOKYO");

    // The record's position wins over a later EXIF record.
    exif.gps.latitude = 1.0;
    // The later record is passed over silently: the status is still ERR_OK, and only the unchanged
    // latitude shows it was not used.
    ASSERT_EQ(insertExif(exif), ERR_OK);
    EXPECT_EQ(data().latitude, -33.5);

    // A position south and west comes back from the EXIF record as it went in; one whose
    // writer kept the sign keeps it.
    for (const double sign : {1.0, -1.0}) {
        SCOPED_TRACE(sign);
        data().latitude = -12.75;
        data().longitude = -77.5;
        _exif_data_t written{};
        ASSERT_EQ(part->GenerateEXIF(written, Image::EXTRACT_0X04, Image::EXTRACT_STATE_STORE), ERR_OK);
        // With sign 1 the magnitude 12.75 and "S" must become -12.75. With sign -1 the field
        // already holds -12.75 beside "S", and it must not be negated a second time into a
        // northern 12.75.
        written.gps.latitude *= sign;
        written.gps.longitude *= sign;
        // The part still holds the position just written out and would ignore the insert, so it
        // has to be emptied first.
        part->SetInvalid();
        ASSERT_EQ(insertExif(written), ERR_OK);
        EXPECT_EQ(data().latitude, -12.75);
        EXPECT_EQ(data().longitude, -77.5);
    }

    // Without a date the time of the fix is unknown; so is a number that is not a time of day.
    struct Case {
        const char* dateTime;
        std::uint32_t hhmmss;
    };
    // The number 236000 reads as hour 23, minute 60, which no clock shows, so the valid date
    // beside it does not help.
    for (const Case& c : {Case{"", 123456}, Case{"yesterday", 123456}, Case{"2019:05:01 00:00:00", 236000}}) {
        SCOPED_TRACE(c.dateTime);
        part->SetInvalid();
        // The shorter text would otherwise keep the tail of the longer date before it; the zeros
        // also end the text, as the copy below leaves its closing zero out.
        std::memset(exif.dateTime, 0, sizeof exif.dateTime);
        std::memcpy(exif.dateTime, c.dateTime, std::strlen(c.dateTime));
        exif.gps.timeStamp = c.hhmmss;
        ASSERT_EQ(insertExif(exif), ERR_OK);
        // An unknown time does not cost the position its validity.
        EXPECT_EQ(data().dataValid, 1u);
        EXPECT_EQ(data().timeStamp, 0u);
    }
}

TEST_F(Gps, PushPopAndPrint) {
    EXPECT_EQ(part->Pop(), ERR_WRONG_STATE);
    container.GetCurrentSysimg().SetDistrState(Image::DISTR_STATE_DISTRIBUTING);
    data().latitude = 1.5;
    ASSERT_EQ(part->Push(), ERR_OK);
    // Resets the current record, so the latitude of 1.5 found afterwards must come from the pushed
    // copy.
    part->SetInvalid();
    ASSERT_EQ(part->Pop(), ERR_OK);
    EXPECT_EQ(data().latitude, 1.5);

    sitest::PrintCapture printed;
    ASSERT_EQ(part->PrintData(1, printed.hook()), ERR_OK);
    const std::string& lines = printed.lines();
    // Searching backwards from position 0 can only match at the very start, so this tests a
    // prefix. Level 1 puts one tab before the struct line and two before its fields.
    EXPECT_EQ(lines.rfind("\tGPS_DATA_T {\n\t\tULONG dataValid = 0\n", 0), 0u) << lines;
    EXPECT_NE(lines.find("\t\tdouble latitude = 1.500000\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("\t\tUSHORT swapPattern = 53\n\t};\n"), std::string::npos) << lines;
}

}  // namespace
