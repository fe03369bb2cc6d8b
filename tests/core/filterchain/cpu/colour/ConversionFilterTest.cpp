// The CPU conversion filter: its conversions against conversion_oracle.py (beside this file)
// and OpenCV, the same bytes on one core and on all, in place against out of place, the
// refusals with their log lines, and the filter in a chain.

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/colour/CPUConversionFilter.h"
#include "core/filterchain/cpu/utility/CPUFakeSinkFilter.h"
#include "quarn/tools/ToOstreamString.h"
#include "tests/core/filterchain/cpu/CPUFilterFixtures.h"
#include "tests/support/LogCapture.h"

namespace quarn::filterChain {
namespace {

using CT = ConversionType;
using CS = ColorSpaceType;

// Both sides are odd: a row of 37 three-byte pixels is 111 bytes, which leaves a remainder after
// blocks of 8, 16 or 32, and 11 rows do not divide evenly between two or four threads. The digests
// of the first test belong to this size, so changing either number needs new digests.
constexpr int kConversionWidth = 37;
constexpr int kConversionHeight = 11;

// The expected log lines are compared whole, and each of these prefixes spells out a function's
// full signature. Renaming a namespace, changing a parameter type or dropping a const in the
// filter therefore changes the text expected here as well.
char const* const kConvertSignature =
    "[static quarn::filterChain::FilterResult quarn::filterChain::CPUConversionFilter::convert(const "
    "quarn::ConversionType, const quarn::filterChain::CPUBufferView &, quarn::filterChain::CPUBuffer &)]: ";
char const* const kConvertInlineSignature =
    "[static quarn::filterChain::FilterResult quarn::filterChain::CPUConversionFilter::convertInline("
    "quarn::ConversionType, quarn::filterChain::CPUBuffer &, quarn::filterChain::CPUBuffer *)]: ";
char const* const kConvertToSignature =
    "[static quarn::filterChain::FilterResult quarn::filterChain::CPUConversionFilter::convertTo("
    "quarn::ColorSpaceType, const quarn::filterChain::CPUBufferView &, quarn::filterChain::CPUBuffer &)]: ";

// The oracle's byte generator.
std::vector<std::uint8_t> conversionSourceBytes(std::size_t count, std::uint32_t seed) {
    // The bytes depend on the seed and the position alone, so a shorter request gives the
    // beginning of a longer one with the same seed. The digests hold only as long as this sequence
    // stays as it is.
    std::vector<std::uint8_t> bytes(count);
    std::uint32_t state = seed;
    for (auto& byte : bytes) {
        // The unsigned product wraps at 32 bits and the mask keeps 31 of them. With seed 3 the
        // first state is 3 * 1103515245 + 12345 = 3310558080, masked to 1163074432.
        state = (state * 1103515245u + 12345u) & 0x7FFFFFFFu;
        // Takes bits 16 to 23, because the low bits of such a generator repeat after short
        // periods. The state 1163074432 shifted by 16 is 17747, whose low byte is 83, the first
        // byte for seed 3.
        byte = static_cast<std::uint8_t>((state >> 16) & 0xFF);
    }
    return bytes;
}

// Gathers the visible pixels row by row before taking the checksum, so padding at the row ends
// does not count and two buffers with different strides but equal pixels give the same value.
std::uint32_t conversionRowsCrc(CPUBuffer const& buffer) {
    std::vector<std::uint8_t> rows;
    std::size_t const rowBytes = static_cast<std::size_t>(buffer.width) * buffer.getBytesPerPixel();
    for (int y = 0; y < buffer.height; ++y) {
        // The row number is widened before the multiplication, so the offset is computed in
        // pointer width and not in int.
        std::uint8_t const* row = buffer.getData() + static_cast<std::ptrdiff_t>(y) * buffer.stride;
        rows.insert(rows.end(), row, row + rowBytes);
    }
    return test::crcOfBytes(rows.data(), rows.size());
}

// Stride 0 stands for rows without padding, so 37 pixels of u8c3 get a stride of 111. The view is
// given the vector's own pointer; the callers keep the vector alive for as long as they use the
// view.
CPUBufferView conversionView(std::vector<std::uint8_t> const& bytes, int width, int height, PixelType type,
                             CS space, int stride = 0) {
    CPUBufferView view(bytes.data(), stride != 0 ? stride : width * Buffer::getBytesPerPixel(type), width, height,
                       type);
    // The constructor call carries no colour space, so it is set here. It matters: rgbToBgra, for
    // one, refuses an input whose space is undefined or differs from its source space.
    view.colorSpace = space;
    return view;
}

// Runs the conversion on one core and on all; both must give the same bytes.
CPUBuffer convertOnOneAndAllCores(CT type, CPUBufferView const& input) {
    // Separate outputs keep the second run from overwriting the first, so the two can be compared.
    // The checks are EXPECT because the ASSERT macros need a function that returns void; a failure
    // is recorded and the function still goes on to restore the thread count.
    CPUBuffer all;
    CPUBuffer one;
    EXPECT_TRUE(isSuccess(CPUConversionFilter::convert(type, input, all)));
    // OpenCV's thread count is a setting of the whole process. It is read before the switch to one
    // thread and put back afterwards, otherwise the tests that follow would run on one core too.
    int const threads = cv::getNumThreads();
    cv::setNumThreads(1);
    EXPECT_TRUE(isSuccess(CPUConversionFilter::convert(type, input, one)));
    cv::setNumThreads(threads);
    EXPECT_EQ(conversionRowsCrc(one), conversionRowsCrc(all)) << "core count changed the result";
    return all;
}

// Each case converts generated bytes and compares a checksum of the result with a digest, so a
// single changed bit fails. Out-of-place cases go through convert on one core and on all, in-place
// cases through convertInline, which must also set the destination's colour space.
TEST(CPUConversion, IntegerFormulasAndHalfFloatsMatchTheOracleExactly) {
    struct Case {
        CT type;
        PixelType source;
        CS space;
        bool inPlace;
        std::uint32_t digest;
    };
    // For the 601 types and the types to ycbcrJfif, the in-place digest equals the out-of-place
    // one. For ycbcrJfifToRgb and ycbcrJfifToBgr the two differ (0xF4D5077E against 0x3263B9BD for
    // rgb), so the two routes are expected to give different bytes there and neither digest can
    // replace the other.
    Case const cases[] = {
        {CT::ycbcrJfifToBgra, PixelType::u8c3, CS::ycbcrJfif, false, 0xBF136FB4},
        {CT::ycbcr601ToBgra, PixelType::u8c3, CS::ycbcr601, false, 0xD498B78C},
        {CT::ycbcrJfifToRgb, PixelType::u8c3, CS::ycbcrJfif, false, 0xF4D5077E},
        {CT::ycbcr601ToRgb, PixelType::u8c3, CS::ycbcr601, false, 0x5DB80210},
        {CT::ycbcrJfifToBgr, PixelType::u8c3, CS::ycbcrJfif, false, 0xEF973F10},
        {CT::ycbcr601ToBgr, PixelType::u8c3, CS::ycbcr601, false, 0x855C59E5},
        {CT::ycbcrJfifToRgba, PixelType::u8c3, CS::ycbcrJfif, false, 0x160D47CB},
        {CT::ycbcr601ToRgba, PixelType::u8c3, CS::ycbcr601, false, 0x3E15C4F0},
        {CT::ycbcrJfifToRgb, PixelType::u8c3, CS::ycbcrJfif, true, 0x3263B9BD},
        {CT::ycbcrJfifToBgr, PixelType::u8c3, CS::ycbcrJfif, true, 0xB9B427B9},
        {CT::ycbcr601ToRgb, PixelType::u8c3, CS::ycbcr601, true, 0x5DB80210},
        {CT::ycbcr601ToBgr, PixelType::u8c3, CS::ycbcr601, true, 0x855C59E5},
        {CT::rgbToYcbcrJfif, PixelType::u8c3, CS::rgb, false, 0x7B7995F2},
        {CT::bgrToYcbcrJfif, PixelType::u8c3, CS::bgr, false, 0xABBB02BE},
        {CT::rgbaToYcbcrJfif, PixelType::u8c4, CS::rgba, false, 0xD3A83AF7},
        {CT::bgraToYcbcrJfif, PixelType::u8c4, CS::bgra, false, 0xC3D5D5FB},
        {CT::rgbToYcbcrJfif, PixelType::u8c3, CS::rgb, true, 0x7B7995F2},
        {CT::bgrToYcbcrJfif, PixelType::u8c3, CS::bgr, true, 0xABBB02BE},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(quarn::toOstreamString(c.type) + (c.inPlace ? " in place" : ""));
        int const bytesPerPixel = Buffer::getBytesPerPixel(c.source);
        // The seed is the pixel size, so the cases with three-byte sources share one image and the
        // rgba and bgra cases share another. That is why equal digests in the table mean equal
        // results from equal input.
        auto const bytes = conversionSourceBytes(std::size_t(kConversionWidth) * kConversionHeight * bytesPerPixel,
                                                 static_cast<std::uint32_t>(bytesPerPixel));
        CPUBufferView const input = conversionView(bytes, kConversionWidth, kConversionHeight, c.source, c.space);
        // The helper makes the comparison of core counts and hands back the result of the run on
        // all cores, which is then held against the digest.
        if (!c.inPlace) {
            EXPECT_EQ(conversionRowsCrc(convertOnOneAndAllCores(c.type, input)), c.digest);
            continue;
        }
        CPUBuffer buffer(input);
        // Set by hand, so the test does not rely on the construction from a view to carry the
        // colour space over.
        buffer.colorSpace = c.space;
        // Some in-place conversions work through a second buffer and refuse a null one, as the
        // refusal test shows for ycbcrJfifToHsv. Passing one each time lets the loop treat the
        // cases alike.
        CPUBuffer second;
        ASSERT_TRUE(isSuccess(CPUConversionFilter::convertInline(c.type, buffer, &second)));
        EXPECT_EQ(conversionRowsCrc(buffer), c.digest);
        // fromConversionType gives a pair, the source space first and the destination space
        // second.
        EXPECT_EQ(buffer.colorSpace, ConversionFilter::fromConversionType(c.type).second);
    }
    {
        SCOPED_TRACE("interleaved chroma from a packed u8c3 source");
        auto const bytes = conversionSourceBytes(std::size_t(kConversionWidth) * kConversionHeight * 3, 11);
        // The source has no colour space here and is accepted, unlike in rgbToBgra; the output
        // must still come out marked as ycbcrJfif.
        CPUBufferView const input =
            conversionView(bytes, kConversionWidth, kConversionHeight, PixelType::u8c3, CS::undefined);
        CPUBuffer const output = convertOnOneAndAllCores(CT::ycbcrInterleavedToYcbcr, input);
        EXPECT_EQ(output.colorSpace, CS::ycbcrJfif);
        EXPECT_EQ(conversionRowsCrc(output), 0x813EBEC4u);
    }
    {
        SCOPED_TRACE("half floats, rounded as struct \"e\" rounds");
        auto const raw = conversionSourceBytes(std::size_t(kConversionWidth) * kConversionHeight * 2, 5);
        std::vector<std::uint8_t> floats(std::size_t(kConversionWidth) * kConversionHeight * 4);
        for (std::size_t i = 0; i < floats.size() / 4; ++i) {
            // Two bytes form a number from 0 to 65535, which becomes a value from -2000 to
            // 2095.9375 in steps of 1/16, each exact in single precision. Bytes 0 and 1 give 256 *
            // 0.0625 - 2000 = -1984. A half has 11 significant bits, so from 1024 up it holds
            // whole numbers only and many values must be rounded; a tie such as 1024.5 goes to the
            // even neighbour, 1024.
            float const value = static_cast<float>(raw[2 * i] + 256 * raw[2 * i + 1]) * 0.0625f - 2000.0f;
            // Copied as bytes, since writing through a float pointer into byte storage would break
            // the aliasing rules.
            std::memcpy(&floats[4 * i], &value, 4);
        }
        CPUBufferView input = conversionView(floats, kConversionWidth, kConversionHeight, PixelType::f32c1, CS::rgb);
        CPUBuffer const halves = convertOnOneAndAllCores(CT::floatToHalf, input);
        EXPECT_EQ(halves.pixelType, PixelType::f16c1);
        EXPECT_EQ(conversionRowsCrc(halves), 0xAA67C65Eu);
        // Starts from the halves and not from the first floats, so this digest covers the rounded
        // values. A round trip is not expected to bring back the source.
        CPUBuffer const back = convertOnOneAndAllCores(CT::halfToFloat, halves);
        EXPECT_EQ(back.pixelType, PixelType::f32c1);
        EXPECT_EQ(conversionRowsCrc(back), 0xF62F8D52u);
        CPUBuffer output;
        // The output is marked hsv while the input is rgb, so a conversion that copied the input's
        // space, or set one of its own, would show.
        output.colorSpace = CS::hsv;
        ASSERT_TRUE(isSuccess(CPUConversionFilter::convert(CT::floatToHalf, input, output)));
        EXPECT_EQ(output.colorSpace, CS::hsv) << "the float conversions leave the output's colour space";
    }
}

// Here OpenCV supplies the expected pixels. The source matrix goes both through the filter, on one
// core and on all, and through cvtColor or convertTo, and the two results are compared as
// matrices.
TEST(CPUConversion, HsvByteOrdersAndSixteenBitMatchOpenCv) {
    struct Case {
        CT type;
        int sourceType;
        CS space;
        int code;  // -1: cv::Mat::convertTo to the output's depth
    };
    // The _FULL codes spread the hue over 0 to 255; the plain HSV codes of OpenCV stop at 179 for
    // bytes and would not match.
    Case const cases[] = {
        {CT::rgbToHsv, CV_8UC3, CS::rgb, cv::COLOR_RGB2HSV_FULL},
        {CT::bgrToHsv, CV_8UC3, CS::bgr, cv::COLOR_BGR2HSV_FULL},
        {CT::hsvToRgb, CV_8UC3, CS::hsv, cv::COLOR_HSV2RGB_FULL},
        {CT::hsvToBgr, CV_8UC3, CS::hsv, cv::COLOR_HSV2BGR_FULL},
        {CT::rgbToBgra, CV_8UC3, CS::rgb, cv::COLOR_RGB2BGRA},
        {CT::rgbToRgba, CV_8UC3, CS::rgb, cv::COLOR_RGB2RGBA},
        {CT::bgrToBgra, CV_8UC3, CS::bgr, cv::COLOR_BGR2BGRA},
        {CT::bgraToRgb, CV_8UC4, CS::bgra, cv::COLOR_BGRA2RGB},
        {CT::rgbaToRgb, CV_8UC4, CS::rgba, cv::COLOR_RGBA2RGB},
        {CT::rgbaToBgr, CV_8UC4, CS::rgba, cv::COLOR_RGBA2BGR},
        {CT::bgraToBgr, CV_8UC4, CS::bgra, cv::COLOR_BGRA2BGR},
        {CT::ushortToFloat, CV_16UC1, CS::undefined, -1},
        {CT::floatToUshort, CV_32FC1, CS::undefined, -1},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(quarn::toOstreamString(c.type));
        cv::Mat source = test::randomMat(kConversionHeight, kConversionWidth, c.sourceType, 44);
        if (c.sourceType == CV_32FC1) {
            source = source * 80.0f - 5000.0f;  // below 0 and above 65535 as well
            // Two ties that tell rounding rules apart. OpenCV rounds a half to the even neighbour,
            // so 2.5 becomes 2 and 3.5 becomes 4; rounding halves up would give 3 for the first,
            // cutting off the fraction would give 3 for the second.
            source.at<float>(0, 0) = 2.5f;
            source.at<float>(0, 1) = 3.5f;
        }
        CPUBuffer const input = test::bufferOf(source, 1, c.space);
        CPUBuffer const output = convertOnOneAndAllCores(c.type, input);
        cv::Mat expected;
        if (c.code >= 0) {
            cv::cvtColor(source, expected, c.code);
            // cvtColor writes 255 as the new fourth byte. That matches rgbToBgra, which stays as
            // it is, but not these two types, so their expected alpha is overwritten before the
            // comparison.
            if (c.type == CT::rgbToRgba || c.type == CT::bgrToBgra) {
                // The image routine behind these two writes 15 as its fourth byte.
                for (auto it = expected.begin<cv::Vec4b>(); it != expected.end<cv::Vec4b>(); ++it) (*it)[3] = 15;
            }
        } else {
            // convertTo saturates on the way to 16 bits: values below 0 become 0 and values above
            // 65535 become 65535. In the other direction each 16-bit value fits a float exactly.
            source.convertTo(expected, c.type == CT::ushortToFloat ? CV_32F : CV_16U);
        }
        EXPECT_TRUE(test::sameMat(test::matOf(output), expected));
    }
}

// Reads one flat run from the start of the buffer and ignores width and stride, because the planes
// lie end to end in a buffer that keeps the source's row length. It needs rows without padding and
// a length within the buffer; the layouts here take at most 2 bytes per pixel where the source had
// 3.
std::uint32_t conversionLayoutCrc(CPUBuffer const& output, std::size_t bytes) {
    return test::crcOfBytes(output.getData(), bytes);
}

// Checks the planar layouts in two ways: digests of the raw bytes for a tiny and a large image,
// out of place and in place, and then a decoding by OpenCV that must bring the colours back. The
// tiny 4 x 2 image also allows single bytes to be worked out by hand.
TEST(CPUConversion, PlanarLayoutsMatchTheOracleAndDecodeInOpenCv) {
    struct Case {
        CT type;
        int width, height;
        std::size_t bytesPerFourPixels;  // the layout's length per 4 pixels
        std::uint32_t digest;
    };
    Case const cases[] = {
        {CT::ycbcrToPlanar420, 4, 2, 6, 0x2B2FDDD7},
        {CT::ycbcrToPlanar420AndInterleavedNv12, 4, 2, 8, 0x0A245F75},
        {CT::ycbcrToInterleavedNv12, 4, 2, 6, 0x79F806E3},
        {CT::ycbcrToInterleavedNv16, 4, 2, 8, 0x8FB83E1E},
        {CT::ycbcrToPlanar420, 640, 480, 6, 0x11BF111A},
        {CT::ycbcrToPlanar420AndInterleavedNv12, 640, 480, 8, 0x28C672E9},
        {CT::ycbcrToInterleavedNv12, 640, 480, 6, 0xEEC8A28C},
        {CT::ycbcrToInterleavedNv16, 640, 480, 8, 0xEAFC7151},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(quarn::toOstreamString(c.type) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
        auto const bytes = conversionSourceBytes(std::size_t(c.width) * c.height * 3, 7);
        CPUBufferView const input = conversionView(bytes, c.width, c.height, PixelType::u8c3, CS::ycbcrJfif);
        CPUBuffer output;
        ASSERT_TRUE(isSuccess(CPUConversionFilter::convert(c.type, input, output)));
        EXPECT_EQ(output.stride, c.width * 3) << "rows without padding";
        // For 4 x 2 pixels and 6 bytes per four pixels this is 8 / 4 * 6 = 12 bytes: 8 luma, 2 Cb
        // and 2 Cr. At 640 x 480 it is 460800. The division leaves no remainder because both sides
        // are even, which these layouts require.
        std::size_t const length = std::size_t(c.width) * c.height / 4 * c.bytesPerFourPixels;
        EXPECT_EQ(conversionLayoutCrc(output, length), c.digest);
        // Luma is copied in pixel order: output byte 3 is the first component of pixel 3, which
        // sits at 3 * 3 = 9 in the packed source.
        if (c.width == 4) {
            // 8 luma bytes, then Cb at 8 and Cr at 10 for the planar form.
            EXPECT_EQ(output.getData()[3], bytes[9]);
            if (c.type == CT::ycbcrToPlanar420) {
                // The first 2 x 2 block holds pixels 0 and 1 of row 0 and the same two of row 1,
                // which begins at byte 12; their Cb bytes are 1, 4, 13 and 16. The mean is cut off
                // and not rounded: 10, 11, 11 and 11 add up to 43 and give 10.
                EXPECT_EQ(output.getData()[8], (bytes[1] + bytes[4] + bytes[13] + bytes[16]) >> 2);
                EXPECT_EQ(output.getData()[10], (bytes[2] + bytes[5] + bytes[14] + bytes[17]) >> 2);
            }
        }
        CPUBuffer buffer(input);
        buffer.colorSpace = CS::ycbcrJfif;
        // The two buffers get different indexes so that the test can tell whose survives. The
        // filter has to put the frame's own index back after such a conversion, which the chain
        // test checks.
        buffer.setFrameIndex(5);
        CPUBuffer second;
        second.setFrameIndex(11);
        ASSERT_TRUE(isSuccess(CPUConversionFilter::convertInline(c.type, buffer, &second)));
        EXPECT_EQ(conversionLayoutCrc(buffer, length), c.digest) << "in place equals out of place";
        // The buffer takes the second buffer's frame index with its pixels, as an assignment does.
        EXPECT_EQ(buffer.getFrameIndex(), second.getFrameIndex());
        EXPECT_EQ(buffer.getFrameIndex(), 11u);
    }

    SCOPED_TRACE("I420 and NV12 decode to the source's colours");
    // Chroma constant over 2 x 2 blocks, so subsampling loses nothing; studio-range values.
    cv::Mat packed(48, 64, CV_8UC3);
    cv::RNG rng(9);
    for (int y = 0; y < packed.rows; ++y) {
        for (int x = 0; x < packed.cols; ++x) {
            cv::Vec3b& p = packed.at<cv::Vec3b>(y, x);
            // The upper bound of uniform is exclusive, so luma runs from 16 to 235 and chroma,
            // below, from 16 to 240.
            p[0] = static_cast<std::uint8_t>(rng.uniform(16, 236));
            if (x % 2 == 0 && y % 2 == 0) {
                p[1] = static_cast<std::uint8_t>(rng.uniform(16, 241));
                p[2] = static_cast<std::uint8_t>(rng.uniform(16, 241));
            } else {
                // The top left pixel of the block: (3, 5) takes its chroma from (2, 4). The scan
                // goes row by row, so that pixel has already been filled.
                cv::Vec3b const& anchor = packed.at<cv::Vec3b>(y - y % 2, x - x % 2);
                p[1] = anchor[1];
                p[2] = anchor[2];
            }
        }
    }
    CPUBuffer const studio = test::bufferOf(packed, 1, CS::ycbcr601);
    CPUBuffer reference;
    // The reference comes from the filter's own 601 conversion, whose bytes the first test pins to
    // a digest. The source is marked ycbcr601 here and ycbcrJfif above; the layout conversions
    // accept both.
    ASSERT_TRUE(isSuccess(CPUConversionFilter::convert(CT::ycbcr601ToRgb, studio, reference)));
    for (auto [type, code] : {std::pair{CT::ycbcrToPlanar420, cv::COLOR_YUV2RGB_I420},
                              std::pair{CT::ycbcrToInterleavedNv12, cv::COLOR_YUV2RGB_NV12}}) {
        CPUBuffer layout;
        ASSERT_TRUE(isSuccess(CPUConversionFilter::convert(type, studio, layout)));
        // A header over the layout's bytes without a copy, so layout must outlive it. OpenCV
        // expects one channel with half as many rows again: 48 * 3 / 2 = 72 rows of 64 bytes, 3072
        // luma and 1536 chroma. The const is cast away because cv::Mat takes a plain pointer;
        // cvtColor only reads its source.
        cv::Mat const yuv(packed.rows * 3 / 2, packed.cols, CV_8UC1, const_cast<std::uint8_t*>(layout.getData()));
        cv::Mat decoded;
        cv::cvtColor(yuv, decoded, code);
        // NORM_INF is the largest difference in a single channel. The limit of 3 leaves room for
        // rounding, since OpenCV computes the colours with its own integer formula.
        EXPECT_LE(cv::norm(decoded, test::matOf(reference), cv::NORM_INF), 3.0) << quarn::toOstreamString(type);
    }
}

TEST(CPUConversion, InPlaceEqualsOutOfPlaceForTheCopyingTypes) {
    // ycbcrJfifToRgb and ycbcrJfifToBgr do not belong in this list: their in-place digests in the
    // first test differ from the out-of-place ones.
    for (CT type : {CT::ycbcr601ToRgb, CT::ycbcr601ToBgr, CT::ycbcrJfifToHsv, CT::hsvToYcbcrJfif, CT::rgbToYcbcrJfif,
                    CT::bgrToYcbcrJfif}) {
        SCOPED_TRACE(quarn::toOstreamString(type));
        cv::Mat const source = test::randomMat(kConversionHeight, kConversionWidth, CV_8UC3, 3);
        CPUBuffer const input = test::bufferOf(source, 1, ConversionFilter::fromConversionType(type).first);
        CPUBuffer expected;
        ASSERT_TRUE(isSuccess(CPUConversionFilter::convert(type, input, expected)));
        CPUBuffer buffer(input);
        buffer.colorSpace = input.colorSpace;
        CPUBuffer second;
        ASSERT_TRUE(isSuccess(CPUConversionFilter::convertInline(type, buffer, &second)));
        EXPECT_TRUE(test::sameMat(test::matOf(buffer), test::matOf(expected)));
        EXPECT_EQ(buffer.colorSpace, expected.colorSpace);
    }
    SCOPED_TRACE("a conversion that changes the pixel size fills only the second buffer");
    cv::Mat const source = test::randomMat(4, 4, CV_8UC3, 3);
    CPUBuffer buffer = test::bufferOf(source, 1, CS::rgb);
    CPUBuffer second;
    // The call reports success although the buffer was not converted. The warning and the filled
    // second buffer are what tell a caller where the result is, so code that uses convertInline
    // with a size-changing type must read the second buffer.
    std::vector<test::LogLine> lines = test::linesLoggedBy(
        [&] { EXPECT_TRUE(isSuccess(CPUConversionFilter::convertInline(CT::rgbToBgra, buffer, &second))); });
    EXPECT_EQ(lines, std::vector<test::LogLine>{test::warning(
                         std::string(kConvertInlineSignature) +
                         "The conversion ConversionType::rgbToBgra cannot be inlined since the source and destination "
                         "pixel types differs")});
    EXPECT_TRUE(test::sameMat(test::matOf(buffer), source));
    EXPECT_EQ(second.pixelType, PixelType::u8c4);
    EXPECT_EQ(second.colorSpace, CS::bgra);
}

// Each case holds a call, the error code it must return and the exact log lines in order. The
// calls run later in one loop, which also checks that the result names no filter.
TEST(CPUConversion, RefusesWithItsLogLines) {
    // The line that ends most refusals. The filter shows as null because these static functions
    // run without a filter object.
    auto const filterFailure = [](char const* message) {
        return test::error(std::string("Filter <null> failed: ") + message);
    };
    cv::Mat const rgbPixels = test::randomMat(4, 4, CV_8UC3, 1);
    // Sixteen bytes hold exactly the luma of a 4 x 4 image, with no room after it for the
    // interleaved chroma.
    std::vector<std::uint8_t> const small(16, 0);
    struct Case {
        char const* name;
        std::function<FilterResult()> call;
        errc code;
        std::vector<test::LogLine> lines;
    };
    // Shared by the calls as their output. The lambdas capture it, the pixels and the small vector
    // by reference, so these must be declared before the table and outlive the loop that runs it.
    CPUBuffer scratch;
    std::vector<Case> cases = {
        {"another colour space",
         [&] { return CPUConversionFilter::convert(CT::rgbToBgra, test::bufferOf(rgbPixels, 1, CS::bgr), scratch); },
         errc::invalidInput,
         {test::error("Invalid input buffer color space, expected ColorSpaceType::rgb but got: ColorSpaceType::bgr "
                      "(convertion type == ConversionType::rgbToBgra)"),
          filterFailure("Invalid input")}},
        {"an undefined colour space",
         [&] {
             // An undefined space gives the closing line alone; the line that names the expected
             // and the actual space appears only when the input carries a different one.
             return CPUConversionFilter::convert(CT::rgbToBgra, test::bufferOf(rgbPixels, 1, CS::undefined), scratch);
         },
         errc::invalidInput,
         {filterFailure("Invalid input")}},
        {"a u16c1 buffer for a three-byte layout",
         [&] {
             // Both sides are even, so the check of the size cannot be what refuses this buffer.
             return CPUConversionFilter::convert(CT::ycbcrToPlanar420, CPUBuffer(4, 2, PixelType::u16c1), scratch);
         },
         errc::invalidInput,
         {test::error(std::string(kConvertSignature) +
                      "The conversion ConversionType::ycbcrToPlanar420 needs PixelType::u8c3 input but got: "
                      "PixelType::u16c1"),
          filterFailure("Invalid input")}},
        {"an f32c1 buffer for halves",
         [&] { return CPUConversionFilter::convert(CT::halfToFloat, CPUBuffer(4, 2, PixelType::f32c1), scratch); },
         errc::invalidInput,
         {test::error(std::string(kConvertSignature) +
                      "The conversion ConversionType::halfToFloat needs PixelType::f16c1 input but got: "
                      "PixelType::f32c1"),
          filterFailure("Invalid input")}},
        {"interleaved chroma beyond the buffer",
         [&] {
             return CPUConversionFilter::convert(CT::ycbcrInterleavedToYcbcr,
                                                 conversionView(small, 4, 4, PixelType::u8c1, CS::undefined), scratch);
         },
         errc::invalidInput,
         {test::error(std::string(kConvertSignature) +
                      "The conversion ConversionType::ycbcrInterleavedToYcbcr needs a luma plane and its interleaved "
                      "chroma, 4 x 4 pixels do not hold them"),
          filterFailure("Invalid input")}},
        {"type 0",
         [&] { return CPUConversionFilter::convert(CT::undefined, test::bufferOf(rgbPixels), scratch); },
         errc::notImplemented,
         {test::error(std::string(kConvertSignature) + "This conversion ConversionType::undefined is not implemented"),
          filterFailure("Not implemented")}},
        {"type 35",
         [&] { return CPUConversionFilter::convert(static_cast<CT>(35), test::bufferOf(rgbPixels), scratch); },
         errc::notImplemented,
         {test::error(std::string(kConvertSignature) + "This conversion " + quarn::toOstreamString(static_cast<CT>(35)) +
                      " is not implemented"),
          filterFailure("Not implemented")}},
        {"no second buffer",
         [&] {
             CPUBuffer buffer = test::bufferOf(rgbPixels, 1, CS::ycbcrJfif);
             return CPUConversionFilter::convertInline(CT::ycbcrJfifToHsv, buffer, nullptr);
         },
         errc::invalidInput,
         {filterFailure("Invalid input")}},
        {"convertTo the same space",
         [&] { return CPUConversionFilter::convertTo(CS::rgb, test::bufferOf(rgbPixels, 1, CS::rgb), scratch); },
         errc::notImplemented,
         {test::error(std::string(kConvertToSignature) + "Unsupported conversion: ColorSpaceType(3) -> ColorSpaceType(3)"),
          filterFailure("Not implemented")}},
        {"an odd planar size",
         [&] {
             // An odd width alone is enough for the refusal; the height of 4 would pass.
             return CPUConversionFilter::convert(CT::ycbcrToInterleavedNv16, CPUBuffer(5, 4, PixelType::u8c3), scratch);
         },
         errc::invalidInput,
         {test::error(std::string(kConvertSignature) +
                      "The conversion ConversionType::ycbcrToInterleavedNv16 needs an even width and height but got: "
                      "5 x 4"),
          filterFailure("Invalid input")}},
    };
    // These four types exist out of place only. Each call gets the right source space and a second
    // buffer, so nothing but the absent in-place form can refuse it. Only the first log line is
    // expected here, without the closing line of the other cases.
    for (CT type : {CT::rgbToHsv, CT::bgrToHsv, CT::hsvToRgb, CT::hsvToBgr}) {
        // The type is captured by value, because the loop variable is gone by the time the call
        // runs.
        cases.push_back({"no in-place form",
                         [type, &rgbPixels] {
                             CPUBuffer buffer = test::bufferOf(rgbPixels, 1, ConversionFilter::fromConversionType(type).first);
                             CPUBuffer second;
                             return CPUConversionFilter::convertInline(type, buffer, &second);
                         },
                         errc::notImplemented,
                         {test::error(std::string(kConvertInlineSignature) + "This conversion " +
                                      quarn::toOstreamString(type) + " is not implemented")}});
    }
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        FilterResult result;
        auto const lines = test::linesLoggedBy([&] { result = c.call(); });
        EXPECT_EQ(result.code, make_error_code(c.code));
        EXPECT_EQ(result.filter, nullptr);
        EXPECT_EQ(lines, c.lines);
    }
    SCOPED_TRACE("convertTo finds the conversion");
    CPUBuffer output;
    // convertTo picks the conversion from the input's colour space and the one asked for. This
    // pair has one; rgb to rgb, in the table above, counts as not implemented and is not treated
    // as a copy.
    ASSERT_TRUE(isSuccess(CPUConversionFilter::convertTo(CS::rgb, test::bufferOf(rgbPixels, 1, CS::ycbcrJfif), output)));
    EXPECT_EQ(output.colorSpace, CS::rgb);
}

// A by-copy conversion that fails leaves the caller's buffer as it was (pixels, colour space and
// frame index), whatever the second buffer holds.
TEST(CPUConversion, AFailedByCopyConversionLeavesTheBuffer) {
    // Four-byte pixels under the correct colour space, so the pixel type is the reason for the
    // refusal. The second buffer differs in size, type, space and frame index, so a trace of it in
    // the caller's buffer would show.
    cv::Mat const pixels = test::randomMat(4, 6, CV_8UC4, 2);
    CPUBuffer buffer = test::bufferOf(pixels, 7, CS::ycbcrJfif);
    CPUBuffer second = test::bufferOf(test::randomMat(2, 3, CV_8UC3, 3), 9, CS::hsv);
    FilterResult result;
    // The captured lines are dropped on purpose: the wording belongs to the refusal test, this one
    // looks only at the state left behind.
    test::linesLoggedBy([&] { result = CPUConversionFilter::convertInline(CT::ycbcrJfifToHsv, buffer, &second); });
    EXPECT_EQ(result.code, make_error_code(errc::invalidInput));
    // Checked first and fatally, since comparing the pixels makes sense only while the type is
    // unchanged.
    ASSERT_EQ(buffer.pixelType, PixelType::u8c4);
    EXPECT_TRUE(test::sameMat(test::matOf(buffer), pixels));
    EXPECT_EQ(buffer.colorSpace, CS::ycbcrJfif);
    EXPECT_EQ(buffer.getFrameIndex(), 7u);
}

// One conversion filter feeding one sink. A test sets the type, pushes a buffer into the filter's
// input pin and then looks at what the sink holds.
struct ConversionChain {
    ConversionChain()
        : filter(test::makeCpuFilter<CPUConversionFilter>("ConversionFilter")),
          sink(test::makeCpuFilter<CPUFakeSinkFilter>("FakeSinkFilter")) {
        // EXPECT and not ASSERT, since googletest's fatal checks cannot be used in a constructor.
        EXPECT_TRUE(filter->getOutputPin()->connect(*sink->getInputPin()));
        // The tests read what was delivered through getInlineData, and the in-place ones compare
        // its address with that of the buffer they sent.
        sink->setInline(true);
    }
    std::unique_ptr<CPUConversionFilter, FilterRelease> filter;
    std::unique_ptr<CPUFakeSinkFilter, FilterRelease> sink;
};

TEST(CPUConversionFilter, ConvertsInAChainOutOfPlaceAndInPlace) {
    cv::Mat const pixels = test::randomMat(6, 8, CV_8UC3, 2);
    {
        SCOPED_TRACE("out of place: the filter's output, with the input's frame index");
        ConversionChain chain;
        EXPECT_STREQ(chain.filter->getDescription(),
                     "A filter that will convert the input buffer to different color spaces");
        chain.filter->setConversionType(CT::ycbcr601ToRgb);
        CPUBuffer input = test::bufferOf(pixels, 7, CS::ycbcr601);
        ASSERT_TRUE(isSuccess(chain.filter->getInputPin()->receive(input)));
        auto const* output = dynamic_cast<CPUBuffer const*>(chain.sink->getInlineData());
        ASSERT_NE(output, nullptr);
        EXPECT_NE(output, &input);
        EXPECT_EQ(output->colorSpace, CS::rgb);
        EXPECT_EQ(output->getFrameIndex(), 7u);
    }
    {
        SCOPED_TRACE("in place: the buffer itself");
        ConversionChain chain;
        chain.filter->setConversionType(CT::ycbcr601ToRgb);
        chain.filter->setInline(true);
        CPUBuffer input = test::bufferOf(pixels, 7, CS::ycbcr601);
        CPUBuffer expected;
        // Computed before the frame is sent, because the in-place run overwrites the input.
        ASSERT_TRUE(isSuccess(CPUConversionFilter::convert(CT::ycbcr601ToRgb, input, expected)));
        ASSERT_TRUE(isSuccess(chain.filter->getInputPin()->receiveInline(input)));
        EXPECT_EQ(chain.sink->getInlineData(), &input);
        EXPECT_TRUE(test::sameMat(test::matOf(input), test::matOf(expected)));
    }
    for (CT type : {CT::ycbcrJfifToHsv, CT::rgbToYcbcrJfif, CT::ycbcrToPlanar420}) {
        SCOPED_TRACE(quarn::toOstreamString(type) + " in place only: each frame keeps its own index");
        ConversionChain chain;
        chain.filter->setConversionType(type);
        chain.filter->setInline(true);
        // Two frames pass through the same chain, because one frame could not show an index left
        // over from the frame before: with such a leftover the second would arrive with 7 and not
        // 8.
        for (std::uint64_t index : {7u, 8u}) {
            CPUBuffer input = test::bufferOf(pixels, index, ConversionFilter::fromConversionType(type).first);
            ASSERT_TRUE(isSuccess(chain.filter->getInputPin()->receiveInline(input)));
            ASSERT_EQ(chain.sink->getInlineData(), &input);
            EXPECT_EQ(input.getFrameIndex(), index);
        }
    }
    {
        SCOPED_TRACE("in place with a size-changing type: warned, the converted output goes out");
        ConversionChain chain;
        chain.filter->setConversionType(CT::rgbToBgra);
        chain.filter->setInline(true);
        CPUBuffer input = test::bufferOf(pixels, 7, CS::rgb);
        FilterResult result;
        auto const lines = test::linesLoggedBy([&] { result = chain.filter->getInputPin()->receiveInline(input); });
        ASSERT_TRUE(isSuccess(result));
        // Fatal, because the next check reads the first line. Only the level is compared; the
        // wording is covered by the test of convertInline.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, "warning");
        auto const* output = dynamic_cast<CPUBuffer const*>(chain.sink->getInlineData());
        ASSERT_NE(output, nullptr);
        EXPECT_NE(output, &input);
        EXPECT_EQ(output->pixelType, PixelType::u8c4);
        EXPECT_TRUE(test::sameMat(test::matOf(input), pixels)) << "the received buffer stays as it was";
    }
    {
        SCOPED_TRACE("a failing conversion comes back as the conversion gave it and delivers nothing");
        ConversionChain chain;
        chain.filter->setConversionType(CT::rgbToBgra);
        // A bgr buffer for a conversion from rgb. The null filter in the result shows that the
        // chain returns the conversion's result without adding itself, and the filter stays dirty.
        CPUBuffer input = test::bufferOf(pixels, 7, CS::bgr);
        FilterResult const result = chain.filter->getInputPin()->receive(input);
        EXPECT_EQ(result.code, make_error_code(errc::invalidInput));
        EXPECT_EQ(result.filter, nullptr);
        EXPECT_EQ(chain.sink->getInlineData(), nullptr);
        EXPECT_TRUE(chain.filter->isDirty());
    }
}

}  // namespace
}  // namespace quarn::filterChain
