// The GL blending and thermal fusions: their formulas evaluated in the test, the CPU twins as
// the reference (sizes and resizes included), the colour table's rules, the refusals and the
// program built again for a new "useVisualDimensions" (with picture in picture).

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/Parameter.h"
#include "core/filterchain/cpu/fusion/CPUBlendingFusionFilter.h"
#include "core/filterchain/cpu/fusion/CPUThermalFusionFilter.h"
#include "core/filterchain/filters/FakeSinkFilter.h"
#include "core/filterchain/gl/filters/ColorTableTexture.h"
#include "core/filterchain/gl/filters/GLBlendingFusionFilter.h"
#include "core/filterchain/gl/filters/GLFilter.h"
#include "core/filterchain/gl/filters/GLFusionResize.h"
#include "core/filterchain/gl/filters/GLPipFusionFilter.h"
#include "core/filterchain/gl/filters/GLThermalFusionFilter.h"
#include "tests/core/filterchain/cpu/CPUFilterFixtures.h"
#include "tests/core/filterchain/gl/filters/FusionTestRigs.h"
#include "tests/support/GlFilterTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestColorLut.h"

namespace quarn::filterChain {
namespace {

using test::glBufferOf;
using test::GlFilterRig;
using test::matNear;
using test::readBack;

// "useVisualDimensions" and the single signal bounds are reached through the parameter
// interface only; the getters of both bounds and setSignalValue stay public.
template <typename T, typename = void>
struct HasPublicUseVisualDimensions : std::false_type {};
// Access is checked while the two decltype expressions are substituted, so a private or protected
// member removes this specialization silently and the false primary stays. It is chosen only when
// both calls compile from outside the class.
template <typename T>
struct HasPublicUseVisualDimensions<T, std::void_t<decltype(std::declval<T&>().getUseVisualDimensions()),
                                                   decltype(std::declval<T&>().setUseVisualDimensions(true))>>
    : std::true_type {};
template <typename T, typename = void>
struct HasPublicSingleBoundSetters : std::false_type {};
// Same detection as above: both setters must be callable from outside for this to be picked. The
// literal 0 only has to convert to the parameter type, as decltype never runs the call.
template <typename T>
struct HasPublicSingleBoundSetters<T, std::void_t<decltype(std::declval<T&>().setMinSignalValue(0)),
                                                  decltype(std::declval<T&>().setMaxSignalValue(0))>>
    : std::true_type {};
// Checked at compile time, so making the accessors public again stops the build of this test and
// not just one test run.
static_assert(!HasPublicUseVisualDimensions<GLBlendingFusionFilter>::value);
static_assert(!HasPublicUseVisualDimensions<GLThermalFusionFilter>::value);
static_assert(!HasPublicUseVisualDimensions<GLPipFusionFilter>::value);
// The picture-in-picture rectangle likewise, set whole through setRoi.
template <typename T, typename = void>
struct HasPublicCornerAccessors : std::false_type {};
template <typename T>
struct HasPublicCornerAccessors<T, std::void_t<decltype(std::declval<T&>().getFirstFusionX()),
                                               decltype(std::declval<T&>().setLastFusionY(0))>>
    : std::true_type {};
static_assert(!HasPublicCornerAccessors<GLPipFusionFilter>::value);
static_assert(!HasPublicSingleBoundSetters<GLThermalFusionFilter>::value);

// Reference for blending: blend weighs the IR image and 1 - blend the visual one. With blend 0.3,
// an IR byte of 200 and a visual byte of 100 give 60 + 70 = 130. Both images must be CV_8UC3, of
// one size and continuous in memory, as the loop ignores rows.
cv::Mat blendingFormula(cv::Mat const& ir, cv::Mat const& visual, double blend) {
    cv::Mat expected(ir.size(), CV_8UC3);
    // total() counts pixels, so the factor 3 turns it into the number of channel bytes.
    for (int i = 0; i < static_cast<int>(ir.total() * 3); ++i) {
        double const v = blend * ir.data[i] + (1.0 - blend) * visual.data[i];
        // The clamp comes before the narrowing cast, which would otherwise wrap a value outside 0
        // to 255. lround takes halves away from zero: 10 and 11 at blend 0.5 give 10.5 and so 11.
        expected.data[i] = static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 255.0)));
    }
    return expected;
}

