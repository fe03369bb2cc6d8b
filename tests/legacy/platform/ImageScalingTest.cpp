/*
 * Runs DownscaleImage and UpscaleImage and compares pixels, valid area and status with answers
 * computed independently. A test builds an input geometry and source pixels, puts the wanted size
 * into an output geometry, calls a scaler and compares the buffer with a slow reference or a fixed
 * pattern. NaiveNearest models the paths that keep the aspect ratio, NaiveBilinear the stretch of
 * 1-byte and 2-byte pixels. The scalers also write to the output geometry, so the target size must
 * be in it before the call. Given a null buffer and size 0 they allocate, and the test frees the
 * result with delete[].
 */
#include "legacy/platform/ImageScaling.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/platform/ColorSpace.h"
#include "legacy/platform/ErrList.h"
#include "legacy/platform/SysLog.h"
#include "tests/support/SysLogCapture.h"

namespace {

// Value initialisation zeroes the fields not set here. Output geometries are built with pixelSize
// 0 because the scaler supplies that field. The casts keep 16 bits, so a side must stay below
// 65536.
GEOMETRIC_INFO_T Geometry(unsigned pixelSize, unsigned width, unsigned height) {
    GEOMETRIC_INFO_T info{};
    info.pixelSize = static_cast<std::uint16_t>(pixelSize);
    info.imageWidth = static_cast<std::uint16_t>(width);
    info.imageHeight = static_cast<std::uint16_t>(height);
    return info;
}

// Rows are packed without padding. The standard fixes the output sequence of std::mt19937, so a
// seed gives the same picture on every platform and a failing case can be repeated.
std::vector<char> RandomPixels(const GEOMETRIC_INFO_T& info, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<char> pixels(static_cast<std::size_t>(info.imageWidth) * info.imageHeight * info.pixelSize);
    for (char& c : pixels) {
        c = static_cast<char>(random() & 0xFF);
    }
    return pixels;
}

struct PlacedSize {
    unsigned width;
    unsigned height;
};

// The size a picture takes when scaled into newW x newH with its aspect kept, in exact integer
// arithmetic: the side whose ratio binds fills its target; the other side is the exact product,
// truncated, and at least one pixel.
PlacedSize ExactPlacedSize(unsigned oldW, unsigned oldH, unsigned newW, unsigned newH) {
    // Comparing newW · oldH with newH · oldW orders the two ratios without dividing, so no
    // rounding can pick the wrong side. For 100 x 50 into 50 x 50 that is 2500 against 5000: the
    // width binds and the height becomes 50 · 50 / 100 = 25.
    const std::uint64_t widthRatio = std::uint64_t{newW} * oldH;  // newW / oldW, times oldW · oldH
    const std::uint64_t heightRatio = std::uint64_t{newH} * oldW;
    if (widthRatio <= heightRatio) {
        return {newW, std::max(1u, static_cast<unsigned>(std::uint64_t{oldH} * newW / oldW))};
    }
    // For 2 x 100 into 1 x 10 the height binds, and 2 · 10 / 100 truncates to 0; the lower bound
    // turns that into one column. Without it the callers would compute a last valid index below
    // the first.
    return {std::max(1u, static_cast<unsigned>(std::uint64_t{oldW} * newH / oldH)), newH};
}

// The aspect-keeping nearest-neighbour picture, pixel by pixel from the definition: the
// exactly placed size, centred, blank elsewhere; the placed pixel (j, i) is the source pixel
// at trunc(j / h), trunc(i / h) with the scale h in single precision.
std::vector<char> NaiveNearest(const std::vector<char>& src, const GEOMETRIC_INFO_T& in, unsigned newW,
                               unsigned newH, const std::vector<unsigned char>& blank) {
    const unsigned ps = in.pixelSize;
    // The rounding of the division by this float decides which source pixel is taken, so changing
    // the type or the operation can move pixels and break the byte comparison.
    const float h = std::min(static_cast<float>(newW) / static_cast<float>(in.imageWidth),
                             static_cast<float>(newH) / static_cast<float>(in.imageHeight));
    const PlacedSize placed = ExactPlacedSize(in.imageWidth, in.imageHeight, newW, newH);
    const unsigned placedW = placed.width;
    const unsigned placedH = placed.height;
    // Halving truncates, so an odd leftover puts the larger margin right or below: 25 placed rows
    // in 50 give 12 blank rows above and 13 below.
    const unsigned left = (newW - placedW) / 2;
    const unsigned top = (newH - placedH) / 2;
    std::vector<char> out(static_cast<std::size_t>(newW) * newH * ps);
    for (unsigned y = 0; y < newH; ++y) {
        for (unsigned x = 0; x < newW; ++x) {
            char* dst = &out[(static_cast<std::size_t>(y) * newW + x) * ps];
            // This test must come before the lookups: x - left and y - top are unsigned and would
            // wrap to huge values inside the leading margins.
            if (x < left || x >= left + placedW || y < top || y >= top + placedH) {
                std::memcpy(dst, blank.data(), ps);
                continue;
            }
            // The quotient may round up to the side length, so it is limited to the last source
            // column, and likewise the row below.
            const auto sx = std::min<unsigned>(static_cast<unsigned>(static_cast<float>(x - left) / h),
                                               in.imageWidth - 1);
            const auto sy = std::min<unsigned>(static_cast<unsigned>(static_cast<float>(y - top) / h),
                                               in.imageHeight - 1);
            std::memcpy(dst, &src[(static_cast<std::size_t>(sy) * in.imageWidth + sx) * ps], ps);
        }
    }
    return out;
}

// The bilinear stretch from its four-pixel formula, for 8-bit or 16-bit pixels.
template <typename T>
std::vector<T> NaiveBilinear(const std::vector<T>& src, unsigned oldW, unsigned oldH, unsigned newW, unsigned newH) {
    // Positions are counted in 1/128 of a source pixel, and the step is (oldW - 1) · 128 / newW.
    // From 2 to 4 columns it is 128 / 4 = 32, giving positions 0, 32, 64 and 96: the first output
    // column equals the first source column, while the last is still a mix of 32:96.
    const float sx = (static_cast<float>(oldW) * 128 - 128) / static_cast<float>(newW);
    const float sy = (static_cast<float>(oldH) * 128 - 128) / static_cast<float>(newH);
    auto at = [&](unsigned x, unsigned y) -> std::uint32_t {
        return x < oldW && y < oldH ? src[static_cast<std::size_t>(y) * oldW + x] : 0u;
    };
    std::vector<T> out(static_cast<std::size_t>(newW) * newH);
    for (unsigned i = 0; i < newH; ++i) {
        const auto Y = static_cast<unsigned>(sy * static_cast<float>(i));
        const unsigned y0 = Y / 128;
        const unsigned fy = Y % 128;
        for (unsigned j = 0; j < newW; ++j) {
            const auto X = static_cast<unsigned>(sx * static_cast<float>(j));
            const unsigned x0 = X / 128;
            const unsigned fx = X % 128;
            const std::uint32_t a = at(x0, y0);
            // A neighbour is fetched only when its weight is not 0. With a side of one pixel the
            // step is 0, so fx or fy stays 0 and the missing neighbour is not asked for.
            const std::uint32_t b = fx != 0 ? at(x0 + 1, y0) : 0;
            const std::uint32_t c = fy != 0 ? at(x0, y0 + 1) : 0;
            const std::uint32_t d = fx != 0 && fy != 0 ? at(x0 + 1, y0 + 1) : 0;
            // The four weights add up to 128 · 128 = 16384, so shifting by 14 bits divides by
            // their sum and drops the fraction. For 16-bit pixels the largest sum is 65535 · 16384
            // = 1073725440, which still fits in 32 bits.
            out[static_cast<std::size_t>(i) * newW + j] = static_cast<T>(
                (((128 - fx) * a + fx * b) * (128 - fy) + fy * ((128 - fx) * c + fx * d)) >> 14);
        }
    }
    return out;
}

struct Case {
    unsigned pixelSize;
    unsigned oldW, oldH, newW, newH;
};

TEST(ImageScaling, DownscaleMatchesNaiveNearestNeighbourWithCentredBlankMargins) {
    // 50 x 10 to 60 x 5 is a downscale although the width grows: the height binds, the picture
    // becomes 25 x 5 and the left margin (60 - 25) / 2 = 17 columns. 5 x 300 to 4 x 17 would be 85
    // / 300 = 0 columns wide and gets one, at column 1.
    const Case cases[] = {
        {2, 100, 50, 50, 50}, {1, 37, 23, 20, 30}, {3, 640, 480, 320, 240}, {2, 7, 5, 3, 4},
        {4, 9, 9, 4, 8},      {1, 50, 10, 60, 5},  {3, 5, 300, 4, 17},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pixelSize << " bytes, " << c.oldW << "x" << c.oldH << " to " << c.newW
                                        << "x" << c.newH);
        // Space 4 has a blank pixel of 4 bytes only; space 0 of 1 to 3.
        const COLOR_SPACE_T space = c.pixelSize == 4 ? 4 : 0;
        std::vector<unsigned char> blank(c.pixelSize);
        ASSERT_EQ(GetBlankPixel(space, blank.data(), static_cast<unsigned short>(c.pixelSize)), ERR_OK);
        const GEOMETRIC_INFO_T in = Geometry(c.pixelSize, c.oldW, c.oldH);
        const std::vector<char> src = RandomPixels(in, c.oldW * 31 + c.newH);
        GEOMETRIC_INFO_T outInfo = Geometry(0, c.newW, c.newH);
        char* out = nullptr;
        ASSERT_EQ(DownscaleImage(src.data(), in, &out, 0, outInfo, space), ERR_OK);
        std::unique_ptr<char[]> owned(out);
        const std::vector<char> expected = NaiveNearest(src, in, c.newW, c.newH, blank);
        EXPECT_EQ(std::memcmp(out, expected.data(), expected.size()), 0);
        EXPECT_EQ(outInfo.pixelSize, c.pixelSize);
    }
}

