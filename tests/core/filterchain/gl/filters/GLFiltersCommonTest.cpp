// What every single-input GL filter here shares: an inactive filter refuses the frame or
// passes it on, a repeated FrameId on a clean filter is delivered again without drawing, and a
// filter given no context makes its own (the conversion filter adopts its input's); so do the
// dead-pixel, DCT and reduction filters, which have runs of their own, and the filters with runs
// of their own and several inputs (lens correction, arithmetic, fusions). The visual-aided
// sharpening and super-resolution filters take neither: they wait for the context their
// pipeline hands them.

#include <gtest/gtest.h>

#include <GLES3/gl3.h>

#include <opencv2/core.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/filterchain/Parameter.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/gl/GLContextFactory.h"
#include "core/filterchain/gl/GLContext.h"
#include "core/filterchain/gl/GLPipeline.h"
#include "core/filterchain/gl/Shader.h"
#include "core/filterchain/gl/filters/GLAffineTransformFilter.h"
#include "core/filterchain/gl/filters/GLArithmeticConstantFilter.h"
#include "core/filterchain/gl/filters/GLArithmeticFilter.h"
#include "core/filterchain/gl/filters/GLBlackAndWhiteFilter.h"
#include "core/filterchain/gl/filters/GLBlendingFusionFilter.h"
#include "core/filterchain/gl/filters/GLBoxFilter.h"
#include "core/filterchain/gl/filters/GLColorNightVisionFusionFilter.h"
#include "core/filterchain/gl/filters/GLConversionFilter.h"
#include "core/filterchain/gl/filters/GLConvolutionFilter.h"
#include "core/filterchain/gl/filters/GLCustomFilter.h"
#include "core/filterchain/gl/filters/GLDCTFilter.h"
#include "core/filterchain/gl/filters/GLDeadPixelMapFilter.h"
#include "core/filterchain/gl/filters/GLDeadPixelRemovalFilter.h"
#include "core/filterchain/gl/filters/GLReplaceDeadPixelsFilter.h"
#include "core/filterchain/gl/filters/GLEndianSwapFilter.h"
#include "core/filterchain/gl/filters/GLFakeSourceFilter.h"
#include "core/filterchain/gl/filters/GLIRColorizationFilter.h"
#include "core/filterchain/gl/filters/GLLensCorrectionFilter.h"
#include "core/filterchain/gl/filters/GLPBOFilter.h"
#include "core/filterchain/gl/filters/GLPipFusionFilter.h"
#include "core/filterchain/gl/filters/GLResizeFilter.h"
#include "core/filterchain/gl/filters/GLReductionFilter.h"
#include "core/filterchain/gl/filters/GLRotateFilter.h"
#include "core/filterchain/gl/filters/GLSinkFilter.h"
#include "core/filterchain/gl/filters/GLSuperResolutionSobelFilter.h"
#include "core/filterchain/gl/filters/GLThermalFusionFilter.h"
#include "core/filterchain/gl/filters/GLTrilateralFilter.h"
#include "core/filterchain/gl/filters/GLVantixFusionFilter.h"
#include "core/filterchain/gl/filters/GLVisAidedTrilateralSharpFilter.h"
#include "core/filterchain/gl/filters/GLVisualAidedSuperresolutionFilter.h"
#include "core/filterchain/gl/filters/ShaderPrograms.h"
#include "tests/core/filterchain/cpu/CPUFilterFixtures.h"
#include "tests/support/GlFilterTestSupport.h"
#include "tests/support/GlTestSupport.h"
#include "tests/support/OwnParameterOperations.h"
#include "tests/support/TestColorLut.h"

