// The CPU endian swap and normalization filters.

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/cpu/colour/CPUNormalizationFilter.h"
#include "core/filterchain/cpu/utility/CPUEndianSwapFilter.h"
#include "tests/core/filterchain/cpu/CPUFilterFixtures.h"
#include "tests/core/filterchain/cpu/SinkRig.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MemberLayout.h"

namespace quarn::filterChain {

// The normalization filter's own members, in the order it declares them, one after the other:
// no pin pointer among them, the result is delivered on the pin named "output".
struct CPUNormalizationFilterLayout {
    // The list order is the expected declaration order; KeepsItsMembersInTheirOrder hands it to
    // inDeclaredOrder, so a member moved in the filter has to be moved here too.
    static std::vector<quarn::test::MemberPlace> members(CPUNormalizationFilter const& f) {
        using quarn::test::memberPlace;
        return {memberPlace("previous frame", f.previousFrame_), memberPlace("float buffer", f.floatBuffer_),
                memberPlace("output buffer", f.outputBuffer_)};
    }
};

namespace {

using test::bufferOf;
using test::matOf;
using test::randomMat;
using test::sameMat;
using test::SinkRig;

// A CPU buffer of the given pixel type holding a copy of the matrix's rows.
CPUBuffer pixelFiltersBuffer(cv::Mat const& matrix, PixelType type, std::uint64_t frameIndex) {
    CPUBuffer buffer;
    // A function that returns a value can't use ASSERT_TRUE, so a failed create is recorded and
    // the function carries on.
    EXPECT_TRUE(buffer.create(matrix.cols, matrix.rows, type, {}));
    // Copying row by row lets the two strides differ. The length counts pixels only: 47 columns of
    // CV_16UC1 are 94 bytes. The pixel type has to match the matrix's element size, as nothing
    // here checks it.
    for (int y = 0; y < matrix.rows; ++y) std::memcpy(buffer.getData(0, y), matrix.ptr(y), matrix.cols * matrix.elemSize());
    buffer.updateTimeStamp();
    buffer.setFrameIndex(frameIndex);
    return buffer;
}

TEST(CPUEndianSwapFilter, SwapsBytesAndTwiceGivesTheInputBack) {
    // The rig called first feeds second for the round trip, while single runs alone, first copying
    // and later in place.
    SinkRig<CPUEndianSwapFilter> first("EndianSwapFilter");
    auto second = test::makeCpuFilter<CPUEndianSwapFilter>("EndianSwapFilter");
    SinkRig<CPUEndianSwapFilter> single("EndianSwapFilter");

    cv::Mat source = randomMat(33, 71, CV_16UC1, 12);
    // A fixed value checks the swap against a literal, independently of the shift formula used for
    // the remaining pixels.
    source.at<std::uint16_t>(0, 0) = 0x1234;
    CPUBuffer const input = bufferOf(source, 4);
    CPUBuffer const* swapped = single.run(input);
    ASSERT_NE(swapped, nullptr);
    EXPECT_EQ(matOf(*swapped).at<std::uint16_t>(0, 0), 0x3412);
    for (int y = 0; y < source.rows; ++y) {
        for (int x = 0; x < source.cols; ++x) {
            auto const v = source.at<std::uint16_t>(y, x);
            // The shifts are done in int, so the cast has to drop the high bits: 0x1234 gives
            // 0x123400 | 0x12 = 0x123412, cut to 0x3412.
            ASSERT_EQ(matOf(*swapped).at<std::uint16_t>(y, x), static_cast<std::uint16_t>((v >> 8) | (v << 8)));
        }
    }

    // Two in a row give the input back.
    auto recorder = std::make_unique<test::RecordingFilter>("end");
    recorder->setInline(true);
    ASSERT_TRUE(second->getOutputPin()->connect(*recorder->input));
    // The output is detached before it is connected again, so that the frame goes on to second and
    // from there to the recorder.
    first.filter->getOutputPin()->disconnect();
    ASSERT_TRUE(first.filter->getOutputPin()->connect(*second->getInputPin()));
    EXPECT_TRUE(isSuccess(first.input().receive(input)));
    // Calling back() on an empty vector is undefined, so the test has to stop here if nothing
    // arrived.
    ASSERT_FALSE(recorder->receivedInline.empty());
    EXPECT_TRUE(sameMat(matOf(*dynamic_cast<CPUBuffer*>(recorder->receivedInline.back())), source));

    // In place, the same buffer again is not swapped back.
    single.filter->setInline(true);
    CPUBuffer own = bufferOf(source, 5);
    EXPECT_EQ(single.runInPlace(own), &own);
    EXPECT_EQ(matOf(own).at<std::uint16_t>(0, 0), 0x3412);
    // The test changes neither the stamp nor the index between the two runs. A second swap would
    // bring back 0x1234, so 0x3412 shows that the pixels were left alone.
    EXPECT_EQ(single.runInPlace(own), &own);
    EXPECT_EQ(matOf(own).at<std::uint16_t>(0, 0), 0x3412);

    // Only u16c1 is taken.
    test::LogCapture::instance().take();
    EXPECT_EQ(single.run(bufferOf(cv::Mat(2, 2, CV_8UC1, cv::Scalar(1)), 6)), nullptr);
    EXPECT_EQ(single.last.code, make_error_code(errc::invalidInput));
    auto const lines = test::LogCapture::instance().take();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().message, "Filter \"EndianSwapFilter\" failed: Invalid input");
}

TEST(CPUNormalizationFilter, KeepsItsMembersInTheirOrder) {
    auto const filter = test::makeCpuFilter<CPUNormalizationFilter>("NormalizationFilter");
    ASSERT_TRUE(filter);
    EXPECT_TRUE(quarn::test::inDeclaredOrder(CPUNormalizationFilterLayout::members(*filter)));
}

TEST(CPUNormalizationFilter, MatchesCvNormalizeForEveryAcceptedType) {
    struct Case {
        int cvType;
        PixelType type;
    };
    for (auto const& c : {Case{CV_16UC1, PixelType::u16c1}, Case{CV_8UC1, PixelType::u8c1},
                          Case{CV_32FC1, PixelType::f32c1}, Case{CV_32SC1, PixelType::s32c1}}) {
        SCOPED_TRACE(c.cvType);
        cv::Mat source(29, 47, c.cvType);
        // Values outside an integer type's range saturate, so negative draws become 0 in the u16c1
        // case but stay negative for f32c1 and s32c1.
        cv::RNG(3).fill(source, cv::RNG::UNIFORM, -5000.0, 60000.0);
        // From the wide range nearly every 8-bit pixel would saturate to 0 or 255, so this case is
        // drawn again from 0 … 255; the upper bound is exclusive.
        if (c.cvType == CV_8UC1) cv::RNG(3).fill(source, cv::RNG::UNIFORM, 0, 256);
        SinkRig<CPUNormalizationFilter> rig("NormalizationFilter");
        CPUBuffer const* out = rig.run(pixelFiltersBuffer(source, c.type, 1));
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(out->pixelType, PixelType::f32c1);
        cv::Mat expected;
        cv::normalize(source, expected, 0.0, 1.0, cv::NORM_MINMAX, CV_32F);
        for (int y = 0; y < source.rows; ++y) {
            for (int x = 0; x < source.cols; ++x) {
                float const got = matOf(*out).at<float>(y, x);
                float const want = expected.at<float>(y, x);
                // Within one ulp of the output's range, 0 … 1.
                ASSERT_LE(std::fabs(got - want), std::nextafter(1.0f, 2.0f) - 1.0f)
                    << y << "," << x;
            }
        }
    }

    // 100 … 300 gives 0, 0.5 and 1; a constant image gives NaN; u8c4 is refused.
    SinkRig<CPUNormalizationFilter> rig("NormalizationFilter");
    // The minimum is 100 and the range 200, so the middle pixel gives (200 - 100) / 200 = 0.5,
    // which float holds exactly.
    cv::Mat const ramp = (cv::Mat_<std::uint16_t>(1, 3) << 100, 200, 300);
    CPUBuffer const* out = rig.run(bufferOf(ramp, 2));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(matOf(*out).at<float>(0, 0), 0.0f);
    EXPECT_EQ(matOf(*out).at<float>(0, 1), 0.5f);
    EXPECT_EQ(matOf(*out).at<float>(0, 2), 1.0f);
    // Minimum and maximum are both 7, so scaling comes to 0 / 0. cv::normalize gives 0 for such an
    // image, which is why this case is checked apart from the comparison above.
    out = rig.run(bufferOf(cv::Mat(3, 3, CV_16UC1, cv::Scalar(7)), 3));
    ASSERT_NE(out, nullptr);
    // NaN is unequal even to itself, so an EXPECT_EQ could not check it.
    EXPECT_TRUE(std::isnan(matOf(*out).at<float>(1, 1)));
    EXPECT_EQ(rig.run(bufferOf(cv::Mat(3, 3, CV_8UC4, cv::Scalar::all(7)), 4)), nullptr);
    EXPECT_EQ(rig.last.code, make_error_code(errc::invalidInput));
}

// 16-bit values are exact in float: a u16c1 frame gives the bits of its f32c1 copy.
TEST(CPUNormalizationFilter, U16FrameGivesTheBitsOfItsFloatCopy) {
    cv::Mat source(31, 45, CV_16UC1);
    // The upper bound is exclusive, so the draws cover the whole 16-bit range, 0 … 65535.
    cv::RNG(11).fill(source, cv::RNG::UNIFORM, 0.0, 65536.0);
    cv::Mat floats;
    source.convertTo(floats, CV_32F);
    // Each input has its own filter, because both results are read after both runs and must not
    // share an output buffer.
    SinkRig<CPUNormalizationFilter> integers("NormalizationFilter");
    SinkRig<CPUNormalizationFilter> reals("NormalizationFilter");
    CPUBuffer const* fromIntegers = integers.run(bufferOf(source, 1));
    CPUBuffer const* fromReals = reals.run(bufferOf(floats, 1));
    ASSERT_NE(fromIntegers, nullptr);
    ASSERT_NE(fromReals, nullptr);
    cv::Mat const a = matOf(*fromIntegers);
    cv::Mat const b = matOf(*fromReals);
    // The loop below takes its bounds from a alone, so b must have the same size before its rows
    // are read.
    ASSERT_EQ(a.size(), b.size());
    for (int y = 0; y < a.rows; ++y) {
        // Comparing bytes is stricter than comparing floats, as it tells 0.0 from -0.0. Going row
        // by row keeps any padding between rows out of it.
        ASSERT_EQ(std::memcmp(a.ptr(y), b.ptr(y), static_cast<std::size_t>(a.cols) * sizeof(float)), 0) << y;
    }
}

}  // namespace
}  // namespace quarn::filterChain