TEST(ImageScaling, DownscaleHalvingAWidePictureLeavesBlankRowsAboveAndBelow) {
    GEOMETRIC_INFO_T in = Geometry(2, 100, 50);
    in.minMeasRadius = 7;
    std::vector<char> src(100 * 50 * 2, 0x11);
    GEOMETRIC_INFO_T outInfo = Geometry(0, 50, 50);
    // The 0x55 filler occurs neither in the source nor in the blank pixel, so a byte the scaler
    // leaves unwritten shows up in the row comparison below.
    std::vector<char> out(50 * 50 * 2, 0x55);
    char* target = out.data();
    ASSERT_EQ(DownscaleImage(src.data(), in, &target, out.size(), outInfo, 0), ERR_OK);
    EXPECT_EQ(target, out.data());
    EXPECT_EQ(outInfo.firstValidX, 0);
    EXPECT_EQ(outInfo.lastValidX, 49);
    // The scale is 0.5, so 25 rows are placed. They start at (50 - 25) / 2 = 12 and end at 12 + 25
    // - 1 = 36; both ends are inclusive.
    EXPECT_EQ(outInfo.firstValidY, 12);
    EXPECT_EQ(outInfo.lastValidY, 36);
    EXPECT_EQ(outInfo.minMeasRadius, 3);  // trunc(0.5 · 7)
    auto row = [&](unsigned y) { return std::string(&out[y * 100], 100); };
    const std::string blankRow = [] {
        std::string s;
        for (int k = 0; k < 50; ++k) {
            // The explicit length matters: the literal begins with a zero byte, and without the 2
            // the string would come out empty.
            s += std::string("\x00\x80", 2);
        }
        return s;
    }();
    for (unsigned y = 0; y < 50; ++y) {
        EXPECT_EQ(row(y), y < 12 || y > 36 ? blankRow : std::string(100, 0x11)) << "row " << y;
    }
}