namespace quarn::filterChain {
namespace {

// The GL filters with a hand-written parameter table answer the parameter operations from
// their own class's table, not through a helper base.
static_assert(quarn::test::answersItsParameterOperations<GLAffineTransformFilter>());
// Checked at compile time: a filter class in this list that loses its own parameter operations
// stops the build of this test, so the mistake never gets as far as a running test.
static_assert(quarn::test::answersItsParameterOperations<GLBlendingFusionFilter>());
static_assert(quarn::test::answersItsParameterOperations<GLConvolutionFilter>());
static_assert(quarn::test::answersItsParameterOperations<GLDCTFilter>());
static_assert(quarn::test::answersItsParameterOperations<GLDeadPixelMapFilter>());
static_assert(quarn::test::answersItsParameterOperations<GLFakeSourceFilter>());
static_assert(quarn::test::answersItsParameterOperations<GLIRColorizationFilter>());
static_assert(quarn::test::answersItsParameterOperations<GLPBOFilter>());
static_assert(quarn::test::answersItsParameterOperations<GLPipFusionFilter>());
static_assert(quarn::test::answersItsParameterOperations<GLReplaceDeadPixelsFilter>());
static_assert(quarn::test::answersItsParameterOperations<GLSuperResolutionSobelFilter>());
static_assert(quarn::test::answersItsParameterOperations<GLThermalFusionFilter>());
static_assert(quarn::test::answersItsParameterOperations<GLVisAidedTrilateralSharpFilter>());
static_assert(quarn::test::answersItsParameterOperations<GLVisualAidedSuperresolutionFilter>());

using test::DeliveredOutput;
using test::glBufferOf;
using test::matNear;
using test::readBack;

// One row of the table behind the inactive and repeated-frame test. The filter is held as a
// factory, not an object, so the test builds a fresh one for itself and no state passes from one
// case to the next.
struct SingleInputGlFilterCase {
    char const* name;
    std::function<FilterPtr()> make;
    // OpenCV type of the test image. The test also looks at it to choose the texture transfer
    // format: CV_16UC1 is written as integer data, the other types as RGBA bytes.
    int inputType;
    ColorSpaceType inputSpace;
    // True when an inactive filter hands its input object on unchanged; false when it answers with
    // errc::filterInactive and delivers nothing.
    bool forwardsWhenInactive;  // else errc 6
};

// The inputs fit what the filters take: the conversion is set to rgbToRgba and gets a
// three-channel rgb image, the endian swap gets 16-bit counts. Of the four filters the custom one
// is the refusing case and the other three pass the frame on.
std::vector<SingleInputGlFilterCase> singleInputGlFilterCases() {
    return {
        {"custom", [] { return FilterPtr(new GLCustomFilter(vIdentityShaderStr, fSimpleFragment_8uC4)); },
         CV_8UC4, ColorSpaceType::rgba, false},
        {"conversion",
         [] {
             // The conversion type is set through the concrete class before the pointer goes into
             // FilterPtr, so the test receives a filter that is ready to run.
             auto* filter = new GLConversionFilter();
             filter->setConversionType(ConversionType::rgbToRgba);
             return FilterPtr(filter);
         },
         CV_8UC3, ColorSpaceType::rgb, true},
        {"black and white", [] { return FilterPtr(new GLBlackAndWhiteFilter()); }, CV_8UC3,
         ColorSpaceType::ycbcrJfif, true},
        {"endian swap", [] { return FilterPtr(new GLEndianSwapFilter()); }, CV_16UC1, ColorSpaceType::undefined,
         true},
    };
}

// Makes a picture of 12 rows and 20 columns filled from a generator with a fixed seed, so the same
// type and seed give the same pixels on each call. The upper bound of the uniform fill is
// exclusive: integer types hold 0 to 249. Different seeds give the inputs of one fusion different
// contents.
cv::Mat commonTestImage(int type, double seed) {
    cv::Mat image(12, 20, type);
    cv::RNG(static_cast<std::uint64_t>(seed)).fill(image, cv::RNG::UNIFORM, 0, 250);
    return image;
}

// What a filter of several inputs is sent: objects for its input pins, in order; the last one
// completes the set.
using PinSends = std::vector<std::pair<char const*, Object const*>>;

// A filter factory together with the objects to send it. The sends hold plain pointers and own
// nothing, so the buffers and tables must outlive the case list; the tests keep them as locals
// declared before it.
struct SentGlFilterCase {
    char const* name;
    std::function<FilterPtr()> make;
    PinSends sends;
};

// Sends the objects in list order and stops at the first refusal, returning that result. A caller
// therefore sees the error of the input that was refused and not that of a later one; an empty
// list counts as success. The names must be input pins of the filter, since the looked-up pin is
// cast and used without a null check.
FilterResult sendAll(Filter& filter, PinSends const& sends) {
    for (auto const& [pin, object] : sends) {
        FilterResult const result = static_cast<InputPin*>(filter.getPin(pin))->receive(*object);
        if (!isSuccess(result)) return result;
    }
    return FilterResult{};
}

// Each filter, given no context, makes its own (not the inputs') and delivers there exactly what
// it delivers in the inputs' context.
void expectEachMakesItsOwnContext(std::vector<SentGlFilterCase> const& cases,
                                  std::shared_ptr<GLContext> const& inputsContext,
                                  EnumFlags<DeviceType> devices = DeviceType::gpuOpengl) {
    // Looks at the last delivered object as a Buffer, the common base, because the reduction
    // delivers a host buffer and not a GL one. The cast gives null both when nothing was delivered
    // and when the object is no Buffer, so one null check covers the two.
    auto lastBuffer = [](DeliveredOutput const& output) { return dynamic_cast<Buffer const*>(output.lastObject()); };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // What the filter gives in the inputs' context, the reference.
        auto reference = c.make();
        // The reference gets the inputs' context before its first frame; otherwise it would make
        // its own as well and the comparison would say nothing about the two contexts.
        reference->setGLContext(inputsContext);
        DeliveredOutput referenceOutput(*static_cast<OutputPin*>(reference->getPin("output")), devices);
        ASSERT_TRUE(isSuccess(sendAll(*reference, c.sends)));
        ASSERT_NE(lastBuffer(referenceOutput), nullptr);

        // A second filter from the same factory, with the same settings but without a context. The
        // check before the send makes sure that the context found afterwards came into being
        // during the run.
        auto filter = c.make();
        ASSERT_FALSE(filter->getGLContext());
        DeliveredOutput delivered(*static_cast<OutputPin*>(filter->getPin("output")), devices);
        ASSERT_TRUE(isSuccess(sendAll(*filter, c.sends)));
        ASSERT_TRUE(filter->getGLContext());
        // Having a context is not enough, since taking over the inputs' one would pass that check
        // too; the pointers must differ.
        EXPECT_NE(filter->getGLContext().get(), inputsContext.get());
        ASSERT_NE(lastBuffer(delivered), nullptr);
        // Both pictures are read back to host memory and compared with tolerance 0, so a rounding
        // difference between the two contexts already counts as a failure.
        EXPECT_TRUE(matNear(readBack(*lastBuffer(delivered)), readBack(*lastBuffer(referenceOutput)), 0));
    }
}

class GLFiltersCommonTest : public test::GlFilterTest {};

// Runs each filter three times with one and the same buffer: a first frame that is drawn, a repeat
// with changed pixels, and a send while inactive. The delivery counts build on each other, so the
// order of the three steps matters.
TEST_F(GLFiltersCommonTest, InactiveFiltersRefuseOrPassOnAndRepeatedFramesAreNotDrawnAgain) {
    for (auto const& c : singleInputGlFilterCases()) {
        SCOPED_TRACE(c.name);
        auto filter = c.make();
        filter->setGLContext(context);
        auto& input = *static_cast<InputPin*>(filter->getPin("input"));
        DeliveredOutput delivered(*static_cast<OutputPin*>(filter->getPin("output")));
        auto buffer = glBufferOf(commonTestImage(c.inputType, 1), context, c.inputSpace);

        ASSERT_TRUE(isSuccess(input.receive(*buffer)));
        // The picture is read back now, before the second send, because the filter is expected to
        // deliver the same output object again. Comparing that object with itself later would not
        // show a redraw; this host copy does.
        cv::Mat const first = readBack(*delivered.last());
        GLBuffer const* output = delivered.last();

        // The same FrameId with other pixels (cleared behind the buffer's back, so that its
        // time stamp stays): delivered again, not drawn again.
        {
            // The context is current just for this block, as the raw GL calls below need it, and
            // is given back before the filter receives the buffer and handles the context itself.
            test::CurrentContext const current(*context);
            buffer->bindTexture();
            // Four bytes a pixel is enough for both transfer formats. For the 20 by 12 image that
            // is 960 bytes; RGBA bytes use all of them, the 16-bit single channel reads the first
            // 480.
            std::vector<std::uint8_t> const zeros(static_cast<std::size_t>(buffer->width) * buffer->height * 4);
            // The counts live in an integer texture, and OpenGL ES accepts uploads to such a
            // texture just with an _INTEGER format. With GL_RGBA the upload would raise a GL
            // error, leave the old pixels, and the test would pass without having changed
            // anything.
            bool const integer = c.inputType == CV_16UC1;
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, buffer->width, buffer->height, integer ? GL_RED_INTEGER : GL_RGBA,
                            integer ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE, zeros.data());
            // Waits until the cleared pixels are really in the texture, so that a filter that did
            // draw again would read zeros and be found out by the comparison below.
            glFinish();
        }
        ASSERT_TRUE(isSuccess(input.receive(*buffer)));
        // Three checks belong together: the count shows that the repeat was delivered, the pointer
        // that it is the same output object, and the comparison with the earlier copy that its
        // pixels were not drawn anew from the cleared input.
        EXPECT_EQ(delivered.count(), 2);
        EXPECT_EQ(delivered.last(), output);
        EXPECT_TRUE(matNear(readBack(*delivered.last()), first, 0));

        // The inactive filter gets the same buffer once more, so it already holds an output for
        // this FrameId. The cases below make sure it does not simply deliver that output again.
        filter->setActive(false);
        FilterResult const inactive = input.receive(*buffer);
        if (c.forwardsWhenInactive) {
            EXPECT_TRUE(isSuccess(inactive));
            // Passing on means the sender's own object, not a copy and not the filter's earlier
            // output, hence the comparison of addresses.
            EXPECT_EQ(delivered.last(), buffer.get());
        } else {
            EXPECT_EQ(inactive.code, make_error_code(errc::filterInactive));
            // Still the two deliveries from before: the refusal has to come without a third one.
            EXPECT_EQ(delivered.count(), 2);
        }
    }
}