// Reference for the thermal fusion: the result starts as the visual image, and the pixels whose
// signal lies in low to high are replaced by their table entry. The table needs (65535 >> shift) +
// 1 entries to serve any 16-bit signal, which is 16384 for shift 2.
cv::Mat thermalFormula(cv::Mat const& ir, ColorLut const& lut, cv::Mat const& visual, int low, int high) {
    // A plain cv::Mat copy shares its pixels, so without clone() the colours would be written into
    // the caller's visual image.
    cv::Mat expected = visual.clone();
    auto const table = lut.getConstLut();
    for (int y = 0; y < ir.rows; ++y) {
        for (int x = 0; x < ir.cols; ++x) {
            int const signal = ir.at<std::uint16_t>(y, x);
            // Both ends count as inside. With low 40000 and high 20000 each signal fails at least
            // one of the comparisons, so a reversed interval returns the visual image unchanged.
            if (signal < low || signal > high) continue;
            // The shift maps several neighbouring signals to one entry: with shift 2, the signals
            // 40000 to 40003 share entry 10000.
            auto const& entry = table[static_cast<std::size_t>(signal >> lut.getLutShift())];
            expected.at<cv::Vec3b>(y, x) = cv::Vec3b(entry[0], entry[1], entry[2]);
        }
    }
    return expected;
}

class GLBlendingThermalFusionTest : public test::GlFilterTest {
protected:
    // Both settings belong to free functions and not to a filter, so they would carry over into
    // the next test. Resetting them here also covers a test that an ASSERT has ended early.
    void TearDown() override {
        detail::setColorLutTextureWidthCapForTesting(0);
        detail::setFailFusionResizeForTesting(false);
        test::GlFilterTest::TearDown();
    }
};

TEST_F(GLBlendingThermalFusionTest, BlendingFollowsTheFormulaAndTheCpuTwin) {
    cv::Mat const ir = test::randomMat(48, 64, CV_8UC3, 11);
    cv::Mat const visual = test::randomMat(48, 64, CV_8UC3, 12);
    auto irGl = glBufferOf(ir, context, ColorSpaceType::ycbcrJfif);
    auto visualGl = glBufferOf(visual, context, ColorSpaceType::ycbcrJfif);
    // The values 1 and 0 must give one image alone, 0.5 produces exact halves, and 0.3 has no
    // exact binary form. The formula receives the same float widened to double, so both sides work
    // with the same inexact weight.
    for (float blend : {1.0f, 0.0f, 0.5f, 0.3f}) {
        SCOPED_TRACE(blend);
        // A new rig for each blend keeps the deliveries and state of the previous value out of
        // this round.
        GlFilterRig<GLBlendingFusionFilter> rig(context);
        rig.filter.setBlending(blend);
        cv::Mat const fused = test::fusionGlOutput<GLBlendingFusionFilter>(rig, nullptr, *irGl, *visualGl);
        ASSERT_FALSE(fused.empty());
        EXPECT_EQ(rig.delivered.last()->colorSpace, ColorSpaceType::ycbcrJfif);
        // One step of difference is allowed against the double formula, where a value close to a
        // half may round the other way. Against the CPU twin below no difference is allowed.
        EXPECT_TRUE(matNear(fused, blendingFormula(ir, visual, blend), 1));
        test::FusionTwin<CPUBlendingFusionFilter> twin;
        twin.filter.setBlending(blend);
        EXPECT_TRUE(matNear(fused, twin.feed(nullptr, ir, visual, ColorSpaceType::ycbcrJfif, ColorSpaceType::ycbcrJfif), 0));
    }
    // Checks the reference itself: at blend 1 the visual term is multiplied by exactly 0, so the
    // IR bytes must come back unchanged.
    EXPECT_TRUE(matNear(blendingFormula(ir, visual, 1.0), ir, 0)) << "blend 1 is the IR image";
}

