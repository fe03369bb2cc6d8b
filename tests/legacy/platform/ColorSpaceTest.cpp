/*
 * Checks the pixel conversions between RGB, YCbCr and HSV, the range change and darkening of
 * YCbCr, and the blank pixel values. Three tests send a grid or list of colours through both the
 * conversion and OpenCV and allow one step of difference. Other tests compare exactly with worked
 * numbers, the integer formula or a second conversion, and so fix the rounding that the tolerance
 * leaves open. The helpers lay the grid out as OpenCV pictures in which list index k is also pixel
 * or block k, which is how results are paired. The tests share no state.
 */
#include "legacy/platform/ColorSpace.h"
#include "legacy/platform/ColorSpaceRow.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "legacy/platform/ErrList.h"

namespace {

// Every colour whose channels are multiples of 15 plus the extremes' neighbours.
std::vector<RGB_T> ColourGrid() {
    const int levels[] = {0, 1, 15, 30, 45, 60, 75, 90, 105, 120, 127, 128, 135, 150, 165,
                          180, 195, 210, 225, 240, 254, 255};
    std::vector<RGB_T> colours;
    // 22 levels in three channels give 10648 colours. The first channel changes slowest, so a
    // failing index leads back to its colour: it is 484 · a + 22 · b + c, counted in positions of
    // the level list. Index 500 is 484 + 0 + 16, the colour (1, 0, 195).
    for (int a : levels) {
        for (int b : levels) {
            for (int c : levels) {
                colours.push_back({static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b),
                                   static_cast<std::uint8_t>(c)});
            }
        }
    }
    return colours;
}

// One row of 3-channel pixels holding the colours (RGB or YCbCr bytes alike).
cv::Mat AsRow(const std::vector<RGB_T>& colours) {
    cv::Mat row(1, static_cast<int>(colours.size()), CV_8UC3);
    std::memcpy(row.data, colours.data(), colours.size() * 3);
    return row;
}

// A 2 x 2n picture whose 2 x 2 blocks each have one colour, as OpenCV's planar
// 4:2:0 conversions need it for a per-colour comparison.
cv::Mat AsBlocks(const std::vector<RGB_T>& colours) {
    const int n = static_cast<int>(colours.size());
    cv::Mat picture(2, 2 * n, CV_8UC3);
    // Colour k fills columns 2k and 2k + 1 of both rows. 4:2:0 keeps one chroma pair per block, so
    // with a single colour in the block it does not matter which pixels the chroma comes from.
    for (int k = 0; k < n; ++k) {
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 2; ++x) {
                cv::Vec3b& p = picture.at<cv::Vec3b>(y, 2 * k + x);
                p = cv::Vec3b(colours[k].R, colours[k].G, colours[k].B);
            }
        }
    }
    return picture;
}

void ExpectNear(int ours, int reference, int tolerance, const char* channel, int index) {
    EXPECT_LE(std::abs(ours - reference), tolerance) << channel << " of colour " << index;
}

// The grid serves first as RGB and then as YCbCr. The second use includes triples that no RGB
// colour maps to, such as (0, 255, 255), so the limiting of the results is compared as well.
TEST(ColorSpace, FullRangeConversionsMatchOpenCvYCrCb) {
    const std::vector<RGB_T> colours = ColourGrid();

    cv::Mat ycrcb;
    cv::cvtColor(AsRow(colours), ycrcb, cv::COLOR_RGB2YCrCb);
    for (std::size_t k = 0; k < colours.size(); ++k) {
        YCBCR_T ours;
        ASSERT_EQ(ConvertRGBtoYCBCR(&colours[k], &ours, COLOR_SPACE_YCBCR_FULL), ERR_OK);
        const cv::Vec3b ref = ycrcb.at<cv::Vec3b>(0, static_cast<int>(k));
        ExpectNear(ours.Y, ref[0], 1, "Y", static_cast<int>(k));
        ExpectNear(ours.Cb, ref[2], 1, "Cb", static_cast<int>(k));
        ExpectNear(ours.Cr, ref[1], 1, "Cr", static_cast<int>(k));
    }

    // The same grid read as Y, Cb, Cr (OpenCV takes Y, Cr, Cb).
    std::vector<RGB_T> swapped = colours;
    // Only OpenCV's input changes places. ConvertYCBCRtoRGB below reads the unswapped grid, with G
    // as Cb and B as Cr, so both sides see the same triple.
    for (RGB_T& c : swapped) {
        std::swap(c.G, c.B);
    }
    cv::Mat rgb;
    cv::cvtColor(AsRow(swapped), rgb, cv::COLOR_YCrCb2RGB);
    for (std::size_t k = 0; k < colours.size(); ++k) {
        const YCBCR_T in{colours[k].R, colours[k].G, colours[k].B};
        RGB_T ours;
        ASSERT_EQ(ConvertYCBCRtoRGB(&in, &ours, COLOR_SPACE_YCBCR_FULL), ERR_OK);
        const cv::Vec3b ref = rgb.at<cv::Vec3b>(0, static_cast<int>(k));
        ExpectNear(ours.R, ref[0], 1, "R", static_cast<int>(k));
        ExpectNear(ours.G, ref[1], 1, "G", static_cast<int>(k));
        ExpectNear(ours.B, ref[2], 1, "B", static_cast<int>(k));
    }
}

