/*
 * Builds FFF images with createFff and allocateFff, reads them back through the test support's
 * reader and compares each record byte for byte with one assembled here. A vector returned by the
 * builder can be handed in again: with an unchanged layout its storage and frame counter carry on,
 * otherwise it is laid out anew from zeros. Further tests cover the pieces underneath: size
 * checks, byte swapping driven by a layout table, the file id test, the default records and the
 * time fields.
 */
#include "core/fff/FffBuilder.h"

#include <cstring>
#include <stdexcept>

#include <gtest/gtest.h>

#include "core/fff/FffDefaults.h"
#include "core/fff/FffLayout.h"
#include "tests/core/fff/FffTestSupport.h"

namespace {

using namespace quarn::fff;
using ffftest::Bytes;
using ffftest::Record;
using quarn::Size;
using quarn::filterChain::CPUBuffer;
using quarn::filterChain::PixelType;

// The record of a picture as the builder lays it out: geometric header, then the pixels.
Bytes pictureRecord(CPUBuffer const& picture, std::uint16_t pixelSize, std::uint16_t frameCtr) {
    // Fields not set here stay zero and are compared too, so a builder that fills another header
    // field makes the comparison fail.
    GEOMETRIC_INFO_T geometry{};
    geometry.pixelSize = pixelSize;
    geometry.imageWidth = static_cast<std::uint16_t>(picture.width);
    geometry.imageHeight = static_cast<std::uint16_t>(picture.height);
    // The last valid coordinates are inclusive, hence one less than the size: a 7 x 5 picture
    // gives 6 and 4.
    geometry.lastValidX = static_cast<std::uint16_t>(picture.width - 1);
    geometry.lastValidY = static_cast<std::uint16_t>(picture.height - 1);
    geometry.frameCtr = frameCtr;
    Bytes record = ffftest::bytesOf(geometry);
    const Bytes pixels = ffftest::pixelsOf(picture);
    record.insert(record.end(), pixels.begin(), pixels.end());
    return record;
}

// The counter is set apart from the picture headers so that a test can see it copied from the
// basic data into them.
BASIC_IMAGE_DATA_T basicWithCounter(std::uint16_t frameCtr) {
    BASIC_IMAGE_DATA_T basic = createDefaultBasicData(Size{7, 5});
    basic.GeometricInfo.frameCtr = frameCtr;
    basic.DistrData.errStatus = 0x20;  // carried as the caller gives it
    return basic;
}

// Records are expected in the fixed order infrared, visual, basic data, fusion. A part that is
// left out takes no slot, so the later ones move up.
TEST(CreateFff, ImagesReadBackThroughTheProjectReaderWithConsecutiveSlots) {
    const CPUBuffer ir = ffftest::picture(7, 5, PixelType::u16c1, 1);
    const CPUBuffer visual = ffftest::picture(6, 4, PixelType::u8c3, 2);
    const BASIC_IMAGE_DATA_T basic = basicWithCounter(77);
    FUSION_DATA_T fusion = createDefaultFusionData(basic);
    fusion.xpanVal = -12;

    struct Case {
        char const* name;
        bool ir, visual, basic, fusion;
    };
    const Case cases[] = {
        {"everything", true, true, true, true},
        // Without the visual picture the basic data takes slot 1 and is still found.
        {"infrared and basic data", true, false, true, false},
        {"visual alone", false, true, false, false},
        {"infrared and fusion", true, false, false, true},
        {"records without pictures", false, false, true, true},
        {"nothing", false, false, false, false},
    };
    std::vector<Bytes> images;
    std::vector<std::vector<Record>> expected;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        images.push_back(createFff("Kestro", c.ir ? &ir : nullptr, c.visual ? &visual : nullptr,
                                   c.basic ? &basic : nullptr, c.fusion ? &fusion : nullptr, {}));
        std::vector<Record> want;
        // Without basic data, an image built into an empty vector starts counting at 1; with it,
        // both picture headers take its counter, 77.
        const std::uint16_t counter = c.basic ? 77 : 1;
        if (c.ir) want.push_back({0x01, 2, 101, pictureRecord(ir, 2, counter)});
        if (c.visual) want.push_back({0x0E, 0, 100, pictureRecord(visual, 3, counter)});
        if (c.basic) want.push_back({0x20, 0, 116, ffftest::bytesOf(basic)});
        if (c.fusion) want.push_back({0x2A, 0, 102, ffftest::bytesOf(fusion)});
        EXPECT_EQ(ffftest::readBack(images.back()), want);
        expected.push_back(want);
    }

