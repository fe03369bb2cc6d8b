// The CPU box and convolution filters against cv::filter2D: the box filter's windows, anchors
// and normalisation with a reflected border, the convolution filter's kernel sizes with
// replicated edges; the anchors and kernels they refuse, and the convolution's in-place form.

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/Parameter.h"
#include "core/filterchain/cpu/utility/CPUBoxFilter.h"
#include "core/filterchain/cpu/utility/CPUConvolutionFilter.h"
#include "tests/core/filterchain/cpu/SinkRig.h"
#include "tests/support/LogCapture.h"

namespace quarn::filterChain {
namespace {

using BoxRig = test::SinkRig<CPUBoxFilter>;
using ConvolutionRig = test::SinkRig<CPUConvolutionFilter>;

// Whether every element is within 1 (integers) or 1e-5 relative (floats) of the oracle.
bool boxResultNear(cv::Mat const& actual, cv::Mat const& expected) {
    // Size and type are compared first because the loop below reads the expected values at the
    // actual image's coordinates, and a smaller expected image would be read past its end.
    if (actual.size() != expected.size() || actual.type() != expected.type()) return false;
    cv::Mat a, e;
    // reshape(1) turns channels into columns, so a row of 23 four-channel pixels becomes 92 values
    // and the loop compares every channel.
    actual.reshape(1).convertTo(a, CV_64F);
    expected.reshape(1).convertTo(e, CV_64F);
    bool const integer = actual.depth() != CV_32F;
    for (int y = 0; y < a.rows; ++y) {
        for (int x = 0; x < a.cols; ++x) {
            double const want = e.at<double>(y, x);
            // The float bound is relative above 1 and absolute below it: an expected 200 allows
            // 2e-3, while 0.5 or 0 allows 1e-5, so values near zero don't demand an impossible
            // precision.
            double const bound = integer ? 1.0 : 1e-5 * std::max(1.0, std::fabs(want));
            // The negated <= makes a NaN fail, since a comparison with NaN is false; writing it as
            // a plain > would let NaN through.
            if (!(std::fabs(a.at<double>(y, x) - want) <= bound)) return false;
        }
    }
    return true;
}

// Sets all four parameters by name, so a rig that has already run carries none of its earlier box
// settings into the next run.
void setBoxParameters(Filter& filter, KernelType type, int anchorX, int anchorY, bool normalize) {
    filter.setParameter(Parameter::fromEnum("kernelType", type));
    filter.setParameter(Parameter("anchorX", anchorX));
    filter.setParameter(Parameter("anchorY", anchorY));
    filter.setParameter(Parameter("normalize", normalize));
}

TEST(CPUBoxFilter, EqualsFilter2DWithABoxKernelAndAReflectedBorder) {
    struct Case {
        char const* name;
        KernelType type;
        int width, height;  // the window the type names
        int anchorX, anchorY;
        bool normalize;
    };
    // The last two rows expect a 7 x 7 window although their types don't name one. For kernel11x11
    // the anchor (2, 3) must therefore lie inside 7 x 7.
    Case const cases[] = {
        {"3x3 centred", KernelType::kernel3x3, 3, 3, -1, -1, true},
        {"1x3 vertical only", KernelType::kernel1x3, 1, 3, -1, -1, true},
        {"5x1 horizontal only, left anchor", KernelType::kernel5x1, 5, 1, 0, -1, true},
        {"8x8 anchored at its right top", KernelType::kernel8x8, 8, 8, 7, 0, true},
        {"7x7 sums", KernelType::kernel7x7, 7, 7, -1, -1, false},
        {"7x7 anchored at its left column", KernelType::kernel7x7, 7, 7, 0, -1, true},
        {"undefined filters 7x7", KernelType::undefined, 7, 7, -1, -1, true},
        {"11x11 filters 7x7", KernelType::kernel11x11, 7, 7, 2, 3, true},
    };
    for (int type : {CV_8UC1, CV_16UC1, CV_32FC1, CV_32FC4}) {
        cv::Mat const image = test::randomMat(19, 23, type, 7);
        for (Case const& c : cases) {
            SCOPED_TRACE(::testing::Message() << "type " << type << ": " << c.name);
            // The 7 x 7 path of four-channel floats always centres its window.
            bool const centred = type == CV_32FC4 && c.type == KernelType::kernel7x7;
            // Only the oracle's anchor is replaced; the filter still receives the row's own. With
            // four-channel floats, the row anchored at its left column is thus compared with a
            // centred window, whereas the undefined and 11x11 rows keep their anchors because
            // their type is not kernel7x7.
            cv::Point const anchor = centred ? cv::Point(-1, -1) : cv::Point(c.anchorX, c.anchorY);
            // A normalised 8 x 8 window weighs each pixel 1/64; without normalisation each weight
            // is 1 and the result is the plain sum.
            cv::Mat const kernel =
                cv::Mat::ones(c.height, c.width, CV_32F) / (c.normalize ? static_cast<double>(c.width * c.height) : 1.0);
            cv::Mat expected;
            // Depth -1 keeps the source's depth, so integer results are rounded and clamped to the
            // pixel type before the comparison.
            cv::filter2D(image, expected, -1, kernel, anchor, 0.0, cv::BORDER_REFLECT_101);
            // Each case gets its own rig, so no parameter or previous frame leaks from one row
            // into the next.
            BoxRig rig("BoxFilter");
            setBoxParameters(*rig.filter, c.type, c.anchorX, c.anchorY, c.normalize);
            CPUBuffer input = test::bufferOf(image);
            CPUBuffer const* out = rig.run(input);
            ASSERT_NE(out, nullptr);
            EXPECT_TRUE(boxResultNear(test::matOf(*out), expected));
        }
    }
}

// Each row first makes a successful run with the initial parameters, then changes the anchor and
// runs again. A refused anchor must leave the filter as the first run left it, apart from the
// pending parameters.
TEST(CPUBoxFilter, AnAnchorOutsideTheWindowThrowsAndLeavesTheRunUnrecorded) {
    struct Case {
        int anchorX, anchorY;
        bool accepted;
    };
    // A window of 3 accepts 0 to 2 on each axis, and -1 for the centre. The rows (3, 0) and (0, 3)
    // show that one axis out of range is enough for a refusal.
    Case const cases[] = {{-1, -1, true}, {0, 0, true}, {2, 2, true}, {3, 0, false}, {0, 3, false}, {5, 5, false}};
    cv::Mat const image = test::randomMat(6, 6, CV_16UC1, 1);
    for (Case const& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.anchorX << ", " << c.anchorY);
        BoxRig rig("BoxFilter");
        CPUBuffer first = test::bufferOf(image, 1);
        ASSERT_NE(rig.run(first), nullptr);
        // Taken after the good run and before the bad one, so the comparison below shows whether
        // the failed run replaced it.
        FrameId const recorded = rig.filter->getSrcPreviousFrame();
        setBoxParameters(*rig.filter, KernelType::kernel3x3, c.anchorX, c.anchorY, true);
        CPUBuffer input = test::bufferOf(image, 2);
        if (c.accepted) {
            EXPECT_NE(rig.run(input), nullptr);
            continue;
        }
        EXPECT_THROW(rig.run(input), cv::Exception);
        // The one delivery counted here is that of the first run.
        EXPECT_EQ(rig.deliveries(), 1) << "nothing delivered";
        EXPECT_EQ(rig.filter->getSrcPreviousFrame(), recorded);
        // The filter must still count as dirty after the exception, so the changed parameters are
        // not taken as already processed.
        EXPECT_TRUE(rig.filter->isDirty());
    }
    BoxRig rig("BoxFilter");
    // An unsupported pixel type is reported differently from a bad anchor: the run returns null
    // and leaves an error code instead of throwing.
    CPUBuffer half(2, 2, PixelType::f16c1, Buffer::Flag::zeroFill);
    EXPECT_EQ(rig.run(half), nullptr);
    EXPECT_EQ(rig.last.code, make_error_code(errc::invalidInput)) << "f16c1 is refused";
}

TEST(CPUBoxFilter, SumsSaturateAndAConstantImageStaysConstant) {
    BoxRig rig("BoxFilter");
    // Without normalisation each 3 x 3 window sums to 9 × 100 = 900, which has to clamp to 255
    // rather than wrap around.
    setBoxParameters(*rig.filter, KernelType::kernel3x3, -1, -1, false);
    CPUBuffer hundreds = test::bufferOf(cv::Mat(4, 5, CV_8UC1, cv::Scalar(100)));
    CPUBuffer const* out = rig.run(hundreds);
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(test::sameMat(test::matOf(*out), cv::Mat(4, 5, CV_8UC1, cv::Scalar(255))));
    // The 7 x 7 window is larger than the 4 x 5 image, so every output pixel draws on the
    // reflected border. The two channels hold different values, which would show any mixing
    // between them.
    setBoxParameters(*rig.filter, KernelType::kernel7x7, -1, -1, true);
    CPUBuffer constant = test::bufferOf(cv::Mat(4, 5, CV_32FC2, cv::Scalar(3.5f, -2.0f)));
    out = rig.run(constant);
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(boxResultNear(test::matOf(*out), cv::Mat(4, 5, CV_32FC2, cv::Scalar(3.5f, -2.0f))));
}

// The same seed gives the same sequence whatever the count, so 12 values from seed 1 begin with
// the 9 values that seed 1 gives for a 3 x 3 kernel.
std::vector<float> seededConvolutionKernel(int count, std::uint64_t seed) {
    std::vector<float> kernel(static_cast<std::size_t>(count));
    cv::RNG rng(seed);
    for (float& k : kernel) k = rng.uniform(-1.0f, 1.0f);
    return kernel;
}

// The blob's size is in bytes, not values: a 3 x 3 kernel of 9 floats is passed as 36.
void setConvolution(Filter& filter, KernelType type, std::vector<float> const& kernel) {
    filter.setParameter(Parameter::fromEnum("kernelType", type));
    filter.setParameter(Parameter::fromBlob("kernel", kernel.data(), kernel.size() * sizeof(float)));
}

// Each kernel runs twice on one rig, first into a separate output that is checked against the
// oracle, then in place, which is checked against that first output.
TEST(CPUConvolutionFilter, EachSizeEqualsFilter2DWithReplicatedEdges) {
    struct Case {
        char const* name;
        KernelType type;
        int side;
        std::vector<float> kernel;
    };
    std::vector<Case> const cases = {
        {"3x3", KernelType::kernel3x3, 3, seededConvolutionKernel(9, 1)},
        {"5x5", KernelType::kernel5x5, 5, seededConvolutionKernel(25, 2)},
        {"7x7", KernelType::kernel7x7, 7, seededConvolutionKernel(49, 3)},
        {"9x9", KernelType::kernel9x9, 9, seededConvolutionKernel(81, 4)},
        {"9x9 mean", KernelType::kernel9x9, 9, std::vector<float>(81, 1.0f / 81.0f)},
        {"11x11", KernelType::kernel11x11, 11, seededConvolutionKernel(121, 5)},
        {"15x15", KernelType::kernel15x15, 15, seededConvolutionKernel(225, 6)},
        {"3x3 with values beyond 9 ignored", KernelType::kernel3x3, 3, seededConvolutionKernel(12, 1)},
    };
    cv::Mat const image = test::randomMat(17, 23, CV_32FC1, 9);
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // This header wraps the vector's memory without copying, hence the const_cast; the data is
        // only read. It covers side × side values, so for the row with 12 values the oracle sees
        // just the first 9.
        cv::Mat const kernel(c.side, c.side, CV_32F, const_cast<float*>(c.kernel.data()));
        cv::Mat expected;
        cv::filter2D(image, expected, CV_32F, kernel, cv::Point(-1, -1), 0.0, cv::BORDER_REPLICATE);
        // The tolerance grows with the sum of the absolute weights, as rounding errors do. For the
        // 9x9 mean kernel that sum is 1, which gives 1e-3.
        double const tolerance = 1e-6 * cv::norm(kernel, cv::NORM_L1) * 1000.0;
        ConvolutionRig rig("ConvolutionFilter");
        setConvolution(*rig.filter, c.type, c.kernel);
        CPUBuffer input = test::bufferOf(image);
        CPUBuffer const* out = rig.run(input);
        ASSERT_NE(out, nullptr);
        EXPECT_LE(cv::norm(test::matOf(*out), expected, cv::NORM_INF), tolerance);

        // The earlier output is still read after the in-place run, so that run must leave the
        // delivered buffer unchanged.
        rig.filter->setInline(true);
        CPUBuffer inPlace = test::bufferOf(image, 2);
        // Getting the input's own address back shows that the result was delivered in the input
        // buffer and not in a new one.
        ASSERT_EQ(rig.runInPlace(inPlace), &inPlace);
        EXPECT_TRUE(test::sameMat(test::matOf(inPlace), test::matOf(*out))) << "in place equals out of place";
        EXPECT_EQ(inPlace.getFrameIndex(), 2u) << "in place the frame keeps its own index";
    }
}

