/*
 * Tests a whole system image: setting it up, filling its parts from a list of records, and writing
 * them back. The builder functions make one record per tag, fill puts them into a CImageBuffer,
 * RecallBuffer distributes them to the parts, and ExtractToBuffer collects them again for
 * comparison with the originals. Records that a part refuses or that have no part are expected
 * back as well, so a save loses nothing but named exceptions. Scripted parts stand in where a test
 * needs a chosen failure or a call count. Limits on markers and measure functions are static, so
 * they are shared by every container in the process.
 */
#include "legacy/systemimage/CSystemImage.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/fileformats/CFFFfileFormat.h"
#include "legacy/fileformats/CImageBuffer.h"
#include "legacy/fileformats/CPixelCompress.h"
#include "legacy/fileformats/ExifData.h"
#include "legacy/measure/CAlarmData.h"
#include "legacy/measure/CMeasureData.h"
#include "legacy/measure/CMeasureResult.h"
#include "legacy/platform/ErrList.h"
#include "legacy/platform/GeometricInfo.h"
#include "legacy/systemimage/CAltColorSchemeData.h"
#include "legacy/systemimage/CDistanceInfoData.h"
#include "legacy/systemimage/CFusionData.h"
#include "legacy/systemimage/CGpsData.h"
#include "legacy/systemimage/CPaletteData.h"
#include "legacy/systemimage/COpaqueRecordPart.h"
#include "legacy/systemimage/CSystemImageContainer.h"
#include "legacy/systemimage/CSystemImagePart.h"
#include "legacy/systemimage/CUnknownData.h"
#include "legacy/systemimage/CVisualMarker.h"
#include "legacy/systemimage/CVisualMarkerData.h"
#include "tests/legacy/systemimage/SystemImageTestSupport.h"
#include "tests/support/VirtualSlot.h"

namespace {

using sitest::Record;
using Image = CSystemImage;
using VREX::CImageBuffer;
using VREX::CResourceValue;

constexpr Image::EXTRACT_STATE_T kStore = Image::EXTRACT_STATE_STORE;

// An opaque part whose insert and extract can be made to fail, and that counts the calls it
// receives from the image.
class ScriptedPart : public COpaqueRecordPart {
public:
    // The call is counted before the status is looked at, so refused inserts count too. With a
    // failure status the base class is not called, and whatever record the part held stays.
    unsigned int InsertDataBlock(CResourceValue& block, LOCK_NOTIFY_T lock) override {
        ++inserts;
        return insertStatus != ERR_OK ? insertStatus : COpaqueRecordPart::InsertDataBlock(block, lock);
    }
    unsigned int ExtractDataBlock(CResourceValue& block, unsigned int revision,
                                  Image::EXTRACT_STATE_T state) override {
        // With a failure status the block is left untouched, as a part that cannot deliver would
        // leave it.
        return extractStatus != ERR_OK ? extractStatus : COpaqueRecordPart::ExtractDataBlock(block, revision, state);
    }
    // Only counts; the EXIF bytes are not kept, so a test learns that they arrived but not what
    // they were.
    unsigned int InsertEXIF(CResourceValue&) override {
        ++exifs;
        return ERR_OK;
    }
    unsigned int SetRotate(int) override {
        ++rotations;
        return ERR_OK;
    }

    // ERR_OK here means "behave like the opaque part", not "report success without doing
    // anything".
    unsigned int insertStatus = ERR_OK;
    unsigned int extractStatus = ERR_OK;
    int inserts = 0;
    int exifs = 0;
    int rotations = 0;
};

// Each test gets a container of its own, initialised without a resource tree. A failed set-up ends
// the test before its body runs.
class StandaloneImage : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(container.InitStandalone(), ERR_OK); }

    Image& image() { return container.GetCurrentSysimg(); }

    // Puts a scripted part into the table in place of the stand-in, initialised like it.
    ScriptedPart& script(Image::SYSIMG_PART_NAME_T part) {
        // The image takes ownership, so the reference is taken before the move and is valid while
        // the part stays in the table. Init gets the part's own frame-buffer entry, queue id,
        // image and container; a part that does not know its image cannot take part in the
        // distribution cycles. A record held by the replaced part is gone.
        auto owned = std::make_unique<ScriptedPart>();
        ScriptedPart& scripted = *owned;
        CSystemImageTestAccess::replacePart(image(), part, std::move(owned));
        scripted.Init(part, nullptr, image().GetQueueId(), container.GetFrameBuffers()[part], &image(), &container,
                      Image::SYSIMG_TYPE_MAIN);
        return scripted;
    }

    // The store road: the fusion part made visible, mask 2, then mask 1, visibility restored.
    void storeInto(CImageBuffer& out) {
        // Two variables are needed: previous must still hold the old mask for the last call, which
        // writes the value it replaces into ignored. The fusion mask is normally 0x30, which has
        // neither bit 1 nor bit 2, so without the change neither pass would write the fusion
        // record. With it, only the second pass does. Restoring matters because the mask stays
        // with the image after the save.
        std::uint32_t previous = 0;
        std::uint32_t ignored = 0;
        ASSERT_EQ(image().SetVisibility(Image::SYSIMG_FUSION, Image::EXTRACT_IR, previous), ERR_OK);
        image().ExtractToBuffer(out, Image::EXTRACT_VISUAL, Image::EXTRACT_STATE_STORE);
        image().ExtractToBuffer(out, Image::EXTRACT_IR, Image::EXTRACT_STATE_STORE);
        image().SetVisibility(Image::SYSIMG_FUSION, previous, ignored);
    }

    CSystemImageContainer container{nullptr};
};

// The part's operations keep their slots: the two destructors, Init … PrintData, and only
// then the record size that the field nodes check against.
TEST(SystemImagePartSlots, TheRecordSizeComesAfterTheLastPrinter) {
    using quarn::test::virtualSlot;
    using Print = CSystemImagePart::PRINT_FUNC_T;
    using PrintLevel = unsigned int (CSystemImagePart::*)(unsigned int, Print);
    // The record printer reads its record as plain characters.
    using PrintRecord = unsigned int (CSystemImagePart::*)(unsigned int, const char*, const SI_STRUCT_METADATA_T*, Print);
    // Slots count from 0 and the destructors take 0 and 1, so Init has slot 2. A virtual function
    // declared ahead of any of these would shift every later slot, which is why GetDataBlockSize
    // stands at the end. The casts choose between the PrintData overloads.
    EXPECT_EQ(virtualSlot(&CSystemImagePart::Init), 2);
    EXPECT_EQ(virtualSlot(&CSystemImagePart::GetDataBlockBasePtr), 7);
    EXPECT_EQ(virtualSlot(&CSystemImagePart::GenerateEXIF), 8);
    EXPECT_EQ(virtualSlot(&CSystemImagePart::SysimgTypeChanged), 21);
    EXPECT_EQ(virtualSlot(static_cast<PrintLevel>(&CSystemImagePart::PrintData)), 22);
    EXPECT_EQ(virtualSlot(static_cast<PrintRecord>(&CSystemImagePart::PrintData)), 23);
    EXPECT_EQ(virtualSlot(&CSystemImagePart::GetDataBlockSize), 24);
}

