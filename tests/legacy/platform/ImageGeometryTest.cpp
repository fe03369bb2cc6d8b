/*
 * Checks RescaleImage, CropImage, RotateImage and FlipImage through their status codes, output
 * headers and pixel bytes. A Picture builds a header with reproducible random pixels, Value()
 * packs both into a CResourceValue for the call, and BytesOf() and HeaderOf() take the output
 * apart again. Crops, rotations and flips are compared pixel by pixel with a function that maps an
 * output position to its input position, while rescaling is judged by scale, offsets, header
 * fields and chosen pixels. The last two tests send all four routines through one table of calls,
 * for malformed inputs and for results that share the input's memory.
 */
#include "legacy/platform/ImageGeometry.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/platform/ErrList.h"
#include "legacy/platform/SysLog.h"
#include "legacy/resourcetree/CResourceValue.h"
#include "tests/support/SysLogCapture.h"

using VREX::CResourceValue;

namespace {

constexpr std::size_t kHeader = sizeof(GEOMETRIC_INFO_T);

// A picture's bytes: header (with recognisable extra fields) and pixels.
struct Picture {
    // Value-initialised, so fields the constructor does not set, such as firstValidY and
    // lastValidY, are zero instead of random.
    GEOMETRIC_INFO_T info{};
    std::vector<char> pixels;

    // The constants given to the extra fields all differ, so a routine that mixes up two of them
    // fails the header checks. The valid range 1 to 2 is deliberately not the whole width of the
    // larger pictures, which shows whether a routine rewrites it. Equal seeds and sizes give equal
    // pixels, so a failure can be repeated.
    Picture(unsigned pixelSize, unsigned width, unsigned height, unsigned seed = 1) {
        info.pixelSize = static_cast<std::uint16_t>(pixelSize);
        info.imageWidth = static_cast<std::uint16_t>(width);
        info.imageHeight = static_cast<std::uint16_t>(height);
        info.upperLeftX = 11;
        info.upperLeftY = 12;
        info.firstValidX = 1;
        info.lastValidX = 2;
        info.detectorDeep = 14;
        info.detectorID = 15;
        info.frameCtr = 16;
        info.minMeasRadius = 4;
        info.stripeFields = 17;
        info.fraction = 18;
        info.frameCtr_MSB = 19;
        std::mt19937 random(seed);
        pixels.resize(static_cast<std::size_t>(width) * height * pixelSize);
        for (char& c : pixels) {
            c = static_cast<char>(random() & 0xFF);
        }
    }

    // The pixels follow the header directly, row after row without padding. A 4 x 4 picture of
    // 2-byte pixels is therefore kHeader + 32 bytes long.
    std::vector<char> Bytes() const {
        std::vector<char> bytes(kHeader + pixels.size());
        std::memcpy(bytes.data(), &info, kHeader);
        std::memcpy(bytes.data() + kHeader, pixels.data(), pixels.size());
        return bytes;
    }

    // An owning transparent value holding the picture.
    CResourceValue Value(unsigned revision = 7) const {
        // This buffer dies when the function returns, so the value has to be built with
        // COPY_TYPE_COPY; a reference would be left pointing at freed memory.
        std::vector<char> bytes = Bytes();
        return CResourceValue(bytes.data(), static_cast<unsigned>(bytes.size()), CResourceValue::COPY_TYPE_COPY,
                              CResourceValue::VALUE_HINT_NONE, revision);
    }