TEST(ImageScaling, DownscaleSpaceWithoutBlankPixelGetsZeroMargins) {
    // 4 x 2 into 2 x 2 places 2 x 1 pixels with a top margin of 1 / 2 = 0, so the picture takes
    // the first 6 bytes and the blank the rest. Space 9 is served with zeros, whereas space 4 with
    // 3-byte pixels is refused further down.
    const GEOMETRIC_INFO_T in = Geometry(3, 4, 2);
    const std::vector<char> src(4 * 2 * 3, 0x7F);
    GEOMETRIC_INFO_T outInfo = Geometry(0, 2, 2);
    std::vector<char> out(2 * 2 * 3, 0x55);
    char* target = out.data();
    ASSERT_EQ(DownscaleImage(src.data(), in, &target, out.size(), outInfo, 9), ERR_OK);
    EXPECT_EQ(std::string(out.data(), 6), std::string(6, 0x7F));
    EXPECT_EQ(std::string(out.data() + 6, 6), std::string(6, '\0'));
}

TEST(ImageScaling, UpscaleBilinearStretchMatchesTheFourPixelFormula) {
    // 2 x 2 to 4 x 4: steps of 32/128; pixel (1, 1) mixes all four at 96:32.
    const std::vector<std::uint8_t> small = {10, 200, 60, 255};
    GEOMETRIC_INFO_T outInfo = Geometry(0, 4, 4);
    char* out = nullptr;
    ASSERT_EQ(UpscaleImage(reinterpret_cast<const char*>(small.data()), Geometry(1, 2, 2), &out, 0, outInfo, 0),
              ERR_OK);
    std::unique_ptr<char[]> owned(out);
    // Byte 5 is row 1, column 1 of the 4-wide output. The sum is 7360 · 96 + 32 · 13920 = 1152000,
    // and shifted by 14 bits that gives 70.
    EXPECT_EQ(static_cast<std::uint8_t>(out[5]), ((96 * 10 + 32 * 200) * 96 + 32 * (96 * 60 + 32 * 255)) >> 14);

    // An unchanged height is still resampled: 6 rows to 6 give a step of 640 / 6, about 106, so
    // row 1 is already a mix. 3 x 3 to 100 x 2 is served although the height shrinks.
    const Case cases[] = {{1, 2, 2, 4, 4}, {2, 640, 480, 1280, 960}, {2, 7, 3, 9, 11}, {1, 5, 4, 5, 9},
                          {2, 1, 6, 4, 6}, {1, 3, 3, 100, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pixelSize << " bytes, " << c.oldW << "x" << c.oldH << " to " << c.newW
                                        << "x" << c.newH);
        const GEOMETRIC_INFO_T in = Geometry(c.pixelSize, c.oldW, c.oldH);
        const std::vector<char> src = RandomPixels(in, c.newW + c.oldH);
        GEOMETRIC_INFO_T info = Geometry(0, c.newW, c.newH);
        std::vector<char> result(static_cast<std::size_t>(c.newW) * c.newH * c.pixelSize);
        char* target = result.data();
        ASSERT_EQ(UpscaleImage(src.data(), in, &target, result.size(), info, 0), ERR_OK);
        std::vector<char> expected(result.size());
        if (c.pixelSize == 1) {
            // Converting to uint8_t restores byte values 0 to 255 where char is signed; as plain
            // char, values from 0x80 up would enter the weighted sum as negatives.
            std::vector<std::uint8_t> values(src.begin(), src.end());
            const auto ref = NaiveBilinear(values, c.oldW, c.oldH, c.newW, c.newH);
            std::memcpy(expected.data(), ref.data(), expected.size());
        } else {
            std::vector<std::uint16_t> values(src.size() / 2);
            std::memcpy(values.data(), src.data(), src.size());
            const auto ref = NaiveBilinear(values, c.oldW, c.oldH, c.newW, c.newH);
            std::memcpy(expected.data(), ref.data(), expected.size());
        }
        EXPECT_EQ(result, expected);
        EXPECT_EQ(info.pixelSize, c.pixelSize);
    }
}

