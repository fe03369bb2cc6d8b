// The CPU IR colorization and the thermal, picture-in-picture and Vantix fusions, each against
// an oracle made of OpenCV calls and plain loops; and what the fusions' own update refuses.

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/colour/CPUIRColorizationFilter.h"
#include "core/filterchain/cpu/fusion/CPUBlendingFusionFilter.h"
#include "core/filterchain/cpu/fusion/CPUPipFusionFilter.h"
#include "core/filterchain/cpu/fusion/CPUThermalFusionFilter.h"
#include "core/filterchain/cpu/fusion/CPUVantixFusionFilter.h"
#include "core/filterchain/cpu/kernels/ParallelColorizationKernels.h"
#include "core/filterchain/cpu/kernels/ParallelFor.h"
#include "core/filterchain/cpu/utility/CPUFakeSinkFilter.h"
#include "tests/core/filterchain/cpu/CPUFilterFixtures.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MemberLayout.h"

namespace quarn::filterChain {

// The fields of the thermal and picture-in-picture fusions, in the order each declares them:
// the signal interval or the region between the resize buffer and the last frame ids.
struct CPUThermalFusionFilterLayout {
    // The order of this list is the expectation itself: the test below hands it unsorted to
    // inDeclaredOrder. Moving a field in the filter needs the same move here, and a new field goes
    // unchecked until it is listed.
    static std::vector<quarn::test::MemberPlace> fields(CPUThermalFusionFilter const& f) {
        using quarn::test::memberPlace;
        return {memberPlace("input LUT pin", f.inputLut_),     memberPlace("input IR pin", f.inputIr_),
                memberPlace("input Visual pin", f.inputVisual_), memberPlace("output pin", f.output_),
                memberPlace("held inputs", f.inputs_),         memberPlace("result", f.result_),
                memberPlace("resize buffer", f.resized_),      memberPlace("minSignal", f.minSignal_),
                memberPlace("maxSignal", f.maxSignal_),        memberPlace("last IR frame", f.lastIr_),
                memberPlace("last visual frame", f.lastVisual_), memberPlace("last LUT frame", f.lastLut_),
                memberPlace("useVisualDimensions", f.useVisualDimensions_)};
    }
};

struct CPUPipFusionFilterLayout {
    static std::vector<quarn::test::MemberPlace> fields(CPUPipFusionFilter const& f) {
        using quarn::test::memberPlace;
        return {memberPlace("input LUT pin", f.inputLut_),     memberPlace("input IR pin", f.inputIr_),
                memberPlace("input Visual pin", f.inputVisual_), memberPlace("output pin", f.output_),
                memberPlace("held inputs", f.inputs_),         memberPlace("result", f.result_),
                memberPlace("resize buffer", f.resized_),      memberPlace("firstFusionX", f.firstX_),
                memberPlace("firstFusionY", f.firstY_),        memberPlace("lastFusionX", f.lastX_),
                memberPlace("lastFusionY", f.lastY_),          memberPlace("last IR frame", f.lastIr_),
                memberPlace("last visual frame", f.lastVisual_), memberPlace("last LUT frame", f.lastLut_),
                memberPlace("useVisualDimensions", f.useVisualDimensions_)};
    }
};

namespace {

// The lists are built from live filters, because memberPlace is given the fields of a real object.
// Both pointers are therefore asserted before either is dereferenced.
TEST(CPULutFusion, EachFilterKeepsItsFieldsInTheirOrder) {
    auto const thermal = test::makeCpuFilter<CPUThermalFusionFilter>("ThermalFusionFilter");
    auto const pip = test::makeCpuFilter<CPUPipFusionFilter>("PipFusionFilter");
    ASSERT_TRUE(thermal && pip);
    EXPECT_TRUE(quarn::test::inDeclaredOrder(CPUThermalFusionFilterLayout::fields(*thermal)));
    EXPECT_TRUE(quarn::test::inDeclaredOrder(CPUPipFusionFilterLayout::fields(*pip)));
}

using test::bufferOf;
using test::gatherOf;
using test::makeCpuFilter;
using test::matOf;
using test::randomMat;
using test::sameMat;
using test::ShiftedColorLut;

// A filter of the factory with its "output" caught by an inline CPU sink.
template <typename T>
struct ColorRig {
    // The sink is declared after the filter, so it is built second and destroyed first, while the
    // filter connected to it still exists.
    explicit ColorRig(char const* key)
        : filter(makeCpuFilter<T>(key)), sink(makeCpuFilter<CPUFakeSinkFilter>("FakeSinkFilter")) {
        // An EXPECT is used because gtest's fatal ASSERT macros return from the function and
        // cannot stand in a constructor. The null test comes first so that a missing "output" pin
        // is reported as a failure instead of being dereferenced.
        EXPECT_TRUE(filter->getPin("output") != nullptr &&
                    dynamic_cast<OutputPin*>(filter->getPin("output"))->connect(*sink->getInputPin()));
        sink->setInline(true);
    }
    // Neither the lookup nor the cast is checked, so the name must be that of an input pin of this
    // filter. When the object completes a set, the fusion runs within receive, and the result
    // returned here is the fusion's own verdict.
    FilterResult send(char const* pin, Object const& object) {
        return dynamic_cast<InputPin*>(filter->getPin(pin))->receive(object);
    }
    // The sink is asked anew on each call, so a pointer taken earlier need not show a later
    // delivery. Null is how the tests recognise that nothing was delivered; an object that is no
    // CPUBuffer would also give null.
    CPUBuffer const* output() const { return dynamic_cast<CPUBuffer const*>(sink->getInlineData()); }

