/*
 * Checks the start values and the set, get and subscribe behaviour of the smaller emulated
 * services: fusion, focus, image parameters, scale, overlay, system time, temperature range and
 * palette. Each test builds the service, reads its defaults, then writes and reads back through
 * the same property. Subscribers are counted with plain local integers that are compared right
 * after the sets, so notification has to happen before setSync returns. The services differ in how
 * strict they are: the temperature range refuses unknown indices, while fusion and palette store
 * values outside their own lists.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/live/Errors.h"
#include "core/live/emulated/EmulatedFocus.h"
#include "core/live/emulated/EmulatedFusion.h"
#include "core/live/emulated/EmulatedPalette.h"
#include "core/live/emulated/EmulatedSettings.h"
#include "core/live/emulated/EmulatedSystem.h"
#include "core/live/emulated/EmulatedTemperatureRange.h"
#include "core/utilities/DateTime.h"

namespace quarn::live {
namespace {

using image::TemperatureUnit;
using image::ThermalValue;
using remote::DisplayMode;

// The bounds are whole numbers that a double holds exactly, so plain equality is enough. Both ends
// must carry the unit and a state of 1.
void expectCelsiusRange(remote::Range<ThermalValue> const& range, double lower, double upper) {
    EXPECT_EQ(range.min.value, lower);
    EXPECT_EQ(range.max.value, upper);
    EXPECT_EQ(range.min.unit, TemperatureUnit::celsius);
    EXPECT_EQ(range.max.unit, TemperatureUnit::celsius);
    EXPECT_EQ(range.min.state, 1);
    EXPECT_EQ(range.max.state, 1);
}

// Covers the defaults and the one property that is not supported. The valid modes are compared as
// a vector, so their order counts too.
TEST(EmulatedFusionTest, StartsWithItsDefaultsAndHasNoDistance) {
    EmulatedFusion fusion;
    EXPECT_EQ(fusion.validModes().getSync().value(),
              (std::vector<DisplayMode>{DisplayMode::thermalOnly, DisplayMode::visualOnly, DisplayMode::vantix,
                                        DisplayMode::blending, DisplayMode::colorNightVision,
                                        DisplayMode::thermalFusion, DisplayMode::pictureInPicture}));
    EXPECT_EQ(fusion.displayMode().getSync().value(), DisplayMode::vantix);
    EXPECT_EQ(fusion.activeChannel().getSync().value(), remote::ChannelType::fusion);
    EXPECT_EQ(fusion.pipWindow().getSync().value(), (Rectangle{0, 0, 100, 100}));
    EXPECT_EQ(fusion.fusionSpanLevel().getSync().value(), remote::FusionSpanLevel::level7);
    expectCelsiusRange(fusion.fusionTemperatureRange().getSync().value(), -20.0, 60.0);
    EXPECT_TRUE(fusion.vantixSupported().getSync().value());
    EXPECT_TRUE(fusion.fusionAlwaysOn().getSync().value());

    // Nothing ties the display mode to the valid modes.
    EXPECT_FALSE(fusion.displayMode().setSync(static_cast<DisplayMode>(42)));
    EXPECT_EQ(fusion.displayMode().getSync().value(), static_cast<DisplayMode>(42));

    // An unsupported property still exists and can be called: reading, setting and subscribing
    // each return this same error. Callers can ask isAvailable first.
    auto const notSupported = make_error_code(remote::errc::propertyNotSupported);
    EXPECT_FALSE(fusion.distance().isAvailable());
    EXPECT_EQ(fusion.distance().getSync().error(), notSupported);
    EXPECT_EQ(fusion.distance().setSync(1.0), notSupported);
    EXPECT_EQ(fusion.distance().subscribe([](double) {}), notSupported);
}

// The commands report success, but the reads that follow still find the distance stopped and the
// position at 0.
TEST(EmulatedFocusTest, CommandsSucceedAndChangeNothing) {
    EmulatedFocus focus;
    EXPECT_FALSE(focus.autofocus().executeSync());
    // Neither the size nor the sign of the argument is checked: 5 and -5 are both accepted.
    EXPECT_FALSE(focus.distanceStartIncrease().executeSync(5));
    EXPECT_FALSE(focus.distanceStartDecrease().executeSync(-5));
    EXPECT_FALSE(focus.distanceStop().executeSync());
    EXPECT_EQ(focus.mode().getSync().value(), remote::Focus::AutoFocusMode::normal);
    EXPECT_EQ(focus.absoluteDistance().getSync().value(), 0.0);
    EXPECT_EQ(focus.distance().getSync().value(), remote::Focus::Distance::stopped);
    EXPECT_EQ(focus.position().getSync().value(), 0);
    EXPECT_EQ(focus.calculationMethod().getSync().value(), remote::Focus::CalculationMethod::contrast);

    // Every set notifies, also one to the value already held.
    int notified = 0;
    // Subscribing does not itself call back; otherwise the count would be 3 after the two sets,
    // not 2.
    ASSERT_FALSE(focus.position().subscribe([&](int) { ++notified; }));
    EXPECT_FALSE(focus.position().setSync(0));
    EXPECT_FALSE(focus.position().setSync(0));
    EXPECT_EQ(notified, 2);
}

// A parameter that was never set has no value to give. The blocking read and the future report
// that at once, while a callback waits for the first value.
TEST(EmulatedImageParametersTest, UnsetParameterAnswersAFutureAtOnceAndACallbackAtTheFirstSet) {
    EmulatedImageParameters parameters;
    auto const unset = make_error_code(remote::errc::unexpectedPropertyState);
    EXPECT_EQ(parameters.emissivity().getSync().error(), unset);
    // The first get asks the property for a future and the second waits on it. The error must
    // already be there, or this line would block for good.
    EXPECT_EQ(parameters.reflectedTemperature().get().get().error(), unset);

    // An optional tells "not called yet" apart from any number the callback could deliver. It must
    // outlive the pending callback, which writes to it during the set below.
    std::optional<double> answered;
    parameters.emissivity().get([&](double value) { answered = value; }, [](std::error_code) {});
    EXPECT_FALSE(answered);
    // This first set answers the waiting callback before returning, so the next line can check the
    // result without waiting.
    ASSERT_FALSE(parameters.emissivity().setSync(0.95));
    EXPECT_EQ(answered, 0.95);
    EXPECT_EQ(parameters.emissivity().getSync().value(), 0.95);
    EXPECT_EQ(parameters.emissivity().get().get().value(), 0.95);
    // The others still have none.
    EXPECT_EQ(parameters.relativeHumidity().getSync().error(), unset);
}

// These are plain flags; the overlay's is also set and read back.
TEST(EmulatedScaleAndOverlayTest, StartAdjustingActiveAndShown) {
    EmulatedScale scale;
    EmulatedOverlay overlay;
    EXPECT_TRUE(scale.autoAdjust().getSync().value());
    EXPECT_TRUE(scale.active().getSync().value());
    EXPECT_FALSE(overlay.hide().getSync().value());
    EXPECT_FALSE(overlay.hide().setSync(true));
    EXPECT_TRUE(overlay.hide().getSync().value());
}

// Brackets the construction between two clock readings and checks that the stored time, read as
// UTC, lies within them.
TEST(EmulatedSystemTest, KeepsTheTimeOfConstructionInUtc) {
    // Cut down to whole seconds because the stored time has no fractions. Built at 10.7 s it holds
    // 10, which would be less than an uncut 10.7. The later reading needs no cut, since dropping a
    // fraction only makes the stored time smaller.
    auto const before = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
    EmulatedSystem system;
    auto const after = std::chrono::system_clock::now();
    EXPECT_TRUE(system.isSystemUp().getSync().value());
    EXPECT_EQ(system.timeZoneName().getSync().value(), "Etc/UTC");
    auto const first = system.time().getSync().value();
    auto const stored = dateTime::fromUtcTm(first);
    EXPECT_GE(stored, before);
    EXPECT_LE(stored, after);
    EXPECT_EQ(dateTime::formatTime(system.time().getSync().value()), dateTime::formatTime(first));
}

// Only the selected index can be changed, and it must point into the list of three ranges. It
// starts at 1, the range from 0 to 400.
TEST(EmulatedTemperatureRangeTest, OffersThreeRangesAndAcceptsOnlyTheirIndices) {
    EmulatedTemperatureRange range;
    auto const ranges = range.ranges().getSync().value();
    // Stops the test on a wrong size, because the lines below index the vector without a check.
    ASSERT_EQ(ranges.size(), 3u);
    expectCelsiusRange(ranges[0], -20.0, 120.0);
    expectCelsiusRange(ranges[1], 0.0, 400.0);
    expectCelsiusRange(ranges[2], 200.0, 1000.0);
    EXPECT_EQ(range.selectedIndex().getSync().value(), 1);

    int notified = 0;
    ASSERT_FALSE(range.selectedIndex().subscribe([&](int) { ++notified; }));
    struct Case {
        int index;
        std::error_code expected;
        // The rows build on each other: a refused index leaves the value of the row before.
        int heldAfter;
    };
    auto const invalid = std::make_error_code(std::errc::invalid_argument);
    // An empty error code stands for success. Index 2 is accepted; 3, just past the end, and -1
    // are refused and leave 2; 0 is accepted; 1000 is refused and leaves 0.
    const Case cases[] = {{2, {}, 2}, {3, invalid, 2}, {-1, invalid, 2}, {0, {}, 0}, {1000, invalid, 0}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.index);
        std::error_code const result = range.selectedIndex().setSync(c.index);
        EXPECT_TRUE(result == c.expected) << result.message();
        EXPECT_EQ(range.selectedIndex().getSync().value(), c.heldAfter);
    }
    // Five sets, but only 2 and 0 were accepted, so a refused set must not notify.
    EXPECT_EQ(notified, 2);
    EXPECT_EQ(range.ranges().subscribe([](auto const&) {}), make_error_code(remote::errc::propertyNotSubscribable));
}

// The order of the palettes is part of the check, since other code here picks entries by index.
TEST(EmulatedPaletteTest, OffersFourteenPalettesStartingWithIron) {
    EmulatedPalette palette;
    auto const current = palette.currentPalette().getSync().value();
    EXPECT_EQ(current.name, "Iron");
    EXPECT_EQ(current.fileReference.path, "/VREX/priv/palettes/iron.pal");
    EXPECT_EQ(current.fileReference.location, import::Location::root);
    EXPECT_FALSE(current.isInverted);

    auto const available = palette.availablePalettes().getSync().value();
    std::vector<std::string> names;
    for (auto const& entry : available) {
        names.push_back(entry.name);
        EXPECT_FALSE(entry.isInverted);
        EXPECT_EQ(entry.fileReference.location, import::Location::root);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Iron", "Arctic", "Blackhot", "Bw", "Coldest", "ColorWheelRedhot",
                                               "ColorWheel6", "ColorWheel12", "DoubleRainbow", "Lava", "Rainbow",
                                               "RainHC", "Whitehot", "Hottest"}));
    // The file names are lower case with underscores between the words, so they cannot be made by
    // lowering the display name alone: ColorWheelRedhot at index 5 and RainHC at index 11 show it.
    EXPECT_EQ(available[5].fileReference.path, "/VREX/priv/palettes/color_wheel_redhot.pal");
    EXPECT_EQ(available[11].fileReference.path, "/VREX/priv/palettes/rain_hc.pal");

    // Changing one caller's list must reach neither a list taken before the change nor one asked
    // for afterwards.
    auto first = EmulatedPalette::getDefaultAvailablePalettes();
    auto const second = EmulatedPalette::getDefaultAvailablePalettes();
    first[0].name = "changed";
    EXPECT_EQ(second[0].name, "Iron");
    EXPECT_EQ(EmulatedPalette::getDefaultAvailablePalettes()[0].name, "Iron");
}

// The current palette is not checked against the available ones, and setting the same palette
// twice notifies twice.
TEST(EmulatedPaletteTest, StoresAnyPaletteAndNotifiesEverySet) {
    EmulatedPalette palette;
    int notified = 0;
    ASSERT_FALSE(palette.currentPalette().subscribe([&](remote::RemotePalette const&) { ++notified; }));
    // Index 9 is Lava in the order fixed by the test above.
    auto const lava = palette.availablePalettes().getSync().value()[9];
    EXPECT_FALSE(palette.currentPalette().setSync(lava));
    EXPECT_FALSE(palette.currentPalette().setSync(lava));
    EXPECT_EQ(notified, 2);
    EXPECT_EQ(palette.currentPalette().getSync().value().name, "Lava");

    // Matches no available entry: it has its own name, is inverted and lies in another location.
    // It is stored field by field as given, and the list of available palettes does not grow.
    remote::RemotePalette const foreign{"Mine", true, import::FileReference{import::Location::temp, ""}};
    EXPECT_FALSE(palette.currentPalette().setSync(foreign));
    auto const held = palette.currentPalette().getSync().value();
    EXPECT_EQ(held.name, "Mine");
    EXPECT_TRUE(held.isInverted);
    EXPECT_EQ(held.fileReference.location, import::Location::temp);
    EXPECT_EQ(held.fileReference.path, "");
    EXPECT_EQ(palette.availablePalettes().getSync().value().size(), 14u);
}

}  // namespace
}  // namespace quarn::live