TEST(ImageScaling, UpscalePixelsAtOddAddressesScaleAlike) {
    const GEOMETRIC_INFO_T in = Geometry(2, 7, 3);
    const std::vector<char> src = RandomPixels(in, 3);
    // One spare byte lets the pixels start at data() + 1. The heap block itself is aligned for
    // larger types, so that address is odd and a plain 16-bit load from it would be misaligned.
    std::vector<char> oddSrc(src.size() + 1);
    std::memcpy(oddSrc.data() + 1, src.data(), src.size());
    GEOMETRIC_INFO_T alignedInfo = Geometry(0, 9, 11);
    GEOMETRIC_INFO_T oddInfo = alignedInfo;
    std::vector<char> aligned(9 * 11 * 2);
    std::vector<char> odd(aligned.size() + 1);
    char* alignedOut = aligned.data();
    char* oddOut = odd.data() + 1;
    ASSERT_EQ(UpscaleImage(src.data(), in, &alignedOut, aligned.size(), alignedInfo, 0), ERR_OK);
    ASSERT_EQ(UpscaleImage(oddSrc.data() + 1, in, &oddOut, aligned.size(), oddInfo, 0), ERR_OK);
    EXPECT_EQ(std::memcmp(aligned.data(), odd.data() + 1, aligned.size()), 0);
}