    std::unique_ptr<T, FilterRelease> filter;
    std::unique_ptr<CPUFakeSinkFilter, FilterRelease> sink;
};

TEST(CPUIRColorization, GathersEveryShiftedSignalAndRefusesWhatItCannotColour) {
    // A 16-bit signal shifted right by 0, 4 or 8 needs a table of 65536, 4096 or 256 entries. The
    // three passes thus cover one entry per signal as well as coarser tables.
    for (int shift : {0, 4, 8}) {
        SCOPED_TRACE(shift);
        ColorRig<CPUIRColorizationFilter> rig("IRColorizationFilter");
        ShiftedColorLut const lut(shift);
        cv::Mat ir = randomMat(17, 23, CV_16UC1, 11);
        // These pixels sit on the borders of the shift-4 table: 15 >> 4 is 0, the last signal of
        // the first entry; 65520 >> 4 is 4095, the first signal of the last entry; and 65535 >> 4
        // is 4095 as well, the highest signal there is.
        ir.at<std::uint16_t>(0, 0) = 15;
        ir.at<std::uint16_t>(0, 1) = 65520;
        ir.at<std::uint16_t>(0, 2) = 65535;
        ASSERT_TRUE(isSuccess(rig.send("input LUT", lut)));
        // The table is already held, so the IR image sets off the colouring. The buffer is a
        // temporary that ends with this statement, so the output read below must have been made
        // during the send.
        ASSERT_TRUE(isSuccess(rig.send("input IR", bufferOf(ir))));
        ASSERT_NE(rig.output(), nullptr);
        EXPECT_TRUE(sameMat(matOf(*rig.output()), gatherOf(ir, lut)));
        EXPECT_EQ(rig.output()->colorSpace, ColorSpaceType::ycbcrJfif);
        // Literal values back up the oracle, which reads the same table object as the filter.
        // Signal 15 must give entry 0, while 65520 and 65535 must both give entry 4095, whose low
        // byte is 255 and whose high byte is 15.
        if (shift == 4) {
            EXPECT_EQ(matOf(*rig.output()).at<cv::Vec3b>(0, 0), cv::Vec3b(0, 0, 200));
            EXPECT_EQ(matOf(*rig.output()).at<cv::Vec3b>(0, 1)[0], 4095 & 255);
            EXPECT_EQ(matOf(*rig.output()).at<cv::Vec3b>(0, 2)[1], 4095 >> 8);
        }
    }
    {
        SCOPED_TRACE("f32c1 input");
        ColorRig<CPUIRColorizationFilter> rig("IRColorizationFilter");
        ShiftedColorLut const lut(8);
        // A full table goes in first and is accepted, so the pixel type of the IR image is the
        // only thing left to refuse.
        ASSERT_TRUE(isSuccess(rig.send("input LUT", lut)));
        auto const lines = test::linesLoggedBy([&] {
            EXPECT_EQ(rig.send("input IR", bufferOf(randomMat(4, 4, CV_32FC1, 1))).code,
                      make_error_code(errc::invalidInput));
        });
        // One refusal writes one line: an error reported both at the pin and further inside would
        // make two.
        EXPECT_EQ(lines.size(), 1u);
        EXPECT_EQ(rig.output(), nullptr);
    }
    {
        SCOPED_TRACE("a table one entry short");
        ColorRig<CPUIRColorizationFilter> rig("IRColorizationFilter");
        // Shift 4 needs the indices 0 to 4095, but 4095 entries end at index 4094. A signal from
        // 65520 upwards would read one entry past the end.
        ShiftedColorLut const lut(4, 4095);
        // The short table is accepted on arrival; the refusal comes only when an IR image is to be
        // coloured with it. The test therefore expects success here and invalidInput at the next
        // send.
        ASSERT_TRUE(isSuccess(rig.send("input LUT", lut)));
        auto const lines = test::linesLoggedBy([&] {
            EXPECT_EQ(rig.send("input IR", bufferOf(randomMat(4, 4, CV_16UC1, 1))).code,
                      make_error_code(errc::invalidInput));
        });
        EXPECT_EQ(lines, std::vector<test::LogLine>{test::error("Filter \"IRColorizationFilter\" failed: Invalid input")});
        EXPECT_EQ(rig.output(), nullptr);
    }
    {
        SCOPED_TRACE("a table before any IR pixels");
        // The using declaration makes applyLUT a public member of the local type, so that the test
        // can call it without going through the pins.
        struct Colorization : CPUIRColorizationFilter {
            using CPUIRColorizationFilter::applyLUT;
        };
        Colorization filter;
        ShiftedColorLut const lut(8);
        // No IR image has ever reached this filter, so applyLUT has no pixels to colour. It must
        // say so with an error and a log line instead of reading an empty input.
        auto const lines = test::linesLoggedBy(
            [&] { EXPECT_EQ(filter.applyLUT(lut).code, make_error_code(errc::invalidInput)); });
        EXPECT_EQ(lines.size(), 1u);
    }
}

// The thermal fusion's oracle: the other image resized by cubic interpolation, the inRange
// mask of the IR signal, and the gather copied over the visual image through the mask.
cv::Mat thermalOracle(cv::Mat const& ir, cv::Mat const& visual, ColorLut const& lut, int low, int high,
                      bool visualSize) {
    // Both start as headers on the caller's pixels. A resize below runs only when the sizes
    // differ, so OpenCV allocates a new destination and the source images stay as they were.
    cv::Mat fittedIr = ir;
    cv::Mat fittedVisual = visual;
    if (visualSize && ir.size() != visual.size()) cv::resize(ir, fittedIr, visual.size(), 0, 0, cv::INTER_CUBIC);
    if (!visualSize && ir.size() != visual.size()) {
        cv::resize(visual, fittedVisual, ir.size(), 0, 0, cv::INTER_CUBIC);
    }
    cv::Mat mask;
    // inRange includes both bounds, so a signal equal to low or high is coloured. With low above
    // high no value matches, the mask is all zero and the visual image remains. The mask is made
    // from the fitted signal, which means resizing comes before the interval test.
    cv::inRange(fittedIr, cv::Scalar(low), cv::Scalar(high), mask);
    // Without the clone the masked copy below would write into the caller's visual image whenever
    // no resize took place.
    cv::Mat out = fittedVisual.clone();
    gatherOf(fittedIr, lut).copyTo(out, mask);
    return out;
}

TEST(CPUThermalFusion, ColoursTheSignalIntervalAndShowsTheVisualElsewhere) {
    struct Case {
        char const* name;
        cv::Size ir;
        cv::Size visual;
        int low;
        int high;
        bool visualSize;
    };
    Case const cases[] = {
        {"defaults: all through the table", {32, 24}, {32, 24}, 0, 65535, false},
        {"an interval", {32, 24}, {32, 24}, 20000, 40000, false},
        {"min above max: the visual", {32, 24}, {32, 24}, 40000, 20000, false},
        {"visual resized down", {32, 24}, {64, 48}, 10000, 50000, false},
        {"IR resized up", {32, 24}, {64, 48}, 10000, 50000, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ColorRig<CPUThermalFusionFilter> rig("ThermalFusionFilter");
        rig.filter->setSignalValue(static_cast<std::uint16_t>(c.low), static_cast<std::uint16_t>(c.high));
        rig.filter->setParameter(Parameter("useVisualDimensions", c.visualSize));
        ShiftedColorLut const lut(4);
        cv::Mat ir = randomMat(c.ir.height, c.ir.width, CV_16UC1, 21);
        // One pixel is put on each bound, so a filter that left out either end of the interval
        // would differ from the oracle. This holds where the IR image keeps its size; in the case
        // that enlarges it, interpolation blends these pixels with their neighbours.
        ir.at<std::uint16_t>(0, 0) = static_cast<std::uint16_t>(c.low);
        ir.at<std::uint16_t>(0, 1) = static_cast<std::uint16_t>(c.high);
        cv::Mat const visual = randomMat(c.visual.height, c.visual.width, CV_8UC3, 22);
        // The two images carry different frame indices, 3 and 4, so that the check of the output's
        // index tells which of them it was taken from.
        CPUBuffer const irBuffer = bufferOf(ir, 3);
        CPUBuffer const visualBuffer = bufferOf(visual, 4, ColorSpaceType::rgb);
        ASSERT_TRUE(isSuccess(rig.send("input IR", irBuffer)));
        ASSERT_TRUE(isSuccess(rig.send("input Visual", visualBuffer)));
        // Two of the three inputs are present, and nothing may be delivered before the table
        // completes the set.
        EXPECT_EQ(rig.output(), nullptr);
        ASSERT_TRUE(isSuccess(rig.send("input LUT", lut)));
        ASSERT_NE(rig.output(), nullptr);
        EXPECT_TRUE(sameMat(matOf(*rig.output()), thermalOracle(ir, visual, lut, c.low, c.high, c.visualSize)));
        // The visual image came in as rgb, yet the output is labelled ycbcrJfif. The thermal
        // fusion does not pass on the visual image's colour space, unlike the picture-in-picture
        // fusion tested further down.
        EXPECT_EQ(rig.output()->colorSpace, ColorSpaceType::ycbcrJfif);
        EXPECT_EQ(rig.output()->getFrameIndex(), 3u);

        // The frame id serves as the mark of one fusion. Sending the very same three objects again
        // must leave it alone, while a second fusion would stamp the result anew.
        FrameId const stamped = rig.output()->getFrameId();
        ASSERT_TRUE(isSuccess(rig.send("input LUT", lut)));
        ASSERT_TRUE(isSuccess(rig.send("input IR", irBuffer)));
        ASSERT_TRUE(isSuccess(rig.send("input Visual", visualBuffer)));
        EXPECT_EQ(rig.output()->getFrameId(), stamped) << "the same set is not fused again";
    }
}

TEST(CPUThermalFusion, RefusesWrongInputsAndKeepsTheOthers) {
    ColorRig<CPUThermalFusionFilter> rig("ThermalFusionFilter");
    EXPECT_EQ(rig.filter->getParameterCount(), 3);
    EXPECT_STREQ(rig.filter->getDescription(), "A filter that perform thermal fusion");
    ShiftedColorLut const lut(8);
    CPUBuffer const visual = bufferOf(randomMat(4, 4, CV_8UC3, 1));
    // The visual image goes in first and is never sent again. The output at the end can therefore
    // appear only if the filter held on to it through the refusals that follow.
    ASSERT_TRUE(isSuccess(rig.send("input Visual", visual)));
    EXPECT_EQ(rig.send("input IR", bufferOf(randomMat(4, 4, CV_32FC1, 1))).code, make_error_code(errc::invalidInput));
    EXPECT_EQ(rig.send("input LUT", visual).code, make_error_code(errc::invalidInput));
    // This pin was made by the test and belongs to no filter. update must reject it by the pin,
    // with a code of its own, although the object handed over is a readable visual image.
    InputPin foreign("input", nullptr, {}, {}, {});
    EXPECT_EQ(rig.filter->update(visual, foreign).code, make_error_code(errc::invalidInputPin));
    ASSERT_TRUE(isSuccess(rig.send("input LUT", lut)));
    // The IR buffer may be a temporary because it completes the set and is used up within the
    // send. The visual image and the table had to wait, so they are named objects.
    ASSERT_TRUE(isSuccess(rig.send("input IR", bufferOf(randomMat(4, 4, CV_16UC1, 1)))));
    EXPECT_NE(rig.output(), nullptr);
}

// Something that is no colour table, refused on "input LUT", empties the table's slot as a
// refused image empties its own: the images then wait for a new table instead of being fused
// through the one that came before.
template <typename T>
void checkARefusedTableEmptiesItsSlot(char const* key) {
    ColorRig<T> rig(key);
    ShiftedColorLut const lut(8);
    // Both images are named objects because they wait in the filter, past their own sends, until
    // the last table arrives.
    CPUBuffer const ir = bufferOf(randomMat(4, 4, CV_16UC1, 5));
    CPUBuffer const visual = bufferOf(randomMat(4, 4, CV_8UC3, 6));
    ASSERT_TRUE(isSuccess(rig.send("input LUT", lut)));
    // An image stands in for the table here. It is a valid object that the filter takes on another
    // pin, so only its kind is wrong for this one.
    EXPECT_EQ(rig.send("input LUT", visual).code, make_error_code(errc::invalidInput));
    ASSERT_TRUE(isSuccess(rig.send("input IR", ir)));
    ASSERT_TRUE(isSuccess(rig.send("input Visual", visual)));
    EXPECT_EQ(rig.output(), nullptr) << "fused through the table held before the refusal";
    // Only the table is sent again, so the output checked next also shows that both images were
    // kept while the slot was empty.
    ASSERT_TRUE(isSuccess(rig.send("input LUT", lut)));
    EXPECT_NE(rig.output(), nullptr) << "the images waited for the new table";
}

TEST(CPULutFusion, ARefusedTableEmptiesItsSlotAndTheImagesWaitForANewOne) {
    {
        SCOPED_TRACE("thermal");
        checkARefusedTableEmptiesItsSlot<CPUThermalFusionFilter>("ThermalFusionFilter");
    }
    {
        SCOPED_TRACE("picture in picture");
        checkARefusedTableEmptiesItsSlot<CPUPipFusionFilter>("PipFusionFilter");
    }
}

TEST(CPULutFusion, RefusesAColourTableTooShortForEverySignal) {
    struct Case {
        char const* name;
        int shift;
        int entries;  // −1: one entry per shifted signal
        bool refused;
    };
    // The smallest table that will do has (65535 >> shift) + 1 entries: 65536 for shift 0, 4096
    // for shift 4 and 256 for shift 8. One entry fewer is refused, while surplus entries do no
    // harm.
    Case const cases[] = {
        {"shift 4, one entry short", 4, 4095, true},
        {"shift 0, one entry short", 0, 65535, true},
        {"shift 8, no entry at all", 8, 0, true},
        {"shift 8, every signal covered", 8, -1, false},
        {"shift 4, more entries than signals", 4, 5000, false},
    };
    for (char const* key : {"ThermalFusionFilter", "PipFusionFilter"}) {
        for (auto const& c : cases) {
            SCOPED_TRACE(::testing::Message() << key << ": " << c.name);
            // The key is known only at run time, so the filter is held by its base type and
            // reached through its pins alone.
            auto filter = makeCpuFilter<CPUFilter>(key);
            ASSERT_TRUE(filter);
            auto sink = makeCpuFilter<CPUFakeSinkFilter>("FakeSinkFilter");
            sink->setInline(true);
            ASSERT_TRUE(dynamic_cast<OutputPin*>(filter->getPin("output"))->connect(*sink->getInputPin()));
            auto send = [&](char const* pin, Object const& object) {
                return dynamic_cast<InputPin*>(filter->getPin(pin))->receive(object);
            };
            ShiftedColorLut const lut(c.shift, c.entries);
            CPUBuffer const ir = bufferOf(randomMat(8, 8, CV_16UC1, 5));
            CPUBuffer const visual = bufferOf(randomMat(8, 8, CV_8UC3, 6));
            ASSERT_TRUE(isSuccess(send("input IR", ir)));
            ASSERT_TRUE(isSuccess(send("input Visual", visual)));
            FilterResult result;
            // The table is sent last, so this send completes the set and runs the fusion. Its
            // result and its log lines are those of the length check.
            auto const lines = test::linesLoggedBy([&] { result = send("input LUT", lut); });
            if (c.refused) {
                EXPECT_EQ(result.code, make_error_code(errc::invalidInput));
                // The whole line is compared, not just the count, which also ties the message to
                // the name of the filter that refused.
                EXPECT_EQ(lines, std::vector<test::LogLine>{test::error(std::string("Filter \"") + key +
                                                                        "\" failed: Invalid input")});
                EXPECT_EQ(sink->getInlineData(), nullptr) << "nothing delivered";
            } else {
                EXPECT_TRUE(isSuccess(result));
                EXPECT_TRUE(lines.empty());
                EXPECT_NE(sink->getInlineData(), nullptr);
            }
        }
    }
}

// The thermal and picture-in-picture fusions refuse a set with a missing input.
template <typename Fusion>
void checkUpdateWithoutAnInputIsRefused(char const* key) {
    // This goes to the three-pointer update directly and not through the pins, where a missing
    // input simply means waiting for it. Here each pointer is null once, and the answer must be
    // inputBufferNull and not invalidInput.
    SCOPED_TRACE(key);
    ColorRig<Fusion> rig(key);
    ShiftedColorLut const lut(8);
    CPUBuffer const ir = bufferOf(randomMat(4, 6, CV_16UC1, 71), 1);
    CPUBuffer const visual = bufferOf(randomMat(4, 6, CV_8UC3, 72), 1);
    auto const lines = test::linesLoggedBy([&] {
        EXPECT_EQ(rig.filter->update(nullptr, &lut, &visual).code, make_error_code(errc::inputBufferNull));
        EXPECT_EQ(rig.filter->update(&ir, nullptr, &visual).code, make_error_code(errc::inputBufferNull));
        EXPECT_EQ(rig.filter->update(&ir, &lut, nullptr).code, make_error_code(errc::inputBufferNull));
    });
    // Three calls make three lines, so each refusal is reported exactly once whichever input is
    // missing.
    EXPECT_EQ(lines.size(), 3u);
    EXPECT_EQ(rig.output(), nullptr);
    // The same buffers as before, now complete, must fuse: the three refusals may leave nothing
    // behind that blocks the next set.
    EXPECT_TRUE(isSuccess(rig.filter->update(&ir, &lut, &visual)));
    EXPECT_NE(rig.output(), nullptr);
}

TEST(CPULutFusion, UpdateWithoutAnInputIsRefusedAndDeliversNothing) {
    checkUpdateWithoutAnInputIsRefused<CPUThermalFusionFilter>("ThermalFusionFilter");
    checkUpdateWithoutAnInputIsRefused<CPUPipFusionFilter>("PipFusionFilter");
}

TEST(CPUPipFusion, ColoursTheRegionInsideTheFusedImage) {
    struct Case {
        char const* name;
        cv::Size ir;
        cv::Size visual;
        bool visualSize;
        cv::Vec4i region;   // first x, first y, last x, last y
        cv::Vec4i stored;   // the region after the fusion
        cv::Rect coloured;  // what the fusion colours
    };
    // Both corners belong to the region, so a side is last − first + 1: 10 to 19 gives 10 pixels,
    // and the zero default is one pixel, not an empty region. Scaling moves the corners first: 10
    // and 100 doubled are 20 and 200, which makes 181. Clamping affects only what is coloured: −5
    // to 200 becomes columns 0 to 63 and 40 to 900 becomes rows 40 to 47, while the stored corners
    // stay as set.
    Case const cases[] = {
        {"10..19 x 5..14", {64, 48}, {64, 48}, false, {10, 5, 19, 14}, {10, 5, 19, 14}, {10, 5, 10, 10}},
        {"one pixel", {64, 48}, {64, 48}, false, {3, 4, 3, 4}, {3, 4, 3, 4}, {3, 4, 1, 1}},
        {"the zero default", {64, 48}, {64, 48}, false, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 1, 1}},
        {"scaled 2 x 2", {320, 240}, {640, 480}, true, {10, 20, 100, 200}, {20, 40, 200, 400}, {20, 40, 181, 361}},
        {"scaled 2 x 1.5", {320, 240}, {640, 360}, true, {10, 20, 100, 200}, {20, 30, 200, 300}, {20, 30, 181, 271}},
        {"not scaled at the IR size", {320, 240}, {640, 480}, false, {10, 20, 100, 200}, {10, 20, 100, 200},
         {10, 20, 91, 181}},
        {"reaching outside: clamped", {64, 48}, {64, 48}, false, {-5, 40, 200, 900}, {-5, 40, 200, 900},
         {0, 40, 64, 8}},
        {"first corner beyond the last", {64, 48}, {64, 48}, false, {30, 5, 20, 14}, {30, 5, 20, 14}, {0, 0, 0, 0}},
        {"wholly outside", {64, 48}, {64, 48}, false, {100, 100, 120, 120}, {100, 100, 120, 120}, {0, 0, 0, 0}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ColorRig<CPUPipFusionFilter> rig("PipFusionFilter");
        rig.filter->setParameter(Parameter("useVisualDimensions", c.visualSize));
        // The all-zero case leaves setRoi uncalled, so it tests the region a new filter starts
        // with and not one that was set to zero.
        if (c.region != cv::Vec4i(0, 0, 0, 0)) rig.filter->setRoi(c.region[0], c.region[1], c.region[2], c.region[3]);
        // With shift 0 each signal has its own entry, so a wrong neighbouring signal shows up as
        // another colour and is not hidden by a coarse table.
        ShiftedColorLut const lut(0);
        cv::Mat const ir = randomMat(c.ir.height, c.ir.width, CV_16UC1, 31);
        cv::Mat const visual = randomMat(c.visual.height, c.visual.width, CV_8UC3, 32);
        CPUBuffer const irBuffer = bufferOf(ir);  // held until the set is complete
        ASSERT_TRUE(isSuccess(rig.send("input LUT", lut)));
        ASSERT_TRUE(isSuccess(rig.send("input IR", irBuffer)));
        ASSERT_TRUE(isSuccess(rig.send("input Visual", bufferOf(visual, 1, ColorSpaceType::rgb))));
        ASSERT_NE(rig.output(), nullptr);

        cv::Mat fittedIr = ir;
        cv::Mat fittedVisual = visual;
        if (c.visualSize) cv::resize(ir, fittedIr, visual.size(), 0, 0, cv::INTER_CUBIC);
        if (!c.visualSize && ir.size() != visual.size()) cv::resize(visual, fittedVisual, ir.size(), 0, 0, cv::INTER_CUBIC);
        cv::Mat expected = fittedVisual.clone();
        // The region of expected is a header on the same pixels, and since size and type match,
        // copyTo writes through it into the full image. Regions that are inverted or lie outside
        // are given as an empty rectangle and skipped, which leaves the plain visual image.
        if (!c.coloured.empty()) gatherOf(fittedIr(c.coloured), lut).copyTo(expected(c.coloured));
        EXPECT_TRUE(sameMat(matOf(*rig.output()), expected));
        // The visual image was sent as rgb, and its label is kept on the output.
        EXPECT_EQ(rig.output()->colorSpace, ColorSpaceType::rgb);
        // The corners are read back as parameters after the fusion, because scaling to the visual
        // size is stored in the filter itself. In the 2 x 1.5 case, y corners 20 and 200 must read
        // 30 and 300.
        int const names[] = {rig.filter->getParameter("firstFusionX").getAsInteger(),
                             rig.filter->getParameter("firstFusionY").getAsInteger(),
                             rig.filter->getParameter("lastFusionX").getAsInteger(),
                             rig.filter->getParameter("lastFusionY").getAsInteger()};
        EXPECT_EQ(cv::Vec4i(names[0], names[1], names[2], names[3]), c.stored);
    }
}

TEST(CPUPipFusion, ResizeRoiSaturatesAndKeepsANaNAxis) {
    auto filter = makeCpuFilter<CPUPipFusionFilter>("PipFusionFilter");
    filter->setRoi(10, 20, 30, 40);
    // The flag is cleared after setRoi, so that the check at the end of the test shows whether
    // resizeRoi itself marks the filter as changed.
    filter->setDirty(false);
    // 10 × 1e30 is far beyond int, and converting such a float is undefined in C++, so the corner
    // must stop at the largest int. A NaN factor offers no usable product, so that axis keeps 20
    // and 40.
    filter->resizeRoi(1e30f, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(filter->getFirstFusionX(), std::numeric_limits<int>::max());
    EXPECT_EQ(filter->getFirstFusionY(), 20);
    EXPECT_EQ(filter->getLastFusionY(), 40);
    // The x corners now start from the largest int, and the product of about −2e39 is beyond even
    // the float range; it must still end at the smallest int. The y corners, untouched by the NaN,
    // are halved to 10 and 20.
    filter->resizeRoi(-1e30f, 0.5f);
    EXPECT_EQ(filter->getLastFusionX(), std::numeric_limits<int>::min());
    EXPECT_EQ(filter->getFirstFusionY(), 10);
    EXPECT_EQ(filter->getLastFusionY(), 20);
    EXPECT_FALSE(filter->isDirty());
}

// The Vantix oracle: cv::blur of the visual image, then the fusion per pixel.
cv::Mat vantixOracle(cv::Mat const& ir, cv::Mat const& visual, float alpha, int kernel) {
    cv::Mat blurred;
    cv::blur(visual, blurred, cv::Size(kernel, kernel));
    // The clone carries the two chroma channels over unchanged, since the loop writes channel 0
    // only.
    cv::Mat out = ir.clone();
    int const channels = visual.channels();
    for (int y = 0; y < ir.rows; ++y) {
        for (int x = 0; x < ir.cols; ++x) {
            // Only the first channel of the visual image counts. Stepping by the channel count
            // lets the same loop read one-channel and three-channel images.
            int const v = visual.ptr<std::uint8_t>(y)[x * channels];
            int const b = blurred.ptr<std::uint8_t>(y)[x * channels];
            int const d = std::clamp(v - b, -128, 127);
            // The cast cuts the weighted difference towards zero before it is added: a difference
            // of −3 at alpha 1.5 gives −4.5, then −4, so luma 100 becomes 96. Rounding down, or
            // casting after the sum, would give 95.
            int const luma = ir.at<cv::Vec3b>(y, x)[0] + static_cast<int>(alpha * static_cast<float>(d));
            // The limits apply even where the difference is zero, so with alpha 0 the output is
            // not always a copy of the IR image: a luma of 5 becomes 16 and one of 250 becomes
            // 235.
            out.at<cv::Vec3b>(y, x)[0] = static_cast<std::uint8_t>(std::clamp(luma, 16, 235));
        }
    }
    return out;
}

TEST(CPUVantixFusion, AddsTheBlurredVisualDetailToTheLuma) {
    struct Case {
        char const* name;
        int visualType;
        float alpha;
        KernelType kernel;
        int size;
        bool flat;
    };
    // The size is listed apart from the kernel type because the two do not always agree: kernel3x3
    // expects a 5 x 5 blur. The negative alpha checks that detail can be subtracted as well as
    // added.
    Case const cases[] = {
        {"5 x 5, alpha 2", CV_8UC3, 2.0f, KernelType::kernel5x5, 5, false},
        {"kernel3x3 blurs 5 x 5", CV_8UC3, 1.5f, KernelType::kernel3x3, 5, false},
        {"7 x 7", CV_8UC3, -0.7f, KernelType::kernel7x7, 7, false},
        {"9 x 9, u8c1 visual", CV_8UC1, 3.0f, KernelType::kernel9x9, 9, false},
        {"alpha 0", CV_8UC3, 0.0f, KernelType::kernel5x5, 5, false},
        {"a flat visual", CV_8UC3, 2.0f, KernelType::kernel5x5, 5, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ColorRig<CPUVantixFusionFilter> rig("VantixFusionFilter");
        rig.filter->setAlpha(c.alpha);
        rig.filter->setKernelType(c.kernel);
        cv::Mat const ir = randomMat(24, 32, CV_8UC3, 41);
        cv::Mat const visual = c.flat ? cv::Mat(24, 32, c.visualType, cv::Scalar::all(90)) : randomMat(24, 32, c.visualType, 42);
        CPUBuffer const visualBuffer = bufferOf(visual);  // held until the pair is complete
        ASSERT_TRUE(isSuccess(rig.send("input Visual", visualBuffer)));
        ASSERT_TRUE(isSuccess(rig.send("input IR", bufferOf(ir, 6, ColorSpaceType::ycbcrJfif))));
        ASSERT_NE(rig.output(), nullptr);
        EXPECT_EQ(rig.output()->pixelType, PixelType::u8c3);
        EXPECT_EQ(rig.output()->colorSpace, ColorSpaceType::ycbcrJfif);
        // The oracle receives the blur size expected by the table, not one worked out from the
        // kernel type, so a changed mapping in the filter is noticed.
        EXPECT_TRUE(sameMat(matOf(*rig.output()), vantixOracle(ir, visual, c.alpha, c.size)));
        // With alpha 0, or a visual image that equals its own blur, the added term is zero. The
        // output is then the IR image with its luma held to 16..235, whatever the kernel, so the
        // oracle may run with fixed arguments.
        if (c.alpha == 0.0f || c.flat) {
            EXPECT_TRUE(sameMat(matOf(*rig.output()), vantixOracle(ir, visual, 0.0f, 5)));
        }
    }
}

// The per-pixel rule on one pixel of a flat-blurred visual: v − b is the difference set.
TEST(CPUVantixFusion, PerPixelRuleLimitsTheDifferenceTruncatesAndClampsTheLuma) {
    struct Case {
        int irLuma;
        int difference;
        float alpha;
        int expected;
    };
    // The last three: a product beyond the int range saturates to the luma's bound instead of
    // converting out of range, and a NaN alpha adds nothing.
    Case const cases[] = {{100, 40, 2.0f, 180},   {100, 200, 2.0f, 235},  {60, 200, 1.0f, 187},
                          {100, -3, 1.5f, 96},    {20, -100, 1.0f, 16},   {100, 0, 9.0f, 100},
                          {100, 200, 1e30f, 235}, {100, -100, 1e30f, 16}, {100, 200, std::nanf(""), 100}};
    for (auto const& c : cases) {
        SCOPED_TRACE(std::to_string(c.irLuma) + " " + std::to_string(c.difference) + " " + std::to_string(c.alpha));
        // A 1 x 1 image: the blur of one pixel is the pixel itself, so the fusion is run on the
        // kernel forms directly with a chosen blurred value.
        CPUBuffer ir = bufferOf(cv::Mat(1, 1, CV_8UC3, cv::Scalar(c.irLuma, 11, 22)));
        // The base of 28 keeps both pixels within a byte while their difference stays exact. For
        // 200 the visual value is 228 and the blurred one 28; for −100 the sum −72 is raised to 0
        // and the blurred value becomes 100.
        CPUBuffer visual = bufferOf(cv::Mat(1, 1, CV_8UC3, cv::Scalar(std::clamp(28 + c.difference, 0, 255) , 0, 0)));
        int const blurredValue = std::clamp(28 + c.difference, 0, 255) - c.difference;
        CPUBuffer blurred = bufferOf(cv::Mat(1, 1, CV_8UC3, cv::Scalar(blurredValue, 0, 0)));
        CPUBuffer out(1, 1, PixelType::u8c3);
        // The blurred image comes before the visual one. Both have the same type, so swapping them
        // would compile and only turn the sign of the difference.
        parallelFor<ParallelVantixYCbCrColorization>(1, ir, blurred, visual, c.alpha, out);
        // The chroma values 11 and 22 are compared too, which shows that the fusion touches
        // nothing but the luma.
        EXPECT_EQ(matOf(out).at<cv::Vec3b>(0, 0), cv::Vec3b(static_cast<std::uint8_t>(c.expected), 11, 22));
    }
}

TEST(CPUVantixFusion, SerialFormsWrapTheDifferenceAndTruncateAlpha) {
    CPUBuffer const ir = bufferOf(cv::Mat(1, 3, CV_8UC3, cv::Scalar(100, 5, 6)));
    cv::Mat visualBytes = (cv::Mat_<std::uint8_t>(1, 3) << 240, 10, 50);
    cv::Mat blurredBytes = (cv::Mat_<std::uint8_t>(1, 3) << 10, 240, 47);
    CPUBuffer out(3, 1, PixelType::u8c3);
    // The serial form follows another rule than the parallel one: the difference wraps as a signed
    // byte instead of being limited, and alpha 2.9 is cut to the whole weight 2. Limiting 230 to
    // 127 would have sent the first pixel to 235 and not to 48.
    CPUVantixFusionFilter::vantix8uC1(ir, bufferOf(blurredBytes), bufferOf(visualBytes), out, 2.9f);
    // 230 wraps to −26 and 10 − 240 to 26; the weight is 2.
    EXPECT_EQ(matOf(out).at<cv::Vec3b>(0, 0), cv::Vec3b(48, 5, 6));
    EXPECT_EQ(matOf(out).at<cv::Vec3b>(0, 1), cv::Vec3b(152, 5, 6));
    EXPECT_EQ(matOf(out).at<cv::Vec3b>(0, 2), cv::Vec3b(106, 5, 6));
    cv::Mat visual3, blurred3;
    // GRAY2BGR repeats the grey value in all three channels, so the three-channel form sees the
    // same first channel and must give the same image as the one-channel form.
    cv::cvtColor(visualBytes, visual3, cv::COLOR_GRAY2BGR);
    cv::cvtColor(blurredBytes, blurred3, cv::COLOR_GRAY2BGR);
    CPUBuffer out3(3, 1, PixelType::u8c3);
    CPUVantixFusionFilter::vantix8uC3(ir, bufferOf(blurred3), bufferOf(visual3), out3, 2.9f);
    EXPECT_TRUE(sameMat(matOf(out3), matOf(out)));

    // An alpha beyond the int range gives the weight the range's end; NaN gives 0.
    struct Case {
        float alpha;
        std::uint8_t lumas[3];
    };
    // The wrapped differences are −26, 26 and 3. Under a huge weight only their sign counts, so
    // the lumas land on 16, 235 and 235, and the other way round for a negative alpha. With weight
    // 0 the luma stays 100.
    Case const cases[] = {{1e30f, {16, 235, 235}}, {-1e30f, {235, 16, 16}}, {std::nanf(""), {100, 100, 100}}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.alpha);
        CPUVantixFusionFilter::vantix8uC1(ir, bufferOf(blurredBytes), bufferOf(visualBytes), out, c.alpha);
        for (int x = 0; x < 3; ++x) EXPECT_EQ(matOf(out).at<cv::Vec3b>(0, x), cv::Vec3b(c.lumas[x], 5, 6)) << x;
    }
}

TEST(CPUVantixFusion, UpdateWithoutABufferIsRefusedAndDeliversNothing) {
    ColorRig<CPUVantixFusionFilter> rig("VantixFusionFilter");
    CPUBuffer const ir = bufferOf(randomMat(4, 6, CV_8UC3, 61), 1, ColorSpaceType::ycbcrJfif);
    CPUBuffer const visual = bufferOf(randomMat(4, 6, CV_8UC3, 62), 1);
    // On the pins a missing image would just be waited for; the direct call has nothing to wait
    // for and must refuse. Each of the two pointers is null once, and each refusal must leave one
    // line.
    auto const lines = test::linesLoggedBy([&] {
        EXPECT_EQ(rig.filter->update(nullptr, &visual).code, make_error_code(errc::inputBufferNull));
        EXPECT_EQ(rig.filter->update(&ir, nullptr).code, make_error_code(errc::inputBufferNull));
    });
    EXPECT_EQ(lines.size(), 2u);
    EXPECT_EQ(rig.output(), nullptr);
    // The same two buffers, now passed together, must be fused, so the refused calls have not left
    // the filter unusable.
    ASSERT_TRUE(isSuccess(rig.filter->update(&ir, &visual)));
    EXPECT_NE(rig.output(), nullptr);
}

TEST(CPUVantixFusion, BringsBothImagesToOneSizeBothWays) {
    struct Case {
        char const* name;
        bool useVisualDimensions;
        int visualType;
        cv::Size output;
    };
    // The IR image is 32 wide and 24 high, the visual one 64 by 48. cv::Size takes the width
    // first, whereas randomMat below takes the rows first.
    Case const cases[] = {
        {"IR resized up to the visual size", true, CV_8UC3, {64, 48}},
        {"visual resized down to the IR size", false, CV_8UC3, {32, 24}},
        {"a one-channel visual resized down", false, CV_8UC1, {32, 24}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ColorRig<CPUVantixFusionFilter> rig("VantixFusionFilter");
        rig.filter->setUseVisualDimensions(c.useVisualDimensions);
        cv::Mat const ir = randomMat(24, 32, CV_8UC3, 43);
        cv::Mat const visual = randomMat(48, 64, c.visualType, 44);
        CPUBuffer const irBuffer = bufferOf(ir, 7, ColorSpaceType::ycbcrJfif);
        ASSERT_TRUE(isSuccess(rig.send("input IR", irBuffer)));
        ASSERT_TRUE(isSuccess(rig.send("input Visual", bufferOf(visual))));
        ASSERT_NE(rig.output(), nullptr);
        EXPECT_EQ(rig.output()->width, c.output.width);
        EXPECT_EQ(rig.output()->height, c.output.height);
        // The index 7 was given to the IR buffer, so the output follows the IR frame even when its
        // size comes from the visual image.
        EXPECT_EQ(rig.output()->getFrameIndex(), 7u);
        cv::Mat fittedIr = ir;
        cv::Mat fittedVisual = visual;
        if (c.useVisualDimensions) {
            cv::resize(ir, fittedIr, visual.size(), 0, 0, cv::INTER_CUBIC);
        } else {
            cv::resize(visual, fittedVisual, ir.size(), 0, 0, cv::INTER_CUBIC);
        }
        // Neither alpha nor the kernel was set, so 2 and 5 x 5 are the values a new filter must
        // start with. The oracle blurs the already fitted visual image, so the order is to resize
        // first and blur afterwards.
        EXPECT_TRUE(sameMat(matOf(*rig.output()), vantixOracle(fittedIr, fittedVisual, 2.0f, 5)));
    }
}

// The skip rule of the fusions: an unchanged set of inputs is delivered again without being
// fused; a changed parameter or a new frame on one pin fuses again.
TEST(CPUFusionSkipRule, AnUnchangedSetIsDeliveredAgainUntilAParameterOrAFrameChanges) {
    cv::Mat const ir16 = randomMat(12, 16, CV_16UC1, 51);
    cv::Mat const ir8 = randomMat(12, 16, CV_8UC3, 52);
    cv::Mat const visual = randomMat(12, 16, CV_8UC3, 53);
    ShiftedColorLut const lut(4);
    {
        SCOPED_TRACE("picture in picture");
        ColorRig<CPUPipFusionFilter> rig("PipFusionFilter");
        rig.filter->setRoi(2, 2, 9, 9);
        CPUBuffer const irBuffer = bufferOf(ir16, 1);
        CPUBuffer const visualBuffer = bufferOf(visual, 1);
        // An ASSERT that fails in here leaves only the lambda, not the test, and the lambda has to
        // return void for the macro to compile.
        auto const sendAll = [&] {
            ASSERT_TRUE(isSuccess(rig.send("input LUT", lut)));
            ASSERT_TRUE(isSuccess(rig.send("input IR", irBuffer)));
            ASSERT_TRUE(isSuccess(rig.send("input Visual", visualBuffer)));
        };
        sendAll();
        ASSERT_NE(rig.output(), nullptr);
        // The clone keeps the first fusion's pixels apart from whatever buffer later fusions
        // write, so that the comparison at the end is between two different results.
        cv::Mat const first = matOf(*rig.output()).clone();
        FrameId const stamped = rig.output()->getFrameId();
        sendAll();
        EXPECT_EQ(rig.output()->getFrameId(), stamped) << "not fused again";
        // The new corners cover the whole 16 x 12 image instead of the 8 x 8 pixels before, so a
        // second fusion must show in the pixels as well as in the frame id.
        rig.filter->setRoi(0, 0, 15, 11);
        sendAll();
        EXPECT_NE(rig.output()->getFrameId(), stamped) << "a changed region fuses again";
        EXPECT_FALSE(sameMat(matOf(*rig.output()), first));
    }
    {
        SCOPED_TRACE("Vantix");
        ColorRig<CPUVantixFusionFilter> rig("VantixFusionFilter");
        CPUBuffer const irBuffer = bufferOf(ir8, 1, ColorSpaceType::ycbcrJfif);
        // Unlike the IR buffer this one is not const, because its time stamp is renewed further
        // down.
        CPUBuffer visualBuffer = bufferOf(visual, 1);
        auto const sendPair = [&] {
            ASSERT_TRUE(isSuccess(rig.send("input IR", irBuffer)));
            ASSERT_TRUE(isSuccess(rig.send("input Visual", visualBuffer)));
        };
        sendPair();
        ASSERT_NE(rig.output(), nullptr);
        FrameId const stamped = rig.output()->getFrameId();
        sendPair();
        EXPECT_EQ(rig.output()->getFrameId(), stamped) << "not fused again";
        // Alpha goes from its default to 0 while both frames stay the same, so a new frame id can
        // come only from the changed parameter.
        rig.filter->setAlpha(0.0f);
        sendPair();
        FrameId const again = rig.output()->getFrameId();
        EXPECT_NE(again, stamped) << "a changed alpha fuses again";
        EXPECT_TRUE(sameMat(matOf(*rig.output()), vantixOracle(ir8, visual, 0.0f, 5)));
        // The pixels are left as they are and only the stamp is renewed. The fusion that must
        // follow shows that the skip rule goes by the identity of the frames and not by their
        // contents.
        visualBuffer.updateTimeStamp();
        sendPair();
        EXPECT_NE(rig.output()->getFrameId(), again) << "a new visual frame fuses again";
    }
}

TEST(CPUVantixFusion, RefusesARawSignalAsIr) {
    ColorRig<CPUVantixFusionFilter> rig("VantixFusionFilter");
    auto const lines = test::linesLoggedBy([&] {
        // This fusion adds detail to the luma of an IR image that is already coloured, so a 16-bit
        // signal is of no use to it. The pin refuses it at once, without waiting for a visual
        // image.
        EXPECT_EQ(rig.send("input IR", bufferOf(randomMat(4, 4, CV_16UC1, 1))).code, make_error_code(errc::invalidInput));
    });
    EXPECT_EQ(lines.size(), 1u);
}

// update of a fusion filter called directly, past the pins that check the pixel types: the
// LUT is passed to the fusions that read one.
FilterResult updateDirectly(CPUFilter& filter, CPUBuffer const& ir, CPUBuffer const& visual, ColorLut const& lut) {
    // The update overloads differ between the fusions and are not reachable through the base type,
    // so the concrete type is looked up here. A new fusion needs a line of its own; without one
    // the call ends in the test failure below.
    if (auto* f = dynamic_cast<CPUThermalFusionFilter*>(&filter)) return f->update(&ir, &lut, &visual);
    if (auto* f = dynamic_cast<CPUPipFusionFilter*>(&filter)) return f->update(&ir, &lut, &visual);
    if (auto* f = dynamic_cast<CPUVantixFusionFilter*>(&filter)) return f->update(&ir, &visual);
    if (auto* f = dynamic_cast<CPUBlendingFusionFilter*>(&filter)) return f->update(&ir, &visual);
    ADD_FAILURE() << "no fusion filter";
    return {};
}

// A buffer of a pixel type the fusion cannot read, handed to update directly, is refused as on
// the pins (errc 2, logged, nothing delivered) instead of being read as the type it is not; a
// readable set then fuses.
TEST(CPUFusionFilters, UpdateRefusesAPixelTypeItCannotRead) {
    struct Case {
        char const* key;
        int irType;
        int visualType;
        int readableIr;
        int readableVisual;
    };
    // In each row just one of the two images has an unreadable type, so the refusal can be put
    // down to that one. The readable pair shows what the same filter does take, such as a
    // one-channel visual image for the Vantix fusion.
    Case const cases[] = {
        {"ThermalFusionFilter", CV_8UC1, CV_8UC3, CV_16UC1, CV_8UC3},
        {"ThermalFusionFilter", CV_16UC1, CV_8UC1, CV_16UC1, CV_8UC3},
        {"PipFusionFilter", CV_8UC1, CV_8UC3, CV_16UC1, CV_8UC3},
        {"PipFusionFilter", CV_16UC1, CV_8UC1, CV_16UC1, CV_8UC3},
        {"VantixFusionFilter", CV_16UC1, CV_8UC3, CV_8UC3, CV_8UC1},
        {"VantixFusionFilter", CV_8UC3, CV_8UC4, CV_8UC3, CV_8UC3},
        {"BlendingFusionFilter", CV_8UC1, CV_8UC3, CV_8UC3, CV_8UC3},
        {"BlendingFusionFilter", CV_8UC3, CV_8UC4, CV_8UC3, CV_8UC3},
    };
    ShiftedColorLut const lut(4);
    for (auto const& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.key << ": IR type " << c.irType << ", visual type " << c.visualType);
        ColorRig<CPUFilter> rig(c.key);
        ASSERT_TRUE(rig.filter);
        // The region is stretched over the whole 16 x 12 image, so that the picture-in-picture
        // fusion works on all IR pixels and not just on the single one of its default.
        if (auto* pip = dynamic_cast<CPUPipFusionFilter*>(rig.filter.get())) pip->setRoi(0, 0, 15, 11);
        CPUBuffer const ir = bufferOf(randomMat(12, 16, c.irType, 81), 2);
        CPUBuffer const visual = bufferOf(randomMat(12, 16, c.visualType, 82), 2);
        FilterResult result;
        // The result is assigned inside the lambda because linesLoggedBy hands back the log lines,
        // and both are checked afterwards.
        auto const lines = test::linesLoggedBy([&] { result = updateDirectly(*rig.filter, ir, visual, lut); });
        EXPECT_EQ(result.code, make_error_code(errc::invalidInput));
        EXPECT_EQ(lines, std::vector<test::LogLine>{test::error(std::string("Filter \"") + rig.filter->getName() +
                                                                "\" failed: Invalid input")});
        EXPECT_EQ(rig.output(), nullptr) << "nothing delivered";

        CPUBuffer const readableIr = bufferOf(randomMat(12, 16, c.readableIr, 83), 3);
        CPUBuffer const readableVisual = bufferOf(randomMat(12, 16, c.readableVisual, 84), 3);
        // The same filter object is used again, so this also shows that a refused type does not
        // stop the next set from being fused.
        EXPECT_TRUE(isSuccess(updateDirectly(*rig.filter, readableIr, readableVisual, lut)));
        EXPECT_NE(rig.output(), nullptr);
    }
}

}  // namespace
}  // namespace quarn::filterChain
