// What every single-input GL filter here shares: an inactive filter refuses the frame or
// passes it on, and a repeated FrameId on a clean filter is delivered again without drawing.

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <cstdint>
#include <functional>
#include <vector>
#include <memory>

#include "core/filterchain/Pin.h"
#include "core/filterchain/gl/filters/GLBlackAndWhiteFilter.h"
#include "core/filterchain/gl/filters/GLConversionFilter.h"
#include "core/filterchain/gl/filters/GLCustomFilter.h"
#include "core/filterchain/gl/filters/GLEndianSwapFilter.h"
#include "core/filterchain/gl/filters/ShaderPrograms.h"
#include "tests/support/GlFilterTestSupport.h"

namespace quarn::filterChain {
namespace {

using test::DeliveredOutput;
using test::glBufferOf;
using test::matNear;
using test::readBack;

struct SingleInputGlFilterCase {
    char const* name;
    std::function<FilterPtr()> make;
    int inputType;
    ColorSpaceType inputSpace;
    bool forwardsWhenInactive;  // else errc 6
};

std::vector<SingleInputGlFilterCase> singleInputGlFilterCases() {
    return {
        {"custom", [] { return FilterPtr(new GLCustomFilter(vIdentityShaderStr, fSimpleFragment_8uC4)); },
         CV_8UC4, ColorSpaceType::rgba, false},
        {"conversion",
         [] {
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

cv::Mat commonTestImage(int type, double seed) {
    cv::Mat image(12, 20, type);
    cv::RNG(static_cast<std::uint64_t>(seed)).fill(image, cv::RNG::UNIFORM, 0, 250);
    return image;
}

class GLFiltersCommonTest : public test::GlFilterTest {};

TEST_F(GLFiltersCommonTest, InactiveFiltersRefuseOrPassOnAndRepeatedFramesAreNotDrawnAgain) {
    for (auto const& c : singleInputGlFilterCases()) {
        SCOPED_TRACE(c.name);
        auto filter = c.make();
        filter->setGLContext(context);
        auto& input = *static_cast<InputPin*>(filter->getPin("input"));
        DeliveredOutput delivered(*static_cast<OutputPin*>(filter->getPin("output")));
        auto buffer = glBufferOf(commonTestImage(c.inputType, 1), context, c.inputSpace);

        ASSERT_TRUE(isSuccess(input.receive(*buffer)));
        cv::Mat const first = readBack(*delivered.last());
        GLBuffer const* output = delivered.last();

        // The same FrameId with other pixels (cleared behind the buffer's back, so that its
        // time stamp stays): delivered again, not drawn again.
        {
            test::CurrentContext const current(*context);
            buffer->bindTexture();
            std::vector<std::uint8_t> const zeros(static_cast<std::size_t>(buffer->width) * buffer->height * 4);
            bool const integer = c.inputType == CV_16UC1;
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, buffer->width, buffer->height, integer ? GL_RED_INTEGER : GL_RGBA,
                            integer ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE, zeros.data());
            glFinish();
        }
        ASSERT_TRUE(isSuccess(input.receive(*buffer)));
        EXPECT_EQ(delivered.count(), 2);
        EXPECT_EQ(delivered.last(), output);
        EXPECT_TRUE(matNear(readBack(*delivered.last()), first, 0));

        filter->setActive(false);
        FilterResult const inactive = input.receive(*buffer);
        if (c.forwardsWhenInactive) {
            EXPECT_TRUE(isSuccess(inactive));
            EXPECT_EQ(delivered.last(), buffer.get());
        } else {
            EXPECT_EQ(inactive.code, make_error_code(errc::filterInactive));
            EXPECT_EQ(delivered.count(), 2);
        }
    }
}

}  // namespace
}  // namespace quarn::filterChain
