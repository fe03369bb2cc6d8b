// The super-resolution GL filters on an ES 2 context (in a child process, where Mesa makes
// ES 2.0 contexts only): every GL path refuses, nothing is delivered (errc 18, or errc 2 where
// a filter checks its input first and the frame is one ES 2 cannot hold); the visual-aided
// filter's CPU path still works.

#include <gtest/gtest.h>

#include <GLES3/gl3.h>

#include <opencv2/core.hpp>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/superresolution/CPUVisualAidedSuperresolutionFilter.h"
#include "core/filterchain/gl/GLContextFactory.h"
#include "core/filterchain/gl/filters/GLIbpFilter.h"
#include "core/filterchain/gl/filters/GLSuperResolutionSobelFilter.h"
#include "core/filterchain/gl/filters/GLTrilateralFilter.h"
#include "core/filterchain/gl/filters/GLVisAidedTrilateralSharpFilter.h"
#include "core/filterchain/gl/filters/GLVisualAidedSuperresolutionFilter.h"
#include "tests/core/filterchain/cpu/CPUFilterFixtures.h"
#include "tests/core/filterchain/cpu/SinkRig.h"
#include "tests/core/filterchain/gl/filters/CpuTwinOutput.h"
#include "tests/support/GlFilterTestSupport.h"