// The dead-pixel map, replacement and removal filters, the DCT and the reduction (min-max, so
// that its first stage runs too) likewise make their own context through the context factory
// when they were given none, and give there what they give in the context of their inputs.
TEST_F(GLFiltersCommonTest, DeadPixelDctAndReductionFiltersGivenNoContextMakeTheirOwn) {
    // The buffers are made in the test's context and stay owned by these locals. The cases below
    // keep raw pointers to them, and each buffer is sent to a reference filter and then to the
    // filter without a context.
    auto signal = glBufferOf(commonTestImage(CV_16UC1, 31), context);
    auto map = glBufferOf(commonTestImage(CV_8UC1, 32), context);
    auto plane = glBufferOf(commonTestImage(CV_32FC1, 33), context);

    std::vector<SentGlFilterCase> const cases = {
        {"dead-pixel map", [] { return FilterPtr(new GLDeadPixelMapFilter()); }, {{"input", signal.get()}}},
        {"dead-pixel replacement", [] { return FilterPtr(new GLReplaceDeadPixelsFilter()); },
         {{"input DeadPixelMap", map.get()}, {"input IR", signal.get()}}},
        {"dead-pixel removal", [] { return FilterPtr(new GLDeadPixelRemovalFilter()); }, {{"input", signal.get()}}},
        {"DCT", [] { return FilterPtr(new GLDCTFilter()); }, {{"input", plane.get()}}},
        {"min-max reduction",
         [] {
             // Min-max is chosen for its additional first stage. With another reduction type that
             // stage's use of the new context might go untested.
             auto* filter = new GLReductionFilter();
             filter->setReductionType(ReductionType::minMax);
             return FilterPtr(filter);
         },
         {{"input", plane.get()}}},
    };
    // The reduction delivers a host buffer.
    expectEachMakesItsOwnContext(cases, context, EnumFlags<DeviceType>(DeviceType::gpuOpengl) | DeviceType::cpu);
}

// A filter that was given no context makes its own through the context factory at its first
// frame and draws there what it draws in the context of its input; only the conversion filter
// takes its input's context.
TEST_F(GLFiltersCommonTest, FiltersGivenNoContextMakeTheirOwnButTheConversionAdoptsItsInputs) {
    // Unlike SentGlFilterCase, a case here names an image type and colour space, and the loop
    // makes the buffer. That suits filters whose one input pin is called "input".
    struct Case {
        char const* name;
        std::function<FilterPtr()> make;
        int inputType;
        ColorSpaceType inputSpace;
        bool adoptsInputContext;
    };
    // The blob holds nine floats, 36 bytes, which is the count a 3x3 kernel needs. The weights 1.0
    // and 0.5 stand at indexes 3 and 4, so two samples are mixed and the output is not a mere copy
    // of the input. The array may be a local because the factory sets the parameter before it
    // returns.
    auto convolution = [] {
        auto* filter = new GLConvolutionFilter();
        filter->setParameter(Parameter::fromEnum("kernelType", KernelType::kernel3x3));
        float const weights[9] = {0.0f, 0.0f, 0.0f, 1.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f};
        filter->setParameter(Parameter::fromBlob("kernel", weights, sizeof weights));
        return FilterPtr(filter);
    };
    std::vector<Case> const cases = {
        {"affine transform",
         [] {
             auto* filter = new GLAffineTransformFilter();
             // A rotation other than zero, so that the picture depends on the filter's transform
             // and the two contexts are compared on interpolated pixels.
             filter->setParameter(Parameter("angleZ", 10.0f));
             return FilterPtr(filter);
         },
         CV_8UC4, ColorSpaceType::rgba, false},
        {"resize",
         [] {
             auto* filter = new GLResizeFilter();
             filter->setParameter(Parameter("scaleFactorX", 0.5f));
             return FilterPtr(filter);
         },
         CV_16UC1, ColorSpaceType::undefined, false},
        {"rotate",
         [] {
             auto* filter = new GLRotateFilter();
             filter->setParameter(Parameter("rotationAngle", 90.0f));
             return FilterPtr(filter);
         },
         CV_8UC3, ColorSpaceType::rgb, false},
        {"box",
         [] {
             auto* filter = new GLBoxFilter();
             filter->setParameter(Parameter::fromEnum("kernelType", KernelType::kernel5x5));
             return FilterPtr(filter);
         },
         CV_8UC3, ColorSpaceType::rgb, false},
        {"convolution", convolution, CV_32FC1, ColorSpaceType::undefined, false},
        {"black and white", [] { return FilterPtr(new GLBlackAndWhiteFilter()); }, CV_8UC3,
         ColorSpaceType::ycbcrJfif, false},
        {"endian swap", [] { return FilterPtr(new GLEndianSwapFilter()); }, CV_16UC1, ColorSpaceType::undefined,
         false},
        {"conversion",
         [] {
             auto* filter = new GLConversionFilter();
             filter->setConversionType(ConversionType::rgbToRgba);
             return FilterPtr(filter);
         },
         CV_8UC3, ColorSpaceType::rgb, true},
    };
    // For each case the filter runs twice on one buffer, first in the buffer's context as the
    // reference and then without a context. The two filters are separate objects, so the second
    // has not seen the FrameId before and has to draw.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto buffer = glBufferOf(commonTestImage(c.inputType, 7), context, c.inputSpace);
        // The picture in the input's context, the reference.
        auto reference = c.make();
        reference->setGLContext(context);
        DeliveredOutput referenceOutput(*static_cast<OutputPin*>(reference->getPin("output")));
        ASSERT_TRUE(isSuccess(static_cast<InputPin*>(reference->getPin("input"))->receive(*buffer)));
        ASSERT_NE(referenceOutput.last(), nullptr);

        auto filter = c.make();
        ASSERT_FALSE(filter->getGLContext());
        DeliveredOutput delivered(*static_cast<OutputPin*>(filter->getPin("output")));
        ASSERT_TRUE(isSuccess(static_cast<InputPin*>(filter->getPin("input"))->receive(*buffer)));
        ASSERT_TRUE(filter->getGLContext());
        // Adopting is checked by identity: the conversion must hold the very context object of its
        // input, while the others must hold a different one.
        if (c.adoptsInputContext) {
            EXPECT_EQ(filter->getGLContext().get(), context.get());
        } else {
            EXPECT_NE(filter->getGLContext().get(), context.get());
        }
        ASSERT_NE(delivered.last(), nullptr);
        // The comparison is exact and is made for the adopting filter as well, where both runs
        // share one context.
        EXPECT_TRUE(matNear(readBack(*delivered.last()), readBack(*referenceOutput.last()), 0));
    }
}