TEST(ImageScaling, UpscaleSinglePixelFillsTheFrameWithoutReadingPastIt) {
    for (unsigned ps : {1u, 2u}) {
        SCOPED_TRACE(ps);
        // Exactly one pixel on the heap: a read past it fails under the address sanitizer.
        std::unique_ptr<char[]> pixel(new char[ps]);
        // The step is (128 - 128) / 3 = 0, so every output pixel takes the whole weight 16384 from
        // this one, and shifting by 14 bits gives the value back unchanged.
        std::memset(pixel.get(), 0x5C, ps);
        GEOMETRIC_INFO_T outInfo = Geometry(0, 3, 3);
        char* out = nullptr;
        ASSERT_EQ(UpscaleImage(pixel.get(), Geometry(ps, 1, 1), &out, 0, outInfo, 0), ERR_OK);
        std::unique_ptr<char[]> owned(out);
        EXPECT_EQ(std::string(out, 9 * ps), std::string(9 * ps, 0x5C));
        EXPECT_EQ(outInfo.firstValidX, 0);
        EXPECT_EQ(outInfo.lastValidX, 2);
        EXPECT_EQ(outInfo.lastValidY, 2);
    }
}

TEST(ImageScaling, UpscaleColourPixelsKeepTheAspectRatioBetweenBlankMargins) {
    // Unlike 1-byte and 2-byte pixels, these are copied, not blended. 3 x 5 to 7 x 10 places 6 x
    // 10 with left margin 1 / 2 = 0, so the only blank column is on the right; 2 x 2 to 5 x 3
    // leaves one on each side.
    const Case cases[] = {{3, 4, 2, 8, 8}, {3, 3, 5, 7, 10}, {4, 2, 2, 5, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pixelSize << " bytes, " << c.oldW << "x" << c.oldH << " to " << c.newW
                                        << "x" << c.newH);
        const COLOR_SPACE_T space = c.pixelSize == 4 ? 4 : 3;
        std::vector<unsigned char> blank(c.pixelSize);
        GetBlankPixel(space, blank.data(), static_cast<unsigned short>(c.pixelSize));
        const GEOMETRIC_INFO_T in = Geometry(c.pixelSize, c.oldW, c.oldH);
        const std::vector<char> src = RandomPixels(in, 5);
        GEOMETRIC_INFO_T outInfo = Geometry(0, c.newW, c.newH);
        char* out = nullptr;
        ASSERT_EQ(UpscaleImage(src.data(), in, &out, 0, outInfo, space), ERR_OK);
        std::unique_ptr<char[]> owned(out);
        const std::vector<char> expected = NaiveNearest(src, in, c.newW, c.newH, blank);
        EXPECT_EQ(std::memcmp(out, expected.data(), expected.size()), 0);
    }
    // 4 x 2 to 8 x 8: doubled to 8 x 4, two blank rows above and below.
    GEOMETRIC_INFO_T outInfo = Geometry(0, 8, 8);
    const std::vector<char> src(4 * 2 * 3, 1);
    char* out = nullptr;
    ASSERT_EQ(UpscaleImage(src.data(), Geometry(3, 4, 2), &out, 0, outInfo, 3), ERR_OK);
    delete[] out;
    EXPECT_EQ(outInfo.firstValidY, 2);
    EXPECT_EQ(outInfo.lastValidY, 5);
    EXPECT_EQ(outInfo.firstValidX, 0);
    EXPECT_EQ(outInfo.lastValidX, 7);
}

// Rescaling the way RescaleImage picks the routine: shrinking when either side gets smaller.
unsigned int Rescale(const std::vector<char>& src, const GEOMETRIC_INFO_T& in, GEOMETRIC_INFO_T& outInfo,
                     COLOR_SPACE_T space, std::unique_ptr<char[]>& out) {
    char* buffer = nullptr;
    // Equal sizes go to UpscaleImage. The test below repeats this condition to predict the
    // placement, so both must change together.
    const bool shrinks = outInfo.imageWidth < in.imageWidth || outInfo.imageHeight < in.imageHeight;
    const unsigned int status = shrinks ? DownscaleImage(src.data(), in, &buffer, 0, outInfo, space)
                                        : UpscaleImage(src.data(), in, &buffer, 0, outInfo, space);
    out.reset(buffer);
    return status;
}

