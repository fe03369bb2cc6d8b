// The GL Vantix, picture-in-picture and colour night-vision fusions: their formulas evaluated
// in the test, the CPU twins as the reference (sizes and resizes included), the rectangle and
// mode rules of picture in picture, the night-vision edge cases, and the program that the
// table fusions build before they take the table.

#include <gtest/gtest.h>

#include <GLES3/gl3.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/Parameter.h"
#include "core/filterchain/cpu/fusion/CPUColorNightVisionFusionFilter.h"
#include "core/filterchain/cpu/fusion/CPUPipFusionFilter.h"
#include "core/filterchain/cpu/fusion/CPUThermalFusionFilter.h"
#include "core/filterchain/cpu/fusion/CPUVantixFusionFilter.h"
#include "core/filterchain/filters/FakeSinkFilter.h"
#include "core/filterchain/gl/Shader.h"
#include "core/filterchain/gl/filters/GLColorNightVisionFusionFilter.h"
#include "core/filterchain/gl/filters/GLFilter.h"
#include "core/filterchain/gl/filters/GLPipFusionFilter.h"
#include "core/filterchain/gl/filters/GLThermalFusionFilter.h"
#include "core/filterchain/gl/filters/GLVantixFusionFilter.h"
#include "tests/core/filterchain/cpu/CPUFilterFixtures.h"
#include "tests/core/filterchain/gl/filters/FusionTestRigs.h"
#include "tests/support/GlFilterTestSupport.h"
#include "tests/support/GlTestSupport.h"
#include "tests/support/TestColorLut.h"

namespace quarn::filterChain {

// Draws small synthetic image pairs through the Vantix, picture-in-picture and night-vision GL
// filters and compares the pixels with a formula evaluated here, with the CPU filter fed the same
// matrices, or with both. A test uploads its matrices, builds a rig round the filter, sets it up,
// feeds table, IR and visual image, and reads the delivered picture back. Tolerances are zero
// where nothing is rounded twice and grow with strength or resizing. Uniforms are read from the
// filter's program after a draw, with the context made current. This accessor exposes the one
// private flag the tests need, which of the two night-vision programs is in use.
struct NightVisionProgramTestAccess {
    // Whether the program is the bilinear one.
    static bool bilinearMode(GLColorNightVisionFusionFilter const& f) { return f.bilinearMode_; }
};

namespace {

using test::glBufferOf;
using test::GlFilterRig;
using test::matNear;
using test::readBack;
using test::vantixFormula;

// The IR signal is stretched from its own smallest and largest values to 0 ... 255 and mixed with
// V; hue and saturation come through the clone unchanged. With a range of 1000 ... 3000, a signal
// of 2000, V 204 and blend 0.5, n is 127.5 and the new V is 165.75, stored as 166.
cv::Mat nightVisionFormula(cv::Mat const& ir, cv::Mat const& hsv, double blend) {
    double smallest = 0.0;
    double largest = 0.0;
    cv::minMaxLoc(ir, &smallest, &largest);
    cv::Mat expected = hsv.clone();
    for (int y = 0; y < ir.rows; ++y) {
        for (int x = 0; x < ir.cols; ++x) {
            // A flat image has no range to divide by, so n is 0 there and the result is (1 -
            // blend) x V. The value stays a double until the single rounding at the end, so the
            // reference adds no intermediate rounding error of its own.
            double const n = largest > smallest ? (ir.at<std::uint16_t>(y, x) - smallest) * 255.0 / (largest - smallest) : 0.0;
            double const v = blend * n + (1.0 - blend) * hsv.at<cv::Vec3b>(y, x)[2];
            expected.at<cv::Vec3b>(y, x)[2] = static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 255.0)));
        }
    }
    return expected;
}

// The GL box filter repeats the edge texels beyond the border, the CPU twin's blur mirrors them
// (reflect-101): the twins agree away from the border, more than the widest blur's radius (4).
cv::Mat awayFromTheBorder(cv::Mat const& image) {
    // Nine taps reach four pixels to either side, so the first pixel kept, index 4, reads indices
    // 0 to 8 and nothing beyond the border. The result is a view on the caller's pixels, not a
    // copy, and the image must be larger than 8 pixels each way.
    constexpr int margin = 4;
    return image(cv::Rect(margin, margin, image.cols - 2 * margin, image.rows - 2 * margin));
}

// Raw noise would make small differences in sampling position between two resizers look like large
// errors. Blurring it first makes neighbouring pixels close to each other, which is what lets the
// resizing tests use tolerances of a few steps.
cv::Mat smoothVpnImage(cv::Size size, int type, std::uint64_t seed) {
    cv::Mat image = test::randomMat(size.height, size.width, type, seed);
    cv::GaussianBlur(image, image, cv::Size(5, 5), 1.5);
    return image;
}

// The picture-in-picture picture by its rule: both images brought to the drawn size
// bilinearly, the table colour of the signal where the pixel centre lies in the (stored, drawn)
// rectangle, the visual image elsewhere.
cv::Mat pipReference(cv::Mat const& signal, cv::Mat const& visual, ColorLut const& lut, cv::Size drawn,
                     GLPipFusionFilter const& filter) {
    // The clone matters when no resize is needed: the loop below writes into the result, and a
    // plain cv::Mat copy would share its pixels with the caller's visual image.
    auto toDrawn = [&](cv::Mat const& image) {
        if (image.size() == drawn) return image.clone();
        cv::Mat resized;
        cv::resize(image, resized, drawn, 0.0, 0.0, cv::INTER_LINEAR);
        return resized;
    };
    cv::Mat const ir = toDrawn(signal);
    cv::Mat expected = toDrawn(visual);
    // The rectangle is read back from the filter, which rescales its stored values while drawing,
    // so this function has to be called after the draw it is compared with. The last edges are
    // exclusive and clamped to the picture: a stored lastFusionX of 800 on a 640 wide picture
    // stops the loop at column 639. A first edge at or beyond the last leaves the visual image
    // untouched.
    int const lastY = std::min(filter.getParameter("lastFusionY").getAsInteger(), drawn.height);
    int const lastX = std::min(filter.getParameter("lastFusionX").getAsInteger(), drawn.width);
    for (int y = std::max(filter.getParameter("firstFusionY").getAsInteger(), 0); y < lastY; ++y) {
        for (int x = std::max(filter.getParameter("firstFusionX").getAsInteger(), 0); x < lastX; ++x) {
            // The table index is the signal shifted right by the table's shift, so with a shift of
            // 2 the signals 40000 to 40003 share entry 10000.
            auto const& e = lut.getConstLut()[static_cast<std::size_t>(ir.at<std::uint16_t>(y, x) >> lut.getLutShift())];
            expected.at<cv::Vec3b>(y, x) = cv::Vec3b(e[0], e[1], e[2]);
        }
    }
    return expected;
}

// A connection on a picture-in-picture filter's "input LUT", which selects table mode.
struct PipTableConnection {
    // Declare the connection after the rig that owns the filter: locals are destroyed in reverse
    // order, so the pin is then disconnected while the filter still exists. The check is an EXPECT
    // because a constructor cannot hold a fatal gtest assertion.
    explicit PipTableConnection(GLPipFusionFilter& filter) : pin(*static_cast<InputPin*>(filter.getPin("input LUT"))) {
        EXPECT_TRUE(source.connect(&pin));
    }
    // The destructor body runs before the members are destroyed, so the pin lets go of the source
    // while the source is still alive. Ending the scope of this object is therefore how a test
    // returns the filter to its table-less mode.
    ~PipTableConnection() { pin.disconnect(); }
    // A copy would disconnect the same pin a second time, and at the wrong moment for the
    // original.
    PipTableConnection(PipTableConnection const&) = delete;
    PipTableConnection& operator=(PipTableConnection const&) = delete;
    InputPin& pin;
    OutputPin source{"table", nullptr, {}, {}, DataType::colorLut};
};