// The visual image is twice the IR image in both directions, so one of them must be resized in
// either mode: the visual shrinks to 320 x 240, or the IR grows to 640 x 480.
TEST_F(GLBlendingThermalFusionTest, EachFusionResizesAsItsCpuTwin) {
    cv::Mat const irColour = test::randomMat(240, 320, CV_8UC3, 21);
    cv::Mat irSignal(240, 320, CV_16UC1);
    // The upper bound of a uniform fill is exclusive, so the signals run from 10000 to 49999.
    cv::RNG(22).fill(irSignal, cv::RNG::UNIFORM, 10000, 50000);
    cv::GaussianBlur(irSignal, irSignal, cv::Size(7, 7), 2.0);  // a scene, not noise, for the cubic resize
    cv::Mat const visual = test::randomMat(480, 640, CV_8UC3, 23);
    auto irColourGl = glBufferOf(irColour, context, ColorSpaceType::ycbcrJfif);
    auto irSignalGl = glBufferOf(irSignal, context);
    auto visualGl = glBufferOf(visual, context, ColorSpaceType::ycbcrJfif);
    auto const lut = test::smoothTestColorLut();
    for (bool useVisual : {false, true}) {
        SCOPED_TRACE(useVisual ? "useVisualDimensions" : "IR dimensions");
        cv::Size const expectedSize = useVisual ? visual.size() : irColour.size();

        GlFilterRig<GLBlendingFusionFilter> blending(context);
        // The GL filter gets the choice as a parameter because its setter is not public, while the
        // CPU twin below has a public one. Both must be given the same value or the sizes differ.
        blending.filter.setParameter(Parameter("useVisualDimensions", useVisual));
        cv::Mat const blended = test::fusionGlOutput<GLBlendingFusionFilter>(blending, nullptr, *irColourGl, *visualGl);
        EXPECT_EQ(blended.size(), expectedSize);
        test::FusionTwin<CPUBlendingFusionFilter> blendingTwin;
        blendingTwin.filter.setUseVisualDimensions(useVisual);
        EXPECT_TRUE(matNear(blended,
                            blendingTwin.feed(nullptr, irColour, visual, ColorSpaceType::ycbcrJfif, ColorSpaceType::ycbcrJfif),
                            2));

        GlFilterRig<GLThermalFusionFilter> thermal(context);
        thermal.filter.setParameter(Parameter("useVisualDimensions", useVisual));
        thermal.filter.setSignalValue(15000, 40000);
        cv::Mat const fused = test::fusionGlOutput<GLThermalFusionFilter>(thermal, lut.get(), *irSignalGl, *visualGl);
        EXPECT_EQ(fused.size(), expectedSize);
        test::FusionTwin<CPUThermalFusionFilter> thermalTwin;
        thermalTwin.filter.setUseVisualDimensions(useVisual);
        thermalTwin.filter.setSignalValue(15000, 40000);
        cv::Mat const reference =
            thermalTwin.feed(lut.get(), irSignal, visual, ColorSpaceType::undefined, ColorSpaceType::ycbcrJfif);
        // A resized signal one count off lands on the interval's other side only at its ends.
        cv::Mat difference;
        cv::absdiff(fused, reference, difference);
        // reshape(1) turns the three channels into separate values, since countNonZero takes one
        // channel only. A pixel that falls on the other side of the interval can therefore count
        // three times, and fewer than 50 channel values may be off by more than 2.
        EXPECT_LT(cv::countNonZero(difference.reshape(1) > 2), 50);
    }
}

