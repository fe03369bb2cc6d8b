// The GL filter base through its simplest filters: the application's own shader pass and the
// test source, on real llvmpipe contexts.

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/Parameter.h"
#include "core/filterchain/Pipeline.h"
#include "core/filterchain/PipelineFactory.h"
#include "core/filterchain/gl/filters/GLCustomFilter.h"
#include "core/filterchain/gl/filters/GLFakeSourceFilter.h"
#include "core/filterchain/gl/filters/ShaderPrograms.h"
#include "tests/support/GlFilterTestSupport.h"
#include "tests/support/PinGetters.h"

namespace quarn::filterChain {
namespace {

// The custom filter and the test source keep their pins as members but give them out through no
// getter; callers find a pin by its name.
static_assert(!quarn::test::hasPinGetter<GLCustomFilter>);
static_assert(!quarn::test::hasPinGetter<GLFakeSourceFilter>);
// The test source's size and type are reached through its parameters only.
template <typename T, typename = void>
struct HasPublicSourceSettings : std::false_type {};
// Substitution picks this specialization when getWidth() can be called on a T from outside the
// class. A missing or inaccessible getWidth() makes decltype ill-formed, which is no error here:
// the choice falls back to the primary template and its false value.
template <typename T>
struct HasPublicSourceSettings<T, std::void_t<decltype(std::declval<T&>().getWidth())>> : std::true_type {};
static_assert(!HasPublicSourceSettings<GLFakeSourceFilter>::value);

using test::DeliveredOutput;
using test::glBufferOf;
using test::matNear;
using test::readBack;

// A float copy with a gain uniform: out = input × gain.
char const* const customGainFragment =
    "#version 300 es\n"
    "precision highp float;\n"
    "uniform highp sampler2D s_inputImage;\n"
    "uniform float gain;\n"
    "in vec2 v_texCoord;\n"
    "layout(location = 0) out vec4 outColor;\n"
    "void main() { outColor = texture(s_inputImage, v_texCoord) * gain; }\n";

// Hands the filter over without a context. A test that wants it to draw in the fixture's context
// must call setGLContext before sending the first frame; otherwise the filter makes its own.
std::unique_ptr<GLCustomFilter> identityCustomFilter() {
    auto filter = std::make_unique<GLCustomFilter>(vIdentityShaderStr, fSimpleFragment_8uC4);
    return filter;
}

// Takes width before height, while cv::Mat wants rows first, hence the swap in the constructor
// call. The upper bound of randu is exclusive, so byte images hold 0 to 249 and float images stay
// below 250.
cv::Mat customTestImage(int width, int height, int type) {
    cv::Mat image(height, width, type);
    cv::randu(image, 0, 250);
    return image;
}

// Takes any Object, so the same helper sends GL buffers and host buffers. The casts here and in
// customOutputPin are unchecked: the filter must own a pin of that name and direction.
FilterResult sendToCustom(Filter& filter, Object const& object) {
    return static_cast<InputPin*>(filter.getPin("input"))->receive(object);
}

OutputPin& customOutputPin(Filter& filter) { return *static_cast<OutputPin*>(filter.getPin("output")); }

class GLCustomFilterTest : public test::GlFilterTest {};

TEST_F(GLCustomFilterTest, IdentityProgramCopiesBytesAndFloatsInAContextOfItsOwn) {
    for (int type : {CV_8UC4, CV_32FC1}) {
        SCOPED_TRACE(type);
        auto filter = identityCustomFilter();  // no context: the factory makes one, not the input's
        // The collector has to be connected before the frame is sent, since the tests read the
        // outcome from its last() and count().
        DeliveredOutput delivered(customOutputPin(*filter));
        // Width and height differ, so an output with the two swapped could not match the image.
        cv::Mat const image = customTestImage(33, 17, type);
        auto input = glBufferOf(image, context, ColorSpaceType::rgba);
        ASSERT_TRUE(isSuccess(sendToCustom(*filter, *input)));
        ASSERT_TRUE(filter->getContext());
        // The input was made in the fixture's context and the filter draws in another, so the
        // exact pixel comparison below also covers the step from one context to the other.
        EXPECT_NE(filter->getContext(), context);
        ASSERT_NE(delivered.last(), nullptr);
        EXPECT_EQ(delivered.last()->colorSpace, ColorSpaceType::rgba);
        EXPECT_EQ(delivered.last()->getFrameIndex(), input->getFrameIndex());
        EXPECT_TRUE(matNear(readBack(*delivered.last()), image, 0));
    }
}

TEST_F(GLCustomFilterTest, FilterWithoutAnyContextMakesOneAtItsFirstUpdate) {
    GLCustomFilter filter(vIdentityShaderStr, fSimpleFragment_8uC4);
    DeliveredOutput delivered(customOutputPin(filter));
    cv::Mat const image = customTestImage(8, 6, CV_8UC4);
    CPUBuffer host(8, 6, PixelType::u8c4);
    // The temporary Mat owns no pixels: it is a header over the host buffer's memory, with the
    // buffer's stride as its row step. Size and type equal those of the image, so copyTo writes
    // straight into the buffer, row by row, whatever padding the rows have.
    image.copyTo(cv::Mat(6, 8, CV_8UC4, host.getData(0, 0, true), static_cast<std::size_t>(host.stride)));
    ASSERT_TRUE(isSuccess(sendToCustom(filter, host)));
    EXPECT_TRUE(filter.getContext());
    ASSERT_NE(delivered.last(), nullptr);
    EXPECT_TRUE(matNear(readBack(*delivered.last()), image, 0));
}

TEST_F(GLCustomFilterTest, UniformParameterReachesTheProgramAndDoubleIsSentAsFloat) {
    GLCustomFilter filter;
    filter.setGLContext(context);
    filter.setParameter(Parameter("vertexShader", std::string(vIdentityShaderStr)));
    filter.setParameter(Parameter("fragmentShader", std::string(customGainFragment)));
    filter.setParameter(Parameter("gain", 2.5f));
    // The gain shader declares no uniform of this name. The value must still be stored, and the
    // frame below must still draw.
    filter.setParameter(Parameter("unusedFlag", true));
    // A fresh filter reports 3, as ParameterOperationsFollowTheirTable checks. gain and unusedFlag
    // add one each, giving 5; setting the two shader texts does not change the count.
    EXPECT_EQ(filter.getParameterCount(), 5);
    DeliveredOutput delivered(customOutputPin(filter));
    cv::Mat const image = customTestImage(16, 4, CV_32FC1);
    auto input = glBufferOf(image, context);
    ASSERT_TRUE(isSuccess(sendToCustom(filter, *input)));
    // Pixels stay below 250, so products stay below 625, where neighbouring floats lie about
    // 0.00006 apart. The tolerance of 0.001 leaves room for rounding in the shader, which the
    // plain copies above do not need.
    EXPECT_TRUE(matNear(readBack(*delivered.last()), image * 2.5, 1e-3));

    // This literal is a double, unlike 2.5f above. ES shaders have no double type, so the value
    // must be narrowed before it can reach the float uniform; 0.5 survives that exactly.
    filter.setParameter(Parameter("gain", 0.5));  // an existing uniform: no new program
    ASSERT_TRUE(isSuccess(sendToCustom(filter, *input)));  // same frame, but dirty: drawn again
    EXPECT_TRUE(matNear(readBack(*delivered.last()), image * 0.5, 1e-3));
    EXPECT_TRUE(filter.getParameter("unusedFlag").getAsBoolean());
}

TEST_F(GLCustomFilterTest, ScaleFactorSizesTheOutputAndRefusesFactorsThatGiveNone) {
    struct Case {
        float factor;
        int width, height, outWidth, outHeight;  // 0: refused with errc 3
    };
    // The odd size pins the rounding: 641 × 0.5 = 320.5 gives 320 and 481 × 0.5 = 240.5 gives 240,
    // so a half is not rounded up. Among the refused factors, NaN is the subtle one: each ordered
    // comparison with it is false, so a test such as factor <= 0 alone would let it through. The
    // last factor asks for a width of 64,000,000.
    Case const cases[] = {{0.5f, 641, 481, 320, 240},
                          {2.0f, 640, 480, 1280, 960},
                          {0.0f, 64, 48, 0, 0},
                          {std::numeric_limits<float>::quiet_NaN(), 64, 48, 0, 0},
                          {-1.0f, 64, 48, 0, 0},
                          {std::numeric_limits<float>::infinity(), 64, 48, 0, 0},
                          {1.0e6f, 64, 48, 0, 0}};  // above the largest texture
    for (Case const& c : cases) {
        SCOPED_TRACE(c.factor);
        auto filter = identityCustomFilter();
        filter->setGLContext(context);
        // Setting the parameter must succeed even for the bad factors. The refusal is expected
        // only when a frame arrives, because the output size depends on the input as well.
        filter->setParameter(Parameter("scaleFactor", c.factor));
        DeliveredOutput delivered(customOutputPin(*filter));
        auto input = glBufferOf(customTestImage(c.width, c.height, CV_8UC4), context);
        FilterResult const result = sendToCustom(*filter, *input);
        if (c.outWidth == 0) {
            EXPECT_EQ(result.code, make_error_code(errc::invalidParameter));
            EXPECT_EQ(delivered.count(), 0);
            // Nothing was delivered in a refused case, so the size checks below would have no
            // buffer to look at.
            continue;
        }
        ASSERT_TRUE(isSuccess(result));
        EXPECT_EQ(delivered.last()->width, c.outWidth);
        EXPECT_EQ(delivered.last()->height, c.outHeight);
    }
}

// An empty buffer is refused as the input it is, before any output is sized from it.
TEST_F(GLCustomFilterTest, AnEmptyInputIsRefusedAndNothingIsDelivered) {
    auto filter = identityCustomFilter();
    filter->setGLContext(context);
    DeliveredOutput delivered(customOutputPin(*filter));
    GLBuffer empty(context);
    // The code tells the two causes of a sizeless output apart: an empty input gives invalidInput,
    // whereas a factor of 0 on a sound input gives invalidParameter in the test above.
    EXPECT_EQ(sendToCustom(*filter, empty).code, make_error_code(errc::invalidInput));
    EXPECT_EQ(delivered.count(), 0);
}

TEST_F(GLCustomFilterTest, ProgramThatDoesNotCompileRefusesFramesUntilAGoodOneIsSet) {
    // Neither the constructor nor setGLContext reports the broken text; the error first shows as
    // the result of a frame.
    GLCustomFilter filter(vIdentityShaderStr, "#version 300 es\nthis is not a shader");
    filter.setGLContext(context);
    DeliveredOutput delivered(customOutputPin(filter));
    cv::Mat const image = customTestImage(8, 8, CV_8UC4);
    auto input = glBufferOf(image, context);
    // The second attempt sends the same frame again. It must fail in the same way: a failed build
    // may neither pass for a finished program nor let the frame count as already handled.
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(sendToCustom(filter, *input).code, make_error_code(errc::openGlShaderCompileFailed));
    }
    EXPECT_EQ(delivered.count(), 0);
    // The filter has to stay dirty after a failed build, or the unchanged frame could later be
    // taken for one already drawn.
    EXPECT_TRUE(filter.isDirty());
    filter.setFragmentShader(fSimpleFragment_8uC4);
    ASSERT_TRUE(isSuccess(sendToCustom(filter, *input)));  // the same frame: it was never drawn
    EXPECT_TRUE(matNear(readBack(*delivered.last()), image, 0));

