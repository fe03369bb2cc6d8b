// The GL filters on an ES 2 context (in a child process, where Mesa makes ES 2.0 contexts
// only) and in two pipelines on two threads.

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/gl/GLContextFactory.h"
#include "core/filterchain/gl/GLPipeline.h"
#include "core/filterchain/gl/filters/GLBlackAndWhiteFilter.h"
#include "core/filterchain/gl/filters/GLConversionFilter.h"
#include "core/filterchain/gl/filters/GLCustomFilter.h"
#include "core/filterchain/gl/filters/GLEndianSwapFilter.h"
#include "core/filterchain/gl/filters/GLIRColorizationFilter.h"
#include "core/filterchain/gl/filters/ShaderPrograms.h"
#include "core/imageprocessing/detail/ColourFormulas.h"
#include "tests/support/GlFilterTestSupport.h"
#include "tests/support/TestColorLut.h"

namespace quarn::filterChain {
namespace {

using test::DeliveredOutput;
using test::glBufferOf;
using test::readBack;

// Checks GL filters by sending an image into an input pin and comparing the delivered picture,
// read back to the CPU, with one computed there. The ES 2 half is a single function run in the
// death test's child process: the first failed check prints its reason and exits with 1, and
// reaching the end exits with 0, which the parent expects. The threaded half shares one source and
// one expected picture between two workers, and each worker counts its correct frames in its own
// integer.
[[noreturn]] void failEs2Check(std::string const& what) {
    std::fprintf(stderr, "ES 2 check failed: %s\n", what.c_str());
    std::exit(1);
}

// cv::randu leaves out the upper bound, so values run from 0 to 255, for CV_16UC1 as well.
cv::Mat es2TestImage(int type) {
    cv::Mat image(24, 40, type);
    cv::randu(image, 0, 256);
    return image;
}

// Size and type are compared first because cv::norm throws when they differ; the short circuit
// turns such a mismatch into false.
bool sameImage(cv::Mat const& a, cv::Mat const& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0.0;
}

// The cast is unchecked, so the name must be that of an input pin.
FilterResult sendToPin(Filter& filter, char const* pin, Object const& object) {
    return static_cast<InputPin*>(filter.getPin(pin))->receive(object);
}

// The identity pass through one road of drawing the quad.
void checkEs2QuadRoad(std::shared_ptr<GLContext> const& context, char const* road) {
    // A new filter for each call, so that nothing an earlier road set up inside a filter is used
    // again.
    GLCustomFilter filter(vIdentityShader_ES2, fSimpleFragment_8uC4_ES2);
    filter.setGLContext(context);
    DeliveredOutput delivered(*static_cast<OutputPin*>(filter.getPin("output")));
    cv::Mat const image = es2TestImage(CV_8UC4);
    auto input = glBufferOf(image, context);
    if (!isSuccess(sendToPin(filter, "input", *input))) failEs2Check(std::string(road) + ": run");
    // An identity pass has no arithmetic to round, so the bytes must match exactly.
    if (!sameImage(readBack(*delivered.last()), image)) failEs2Check(std::string(road) + ": picture");
}

void checkGlFiltersOnEs2() {
    ::setenv("MESA_GLES_VERSION_OVERRIDE", "2.0", 1);
    auto const context = GLContextFactory::instance().create();
    // A driver that ignores the override gives another major version and stops here, before the
    // wrong programs are tested.
    if (!context || context->getMajorVersion() != 2) failEs2Check("no ES 2 context");

    checkEs2QuadRoad(context, "OES vertex array");
    // The switches take neither filter nor context, so each one is put back before the next road
    // is drawn; otherwise two roads would mix.
    detail::setHideVertexArrayExtensionForTesting(true);
    checkEs2QuadRoad(context, "plain vertex buffers");
    detail::setHideVertexArrayExtensionForTesting(false);
    detail::setForceClientVerticesForTesting(true);
    checkEs2QuadRoad(context, "client memory");
    detail::setForceClientVerticesForTesting(false);

    cv::Mat const ycbcr = es2TestImage(CV_8UC3);
    {
        GLConversionFilter conversion;
        conversion.setGLContext(context);
        conversion.setConversionType(ConversionType::ycbcrJfifToRgb);
        DeliveredOutput delivered(*conversion.getOutputPin());
        auto input = glBufferOf(ycbcr, context, ColorSpaceType::ycbcrJfif);
        if (!isSuccess(sendToPin(conversion, "input", *input))) failEs2Check("conversion run");
        cv::Mat expected(ycbcr.size(), CV_8UC3);
        for (int y = 0; y < ycbcr.rows; ++y) {
            for (int x = 0; x < ycbcr.cols; ++x) {
                auto const& p = ycbcr.at<cv::Vec3b>(y, x);
                auto const rgb = imageProcessing::detail::formulaA(p[0], p[1], p[2]);
                expected.at<cv::Vec3b>(y, x) = cv::Vec3b(rgb.a, rgb.b, rgb.c);
            }
        }
        // The program's float formula lies up to four code values from the CPU's integer steps.
        if (cv::norm(readBack(*delivered.last()), expected, cv::NORM_INF) > 4.0) failEs2Check("conversion picture");
    }
    {
        GLBlackAndWhiteFilter blackAndWhite;
        blackAndWhite.setGLContext(context);
        DeliveredOutput delivered(*static_cast<OutputPin*>(blackAndWhite.getPin("output")));
        auto input = glBufferOf(ycbcr, context, ColorSpaceType::ycbcrJfif);
        if (!isSuccess(sendToPin(blackAndWhite, "input", *input))) failEs2Check("black and white run");
        cv::Mat const out = readBack(*delivered.last());
        // One pixel is compared, at row 3, column 5: channel 0 is kept and both others become 128,
        // so (90, 30, 200) must come out as (90, 128, 128).
        if (out.at<cv::Vec3b>(3, 5) != cv::Vec3b(ycbcr.at<cv::Vec3b>(3, 5)[0], 128, 128)) {
            failEs2Check("black and white picture");
        }
    }
    // Integer and float textures need ES 3.
    cv::Mat const counts = es2TestImage(CV_16UC1);
    CPUBuffer ir(counts.cols, counts.rows, PixelType::u16c1);  // no integer textures below ES 3
    ir.updateTimeStamp();
    // Asks for this exact error code, so an input refused for another reason still fails the
    // check.
    auto const refused = [](FilterResult const& result) {
        return result.code == make_error_code(errc::unsupportedOpenGlVersion);
    };
    GLEndianSwapFilter swap;
    swap.setGLContext(context);
    if (!refused(sendToPin(swap, "input", ir))) failEs2Check("endian swap not refused");
    // The version is refused before the object is looked at.
    Object notABuffer;
    notABuffer.updateTimeStamp();
    if (!refused(sendToPin(swap, "input", notABuffer))) failEs2Check("endian swap of no buffer not refused");
    GLConversionFilter toFloat;
    toFloat.setGLContext(context);
    toFloat.setConversionType(ConversionType::ushortToFloat);
    if (!refused(sendToPin(toFloat, "input", ir))) failEs2Check("ushortToFloat not refused");
    // A build runs the base's set-up first: the endian swap then compiles its ES 3.00 program
    // (Mesa's ES 2 contexts build it); a numeric conversion has no ES 2 program and answers true.
    bool built = false;
    GLEndianSwapFilter swapBuilt;
    swapBuilt.setGLContext(context);
    if (!test::buildRunsTheBaseSetUp(swapBuilt, context, built) || !built) failEs2Check("endian swap's build");
    GLConversionFilter toFloatBuilt;
    toFloatBuilt.setGLContext(context);
    toFloatBuilt.setConversionType(ConversionType::ushortToFloat);
    if (!test::buildRunsTheBaseSetUp(toFloatBuilt, context, built) || !built) failEs2Check("ushortToFloat's build");
    GLIRColorizationFilter colorization;
    colorization.setGLContext(context);
    test::TestColorLut lut;
    lut.updateTimeStamp();
    // The table goes in first and must be accepted, so the error for the IR input below cannot
    // come from a missing table.
    if (!isSuccess(sendToPin(colorization, "input LUT", lut))) failEs2Check("table refused");
    if (!refused(sendToPin(colorization, "input IR", ir))) failEs2Check("IR colorization not refused");
    // EXPECT_EXIT needs the process to end by itself; a plain return would fail the test.
    // std::exit does not unwind the stack, so the filters' destructors do not run.
    std::exit(0);
}

TEST(GLFiltersDeathTest, OpenGlEs2ContextsDrawWithTheEs1ProgramsAndRefuseIntegerTextures) {
    // This style starts the test binary afresh for the child instead of carrying on from a fork,
    // so no GL state of the parent comes along.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(checkGlFiltersOnEs2(), ::testing::ExitedWithCode(0), "");
}

// One pipeline per thread, each with its own context: a conversion then black and white,
// fed 50 frames; every output must be right.
TEST(GLFiltersThreads, TwoPipelinesOnTwoThreadsRenderCorrectly) {
    cv::Mat const rgb = es2TestImage(CV_8UC3);
    cv::Mat expected(rgb.size(), CV_8UC3);
    for (int y = 0; y < rgb.rows; ++y) {
        for (int x = 0; x < rgb.cols; ++x) {
            auto const& p = rgb.at<cv::Vec3b>(y, x);
            // Only the first result of the formula is used, because the second filter replaces the
            // other two channels with 128.
            expected.at<cv::Vec3b>(y, x) = cv::Vec3b(imageProcessing::detail::formulaB(p[0], p[1], p[2]).a, 128, 128);
        }
    }
    // The captured pictures are only read, and both threads are joined before they go out of
    // scope, so no lock is needed.
    auto const run = [&](int& correct) {
        auto context = test::softwareContext();
        // Without a context the count stays 0, and the comparison with 50 fails in the main
        // thread.
        if (!context) return;
        GLPipeline pipeline("thread", context);
        auto& conversion = pipeline.addFilter(std::unique_ptr<GLConversionFilter, FilterRelease>(new GLConversionFilter()));
        auto& blackAndWhite =
            pipeline.addFilter(std::unique_ptr<GLBlackAndWhiteFilter, FilterRelease>(new GLBlackAndWhiteFilter()));
        conversion.setConversionType(ConversionType::rgbToYcbcrJfif);
        pipeline.connect(conversion.getOutputPin(), static_cast<InputPin*>(blackAndWhite.getPin("input")));
        // Makes the conversion's input the pipeline's own entry, so a frame sent to it passes
        // through both filters.
        InputPin* in = pipeline.addInputPin("in", conversion.getInputPin());
        DeliveredOutput delivered(*static_cast<OutputPin*>(blackAndWhite.getPin("output")));
        auto input = glBufferOf(rgb, context, ColorSpaceType::rgb);
        for (int frame = 0; frame < 50; ++frame) {
            input->updateTimeStamp();
            // A failed frame is skipped without being counted, so it shows up as a total below 50.
            if (!isSuccess(in->receive(*input)) || delivered.last() == nullptr) continue;
            // Allows for rounding in two shader passes: an expected 100 accepts 98 to 102.
            if (cv::norm(readBack(*delivered.last()), expected, cv::NORM_INF) <= 2.0) ++correct;
        }
    };
    int correctA = 0;
    int correctB = 0;
    // std::thread copies its arguments, so std::ref is needed for the worker to write to this
    // counter.
    std::thread first(run, std::ref(correctA));
    std::thread second(run, std::ref(correctB));
    first.join();
    second.join();
    EXPECT_EQ(correctA, 50);
    EXPECT_EQ(correctB, 50);
}

}  // namespace
}  // namespace quarn::filterChain
