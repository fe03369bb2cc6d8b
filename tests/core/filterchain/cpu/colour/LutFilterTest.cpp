// The LUT filter: its temperature-linear fill against lut_fill.py, and the filter end to end
// with frames of the alpha format and the CPU gain control.

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/FilterFactory.h"
#include "core/filterchain/ParametersObject.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/colour/CPUAgcFilter.h"
#include "core/filterchain/cpu/colour/CPULutFilter.h"
#include "core/filterchain/cpu/utility/CPUFakeSinkFilter.h"
#include "core/formats/BasicData.h"
#include "core/formats/Format.h"
#include "core/formats/FormatFactory.h"
#include "core/formats/Frame.h"
#include "core/formats/Palettedata.h"
#include "core/formats/Pixeldata.h"
#include "core/image/palettes/Palette.h"
#include "tests/core/filterchain/cpu/CPUFilterFixtures.h"
#include "tests/support/ThrownMessage.h"

namespace quarn::filterChain {
namespace {

using test::makeCpuFilter;

// The casts keep the low byte: slot 7 gives 50, 93 and 206, while slot 40 gives 281, 522 and 1163,
// stored as 25, 10 and 139. The factors are odd, so a channel repeats only after 256 slots and
// neighbouring slots always differ, which makes a ramp that is off by one colour visible.
formats::Palettedata::TableEntry lutFillPaletteEntry(int slot) {
    return {{static_cast<std::uint8_t>(slot * 7 + 1), static_cast<std::uint8_t>(slot * 13 + 2),
             static_cast<std::uint8_t>(slot * 29 + 3)}};
}

// Digests printed by lut_fill.py (beside this file) for the same cases.
TEST(LutTemperatureLinearFill, MatchesTheOracleAtEveryBoundary) {
    // low and high are the limits, min and max the scale asked for, and limitedMin and limitedMax
    // the scale after it has been cut to the limits. shift says how many low bits of a signal the
    // table drops.
    struct Case {
        int colours, shift, low, high, min, max;
        LinearFillOutcome outcome;
        int limitedMin, limitedMax;
        std::uint32_t digest;
    };
    // A scale that crosses the limits is cut: 0 to 65535 within 5000 to 50000 becomes 5000 to
    // 50000, and limits beyond 16 bits count as 0 and 65535. A scale of 1000 to 20000 wholly below
    // limits of 30000 to 60000 is reported as allOver, one wholly above the limits as allUnder. A
    // scale of a single signal, 25000 to 25000, is valid.
    Case const cases[] = {
        {224, 0, 1000, 60000, 20000, 30000, LinearFillOutcome::scale, 20000, 30000, 0x52719805},
        {224, 4, 1000, 60000, 20000, 30000, LinearFillOutcome::scale, 20000, 30000, 0x1EE37879},
        {224, 0, 1000, 60000, 25000, 25000, LinearFillOutcome::scale, 25000, 25000, 0x410412E5},
        {224, 0, 30000, 60000, 1000, 20000, LinearFillOutcome::allOver, 1000, 20000, 0xE138F4AA},
        {224, 0, 1000, 20000, 30000, 40000, LinearFillOutcome::allUnder, 30000, 40000, 0xB2C9B58E},
        {10, 0, 5000, 50000, 0, 65535, LinearFillOutcome::scale, 5000, 50000, 0xF23D1D69},
        {1, 0, 0, 65535, 0, 65535, LinearFillOutcome::scale, 0, 65535, 0x663A35D7},
        {224, 0, -100, 70000, -5, 80000, LinearFillOutcome::scale, 0, 65535, 0xB93FBC70},
        {37, 8, 0, 0, 0, 0, LinearFillOutcome::scale, 0, 0, 0x0CE66E3F},
        {224, 0, 1000, 60000, 1001, 59999, LinearFillOutcome::scale, 1001, 59999, 0x24BC4A65},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::to_string(c.colours) + " colours, shift " + std::to_string(c.shift) + ", scale " +
                     std::to_string(c.min) + " .. " + std::to_string(c.max));
        std::vector<formats::Palettedata::TableEntry> palette;
        // Seven slots come before the ramp's colours, so 224 colours need 231 slots and the ramp
        // uses slots 7 to 230, both included.
        for (int slot = 0; slot < c.colours + 7; ++slot) palette.push_back(lutFillPaletteEntry(slot));
        // One entry for each group of 2^shift signals: 65536 entries at shift 0, 4096 at shift 4
        // and 256 at shift 8. The entries start from one value, so an entry the fill leaves out
        // still gives the same digest in each run.
        std::vector<ColorLut::Color> table(static_cast<std::size_t>((65535 >> c.shift) + 1), ColorLut::Color{});
        // Copies, because the fill takes the scale by reference and writes the limited values
        // back.
        int min = c.min;
        int max = c.max;
        LinearFillOutcome const outcome = fillTemperatureLinear({table.data(), table.size()}, c.shift, palette.data(),
                                                                7, c.colours + 6, c.low, c.high, min, max);
        EXPECT_EQ(outcome, c.outcome);
        // The limited scale is compared only for this outcome; for the other two the test makes no
        // statement about it.
        if (outcome == LinearFillOutcome::scale) {
            EXPECT_EQ(min, c.limitedMin);
            EXPECT_EQ(max, c.limitedMax);
        }
        EXPECT_EQ(test::crcOfBytes(table.data(), table.size() * 3), c.digest);
    }
}

// The ramp is written one fill per colour; each must end exactly where the single-precision
// position of a write per signal moves on to the next colour.
TEST(LutTemperatureLinearFill, RampRunsEndWhereAWritePerSignalChangesColour) {
    struct Ramp {
        int min, max;
    };
    // With 224 colours, 1000 to 1224 gives exactly one signal per colour and 1000 to 1223 slightly
    // less, so that a colour can be skipped. The scale 0 to 1 has far fewer signals than colours,
    // and 0 to 65535 leaves nothing outside the ramp. Each maximum lies above its minimum, which
    // the division below relies on.
    Ramp const ramps[] = {{0, 1}, {100, 101}, {1000, 1223}, {1000, 1224}, {20000, 20447}, {7, 65528}, {0, 65535}, {0, 50}, {1000, 1058},
                          {31000, 31099}};
    for (int colours : {1, 2, 37, 224, 256}) {
        std::vector<formats::Palettedata::TableEntry> palette;
        for (int slot = 0; slot < colours + 7; ++slot) palette.push_back(lutFillPaletteEntry(slot));
        int const start = 7;
        int const end = colours + 6;
        for (auto const& ramp : ramps) {
            for (int shift : {0, 3}) {
                SCOPED_TRACE(std::to_string(colours) + " colours, shift " + std::to_string(shift) + ", scale " +
                             std::to_string(ramp.min) + " .. " + std::to_string(ramp.max));
                std::size_t const entries = static_cast<std::size_t>((65535 >> shift) + 1);
                std::vector<ColorLut::Color> table(entries, ColorLut::Color{});
                int min = ramp.min;
                int max = ramp.max;
                // The widest limits, so the fill does not cut the scale and the expected table can
                // be built from the ramp's own ends.
                ASSERT_EQ(fillTemperatureLinear({table.data(), table.size()}, shift, palette.data(), start, end, 0,
                                                65535, min, max),
                          LinearFillOutcome::scale);

                std::vector<ColorLut::Color> expected(entries, ColorLut::Color{});
                // At shift 3 eight neighbouring signals share an entry and the last write wins.
                // The order of the calls below is therefore part of the expected result.
                auto const put = [&](int j, formats::Palettedata::TableEntry const& c) {
                    expected[static_cast<std::size_t>(j >> shift)] = ColorLut::Color{c[0], c[1], c[2]};
                };
                // Under and over limits (0 and 65535), then below and above the scale.
                put(0, palette[0]);
                put(65535, palette[3]);
                // Both loops stop short of 0 and 65535, which have just been written. The ramp
                // comes last and may replace those two: for 0 to 65535 it covers both.
                for (int j = 1; j < ramp.min; ++j) put(j, palette[1]);
                for (int j = ramp.max + 1; j < 65535; ++j) put(j, palette[2]);
                float const step = static_cast<float>(ramp.max - ramp.min) / static_cast<float>(end + 1 - start);
                // Multiplying by the reciprocal and dividing by the step can round differently in
                // single precision and so move a colour's edge by one signal. Keep the computation
                // in this form and in float.
                float const f = 1.0f / step;
                for (int j = ramp.min; j <= ramp.max; ++j) {
                    float const position = f * static_cast<float>(j - ramp.min);
                    // For 1000 to 1224 and 224 colours the step is 1: signal 1005 has position 5
                    // and takes slot 12. Signal 1224 has position 224, past the last index 223,
                    // and is held at slot 230.
                    int const k = position >= static_cast<float>(end - start) ? end - start : static_cast<int>(position);
                    put(j, palette[start + k]);
                }
                for (std::size_t e = 0; e < entries; ++e) {
                    if (expected[e] != table[e]) {
                        // Reports the first difference only; a shifted ramp could otherwise
                        // produce thousands of failures for one combination.
                        ADD_FAILURE() << "entry " << e << " differs";
                        break;
                    }
                }
            }
        }
    }
}

TEST(CPULutFilter, RefusesToBeBuiltWithoutACpuGainControl) {
    // The constructor is expected to throw only when no gain control for the CPU can be had from
    // the factory. Where one is registered, that state cannot be reached and the test is skipped.
    if (FilterFactory::instance().getSupportedDeviceTypes("AgcFilter").contains(DeviceType::cpu)) {
        GTEST_SKIP() << "a CPU gain control is registered in this process";
    }
    EXPECT_EQ(quarn::testing::thrownMessage<std::logic_error>([] { CPULutFilter filter; }), "LutFilter internal error");
}

// Feeds a frame of the default format into the LUT filter and catches its three outputs, the
// table, the scale and the scale's parameters, each in a sink of its own. Tests change the frame
// or the filter's parameters, call run and then read the sinks.
class LutFilterRun : public ::testing::Test {
protected:
    void SetUp() override {
        format = formats::FormatFactory::instance().createDefault();
        // The call returns an error code, so false means success.
        ASSERT_FALSE(format->loadNOP(Size{32, 24}, {}));
        frame = format->getFrame();
        ASSERT_NE(frame, nullptr);
        lut = makeCpuFilter<CPULutFilter>("LutFilter");
        ASSERT_TRUE(lut);
        for (auto* sink : {&lutSink, &scaleSink, &paramsSink}) {
            *sink = makeCpuFilter<CPUFakeSinkFilter>("FakeSinkFilter");
            (*sink)->setInline(true);
        }
        ASSERT_TRUE(lut->getOutputPin()->connect(*lutSink->getInputPin()));
        ASSERT_TRUE(lut->getOutputScalePin()->connect(*scaleSink->getInputPin()));
        ASSERT_TRUE(lut->getOutputScaleParamsPin()->connect(*paramsSink->getInputPin()));
    }