    // A broken program set later is not replaced by the earlier one: frames are refused.
    filter.setFragmentShader("#version 300 es\nthis is not a shader");
    // This frame was drawn successfully a moment ago, yet the earlier output must not be delivered
    // again in place of the error. The count stays at 1, from the good program.
    EXPECT_EQ(sendToCustom(filter, *input).code, make_error_code(errc::openGlShaderCompileFailed));
    EXPECT_EQ(delivered.count(), 1);
}

TEST_F(GLCustomFilterTest, RepeatedFrameIsDeliveredAgainWithoutRebuildingTheQuad) {
    auto filter = identityCustomFilter();
    filter->setGLContext(context);
    DeliveredOutput delivered(customOutputPin(*filter));
    auto input = glBufferOf(customTestImage(20, 10, CV_8UC4), context);
    ASSERT_TRUE(isSuccess(sendToCustom(*filter, *input)));
    // The names are read after the first frame has been drawn, as the baseline for the comparison
    // at the end. In OpenGL the name 0 means no object, hence the check on the vertex array.
    unsigned int const vertexBuffer = filter->getVertexBufferName();
    unsigned int const vertexArray = filter->getVertexArrayName();
    EXPECT_NE(vertexArray, 0u);
    EXPECT_FALSE(filter->isDirty());
    ASSERT_TRUE(isSuccess(sendToCustom(*filter, *input)));  // repeated: delivered again
    EXPECT_EQ(delivered.count(), 2);
    // The new time stamp is what makes the same buffer count as a new frame. This takes the
    // drawing path again, unlike the repeat above, and the quad must survive it because the size
    // is unchanged.
    input->updateTimeStamp();  // a new frame of the same size
    ASSERT_TRUE(isSuccess(sendToCustom(*filter, *input)));
    EXPECT_EQ(filter->getVertexBufferName(), vertexBuffer);
    EXPECT_EQ(filter->getVertexArrayName(), vertexArray);
    EXPECT_EQ(delivered.count(), 3);
}

TEST_F(GLCustomFilterTest, ParameterOperationsFollowTheirTable) {
    GLCustomFilter filter;
    EXPECT_EQ(filter.getParameterCount(), 3);
    Parameter parameter;
    // A literal 0 is an int and selects the overload by index. Index 0 lies within the count of 3
    // and still throws, so this filter's parameters are read by name. The cast in the next check
    // selects the overload by name for a null pointer.
    EXPECT_THROW(filter.getParameter(0, parameter), std::logic_error);
    EXPECT_THROW(filter.getParameter(static_cast<char const*>(nullptr), parameter), std::invalid_argument);
    EXPECT_THROW(filter.getParameter("nothing", parameter), std::invalid_argument);
    // Cleared by hand so that the checks below show what each setParameter call does by itself: a
    // text the filter already holds leaves it clean, while the interpolation setting marks it
    // dirty.
    filter.setDirty(false);
    filter.setParameter(Parameter("vertexShader", std::string()));  // the text it holds
    EXPECT_FALSE(filter.isDirty());
    filter.setParameter(Parameter("useInterpolation", true));
    EXPECT_TRUE(filter.isDirty());
    EXPECT_TRUE(filter.getParameter("useInterpolation").getAsBoolean());
    EXPECT_FLOAT_EQ(filter.getParameter("scaleFactor").getAsFloat(), 1.0f);
    // An enum parameter is read back as an integer, so the check compares it with the enumerator's
    // numeric value.
    filter.setParameter(Parameter::fromEnum("outputPixelType", PixelType::f32c1));
    EXPECT_EQ(filter.getParameter("outputPixelType").getAsInteger(), static_cast<int>(PixelType::f32c1));
    EXPECT_STREQ(filter.getDescription(), "A custom made OpenGL filter");
    EXPECT_STREQ(filter.getName(), "CustomFilter");
}

TEST_F(GLCustomFilterTest, InactiveFilterRefusesTheFrame) {
    auto filter = identityCustomFilter();
    DeliveredOutput delivered(customOutputPin(*filter));
    filter->setActive(false);
    auto input = glBufferOf(customTestImage(4, 4, CV_8UC4), context);
    EXPECT_EQ(sendToCustom(*filter, *input).code, make_error_code(errc::filterInactive));
    EXPECT_EQ(delivered.count(), 0);
}

// A pipeline description names built-in programs; texts and unknown names are refused.
std::string customPipelineJson(std::string const& fragmentValue) {
    // The value is pasted between the quotes as it is, without escaping, so callers must pass text
    // free of quotes and backslashes or the JSON itself breaks. The fragment shader is the second
    // entry, which makes it parameters[1] in error messages.
    return R"({"pipeline": {"className": "GLPipeline", "name": "p", "filters": [{"className": "GLCustomFilter",
        "name": "custom", "parameters": [{"name": "vertexShader", "type": 12, "value": "vIdentityShaderStr"},
        {"name": "fragmentShader", "type": 12, "value": ")" + fragmentValue + R"("}]}]}})";
}