TEST_F(StandaloneImage, EveryPartButTheDiffAndGwesPixelsIsInitialised) {
    EXPECT_EQ(container.GetResourceTree(), nullptr);
    EXPECT_EQ(image().GetTopNode(), nullptr);
    EXPECT_TRUE(image().IsInitialized());
    EXPECT_TRUE(image().GetIgnoreConfig());
    EXPECT_EQ(image().GetQueueId(), 0xFFFFFFFFu);
    EXPECT_EQ(image().GetPartTag(Image::SYSIMG_BASIC_IMG_DATA), 0x20u);  // no capability says otherwise
    struct Case {
        Image::SYSIMG_PART_NAME_T part;
        bool initialised;
        std::uint32_t visibility;
    };
    // A save pass with mask 1 or 2 reaches the parts whose visibility has that bit. 0x3D and 0x31
    // contain bit 1 but not bit 2, the visual pixels have only bit 2, and 0x30 has neither. The
    // measure sets show that a part can be initialised and still be visible to no pass.
    const Case cases[] = {
        {Image::SYSIMG_BASIC_IMG_DATA, true, 0x3D},   {Image::SYSIMG_PALETTE, true, 0x31},
        {Image::SYSIMG_IR_PIXELS, true, 0x01},        {Image::SYSIMG_VISUAL_PIXELS, true, 0x02},
        {Image::SYSIMG_MEASURE_RESULT, true, 0x34},   {Image::SYSIMG_FUSION, true, 0x30},
        {Image::SYSIMG_GPS, true, 0x3D},              {Image::SYSIMG_GIMBAL, true, 0x31},
        {Image::SYSIMG_UNKNOWN_TAGS, true, 0x31},     {Image::SYSIMG_MEASURE_SETS, true, 0},
        {Image::SYSIMG_DIFF_PIXELS, false, 0},        {Image::SYSIMG_IR_GWES_PIXELS, false, 0},
        {Image::SYSIMG_VISUAL_GWES_PIXELS, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.part);
        ASSERT_NE(image().GetPart(c.part), nullptr);
        EXPECT_EQ(image().GetPart(c.part)->IsInitialized(), c.initialised);
        EXPECT_EQ(image().GetVisibility(c.part), c.visibility);
    }
    // Of the 28 parts in the table the three pixel parts marked false above are left out, which
    // gives 25.
    int initialised = 0;
    for (unsigned int part = 0; part < Image::kNumParts; ++part) {
        initialised += image().GetPart(static_cast<Image::SYSIMG_PART_NAME_T>(part))->IsInitialized() ? 1 : 0;
    }
    EXPECT_EQ(initialised, 25);
    // The marker parts get their rectangles (empty on this road) and sub-paths.
    EXPECT_STREQ(container.GetMarkerData(Image::SYSIMG_TYPE_MAIN, Image::SYSIMG_VISUAL_MARKERS)->GetSubPath().AsChar(),
                 "visualMarkers");
    EXPECT_STREQ(container.GetMarkerData(Image::SYSIMG_TYPE_MAIN, Image::SYSIMG_IR_MARKERS)->GetSubPath().AsChar(),
                 "irMarkers");
}

TEST_F(StandaloneImage, OutOfRangeAndRepeatedCallsAreRefused) {
    EXPECT_EQ(container.InitStandalone(), ERR_WRONG_STATE);
    EXPECT_EQ(image().Init(nullptr, &container, Image::SYSIMG_TYPE_MAIN, nullptr, container.GetFrameBuffers(), true),
              ERR_WRONG_STATE);
    // 28 is the first index past the table.
    const auto beyond = static_cast<Image::SYSIMG_PART_NAME_T>(28);
    EXPECT_EQ(image().GetPart(beyond), nullptr);
    EXPECT_EQ(container.GetSystemImagePart(Image::SYSIMG_TYPE_MAIN, beyond), nullptr);
    EXPECT_EQ(container.GetMarkerData(Image::SYSIMG_TYPE_MAIN, Image::SYSIMG_IR_PIXELS), nullptr);
    // The value 77 is a marker: a refused SetVisibility must leave its output argument as it was.
    std::uint32_t previous = 77;
    EXPECT_EQ(image().SetVisibility(beyond, 1, previous), ERR_BAD_DATA);
    EXPECT_EQ(previous, 77u);
    EXPECT_EQ(image().GetVisibility(beyond), 0u);
    // The second image type is never initialised.
    CImageBuffer buffer(0);
    EXPECT_EQ(container.RecallBuffer(buffer, Image::SYSIMG_TYPE_SECOND, false), ERR_UNINITIALIZED);
    EXPECT_EQ(container.GetMeasureData(Image::SYSIMG_TYPE_SECOND), nullptr);
}

TEST(SystemImageContainer, StandaloneSetUpSetsTheProcessWideLimits) {
    CSystemImageContainer container(nullptr);
    ASSERT_EQ(container.InitStandalone(), ERR_OK);
    // These getters are static, so what InitStandalone sets through one container applies to the
    // whole process. The type just past each valid range, 4 for alarms and 2 for distance sources,
    // answers 0.
    for (unsigned int type = 0; type < kNumMFuncTypes; ++type) {
        EXPECT_EQ(CMeasureData::GetMFuncCount(static_cast<MFUNC_TYPE_T>(type)), 14);
        EXPECT_EQ(CMeasureResult::GetMFuncCount(static_cast<MFUNC_TYPE_T>(type)), 14);
    }
    EXPECT_EQ(CMeasureData::GetDefaultCalcMask(), 0xFFFF);
    EXPECT_EQ(CMeasureData::GetAllowedIsoTypes(), 0xFFFFFFFFu);
    for (unsigned int type = 0; type < 4; ++type) {
        EXPECT_EQ(CAlarmData::GetAlarmCount(static_cast<ALARM_TYPE_T>(type)), 2);
    }
    EXPECT_EQ(CAlarmData::GetAlarmCount(static_cast<ALARM_TYPE_T>(4)), 0);
    EXPECT_EQ(CDistanceInfoData::GetDISourceCount(0), 2);
    EXPECT_EQ(CDistanceInfoData::GetDISourceCount(1), 2);
    EXPECT_EQ(CDistanceInfoData::GetDISourceCount(2), 0);
}

TEST(SystemImageContainer, UninitialisedImageRefusesARecallAndItsLock) {
    CSystemImageContainer container(nullptr);
    CImageBuffer buffer(0);
    EXPECT_EQ(container.RecallBuffer(buffer, Image::SYSIMG_TYPE_MAIN, true), ERR_UNINITIALIZED);
    // The lock comes with initialisation, so before that a lock request is a wrong state and not a
    // wait.
    EXPECT_EQ(container.WriteLock(Image::SYSIMG_TYPE_MAIN), ERR_WRONG_STATE);
    EXPECT_EQ(container.GetBasicImageData(Image::SYSIMG_TYPE_MAIN), nullptr);
    // A freshly constructed image is all zero.
    const Image& fresh = container.GetCurrentSysimg();
    EXPECT_FALSE(fresh.IsInitialized());
    EXPECT_EQ(fresh.GetQueueId(), 0u);
    EXPECT_EQ(fresh.GetDistrState(), Image::DISTR_STATE_IDLE);
    EXPECT_EQ(fresh.GetDistrStateChangeCount(), 0u);
    EXPECT_EQ(fresh.GetVisibility(Image::SYSIMG_BASIC_IMG_DATA), 0u);
}

TEST_F(StandaloneImage, LockOutlivesTheParts) {
    EXPECT_EQ(container.WriteLock(Image::SYSIMG_TYPE_MAIN), ERR_OK);
    EXPECT_EQ(container.ReadLock(Image::SYSIMG_TYPE_MAIN), ERR_OK);  // the writer may also read
    EXPECT_EQ(container.ReadUnlock(Image::SYSIMG_TYPE_MAIN), ERR_OK);
    EXPECT_EQ(container.WriteUnlock(Image::SYSIMG_TYPE_MAIN), ERR_OK);
    // Unloading removes the parts but not the lock, so a thread can still lock an image that has
    // nothing in it.
    EXPECT_EQ(image().Unload(), ERR_OK);
    EXPECT_EQ(image().GetBasicImageData(), nullptr);
    EXPECT_EQ(container.WriteLock(Image::SYSIMG_TYPE_MAIN), ERR_OK);
    EXPECT_EQ(container.WriteUnlock(Image::SYSIMG_TYPE_MAIN), ERR_OK);
    CImageBuffer buffer(0);
    sitest::addRecord(buffer, {FFF_TAG_GPS, 1, 100, {1, 2}});
    // The true asks for taken records to be removed from the list. With no part to take it, the
    // record stays, and the recall still counts as a success.
    EXPECT_EQ(container.RecallBuffer(buffer, Image::SYSIMG_TYPE_MAIN, true), ERR_OK);  // no parts: nothing taken
    EXPECT_EQ(buffer.GetNumParts(), 1u);
}

// A distance record of one scalar source, in the form the part writes.
Record distanceRecord() {
    // Assembled from 20 bytes of header, a 4-byte float and 8 bytes of scalar fields, 32 in all.
    // The bytes must match what the part writes exactly, because the round-trip tests compare
    // whole records.
    const std::uint16_t header[] = {1, 8, 12, 0, 0, 256, 12, 0, 1, 0};
    const float distance = 5.0f;
    const std::uint16_t scalar[] = {1, 2, 1, 3};
    std::vector<unsigned char> bytes(sizeof header + sizeof distance + sizeof scalar);
    std::memcpy(bytes.data(), header, sizeof header);
    std::memcpy(bytes.data() + sizeof header, &distance, sizeof distance);
    std::memcpy(bytes.data() + sizeof header + sizeof distance, scalar, sizeof scalar);
    return {FFF_TAG_DISTANCE_INFO, 1, 256, bytes};
}