    FilterResult run() { return lut->getInputPin()->receive(*frame); }
    // Null when nothing was delivered this way or when it is no ColorLut. The tests of
    // gain-control mode read getInlineData instead, since that mode delivers its table inline.
    ColorLut const* deliveredLut() const { return dynamic_cast<ColorLut const*>(lutSink->getData()); }

    std::unique_ptr<formats::Format> format;
    // Belongs to the format and is not freed here; it has to be fetched again whenever the format
    // is replaced.
    formats::Frame* frame = nullptr;
    std::unique_ptr<CPULutFilter, FilterRelease> lut;
    std::unique_ptr<CPUFakeSinkFilter, FilterRelease> lutSink, scaleSink, paramsSink;
};

// Uses the table's frame id as the sign of a rebuild: it must stay for the same frame and change
// after new pixels and after a new colour distribution.
TEST_F(LutFilterRun, RebuildsOnlyWhenTheFrameOrItsPresentationChanges) {
    frame->getBasicData()->setColorization(ColorDistribution::temperatureLinear);
    // Read back first, so that a distribution the frame did not take over fails here and not as a
    // puzzling result further down.
    ASSERT_EQ(frame->getBasicData()->getColorization(), ColorDistribution::temperatureLinear);
    ASSERT_TRUE(isSuccess(run()));
    ColorLut const* first = deliveredLut();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->getColorSpace(), ColorSpaceType::ycbcrJfif);
    // Kept as a value, because a rebuild may reuse the same object and the pointer alone would not
    // show it.
    FrameId const built = first->getFrameId();
    EXPECT_FALSE(lut->isDirty());