// Compares both studio-range directions through I420, where luma is stored per pixel and chroma
// per 2 x 2 block. For n colours the buffer has 6n bytes: 4n of Y, n of Cb and n of Cr. With n =
// 10648, Cb starts at byte 42592 and Cr at 53240.
TEST(ColorSpace, StudioRangeConversionsMatchOpenCvBt601Yuv) {
    const std::vector<RGB_T> colours = ColourGrid();
    const std::size_t n = colours.size();

    // RGB to planar 4:2:0: Y plane 2 x 2n, then n U bytes, then n V bytes.
    cv::Mat yuv;
    cv::cvtColor(AsBlocks(colours), yuv, cv::COLOR_RGB2YUV_I420);
    // The planes are indexed below as one flat array across the matrix rows, which holds only if
    // no gap lies between rows.
    ASSERT_TRUE(yuv.isContinuous());
    const std::uint8_t* planes = yuv.data;
    for (std::size_t k = 0; k < n; ++k) {
        YCBCR_T ours;
        ASSERT_EQ(ConvertRGBtoYCBCR(&colours[k], &ours, COLOR_SPACE_YCBCR_STUDIO), ERR_OK);
        ExpectNear(ours.Y, planes[2 * k], 1, "Y", static_cast<int>(k));
        ExpectNear(ours.Cb, planes[4 * n + k], 1, "Cb", static_cast<int>(k));
        ExpectNear(ours.Cr, planes[5 * n + k], 1, "Cr", static_cast<int>(k));
    }

    // Planar 4:2:0 built from the grid read as Y, Cb, Cr, back to RGB.
    cv::Mat i420(3, static_cast<int>(2 * n), CV_8UC1);
    std::uint8_t* bytes = i420.data;
    for (std::size_t k = 0; k < n; ++k) {
        // The four luma bytes of block k lie in two rows: 2k and 2k + 1 in the first, and the same
        // columns 2n bytes further on in the second.
        bytes[2 * k] = bytes[2 * k + 1] = bytes[2 * n + 2 * k] = bytes[2 * n + 2 * k + 1] = colours[k].R;
        bytes[4 * n + k] = colours[k].G;
        bytes[5 * n + k] = colours[k].B;
    }
    cv::Mat rgb;
    cv::cvtColor(i420, rgb, cv::COLOR_YUV2RGB_I420);
    for (std::size_t k = 0; k < n; ++k) {
        const YCBCR_T in{colours[k].R, colours[k].G, colours[k].B};
        // This drops levels 0, 1 and 15 of the first channel, 3 · 484 = 1452 colours at the start
        // of the grid, and leaves 9196 to compare.
        if (in.Y < 16) {
            continue;  // OpenCV lifts luma below the studio range to 16 first; the formula does not
        }
        RGB_T ours;
        ASSERT_EQ(ConvertYCBCRtoRGB(&in, &ours, COLOR_SPACE_YCBCR_STUDIO), ERR_OK);
        const cv::Vec3b ref = rgb.at<cv::Vec3b>(1, static_cast<int>(2 * k + 1));
        ExpectNear(ours.R, ref[0], 1, "R", static_cast<int>(k));
        ExpectNear(ours.G, ref[1], 1, "G", static_cast<int>(k));
        ExpectNear(ours.B, ref[2], 1, "B", static_cast<int>(k));
    }
}