// The base fixture supplies the GL context that the tests pass to their buffers and rigs.
class GLVantixPipNightVisionTest : public test::GlFilterTest {};

// The full picture is held against the formula, while the CPU twin is compared on the cropped
// inner part, because the two blurs treat the border differently.
TEST_F(GLVantixPipNightVisionTest, VantixFollowsTheFormulaAndTheCpuTwin) {
    cv::Mat const ir = test::randomMat(48, 64, CV_8UC3, 71);
    cv::Mat visual = test::randomMat(48, 64, CV_8UC3, 72);
    auto irGl = glBufferOf(ir, context, ColorSpaceType::ycbcrJfif);
    struct Case {
        float alpha;
        KernelType kernel;
        int taps;
        bool flatVisual;
    };
    // Alpha 0 must return the IR image without any detail, 3.5 with nine taps tests a fractional
    // strength on the widest blur, and the flat visual image has no detail whatever the strength.
    for (Case const c : {Case{2.0f, KernelType::kernel5x5, 5, false}, Case{0.0f, KernelType::kernel5x5, 5, false},
                         Case{3.5f, KernelType::kernel9x9, 9, false}, Case{2.0f, KernelType::kernel5x5, 5, true}}) {
        SCOPED_TRACE(::testing::Message() << "alpha " << c.alpha << ", " << c.taps << " taps"
                                          << (c.flatVisual ? ", flat visual" : ""));
        // With every luma at 90 the blur returns 90 as well, the detail is zero and the IR image
        // must come through exactly, hence the tolerance of 0 for this case.
        cv::Mat const used = c.flatVisual ? cv::Mat(48, 64, CV_8UC3, cv::Scalar::all(90)) : visual;
        auto visualGl = glBufferOf(used, context, ColorSpaceType::ycbcrJfif);
        // A fresh rig for each case keeps the strength, kernel type and program of the previous
        // case from hiding a setting that does not get through.
        GlFilterRig<GLVantixFusionFilter> rig(context);
        rig.filter.setAlpha(c.alpha);
        rig.filter.setKernelType(c.kernel);
        cv::Mat const fused = test::fusionGlOutput<GLVantixFusionFilter>(rig, nullptr, *irGl, *visualGl);
        ASSERT_FALSE(fused.empty());
        EXPECT_EQ(rig.delivered.last()->colorSpace, ColorSpaceType::ycbcrJfif);
        // One step of the blurred luma moves the result by alpha steps.
        EXPECT_TRUE(matNear(fused, vantixFormula(ir, used, c.alpha, c.taps), c.flatVisual ? 0 : std::ceil(c.alpha)));
        test::FusionTwin<CPUVantixFusionFilter> twin;
        twin.filter.setAlpha(c.alpha);
        twin.filter.setKernelType(c.kernel);
        // Both sides round their blurred luma, and one step of difference there is multiplied by
        // alpha, so the tolerance is alpha rounded up but at least 2: for alpha 3.5 it is 4, for
        // alpha 0 it stays 2.
        EXPECT_TRUE(matNear(awayFromTheBorder(fused),
                            awayFromTheBorder(twin.feed(nullptr, ir, used, ColorSpaceType::ycbcrJfif,
                                                        ColorSpaceType::ycbcrJfif)),
                            std::max(2.0, static_cast<double>(std::ceil(c.alpha)))));
    }
}

TEST_F(GLVantixPipNightVisionTest, VantixEdgesAreLimitedAndGreyVisualImagesAccepted) {
    // A visual luma step of +0.3 and +0.8 (of 255) over a flat surround, alpha 2: +0.3 raises
    // the luma by about 0.6 before its limit, +0.8 is first limited to 127/256 of the range.
    // The limits are sent as fractions of the unit range; the top luma 235/256 is stored as 234.
    cv::Mat ir(48, 64, CV_8UC3, cv::Scalar(60, 128, 128));
    // The visual image has a single channel, which this filter accepts and uses as luma. The two
    // spikes lie further apart than the 5 x 5 blur reaches, so neither changes the other's
    // surround.
    cv::Mat grey(48, 64, CV_8UC1, cv::Scalar(40));
    grey.at<std::uint8_t>(10, 10) = static_cast<std::uint8_t>(40 + 77);   // +0.3
    grey.at<std::uint8_t>(30, 40) = static_cast<std::uint8_t>(40 + 204);  // +0.8
    auto irGl = glBufferOf(ir, context, ColorSpaceType::ycbcrJfif);
    auto greyGl = glBufferOf(grey, context);
    GlFilterRig<GLVantixFusionFilter> rig(context);
    cv::Mat const fused = test::fusionGlOutput<GLVantixFusionFilter>(rig, nullptr, *irGl, *greyGl);
    ASSERT_FALSE(fused.empty());
    // The formula is given three-channel visual images throughout, so the grey values are repeated
    // in each channel for the reference alone; the filter itself receives the one-channel buffer.
    cv::Mat greyAsColour;
    cv::merge(std::vector<cv::Mat>{grey, grey, grey}, greyAsColour);
    EXPECT_TRUE(matNear(fused, vantixFormula(ir, greyAsColour, 2.0f, 5), 2));
    // The spike of 117 raises the mean of its 25 taps from 40 to 43.08, stored as 43. The detail
    // is 117 - 43 = 74, and twice that on an IR luma of 60 gives 208. The integer division 77 / 25
    // = 3 stands for the rounding of the blurred luma.
    EXPECT_EQ(fused.at<cv::Vec3b>(10, 10)[0], 60 + 2 * (77 - 77 / 25)) << "0.3 of detail, twice";
    // Here the blurred luma is 48 and the raw detail 196, limited to about 126.5. Doubled and
    // added to 60 this is far above the top luma, so the pixel ends at 235/256 x 255 = 234.08,
    // stored as 234.
    EXPECT_EQ(fused.at<cv::Vec3b>(30, 40)[0], 234) << "limited detail, then the luma's limit";
    EXPECT_EQ(fused.at<cv::Vec3b>(30, 40)[1], 128) << "chroma stays";
    {
        // Uniforms can only be queried while a context that holds the program is current, and the
        // block ends this before the next frame is sent to the filter.
        test::CurrentContext const current(*context);
        GLuint const program = rig.filter.getShader()->getProgram();
        // The four limits are 16/256, 235/256, -128/256 and 127/256. A float holds each of them
        // exactly, so they can be compared with EXPECT_EQ instead of a tolerance.
        EXPECT_EQ(test::uniformValue(program, "minY"), 0.0625f);
        EXPECT_EQ(test::uniformValue(program, "maxY"), 0.91796875f);
        EXPECT_EQ(test::uniformValue(program, "minValue"), -0.5f);
        EXPECT_EQ(test::uniformValue(program, "maxValue"), 0.49609375f);
    }

    // A 16-bit signal has no luma channel to add detail to, so the IR pin refuses it as soon as it
    // arrives, without waiting for a visual image.
    auto signal = glBufferOf(test::randomMat(48, 64, CV_16UC1, 73), context);
    EXPECT_EQ(rig.send(*signal, "input IR").code, make_error_code(errc::invalidInput));
}