// With "useVisualDimensions" the signal is enlarged linearly: a step between 0 and 60000 gives
// colours between the two ends' entries and none beyond (a cubic resize overshoots the step).
TEST_F(GLBlendingThermalFusionTest, ThermalEnlargesTheSignalLinearly) {
    // The left eight columns hold 0 and the right eight 60000. The visual image is four times as
    // large, so the step between columns 7 and 8 lies at output column 32.
    cv::Mat signal(12, 16, CV_16UC1, cv::Scalar::all(0));
    signal(cv::Rect(8, 0, 8, 12)).setTo(cv::Scalar::all(60000));
    auto signalGl = glBufferOf(signal, context);
    auto visualGl = glBufferOf(cv::Mat(48, 64, CV_8UC3, cv::Scalar::all(50)), context, ColorSpaceType::ycbcrJfif);
    auto const lut = test::smoothTestColorLut();
    GlFilterRig<GLThermalFusionFilter> rig(context);
    rig.filter.setParameter(Parameter("useVisualDimensions", true));
    cv::Mat const fused = test::fusionGlOutput<GLThermalFusionFilter>(rig, lut.get(), *signalGl, *visualGl);
    ASSERT_EQ(fused.size(), cv::Size(64, 48));
    cv::Mat high;
    // Channel 0 is the one that shows the signal's high byte, as the expected values below state.
    // minMaxLoc needs a single channel.
    cv::extractChannel(fused, high, 0);
    double smallest = 0.0;
    double largest = 0.0;
    cv::minMaxLoc(high, &smallest, &largest);
    EXPECT_EQ(smallest, 0.0);
    // 60000 >> 8 is 234. An overshoot to 62000, for example, would read 62000 >> 8 = 242 and fail
    // here, while an undershoot below 0 could be hidden by the unsigned range.
    EXPECT_EQ(largest, 60000 >> 8);
    // The arguments are row, then column. With pixel centres aligned, output column 32 lies at
    // 32.5 / 4 - 0.5 = 7.625 in the signal, so a linear mix gives 0.625 * 60000 = 37500 and a high
    // byte of 146. Picking the nearest pixel would give 0 or 234 instead.
    EXPECT_GT(high.at<std::uint8_t>(20, 32), 0);
    EXPECT_LT(high.at<std::uint8_t>(20, 32), 60000 >> 8) << "interpolated across the step";
}

TEST_F(GLBlendingThermalFusionTest, ThermalColoursExactlyInsideTheIntervalWithBothEnds) {
    cv::Mat ir = test::randomMat(48, 64, CV_16UC1, 31);
    // Random data may not contain the exact ends, so they are planted to make the inclusive
    // comparison matter.
    ir.at<std::uint16_t>(0, 0) = 20000;  // the ends themselves are coloured
    ir.at<std::uint16_t>(0, 1) = 40000;
    cv::Mat const visual = test::randomMat(48, 64, CV_8UC3, 32);
    auto irGl = glBufferOf(ir, context);
    auto visualGl = glBufferOf(visual, context, ColorSpaceType::ycbcrJfif);
    auto const lut = test::smoothTestColorLut();
    struct Case {
        int low;
        int high;
    };
    // The three cases are the full range, where each pixel is coloured, an inner interval, and a
    // reversed one, where the visual image must come through untouched.
    for (Case const c : {Case{0, 65535}, Case{20000, 40000}, Case{40000, 20000}}) {
        SCOPED_TRACE(::testing::Message() << c.low << " ... " << c.high);
        GlFilterRig<GLThermalFusionFilter> rig(context);
        rig.filter.setSignalValue(static_cast<std::uint16_t>(c.low), static_cast<std::uint16_t>(c.high));
        cv::Mat const fused = test::fusionGlOutput<GLThermalFusionFilter>(rig, lut.get(), *irGl, *visualGl);
        ASSERT_FALSE(fused.empty());
        // The output is labelled with the table's colour space even for the reversed interval,
        // although the visual input is labelled ycbcrJfif and supplies all the pixels there.
        EXPECT_EQ(rig.delivered.last()->colorSpace, ColorSpaceType::rgb) << "the table's";
        // Pixels are copied from the table or from the visual image and never mixed, so no
        // rounding tolerance is needed.
        EXPECT_TRUE(matNear(fused, thermalFormula(ir, *lut, visual, c.low, c.high), 0));
        test::FusionTwin<CPUThermalFusionFilter> twin;
        twin.filter.setSignalValue(static_cast<std::uint16_t>(c.low), static_cast<std::uint16_t>(c.high));
        EXPECT_TRUE(matNear(fused, twin.feed(lut.get(), ir, visual, ColorSpaceType::undefined, ColorSpaceType::ycbcrJfif), 0));
    }
}