    // Finds the first byte of a pixel, counting whole rows first: in a 100-wide picture of 2-byte
    // pixels, (25, 20) starts at (20 * 100 + 25) * 2 = 4050. Coordinates are not checked and must
    // lie inside the picture.
    const char* Pixel(unsigned x, unsigned y) const {
        return &pixels[(static_cast<std::size_t>(y) * info.imageWidth + x) * info.pixelSize];
    }
};

std::vector<char> BytesOf(const CResourceValue& value) {
    char* data = nullptr;
    unsigned int length = 0;
    unsigned int revision = 0;
    // EXPECT rather than ASSERT, because ASSERT macros return without a value and cannot be used
    // in a function that returns one. If the call fails and leaves data and length as initialised,
    // the result is an empty vector.
    EXPECT_EQ(value.GetTransparent(&data, length, revision, CResourceValue::COPY_TYPE_COPY), ERR_OK);
    std::vector<char> bytes(data, data + length);
    // The copy asked for above belongs to the caller and is released as an array, after its bytes
    // have been moved into the vector.
    delete[] data;
    return bytes;
}

// Copies the header out instead of casting the pointer, so the buffer's alignment does not matter.
// Input shorter than a header gives an all-zero struct, which keeps later field checks from
// reading out of bounds.
GEOMETRIC_INFO_T HeaderOf(const std::vector<char>& bytes) {
    GEOMETRIC_INFO_T info{};
    if (bytes.size() >= kHeader) {
        std::memcpy(&info, bytes.data(), kHeader);
    }
    return info;
}

// The fields a crop, rotation or flip copies from the input.
void ExpectCopiedFields(const GEOMETRIC_INFO_T& out, const GEOMETRIC_INFO_T& in) {
    // Width, height and the valid area are left out here because these operations set them anew;
    // ExpectWholeValidArea checks those.
    EXPECT_EQ(out.pixelSize, in.pixelSize);
    EXPECT_EQ(out.upperLeftX, in.upperLeftX);
    EXPECT_EQ(out.upperLeftY, in.upperLeftY);
    EXPECT_EQ(out.detectorDeep, in.detectorDeep);
    EXPECT_EQ(out.detectorID, in.detectorID);
    EXPECT_EQ(out.frameCtr, in.frameCtr);
    EXPECT_EQ(out.minMeasRadius, in.minMeasRadius);
    EXPECT_EQ(out.stripeFields, in.stripeFields);
    EXPECT_EQ(out.fraction, in.fraction);
    EXPECT_EQ(out.frameCtr_MSB, in.frameCtr_MSB);
}

// The last valid column and row are inclusive: a 50 x 40 output must report 0 to 49 and 0 to 39.
// Width and height must be at least 1, or the subtraction wraps.
void ExpectWholeValidArea(const GEOMETRIC_INFO_T& out, unsigned width, unsigned height) {
    EXPECT_EQ(out.imageWidth, width);
    EXPECT_EQ(out.imageHeight, height);
    EXPECT_EQ(out.firstValidX, 0);
    EXPECT_EQ(out.lastValidX, width - 1);
    EXPECT_EQ(out.firstValidY, 0);
    EXPECT_EQ(out.lastValidY, height - 1);
}

// Every output pixel (x', y') equals the input pixel source(x', y').
using SourceOf = std::function<std::pair<unsigned, unsigned>(unsigned, unsigned)>;

// The source function receives output coordinates and must return a position inside the input. A
// failed ASSERT leaves only this helper, so the calling test goes on with its next statement.
void ExpectPixels(const std::vector<char>& out, const Picture& in, unsigned outW, unsigned outH, SourceOf source) {
    const unsigned ps = in.info.pixelSize;
    // Checked before the loops, since they index the output by the expected size and would run
    // past a shorter buffer.
    ASSERT_EQ(out.size(), kHeader + static_cast<std::size_t>(outW) * outH * ps);
    for (unsigned y = 0; y < outH; ++y) {
        for (unsigned x = 0; x < outW; ++x) {
            const auto [sx, sy] = source(x, y);
            ASSERT_EQ(std::memcmp(&out[kHeader + (static_cast<std::size_t>(y) * outW + x) * ps], in.Pixel(sx, sy), ps),
                      0)
                << "pixel (" << x << ", " << y << ")";
        }
    }
}

// The result starts as the integer 5, so its unchanged type and value show that equal sizes
// produce no picture at all. Callers have to go on using the input in that case.
TEST(ImageGeometry, RescaleSameSizeReportsUnitScaleAndLeavesResultAlone) {
    const Picture picture(2, 6, 4);
    const CResourceValue image = picture.Value();
    CResourceValue result(5);
    // The starting values differ from the expected 1.0, 0 and 0, so the checks pass only if the
    // call really writes them.
    double scale = 0;
    int offsetX = -1;
    int offsetY = -1;
    EXPECT_EQ(RescaleImage(image, 6, 4, result, &scale, &offsetX, &offsetY, 0), ERR_OK);
    EXPECT_EQ(scale, 1.0);
    EXPECT_EQ(offsetX, 0);
    EXPECT_EQ(offsetY, 0);
    EXPECT_EQ(result.Type(), CResourceValue::VALUE_TYPE_INT32);
    EXPECT_EQ(result.GetInt(), 5);
    // All three report pointers are optional; the call must still succeed when none is given.
    EXPECT_EQ(RescaleImage(image, 6, 4, result, nullptr, nullptr, nullptr, 0), ERR_OK);
}

TEST(ImageGeometry, RescaleShrinkingHandsANewPictureToTheResult) {
    // 4 x 2 bytes to 2 x 2: halved to 2 x 1 on the top row, a blank row below.
    const Picture picture(1, 4, 2);
    const CResourceValue image = picture.Value(42);
    CResourceValue result(CResourceValue::VALUE_TYPE_TRANSPARENT);
    double scale = -1;
    int offsetX = -1;
    int offsetY = -1;
    ASSERT_EQ(RescaleImage(image, 2, 2, result, &scale, &offsetX, &offsetY, 0), ERR_OK);
    EXPECT_EQ(scale, 0.5);
    EXPECT_EQ(offsetX, 0);
    EXPECT_EQ(offsetY, 0);
    // A newly made picture takes over the input's revision, unlike the in-place case in the next
    // test, where the result keeps its own.
    EXPECT_EQ(result.GetRevision(), 42u);
    const std::vector<char> out = BytesOf(result);
    ASSERT_EQ(out.size(), kHeader + 4);
    const GEOMETRIC_INFO_T info = HeaderOf(out);
    EXPECT_EQ(info.imageWidth, 2);
    EXPECT_EQ(info.imageHeight, 2);
    EXPECT_EQ(info.firstValidY, 0);
    // First and last valid row are both 0: only the single scaled row counts as picture, and the
    // blank row below is outside the valid area.
    EXPECT_EQ(info.lastValidY, 0);
    EXPECT_EQ(info.minMeasRadius, 2);  // trunc(0.5 · 4)
    EXPECT_EQ(info.frameCtr, picture.info.frameCtr);
    EXPECT_EQ(out[kHeader + 0], *picture.Pixel(0, 0));
    // At scale 0.5 output column 1 comes from input column 1 / 0.5 = 2, so every second pixel is
    // taken and neighbours are not averaged.
    EXPECT_EQ(out[kHeader + 1], *picture.Pixel(2, 0));
    EXPECT_EQ(static_cast<unsigned char>(out[kHeader + 2]), 0x80);
    EXPECT_EQ(static_cast<unsigned char>(out[kHeader + 3]), 0x80);
}

TEST(ImageGeometry, RescaleEnlargingWritesOverALargeEnoughResultInPlace) {
    const Picture picture(2, 3, 2);
    const CResourceValue image = picture.Value(3);
    // The result's one fragment is larger than needed: its size and revision stay.
    const std::size_t needed = kHeader + 6 * 4 * 2;
    // The known filler makes stray writes visible: the picture needs kHeader + 48 bytes, and the
    // ten bytes after it must still hold 0x33 at the end.
    std::vector<char> storage(needed + 10, 0x33);
    // The value only refers to storage, so what the routine writes in place can be read straight
    // from the vector, which must outlive the value.
    CResourceValue result(storage.data(), static_cast<unsigned>(storage.size()),
                          CResourceValue::COPY_TYPE_REFERENCE, CResourceValue::VALUE_HINT_NONE, 99);
    ASSERT_EQ(RescaleImage(image, 6, 4, result, nullptr, nullptr, nullptr, 0), ERR_OK);
    EXPECT_EQ(result.GetSize(), storage.size());
    EXPECT_EQ(result.GetRevision(), 99u);
    const GEOMETRIC_INFO_T info = HeaderOf(storage);
    EXPECT_EQ(info.imageWidth, 6);
    EXPECT_EQ(info.imageHeight, 4);
    EXPECT_EQ(info.lastValidX, 5);
    EXPECT_EQ(info.lastValidY, 3);
    EXPECT_EQ(std::memcmp(&storage[kHeader], picture.Pixel(0, 0), 2), 0);  // corner pixel kept
    EXPECT_EQ(std::string(&storage[needed], 10), std::string(10, 0x33));     // nothing past the picture
}

TEST(ImageGeometry, RescaleReportsThePlacementOfTheSource) {
    struct Case {
        unsigned pixelSize, width, height, newWidth, newHeight;
        double scale;
        int offsetX, offsetY;
    };
    // The expected scale is the smaller of the two size ratios, and the leftover space is split
    // evenly. For 640 x 480 into 440 x 300 the ratios are 0.6875 and 0.625; 0.625 gives 400 x 300,
    // which leaves (440 - 400) / 2 = 20 columns on the left.
    const Case cases[] = {
        {3, 4, 2, 4, 6, 1.0, 0, 2},     // enlarged by nearest neighbour: centred between margins
        {3, 8, 4, 6, 2, 0.5, 1, 0},     // shrunk: 4 x 2 placed in the middle of 6 x 2
        {3, 640, 480, 440, 300, 0.625, 20, 0},
        {2, 4, 2, 8, 8, 2.0, 0, 0},     // 16-bit pixels stretch over the whole frame
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " -> " << c.newWidth << "x" << c.newHeight);
        const Picture picture(c.pixelSize, c.width, c.height);
        CResourceValue result(CResourceValue::VALUE_TYPE_TRANSPARENT);
        double scale = -1;
        int offsetX = -1;
        int offsetY = -1;
        ASSERT_EQ(RescaleImage(picture.Value(), c.newWidth, c.newHeight, result, &scale, &offsetX, &offsetY, 0), ERR_OK);
        EXPECT_DOUBLE_EQ(scale, c.scale);
        EXPECT_EQ(offsetX, c.offsetX);
        EXPECT_EQ(offsetY, c.offsetY);
        // The top margin reported to the caller must also be the first valid row in the header, or
        // later readers would take blank rows for picture.
        EXPECT_EQ(HeaderOf(BytesOf(result)).firstValidY, c.offsetY);
    }
    // A refused rescale writes nothing.
    const Picture picture(3, 4, 4);
    CResourceValue result(CResourceValue::VALUE_TYPE_TRANSPARENT);
    double scale = -1;
    int offsetX = -1;
    EXPECT_EQ(RescaleImage(picture.Value(), 2, 2, result, &scale, &offsetX, nullptr, 4), ERR_UNSUPPORTED);
    EXPECT_EQ(scale, -1);
    EXPECT_EQ(offsetX, -1);
}