// A GPS record with a position, in the form the part writes for an image whose compass reads
// 0 (as the basic-data record of fullFile gives).
Record gpsRecord() {
    // Starting from zero matters, since unset fields are compared too after a save. The non-zero
    // dataValid also keeps withoutAlwaysWritten from taking this for the empty GPS record. The
    // copied lengths include the terminators.
    GPS_DATA_T gps{};
    gps.dataValid = 1;
    std::memcpy(gps.latitudeRef, "N", 2);
    std::memcpy(gps.longitudeRef, "E", 2);
    gps.latitude = 59.5;
    gps.longitude = 18.25;
    gps.altitude = 12.0f;
    gps.timeStamp = 1556713800;
    std::memcpy(gps.imgDirectionRef, "M", 2);
    std::memcpy(gps.mapDatum, "WGS84", 6);
    gps.swapPattern = 53;
    std::vector<unsigned char> bytes(sizeof gps);
    std::memcpy(bytes.data(), &gps, sizeof gps);
    return {FFF_TAG_GPS, 1, 100, bytes};
}

// A palette block of revision 104 (as the palette part writes it) with two colours.
Record paletteRecord() {
    // Two colours of three bytes each follow the fixed block, matching noOfColors. The file name
    // must not be "default", or withoutAlwaysWritten would drop the record as the built-in
    // palette.
    PALETTE_DATA_T palette{};
    palette.noOfColors = 2;
    palette.useUnderOverflow = 1;
    palette.swapPattern = 53;
    std::memcpy(palette.filename, "two.pal", 8);
    std::vector<unsigned char> bytes(sizeof palette);
    std::memcpy(bytes.data(), &palette, sizeof palette);
    bytes.insert(bytes.end(), {40, 120, 130, 200, 90, 160});
    return {FFF_TAG_COLOR_PAL, 1, 104, bytes};
}

// A fusion block of revision 102 that comes back as it went in: picture in picture, its modes
// and valid modes set.
Record fusionRecord() {
    // The values are ones that the fusion part does not correct on the way in, so the block can be
    // compared unchanged.
    FUSION_DATA_T fusion{};
    fusion.zoomFactor = 1.5f;
    fusion.xpanVal = -3;
    fusion.lastFusionX = 15;
    fusion.lastFusionY = 11;
    fusion.swapPattern = 53;
    fusion.fusionLevel = 3000;
    fusion.fusionSpan = 400;
    fusion.fusionMode = 2;
    fusion.originalMode = 2;
    fusion.validModes = 31;
    fusion.hcfAlpha = 2.0f;
    fusion.contourWidth = -1;
    fusion.contourHeight = -1;
    std::vector<unsigned char> bytes(sizeof fusion);
    std::memcpy(bytes.data(), &fusion, sizeof fusion);
    return {FFF_TAG_FUSION, 1, 102, bytes};
}

// An alternative colour scheme block: the 64-byte record (PNG storage) and a 6 x 4 mask plane
// compressed by the PNG codec.
Record altColorSchemeRecord() {
    ALT_COLOR_SCHEME_T record{};
    record.endianTest = 53;
    record.visible = 1;
    record.maskStorage = CAltColorSchemeData::kMaskPng;
    record.level = 1200;
    // The plane is a 32-byte header and 24 mask bytes. Only the mask is compressed; the header
    // goes into the record as it is. Byte 7 of the mask is the second pixel of the second row,
    // since a row has 6.
    std::vector<unsigned char> plane(32 + 6 * 4, 0);
    const std::uint16_t geometry[] = {1, 6, 4};
    std::memcpy(plane.data(), geometry, sizeof geometry);
    plane[32 + 7] = 1;
    std::vector<unsigned char> stream(4096);
    // Passed in as the room in stream and used afterwards as the length of the compressed data, so
    // the finished record has 64 + 32 + length bytes.
    unsigned int length = static_cast<unsigned int>(stream.size());
    EXPECT_EQ(VREX::CPNGcompress().Compress(plane.data() + 32, 6, 4, 8, stream.data(), &length), 0u);
    std::vector<unsigned char> bytes(sizeof record);
    std::memcpy(bytes.data(), &record, sizeof record);
    bytes.insert(bytes.end(), plane.begin(), plane.begin() + 32);
    bytes.insert(bytes.end(), stream.begin(), stream.begin() + length);
    return {FFF_TAG_ALT_COLOR_SCHEME, 1, 100, bytes};
}

// Little-endian bytes, as the parts write them.
struct LeBytes {
    // Appends values low byte first by shifting, which gives the same bytes on a host of either
    // order. Each method returns the object so that a record can be written as one chain.
    std::vector<unsigned char> bytes;
    LeBytes& u16(std::uint16_t v) {
        bytes.push_back(static_cast<unsigned char>(v));
        bytes.push_back(static_cast<unsigned char>(v >> 8));
        return *this;
    }
    // The low half goes first, so 0x01020304 becomes the bytes 4 3 2 1.
    LeBytes& u32(std::uint32_t v) { return u16(static_cast<std::uint16_t>(v)).u16(static_cast<std::uint16_t>(v >> 16)); }
    LeBytes& f32(float f) {
        // The bit pattern is copied with memcpy, because reading a float through an integer
        // pointer is undefined in C++.
        std::uint32_t bits = 0;
        std::memcpy(&bits, &f, sizeof bits);
        return u32(bits);
    }
    LeBytes& f64(double d) {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &d, sizeof bits);
        return u32(static_cast<std::uint32_t>(bits)).u32(static_cast<std::uint32_t>(bits >> 32));
    }
    LeBytes& zeros(std::size_t n) {
        bytes.insert(bytes.end(), n, 0);
        return *this;
    }
};

// An alarm record of one humidity alarm with an empty label, in the form the part writes.
Record alarmRecord() {
    LeBytes b;
    b.u16(1).u16(8).u16(16).u16(0);
    b.u16(0).u16(0x100).u16(24).u16(8).u16(48).u16(2).u16(1).u16(0);
    b.u16(0).u16(1).f32(293.15f).f32(0.5f).f32(1.0f).u16(1).u16(1).f32(0.5f);
    b.zeros(8);
    // There is no method for a single byte, so the last one goes straight into the vector, which
    // also ends the chain. The statements add 8, 16, 24, 8, 6 and 12 bytes, 74 in total.
    b.u16(1).u16(6).zeros(1).bytes.push_back(1);
    b.u16(2).u16(0).u32(0).f32(1.0f);
    return {FFF_TAG_ALARMS, 1, 0x100, b.bytes};
}

// An external-sensor block of one live reading labelled "1", in the form the part writes.
Record sensorRecord() {
    LeBytes b;
    b.u16(1).u16(8).u16(16).u16(0);
    b.u16(0).u16(257).u16(80).u16(8).u16(0).u16(1).u16(1).u16(0);
    b.u16(1).u16(13).u16(0).u16(6);
    // The array initialiser pads the name with zeros to its full 16 bytes, and all 16 are written.
    const char name[16] = "probe";
    b.bytes.insert(b.bytes.end(), name, name + sizeof name);
    b.u32(0x01020304).u32(0).u32(1556713800).u32(5).u32(2).u16(3).u16(4).u16(0).u16(0);
    b.u16(3).u16(1).u16(0).u16(1).u16(2).u16(0).u32(0).u32(8).f64(36.6);
    // The label is stored as 32-bit characters: "1" followed by a zero terminator.
    b.u32('1').zeros(4);
    return {FFF_TAG_EXT_SENSORS, 1, 256, b.bytes};
}

// A marker record (visual or infrared) of one labelled, coloured spot and one box.
Record markerRecord(std::uint32_t tag) {
    LeBytes b;
    b.u16(1).u16(8).u16(16).u16(0);
    b.u16(44).u16(256).u16(4).u16(16).u16(36).u16(1).u16(1).u16(0).u16(50).u16(100);
    // The label takes four 32-bit characters, "Ab" and two zeros, and the marker test reads it
    // back as a wide string. From C++17 on, the chain to the left of insert is finished before
    // b.bytes.end() is evaluated, so the iterator is taken after the last append and not before a
    // reallocation.
    b.u32('A').u32('b').zeros(8).u16(1).u16(0).bytes.insert(b.bytes.end(), {200, 100, 50, 0});
    b.u16(0).u16(256).u16(8).u16(8).u16(32).u16(3).u16(7).u16(0).u16(10).u16(20).u16(30).u16(40);
    b.zeros(8).u16(1).u16(0).zeros(4);
    return {tag, 1, 256, b.bytes};
}