    auto const* scale = dynamic_cast<CPUBuffer const*>(scaleSink->getData());
    ASSERT_NE(scale, nullptr);
    EXPECT_EQ(scale->width, 1);
    EXPECT_EQ(scale->height, 224);
    // The scale and its parameters carry the table's id, so a consumer can tell that the three
    // belong together.
    EXPECT_EQ(scale->getFrameId(), built);
    auto const* parameters = dynamic_cast<ParametersObject const*>(paramsSink->getData());
    ASSERT_NE(parameters, nullptr);
    EXPECT_NE(parameters->find("scaleMinSignal"), nullptr);
    EXPECT_NE(parameters->find("scaleMaxSignal"), nullptr);
    ASSERT_NE(parameters->find("scaleColorSlots"), nullptr);
    EXPECT_EQ(parameters->getFrameId(), built);

    SCOPED_TRACE("the same frame again");
    ASSERT_TRUE(isSuccess(run()));
    EXPECT_EQ(deliveredLut(), first);
    EXPECT_EQ(first->getFrameId(), built);
    EXPECT_EQ(scaleSink->getData(), scale);
    EXPECT_EQ(paramsSink->getData(), parameters);

    SCOPED_TRACE("new pixels");
    // Same size as the loaded frame, so the new pixels are the only change.
    CPUBuffer pixels(32, 24, PixelType::u16c1, Buffer::Flag::zeroFill);
    ASSERT_FALSE(frame->getPixeldata()->setPixelData(pixels));
    ASSERT_TRUE(isSuccess(run()));
    FrameId const rebuilt = deliveredLut()->getFrameId();
    EXPECT_NE(rebuilt, built);