// A fractional strength adds alpha × detail itself, rounded only when the luma is stored: a
// one-step visual spike over a flat surround (its blur stays at the surround) moves the luma
// by alpha steps, rounded to the nearest.
TEST_F(GLVantixPipNightVisionTest, VantixAddsTheFullProductOfAFractionalAlpha) {
    // One step over the surround changes the mean of 25 taps by 0.04, which is lost when the
    // blurred luma is stored. The detail is therefore exactly +1 at one spike and -1 at the other,
    // and the result shows alpha directly.
    cv::Mat ir(24, 32, CV_8UC3, cv::Scalar(60, 128, 128));
    cv::Mat grey(24, 32, CV_8UC1, cv::Scalar(40));
    grey.at<std::uint8_t>(6, 6) = 41;
    grey.at<std::uint8_t>(16, 22) = 39;
    auto irGl = glBufferOf(ir, context, ColorSpaceType::ycbcrJfif);
    auto greyGl = glBufferOf(grey, context);
    struct Case {
        float alpha;
        int raised;   // 60 + alpha, rounded
        int lowered;  // 60 - alpha, rounded
    };
    // For 2.7 the lumas are 62.7 and 57.3, stored as 63 and 57; cutting the product to whole steps
    // first would give 62 and 58. For 0.6 it would give no change at all. The negative strength
    // swaps the directions: 58.2 and 61.8 become 58 and 62.
    for (Case const c : {Case{2.7f, 63, 57}, Case{0.6f, 61, 59}, Case{-1.8f, 58, 62}}) {
        SCOPED_TRACE(::testing::Message() << "alpha " << c.alpha);
        GlFilterRig<GLVantixFusionFilter> rig(context);
        rig.filter.setAlpha(c.alpha);
        cv::Mat const fused = test::fusionGlOutput<GLVantixFusionFilter>(rig, nullptr, *irGl, *greyGl);
        ASSERT_FALSE(fused.empty());
        // The braces turn the byte into an int, so that a failure prints a number and not a
        // character.
        EXPECT_EQ(int{fused.at<cv::Vec3b>(6, 6)[0]}, c.raised);
        EXPECT_EQ(int{fused.at<cv::Vec3b>(16, 22)[0]}, c.lowered);
        EXPECT_EQ(int{fused.at<cv::Vec3b>(0, 0)[0]}, 60) << "no detail";
    }
}

TEST_F(GLVantixPipNightVisionTest, VantixBlursAlongTheAxesOfItsKernelTypeAndRefusesTypesWithoutABox) {
    // Visual lumas of alternating 60 and 200 that vary along one axis only: a blur along the
    // other axis leaves them as they are (no detail, the IR luma unchanged), a blur along theirs
    // gives the mean of its taps.
    cv::Mat const ir(48, 64, CV_8UC3, cv::Scalar(128, 100, 150));
    // Five taps along x on the column pattern, centred on a 60, see 60 three times and 200 twice:
    // a mean of 116, a detail of -56 and an IR luma of 128 - 56 = 72. Centred on a 200 the mean is
    // 144 and the luma rises to 184. Neither comes near a limit, so swapped axes show up clearly.
    cv::Mat byColumn(48, 64, CV_8UC3);
    cv::Mat byRow(48, 64, CV_8UC3);
    for (int y = 0; y < ir.rows; ++y) {
        for (int x = 0; x < ir.cols; ++x) {
            byColumn.at<cv::Vec3b>(y, x) = cv::Vec3b(x % 2 == 0 ? 60 : 200, 128, 128);
            byRow.at<cv::Vec3b>(y, x) = cv::Vec3b(y % 2 == 0 ? 60 : 200, 128, 128);
        }
    }
    auto irGl = glBufferOf(ir, context, ColorSpaceType::ycbcrJfif);
    auto byColumnGl = glBufferOf(byColumn, context, ColorSpaceType::ycbcrJfif);
    auto byRowGl = glBufferOf(byRow, context, ColorSpaceType::ycbcrJfif);
    struct Case {
        KernelType kernel;
        cv::Size taps;  // columns × rows
    };
    // The first number of a kernel type counts columns and the second rows. Types of one column or
    // one row are tried in both directions; the square one blurs along both axes, so both patterns
    // must show detail with it.
    for (Case const c : {Case{KernelType::kernel1x5, cv::Size(1, 5)}, Case{KernelType::kernel5x1, cv::Size(5, 1)},
                         Case{KernelType::kernel1x7, cv::Size(1, 7)}, Case{KernelType::kernel9x1, cv::Size(9, 1)},
                         Case{KernelType::kernel7x7, cv::Size(7, 7)}}) {
        // The matrices travel as pointers so that the loop body can tell by identity which pattern
        // it is drawing.
        for (auto [visual, visualGl, label] : {std::tuple{&byColumn, byColumnGl.get(), "varying along x"},
                                               std::tuple{&byRow, byRowGl.get(), "varying along y"}}) {
            SCOPED_TRACE(::testing::Message() << c.taps.width << " x " << c.taps.height << " taps, " << label);
            GlFilterRig<GLVantixFusionFilter> rig(context);
            rig.filter.setAlpha(1.0f);
            rig.filter.setKernelType(c.kernel);
            cv::Mat const fused = test::fusionGlOutput<GLVantixFusionFilter>(rig, nullptr, *irGl, *visualGl);
            ASSERT_FALSE(fused.empty());
            // A width of 1 means no averaging along x, so a pattern that varies only along x
            // equals its own blur. The same holds for a height of 1 and the row pattern.
            bool const acrossTheBlur = visual == &byColumn ? c.taps.width == 1 : c.taps.height == 1;
            EXPECT_TRUE(matNear(fused, vantixFormula(ir, *visual, 1.0f, c.taps), acrossTheBlur ? 0 : 1));
            // The formula alone could share an axis mistake with the filter; comparing with the
            // untouched IR image does not depend on it.
            if (acrossTheBlur) {
                EXPECT_TRUE(matNear(fused, ir, 0)) << "no detail";
            }
        }
    }
    // The setter takes these types without complaint here; the refusal comes with the draw, as an
    // error code, an empty result and nothing delivered to the sink.
    for (KernelType const kernel : {KernelType::kernel3x3, KernelType::kernel8x8, KernelType::kernel1x3}) {
        SCOPED_TRACE(::testing::Message() << "kernel type " << static_cast<int>(kernel));
        GlFilterRig<GLVantixFusionFilter> rig(context);
        rig.filter.setKernelType(kernel);
        EXPECT_TRUE(test::fusionGlOutput<GLVantixFusionFilter>(rig, nullptr, *irGl, *byRowGl).empty());
        EXPECT_EQ(rig.last.code, make_error_code(errc::executionFailed)) << "the box connector gives no image";
        EXPECT_EQ(rig.delivered.count(), 0);
    }
}

// The program keeps its values between clean passes: a direct update with new frames on a
// clean filter draws with what the program holds; a pair through the pins marks the filter
// dirty and sends them again.
TEST_F(GLVantixPipNightVisionTest, VantixSendsItsUniformsOnlyWhileDirty) {
    cv::Mat const ir = test::randomMat(48, 64, CV_8UC3, 74);
    cv::Mat const visual = test::randomMat(48, 64, CV_8UC3, 75);
    auto irGl = glBufferOf(ir, context, ColorSpaceType::ycbcrJfif);
    auto visualGl = glBufferOf(visual, context, ColorSpaceType::ycbcrJfif);
    GlFilterRig<GLVantixFusionFilter> rig(context);
    rig.filter.setAlpha(2.0f);
    ASSERT_FALSE(test::fusionGlOutput<GLVantixFusionFilter>(rig, nullptr, *irGl, *visualGl).empty());
    GLuint const program = rig.filter.getShader()->getProgram();
    {
        test::CurrentContext const current(*context);
        EXPECT_EQ(test::uniformValue(program, "alpha"), 2.0f);
        // The value is changed in the program behind the filter's back. A filter that sends its
        // uniforms with every pass would overwrite the 0 again, and the next picture would show
        // alpha 2.
        test::plantUniformValue(program, "alpha", 0.0f);
    }
    // The rest of the test only means something if the first draw left the filter clean, so this
    // is a fatal check.
    ASSERT_FALSE(rig.filter.isDirty());
    // New time stamps make the same two buffers count as new frames, so that the direct update has
    // something to draw.
    irGl->updateTimeStamp();
    visualGl->updateTimeStamp();
    ASSERT_TRUE(isSuccess(rig.filter.update(irGl.get(), visualGl.get())));
    // With alpha 0 the detail drops out entirely, so no blur rounding is left and the picture must
    // match exactly.
    EXPECT_TRUE(matNear(readBack(*rig.delivered.last()), vantixFormula(ir, visual, 0.0f, 5), 0))
        << "drawn with the alpha the program holds";
    {
        test::CurrentContext const current(*context);
        EXPECT_EQ(test::uniformValue(program, "alpha"), 0.0f);
    }
    // Feeding the pins sets the filter dirty, and the draw restores the filter's own alpha of 2
    // over the planted 0.
    ASSERT_FALSE(test::fusionGlOutput<GLVantixFusionFilter>(rig, nullptr, *irGl, *visualGl).empty());
    test::CurrentContext const current(*context);
    EXPECT_EQ(test::uniformValue(program, "alpha"), 2.0f);
}