TEST(ColorSpace, WhiteAndBlackHitTheRangeLimitsExactly) {
    struct Case {
        RGB_T rgb;
        COLOR_SPACE_T space;
        YCBCR_T expected;
    };
    // The exact results follow from balanced weights. In the full-range formula used further down,
    // 77 + 150 + 29 = 256, so white gives Y = (256 · 255 + 128) / 256 = 255. The Cb weights -43,
    // -85 and 128 add up to 0, which leaves 32896 / 256 = 128.
    const Case cases[] = {
        {{255, 255, 255}, COLOR_SPACE_YCBCR_FULL, {255, 128, 128}},
        {{255, 255, 255}, COLOR_SPACE_YCBCR_STUDIO, {235, 128, 128}},
        {{0, 0, 0}, COLOR_SPACE_YCBCR_FULL, {0, 128, 128}},
        {{0, 0, 0}, COLOR_SPACE_YCBCR_STUDIO, {16, 128, 128}},
        {{0, 0, 0}, 7, {16, 128, 128}},  // any other space is studio range
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "space " << c.space << " R " << int(c.rgb.R));
        YCBCR_T out;
        EXPECT_EQ(ConvertRGBtoYCBCR(&c.rgb, &out, c.space), ERR_OK);
        EXPECT_EQ(out.Y, c.expected.Y);
        EXPECT_EQ(out.Cb, c.expected.Cb);
        EXPECT_EQ(out.Cr, c.expected.Cr);
    }
}

// The struct names the two pixel forms, not input and output, because it serves both directions:
// in toRgb the ycc member is the input, while in fromRgb it is the expected result.
TEST(ColorSpace, IntegerFormulasGiveTheirExactResults) {
    // Worked by hand from the integer forms; OpenCV agrees only to within one step.
    struct YccCase {
        YCBCR_T ycc;
        COLOR_SPACE_T space;
        RGB_T rgb;
    };
    // The shift drops the remainder: 41961 is 163 · 256 + 233, so 163 is expected although 164 is
    // nearer. The limited rows guard against wrapping, as 434 cut to eight bits would be 178.
    const YccCase toRgb[] = {
        {{126, 100, 150}, 0, {163, 121, 72}},  // 41961 >> 8, 31161 >> 8, 18482 >> 8
        {{126, 100, 150}, 3, {157, 120, 77}},  // 40293 >> 8, 30802 >> 8, 19719 >> 8
        {{235, 16, 240}, 0, {255, 208, 29}},   // R limited from 434
        {{16, 16, 16}, 0, {0, 135, 0}},        // R and B limited from below 0
    };
    for (const YccCase& c : toRgb) {
        SCOPED_TRACE(testing::Message() << int(c.ycc.Y) << "," << int(c.ycc.Cb) << "," << int(c.ycc.Cr) << " space "
                                        << c.space);
        RGB_T out;
        EXPECT_EQ(ConvertYCBCRtoRGB(&c.ycc, &out, c.space), ERR_OK);
        EXPECT_EQ(out.R, c.rgb.R);
        EXPECT_EQ(out.G, c.rgb.G);
        EXPECT_EQ(out.B, c.rgb.B);
    }
    // The first row is the full-range formula for (200, 100, 50): Y = 15400 + 15000 + 1450 + 128 =
    // 31978, Cb = -8600 - 8500 + 6400 + 32896 = 22196 and Cr = 25600 - 10700 - 1050 + 32896 =
    // 46746.
    const YccCase fromRgb[] = {
        {{124, 86, 182}, 3, {200, 100, 50}},  // 31978 >> 8, 22196 >> 8, 46746 >> 8
        {{123, 91, 175}, 0, {200, 100, 50}},  // 31574 >> 8, 23496 >> 8, 44996 >> 8
    };
    for (const YccCase& c : fromRgb) {
        SCOPED_TRACE(testing::Message() << "space " << c.space);
        YCBCR_T out;
        EXPECT_EQ(ConvertRGBtoYCBCR(&c.rgb, &out, c.space), ERR_OK);
        EXPECT_EQ(out.Y, c.ycc.Y);
        EXPECT_EQ(out.Cb, c.ycc.Cb);
        EXPECT_EQ(out.Cr, c.ycc.Cr);
    }

    struct HsvCase {
        HSV_T hsv;
        RGB_T rgb;
    };
    // The sector is hue / 60. The rows also fix the rounding: p = 180 · (255 - 200) / 255 = 38.8
    // is expected as 39, yet the halfway value 127.5 as 127. Plain truncation would fail the first
    // row, and rounding halves up the other two.
    const HsvCase hsvToRgb[] = {
        {{100, 200, 180}, {86, 180, 39}},  // sector 1: (q, V, p)
        {{270, 255, 255}, {127, 0, 255}},  // sector 4: (t, p, V)
        {{330, 255, 255}, {255, 0, 127}},  // sector 5: (V, p, q)
    };
    for (const HsvCase& c : hsvToRgb) {
        SCOPED_TRACE(testing::Message() << "hue " << c.hsv.hue);
        RGB_T out;
        EXPECT_EQ(ConvertHSVtoRGB(&c.hsv, &out), ERR_OK);
        EXPECT_EQ(out.R, c.rgb.R);
        EXPECT_EQ(out.G, c.rgb.G);
        EXPECT_EQ(out.B, c.rgb.B);
    }
    // The rows depend on integer division cutting towards zero: -23.5 becomes -23 and so 337,
    // where rounding down would give 336. Likewise -0.47 becomes 0, and the hue does not turn into
    // 359.
    const HsvCase rgbToHsv[] = {
        {{337, 255, 255}, {255, 0, 100}},  // k = -100: -6000 / 255 = -23, plus 360
        {{0, 255, 255}, {255, 0, 2}},      // k = -2: -120 / 255 = 0, above -255 so no turn added
    };
    for (const HsvCase& c : rgbToHsv) {
        SCOPED_TRACE(testing::Message() << "B " << int(c.rgb.B));
        HSV_T out;
        EXPECT_EQ(ConvertRGBtoHSV(&c.rgb, &out), ERR_OK);
        EXPECT_EQ(out.hue, c.hsv.hue);
        EXPECT_EQ(out.saturation, c.hsv.saturation);
        EXPECT_EQ(out.value, c.hsv.value);
    }
}