TEST(ImageGeometry, RescaleRefusesBadSizesAndLogsUnreadableInput) {
    const Picture picture(2, 8, 8);
    const CResourceValue image = picture.Value();
    CResourceValue result(CResourceValue::VALUE_TYPE_TRANSPARENT);
    EXPECT_EQ(RescaleImage(image, 0, 4, result, nullptr, nullptr, nullptr, 0), ERR_BAD_PARAMETER);
    // 70000 is more than the 16 bits used for a picture's width can hold, so it is refused as a
    // parameter before any size is worked out.
    EXPECT_EQ(RescaleImage(image, 70000, 4, result, nullptr, nullptr, nullptr, 0), ERR_BAD_PARAMETER);
    // The cast passes one object as both input and result, which has to be refused because writing
    // the result would destroy the input.
    EXPECT_EQ(RescaleImage(image, 4, 4, const_cast<CResourceValue&>(image), nullptr, nullptr, nullptr, 0),
              ERR_BAD_PARAMETER);
    EXPECT_EQ(RescaleImage(image, 4, 4, result, nullptr, nullptr, nullptr, 4), ERR_UNSUPPORTED);  // no blank
    // 65535 x 65535 pixels of 2 bytes do not fit a value.
    EXPECT_EQ(RescaleImage(image, 65535, 65535, result, nullptr, nullptr, nullptr, 0), ERR_OUT_OF_RANGE);
    EXPECT_EQ(result.GetSize(), 0u);
    // A refused rescale leaves a result with room untouched as well.
    std::vector<char> storage(kHeader + 4 * 4 * 2, 0x33);
    CResourceValue roomy(storage.data(), static_cast<unsigned>(storage.size()), CResourceValue::COPY_TYPE_REFERENCE,
                         CResourceValue::VALUE_HINT_NONE, 5);
    EXPECT_EQ(RescaleImage(image, 4, 4, roomy, nullptr, nullptr, nullptr, 4), ERR_UNSUPPORTED);
    EXPECT_EQ(storage, std::vector<char>(storage.size(), 0x33));

    // Created just before the one call whose log output is counted, so the refusals above do not
    // enter into the single line expected.
    quarn::testing::SysLogCapture log;
    const CResourceValue number(12);
    EXPECT_EQ(RescaleImage(number, 4, 4, result, nullptr, nullptr, nullptr, 0), ERR_ILLEGAL_MODE);
    const std::vector<std::string> lines = log.take();
    ASSERT_EQ(lines.size(), 1u);
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test.
    EXPECT_EQ(lines[0].rfind("2:", 0), 0u);
    // The expected text spells out the routine's whole signature, so changing its parameter types
    // means changing this string too. It stops at the opening bracket and the next check resumes
    // at the closing one; what stands between them is not compared.
    EXPECT_NE(lines[0].find("ULONG RescaleImage(const VREX::CResourceValue &, ULONG, ULONG, VREX::CResourceValue "
                             "&, double *, SLONG *, SLONG *, COLOR_SPACE_T)(): 0x64030000, Image["),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[0].find("].GetTransparent() failed"), std::string::npos) << lines[0];
}