    SCOPED_TRACE("a colour distribution change");
    frame->getBasicData()->setColorization(ColorDistribution::histogramEqualization);
    ASSERT_EQ(frame->getBasicData()->getColorization(), ColorDistribution::histogramEqualization);
    ASSERT_TRUE(isSuccess(run()));
    EXPECT_NE(deliveredLut()->getFrameId(), rebuilt);
}

TEST_F(LutFilterRun, GainControlModeForwardsTheGainControlsTableAndScale) {
    lut->setParameter(Parameter("useAGC", true));
    // Setting a parameter marks the filter dirty. In this mode a run does not clear the mark,
    // whereas the temperature-linear run in the test above does.
    EXPECT_TRUE(lut->isDirty());
    ASSERT_TRUE(isSuccess(run()));
    auto const* table = dynamic_cast<ColorLut*>(lutSink->getInlineData());
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->getConstLut().size(), 65536u) << "the gain control's own table";
    auto const* scale = dynamic_cast<CPUBuffer*>(scaleSink->getInlineData());
    ASSERT_NE(scale, nullptr);
    EXPECT_EQ(scale->height, 224);
    EXPECT_EQ(paramsSink->getData(), nullptr) << "the scale parameters receive nothing";
    EXPECT_TRUE(lut->isDirty()) << "gain-control mode leaves the bookkeeping alone";
}

