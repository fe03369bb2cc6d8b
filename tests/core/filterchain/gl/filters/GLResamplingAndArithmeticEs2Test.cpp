// The resampling, arithmetic, convolution, box and reduction filters on an ES 2 context, in a
// child process where Mesa makes ES 2.0 contexts only.

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/filterchain/Pin.h"
#include "core/filterchain/gl/GLContextFactory.h"
#include "core/filterchain/gl/filters/GLAffineTransformFilter.h"
#include "core/filterchain/gl/filters/GLArithmeticConstantFilter.h"
#include "core/filterchain/gl/filters/GLArithmeticFilter.h"
#include "core/filterchain/gl/filters/GLBoxFilter.h"
#include "core/filterchain/gl/filters/GLConvolutionFilter.h"
#include "core/filterchain/gl/filters/GLReductionFilter.h"
#include "core/filterchain/gl/filters/GLResizeFilter.h"
#include "core/filterchain/gl/filters/GLRotateFilter.h"
#include "tests/support/GlFilterTestSupport.h"

namespace quarn::filterChain {
namespace {

using test::DeliveredOutput;
using test::glBufferOf;
using test::readBack;

// The child's exit status is the only verdict the parent sees, so a failed check must end the
// process with a code other than 0; the text on stderr tells which check it was. As this never
// returns, callers may use a checked value right after the check.
[[noreturn]] void failResamplingEs2Check(std::string const& what) {
    std::fprintf(stderr, "ES 2 check failed: %s\n", what.c_str());
    std::exit(1);
}

// 24 rows by 40 columns, so a scale of one half gives exactly 20 × 12. The upper bound of randu is
// exclusive, so the bytes run from 0 to 255 and cover both ends of the range.
cv::Mat resamplingEs2Image(int type) {
    cv::Mat image(24, 40, type);
    cv::randu(image, 0, 256);
    return image;
}

// The pin is looked up by name and cast without a check, so the name must be that of an input pin
// of the filter.
FilterResult sendEs2(Filter& filter, char const* pin, Object const& object) {
    return static_cast<InputPin*>(filter.getPin(pin))->receive(object);
}

// Only the error code is compared. The refusals below use it to tell which check of a filter
// answers first, the one of the input or the one of the context's version.
void expectEs2Refusal(Filter& filter, char const* pin, Object const& object, errc code, char const* what) {
    if (sendEs2(filter, pin, object).code != make_error_code(code)) failResamplingEs2Check(what);
}

// Runs in the child process only and never returns: it leaves with 0 at the end or with 1 at the
// first check that fails.
void checkResamplingFiltersOnEs2() {
    ::setenv("MESA_GLES_VERSION_OVERRIDE", "2.0", 1);
    // The override has to be in the environment before the context is created, and the version is
    // then checked, because a driver that ignores the variable would give an ES 3 context and the
    // refusals below would mean nothing.
    auto const context = GLContextFactory::instance().create();
    if (!context || context->getMajorVersion() != 2) failResamplingEs2Check("no ES 2 context");

    for (int type : {CV_8UC3, CV_8UC4}) {
        cv::Mat const image = resamplingEs2Image(type);
        auto input = glBufferOf(image, context);
        GLResizeFilter resize;
        resize.setGLContext(context);
        resize.setScaleFactor(0.5f, 0.5f);
        // Attached before the first frame is sent. It stays connected for the second run too,
        // where last() then gives the newer picture.
        DeliveredOutput resized(*resize.getOutputPin());
        if (!isSuccess(sendEs2(resize, "input", *input))) failResamplingEs2Check("resize run");
        cv::Mat expected;
        cv::resize(image, expected, cv::Size(20, 12), 0.0, 0.0, cv::INTER_LINEAR);
        // NORM_INF is the largest difference of a single channel value. Linear weights may round
        // differently on the GL side, so two steps of 255 are allowed; the nearest, rotation and
        // shift checks only move texels and must match exactly.
        if (cv::norm(readBack(*resized.last()), expected, cv::NORM_INF) > 2.0) failResamplingEs2Check("resize");
        // Nearest takes cv::resize's texels through the ES 1.00 sampling program.
        resize.setInterpolation(InterpolationType::nearest);
        // The same frame is sent again after the change of interpolation. If the filter did not
        // draw it anew, last() would still be the linear picture and the exact comparison would
        // fail.
        if (!isSuccess(sendEs2(resize, "input", *input))) failResamplingEs2Check("nearest resize run");
        cv::resize(image, expected, cv::Size(20, 12), 0.0, 0.0, cv::INTER_NEAREST);
        if (cv::norm(readBack(*resized.last()), expected, cv::NORM_INF) != 0.0) {
            failResamplingEs2Check("nearest resize");
        }

        GLRotateFilter rotate;
        rotate.setGLContext(context);
        rotate.setRotation(90.0f);
        DeliveredOutput rotated(*rotate.getOutputPin());
        if (!isSuccess(sendEs2(rotate, "input", *input))) failResamplingEs2Check("rotate run");
        cv::Mat turned;
        // A positive angle turns clockwise: the 40 × 24 image becomes 24 wide and 40 high.
        cv::rotate(image, turned, cv::ROTATE_90_CLOCKWISE);
        if (cv::norm(readBack(*rotated.last()), turned, cv::NORM_INF) != 0.0) failResamplingEs2Check("rotate");

        GLAffineTransformFilter affine;
        affine.setGLContext(context);
        affine.setTranslation(3.0f, 0.0f, 0.0f);
        affine.setParameter(Parameter::fromEnum("interpolation", InterpolationType::nearest));
        DeliveredOutput moved(*static_cast<OutputPin*>(affine.getPin("output")));
        if (!isSuccess(sendEs2(affine, "input", *input))) failResamplingEs2Check("affine run");
        cv::Mat const shifted = readBack(*moved.last());
        // With a translation of 3, output column x shows input column x + 3, so columns 0 to 36
        // are compared with 3 to 39. The last three output columns have no source column and are
        // left out.
        if (cv::norm(shifted.colRange(0, 37), image.colRange(3, 40), cv::NORM_INF) != 0.0) {
            failResamplingEs2Check("affine");
        }
    }

    cv::Mat const gray = resamplingEs2Image(CV_8UC1);
    auto grayInput = glBufferOf(gray, context);
    GLArithmeticConstantFilter constant;
    constant.setGLContext(context);
    constant.setArithmeticOperation(ArithmeticOperationType::add);
    constant.setValue(10.0f / 255.0f);  // ten steps of the 8-bit range
    DeliveredOutput added(*constant.getOutputPin());
    if (!isSuccess(sendEs2(constant, "input", *grayInput))) failResamplingEs2Check("constant run");
    cv::Mat expectedSum;
    // cv::add saturates, so 250 + 10 gives 255 here; the filter's output has to clamp in the same
    // way to match exactly.
    cv::add(gray, cv::Scalar(10), expectedSum);
    if (cv::norm(readBack(*added.last()), expectedSum, cv::NORM_INF) != 0.0) failResamplingEs2Check("constant");
    // The ES 1.00 quotient program divides by 0 into the byte range: 255 above 0, 0 for 0.
    constant.setArithmeticOperation(ArithmeticOperationType::divide);
    constant.setValue(0.0f);
    if (!isSuccess(sendEs2(constant, "input", *grayInput))) failResamplingEs2Check("constant division run");
    cv::Mat expectedQuotient(gray.size(), CV_8UC1, cv::Scalar(255));
    expectedQuotient.setTo(0, gray == 0);
    if (cv::norm(readBack(*added.last()), expectedQuotient, cv::NORM_INF) != 0.0) {
        failResamplingEs2Check("constant division");
    }

    // Integer and float textures, and the programs that read texels directly, need ES 3.
    CPUBuffer counts(8, 6, PixelType::u16c1);
    // The pixels are never filled in, since each frame made from here on is sent only to be
    // refused; its type and size are what counts.
    counts.updateTimeStamp();
    CPUBuffer floats(8, 6, PixelType::f32c1);
    floats.updateTimeStamp();
    GLResizeFilter resize;
    resize.setGLContext(context);
    expectEs2Refusal(resize, "input", counts, errc::invalidInput, "resize of u16c1");
    GLRotateFilter rotate;
    rotate.setGLContext(context);
    rotate.setRotation(30.0f);
    expectEs2Refusal(rotate, "input", counts, errc::unsupportedOpenGlVersion, "rotate of u16c1");
    GLAffineTransformFilter affine;
    affine.setGLContext(context);
    expectEs2Refusal(affine, "input", counts, errc::unsupportedOpenGlVersion, "affine of u16c1");
    // A frame the input pin does not take is refused as such first (errc 2), before the context.
    static_cast<InputPin*>(affine.getPin("input"))->setPixelTypes(PixelType::u8c3);
    // Same filter and same frame as in the refusal above; only the types the pin takes have
    // changed, so the different code shows that the pin's check comes first.
    expectEs2Refusal(affine, "input", counts, errc::invalidInput, "affine of u16c1 its pin refuses");
    rotate.getInputPin()->setPixelTypes(PixelType::u8c3);
    expectEs2Refusal(rotate, "input", counts, errc::invalidInput, "rotate of u16c1 its pin refuses");
    // The constant filter refuses the buffer (errc 2: empty, or a type its pin does not take)
    // before the version (errc 18).
    GLArithmeticConstantFilter constantOfCounts;
    constantOfCounts.setGLContext(context);
    constantOfCounts.setArithmeticOperation(ArithmeticOperationType::add);
    expectEs2Refusal(constantOfCounts, "input", counts, errc::unsupportedOpenGlVersion, "constant of u16c1");
    CPUBuffer emptyCounts(0, 0, PixelType::u16c1);
    emptyCounts.updateTimeStamp();
    expectEs2Refusal(constantOfCounts, "input", emptyCounts, errc::invalidInput, "constant of an empty u16c1");
    constantOfCounts.getInputPin()->setPixelTypes(PixelType::u8c1);
    expectEs2Refusal(constantOfCounts, "input", counts, errc::invalidInput, "constant of u16c1 its pin refuses");
    GLArithmeticFilter pair;
    pair.setGLContext(context);
    pair.setArithmeticOperation(ArithmeticOperationType::add);
    // One frame on the first input is enough for the refusal; the filter does not wait for the
    // second.
    expectEs2Refusal(pair, "input 1", floats, errc::unsupportedOpenGlVersion, "two-input filter");
    GLConvolutionFilter convolution;
    convolution.setGLContext(context);
    expectEs2Refusal(convolution, "input", floats, errc::unsupportedOpenGlVersion, "convolution");
    GLReductionFilter reduction;
    reduction.setGLContext(context);
    reduction.setReductionType(ReductionType::sum);
    expectEs2Refusal(reduction, "input", floats, errc::unsupportedOpenGlVersion, "reduction");
    // The float frame above gets as far as the version check, while counts and a plain Object are
    // turned away as input, so the reduction checks its input first.
    expectEs2Refusal(reduction, "input", counts, errc::invalidInput, "reduction of u16c1");
    expectEs2Refusal(reduction, "input", Object(), errc::invalidInput, "reduction of an object that is no image");
    // The box filter draws 8-bit images on ES 2 (its own test); its images hold no floats.
    GLBoxFilter box;
    box.setGLContext(context);
    box.setKernelType(KernelType::kernel5x5);
    expectEs2Refusal(box, "input", floats, errc::invalidInput, "box of f32c1");

    // A build before the first frame, with no program chosen yet, runs the base's set-up and
    // succeeds with nothing compiled.
    bool built = false;
    GLRotateFilter unframedRotate;
    unframedRotate.setGLContext(context);
    // The helper returns whether the base set-up ran and stores the outcome of the build in built,
    // so the call has to stand before the test of built.
    if (!test::buildRunsTheBaseSetUp(unframedRotate, context, built) || !built) {
        failResamplingEs2Check("rotate's build before its first frame skipped the base set-up");
    }
    GLResizeFilter unframedResize;
    unframedResize.setGLContext(context);
    if (!test::buildRunsTheBaseSetUp(unframedResize, context, built) || !built) {
        failResamplingEs2Check("resize's build before its first frame skipped the base set-up");
    }
    // The two-input filter compiles its ES 3.00 program on any context (Mesa's ES 2 contexts
    // build it); its frames are refused for the version before the program is used.
    GLArithmeticFilter builtPair;
    builtPair.setGLContext(context);
    builtPair.setArithmeticOperation(ArithmeticOperationType::add);
    if (!test::buildRunsTheBaseSetUp(builtPair, context, built) || !built) {
        failResamplingEs2Check("two-input filter's build on ES 2");
    }
    // EXPECT_EXIT needs the process to exit; a plain return would count as a failure. std::exit
    // does not destroy the local filters, buffers and context.
    std::exit(0);
}

TEST(GLResamplingFiltersDeathTest, OpenGlEs2ContextsDrawEightBitImagesAndRefuseTheRest) {
    // The threadsafe style starts the test binary afresh for the child instead of only forking, so
    // no GL state of the parent is inherited, and the override set in the child does not reach
    // other tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(checkResamplingFiltersOnEs2(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quarn::filterChain