TEST(ImageGeometry, CropCopiesTheCentredPartAndRefusesPartsReachingTheEdge) {
    const Picture picture(2, 100, 80);
    const CResourceValue image = picture.Value(8);
    CResourceValue result(CResourceValue::VALUE_TYPE_TRANSPARENT);
    // Zoom 2 keeps 100 / 2 = 50 columns and 80 / 2 = 40 rows. Centred, they start at (100 - 50) /
    // 2 = 25 and (80 - 40) / 2 = 20, and the offsets are added to that start.
    ASSERT_EQ(CropImage(image, 2.0, 0, 0, result), ERR_OK);
    EXPECT_EQ(result.GetRevision(), 8u);
    const std::vector<char> out = BytesOf(result);
    const GEOMETRIC_INFO_T info = HeaderOf(out);
    ExpectWholeValidArea(info, 50, 40);
    ExpectCopiedFields(info, picture.info);
    ExpectPixels(out, picture, 50, 40, [](unsigned x, unsigned y) { return std::make_pair(x + 25, y + 20); });

    // Column 25 - 25 = 0 is allowed. Row 20 + 19 = 39 ends at 39 + 40 = 79, which is still below
    // 80; an offset of 20 would reach 80 and is refused further down.
    ASSERT_EQ(CropImage(image, 2.0, -25, 19, result), ERR_OK);  // to the left edge, one row short of the bottom
    ExpectPixels(BytesOf(result), picture, 50, 40, [](unsigned x, unsigned y) { return std::make_pair(x, y + 39); });

    // Snapshot of the last good crop. The refusals below reuse the same result, so a partial write
    // by any of them shows up as a difference.
    const std::vector<char> before = BytesOf(result);
    struct Refusal {
        double zoom;
        int offsetX, offsetY;
        unsigned int status;
    };
    // The largest int checks that adding the centred start to an offset cannot overflow into an
    // accepted position. NaN compares false with everything, so it needs a refusal that does not
    // depend on a plain zoom < 1 test.
    const Refusal refusals[] = {
        {2.0, 25, 0, ERR_BAD_DATA},   // 25 + 25 + 50 is not below 100
        {2.0, -26, 0, ERR_BAD_DATA},  // starts left of the picture
        {2.0, 0, 20, ERR_BAD_DATA},
        {2.0, std::numeric_limits<int>::max(), 0, ERR_BAD_DATA},
        {1.0, 0, 0, ERR_CROP_NOTHING_TO_DO},
        {0.5, 0, 0, ERR_UNSUPPORTED},
        {std::nan(""), 0, 0, ERR_UNSUPPORTED},
        {1000.0, 0, 0, ERR_BAD_PARAMETER},  // no pixel left
        {std::numeric_limits<double>::infinity(), 0, 0, ERR_BAD_PARAMETER},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(testing::Message() << "zoom " << r.zoom << " offsets " << r.offsetX << ", " << r.offsetY);
        EXPECT_EQ(CropImage(image, r.zoom, r.offsetX, r.offsetY, result), r.status);
        EXPECT_EQ(BytesOf(result), before);
    }
}