TEST_F(GLBlendingThermalFusionTest, ThermalTableFollowsShiftAndWidthEvenOnACleanFilter) {
    // One signal for the whole image means that a single table entry decides the output: entry
    // 40000 at shift 0 and entry 10000 at shift 2.
    cv::Mat ir(48, 64, CV_16UC1, cv::Scalar(40000));
    cv::Mat const visual = test::randomMat(48, 64, CV_8UC3, 41);
    auto irGl = glBufferOf(ir, context);
    auto visualGl = glBufferOf(visual, context);
    // Allocates 65536 entries whatever the shift. With shift 2 only the first 16384 can be reached
    // by a 16-bit signal. Different seeds make a table left over from the first round show up as a
    // wrong colour.
    auto randomTable = [](int shift, std::uint64_t seed) {
        auto lut = std::make_unique<test::TestColorLut>();
        lut->allocateLut(65536);
        lut->setLutShift(shift);
        // This Mat is only a view on the table's own memory, so the fill writes straight into the
        // entries. It relies on three packed bytes for each entry.
        cv::Mat bytes(1, 65536 * 3, CV_8UC1, lut->getLut().data());
        cv::RNG(seed).fill(bytes, cv::RNG::UNIFORM, 0, 256);
        lut->updateTimeStamp();
        return lut;
    };
    auto const colourOf = [](ColorLut const& lut, int index) {
        auto const& e = lut.getConstLut()[static_cast<std::size_t>(index)];
        return cv::Vec3b(e[0], e[1], e[2]);
    };
    // Set before the filter loads a table, so that the first load already uses several rows. The
    // unshifted table of 65536 entries needs 16 rows, with entry 40000 at (3136, 9), as 9 * 4096 =
    // 36864.
    detail::setColorLutTextureWidthCapForTesting(4096);  // 16,384 entries in 4 rows: entry 10,000 at (1808, 2)
    GlFilterRig<GLThermalFusionFilter> rig(context);
    auto const unshifted = randomTable(0, 42);
    cv::Mat fused = test::fusionGlOutput<GLThermalFusionFilter>(rig, unshifted.get(), *irGl, *visualGl);
    ASSERT_FALSE(fused.empty());
    EXPECT_EQ(fused.at<cv::Vec3b>(5, 5), colourOf(*unshifted, 40000));

    // The same frames again with a new table of shift 2: the filter is clean, the table is new.
    auto const shifted = randomTable(2, 43);
    // The inputs go straight to the pins, in the order table, IR, visual. The static_cast is
    // unchecked, so each name must belong to an input pin.
    EXPECT_TRUE(isSuccess(static_cast<InputPin*>(rig.filter.getPin("input LUT"))->receive(*shifted)));
    EXPECT_TRUE(isSuccess(static_cast<InputPin*>(rig.filter.getPin("input IR"))->receive(*irGl)));
    EXPECT_TRUE(isSuccess(static_cast<InputPin*>(rig.filter.getPin("input Visual"))->receive(*visualGl)));
    fused = readBack(*rig.delivered.last());
    EXPECT_EQ(fused.at<cv::Vec3b>(5, 5), colourOf(*shifted, 10000));
    // One delivery for each round of three inputs: the new table or the IR alone must not trigger
    // an output of its own.
    EXPECT_EQ(rig.delivered.count(), 2);

    // Nothing new: the previous output is delivered again without drawing.
    EXPECT_TRUE(isSuccess(static_cast<InputPin*>(rig.filter.getPin("input LUT"))->receive(*shifted)));
    EXPECT_TRUE(isSuccess(static_cast<InputPin*>(rig.filter.getPin("input IR"))->receive(*irGl)));
    EXPECT_TRUE(isSuccess(static_cast<InputPin*>(rig.filter.getPin("input Visual"))->receive(*visualGl)));
    // The count still rises, so a following filter gets a frame for each round even when nothing
    // has changed. The comparison below is against the image read back in the second round.
    EXPECT_EQ(rig.delivered.count(), 3);
    EXPECT_TRUE(matNear(readBack(*rig.delivered.last()), fused, 0));
}

