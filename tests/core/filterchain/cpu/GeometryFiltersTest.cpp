// The CPU crop, transpose and rotate filters, against OpenCV's own geometry routines.

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <string>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/cpu/CPUTransposeFilter.h"
#include "tests/core/filterchain/cpu/CPUFilterFixtures.h"
#include "tests/core/filterchain/cpu/SinkRig.h"
#include "tests/support/LogCapture.h"

namespace quarn::filterChain {
namespace {

using test::bufferOf;
using test::matOf;
using test::randomMat;
using test::sameMat;
using test::SinkRig;

TEST(CPUTransposeFilter, ExchangesRowsAndColumnsOfEveryPixelType) {
    // A 3 x 2 image: element (r, c) of the output is the input's (c, r).
    SinkRig<CPUTransposeFilter> rig("TransposeFilter");
    // cv::Mat_ takes rows first, so this is 2 rows of 3: 1 2 3 above 4 5 6. The output must be 2
    // wide and 3 high, with the rows 1 4, 2 5 and 3 6.
    cv::Mat const small = (cv::Mat_<std::uint16_t>(2, 3) << 1, 2, 3, 4, 5, 6);
    CPUBuffer const* out = rig.run(bufferOf(small, 5, ColorSpaceType::gray));
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(out->width, 2);
    ASSERT_EQ(out->height, 3);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 2; ++c) EXPECT_EQ(matOf(*out).at<std::uint16_t>(r, c), small.at<std::uint16_t>(c, r));
    }
    EXPECT_EQ(out->colorSpace, ColorSpaceType::gray);
    EXPECT_EQ(out->getFrameIndex(), 5u);
    EXPECT_EQ(rig.filter->getDescription(), std::string("A filter that transpose an image"));
    EXPECT_EQ(rig.filter->getName(), std::string("TransposeFilter"));

    // The types cover pixels of 1, 2, 3, 4 and 8 bytes, and the unequal sides of 37 and 53 expose
    // swapped dimensions. All the buffers carry index 6, yet each result must match its own
    // source, so a repeat cannot be told by the index alone.
    for (int type : {CV_8UC1, CV_8UC3, CV_8UC4, CV_16UC1, CV_32FC1, CV_32FC2}) {
        SCOPED_TRACE(type);
        cv::Mat const source = randomMat(37, 53, type, 3);
        CPUBuffer const* transposed = rig.run(bufferOf(source, 6));
        ASSERT_NE(transposed, nullptr);
        cv::Mat expected;
        cv::transpose(source, expected);
        EXPECT_TRUE(sameMat(matOf(*transposed), expected));
    }
}

TEST(CPUTransposeFilter, SkipsARepeatedFrameAndRefusesAnEmptyInput) {
    SinkRig<CPUTransposeFilter> rig("TransposeFilter");
    CPUBuffer input = bufferOf(randomMat(4, 6, CV_32FC1, 1), 1);
    CPUBuffer const* first = rig.run(input);
    ASSERT_NE(first, nullptr);
    // Copied before the second run: that run returns the same buffer, whose id would otherwise be
    // compared with itself.
    auto const stamp = first->getFrameId();
    // The same frame again: the same output, untouched, with its first time stamp.
    matOf(input).setTo(0);
    // The input pixels are now all zero under an unchanged frame id, so a filter that ran again
    // would give an all-zero output, which the nonzero count below would catch.
    CPUBuffer const* again = rig.run(input);
    EXPECT_EQ(again, first);
    EXPECT_FALSE(again->getFrameId() != stamp);
    EXPECT_NE(cv::countNonZero(matOf(*again)), 0);

    // Empties the log first, so that the lines taken afterwards come from the failing run alone.
    test::LogCapture::instance().take();
    EXPECT_EQ(rig.run(CPUBuffer()), nullptr);
    EXPECT_EQ(rig.last.code, make_error_code(errc::invalidInput));
    auto const lines = test::LogCapture::instance().take();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().message, "Filter \"TransposeFilter\" failed: Invalid input");
}

}  // namespace
}  // namespace quarn::filterChain
