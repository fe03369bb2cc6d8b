// The super-resolution GL filters on an ES 2 context (in a child process, where Mesa makes
// ES 2.0 contexts only): every one refuses with errc 18, nothing is delivered.

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/filterchain/GLContextFactory.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/gl/GLIbpFilter.h"
#include "core/filterchain/gl/GLSuperResolutionSobelFilter.h"
#include "core/filterchain/gl/GLTrilateralFilter.h"
#include "core/filterchain/gl/GLVisAidedTrilateralSharpFilter.h"
#include "tests/support/GlFilterTestSupport.h"

namespace quarn::filterChain {
namespace {

using test::DeliveredOutput;
using test::glBufferOf;

// Ends the child with status 1, which the parent's expectation of 0 turns into a test failure. It
// does not return, so the checks that call it stop at the first fault.
[[noreturn]] void failSuperResolutionEs2Check(std::string const& what) {
    std::fprintf(stderr, "ES 2 check failed: %s\n", what.c_str());
    std::exit(1);
}

// Sends one buffer to the named pin and requires the version error. The delivery counter is
// attached to the output first, since it has to be in place before the buffer is received.
void expectEs2Refusal(Filter& filter, char const* pin, GLBuffer const& input, char const* what) {
    DeliveredOutput delivered(*static_cast<OutputPin*>(filter.getPin("output")));
    FilterResult const result = static_cast<InputPin*>(filter.getPin(pin))->receive(input);
    if (result.code != make_error_code(errc::unsupportedOpenGlVersion)) {
        failSuperResolutionEs2Check(std::string(what) + ": " + result.code.message());
    }
    // The right error code is not enough: a filter that reported it but still sent something on
    // would fail here.
    if (delivered.count() != 0) failSuperResolutionEs2Check(std::string(what) + ": delivered");
}

void checkSuperResolutionFiltersOnEs2() {
    ::setenv("MESA_GLES_VERSION_OVERRIDE", "2.0", 1);
    auto const context = GLContextFactory::instance().create();
    // Stops the check if the driver ignored the override, since the filters would then meet a
    // context they are not expected to refuse.
    if (!context || context->getMajorVersion() != 2) failSuperResolutionEs2Check("no ES 2 context");
    cv::Mat const plane(8, 10, CV_32FC1, cv::Scalar(2.0));
    auto input = glBufferOf(plane, context);

    // The Sobel filter gets an 8-bit colour image, the other three the float plane, so that the
    // context version and not the pixel type is the reason to refuse.
    auto colour = glBufferOf(cv::Mat(8, 10, CV_8UC3, cv::Scalar::all(3)), context);
    GLSuperResolutionSobelFilter sobel;
    sobel.setGLContext(context);
    expectEs2Refusal(sobel, "input", *colour, "Sobel");
    // Calling the compile step directly must also report failure, apart from the refusal on the
    // input pin.
    if (sobel.compileShaders()) failSuperResolutionEs2Check("Sobel compiled");

    GLVisAidedTrilateralSharpFilter sharpen;
    sharpen.setGLContext(context);
    // Only the IR pin is fed: the refusal must come with this first input, without waiting for a
    // second one.
    expectEs2Refusal(sharpen, "input IR", *input, "sharpening");

    GLIbpFilter ibp;
    ibp.setGLContext(context);
    expectEs2Refusal(ibp, "input", *input, "back-projection");

    GLTrilateralFilter trilateral;
    trilateral.setGLContext(context);
    expectEs2Refusal(trilateral, "input", *input, "trilateral");
    // Reached only when the four filters have refused; the parent takes status 0 as success.
    std::exit(0);
}

TEST(GLSuperResolutionDeathTest, OpenGlEs2ContextsAreRefused) {
    // The child starts as a new process, so the ES 2 override does not reach the contexts of other
    // tests in the parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(checkSuperResolutionFiltersOnEs2(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quarn::filterChain