TEST_F(GLVantixPipNightVisionTest, EachFusionResizesAsItsCpuTwin) {
    struct Sizes {
        cv::Size ir;
        cv::Size visual;
    };
    cv::Mat const hsv = smoothVpnImage({640, 480}, CV_8UC3, 81);
    auto hsvGl = glBufferOf(hsv, context, ColorSpaceType::hsv);
    // Both settings run over the same visual image: without useVisualDimensions the visual image
    // is reduced to the IR size, with it the IR image is enlarged to 640 x 480.
    for (bool useVisual : {false, true}) {
        SCOPED_TRACE(useVisual ? "useVisualDimensions" : "IR dimensions");
        {
            cv::Mat const ir = smoothVpnImage({160, 120}, CV_8UC3, 82);
            auto irGl = glBufferOf(ir, context, ColorSpaceType::ycbcrJfif);
            GlFilterRig<GLVantixFusionFilter> rig(context);
            rig.filter.setUseVisualDimensions(useVisual);
            cv::Mat const fused = test::fusionGlOutput<GLVantixFusionFilter>(rig, nullptr, *irGl, *hsvGl);
            EXPECT_EQ(fused.size(), useVisual ? cv::Size(640, 480) : cv::Size(160, 120));
            test::FusionTwin<CPUVantixFusionFilter> twin;
            twin.filter.setUseVisualDimensions(useVisual);
            // Resizing does not remove the difference between the two blurs at the border, so the
            // crop is needed here as well. The default strength and kernel type are kept on both
            // sides.
            EXPECT_TRUE(matNear(awayFromTheBorder(fused),
                                awayFromTheBorder(twin.feed(nullptr, ir, hsv, ColorSpaceType::ycbcrJfif,
                                                            ColorSpaceType::hsv)),
                                2));
        }
        {
            cv::Mat signal = smoothVpnImage({320, 240}, CV_16UC1, 83);
            auto irGl = glBufferOf(signal, context);
            GlFilterRig<GLColorNightVisionFusionFilter> rig(context);
            rig.filter.setUseVisualDimensions(useVisual);
            cv::Mat const fused = test::fusionGlOutput<GLColorNightVisionFusionFilter>(rig, nullptr, *irGl, *hsvGl);
            EXPECT_EQ(fused.size(), useVisual ? cv::Size(640, 480) : cv::Size(320, 240));
            EXPECT_EQ(rig.delivered.last()->colorSpace, ColorSpaceType::hsv);
            test::FusionTwin<CPUColorNightVisionFusionFilter> twin;
            twin.filter.setUseVisualDimensions(useVisual);
            // The night-vision fusion has no blur, so the whole picture can be compared, border
            // included.
            EXPECT_TRUE(matNear(fused, twin.feed(nullptr, signal, hsv, ColorSpaceType::undefined, ColorSpaceType::hsv), 2));
        }
        {
            cv::Mat signal = smoothVpnImage({320, 240}, CV_16UC1, 84);
            auto irGl = glBufferOf(signal, context);
            auto const lut = test::smoothTestColorLut();
            GlFilterRig<GLPipFusionFilter> rig(context);
            PipTableConnection const table(rig.filter);
            rig.filter.setParameter(Parameter("useVisualDimensions", useVisual));
            rig.filter.setRoi(20, 30, 200, 150);
            cv::Mat const fused = test::fusionGlOutput<GLPipFusionFilter>(rig, lut.get(), *irGl, *hsvGl);
            EXPECT_EQ(fused.size(), useVisual ? cv::Size(640, 480) : cv::Size(320, 240));
            // The reference is built only after the draw because it takes the rectangle as the
            // filter has stored it by then. It is given the delivered picture's size, so the same
            // call serves both settings.
            EXPECT_TRUE(matNear(fused, pipReference(signal, hsv, *lut, fused.size(), rig.filter), 2));
        }
    }
}

// The rectangle reaches the program as fractions of the drawn image; a pixel is inside when its
// centre is: (10, 20)-(50, 60) on 100 × 100 colours columns 10 … 49 and rows 20 … 59.
TEST_F(GLVantixPipNightVisionTest, PipColoursThePixelsWhoseCentresLieInTheRectangle) {
    cv::Mat ir = test::randomMat(100, 100, CV_16UC1, 91);
    // This pixel, column 30 and row 25, lies inside the rectangle. Its value is larger than a
    // signed 16-bit number can hold and shifts to entry 10000, which is checked separately below.
    ir.at<std::uint16_t>(25, 30) = 40000;
    cv::Mat const visual = test::randomMat(100, 100, CV_8UC3, 92);
    auto irGl = glBufferOf(ir, context);
    auto visualGl = glBufferOf(visual, context, ColorSpaceType::ycbcrJfif);
    auto const lut = test::smoothTestColorLut(2);
    GlFilterRig<GLPipFusionFilter> rig(context);
    PipTableConnection const table(rig.filter);
    rig.filter.setRoi(10, 20, 50, 60);
    cv::Mat const fused = test::fusionGlOutput<GLPipFusionFilter>(rig, lut.get(), *irGl, *visualGl);
    ASSERT_FALSE(fused.empty());
    cv::Mat expected = visual.clone();
    // Column 10 has its centre at 10.5 / 100 = 0.105, inside the left edge of 0.1, and column 49
    // at 0.495, inside the right edge of 0.5. Column 50 at 0.505 is outside, so the loops are
    // half-open like the rectangle.
    for (int y = 20; y < 60; ++y) {
        for (int x = 10; x < 50; ++x) {
            auto const& e = lut->getConstLut()[static_cast<std::size_t>(ir.at<std::uint16_t>(y, x) >> 2)];
            expected.at<cv::Vec3b>(y, x) = cv::Vec3b(e[0], e[1], e[2]);
        }
    }
    // Nothing is resized or mixed here, each pixel is either a table entry or a visual pixel, so
    // no tolerance is allowed.
    EXPECT_TRUE(matNear(fused, expected, 0));
    auto const& entry = lut->getConstLut()[10000];
    EXPECT_EQ(fused.at<cv::Vec3b>(25, 30), cv::Vec3b(entry[0], entry[1], entry[2])) << "40,000 uses entry 10,000";
    EXPECT_EQ(rig.delivered.last()->colorSpace, ColorSpaceType::rgb) << "the table's colour space";
    {
        test::CurrentContext const current(*context);
        GLuint const program = rig.filter.getShader()->getProgram();
        // The edges are sent as pixels divided by the picture size, 10 / 100 and so on. These
        // fractions have no exact float form, hence the comparison within a few units in the last
        // place.
        EXPECT_FLOAT_EQ(test::uniformValue(program, "roiFirstX"), 0.1f);
        EXPECT_FLOAT_EQ(test::uniformValue(program, "roiFirstY"), 0.2f);
        EXPECT_FLOAT_EQ(test::uniformValue(program, "roiLastX"), 0.5f);
        EXPECT_FLOAT_EQ(test::uniformValue(program, "roiLastY"), 0.6f);
    }

    // The pairs become the rectangles (30, 30)-(20, 20), (30, 30)-(30, 30) and (170, 170)-(190,
    // 190) on a 100 x 100 picture. None of them contains a pixel centre, so the picture must be
    // the visual image alone, not an error and not a rectangle with its edges swapped.
    for (auto const& [name, first, last] : {std::tuple<char const*, int, int>{"first beyond last", 30, 20},
                                            {"first equal to last", 30, 30},
                                            {"outside the image", 170, 190}}) {
        SCOPED_TRACE(name);
        rig.filter.setRoi(first, first, last, last);
        EXPECT_TRUE(matNear(test::fusionGlOutput<GLPipFusionFilter>(rig, lut.get(), *irGl, *visualGl), visual, 0));
    }
}

