/*
 * Checks a rectangular pixel map that stores either 16-bit values or floats and is addressed by
 * image coordinates. Small helpers build maps from value lists and read them back row by row;
 * larger cases are compared with plain loops, sorting or zlib instead of fixed numbers. The tests
 * go from construction, copying, moving and adopting memory, through pixel access, combination and
 * statistics, to mirroring and shrinking. Status codes matter as much as values: a map without
 * data mostly reports another code than one whose data is too small for its rectangle.
 */
#include "legacy/platform/CMap.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "legacy/platform/ErrList.h"

namespace {

using VREX::CMap;
using VREX::CVrexPoint;
using VREX::CVrexRect;
using Values = std::vector<std::uint16_t>;

// The type number decides how the stored bytes are read: two bytes a pixel for this type,
// four-byte floats for the one below.
constexpr CMap::MAP_TYPE_T kFixedType = 7;
constexpr CMap::MAP_TYPE_T kFloatType = CMap::kFloatMapType;

// Both corners belong to the rectangle: R(0, 0, 1, 1) has four pixels, and R(0, 0, -1, -1) has
// none.
CVrexRect R(int left, int top, int right, int bottom) {
    CVrexRect r;
    r.Set(left, top, right, bottom);
    return r;
}

// A 16-bit map over rect holding values row by row.
CMap makeMap(const CVrexRect& rect, const Values& values, CMap::MAP_TYPE_T type = kFixedType,
             unsigned char fractionBits = 0) {
    CMap map(type, rect, fractionBits);
    size_t i = 0;
    for (int y = rect.top; y <= rect.bottom; ++y) {
        for (int x = rect.left; x <= rect.right; ++x) {
            // at() throws when the list is shorter than the rectangle, so a miscounted list cannot
            // leave pixels unset; surplus values go unnoticed.
            EXPECT_EQ(map.Set(x, y, values.at(i++)), ERR_OK);
        }
    }
    return map;
}

// A float map over rect (type 15) holding values row by row.
CMap makeFloatMap(const CVrexRect& rect, const std::vector<float>& values) {
    CMap map(kFloatType, 0);
    // The map takes this block over, so it must come from new[] and is not deleted here. Filling
    // by Set is no alternative, because Set refuses the float type.
    auto* block = new float[values.size()];
    std::copy(values.begin(), values.end(), block);
    EXPECT_EQ(map.SetContent(rect, block, 0), ERR_OK);
    return map;
}

// Reads through Get with the map's own rectangle, so the result checks the coordinates as well as
// the stored order. It suits 16-bit maps; a float map would fail the status check inside.
Values valuesOf(const CMap& map) {
    CVrexRect rect;
    map.GetRect(&rect);
    Values values;
    for (int y = rect.top; y <= rect.bottom; ++y) {
        for (int x = rect.left; x <= rect.right; ++x) {
            unsigned short v = 0;
            EXPECT_EQ(map.Get(x, y, &v), ERR_OK);
            values.push_back(v);
        }
    }
    return values;
}

// The standard fixes the number sequence of mt19937, so a seed gives the same values on each
// platform, and the plain modulo adds no library-dependent step. The default range covers the full
// 16 bits.
Values randomValues(size_t n, unsigned seed, unsigned range = 65536) {
    std::mt19937 generator(seed);
    Values values(n);
    for (auto& v : values) {
        v = static_cast<std::uint16_t>(generator() % range);
    }
    return values;
}

// ---------------------------------------------------------------- construction

TEST(CMap, ConstructorsSetRectanglesNameAndCappedFractionBits) {
    // 20 is capped to 14, which leaves a sign bit and one whole-number bit of the 16.
    CMap bare(kFixedType, 20);
    EXPECT_EQ(bare.GetFractionBits(), 14);
    CVrexRect rect;
    bare.GetRect(&rect);
    EXPECT_TRUE(rect.IsEmpty());
    unsigned short v = 0;
    EXPECT_EQ(bare.Get(0, 0, &v), ERR_OUT_OF_MEMORY);  // no data

    CMap named(3, R(10, 20, 13, 22), CText("gain"), 9);
    EXPECT_EQ(named.Type(), 3u);
    EXPECT_EQ(named.GetFractionBits(), 9);
    EXPECT_STREQ(named.GetName().GetChar(), "gain");
    named.GetRect(&rect);
    EXPECT_EQ(rect, R(10, 20, 13, 22));
    // The crop rectangle starts out equal to the map's rectangle.
    named.GetCropRect(&rect);
    EXPECT_EQ(rect, R(10, 20, 13, 22));
    // The lower-right corner itself is a valid pixel, as the corners are inclusive.
    EXPECT_EQ(named.Set(13, 22, 0xBEEF), ERR_OK);
    EXPECT_EQ(named.GetRect(nullptr), ERR_BAD_POINTER);

    EXPECT_EQ(named.SetFractionBits(15), ERR_OK);
    EXPECT_EQ(named.GetFractionBits(), 14);
    EXPECT_EQ(named.SelectScale(7), ERR_OK);
    EXPECT_EQ(named.Scale(), 0u);  // whatever it is given
}

TEST(CMap, SettersStoreWhatTheyAreGiven) {
    CMap map(kFixedType, 0);
    EXPECT_EQ(map.SetOrigin(4), ERR_OK);
    EXPECT_EQ(map.GetOrigin(), 4u);
    EXPECT_EQ(map.SetStoreFormat(3), ERR_OK);
    EXPECT_EQ(map.GetStoreFormat(), 3u);
}

TEST(CMap, CopiesOwnTheirValuesAndKeepOrDropNameAsDocumented) {
    CMap source = makeMap(R(0, 0, 2, 1), {1, 2, 3, 4, 5, 6}, 5, 3);
    source.SetName("src");
    source.SetOrigin(2);
    source.SetStoreFormat(1);

    // Copy construction takes type, fraction bits, rectangle and values, but starts with no name
    // and with origin and store format 0.
    CMap copy(source);
    // Changed after the copy was made: the copy must still show 1 here, while the later assignment
    // picks up the 99.
    source.Set(0, 0, 99);
    EXPECT_EQ(valuesOf(copy), (Values{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(copy.Type(), 5u);
    EXPECT_EQ(copy.GetFractionBits(), 3);
    EXPECT_TRUE(copy.GetName().IsEmpty());
    EXPECT_EQ(copy.GetOrigin(), 0u);
    EXPECT_EQ(copy.GetStoreFormat(), 0u);

    CMap target = makeMap(R(5, 5, 5, 5), {7});
    target.SetName("keep");
    target.SetOrigin(1);
    // Assignment differs from copy construction: the target keeps its own name and origin, and
    // replaces its rectangle and values, even though the pixel count changes from 1 to 6.
    target = source;
    EXPECT_EQ(valuesOf(target), (Values{99, 2, 3, 4, 5, 6}));
    EXPECT_STREQ(target.GetName().GetChar(), "keep");
    EXPECT_EQ(target.GetOrigin(), 1u);
    CVrexRect rect;
    target.GetRect(&rect);
    EXPECT_EQ(rect, R(0, 0, 2, 1));

    const CMap& alias = target;
    // An assignment that released the old values before copying would lose them here.
    target = alias;  // self-assignment keeps everything
    EXPECT_EQ(valuesOf(target), (Values{99, 2, 3, 4, 5, 6}));
}

TEST(CMap, MovesTakeTheDataAndEmptyTheSource) {
    CMap floats = makeFloatMap(R(0, 0, 1, 0), {1.5f, -2.0f});
    // The float block changes hands; the average (1.5 - 2.0) / 2 = -0.25 shows that the values
    // came along.
    CMap moved(std::move(floats));
    EXPECT_EQ(moved.Type(), kFloatType);
    double average = 0;
    EXPECT_EQ(moved.GetAverage(&average), ERR_OK);
    EXPECT_DOUBLE_EQ(average, -0.25);

    // A moved-from map falls back to type 0 with an empty rectangle and no data, so later calls on
    // it report missing data and do not touch the block that now belongs to the other map.
    EXPECT_EQ(floats.Type(), 0u);  // NOLINT(bugprone-use-after-move): the state is specified
    CVrexRect rect;
    floats.GetRect(&rect);
    EXPECT_TRUE(rect.IsEmpty());
    EXPECT_EQ(floats.GetAverage(&average), ERR_OUT_OF_MEMORY);

    CMap target = makeMap(R(0, 0, 0, 0), {1});
    target.SetName("keep");
    // The type is replaced along with the data, so a 16-bit map becomes a float map here, yet the
    // target's name stays.
    target = std::move(moved);
    EXPECT_EQ(target.Type(), kFloatType);
    EXPECT_STREQ(target.GetName().GetChar(), "keep");
    EXPECT_EQ(target.GetAverage(&average), ERR_OK);
    EXPECT_DOUBLE_EQ(average, -0.25);
}

TEST(CMap, SetRectKeepsValuesForTheSamePixelCountAndReplacesThemOtherwise) {
    CMap map = makeMap(R(0, 0, 1, 1), {1, 2, 3, 4});
    // The values are not rearranged: the same four are read in row order at the new coordinates.
    // The crop rectangle follows the new rectangle.
    EXPECT_EQ(map.SetRect(R(10, 10, 13, 10)), ERR_OK);  // 4 x 1: same count
    EXPECT_EQ(valuesOf(map), (Values{1, 2, 3, 4}));
    CVrexRect crop;
    map.GetCropRect(&crop);
    EXPECT_EQ(crop, R(10, 10, 13, 10));

    // The test fills the map before reading it and so assumes nothing about what the new room
    // holds.
    EXPECT_EQ(map.SetRect(R(0, 0, 2, 2)), ERR_OK);  // 9 pixels: new room
    EXPECT_EQ(map.Fill(5), ERR_OK);
    EXPECT_EQ(valuesOf(map), Values(9, 5));

    // Right and bottom lie one before left and top, which gives width and height 0. The old data
    // is dropped, so Fill then finds none.
    EXPECT_EQ(map.SetRect(R(0, 0, -1, -1)), ERR_OK);  // no room for nothing
    EXPECT_EQ(map.Fill(5), ERR_OUT_OF_MEMORY);
}

TEST(CMap, SetContentAdoptsTheBlockFromItsOffsetAndInvalidateContentGivesItBack) {
    CMap map(kFixedType, 0);
    // The offset counts values, not bytes: 2 skips 0xAAAA and 0xBBBB, and pixel (0, 0) reads 1.
    // The map later releases the whole block from its start.
    auto* block = new unsigned short[6]{0xAAAA, 0xBBBB, 1, 2, 3, 4};
    EXPECT_EQ(map.SetContent(R(0, 0, 1, 1), block, 2), ERR_OK);
    EXPECT_EQ(valuesOf(map), (Values{1, 2, 3, 4}));

    // Replacing the content releases the adopted block (ASan reports a leak otherwise).
    auto* second = new unsigned short[1]{42};
    EXPECT_EQ(map.SetContent(R(3, 3, 3, 3), second, 0), ERR_OK);
    // Lets go of the block without deleting it, which makes the delete[] below necessary; a map
    // that still owned the block would free it a second time.
    map.InvalidateContent();
    CVrexRect rect;
    map.GetRect(&rect);
    EXPECT_TRUE(rect.IsEmpty());
    EXPECT_EQ(second[0], 42);  // still alive: the caller owns it again
    delete[] second;

    EXPECT_EQ(map.SetContent(R(0, 0, 0, 0), static_cast<unsigned short*>(nullptr), 0), ERR_BAD_POINTER);
}

// Rectangles whose size in bytes does not fit in memory arithmetic are refused, and the map keeps
// its rectangle and values: a wrapped size would leave a map that claims room it does not have.
TEST(CMap, RectanglesTooLargeToCountAreRefusedAndTheMapIsKept) {
    const int lo = std::numeric_limits<int>::min();
    const int hi = std::numeric_limits<int>::max();
    using Change = unsigned (*)(CMap&, const CVrexRect&);
    // A lambda without captures converts to a plain function pointer, so one table can hold this
    // shared change and the ones written in place.
    const Change setRect = [](CMap& m, const CVrexRect& r) { return m.SetRect(r); };
    struct Case { const char* name; CVrexRect rect; Change change; unsigned status; };
    // From lo to hi there are 2^32 columns, which already overflows int. With 2^32 rows the pixel
    // count is 2^64 and wraps to 0 in 64 bits; with 2^31 rows it is 2^63, which fits, but two
    // bytes a pixel bring it to 2^64 again. The float case needs 2^63 * 4 = 2^65 bytes.
    const Case cases[] = {
        {"new room for 2^64 pixels", R(lo, lo, hi, hi), setRect, ERR_OUT_OF_MEMORY},
        {"new room for 2^63 pixels of 2 bytes", R(lo, 0, hi, hi), setRect, ERR_OUT_OF_MEMORY},
        {"adopted 16-bit values", R(lo, 0, hi, hi),
         [](CMap& m, const CVrexRect& r) {
             auto* block = new unsigned short[1]{};
             const unsigned status = m.SetContent(r, block, 0);
             if (status != ERR_OK) {
                 delete[] block;  // refused: still the caller's
             }
             return status;
         },
         ERR_BAD_PARAMETER},
        {"adopted floats", R(lo, lo / 2, hi, hi / 2),
         [](CMap& m, const CVrexRect& r) {
             auto* block = new float[1]{};
             const unsigned status = m.SetContent(r, block, 0);
             if (status != ERR_OK) {
                 delete[] block;
             }
             return status;
         },
         ERR_BAD_PARAMETER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh map for each case, so that a change left behind by one refused call cannot hide
        // in the next.
        CMap map = makeMap(R(0, 0, 1, 0), {5, 6});
        EXPECT_EQ(c.change(map, c.rect), c.status);
        CVrexRect rect;
        map.GetRect(&rect);
        EXPECT_EQ(rect, R(0, 0, 1, 0));
        EXPECT_EQ(valuesOf(map), (Values{5, 6}));
    }
}

// The map checks that its data holds the rectangle before every access.
TEST(CMap, DataTooSmallForTheRectangleIsRefusedByEveryOperation) {
    CMap retyped = makeMap(R(0, 0, 1, 1), {1, 2, 3, 4});
    retyped.SetType(kFloatType);  // 4 values of 2 bytes read as floats would need 16 bytes
    double d = 0;
    EXPECT_EQ(retyped.GetAverage(&d), ERR_BAD_DATA);
    EXPECT_EQ(retyped.Flip(3), ERR_BAD_DATA);
    EXPECT_EQ(retyped.DownSample(1), ERR_BAD_DATA);
    EXPECT_EQ(retyped.SetDefault(), ERR_BAD_DATA);
    // The checksum has no status to return, so a map with too little data gives 0, the same as a
    // map with no data.
    EXPECT_EQ(retyped.GetCRC(), 0u);
    // The copy gets no values at all, hence the code for missing data instead of the one for data
    // that is too small.
    CMap copy(retyped);
    EXPECT_EQ(copy.Flip(1), ERR_OUT_OF_MEMORY);  // nothing consistent to copy
    // New room for the float rectangle mends it.
    EXPECT_EQ(retyped.SetRect(R(0, 0, 1, 1)), ERR_OK);
    EXPECT_EQ(retyped.Flip(3), ERR_OK);

    CMap grown = makeMap(R(0, 0, 1, 1), {1, 2, 3, 4});
    // CopyBasicData takes over the 10 x 10 rectangle but not the values, so the map now claims 100
    // pixels and holds four.
    grown.CopyBasicData(CMap(kFixedType, R(0, 0, 9, 9), 0));
    unsigned short v = 0;
    EXPECT_EQ(grown.Get(9, 9, &v), ERR_BAD_DATA);
    // Pixel (0, 0) would still lie within the four values; it is refused because the check covers
    // the whole rectangle, not the single pixel.
    EXPECT_EQ(grown.Set(0, 0, 1), ERR_BAD_DATA);
    EXPECT_EQ(grown.Fill(1), ERR_BAD_DATA);
    EXPECT_EQ(grown.Truncate(1), ERR_BAD_DATA);
    EXPECT_FALSE(grown.Contains(1));
    EXPECT_EQ(grown.GetAverage(&v), ERR_BAD_DATA);
    EXPECT_EQ(grown.GetMedian(&v), ERR_BAD_DATA);
    EXPECT_EQ(grown.GetStdDev(&d), ERR_BAD_DATA);
    // The partner is consistent and has the same rectangle, so the refusals below can come only
    // from the map passed as source.
    CMap partner = makeMap(R(0, 0, 9, 9), Values(100, 1));
    EXPECT_EQ(partner.Set(grown), ERR_BAD_DATA);
    EXPECT_EQ(partner.SetScaledMap(grown, 1.0), ERR_BAD_DATA);
    EXPECT_EQ(partner.SetMapSum(&partner, &grown), ERR_BAD_DATA);

    // A block of 16-bit values adopted by a float map is too small for it.
    CMap floats(kFloatType, 0);
    // Adopting does not compare the block with the map's type. Four 16-bit values are 8 bytes
    // where 2 x 2 floats need 16, and this shows at the first use. The map owns the block, so
    // nothing is deleted here.
    EXPECT_EQ(floats.SetContent(R(0, 0, 1, 1), new unsigned short[4]{}, 0), ERR_OK);
    EXPECT_EQ(floats.GetAverage(&d), ERR_BAD_DATA);
}

// ---------------------------------------------------------------- values

TEST(CMap, GetAndSetAddressPixelsByImageCoordinates) {
    // 4 x 3 map with upper-left corner (10, 20).
    CMap map = makeMap(R(10, 20, 13, 22), {100, 101, 102, 103, 110, 111, 112, 113, 120, 121, 122, 123});
    struct Case { int x, y; unsigned expectedStatus; unsigned short expected; };
    const Case cases[] = {
        {10, 20, ERR_OK, 100}, {13, 20, ERR_OK, 103}, {11, 21, ERR_OK, 111}, {13, 22, ERR_OK, 123},
        {9, 20, ERR_BAD_DATA, 0}, {14, 20, ERR_BAD_DATA, 0}, {10, 19, ERR_BAD_DATA, 0}, {10, 23, ERR_BAD_DATA, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        // Both start at 0, the value expected of refused pixels, so a refused Get that wrote
        // something would be noticed.
        unsigned short byCoordinates = 0;
        unsigned short byPoint = 0;
        EXPECT_EQ(map.Get(c.x, c.y, &byCoordinates), c.expectedStatus);
        EXPECT_EQ(map.Get(CVrexPoint(c.x, c.y), &byPoint), c.expectedStatus);
        EXPECT_EQ(byCoordinates, c.expected);
        EXPECT_EQ(byPoint, c.expected);
        // Writes after both reads; the valid cases use different pixels, so a 7 stored by one case
        // is not read by another.
        EXPECT_EQ(map.Set(CVrexPoint(c.x, c.y), 7), c.expectedStatus);
    }
    unsigned short v = 0;
    EXPECT_EQ(map.Get(11, 21, &v), ERR_OK);
    EXPECT_EQ(v, 7);
    EXPECT_EQ(map.Get(11, 21, nullptr), ERR_BAD_POINTER);

    CMap floats = makeFloatMap(R(0, 0, 0, 0), {1.0f});
    // The 16-bit accessors refuse a float map even for a pixel inside it.
    EXPECT_EQ(floats.Get(0, 0, &v), ERR_UNSUPPORTED);
    EXPECT_EQ(floats.Set(0, 0, 1), ERR_UNSUPPORTED);
}

TEST(CMap, FixedPointValuesConvertWithTheFractionBits) {
    // With 14 fraction bits one unit is 1/16384. 0xC000 is -16384 as a signed value, giving -1.0,
    // and 0x6000 is 24576, giving 1.5.
    CMap map = makeMap(R(0, 0, 1, 0), {0xC000, 0x6000}, kFixedType, 14);
    double value = 0;
    EXPECT_EQ(map.GetFixedPoint(0, 0, &value), ERR_OK);
    EXPECT_EQ(value, -1.0);
    EXPECT_EQ(map.GetFixedPoint(1, 0, &value), ERR_OK);
    EXPECT_EQ(value, 1.5);
    EXPECT_EQ(map.GetFixedPoint(2, 0, &value), ERR_BAD_DATA);
    EXPECT_EQ(map.FixedToDouble(-32768), -2.0);

    // -0.75 * 16384 = -12288, which is stored as 65536 - 12288 = 0xD000.
    EXPECT_EQ(map.SetFixedPoint(1, 0, -0.75), ERR_OK);
    unsigned short raw = 0;
    map.Get(1, 0, &raw);
    EXPECT_EQ(raw, 0xD000);
}

// The conversion takes the value alone and gives the raw value; a pixel set from a value that
// does not fit is refused and keeps its value.
static_assert(std::is_same_v<decltype(&CMap::DoubleToFixed), short (CMap::*)(double) const>);

TEST(CMap, DoubleToFixedTruncatesAndSaturatesValuesThatDoNotFit) {
    CMap map(kFixedType, 14);  // range [-2, 2)
    struct Case { double value; short expected; unsigned status; };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The scaled value decides: 1.99999 * 16384 is about 32767.8 and truncates to 32767, which
    // fits, whereas 2.0 gives 32768, one too many. -0.00003 gives about -0.49 and becomes 0, not
    // -1.
    const Case cases[] = {
        {1.5, 24576, ERR_OK},
        {-2.0, -32768, ERR_OK},
        {1.99999, 32767, ERR_OK},
        {-0.00003, 0, ERR_OK},                // truncated toward zero
        {2.0, 32767, ERR_OUT_OF_RANGE},       // would wrap to -2.0
        {2.00001, 32767, ERR_OUT_OF_RANGE},
        {-2.0001, -32768, ERR_OUT_OF_RANGE},
        {1e300, 32767, ERR_OUT_OF_RANGE},
        {-1e300, -32768, ERR_OUT_OF_RANGE},
        {nan, 0, ERR_OUT_OF_RANGE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // This call has no status, so a saturated 32767 looks like a true one; SetFixedPoint below
        // is what tells them apart.
        EXPECT_EQ(map.DoubleToFixed(c.value), c.expected);
        // The start value 0x1234 equals none of the expected results, so an untouched pixel can be
        // recognised.
        CMap pixels = makeMap(R(0, 0, 0, 0), {0x1234}, kFixedType, 14);
        EXPECT_EQ(pixels.SetFixedPoint(0, 0, c.value), c.status);
        unsigned short raw = 0;
        pixels.Get(0, 0, &raw);
        // A refused value leaves the pixel alone.
        EXPECT_EQ(raw, c.status == ERR_OK ? static_cast<unsigned short>(c.expected) : 0x1234);
    }
}

TEST(CMap, FillTruncateAndContainsWorkOnEveryValue) {
    CMap map = makeMap(R(0, 0, 2, 0), {0x1234, 0x8123, 0x4000}, 5);
    EXPECT_TRUE(map.Contains(0x8123));
    EXPECT_FALSE(map.Contains(0x0123));
    // For this type the limit acts as a bit mask, not as a ceiling: 0x8123 & 0x3FFF = 0x0123,
    // where a ceiling would give 0x3FFF.
    EXPECT_EQ(map.Truncate(0x3FFF), ERR_OK);
    EXPECT_EQ(valuesOf(map), (Values{0x1234, 0x0123, 0x0000}));  // type 5 keeps values below 0x4000

    map.SetType(6);
    map.Fill(0xFFFF);
    EXPECT_EQ(map.Truncate(0x00F0), ERR_OK);
    EXPECT_EQ(valuesOf(map), Values(3, 0x00F0));

    // Only the type changes here; the values stay in place and Truncate refuses them for this
    // type.
    map.SetType(4);
    EXPECT_EQ(map.Truncate(0), ERR_UNSUPPORTED);
    CMap floats = makeFloatMap(R(0, 0, 0, 0), {1.0f});
    EXPECT_EQ(floats.Truncate(0), ERR_UNSUPPORTED);
    EXPECT_EQ(floats.Fill(0), ERR_UNSUPPORTED);
    EXPECT_FALSE(floats.Contains(0));

    // The float type is refused before the data is looked at.
    CMap emptyFloats(kFloatType, 0);
    EXPECT_EQ(emptyFloats.Fill(0), ERR_UNSUPPORTED);
    EXPECT_EQ(emptyFloats.Truncate(0), ERR_UNSUPPORTED);

    CMap none(kFixedType, 0);
    EXPECT_EQ(none.Fill(1), ERR_OUT_OF_MEMORY);
    // Setting defaults on a map without data succeeds with nothing to do, while Fill on the same
    // map fails.
    EXPECT_EQ(none.SetDefault(), ERR_OK);
    EXPECT_FALSE(none.Contains(0));
    // The map still has type 4, which Truncate refused; zeroing works for it all the same.
    EXPECT_EQ(map.SetDefault(), ERR_OK);
    EXPECT_EQ(valuesOf(map), Values(3, 0));
}

// ---------------------------------------------------------------- combining maps

TEST(CMap, SetCopiesTheOverlapAndTakesFractionBitsAndName) {
    CMap target = makeMap(R(0, 0, 3, 2), Values(12, 0), kFixedType, 2);
    // The source has four columns from x = 2, so its row 1 starts at s[4]. In the target, pixel
    // (2, 1) is value 1 * 4 + 2 = 6.
    CMap source = makeMap(R(2, 1, 5, 4), randomValues(16, 1), kFixedType, 9);
    source.SetName("overlay");
    EXPECT_EQ(target.Set(source), ERR_OK);
    const Values s = valuesOf(source);
    // Overlap (2, 1) to (3, 2): source columns 0-1 of rows 0-1.
    EXPECT_EQ(valuesOf(target), (Values{0, 0, 0, 0, 0, 0, s[0], s[1], 0, 0, s[4], s[5]}));
    EXPECT_EQ(target.GetFractionBits(), 9);
    EXPECT_STREQ(target.GetName().GetChar(), "overlay");

    CMap apart = makeMap(R(50, 50, 50, 50), {1}, kFixedType, 1);
    EXPECT_EQ(target.Set(apart), ERR_OK);  // nothing overlaps: nothing taken
    EXPECT_EQ(target.GetFractionBits(), 9);

    // A source without data and a target without data give different codes, so a caller can tell
    // which of the two is at fault.
    EXPECT_EQ(target.Set(CMap(kFixedType, 0)), ERR_BAD_POINTER);
    EXPECT_EQ(CMap(kFixedType, 0).Set(source), ERR_OUT_OF_MEMORY);
    EXPECT_EQ(target.Set(makeFloatMap(R(0, 0, 0, 0), {1.0f})), ERR_UNSUPPORTED);

    CMap floats = makeFloatMap(R(0, 0, 1, 0), {0.0f, 0.0f});
    // The overlap is the single pixel (1, 0), which takes 2.5, so the average becomes (0 + 2.5) /
    // 2 = 1.25.
    EXPECT_EQ(floats.Set(makeFloatMap(R(1, 0, 2, 0), {2.5f, 3.5f})), ERR_OK);
    double average = 0;
    floats.GetAverage(&average);
    EXPECT_DOUBLE_EQ(average, 1.25);
}

TEST(CMap, SetScaledMapScalesSignedValuesByTheTruncatedThousandfold) {
    const CVrexRect rect = R(0, 0, 4, 0);
    const Values input = {100, 0xFFFE /* -2 */, 20000, 7, 0x8000 /* -32768 */};
    CMap source = makeMap(rect, input);
    struct Case { double factor; };
    // 1.0015 turns into 1001 and loses its last digit, -1.25 tests a negative factor, and the last
    // one reaches the upper end of a signed 32-bit number.
    const Case cases[] = {{0.5}, {1.0015}, {3.0}, {-1.25}, {2147483.647}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.factor);
        CMap target(kFixedType, rect, 0);
        ASSERT_EQ(target.SetScaledMap(source, c.factor), ERR_OK);
        Values expected;
        // Needs 64 bits: the largest factor times -32768 is far beyond 32. The cast back to 16
        // bits below wraps, and the map is expected to wrap in the same way.
        const auto k = static_cast<std::int64_t>(c.factor * 1000);
        for (auto v : input) {
            expected.push_back(static_cast<std::uint16_t>(k * static_cast<std::int16_t>(v) / 1000));
        }
        EXPECT_EQ(valuesOf(target), expected);
    }
    CMap target(kFixedType, rect, 0);
    target.SetScaledMap(source, 0.5);
    // The factor is 500 thousandths. 7 * 500 / 1000 truncates to 3, -2 becomes -1 or 0xFFFF, and
    // -32768 becomes -16384 or 0xC000.
    EXPECT_EQ(valuesOf(target), (Values{50, 0xFFFF, 10000, 3, 0xC000}));

    // 2147484.0 * 1000 = 2147484000, just above the largest signed 32-bit value 2147483647.
    EXPECT_EQ(target.SetScaledMap(source, 2147484.0), ERR_BAD_PARAMETER);  // thousandfold beyond 32 bits
    EXPECT_EQ(target.SetScaledMap(source, std::numeric_limits<double>::quiet_NaN()), ERR_BAD_PARAMETER);
    EXPECT_EQ(target.SetScaledMap(makeMap(R(0, 0, 0, 0), {1}), 1.0), ERR_BAD_PARAMETER);
    CMap empty(kFixedType, 0);
    // Gives the empty map the matching rectangle, so the refusals below are due to its missing
    // data and not to a rectangle mismatch.
    empty.CopyBasicData(source);
    EXPECT_EQ(target.SetScaledMap(empty, 1.0), ERR_BAD_POINTER);
    EXPECT_EQ(empty.SetScaledMap(source, 1.0), ERR_OUT_OF_MEMORY);
}

TEST(CMap, SetMapSumAddsModulo65536) {
    const CVrexRect rect = R(1, 1, 3, 1);
    CMap a = makeMap(rect, {1, 0xFFFF, 0x8000});
    // 0xFFFF + 2 = 0x10001 keeps its low 16 bits, 1, and 0x8000 + 0x8000 = 0x10000 becomes 0.
    CMap b = makeMap(rect, {2, 2, 0x8000});
    CMap sum(kFixedType, rect, 0);
    EXPECT_EQ(sum.SetMapSum(&a, &b), ERR_OK);
    EXPECT_EQ(valuesOf(sum), (Values{3, 1, 0}));
    EXPECT_EQ(a.SetMapSum(&a, &a), ERR_OK);  // in place
    EXPECT_EQ(valuesOf(a), (Values{2, 0xFFFE, 0}));

    // Also three pixels in one row, but at another position: the sum compares rectangles, not just
    // sizes.
    CMap other = makeMap(R(0, 0, 2, 0), {0, 0, 0});
    EXPECT_EQ(sum.SetMapSum(&a, &other), ERR_BAD_PARAMETER);
    EXPECT_EQ(sum.SetMapSum(&a, nullptr), ERR_BAD_POINTER);
    CMap empty(kFixedType, 0);
    empty.CopyBasicData(a);
    EXPECT_EQ(sum.SetMapSum(&a, &empty), ERR_BAD_POINTER);
    EXPECT_EQ(empty.SetMapSum(&a, &b), ERR_OUT_OF_MEMORY);
}

// ---------------------------------------------------------------- statistics

// The histogram median: the value j at which the sorted count reaches half, or
// j - 1 when j's count overshoots half by more than the count below fell short.
unsigned short oracleMedian(Values v) {
    std::sort(v.begin(), v.end());
    const size_t half = v.size() / 2;
    // With one value, half is 0 and v[half - 1] would lie before the start. The value itself is
    // the median.
    if (half == 0) {
        return v[0];
    }
    const unsigned j = v[half - 1];
    // The value j stands at sorted position half - 1, so fewer than half values lie below it and
    // at least half lie at or below it. Neither unsigned subtraction in the comparison can
    // therefore wrap.
    const size_t before = static_cast<size_t>(std::count_if(v.begin(), v.end(), [&](unsigned x) { return x < j; }));
    const size_t after = static_cast<size_t>(std::count_if(v.begin(), v.end(), [&](unsigned x) { return x <= j; }));
    // For {3, 7, 7, 7} half is 2 and j is 7, with 1 value below and 4 up to it: 4 - 2 = 2 is more
    // than 2 - 1 = 1, so the result is 6.
    if (after - half > half - before) {
        return static_cast<unsigned short>(j == 0 ? 0 : j - 1);
    }
    return static_cast<unsigned short>(j);
}

// Expected results from simple loops, kept apart from the map's own arithmetic. The deviation
// divides by the number of pixels, not by one less.
struct Oracle {
    Values region;            // values of the region, row by row
    unsigned short rowMean;   // rounded mean of rounded row means
    double mean;
    double deviation;
};

// The region must be non-empty and lie within the map: width and height are divisors, and the
// index into the values is not checked.
Oracle naiveStatistics(const Values& all, int mapWidth, const CVrexRect& map, const CVrexRect& region) {
    Oracle o{};
    double sum = 0;
    double squares = 0;
    std::uint64_t rowMeans = 0;
    const std::uint64_t w = static_cast<std::uint64_t>(region.right - region.left + 1);
    const std::uint64_t h = static_cast<std::uint64_t>(region.bottom - region.top + 1);
    for (int y = region.top; y <= region.bottom; ++y) {
        std::uint64_t rowSum = 0;
        for (int x = region.left; x <= region.right; ++x) {
            const std::uint16_t v = all[static_cast<size_t>((y - map.top) * mapWidth + (x - map.left))];
            o.region.push_back(v);
            rowSum += v;
            sum += v;
            // 65535 * 65535 does not fit in a 32-bit int, so the product is formed in double.
            squares += static_cast<double>(v) * v;
        }
        // Adding half the divisor rounds to the nearest whole number. Rounding each row first and
        // then the mean of the rows can differ from rounding the overall mean once.
        rowMeans += (rowSum + w / 2) / w;
    }
    const double n = static_cast<double>(o.region.size());
    o.rowMean = static_cast<unsigned short>((rowMeans + h / 2) / h);
    o.mean = sum / n;
    o.deviation = std::sqrt(squares / n - o.mean * o.mean);
    return o;
}

TEST(CMap, StatisticsMatchNaiveLoopsOverTheClippedRegion) {
    const CVrexRect mapRect = R(5, 7, 27, 23);  // 23 x 17
    const Values all = randomValues(23 * 17, 7);
    CMap map = makeMap(mapRect, all);
    map.SetCropRect(R(6, 8, 20, 22));
    struct Case { const char* name; CVrexRect given; CVrexRect region; };
    // The region used is the given rectangle cut to the crop rectangle: (0, 10) to (25, 40)
    // becomes (6, 10) to (20, 22).
    const Case cases[] = {
        {"crop rectangle", R(-1000, -1000, 1000, 1000), R(6, 8, 20, 22)},
        {"given inside", R(10, 10, 12, 20), R(10, 10, 12, 20)},
        {"given across the crop edge", R(0, 10, 25, 40), R(6, 10, 20, 22)},
        {"single pixel", R(15, 15, 15, 15), R(15, 15, 15, 15)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Oracle o = naiveStatistics(all, 23, mapRect, c.region);
        unsigned short average16 = 0;
        double average = 0;
        double deviation = 0;
        unsigned short median = 0;
        unsigned short high = 0;
        unsigned short low = 0;
        ASSERT_EQ(map.GetAverage(c.given, &average16), ERR_OK);
        ASSERT_EQ(map.GetAverage(c.given, &average), ERR_OK);
        ASSERT_EQ(map.GetStdDev(c.given, &deviation), ERR_OK);
        ASSERT_EQ(map.GetMedian(c.given, &median, &high, &low, 0.0, 0.1), ERR_OK);
        EXPECT_EQ(average16, o.rowMean);
        EXPECT_DOUBLE_EQ(average, o.mean);
        EXPECT_NEAR(deviation, o.deviation, 1e-6);
        EXPECT_EQ(median, oracleMedian(o.region));

        Values sorted = o.region;
        std::sort(sorted.begin(), sorted.end());
        // The count is truncated: 225 pixels give 22 values from each end, and a single pixel
        // gives 0.
        const auto m = static_cast<size_t>(static_cast<double>(sorted.size()) * 0.1);
        // Low is the m-th smallest and high the m-th largest value; with m = 0 they are the ends
        // of the 16-bit range instead of actual pixel values.
        EXPECT_EQ(low, m == 0 ? 0 : sorted[m - 1]);
        EXPECT_EQ(high, m == 0 ? 65535 : sorted[sorted.size() - m]);
    }
    // The forms without a rectangle use the crop rectangle.
    const Oracle o = naiveStatistics(all, 23, mapRect, R(6, 8, 20, 22));
    unsigned short median = 0;
    double deviation = 0;
    ASSERT_EQ(map.GetMedian(&median), ERR_OK);
    EXPECT_EQ(median, oracleMedian(o.region));
    ASSERT_EQ(map.GetStdDev(&deviation), ERR_OK);
    EXPECT_NEAR(deviation, o.deviation, 1e-6);
}

TEST(CMap, MedianAndAverageKeepTheirDocumentedRounding) {
    struct Case { const char* name; Values values; unsigned short median; };
    const Case cases[] = {
        {"three sevens overshoot", {3, 7, 7, 7}, 6},
        {"even split", {10, 10, 20, 20}, 10},
        {"one distinct value", {500, 500, 500, 500}, 500},
        {"all zero", {0, 0, 0, 0}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CMap map = makeMap(R(0, 0, 3, 0), c.values);
        // Starts at 1 so that an expected 0 proves the call wrote its result.
        unsigned short median = 1;
        ASSERT_EQ(map.GetMedian(&median), ERR_OK);
        EXPECT_EQ(median, c.median);
    }
    CMap zeros = makeMap(R(0, 0, 2, 0), {0, 0, 0});
    unsigned short median = 1;
    ASSERT_EQ(zeros.GetMedian(&median), ERR_OK);  // the rule would step below bin 0
    EXPECT_EQ(median, 0);
    CMap single = makeMap(R(0, 0, 0, 0), {500});
    ASSERT_EQ(single.GetMedian(&median), ERR_OK);  // the rule would give 0
    EXPECT_EQ(median, 500);

    CMap rows = makeMap(R(0, 0, 1, 1), {1, 2, 4, 4});
    unsigned short average = 0;
    ASSERT_EQ(rows.GetAverage(&average), ERR_OK);
    EXPECT_EQ(average, 3);  // row means 2 and 4, (6 + 1) / 2
}

TEST(CMap, MedianPercentilesAndLowTrimWalkTheHistogram) {
    Values values;
    for (std::uint16_t v = 1; v <= 10; ++v) {
        values.push_back(v);
    }
    CMap map = makeMap(R(0, 0, 9, 0), values);
    unsigned short median = 0;
    unsigned short high = 0;
    unsigned short low = 0;
    // fraction 0.2 of 10 values: two from each end.
    ASSERT_EQ(map.GetMedian(R(0, 0, 9, 0), &median, &high, &low, 0.0, 0.2), ERR_OK);
    EXPECT_EQ(low, 2);
    EXPECT_EQ(high, 9);
    // Half of ten is 5 and the fifth value is 5 with four below it, so the median comes out as 5
    // and not 5.5.
    EXPECT_EQ(median, oracleMedian(values));
    // A count of 0 stops at the first bin of each walk.
    ASSERT_EQ(map.GetMedian(R(0, 0, 9, 0), nullptr, &high, &low, 0.0, 0.0), ERR_OK);
    EXPECT_EQ(low, 0);
    EXPECT_EQ(high, 65535);
    // A low trim of 0.5 drops the five lowest values before the median is taken.
    ASSERT_EQ(map.GetMedian(R(0, 0, 9, 0), &median, nullptr, nullptr, 0.5, 0.0), ERR_OK);
    // Of the five values left, half is 2, so the second one, 7, is the median.
    EXPECT_EQ(median, oracleMedian({6, 7, 8, 9, 10}));
    // 0.99 of ten values truncates to nine dropped, so the trim leaves one value to take the
    // median of.
    ASSERT_EQ(map.GetMedian(R(0, 0, 9, 0), &median, nullptr, nullptr, 0.99, 0.0), ERR_OK);
    EXPECT_EQ(median, 10);  // one value left
}

TEST(CMap, StatisticsRefuseEmptyOrOversizedRegionsBadParametersAndFloatMaps) {
    CMap map = makeMap(R(0, 0, 3, 3), randomValues(16, 3));
    const CVrexRect outside = R(10, 10, 12, 12);
    unsigned short v = 0;
    double d = 0;
    // The three statistics answer an empty region differently: the averages report a bad
    // parameter, the median bad data, and the deviation succeeds.
    EXPECT_EQ(map.GetAverage(outside, &v), ERR_BAD_PARAMETER);
    EXPECT_EQ(map.GetAverage(outside, &d), ERR_BAD_PARAMETER);
    EXPECT_EQ(map.GetMedian(outside, &v), ERR_BAD_DATA);
    EXPECT_EQ(map.GetStdDev(outside, &d), ERR_OK);  // no pixels: not a number
    EXPECT_TRUE(std::isnan(d));

    struct Case { double lowTrim; double fraction; };
    // The low trim must be at least 0 and below 1; for the fraction, a negative value and 0.995
    // are both too far out. NaN compares false with everything, so the range check must be written
    // to refuse it too.
    const Case bad[] = {{-0.1, 0.0}, {1.0, 0.0}, {0.0, 0.995}, {0.0, -0.0001},
                        {std::numeric_limits<double>::quiet_NaN(), 0.0}};
    for (const auto& c : bad) {
        SCOPED_TRACE(std::to_string(c.lowTrim) + " " + std::to_string(c.fraction));
        EXPECT_EQ(map.GetMedian(R(0, 0, 3, 3), &v, &v, &v, c.lowTrim, c.fraction), ERR_BAD_DATA);
    }

    // A crop rectangle reaching beyond the map is clipped to the map.
    map.SetCropRect(R(-5, -5, 100, 100));
    EXPECT_EQ(map.GetAverage(&d), ERR_OK);
    EXPECT_EQ(map.GetMedian(&v), ERR_OK);

    CMap wide(kFixedType, R(0, 0, 65535, 0), 0);  // 65536 values in one row
    // Gives the new values a defined content before statistics read them.
    wide.SetDefault();
    EXPECT_EQ(wide.GetAverage(&v), ERR_BAD_PARAMETER);
    EXPECT_EQ(wide.GetAverage(&d), ERR_BAD_PARAMETER);
    EXPECT_EQ(wide.GetMedian(&v), ERR_BAD_DATA);
    // One pixel less, 65535 values, is accepted, so the limit lies exactly between the two sizes.
    EXPECT_EQ(wide.GetAverage(R(1, 0, 65535, 0), &v), ERR_OK);

    CMap floats = makeFloatMap(R(0, 0, 1, 0), {0.25f, 0.5f});
    EXPECT_EQ(floats.GetAverage(&d), ERR_OK);
    EXPECT_DOUBLE_EQ(d, 0.375);
    EXPECT_EQ(floats.GetAverage(&v), ERR_UNSUPPORTED);
    EXPECT_EQ(floats.GetMedian(&v), ERR_UNSUPPORTED);
    EXPECT_EQ(floats.GetStdDev(&d), ERR_UNSUPPORTED);

    CMap none(kFixedType, 0);
    // With a crop rectangle set, the region is not what is wrong, and the missing data is
    // reported.
    none.SetCropRect(R(0, 0, 1, 1));
    EXPECT_EQ(none.GetAverage(&d), ERR_OUT_OF_MEMORY);
    EXPECT_EQ(none.GetStdDev(&d), ERR_OUT_OF_MEMORY);
}

TEST(CMap, StdDevOfAConstantMapIsZero) {
    CMap map(kFixedType, R(0, 0, 99, 99), 0);
    // The square sum, 10000 * 54321 * 54321, is about 2.95e13 and below 2^53, so a double holds it
    // exactly and the variance can be exactly 0. A tiny negative variance would turn into NaN at
    // the root.
    map.Fill(54321);
    double deviation = -1;
    ASSERT_EQ(map.GetStdDev(&deviation), ERR_OK);
    EXPECT_EQ(deviation, 0.0);
}

TEST(CMap, CrcMatchesZlibOverTheValueBytes) {
    const Values values = randomValues(35, 11);
    CMap map = makeMap(R(3, 4, 9, 8), values);
    // 35 values of two bytes make 70 bytes, taken in the machine's own byte order, just as they
    // lie in memory.
    const auto expected = crc32(0L, reinterpret_cast<const Bytef*>(values.data()), 70);
    EXPECT_EQ(map.GetCRC(), static_cast<unsigned>(expected));

    const std::vector<float> floats = {1.0f, -2.5f, 3.25f};
    CMap floatMap = makeFloatMap(R(0, 0, 2, 0), floats);
    EXPECT_EQ(floatMap.GetCRC(), static_cast<unsigned>(crc32(0L, reinterpret_cast<const Bytef*>(floats.data()), 12)));

    EXPECT_EQ(CMap(kFixedType, 0).GetCRC(), 0u);
}

// ---------------------------------------------------------------- geometry

TEST(CMap, FlipMirrorsByTheOriginDifferenceAndResetsTheOrigin) {
    // 3 x 2: rows {1, 2, 3} and {4, 5, 6}.
    const Values input = {1, 2, 3, 4, 5, 6};
    struct Case { unsigned origin; unsigned target; Values expected; };
    // Bit 0 stands for mirrored columns and bit 1 for mirrored rows, and the bits in which origin
    // and target differ are applied. Origin 1 to target 2 differs in both, so both directions are
    // mirrored; 3 to 3 changes nothing.
    const Case cases[] = {
        {0, 0, {1, 2, 3, 4, 5, 6}},
        {0, 1, {3, 2, 1, 6, 5, 4}},
        {0, 2, {4, 5, 6, 1, 2, 3}},
        {0, 3, {6, 5, 4, 3, 2, 1}},
        {3, 3, {1, 2, 3, 4, 5, 6}},
        {1, 2, {6, 5, 4, 3, 2, 1}},
        {2, 0, {4, 5, 6, 1, 2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.origin) + " to " + std::to_string(c.target));
        CMap map = makeMap(R(0, 0, 2, 1), input);
        map.SetOrigin(c.origin);
        ASSERT_EQ(map.Flip(c.target), ERR_OK);
        EXPECT_EQ(valuesOf(map), c.expected);
        EXPECT_EQ(map.GetOrigin(), 0u);
    }
    // The origin stays 0, so a second Flip(1) mirrors back.
    CMap map = makeMap(R(0, 0, 2, 1), input);
    map.Flip(1);
    map.Flip(1);
    EXPECT_EQ(valuesOf(map), input);
    // Only the two mirror bits count: a target of 4 from origin 0 mirrors nothing.
    EXPECT_EQ(map.Flip(4), ERR_OK);
    EXPECT_EQ(valuesOf(map), input);
    // 4 and 5 differ in bit 0 alone, so the columns are mirrored although both numbers are outside
    // 0 to 3.
    map.SetOrigin(4);
    EXPECT_EQ(map.Flip(5), ERR_OK);
    EXPECT_EQ(valuesOf(map), (Values{3, 2, 1, 6, 5, 4}));
    EXPECT_EQ(map.GetOrigin(), 0u);
    EXPECT_EQ(CMap(kFixedType, 0).Flip(1), ERR_OUT_OF_MEMORY);

    // Float maps move whole floats.
    CMap floats = makeFloatMap(R(0, 0, 2, 0), {1.0f, 2.0f, 4.0f});
    ASSERT_EQ(floats.Flip(1), ERR_OK);
    CMap reference = makeFloatMap(R(0, 0, 2, 0), {4.0f, 2.0f, 1.0f});
    // Get refuses float maps, so the order of the floats is compared through the checksum of their
    // bytes.
    EXPECT_EQ(floats.GetCRC(), reference.GetCRC());
}

TEST(CMap, DownSampleKeepsTheBottomRightPixelOfEachBlock) {
    Values grid(16);
    for (std::uint16_t i = 0; i < 16; ++i) {
        grid[i] = i;
    }
    CMap small = makeMap(R(0, 0, 3, 3), grid);
    // The argument is a power of two: 1 makes blocks of 2 x 2 pixels, 2 makes blocks of 4 x 4.
    ASSERT_EQ(small.DownSample(1), ERR_OK);
    EXPECT_EQ(valuesOf(small), (Values{5, 7, 13, 15}));  // (1, 1), (3, 1), (1, 3), (3, 3)

    // Oracle on a larger map with a crop rectangle and uneven size.
    const int width = 13;
    const int height = 10;
    const Values all = randomValues(width * height, 5);
    CMap map = makeMap(R(100, 200, 100 + width - 1, 200 + height - 1), all);
    map.SetCropRect(R(101, 202, 110, 208));
    ASSERT_EQ(map.DownSample(2), ERR_OK);
    Values expected;
    for (int i = 0; i < height / 4; ++i) {
        for (int k = 0; k < width / 4; ++k) {
            // Row 3 and column 3 are the last of a block of four, so the first pixel kept is value
            // 3 * 13 + 3 = 42.
            expected.push_back(all[static_cast<size_t>((i * 4 + 3) * width + k * 4 + 3)]);
        }
    }
    EXPECT_EQ(valuesOf(map), expected);
    CVrexRect rect;
    map.GetRect(&rect);
    // The upper-left corner stays at (100, 200) and just the size shrinks, to 3 x 2.
    EXPECT_EQ(rect, R(100, 200, 102, 201));
    map.GetCropRect(&rect);
    EXPECT_EQ(rect, R(101, 202, 102, 202));  // 10 x 7 crop becomes 2 x 1

    EXPECT_EQ(map.DownSample(0), ERR_OK);
    EXPECT_EQ(valuesOf(map), expected);
    EXPECT_EQ(map.DownSample(2), ERR_BAD_PARAMETER);  // 3 x 2 has no 4 x 4 block
    // Shifting a 32-bit 1 by 40 is undefined, so a level this large must be refused before a block
    // size is computed from it.
    EXPECT_EQ(map.DownSample(40), ERR_BAD_PARAMETER);
    EXPECT_EQ(valuesOf(map), expected);
    EXPECT_EQ(CMap(kFixedType, 0).DownSample(1), ERR_OUT_OF_MEMORY);

    CMap floats = makeFloatMap(R(0, 0, 1, 1), {1.0f, 2.0f, 3.0f, 4.5f});
    ASSERT_EQ(floats.DownSample(1), ERR_OK);
    double average = 0;
    floats.GetAverage(&average);
    // One block leaves one pixel, so the average is that pixel, the lower-right 4.5.
    EXPECT_EQ(average, 4.5);
}

TEST(CMap, ResampleDownSamplesByEqualRatiosOfTwoFourOrSixteen) {
    struct Case { const char* name; CVrexRect rect; unsigned status; int width; };
    // The map is 32 x 32, so widths 16, 8 and 2 are ratios 2, 4 and 16, while width 4 is ratio 8
    // and is refused. An equal width is accepted even with a different height, and the map then
    // stays 32 x 32.
    const Case cases[] = {
        {"same width", R(0, 0, 31, 0), ERR_OK, 32},
        {"half", R(0, 0, 15, 15), ERR_OK, 16},
        {"quarter", R(0, 0, 7, 7), ERR_OK, 8},
        {"sixteenth", R(0, 0, 1, 1), ERR_OK, 2},
        {"eighth", R(0, 0, 3, 3), ERR_BAD_DATA, 32},
        {"unequal ratios", R(0, 0, 15, 7), ERR_BAD_DATA, 32},
        {"empty", R(0, 0, -1, -1), ERR_BAD_DATA, 32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CMap map(kFixedType, R(0, 0, 31, 31), 0);
        map.SetDefault();
        CVrexRect target = c.rect;
        EXPECT_EQ(map.Resample(target), c.status);
        CVrexRect rect;
        map.GetRect(&rect);
        // The maps stay square in these cases, so one expected number serves for both width and
        // height, and a refused target must leave 32.
        EXPECT_EQ(rect.right - rect.left + 1, c.width);
        EXPECT_EQ(rect.bottom - rect.top + 1, c.width);
    }
}

}  // namespace