TEST_F(GLBlendingThermalFusionTest, RefusalsLeaveNothingBehind) {
    cv::Mat const colour = test::randomMat(48, 64, CV_8UC3, 51);
    cv::Mat const signal = test::randomMat(48, 64, CV_16UC1, 52);
    auto colourGl = glBufferOf(colour, context);
    auto signalGl = glBufferOf(signal, context);

    GlFilterRig<GLBlendingFusionFilter> blending(context);
    EXPECT_TRUE(isSuccess(blending.send(*colourGl, "input IR")));
    // The 16-bit signal is the wrong kind of image for blending. The valid IR sent just before
    // must be dropped with it, or the visual image that follows would be fused with an outdated
    // frame.
    EXPECT_EQ(blending.send(*signalGl, "input IR").code, make_error_code(errc::invalidInput));
    EXPECT_TRUE(isSuccess(blending.send(*colourGl, "input Visual")));
    EXPECT_EQ(blending.delivered.count(), 0) << "the refused IR emptied its slot";

    GlFilterRig<GLThermalFusionFilter> thermal(context);
    auto const lut = test::smoothTestColorLut();
    auto shortTable = std::make_unique<test::TestColorLut>();
    // One entry too few: shift 2 can lead to index 65535 >> 2 = 16383, which needs 16384 entries.
    shortTable->allocateLut(16383);
    shortTable->setLutShift(2);
    // Each pin gets something another pin would accept: the colour image as IR, the signal as
    // visual, and an image where a table belongs.
    EXPECT_EQ(thermal.send(*colourGl, "input IR").code, make_error_code(errc::invalidInput));
    EXPECT_EQ(thermal.send(*signalGl, "input Visual").code, make_error_code(errc::invalidInput));
    EXPECT_EQ(static_cast<InputPin*>(thermal.filter.getPin("input LUT"))->receive(*colourGl).code,
              make_error_code(errc::invalidInput));
    // Both images are valid here, so the error can only come from the table and appears when the
    // fusion runs.
    EXPECT_TRUE(test::fusionGlOutput<GLThermalFusionFilter>(thermal, shortTable.get(), *signalGl, *colourGl).empty());
    EXPECT_EQ(thermal.last.code, make_error_code(errc::invalidInput)) << "a table too short for its shift";
    auto wideShift = test::smoothTestColorLut();
    // Shifting a 32-bit integer by 32 or more has no defined result in C++, so 31 is the largest
    // usable shift.
    wideShift->setLutShift(32);
    EXPECT_TRUE(test::fusionGlOutput<GLThermalFusionFilter>(thermal, wideShift.get(), *signalGl, *colourGl).empty());
    EXPECT_EQ(thermal.last.code, make_error_code(errc::invalidInput)) << "a shift outside 0 to 31";
    // Covers the whole sequence on this one filter: none of the refused inputs or failed runs may
    // have delivered a frame.
    EXPECT_EQ(thermal.delivered.count(), 0);
}