    // The layouts come back in the order of the images, so one index serves the cases, images,
    // expected records and layouts alike.
    const std::vector<ffftest::Layout> layouts = ffftest::checkLayouts(images);
    ASSERT_EQ(layouts.size(), std::size(cases));
    for (std::size_t i = 0; i < layouts.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        ffftest::Layout const& layout = layouts[i];
        EXPECT_TRUE(layout.errors.empty()) << layout.errors.front();
        EXPECT_EQ(layout.order, "little");
        EXPECT_EQ(layout.version, 100u);
        EXPECT_EQ(layout.indexCount, expected[i].size());
        // The next id is one above the number of records, so even the image without records has 1.
        EXPECT_EQ(layout.nextId, expected[i].size() + 1);
        if (!layout.records.empty()) {
            // The first record starts at 64 + 4 * 32 = 192 however many parts are present: room
            // for four index entries is kept even when fewer are used.
            EXPECT_EQ(layout.records.front().offset, 192u);
        }
        EXPECT_EQ(std::string(reinterpret_cast<char const*>(images[i].data()) + 4), "Kestro");
    }
}

TEST(CreateFff, FrameCounterCountsInTheReusedVectorOrFollowsTheBasicData) {
    const CPUBuffer ir = ffftest::picture(640, 480, PixelType::u16c1, 3);
    const CPUBuffer visual = ffftest::picture(640, 480, PixelType::u8c3, 4);
    // This first image has counter 1. The loop moves it back in each time, so the builder finds
    // the previous count in the vector itself and continues with 2, 3 and 4.
    Bytes image = createFff("cam", &ir, &visual, nullptr, nullptr, {});
    // Remembered to compare addresses only; the vector is moved in and out of createFff, and an
    // unchanged address shows that its storage travelled along.
    std::uint8_t const* storage = image.data();
    for (std::uint16_t expected : {2, 3, 4}) {
        image = createFff("cam", &ir, &visual, nullptr, nullptr, std::move(image));
        const std::vector<Record> records = ffftest::readBack(image);
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].bytes, pictureRecord(ir, 2, expected));
        EXPECT_EQ(records[1].bytes, pictureRecord(visual, 3, expected));
    }
    EXPECT_EQ(image.data(), storage) << "a vector of the same layout is reused without reallocation";

    const BASIC_IMAGE_DATA_T basic = basicWithCounter(500);
    // Adding basic data changes the layout, and its counter decides: both headers get 500, not the
    // 5 that would follow from the previous image.
    image = createFff("cam", &ir, &visual, &basic, nullptr, std::move(image));
    const std::vector<Record> records = ffftest::readBack(image);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].bytes, pictureRecord(ir, 2, 500));
    EXPECT_EQ(records[1].bytes, pictureRecord(visual, 3, 500));
}

TEST(AllocateFff, ReusesAVectorOnlyWhenPartsAndSizesAreTheSame) {
    // Empty arguments leave out the other parts, so the image holds a single infrared record.
    auto irOnly = [](Size size, Bytes buffer) { return allocateFff("x", size, {}, {}, std::move(buffer)); };
    Bytes image = irOnly(Size{4, 4}, {});
    // Byte 192 is the start of the first record and 32 the length of its geometric header, so this
    // marks the first pixel's low byte.
    image[192 + 32] = 0xAB;  // a pixel of the previous frame
    image = irOnly(Size{4, 4}, std::move(image));
    EXPECT_EQ(image[192 + 32], 0xAB) << "the same layout keeps the previous frame";

    struct Case {
        char const* name;
        char const* origin;
        Size ir;
        std::uint16_t width;
    };
    // Each layout has the total size of the first one, 4 x 4 infrared pixels.
    const Case cases[] = {
        {"same records, other geometry", "x", Size{8, 2}, 8},
        {"same records and sizes, other origin", "other", Size{4, 4}, 4},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes reused = irOnly(Size{4, 4}, {});
        reused[192 + 32] = 0xAB;
        const std::size_t total = reused.size();
        reused = allocateFff(c.origin, c.ir, {}, {}, std::move(reused));
        // Guards the premise of the case: if the totals differed, the zeroed pixel would no longer
        // show that more than the size is compared.
        ASSERT_EQ(reused.size(), total);
        EXPECT_EQ(reused[192 + 32], 0) << "a new layout starts from zeros";
        EXPECT_EQ(std::string(reinterpret_cast<char const*>(reused.data()) + 4), c.origin);
        const std::vector<Record> records = ffftest::readBack(reused);
        ASSERT_EQ(records.size(), 1u);
        // Byte 2 of the record is the low byte of the image width, after the 2-byte pixel size.
        // This is enough as long as the widths in the table stay below 256.
        EXPECT_EQ(records[0].bytes[2], c.width);
    }

    // Infrared 6 x 1 and visual 4 x 1 records are both 44 bytes: same total, other parts.
    Bytes swapped = allocateFff("x", Size{6, 1}, {}, {}, {});
    const std::size_t total = swapped.size();
    swapped = allocateFff("x", {}, Size{4, 1}, {}, std::move(swapped));
    ASSERT_EQ(swapped.size(), total);
    const std::vector<Record> records = ffftest::readBack(swapped);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].tag, 0x0Eu);
    // A pixel size of 3 shows that allocation alone already writes the visual header in place of
    // the infrared one, whose pixel size is 2.
    EXPECT_EQ(records[0].bytes[0], 3) << "the visual geometric header";
}

