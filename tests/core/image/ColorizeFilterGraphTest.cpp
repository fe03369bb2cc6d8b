// The colorize filter's graph over stand-in sub-filters on a device no real filter uses: the
// creation failures in order, the pins, the fixed and per-mode links, the parameters copied
// from each frame, the output colour space and the results of bad inputs.

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/ConversionFilter.h"
#include "core/filterchain/FilterResult.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/Pipeline.h"
#include "core/filterchain/cpu/colour/CPULutFilter.h"
#include "core/filterchain/filters/FormatDemuxFilter.h"
#include "core/filterchain/interfaces/colour/AgcFilter.h"
#include "core/formats/Frame.h"
#include "core/formats/Fusiondata.h"
#include "core/image/ColorizeFilter.h"
#include "core/image/ColorizerBase.h"
#include "core/image/ThermalImage.h"
#include "tests/core/image/ColorizeStandIns.h"
#include "tests/core/image/ImageTestSupport.h"
#include "tests/support/ThrownMessage.h"

namespace quarn::image {
namespace {

using filterChain::DataType;
using filterChain::DeviceType;
using filterChain::Filter;
using filterChain::FilterResult;
using filterChain::GenericPipeline;
using fusion::ColorMode;
using fusion::FusionMode;
using StandIn = imagetest::ColorizeStandIn<DeviceType::gpuCuda>;

constexpr DeviceType kStandInDevice = DeviceType::gpuCuda;

// Both the conversion budget and the factory outlive a test, so a test that needs the whole graph
// calls this before it makes a filter. The budget is set far above the four conversions one
// colorize filter needs, because the first test leaves it at a small value.
void registerCudaStandIns() {
    imagetest::colorizeConversionBudget() = 1000;
    imagetest::registerColorizeStandIns<kStandInDevice>("CUDA");
}

// Sub-filter k (0 = LUT ... 13 = YCbCr conversion): the pipeline lists the colorize filter,
// then its sub-filters in member order, with the LUT filter's inner gain control among them.
Filter& colorizeSubFilter(GenericPipeline& pipeline, int k) {
    // The colorize filter has to be the first filter added to the pipeline. With another filter at
    // index 0 the reference cast throws std::bad_cast.
    auto& colorize = dynamic_cast<ColorizeFilter&>(*pipeline.getFilter(0));
    // The gain control is listed by the pipeline although the LUT filter owns it, so it has to be
    // skipped for k to keep matching the enumerators below.
    Filter const* const gainControl = &colorize.getLutFilter()->getAgcFilter();
    for (int index = 1; index < pipeline.getNumFilters(); ++index) {
        Filter* filter = pipeline.getFilter(index);
        // The short circuit keeps k unchanged for the gain control. With k = 1, the LUT filter
        // lowers k to 0, the gain control is passed over wherever it stands, and the IR
        // colorization is returned.
        if (filter != gainControl && k-- == 0) return *filter;
    }
    throw std::out_of_range("no such sub-filter");
}

// The values are positions in the pipeline's list, counted without the gain control, so the order
// here must follow the order in which the colorize filter adds its sub-filters. A new sub-filter
// in the middle shifts the values behind it.
enum ColorizeSub {
    kSubLut = 0,
    kSubIrColorization,
    kSubConversion,
    kSubScaleConversion,
    kSubOverlay,
    kSubBlackAndWhite,
    kSubAffine,
    kSubThermalFusion,
    kSubPip,
    kSubVantix,
    kSubBlending,
    kSubHsv,
    kSubNightVision,
    kSubYcbcr
};

// Null means that the pin exists but has no link. The name must be one of the filter's pins, since
// the found pin is used at once. The result is compared by address, so a test proves which filter
// instance is linked, not merely its kind.
Filter const* peerFilterOf(Filter& filter, char const* pin) {
    filterChain::Pin const* peer = filter.getPin(pin)->getConnected();
    return peer != nullptr ? peer->getFilter() : nullptr;
}

TEST(ColorizeFilterGraph, NamesTheFirstSubFilterThatCannotBeMade) {
    auto& factory = filterChain::FilterFactory::instance();
    using Keys = imagetest::ColorizeStandInKeys<kStandInDevice>;
    // The rows are used by index below, in the order overlay, black and white, affine, thermal
    // fusion, picture in picture, Vantix, blending, night vision. The IR colorization and the
    // conversions are registered by their own keys instead.
    auto const rows = imagetest::colorizeStandInRows<kStandInDevice>();
    auto const registerRow = [&](int index) { factory.registerStatic((std::string("CUDA") + rows[index].key).c_str(), rows[index].creator); };
    struct Step {
        std::function<void()> prepare;
        int conversions;  // how many conversions the factory may make
        char const* label;
    };
    // Each step supplies one more piece, and its label names the next one still missing, which
    // pins the creation order. Steps with an empty prepare advance through the budget alone: with
    // 2 the conversion and the scale conversion succeed and the HSV conversion, the third, fails;
    // with 3 it succeeds and the night vision, not yet registered, is named.
    Step const steps[] = {
        {[] {}, 0, "IR colorization"},
        {[&] { factory.registerStatic("CUDAIRColorizationFilter", &Keys::createIr); }, 0, "Conversion"},
        {[&] { factory.registerStatic("CUDAConversionFilter", &Keys::createConversion); }, 1, "Scale conversion"},
        {[] {}, 2, "Overlay"},
        {[&] { registerRow(0); }, 2, "Black and white"},
        {[&] { registerRow(1); }, 2, "Affine transform"},
        {[&] { registerRow(2); }, 2, "Thermal fusion"},
        {[&] { registerRow(3); }, 2, "Picture in picture"},
        {[&] { registerRow(4); }, 2, "Vantix"},
        {[&] { registerRow(5); }, 2, "Blending fusion"},
        {[&] { registerRow(6); }, 2, "HSV conversion"},
        {[] {}, 3, "Night vision"},
        {[&] { registerRow(7); }, 3, "YCbCr conversion"},
    };
    for (Step const& step : steps) {
        SCOPED_TRACE(step.label);
        step.prepare();
        // The budget is set anew right before the construction, so conversions made by the attempt
        // of an earlier step do not count against this one.
        imagetest::colorizeConversionBudget() = step.conversions;
        EXPECT_EQ(testing::thrownMessage<std::runtime_error>([] { ColorizeFilter filter(kStandInDevice); }),
                  std::string("Could not create ") + step.label + " filter");
    }
    // The YCbCr conversion is the fourth and last one, so a budget of 4 is the smallest that lets
    // the constructor finish.
    imagetest::colorizeConversionBudget() = 4;
    EXPECT_NO_THROW(ColorizeFilter filter(kStandInDevice));
}

// The links checked here exist as soon as the filter joins the pipeline, before a frame or a
// fusion mode has arrived. Links that depend on the mode are covered by the tests further down.
TEST(ColorizeFilterGraph, ExposesItsPinsAndJoinsAPipelineWithTheFixedLinks) {
    registerCudaStandIns();
    ColorizeFilter colorize(kStandInDevice);
    EXPECT_STREQ(colorize.getName(), "ColorizeFilter");
    EXPECT_STREQ(colorize.getDescription(), "Fusion colorization filter");
    EXPECT_TRUE(colorize.isInline());
    EXPECT_EQ(colorize.getDeviceType(), kStandInDevice);
    EXPECT_EQ(colorize.getInputIrPin()->getDeviceTypes(), EnumFlags<DeviceType>(kStandInDevice));
    EXPECT_EQ(colorize.getInputIrPin()->getDataType(), EnumFlags<DataType>(DataType::ir));
    EXPECT_EQ(colorize.getInputVisualPin()->getDeviceTypes(), EnumFlags<DeviceType>(kStandInDevice));
    EXPECT_TRUE(colorize.getInputFramePin()->getDeviceTypes().empty());
    // The outputs are the sub-filters' own pins, not copies, so the comparison is by address.
    // Whoever links to "output" is linked to the overlay filter directly.
    EXPECT_EQ(colorize.getPin("output"), colorize.getOverlayFilter()->getPin("output"));
    EXPECT_EQ(colorize.getOutputScaleParamsPin(), colorize.getLutFilter()->getOutputScaleParamsPin());
    // The LUT filter stays on the CPU whatever device the colorize filter was made for. That is
    // why it is missing from the creation failures of the CUDA keys above.
    EXPECT_EQ(colorize.getLutFilter()->getDeviceType(), DeviceType::cpu);

    GenericPipeline pipeline("colorize graph");
    pipeline.addFilter(&colorize);
    // The count is the colorize filter itself, its 14 sub-filters and the gain control: 1 + 14 + 1
    // = 16.
    ASSERT_EQ(pipeline.getNumFilters(), 16);  // with the LUT filter's gain control
    EXPECT_EQ(peerFilterOf(colorizeSubFilter(pipeline, kSubAffine), "input"), &colorize);
    EXPECT_EQ(peerFilterOf(colorizeSubFilter(pipeline, kSubBlackAndWhite), "input"), &colorizeSubFilter(pipeline, kSubAffine));
    EXPECT_EQ(peerFilterOf(*colorize.getOverlayFilter(), "input"), colorize.getConversionFilter());
    EXPECT_EQ(peerFilterOf(colorizeSubFilter(pipeline, kSubScaleConversion), "input"), colorize.getLutFilter());
    EXPECT_EQ(peerFilterOf(colorizeSubFilter(pipeline, kSubNightVision), "input Visual"), &colorizeSubFilter(pipeline, kSubHsv));
    EXPECT_EQ(peerFilterOf(colorizeSubFilter(pipeline, kSubYcbcr), "input"), &colorizeSubFilter(pipeline, kSubNightVision));
    EXPECT_EQ(dynamic_cast<filterChain::ConversionFilter&>(colorizeSubFilter(pipeline, kSubHsv)).getConversionType(),
              ConversionType::ycbcrJfifToHsv);
    EXPECT_FALSE(colorizeSubFilter(pipeline, kSubBlackAndWhite).isInline());

    // Leaving the pipeline takes the sub-filters along.
    (void)pipeline.removeFilter(&colorize);
    EXPECT_EQ(pipeline.getNumFilters(), 0);
}

// The registered outputs belong to sub-filters; made again after a cleanup, the filter exposes
// the new sub-filters' pins, never the released ones, and the first frame links the new
// sub-filters for its mode even when the released ones were linked for the same mode.
TEST(ColorizeFilterGraph, MadeAgainAfterACleanupExposesTheNewSubFiltersPins) {
    registerCudaStandIns();
    ThermalImage image;
    image.create(Size{32, 24}, Size{32, 24});
    // The same mode is used before and after the cleanup on purpose. A stored mode that survived
    // the cleanup would make the second frame look like no change, and the new sub-filters would
    // stay unlinked.
    image.getFrame().getFusionData()->setFusionMode(FusionMode::thermalOnly);
    ColorizeFilter colorize(kStandInDevice);
    {
        // The block ends the first pipeline's life before the filter is taken apart, and the
        // filter is removed from it first, so the second pipeline starts with no tie to the old
        // one.
        GenericPipeline first("colorize graph before the cleanup");
        first.addFilter(&colorize);
        // Receiving the frame links the first set of sub-filters for thermalOnly and stores that
        // mode, which is the state the cleanup has to undo.
        ASSERT_TRUE(filterChain::isSuccess(colorize.getInputFramePin()->receive(image.getFrame())));
        (void)first.removeFilter(&colorize);
    }
    colorize.cleanupFilters();
    colorize.createFilters();
    // The output pins are checked before the filter joins a pipeline: createFilters alone has to
    // register them again.
    ASSERT_NE(colorize.getOutputPin(), nullptr);
    EXPECT_EQ(colorize.getOutputPin()->getFilter(), colorize.getOverlayFilter());
    EXPECT_EQ(colorize.getPin("output"), colorize.getOverlayFilter()->getPin("output"));
    EXPECT_EQ(colorize.getPin("output ScaleParams"), colorize.getLutFilter()->getOutputScaleParamsPin());

    GenericPipeline pipeline("colorize graph made again");
    pipeline.addFilter(&colorize);
    ASSERT_EQ(pipeline.getNumFilters(), 16);
    EXPECT_EQ(colorize.getOutputScalePin()->getFilter(), &colorizeSubFilter(pipeline, kSubScaleConversion));
    EXPECT_EQ(colorize.getPin("output Scale"), colorize.getOutputScalePin());
    EXPECT_EQ(peerFilterOf(colorizeSubFilter(pipeline, kSubAffine), "input"), &colorize);

    // This is the same frame with the same mode as before the cleanup. The two mode links checked
    // next can exist only if the filter no longer took thermalOnly as already linked.
    ASSERT_TRUE(filterChain::isSuccess(colorize.getInputFramePin()->receive(image.getFrame())));
    EXPECT_EQ(peerFilterOf(colorizeSubFilter(pipeline, kSubIrColorization), "input IR"), &colorize);
    EXPECT_EQ(peerFilterOf(*colorize.getConversionFilter(), "input"), &colorizeSubFilter(pipeline, kSubIrColorization));
    (void)pipeline.removeFilter(&colorize);
}

// Between cleanupFilters and createFilters the filter has no sub-filters: what would use them
// refuses (std::logic_error, or errc 7 for the frame operations) instead of following null.
TEST(ColorizeFilterGraph, AfterACleanupItsOperationsRefuseUntilMadeAgain) {
    registerCudaStandIns();
    ThermalImage image;
    image.create(Size{32, 24}, Size{32, 24});
    image.getFrame().getFusionData()->setFusionMode(FusionMode::blending);
    ColorizeFilter colorize(kStandInDevice);
    colorize.cleanupFilters();
    GenericPipeline pipeline("cleaned-up colorize filter");
    // The setters, the getters and the joining of a pipeline share this one message, so a caller
    // sees the same error whichever of them it reaches first.
    std::string const missing = "Colorize sub-filters are missing";
    EXPECT_EQ(testing::thrownMessage<std::logic_error>([&] { colorize.setAutoScale(true); }), missing);
    EXPECT_EQ(testing::thrownMessage<std::logic_error>([&] { (void)colorize.isAutoScale(); }), missing);
    EXPECT_EQ(testing::thrownMessage<std::logic_error>([&] { colorize.setOutputColorSpace(ColorSpaceType::rgba); }),
              missing);
    EXPECT_EQ(testing::thrownMessage<std::logic_error>([&] { (void)colorize.getOutputColorSpace(); }), missing);
    EXPECT_EQ(testing::thrownMessage<std::logic_error>([&] { colorize.buildFilterChain(&pipeline); }), missing);
    // Joining a pipeline builds the filter chain, so addFilter passes on the same exception as the
    // direct call to buildFilterChain above.
    EXPECT_EQ(testing::thrownMessage<std::logic_error>([&] { pipeline.addFilter(&colorize); }), missing);
    // Frame operations answer with a result instead of throwing, and the result names the colorize
    // filter as the one that failed, not a sub-filter.
    FilterResult const updated = colorize.updateFusionSettings(image.getFrame());
    EXPECT_EQ(updated.code, filterChain::make_error_code(filterChain::errc::executionFailed));
    EXPECT_EQ(updated.filter, &colorize);
    EXPECT_EQ(colorize.refreshFusionMode(FusionMode::thermalOnly).code,
              filterChain::make_error_code(filterChain::errc::executionFailed));

    // After createFilters the settings work again at once, with no pipeline needed.
    colorize.createFilters();
    colorize.setAutoScale(false);
    EXPECT_FALSE(colorize.isAutoScale());
}

TEST(ColorizeFilterGraph, ARefusedFixedLinkIsAnInternalError) {
    registerCudaStandIns();
    ColorizeFilter colorize(kStandInDevice);
    // Narrowing the LUT filter's input to IR data makes it refuse the fixed link meant for it. The
    // type must be changed before addFilter, because that call makes the link.
    colorize.getLutFilter()->getInputPin()->setDataType(DataType::ir);
    GenericPipeline pipeline("refused link");
    EXPECT_EQ(testing::thrownMessage<std::logic_error>([&] { pipeline.addFilter(&colorize); }), "Internal error");
}

// The demux outputs are added one by one, before the source is linked to the demux: an input
// that accepts no device stops the connection at its own output, with the outputs before it
// in place and the source not yet linked.
TEST(ColorizeFilterGraph, ASourceForAnInputThatAcceptsNoDeviceIsALogicError) {
    registerCudaStandIns();
    ThermalImage image;
    image.create(Size{32, 24}, Size{32, 24});
    struct Case {
        bool irPin;
        // The outputs the demux holds when the exception leaves connectTo, in the order they were
        // added. It shows how far the connection got.
        std::vector<std::string> outputsMade;
    };
    // The frame output comes first, then IR, then visual. Refusing at the IR input therefore
    // leaves just "Frame", and refusing at the visual input leaves "Frame" and "IR".
    for (Case const& row : {Case{true, {"Frame"}}, Case{false, {"Frame", "IR"}}}) {
        SCOPED_TRACE(row.irPin ? "input IR" : "input Visual");
        ColorizeFilter colorize(kStandInDevice);
        GenericPipeline pipeline("no device");
        pipeline.addFilter(&colorize);
        (row.irPin ? colorize.getInputIrPin() : colorize.getInputVisualPin())->setDeviceTypes({});
        ThermalImageSourcePolicy source(image);
        EXPECT_EQ(testing::thrownMessage<std::logic_error>([&] { source.connectTo(pipeline, colorize); }),
                  "Empty device type range");

        filterChain::FormatDemuxFilter* demux = nullptr;
        // The demux is added to the pipeline by connectTo and stays there after the exception. It
        // is searched by type, so the test does not depend on its index.
        for (int index = 0; index < pipeline.getNumFilters(); ++index) {
            if (auto* found = dynamic_cast<filterChain::FormatDemuxFilter*>(pipeline.getFilter(index))) demux = found;
        }
        ASSERT_NE(demux, nullptr);
        std::vector<std::string> outputs;
        for (filterChain::OutputPin const& pin : demux->getOutputPins()) outputs.emplace_back(pin.getName());
        EXPECT_EQ(outputs, row.outputsMade);
        EXPECT_EQ(demux->getPin("input")->getConnected(), nullptr);
    }
}

// A 320 x 240 image with a visual image of the given size and the fusion settings of a row.
struct FusionFrame {
    // The image part is 320 x 240 in each row, so the visual size alone decides which of the two
    // is larger. The values fixed here differ from one another, 7 against -3 and 0.25 against 0.75
    // for instance, so a setting copied into the wrong parameter shows up.
    FusionFrame(Size visual, FusionMode mode, ColorMode colorMode, long level, unsigned long span) {
        image.create(Size{320, 240}, visual);
        formats::Fusiondata& data = *image.getFrame().getFusionData();
        data.setFusionMode(mode);
        data.setColorMode(colorMode);
        data.setFusionLevel(level);
        data.setFusionSpan(span);
        data.setZoomFactor(1.5f);
        data.setXpanVal(7);
        data.setYpanVal(-3);
        data.setRotateDeg(2.5f);
        data.setBlend(0.25);
        data.setHcfAlpha(0.75f);
        data.setFusionPictureInPictureArea(Rectangle{10, 20, 100, 50});
    }
    ThermalImage image;
};

TEST(ColorizeFilterGraph, CopiesEachFramesFusionSettingsIntoTheSubFilters) {
    registerCudaStandIns();
    struct Case {
        char const* name;
        Size visual;
        FusionMode mode;
        ColorMode colorMode;
        long level;
        unsigned long span;
        // The size expected from the affine transform: the visual size when that image is the
        // larger one, otherwise the 320 x 240 of the thermal image. useVisual tells the same
        // choice to the fusion filters.
        int dstWidth, dstHeight;
        bool useVisual;
        int minSignal, maxSignal;
        bool blackAndWhite;
    };
    // The signal limits are the level minus and plus half the span, kept within 0 to 65535. Span
    // 301 halves to 150, so level 1000 gives 850 and 1150, as span 300 does. Level 100 with span
    // 300 would start at -50 and is held at 0; level 65500 with span 200 would end at 65600 and is
    // held at 65535. Black and white needs the gray colour mode and a fusion mode other than
    // blending, Vantix or night vision.
    Case const cases[] = {
        {"larger visual, even span", {640, 480}, FusionMode::thermalFusion, ColorMode::gray, 1000, 300, 640, 480, true, 850, 1150, true},
        {"odd span rounds the half down on both ends", {640, 480}, FusionMode::thermalFusion, ColorMode::color, 1000, 301, 640, 480, true, 850, 1150, false},
        {"smaller visual, low end limited", {160, 120}, FusionMode::visualOnly, ColorMode::gray, 100, 300, 320, 240, false, 0, 250, true},
        {"above reaches 65535", {160, 120}, FusionMode::pictureInPicture, ColorMode::gray, 65500, 200, 320, 240, false, 65400, 65535, true},
        {"blending keeps colour", {640, 480}, FusionMode::blending, ColorMode::gray, 1000, 300, 640, 480, true, 850, 1150, false},
        {"vantix keeps colour", {640, 480}, FusionMode::vantix, ColorMode::gray, 1000, 300, 640, 480, true, 850, 1150, false},
        {"night vision keeps colour", {640, 480}, FusionMode::colorNightVision, ColorMode::gray, 1000, 300, 640, 480, true, 850, 1150, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        ColorizeFilter colorize(kStandInDevice);
        GenericPipeline pipeline("fusion settings");
        pipeline.addFilter(&colorize);
        FusionFrame const frame(c.visual, c.mode, c.colorMode, c.level, c.span);
        EXPECT_TRUE(filterChain::isSuccess(colorize.updateFusionSettings(frame.image.getFrame())));
        auto const parameter = [&](int k, char const* name) {
            auto const& parameters = dynamic_cast<StandIn&>(colorizeSubFilter(pipeline, k)).parameters;
            auto const found = parameters.find(name);
            EXPECT_NE(found, parameters.end()) << name;
            return found != parameters.end() ? found->second : filterChain::Parameter();
        };
        EXPECT_FLOAT_EQ(parameter(kSubAffine, "angleZ").getAsFloat(), 2.5f);
        EXPECT_FLOAT_EQ(parameter(kSubAffine, "translateX").getAsFloat(), 7.0f);
        EXPECT_FLOAT_EQ(parameter(kSubAffine, "translateY").getAsFloat(), -3.0f);
        EXPECT_FLOAT_EQ(parameter(kSubAffine, "scaleX").getAsFloat(), 1.5f);
        EXPECT_FLOAT_EQ(parameter(kSubAffine, "scaleY").getAsFloat(), 1.5f);
        EXPECT_EQ(parameter(kSubAffine, "dstWidth").getAsInteger(), c.dstWidth);
        EXPECT_EQ(parameter(kSubAffine, "dstHeight").getAsInteger(), c.dstHeight);
        EXPECT_EQ(parameter(kSubThermalFusion, "minSignal").getAsUnsignedShort(), c.minSignal);
        EXPECT_EQ(parameter(kSubThermalFusion, "maxSignal").getAsUnsignedShort(), c.maxSignal);
        EXPECT_EQ(parameter(kSubPip, "firstFusionX").getAsInteger(), 10);
        EXPECT_EQ(parameter(kSubPip, "firstFusionY").getAsInteger(), 20);
        // The last column and row are compared with the fusion data's own getters rather than with
        // numbers, so the rule for the end of the rectangle stays in one place.
        EXPECT_EQ(parameter(kSubPip, "lastFusionX").getAsInteger(), frame.image.getFrame().getFusionData()->getLastFusionX());
        EXPECT_EQ(parameter(kSubPip, "lastFusionY").getAsInteger(), frame.image.getFrame().getFusionData()->getLastFusionY());
        EXPECT_FLOAT_EQ(parameter(kSubVantix, "alpha").getAsFloat(), 0.75f);
        EXPECT_FLOAT_EQ(parameter(kSubBlending, "blend").getAsFloat(), 0.25f);
        EXPECT_FLOAT_EQ(parameter(kSubNightVision, "blend").getAsFloat(), 0.25f);
        // These five sub-filters combine the thermal and the visual image and must agree on the
        // size they work in, so one flag has to reach them all.
        for (int k : {kSubThermalFusion, kSubPip, kSubVantix, kSubBlending, kSubNightVision}) {
            EXPECT_EQ(parameter(k, "useVisualDimensions").getAsBoolean(), c.useVisual) << k;
        }
        EXPECT_EQ(colorizeSubFilter(pipeline, kSubBlackAndWhite).isActive(), c.blackAndWhite);
    }
}

TEST(ColorizeFilterGraph, RelinksOnlyOnAModeChangeAndKeepsTheLinksOfAnUnknownMode) {
    registerCudaStandIns();
    ColorizeFilter colorize(kStandInDevice);
    GenericPipeline pipeline("modes");
    pipeline.addFilter(&colorize);
    Filter& conversion = *colorize.getConversionFilter();
    struct Case {
        FusionMode mode;
        int feeding;  // the sub-filter whose output reaches the conversion
    };
    // Neighbouring rows have different modes, so each row forces a relink. thermalOnly comes first
    // and again last: the second time it has to take the conversion's input back from another
    // sub-filter, and the checks after the loop rely on ending in that mode.
    Case const cases[] = {{FusionMode::thermalOnly, kSubIrColorization}, {FusionMode::visualOnly, kSubBlackAndWhite},
                          {FusionMode::blending, kSubBlending},         {FusionMode::vantix, kSubVantix},
                          {FusionMode::thermalFusion, kSubThermalFusion}, {FusionMode::pictureInPicture, kSubPip},
                          {FusionMode::colorNightVision, kSubYcbcr},    {FusionMode::thermalOnly, kSubIrColorization}};
    for (Case const& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        ASSERT_TRUE(filterChain::isSuccess(colorize.refreshFusionMode(c.mode)));
        EXPECT_EQ(peerFilterOf(conversion, "input"), &colorizeSubFilter(pipeline, c.feeding));
    }
    // thermalOnly does not use the visual image, so its input is switched off while the IR input
    // keeps feeding the colorization.
    EXPECT_FALSE(colorize.getInputVisualPin()->isActive());
    EXPECT_EQ(peerFilterOf(colorizeSubFilter(pipeline, kSubIrColorization), "input IR"), &colorize);

    // The same mode again links nothing: a link undone by hand stays undone.
    conversion.getPin("input")->disconnect();
    ASSERT_TRUE(filterChain::isSuccess(colorize.refreshFusionMode(FusionMode::thermalOnly)));
    EXPECT_EQ(peerFilterOf(conversion, "input"), nullptr);

    // An unknown mode activates the inputs, links nothing and is stored.
    ASSERT_TRUE(filterChain::isSuccess(colorize.refreshFusionMode(FusionMode::visualOnly)));
    // This confirms that visualOnly has switched the IR input off, so finding it active after the
    // next call proves that the unknown mode switched it on.
    EXPECT_FALSE(colorize.getInputIrPin()->isActive());
    ASSERT_TRUE(filterChain::isSuccess(colorize.refreshFusionMode(static_cast<FusionMode>(7))));
    EXPECT_TRUE(colorize.getInputIrPin()->isActive());
    EXPECT_TRUE(colorize.getInputVisualPin()->isActive());
    // The conversion is still fed by the black and white filter, the link left by visualOnly. An
    // unknown mode thus keeps the last picture path instead of cutting the output.
    EXPECT_EQ(peerFilterOf(conversion, "input"), &colorizeSubFilter(pipeline, kSubBlackAndWhite));
}

TEST(ColorizeFilterGraph, ARefusedModeLinkForgetsTheStoredModeSoAnyNextFrameRelinks) {
    registerCudaStandIns();
    ColorizeFilter colorize(kStandInDevice);
    GenericPipeline pipeline("refused mode link");
    pipeline.addFilter(&colorize);
    ASSERT_TRUE(filterChain::isSuccess(colorize.refreshFusionMode(FusionMode::visualOnly)));
    filterChain::Pin& fusionInput = *colorizeSubFilter(pipeline, kSubThermalFusion).getPin("input LUT");
    // The link for thermalFusion ends in this input. Giving it a data type that does not match
    // makes that link fail while the fixed links, made when the filter joined the pipeline, stay
    // as they are.
    fusionInput.setDataType(DataType::fff);
    FilterResult const refused = colorize.refreshFusionMode(FusionMode::thermalFusion);
    // A refused mode link comes back as a result code, whereas a refused fixed link throws from
    // addFilter.
    EXPECT_EQ(refused.code, filterChain::make_error_code(filterChain::errc::executionFailed));
    EXPECT_EQ(refused.filter, &colorize);
    // A frame of the old mode relinks it: the refused attempt left the IR input active.
    EXPECT_TRUE(colorize.getInputIrPin()->isActive());
    // Were visualOnly still stored, this call would count as no change and return success without
    // doing anything. The IR input going inactive and the black and white link below show that the
    // relinking did run.
    ASSERT_TRUE(filterChain::isSuccess(colorize.refreshFusionMode(FusionMode::visualOnly)));
    EXPECT_FALSE(colorize.getInputIrPin()->isActive());
    EXPECT_EQ(peerFilterOf(*colorize.getConversionFilter(), "input"), &colorizeSubFilter(pipeline, kSubBlackAndWhite));
    // So does a frame of the new mode once its link is accepted.
    EXPECT_FALSE(filterChain::isSuccess(colorize.refreshFusionMode(FusionMode::thermalFusion)));
    // With no data type set the input no longer objects to the link. The next call repeats the
    // mode that was just refused, so it would do nothing if the failed attempt had stored it.
    fusionInput.setDataType({});
    ASSERT_TRUE(filterChain::isSuccess(colorize.refreshFusionMode(FusionMode::thermalFusion)));
    EXPECT_EQ(peerFilterOf(*colorize.getConversionFilter(), "input"), &colorizeSubFilter(pipeline, kSubThermalFusion));
}

TEST(ColorizeFilterGraph, AnswersBadInputsWithTheirCodes) {
    registerCudaStandIns();
    ColorizeFilter colorize(kStandInDevice);
    // Not in a pipeline: a new mode is refused and not stored.
    FilterResult const outside = colorize.refreshFusionMode(FusionMode::thermalOnly);
    // The refusal must not store thermalOnly, as the same mode is asked for again at the end of
    // the test, when the filter is in a pipeline.
    EXPECT_EQ(outside.code, filterChain::make_error_code(filterChain::errc::notInPipeline));
    EXPECT_EQ(outside.filter, &colorize);
    // No pipeline to link in: refused before any link is looked at.
    EXPECT_EQ(testing::thrownMessage<std::logic_error>([&] { colorize.buildFilterChain(nullptr); }), "Internal error");

    GenericPipeline pipeline("bad inputs");
    pipeline.addFilter(&colorize);
    // A plain pixel buffer is a valid object for a pin to receive but not a frame, so the refusal
    // comes from the filter's check of what arrived on its frame input.
    filterChain::CPUBuffer const notAFrame(4, 4, filterChain::PixelType::u16c1);
    FilterResult const wrongObject = colorize.getInputFramePin()->receive(notAFrame);
    EXPECT_EQ(wrongObject.code, filterChain::make_error_code(filterChain::errc::invalidInput));
    EXPECT_EQ(wrongObject.filter, &colorize);

    // The pin names the colorize filter as its owner, so what it receives reaches that filter, yet
    // it is none of the filter's own inputs. The object sent is also not a frame, so the code
    // returned shows that the pin is judged before the object.
    filterChain::InputPin strayPin("input Other", &colorize, {}, {}, {});
    FilterResult const wrongPin = strayPin.receive(notAFrame);
    EXPECT_EQ(wrongPin.code, filterChain::make_error_code(filterChain::errc::invalidInputPin));

    // Fusion data without pixel data: nothing is set.
    FusionFrame fusion(Size{640, 480}, FusionMode::blending, ColorMode::color, 1000, 300);
    // The wrapper presents the frame with its fusion data in place and its pixels missing, so a
    // check of the fusion data alone would let it through.
    imagetest::FrameWithout const noPixels(fusion.image.getFrame(), &imagetest::FrameWithout::Missing::pixels);
    FilterResult const withoutPixels = colorize.getInputFramePin()->receive(noPixels);
    EXPECT_EQ(withoutPixels.code, filterChain::make_error_code(filterChain::errc::invalidInput));
    // The empty parameter map shows that the frame is checked before the first setting is copied,
    // so a refused frame leaves no half-updated sub-filters.
    EXPECT_TRUE(dynamic_cast<StandIn&>(colorizeSubFilter(pipeline, kSubAffine)).parameters.empty());

    // The frame was refused, so the mode was never linked: the first good frame links it.
    EXPECT_TRUE(filterChain::isSuccess(colorize.refreshFusionMode(FusionMode::thermalOnly)));
}

TEST(ColorizeFilterGraph, SetsTheOutputColourSpaceOnBothConversions) {
    registerCudaStandIns();
    ColorizeFilter colorize(kStandInDevice);
    // The filter is in no pipeline here, so the scale conversion cannot be fetched by position and
    // is reached through the filter that owns the output scale pin.
    auto& scale = dynamic_cast<filterChain::ConversionFilter&>(*colorize.getOutputScalePin()->getFilter());
    struct Case {
        ColorSpaceType space;
        ColorSpaceType reported;
        bool isInline;
        bool active;
    };
    // The rows run on one filter and their order matters. The last two switch the conversions off
    // and keep the type set before them, so they report bgra and not inline because the bgra row
    // comes directly ahead. The three-channel spaces convert inline, the four-channel ones do not.
    Case const cases[] = {
        {ColorSpaceType::rgb, ColorSpaceType::rgb, true, true},
        {ColorSpaceType::bgr, ColorSpaceType::bgr, true, true},
        {ColorSpaceType::rgba, ColorSpaceType::rgba, false, true},
        {ColorSpaceType::bgra, ColorSpaceType::bgra, false, true},
        {ColorSpaceType::ycbcrJfif, ColorSpaceType::bgra, false, false},
        {ColorSpaceType::hsv, ColorSpaceType::bgra, false, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.space));
        colorize.setOutputColorSpace(c.space);
        // The main output and the scale output must come out in the same colour space, so both
        // conversions are checked after each change.
        for (filterChain::ConversionFilter* conversion : {colorize.getConversionFilter(), &scale}) {
            EXPECT_EQ(conversion->isInline(), c.isInline);
            EXPECT_EQ(conversion->isActive(), c.active);
        }
        // Switched off, the conversions keep their last type; the outputs stay in YCbCr.
        EXPECT_EQ(colorize.getOutputColorSpace(), c.reported);
    }
}

}  // namespace
}  // namespace quarn::image