// The valid area always lies inside the picture and is exactly what was scaled: checked
// against the exact placement for every pair of sides up to 64 to 256 and back, in two shapes
// (so that either side can bind), and pixel by pixel (scaled pixels inside, blank outside).
TEST(ImageScaling, ValidAreaIsExactlyTheScaledPartForEverySizePair) {
    // The side that is not swept. Going from 3 to 2, the whole request always shrinks; going from
    // 1 to 5, it shrinks only when the swept side does, so the second shape reaches both scalers.
    struct Shape {
        unsigned oldOther;
        unsigned newOther;
    };
    const Shape shapes[] = {{3, 2}, {1, 5}};
    constexpr COLOR_SPACE_T space = 1;  // blank pixels are zero bytes
    for (const unsigned ps : {1u, 3u}) {
        for (unsigned a = 1; a <= 256; ++a) {
            for (unsigned b = 1; b <= 256; ++b) {
                // Of the 65536 pairs this drops 192 · 192 = 36864 and leaves 28672. Two shapes in
                // two orientations make that 114688 scalings for a pixel size, so raising the
                // limit costs time.
                if (a > 64 && b > 64) {
                    continue;
                }
                for (const Shape& shape : shapes) {
                    for (const bool wide : {true, false}) {
                        const unsigned oldW = wide ? a : shape.oldOther;
                        const unsigned oldH = wide ? shape.oldOther : a;
                        const unsigned newW = wide ? b : shape.newOther;
                        const unsigned newH = wide ? shape.newOther : b;
                        const GEOMETRIC_INFO_T in = Geometry(ps, oldW, oldH);
                        // Blending or picking equal pixels gives 0xFF again, so an output byte
                        // shows directly whether it was scaled or left blank.
                        const std::vector<char> src(std::size_t{oldW} * oldH * ps, static_cast<char>(0xFF));
                        GEOMETRIC_INFO_T outInfo = Geometry(0, newW, newH);
                        std::unique_ptr<char[]> out;
                        ASSERT_EQ(Rescale(src, in, outInfo, space, out), ERR_OK)
                            << oldW << "x" << oldH << " to " << newW << "x" << newH << ", " << ps << " bytes";
                        const bool shrinks = newW < oldW || newH < oldH;
                        // 1-byte pixels are stretched over the whole frame when they grow.
                        const PlacedSize placed =
                            !shrinks && ps == 1 ? PlacedSize{newW, newH} : ExactPlacedSize(oldW, oldH, newW, newH);
                        const unsigned left = (newW - placed.width) / 2;
                        const unsigned top = (newH - placed.height) / 2;
                        const GEOMETRIC_INFO_T expected = [&] {
                            GEOMETRIC_INFO_T e = outInfo;
                            e.firstValidX = static_cast<std::uint16_t>(left);
                            e.lastValidX = static_cast<std::uint16_t>(left + placed.width - 1);
                            e.firstValidY = static_cast<std::uint16_t>(top);
                            e.lastValidY = static_cast<std::uint16_t>(top + placed.height - 1);
                            return e;
                        }();
                        const bool areaRight = outInfo.firstValidX == expected.firstValidX &&
                                               outInfo.lastValidX == expected.lastValidX &&
                                               outInfo.firstValidY == expected.firstValidY &&
                                               outInfo.lastValidY == expected.lastValidY;
                        // Row by row: blank, then the scaled pixels (all 0xFF), then blank.
                        bool pixelsRight = true;
                        auto all = [](const char* from, std::size_t n, char value) {
                            return std::all_of(from, from + n, [value](char c) { return c == value; });
                        };
                        for (unsigned y = 0; y < newH && pixelsRight; ++y) {
                            const char* row = &out[std::size_t{y} * newW * ps];
                            if (y < top || y >= top + placed.height) {
                                pixelsRight = all(row, std::size_t{newW} * ps, '\0');
                                continue;
                            }
                            const std::size_t before = std::size_t{left} * ps;
                            const std::size_t inside = std::size_t{placed.width} * ps;
                            pixelsRight = all(row, before, '\0') && all(row + before, inside, '\xFF') &&
                                          all(row + before + inside, std::size_t{newW} * ps - before - inside, '\0');
                        }
                        ASSERT_TRUE(areaRight && pixelsRight)
                            << oldW << "x" << oldH << " to " << newW << "x" << newH << ", " << ps
                            << " bytes: valid x " << outInfo.firstValidX << ".." << outInfo.lastValidX << ", y "
                            << outInfo.firstValidY << ".." << outInfo.lastValidY << "; expected x "
                            << expected.firstValidX << ".." << expected.lastValidX << ", y " << expected.firstValidY
                            << ".." << expected.lastValidY << (pixelsRight ? "" : "; pixels differ");
                    }
                }
            }
        }
    }
}