TEST(ColorSpace, FourByteAndPackedPixelsUseTheirOwnByteOrder) {
    const YCBCR_T orange{150, 60, 200};
    RGB_T rgb;
    ConvertYCBCRtoRGB(&orange, &rgb, COLOR_SPACE_YCBCR_STUDIO);

    // The marks in the fourth byte must survive the conversion, as the expected arrays below
    // contain them again.
    RGBA_T rgba{0, 0, 0, 0x5A};
    BGRA_T bgra{0, 0, 0, 0xA5};
    EXPECT_EQ(ConvertYCBCRtoRGB(&orange, &rgba, COLOR_SPACE_YCBCR_STUDIO), ERR_OK);
    EXPECT_EQ(ConvertYCBCRtoRGB(&orange, &bgra, COLOR_SPACE_YCBCR_STUDIO), ERR_OK);
    const std::uint8_t expectedRgba[4] = {rgb.R, rgb.G, rgb.B, 0x5A};
    const std::uint8_t expectedBgra[4] = {rgb.B, rgb.G, rgb.R, 0xA5};
    EXPECT_EQ(std::memcmp(&rgba, expectedRgba, 4), 0);
    EXPECT_EQ(std::memcmp(&bgra, expectedBgra, 4), 0);

    RGB565_T packed;
    EXPECT_EQ(ConvertYCBCRtoRGB(&orange, &packed, COLOR_SPACE_YCBCR_STUDIO), ERR_OK);
    // Red takes bits 0 to 4, green 5 to 10 and blue 11 to 15. The colour (200, 100, 50) would pack
    // to 25 + (25 << 5) + (6 << 11) = 13113.
    EXPECT_EQ(packed.word, (rgb.R >> 3) | ((rgb.G >> 2) << 5) | ((rgb.B >> 3) << 11));

    // Back to YCbCr: every form gives the YCbCr of the RGB it holds; RGB565 the
    // RGB with its low bits cleared.
    const RGB_T truncated{static_cast<std::uint8_t>(rgb.R & 0xF8), static_cast<std::uint8_t>(rgb.G & 0xFC),
                          static_cast<std::uint8_t>(rgb.B & 0xF8)};
    for (COLOR_SPACE_T space : {COLOR_SPACE_YCBCR_STUDIO, COLOR_SPACE_YCBCR_FULL}) {
        SCOPED_TRACE(space);
        // fromTruncated is the reference for the packed pixel. Dropped bits come back as zeros and
        // are not filled from the high bits: a red field of 31 reads as 248, not 255.
        YCBCR_T fromRgb, fromRgba, fromBgra, fromPacked, fromTruncated;
        ConvertRGBtoYCBCR(&rgb, &fromRgb, space);
        ConvertRGBtoYCBCR(&truncated, &fromTruncated, space);
        EXPECT_EQ(ConvertRGBtoYCBCR(&rgba, &fromRgba, space), ERR_OK);
        EXPECT_EQ(ConvertRGBtoYCBCR(&bgra, &fromBgra, space), ERR_OK);
        EXPECT_EQ(ConvertRGBtoYCBCR(&packed, &fromPacked, space), ERR_OK);
        EXPECT_EQ(std::memcmp(&fromRgba, &fromRgb, 3), 0);
        EXPECT_EQ(std::memcmp(&fromBgra, &fromRgb, 3), 0);
        EXPECT_EQ(std::memcmp(&fromPacked, &fromTruncated, 3), 0);
    }
}