// The IR image enlarged to the visual size is interpolated linearly: a step stays within its
// two levels, with no overshoot.
TEST_F(GLVantixPipNightVisionTest, PipEnlargesTheIrImageLinearly) {
    // No table is connected, so the filter takes a colour IR image. The upper level is 200 and not
    // 255 so that an overshoot would still have room to show.
    cv::Mat colour(12, 16, CV_8UC3, cv::Scalar::all(0));
    colour(cv::Rect(8, 0, 8, 12)).setTo(cv::Scalar::all(200));
    auto colourGl = glBufferOf(colour, context, ColorSpaceType::ycbcrJfif);
    auto visualGl = glBufferOf(cv::Mat(48, 64, CV_8UC3, cv::Scalar::all(50)), context, ColorSpaceType::ycbcrJfif);
    GlFilterRig<GLPipFusionFilter> rig(context);
    rig.filter.setParameter(Parameter("useVisualDimensions", true));
    // The rectangle is given in IR pixels and covers the whole IR image. Scaled by 4 with the
    // enlargement it covers the whole 64 x 48 picture, so none of the visual image's 50 should
    // appear.
    rig.filter.setRoi(0, 0, 16, 12);
    cv::Mat const fused = test::fusionGlOutput<GLPipFusionFilter>(rig, nullptr, *colourGl, *visualGl);
    ASSERT_EQ(fused.size(), cv::Size(64, 48));
    double smallest = 0.0;
    double largest = 0.0;
    // minMaxLoc takes one channel only; the reshape presents the three interleaved channels as one
    // without copying.
    cv::minMaxLoc(fused.reshape(1), &smallest, &largest);
    EXPECT_EQ(largest, 200.0);
    EXPECT_EQ(smallest, 0.0);
    // Column 32 has its centre at 32.5 / 4 - 0.5 = 7.625 in IR pixels, between column 7 at 0 and
    // column 8 at 200, so linear interpolation gives about 125. Taking the nearest pixel would
    // give 200 here and fail the next check.
    EXPECT_GT(fused.at<cv::Vec3b>(20, 32)[0], 0);
    EXPECT_LT(fused.at<cv::Vec3b>(20, 32)[0], 200) << "interpolated across the step";
}

// The enlargement from 160 x 120 to 640 x 360 differs per axis, 4 across and 3 down, so exchanged
// factors would be noticed. The edges 10, 20, 50 and 60 become 40, 60, 200 and 180 with the first
// frame.
TEST_F(GLVantixPipNightVisionTest, PipRectangleSetOnceScalesFrameByFrameAsTheCpuTwin) {
    cv::Mat const ir = smoothVpnImage({160, 120}, CV_16UC1, 101);
    cv::Mat const visual = smoothVpnImage({640, 360}, CV_8UC3, 102);
    auto irGl = glBufferOf(ir, context);
    auto visualGl = glBufferOf(visual, context, ColorSpaceType::ycbcrJfif);
    auto const lut = test::smoothTestColorLut();
    GlFilterRig<GLPipFusionFilter> rig(context);
    PipTableConnection const table(rig.filter);
    test::FusionTwin<CPUPipFusionFilter> twin;
    // Both filters are set through the common base class with the same parameter names, which also
    // checks that the names mean the same on both sides.
    for (auto* filter : {static_cast<Filter*>(&rig.filter), static_cast<Filter*>(&twin.filter)}) {
        filter->setParameter(Parameter("useVisualDimensions", true));
        for (auto const& [name, value] : {std::pair<char const*, int>{"firstFusionX", 10}, {"firstFusionY", 20},
                                          {"lastFusionX", 50}, {"lastFusionY", 60}}) {
            filter->setParameter(Parameter(name, value));
        }
    }
    // The parameters are set once and the scaling then repeats on the stored values: lastFusionX
    // goes 200, 800, 3200, 12800, 51200. From the third frame on firstFusionX is 640 or more, the
    // rectangle has left the picture and only the visual image remains, which the reference
    // reproduces through its clamping.
    for (int frame = 0; frame < 5; ++frame) {
        SCOPED_TRACE(frame);
        cv::Mat const fused = test::fusionGlOutput<GLPipFusionFilter>(rig, lut.get(), *irGl, *visualGl);
        twin.feed(lut.get(), ir, visual, ColorSpaceType::undefined, ColorSpaceType::ycbcrJfif);
        EXPECT_TRUE(matNear(fused, pipReference(ir, visual, *lut, fused.size(), rig.filter), 2));
        EXPECT_EQ(rig.filter.getParameter("firstFusionX").getAsInteger(), twin.filter.getFirstFusionX());
        EXPECT_EQ(rig.filter.getParameter("firstFusionY").getAsInteger(), twin.filter.getFirstFusionY());
        EXPECT_EQ(rig.filter.getParameter("lastFusionX").getAsInteger(), twin.filter.getLastFusionX());
        EXPECT_EQ(rig.filter.getParameter("lastFusionY").getAsInteger(), twin.filter.getLastFusionY());
        if (frame == 0) {
            EXPECT_EQ(rig.filter.getParameter("firstFusionX").getAsInteger(), 40);
            EXPECT_EQ(rig.filter.getParameter("firstFusionY").getAsInteger(), 60);
            EXPECT_EQ(rig.filter.getParameter("lastFusionX").getAsInteger(), 200);
            EXPECT_EQ(rig.filter.getParameter("lastFusionY").getAsInteger(), 180);
        }
    }
    EXPECT_GT(rig.filter.getParameter("lastFusionX").getAsInteger(), 640) << "stored scaled again each frame, used clamped to the image";
    // The twin is not resized here, so its values serve as the record of the rectangle before the
    // call.
    rig.filter.resizeRoi(std::numeric_limits<float>::quiet_NaN(), 1.0f);
    EXPECT_EQ(rig.filter.getParameter("firstFusionX").getAsInteger(), twin.filter.getFirstFusionX()) << "a NaN factor keeps the rectangle";
    // The stored 51200 times 1e30 is far beyond an int, and converting such a float directly is
    // undefined behaviour in C++, so the product has to be limited before the conversion.
    rig.filter.resizeRoi(1e30f, 1.0f);
    EXPECT_EQ(rig.filter.getParameter("lastFusionX").getAsInteger(), std::numeric_limits<int>::max()) << "products saturate";
}