namespace quarn::filterChain {
namespace {

using test::DeliveredOutput;
using test::glBufferOf;
using test::readBack;

[[noreturn]] void failSuperResolutionEs2Check(std::string const& what) {
    std::fprintf(stderr, "ES 2 check failed: %s\n", what.c_str());
    std::exit(1);
}

void expectEs2Refusal(Filter& filter, char const* pin, GLBuffer const& input, char const* what) {
    DeliveredOutput delivered(*static_cast<OutputPin*>(filter.getPin("output")));
    FilterResult const result = static_cast<InputPin*>(filter.getPin(pin))->receive(input);
    if (result.code != make_error_code(errc::unsupportedOpenGlVersion)) {
        failSuperResolutionEs2Check(std::string(what) + ": " + result.code.message());
    }
    if (delivered.count() != 0) failSuperResolutionEs2Check(std::string(what) + ": delivered");
}

// Whether a build of the filter's program on an ES 2 context ran the base's set-up first: the
// base clears the clear colour to transparent black before anything else.
bool buildRanTheBaseSetUp(GLFilter& filter, std::shared_ptr<GLContext> const& context) {
    bool built = false;
    return test::buildRunsTheBaseSetUp(filter, context, built) && !built;  // nothing builds on ES 2
}

void checkSuperResolutionFiltersOnEs2() {
    ::setenv("MESA_GLES_VERSION_OVERRIDE", "2.0", 1);
    auto const context = GLContextFactory::instance().create();
    if (!context || context->getMajorVersion() != 2) failSuperResolutionEs2Check("no ES 2 context");
    cv::Mat const plane(8, 10, CV_32FC1, cv::Scalar(2.0));
    auto input = glBufferOf(plane, context);

    auto colour = glBufferOf(cv::Mat(8, 10, CV_8UC3, cv::Scalar::all(3)), context);
    GLSuperResolutionSobelFilter sobel;
    sobel.setGLContext(context);
    expectEs2Refusal(sobel, "input", *colour, "Sobel");
    GLSuperResolutionSobelFilter building;
    building.setGLContext(context);
    if (!buildRanTheBaseSetUp(building, context)) failSuperResolutionEs2Check("Sobel built or skipped the base set-up");

    GLVisAidedTrilateralSharpFilter sharpen;
    sharpen.setGLContext(context);
    expectEs2Refusal(sharpen, "input IR", *input, "sharpening");

    // The back-projection and the trilateral filter check their input before the context's
    // version: the float frame, which an ES 2 context cannot hold (it arrives empty), and a
    // colour frame are invalid inputs there.
    GLIbpFilter ibp;
    ibp.setGLContext(context);
    GLTrilateralFilter trilateral;
    trilateral.setGLContext(context);
    if (!input->isEmpty()) failSuperResolutionEs2Check("an ES 2 context holds a float image");
    for (Filter* filter : {static_cast<Filter*>(&ibp), static_cast<Filter*>(&trilateral)}) {
        for (GLBuffer const* frame : {input.get(), colour.get()}) {
            DeliveredOutput delivered(*static_cast<OutputPin*>(filter->getPin("output")));
            FilterResult const result = static_cast<InputPin*>(filter->getPin("input"))->receive(*frame);
            if (result.code != make_error_code(errc::invalidInput)) {
                failSuperResolutionEs2Check(std::string(filter->getName()) + ": " + result.code.message());
            }
            if (delivered.count() != 0) failSuperResolutionEs2Check(std::string(filter->getName()) + " delivered");
        }
    }
    std::exit(0);
}

FilterResult sendVisualAidedPair(GLVisualAidedSuperresolutionFilter& filter, CPUBuffer const& ir,
                                 CPUBuffer const& visual) {
    FilterResult const taken = static_cast<InputPin*>(filter.getPin("input IR"))->receive(ir);
    return isSuccess(taken) ? static_cast<InputPin*>(filter.getPin("input Visual"))->receive(visual) : taken;
}

void checkVisualAidedCpuPathOnEs2() {
    ::setenv("MESA_GLES_VERSION_OVERRIDE", "2.0", 1);
    auto const context = GLContextFactory::instance().create();
    if (!context || context->getMajorVersion() != 2) failSuperResolutionEs2Check("no ES 2 context");
    cv::Mat irCounts(12, 16, CV_16UC1);
    cv::RNG(5).fill(irCounts, cv::RNG::UNIFORM, 2000, 6000);
    cv::Mat visualPixels(96, 128, CV_8UC3);
    cv::RNG(6).fill(visualPixels, cv::RNG::UNIFORM, 0, 256);
    CPUBuffer ir = test::bufferOf(irCounts);
    CPUBuffer visual = test::bufferOf(visualPixels);

    test::SinkRig<CPUVisualAidedSuperresolutionFilter> twin("VisualAidedSuperresolutionFilter", "output");
    if (!isSuccess(twin.input("input IR").receive(ir))) failSuperResolutionEs2Check("CPU filter IR");
    cv::Mat const expected = test::cpuTwinOutput(twin.run(visual, "input Visual"));

    GLVisualAidedSuperresolutionFilter filter;
    filter.setGLContext(context);
    DeliveredOutput delivered(*static_cast<OutputPin*>(filter.getPin("output")));
    FilterResult const ran = sendVisualAidedPair(filter, ir, visual);
    if (!isSuccess(ran)) failSuperResolutionEs2Check("CPU path: " + ran.code.message());
    // Without integer images the result arrives as the CPU filter computed it.
    Object const* object = delivered.getInlineData() != nullptr ? delivered.getInlineData() : delivered.getData();
    auto const* result = dynamic_cast<Buffer const*>(object);
    if (result == nullptr) failSuperResolutionEs2Check("CPU path delivered nothing");
    cv::Mat const out = readBack(*result);
    if (out.size() != expected.size() || cv::norm(out, expected, cv::NORM_INF) != 0.0) {
        failSuperResolutionEs2Check("CPU path picture");
    }
    // The same pair again is not run again: the same host result is delivered once more.
    if (!isSuccess(sendVisualAidedPair(filter, ir, visual))) failSuperResolutionEs2Check("CPU path repeated pair");
    Object const* again = delivered.getInlineData() != nullptr ? delivered.getInlineData() : delivered.getData();
    if (again != object || delivered.count() != 2) failSuperResolutionEs2Check("CPU path repeated pair delivery");

    // The GL path makes no version check of its own: a visual frame is kept waiting, and an IR
    // frame, which an ES 2 context cannot hold as counts, is refused as input.
    filter.setParameter(Parameter("useTrilateral", true));
    int const before = delivered.count();
    ir.updateTimeStamp();
    visual.updateTimeStamp();
    FilterResult const kept = static_cast<InputPin*>(filter.getPin("input Visual"))->receive(visual);
    if (!isSuccess(kept)) failSuperResolutionEs2Check("GL path, visual frame: " + kept.code.message());
    FilterResult const refused = static_cast<InputPin*>(filter.getPin("input IR"))->receive(ir);
    if (refused.code != make_error_code(errc::invalidInput)) {
        failSuperResolutionEs2Check("GL path, IR frame: " + refused.code.message());
    }
    if (delivered.count() != before) failSuperResolutionEs2Check("GL path delivered");
    std::exit(0);
}

TEST(GLSuperResolutionDeathTest, TheVisualAidedCpuPathWorksOnEs2) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(checkVisualAidedCpuPathOnEs2(), ::testing::ExitedWithCode(0), "");
}

TEST(GLSuperResolutionDeathTest, OpenGlEs2ContextsAreRefused) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(checkSuperResolutionFiltersOnEs2(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quarn::filterChain