// One record for every tag of the part table, the incompatible basic-data tag and an unknown
// tag, second records of tags 0x01 and 0x0E, and an EXIF record. The records of the parts that
// check their layout are well formed; the others hold seeded bytes.
std::vector<Record> fullFile() {
    // The order is relied on elsewhere: the basic data must stay at index 0, and with 21 tags here
    // the records added after the loop get the indices 21 to 24, which the round-trip test looks
    // up by number.
    const std::uint32_t tags[] = {0x20, 0x22, 0x21, 0x25, 0x01, 0x0E, 0x23, 0x24, 0x26, 0x27, 0x29,
                                  0x2A, 0x2B, 0x10, 0x31, 0x2C, 0x2E, 0x28, 0x2F, 0x32, 0x34};
    std::vector<Record> records;
    unsigned int seed = 1;
    for (std::uint32_t tag : tags) {
        // Other tags get 20 + tag bytes, so the basic-data record of tag 0x20 has 52. The infrared
        // record has 32 + 384 = 416 bytes and the visual one 32 + 144 = 176. The different lengths
        // and seeds make a record that ends up under the wrong tag visible.
        const std::size_t size = tag == 0x01 ? 32 + 16 * 12 * 2 : tag == 0x0E ? 32 + 8 * 6 * 3 : 20 + tag;
        records.push_back({tag, 1, 100 + tag, sitest::patternBytes(size, seed++)});
        // The pattern record just added is replaced where a part checks the layout, since pattern
        // bytes would be refused there. Tags without a branch keep it.
        if (tag == FFF_TAG_DISTANCE_INFO) {
            records.back() = distanceRecord();
        } else if (tag == FFF_TAG_GPS) {
            records.back() = gpsRecord();
        } else if (tag == FFF_TAG_COLOR_PAL) {
            records.back() = paletteRecord();
        } else if (tag == FFF_TAG_FUSION) {
            records.back() = fusionRecord();
        } else if (tag == FFF_TAG_ALT_COLOR_SCHEME) {
            records.back() = altColorSchemeRecord();
        } else if (tag == FFF_TAG_ALARMS) {
            records.back() = alarmRecord();
        } else if (tag == FFF_TAG_EXT_SENSORS) {
            records.back() = sensorRecord();
        } else if (tag == FFF_TAG_TEXT_COMMENT) {
            records.back() = {tag, 1, 101,
                              sitest::textRecord("1 index\r\n1.label unicode \"Site\"\r\n1.value unicode \"Roof\"\r\n")};
        } else if (tag == FFF_TAG_VOICE_COMMENT) {
            records.back() = {tag, 1, 100, LeBytes().u16(53).u16(2).zeros(4).bytes};  // a header only
        } else if (tag == FFF_TAG_VISUAL_MARKERS || tag == FFF_TAG_IR_MARKERS) {
            records.back() = markerRecord(tag);
        } else if (tag == FFF_TAG_VISIBLE_PARAMS) {
            records.back() = {tag, 1, 100, sitest::textRecord("1 index\r\n1.param text \"gps.gpsData.altitude\"\r\n")};
        } else if (tag == FFF_TAG_GIMBAL) {
            records.back().revision = 100;  // 72 bytes: too long for the gimbal part, which refuses it
        } else if (tag == FFF_TAG_IR_OVERLAY || tag == FFF_TAG_VISUAL_OVERLAY) {
            records.back().revision = 100;  // the overlay parts write their blocks at revision 100
        } else if (tag == FFF_TAG_PIXELS || tag == FFF_TAG_VISUAL_PIXELS) {
            // Pixel records whose geometric header matches their size.
            const std::uint16_t geometry[] = {static_cast<std::uint16_t>(tag == FFF_TAG_PIXELS ? 2 : 3),
                                              static_cast<std::uint16_t>(tag == FFF_TAG_PIXELS ? 16 : 8),
                                              static_cast<std::uint16_t>(tag == FFF_TAG_PIXELS ? 12 : 6)};
            // Only pixel size, width and height are overwritten. The rest of the header keeps its
            // pattern bytes, valid rows included, so the saved record has to carry those through.
            std::memcpy(records.back().bytes.data(), geometry, sizeof geometry);
        }
    }
    // These four are the records that no part takes: an incompatible basic-data tag, an unknown
    // tag, and a second record of each pixel kind under another subtag.
    records.push_back({0x30, 1, 116, sitest::patternBytes(2476, seed++)});
    records.push_back({0x40, 7, 3, sitest::patternBytes(9, seed++)});
    records.push_back({0x01, 2, 101, sitest::patternBytes(32 + 4 * 4 * 2, seed++)});
    records.push_back({0x0E, 5, 100, sitest::patternBytes(32 + 2 * 2 * 3, seed++)});
    return records;
}

void fill(CImageBuffer& buffer, const std::vector<Record>& records) {
    for (const Record& record : records) {
        sitest::addRecord(buffer, record);
    }
    // The EXIF block is added last and does not appear in what recordsOf returns, so tests see it
    // only in the number of parts.
    const std::vector<unsigned char> exif(kExifDataSize, 0x5A);
    ASSERT_EQ(buffer.AddPart(CImageBuffer::PART_EXIF, exif.data(), kExifDataSize, 102, CResourceValue::COPY_TYPE_COPY,
                             nullptr, CImageBuffer::WRITE_HINT_NONE),
              ERR_OK);
}

// The records of a list without those every saved image carries: the basic-data record, the
// built-in palette, the GPS record that the GPS part writes when it holds no position, and the
// zero record of the gimbal part.
std::vector<Record> withoutAlwaysWritten(std::vector<Record> records) {
    const auto alwaysWritten = [](const Record& r) {
        // The size is checked before the block is read as a palette, because some tests use short
        // pattern records under this tag. Such a record fails the check, reaches the last line and
        // is kept.
        if (r.tag == FFF_TAG_COLOR_PAL && r.bytes.size() >= sizeof(PALETTE_DATA_T)) {
            return std::strcmp(reinterpret_cast<const PALETTE_DATA_T*>(r.bytes.data())->filename, "default") == 0;
        }
        // Likewise only a record of the full GPS size can be the part's empty one; the few-byte
        // records of the scripted GPS part are never dropped.
        if (r.tag == FFF_TAG_GPS && r.bytes.size() == sizeof(GPS_DATA_T)) {
            GPS_DATA_T gps;
            std::memcpy(&gps, r.bytes.data(), sizeof gps);
            return gps.dataValid == 0;
        }
        if (r.tag == FFF_TAG_GIMBAL) {
            return std::all_of(r.bytes.begin(), r.bytes.end(), [](unsigned char b) { return b == 0; });
        }
        return r.tag == FFF_TAG_BASIC_DATA;
    };
    // Comparisons have to filter both sides with this function, or neither, when the list given
    // may itself contain such a record.
    records.erase(std::remove_if(records.begin(), records.end(), alwaysWritten), records.end());
    return records;
}

std::vector<Record> sorted(std::vector<Record> records) {
    // A save writes in the order of the parts and not of the file, so lists are sorted before they
    // are compared. All four fields take part, which gives two lists of the same records the same
    // order.
    std::sort(records.begin(), records.end(), [](const Record& a, const Record& b) {
        return std::tie(a.tag, a.subtag, a.revision, a.bytes) < std::tie(b.tag, b.subtag, b.revision, b.bytes);
    });
    return records;
}

// The records as a save writes them back: the first infrared record gets the stripes and valid
// rows of the basic data's geometry (the first 32 bytes of its record) where those are not 0.
std::vector<Record> withSavedIrGeometry(std::vector<Record> records, const Record& basic) {
    for (Record& ir : records) {
        // Only the record with subtag 1 goes through the infrared part. The one with subtag 2 is
        // kept as an unclaimed record and comes back untouched.
        if (ir.tag != FFF_TAG_PIXELS || ir.subtag != 1) {
            continue;
        }
        GEOMETRIC_INFO_T basicGeometry;
        GEOMETRIC_INFO_T irGeometry;
        std::memcpy(&basicGeometry, basic.bytes.data(), sizeof basicGeometry);
        std::memcpy(&irGeometry, ir.bytes.data(), sizeof irGeometry);
        // 0 means that the basic data has nothing to say. The two row fields go together, decided
        // by the first one, as they do in the extract of the infrared part.
        if (basicGeometry.stripeFields != 0) {
            irGeometry.stripeFields = basicGeometry.stripeFields;
        }
        if (basicGeometry.firstValidY != 0) {
            irGeometry.firstValidY = basicGeometry.firstValidY;
            irGeometry.lastValidY = basicGeometry.lastValidY;
        }
        std::memcpy(ir.bytes.data(), &irGeometry, sizeof irGeometry);
        break;
    }
    return records;
}