TEST_F(GLVantixPipNightVisionTest, PipWithoutTableShowsTheColouredIrAndRefusesSignals) {
    cv::Mat const colour = test::randomMat(48, 64, CV_8UC3, 111);
    cv::Mat const visual = test::randomMat(48, 64, CV_8UC3, 112);
    auto colourGl = glBufferOf(colour, context, ColorSpaceType::ycbcrJfif);
    auto visualGl = glBufferOf(visual, context, ColorSpaceType::ycbcrJfif);
    auto signalGl = glBufferOf(test::randomMat(48, 64, CV_16UC1, 113), context);
    GlFilterRig<GLPipFusionFilter> rig(context);
    rig.filter.setRoi(5, 6, 30, 40);
    {
        // The connection lasts for this block only. While it exists the filter is in table mode
        // and refuses a colour IR image; after it the same filter refuses the signal instead.
        PipTableConnection const table(rig.filter);
        EXPECT_EQ(rig.send(*colourGl, "input IR").code, make_error_code(errc::invalidInput)) << "table mode: signals only";
    }

    EXPECT_EQ(rig.send(*signalGl, "input IR").code, make_error_code(errc::invalidInput)) << "table-less: colours only";
    // Neither a grey image (its one channel would be drawn as red), a float image (read through
    // a sampler of another kind) nor an empty buffer is drawn.
    auto greyGl = glBufferOf(test::randomMat(48, 64, CV_8UC1, 114), context);
    auto floatGl = glBufferOf(cv::Mat(48, 64, CV_32FC1, cv::Scalar::all(0.5)), context);
    GLBuffer empty(context);
    for (GLBuffer* refused : {greyGl.get(), floatGl.get(), &empty}) {
        EXPECT_EQ(rig.send(*refused, "input IR").code, make_error_code(errc::invalidInput));
    }
    // The same rig draws after all these refusals, which shows that none of them left a buffer or
    // an error behind that blocks the next valid pair.
    cv::Mat const fused = test::fusionGlOutput<GLPipFusionFilter>(rig, nullptr, *colourGl, *visualGl);
    ASSERT_FALSE(fused.empty());
    cv::Mat expected = visual.clone();
    // The rectangle (5, 6)-(30, 40) has exclusive last edges, so it is 30 - 5 = 25 wide and 40 - 6
    // = 34 high. Sizes are equal here, so the IR pixels are copied one to one.
    colour(cv::Rect(5, 6, 25, 34)).copyTo(expected(cv::Rect(5, 6, 25, 34)));
    EXPECT_TRUE(matNear(fused, expected, 0));
    test::TestColorLut notAnImage;
    // A colour table is a valid object but not an image, and it is answered with the same code as
    // a buffer that yields nothing to draw: the pin reports a missing buffer, not an invalid one.
    EXPECT_EQ(static_cast<InputPin*>(rig.filter.getPin("input IR"))->receive(notAnImage).code, make_error_code(errc::inputBufferNull));
    CPUBuffer const nothingToUpload;  // a buffer that cannot be brought to the GPU
    EXPECT_EQ(static_cast<InputPin*>(rig.filter.getPin("input IR"))->receive(nothingToUpload).code, make_error_code(errc::inputBufferNull));
}

// An IR image enlarged to the visual size is drawn by the bilinear program, given the enlarged
// image's size and texel; the IR image as it is (its own size, or the visual size already) by
// the plain one. Either way the picture is the CPU twin's.
TEST_F(GLVantixPipNightVisionTest, NightVisionDrawsAnEnlargedIrImageWithTheBilinearProgram) {
    cv::Mat const hsv = smoothVpnImage({640, 480}, CV_8UC3, 131);
    auto hsvGl = glBufferOf(hsv, context, ColorSpaceType::hsv);
    struct Case {
        cv::Size ir;
        bool useVisual;
        bool bilinear;
    };
    // A single rig serves all cases, so the filter has to change its program in both directions.
    // It starts in bilinear mode, goes to the plain program with the second case, keeps it for the
    // third and returns with the last.
    GlFilterRig<GLColorNightVisionFusionFilter> rig(context);
    EXPECT_TRUE(NightVisionProgramTestAccess::bilinearMode(rig.filter));
    // The third case asks for the visual size with an IR image that already has it: the choice
    // depends on whether an enlargement takes place, not on the setting alone.
    for (Case const c : {Case{{160, 120}, true, true}, Case{{160, 120}, false, false},
                         Case{{640, 480}, true, false}, Case{{320, 240}, true, true}}) {
        SCOPED_TRACE(::testing::Message() << c.ir << (c.useVisual ? " useVisualDimensions" : " IR dimensions"));
        cv::Mat const signal = smoothVpnImage(c.ir, CV_16UC1, 132);
        auto irGl = glBufferOf(signal, context);
        rig.filter.setUseVisualDimensions(c.useVisual);
        cv::Mat const fused = test::fusionGlOutput<GLColorNightVisionFusionFilter>(rig, nullptr, *irGl, *hsvGl);
        ASSERT_FALSE(fused.empty());
        EXPECT_EQ(NightVisionProgramTestAccess::bilinearMode(rig.filter), c.bilinear);
        test::FusionTwin<CPUColorNightVisionFusionFilter> twin;
        twin.filter.setUseVisualDimensions(c.useVisual);
        // The filter takes the signal range from the received image, the twin from the enlarged
        // one: their values part by a few steps where the enlargement trims the extremes.
        int const tolerance = c.bilinear ? 4 : 2;
        EXPECT_TRUE(matNear(fused, twin.feed(nullptr, signal, hsv, ColorSpaceType::undefined, ColorSpaceType::hsv),
                            tolerance));

        test::CurrentContext const current(*context);
        GLuint const program = rig.filter.getShader()->getProgram();
        GLint const textureWidth = glGetUniformLocation(program, "textureWidth");
        GLint const texelW = glGetUniformLocation(program, "texelW");
        // glGetUniformLocation gives -1 for a name that is not an active uniform of the program.
        // Only the bilinear program uses these names, so this checks the program itself and not
        // just the filter's flag.
        EXPECT_EQ(textureWidth != -1, c.bilinear);
        EXPECT_EQ(texelW != -1, c.bilinear);
        if (c.bilinear) {
            float width = 0.0f;
            float texel = 0.0f;
            float height = 0.0f;
            float texelHeight = 0.0f;
            glGetUniformfv(program, textureWidth, &width);
            glGetUniformfv(program, texelW, &texel);
            glGetUniformfv(program, glGetUniformLocation(program, "textureHeight"), &height);
            glGetUniformfv(program, glGetUniformLocation(program, "texelH"), &texelHeight);
            // The values describe the enlarged image that the program samples, 640 x 480, and not
            // the received one of 160 x 120 or 320 x 240.
            EXPECT_EQ(width, 640.0f);
            EXPECT_EQ(texel, 1.0f / 640.0f);
            EXPECT_EQ(height, 480.0f);
            EXPECT_EQ(texelHeight, 1.0f / 480.0f);
        }
    }
}

// The bilinear program reads the enlarged image about each pixel's centre: a step in the middle
// of the IR image comes out antisymmetric about the middle of the picture. Taps starting at the
// sample point itself would move the step half a pixel right and blur it.
TEST_F(GLVantixPipNightVisionTest, NightVisionBilinearProgramKeepsAStepInPlace) {
    // The step lies between columns 7 and 8, exactly in the middle, and becomes a step between
    // columns 31 and 32 of the picture. With blend 1 the visual V drops out, and V shows the
    // signal stretched from 1000 ... 9000 to 0 ... 255.
    cv::Mat signal(12, 16, CV_16UC1, cv::Scalar(1000));
    signal(cv::Rect(8, 0, 8, 12)).setTo(cv::Scalar(9000));
    auto irGl = glBufferOf(signal, context);
    auto hsvGl = glBufferOf(cv::Mat(48, 64, CV_8UC3, cv::Scalar(10, 20, 30)), context, ColorSpaceType::hsv);
    GlFilterRig<GLColorNightVisionFusionFilter> rig(context);
    rig.filter.setUseVisualDimensions(true);
    rig.filter.setParameter(Parameter("blend", 1.0f));
    cv::Mat const fused = test::fusionGlOutput<GLColorNightVisionFusionFilter>(rig, nullptr, *irGl, *hsvGl);
    ASSERT_EQ(fused.size(), cv::Size(64, 48));
    ASSERT_TRUE(NightVisionProgramTestAccess::bilinearMode(rig.filter));
    // Columns x and 63 - x lie equally far from the middle, so their values must add up to the
    // full range. By interpolation alone column 31 is 0.375 and column 32 is 0.625 of the range,
    // about 96 and 159, together 255. The allowance of 1 covers the rounding of the two stored
    // values.
    for (int y : {0, 24, 47}) {
        for (int x = 24; x < 32; ++x) {
            int const sum = fused.at<cv::Vec3b>(y, x)[2] + fused.at<cv::Vec3b>(y, 63 - x)[2];
            EXPECT_NEAR(sum, 255, 1) << "row " << y << ", columns " << x << " and " << 63 - x;
        }
    }
    // Symmetry alone would also hold for a picture blurred into a long ramp. Four columns from the
    // middle the values must already be close to 0 and 255, which keeps the step narrow.
    EXPECT_LT(fused.at<cv::Vec3b>(24, 28)[2], 20);
    EXPECT_GT(fused.at<cv::Vec3b>(24, 35)[2], 235);
}

