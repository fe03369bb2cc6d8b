// The GL box filter against cv::boxFilter with its anchor and a reflect-101 border, and against
// the CPU box filter, its reference.

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/filterchain/GLContextFactory.h"
#include "core/filterchain/gl/GLContext.h"

#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/CPUBoxFilter.h"
#include "core/filterchain/gl/GLBoxFilter.h"
#include "tests/core/filterchain/cpu/CPUFilterFixtures.h"
#include "tests/core/filterchain/cpu/SinkRig.h"
#include "tests/core/filterchain/glfilters/CpuTwinOutput.h"
#include "tests/support/GlFilterTestSupport.h"

namespace quarn::filterChain {
namespace {

using test::glBufferOf;
using test::matNear;

// One window under test: the enumerator selects it in the GL and CPU filters, while width and
// height state the same window for cv::boxFilter and place the far-corner anchors. The three
// fields must agree, or the tests compare different windows.
struct GlBoxCase {
    KernelType type;
    int width;
    int height;
};

// The windows for which the tests expect output from the GL filter. The enumerators read width by
// height, so kernel1x5 is one texel wide and five high; the one-texel shapes test each axis alone.
std::vector<GlBoxCase> const glBoxCases = {
    {KernelType::kernel5x5, 5, 5}, {KernelType::kernel1x5, 1, 5}, {KernelType::kernel5x1, 5, 1},
    {KernelType::kernel7x7, 7, 7}, {KernelType::kernel1x7, 1, 7}, {KernelType::kernel7x1, 7, 1},
    {KernelType::kernel9x9, 9, 9}, {KernelType::kernel1x9, 1, 9}, {KernelType::kernel9x1, 9, 1},
};

// OpenCV types, each with its own tolerance from glBoxTolerance. The ES 2 check has its own list,
// which leaves out CV_32FC1.
std::vector<int> const glBoxPixelTypes = {CV_8UC1, CV_8UC3, CV_8UC4, CV_32FC1};

// Seeding with the type gives the same image on each call. The upper bound is exclusive, so 8-bit
// values run from 0 to 255 and floats stay below 1000. The unequal sides, 23 rows by 31 columns,
// make a swap of the axes visible.
cv::Mat glBoxTestImage(int type) {
    cv::Mat image(23, 31, type);
    cv::RNG(type).fill(image, cv::RNG::UNIFORM, 0.0, type == CV_32FC1 ? 1000.0 : 256.0);
    return image;
}

// 1 LSB, or 2^-10 of the largest float.
double glBoxTolerance(int type) { return type == CV_32FC1 ? 1000.0 / 1024.0 : 1.0; }

// Runs the image through a CPU filter made for this call, so no setting carries over from an
// earlier one. An anchor of -1 means the window's centre, as it does for cv::boxFilter.
cv::Mat cpuBoxed(cv::Mat const& image, KernelType type, int anchorX = -1, int anchorY = -1) {
    test::SinkRig<CPUBoxFilter> rig("BoxFilter");
    rig.filter->setKernelType(type);
    rig.filter->setAnchorX(anchorX);
    rig.filter->setAnchorY(anchorY);
    return test::cpuTwinOutput(rig.run(test::bufferOf(image)));
}

// Depth -1 keeps the source depth, and the flag true divides the sum by the window's area.
// Reflect-101 mirrors without repeating the edge pixel: the pixels left of a row a, b, c read c,
// b.
cv::Mat cvBoxed(cv::Mat const& image, int width, int height, cv::Point anchor = {-1, -1}) {
    cv::Mat out;
    cv::boxFilter(image, out, -1, cv::Size(width, height), anchor, true, cv::BORDER_REFLECT_101);
    return out;
}

using GLBoxFilterTest = test::GlFilterTest;

TEST_F(GLBoxFilterTest, EveryKernelTypeMatchesBoxFilterForEveryPixelType) {
    for (int type : glBoxPixelTypes) {
        cv::Mat const image = glBoxTestImage(type);
        // One upload per pixel type serves the whole kernel loop; only the filter is made anew for
        // each kernel.
        auto input = glBufferOf(image, context);
        for (auto const& c : glBoxCases) {
            SCOPED_TRACE(::testing::Message() << "type " << type << " kernel " << c.width << "x" << c.height);
            test::GlFilterRig<GLBoxFilter> rig(context);
            rig.filter.setKernelType(c.type);
            EXPECT_TRUE(matNear(rig.run(*input), cvBoxed(image, c.width, c.height), glBoxTolerance(type)));
        }
    }
}

TEST_F(GLBoxFilterTest, EveryKernelTypeAndAnchorMatchesTheCpuBoxFilter) {
    struct Anchor {
        int x;
        int y;
    };
    for (int type : glBoxPixelTypes) {
        cv::Mat const image = glBoxTestImage(type);
        auto input = glBufferOf(image, context);
        for (auto const& c : glBoxCases) {
            // The three anchors are the centre, the first texel and the last texel of the window.
            // For a 9 x 1 window the last is (8, 0): the output at column x averages columns x-8
            // to x, so column 0 needs eight reflected texels.
            for (Anchor anchor : {Anchor{-1, -1}, Anchor{0, 0}, Anchor{c.width - 1, c.height - 1}}) {
                SCOPED_TRACE(::testing::Message() << "type " << type << " kernel " << c.width << "x" << c.height
                                                  << " anchor " << anchor.x << "," << anchor.y);
                test::GlFilterRig<GLBoxFilter> rig(context);
                rig.filter.setKernelType(c.type);
                rig.filter.setAnchorX(anchor.x);
                rig.filter.setAnchorY(anchor.y);
                EXPECT_TRUE(matNear(rig.run(*input), cpuBoxed(image, c.type, anchor.x, anchor.y),
                                    glBoxTolerance(type)));
            }
        }
    }
}

// The GL box offers 5-, 7- and 9-tap windows only; the CPU box filter also filters 3 and 8
// taps, and 7 × 7 for the types without a box window of its own (undefined, 11 and 15 taps).
TEST_F(GLBoxFilterTest, WindowsWithoutAProgramAreFilteredOnlyByTheCpuBoxFilter) {
    cv::Mat const image = glBoxTestImage(CV_8UC1);
    auto input = glBufferOf(image, context);
    struct Window {
        KernelType type;
        int taps;  // of the CPU box filter's window
    };
    // Each type is paired with the window the CPU filter falls back to, so kernel15x15 is checked
    // against a 7 x 7 box and not a 15 x 15 one.
    for (Window window : {Window{KernelType::kernel3x3, 3}, Window{KernelType::kernel8x8, 8},
                          Window{KernelType::undefined, 7}, Window{KernelType::kernel11x11, 7},
                          Window{KernelType::kernel15x15, 7}}) {
        SCOPED_TRACE(::testing::Message() << "type " << static_cast<int>(window.type));
        EXPECT_TRUE(matNear(cpuBoxed(image, window.type), cvBoxed(image, window.taps, window.taps), 1.0));
        test::GlFilterRig<GLBoxFilter> rig(context);
        rig.filter.setKernelType(window.type);
        // An empty matrix only says that nothing came out; the code in rig.last, checked next,
        // tells that the kernel type was the cause.
        EXPECT_TRUE(rig.run(*input).empty());
        EXPECT_EQ(rig.last.code, make_error_code(errc::invalidParameter));
    }
}

TEST_F(GLBoxFilterTest, ABrightTexelSpreadsOverTheWindowFromItsAnchor) {
    cv::Mat image(12, 12, CV_32FC1, cv::Scalar(0.0f));
    // The arguments are row 6, column 5. The value equals the number of texels in a 5 x 5 window,
    // so each window that covers this texel averages to 25 / 25 = 1.
    image.at<float>(6, 5) = 25.0f;
    auto input = glBufferOf(image, context);
    test::GlFilterRig<GLBoxFilter> rig(context);
    rig.filter.setKernelType(KernelType::kernel5x5);
    cv::Mat const centred = rig.run(*input);
    // The centred window reaches two texels each way, so the non-zero output is rows 4 to 8 and
    // columns 3 to 7, 25 texels. The two values read below are opposite corners of that block. The
    // texel lies far enough inside that no reflection adds a second copy.
    EXPECT_EQ(cv::countNonZero(centred), 25);
    EXPECT_FLOAT_EQ(centred.at<float>(4, 3), 1.0f);
    EXPECT_FLOAT_EQ(centred.at<float>(8, 7), 1.0f);
    // The same filter has already drawn a frame, so the new anchor must take effect on a running
    // filter. With anchor (0, 4) the window covers columns x to x+4 and rows y-4 to y, which moves
    // the bright block to rows 6 to 10 and columns 1 to 5.
    rig.filter.setAnchorX(0);
    rig.filter.setAnchorY(4);
    EXPECT_TRUE(matNear(rig.run(*input), cvBoxed(image, 5, 5, {0, 4}), 1e-6));
}

TEST_F(GLBoxFilterTest, FollowsAChangeOfKernelTypeAndRefusesTypesWithoutAProgram) {
    cv::Mat image(16, 20, CV_8UC3);
    cv::RNG(2).fill(image, cv::RNG::UNIFORM, 0.0, 256.0);
    auto input = glBufferOf(image, context);
    test::GlFilterRig<GLBoxFilter> rig(context);
    rig.filter.setKernelType(KernelType::kernel5x5);
    EXPECT_TRUE(matNear(rig.run(*input), cvBoxed(image, 5, 5), 1.0));
    rig.filter.setKernelType(KernelType::kernel9x1);
    EXPECT_TRUE(matNear(rig.run(*input), cvBoxed(image, 9, 1), 1.0));
    // Taken after the two good runs, so the comparison at the end counts only what the refused
    // types might deliver.
    int const deliveries = rig.delivered.count();
    for (KernelType type : {KernelType::undefined, KernelType::kernel3x3, KernelType::kernel8x8,
                            KernelType::kernel11x11, KernelType::kernel15x15}) {
        // The filter still has a working 9 x 1 set-up from the run before; a refused type must not
        // be drawn with it.
        rig.filter.setKernelType(type);
        EXPECT_TRUE(rig.run(*input).empty());
        EXPECT_EQ(rig.last.code, make_error_code(errc::invalidParameter));
    }
    EXPECT_EQ(rig.delivered.count(), deliveries);
}

// On ES 2 the whole window is one GLSL ES 1.00 pass; it must compute what the CPU box filter
// computes, anchors and border included. Run in a child process where Mesa makes ES 2.0
// contexts only.
[[noreturn]] void failGlBoxEs2Check(std::string const& what) {
    // The check runs in a death-test child, where the parent judges the exit status. A failure
    // therefore ends the process with 1 and leaves its reason on stderr.
    std::fprintf(stderr, "ES 2 box check failed: %s\n", what.c_str());
    std::exit(1);
}

void checkGlBoxOnEs2() {
    ::setenv("MESA_GLES_VERSION_OVERRIDE", "2.0", 1);
    // The override has to be in the environment before this call, because Mesa applies it when it
    // makes the context.
    auto const context = GLContextFactory::instance().create();
    // Where the override has no effect the context would be ES 3, and the comparisons below would
    // say nothing about the ES 2 path.
    if (!context || context->getMajorVersion() != 2) failGlBoxEs2Check("no ES 2 context");
    struct Anchor {
        int x;
        int y;
    };
    for (int type : {CV_8UC1, CV_8UC3, CV_8UC4}) {
        // Both sides exceed the largest window, 9 texels, so one reflection is enough: row 0 with
        // anchor row 8 reads up to row -8, which mirrors to row 8 of 0 to 10.
        cv::Mat image(11, 13, type);
        cv::RNG(type + 7).fill(image, cv::RNG::UNIFORM, 0.0, 256.0);
        auto input = glBufferOf(image, context);
        for (auto const& c : glBoxCases) {
            // The second anchor is the lower left corner, so the window extends right and up. For
            // 5 x 5 it is (0, 4); the unequal coordinates show a swapped or flipped axis.
            for (Anchor anchor : {Anchor{-1, -1}, Anchor{0, c.height - 1}}) {
                std::string const what = "type " + std::to_string(type) + " kernel " + std::to_string(c.width) +
                                         "x" + std::to_string(c.height) + " anchor " + std::to_string(anchor.x) +
                                         "," + std::to_string(anchor.y);
                test::GlFilterRig<GLBoxFilter> rig(context);
                rig.filter.setKernelType(c.type);
                rig.filter.setAnchorX(anchor.x);
                rig.filter.setAnchorY(anchor.y);
                cv::Mat const boxed = rig.run(*input);
                // Tested before the comparison so that a refusal is reported with its result code
                // and not as a mere mismatch.
                if (boxed.empty()) failGlBoxEs2Check(what + ": no output, " + rig.last.code.message());
                if (!matNear(boxed, cpuBoxed(image, c.type, anchor.x, anchor.y), 1.0)) failGlBoxEs2Check(what);
            }
        }
    }
    // The parent accepts only an exit with status 0; returning from this function would fail the
    // death test.
    std::exit(0);
}

TEST(GLBoxFilterDeathTest, OpenGlEs2ContextsComputeTheCpuBoxFilterInOnePass) {
    // The threadsafe style starts the test binary afresh for the child instead of continuing from
    // a bare fork, so the child does not inherit GL state or threads. The environment change stays
    // in the child too.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(checkGlBoxOnEs2(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quarn::filterChain
