// The GL box filter against cv::boxFilter centred on the output pixel with a replicated border
// (the GL textures clamp to their edges); its anchors and "normalize" change nothing.

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "core/filterchain/gl/GLContext.h"
#include "core/filterchain/gl/GLContextFactory.h"

#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/utility/CPUBoxFilter.h"
#include "core/filterchain/gl/GLPipeline.h"
#include "core/filterchain/gl/filters/GLBoxFilter.h"
#include "tests/core/filterchain/TestFilters.h"
#include "tests/core/filterchain/cpu/CPUFilterFixtures.h"
#include "tests/core/filterchain/cpu/SinkRig.h"
#include "tests/core/filterchain/gl/filters/CpuTwinOutput.h"
#include "tests/support/GlFilterTestSupport.h"
#include "tests/support/LogCapture.h"

namespace quarn::filterChain {

// The box keeps its two uniform locations in a record it owns, zeroed at construction, before
// the vertical-pass connector.
struct GLBoxFilterLayout {
    static_assert(std::is_same_v<decltype(GLBoxFilter::uniformLocations_), std::unique_ptr<GLBoxFilter::UniformLocations>>);
    static bool zeroedFirst(GLBoxFilter const& f) {
        auto const* record = reinterpret_cast<char const*>(&f.uniformLocations_);
        return f.uniformLocations_->inputImage == 0 && f.uniformLocations_->tapStep == 0 &&
               record < reinterpret_cast<char const*>(&f.verticalPass_);
    }
};

TEST(GLBoxFilterLayoutTest, TheOwnedLocationRecordIsZeroedAndComesBeforeTheVerticalPass) {
    GLBoxFilter const filter;
    EXPECT_TRUE(GLBoxFilterLayout::zeroedFirst(filter));
}

namespace {

using test::glBufferOf;
using test::matNear;

struct GlBoxCase {
    KernelType type;
    int width;
    int height;
};

std::vector<GlBoxCase> const glBoxCases = {
    {KernelType::kernel5x5, 5, 5}, {KernelType::kernel1x5, 1, 5}, {KernelType::kernel5x1, 5, 1},
    {KernelType::kernel7x7, 7, 7}, {KernelType::kernel1x7, 1, 7}, {KernelType::kernel7x1, 7, 1},
    {KernelType::kernel9x9, 9, 9}, {KernelType::kernel1x9, 1, 9}, {KernelType::kernel9x1, 9, 1},
};

std::vector<int> const glBoxPixelTypes = {CV_8UC1, CV_8UC3, CV_8UC4, CV_32FC1};

cv::Mat glBoxTestImage(int type) {
    cv::Mat image(23, 31, type);
    cv::RNG(type).fill(image, cv::RNG::UNIFORM, 0.0, type == CV_32FC1 ? 1000.0 : 256.0);
    return image;
}

// 1 LSB, or 2^-10 of the largest float.
double glBoxTolerance(int type) { return type == CV_32FC1 ? 1000.0 / 1024.0 : 1.0; }

cv::Mat cpuBoxed(cv::Mat const& image, KernelType type) {
    test::SinkRig<CPUBoxFilter> rig("BoxFilter");
    rig.filter->setKernelType(type);
    return test::cpuTwinOutput(rig.run(test::bufferOf(image)));
}

// The box centred on each pixel, edge pixels repeated beyond the border.
cv::Mat cvBoxed(cv::Mat const& image, int width, int height) {
    cv::Mat out;
    cv::boxFilter(image, out, -1, cv::Size(width, height), cv::Point(-1, -1), true, cv::BORDER_REPLICATE);
    return out;
}

cv::Mat cvBoxedReflect101(cv::Mat const& image, int taps) {
    cv::Mat out;
    cv::boxFilter(image, out, -1, cv::Size(taps, taps), cv::Point(-1, -1), true, cv::BORDER_REFLECT_101);
    return out;
}

using GLBoxFilterTest = test::GlFilterTest;

TEST_F(GLBoxFilterTest, EveryKernelTypeMatchesTheCentredBoxWithAReplicatedBorderForEveryPixelType) {
    for (int type : glBoxPixelTypes) {
        cv::Mat const image = glBoxTestImage(type);
        auto input = glBufferOf(image, context);
        for (auto const& c : glBoxCases) {
            SCOPED_TRACE(::testing::Message() << "type " << type << " kernel " << c.width << "x" << c.height);
            test::GlFilterRig<GLBoxFilter> rig(context);
            rig.filter.setKernelType(c.type);
            EXPECT_TRUE(matNear(rig.run(*input), cvBoxed(image, c.width, c.height), glBoxTolerance(type)));
        }
    }
}

// "anchorX", "anchorY" and "normalize" are stored and reported, but the box stays centred and
// divides by its tap count: the output is the same texel for texel, also for anchors outside
// the kernel.
TEST_F(GLBoxFilterTest, AnchorsAndNormalizeChangeNothing) {
    struct Setting {
        int anchorX;
        int anchorY;
        bool normalize;
    };
    for (int type : {CV_8UC3, CV_32FC1}) {
        cv::Mat const image = glBoxTestImage(type);
        auto input = glBufferOf(image, context);
        for (auto const& c : glBoxCases) {
            test::GlFilterRig<GLBoxFilter> centred(context);
            centred.filter.setKernelType(c.type);
            cv::Mat const expected = centred.run(*input);
            ASSERT_FALSE(expected.empty());
            for (Setting setting : {Setting{0, 0, true}, Setting{c.width - 1, c.height - 1, true},
                                    Setting{-1, -1, false}, Setting{c.width + 3, -7, true}}) {
                SCOPED_TRACE(::testing::Message() << "type " << type << " kernel " << c.width << "x" << c.height
                                                  << " anchor " << setting.anchorX << "," << setting.anchorY
                                                  << " normalize " << setting.normalize);
                test::GlFilterRig<GLBoxFilter> rig(context);
                rig.filter.setKernelType(c.type);
                rig.filter.setAnchorX(setting.anchorX);
                rig.filter.setAnchorY(setting.anchorY);
                rig.filter.setNormalize(setting.normalize);
                EXPECT_TRUE(matNear(rig.run(*input), expected, 0.0));
                EXPECT_EQ(rig.filter.getAnchorX(), setting.anchorX);
                EXPECT_EQ(rig.filter.getAnchorY(), setting.anchorY);
                EXPECT_EQ(rig.filter.getNormalize(), setting.normalize);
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
    for (Window window : {Window{KernelType::kernel3x3, 3}, Window{KernelType::kernel8x8, 8},
                          Window{KernelType::undefined, 7}, Window{KernelType::kernel11x11, 7},
                          Window{KernelType::kernel15x15, 7}}) {
        SCOPED_TRACE(::testing::Message() << "type " << static_cast<int>(window.type));
        EXPECT_TRUE(matNear(cpuBoxed(image, window.type), cvBoxedReflect101(image, window.taps), 1.0));
        test::GlFilterRig<GLBoxFilter> rig(context);
        rig.filter.setKernelType(window.type);
        EXPECT_TRUE(rig.run(*input).empty());
        EXPECT_EQ(rig.last.code, make_error_code(errc::invalidParameter));
    }
}

TEST_F(GLBoxFilterTest, ABrightTexelSpreadsOverTheCentredWindowAndTheEdgeRepeats) {
    cv::Mat image(12, 12, CV_32FC1, cv::Scalar(0.0f));
    image.at<float>(6, 5) = 25.0f;
    image.at<float>(0, 11) = 25.0f;
    auto input = glBufferOf(image, context);
    test::GlFilterRig<GLBoxFilter> rig(context);
    rig.filter.setKernelType(KernelType::kernel5x5);
    cv::Mat const boxed = rig.run(*input);
    // Two passes of 1/5 each: a 5 × 5 square of 1 around the inner texel.
    EXPECT_EQ(cv::countNonZero(boxed(cv::Rect(0, 3, 9, 9))), 25);
    EXPECT_FLOAT_EQ(boxed.at<float>(4, 3), 1.0f);
    EXPECT_FLOAT_EQ(boxed.at<float>(8, 7), 1.0f);
    // The corner texel is read three times along each axis at the corner (two taps beyond the
    // border repeat it): 9 / 25 of it; reflected about the edge it would be read once.
    EXPECT_FLOAT_EQ(boxed.at<float>(0, 11), 9.0f);
    EXPECT_FLOAT_EQ(boxed.at<float>(0, 10), 6.0f);
    EXPECT_FLOAT_EQ(boxed.at<float>(1, 10), 4.0f);
    EXPECT_FLOAT_EQ(boxed.at<float>(2, 9), 1.0f);

    // A constant image stays constant up to the border.
    cv::Mat const constant(9, 10, CV_8UC4, cv::Scalar(17, 80, 200, 255));
    auto flat = glBufferOf(constant, context);
    for (auto const& c : glBoxCases) {
        SCOPED_TRACE(::testing::Message() << "kernel " << c.width << "x" << c.height);
        test::GlFilterRig<GLBoxFilter> constantRig(context);
        constantRig.filter.setKernelType(c.type);
        EXPECT_TRUE(matNear(constantRig.run(*flat), constant, 0.0));
    }
}

// On ES 3 with float render targets the vertical pass keeps floats, so an 8-bit result is
// rounded once: three texels of 3 in a row give 9 / 25 = 0.36 at the middle of the row, 0 after
// rounding (rounding the vertical pass's 0.6 to 1 first would give 3 / 5).
TEST_F(GLBoxFilterTest, EightBitSquareKernelsAreRoundedOnce) {
    if (context->getMajorVersion() <= 2) GTEST_SKIP() << "ES 3 only";
    cv::Mat image(9, 9, CV_8UC1, cv::Scalar(0));
    image(cv::Rect(2, 4, 3, 1)).setTo(3);
    auto input = glBufferOf(image, context);
    test::GlFilterRig<GLBoxFilter> rig(context);
    rig.filter.setKernelType(KernelType::kernel5x5);
    cv::Mat const boxed = rig.run(*input);
    ASSERT_FALSE(boxed.empty());
    EXPECT_EQ(boxed.at<unsigned char>(4, 4), 0);
    EXPECT_TRUE(matNear(boxed, cvBoxed(image, 5, 5), 0.0));

    // Without float render targets the vertical pass has the input's type and is rounded to
    // 8 bits: 3 / 5 at the middle, rounded 1. The frame is still drawn.
    detail::setHideColorBufferFloatForTesting(true);
    test::GlFilterRig<GLBoxFilter> eightBit(context);
    eightBit.filter.setKernelType(KernelType::kernel5x5);
    cv::Mat const twice = eightBit.run(*input);
    detail::setHideColorBufferFloatForTesting(false);
    ASSERT_FALSE(twice.empty()) << eightBit.last.code.message();
    EXPECT_EQ(twice.at<unsigned char>(4, 4), 1);
    EXPECT_TRUE(matNear(twice, cvBoxed(image, 5, 5), 1.0));
}

namespace {
// The error lines among the logged lines.
std::vector<test::LogLine> boxErrorsOf(std::vector<test::LogLine> const& lines) {
    std::vector<test::LogLine> errors;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(errors),
                 [](test::LogLine const& line) { return line.level == "error"; });
    return errors;
}
}  // namespace

TEST_F(GLBoxFilterTest, FollowsAChangeOfKernelTypeAndRefusesTypesWithoutAProgram) {
    cv::Mat image(16, 20, CV_8UC3);
    cv::RNG(2).fill(image, cv::RNG::UNIFORM, 0.0, 256.0);
    auto input = glBufferOf(image, context);
    test::GlFilterRig<GLBoxFilter> rig(context);
    rig.filter.setKernelType(KernelType::kernel5x5);
    EXPECT_TRUE(matNear(rig.run(*input), cvBoxed(image, 5, 5), 1.0));
    rig.filter.setKernelType(KernelType::kernel9x1);
    EXPECT_TRUE(matNear(rig.run(*input), cvBoxed(image, 9, 1), 1.0));
    rig.filter.setKernelType(KernelType::kernel1x7);
    EXPECT_TRUE(matNear(rig.run(*input), cvBoxed(image, 1, 7), 1.0));
    rig.filter.setKernelType(KernelType::kernel9x9);
    EXPECT_TRUE(matNear(rig.run(*input), cvBoxed(image, 9, 9), 1.0));
    int const deliveries = rig.delivered.count();
    auto& log = test::LogCapture::instance();
    for (KernelType type : {KernelType::undefined, KernelType::kernel3x3, KernelType::kernel8x8,
                            KernelType::kernel11x11, KernelType::kernel15x15}) {
        rig.filter.setKernelType(type);
        (void)log.take();
        EXPECT_TRUE(rig.run(*input).empty());
        EXPECT_EQ(rig.last.code, make_error_code(errc::invalidParameter));
        if (type == KernelType::undefined) {
            // An undefined type is refused with the filter's failure line alone.
            EXPECT_EQ(boxErrorsOf(log.take()),
                      (std::vector<test::LogLine>{{"error", "Filter \"" + std::string(rig.filter.getName()) +
                                                                "\" failed: " +
                                                                make_error_code(errc::invalidParameter).message()}}));
        }
    }
    EXPECT_EQ(rig.delivered.count(), deliveries);
}

// The output is made before the vertical pass: a frame whose output cannot be made (a size
// above the largest texture) is refused with errc 3, and the inner filter neither draws nor
// takes the pass's tap step (which would make it build its program again).
TEST_F(GLBoxFilterTest, AFrameWithoutAnOutputRunsNoVerticalPass) {
    auto input = glBufferOf(cv::Mat(4, 4, CV_8UC1, cv::Scalar(7)), context);
    input->height = input->getMaxHeight() + 1;
    test::GlFilterRig<GLBoxFilter> rig(context);
    rig.filter.setKernelType(KernelType::kernel5x5);
    detail::setRecordProgramCompilationsForTesting(true);
    rig.send(*input);
    std::vector<std::string> const compiled = detail::recordedProgramCompilationsForTesting();
    detail::setRecordProgramCompilationsForTesting(false);
    EXPECT_EQ(rig.last.code, make_error_code(errc::invalidParameter));
    EXPECT_EQ(rig.delivered.count(), 0);
    // The inner program and the own one, built by init.
    EXPECT_EQ(compiled.size(), 2u);
}

// The pins declare no pixel type: an output that offers u16c1 only connects, and each u16c1
// frame it delivers is refused by the run (errc 2), nothing delivered.
TEST_F(GLBoxFilterTest, AnOutputOfU16c1OnlyConnectsAndEachOfItsFramesIsRefused) {
    GLPipeline pipeline("box", context);
    auto& source = pipeline.addFilter(FilterPtr(new test::RecordingFilter("counts")));
    auto& sender = dynamic_cast<test::RecordingFilter&>(source);
    sender.forward = true;
    sender.output->setPixelTypes(PixelType::u16c1);
    auto& box = dynamic_cast<GLBoxFilter&>(pipeline.addFilter(FilterPtr(new GLBoxFilter())));
    box.setKernelType(KernelType::kernel5x5);
    EXPECT_TRUE(box.getInputPin()->getPixelTypes().empty());
    ASSERT_NO_THROW(pipeline.connect(sender.output, box.getInputPin()));
    test::DeliveredOutput delivered(*box.getOutputPin());
    auto counts = glBufferOf(cv::Mat(6, 8, CV_16UC1, cv::Scalar(9)), context);
    for (int frame = 0; frame < 2; ++frame) {
        counts->updateTimeStamp();
        EXPECT_EQ(sender.input->receive(*counts).code, make_error_code(errc::invalidInput));
    }
    EXPECT_EQ(delivered.count(), 0);
}

// On ES 2 the same two passes run as GLSL ES 1.00 programs. ES 2 render targets hold no floats,
// so the vertical pass's image is rounded to 8 bits (at most 1/2 off each texel), the
// horizontal mean of those is at most 1/2 off, and the output rounding adds at most 1/2: at
// most 1 from the exact mean, which cv::boxFilter rounds to within 1/2; the integer outputs
// differ by at most 1. Run in a child process where Mesa makes ES 2.0 contexts only.
[[noreturn]] void failGlBoxEs2Check(std::string const& what) {
    std::fprintf(stderr, "ES 2 box check failed: %s\n", what.c_str());
    std::exit(1);
}

void checkGlBoxOnEs2() {
    ::setenv("MESA_GLES_VERSION_OVERRIDE", "2.0", 1);
    auto const context = GLContextFactory::instance().create();
    if (!context || context->getMajorVersion() != 2) failGlBoxEs2Check("no ES 2 context");
    for (int type : {CV_8UC1, CV_8UC3, CV_8UC4}) {
        cv::Mat image(11, 13, type);
        cv::RNG(type + 7).fill(image, cv::RNG::UNIFORM, 0.0, 256.0);
        auto input = glBufferOf(image, context);
        for (auto const& c : glBoxCases) {
            std::string const what =
                "type " + std::to_string(type) + " kernel " + std::to_string(c.width) + "x" + std::to_string(c.height);
            test::GlFilterRig<GLBoxFilter> rig(context);
            rig.filter.setKernelType(c.type);
            rig.filter.setAnchorX(0);
            rig.filter.setAnchorY(c.height - 1);
            cv::Mat const boxed = rig.run(*input);
            if (boxed.empty()) failGlBoxEs2Check(what + ": no output, " + rig.last.code.message());
            if (!matNear(boxed, cvBoxed(image, c.width, c.height), 1.0)) failGlBoxEs2Check(what);
        }
    }
    // The rounding between the passes: three texels of 3 in a row give 0.6 (1 after rounding)
    // in the vertical pass, so the middle of the row is 3 / 5, rounded 1, where the exact mean
    // 9 / 25 rounds to 0.
    cv::Mat image(9, 9, CV_8UC1, cv::Scalar(0));
    image(cv::Rect(2, 4, 3, 1)).setTo(3);
    auto input = glBufferOf(image, context);
    test::GlFilterRig<GLBoxFilter> rig(context);
    rig.filter.setKernelType(KernelType::kernel5x5);
    cv::Mat const boxed = rig.run(*input);
    if (boxed.empty() || boxed.at<unsigned char>(4, 4) != 1) failGlBoxEs2Check("no 8-bit vertical pass");
    std::exit(0);
}

TEST(GLBoxFilterDeathTest, OpenGlEs2ContextsRunBothPassesWithAnEightBitIntermediate) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(checkGlBoxOnEs2(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quarn::filterChain