TEST_F(GLVantixPipNightVisionTest, NightVisionFollowsTheFormulaAndItsEdgeCases) {
    cv::Mat ir(48, 64, CV_16UC1);
    // The upper bound of randu is exclusive. Both extremes are then planted, so the range is 1000
    // ... 3000 whatever the random values are, and the pixel at (5, 5) sits exactly in its middle.
    cv::randu(ir, 1000, 3001);
    ir.at<std::uint16_t>(0, 0) = 1000;
    ir.at<std::uint16_t>(0, 1) = 3000;
    ir.at<std::uint16_t>(5, 5) = 2000;
    cv::Mat hsv = test::randomMat(48, 64, CV_8UC3, 121);
    hsv.at<cv::Vec3b>(5, 5)[2] = 204;  // V 0.8
    auto irGl = glBufferOf(ir, context);
    auto hsvGl = glBufferOf(hsv, context, ColorSpaceType::hsv);
    // Blend 0 must leave V as it was, blend 1 must show the signal alone, and 0.5 gives the value
    // that is worked out below.
    for (float blend : {0.5f, 0.0f, 1.0f}) {
        SCOPED_TRACE(blend);
        GlFilterRig<GLColorNightVisionFusionFilter> rig(context);
        rig.filter.setBlending(blend);
        cv::Mat const fused = test::fusionGlOutput<GLColorNightVisionFusionFilter>(rig, nullptr, *irGl, *hsvGl);
        ASSERT_FALSE(fused.empty());
        EXPECT_TRUE(matNear(fused, nightVisionFormula(ir, hsv, blend), 1));
        test::FusionTwin<CPUColorNightVisionFusionFilter> twin;
        twin.filter.setBlending(blend);
        EXPECT_TRUE(matNear(fused, twin.feed(nullptr, ir, hsv, ColorSpaceType::undefined, ColorSpaceType::hsv), 1));
        if (blend == 0.5f) {
            // Half of the signal's 0.5 plus half of V's 0.8 is 0.65 of the range, or 165.75.
            EXPECT_NEAR(fused.at<cv::Vec3b>(5, 5)[2], 0.65 * 255.0, 1.0);
        }
    }

    // Smallest and largest signal are equal, so the reciprocal of the range does not exist and the
    // signal has to count as 0. With blend 0.25 a V of 204 becomes 153.
    cv::Mat const flat(48, 64, CV_16UC1, cv::Scalar(1234));
    auto flatGl = glBufferOf(flat, context);
    GlFilterRig<GLColorNightVisionFusionFilter> rig(context);
    rig.filter.setBlending(0.25f);
    cv::Mat const fused = test::fusionGlOutput<GLColorNightVisionFusionFilter>(rig, nullptr, *flatGl, *hsvGl);
    EXPECT_TRUE(matNear(fused, nightVisionFormula(flat, hsv, 0.25), 1)) << "a flat frame gives (1 - blend) x V";

    // The setter raises nothing; the NaN is caught when the filter draws, before it could reach
    // the program and the stored pixels.
    rig.filter.setBlending(std::numeric_limits<float>::quiet_NaN());
    EXPECT_TRUE(test::fusionGlOutput<GLColorNightVisionFusionFilter>(rig, nullptr, *flatGl, *hsvGl).empty());
    EXPECT_EQ(rig.last.code, make_error_code(errc::invalidParameter));

    // An IR image that cannot be read back has no signal range of its own: refused, and no
    // picture made with the range of an earlier frame.
    rig.filter.setBlending(0.25f);
    // The blend is valid again at this point, so the refusal that follows can only come from the
    // IR image. The count is taken first because the rig has already delivered the flat frame.
    int const delivered = rig.delivered.count();
    auto unreadable = test::unreadableGlBufferOf(ir, context);
    EXPECT_TRUE(test::fusionGlOutput<GLColorNightVisionFusionFilter>(rig, nullptr, *unreadable, *hsvGl).empty());
    EXPECT_EQ(rig.last.code, make_error_code(errc::executionFailed));
    EXPECT_EQ(rig.delivered.count(), delivered);
}

// The night-vision program's "minSignal" and "factor" after a draw: the frame's smallest signal
// and the reciprocal of its range, sent again for each new frame on a filter left clean.
TEST_F(GLVantixPipNightVisionTest, NightVisionSendsTheSmallestSignalAndTheReciprocalOfTheRange) {
    cv::Mat const hsv(48, 64, CV_8UC3, cv::Scalar(30, 200, 100));
    auto hsvGl = glBufferOf(hsv, context, ColorSpaceType::hsv);
    GlFilterRig<GLColorNightVisionFusionFilter> rig(context);
    // With blend 1 the visual V of 100 has no part in the result, and the stored V is the
    // stretched signal itself.
    rig.filter.setBlending(1.0f);
    struct Case {
        std::uint16_t smallest;
        std::uint16_t largest;
    };
    // Both frames go through the same rig, and no setting changes in between. Had the first
    // frame's values stayed in the program, the second frame's smallest signal of 2000 would come
    // out at half the range instead of 0.
    for (Case const c : {Case{1000, 3000}, Case{2000, 6000}}) {
        SCOPED_TRACE(::testing::Message() << c.smallest << " ... " << c.largest);
        // The background lies a quarter up the range, 1500 in the first frame and 3000 in the
        // second, so both must give 0.25 x 255 = 63.75, stored as 64.
        cv::Mat ir(48, 64, CV_16UC1, cv::Scalar(c.smallest + (c.largest - c.smallest) / 4));
        ir.at<std::uint16_t>(0, 0) = c.smallest;
        ir.at<std::uint16_t>(0, 1) = c.largest;
        auto irGl = glBufferOf(ir, context);
        cv::Mat const fused = test::fusionGlOutput<GLColorNightVisionFusionFilter>(rig, nullptr, *irGl, *hsvGl);
        ASSERT_FALSE(fused.empty());
        EXPECT_EQ(fused.at<cv::Vec3b>(0, 0)[2], 0);
        EXPECT_EQ(fused.at<cv::Vec3b>(0, 1)[2], 255);
        EXPECT_EQ(fused.at<cv::Vec3b>(5, 5)[2], 64) << "a quarter of the range: 63.75";
        test::CurrentContext const current(*context);
        GLuint const program = rig.filter.getShader()->getProgram();
        EXPECT_EQ(test::uniformValue(program, "minSignal"), static_cast<float>(c.smallest));
        // The expected value is formed by the same single float division, so an exact comparison
        // holds.
        EXPECT_EQ(test::uniformValue(program, "factor"), 1.0f / static_cast<float>(c.largest - c.smallest));
    }
    // Enlarged to the visual size, a lone extreme pixel is smoothed away: the range is still
    // the received image's.
    rig.filter.setUseVisualDimensions(true);
    // Enlarged four times, the sample nearest to the 9000 pixel still takes only 0.875 of it along
    // each axis, about 7359 in all. A range measured on the enlarged image would therefore be
    // smaller than the 9000 - 500 = 8500 expected below.
    cv::Mat ir(12, 16, CV_16UC1, cv::Scalar(2000));
    ir.at<std::uint16_t>(5, 7) = 9000;
    ir.at<std::uint16_t>(6, 9) = 500;
    auto irGl = glBufferOf(ir, context);
    ASSERT_FALSE(test::fusionGlOutput<GLColorNightVisionFusionFilter>(rig, nullptr, *irGl, *hsvGl).empty());
    test::CurrentContext const current(*context);
    GLuint const program = rig.filter.getShader()->getProgram();
    EXPECT_EQ(test::uniformValue(program, "minSignal"), 500.0f);
    EXPECT_EQ(test::uniformValue(program, "factor"), 1.0f / 8500.0f);
}

