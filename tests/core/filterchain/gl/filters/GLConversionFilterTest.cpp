// The GL conversion, black-and-white and endian-swap filters, against the CPU conversions.

#include <gtest/gtest.h>

#include <GLES3/gl3.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/CPUBufferView.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/gl/GLContextFactory.h"
#include "core/filterchain/cpu/colour/CPUBlackAndWhiteFilter.h"
#include "core/filterchain/cpu/colour/CPUConversionFilter.h"
#include "core/filterchain/cpu/utility/CPUEndianSwapFilter.h"
#include "core/filterchain/filters/FakeSinkFilter.h"
#include "core/filterchain/gl/Shader.h"
#include "core/filterchain/gl/filters/GLBlackAndWhiteFilter.h"
#include "core/filterchain/gl/filters/GLConversionFilter.h"
#include "core/filterchain/gl/filters/GLEndianSwapFilter.h"
#include "core/imageprocessing/ColorSpaceConverter.h"
#include "tests/support/GlFilterTestSupport.h"
#include "tests/support/MemberLayout.h"
#include "tests/support/PinGetters.h"

namespace quarn::filterChain {

// Each of the three filters owns the location of its sampler and holds it first; the conversion
// filter then the last frame's id (its HSV table follows), the other two their pins and then
// the last frame's id.
struct GLConversionFamilyLayoutTestAccess {
    static_assert(std::is_same_v<decltype(GLConversionFilter::inputLocation_), std::unique_ptr<std::int32_t>>);
    static_assert(std::is_same_v<decltype(GLBlackAndWhiteFilter::inputLocation_), std::unique_ptr<std::int32_t>>);
    static_assert(std::is_same_v<decltype(GLEndianSwapFilter::inputLocation_), std::unique_ptr<std::int32_t>>);

