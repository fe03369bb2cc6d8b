// The GL filters that begin and end a pipeline, and the DCT pass-through: the pixel-buffer
// transfer filter against the GL buffer's own rings, and the on-screen sink read back from a
// renderbuffer-backed framebuffer the test makes.

#include <gtest/gtest.h>

#include <GLES3/gl31.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/Parameter.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/filters/ExportFilter.h"
#include "core/filterchain/filters/FakeSinkFilter.h"
#include "core/filterchain/gl/Shader.h"
#include "core/filterchain/gl/filters/GLDCTFilter.h"
#include "core/filterchain/gl/filters/GLPBOFilter.h"
#include "core/filterchain/gl/filters/GLSinkFilter.h"
#include "core/filterchain/gl/filters/ShaderPrograms.h"
#include "tests/support/GLPBOFilterHostAccess.h"
#include "tests/support/GlFilterTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MemberLayout.h"
#include "tests/support/PinGetters.h"
#include "tests/support/ScratchDirectory.h"

namespace quarn::filterChain {

// The sink's members in the order it declares them, its implementation record on its own.
struct GLSinkFilterLayout {
    static std::vector<quarn::test::MemberPlace> members(GLSinkFilter const& f) {
        return {quarn::test::memberPlace("implementation record", f.impl_),
                quarn::test::memberPlace("input pin", f.input_),
                quarn::test::memberPlace("last pixel type", f.lastPixelType_),
                quarn::test::memberPlace("viewport x", f.viewportX_),
                quarn::test::memberPlace("viewport y", f.viewportY_),
                quarn::test::memberPlace("viewport width", f.viewportWidth_),
                quarn::test::memberPlace("viewport height", f.viewportHeight_),
                quarn::test::memberPlace("use back buffer", f.useBackBuffer_),
                quarn::test::memberPlace("interpolation", f.interpolation_),
                quarn::test::memberPlace("clear framebuffer", f.clearFramebuffer_),
                quarn::test::memberPlace("rotation changed", f.rotationChanged_),
                quarn::test::memberPlace("rotation angle", f.rotationAngle_),
                quarn::test::memberPlace("texture coordinates", f.textureCoordinates_)};
    }
    static std::vector<quarn::test::MemberPlace> record(GLSinkFilter const& f) {
        GLSinkFilter::Impl_ const& r = *f.impl_;
        return {quarn::test::memberPlace("s_inputImage", r.inputLocation),
                quarn::test::memberPlace("textureWidth", r.textureWidthLocation),
                quarn::test::memberPlace("textureHeight", r.textureHeightLocation),
                quarn::test::memberPlace("screen framebuffer", r.screenFramebuffer)};
    }
};

// Right after the GL filter part, the transfer settings and the host buffer in their order.
struct GLPBOFilterLayout {
    static std::vector<quarn::test::MemberPlace> members(GLPBOFilter const& f) {
        return {quarn::test::memberPlace("GL filter output", f.getOutputBuffer()),
                quarn::test::memberPlace("upload flag", f.isUploading_),
                quarn::test::memberPlace("number of buffers", f.numBuffers_),
                quarn::test::memberPlace("output stream type", f.outputStreamType_),
                quarn::test::memberPlace("last frame id", f.lastFrame_),
                quarn::test::memberPlace("host buffer", f.host_)};
    }
    // The bytes between the end of the host buffer, the last own member, and the filter base
    // that follows the class's own members: none but padding.
    static std::ptrdiff_t afterLastMember(GLPBOFilter const& f) {
        auto const end = reinterpret_cast<std::uintptr_t>(&f.host_) + sizeof(f.host_);
        return static_cast<std::ptrdiff_t>(reinterpret_cast<std::uintptr_t>(static_cast<Filter const*>(&f)) - end);
    }
};

// Right after the GL filter part, the DCT filter holds its direction, owns the location of its
// sampler, then holds the last frame's id.
struct GLDCTFilterLayoutTestAccess {
    static_assert(std::is_same_v<decltype(GLDCTFilter::inputLocation_), std::unique_ptr<std::int32_t>>);
    static std::vector<quarn::test::MemberPlace> members(GLDCTFilter const& f) {
        return {quarn::test::memberPlace("GL filter output", f.getOutputBuffer()),
                quarn::test::memberPlace("isForward", f.isForward_),
                quarn::test::memberPlace("uniform location", f.inputLocation_),
                quarn::test::memberPlace("last frame id", f.lastFrame_)};
    }
};

namespace {

// Both reach their pins by name only.
static_assert(!quarn::test::hasPinGetter<GLDCTFilter>);
static_assert(!quarn::test::hasPinGetter<GLPBOFilter>);

TEST(GLDCTLayout, OnlyTheDirectionTheOwnedLocationAndTheLastFrameFollowTheGlFilterPart) {
    GLDCTFilter const filter;
    EXPECT_TRUE(quarn::test::inDeclaredOrder(GLDCTFilterLayoutTestAccess::members(filter)));
}

TEST(GLPBOLayout, TheFiveTransferMembersFollowTheGlFilterPartInTheirOrderAndNothingFollows) {
    GLPBOFilter const filter;
    EXPECT_TRUE(quarn::test::inDeclaredOrder(GLPBOFilterLayout::members(filter)));
    std::ptrdiff_t const gap = GLPBOFilterLayout::afterLastMember(filter);
    EXPECT_GE(gap, 0);
    EXPECT_LT(gap, static_cast<std::ptrdiff_t>(alignof(std::max_align_t)));
}

TEST(GLSinkLayout, TheRecordComesFirstAndEveryMemberLiesInItsOrder) {
    GLSinkFilter const sink;
    EXPECT_TRUE(quarn::test::inDeclaredOrder(GLSinkFilterLayout::members(sink)));
    EXPECT_TRUE(quarn::test::inDeclaredOrder(GLSinkFilterLayout::record(sink)));
}

using test::CurrentContext;
using test::GlFilterRig;
using test::glBufferOf;
using test::matNear;
using test::readBack;

using GLDCT = test::GlFilterTest;

// The direction is reached through the parameter interface only.
template <typename T, typename = void>
struct HasPublicDirectionAccessors : std::false_type {};
template <typename T>
struct HasPublicDirectionAccessors<T, std::void_t<decltype(std::declval<T&>().getIsForward()),
                                                  decltype(std::declval<T&>().setIsForward(true))>>
    : std::true_type {};
static_assert(!HasPublicDirectionAccessors<GLDCTFilter>::value);

TEST_F(GLDCT, CopiesTheImageBitForBitInBothDirections) {
    cv::Mat image(19, 27, CV_32FC1);
    cv::randu(image, -1.0e6, 1.0e6);
    image.at<float>(3, 4) = 1.0e-30f;
    GlFilterRig<GLDCTFilter> rig(context);
    auto input = glBufferOf(image, context);
    EXPECT_TRUE(matNear(rig.run(*input), image, 0.0));
    rig.filter.setParameter(Parameter("isForward", false));
    EXPECT_FALSE(rig.filter.getParameter("isForward").getAsBoolean());
    EXPECT_TRUE(matNear(rig.run(*input), image, 0.0));
    ASSERT_NE(rig.filter.getShader(), nullptr);
    EXPECT_TRUE(rig.filter.getShader()->isBuilt());

    auto counts = glBufferOf(cv::Mat(4, 4, CV_16UC1, cv::Scalar(5)), context);
    EXPECT_EQ(rig.send(*counts).code, make_error_code(errc::invalidInput));
    EXPECT_EQ(rig.filter.getParameterCount(), 1);
}

// The host side of the transfer filter, read back.
cv::Mat hostImageOf(test::DeliveredOutput const& output) {
    auto const* buffer = dynamic_cast<Buffer const*>(output.lastObject());
    return buffer != nullptr ? readBack(*buffer) : cv::Mat();
}

cv::Mat transferFrame(int index) {
    cv::Mat image(20, 30, CV_16UC1);
    cv::randu(image, 0, 65536);
    image.at<std::uint16_t>(0, 0) = static_cast<std::uint16_t>(index);
    return image;
}

using GLPBO = test::GlFilterTest;

// With a ring of n buffers the first n frames are accepted and nothing is delivered; from then
// on each update delivers the frame that arrived n updates earlier, so every frame reaches the
// output once and in order. A repeated frame is not read again: it delivers the host buffer
// again once that holds an image, and nothing while the ring fills.
TEST_F(GLPBO, DeliversEachFrameOnceInOrderAfterTheRingFillsAndRepeatsWithoutReading) {
    for (int ring : {0, 1, 2, 3}) {
        SCOPED_TRACE(ring);
        GLPBOFilter filter;
        test::DeliveredOutput output(*static_cast<OutputPin*>(filter.getPin("output")), {});
        filter.setParameter(Parameter("isUploading", false));
        filter.setParameter(Parameter("numBuffers", ring));
        GLBuffer input(context);
        std::vector<cv::Mat> frames;
        std::vector<int> delivered;
        for (int frame = 0; frame < 6; ++frame) {
            SCOPED_TRACE(frame);
            frames.push_back(transferFrame(frame));
            ASSERT_TRUE(input.upload(CPUBufferView(frames.back())));
            int const before = output.count();
            ASSERT_TRUE(isSuccess(static_cast<InputPin*>(filter.getPin("input"))->receive(input)));
            if (frame == 0) {  // the same frame again
                ASSERT_TRUE(isSuccess(static_cast<InputPin*>(filter.getPin("input"))->receive(input)));
                EXPECT_EQ(output.count() - before, ring == 0 ? 2 : 0);
                continue;
            }
            ASSERT_EQ(output.count() - before, frame < ring ? 0 : 1);
            if (frame < ring) continue;
            cv::Mat const host = hostImageOf(output);
            int const marker = host.at<std::uint16_t>(0, 0);
            ASSERT_LT(marker, 6);
            EXPECT_TRUE(matNear(host, frames[static_cast<std::size_t>(marker)], 0.0));
            delivered.push_back(marker);
        }
        std::vector<int> expected;
        for (int frame = ring == 0 ? 1 : 0; frame + ring < 6; ++frame) expected.push_back(frame);
        EXPECT_EQ(delivered, expected);

        FrameId const stamped = GLPBOFilterHostAccess::hostBuffer(filter)->getFrameId();
        int const before = output.count();
        ASSERT_TRUE(isSuccess(static_cast<InputPin*>(filter.getPin("input"))->receive(input)));
        EXPECT_EQ(output.count() - before, 1);
        EXPECT_EQ(GLPBOFilterHostAccess::hostBuffer(filter)->getFrameId(), stamped);
    }
}

// A MAT export of GL frames through a ring of two pixel buffers writes no record while the ring
// fills; from then on each record holds the frame read two exports earlier, never pixels that
// were not read.
TEST_F(GLPBO, AMatExportThroughARingWritesOnlyFramesThatWereRead) {
    ::quarn::testing::ScratchDirectory scratch;
    ExportFilter exporter;
    exporter.setFilePath(scratch.path());
    exporter.setFileName("ring");
    exporter.setAppendData(true);
    exporter.setUseFileNamePrefix(true);
    exporter.setBlocking(false);
    exporter.setNumBuffers(2);
    test::DeliveredOutput delivered(dynamic_cast<OutputPin&>(*exporter.getPin("output")), {});
    std::vector<cv::Mat> frames;
    GLBuffer input(context);
    auto const fileSize = [&] {
        std::ifstream file(scratch / "ring.mat", std::ios::binary | std::ios::ate);
        return file ? static_cast<std::size_t>(file.tellg()) : std::size_t{0};
    };
    // A record: a 20-byte header, the name "imageNNNN" and its terminator, the pixels.
    std::size_t const recordBytes = 20u + 10u + 20u * 30u * 2u;
    for (int frame = 0; frame < 4; ++frame) {
        SCOPED_TRACE(frame);
        frames.push_back(transferFrame(frame));
        ASSERT_TRUE(input.upload(CPUBufferView(frames.back())));
        ASSERT_TRUE(isSuccess(dynamic_cast<InputPin&>(*exporter.getPin("input")).receive(input)));
        EXPECT_EQ(fileSize(), recordBytes * static_cast<std::size_t>(std::max(0, frame - 1)));
    }
    std::ifstream file(scratch / "ring.mat", std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    for (int record = 0; record < 2; ++record) {
        SCOPED_TRACE(record);
        cv::Mat transposed;
        cv::transpose(frames[static_cast<std::size_t>(record)], transposed);
        char const* pixels = bytes.data() + recordBytes * static_cast<std::size_t>(record) + 30u;
        EXPECT_EQ(std::memcmp(pixels, transposed.data, 20u * 30u * 2u), 0);
    }
}

TEST_F(GLPBO, RefusesPlainUploadsPassesInputsOnForOtherStreamsAndUploadsOnlyHeldPixels) {
    GLPBOFilter filter;
    test::DeliveredOutput output(*static_cast<OutputPin*>(filter.getPin("output")), {});
    cv::Mat const first = transferFrame(1);
    cv::Mat const second = transferFrame(2);
    auto input = glBufferOf(first, context);
    EXPECT_EQ(static_cast<InputPin*>(filter.getPin("input"))->receive(*input).code, make_error_code(errc::invalidParameter));
    EXPECT_EQ(output.lastObject(), nullptr);
    EXPECT_EQ(std::string(filter.getDescription()),
              " A filter that performs upload/download from an OpenGL texture asynch");

    // An in-place upload before any download has nothing to upload.
    filter.setInline(true);
    EXPECT_EQ(static_cast<InputPin*>(filter.getPin("input"))->receiveInline(*input).code, make_error_code(errc::executionFailed));
    EXPECT_TRUE(matNear(readBack(*input), first, 0.0));

    // Download the first frame, then upload it over a buffer holding the second.
    filter.setParameter(Parameter("isUploading", false));
    filter.setParameter(Parameter("numBuffers", 0));
    ASSERT_TRUE(isSuccess(static_cast<InputPin*>(filter.getPin("input"))->receive(*input)));
    filter.setParameter(Parameter("isUploading", true));
    auto target = glBufferOf(second, context);
    ASSERT_TRUE(isSuccess(static_cast<InputPin*>(filter.getPin("input"))->receiveInline(*target)));
    EXPECT_TRUE(matNear(readBack(*target), first, 0.0));

    filter.setParameter(Parameter("outputStreamType", 2u));
    EXPECT_EQ(GLPBOFilterHostAccess::hostBuffer(filter), nullptr);
    ASSERT_TRUE(isSuccess(static_cast<InputPin*>(filter.getPin("input"))->receive(*target)));
    EXPECT_EQ(output.lastObject(), target.get());
}

// Once its ring is full a download delivers the frame read numBuffers downloads earlier, so the
// host buffer is not labelled with the frame index of the frame that arrived.
TEST_F(GLPBO, RingDownloadsKeepTheArrivingFrameIndexOffTheHostBuffer) {
    GLPBOFilter filter;
    test::DeliveredOutput output(*static_cast<OutputPin*>(filter.getPin("output")), {});
    filter.setParameter(Parameter("isUploading", false));
    filter.setParameter(Parameter("numBuffers", 2));
    std::uint64_t const unlabelled = CPUBuffer().getFrameIndex();
    GLBuffer input(context);
    std::vector<cv::Mat> frames;
    for (int index : {11, 12, 13}) {
        SCOPED_TRACE(index);
        frames.push_back(transferFrame(index));
        ASSERT_TRUE(input.upload(CPUBufferView(frames.back())));
        input.setFrameIndex(static_cast<std::uint64_t>(index));
        ASSERT_TRUE(isSuccess(static_cast<InputPin*>(filter.getPin("input"))->receive(input)));
        ASSERT_NE(GLPBOFilterHostAccess::hostBuffer(filter), nullptr);
        EXPECT_EQ(GLPBOFilterHostAccess::hostBuffer(filter)->getFrameIndex(), unlabelled);
    }
    // The first delivery, at the third frame, holds the pixels of frame 11.
    EXPECT_TRUE(matNear(hostImageOf(output), frames.front(), 0.0));
}

// A renderbuffer-backed framebuffer standing for the application's screen, bound (with the
// context current) while the sink draws, so that its size is the surface size.
class GLSink : public test::GlFilterTest {
protected:
    void SetUp() override {
        GlFilterTest::SetUp();
        current = std::make_unique<CurrentContext>(*context);
        screen = std::make_unique<GLBuffer>(context);
    }
    void TearDown() override {
        screen.reset();
        current.reset();
        GlFilterTest::TearDown();
    }

    void makeScreen(int width, int height, GLSinkFilter& sink) {
        ASSERT_TRUE(screen->createRenderBuffer(width, height));
        sink.setGLContext(context);
        sink.setScreenFBO(static_cast<int>(screen->getFramebufferHandle()));
        fillScreen(0.0f, 0.0f, 1.0f);
    }
    void fillScreen(float red, float green, float blue) {
        glBindFramebuffer(GL_FRAMEBUFFER, screen->getFramebufferHandle());
        glClearColor(red, green, blue, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    }
    FilterResult draw(GLSinkFilter& sink, GLBuffer& input) {
        screen->bindRenderbuffer();
        input.updateTimeStamp();
        return sink.getInputPin()->receive(input);
    }
    cv::Mat shown() { return readBack(*screen); }

    std::unique_ptr<CurrentContext> current;
    std::unique_ptr<GLBuffer> screen;
};

cv::Mat sinkImage(int width, int height, int type) {
    cv::Mat image(height, width, type);
    cv::randu(image, 0, 256);
    if (image.channels() == 4) {
        std::vector<cv::Mat> planes;
        cv::split(image, planes);
        planes[3].setTo(255);
        cv::merge(planes, image);
    }
    return image;
}

cv::Mat sinkRgbOf(cv::Mat const& image) {
    std::vector<cv::Mat> planes;
    cv::split(image, planes);
    planes.resize(3);
    cv::Mat rgb;
    cv::merge(planes, rgb);
    return rgb;
}

TEST_F(GLSink, DrawsTheInputFlippedAndTurnedInNearestSampling) {
    GLSinkFilter sink;
    makeScreen(32, 32, sink);
    sink.setInterpolation(InterpolationType::nearest);
    cv::Mat const image = sinkImage(32, 32, CV_8UC4);
    auto input = glBufferOf(image, context);
    ASSERT_TRUE(isSuccess(draw(sink, *input)));
    // The draw ends on the input's unit; the next filter selects its own.
    GLint unit = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
    EXPECT_EQ(unit, GL_TEXTURE1);
    cv::Mat flipped;
    cv::flip(image, flipped, 0);
    EXPECT_TRUE(matNear(shown(), flipped, 0.0));

    sink.setParameter(Parameter("rotationAngle", 90.0f));
    ASSERT_TRUE(isSuccess(draw(sink, *input)));
    cv::Mat turned;
    cv::rotate(flipped, turned, cv::ROTATE_90_COUNTERCLOCKWISE);
    EXPECT_TRUE(matNear(shown(), turned, 0.0));

    // Three channels draw with the three-channel program: the colours are the image's.
    sink.setRotationAngle(0.0f);
    cv::Mat const rgb = sinkImage(32, 32, CV_8UC3);
    auto rgbInput = glBufferOf(rgb, context);
    ASSERT_TRUE(isSuccess(draw(sink, *rgbInput)));
    cv::Mat rgbFlipped;
    cv::flip(rgb, rgbFlipped, 0);
    cv::Mat const picture = shown();
    EXPECT_TRUE(matNear(sinkRgbOf(picture), rgbFlipped, 0.0));
}

// The type and location of a linked program's output outColor.
std::pair<GLint, GLint> sinkOutputOf(char const* fragment) {
    Shader shader;
    EXPECT_TRUE(shader.createFromString(vIdentityShaderStr, fragment));
    GLuint const program = shader.getProgram();
    GLuint const index = glGetProgramResourceIndex(program, GL_PROGRAM_OUTPUT, "outColor");
    GLenum const properties[2] = {GL_TYPE, GL_LOCATION};
    GLint values[2] = {0, -1};
    if (index != GL_INVALID_INDEX) {
        glGetProgramResourceiv(program, GL_PROGRAM_OUTPUT, index, 2, properties, 2, nullptr, values);
    }
    return {values[0], values[1]};
}

// The three-channel programs write three components: an ES 3.00 vec3 outColor at location 0,
// gl_FragColor.xyz in ES 1.00; the four-channel ones all four. The simple ES 3.00 program
// computes in medium precision, the bicubic ones in high precision.
TEST_F(GLSink, ThreeChannelProgramsWriteThreeComponentsAndKeepTheColours) {
    struct Program {
        char const* name;
        char const* es3;
        char const* es2;
        GLint type;
        char const* precision;
        char const* es2Write;
    };
    Program const programs[] = {
        {"simple u8c3", fSimpleFragment_8uC3, fSimpleFragment_8uC3_ES2, GL_FLOAT_VEC3, "precision mediump float;",
         "gl_FragColor.xyz = "},
        {"bicubic u8c3", fBiCubicFragment_8uC3, fBiCubicFragment_8uC3_ES2, GL_FLOAT_VEC3, "precision highp float;",
         "gl_FragColor.xyz = "},
        {"bicubic u8c4", fSinkSplineFragment_8uC4, fSinkSplineFragment_8uC4_ES2, GL_FLOAT_VEC4,
         "precision highp float;", "gl_FragColor = "},
        {"simple u8c4", fSimpleFragment_8uC4, fSimpleFragment_8uC4_ES2, GL_FLOAT_VEC4, nullptr, nullptr},
    };
    for (Program const& program : programs) {
        SCOPED_TRACE(program.name);
        EXPECT_EQ(sinkOutputOf(program.es3), std::make_pair(program.type, 0));
        std::string const es3(program.es3);
        std::string const es2(program.es2);
        if (program.precision != nullptr) {
            EXPECT_NE(es3.find(program.precision), std::string::npos);
        }
        if (program.es2Write != nullptr) {
            EXPECT_NE(es2.find(program.es2Write), std::string::npos);
        }
    }

    // The colours of a three-channel picture are the image's, in both paths; the fourth
    // component of the RGBA target is not written by the program (undefined by GLSL ES;
    // llvmpipe stores 0 there).
    GLSinkFilter sink;
    makeScreen(16, 16, sink);
    sink.setInterpolation(InterpolationType::nearest);
    cv::Mat const image = sinkImage(16, 16, CV_8UC3);
    auto input = glBufferOf(image, context);
    cv::Mat flipped;
    cv::flip(image, flipped, 0);
    for (bool backBuffer : {false, true}) {
        SCOPED_TRACE(backBuffer);
        sink.setUseBackBuffer(backBuffer);
        ASSERT_TRUE(isSuccess(draw(sink, *input)));
        EXPECT_TRUE(matNear(sinkRgbOf(shown()), flipped, 0.0));
    }
}

// The cubic B-spline of the input at the texture coordinate, edge texels repeated.
double bSplineWeight(double t) {
    t = std::abs(t);
    if (t < 1.0) return (4.0 - 6.0 * t * t + 3.0 * t * t * t) / 6.0;
    if (t < 2.0) return (2.0 - t) * (2.0 - t) * (2.0 - t) / 6.0;
    return 0.0;
}

cv::Vec4d bSplineAt(cv::Mat const& image, double u, double v) {
    double const px = u * image.cols - 0.5;
    double const py = v * image.rows - 0.5;
    int const bx = static_cast<int>(std::floor(px));
    int const by = static_cast<int>(std::floor(py));
    cv::Vec4d sum(0, 0, 0, 0);
    for (int j = by - 1; j <= by + 2; ++j) {
        for (int i = bx - 1; i <= bx + 2; ++i) {
            double const weight = bSplineWeight(px - i) * bSplineWeight(py - j);
            int const row = std::clamp(j, 0, image.rows - 1);
            int const column = std::clamp(i, 0, image.cols - 1);
            std::uint8_t const* texel = image.ptr<std::uint8_t>(row) + image.channels() * column;
            for (int c = 0; c < image.channels(); ++c) sum[c] += weight * texel[c];
        }
    }
    return sum;
}

// Four channels, and three through the three-channel program (whose colours are compared).
TEST_F(GLSink, BicubicAtTwiceTheSizeFollowsTheCubicBSpline) {
    for (int type : {CV_8UC4, CV_8UC3}) {
        SCOPED_TRACE(type);
        GLSinkFilter sink;
        makeScreen(48, 40, sink);
        sink.setParameter(Parameter::fromEnum("interpolation", InterpolationType::cubic));
        cv::Mat image = sinkImage(24, 20, type);
        cv::GaussianBlur(image, image, cv::Size(3, 3), 0.8);
        auto input = glBufferOf(image, context);
        ASSERT_TRUE(isSuccess(draw(sink, *input)));
        cv::Mat const picture = type == CV_8UC4 ? shown() : sinkRgbOf(shown());
        cv::Mat expected(picture.size(), type);
        for (int y = 0; y < expected.rows; ++y) {
            for (int x = 0; x < expected.cols; ++x) {
                // Row 0 of the read-back is the bottom of the screen, where the last row shows.
                cv::Vec4d const value = bSplineAt(image, (x + 0.5) / expected.cols, 1.0 - (y + 0.5) / expected.rows);
                for (int c = 0; c < image.channels(); ++c) {
                    expected.ptr<std::uint8_t>(y)[image.channels() * x + c] =
                        cv::saturate_cast<std::uint8_t>(std::lround(value[c]));
                }
            }
        }
        EXPECT_TRUE(matNear(picture, expected, 2.0));
    }
}

TEST_F(GLSink, ViewportClearingAndTheBackBufferPath) {
    GLSinkFilter sink;
    makeScreen(24, 24, sink);
    sink.setInterpolation(InterpolationType::nearest);
    cv::Mat const image = sinkImage(8, 8, CV_8UC4);
    cv::Mat flipped;
    cv::flip(image, flipped, 0);
    auto input = glBufferOf(image, context);
    sink.setViewportX(4);
    sink.setViewportY(6);
    sink.setViewportWidth(8);
    sink.setViewportHeight(8);
    sink.setClearFramebuffer(false);
    for (bool backBuffer : {false, true}) {
        SCOPED_TRACE(backBuffer);
        fillScreen(0.0f, 1.0f, 0.0f);
        sink.setUseBackBuffer(backBuffer);
        ASSERT_TRUE(isSuccess(draw(sink, *input)));
        cv::Mat const picture = shown();
        EXPECT_TRUE(matNear(picture(cv::Rect(4, 6, 8, 8)), flipped, 0.0));
        EXPECT_EQ(picture.at<cv::Vec4b>(0, 0), cv::Vec4b(0, 255, 0, 255));  // kept outside the viewport
    }
    sink.setClearFramebuffer(true);
    ASSERT_TRUE(isSuccess(draw(sink, *input)));
    EXPECT_EQ(shown().at<cv::Vec4b>(0, 0), cv::Vec4b(0, 0, 0, 0));
}

// A sink that was given no context makes its own through the factory, not the input's.
TEST_F(GLSink, ASinkWithoutAContextMakesItsOwn) {
    ASSERT_TRUE(screen->createRenderBuffer(8, 8));
    GLSinkFilter sink;
    sink.setScreenFBO(static_cast<int>(screen->getFramebufferHandle()));
    sink.setInterpolation(InterpolationType::nearest);
    cv::Mat const image = sinkImage(8, 8, CV_8UC4);
    auto input = glBufferOf(image, context);
    ASSERT_TRUE(isSuccess(draw(sink, *input)));
    ASSERT_TRUE(sink.getGLContext());
    EXPECT_NE(sink.getGLContext(), context);
    cv::Mat flipped;
    cv::flip(image, flipped, 0);
    EXPECT_TRUE(matNear(shown(), flipped, 0.0));
}

TEST_F(GLSink, RefusesOtherPixelTypesAndDrawsAnUnsupportedInterpolationNearest) {
    GLSinkFilter sink;
    makeScreen(24, 24, sink);
    auto counts = glBufferOf(cv::Mat(8, 8, CV_16UC1, cv::Scalar(7)), context);
    EXPECT_EQ(draw(sink, *counts).code, make_error_code(errc::invalidInput));

    auto& log = test::LogCapture::instance();
    (void)log.take();
    sink.setParameter(Parameter::fromEnum("interpolation", InterpolationType::lanczos));
    EXPECT_EQ(sink.getInterpolation(), InterpolationType::lanczos);
    auto const lines = log.take();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(),
              (test::LogLine{"warning",
                             "[void quarn::filterChain::GLSinkFilter::setInterpolation(const quarn::InterpolationType)]: "
                             "Unsupported interpolation type: 4"}));
    cv::Mat const image = sinkImage(8, 8, CV_8UC4);
    auto input = glBufferOf(image, context);
    input->getRenderProperties()->setUseInterpolation(true);
    ASSERT_TRUE(isSuccess(draw(sink, *input)));
    EXPECT_FALSE(input->getRenderProperties()->getUseInterpolation());
    // Each input pixel fills three by three screen pixels: sampled nearest, not blended.
    cv::Mat flipped;
    cv::flip(image, flipped, 0);
    cv::Mat enlarged;
    cv::resize(flipped, enlarged, cv::Size(24, 24), 0.0, 0.0, cv::INTER_NEAREST);
    EXPECT_TRUE(matNear(shown(), enlarged, 0.0));

    EXPECT_STREQ(sink.getName(), "GLSinkFilter");
    EXPECT_EQ(sink.getParameterCount(), 9);
}

// Every unsupported value given is logged, the stored one too; only a different value is
// stored and marks the sink dirty.
TEST(GLSinkInterpolation, EveryUnsupportedValueIsLoggedAndOnlyAChangeMarksTheSinkDirty) {
    GLSinkFilter sink;
    struct Step {
        char const* name;
        InterpolationType value;
        bool logged;
        bool dirty;
    };
    Step const steps[] = {{"lanczos, new", InterpolationType::lanczos, true, true},
                          {"lanczos again", InterpolationType::lanczos, true, false},
                          {"linear, new", InterpolationType::linear, false, true},
                          {"linear again", InterpolationType::linear, false, false},
                          {"box, new", InterpolationType::box, true, true},
                          {"box again", InterpolationType::box, true, false}};
    for (auto const& step : steps) {
        SCOPED_TRACE(step.name);
        sink.setDirty(false);
        auto const lines = test::linesLoggedBy(
            [&] { sink.setParameter(Parameter::fromEnum("interpolation", step.value)); });
        std::vector<test::LogLine> expected;
        if (step.logged) {
            expected.push_back(test::warning(
                "[void quarn::filterChain::GLSinkFilter::setInterpolation(const quarn::InterpolationType)]: "
                "Unsupported interpolation type: " +
                std::to_string(static_cast<int>(step.value))));
        }
        EXPECT_EQ(lines, expected);
        EXPECT_EQ(sink.getInterpolation(), step.value);
        EXPECT_EQ(sink.isDirty(), step.dirty);
    }
}

}  // namespace
}  // namespace quarn::filterChain