// The CPU fusions that wait for a second input hold a buffer brought from the GPU as their own
// copy: the conversion of the next input must not change it. A refused input empties its slot.
template <typename Twin>
void checkCpuFusionHoldsGpuInputs(std::shared_ptr<GLContext> const& context, cv::Mat const& ir, bool withTable) {
    cv::Mat const visual = test::randomMat(ir.rows, ir.cols, CV_8UC3, 131);
    auto const lut = test::smoothTestColorLut();
    // The reference is the same CPU filter fed from host memory, where no conversion from the GPU
    // takes place.
    test::FusionTwin<Twin> fromHost;
    cv::Mat const reference = fromHost.feed(withTable ? lut.get() : nullptr, ir, visual, ColorSpaceType::ycbcrJfif,
                                            ColorSpaceType::ycbcrJfif);
    // A fatal check in a helper returns from the helper only; the calling test goes on with its
    // next filter.
    ASSERT_FALSE(reference.empty());

    test::FusionTwin<Twin> twin;
    auto irGl = glBufferOf(ir, context, ColorSpaceType::ycbcrJfif);
    auto visualGl = glBufferOf(visual, context, ColorSpaceType::ycbcrJfif);
    auto send = [&](char const* pin, Object const& object) {
        return static_cast<InputPin*>(twin.filter.getPin(pin))->receive(object);
    };
    if (withTable) {
        EXPECT_TRUE(isSuccess(send("input LUT", *lut)));
    }
    // The IR image is converted and held while the visual image is converted in its turn. If both
    // conversions shared one host buffer, the held IR image would now contain visual pixels and
    // the comparison below would fail.
    EXPECT_TRUE(isSuccess(send("input IR", *irGl)));
    EXPECT_TRUE(isSuccess(send("input Visual", *visualGl)));
    // The sink may hold the picture as inline data or as stored data; the inline one is preferred
    // when it is there.
    Object const* out = twin.sink.getInlineData() != nullptr ? twin.sink.getInlineData() : twin.sink.getData();
    // The two runs differ only in where the input came from, so the pictures must be identical.
    EXPECT_TRUE(matNear(test::cpuTwinOutput(dynamic_cast<CPUBuffer const*>(out)), reference, 0));

    test::FusionTwin<Twin> refusing;
    auto wrong = glBufferOf(test::randomMat(ir.rows, ir.cols, CV_32FC1, 132), context);
    if (withTable) {
        EXPECT_TRUE(isSuccess(static_cast<InputPin*>(refusing.filter.getPin("input LUT"))->receive(*lut)));
    }
    // The good IR image comes first on purpose: the slot has to be filled for the refusal of the
    // float image to be able to empty it.
    EXPECT_TRUE(isSuccess(static_cast<InputPin*>(refusing.filter.getPin("input IR"))->receive(*irGl)));
    EXPECT_EQ(static_cast<InputPin*>(refusing.filter.getPin("input IR"))->receive(*wrong).code,
              make_error_code(errc::invalidInput));
    // The visual image itself is accepted, so the call succeeds even though no picture follows. If
    // the earlier IR image were still held, the pair would be complete and the sink would receive
    // a picture made from an outdated frame.
    EXPECT_TRUE(isSuccess(static_cast<InputPin*>(refusing.filter.getPin("input Visual"))->receive(*visualGl)));
    EXPECT_EQ(refusing.sink.getData(), nullptr) << "the refused IR emptied its slot";
    EXPECT_EQ(refusing.sink.getInlineData(), nullptr);
}

TEST_F(GLVantixPipNightVisionTest, CpuFusionsHoldBuffersFromTheGpuAsTheirOwnCopies) {
    {
        SCOPED_TRACE("thermal");
        // The thermal and picture-in-picture fusions colour a 16-bit signal through the table;
        // Vantix further down takes a three-channel IR image and no table.
        checkCpuFusionHoldsGpuInputs<CPUThermalFusionFilter>(context, test::randomMat(48, 64, CV_16UC1, 133), true);
    }
    {
        SCOPED_TRACE("picture in picture");
        checkCpuFusionHoldsGpuInputs<CPUPipFusionFilter>(context, test::randomMat(48, 64, CV_16UC1, 134), true);
    }
    {
        SCOPED_TRACE("Vantix");
        checkCpuFusionHoldsGpuInputs<CPUVantixFusionFilter>(context, test::randomMat(48, 64, CV_8UC3, 135), false);
    }
}

// The thermal fusion and picture in picture in table mode build their program before they take
// the colour table: a table too short for its shift is refused (errc 2) with the program built,
// and the next, usable table draws without building again.
TEST_F(GLVantixPipNightVisionTest, TableFusionsBuildTheProgramBeforeTakingTheTable) {
    auto signalGl = glBufferOf(test::randomMat(24, 32, CV_16UC1, 131), context);
    auto visualGl = glBufferOf(test::randomMat(24, 32, CV_8UC3, 132), context);
    auto const lut = test::smoothTestColorLut();
    // With a shift of 2 the largest signal, 65535, selects entry 16383, so a usable table needs
    // 16384 entries. This one is a single entry short.
    test::TestColorLut shortTable;
    shortTable.allocateLut(16383);
    shortTable.setLutShift(2);
    // The lambda is generic because the two rigs are different types; the filter type is deduced
    // from the rig.
    auto check = [&](auto& rig) {
        // The count is taken after the rig has been constructed and just before the first feed, so
        // the difference covers the draws alone. It must be exactly 1 after the refused table and
        // still 1 after the good one: a second compilation would mean that the refusal threw the
        // program away.
        unsigned long const before = detail::programCompilationsForTesting();
        EXPECT_TRUE(test::fusionGlOutput(rig, &shortTable, *signalGl, *visualGl).empty());
        EXPECT_EQ(rig.last.code, make_error_code(errc::invalidInput));
        EXPECT_EQ(detail::programCompilationsForTesting(), before + 1) << "built before the table was refused";
        EXPECT_FALSE(test::fusionGlOutput(rig, lut.get(), *signalGl, *visualGl).empty());
        EXPECT_EQ(detail::programCompilationsForTesting(), before + 1);
    };
    {
        SCOPED_TRACE("thermal");
        GlFilterRig<GLThermalFusionFilter> thermal(context);
        check(thermal);
    }
    {
        SCOPED_TRACE("picture in picture");
        GlFilterRig<GLPipFusionFilter> pip(context);
        // The rectangle lies inside the 32 x 24 picture, so the successful draw has pixels to
        // colour. The connection below must exist before the first feed, because it selects the
        // table mode whose program is counted.
        pip.filter.setRoi(2, 3, 20, 15);
        PipTableConnection const table(pip.filter);
        check(pip);
    }
}

}  // namespace
}  // namespace quarn::filterChain