TEST(CreateFff, RefusesWrongPixelTypesAndSizes) {
    const CPUBuffer ir = ffftest::picture(4, 4, PixelType::u16c1, 5);
    const CPUBuffer visual = ffftest::picture(4, 4, PixelType::u8c3, 6);
    // 70000 does not fit the 16-bit width field and would be cut to 70000 - 65536 = 4464 if it
    // were stored unchecked.
    const CPUBuffer wide = ffftest::picture(70000, 1, PixelType::u16c1, 7);
    struct Case {
        char const* name;
        CPUBuffer const* ir;
        CPUBuffer const* visual;
        char const* message;
    };
    const Case cases[] = {
        {"visual as infrared", &visual, nullptr, "IR buffer must be of pixel type u16c1"},
        {"infrared as visual", nullptr, &ir, "Visual buffer must be of pixel type u8c3"},
        {"wider than 65535", &wide, nullptr, "Size dimensions must not exceed USHRT_MAX (65535)"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // The vector handed in is not empty but shorter than a file header, so the refusal
            // must also hold when there is old content that cannot be an image.
            createFff("x", c.ir, c.visual, nullptr, nullptr, Bytes(10, 1));
            ADD_FAILURE() << "no exception";
        } catch (std::invalid_argument const& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

TEST(SetGeometricSize, ChecksBothDimensionsBeforeSettingAny) {
    struct Case {
        Size size;
        char const* message;
    };
    // The second and fourth sizes have a valid width and a bad height. They show that the width is
    // not written before the height has been checked. 65535 x 1 is the largest width accepted.
    const Case cases[] = {{Size{0, 5}, "Size dimensions must be greater than 0"},
                          {Size{5, -1}, "Size dimensions must be greater than 0"},
                          {Size{65536, 5}, "Size dimensions must not exceed USHRT_MAX (65535)"},
                          {Size{5, 65536}, "Size dimensions must not exceed USHRT_MAX (65535)"},
                          {Size{65535, 1}, nullptr}};
    for (Case const& c : cases) {
        SCOPED_TRACE(std::to_string(c.size.width) + " x " + std::to_string(c.size.height));
        GEOMETRIC_INFO_T geometry{};
        // Values unrelated to the size, which must survive both a successful call and a refused
        // one.
        geometry.pixelSize = 9;
        geometry.frameCtr = 4;
        if (c.message == nullptr) {
            setGeometricSize(geometry, c.size);
            EXPECT_EQ(geometry.imageWidth, 65535);
            EXPECT_EQ(geometry.lastValidX, 65534);
            EXPECT_EQ(geometry.lastValidY, 0);
        } else {
            try {
                setGeometricSize(geometry, c.size);
                ADD_FAILURE() << "no exception";
            } catch (std::invalid_argument const& error) {
                EXPECT_STREQ(error.what(), c.message);
            }
            EXPECT_EQ(geometry.imageWidth, 0);
            // The same limits apply when the size reaches the builder as that of a visual picture.
            EXPECT_THROW(allocateFff("x", {}, c.size, {}, {}), std::invalid_argument);
        }
        EXPECT_EQ(geometry.pixelSize, 9);
        EXPECT_EQ(geometry.frameCtr, 4);
    }
}

TEST(SwapStruct, ReversesFieldsByTheLayoutAndStaysInsideTheBytes) {
    tagVREXFILEHEAD header{};
    std::memcpy(header.fileId, "FFF", 4);
    // Each byte of a field is different, so a wrong order or field width shows. In little-endian
    // memory the version is 4, 3, 2, 1 and must become 1, 2, 3, 4.
    header.version = 0x01020304;
    header.swapPattern = 0x0A0B;
    header.checksum = 0x11223344;
    Bytes bytes = ffftest::bytesOf(header);
    EXPECT_TRUE(swapStruct(quarn::span<std::uint8_t>(bytes), kHeaderLayout));
    EXPECT_EQ(Bytes(bytes.begin() + 20, bytes.begin() + 24), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(Bytes(bytes.begin() + 36, bytes.begin() + 38), (Bytes{0x0A, 0x0B}));
    EXPECT_EQ(Bytes(bytes.begin() + 60, bytes.begin() + 64), (Bytes{0x11, 0x22, 0x33, 0x44}));
    // Reversing bytes undoes itself, so the same call serves both directions of conversion.
    EXPECT_TRUE(swapStruct(quarn::span<std::uint8_t>(bytes), kHeaderLayout));
    EXPECT_EQ(bytes, ffftest::bytesOf(header)) << "swapping twice restores the header";

    // 63 bytes: the last field would pass the end and is left alone.
    Bytes guarded(64, 0);
    guarded[59] = 1;
    guarded[60] = 2;
    guarded[63] = 0xEE;
    EXPECT_FALSE(swapStruct(quarn::span<std::uint8_t>(guarded.data(), 63), kHeaderLayout));
    // The 1 at byte 59 ends the last field that fits completely; swapping moves it to the front of
    // that field and leaves 0 here. The field at 60 to 63 needs the missing byte, so the 2 stays.
    EXPECT_EQ(guarded[59], 0) << "fields inside the bytes are still swapped";
    EXPECT_EQ(guarded[60], 2);
    EXPECT_EQ(guarded[63], 0xEE);

    // Code -1 swaps a 2-byte field, turning 1, 2 into 2, 1. The unknown code -3 stops the work, so
    // the -1 after it has no effect and bytes 3 to 6 stay as they are.
    const std::int16_t badCode[] = {-1, -3, -1, 0};
    Bytes small{1, 2, 3, 4, 5, 6};
    EXPECT_FALSE(swapStruct(quarn::span<std::uint8_t>(small), badCode));
    EXPECT_EQ(small, (Bytes{2, 1, 3, 4, 5, 6}));
    EXPECT_FALSE(swapStruct(quarn::span<std::uint8_t>(small), nullptr));
}

// The terminating zero is part of the id, so FFF followed by another character is refused. Text
// after the zero is not looked at.
TEST(IsHeaderFff, ComparesTheFirstFourBytes) {
    EXPECT_TRUE(isHeaderFff("FFF\0rest"));
    EXPECT_FALSE(isHeaderFff("FFF1"));
    EXPECT_FALSE(isHeaderFff("AFF"));
    EXPECT_FALSE(isHeaderFff(nullptr));
}

TEST(FffDefaults, RecordsHoldTheirValuesAtTheTableOffsets) {
    BASIC_IMAGE_DATA_T basic = createDefaultBasicData(Size{640, 480});
    // A fixed time, 1600000000 seconds and 123 milliseconds, keeps the written record the same on
    // each run.
    const auto time = MicrosecondTimePoint(std::chrono::microseconds(1600000000123456));
    setImageTimeInfo(basic.ImageInfo, time, std::chrono::minutes(60));
    const FUSION_DATA_T fusion = createDefaultFusionData(basic);
    const DefaultPalette palette = createDefaultPalette();
    // Both members of the pair point at the same memory, so the second may be used only while the
    // first still owns it.
    ASSERT_EQ(static_cast<void*>(palette.second), static_cast<void*>(palette.first.get()));

    // The records are written out as raw bytes for the generator to examine in this directory; its
    // output must be exactly the one line expected below.
    quarn::testing::ScratchDirectory scratch;
    ffftest::writeBytes(scratch / "basic.bin", &basic, sizeof basic);
    ffftest::writeBytes(scratch / "fusion.bin", &fusion, sizeof fusion);
    ffftest::writeBytes(scratch / "palette.bin", palette.first.get(), kDefaultPaletteSize);
    EXPECT_EQ(ffftest::runGenerator({"defaults", scratch.path()}), "done\n");

    EXPECT_THROW(createDefaultBasicData(Size{0, 1}), std::invalid_argument);
}

TEST(SetImageTimeInfo, SplitsSecondsAndMillisecondsAndNegatesTheOffset) {
    IMAGEINFO_T info{};
    // Rounding goes down, not towards zero: -1500 microseconds is second -1 plus 998500
    // microseconds, hence 998 milliseconds. Cutting towards zero would give second 0 and a
    // negative remainder.
    setImageTimeInfo(info, MicrosecondTimePoint(std::chrono::microseconds(-1500)), std::chrono::minutes(-330));
    EXPECT_EQ(static_cast<std::int32_t>(info.imageTime), -1);
    EXPECT_EQ(info.imageMilliTime, 998u) << "times before 1970 keep the milliseconds within 0..999";
    // The bias has the opposite sign of the offset from UTC: an offset of -330 minutes is stored
    // as 330.
    EXPECT_EQ(info.timeZoneBias, 330);
}

}  // namespace