TEST(GLCustomFilterJson, DescriptionNamesBuiltInProgramsAndCannotCarryShaderText) {
    // The factory returns a raw pointer, which must be released through FilterRelease, not a plain
    // delete. The temporary JSON string lives until the call returns, so its c_str() stays valid
    // long enough.
    std::unique_ptr<Pipeline, FilterRelease> made(
        PipelineFactory::instance().createFromJSON(customPipelineJson("fSimpleFragment_8uC4").c_str()));
    ASSERT_TRUE(made);
    Filter* custom = made->getFilter("custom");
    ASSERT_NE(custom, nullptr);
    // The name is resolved while the pipeline is built: the parameter gives back the program's
    // text, not the name written in the description.
    EXPECT_EQ(custom->getParameter("fragmentShader").getAsString(), std::string(fSimpleFragment_8uC4));
    for (std::string const value : {"void main() { gl_FragColor = vec4(1.0); }", "noSuchProgram"}) {
        SCOPED_TRACE(value);
        // A try block instead of EXPECT_THROW, because the message matters too: it must lead to
        // the exact entry. The vertex shader at index 0 is a known name, so the path has to end in
        // parameters[1].
        try {
            std::unique_ptr<Pipeline, FilterRelease> refused(
                PipelineFactory::instance().createFromJSON(customPipelineJson(value).c_str()));
            ADD_FAILURE() << "accepted";
        } catch (std::invalid_argument const& error) {
            EXPECT_NE(std::string(error.what()).find("pipeline.filters[0].parameters[1].value: unknown shader program"),
                      std::string::npos)
                << error.what();
        }
    }
}