// The filters with runs of their own (lens correction, the arithmetic filters, the fusions)
// likewise make their own context through the context factory when they were given none, and
// draw there what they draw in the context of their inputs.
TEST_F(GLFiltersCommonTest, FiltersWithRunsOfTheirOwnGivenNoContextMakeTheirOwn) {
    // Seeds differ from image to image, so the infrared and the visual picture of a fusion are
    // never the same. These locals own the buffers that the case list below points to.
    auto colour = glBufferOf(commonTestImage(CV_8UC3, 21), context, ColorSpaceType::ycbcrJfif);
    auto visual = glBufferOf(commonTestImage(CV_8UC3, 22), context, ColorSpaceType::ycbcrJfif);
    auto signal = glBufferOf(commonTestImage(CV_16UC1, 23), context);
    auto plane1 = glBufferOf(commonTestImage(CV_32FC1, 24), context);
    auto plane2 = glBufferOf(commonTestImage(CV_32FC1, 25), context);
    auto const table = test::smoothTestColorLut();
    // Two grid points a row and two rows, every word 0x0200: half a unit right and down.
    std::vector<std::uint16_t> const lensMap(8, 0x0200);

    // The sends are listed with the input that completes the set last, as sendAll expects. For the
    // thermal fusion that means signal, table and then visual image; for picture in picture no
    // table is sent, which selects its mode for a colour infrared image.
    std::vector<SentGlFilterCase> const cases = {
        {"lens correction",
         [&] {
             auto* filter = new GLLensCorrectionFilter();
             // The numbers 4 and 2 cover the eight words of lensMap. The factory refers to lensMap
             // by reference and is called twice by the helper, once for the reference and once for
             // the filter under test; both calls happen while the vector is still in scope.
             filter->setLcfMap(lensMap.data(), 4, 2, 10);
             return FilterPtr(filter);
         },
         {{"input", signal.get()}}},
        {"arithmetic constant",
         [] {
             auto* filter = new GLArithmeticConstantFilter();
             filter->setArithmeticOperation(ArithmeticOperationType::add);
             filter->setValue(3.0f);
             return FilterPtr(filter);
         },
         {{"input", signal.get()}}},
        {"arithmetic",
         [] {
             auto* filter = new GLArithmeticFilter();
             filter->setArithmeticOperation(ArithmeticOperationType::subtract);
             return FilterPtr(filter);
         },
         {{"input 1", plane1.get()}, {"input 2", plane2.get()}}},
        {"blending fusion", [] { return FilterPtr(new GLBlendingFusionFilter()); },
         {{"input IR", colour.get()}, {"input Visual", visual.get()}}},
        {"thermal fusion",
         [] {
             auto* filter = new GLThermalFusionFilter();
             filter->setSignalValue(50, 200);
             return FilterPtr(filter);
         },
         {{"input IR", signal.get()}, {"input LUT", table.get()}, {"input Visual", visual.get()}}},
        {"Vantix fusion", [] { return FilterPtr(new GLVantixFusionFilter()); },
         {{"input IR", colour.get()}, {"input Visual", visual.get()}}},
        {"picture in picture without a table",
         [] {
             auto* filter = new GLPipFusionFilter();
             filter->setRoi(3, 2, 12, 8);
             return FilterPtr(filter);
         },
         {{"input IR", colour.get()}, {"input Visual", visual.get()}}},
        {"colour night vision", [] { return FilterPtr(new GLColorNightVisionFusionFilter()); },
         {{"input IR", signal.get()}, {"input Visual", visual.get()}}},
    };
    // The default device argument applies here, as these filters deliver GL buffers; the reduction
    // in the test before needs the host device too.
    expectEachMakesItsOwnContext(cases, context);
}

// Where no context can be had at all (the factory makes none), each fusion answers in its own
// order: Vantix and colour night vision look for the context before anything else, so an
// object on a pin they do not have is refused for the context (errc 13); blending, thermal and
// picture in picture name the unknown pin first (errc 4). Blending looks for the context only
// when a pair is complete: its first image waits, the second is refused for the context.
struct RefusedContexts {
    // Scope guard for a process-wide test switch. The destructor turns the refusal off again even
    // when an assertion leaves the test early; otherwise later tests in the same process could not
    // make a context.
    RefusedContexts() { detail::setRefuseContextsForTesting(true); }
    ~RefusedContexts() { detail::setRefuseContextsForTesting(false); }
    // Copying is ruled out because the end of a copy's life would lift the refusal while the
    // original is still in scope.
    RefusedContexts(RefusedContexts const&) = delete;
    RefusedContexts& operator=(RefusedContexts const&) = delete;
};

// Calls update() directly and not through receive(), since that is the way to hand a filter a pin
// that belongs to another one. The expected codes then show which check comes first in each
// fusion.
TEST_F(GLFiltersCommonTest, FusionsWithoutAnyContextAnswerInTheOrderOfTheirInputHandling) {
    auto colour = glBufferOf(commonTestImage(CV_8UC3, 71), context, ColorSpaceType::ycbcrJfif);
    auto visual = glBufferOf(commonTestImage(CV_8UC3, 72), context, ColorSpaceType::ycbcrJfif);
    GLResizeFilter other;
    // The pin of an unrelated resize filter serves as the unknown pin. It is owned by that filter,
    // so `other` has to live as long as the pin is used.
    auto const* foreignPin = static_cast<InputPin const*>(other.getPin("input"));
    struct Send {
        char const* pin;  // null: the other filter's pin
        GLBuffer const* buffer;
        errc expected;
    };
    struct Case {
        char const* name;
        std::function<FilterPtr()> make;
        // The sends of a case go to one filter in order, and the state builds up: for blending the
        // infrared image must have been accepted before the visual one can complete the pair and
        // reach the context check.
        std::vector<Send> sends;
    };
    errc const noContext = errc::noOpenGlContext;
    std::vector<Case> const cases = {
        {"Vantix", [] { return FilterPtr(new GLVantixFusionFilter()); },
         {{nullptr, colour.get(), noContext}, {"input IR", colour.get(), noContext}}},
        {"colour night vision", [] { return FilterPtr(new GLColorNightVisionFusionFilter()); },
         {{nullptr, colour.get(), noContext}}},
        {"blending", [] { return FilterPtr(new GLBlendingFusionFilter()); },
         {{nullptr, colour.get(), errc::invalidInputPin},
          {"input IR", colour.get(), errc{}},
          {"input Visual", visual.get(), noContext}}},
        {"thermal", [] { return FilterPtr(new GLThermalFusionFilter()); },
         {{nullptr, colour.get(), errc::invalidInputPin}}},
        {"picture in picture", [] { return FilterPtr(new GLPipFusionFilter()); },
         {{nullptr, colour.get(), errc::invalidInputPin}}},
    };
    // Placed after the input buffers and the foreign pin's filter have been made, so that the
    // refusal touches just the filters created in the loop.
    RefusedContexts const refused;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        FilterPtr const filter = c.make();
        DeliveredOutput delivered(*static_cast<OutputPin*>(filter->getPin("output")));
        for (auto const& send : c.sends) {
            // A null name stands for the foreign pin; a real name is looked up in the filter under
            // test.
            auto const* pin = send.pin != nullptr ? static_cast<InputPin const*>(filter->getPin(send.pin)) : foreignPin;
            FilterResult const result = filter->update(*send.buffer, *pin);
            // errc{} marks an expected success. Two error codes are equal just when value and
            // category agree, so success is compared with a default-constructed std::error_code
            // and not with a zero value put through make_error_code.
            EXPECT_EQ(result.code, send.expected == errc{} ? std::error_code{} : make_error_code(send.expected))
                << (send.pin != nullptr ? send.pin : "another filter's pin");
        }
        // Neither the accepted sends nor the refused ones may leave a context behind or deliver
        // anything, which is checked once after all sends of the case.
        EXPECT_EQ(filter->getGLContext(), nullptr);
        EXPECT_EQ(delivered.count(), 0);
    }
}