// The row form against the full-range integer formula itself (floor of the sum / 256, limited
// to 0..255) and the per-pixel form, for every red and green at several blues, with three and
// four bytes a pixel.
TEST(ColorSpace, BgrRowsGiveTheFullRangeFormulaExactly) {
    // C++ division cuts towards zero, so negative sums take their own branch to get the floor: for
    // -1 the plain quotient is 0, but -((1 + 255) / 256) is -1.
    const auto formula = [](int sum) { return std::clamp(sum >= 0 ? sum / 256 : -((-sum + 255) / 256), 0, 255); };
    for (const int bytesPerPixel : {3, 4}) {
        for (const int blue : {0, 1, 127, 128, 254, 255}) {
            SCOPED_TRACE(testing::Message() << bytesPerPixel << " bytes, blue " << blue);
            // 0xEE stays in the fourth byte of four-byte pixels. The expected values do not depend
            // on it, so reading it as a colour shows up as a mismatch.
            std::vector<std::uint8_t> row(256 * 256 * bytesPerPixel, 0xEE);
            for (int i = 0; i < 256 * 256; ++i) {
                row[i * bytesPerPixel] = static_cast<std::uint8_t>(blue);
                // The index itself is the colour, so 65536 pixels cover each red and green pair
                // once. Pixel 0x1234 has red 18 and green 52.
                row[i * bytesPerPixel + 1] = static_cast<std::uint8_t>(i & 0xFF);
                row[i * bytesPerPixel + 2] = static_cast<std::uint8_t>(i >> 8);
            }
            std::vector<YCBCR_T> out(256 * 256);
            ConvertBGRRowtoYCBCRFull(row.data(), bytesPerPixel, out.data(), 256 * 256);
            int wrong = 0;
            for (int i = 0; i < 256 * 256 && wrong < 5; ++i) {
                const int r = i >> 8, g = i & 0xFF, b = blue;
                const RGB_T rgb{static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b)};
                YCBCR_T single;
                ConvertRGBtoYCBCR(&rgb, &single, COLOR_SPACE_YCBCR_FULL);
                const int y = formula(77 * r + 150 * g + 29 * b + 128);
                // The upper limit is reached here: pure blue gives 128 · 255 + 32896 = 65536,
                // which is 256 steps and must become 255 instead of wrapping to 0.
                const int cb = formula(-43 * r - 85 * g + 128 * b + 32896);
                const int cr = formula(128 * r - 107 * g - 21 * b + 32896);
                const bool same = out[i].Y == y && out[i].Cb == cb && out[i].Cr == cr && single.Y == y &&
                                  single.Cb == cb && single.Cr == cr;
                if (!same) {
                    ++wrong;
                    ADD_FAILURE() << "r " << r << " g " << g << ": row " << int(out[i].Y) << "," << int(out[i].Cb)
                                  << "," << int(out[i].Cr) << " pixel " << int(single.Y) << "," << int(single.Cb)
                                  << "," << int(single.Cr) << " formula " << y << "," << cb << "," << cr;
                }
            }
        }
    }
}