TEST(CPUConvolutionFilter, KernelsTooShortAreRefusedAndTypesWithoutAKernelCopy) {
    cv::Mat const image = test::randomMat(5, 6, CV_32FC1, 2);
    ConvolutionRig rig("ConvolutionFilter");
    CPUBuffer input = test::bufferOf(image);
    CPUBuffer const* out = rig.run(input);
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(test::sameMat(test::matOf(*out), image)) << "a new filter (type undefined) delivers a copy";

    // A 5 x 5 kernel needs 25 values, so 24 is one short.
    setConvolution(*rig.filter, KernelType::kernel5x5, seededConvolutionKernel(24, 1));
    std::vector<test::LogLine> lines;
    lines = test::linesLoggedBy([&] { out = rig.run(input); });
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(rig.last.code, make_error_code(errc::invalidParameter));
    // The whole list is compared, so the failed run must log this error once and nothing else.
    EXPECT_EQ(lines,
              std::vector<test::LogLine>{test::error("Filter \"ConvolutionFilter\" failed: Invalid parameter")});

    // The kernel is still the short one, yet the code is now invalidInput: the pixel type is
    // refused before the kernel is looked at.
    CPUBuffer u16 = test::bufferOf(cv::Mat(2, 2, CV_16UC1, cv::Scalar(1)));
    EXPECT_EQ(rig.run(u16), nullptr);
    EXPECT_EQ(rig.last.code, make_error_code(errc::invalidInput));
}

}  // namespace
}  // namespace quarn::filterChain