TEST_F(StandaloneImage, OpenThenSaveGivesBackEveryRecordButTheMeasurementResultsAndVisibleParameters) {
    const std::vector<Record> file = fullFile();
    std::vector<Record> expected;
    // Without a resource tree the visible parameters keep nothing, so their record is not written.
    std::copy_if(file.begin(), file.end(), std::back_inserter(expected), [](const Record& r) {
        return r.tag != FFF_TAG_MEASURE_RESULT && r.tag != FFF_TAG_VISIBLE_PARAMS;
    });
    // The basic-data record comes back at revision 116: its 52 stored bytes (an unknown
    // revision, copied raw) followed by zeros, with R = 1 because the stored R, B and F are 0.
    Record& basic = expected[0];
    ASSERT_EQ(basic.tag, FFF_TAG_BASIC_DATA);
    ASSERT_NE(basic.bytes[0], 0);  // little-endian
    basic.revision = 116;
    // The record grows from 52 to 2,476 bytes, the size of the revision 116 form, with zeros
    // behind the stored part.
    basic.bytes.resize(2476, 0);
    const float one = 1.0f;
    std::memcpy(basic.bytes.data() + 88, &one, sizeof one);
    // The list is replaced here, so the reference basic must not be used any more. The record
    // file[0] serves as well, because its first 32 bytes are the same.
    expected = withSavedIrGeometry(expected, file[0]);
    // Both rounds run on the same image, so the second also shows that nothing of the first is
    // left over or written twice.
    for (bool remove : {false, true}) {
        SCOPED_TRACE(remove ? "remove" : "keep");
        CImageBuffer source(0);
        fill(source, file);
        ASSERT_EQ(container.RecallBuffer(source, Image::SYSIMG_TYPE_MAIN, remove), ERR_OK);
        if (remove) {
            // The image took every record but the two measurement records, whose revisions
            // (0x85, 0x89) their parts refuse, the gimbal record, which is too long for its
            // part, and the voice record, a header without voice data, which leaves its part
            // empty; the EXIF record stays too.
            std::vector<Record> refused;
            std::copy_if(file.begin(), file.end(), std::back_inserter(refused), [](const Record& r) {
                return r.tag == FFF_TAG_MEASURE || r.tag == FFF_TAG_MEASURE_RESULT || r.tag == FFF_TAG_GIMBAL ||
                       r.tag == FFF_TAG_VOICE_COMMENT;
            });
            EXPECT_EQ(sorted(sitest::recordsOf(source)), sorted(refused));
            // Four refused records and the EXIF record.
            EXPECT_EQ(source.GetNumParts(), 5u);
        } else {
            EXPECT_EQ(sorted(sitest::recordsOf(source)), sorted(file));
        }
        CImageBuffer saved(0);
        storeInto(saved);
        // The refused records appear in the saved list too, measurement results excepted, because
        // the image writes them back itself. A user who opens and saves an image therefore does
        // not lose data that a part could not read.
        const std::vector<Record> written = sitest::recordsOf(saved);
        EXPECT_EQ(sorted(written), sorted(expected));
        // The records no part took come last, in the order of the file.
        ASSERT_GE(written.size(), 4u);
        const std::vector<Record> tail(written.end() - 4, written.end());
        // Indices 21 to 24 are the records that fullFile adds after its loop. This check is made
        // on the unsorted list, since it is about order.
        EXPECT_EQ(tail, (std::vector<Record>{file[21], file[22], file[23], file[24]}));

        // Opened and saved again, the saved list gives back the same records.
        ASSERT_EQ(container.RecallBuffer(saved, Image::SYSIMG_TYPE_MAIN, remove), ERR_OK);
        // The basic data already has its revision 116 form by now, so a further save must change
        // nothing.
        CImageBuffer again(0);
        storeInto(again);
        EXPECT_EQ(sorted(sitest::recordsOf(again)), sorted(expected));
    }
}

TEST_F(StandaloneImage, OpenThenSaveThroughAnFffFileGivesBackTheRecordsOfTheFile) {
    const std::vector<Record> file = fullFile();
    CImageBuffer source(0);
    fill(source, file);
    // The list is recalled and saved once before the file is written, so the records are already
    // in the form in which the parts write them. What changes after that is due to the file
    // format.
    ASSERT_EQ(container.RecallBuffer(source, Image::SYSIMG_TYPE_MAIN, false), ERR_OK);
    CImageBuffer saved(0);
    storeInto(saved);
    char* bytes = nullptr;
    unsigned int length = 0;
    ASSERT_EQ(VREX::CFFFfileFormat().WriteFile(saved, &bytes, length), ERR_OK);
    CImageBuffer read(CImageBuffer::READ_FFF_PARTS);
    ASSERT_EQ(VREX::CFFFfileFormat().ReadFile(read, bytes, length, 0), ERR_OK);  // takes the block over
    ASSERT_EQ(container.RecallBuffer(read, Image::SYSIMG_TYPE_MAIN, true), ERR_OK);
    CImageBuffer resaved(0);
    storeInto(resaved);
    // The FFF writer marks the raw pixel records it writes by their subtag and writes every
    // other record with subtag 1 (a subtag is an encoding only for pixels); every other field
    // of every record comes back.
    const auto asTheWriterMarksThem = [](std::vector<Record> records) {
        // Subtags are set to the writer's marks on both sides, leaving every other field to be
        // compared.
        for (Record& r : records) {
            r.subtag = r.tag <= FFF_TAG_LAST_PIXEL_KIND ? 0 : 1;
        }
        return sorted(records);
    };
    // Checked before the comparison below, which evens out the subtags and would hide a wrong one.
    for (const Record& r : sitest::recordsOf(resaved)) {
        if (r.tag > FFF_TAG_LAST_PIXEL_KIND) EXPECT_EQ(r.subtag, 1) << "tag " << r.tag;
    }
    EXPECT_EQ(asTheWriterMarksThem(sitest::recordsOf(resaved)), asTheWriterMarksThem(sitest::recordsOf(saved)));
}

TEST(StandaloneImageWithMarkers, ConfiguredMarkersTakeTheRecordsAndGiveThemBackUnchanged) {
    // The numbers are static and must be set before the container is initialised. Without any
    // configured spots or boxes the parts would have no marker to fill from the record.
    CVisualMarkerData::SetNumFun(VMARKER_SPOT, 2);
    CVisualMarkerData::SetNumFun(VMARKER_BOX, 1);
    CSystemImageContainer container(nullptr);
    ASSERT_EQ(container.InitStandalone(), ERR_OK);
    Image& image = container.GetCurrentSysimg();
    const Record visual = markerRecord(FFF_TAG_VISUAL_MARKERS);
    const Record ir = markerRecord(FFF_TAG_IR_MARKERS);
    // The second round fills markers that are already active, so a leftover from the first would
    // show in the bytes written.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        CImageBuffer source(0);
        sitest::addRecord(source, visual);
        sitest::addRecord(source, ir);
        ASSERT_EQ(container.RecallBuffer(source, Image::SYSIMG_TYPE_MAIN, true), ERR_OK);
        EXPECT_EQ(source.GetNumParts(), 0u);  // both taken
        for (CVisualMarkerData* part : {image.GetVisualMarkerData(), image.GetIRMarkerData()}) {
            bool active = false;
            // Markers are numbered from 1. The record has one spot while two are configured, so
            // number 2 exists but must be inactive.
            const CVSpot* spot = part->GetVSpot(1, active);
            ASSERT_NE(spot, nullptr);
            EXPECT_TRUE(active);
            EXPECT_STREQ(spot->GetLabel(), L"Ab");
            part->GetVSpot(2, active);
            EXPECT_FALSE(active);
            EXPECT_NE(part->GetVBox(1, active), nullptr);
            EXPECT_TRUE(active);
        }
        CImageBuffer saved(0);
        image.ExtractToBuffer(saved, Image::EXTRACT_VISUAL, Image::EXTRACT_STATE_STORE);
        image.ExtractToBuffer(saved, Image::EXTRACT_IR, Image::EXTRACT_STATE_STORE);
        const std::vector<Record> written = sitest::recordsOf(saved);
        // Both passes write into the same list, and each record must be there exactly once, byte
        // for byte.
        EXPECT_EQ(std::count(written.begin(), written.end(), visual), 1);
        EXPECT_EQ(std::count(written.begin(), written.end(), ir), 1);
    }
}