// The filters whose uniform values change only with a dirty mark (a parameter, a new program or
// a new size) send them only while dirty: a value planted in the program after a frame is still
// there after a new frame of the same size on the clean filter, which is drawn all the same.
TEST_F(GLFiltersCommonTest, UniformsThatChangeOnlyWithADirtyMarkAreSentOnlyWhileDirty) {
    auto colour = glBufferOf(commonTestImage(CV_8UC3, 81), context, ColorSpaceType::ycbcrJfif);
    auto visual = glBufferOf(commonTestImage(CV_8UC3, 82), context, ColorSpaceType::ycbcrJfif);
    auto plane1 = glBufferOf(commonTestImage(CV_32FC1, 83), context);
    auto plane2 = glBufferOf(commonTestImage(CV_32FC1, 84), context);
    auto counts = glBufferOf(commonTestImage(CV_16UC1, 85), context);
    struct Case {
        SentGlFilterCase sent;
        // A uniform that the filter sends while dirty. It must be active in the linked program, as
        // the location lookup below fails the test otherwise.
        char const* uniform;
        // Selects the GL call for planting and reading back: samplers are set with glUniform1i,
        // and glUniform1f on one would raise a GL error without changing it.
        bool sampler;  // an integer uniform
    };
    std::vector<Case> const cases = {
        {{"affine transform",
          [] {
              auto* filter = new GLAffineTransformFilter();
              filter->setRotation(0.0f, 0.0f, 10.0f);
              return FilterPtr(filter);
          },
          {{"input", colour.get()}}},
         "textureWidth",
         false},
        {{"resize",
          [] {
              auto* filter = new GLResizeFilter();
              filter->setScaleFactor(2.0f, 2.0f);
              return FilterPtr(filter);
          },
          {{"input", counts.get()}}},
         "texelWidth",
         false},
        {{"rotate",
          [] {
              auto* filter = new GLRotateFilter();
              filter->setRotation(30.0f);
              return FilterPtr(filter);
          },
          {{"input", colour.get()}}},
         "positionSteps",
         false},
        {{"box",
          [] {
              auto* filter = new GLBoxFilter();
              filter->setParameter(Parameter::fromEnum("kernelType", KernelType::kernel5x5));
              return FilterPtr(filter);
          },
          {{"input", colour.get()}}},
         "texelWidth",
         false},
        {{"arithmetic constant",
          [] {
              auto* filter = new GLArithmeticConstantFilter();
              filter->setArithmeticOperation(ArithmeticOperationType::add);
              filter->setValue(3.0f);
              return FilterPtr(filter);
          },
          {{"input", plane1.get()}}},
         "value",
         false},
        {{"arithmetic",
          [] {
              auto* filter = new GLArithmeticFilter();
              filter->setArithmeticOperation(ArithmeticOperationType::subtract);
              return FilterPtr(filter);
          },
          {{"input 1", plane1.get()}, {"input 2", plane2.get()}}},
         "s_inputImage2",
         true},
        {{"blending fusion", [] { return FilterPtr(new GLBlendingFusionFilter()); },
          {{"input IR", colour.get()}, {"input Visual", visual.get()}}},
         "blend",
         false},
        {{"visual-aided sharpening",
          [this] {
              // The sharpening filter makes no context of its own, so it is given the fixture's
              // here. The other cases leave it out and run in the context their filter makes.
              auto* filter = new GLVisAidedTrilateralSharpFilter();
              filter->setGLContext(context);
              return FilterPtr(filter);
          },
          {{"input IR", plane1.get()}, {"input Visual", visual.get()}}},
         "alpha",
         false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.sent.name);
        FilterPtr const filter = c.sent.make();
        DeliveredOutput delivered(*static_cast<OutputPin*>(filter->getPin("output")));
        ASSERT_TRUE(isSuccess(sendAll(*filter, c.sent.sends)));
        // One delivery after the whole set was sent, also for the filters with two inputs: the
        // first image of a pair delivers nothing by itself.
        ASSERT_EQ(delivered.count(), 1);
        auto* gl = dynamic_cast<GLFilter*>(filter.get());
        // Precondition of the test: the first frame must have cleared the dirty mark. On a filter
        // that is still dirty the uniforms would be sent again and overwrite the planted value.
        ASSERT_FALSE(gl->isDirty());
        // The program is remembered from the first run and used again after the second, so the
        // planted value is looked for in the same program object it was written to.
        GLuint const program = gl->getShader()->getProgram();
        {
            // Program names have meaning in the filter's context, which for most cases here is not
            // the fixture's, so that one is made current.
            test::CurrentContext const current(*gl->getGLContext());
            GLint const location = glGetUniformLocation(program, c.uniform);
            // The location is -1 when the program has no active uniform of that name. GL silently
            // ignores writes to -1, hence the stop here instead of a puzzling mismatch later.
            ASSERT_GE(location, 0);
            GLint previous = 0;
            // glUniform calls act on the program in use. The program has to be bound for planting,
            // and the earlier binding is put back so that the filter finds the GL state it left.
            glGetIntegerv(GL_CURRENT_PROGRAM, &previous);
            glUseProgram(program);
            if (c.sampler) {
                // Neither 5 nor 0.125 is a value the filters are set to here, so finding it again
                // means that nothing was sent over it. The fraction 0.125 is a power of two and
                // exact in a float, which allows the comparison for equality below.
                glUniform1i(location, 5);
            } else {
                glUniform1f(location, 0.125f);
            }
            glUseProgram(static_cast<GLuint>(previous));
        }
        // Stamps the same objects as new frames, so that the filter draws instead of delivering
        // its earlier output again. The size stays the same, which matters because a new size
        // would set the dirty mark. The cast is needed since the sends hold pointers to const.
        for (auto const& [pin, object] : c.sent.sends) const_cast<Object*>(object)->updateTimeStamp();
        ASSERT_TRUE(isSuccess(sendAll(*filter, c.sent.sends)));
        EXPECT_EQ(delivered.count(), 2);
        // Current again until the end of this round of the loop, because the second run may have
        // changed which context is current.
        test::CurrentContext const current(*gl->getGLContext());
        GLint const location = glGetUniformLocation(program, c.uniform);
        if (c.sampler) {
            GLint value = 0;
            glGetUniformiv(program, location, &value);
            EXPECT_EQ(value, 5);
        } else {
            EXPECT_EQ(test::uniformValue(program, c.uniform), 0.125f);
        }
    }
}

// A fusion's update() called directly with an image or a table missing refuses it with errc 1
// ("Input buffer is nullptr") before reading anything, and picture in picture refuses an IR
// image its mode cannot sample (a colour image with a table, a signal without one) with errc 2;
// nothing is delivered.
template <typename F, typename Update>
void expectDirectUpdateRefused(std::shared_ptr<GLContext> const& context, Update&& update, errc expected) {
    // A new filter for each call, so no image kept from an earlier call can stand in for the
    // missing one. It is given a context up front, so that the refusal can not come from a missing
    // context.
    F filter;
    filter.setGLContext(context);
    DeliveredOutput delivered(*static_cast<OutputPin*>(filter.getPin("output")));
    EXPECT_EQ(update(filter).code, make_error_code(expected));
    EXPECT_EQ(delivered.count(), 0);
}