// In gain-control mode every frame hands the gain control a new wrapping of the pixels (a
// buffer of its own time stamp), so the gain control builds its table for every frame, the
// same image delivered again included.
TEST_F(LutFilterRun, GainControlModeHandsEveryFrameToTheGainControl) {
    lut->setParameter(Parameter("useAGC", true));
    auto tableId = [&] {
        // EXPECT, because the lambda returns a value; the conditional then keeps a failed cast
        // from being dereferenced.
        auto const* table = dynamic_cast<ColorLut*>(lutSink->getInlineData());
        EXPECT_NE(table, nullptr);
        return table != nullptr ? table->getFrameId() : FrameId{};
    };
    ASSERT_TRUE(isSuccess(run()));
    FrameId const first = tableId();
    ASSERT_TRUE(isSuccess(run()));
    EXPECT_NE(tableId(), first) << "the same image again";
}

TEST_F(LutFilterRun, ForwardsParametersToTheGainControl) {
    // Counted on a separate gain control. The LUT filter puts its own useAGC at index 0 and the
    // gain control's parameters after it, so inner index 0 appears as 1.
    int const innerCount = makeCpuFilter<CPUAgcFilter>("AgcFilter")->getParameterCount();
    EXPECT_EQ(lut->getParameterCount(), innerCount + 1);
    EXPECT_STREQ(lut->getParameter(0).getName(), "useAGC");
    EXPECT_FALSE(lut->getParameter(0).getAsBoolean());
    EXPECT_STREQ(lut->getParameter(1).getName(), "useOldAGC");
    lut->setParameter(Parameter("numBins", 1024.0f));
    // Reading the value back by name shows that it reached the gain control, and the next check
    // that forwarding it does not switch the mode.
    EXPECT_EQ(lut->getParameter("numBins").getAsFloat(), 1024.0f);
    EXPECT_FALSE(lut->getParameter("useAGC").getAsBoolean());
}

TEST_F(LutFilterRun, RefusesAPaletteWithoutColoursWithAFilterCode) {
    struct Case {
        char const* name;
        ColorDistribution distribution;
        bool gainControl;
    };
    Case const cases[] = {
        {"temperature linear", ColorDistribution::temperatureLinear, false},
        {"histogram equalisation", ColorDistribution::histogramEqualization, false},
        {"gain control", ColorDistribution::temperatureLinear, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // googletest has already called this once. Each case needs a new frame and filter, since
        // the one before emptied the palette and set useAGC.
        SetUp();
        frame->getBasicData()->setColorization(c.distribution);
        lut->setParameter(Parameter("useAGC", c.gainControl));
        // A copy is emptied and then handed back through setPalette, so the frame gets the change
        // through its own setter.
        image::palettes::Palette palette = frame->getPalettedata()->getPalette();
        palette.paletteColors.clear();
        frame->getPalettedata()->setPalette(palette);
        FilterResult const result = run();
        EXPECT_EQ(result.code, make_error_code(errc::invalidInput)) << result.code.category().name();
        EXPECT_EQ(lutSink->getData(), nullptr);
        // Both ways of delivery are checked, because the gain-control case would deliver inline
        // and the others would not.
        EXPECT_EQ(lutSink->getInlineData(), nullptr);
    }
}

TEST_F(LutFilterRun, RefusesWhatIsNoFrame) {
    // A valid buffer that is no formats::Frame. The filter must answer with an error code and send
    // nothing on, not throw.
    CPUBuffer notAFrame(4, 4, PixelType::u16c1);
    EXPECT_EQ(lut->getInputPin()->receive(notAFrame).code, make_error_code(errc::invalidInput));
    EXPECT_EQ(lutSink->getData(), nullptr);
}

}  // namespace
}  // namespace quarn::filterChain