TEST(ColorSpace, HsvConversionsMatchOpenCvWithinOneStep) {
    const std::vector<RGB_T> colours = ColourGrid();
    cv::Mat rgb(1, static_cast<int>(colours.size()), CV_32FC3);
    for (std::size_t k = 0; k < colours.size(); ++k) {
        rgb.at<cv::Vec3f>(0, static_cast<int>(k)) =
            cv::Vec3f(colours[k].R / 255.0f, colours[k].G / 255.0f, colours[k].B / 255.0f);
    }
    cv::Mat hsv;
    cv::cvtColor(rgb, hsv, cv::COLOR_RGB2HSV);  // hue in degrees, saturation and value 0..1
    for (std::size_t k = 0; k < colours.size(); ++k) {
        HSV_T ours;
        ASSERT_EQ(ConvertRGBtoHSV(&colours[k], &ours), ERR_OK);
        const cv::Vec3f ref = hsv.at<cv::Vec3f>(0, static_cast<int>(k));
        EXPECT_LT(ours.hue, 360);
        // A grey has no hue, so there is nothing to compare when the saturation is 0.
        if (ours.saturation != 0) {
            int hueError = std::abs(static_cast<int>(ours.hue) - static_cast<int>(ref[0]));
            // Hue is a circle: 359 against 0 differs by 359 one way and by 1 the other, and the
            // smaller distance counts.
            hueError = std::min(hueError, 360 - hueError);
            ExpectNear(hueError, 0, 1, "hue", static_cast<int>(k));
        }
        ExpectNear(ours.saturation, static_cast<int>(ref[1] * 255.0f + 0.5f), 1, "S", static_cast<int>(k));
        EXPECT_EQ(ours.value, std::max({colours[k].R, colours[k].G, colours[k].B}));
    }

    // HSV to RGB over hues 0..359 at a few saturations and values.
    std::vector<HSV_T> inputs;
    // Steps of 7 give 52 hues up to 357, so 832 inputs in all. As 60 is no multiple of 7, the
    // sectors are met at different offsets.
    for (int hue = 0; hue < 360; hue += 7) {
        for (int s : {0, 40, 128, 255}) {
            for (int v : {0, 64, 200, 255}) {
                inputs.push_back({static_cast<std::uint16_t>(hue), static_cast<std::uint8_t>(s),
                                  static_cast<std::uint8_t>(v)});
            }
        }
    }
    cv::Mat hsvIn(1, static_cast<int>(inputs.size()), CV_32FC3);
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        hsvIn.at<cv::Vec3f>(0, static_cast<int>(k)) =
            cv::Vec3f(inputs[k].hue, inputs[k].saturation / 255.0f, inputs[k].value / 255.0f);
    }
    cv::Mat rgbOut;
    cv::cvtColor(hsvIn, rgbOut, cv::COLOR_HSV2RGB);
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        RGB_T ours;
        ASSERT_EQ(ConvertHSVtoRGB(&inputs[k], &ours), ERR_OK);
        const cv::Vec3f ref = rgbOut.at<cv::Vec3f>(0, static_cast<int>(k)) * 255.0f;
        ExpectNear(ours.R, static_cast<int>(ref[0] + 0.5f), 1, "R", static_cast<int>(k));
        ExpectNear(ours.G, static_cast<int>(ref[1] + 0.5f), 1, "G", static_cast<int>(k));
        ExpectNear(ours.B, static_cast<int>(ref[2] + 0.5f), 1, "B", static_cast<int>(k));
    }
}