// Loading the colour table answers whether the texture now holds it; a refused table leaves
// the run's error to the run (errc 2 above).
TEST_F(GLBlendingThermalFusionTest, TableFusionsCreateTheirTableOrAnswerFalse) {
    auto const lut = test::smoothTestColorLut();
    auto shortTable = std::make_unique<test::TestColorLut>();
    shortTable->allocateLut(16383);
    shortTable->setLutShift(2);
    // A generic lambda, so that both table fusions go through the same sequence. The filters are
    // used without a rig here, which is why the context is set by hand before the first load.
    auto const check = [&](auto& filter) {
        filter.setGLContext(context);
        EXPECT_FALSE(filter.createLUT(nullptr));
        EXPECT_FALSE(filter.createLUT(shortTable.get())) << "a table too short for its shift";
        // Follows two refusals on the same filter, so it also shows that a refused table does not
        // block a later valid one.
        EXPECT_TRUE(filter.createLUT(lut.get()));
        EXPECT_TRUE(filter.createLUT(lut.get())) << "the same table again";
        // A shift outside 0 … 31 is no shift at all: refused, and the line says so.
        for (int shift : {32, -1}) {
            auto table = test::smoothTestColorLut();
            table->setLutShift(shift);
            (void)test::LogCapture::instance().take();
            // The log was emptied just before, so a match below can only come from this call and
            // not from the previous shift.
            EXPECT_FALSE(filter.createLUT(table.get())) << shift;
            bool named = false;
            for (auto const& line : test::LogCapture::instance().take()) {
                named = named || line.message.find("shift is outside 0 to 31") != std::string::npos;
            }
            EXPECT_TRUE(named) << shift;
        }
    };
    GLThermalFusionFilter thermal;
    check(thermal);
    GLPipFusionFilter pip;
    check(pip);
}

TEST_F(GLBlendingThermalFusionTest, AnInnerResizeWithoutImageGivesExecutionFailed) {
    // Must be set before the fusions run. The IR images are 32 x 24 and the visual one 64 x 48, so
    // with "useVisualDimensions" an inner resize is needed; with equal sizes there would be
    // nothing to fail.
    detail::setFailFusionResizeForTesting(true);
    auto irGl = glBufferOf(test::randomMat(24, 32, CV_16UC1, 61), context);
    auto colourGl = glBufferOf(test::randomMat(24, 32, CV_8UC3, 62), context);
    auto visualGl = glBufferOf(test::randomMat(48, 64, CV_8UC3, 63), context);
    auto const lut = test::smoothTestColorLut();

    GlFilterRig<GLThermalFusionFilter> thermal(context);
    thermal.filter.setParameter(Parameter("useVisualDimensions", true));
    EXPECT_TRUE(test::fusionGlOutput<GLThermalFusionFilter>(thermal, lut.get(), *irGl, *visualGl).empty());
    // The inputs and the table are valid, so the code must be executionFailed and not the
    // invalidInput used for refused input.
    EXPECT_EQ(thermal.last.code, make_error_code(errc::executionFailed));
    EXPECT_EQ(thermal.delivered.count(), 0);

    GlFilterRig<GLBlendingFusionFilter> blending(context);
    blending.filter.setParameter(Parameter("useVisualDimensions", true));
    EXPECT_TRUE(test::fusionGlOutput<GLBlendingFusionFilter>(blending, nullptr, *colourGl, *visualGl).empty());
    EXPECT_EQ(blending.last.code, make_error_code(errc::executionFailed));
    EXPECT_EQ(blending.delivered.count(), 0);
}