    static std::vector<quarn::test::MemberPlace> members(GLConversionFilter const& f) {
        return {quarn::test::memberPlace("uniform location", f.inputLocation_),
                quarn::test::memberPlace("last frame id", f.lastFrame_),
                quarn::test::memberPlace("HSV factors location", f.hsvFactorsLocation_),
                quarn::test::memberPlace("HSV factors", f.hsvFactors_)};
    }
    template <typename F>
    static std::vector<quarn::test::MemberPlace> members(F const& f) {
        return {quarn::test::memberPlace("uniform location", f.inputLocation_), quarn::test::memberPlace("input pin", f.input_),
                quarn::test::memberPlace("output pin", f.output_), quarn::test::memberPlace("last frame id", f.lastFrame_)};
    }
    static std::int32_t conversionLocation(GLConversionFilter const& f) { return *f.inputLocation_; }
};

namespace {

// The black and white and endian swap filters hold their pins as members but give them out by
// name only.
static_assert(!quarn::test::hasPinGetter<GLBlackAndWhiteFilter>);
static_assert(!quarn::test::hasPinGetter<GLEndianSwapFilter>);

TEST(GLConversionFamilyLayout, TheOwnedLocationComesFirstInEachFilter) {
    GLConversionFilter const conversion;
    GLBlackAndWhiteFilter const blackAndWhite;
    GLEndianSwapFilter const endianSwap;
    EXPECT_TRUE(quarn::test::inDeclaredOrder(GLConversionFamilyLayoutTestAccess::members(conversion)));
    EXPECT_TRUE(quarn::test::inDeclaredOrder(GLConversionFamilyLayoutTestAccess::members(blackAndWhite)));
    EXPECT_TRUE(quarn::test::inDeclaredOrder(GLConversionFamilyLayoutTestAccess::members(endianSwap)));
    EXPECT_EQ(GLConversionFamilyLayoutTestAccess::conversionLocation(conversion), 0);
}

using test::DeliveredOutput;
using test::glBufferOf;
using test::matNear;
using test::readBack;

// 64 × 48 pixels whose channels are corner and middle values (half of them) or random bytes.
cv::Mat conversionFixture(int channels) {
    static constexpr std::uint8_t corners[] = {0, 1, 2, 15, 16, 17, 64, 127, 128, 129, 192, 235, 240, 253, 254, 255};
    cv::Mat image(48, 64, CV_8UC(channels));
    cv::RNG random(4412);
    for (int y = 0; y < image.rows; ++y) {
        auto* row = image.ptr<std::uint8_t>(y);
        for (int i = 0; i < image.cols * channels; ++i) {
            row[i] = y < image.rows / 2 ? corners[random.uniform(0, 16)] : static_cast<std::uint8_t>(random.uniform(0, 256));
        }
    }
    return image;
}

FilterResult sendToConversion(Filter& filter, Object const& object) {
    return static_cast<InputPin*>(filter.getPin("input"))->receive(object);
}

class GLConversionFilterTest : public test::GlFilterTest {};

// The colour formulas in double precision, as code values (0 … 255, clamped as the 8-bit target
// clamps), for bytes in the source colour space.
std::array<double, 3> jfifToRgb(double y, double cb, double cr) {
    return {y + 1.402 * (cr - 0.5), y - 0.34414 * (cb - 0.5) - 0.71414 * (cr - 0.5), y + 1.772 * (cb - 0.5)};
}

std::array<double, 3> studioToRgb(double y, double cb, double cr) {
    double const luma = (y - 0.0625) * 1.164;
    return {luma + 1.596 * (cr - 0.5), luma - 0.391 * (cb - 0.5) - 0.813 * (cr - 0.5), luma + 2.018 * (cb - 0.5)};
}

std::array<double, 3> rgbToJfif(double r, double g, double b) {
    r *= 256.0;
    g *= 256.0;
    b *= 256.0;
    return {(77 * r + 150 * g + 29 * b + 16) / 65536, (-43 * r - 85 * g + 128 * b + 128 + 32768) / 65536,
            (128 * r - 107 * g - 21 * b + 128 + 32768) / 65536};
}

// Through the RGB held to 0 … 1: a triple outside the RGB cube takes the HSV of the colour shown.
std::array<double, 3> jfifToHsv(double y, double cb, double cr) {
    auto const [red, green, blue] = jfifToRgb(y, cb, cr);
    double const r = std::clamp(red, 0.0, 1.0);
    double const g = std::clamp(green, 0.0, 1.0);
    double const b = std::clamp(blue, 0.0, 1.0);
    double const k[4] = {0.0, -1.0 / 3.0, 2.0 / 3.0, -1.0};
    std::array<double, 4> const p = b <= g ? std::array<double, 4>{g, b, k[0], k[1]} : std::array<double, 4>{b, g, k[3], k[2]};
    std::array<double, 4> const q =
        p[0] <= r ? std::array<double, 4>{r, p[1], p[2], p[0]} : std::array<double, 4>{p[0], p[1], p[3], r};
    double const d = q[0] - std::min(q[3], q[1]);
    double const e = 1.0e-10;
    return {std::abs(q[2] + (q[3] - q[1]) / (6.0 * d + e)), d / (q[0] + e), q[0]};
}

std::array<double, 3> rgbToJfifClamped(double r, double g, double b) {
    return {0.299 * r + 0.587 * g + 0.114 * b, -0.1687 * r - 0.3313 * g + 0.5 * b + 0.5,
            0.5 * r - 0.4187 * g - 0.0813 * b + 0.5};
}

// The formula's result for every pixel of an 8-bit image, as code values in double.
cv::Mat byFormula(cv::Mat const& input, int outChannels,
                  std::function<std::array<double, 4>(double, double, double)> const& pixel) {
    cv::Mat out(input.rows, input.cols, CV_64FC(outChannels));
    for (int y = 0; y < input.rows; ++y) {
        for (int x = 0; x < input.cols; ++x) {
            std::uint8_t const* p = input.ptr<std::uint8_t>(y) + x * input.channels();
            auto const values = pixel(p[0] / 255.0, p[1] / 255.0, p[2] / 255.0);
            for (int c = 0; c < outChannels; ++c) {
                out.ptr<double>(y)[x * outChannels + c] = std::clamp(values[c], 0.0, 1.0) * 255.0;
            }
        }
    }
    return out;
}

cv::Mat asDouble(cv::Mat const& image) {
    cv::Mat out;
    image.convertTo(out, CV_64F);
    return out;
}

// Every colour type gives its formula's value within one code value (the conversions compute
// in medium precision, which can move a value across a rounding boundary); white (255, 255,
// 255) gives luma 255.
TEST_F(GLConversionFilterTest, ColourTypesGiveTheirFormulasRoundedToTheNearestCodeValue) {
    auto ordered = [](std::array<double, 3> (*f)(double, double, double), bool reversed, bool alpha) {
        return [=](double a, double b, double c) {
            auto const v = f(a, b, c);
            return reversed ? std::array<double, 4>{v[2], v[1], v[0], alpha ? 1.0 : 0.0}
                            : std::array<double, 4>{v[0], v[1], v[2], alpha ? 1.0 : 0.0};
        };
    };
    struct Case {
        ConversionType type;
        int inChannels;
        int outChannels;
        ColorSpaceType outSpace;
        std::function<std::array<double, 4>(double, double, double)> pixel;
    };
    auto const same = [](double a, double b, double c) { return std::array<double, 3>{a, b, c}; };
    Case const cases[] = {
        {ConversionType::ycbcrJfifToBgra, 3, 4, ColorSpaceType::bgra, ordered(jfifToRgb, true, true)},
        {ConversionType::ycbcr601ToBgra, 3, 4, ColorSpaceType::bgra, ordered(studioToRgb, true, true)},
        {ConversionType::rgbToBgra, 3, 4, ColorSpaceType::bgra, ordered(same, true, true)},
        {ConversionType::rgbToRgba, 3, 4, ColorSpaceType::rgba, ordered(same, false, true)},
        {ConversionType::ycbcrJfifToRgb, 3, 3, ColorSpaceType::rgb, ordered(jfifToRgb, false, false)},
        {ConversionType::ycbcr601ToRgb, 3, 3, ColorSpaceType::rgb, ordered(studioToRgb, false, false)},
        {ConversionType::ycbcrJfifToBgr, 3, 3, ColorSpaceType::bgr, ordered(jfifToRgb, true, false)},
        {ConversionType::ycbcr601ToBgr, 3, 3, ColorSpaceType::bgr, ordered(studioToRgb, true, false)},
        {ConversionType::ycbcrJfifToRgba, 3, 4, ColorSpaceType::rgba, ordered(jfifToRgb, false, true)},
        {ConversionType::ycbcr601ToRgba, 3, 4, ColorSpaceType::rgba, ordered(studioToRgb, false, true)},
        {ConversionType::ycbcrJfifToHsv, 3, 3, ColorSpaceType::hsv, ordered(jfifToHsv, false, false)},
        {ConversionType::rgbToYcbcrJfif, 3, 3, ColorSpaceType::ycbcrJfif, ordered(rgbToJfif, false, false)},
        {ConversionType::rgbaToYcbcrJfif, 4, 3, ColorSpaceType::ycbcrJfif, ordered(rgbToJfif, false, false)},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        GLConversionFilter filter;
        filter.setGLContext(context);
        filter.setConversionType(c.type);
        DeliveredOutput delivered(*static_cast<OutputPin*>(filter.getPin("output")));
        cv::Mat image = conversionFixture(c.inChannels);
        image.at<cv::Vec3b>(0, 0) = cv::Vec3b(255, 255, 255);
        if (c.inChannels == 4) image.at<cv::Vec4b>(0, 0) = cv::Vec4b(255, 255, 255, 0);
        auto input = glBufferOf(image, context, ConversionFilter::fromConversionType(c.type).first);
        ASSERT_TRUE(isSuccess(sendToConversion(filter, *input)));
        ASSERT_NE(delivered.last(), nullptr);
        EXPECT_EQ(delivered.last()->colorSpace, c.outSpace);
        EXPECT_TRUE(matNear(asDouble(readBack(*delivered.last())), byFormula(image, c.outChannels, c.pixel), 1.0));
    }
}

cv::Mat convertOnGl(std::shared_ptr<GLContext> const& context, ConversionType type, cv::Mat const& image,
                    ColorSpaceType space) {
    GLConversionFilter filter;
    filter.setGLContext(context);
    filter.setConversionType(type);
    DeliveredOutput delivered(*static_cast<OutputPin*>(filter.getPin("output")));
    auto input = glBufferOf(image, context, space);
    EXPECT_TRUE(isSuccess(sendToConversion(filter, *input)));
    return delivered.last() != nullptr ? readBack(*delivered.last()) : cv::Mat();
}

// 64 × 48 16-bit counts: the corners of the range and of its bytes (half the rows), the rest random.
cv::Mat countsFixture() {
    static constexpr std::uint16_t corners[] = {0,     1,     2,     127,   128,   255,   256,   257,
                                                4095,  32767, 32768, 40000, 65279, 65280, 65534, 65535};
    cv::Mat image(48, 64, CV_16UC1);
    cv::RNG random(4413);
    for (int y = 0; y < image.rows; ++y) {
        for (int x = 0; x < image.cols; ++x) {
            image.at<std::uint16_t>(y, x) = y < image.rows / 2 ? corners[random.uniform(0, 16)]
                                                               : static_cast<std::uint16_t>(random.uniform(0, 65536));
        }
    }
    return image;
}

// 64 × 48 floats: halves, values around and beyond the 16-bit range, NaN and infinity (half
// the rows), the rest random over −100 … 70,000.
cv::Mat floatsFixture() {
    float const corners[] = {-5.0f,    -0.5f,    0.0f,     0.49f,    0.5f,     1.5f,
                             12.5f,    12.9f,    255.5f,   32767.5f, 65534.5f, 65535.0f,
                             65535.6f, 1e5f,     std::numeric_limits<float>::quiet_NaN(),
                             std::numeric_limits<float>::infinity()};
    cv::Mat image(48, 64, CV_32FC1);
    cv::RNG random(4414);
    for (int y = 0; y < image.rows; ++y) {
        for (int x = 0; x < image.cols; ++x) {
            image.at<float>(y, x) = y < image.rows / 2 ? corners[random.uniform(0, 16)]
                                                       : static_cast<float>(random.uniform(-100.0, 70000.0));
        }
    }
    return image;
}

// What CPUConversionFilter makes of the image in the given colour space.
cv::Mat convertOnCpu(ConversionType type, cv::Mat const& image, ColorSpaceType space) {
    CPUBufferView input(image);
    input.colorSpace = space;
    CPUBuffer output;
    EXPECT_TRUE(isSuccess(CPUConversionFilter::convert(type, input, output)));
    return readBack(output);
}

// Every type with a GL form on the same inputs as CPUConversionFilter. The CPU conversion
// computes the colours in integer steps (floors of fixed-point sums, chroma factors such as
// 1.40625 and 1.765625, luma weights summing to 255 of 256): JFIF to RGB lies up to four code
// values from it, BT.601 three, RGB to YCbCr two. The HSV conversions are compared
// with the CPU conversion only in the test below them (its out-of-gamut colours are clamped
// before the hue is taken, the formula's are not).
TEST_F(GLConversionFilterTest, EveryGlTypeLiesWithinTheFormulasDifferenceOfTheCpuConversionFilter) {
    struct Case {
        ConversionType type;
        cv::Mat image;
        double tolerance;
    };
    Case const cases[] = {
        {ConversionType::ycbcrJfifToBgra, conversionFixture(3), 4},
        {ConversionType::ycbcr601ToBgra, conversionFixture(3), 3},
        {ConversionType::rgbToBgra, conversionFixture(3), 0},
        {ConversionType::rgbToRgba, conversionFixture(3), 0},
        {ConversionType::ycbcrJfifToRgb, conversionFixture(3), 4},
        {ConversionType::ycbcr601ToRgb, conversionFixture(3), 3},
        {ConversionType::ycbcrJfifToBgr, conversionFixture(3), 4},
        {ConversionType::ycbcr601ToBgr, conversionFixture(3), 3},
        {ConversionType::ycbcrJfifToRgba, conversionFixture(3), 4},
        {ConversionType::ycbcr601ToRgba, conversionFixture(3), 3},
        {ConversionType::ushortToFloat, countsFixture(), 0},
        {ConversionType::floatToUshort, floatsFixture(), 0},
        {ConversionType::rgbToYcbcrJfif, conversionFixture(3), 2},
        {ConversionType::rgbaToYcbcrJfif, conversionFixture(4), 2},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(::testing::Message() << "conversion type " << static_cast<int>(c.type));
        ColorSpaceType const space = ConversionFilter::fromConversionType(c.type).first;
        cv::Mat const onGl = convertOnGl(context, c.type, c.image, space);
        cv::Mat onCpu = convertOnCpu(c.type, c.image, space);
        if (c.type == ConversionType::rgbToRgba) {
            // The GL form writes an opaque alpha where the CPU conversion writes 15.
            cv::Mat channels[4];
            cv::split(onCpu, channels);
            channels[3].setTo(255);
            cv::merge(channels, 4, onCpu);
        }
        EXPECT_TRUE(matNear(onGl, onCpu, c.tolerance));
    }
}

// HSV to YCbCr on ES 3 takes the CPU conversion's RGB bytes (OpenCV's HSV to RGB as its vector
// code computes it: fused products, truncated bytes; it runs on whole blocks of a row, as here)
// and the luma and chroma weights 0.299, 0.587, 0.114 … from them, for every pair of first and
// second bytes with 16 third bytes 0, 17, … 255 (1024 × 1024 pixels).
TEST_F(GLConversionFilterTest, HsvToYcbcrTakesTheCpuRgbBytesForEveryHueAndSaturation) {
    cv::Mat triples(1024, 1024, CV_8UC3);
    auto* bytes = triples.ptr<std::uint8_t>();
    for (int i = 0; i < 1024 * 1024; ++i) {
        bytes[3 * i] = static_cast<std::uint8_t>(i >> 12);
        bytes[3 * i + 1] = static_cast<std::uint8_t>(i >> 4);
        bytes[3 * i + 2] = static_cast<std::uint8_t>(17 * (i & 15));
    }
    cv::Mat rgb(triples.size(), CV_8UC3);
    imageProcessing::ColorSpaceConverter::HSVToRGB(triples.data, static_cast<int>(triples.step), rgb.data,
                                                   static_cast<int>(rgb.step), triples.cols, triples.rows);
    cv::Mat const expected = byFormula(rgb, 3, [](double r, double g, double b) {
        auto const v = rgbToJfifClamped(r, g, b);
        return std::array<double, 4>{v[0], v[1], v[2], 0.0};
    });
    cv::Mat const onGl = convertOnGl(context, ConversionType::hsvToYcbcrJfif, triples, ColorSpaceType::hsv);
    EXPECT_TRUE(matNear(asDouble(onGl), expected, 0.52));
}

// Run in place, the JFIF forms give what a copying run gives.
TEST_F(GLConversionFilterTest, InPlaceRunsConvertAsCopyingRuns) {
    cv::Mat const image = conversionFixture(3);
    for (ConversionType type : {ConversionType::ycbcrJfifToRgb, ConversionType::ycbcrJfifToBgr}) {
        SCOPED_TRACE(::testing::Message() << "conversion type " << static_cast<int>(type));
        GLConversionFilter filter;
        filter.setGLContext(context);
        filter.setConversionType(type);
        filter.setInline(true);
        DeliveredOutput delivered(*static_cast<OutputPin*>(filter.getPin("output")));
        auto input = glBufferOf(image, context, ColorSpaceType::ycbcrJfif);
        ASSERT_TRUE(isSuccess(static_cast<InputPin*>(filter.getPin("input"))->receiveInline(*input)));
        ASSERT_NE(delivered.last(), nullptr);
        EXPECT_TRUE(matNear(readBack(*delivered.last()), convertOnGl(context, type, image, ColorSpaceType::ycbcrJfif), 0));
    }
}

TEST_F(GLConversionFilterTest, JfifAgreesWithOpenCvAndHsvRoundTrips) {
    cv::Mat const ycbcr = conversionFixture(3);
    std::vector<cv::Mat> planes;
    cv::split(ycbcr, planes);
    std::swap(planes[1], planes[2]);  // Y, Cr, Cb
    cv::Mat openCvInput;
    cv::merge(planes, openCvInput);
    cv::Mat expected;
    cv::cvtColor(openCvInput, expected, cv::COLOR_YCrCb2RGB);
    EXPECT_TRUE(matNear(convertOnGl(context, ConversionType::ycbcrJfifToRgb, ycbcr, ColorSpaceType::ycbcrJfif),
                        expected, 3));

    cv::Mat const hsv = convertOnGl(context, ConversionType::ycbcrJfifToHsv, ycbcr, ColorSpaceType::ycbcrJfif);
    cv::Mat const back = convertOnGl(context, ConversionType::hsvToYcbcrJfif, hsv, ColorSpaceType::hsv);

    // YCbCr -> HSV -> YCbCr, on the pixels whose RGB form is not clipped (only those can
    // come back). The 8-bit hue holds 1/255 of a turn, which alone moves a saturated colour
    // by up to three code values, and the RGB bytes between the steps round twice; five is
    // the bound.
    cv::Mat inGamut;
    cv::Mat const rgb = convertOnGl(context, ConversionType::ycbcrJfifToRgb, ycbcr, ColorSpaceType::ycbcrJfif);
    cv::Mat const reencoded = convertOnGl(context, ConversionType::rgbToYcbcrJfif, rgb, ColorSpaceType::rgb);
    cv::Mat difference;
    cv::absdiff(reencoded, ycbcr, difference);
    cv::inRange(difference, cv::Scalar(0, 0, 0), cv::Scalar(2, 2, 2), inGamut);
    ASSERT_GT(cv::countNonZero(inGamut), 100);
    cv::Mat backInGamut, ycbcrInGamut;
    back.copyTo(backInGamut, inGamut);
    ycbcr.copyTo(ycbcrInGamut, inGamut);
    EXPECT_TRUE(matNear(backInGamut, ycbcrInGamut, 5));
}

TEST_F(GLConversionFilterTest, NumericConversionsRoundAndSaturateAsTheCpuConversion) {
    cv::Mat const counts = (cv::Mat_<std::uint16_t>(1, 4) << 0, 1, 40000, 65535);
    cv::Mat const floats = convertOnGl(context, ConversionType::ushortToFloat, counts, ColorSpaceType::undefined);
    cv::Mat expectedFloats;
    counts.convertTo(expectedFloats, CV_32F);
    EXPECT_TRUE(matNear(floats, expectedFloats, 0));

    float const nan = std::numeric_limits<float>::quiet_NaN();
    float const infinity = std::numeric_limits<float>::infinity();
    cv::Mat const values = (cv::Mat_<float>(1, 8) << 12.9f, 12.5f, 13.5f, -5.0f, 1e5f, nan, infinity, -infinity);
    cv::Mat const expected = (cv::Mat_<std::uint16_t>(1, 8) << 13, 12, 14, 0, 65535, 0, 65535, 0);
    EXPECT_TRUE(matNear(convertOnGl(context, ConversionType::floatToUshort, values, ColorSpaceType::undefined),
                        expected, 0));
}

TEST_F(GLConversionFilterTest, RefusesWrongColourSpacesWrongPixelTypesAndTypesWithoutAGlForm) {
    struct Case {
        ConversionType type;
        cv::Mat image;
        ColorSpaceType space;
        errc expected;
    };
    Case const cases[] = {
        {ConversionType::ycbcrJfifToRgb, conversionFixture(3), ColorSpaceType::rgb, errc::invalidInput},
        {ConversionType::ycbcrJfifToRgb, countsFixture(), ColorSpaceType::ycbcrJfif, errc::invalidInput},
        {ConversionType::ushortToFloat, conversionFixture(3), ColorSpaceType::undefined, errc::invalidInput},
        {ConversionType::floatToUshort, countsFixture(), ColorSpaceType::undefined, errc::invalidInput},
        {ConversionType::bgraToRgb, conversionFixture(4), ColorSpaceType::bgra, errc::notImplemented},
        {ConversionType::undefined, conversionFixture(3), ColorSpaceType::rgb, errc::notImplemented},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        GLConversionFilter filter;
        filter.setGLContext(context);
        filter.setConversionType(c.type);
        DeliveredOutput delivered(*static_cast<OutputPin*>(filter.getPin("output")));
        auto input = glBufferOf(c.image, context, c.space);
        for (int frame = 0; frame < 2; ++frame) {
            EXPECT_EQ(sendToConversion(filter, *input).code, make_error_code(c.expected));
        }
        EXPECT_EQ(delivered.count(), 0);
    }
}

// The colour programs read the first three channels of a three- or four-channel image alike.
TEST_F(GLConversionFilterTest, ColourTypesConvertThreeAndFourChannelInputsAlike) {
    cv::Mat const four = conversionFixture(4);
    cv::Mat three;
    cv::cvtColor(four, three, cv::COLOR_BGRA2BGR);
    struct Case {
        ConversionType type;
        ColorSpaceType space;
    };
    Case const cases[] = {
        {ConversionType::rgbToBgra, ColorSpaceType::rgb},
        {ConversionType::rgbToRgba, ColorSpaceType::rgb},
        {ConversionType::ycbcrJfifToRgb, ColorSpaceType::ycbcrJfif},
        {ConversionType::ycbcr601ToBgra, ColorSpaceType::ycbcr601},
        {ConversionType::rgbaToYcbcrJfif, ColorSpaceType::rgba},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        cv::Mat const ofFour = convertOnGl(context, c.type, four, c.space);
        cv::Mat const ofThree = convertOnGl(context, c.type, three, c.space);
        ASSERT_FALSE(ofFour.empty());
        EXPECT_TRUE(matNear(ofFour, ofThree, 0));
    }
}

// An empty input is refused as invalid before the type is looked at.
TEST_F(GLConversionFilterTest, AnEmptyInputIsInvalidForEveryType) {
    for (ConversionType const type : {ConversionType::undefined, ConversionType::bgraToRgb,
                                      ConversionType::ycbcrJfifToRgb, ConversionType::ushortToFloat}) {
        SCOPED_TRACE(static_cast<int>(type));
        GLConversionFilter filter;
        filter.setGLContext(context);
        filter.setConversionType(type);
        DeliveredOutput delivered(*static_cast<OutputPin*>(filter.getPin("output")));
        GLBuffer empty(context);
        EXPECT_EQ(sendToConversion(filter, empty).code, make_error_code(errc::invalidInput));
        EXPECT_EQ(delivered.count(), 0);
    }
}

// With no context to be had, a frame the filter cannot convert (empty, of a type the pin does
// not take, or of a type the conversion does not read) is refused for the frame (errc 2), and a
// host frame it could convert (no context of its own to adopt) for the context (errc 13);
// nothing is delivered.
TEST_F(GLConversionFilterTest, AFrameItCannotConvertIsRefusedBeforeAContextIsLookedFor) {
    // Host frames: none brings a context the filter could adopt.
    cv::Mat const colourImage = conversionFixture(3);
    cv::Mat const greyImage(4, 6, CV_8UC1, cv::Scalar(9));
    cv::Mat const countsImage = countsFixture();
    CPUBufferView colour(colourImage);
    colour.colorSpace = ColorSpaceType::rgb;
    CPUBufferView const grey(greyImage);
    CPUBufferView const counts(countsImage);
    CPUBuffer const empty;
    struct RefusedContexts {
        RefusedContexts() { detail::setRefuseContextsForTesting(true); }
        ~RefusedContexts() { detail::setRefuseContextsForTesting(false); }
    } const refused;
    GLConversionFilter filter;
    filter.setConversionType(ConversionType::ushortToFloat);
    DeliveredOutput delivered(*static_cast<OutputPin*>(filter.getPin("output")));
    EXPECT_EQ(sendToConversion(filter, colour).code, make_error_code(errc::invalidInput));
    EXPECT_EQ(sendToConversion(filter, grey).code, make_error_code(errc::invalidInput));
    EXPECT_EQ(sendToConversion(filter, empty).code, make_error_code(errc::invalidInput));
    EXPECT_EQ(sendToConversion(filter, counts).code, make_error_code(errc::noOpenGlContext));
    EXPECT_EQ(delivered.count(), 0);
}

// Called directly, createResultBuffer gives the output the type's pixel type and colour space;
// the numeric types leave the colour space as it was, and a type without a GL form creates nothing.
TEST_F(GLConversionFilterTest, ResultBufferTakesTheTypesPixelTypeAndColourSpace) {
    struct Case {
        ConversionType type;
        bool created;
        PixelType pixelType;
        ColorSpaceType space;
    };
    Case const cases[] = {
        {ConversionType::ycbcrJfifToBgra, true, PixelType::u8c4, ColorSpaceType::bgra},
        {ConversionType::ushortToFloat, true, PixelType::f32c1, ColorSpaceType::bgra},
        {ConversionType::hsvToYcbcrJfif, true, PixelType::u8c3, ColorSpaceType::ycbcrJfif},
        {ConversionType::floatToUshort, true, PixelType::u16c1, ColorSpaceType::ycbcrJfif},
        {ConversionType::ycbcrJfifToHsv, true, PixelType::u8c3, ColorSpaceType::hsv},
        {ConversionType::bgraToRgb, false, PixelType::u8c3, ColorSpaceType::hsv},
        {ConversionType::rgbaToYcbcrJfif, true, PixelType::u8c3, ColorSpaceType::ycbcrJfif},
        {ConversionType::rgbToRgba, true, PixelType::u8c4, ColorSpaceType::rgba},
    };
    GLConversionFilter filter;
    filter.setGLContext(context);
    for (Case const& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        filter.setConversionType(c.type);
        EXPECT_EQ(filter.createResultBuffer(6, 4), c.created);
        GLBuffer const& output = filter.getOutputBuffer();
        EXPECT_EQ(output.width, 6);
        EXPECT_EQ(output.height, 4);
        EXPECT_EQ(output.pixelType, c.pixelType);
        EXPECT_EQ(output.colorSpace, c.space);
    }
}

TEST_F(GLConversionFilterTest, UnchangedTypeNeitherDirtiesNorRecompiles) {
    GLConversionFilter filter;
    filter.setConversionType(ConversionType::rgbToRgba);
    filter.setDirty(false);
    filter.setConversionType(ConversionType::rgbToRgba);
    EXPECT_FALSE(filter.isDirty());
    filter.setParameter(Parameter::fromEnum("conversionType", ConversionType::rgbToBgra));
    EXPECT_TRUE(filter.isDirty());
    EXPECT_EQ(filter.getConversionType(), ConversionType::rgbToBgra);
}

// ---- black and white, endian swap ----

// What the CPU filter delivers for the image (one run through its "input" pin).
template <typename CpuFilter>
cv::Mat cpuFilterResult(cv::Mat const& image, ColorSpaceType space = ColorSpaceType::undefined) {
    FakeSinkFilter sink(DeviceType::cpu);
    CpuFilter filter;
    EXPECT_TRUE(dynamic_cast<OutputPin&>(*filter.getPin("output")).connect(*sink.getInputPin()));
    CPUBuffer input;
    EXPECT_TRUE(input.upload(image));
    input.colorSpace = space;
    input.updateTimeStamp();
    EXPECT_TRUE(isSuccess(static_cast<InputPin*>(filter.getPin("input"))->receive(input)));
    Object const* delivered = sink.getInlineData() != nullptr ? sink.getInlineData() : sink.getData();
    auto const* buffer = dynamic_cast<Buffer const*>(delivered);
    return buffer != nullptr ? readBack(*buffer) : cv::Mat();
}

// The image with its luma kept and both chroma channels at 128.
cv::Mat neutralChroma(cv::Mat const& image) {
    std::vector<cv::Mat> planes;
    cv::split(image, planes);
    planes[1].setTo(128);
    planes[2].setTo(128);
    cv::Mat grey;
    cv::merge(planes, grey);
    return grey;
}

TEST_F(GLConversionFilterTest, BlackAndWhiteKeepsLumaAndColourSpace) {
    GLBlackAndWhiteFilter filter;
    filter.setGLContext(context);
    DeliveredOutput delivered(*static_cast<OutputPin*>(filter.getPin("output")));
    cv::Mat const image = conversionFixture(3);
    auto input = glBufferOf(image, context, ColorSpaceType::ycbcr601);
    ASSERT_TRUE(isSuccess(sendToConversion(filter, *input)));
    ASSERT_NE(delivered.last(), nullptr);
    EXPECT_EQ(delivered.last()->colorSpace, ColorSpaceType::ycbcr601);
    EXPECT_TRUE(matNear(readBack(*delivered.last()), neutralChroma(image), 0));
    EXPECT_TRUE(matNear(readBack(*delivered.last()), cpuFilterResult<CPUBlackAndWhiteFilter>(image, ColorSpaceType::ycbcr601), 0));
}

TEST_F(GLConversionFilterTest, EndianSwapSwapsEverySixteenBitValue) {
    GLEndianSwapFilter filter;
    filter.setGLContext(context);
    DeliveredOutput delivered(*static_cast<OutputPin*>(filter.getPin("output")));
    cv::Mat values(256, 256, CV_16UC1);
    for (int i = 0; i < 65536; ++i) values.at<std::uint16_t>(i / 256, i % 256) = static_cast<std::uint16_t>(i);
    auto input = glBufferOf(values, context);
    ASSERT_TRUE(isSuccess(sendToConversion(filter, *input)));
    cv::Mat expected(256, 256, CV_16UC1);
    for (int i = 0; i < 65536; ++i) {
        expected.at<std::uint16_t>(i / 256, i % 256) = static_cast<std::uint16_t>(((i & 0xFF) << 8) | (i >> 8));
    }
    EXPECT_TRUE(matNear(readBack(*delivered.last()), expected, 0));
    EXPECT_EQ(expected.at<std::uint16_t>(0x12, 0x34), 0x3412);
    EXPECT_TRUE(matNear(readBack(*delivered.last()), cpuFilterResult<CPUEndianSwapFilter>(values), 0));
}

// Black and white and the endian swap set their input sampler themselves, right after
// preProcessing while their program is new (the program keeps the value); setOpenGLParameters
// sets nothing. A dirty filter's next frame draws from the kept value.
TEST_F(GLConversionFilterTest, BlackAndWhiteAndEndianSwapSetTheirSamplerAfterPreProcessing) {
    cv::Mat const colour = conversionFixture(3);
    cv::Mat counts(8, 8, CV_16UC1, cv::Scalar(0x1234));
    cv::Mat swapped(8, 8, CV_16UC1, cv::Scalar(0x3412));
    GLBlackAndWhiteFilter blackAndWhite;
    GLEndianSwapFilter swap;
    cv::Mat const grey = neutralChroma(colour);
    struct Case {
        char const* label;
        GLFilter& filter;
        OutputPin& output;
        cv::Mat input;
        cv::Mat expected;
    };
    for (Case const& c : {Case{"black and white", blackAndWhite, *static_cast<OutputPin*>(blackAndWhite.getPin("output")), colour, grey},
                          Case{"endian swap", swap, *static_cast<OutputPin*>(swap.getPin("output")), counts, swapped}}) {
        SCOPED_TRACE(c.label);
        c.filter.setGLContext(context);
        DeliveredOutput delivered(c.output);
        auto input = glBufferOf(c.input, context, ColorSpaceType::ycbcr601);
        test::CurrentContext const current(*context);
        ASSERT_TRUE(c.filter.compileShaders());
        GLuint const program = c.filter.getShader()->getProgram();
        GLint const location = glGetUniformLocation(program, "s_inputImage");
        ASSERT_GE(location, 0);
        glUseProgram(program);
        glUniform1i(location, 0);
        c.filter.setDirty(true);
        c.filter.setOpenGLParameters();
        GLint unit = -1;
        glGetUniformiv(program, location, &unit);
        EXPECT_EQ(unit, 0);
        glUseProgram(0);

        for (int frame = 0; frame < 2; ++frame) {
            SCOPED_TRACE(frame);
            c.filter.setDirty(true);
            ASSERT_TRUE(isSuccess(sendToConversion(c.filter, *input)));
            glGetUniformiv(program, location, &unit);
            EXPECT_EQ(unit, 1);
            EXPECT_TRUE(matNear(readBack(*delivered.last()), c.expected, 0));
        }
    }
}

}  // namespace
}  // namespace quarn::filterChain