// ---- the test source ----

class GLFakeSourceFilterTest : public test::GlFilterTest {};

TEST_F(GLFakeSourceFilterTest, DefaultsDeliverAZeroedBufferAndRefusedTypesDeliverNothing) {
    GLFakeSourceFilter source;
    source.setGLContext(context);
    DeliveredOutput delivered(*static_cast<OutputPin*>(source.getPin("output")));
    ASSERT_TRUE(isSuccess(source.updateFromSource()));
    GLBuffer const* buffer = delivered.last();
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->width, 640);
    EXPECT_EQ(buffer->height, 480);
    EXPECT_EQ(buffer->pixelType, PixelType::u8c4);
    // countNonZero accepts single-channel images only; reshape(1) views the four channels as one
    // wide row of bytes without copying, so alpha is checked as well.
    EXPECT_EQ(cv::countNonZero(readBack(*buffer).reshape(1)), 0);

    source.setParameter(Parameter("width", 320));
    ASSERT_TRUE(isSuccess(source.updateFromSource()));
    EXPECT_EQ(delivered.last()->width, 320);

    // The parameter itself is accepted and the update is what fails. The delivery count stays at
    // 2, from the two good updates before.
    source.setParameter(Parameter::fromEnum("pixelType", PixelType::s16c1));
    EXPECT_EQ(source.updateFromSource().code, make_error_code(errc::executionFailed));
    EXPECT_EQ(delivered.count(), 2);
    EXPECT_EQ(source.getParameterCount(), 3);
    Parameter parameter;
    // With three parameters the valid indices are 0 to 2, so 3 is the first one past the end.
    EXPECT_THROW(source.getParameter(3, parameter), std::out_of_range);
}