TEST_F(GLBlendingThermalFusionTest, ParametersFollowTheirTables) {
    GLBlendingFusionFilter blending;
    // ASSERT and not EXPECT, because the next line reads parameter 0 and needs it to exist.
    ASSERT_EQ(blending.getParameterCount(), 2);
    EXPECT_EQ(blending.getParameter(0).getName(), std::string("blend"));
    blending.setParameter(Parameter("blend", 0.25f));
    EXPECT_EQ(blending.getBlending(), 0.25f);
    EXPECT_STREQ(blending.getName(), "BlendingFusionFilter");

    GLThermalFusionFilter thermal;
    ASSERT_EQ(thermal.getParameterCount(), 3);
    // Cleared first, so that isDirty() below reflects only the setParameter calls. A new filter
    // already has 65535 as its upper bound, which makes the first call a change to the same value.
    // The casts pass a 16-bit value where the bare literal would be an int.
    thermal.setDirty(false);
    thermal.setParameter(Parameter("maxSignal", static_cast<unsigned short>(65535)));
    EXPECT_FALSE(thermal.isDirty()) << "an unchanged value does nothing";
    thermal.setParameter(Parameter("minSignal", static_cast<unsigned short>(100)));
    EXPECT_TRUE(thermal.isDirty());
    EXPECT_EQ(thermal.getMinSignalValue(), 100);
    EXPECT_STREQ(thermal.getDescription(), "A filter that perform thermal fusion");
}

// A change of "useVisualDimensions" builds the fusion's program again at the next run (images of
// one size, so no inner resize builds anything); setting the same value again builds nothing.
TEST_F(GLBlendingThermalFusionTest, AChangeOfUseVisualDimensionsBuildsTheProgramAgain) {
    auto colourGl = glBufferOf(test::randomMat(24, 32, CV_8UC3, 71), context);
    auto visualGl = glBufferOf(test::randomMat(24, 32, CV_8UC3, 72), context);
    auto signalGl = glBufferOf(test::randomMat(24, 32, CV_16UC1, 73), context);
    auto const lut = test::smoothTestColorLut();
    // Wraps the three rig types in one callable form for the table of cases. The rig and the
    // images are captured by reference and the colour table as a bare pointer, so they must
    // outlive the cases.
    auto runs = [&](auto& rig, ColorLut const* table, GLBuffer& ir) {
        return [&rig, table, &ir, &visualGl] {
            return !test::fusionGlOutput(rig, table, ir, *visualGl).empty();
        };
    };
    GlFilterRig<GLBlendingFusionFilter> blending(context);
    GlFilterRig<GLThermalFusionFilter> thermal(context);
    GlFilterRig<GLPipFusionFilter> pip(context);  // without a table: "input LUT" is not connected
    struct Case {
        char const* name;
        Filter& filter;
        std::function<bool()> run;
    };
    Case const cases[] = {{"blending", blending.filter, runs(blending, nullptr, *colourGl)},
                          {"thermal", thermal.filter, runs(thermal, lut.get(), *signalGl)},
                          {"picture in picture", pip.filter, runs(pip, nullptr, *colourGl)}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.run());
        // Read after the first run, so the programs built for the initial setting, and those of
        // the earlier cases, are already in the count.
        unsigned long const built = detail::programCompilationsForTesting();
        c.filter.setParameter(Parameter("useVisualDimensions", true));
        ASSERT_TRUE(c.run());
        EXPECT_EQ(detail::programCompilationsForTesting(), built + 1);
        c.filter.setParameter(Parameter("useVisualDimensions", true));
        // Without this the clean filter would deliver its previous output without drawing, and the
        // unchanged count would prove nothing about the repeated value.
        c.filter.setDirty(true);
        ASSERT_TRUE(c.run());
        EXPECT_EQ(detail::programCompilationsForTesting(), built + 1) << "an unchanged value";
    }
}

}  // namespace
}  // namespace quarn::filterChain