TEST(StandaloneImageWithMarkers, ARefillWithoutCommentsOrMarkersWritesNoneOfThePreviousImages) {
    CVisualMarkerData::SetNumFun(VMARKER_SPOT, 2);
    CVisualMarkerData::SetNumFun(VMARKER_BOX, 1);
    CSystemImageContainer container(nullptr);
    ASSERT_EQ(container.InitStandalone(), ERR_OK);
    Image& image = container.GetCurrentSysimg();
    const std::vector<Record> file = fullFile();
    CImageBuffer first(0);
    fill(first, file);
    ASSERT_EQ(container.RecallBuffer(first, Image::SYSIMG_TYPE_MAIN, false), ERR_OK);
    const std::uint32_t carried[] = {FFF_TAG_TEXT_COMMENT, FFF_TAG_VOICE_COMMENT, FFF_TAG_VISUAL_MARKERS,
                                     FFF_TAG_IR_MARKERS};
    // Every call saves into a new list, so the tags come from the image alone and not from an
    // earlier save.
    const auto tagsWritten = [&image] {
        CImageBuffer saved(0);
        image.ExtractToBuffer(saved, Image::EXTRACT_VISUAL, Image::EXTRACT_STATE_STORE);
        image.ExtractToBuffer(saved, Image::EXTRACT_IR, Image::EXTRACT_STATE_STORE);
        std::vector<std::uint32_t> tags;
        for (const Record& r : sitest::recordsOf(saved)) {
            tags.push_back(r.tag);
        }
        return tags;
    };
    // The voice record has no voice data for its part, yet it is expected here as well: the image
    // writes it back as it came. The second recall has to forget such kept records along with the
    // contents of the parts.
    for (std::uint32_t tag : carried) {
        const std::vector<std::uint32_t> tags = tagsWritten();
        EXPECT_EQ(std::count(tags.begin(), tags.end(), tag), 1) << std::hex << tag;
    }
    // The next image has none of them.
    CImageBuffer second(0);
    sitest::addRecord(second, gpsRecord());
    ASSERT_EQ(container.RecallBuffer(second, Image::SYSIMG_TYPE_MAIN, false), ERR_OK);
    const std::vector<std::uint32_t> tags = tagsWritten();
    for (std::uint32_t tag : carried) {
        EXPECT_EQ(std::count(tags.begin(), tags.end(), tag), 0) << std::hex << tag;
    }
    // Starts as true so that the false below can only come from the call.
    bool active = true;
    image.GetVisualMarkerData()->GetVSpot(1, active);
    EXPECT_FALSE(active);
}

TEST_F(StandaloneImage, SavingIntoTheOpenedListWritesEveryRecordOnce) {
    const std::vector<Record> file = fullFile();
    CImageBuffer buffer(0);
    fill(buffer, file);
    ASSERT_EQ(container.RecallBuffer(buffer, Image::SYSIMG_TYPE_MAIN, false), ERR_OK);
    // Saving into a list that still has its old records must replace them by tag. Appending would
    // leave two of each.
    storeInto(buffer);
    // 0x25 was already there; the basic-data record is replaced by its revision-116 form. The
    // visible parameters, kept nowhere without a resource tree, take their record out.
    std::vector<Record> expected = file;
    expected.erase(std::remove_if(expected.begin(), expected.end(),
                                  [](const Record& r) { return r.tag == FFF_TAG_VISIBLE_PARAMS; }),
                   expected.end());
    // The basic-data record changes its form in a save, so the filter removes it from both sides,
    // and the rest must match the file.
    EXPECT_EQ(sorted(withoutAlwaysWritten(sitest::recordsOf(buffer))),
              sorted(withoutAlwaysWritten(withSavedIrGeometry(expected, file[0]))));
}

TEST_F(StandaloneImage, APartWithNothingToWriteRemovesTheRecordOfTheOpenedList) {
    // A saved image whose measurement record holds the new image's active spot.
    CImageBuffer buffer(0);
    // A new standalone image has an active spot, so a save with nothing recalled already gives a
    // measurement record to start from.
    image().ExtractToBuffer(buffer, Image::EXTRACT_IR, kStore);
    const auto measureRecords = [&buffer] {
        const std::vector<Record> all = sitest::recordsOf(buffer);
        return std::count_if(all.begin(), all.end(), [](const Record& r) { return r.tag == FFF_TAG_MEASURE; });
    };
    ASSERT_EQ(measureRecords(), 1);
    ASSERT_EQ(container.RecallBuffer(buffer, Image::SYSIMG_TYPE_MAIN, false), ERR_OK);
    // Walks the linked list of measure functions afresh on each call, so it reflects the latest
    // recall.
    const auto activeFunctions = [this] {
        int active = 0;
        for (CMarkerBase* m = image().GetMeasureData()->GetMFuncList()->GetMarkerList(); m != nullptr;
             m = m->GetNext()) {
            active += m->IsActive() ? 1 : 0;
        }
        return active;
    };
    // Without an active function here, the check for 0 at the end would prove nothing.
    ASSERT_GT(activeFunctions(), 0);
    // Every function deactivated: saving into the opened list removes the old definitions, so
    // they do not come back on the next open.
    for (CMarkerBase* m = image().GetMeasureData()->GetMFuncList()->GetMarkerList(); m != nullptr; m = m->GetNext()) {
        m->SetActive(false);
    }
    storeInto(buffer);
    EXPECT_EQ(measureRecords(), 0);
    ASSERT_EQ(container.RecallBuffer(buffer, Image::SYSIMG_TYPE_MAIN, false), ERR_OK);
    EXPECT_EQ(activeFunctions(), 0);
    // The same holds for a part that answers "not found"; a failure keeps the list's record.
    ScriptedPart& gps = script(Image::SYSIMG_GPS);
    const Record inList{FFF_TAG_GPS, 1, 100, {1, 2, 3}};
    // An extract that runs out of memory says nothing about the data, so the list's record is the
    // best copy there is and stays. "Not found" is an answer: the part has no such record, and an
    // old one would come back on the next open.
    for (const auto& [status, kept] : {std::pair{ERR_OUT_OF_MEMORY, true}, std::pair{ERR_NOT_FOUND, false}}) {
        SCOPED_TRACE(status);
        CImageBuffer target(0);
        sitest::addRecord(target, inList);
        gps.extractStatus = status;
        image().ExtractToBuffer(target, Image::EXTRACT_IR, kStore);
        const std::vector<Record> left = sitest::recordsOf(target);
        EXPECT_EQ(std::count(left.begin(), left.end(), inList), kept ? 1 : 0);
    }
}

TEST_F(StandaloneImage, ExtractReplacesTheRecordOfItsTagAndAddsNothingOutsideTheMask) {
    CImageBuffer source(0);
    const Record ir{FFF_TAG_PIXELS, 1, 101, sitest::patternBytes(64, 3)};
    const Record visual{FFF_TAG_VISUAL_PIXELS, 1, 100, sitest::patternBytes(44, 4)};
    sitest::addRecord(source, ir);
    sitest::addRecord(source, visual);
    ASSERT_EQ(container.RecallBuffer(source, Image::SYSIMG_TYPE_MAIN, false), ERR_OK);

    CImageBuffer target(0);
    // An old record of three bytes under the same tag, which the extract has to replace and not
    // join.
    sitest::addRecord(target, {FFF_TAG_PIXELS, 1, 1, {9, 9, 9}});
    image().ExtractToBuffer(target, Image::EXTRACT_IR, Image::EXTRACT_STATE_STORE);
    // The visual record is missing because its part is visible to mask 2 only.
    EXPECT_EQ(withoutAlwaysWritten(sitest::recordsOf(target)), std::vector<Record>{ir});

    // The fusion part writes with mask 1 only while it is made visible to it.
    CImageBuffer fused(0);
    const Record fusion = fusionRecord();
    sitest::addRecord(fused, fusion);
    ASSERT_EQ(container.RecallBuffer(fused, Image::SYSIMG_TYPE_MAIN, true), ERR_OK);
    CImageBuffer plain(0);
    image().ExtractToBuffer(plain, Image::EXTRACT_IR, Image::EXTRACT_STATE_STORE);
    // The image holds a fusion record, but its visibility 0x30 has no bit in common with mask 1,
    // so nothing is written.
    EXPECT_TRUE(withoutAlwaysWritten(sitest::recordsOf(plain)).empty());
    std::uint32_t previous = 0;
    image().SetVisibility(Image::SYSIMG_FUSION, Image::EXTRACT_IR, previous);
    EXPECT_EQ(previous, 0x30u);
    image().ExtractToBuffer(plain, Image::EXTRACT_IR, Image::EXTRACT_STATE_STORE);
    EXPECT_EQ(withoutAlwaysWritten(sitest::recordsOf(plain)), std::vector<Record>{fusion});
    image().SetVisibility(Image::SYSIMG_FUSION, previous, previous);
    EXPECT_EQ(image().GetVisibility(Image::SYSIMG_FUSION), 0x30u);
    // A part without a record removes the target's record of its tag; the infrared part, which
    // holds no pixels now, fails its extract, and the list keeps its infrared record.
    image().ExtractToBuffer(target, Image::EXTRACT_IR, Image::EXTRACT_STATE_STORE);
    EXPECT_EQ(withoutAlwaysWritten(sitest::recordsOf(target)), std::vector<Record>{ir});
}