// Widths and heights the driver cannot hold fail the update with errc 7 (llvmpipe used to
// abort the process at 2^27 and 2^31 - 1); the source works again at a sound size.
TEST_F(GLFakeSourceFilterTest, AbsurdSizesFailTheUpdateInsteadOfReachingTheDriver) {
    GLFakeSourceFilter source;
    source.setGLContext(context);
    DeliveredOutput delivered(*static_cast<OutputPin*>(source.getPin("output")));
    struct Size {
        int width;
        int height;
    };
    // 2^27 × 480 pixels of four bytes come to 257,698,037,760 bytes, far beyond 32 bits. The last
    // case is different: 16385 × 1 has fewer pixels than the default 640 × 480, so it must be
    // refused for the length of a side, not for its area.
    for (auto const& [w, h] : {Size{1 << 27, 480}, Size{std::numeric_limits<int>::max(), 480},
                               Size{640, std::numeric_limits<int>::max()}, Size{16385, 1}}) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        source.setParameter(Parameter("width", w));
        // Both sides are set before the update, so no mix of this case's width and the previous
        // case's height is ever tried.
        source.setParameter(Parameter("height", h));
        EXPECT_EQ(source.updateFromSource().code, make_error_code(errc::executionFailed));
    }
    EXPECT_EQ(delivered.count(), 0);
    source.setParameter(Parameter("width", 8));
    source.setParameter(Parameter("height", 2));
    ASSERT_TRUE(isSuccess(source.updateFromSource()));
    ASSERT_NE(delivered.last(), nullptr);
    EXPECT_EQ(delivered.last()->width, 8);
}

TEST_F(GLFakeSourceFilterTest, SourceIsNotUpdatedThroughAnInput) {
    GLFakeSourceFilter source;
    auto input = glBufferOf(customTestImage(4, 4, CV_8UC4), context);
    // Built by hand because update() wants a pin to go with the object. The frame itself is sound,
    // so the error can only come from the way the source is called; updateFromSource() is the way
    // the tests above drive it.
    InputPin pin("input", &source, DeviceType::gpuOpengl, {}, {});
    EXPECT_EQ(source.update(*input, pin).code, make_error_code(errc::sourceFilterNotUpdatable));
}

}  // namespace
}  // namespace quarn::filterChain