TEST(ColorSpace, HsvOfPrimariesAndHuesBeyondOneTurn) {
    struct Case {
        RGB_T rgb;
        HSV_T expected;
    };
    // Magenta has two largest channels, and both routes agree: from red, -60 + 360 = 300, and from
    // blue, 240 + 60 = 300. Grey and black need fixed answers, because their channel spread of 0
    // cannot serve as a divisor.
    const Case cases[] = {
        {{255, 0, 0}, {0, 255, 255}},   {{0, 0, 255}, {240, 255, 255}}, {{0, 255, 0}, {120, 255, 255}},
        {{255, 0, 255}, {300, 255, 255}}, {{90, 90, 90}, {0, 0, 90}},   {{0, 0, 0}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.rgb.R) << "," << int(c.rgb.G) << "," << int(c.rgb.B));
        HSV_T hsv;
        ConvertRGBtoHSV(&c.rgb, &hsv);
        EXPECT_EQ(hsv.hue, c.expected.hue);
        EXPECT_EQ(hsv.saturation, c.expected.saturation);
        EXPECT_EQ(hsv.value, c.expected.value);
    }
    // A hue of 480 degrees is 120.
    const HSV_T wrapped{480, 255, 255};
    // 480 / 60 is 8, beyond the six sectors 0 to 5, so a full turn has to come off first.
    RGB_T green;
    ConvertHSVtoRGB(&wrapped, &green);
    EXPECT_EQ(green.R, 0);
    EXPECT_EQ(green.G, 255);
    EXPECT_EQ(green.B, 0);

    // HSV and YCbCr meet through RGB.
    YCBCR_T ycc;
    EXPECT_EQ(ConvertHSVtoYCBCR(&wrapped, &ycc, COLOR_SPACE_YCBCR_FULL), ERR_OK);
    YCBCR_T direct;
    ConvertRGBtoYCBCR(&green, &direct, COLOR_SPACE_YCBCR_FULL);
    EXPECT_EQ(std::memcmp(&ycc, &direct, 3), 0);
    HSV_T back;
    EXPECT_EQ(ConvertYCBCRtoHSV(&direct, &back, COLOR_SPACE_YCBCR_FULL), ERR_OK);
    // The way back is not exact, because YCbCr is cut to whole steps: pure green becomes (149, 43,
    // 21) from 149.9, 43.8 and 21.9.
    EXPECT_NEAR(back.hue, 120, 1);
    EXPECT_GE(back.value, 254);
}

TEST(ColorSpace, RangeConversionMapsLimitsAndSaturatesOutsideThem) {
    struct Case {
        YCBCR_T in;
        COLOR_SPACE_T from;
        COLOR_SPACE_T to;
        YCBCR_T expected;
    };
    // Chroma is scaled about 128 and cut towards zero. From studio range, 16 gives -112 · 255 /
    // 224 = -127.5, so -127 and finally 1. To studio range, 255 gives 127 · 224 / 255 = 111.6, so
    // 111 and finally 239.
    const Case cases[] = {
        {{16, 16, 240}, 0, 3, {0, 1, 255}},
        {{235, 128, 128}, 0, 3, {255, 128, 128}},
        {{126, 100, 150}, 0, 3, {128, 97, 153}},  // (255·126 − 4080) / 219; −28·255/224; 22·255/224
        {{255, 255, 0}, 0, 3, {255, 255, 0}},     // beyond the studio range: limited, not wrapped
        {{0, 128, 128}, 0, 3, {0, 128, 128}},
        {{0, 0, 255}, 3, 0, {16, 16, 239}},
        {{255, 128, 128}, 3, 0, {235, 128, 128}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.in.Y) << "," << int(c.in.Cb) << "," << int(c.in.Cr) << " from "
                                        << c.from);
        YCBCR_T out;
        EXPECT_EQ(ConvertYCBCRtoYCBCR(&c.in, &out, c.from, c.to), ERR_OK);
        EXPECT_EQ(out.Y, c.expected.Y);
        EXPECT_EQ(out.Cb, c.expected.Cb);
        EXPECT_EQ(out.Cr, c.expected.Cr);
    }

    const YCBCR_T in{100, 100, 100};
    // Equal spaces are refused just like unknown ones, so the function cannot serve as a plain
    // copy. The preset 7 shows that a refused call leaves the luma unwritten.
    for (auto [from, to] : {std::pair<COLOR_SPACE_T, COLOR_SPACE_T>{0, 0}, {3, 3}, {1, 3}, {3, 2}}) {
        SCOPED_TRACE(testing::Message() << from << " to " << to);
        YCBCR_T out{7, 7, 7};
        EXPECT_EQ(ConvertYCBCRtoYCBCR(&in, &out, from, to), ERR_BAD_DATA);
        EXPECT_EQ(out.Y, 7);
    }

    // In place.
    YCBCR_T pixel{235, 240, 16};
    EXPECT_EQ(ConvertYCBCRtoYCBCR(&pixel, &pixel, 0, 3), ERR_OK);
    EXPECT_EQ(pixel.Y, 255);
    EXPECT_EQ(pixel.Cb, 255);
    EXPECT_EQ(pixel.Cr, 1);
}