TEST_F(GLFiltersCommonTest, FusionsCalledDirectlyRefuseMissingImagesAndImagesTheirModeCannotSample) {
    auto colourBuffer = glBufferOf(commonTestImage(CV_8UC3, 61), context, ColorSpaceType::ycbcrJfif);
    auto visualBuffer = glBufferOf(commonTestImage(CV_8UC3, 62), context, ColorSpaceType::ycbcrJfif);
    auto signalBuffer = glBufferOf(commonTestImage(CV_16UC1, 63), context);
    auto const table = test::smoothTestColorLut();
    GLBuffer const* colour = colourBuffer.get();
    GLBuffer const* visual = visualBuffer.get();
    GLBuffer const* signal = signalBuffer.get();
    ColorLut const* lut = table.get();
    errc const missing = errc::inputBufferNull;
    {
        SCOPED_TRACE("blending");
        // The image argument is first the infrared one and then the visual one; each is left out
        // in turn while the other is valid, so the code is caused by the one that is missing.
        expectDirectUpdateRefused<GLBlendingFusionFilter>(context, [&](auto& f) { return f.update(nullptr, visual); },
                                                          missing);
        expectDirectUpdateRefused<GLBlendingFusionFilter>(context, [&](auto& f) { return f.update(colour, nullptr); },
                                                          missing);
    }
    {
        SCOPED_TRACE("Vantix");
        expectDirectUpdateRefused<GLVantixFusionFilter>(context, [&](auto& f) { return f.update(nullptr, visual); },
                                                        missing);
        expectDirectUpdateRefused<GLVantixFusionFilter>(context, [&](auto& f) { return f.update(colour, nullptr); },
                                                        missing);
    }
    {
        SCOPED_TRACE("colour night vision");
        expectDirectUpdateRefused<GLColorNightVisionFusionFilter>(
            context, [&](auto& f) { return f.update(nullptr, visual); }, missing);
        expectDirectUpdateRefused<GLColorNightVisionFusionFilter>(
            context, [&](auto& f) { return f.update(signal, nullptr); }, missing);
    }
    {
        SCOPED_TRACE("thermal");
        // For the thermal fusion the table is as necessary as the two images, so three calls leave
        // out one argument each.
        expectDirectUpdateRefused<GLThermalFusionFilter>(
            context, [&](auto& f) { return f.update(signal, nullptr, visual); }, missing);
        expectDirectUpdateRefused<GLThermalFusionFilter>(
            context, [&](auto& f) { return f.update(nullptr, lut, visual); }, missing);
        expectDirectUpdateRefused<GLThermalFusionFilter>(
            context, [&](auto& f) { return f.update(signal, lut, nullptr); }, missing);
    }
    {
        SCOPED_TRACE("picture in picture");
        expectDirectUpdateRefused<GLPipFusionFilter>(context, [&](auto& f) { return f.update(nullptr, lut, visual); },
                                                     missing);
        // The table is null here too, but for picture in picture that is a permitted mode and not
        // a missing input: with a colour image it is the missing visual image that gets refused.
        // The pairs below show the two combinations of image and table that do not fit.
        expectDirectUpdateRefused<GLPipFusionFilter>(context,
                                                     [&](auto& f) { return f.update(colour, nullptr, nullptr); },
                                                     missing);
        expectDirectUpdateRefused<GLPipFusionFilter>(context, [&](auto& f) { return f.update(colour, lut, visual); },
                                                     errc::invalidInput);
        expectDirectUpdateRefused<GLPipFusionFilter>(context,
                                                     [&](auto& f) { return f.update(signal, nullptr, visual); },
                                                     errc::invalidInput);
    }
}