// The cases that showed the faults: a side that truncated to nothing, and sizes lost to
// single-precision rounding of the placed size.
TEST(ImageScaling, PlacedSizeIsNeverLostToTruncation) {
    // The expected area is written out by hand, so these rows do not rest on ExactPlacedSize.
    // Truncating a single-precision 23 · (7 / 23) would give 6 if the product landed just below 7.
    struct Row {
        unsigned ps, oldW, oldH, newW, newH;
        unsigned firstX, lastX, firstY, lastY;
    };
    const Row rows[] = {
        {2, 2, 100, 1, 10, 0, 0, 0, 9},      // 2 x 100 to 1 x 10: one column, not an empty one
        {1, 7, 7, 31, 31, 0, 30, 0, 30},     // every stretched column is valid
        {2, 23, 23, 7, 7, 0, 6, 0, 6},       // an exact scale leaves no margin
        {3, 23, 23, 7, 7, 0, 6, 0, 6},
        {3, 7, 7, 31, 31, 0, 30, 0, 30},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.ps << " bytes, " << r.oldW << "x" << r.oldH << " to " << r.newW << "x"
                                        << r.newH);
        const GEOMETRIC_INFO_T in = Geometry(r.ps, r.oldW, r.oldH);
        const std::vector<char> src = RandomPixels(in, 3);
        GEOMETRIC_INFO_T outInfo = Geometry(0, r.newW, r.newH);
        std::unique_ptr<char[]> out;
        ASSERT_EQ(Rescale(src, in, outInfo, 0, out), ERR_OK);
        EXPECT_EQ(outInfo.firstValidX, r.firstX);
        EXPECT_EQ(outInfo.lastValidX, r.lastX);
        EXPECT_EQ(outInfo.firstValidY, r.firstY);
        EXPECT_EQ(outInfo.lastValidY, r.lastY);
    }
}

TEST(ImageScaling, RefusesRequestsItCannotServe) {
    using Scaler = unsigned int (*)(const char*, const GEOMETRIC_INFO_T&, char**, std::size_t, GEOMETRIC_INFO_T&,
                                    COLOR_SPACE_T);
    struct Refusal {
        const char* name;
        Scaler scaler;
        GEOMETRIC_INFO_T in;
        unsigned newW, newH;
        COLOR_SPACE_T space;
        unsigned int status;
    };
    const Refusal refusals[] = {
        {"down, same size", &DownscaleImage, Geometry(2, 8, 8), 8, 8, 0, ERR_OK},
        {"down, one side equal", &DownscaleImage, Geometry(2, 8, 8), 9, 8, 0, ERR_OK},
        {"down, both larger", &DownscaleImage, Geometry(2, 8, 8), 9, 9, 0, ERR_UNSUPPORTED},
        {"up, one side equal", &UpscaleImage, Geometry(2, 8, 8), 8, 7, 0, ERR_OK},
        {"up, both smaller", &UpscaleImage, Geometry(2, 8, 8), 7, 7, 0, ERR_UNSUPPORTED},
        {"down, no blank pixel of 3 bytes", &DownscaleImage, Geometry(3, 8, 8), 4, 4, 4, ERR_UNSUPPORTED},
        {"up, no blank pixel of 4 bytes", &UpscaleImage, Geometry(4, 8, 8), 16, 16, 3, ERR_UNSUPPORTED},
        {"down, 5-byte pixels", &DownscaleImage, Geometry(5, 8, 8), 4, 4, 0, ERR_UNSUPPORTED_TYPE},
        {"up, 5-byte pixels", &UpscaleImage, Geometry(5, 8, 8), 16, 16, 0, ERR_UNSUPPORTED_TYPE},
        {"down, 0-byte pixels", &DownscaleImage, Geometry(0, 8, 8), 4, 4, 0, ERR_BAD_PARAMETER},
        {"up, 0-byte pixels", &UpscaleImage, Geometry(0, 8, 8), 16, 16, 0, ERR_BAD_PARAMETER},
        {"down to no width", &DownscaleImage, Geometry(1, 8, 8), 0, 4, 0, ERR_BAD_PARAMETER},
        {"up from no height", &UpscaleImage, Geometry(1, 8, 0), 16, 4, 0, ERR_BAD_PARAMETER},
    };
    const std::vector<char> src(8 * 8 * 5, 0);
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        GEOMETRIC_INFO_T outInfo = Geometry(0, r.newW, r.newH);
        const GEOMETRIC_INFO_T before = outInfo;
        char* out = nullptr;
        EXPECT_EQ(r.scaler(src.data(), r.in, &out, 0, outInfo, r.space), r.status);
        EXPECT_EQ(out, nullptr);  // nothing allocated
        EXPECT_EQ(std::memcmp(&outInfo, &before, sizeof before), 0);
    }
    // No pixels to read from.
    for (Scaler scaler : {&DownscaleImage, &UpscaleImage}) {
        // The target must fit the direction, 4 below the source side 8 and 16 above it; otherwise
        // the refusal could come from the sizes and not from the null source.
        const unsigned side = scaler == &DownscaleImage ? 4 : 16;
        GEOMETRIC_INFO_T outInfo = Geometry(0, side, side);
        char* out = nullptr;
        EXPECT_EQ(scaler(nullptr, Geometry(1, 8, 8), &out, 0, outInfo, 0), ERR_BAD_PARAMETER);
        EXPECT_EQ(out, nullptr);
    }
}

