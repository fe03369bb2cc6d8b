// The GL fusion filters and the overlay on an ES 2 context, in a child process (where Mesa
// makes ES 2.0 contexts only): the ES 1.00 programs draw blending, table-less picture in
// picture, Vantix (its blur by the GL box filter) and the overlay; the fusions that need
// integer textures refuse every input.

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <cstdio>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/Enumerations.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/Pipeline.h"
#include "core/filterchain/gl/GLContextFactory.h"
#include "core/filterchain/gl/filters/GLBlendingFusionFilter.h"
#include "core/filterchain/gl/filters/GLColorNightVisionFusionFilter.h"
#include "core/filterchain/gl/filters/GLOverlayFilter.h"
#include "core/filterchain/gl/filters/GLPipFusionFilter.h"
#include "core/filterchain/gl/filters/GLThermalFusionFilter.h"
#include "core/filterchain/gl/filters/GLVantixFusionFilter.h"
#include "core/formats/Format.h"
#include "core/formats/FormatFactory.h"
#include "core/formats/Frame.h"
#include "core/formats/Measurement.h"
#include "tests/core/filterchain/gl/filters/FusionTestRigs.h"
#include "tests/support/GlFilterTestSupport.h"
#include "tests/support/TestColorLut.h"

namespace quarn::filterChain {
namespace {

using test::DeliveredOutput;
using test::glBufferOf;
using test::readBack;

[[noreturn]] void failFusionEs2Check(std::string const& what) {
    std::fprintf(stderr, "ES 2 fusion check failed: %s\n", what.c_str());
    std::exit(1);
}

cv::Mat fusionEs2Image(int type, int seed) {
    cv::Mat image(24, 40, type);
    cv::RNG(static_cast<std::uint64_t>(seed)).fill(image, cv::RNG::UNIFORM, 0, 256);
    return image;
}

FilterResult fusionEs2Send(Filter& filter, char const* pin, Object const& object) {
    return static_cast<InputPin*>(filter.getPin(pin))->receive(object);
}

// The filter's picture of the pair, or a failed check.
cv::Mat fusionEs2Pair(Filter& filter, OutputPin& output, GLBuffer& ir, GLBuffer& visual, char const* name) {
    DeliveredOutput delivered(output);
    FilterResult const first = fusionEs2Send(filter, "input IR", ir);
    FilterResult const second = fusionEs2Send(filter, "input Visual", visual);
    if (!isSuccess(first) || !isSuccess(second) || delivered.last() == nullptr) {
        failFusionEs2Check(std::string(name) + ": " + second.code.message());
    }
    return readBack(*delivered.last());
}

void checkFusionFiltersOnEs2() {
    ::setenv("MESA_GLES_VERSION_OVERRIDE", "2.0", 1);
    auto const context = GLContextFactory::instance().create();
    if (!context || context->getMajorVersion() != 2) failFusionEs2Check("no ES 2 context");
    cv::Mat const ir = fusionEs2Image(CV_8UC3, 1);
    cv::Mat const visual = fusionEs2Image(CV_8UC3, 2);
    auto irGl = glBufferOf(ir, context, ColorSpaceType::ycbcrJfif);
    auto visualGl = glBufferOf(visual, context, ColorSpaceType::ycbcrJfif);

    {
        GLBlendingFusionFilter blending;
        blending.setGLContext(context);
        blending.setBlending(1.0f);
        if (cv::norm(fusionEs2Pair(blending, *static_cast<OutputPin*>(blending.getPin("output")), *irGl, *visualGl, "blending"), ir,
                     cv::NORM_INF) > 0.0) {
            failFusionEs2Check("blending picture");
        }
    }
    {
        GLPipFusionFilter pip;
        pip.setGLContext(context);
        pip.setRoi(0, 0, 40, 24);  // the whole image
        if (cv::norm(fusionEs2Pair(pip, *static_cast<OutputPin*>(pip.getPin("output")), *irGl, *visualGl, "picture in picture"), ir,
                     cv::NORM_INF) > 0.0) {
            failFusionEs2Check("picture-in-picture picture");
        }
    }
    // Vantix blurs through the GL box filter here too: edge texels repeated, and its 8-bit
    // intermediate may move the blurred luma by 1, the result by ceil(alpha) (see
    // vantixFormula); alpha 0 leaves only the luma limits.
    struct VantixCase {
        float alpha;
        KernelType kernel;
        int taps;
        double bound;
    };
    for (VantixCase const c : {VantixCase{0.0f, KernelType::kernel5x5, 5, 0.0},
                               VantixCase{2.0f, KernelType::kernel5x5, 5, 2.0},
                               VantixCase{3.5f, KernelType::kernel9x9, 9, 4.0}}) {
        GLVantixFusionFilter vantix;
        vantix.setGLContext(context);
        vantix.setAlpha(c.alpha);
        vantix.setKernelType(c.kernel);
        cv::Mat const fused = fusionEs2Pair(vantix, *vantix.getOutputPin(), *irGl, *visualGl, "Vantix");
        if (fused.at<cv::Vec3b>(3, 4)[1] != ir.at<cv::Vec3b>(3, 4)[1]) failFusionEs2Check("Vantix picture");
        double const off = cv::norm(fused, test::vantixFormula(ir, visual, c.alpha, c.taps), cv::NORM_INF);
        if (off > c.bound) {
            failFusionEs2Check("Vantix " + std::to_string(c.taps) + " taps, alpha " + std::to_string(c.alpha) +
                               ": off by " + std::to_string(off));
        }
    }
    {
        auto format = formats::FormatFactory::instance().createDefault();
        GenericPipeline pipeline("ES 2 overlay");
        GLOverlayFilter overlay;
        overlay.setGLContext(context);
        overlay.setEnableLogo(false);
        pipeline.addFilter(&overlay);
        DeliveredOutput delivered(*overlay.getOutputPin());
        FilterResult const drawn = fusionEs2Send(overlay, "input", *irGl);
        pipeline.removeFilter(&overlay);
        if (!isSuccess(drawn) || cv::norm(readBack(*delivered.last()), ir, cv::NORM_INF) > 0.0) {
            failFusionEs2Check("overlay");
        }
    }
    {
        // With spots drawn: each channel is mix(image, overlay, overlay alpha) in ES 1.00 too.
        auto format = formats::FormatFactory::instance().createDefault();
        if (format->loadNOP(Size{40, 24}, {})) failFusionEs2Check("overlay frame");
        format->getFrame()->getMeasurement()->createSpot(10, 12);
        format->getFrame()->getMeasurement()->createSpot(30, 8);
        GenericPipeline pipeline("ES 2 overlay with spots");
        pipeline.setFormat(format.get());
        GLOverlayFilter overlay;
        overlay.setGLContext(context);
        overlay.setEnableLogo(false);
        overlay.setAlpha(200);
        overlay.setDisplayWidthPx(16);
        pipeline.addFilter(&overlay);
        auto rgbGl = glBufferOf(ir, context, ColorSpaceType::rgb);
        DeliveredOutput delivered(*overlay.getOutputPin());
        FilterResult const drawn = fusionEs2Send(overlay, "input", *rgbGl);
        CPUBuffer host(ir.cols, ir.rows, PixelType::u8c3);
        host.colorSpace = ColorSpaceType::rgb;
        auto const view = overlay.getOverlay(host);
        cv::Mat drawnOverlay;
        bool const readable = view && view->download(drawnOverlay);
        pipeline.removeFilter(&overlay);
        if (!isSuccess(drawn) || delivered.last() == nullptr || !readable) failFusionEs2Check("overlay with spots");
        cv::Mat const blended = readBack(*delivered.last());
        int covered = 0;
        for (int y = 0; y < ir.rows; ++y) {
            for (int x = 0; x < ir.cols; ++x) {
                cv::Vec4b const o = drawnOverlay.at<cv::Vec4b>(y, x);
                covered += o[3] != 0 ? 1 : 0;
                for (int c = 0; c < 3; ++c) {
                    double const a = o[3] / 255.0;
                    double const expected = ir.at<cv::Vec3b>(y, x)[c] * (1.0 - a) + o[c] * a;
                    if (std::abs(blended.at<cv::Vec3b>(y, x)[c] - expected) > 1.0) {
                        failFusionEs2Check("overlay blend at " + std::to_string(x) + ", " + std::to_string(y));
                    }
                }
            }
        }
        if (covered == 0) failFusionEs2Check("overlay spots not drawn");
    }

    // Integer textures need ES 3.
    CPUBuffer signal(40, 24, PixelType::u16c1);
    signal.updateTimeStamp();
    test::TestColorLut lut;
    lut.updateTimeStamp();
    auto const refused = [](FilterResult const& result) {
        return result.code == make_error_code(errc::unsupportedOpenGlVersion);
    };
    GLThermalFusionFilter thermal;
    thermal.setGLContext(context);
    if (!refused(fusionEs2Send(thermal, "input LUT", lut)) || !refused(fusionEs2Send(thermal, "input IR", signal)) ||
        !refused(fusionEs2Send(thermal, "input Visual", *visualGl))) {
        failFusionEs2Check("thermal fusion not refused");
    }
    GLPipFusionFilter tablePip;
    tablePip.setGLContext(context);
    OutputPin tableOutput("table", nullptr, {}, {}, DataType::colorLut);
    if (!tableOutput.connect(static_cast<InputPin*>(tablePip.getPin("input LUT")))) failFusionEs2Check("table pin");
    if (!refused(fusionEs2Send(tablePip, "input IR", signal))) failFusionEs2Check("table picture in picture");
    // In table mode the build takes the ES 3.00 pair whatever the context (Mesa's ES 2 contexts
    // build it), not the ES 1.00 vertex program, which cannot link with the table program.
    bool built = false;
    if (!test::buildRunsTheBaseSetUp(tablePip, context, built) || !built) failFusionEs2Check("table mode's build");
    GLColorNightVisionFusionFilter nightVision;
    nightVision.setGLContext(context);
    if (!refused(fusionEs2Send(nightVision, "input Visual", *visualGl))) failFusionEs2Check("night vision");
    // A direct run has no version check of its own: whether its ES 3.00 program builds on an
    // ES 2 context is the driver's answer (Mesa builds it; a driver without GLSL ES 3.00 gives
    // errc 16), never errc 18.
    if (refused(nightVision.update(visualGl.get(), visualGl.get()))) failFusionEs2Check("night vision's direct run");
    std::exit(0);
}

TEST(GLFusionFiltersDeathTest, OpenGlEs2DrawsTheFusionsItCanAndRefusesTheOthers) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(checkFusionFiltersOnEs2(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quarn::filterChain