TEST(ImageGeometry, RotateQuarterTurnsMoveEveryPixelAndUndoEachOther) {
    // The 3 x 2 case spelled out: clockwise, the first row is the first column read upward.
    const Picture tiny(1, 3, 2);
    CResourceValue turned(CResourceValue::VALUE_TYPE_TRANSPARENT);
    ASSERT_EQ(RotateImage(tiny.Value(), 90, turned), ERR_OK);
    const std::vector<char> tinyOut = BytesOf(turned);
    ASSERT_EQ(tinyOut.size(), kHeader + 6);
    EXPECT_EQ(tinyOut[kHeader + 0], *tiny.Pixel(0, 1));
    EXPECT_EQ(tinyOut[kHeader + 1], *tiny.Pixel(0, 0));

    // Sizes across the rotation's 32-pixel tiles, every pixel size.
    struct Case {
        unsigned ps, width, height;
    };
    // 37 x 70 and 65 x 33 leave partly filled tiles at the right and bottom, and 1 x 9 is narrower
    // than a tile, which covers the loop ends where tiled code tends to slip.
    const Case cases[] = {{1, 3, 2}, {2, 37, 70}, {3, 65, 33}, {4, 1, 9}, {6, 5, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ps << " bytes, " << c.width << "x" << c.height);
        const Picture picture(c.ps, c.width, c.height, c.width);
        const CResourceValue image = picture.Value();
        const unsigned W = c.width;
        const unsigned H = c.height;
        CResourceValue clockwise(CResourceValue::VALUE_TYPE_TRANSPARENT);
        ASSERT_EQ(RotateImage(image, 90, clockwise), ERR_OK);
        const std::vector<char> cw = BytesOf(clockwise);
        ExpectWholeValidArea(HeaderOf(cw), H, W);
        ExpectCopiedFields(HeaderOf(cw), picture.info);
        // Width and height change places. In the 37 x 70 case the top left output pixel comes from
        // (0, 69), the bottom left of the input.
        ExpectPixels(cw, picture, H, W, [H](unsigned x, unsigned y) { return std::make_pair(y, H - 1 - x); });

        CResourceValue counter(CResourceValue::VALUE_TYPE_TRANSPARENT);
        ASSERT_EQ(RotateImage(image, -90, counter), ERR_OK);
        // The opposite turn reads columns from the right: in the 37 x 70 case the top left output
        // pixel comes from (36, 0).
        ExpectPixels(BytesOf(counter), picture, H, W, [W](unsigned x, unsigned y) { return std::make_pair(W - 1 - y, x); });

        CResourceValue back(CResourceValue::VALUE_TYPE_TRANSPARENT);
        ASSERT_EQ(RotateImage(clockwise, -90, back), ERR_OK);
        const std::vector<char> restored = BytesOf(back);
        ASSERT_EQ(restored.size(), kHeader + picture.pixels.size());
        // Only the pixels are compared. The headers differ even after a full round trip, because
        // each turn resets the valid area to the whole picture.
        EXPECT_EQ(std::memcmp(&restored[kHeader], picture.pixels.data(), picture.pixels.size()), 0);
    }

    CResourceValue result(CResourceValue::VALUE_TYPE_TRANSPARENT);
    // Only exactly 90 and -90 are accepted here; 270 is refused although it would be the same turn
    // as -90, so callers must normalise their angles first.
    for (double angle : {0.0, 45.0, 180.0, 270.0, 90.5, std::nan("")}) {
        EXPECT_EQ(RotateImage(tiny.Value(), angle, result), ERR_UNSUPPORTED) << angle;
    }
    EXPECT_EQ(result.GetSize(), 0u);
}