// The visual-aided sharpening and super-resolution filters work in the context they are handed:
// given none, they refuse the frames with errc 13 ("No OpenGL context"), take neither their
// inputs' context nor a new one, and deliver nothing; once a pipeline hands them its context,
// the same frames go through.
TEST_F(GLFiltersCommonTest, VisualAidedFiltersGivenNoContextRefuseTheirFramesUntilAPipelineHandsThemOne) {
    // The sharpening gets images of equal size, 12 by 20. The super-resolution gets a visual image
    // of 48 by 80, four times the counts in both directions.
    auto plane = glBufferOf(commonTestImage(CV_32FC1, 51), context);
    auto sameSizeVisual = glBufferOf(commonTestImage(CV_8UC3, 52), context, ColorSpaceType::rgb);
    cv::Mat const counts = commonTestImage(CV_16UC1, 53);
    cv::Mat const largeVisual(48, 80, CV_8UC3, cv::Scalar(30, 90, 150));
    auto countsBuffer = glBufferOf(counts, context);
    auto largeVisualBuffer = glBufferOf(largeVisual, context, ColorSpaceType::rgb);
    CPUBuffer const countsHost = test::bufferOf(counts);
    CPUBuffer const largeVisualHost = test::bufferOf(largeVisual);

    // The outer lambda picks the path and returns the factory. The flag is captured by value
    // because the factory runs long after the outer call and its parameter are gone.
    auto superResolution = [](bool useTrilateral) {
        return [useTrilateral] {
            auto* filter = new GLVisualAidedSuperresolutionFilter();
            filter->setParameter(Parameter("useTrilateral", useTrilateral));
            filter->setParameter(Parameter("numIterations", 1));
            return FilterPtr(filter);
        };
    };
    std::vector<SentGlFilterCase> const cases = {
        {"sharpening", [] { return FilterPtr(new GLVisAidedTrilateralSharpFilter()); },
         {{"input IR", plane.get()}, {"input Visual", sameSizeVisual.get()}}},
        {"super-resolution, GL path", superResolution(true),
         {{"input IR", countsBuffer.get()}, {"input Visual", largeVisualBuffer.get()}}},
        {"super-resolution, CPU path", superResolution(false),
         {{"input IR", countsBuffer.get()}, {"input Visual", largeVisualBuffer.get()}}},
        {"super-resolution, CPU path with host frames", superResolution(false),
         {{"input IR", &countsHost}, {"input Visual", &largeVisualHost}}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Made before the filter and the output watcher, so it is destroyed after them. The filter
        // has no context yet at this point; it gets it when it is added below.
        GLPipeline pipeline("visual-aided", context);
        auto filter = c.make();
        // Taken before the filter is moved into the pipeline, since the local pointer can not be
        // relied on afterwards. The pipeline keeps the object alive for the rest of the round.
        Filter& held = *filter;
        DeliveredOutput delivered(*static_cast<OutputPin*>(held.getPin("output")));
        ASSERT_FALSE(held.getGLContext());
        // sendAll stops at the first refusal, so the code seen belongs to whichever input met the
        // missing context first; the test does not depend on which one it was.
        EXPECT_EQ(sendAll(held, c.sends).code, make_error_code(errc::noOpenGlContext));
        EXPECT_FALSE(held.getGLContext());
        EXPECT_EQ(delivered.count(), 0);

        pipeline.addFilter(std::move(filter));
        ASSERT_EQ(held.getGLContext().get(), context.get());
        // The same objects are sent again without a new time stamp. The refused attempt must
        // therefore not have marked them as done, or this send would not lead to the one delivery
        // expected.
        EXPECT_TRUE(isSuccess(sendAll(held, c.sends)));
        EXPECT_EQ(delivered.count(), 1);
    }
}

// What a run leaves of the sampling setting of the buffer it was sent: filters that switch their
// input's filtering for their pass leave it switched, those that never sample it leave it as it was.
enum class InputSampling { unchanged, nearest, linear };

struct InputSamplingCase {
    char const* name;
    std::function<FilterPtr()> make;
    int inputType;
    // The setting expected after the run. For `unchanged` the expected value is whatever the test
    // set before, so it is worked out there and not in the table.
    InputSampling after;
    // Input pin that receives the watched buffer. The visual-aided sharpening names another one
    // and then needs its visual image as well.
    char const* pin = "input";
};

// The rows go by pixel type as well as by filter, since one filter may differ between types:
// resize with linear interpolation leaves an 8-bit colour input linear but 16-bit counts nearest.
// A change in how a program samples its input has to be matched here.
std::vector<InputSamplingCase> inputSamplingCases() {
    auto resize = [](InterpolationType interpolation) {
        return [interpolation] {
            auto* filter = new GLResizeFilter();
            filter->setScaleFactor(2.0f, 2.0f);
            filter->setInterpolation(interpolation);
            return FilterPtr(filter);
        };
    };
    auto trilateral = [](TrilateralFilter::TrilateralMode mode) {
        return [mode] {
            auto* filter = new GLTrilateralFilter();
            filter->setTrilateralMode(mode);
            return FilterPtr(filter);
        };
    };
    // Equal weights that add up to one: 1/9 for 3 taps a side, 1/49 for 7. The taps must agree
    // with the kernel type, as they set the blob's length: 9 floats make 36 bytes, 49 make 196.
    auto convolution = [](KernelType type, int taps) {
        return [type, taps] {
            auto* filter = new GLConvolutionFilter();
            filter->setParameter(Parameter::fromEnum("kernelType", type));
            auto const count = static_cast<std::size_t>(taps * taps);
            std::vector<float> const weights(count, 1.0f / static_cast<float>(count));
            filter->setParameter(Parameter::fromBlob("kernel", weights.data(),
                                                     static_cast<unsigned long>(weights.size() * sizeof(float))));
            return FilterPtr(filter);
        };
    };
    auto rotate = [] {
        auto* filter = new GLRotateFilter();
        filter->setRotation(30.0f);
        return FilterPtr(filter);
    };
    // Drawn into a viewport of its own size on the bound framebuffer.
    auto sink = [](InterpolationType interpolation) {
        return [interpolation] {
            auto* filter = new GLSinkFilter();
            filter->setInterpolation(interpolation);
            filter->setViewportWidth(4);
            filter->setViewportHeight(4);
            return FilterPtr(filter);
        };
    };
    return {
        {"box", [] { return FilterPtr(new GLBoxFilter()); }, CV_32FC1, InputSampling::nearest},
        {"convolution 3x3", convolution(KernelType::kernel3x3, 3), CV_32FC1, InputSampling::nearest},
        {"convolution 7x7", convolution(KernelType::kernel7x7, 7), CV_32FC1, InputSampling::nearest},
        {"reduction",
         [] {
             auto* filter = new GLReductionFilter();
             filter->setReductionType(ReductionType::minMax);
             return FilterPtr(filter);
         },
         CV_32FC1, InputSampling::nearest},
        {"resize u16c1 linear", resize(InterpolationType::linear), CV_16UC1, InputSampling::nearest},
        {"resize u16c1 nearest", resize(InterpolationType::nearest), CV_16UC1, InputSampling::nearest},
        {"resize u8c4 linear", resize(InterpolationType::linear), CV_8UC4, InputSampling::linear},
        {"resize u8c4 nearest", resize(InterpolationType::nearest), CV_8UC4, InputSampling::nearest},
        // The cubic programs read whole texels and weigh them themselves.
        {"resize u8c4 cubic", resize(InterpolationType::cubic), CV_8UC4, InputSampling::nearest},
        {"resize f32c1 cubic", resize(InterpolationType::cubic), CV_32FC1, InputSampling::nearest},
        {"rotate u16c1", rotate, CV_16UC1, InputSampling::unchanged},
        // The zero border outside the input is drawn by a program that interpolates itself.
        {"rotate u8c4", rotate, CV_8UC4, InputSampling::nearest},
        {"rotate u8c3", rotate, CV_8UC3, InputSampling::nearest},
        {"rotate f32c1", rotate, CV_32FC1, InputSampling::nearest},
        {"affine u16c1", [] { return FilterPtr(new GLAffineTransformFilter()); }, CV_16UC1,
         InputSampling::unchanged},
        {"affine u8c4 nearest",
         [] {
             auto* filter = new GLAffineTransformFilter();
             filter->setParameter(Parameter::fromEnum("interpolation", InterpolationType::nearest));
             return FilterPtr(filter);
         },
         CV_8UC4, InputSampling::nearest},
        // Linear and cubic too: the programs read whole texels and interpolate themselves at
        // the CPU filter's positions, with its border beyond the input.
        {"affine u8c4 linear", [] { return FilterPtr(new GLAffineTransformFilter()); }, CV_8UC4,
         InputSampling::nearest},
        {"affine u8c4 cubic",
         [] {
             auto* filter = new GLAffineTransformFilter();
             filter->setParameter(Parameter::fromEnum("interpolation", InterpolationType::cubic));
             return FilterPtr(filter);
         },
         CV_8UC4, InputSampling::nearest},
        {"custom", [] { return FilterPtr(new GLCustomFilter(vIdentityShaderStr, fSimpleFragment_8uC4)); }, CV_8UC4,
         InputSampling::nearest},
        {"custom interpolating",
         [] {
             auto* filter = new GLCustomFilter(vIdentityShaderStr, fSimpleFragment_8uC4);
             filter->setParameter(Parameter("useInterpolation", true));
             return FilterPtr(filter);
         },
         CV_8UC4, InputSampling::linear},
        {"custom interpolating u16c1",
         [] {
             auto* filter = new GLCustomFilter(vIdentityShaderStr, fSimpleFragment_8uC4);
             filter->setParameter(Parameter("useInterpolation", true));
             return FilterPtr(filter);
         },
         CV_16UC1, InputSampling::unchanged},
        // The counts reach the passes through an inner float image.
        {"trilateral bilinear", trilateral(TrilateralFilter::TrilateralMode::bilinear), CV_16UC1,
         InputSampling::unchanged},
        {"trilateral", trilateral(TrilateralFilter::TrilateralMode::trilateral), CV_16UC1, InputSampling::unchanged},
        {"trilateral iterative", trilateral(TrilateralFilter::TrilateralMode::iterative), CV_16UC1,
         InputSampling::unchanged},
        // The infrared image is read at its texel centres.
        {"visual-aided sharpening", [] { return FilterPtr(new GLVisAidedTrilateralSharpFilter()); }, CV_32FC1,
         InputSampling::nearest, "input IR"},
        // The on-screen sink (no output pin): linear for linear and cubic, else nearest.
        {"sink linear", sink(InterpolationType::linear), CV_8UC4, InputSampling::linear},
        {"sink cubic", sink(InterpolationType::cubic), CV_8UC4, InputSampling::linear},
        {"sink nearest", sink(InterpolationType::nearest), CV_8UC4, InputSampling::nearest},
        {"sink unsupported", sink(InterpolationType::lanczos), CV_8UC4, InputSampling::nearest},
    };
}

// Runs each case from both starting settings. A filter that merely leaves the setting alone would
// agree with a fixed expectation from one of the two starts but not from the other.
TEST_F(GLFiltersCommonTest, ARunLeavesTheSendersSamplingAsItsFilterSetsIt) {
    auto visual = glBufferOf(commonTestImage(CV_8UC3, 3), context);
    for (auto const& c : inputSamplingCases()) {
        for (bool const before : {true, false}) {
            SCOPED_TRACE(::testing::Message() << c.name << (before ? ", linear before" : ", nearest before"));
            auto filter = c.make();
            filter->setGLContext(context);
            // Null for the sink, which has no output pin. The watcher is therefore optional, and
            // the delivery check further down is skipped when there is none.
            auto* output = static_cast<OutputPin*>(filter->getPin("output"));
            std::unique_ptr<DeliveredOutput> delivered;
            if (output != nullptr) delivered = std::make_unique<DeliveredOutput>(*output);
            // A new buffer for each round, because the run may change its setting and the filter
            // under test should meet exactly the setting written below.
            auto input = glBufferOf(commonTestImage(c.inputType, 2), context,
                                    c.inputType == CV_8UC4 ? ColorSpaceType::rgba : ColorSpaceType::undefined);
            input->getRenderProperties()->setUseInterpolation(before);
            input->updateTimeStamp();
            ASSERT_TRUE(isSuccess(static_cast<InputPin*>(filter->getPin(c.pin))->receive(*input)));
            // Compares the text, not the pointers. The sharpening draws when its pair is complete,
            // so without the visual image there would be no run to look at. That image is shared
            // by the rounds and gets a new time stamp each time.
            if (std::string(c.pin) == "input IR") {
                visual->updateTimeStamp();
                ASSERT_TRUE(isSuccess(static_cast<InputPin*>(filter->getPin("input Visual"))->receive(*visual)));
            }
            if (delivered) {
                ASSERT_GE(delivered->count(), 1);
            }
            // For example, a linear row expects true from both starts, a nearest row false from
            // both, and an unchanged row true when it started linear and false when it started
            // nearest.
            bool const expected = c.after == InputSampling::unchanged ? before : c.after == InputSampling::linear;
            EXPECT_EQ(input->getRenderProperties()->getUseInterpolation(), expected);
        }
    }
}

// The sender's sampling is set at its step of the run even when a later step refuses the
// frame: the custom, affine and rotate filters set it before the program is built, resize after
// the program and before the output is made.
TEST_F(GLFiltersCommonTest, ARunRefusedAfterItsSamplingStepHasSetTheSendersSampling) {
    struct Case {
        char const* name;
        std::function<FilterPtr()> make;
        errc code;
        // The setting expected after the refused run. The input starts with the opposite one, so
        // the filter's step has to have flipped it.
        bool linear;
    };
    // The two uses refuse at different steps: a fragment that is no shader source fails at
    // compilation, while a valid one with scale factor 0 gets as far as the output size, 20 times
    // 0, and fails there.
    auto custom = [](char const* fragment, float scale) {
        return [fragment, scale] {
            auto* filter = new GLCustomFilter(vIdentityShaderStr, fragment);
            filter->setParameter(Parameter("useInterpolation", true));
            filter->setParameter(Parameter("scaleFactor", scale));
            return FilterPtr(filter);
        };
    };
    std::vector<Case> const cases = {
        {"custom without a program", custom("not a program", 1.0f), errc::openGlShaderCompileFailed, true},
        {"custom without an output size", custom(fSimpleFragment_8uC4, 0.0f), errc::invalidParameter, true},
        {"resize without an output size",
         [] {
             auto* filter = new GLResizeFilter();
             filter->setInterpolation(InterpolationType::linear);
             // A width factor of 0 leaves no output width while the program itself can be built,
             // so the refusal comes after the sampling step.
             filter->setScaleFactor(0.0f, 1.0f);
             return FilterPtr(filter);
         },
         errc::invalidParameter, true},
        {"affine with a negative output width",
         [] {
             auto* filter = new GLAffineTransformFilter();
             // The affine transform expects nearest although no interpolation was chosen: its
             // programs read whole texels and interpolate themselves, as in the sampling table
             // above.
             filter->setOutputDim(-5, 4);
             return FilterPtr(filter);
         },
         errc::invalidParameter, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto filter = c.make();
        filter->setGLContext(context);
        DeliveredOutput delivered(*static_cast<OutputPin*>(filter->getPin("output")));
        auto input = glBufferOf(commonTestImage(CV_8UC4, 2), context, ColorSpaceType::rgba);
        // Starting from the opposite setting is what gives the last check its meaning; with the
        // expected value already in place a run that stopped too early would pass as well.
        input->getRenderProperties()->setUseInterpolation(!c.linear);
        input->updateTimeStamp();
        EXPECT_EQ(static_cast<InputPin*>(filter->getPin("input"))->receive(*input).code, make_error_code(c.code));
        EXPECT_EQ(delivered.count(), 0);
        EXPECT_EQ(input->getRenderProperties()->getUseInterpolation(), c.linear);
    }
}

// A repeated frame of another pixel type is not drawn, but the filter notes its type: the
// program of that type is due, and the filter's own compilation builds it.
TEST_F(GLFiltersCommonTest, ARepeatedFrameOfAnotherPixelTypeMakesItsProgramDue) {
    struct Case {
        char const* name;
        std::function<FilterPtr()> make;
        int firstType;
        // Pixel type of the first output. The repeated 16-bit frame must bring back an output of
        // this type, which shows that nothing was drawn for it.
        PixelType firstPixelType;
    };
    std::vector<Case> const cases = {
        {"constant",
         [] {
             auto* filter = new GLArithmeticConstantFilter();
             filter->setArithmeticOperation(ArithmeticOperationType::add);
             return FilterPtr(filter);
         },
         CV_8UC1, PixelType::u8c1},
        {"resize", [] { return FilterPtr(new GLResizeFilter()); }, CV_8UC4, PixelType::u8c4},
        {"rotate",
         [] {
             auto* filter = new GLRotateFilter();
             filter->setRotation(30.0f);
             return FilterPtr(filter);
         },
         CV_8UC4, PixelType::u8c4},
        {"affine", [] { return FilterPtr(new GLAffineTransformFilter()); }, CV_8UC4, PixelType::u8c4},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto filter = c.make();
        // compileShaders() is called directly at the end and is reached through GLFilter, so the
        // base pointer from the factory is cast and checked first.
        auto* glFilter = dynamic_cast<GLFilter*>(filter.get());
        ASSERT_NE(glFilter, nullptr);
        filter->setGLContext(context);
        DeliveredOutput delivered(*static_cast<OutputPin*>(filter->getPin("output")));
        auto* pin = static_cast<InputPin*>(filter->getPin("input"));
        auto bytes = glBufferOf(commonTestImage(c.firstType, 2), context,
                                c.firstType == CV_8UC4 ? ColorSpaceType::rgba : ColorSpaceType::undefined);
        bytes->updateTimeStamp();
        ASSERT_TRUE(isSuccess(pin->receive(*bytes)));
        // The second buffer holds 16-bit counts but takes over the FrameId of the first, so the
        // filter regards it as a repeat although its pixel type is new.
        auto counts = glBufferOf(commonTestImage(CV_16UC1, 2), context);
        counts->setFrameId(bytes->getFrameId());
        ASSERT_TRUE(isSuccess(pin->receive(*counts)));
        EXPECT_EQ(delivered.count(), 2);
        EXPECT_EQ(delivered.last()->pixelType, c.firstPixelType) << "the repeated frame is not drawn";
        // Read after the repeated frame, so that the difference covers the explicit compilation
        // alone and not programs built while the frames were received.
        unsigned long const built = detail::programCompilationsForTesting();
        EXPECT_TRUE(glFilter->compileShaders());
        // Exactly one more program: none would mean that the filter did not note the new pixel
        // type.
        EXPECT_EQ(detail::programCompilationsForTesting(), built + 1);
    }
}

}  // namespace
}  // namespace quarn::filterChain