TEST_F(StandaloneImage, ARefusedRecordIsLoggedAndWrittenBackUntilThePartAcceptsANewOne) {
    // The capture is set up first, so that it sees what is logged during the recall.
    sitest::LogCapture log;
    ScriptedPart& palette = script(Image::SYSIMG_PALETTE);
    palette.insertStatus = ERR_BAD_DATA;
    script(Image::SYSIMG_GPS);  // keeps its record as it came
    // Subtag 3 and revision 105 are unusual on purpose: a record written back must keep these as
    // well as its bytes.
    const Record refused{FFF_TAG_COLOR_PAL, 3, 105, sitest::patternBytes(40, 8)};
    const Record gps{FFF_TAG_GPS, 1, 100, sitest::patternBytes(12, 9)};
    CImageBuffer source(0);
    sitest::addRecord(source, refused);
    sitest::addRecord(source, gps);  // no basic image data in this list
    ASSERT_EQ(container.RecallBuffer(source, Image::SYSIMG_TYPE_MAIN, true), ERR_OK);
    // Although removal was asked for, a refused record stays with the caller.
    EXPECT_EQ(sitest::recordsOf(source), std::vector<Record>{refused});  // only the taken record went
    ASSERT_EQ(sitest::LogCapture::matching({"refused", "Part 2", "0x22", "0x64070000"}).size(), 1u);

    CImageBuffer saved(0);
    image().ExtractToBuffer(saved, Image::EXTRACT_IR, Image::EXTRACT_STATE_STORE);
    EXPECT_EQ(sorted(withoutAlwaysWritten(sitest::recordsOf(saved))), sorted({refused, gps}));

    // Accepting a new record ends it; so does a new recall.
    palette.insertStatus = ERR_OK;
    // The bytes differ from those of the refused record, so the save shows which of the two was
    // written.
    const Record accepted{FFF_TAG_COLOR_PAL, 1, 105, sitest::patternBytes(40, 10)};
    CImageBuffer next(0);
    sitest::addRecord(next, accepted);
    // InsertBuffer adds to the current image and does not clear it as a recall does, so the GPS
    // record from before is still written. The palette tag must appear once, with the accepted
    // record in place of the refused one.
    image().InsertBuffer(next, false);
    CImageBuffer resaved(0);
    image().ExtractToBuffer(resaved, Image::EXTRACT_IR, Image::EXTRACT_STATE_STORE);
    EXPECT_EQ(sorted(withoutAlwaysWritten(sitest::recordsOf(resaved))), sorted({accepted, gps}));
}

TEST_F(StandaloneImage, AFailedExtractKeepsTheListsRecordAndIsLogged) {
    sitest::LogCapture log;
    image().GetMeasureData()->SetInvalid();  // a new image's active spot would add a record of its own
    ScriptedPart& gps = script(Image::SYSIMG_GPS);
    const Record inList{FFF_TAG_GPS, 1, 100, {1, 2, 3}};
    CImageBuffer target(0);
    sitest::addRecord(target, inList);
    // The list's record survives both statuses, but only the first is a failure worth a log line.
    for (unsigned int status : {ERR_OUT_OF_MEMORY, ERR_UNSUPPORTED}) {
        SCOPED_TRACE(status);
        gps.extractStatus = status;
        image().ExtractToBuffer(target, Image::EXTRACT_IR, Image::EXTRACT_STATE_STORE);
        EXPECT_EQ(withoutAlwaysWritten(sitest::recordsOf(target)), std::vector<Record>{inList});
    }
    // A failure is logged; "unsupported" means the part writes nothing of its own.
    EXPECT_EQ(sitest::LogCapture::matching({"Part 15", "0x2b", "0x64040000"}).size(), 1u);
    EXPECT_TRUE(sitest::LogCapture::matching({"0x64060000"}).empty());
}

TEST_F(StandaloneImage, OnlyAnExifRecordOfExactly2960BytesReachesTheParts) {
    sitest::LogCapture log;
    ScriptedPart& jpegMeta = script(Image::SYSIMG_JPEG_META);
    // One byte less and one byte more are both turned away, so the length has to match exactly.
    for (unsigned int size : {2959u, 2961u, 2960u}) {
        SCOPED_TRACE(size);
        const std::vector<unsigned char> exif(size, 1);
        CImageBuffer buffer(0);
        buffer.AddPart(CImageBuffer::PART_EXIF, exif.data(), size, 102, CResourceValue::COPY_TYPE_COPY, nullptr,
                       CImageBuffer::WRITE_HINT_NONE);
        // Set back for each size, so a count of 1 belongs to the present recall.
        jpegMeta.exifs = 0;
        container.RecallBuffer(buffer, Image::SYSIMG_TYPE_MAIN, true);
        EXPECT_EQ(jpegMeta.exifs, size == kExifDataSize ? 1 : 0);
    }
    // The two wrong sizes are logged; the right one is not.
    EXPECT_EQ(sitest::LogCapture::matching({"EXIF record of"}).size(), 2u);
}

TEST_F(StandaloneImage, InvalidateForgetsKeptRecordsAndRestoresVisibilities) {
    script(Image::SYSIMG_GPS);  // writes nothing without a record
    CImageBuffer first(0);
    sitest::addRecord(first, {0x40, 1, 1, {1}});
    sitest::addRecord(first, {FFF_TAG_GPS, 1, 100, {2}});
    ASSERT_EQ(container.RecallBuffer(first, Image::SYSIMG_TYPE_MAIN, true), ERR_OK);
    EXPECT_EQ(image().GetUnknownData()->GetBuffer().GetNumParts(), 1u);
    std::uint32_t previous = 0;
    // Hides the GPS part altogether, to show that the next recall brings back its standard mask.
    image().SetVisibility(Image::SYSIMG_GPS, 0, previous);

    CImageBuffer second(0);
    // An empty list has nothing to insert, so what disappears here is cleared by the recall itself
    // and not overwritten by new records.
    ASSERT_EQ(container.RecallBuffer(second, Image::SYSIMG_TYPE_MAIN, true), ERR_OK);
    EXPECT_EQ(image().GetUnknownData()->GetBuffer().GetNumParts(), 0u);
    EXPECT_EQ(image().GetVisibility(Image::SYSIMG_GPS), 0x3Du);
    CImageBuffer saved(0);
    image().ExtractToBuffer(saved, Image::EXTRACT_IR, Image::EXTRACT_STATE_STORE);
    EXPECT_TRUE(withoutAlwaysWritten(sitest::recordsOf(saved)).empty());
}

TEST_F(StandaloneImage, DistributionStateCountsChangesAndRecallsMarkInsertedParts) {
    struct Step {
        Image::DISTR_STATE_T state;
        std::uint32_t count;
    };
    // Going back and forth between distributing and distributing again stays within one cycle, and
    // setting the same state twice is no change. So six steps raise the count only three times.
    const Step steps[] = {{Image::DISTR_STATE_DISTRIBUTING, 1}, {Image::DISTR_STATE_DISTRIBUTING_AGAIN, 1},
                          {Image::DISTR_STATE_DISTRIBUTING, 1}, {Image::DISTR_STATE_RECALLED, 2},
                          {Image::DISTR_STATE_RECALLED, 2},     {Image::DISTR_STATE_IDLE, 3}};
    CSystemImageContainer fresh(nullptr);
    ASSERT_EQ(fresh.InitStandalone(), ERR_OK);
    Image& img = fresh.GetCurrentSysimg();
    for (unsigned int part = 0; part < Image::kNumParts; ++part) {
        const CSystemImagePart* p = img.GetPart(static_cast<Image::SYSIMG_PART_NAME_T>(part));
        EXPECT_EQ(p->IsInserted(), p->IsInitialized());  // a part knows its image once initialised
        EXPECT_FALSE(p->IsPushed());
    }
    for (const Step& step : steps) {
        SCOPED_TRACE(step.state);
        img.SetDistrState(step.state);
        EXPECT_EQ(img.GetDistrStateChangeCount(), step.count);
    }
    CImageBuffer buffer(0);
    sitest::addRecord(buffer, {FFF_TAG_GPS, 1, 100, {2}});
    ASSERT_EQ(fresh.RecallBuffer(buffer, Image::SYSIMG_TYPE_MAIN, false), ERR_OK);
    EXPECT_EQ(img.GetDistrStateChangeCount(), 4u);  // idle, then recalled: one change here
    EXPECT_TRUE(img.GetGpsData() != nullptr && img.GetPart(Image::SYSIMG_GPS)->IsInserted());
    // Being inserted refers to the current cycle. The palette part got no record in this recall,
    // so it no longer counts as inserted, although it did right after initialisation.
    EXPECT_FALSE(img.GetPart(Image::SYSIMG_PALETTE)->IsInserted());
}