TEST(ImageGeometry, FlipMirrorsRowsColumnsOrBoth) {
    // Odd sides give a middle column and row that must stay in place: column 3 maps to 7 - 1 - 3 =
    // 3. With 3-byte pixels the comparison also catches a flip that reverses the bytes within a
    // pixel.
    const Picture picture(3, 7, 5);
    const CResourceValue image = picture.Value();
    const unsigned W = 7;
    const unsigned H = 5;
    struct Case {
        int mode;
        SourceOf source;
    };
    const Case cases[] = {
        {1, [W](unsigned x, unsigned y) { return std::make_pair(W - 1 - x, y); }},
        {2, [H](unsigned x, unsigned y) { return std::make_pair(x, H - 1 - y); }},
        {3, [W, H](unsigned x, unsigned y) { return std::make_pair(W - 1 - x, H - 1 - y); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        CResourceValue result(CResourceValue::VALUE_TYPE_TRANSPARENT);
        ASSERT_EQ(FlipImage(image, c.mode, result), ERR_OK);
        const std::vector<char> out = BytesOf(result);
        ExpectWholeValidArea(HeaderOf(out), W, H);
        ExpectCopiedFields(HeaderOf(out), picture.info);
        ExpectPixels(out, picture, W, H, c.source);
    }
    CResourceValue result(CResourceValue::VALUE_TYPE_TRANSPARENT);
    EXPECT_EQ(FlipImage(image, 0, result), ERR_UNSUPPORTED);
    EXPECT_EQ(FlipImage(image, 4, result), ERR_UNSUPPORTED);
    EXPECT_EQ(result.GetSize(), 0u);
}

// Each routine with its arguments, for the checks every picture routine shares.
struct Routine {
    const char* name;
    std::function<unsigned int(const CResourceValue&, CResourceValue&)> call;
};

const Routine kRoutines[] = {
    {"rescale", [](const CResourceValue& in, CResourceValue& out) {
         return RescaleImage(in, 2, 2, out, nullptr, nullptr, nullptr, 0);
     }},
    {"crop", [](const CResourceValue& in, CResourceValue& out) { return CropImage(in, 1.5, 0, 0, out); }},
    {"rotate", [](const CResourceValue& in, CResourceValue& out) { return RotateImage(in, 90, out); }},
    {"flip", [](const CResourceValue& in, CResourceValue& out) { return FlipImage(in, 3, out); }},
};

TEST(ImageGeometry, PictureRoutinesRefuseValuesThatDoNotHoldTheirHeadersPicture) {
    const Picture picture(2, 4, 4);
    const std::vector<char> good = picture.Bytes();
    struct Input {
        const char* name;
        std::vector<char> bytes;
        unsigned int status;
    };
    std::vector<char> longer = good;
    longer.push_back(0);
    std::vector<char> noPixels = good;
    noPixels.resize(kHeader);
    // With width 0 the header agrees with a buffer that has no pixel bytes, so a length comparison
    // alone would accept it; pictures without pixels need their own refusal.
    reinterpret_cast<GEOMETRIC_INFO_T*>(noPixels.data())->imageWidth = 0;
    std::vector<char> hugeHeader = good;
    reinterpret_cast<GEOMETRIC_INFO_T*>(hugeHeader.data())->imageWidth = 65535;
    reinterpret_cast<GEOMETRIC_INFO_T*>(hugeHeader.data())->imageHeight = 65535;
    reinterpret_cast<GEOMETRIC_INFO_T*>(hugeHeader.data())->pixelSize = 65535;
    const Input inputs[] = {
        {"empty", {}, ERR_BAD_DATA},
        {"shorter than a header", std::vector<char>(good.begin(), good.begin() + 31), ERR_BAD_DATA},
        {"one pixel byte short", std::vector<char>(good.begin(), good.end() - 1), ERR_BAD_DATA},
        {"one byte too many", longer, ERR_BAD_DATA},
        {"no pixels", noPixels, ERR_BAD_DATA},
        {"header claiming 2^48 bytes", hugeHeader, ERR_BAD_DATA},
    };
    for (const Routine& routine : kRoutines) {
        for (const Input& input : inputs) {
            SCOPED_TRACE(testing::Message() << routine.name << ", " << input.name);
            // Heap bytes of exactly the given size: a read past them fails under the address sanitizer.
            std::vector<char> bytes = input.bytes;
            // The value refers to the vector instead of copying it, so the routine reads the
            // exact-size allocation itself. An empty vector is passed as an explicit null pointer
            // with length 0.
            const CResourceValue image(bytes.empty() ? nullptr : bytes.data(), static_cast<unsigned>(bytes.size()),
                                       CResourceValue::COPY_TYPE_REFERENCE, CResourceValue::VALUE_HINT_NONE, 1);
            CResourceValue result(CResourceValue::VALUE_TYPE_TRANSPARENT);
            EXPECT_EQ(routine.call(image, result), input.status);
            EXPECT_EQ(result.GetSize(), 0u);
        }
        SCOPED_TRACE(routine.name);
        CResourceValue result(CResourceValue::VALUE_TYPE_TRANSPARENT);
        EXPECT_EQ(routine.call(CResourceValue(3.5), result), ERR_ILLEGAL_MODE);
        const CResourceValue image = picture.Value();
        EXPECT_EQ(routine.call(image, const_cast<CResourceValue&>(image)), ERR_BAD_PARAMETER);
        // Refusing the shared object is not enough; its bytes must also still be the original
        // picture.
        EXPECT_EQ(BytesOf(image), good);
        // A result that cannot take transparent bytes refuses them and stays as it was.
        CResourceValue number(12);
        EXPECT_EQ(routine.call(image, number), ERR_BAD_DATA);
        EXPECT_EQ(number.GetInt(), 12);
    }
}

TEST(ImageGeometry, PictureRoutinesRefusePicturesOfSeveralFragmentsAndReadResultsSharingTheInputsBytes) {
    const Picture picture(2, 6, 6);
    const std::vector<char> good = picture.Bytes();
    for (const Routine& routine : kRoutines) {
        SCOPED_TRACE(routine.name);
        const CResourceValue whole = picture.Value();
        CResourceValue expected(CResourceValue::VALUE_TYPE_TRANSPARENT);
        ASSERT_EQ(routine.call(whole, expected), ERR_OK);

        // The same picture split into two fragments has no bytes to take by reference: refused,
        // the result unchanged.
        CResourceValue split(const_cast<char*>(good.data()), 40, CResourceValue::COPY_TYPE_COPY,
                             CResourceValue::VALUE_HINT_NONE, 7);
        // The split falls at byte 40 and both parts are copied, so good stays unchanged for the
        // remaining routines.
        ASSERT_EQ(split.AddFragment(good.data() + 40, static_cast<unsigned>(good.size() - 40),
                                    CResourceValue::COPY_TYPE_COPY),
                  ERR_OK);
        CResourceValue fromSplit(CResourceValue::VALUE_TYPE_TRANSPARENT);
        EXPECT_EQ(routine.call(split, fromSplit), ERR_BAD_DATA);
        EXPECT_EQ(fromSplit.GetSize(), 0u);

        // A result referring to the input's own bytes is not written over while they are read.
        std::vector<char> shared = good;
        const CResourceValue input(shared.data(), static_cast<unsigned>(shared.size()),
                                   CResourceValue::COPY_TYPE_REFERENCE, CResourceValue::VALUE_HINT_NONE, 7);
        // The alias is a separate object, so a test for the same object does not catch it, and it
        // has enough room to be written in place. A flip doing that would read pixels it had
        // already replaced.
        CResourceValue alias(shared.data(), static_cast<unsigned>(shared.size()), CResourceValue::COPY_TYPE_REFERENCE,
                             CResourceValue::VALUE_HINT_NONE, 7);
        ASSERT_EQ(routine.call(input, alias), ERR_OK);
        // Equal bytes, length included, show that the alias received a new picture, and the next
        // check shows that the shared buffer was only read.
        EXPECT_EQ(BytesOf(alias), BytesOf(expected));
        EXPECT_EQ(shared, good);
    }
}

}  // namespace
