/*
 * Exercises the gain control's interface through AgcDouble, a test double that supplies measured
 * values and logs the calls it gets, so results can be compared without real pixel work. Control
 * moves from setters and their dirty flags, through the pairing of an image with its frame on two
 * input pins, to the tone curve handed to the hooks. The later tests first read a frame with
 * retriveFormatPointers, because palette, scale and table work draws on the data objects
 * remembered there. Expected numbers derive from the default parameters, which the contract test
 * fixes in one table.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/ColorLut.h"
#include "core/filterchain/ConversionFilter.h"
#include "core/filterchain/FilterFactory.h"
#include "core/filterchain/FilterResult.h"
#include "core/filterchain/ParametersObject.h"
#include "core/filterchain/Pipeline.h"
#include "core/filterchain/interfaces/colour/AgcFilter.h"
#include "core/filterchain/interfaces/colour/AgcFilterBase.h"
#include "core/formats/BasicData.h"
#include "core/formats/Format.h"
#include "core/formats/FormatFactory.h"
#include "core/formats/Frame.h"
#include "core/formats/Isotherms.h"
#include "core/formats/Palettedata.h"
#include "core/imageprocessing/ColorSpaceConverter.h"
#include "legacy/platform/ColorSpace.h"
#include "tests/core/filterchain/interfaces/AgcDouble.h"
#include "tests/core/filterchain/interfaces/FrameStandIns.h"
#include "tests/support/FormatlessFactory.h"
#include "tests/support/InterfaceContract.h"
#include "tests/support/ThrownMessage.h"

namespace quarn::filterChain {
namespace {

using test::AgcDouble;
using AgcMode = AgcFilter::AgcMode;
using AgcPtr = std::unique_ptr<AgcDouble, FilterRelease>;

constexpr auto agcCuda = DeviceType::gpuCuda;

// Gives each test its own double, held by a pointer that lets go of it through FilterRelease
// instead of a plain delete.
AgcPtr makeAgc() { return AgcPtr(new AgcDouble()); }

// Pins down the public surface: pin names with their devices, pixel types and data types, then
// each parameter's name, default and a second, different value. Renaming a parameter or moving a
// default must be matched here, and other tests in this file compute their expectations from these
// same defaults.
TEST(AgcFilterInterface, MeetsItsContract) {
    using test::enumValue;
    using test::input;
    using test::output;
    using test::WhileInactive;
    // Registered ahead of the check because checkInterfaceContract is given the interface type and
    // the expectations, but no instance to work on.
    test::registerInterfaceDouble<AgcFilter>([]() -> Filter* { return new AgcDouble(); });
    // Template for the four parameters that choose the gain mode: useOldAGC, useDDE, useEntropy
    // and agcMode. Its last field is set to true, which the plain three-value rows in the table
    // leave at its default.
    test::ParameterContract const resetting{"", {}, {}, test::SetterRule::marksDirty, true};
    // Copies the template before filling in name and values, so one row cannot leak into the next.
    auto resets = [&](std::string name, ParameterValue value, ParameterValue other) {
        test::ParameterContract contract = resetting;
        contract.name = std::move(name);
        contract.defaultValue = std::move(value);
        contract.otherValue = std::move(other);
        return contract;
    };
    // Some defaults depend on each other. A binWidth of 16 is 65536 / 4096 bins, lastBin equals
    // numBins, and drOut equals maxDrOut because detailHeadroom starts at 0. Changing one of them
    // alone would put the table at odds with the setter tests below.
    test::checkInterfaceContract<AgcFilter>({
        "AgcFilter",
        "A filter that creates a LUT from IR pixels",
        {input("input", WhileInactive::update, agcCuda, {PixelType::u16c1, PixelType::f32c1}),
         input("input Frame", WhileInactive::update, {}, {}, DataType::frameObject),
         output("output LUT", {}, {}, DataType::colorLut),
         output("output IR", agcCuda, {PixelType::u16c1, PixelType::u8c3}),
         output("output Scale", DeviceType::cpu, {PixelType::u8c3, PixelType::u8c4}, DataType::visual),
         output("output ScaleParams", {}, {}, DataType::parameters)},
        {resets("useOldAGC", false, true),
         {"numBins", 4096.0f, 1024.0f},
         {"binWidth", 16.0f, 64.0f},
         {"binDepth", 65535.0f, 4095.0f},
         {"detailHeadroom", 0.0f, 10.0f},
         {"maxDrOut", 224.0f, 200.0f},
         {"drOut", 224.0f, 204.0f},
         {"maxGain", 0.25f, 0.5f},
         {"percentPerBin", 3.0f, 5.0f},
         {"linearPercent", 40.0f, 30.0f},
         {"df", 0.85f, 0.5f},
         {"histSum", 0.0f, 100.0f},
         {"gamma", 0.92f, 1.5f},
         {"outlierPercent", 0.5f, 1.0f},
         {"firstBin", 1.0f, 10.0f},
         {"lastBin", 4096.0f, 1000.0f},
         {"saturationLev", 65535.0f, 4000.0f},
         {"isStreaming", true, false},
         {"useEntireSpan", false, true},
         resets("useDDE", false, true),
         {"d2br", 1.05f, 2.0f},
         {"useMultiFrameHistogram", false, true},
         {"frameDepth", 10, 5},
         {"createLUT", true, false},
         {"smoothingFactor", 1500.0f, 1000.0f},
         {"roiX", 0, 1},
         {"roiY", 0, 2},
         {"roiWidth", 0, 3},
         {"roiHeight", 0, 4},
         {"guidedFilterDownscaleFactor", 1.0f, 2.0f},
         resets("useEntropy", false, true),
         {"outputColorSpace", enumValue(ColorSpaceType::ycbcrJfif), enumValue(ColorSpaceType::rgb)},
         resets("agcMode", enumValue(AgcMode::histogram), enumValue(AgcMode::linear))},
    });
}

TEST(AgcFilterInterface, DefaultRecordAndFreshStateMatchTheFilter) {
    auto const data = AgcFilter::createDefaultAgcData();
    auto agc = makeAgc();
    // A reference to the record the filter itself holds, so the comparisons below tie the static
    // default record to what a new filter really starts with.
    AgcData const& held = *agc->getAgcCntr();
    EXPECT_EQ(data->reserved11, 1.0f);
    EXPECT_EQ(data->reserved19, 0.0f);
    EXPECT_EQ(data->smoothingFactor, held.smoothingFactor);
    EXPECT_EQ(data->lastBin, held.lastBin);
    EXPECT_EQ(agc->getScaleMin(), 0);
    EXPECT_EQ(agc->getScaleMax(), 65535);
    EXPECT_EQ(agc->getMinSpan(), 6);
    EXPECT_EQ(agc->getLinearMax(), 65535);
    EXPECT_FALSE(agc->isInitialized());
    // The snapshot, palette, isotherm and scale flags start raised, so a new filter counts this
    // work as outstanding. Tests that want to see a flag being raised must lower it first.
    EXPECT_TRUE(agc->takeLUTSnapshot());
    EXPECT_TRUE(agc->isPaletteDirty());
    EXPECT_TRUE(agc->isIsothermDirty());
    EXPECT_TRUE(agc->isScalePending());
    EXPECT_FALSE(agc->getUseRoi());
    EXPECT_TRUE(agc->getOutputLutPin()->isActive());
    // The parameter set starts empty; createScale is what puts the three scale entries into it.
    EXPECT_EQ(agc->getScaleParameters().getParameters().size(), 0u);
}

// One setter's effects, from a new filter whose dirty flag is cleared after `prepare`.
struct AgcSetterCase {
    char const* what;
    // Brings the filter into the starting state. Only the dirty flag and the log of resets are
    // cleared afterwards; other state set here, such as the initialized flag or the mode, is still
    // there when act runs.
    std::function<void(AgcDouble&)> prepare;
    std::function<void(AgcDouble&)> act;
    // The dirty flag expected after act alone.
    bool dirty;
    // Number of resets act must cause. Each has to find the dirty flag already raised, so the
    // setter must mark the filter dirty before it resets.
    int resets;
    std::function<void(AgcDouble&)> check;
};

TEST(AgcFilterBaseSetters, HaveTheirSideEffects) {
    auto none = [](AgcDouble&) {};
    // Builds a check for the LUT pin. The wanted state is captured by value because the returned
    // function outlives this call.
    auto lutPinActive = [](bool active) {
        return [active](AgcDouble& agc) { EXPECT_EQ(agc.getOutputLutPin()->isActive(), active); };
    };
    // Clamped values are compared after clamping: maxGain 0.01 is stored as 0.05, so a later 0.02
    // also becomes 0.05, changes nothing and leaves the filter clean. NaN ends at the same lower
    // limit of 0.05 for maxGain and gamma. The headroom is taken off twice, giving a drOut of 224
    // - 2 * 10 = 204, or 200 - 20 = 180 once maxDrOut is 200. The useDDE and useEntropy switches,
    // when turned off, must not disturb a mode that belongs to the other one.
    std::vector<AgcSetterCase> const cases = {
        {"numBins 1024", none, [](AgcDouble& agc) { agc.setNumBins(1024.0f); }, true, 0,
         [](AgcDouble& agc) {
             // The width follows from the count, 65536 / 1024 = 64, so the bins still span the
             // full 16-bit signal range.
             EXPECT_EQ(agc.getBinWidth(), 64.0f);
             // A changed bin count also moves lastBin to the new count. The next case shows the
             // reverse: setting the same count again must leave a lastBin of 7 alone.
             EXPECT_EQ(agc.getLastBin(), 1024.0f);
         }},
        {"numBins unchanged", [](AgcDouble& agc) { agc.setLastBin(7.0f); },
         [](AgcDouble& agc) { agc.setNumBins(4096.0f); }, false, 0,
         [](AgcDouble& agc) { EXPECT_EQ(agc.getLastBin(), 7.0f); }},
        {"maxGain raised", none, [](AgcDouble& agc) { agc.setMaxGain(0.01f); }, true, 0,
         [](AgcDouble& agc) { EXPECT_EQ(agc.getMaxGain(), 0.05f); }},
        {"maxGain raised again", [](AgcDouble& agc) { agc.setMaxGain(0.01f); },
         [](AgcDouble& agc) { agc.setMaxGain(0.02f); }, false, 0, none},
        {"maxGain NaN", none, [](AgcDouble& agc) { agc.setMaxGain(std::nanf("")); }, true, 0,
         [](AgcDouble& agc) { EXPECT_EQ(agc.getMaxGain(), 0.05f); }},
        {"gamma NaN", none, [](AgcDouble& agc) { agc.setGamma(std::nanf("")); }, true, 0,
         [](AgcDouble& agc) { EXPECT_EQ(agc.getGamma(), 0.05f); }},
        {"detailHeadroom 10", none, [](AgcDouble& agc) { agc.setDetailHeadroom(10.0f); }, true, 0,
         [](AgcDouble& agc) { EXPECT_EQ(agc.getDrOut(), 204.0f); }},
        {"maxDrOut with headroom", [](AgcDouble& agc) { agc.setDetailHeadroom(10.0f); },
         [](AgcDouble& agc) { agc.setMaxDrOut(200.0f); }, true, 0,
         [](AgcDouble& agc) { EXPECT_EQ(agc.getDrOut(), 180.0f); }},
        {"isStreaming", [](AgcDouble& agc) { agc.setInitialized(true); },
         [](AgcDouble& agc) { agc.setIsStreaming(false); }, true, 0,
         [](AgcDouble& agc) { EXPECT_FALSE(agc.isInitialized()); }},
        {"useEntireSpan", [](AgcDouble& agc) { agc.setInitialized(true); },
         [](AgcDouble& agc) { agc.setUseEntireSpan(true); }, true, 0,
         [](AgcDouble& agc) { EXPECT_FALSE(agc.isInitialized()); }},
        {"frameDepth", [](AgcDouble& agc) { agc.setInitialized(true); },
         [](AgcDouble& agc) { agc.setFrameDepth(3); }, true, 0,
         [](AgcDouble& agc) { EXPECT_FALSE(agc.isInitialized()); }},
        {"useMultiFrameHistogram",
         [](AgcDouble& agc) {
             // A new filter is not initialized and its frame index is 0, so both are moved away
             // from those values to make the setter's clearing visible.
             agc.setInitialized(true);
             agc.increaseFrameIndex();
         },
         [](AgcDouble& agc) { agc.setUseMultiFrameHistogram(true); }, true, 0,
         [](AgcDouble& agc) {
             EXPECT_FALSE(agc.isInitialized());
             EXPECT_EQ(agc.getFrameIndex(), 0);
         }},
        {"createLUT off", [](AgcDouble& agc) { agc.setInitialized(true); },
         [](AgcDouble& agc) { agc.setCreateLUT(false); }, true, 0,
         [](AgcDouble& agc) {
             EXPECT_FALSE(agc.isInitialized());
             // Switching the LUT off takes its output pin out of use as well, and the two cases
             // after this one expect the pin to return with the switch.
             EXPECT_FALSE(agc.getOutputLutPin()->isActive());
         }},
        {"createLUT back on", [](AgcDouble& agc) { agc.setCreateLUT(false); },
         [](AgcDouble& agc) { agc.setCreateLUT(true); }, true, 0, lutPinActive(true)},
        {"createLUT on in entropy mode",
         [](AgcDouble& agc) {
             // Mode changes can also leave the LUT pin inactive, as the agcMode cases below show.
             // Here createLUT is switched on while entropy mode is set, and the pin must become
             // active despite the mode.
             agc.setAgcMode(AgcMode::entropy);
             agc.setCreateLUT(false);
         },
         [](AgcDouble& agc) { agc.setCreateLUT(true); }, true, 0, lutPinActive(true)},
        {"outputColorSpace", [](AgcDouble& agc) { agc.setPaletteDirty(false); },
         [](AgcDouble& agc) { agc.setOutputColorSpace(ColorSpaceType::rgb); }, true, 0,
         [](AgcDouble& agc) { EXPECT_TRUE(agc.isPaletteDirty()); }},
        {"autoAdjust",
         [](AgcDouble& agc) {
             agc.setInitialized(true);
             // The snapshot flag is raised in a new filter, so it has to be lowered here for the
             // setter's raising of it to show.
             agc.setTakeLUTSnapshot(false);
         },
         [](AgcDouble& agc) { agc.setAutoAdjust(true); }, true, 0,
         [](AgcDouble& agc) {
             EXPECT_FALSE(agc.isInitialized());
             EXPECT_TRUE(agc.takeLUTSnapshot());
         }},
        {"agcMode detail enhancement", none, [](AgcDouble& agc) { agc.setAgcMode(AgcMode::detailEnhancement); },
         true, 1, lutPinActive(false)},
        {"agcMode back to histogram", [](AgcDouble& agc) { agc.setAgcMode(AgcMode::entropy); },
         [](AgcDouble& agc) { agc.setAgcMode(AgcMode::histogram); }, true, 1, lutPinActive(false)},
        {"agcMode unchanged", none, [](AgcDouble& agc) { agc.setAgcMode(AgcMode::histogram); }, false, 0, none},
        {"useDDE off keeps entropy", [](AgcDouble& agc) { agc.setAgcMode(AgcMode::entropy); },
         [](AgcDouble& agc) { agc.setUseDDE(false); }, false, 0,
         [](AgcDouble& agc) { EXPECT_EQ(agc.getAgcMode(), AgcMode::entropy); }},
        {"useDDE off leaves legacy", [](AgcDouble& agc) { agc.setAgcMode(AgcMode::legacy); },
         [](AgcDouble& agc) { agc.setUseDDE(false); }, true, 1,
         [](AgcDouble& agc) { EXPECT_EQ(agc.getAgcMode(), AgcMode::histogram); }},
        {"useEntropy off keeps detail enhancement",
         [](AgcDouble& agc) { agc.setAgcMode(AgcMode::detailEnhancement); },
         [](AgcDouble& agc) { agc.setUseEntropy(false); }, false, 0,
         [](AgcDouble& agc) { EXPECT_TRUE(agc.getUseDDE()); }},
        {"useOldAGC off", [](AgcDouble& agc) { agc.setAgcMode(AgcMode::linear); },
         [](AgcDouble& agc) { agc.setUseOldAGC(false); }, false, 0,
         [](AgcDouble& agc) { EXPECT_EQ(agc.getAgcMode(), AgcMode::linear); }},
        {"useOldAGC on", none, [](AgcDouble& agc) { agc.setUseOldAGC(true); }, true, 1,
         [](AgcDouble& agc) { EXPECT_TRUE(agc.getUseOldAGC()); }},
        {"stores only",
         none,
         [](AgcDouble& agc) {
             // These setters store their value and nothing more. They must neither mark the filter
             // dirty nor reset it, unlike the parameters above.
             agc.setOffset(2.5f);
             agc.setGainHP(3.0f);
             agc.setLinearMin(10);
             agc.setLinearMax(20);
             // This flag starts raised, so lowering it is the change that can be observed.
             agc.setIsothermDirty(false);
         },
         false, 0,
         [](AgcDouble& agc) {
             EXPECT_EQ(agc.getOffset(), 2.5f);
             EXPECT_EQ(agc.getGainHP(), 3.0f);
             EXPECT_EQ(agc.getLinearMin(), 10);
             EXPECT_EQ(agc.getLinearMax(), 20);
             EXPECT_FALSE(agc.isIsothermDirty());
         }},
    };
    for (AgcSetterCase const& c : cases) {
        SCOPED_TRACE(c.what);
        auto agc = makeAgc();
        c.prepare(*agc);
        // Wipes what construction and prepare left behind, so the dirty flag and the reset log
        // below can only come from act.
        agc->setDirty(false);
        agc->dirtyAtReset.clear();
        c.act(*agc);
        EXPECT_EQ(agc->isDirty(), c.dirty);
        // Compares count and order in one step: an expectation of 0 resets means an empty log, and
        // 1 means a single entry that is true. An entry of false would mean the reset ran before
        // the dirty flag was raised.
        EXPECT_EQ(agc->dirtyAtReset, std::vector<bool>(static_cast<std::size_t>(c.resets), true));
        c.check(*agc);
    }
}

// Both setters share the inclusive range 1 to 65536 and must throw before touching any state,
// because numBins, binWidth and lastBin are tied together and a half-applied change would leave
// them inconsistent.
TEST(AgcFilterBaseSetters, RefuseBinCountsAndWidthsOutsideTheirRange) {
    float const inf = std::numeric_limits<float>::infinity();
    // The values sit just outside both ends, plus infinity and NaN. NaN needs its own handling,
    // since it compares false with both limits and would slip through a test written as "below 1
    // or above 65536".
    for (float const value : {0.0f, 0.5f, -1.0f, 65537.0f, inf, std::nanf("")}) {
        SCOPED_TRACE(value);
        auto agc = makeAgc();
        agc->setDirty(false);
        EXPECT_EQ(quarn::testing::thrownMessage<std::out_of_range>([&] { agc->setNumBins(value); }),
                  "value of setNumBins is out of range, must be within: [1, 65536]");
        EXPECT_EQ(quarn::testing::thrownMessage<std::out_of_range>([&] { agc->setBinWidth(value); }),
                  "value of setBinWidth is out of range, must be within: [1, 65536]");
        // After the two refusals the defaults must still stand, including the derived lastBin, and
        // the filter must stay clean.
        EXPECT_EQ(agc->getNumBins(), 4096.0f);
        EXPECT_EQ(agc->getBinWidth(), 16.0f);
        EXPECT_EQ(agc->getLastBin(), 4096.0f);
        EXPECT_FALSE(agc->isDirty());
    }
    auto agc = makeAgc();
    // Both ends of the range are accepted, and they mirror each other: 65536 bins give a width of
    // 65536 / 65536 = 1, and 1 bin gives a width of 65536, so the derived width stays inside its
    // own range too.
    agc->setNumBins(65536.0f);
    EXPECT_EQ(agc->getBinWidth(), 1.0f);
    agc->setNumBins(1.0f);
    EXPECT_EQ(agc->getBinWidth(), 65536.0f);
}

TEST(AgcFilterBaseSetters, ResetAndTheFrameIndex) {
    auto agc = makeAgc();
    agc->setHistSum(500.0f);
    agc->setLinearMin(3);
    agc->setLinearMax(4);
    agc->setInitialized(true);
    // With a depth of 3 the index runs 0, 1, 2 and then wraps: two increases give 2, the third
    // gives 0.
    agc->setFrameDepth(3);
    agc->increaseFrameIndex();
    agc->increaseFrameIndex();
    EXPECT_EQ(agc->getFrameIndex(), 2);
    agc->increaseFrameIndex();
    EXPECT_EQ(agc->getFrameIndex(), 0);
    // Moves the index off 0 again, so that the 0 expected after the reset is the work of the reset
    // and not of the wrap.
    agc->increaseFrameIndex();
    agc->reset();
    // The reset clears the histogram sum and puts the linear range back to the full 0 to 65535,
    // undoing the 3 and 4 stored above.
    EXPECT_EQ(agc->getHistSum(), 0.0f);
    EXPECT_EQ(agc->getLinearMin(), 0);
    EXPECT_EQ(agc->getLinearMax(), 65535);
    EXPECT_EQ(agc->getFrameIndex(), 0);
    EXPECT_FALSE(agc->isInitialized());
}

// --- Pairing ----------------------------------------------------------------------------------

// A source whose output any input accepts.
class AgcFeeder : public GenericFilter {
public:
    // The empty lists leave device, pixel type and data type open, which is what lets this output
    // connect to the frame pin.
    AgcFeeder() : output(addOutputPin("output", this, {}, {}, {})) { setName("agc feeder"); }
    char const* getDescription() const override { return "A filter that feeds the gain control"; }
    // The filter deletes itself, so it must be created with new and never placed on the stack. The
    // fixture does so and holds it through FilterRelease.
    void release() override { delete this; }
    OutputPin* output;

protected:
    // The feeder adds no input pin, so there is nothing to process. The tests use it just for the
    // connection and hand objects straight to the gain control's pins with receive.
    FilterResult updateImpl(Object const&, InputPin const&) override { return {}; }
};

class AgcPairing : public ::testing::Test {
protected:
    // Loads a 4 by 4 format, the same size as the image, and borrows its frame. ASSERT_FALSE fits
    // loadNOP because a true result stands for an error. The frame index of 3 is what later shows
    // up in the run log as "agc 3".
    void SetUp() override {
        format = formats::FormatFactory::instance().createDefault();
        ASSERT_FALSE(format->loadNOP(Size{4, 4}, {}));
        frame = format->getFrame();
        image.setFrameIndex(3);
    }

    // Connecting the frame pin makes the filter wait for a frame there. Left unconnected, it looks
    // to its pipeline for the frame instead, so tests about pairing call this first. The assertion
    // leaves only this helper when it fails, not the calling test.
    void connectFramePin() { ASSERT_TRUE(feeder->output->connect(*agc->getInputFramePin())); }

    // Members are destroyed in reverse order, so feeder and agc go before the image and before the
    // format whose frame they were given. Keep the format declared first.
    std::unique_ptr<formats::Format> format;
    formats::Frame const* frame = nullptr;
    CPUBuffer image{4, 4, PixelType::u16c1};
    AgcPtr agc = makeAgc();
    std::unique_ptr<AgcFeeder, FilterRelease> feeder{new AgcFeeder()};
};

TEST_F(AgcPairing, PairsAnImageWithItsFrameInEitherOrder) {
    connectFramePin();
    // The image alone is accepted but held back; the run starts when the frame arrives on the
    // other pin.
    EXPECT_TRUE(isSuccess(agc->getInputPin()->receive(image)));
    EXPECT_TRUE(agc->runs.empty());
    EXPECT_TRUE(isSuccess(agc->getInputFramePin()->receive(*frame)));
    EXPECT_EQ(agc->runs, std::vector<std::string>{"agc 3"});

    // A new index tells the second run from the first in the log.
    image.setFrameIndex(4);
    // The first run used up both waiting objects. The frame therefore waits alone now, and the log
    // must still hold one entry.
    EXPECT_TRUE(isSuccess(agc->getInputFramePin()->receive(*frame)));
    EXPECT_EQ(agc->runs.size(), 1u);
    // Makes the double's own step fail, to show that the error reaches the caller of receive
    // unchanged. The failed run is logged like a successful one.
    agc->agcResult = FilterResult{make_error_code(errc::executionFailed), agc.get()};
    EXPECT_EQ(agc->getInputPin()->receive(image).code, make_error_code(errc::executionFailed));
    EXPECT_EQ(agc->runs, (std::vector<std::string>{"agc 3", "agc 4"}));
    EXPECT_EQ(agc->frames, (std::vector<formats::Frame const*>{frame, frame}));
}

TEST_F(AgcPairing, RefusesForeignPinsAndObjectsOfTheWrongKind) {
    connectFramePin();
    // A pin that names the filter as its owner but is neither its image pin nor its frame pin.
    // Ownership alone must not be enough, and the error is invalidInputPin, whereas a wrong object
    // on a right pin gives invalidInput.
    InputPin foreign("foreign", agc.get(), {}, {}, {});
    FilterResult const onForeign = foreign.receive(image);
    EXPECT_EQ(onForeign.code, make_error_code(errc::invalidInputPin));
    EXPECT_EQ(onForeign.filter, agc.get());
    EXPECT_EQ(agc->getInputFramePin()->receive(image).code, make_error_code(errc::invalidInput));
    EXPECT_EQ(agc->getInputPin()->receive(*frame).code, make_error_code(errc::invalidInput));
    EXPECT_TRUE(agc->runs.empty());
}

// An object of the wrong kind drops what waited on its pin, not what waits on the other one.
TEST_F(AgcPairing, AnObjectOfTheWrongKindDropsTheOneWaitingOnItsPin) {
    // The steps build on each other, since each one starts from whatever the previous one left
    // waiting on the two pins. Inserting or reordering a receive changes the later expectations.
    connectFramePin();
    EXPECT_TRUE(isSuccess(agc->getInputPin()->receive(image)));
    EXPECT_EQ(agc->getInputPin()->receive(*frame).code, make_error_code(errc::invalidInput));
    // From here the frame is the one waiting. Had the image survived the refusal, this call would
    // have started a run.
    EXPECT_TRUE(isSuccess(agc->getInputFramePin()->receive(*frame)));
    EXPECT_TRUE(agc->runs.empty()) << "the image was dropped by the refused object";

    // The mirror case: an image on the frame pin is refused and takes the waiting frame with it,
    // so the image sent next finds no partner and waits.
    EXPECT_EQ(agc->getInputFramePin()->receive(image).code, make_error_code(errc::invalidInput));
    EXPECT_TRUE(isSuccess(agc->getInputPin()->receive(image)));
    EXPECT_TRUE(agc->runs.empty()) << "the frame was dropped by the refused object";

    EXPECT_EQ(agc->getInputPin()->receive(*frame).code, make_error_code(errc::invalidInput));
    EXPECT_TRUE(isSuccess(agc->getInputFramePin()->receive(*frame)));
    EXPECT_TRUE(agc->runs.empty()) << "the waiting image was dropped by the refused object";
    // The image pin is empty at this point and a frame waits on the other one. The refusal touches
    // the image pin alone, so the image that follows completes the pair.
    EXPECT_EQ(agc->getInputPin()->receive(*frame).code, make_error_code(errc::invalidInput));
    EXPECT_TRUE(isSuccess(agc->getInputPin()->receive(image)));
    EXPECT_EQ(agc->runs, std::vector<std::string>{"agc 3"}) << "the waiting frame survives a refusal on the other pin";
}

// Entropy and detail enhancement need auto adjust. Without it both receives fail with
// invalidParameter, yet the objects are remembered, so switching auto adjust on is enough to
// continue.
TEST_F(AgcPairing, RefusesDetailModesWithoutAutoAdjustAfterRecordingTheObject) {
    connectFramePin();
    for (AgcMode const mode : {AgcMode::entropy, AgcMode::detailEnhancement}) {
        SCOPED_TRACE(static_cast<int>(mode));
        // A new filter for each mode, so nothing remembered in the first pass can complete a pair
        // in the second.
        auto filter = makeAgc();
        ASSERT_TRUE(feeder->output->connect(*filter->getInputFramePin()));
        filter->setAgcMode(mode);
        EXPECT_EQ(filter->getInputPin()->receive(image).code, make_error_code(errc::invalidParameter));
        EXPECT_EQ(filter->getInputFramePin()->receive(*frame).code, make_error_code(errc::invalidParameter));
        EXPECT_TRUE(filter->runs.empty());
        // After this just the image is sent again. A run can only follow if the frame was kept
        // from its refused receive above.
        filter->setAutoAdjust(true);
        image.setFrameIndex(9);
        EXPECT_TRUE(isSuccess(filter->getInputPin()->receive(image)));
        EXPECT_EQ(filter->runs, std::vector<std::string>{"agc 9"});
    }
}

TEST_F(AgcPairing, TakesTheFrameFromThePipelineWhenItsFramePinIsNotAvailable) {
    // The frame pin is unconnected and the filter is in no pipeline, so there is no source for a
    // frame: the call fails at once instead of leaving the image waiting for one.
    EXPECT_EQ(agc->getInputPin()->receive(image).code, make_error_code(errc::executionFailed));
    EXPECT_TRUE(agc->runs.empty());

    // Once the filter belongs to a pipeline that has a format, the image alone starts the run, and
    // the frame used is the one of that format.
    GenericPipeline pipeline("agc pipeline");
    pipeline.addFilter(agc.get());
    pipeline.setFormat(format.get());
    EXPECT_TRUE(isSuccess(agc->getInputPin()->receive(image)));
    EXPECT_EQ(agc->runs, std::vector<std::string>{"agc 3"});
    EXPECT_EQ(agc->frames, std::vector<formats::Frame const*>{format->getFrame()});
    // The fixture owns the filter while the pipeline is local to the test, so the filter is taken
    // out before the pipeline is destroyed.
    pipeline.removeFilter(agc.get());
}

TEST_F(AgcPairing, APipelineThatCannotMakeItsDefaultFormatThrowsOutOfTheRun) {
    // Never named again: it acts by existing while the pipeline, which was given no format, tries
    // to make its default one.
    quarn::testing::FormatlessFactory const formatless;
    GenericPipeline pipeline("agc pipeline without a default format");
    pipeline.addFilter(agc.get());
    // This failure arrives as an exception and not as a FilterResult, so callers of receive must
    // be ready for both.
    EXPECT_EQ(quarn::testing::thrownMessage<std::logic_error>([&] { (void)agc->getInputPin()->receive(image); }),
              "Could not create Format");
    EXPECT_TRUE(agc->runs.empty());
    pipeline.removeFilter(agc.get());
}

// --- Transfer function --------------------------------------------------------------------------

// The expected values come from the same steps in single precision in python3 (struct-rounded
// after each operation), with firstBin 100 and lastBin 3001 before the call, a measured range
// of 200 to 2900 and 5000 counted samples of a histogram of 10000.
struct AgcToneCase {
    // Input of the case; the remaining fields are what the convert step must be given for it.
    float gamma;
    float slopeAbove;
    float slopeBelow;
    // Bin at which the curve changes from the slope below to the slope above.
    int kneeBin;
};

TEST(AgcTransferFunction, ShapesTheCurveAndDampsTheBinRange) {
    // Gamma 1 is the neutral case: both slopes are 1 and the knee sits halfway through the
    // measured range, (200 + 2900) / 2 = 1550. A smaller gamma moves the knee up and steepens the
    // part above it, as 0.5 does with 2268; a larger one does the opposite, as 2 does with 832.
    std::vector<AgcToneCase> const cases = {
        {0.5f, 1.672027587890625f, 0.7759908437728882f, 2268},
        {0.92f, 1.0598437786102295f, 0.9490219354629517f, 1665},
        {1.0f, 1.0f, 1.0f, 1550},
        {2.0f, 0.5f, 2.5f, 832},
    };
    for (AgcToneCase const& c : cases) {
        SCOPED_TRACE(c.gamma);
        auto agc = makeAgc();
        // What the double reports as measured: bins 200 to 2900 with 5000 samples counted in them.
        agc->measuredFirst = 200.0f;
        agc->measuredLast = 2900.0f;
        agc->measuredCount = 5000;
        agc->offsetToStore = 12.5f;
        // A copy, so the bin range written back by the call lands in this local record and the
        // filter's own stays at its defaults.
        AgcData data = *agc->getAgcCntr();
        data.gamma = c.gamma;
        data.firstBin = 100.0f;
        data.lastBin = 3001.0f;
        data.histSum = 10000.0f;
        // Starts at a value the double does not store, so finding 12.5 afterwards proves the
        // offset was written through the reference.
        float offset = -1.0f;
        agc->transferFunctionGeneration(&data, false, offset);

        // The order is part of the contract: preparation, then counting, then conversion, which
        // needs the counted range, then the closing step. "pre keep" is logged because the reset
        // argument is false.
        EXPECT_EQ(agc->hooks, (std::vector<std::string>{"pre keep", "count", "convert", "post"}));
        ASSERT_EQ(agc->countCalls.size(), 1u);
        // The limits are percentages of the 10000 samples: percentPerBin 3 gives a plateau of 300,
        // and outlierPercent 0.5 gives 50 outliers.
        EXPECT_EQ(agc->countCalls[0].plateau, 300);
        EXPECT_EQ(agc->countCalls[0].outliers, 50);
        EXPECT_EQ(agc->countCalls[0].total, 10000);
        EXPECT_EQ(agc->countCalls[0].bins, 4096);
        ASSERT_EQ(agc->convertCalls.size(), 1u);
        test::BinIndexCall const& call = agc->convertCalls[0];
        // The conversion is given the range as measured, not the damped one that is written back
        // to the record.
        EXPECT_EQ(call.first, 200);
        EXPECT_EQ(call.last, 2900);
        EXPECT_FLOAT_EQ(call.slopeAboveKnee, c.slopeAbove);
        EXPECT_FLOAT_EQ(call.slopeBelowKnee, c.slopeBelow);
        EXPECT_EQ(call.kneeBin, c.kneeBin);
        // linearPercent 40 expressed as a fraction.
        EXPECT_FLOAT_EQ(call.linearShare, 0.4f);
        // The linear share of the counted samples spread over the range with both ends included:
        // 5000 * 0.4 / (2900 - 200 + 1) = 2000 / 2701, about 0.7405.
        EXPECT_FLOAT_EQ(call.linearSlope, 0.7404664754867554f);
        // Output range divided by counted samples: 224 / 5000 = 0.0448.
        EXPECT_FLOAT_EQ(call.outputPerCount, 0.04479999840259552f);
        EXPECT_FLOAT_EQ(call.damping, 0.85f);
        EXPECT_FLOAT_EQ(call.gainLimit, 4.0f);
        EXPECT_EQ(call.outputRange, 224.0f);
        EXPECT_EQ(call.detailHeadroom, 0.0f);
        EXPECT_FLOAT_EQ(call.d2br, 1.05f);
        EXPECT_EQ(call.binWidth, 16.0f);
        EXPECT_EQ(call.bins, 4096);
        EXPECT_EQ(offset, 12.5f);
        // 100 -> 115 after the first damping, 127.75 after the second.
        EXPECT_FLOAT_EQ(data.firstBin, 127.75f);
        // The upper end is damped twice in the same way, with 0.85 for the old value and 0.15 for
        // the measured one: 3001 becomes 2985.85, then 0.85 * 2985.85 + 435 = 2972.9725.
        EXPECT_FLOAT_EQ(data.lastBin, 2972.97265625f);
    }
}

TEST(AgcTransferFunction, ResetTakesTheMeasuredRangeAndAnEmptyHistogramStaysFinite) {
    auto agc = makeAgc();
    agc->measuredFirst = 30.0f;
    agc->measuredLast = 20.0f;  // below first: the range counts as one bin
    // With no samples counted, 224 / 0 would be infinite. The output per count must come out as 0
    // instead, and so must the linear slope, 0 * 0.4 over one bin.
    agc->measuredCount = 0;
    AgcData data = *agc->getAgcCntr();
    // Converting an infinite float to int is undefined in C++, so the sample limits have to be
    // saturated first. The total and the plateau, a percentage of infinity, both end at the
    // largest int.
    data.histSum = std::numeric_limits<float>::infinity();
    float offset = 0.0f;
    agc->transferFunctionGeneration(&data, true, offset);
    EXPECT_EQ(agc->hooks.front(), "pre reset");
    // On a reset the measured bins are taken as they are, even in the wrong order, with no blend
    // with the old range; the damping handed to the conversion is 0 to match.
    EXPECT_EQ(data.firstBin, 30.0f);
    EXPECT_EQ(data.lastBin, 20.0f);
    ASSERT_EQ(agc->convertCalls.size(), 1u);
    EXPECT_EQ(agc->convertCalls[0].outputPerCount, 0.0f);
    EXPECT_EQ(agc->convertCalls[0].linearSlope, 0.0f);
    EXPECT_EQ(agc->convertCalls[0].damping, 0.0f);
    EXPECT_EQ(agc->countCalls[0].total, std::numeric_limits<int>::max());
    EXPECT_EQ(agc->countCalls[0].plateau, std::numeric_limits<int>::max());

    // NaN has no nearest integer and is mapped to 0. The log of calls keeps growing, so this
    // second run is read at index 1.
    data.histSum = std::nanf("");
    agc->transferFunctionGeneration(&data, true, offset);
    EXPECT_EQ(agc->countCalls[1].total, 0);
    EXPECT_EQ(agc->countCalls[1].outliers, 0);
}

// --- Tables, scale and ramps ----------------------------------------------------------------------

TEST(AgcLut, ReusesReplacesAndRefusesItsBlock) {
    auto lut = AgcFilter::createAgcLut();
    EXPECT_EQ(lut->getConstLut().size(), 0u);
    EXPECT_EQ(lut->getLutShift(), 0);
    EXPECT_EQ(lut->getColorSpace(), ColorSpaceType::ycbcrJfif);
    ASSERT_TRUE(lut->allocateLut(256));
    // The address is remembered to tell a reused block from a new one. It must also be divisible
    // by 16.
    auto* const first = lut->getLut().data();
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(first) % 16, 0u);
    // Asking for the size already held keeps the same block, so repeated runs need not allocate
    // again.
    ASSERT_TRUE(lut->allocateLut(256));
    EXPECT_EQ(lut->getLut().data(), first);
    ASSERT_TRUE(lut->allocateLut(128));
    EXPECT_EQ(lut->getLut().size(), 128u);
    auto* const second = lut->getLut().data();
    // An impossible size must be reported by the return value, not by an exception, and must leave
    // the 128 entries and their address as they were.
    EXPECT_FALSE(lut->allocateLut(std::numeric_limits<std::uint64_t>::max() / 2));
    EXPECT_EQ(lut->getLut().data(), second);
    EXPECT_EQ(lut->getLut().size(), 128u);
    lut->setLutShift(4);
    EXPECT_EQ(lut->getLutShift(), 4);
}

// Reads a scale parameter as an integer. A missing one yields -12345, a number none of the exact
// expectations uses, so it shows up as a mismatch instead of a null access.
int agcScaleSignal(AgcDouble const& agc, char const* name) {
    Parameter const* parameter = agc.getScaleParameters().find(name);
    return parameter != nullptr ? parameter->getAsInteger() : -12345;
}

TEST(AgcScale, BuildsItsParametersFromLevelAndSpan) {
    auto agc = makeAgc();
    auto lut = AgcFilter::createAgcLut();
    // The id is given to the table alone; the parameters must take it over, so that a receiver can
    // match the scale with the table it describes.
    FrameId const tableId = toFrameIdNow(5);
    lut->setFrameId(tableId);
    std::vector<std::uint8_t> const slots(32, 9);
    // Half the span, in integer division, goes to each side of the level. 301 / 2 = 150 gives 850
    // to 1150. A span of -3 halves to -1, which puts the minimum, 1001, above the maximum, 999;
    // the pair is not swapped. Near the ends of int the sum saturates: the largest int plus 5
    // stays the largest int, and the smallest int minus half the span stays the smallest.
    struct {
        int level;
        int span;
        int min;
        int max;
    } const cases[] = {
        {1000, 301, 850, 1150},
        {1000, -3, 1001, 999},
        {std::numeric_limits<int>::max(), 10, std::numeric_limits<int>::max() - 5, std::numeric_limits<int>::max()},
        {std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), std::numeric_limits<int>::min(),
         std::numeric_limits<int>::min() + std::numeric_limits<int>::max() / 2},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.level);
        // One filter serves all the cases, so the count of 3 below also shows that a repeated call
        // replaces the parameters instead of adding more.
        agc->createScale(*lut, slots, c.level, c.span);
        auto const parameters = agc->getScaleParameters().getParameters();
        ASSERT_EQ(parameters.size(), 3u);
        EXPECT_STREQ(parameters[0].getName(), "scaleColorSlots");
        EXPECT_STREQ(parameters[1].getName(), "scaleMaxSignal");
        EXPECT_STREQ(parameters[2].getName(), "scaleMinSignal");
        EXPECT_EQ(agcScaleSignal(*agc, "scaleMinSignal"), c.min);
        EXPECT_EQ(agcScaleSignal(*agc, "scaleMaxSignal"), c.max);
        EXPECT_EQ(parameters[0].getAsVariant(), ParameterValue(std::vector<char>(32, 9)));
        EXPECT_EQ(agc->getScaleParameters().getFrameId(), tableId);
    }
}

// Takes the first component of each entry, which holds the luma, so a whole ramp can be compared
// with a plain list.
std::vector<int> agcRampLumas(std::vector<AgcFilterBase::TableEntry> const& ramp) {
    std::vector<int> lumas;
    for (auto const& entry : ramp) lumas.push_back(entry[0]);
    return lumas;
}

// The ramp builders are members of the filter, called on a filter.
static_assert(std::is_member_function_pointer_v<decltype(&AgcFilterBase::createTransparentIsothermLUT)>);
static_assert(std::is_member_function_pointer_v<decltype(&AgcFilterBase::createFollowYIsothermLUT)>);

TEST(AgcIsothermRamps, RunTheirLumaAndKeepTheColour) {
    using Entry = AgcFilterBase::TableEntry;
    AgcPtr const agc = makeAgc();
    Entry const color{{50, 60, 70}};
    // Starts with five unrelated entries, so the builder has to replace the content as well as the
    // size.
    std::vector<Entry> ramp(5, Entry{{1, 1, 1}});
    agc->createTransparentIsothermLUT(ramp, color, 111);
    std::vector<int> expected;
    // One entry per luma step beginning at 16, so 111 entries end at 16 + 110 = 126.
    for (int y = 16; y <= 126; ++y) expected.push_back(y);
    EXPECT_EQ(agcRampLumas(ramp), expected);
    // The two colour components are copied from the given colour into the ramp, while its luma of
    // 50 is not used.
    EXPECT_EQ(ramp[40][1], 60);
    EXPECT_EQ(ramp[40][2], 70);
    // The short lengths: one entry holds just the starting luma, and a length of 0 empties the
    // ramp left by the call before.
    agc->createTransparentIsothermLUT(ramp, color, 1);
    EXPECT_EQ(agcRampLumas(ramp), std::vector<int>{16});
    agc->createTransparentIsothermLUT(ramp, color, 0);
    EXPECT_TRUE(ramp.empty());

    // The luma runs from the first entry's value towards the second's without reaching it: (100 -
    // 200) / 4 = -25 per step gives 200, 175, 150, 125. The colour comes from the separate colour
    // argument, since both end entries have 0 there.
    agc->createFollowYIsothermLUT(ramp, Entry{{200, 0, 0}}, Entry{{100, 0, 0}}, color, 4);
    EXPECT_EQ(agcRampLumas(ramp), (std::vector<int>{200, 175, 150, 125}));
    EXPECT_EQ(ramp[3][1], 60);
    agc->createFollowYIsothermLUT(ramp, Entry{{0, 0, 0}}, Entry{{255, 0, 0}}, color, 2);
    EXPECT_EQ(agcRampLumas(ramp), (std::vector<int>{0, 128}));  // 127.5 rounds away from zero
}

// --- With a frame -------------------------------------------------------------------------------

class AgcWithFrame : public ::testing::Test {
protected:
    void SetUp() override {
        format = formats::FormatFactory::instance().createDefault();
        ASSERT_FALSE(format->loadNOP(Size{4, 4}, {}));
        frame = format->getFrame();
    }

    // A palette of the given colours (Y, Cr, Cb, as palettes store them) on the frame.
    void setPaletteColors(std::vector<image::palettes::PaletteColor> colors) {
        // Works on a copy of the current palette and swaps just the colours, so its other
        // properties stay as loaded. Setting it back is the change the filter must notice at its
        // next read.
        image::palettes::Palette palette = frame->getPalettedata()->getPalette();
        palette.paletteColors = std::move(colors);
        frame->getPalettedata()->setPalette(palette);
    }

    std::unique_ptr<formats::Format> format;
    // Not const, unlike in the pairing fixture, because tests here change the palette and the
    // isotherms through it. The format owns it.
    formats::Frame* frame = nullptr;
    AgcPtr agc = makeAgc();
};

TEST_F(AgcWithFrame, ReadsThePaletteOnceAndNoticesNewPalettesAndIsotherms) {
    ASSERT_EQ(frame->getPalettedata()->getNoOfColors(), 224);
    // Deliberately differs from the palette size, so the read has to overwrite it with 224.
    agc->setMaxDrOut(100.0f);
    agc->setDetailHeadroom(2.0f);
    agc->setDirty(false);
    agc->setPaletteDirty(false);
    agc->setTakeLUTSnapshot(false);
    ASSERT_TRUE(isSuccess(agc->retriveFormatPointers(*frame)));
    EXPECT_EQ(agc->getNumPaletteColors(), 224u);
    EXPECT_EQ(agc->getStartPaletteIndex(), 7);
    // Both ends count: 224 colours starting at index 7 end at 7 + 224 - 1 = 230.
    EXPECT_EQ(agc->getStopPaletteIndex(), 230);
    EXPECT_EQ(agc->getMaxDrOut(), 224.0f);
    // The headroom set before the read still applies to the new range: 224 - 2 * 2 = 220.
    EXPECT_EQ(agc->getDrOut(), 220.0f);
    EXPECT_TRUE(agc->isDirty());
    EXPECT_TRUE(agc->isPaletteDirty());
    EXPECT_TRUE(agc->takeLUTSnapshot());
    EXPECT_EQ(agc->getUnderflow(), frame->getBasicData()->getSignalUnderflow());
    EXPECT_EQ(agc->getOverflow(), frame->getBasicData()->getSignalOverflow());
    EXPECT_EQ(agc->getPaletteColors(), frame->getPalettedata()->getPaletteColors());

    // Lowers the four flags, so the second read can show that an unchanged palette and unchanged
    // isotherms raise none of them.
    agc->setDirty(false);
    agc->setPaletteDirty(false);
    agc->setIsothermDirty(false);
    agc->setTakeLUTSnapshot(false);
    ASSERT_TRUE(isSuccess(agc->retriveFormatPointers(*frame)));
    EXPECT_FALSE(agc->isDirty()) << "the same palette and isotherms again";
    EXPECT_FALSE(agc->isPaletteDirty());
    EXPECT_FALSE(agc->isIsothermDirty());
    EXPECT_FALSE(agc->takeLUTSnapshot());

    namespace iso = image::isotherms;
    // A new isotherm must cause a rebuild and a new snapshot, but must leave the palette flag
    // down, since the colours have not changed.
    frame->getIsotherms()->add(iso::IsothermData{
        iso::isothermTypes::Above{image::ThermalValue::fromKelvin(300.0)},
        iso::ColorFill{iso::fillModes::BlendingMode::solid, iso::PresetColor::red}});
    ASSERT_TRUE(isSuccess(agc->retriveFormatPointers(*frame)));
    EXPECT_TRUE(agc->isIsothermDirty());
    EXPECT_TRUE(agc->isDirty());
    EXPECT_TRUE(agc->takeLUTSnapshot());
    EXPECT_FALSE(agc->isPaletteDirty());

    // Three colours shift the derived values: the last index is 7 + 3 - 1 = 9 and the output range
    // shrinks to 3.
    setPaletteColors({{16, 128, 128}, {100, 128, 128}, {235, 128, 128}});
    ASSERT_TRUE(isSuccess(agc->retriveFormatPointers(*frame)));
    EXPECT_EQ(agc->getStopPaletteIndex(), 9);
    EXPECT_EQ(agc->getMaxDrOut(), 3.0f);
    EXPECT_TRUE(agc->isPaletteDirty());
}

TEST_F(AgcWithFrame, RefusesFramesWithoutBasicDataOrPaletteColoursAndThenNeedsAFrame) {
    // Stands in front of the real frame with one data object replaced by null, so each refusal has
    // a single cause.
    formats::test::SubstituteFrame noBasicData(*frame);
    noBasicData.basicData = nullptr;
    formats::test::SubstituteFrame noPalette(*frame);
    noPalette.palettedata = nullptr;
    struct {
        char const* what;
        formats::Frame const* frame;
        errc code;
    } const refusals[] = {
        {"no basic data", &noBasicData, errc::executionFailed},
        {"no palette", &noPalette, errc::executionFailed},
    };
    for (auto const& refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        auto filter = makeAgc();
        // A good frame is read first. Without it there would be no palette fields to keep and no
        // remembered frame to forget.
        ASSERT_TRUE(isSuccess(filter->retriveFormatPointers(*frame)));
        FilterResult const result = filter->retriveFormatPointers(*refusal.frame);
        EXPECT_EQ(result.code, make_error_code(refusal.code));
        EXPECT_EQ(result.filter, filter.get());
        EXPECT_EQ(filter->getStopPaletteIndex(), 230) << "the palette fields keep their values";

        // The frame is forgotten: nothing reaches for its data objects.
        EXPECT_EQ(filter->getBasicData(), nullptr);
        EXPECT_FALSE(filter->checkScaleChange());
        // A recognisable size of 1 by 1, so the failed call can be seen to leave the caller's
        // buffer alone.
        CPUBuffer out(1, 1, PixelType::u8c3);
        EXPECT_EQ(filter->getPalette(out).code, make_error_code(errc::executionFailed));
        EXPECT_EQ(out.width, 1);
        // Longer than the 231 entries the remembered indices would need, so the missing frame is
        // the one thing processPalColors can object to.
        std::vector<AgcFilterBase::TableEntry> table(300);
        int level = 0;
        int span = 0;
        // These have no result code to return, or would need a frame to make up a value, so they
        // throw. getPalette and checkScaleChange above report the same state through their return
        // values.
        std::vector<std::function<void()>> const needFrame = {
            [&] { filter->tempToImage(image::ThermalValue::fromKelvin(300.0)); },
            [&] { filter->getLevelSpan(level, span); },
            [&] { filter->getPaletteColors(); },
            [&] { filter->processPalColors(table.data(), table.size()); },
            [&] { filter->runAlphaAGC(); },
        };
        for (auto const& call : needFrame) {
            EXPECT_EQ(quarn::testing::thrownMessage<std::logic_error>(call), "No frame has been read");
        }
    }
}

TEST_F(AgcWithFrame, RefusesAPaletteWithoutColours) {
    ASSERT_TRUE(isSuccess(agc->retriveFormatPointers(*frame)));
    setPaletteColors({});
    ASSERT_EQ(frame->getPalettedata()->getNoOfColors(), 0);
    // An empty palette is bad input, so the code differs from the executionFailed given for a
    // missing one. The indices from the last good read stay, but the frame itself is dropped.
    EXPECT_EQ(agc->retriveFormatPointers(*frame).code, make_error_code(errc::invalidInput));
    EXPECT_EQ(agc->getNumPaletteColors(), 224u);
    EXPECT_EQ(agc->getStopPaletteIndex(), 230);
    EXPECT_EQ(agc->getPalettedata(), nullptr);
}

TEST_F(AgcWithFrame, DeliversTheScaleWithoutAFrameOnlyWhileItsPinsAreUnconnected) {
    auto lut = AgcFilter::createAgcLut();
    // With nothing connected there is nobody to draw the scale for, so the lack of a frame does
    // not matter. The pending flag stays up because nothing was delivered.
    EXPECT_TRUE(isSuccess(agc->deliverScale(*lut)));
    EXPECT_TRUE(agc->isScalePending());
    test::CollectingSink sink;
    ASSERT_TRUE(agc->getOutputScalePin()->connect(*sink.input));
    // With a receiver connected the frame is needed, and the call must fail before anything is
    // sent.
    EXPECT_EQ(agc->deliverScale(*lut).code, make_error_code(errc::executionFailed));
    EXPECT_TRUE(sink.received.empty());
}

// Basic data whose scale limits are plain signals.
class SignalScaleBasicData : public formats::test::ForwardingBasicData {
public:
    using ForwardingBasicData::ForwardingBasicData;
    // The signal is carried in the kelvin value and tempToImage reads it straight back, cutting
    // off any fraction, so the steps below can be written directly in signals.
    image::ThermalValue getScaleMin() const override { return image::ThermalValue::fromKelvin(minSignal); }
    image::ThermalValue getScaleMax() const override { return image::ThermalValue::fromKelvin(maxSignal); }
    int tempToImage(image::ThermalValue const& temperature) const override {
        return static_cast<int>(temperature.value);
    }
    // These defaults equal the scale a new filter starts with, which is why the first step below
    // counts as no change.
    double minSignal = 0.0;
    double maxSignal = 65535.0;
};

TEST_F(AgcWithFrame, ScaleLimitsAreClampedAndCountAsChangedOnlyWhenTheyChange) {
    SignalScaleBasicData basic(*frame->getBasicData());
    formats::test::SubstituteFrame scaled(*frame);
    scaled.basicData = &basic;
    ASSERT_TRUE(isSuccess(agc->retriveFormatPointers(scaled)));
    struct {
        double min;
        double max;
        bool changed;
        int scaleMin;
        int scaleMax;
    } const steps[] = {
        {0.0, 65535.0, false, 0, 65535},
        {100.0, 50.0, true, 100, 106},
        {100.0, 50.0, false, 100, 106},
        {65533.0, 10.0, true, 65533, 65535},
        {-20.0, 70000.0, true, 0, 65535},
        {-20.0, 70000.0, false, 0, 65535},
        {1000.0, 2000.0, true, 1000, 2000},
    };
    for (auto const& step : steps) {
        SCOPED_TRACE(std::to_string(step.min) + " " + std::to_string(step.max));
        // The filter keeps pointing at this object, so new limits take effect without reading the
        // frame again.
        basic.minSignal = step.min;
        basic.maxSignal = step.max;
        // Sets the three flags to the opposite of what a change produces, so each step is judged
        // on its own.
        agc->setDirty(false);
        agc->setInitialized(true);
        agc->setTakeLUTSnapshot(false);
        EXPECT_EQ(agc->checkScaleChange(), step.changed);
        EXPECT_EQ(agc->getScaleMin(), step.scaleMin);
        EXPECT_EQ(agc->getScaleMax(), step.scaleMax);
        EXPECT_EQ(agc->isDirty(), step.changed);
        EXPECT_EQ(agc->isInitialized(), !step.changed);
        EXPECT_EQ(agc->takeLUTSnapshot(), step.changed);
    }
    // Under auto adjust the frame's limits are not followed: the new minimum of 5 is ignored and
    // the 1000 of the last step stays.
    agc->setAutoAdjust(true);
    basic.minSignal = 5.0;
    EXPECT_FALSE(agc->checkScaleChange());
    EXPECT_EQ(agc->getScaleMin(), 1000);
}

TEST_F(AgcWithFrame, LaysThePaletteIntoATableLongEnough) {
    setPaletteColors({{16, 100, 110}, {100, 120, 130}, {235, 140, 150}});
    ASSERT_TRUE(isSuccess(agc->retriveFormatPointers(*frame)));
    AgcFilterBase::TableEntry const untouched{{1, 2, 3}};
    // Three colours from index 7 reach index 9, so ten entries are the least that will do. Nine
    // must be refused before the first write, which the loop below confirms.
    std::vector<AgcFilterBase::TableEntry> table(9, untouched);
    EXPECT_THROW(agc->processPalColors(table.data(), table.size()), std::invalid_argument);
    for (auto const& entry : table) EXPECT_EQ(entry, untouched);

    // One entry more than needed, so a write past the last colour would show at index 10.
    table.resize(11, untouched);
    agc->processPalColors(table.data(), table.size());
    EXPECT_EQ(table[6], untouched);
    EXPECT_EQ(table[7], (AgcFilterBase::TableEntry{{16, 110, 100}})) << "Y, Cb, Cr";
    EXPECT_EQ(table[9], (AgcFilterBase::TableEntry{{235, 150, 140}}));
    EXPECT_EQ(table[10], untouched);
}

// The palette image goes through the factory's CPU conversion filter for the RGB-side spaces
// and HSV, and is made directly for full-range YCbCr and gray.
TEST_F(AgcWithFrame, MakesThePaletteImageInTheOutputColourSpace) {
    // Black and white in video range. Stretched to full range, 16 becomes 0 and 235 becomes (235 -
    // 16) * 255 / 219 = 255.
    setPaletteColors({{16, 128, 128}, {235, 128, 128}});
    ASSERT_TRUE(isSuccess(agc->retriveFormatPointers(*frame)));

    struct {
        ColorSpaceType space;
        PixelType pixelType;
        std::vector<std::uint8_t> pixels;  // both colours, byte by byte
    } const cases[] = {
        {ColorSpaceType::ycbcrJfif, PixelType::u8c3, {0, 128, 128, 255, 128, 128}},
        {ColorSpaceType::gray, PixelType::u8c3, {0, 128, 128, 255, 128, 128}},
        {ColorSpaceType::hsv, PixelType::u8c3, {0, 0, 0, 0, 0, 255}},
        {ColorSpaceType::rgb, PixelType::u8c3, {0, 0, 0, 255, 255, 255}},
        {ColorSpaceType::bgra, PixelType::u8c4, {0, 0, 0, 255, 255, 255, 255, 255}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.space));
        agc->setOutputColorSpace(c.space);
        CPUBuffer out;
        ASSERT_TRUE(isSuccess(agc->getPalette(out)));
        ASSERT_EQ(out.width, 2);
        ASSERT_EQ(out.height, 1);
        ASSERT_EQ(out.pixelType, c.pixelType);
        // Reads exactly the bytes listed in the case. The size and pixel type asserted above
        // guarantee that so many exist: 2 * 3 or 2 * 4.
        std::vector<std::uint8_t> const bytes(out.getData(), out.getData() + c.pixels.size());
        EXPECT_EQ(bytes, c.pixels);
    }

    // A width of 3 differs from the two colours of the palette, so an output written despite the
    // refusal would be noticed.
    CPUBuffer untouched(3, 1, PixelType::u8c3);
    for (ColorSpaceType const space : {ColorSpaceType::ycbcr601, ColorSpaceType::undefined}) {
        agc->setOutputColorSpace(space);
        EXPECT_EQ(agc->getPalette(untouched).code, make_error_code(errc::invalidParameter));
        EXPECT_EQ(untouched.width, 3);
    }
}

// The palette image takes the colours the palette has now, so a palette that shrank after the
// frame was read is never read past its end.
TEST_F(AgcWithFrame, ThePaletteImageTakesTheColoursThePaletteHasNow) {
    ASSERT_TRUE(isSuccess(agc->retriveFormatPointers(*frame)));
    ASSERT_EQ(agc->getNumPaletteColors(), 224u);
    // The filter still remembers 224 colours at this point, while the palette now holds two.
    setPaletteColors({{16, 128, 128}, {235, 128, 128}});
    agc->setOutputColorSpace(ColorSpaceType::gray);
    CPUBuffer out;
    ASSERT_TRUE(isSuccess(agc->getPalette(out)));
    EXPECT_EQ(out.width, 2);
    // Byte 3 is the first component of the second pixel, the luma of 235 stretched to 255.
    EXPECT_EQ(out.getData()[3], 255);
}

TEST_F(AgcWithFrame, RunsTheLegacyTableAndDeliversItsScale) {
    ASSERT_TRUE(isSuccess(agc->retriveFormatPointers(*frame)));
    agc->setUseOldAGC(true);
    // Needs the frame read above. It builds the colour table and the scale parameters together,
    // but the scale stays pending until deliverScale has sent it.
    agc->runAlphaAGC();
    ColorLut const* table = agc->getAlphaColorLut();
    ASSERT_NE(table, nullptr);
    EXPECT_TRUE(agc->isScalePending());
    int const min = agcScaleSignal(*agc, "scaleMinSignal");
    int const max = agcScaleSignal(*agc, "scaleMaxSignal");
    EXPECT_LE(min, max);
    auto const slots = frame->getBasicData()->getColorSlots();
    EXPECT_EQ(agc->getScaleParameters().find("scaleColorSlots")->getAsVariant(),
              ParameterValue(std::vector<char>(slots.begin(), slots.end())));

    agc->runAlphaAGC();
    EXPECT_EQ(agc->getAlphaColorLut(), table) << "the table is handed over for reuse";

    test::CollectingSink scaleSink;
    test::CollectingSink parametersSink;
    ASSERT_TRUE(agc->getOutputScalePin()->connect(*scaleSink.input));
    ASSERT_TRUE(agc->getOutputScaleParamsPin()->connect(*parametersSink.input));
    // Kept to check that delivering gives the scale image a new id, by which receivers can tell it
    // from the previous one.
    FrameId const before = agc->getScaleImage().getFrameId();
    ASSERT_TRUE(isSuccess(agc->deliverScale(*table)));
    EXPECT_FALSE(agc->isScalePending());
    EXPECT_EQ(agc->getScaleImage().height, AgcFilterBase::scaleColorCount);
    EXPECT_NE(agc->getScaleImage().getFrameId(), before);
    // Compared by address: the sinks are handed the filter's own objects, not copies.
    EXPECT_EQ(scaleSink.received, std::vector<Object const*>{&agc->getScaleImage()});
    EXPECT_EQ(parametersSink.received, std::vector<Object const*>{&agc->getScaleParameters()});

}

// A sink that refuses whatever it receives.
class RefusingAgcSink : public test::CollectingSink {
protected:
    // Records the object through the base class before refusing it, so a test can tell a refused
    // delivery from one that never came.
    FilterResult updateImpl(Object const& object, InputPin const& pin) override {
        test::CollectingSink::updateImpl(object, pin);
        return FilterResult{make_error_code(errc::invalidInput), this};
    }
};

TEST_F(AgcWithFrame, KeepsTheScaleParametersBackAfterARefusedScale) {
    ASSERT_TRUE(isSuccess(agc->retriveFormatPointers(*frame)));
    agc->runAlphaAGC();
    RefusingAgcSink scaleSink;
    test::CollectingSink parametersSink;
    ASSERT_TRUE(agc->getOutputScalePin()->connect(*scaleSink.input));
    ASSERT_TRUE(agc->getOutputScaleParamsPin()->connect(*parametersSink.input));
    // The scale image goes out before its parameters, and a refusal ends the delivery there, so no
    // receiver gets parameters for a scale that was turned down. The result names the sink that
    // refused, not the gain control.
    FilterResult const result = agc->deliverScale(*agc->getAlphaColorLut());
    EXPECT_EQ(result.code, make_error_code(errc::invalidInput));
    EXPECT_EQ(result.filter, &scaleSink);
    EXPECT_EQ(scaleSink.received.size(), 1u);
    EXPECT_TRUE(parametersSink.received.empty());
}

}  // namespace
}  // namespace quarn::filterChain
