// The GL overlay filter in a pipeline over a real frame: the blend mix(image, overlay,
// overlay alpha) for every alpha and image form, a frame without an overlay, the refusals and
// the repeated frame, and a filter given no context.

#include <gtest/gtest.h>

#include <GLES3/gl3.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/Pipeline.h"
#include "core/filterchain/gl/Shader.h"
#include "core/filterchain/gl/filters/GLOverlayFilter.h"
#include "core/formats/Format.h"
#include "core/formats/FormatFactory.h"
#include "core/formats/Frame.h"
#include "core/formats/Measurement.h"
#include "tests/core/filterchain/cpu/CPUFilterFixtures.h"
#include "tests/support/GlFilterTestSupport.h"
#include "tests/support/MemberLayout.h"

namespace quarn::filterChain {

// The overlay filter's members in the order it declares them: the two sampler locations are an
// owned record, zeroed at construction.
struct GLOverlayFilterLayout {
    static_assert(std::is_same_v<decltype(GLOverlayFilter::locations_), std::unique_ptr<GLOverlayFilter::Locations>>);
    static std::vector<quarn::test::MemberPlace> members(GLOverlayFilter const& f) {
        return {quarn::test::memberPlace("uniform locations", f.locations_),
                quarn::test::memberPlace("overlay texture", f.overlayTexture_),
                quarn::test::memberPlace("jfifImage", f.jfifLocation_),
                quarn::test::memberPlace("jfif image", f.jfifImage_)};
    }
    static bool zeroed(GLOverlayFilter const& f) {
        return f.locations_->inputImage1 == 0 && f.locations_->inputImage2 == 0;
    }
};

namespace {

// The owned record of the two sampler locations, zeroed, then the overlay texture; the host image the overlay is drawn for
// is made for each frame and released after the drawing call, so the filter keeps none.
TEST(GLOverlayFilterLayoutTest, KeepsTheLocationsAndTheOverlayTextureAndNoHostImage) {
    GLOverlayFilter const filter;
    EXPECT_TRUE(quarn::test::inDeclaredOrder(GLOverlayFilterLayout::members(filter)));
    EXPECT_TRUE(GLOverlayFilterLayout::zeroed(filter));
}

using test::glBufferOf;
using test::GlFilterRig;
using test::matNear;
using test::readBack;

// A filter as a member of the pipeline for as long as this lives.
struct GlOverlayMembership {
    GlOverlayMembership(GenericPipeline& joined, Filter& member) : pipeline(joined), filter(member) {
        pipeline.addFilter(&filter);
    }
    ~GlOverlayMembership() { pipeline.removeFilter(&filter); }
    GlOverlayMembership(GlOverlayMembership const&) = delete;
    GlOverlayMembership& operator=(GlOverlayMembership const&) = delete;
    GenericPipeline& pipeline;
    Filter& filter;
};

// A real frame of the default format with two spots, so that the overlay has drawn pixels.
// "alpha" is also the opacity the shapes are drawn with, so only alpha 1 … 254 shows them.
std::unique_ptr<formats::Format> glOverlayFrame() {
    auto format = formats::FormatFactory::instance().createDefault();
    EXPECT_FALSE(format->loadNOP(Size{64, 48}, {}));
    format->getFrame()->getMeasurement()->createSpot(10, 20);
    format->getFrame()->getMeasurement()->createSpot(40, 30);
    return format;
}

// The overlay the filter drew for the image (the drawing repeats for the same frame and
// settings), as a four-byte matrix.
cv::Mat drawnOverlay(GLOverlayFilter& filter, cv::Mat const& image, ColorSpaceType colorSpace) {
    CPUBuffer const host = test::bufferOf(image, 1, colorSpace);
    auto const overlay = filter.getOverlay(host);
    if (!overlay) return {};
    return readBack(*overlay);
}

// Each component of the image mixed with the overlay by the overlay's alpha: image × (1 − a) +
// overlay × a; a ycbcrJfif image takes the overlay's red-first colour as full-range YCbCr.
cv::Mat mixedByOverlayAlpha(cv::Mat const& image, cv::Mat const& overlay, ColorSpaceType colorSpace) {
    cv::Mat mixed(image.size(), image.type());
    int const channels = image.channels();
    for (int y = 0; y < image.rows; ++y) {
        for (int x = 0; x < image.cols; ++x) {
            cv::Vec4b const o = overlay.at<cv::Vec4b>(y, x);
            double colour[4] = {o[0] / 255.0, o[1] / 255.0, o[2] / 255.0, o[3] / 255.0};
            if (colorSpace == ColorSpaceType::ycbcrJfif) {
                double const r = colour[0], g = colour[1], b = colour[2];
                colour[0] = 0.299 * r + 0.587 * g + 0.114 * b;
                colour[1] = std::clamp(-0.1687 * r - 0.3313 * g + 0.5 * b + 0.5, 0.0, 1.0);
                colour[2] = std::clamp(0.5 * r - 0.4187 * g - 0.0813 * b + 0.5, 0.0, 1.0);
            }
            double const a = colour[3];
            std::uint8_t const* in = image.ptr<std::uint8_t>(y) + x * channels;
            std::uint8_t* out = mixed.ptr<std::uint8_t>(y) + x * channels;
            for (int c = 0; c < channels; ++c) {
                out[c] = cv::saturate_cast<std::uint8_t>((in[c] / 255.0 * (1.0 - a) + colour[c] * a) * 255.0);
            }
        }
    }
    return mixed;
}

class GLOverlayFilterTest : public test::GlFilterTest {};

// An image form the overlay takes: its OpenCV type and colour space.
struct OverlayForm {
    char const* name;
    int type;
    ColorSpaceType colorSpace;
};

// The overlay's alpha weights the overlay: an alpha of 0 leaves the pixel, 255 replaces it with
// the overlay's colour, anything between mixes the two, in all four components of a four-byte
// image and the three of a three-byte one. The interface draws with "alpha" as that opacity, so
// "alpha" 0 shows nothing and 255 covers the spots. (The CPU overlay filter differs on purpose:
// it weights the image by "alpha" / 255 wherever anything is drawn and gives an opaque output.)
TEST_F(GLOverlayFilterTest, BlendsByTheOverlayAlphaForEveryAlphaAndImageForm) {
    auto const format = glOverlayFrame();
    GenericPipeline pipeline("GL overlay blend");
    pipeline.setFormat(format.get());
    OverlayForm const forms[] = {{"rgb", CV_8UC3, ColorSpaceType::rgb},
                                 {"bgra", CV_8UC4, ColorSpaceType::bgra},
                                 {"ycbcrJfif", CV_8UC3, ColorSpaceType::ycbcrJfif}};
    for (OverlayForm const& form : forms) {
        cv::Mat const image = test::randomMat(96, 128, form.type, 7);
        auto input = glBufferOf(image, context, form.colorSpace);
        for (int alpha : {0, 128, 200, 255}) {
            SCOPED_TRACE(::testing::Message() << form.name << ", alpha " << alpha);
            GlFilterRig<GLOverlayFilter> rig(context);
            rig.filter.setEnableLogo(false);
            rig.filter.setAlpha(static_cast<unsigned char>(alpha));
            rig.filter.setDisplayWidthPx(32);  // lines wide enough for opaque cores
            GlOverlayMembership const member(pipeline, rig.filter);
            cv::Mat const blended = rig.run(*input);
            ASSERT_FALSE(blended.empty());
            EXPECT_EQ(rig.delivered.last()->pixelType, input->pixelType);
            EXPECT_EQ(rig.delivered.last()->colorSpace, form.colorSpace);
            cv::Mat const overlay = drawnOverlay(rig.filter, image, form.colorSpace);
            ASSERT_FALSE(overlay.empty());
            EXPECT_TRUE(matNear(blended, mixedByOverlayAlpha(image, overlay, form.colorSpace), 1));
            if (alpha == 0) {
                EXPECT_TRUE(matNear(blended, image, 0)) << "a transparent overlay leaves every pixel";
                continue;
            }
            EXPECT_FALSE(matNear(blended, image, 0)) << "the spots are drawn";
            if (alpha != 255 || form.colorSpace != ColorSpaceType::rgb) continue;
            int replaced = 0;
            for (int y = 0; y < image.rows; ++y) {
                for (int x = 0; x < image.cols; ++x) {
                    cv::Vec4b const o = overlay.at<cv::Vec4b>(y, x);
                    if (o[3] != 255) continue;
                    ++replaced;
                    EXPECT_EQ(blended.at<cv::Vec3b>(y, x), cv::Vec3b(o[0], o[1], o[2])) << x << ", " << y;
                }
            }
            EXPECT_GT(replaced, 0) << "the spots' cores are opaque";
        }
    }
}

// A ycbcrJfif image takes the overlay's colour as luma and chroma: an opaque white overlay
// gives Y 255 and neutral chroma, not the red-first bytes 255, 255, 255 (a magenta pixel).
TEST_F(GLOverlayFilterTest, AJfifImageTakesTheOverlayColourAsLumaAndChroma) {
    auto const format = glOverlayFrame();
    GenericPipeline pipeline("GL overlay over luma and chroma");
    pipeline.setFormat(format.get());
    cv::Mat const image(48, 64, CV_8UC3, cv::Scalar(40, 90, 200));
    auto input = glBufferOf(image, context, ColorSpaceType::ycbcrJfif);
    GlFilterRig<GLOverlayFilter> rig(context);
    rig.filter.setEnableLogo(false);
    rig.filter.setAlpha(255);
    rig.filter.setDisplayWidthPx(16);  // lines and labels wide enough for opaque white
    GlOverlayMembership const member(pipeline, rig.filter);
    cv::Mat const blended = rig.run(*input);
    ASSERT_FALSE(blended.empty());
    cv::Mat const overlay = drawnOverlay(rig.filter, image, ColorSpaceType::ycbcrJfif);
    ASSERT_FALSE(overlay.empty());
    int white = 0;
    for (int y = 0; y < image.rows; ++y) {
        for (int x = 0; x < image.cols; ++x) {
            if (overlay.at<cv::Vec4b>(y, x) != cv::Vec4b(255, 255, 255, 255)) continue;
            ++white;
            cv::Vec3b const p = blended.at<cv::Vec3b>(y, x);
            EXPECT_GE(p[0], 254) << x << ", " << y;
            EXPECT_NEAR(p[1], 128, 1) << x << ", " << y;
            EXPECT_NEAR(p[2], 128, 1) << x << ", " << y;
        }
    }
    EXPECT_GT(white, 0) << "opaque white is drawn";
}

// The blend's colour-space uniform follows each frame: one filter, left clean between frames of
// one size, blends a sequence of image forms each by its own form.
TEST_F(GLOverlayFilterTest, OneCleanFilterBlendsEachFrameWithTheUniformsOfItsOwnForm) {
    auto const format = glOverlayFrame();
    GenericPipeline pipeline("GL overlay, one filter for every form");
    pipeline.setFormat(format.get());
    GlFilterRig<GLOverlayFilter> rig(context);
    rig.filter.setEnableLogo(false);
    rig.filter.setAlpha(static_cast<unsigned char>(128));
    GlOverlayMembership const member(pipeline, rig.filter);
    OverlayForm const forms[] = {{"rgb", CV_8UC3, ColorSpaceType::rgb},
                                 {"ycbcrJfif", CV_8UC3, ColorSpaceType::ycbcrJfif},
                                 {"bgra", CV_8UC4, ColorSpaceType::bgra},
                                 {"ycbcrJfif four bytes", CV_8UC4, ColorSpaceType::ycbcrJfif},
                                 {"rgb again", CV_8UC3, ColorSpaceType::rgb}};
    for (OverlayForm const& form : forms) {
        SCOPED_TRACE(form.name);
        cv::Mat const image = test::randomMat(96, 128, form.type, 8);
        auto input = glBufferOf(image, context, form.colorSpace);
        cv::Mat const blended = rig.run(*input);
        ASSERT_FALSE(blended.empty());
        cv::Mat const overlay = drawnOverlay(rig.filter, image, form.colorSpace);
        ASSERT_FALSE(overlay.empty());
        EXPECT_TRUE(matNear(blended, mixedByOverlayAlpha(image, overlay, form.colorSpace), 1));
    }
}

// The two sampler units are sent with a new program or a dirty mark only: a clean filter's next
// frame leaves a unit planted between the frames as it is.
TEST_F(GLOverlayFilterTest, SamplerUnitsAreSentOnlyWhileDirty) {
    auto const format = glOverlayFrame();
    GenericPipeline pipeline("GL overlay, sampler units");
    pipeline.setFormat(format.get());
    GlFilterRig<GLOverlayFilter> rig(context);
    GlOverlayMembership const member(pipeline, rig.filter);
    auto input = glBufferOf(test::randomMat(48, 64, CV_8UC3, 9), context, ColorSpaceType::rgb);
    ASSERT_FALSE(rig.run(*input).empty());
    ASSERT_FALSE(rig.filter.isDirty());
    GLuint const program = rig.filter.getShader()->getProgram();
    auto const plant = [&](GLint unit) {
        test::CurrentContext const current(*context);
        GLint previous = 0;
        glGetIntegerv(GL_CURRENT_PROGRAM, &previous);
        glUseProgram(program);
        glUniform1i(glGetUniformLocation(program, "s_inputImage2"), unit);
        glUseProgram(static_cast<GLuint>(previous));
    };
    auto const unit = [&] {
        test::CurrentContext const current(*context);
        GLint value = -1;
        glGetUniformiv(program, glGetUniformLocation(program, "s_inputImage2"), &value);
        return value;
    };
    plant(5);
    ASSERT_FALSE(rig.run(*input).empty());
    EXPECT_EQ(unit(), 5);
    plant(5);
    rig.filter.setDirty(true);
    ASSERT_FALSE(rig.run(*input).empty());
    EXPECT_EQ(unit(), 2);
}

TEST_F(GLOverlayFilterTest, AFrameWithoutOverlayIsDeliveredUnchanged) {
    auto const format = glOverlayFrame();
    GenericPipeline pipeline("GL overlay, then a frame without a frame model");
    pipeline.setFormat(format.get());
    GlFilterRig<GLOverlayFilter> rig(context);
    rig.filter.setEnableLogo(false);
    cv::Mat const image = test::randomMat(96, 128, CV_8UC3, 9);
    auto input = glBufferOf(image, context, ColorSpaceType::rgb);
    {
        GlOverlayMembership const member(pipeline, rig.filter);
        EXPECT_FALSE(matNear(rig.run(*input), image, 0)) << "the first frame has its spots";
    }
    GenericPipeline bare("GL overlay without a format");
    GlOverlayMembership const moved(bare, rig.filter);
    EXPECT_TRUE(matNear(rig.run(*input), image, 0)) << "neither the previous overlay nor black";
}

TEST_F(GLOverlayFilterTest, RefusesAndRepeats) {
    GlFilterRig<GLOverlayFilter> rig(context);
    EXPECT_EQ(rig.filter.getDisplayWidthPx(), 480u);
    EXPECT_EQ(rig.filter.getDisplayHeightPx(), 640u);
    auto colour = glBufferOf(test::randomMat(24, 32, CV_8UC3, 3), context, ColorSpaceType::rgb);
    EXPECT_EQ(rig.send(*colour).code, make_error_code(errc::notInPipeline));

    GenericPipeline pipeline("GL overlay refusals");
    GlOverlayMembership const member(pipeline, rig.filter);
    auto signal = glBufferOf(test::randomMat(24, 32, CV_16UC1, 4), context);
    EXPECT_EQ(rig.send(*signal).code, make_error_code(errc::invalidInput));
    EXPECT_EQ(rig.delivered.count(), 0);

    ASSERT_TRUE(isSuccess(rig.send(*colour)));
    GLBuffer const* first = rig.delivered.last();
    EXPECT_TRUE(isSuccess(rig.filter.getInputPin()->receive(*colour))) << "the same frame again";
    EXPECT_EQ(rig.delivered.count(), 2);
    EXPECT_EQ(rig.delivered.last(), first);

    rig.filter.setActive(false);
    EXPECT_EQ(rig.filter.update(*colour, *rig.filter.getInputPin()).code, make_error_code(errc::filterInactive));
}

// A filter that was given no context makes its own through the context factory at its first
// frame, not the input buffer's, and blends there as in the input's context.
TEST_F(GLOverlayFilterTest, AFilterGivenNoContextMakesItsOwn) {
    auto const format = glOverlayFrame();
    GenericPipeline pipeline("GL overlay without a context of its own");
    pipeline.setFormat(format.get());
    auto input = glBufferOf(test::randomMat(96, 128, CV_8UC3, 13), context, ColorSpaceType::rgb);
    GlFilterRig<GLOverlayFilter> reference(context);
    reference.filter.setEnableLogo(false);
    reference.filter.setAlpha(128);
    cv::Mat expected;
    {
        GlOverlayMembership const member(pipeline, reference.filter);
        expected = reference.run(*input);
    }
    ASSERT_FALSE(expected.empty());

    GLOverlayFilter filter;
    filter.setEnableLogo(false);
    filter.setAlpha(128);
    test::DeliveredOutput delivered(*filter.getOutputPin());
    GlOverlayMembership const member(pipeline, filter);
    ASSERT_TRUE(isSuccess(filter.getInputPin()->receive(*input)));
    ASSERT_TRUE(filter.getGLContext());
    EXPECT_NE(filter.getGLContext().get(), context.get());
    ASSERT_NE(delivered.last(), nullptr);
    EXPECT_TRUE(matNear(readBack(*delivered.last()), expected, 0));
}

}  // namespace
}  // namespace quarn::filterChain