TEST(ColorSpace, DarkenShrinksLumaAndChromaTowardsBlack) {
    struct Case {
        unsigned percent;
        COLOR_SPACE_T space;
        YCBCR_T in;
        YCBCR_T expected;
    };
    // Luma keeps (100 - percent) hundredths, and the chroma distance from 128 shrinks by the same
    // share. At 50 percent, 73 shrinks to 36.5, cut to 36, so Cr is 164. In studio range low
    // results are lifted to 16 even at 0 percent, while a high chroma of 250 stays.
    const Case cases[] = {
        {0, 3, {200, 60, 200}, {200, 60, 200}},
        {50, 3, {200, 60, 201}, {100, 94, 164}},  // (60 − 128)·50/100 = −34; 73·50/100 = 36
        {100, 3, {200, 60, 200}, {0, 128, 128}},
        {100, 0, {200, 60, 200}, {16, 128, 128}},  // studio black
        {90, 0, {100, 128, 128}, {16, 128, 128}},  // luma 10 lifted to 16
        {90, 3, {100, 128, 128}, {10, 128, 128}},
        {0, 0, {200, 10, 250}, {200, 16, 250}},   // studio chroma below 17 lifted to 16 as well
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.percent << "% space " << c.space);
        YCBCR_T out = c.in;
        EXPECT_EQ(DarkenYCBCR(c.percent, &out, &out, c.space), ERR_OK);  // in place
        EXPECT_EQ(out.Y, c.expected.Y);
        EXPECT_EQ(out.Cb, c.expected.Cb);
        EXPECT_EQ(out.Cr, c.expected.Cr);
    }
    const YCBCR_T in{1, 2, 3};
    YCBCR_T out{9, 9, 9};
    EXPECT_EQ(DarkenYCBCR(101, &in, &out, 3), ERR_BAD_DATA);
    EXPECT_EQ(out.Y, 9);
}

TEST(ColorSpace, BlankPixelOfEachSpaceAndSize) {
    struct Case {
        COLOR_SPACE_T space;
        unsigned short bytes;
        unsigned int status;
        std::vector<std::uint8_t> written;  // empty: nothing written
    };
    // The status depends on space and size together: space 4 works with four bytes but not three,
    // space 3 the other way round. Space 9 succeeds without writing, so ERR_OK alone does not mean
    // that a pixel was filled.
    const Case cases[] = {
        {0, 1, ERR_OK, {0x80}},
        {0, 2, ERR_OK, {0x00, 0x80}},
        {3, 3, ERR_OK, {0x00, 0x80, 0x80}},
        {1, 2, ERR_OK, {0x00, 0x00}},
        {2, 3, ERR_OK, {0x00, 0x00, 0x00}},
        {2, 1, ERR_UNSUPPORTED, {}},
        {4, 3, ERR_UNSUPPORTED, {}},
        {20, 1, ERR_UNSUPPORTED, {}},
        {9, 3, ERR_OK, {}},
        {4, 4, ERR_OK, {0x00, 0x00, 0x00, 0x00}},
        {3, 4, ERR_UNSUPPORTED, {}},
        {20, 4, ERR_UNSUPPORTED, {}},
        {9, 4, ERR_OK, {}},
        {0, 0, ERR_BAD_PARAMETER, {}},
        {0, 5, ERR_UNSUPPORTED_TYPE, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "space " << c.space << ", " << c.bytes << " bytes");
        // Eight bytes leave room behind the largest pixel, and the 0xEE filling reveals a byte
        // written too far or written by a refused call.
        std::uint8_t pixel[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
        EXPECT_EQ(GetBlankPixel(c.space, pixel, c.bytes), c.status);
        const std::size_t written = c.written.size();
        for (std::size_t k = 0; k < sizeof pixel; ++k) {
            EXPECT_EQ(pixel[k], k < written ? c.written[k] : 0xEE) << "byte " << k;
        }
    }
    EXPECT_EQ(GetBlankPixel(0, nullptr, 3), ERR_BAD_PARAMETER);
}

}  // namespace