TEST_F(StandaloneImage, RotationAndFlipReachOnlyVisibleParts) {
    ScriptedPart& shown = script(Image::SYSIMG_GPS);
    // Both parts are scripted alike and differ only in visibility, which the image keeps for the
    // table slot and not for the part: 0x3D for the GPS slot, 0 for this one.
    ScriptedPart& hidden = script(Image::SYSIMG_MEASURE_SETS);  // visibility 0
    image().SetRotate(90);
    image().SetFlip(1);
    EXPECT_EQ(shown.rotations, 1);
    EXPECT_EQ(hidden.rotations, 0);
}

TEST(OpaqueRecordPart, KeepsACopyAndGivesItBackWithItsRevision) {
    COpaqueRecordPart part;
    std::vector<unsigned char> bytes = {1, 2, 3, 4};
    // The block only refers to the vector, so the change to the first byte below would reach the
    // part if it had kept the reference.
    CResourceValue block(reinterpret_cast<char*>(bytes.data()), 4, CResourceValue::COPY_TYPE_REFERENCE,
                         CResourceValue::VALUE_HINT_NONE, 113);
    ASSERT_EQ(part.InsertDataBlock(block, CSystemImagePart::LOCK_NOTIFY_NONE), ERR_OK);
    bytes[0] = 99;  // the part keeps its own copy

    CResourceValue out(CResourceValue::VALUE_TYPE_TRANSPARENT);
    ASSERT_EQ(part.ExtractDataBlock(out, 0, Image::EXTRACT_STATE_STORE), ERR_OK);
    EXPECT_EQ(out.GetRevision(), 113u);
    ASSERT_EQ(out.GetSize(), 4u);
    EXPECT_EQ(static_cast<unsigned char*>(part.GetDataBlockBasePtr())[0], 1);

    EXPECT_EQ(part.Pop(), ERR_WRONG_STATE);  // nothing pushed (and no image)
    EXPECT_EQ(part.Subscribe(nullptr, 0), ERR_BAD_PARAMETER);  // no node to subscribe to
    EXPECT_EQ(part.Unsubscribe(nullptr, 0), ERR_BAD_PARAMETER);
    part.SetInvalid();
    EXPECT_FALSE(part.HasRecord());
    EXPECT_EQ(part.GetDataBlockBasePtr(), nullptr);
    // An empty part answers ERR_OK with a value of size 0. This is how an opaque part says that it
    // has nothing to write, as opposed to a failure.
    ASSERT_EQ(part.ExtractDataBlock(out, 0, Image::EXTRACT_STATE_STORE), ERR_OK);
    EXPECT_EQ(out.GetSize(), 0u);

    // A number is not a block of bytes, and the part refuses it in both directions with different
    // statuses.
    CResourceValue number(5);
    EXPECT_EQ(part.InsertDataBlock(number, CSystemImagePart::LOCK_NOTIFY_NONE), ERR_ILLEGAL_MODE);
    EXPECT_EQ(part.ExtractDataBlock(number, 0, Image::EXTRACT_STATE_STORE), ERR_BAD_DATA);
}

TEST_F(StandaloneImage, PushAndPopCopyRecordsAndKeptUnknownRecords) {
    ScriptedPart* gpsPart = &script(Image::SYSIMG_GPS);
    CImageBuffer buffer(0);
    const Record gps{FFF_TAG_GPS, 1, 100, {1, 2}};
    const Record unknown{0x40, 1, 1, {3}};
    sitest::addRecord(buffer, gps);
    sitest::addRecord(buffer, unknown);
    ASSERT_EQ(container.RecallBuffer(buffer, Image::SYSIMG_TYPE_MAIN, false), ERR_OK);
    CUnknownData* unknownPart = image().GetUnknownData();
    // A pop without an earlier push is a wrong state for both kinds of part.
    EXPECT_EQ(unknownPart->Pop(), ERR_WRONG_STATE);
    EXPECT_EQ(gpsPart->Pop(), ERR_WRONG_STATE);
    ASSERT_EQ(gpsPart->Push(), ERR_OK);
    ASSERT_EQ(unknownPart->Push(), ERR_OK);
    EXPECT_TRUE(gpsPart->IsPushed());

    // Both parts are emptied after the push, so what the save below finds can only come from the
    // pops.
    gpsPart->SetInvalid();
    unknownPart->SetInvalid();
    EXPECT_EQ(gpsPart->Pop(), ERR_OK);
    EXPECT_EQ(unknownPart->Pop(), ERR_OK);
    CImageBuffer saved(0);
    image().ExtractToBuffer(saved, Image::EXTRACT_IR, Image::EXTRACT_STATE_STORE);
    // This comparison is not sorted: the unclaimed record must come after those of the parts.
    EXPECT_EQ(withoutAlwaysWritten(sitest::recordsOf(saved)), (std::vector<Record>{gps, unknown}));

    // A new distribution cycle ends the pushed state.
    image().SetDistrState(Image::DISTR_STATE_DISTRIBUTING);
    EXPECT_FALSE(gpsPart->IsPushed());
    EXPECT_EQ(unknownPart->Pop(), ERR_WRONG_STATE);
    CResourceValue block(CResourceValue::VALUE_TYPE_TRANSPARENT);
    // Unclaimed records are kept as a whole list with their tags, which a single data block could
    // not carry, so the block operations are refused.
    EXPECT_EQ(unknownPart->InsertDataBlock(block, CSystemImagePart::LOCK_NOTIFY_NONE), ERR_UNSUPPORTED);
    EXPECT_EQ(unknownPart->ExtractDataBlock(block, 0, Image::EXTRACT_STATE_STORE), ERR_UNSUPPORTED);
}

TEST(SystemImagePart, BaseOperationsAreUnsupportedAndCountersNeedAnImage) {
    CSystemImagePart part;
    CResourceValue value(CResourceValue::VALUE_TYPE_TRANSPARENT);
    _exif_data_t exif{};
    // The zero values only satisfy the signature, since the base class does nothing with them.
    const auto mode = static_cast<CSystemImagePart::LATCH_MODE_T>(0);
    const auto span = static_cast<CSystemImagePart::LATCH_LEVEL_SPAN_T>(0);
    const unsigned int results[] = {
        part.Update(nullptr, false),
        part.InsertDataBlock(value, CSystemImagePart::LOCK_NOTIFY),
        part.ExtractDataBlock(value, 0, Image::EXTRACT_STATE_STORE),
        part.GenerateEXIF(exif, Image::EXTRACT_IR, Image::EXTRACT_STATE_STORE),
        part.InsertEXIF(value),
        part.SetRescaleFactor(Image::SYSIMG_IR_PIXELS, 2.0, 0, 0),
        part.SetRotate(90),
        part.SetFlip(1),
        part.RecalcLatchMode(mode, span, CSystemImagePart::LOCK_NOTIFY),
        part.SetInvalid(),
        part.Push(),
        part.Pop(),
        part.Lock(),
        part.Unlock(),
        part.ResetPushed(),
        part.PrintData(0, nullptr),
    };
    // A derived part that forgets to override one of these therefore reports ERR_UNSUPPORTED
    // instead of a false success.
    for (unsigned int result : results) {
        EXPECT_EQ(result, ERR_UNSUPPORTED);
    }
    EXPECT_EQ(part.GetNumMsgParams(), 0u);
    EXPECT_EQ(part.SysimgTypeChanged(), 0u);
    EXPECT_EQ(part.GetDataBlockBasePtr(), nullptr);
    EXPECT_FALSE(part.IsInserted());
    EXPECT_FALSE(part.IsPushed());
    part.Updated(nullptr);  // no container: only counts
    EXPECT_EQ(part.GetChangeCounter(), 1u);
    // An arbitrary non-null pointer that is only compared, never followed. It shows that
    // CreateSubtree returns ERR_OK without writing to its output argument.
    VREX::CServerResource* folder = reinterpret_cast<VREX::CServerResource*>(&part);
    EXPECT_EQ(part.CreatePart(CSystemImagePart::LOCK_NOTIFY, CSystemImagePart::FORCE_COPY), ERR_OK);
    EXPECT_EQ(part.CreateSubtree(0, CSystemImagePart::LOCK_SYSIMG, "data", nullptr, &folder), ERR_OK);
    EXPECT_EQ(folder, reinterpret_cast<VREX::CServerResource*>(&part));  // left as it was
}

}  // namespace