TEST(ImageScaling, LogsAndRefusesMissingOrShortOutputBuffers) {
    // Capturing must begin before the first call. The four refused calls log one line each, and
    // the checks below find them by position, so their order matters.
    quarn::testing::SysLogCapture log;
    const GEOMETRIC_INFO_T in = Geometry(2, 8, 8);
    const std::vector<char> src(8 * 8 * 2, 0);
    // 31 bytes, one less than the 32 that 4 x 4 pixels of 2 bytes need, which catches an
    // off-by-one in the size check.
    std::vector<char> room(4 * 4 * 2 - 1);
    char* small = room.data();
    char* none = nullptr;
    GEOMETRIC_INFO_T outInfo = Geometry(0, 4, 4);
    EXPECT_EQ(DownscaleImage(src.data(), in, nullptr, 0, outInfo, 0), ERR_BAD_PARAMETER);
    EXPECT_EQ(DownscaleImage(src.data(), in, &small, room.size(), outInfo, 0), ERR_BAD_PARAMETER);
    // A null buffer asks for allocation only together with size 0; with a size it is an error.
    EXPECT_EQ(DownscaleImage(src.data(), in, &none, 100, outInfo, 0), ERR_BAD_PARAMETER);
    GEOMETRIC_INFO_T bigger = Geometry(0, 16, 16);
    EXPECT_EQ(UpscaleImage(src.data(), in, &small, room.size(), bigger, 0), ERR_BAD_PARAMETER);

    const std::vector<std::string> lines = log.take();
    ASSERT_EQ(lines.size(), 4u);
    for (const std::string& line : lines) {
        EXPECT_EQ(line.rfind("2:", 0), 0u) << line;
    }
    EXPECT_NE(lines[1].find("< ULONG DownscaleImage(const char *, const GEOMETRIC_INFO_T &, char **, size_t, "
                             "GEOMETRIC_INFO_T &, COLOR_SPACE_T)(): ERR_BAD_PARAMETER, Output buffer to small or "
                             "NULL, p="),
              std::string::npos)
        << lines[1];
    // The logged size is the one needed, not the 31 bytes offered; in the upscale line it is 16 ·
    // 16 · 2 = 512.
    EXPECT_NE(lines[1].find(" sz=32 bytes"), std::string::npos) << lines[1];
    EXPECT_NE(lines[3].find("ULONG UpscaleImage(const char *"), std::string::npos) << lines[3];
    EXPECT_NE(lines[3].find(" sz=512 bytes"), std::string::npos) << lines[3];
}

}  // namespace
