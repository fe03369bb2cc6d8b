// Isotherms and fusion settings over a thermal image's frame.

#include <climits>
#include <cstdint>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "core/filterchain/CPUBufferSpan.h"
#include "core/filterchain/CPUBufferView.h"
#include "core/formats/BasicData.h"
#include "core/formats/Frame.h"
#include "core/formats/Fusiondata.h"
#include "core/image/ImageParameters.h"
#include "core/image/ThermalImage.h"
#include "core/image/fusion/Alarms.h"
#include "core/image/fusion/Fusion.h"
#include "core/image/isotherms/Isotherms.h"
#include "tests/core/image/ImageTestSupport.h"
#include "tests/support/ThrownMessage.h"

namespace quarn::image::isotherms {
namespace {

using testing::thrownMessage;

// Leaves the state to the constructor's default. A limit set through this helper is found again
// with state 1 and missed with 0, 2 or 5, so the default counts as a valid value.
ThermalValue celsius(double value) { return ThermalValue(value, TemperatureUnit::celsius); }

// The preset colour is the second element of the ColorFill, which is why the tests read it back
// with std::get<1> after quarn::get<ColorFill>.
Fill solid(PresetColor color) { return ColorFill{fillModes::BlendingMode::solid, color}; }

TEST(Isotherms, FindSetAndRemoveByAnEqualConditionOrOneTheStoreKeepsAlike) {
    ThermalImage image = imagetest::rampImage(16, 12);
    Isotherms& list = *image.getIsotherms();
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.size(), 0u);
    EXPECT_TRUE(list.begin() == list.end());
    EXPECT_FALSE(list.get(isothermTypes::Above{celsius(30)}));
    // On an empty list begin() equals end(), and dereferencing it throws instead of yielding a
    // reference to a missing element.
    EXPECT_EQ(thrownMessage<std::logic_error>([&] { *list.begin(); }), "Value missing");

    // Conditions are equal within 0.01 K whatever their units, with equal states.
    EXPECT_TRUE(Condition(isothermTypes::Above{celsius(30)}) == Condition(isothermTypes::Above{ThermalValue(303.15, TemperatureUnit::kelvin)}));
    // A gap of 0.005 K lies inside the tolerance and the 0.02 K of the next line outside it. The
    // two lines after that keep the temperature at 30 °C and differ only in state, then only in
    // kind.
    EXPECT_TRUE(Condition(isothermTypes::Above{celsius(30)}) == Condition(isothermTypes::Above{celsius(30.005)}));
    EXPECT_FALSE(Condition(isothermTypes::Above{celsius(30)}) == Condition(isothermTypes::Above{celsius(30.02)}));
    EXPECT_FALSE(Condition(isothermTypes::Above{celsius(30)}) == Condition(isothermTypes::Above{ThermalValue(30, TemperatureUnit::celsius, 5)}));
    EXPECT_FALSE(Condition(isothermTypes::Above{celsius(30)}) == Condition(isothermTypes::Below{celsius(30)}));
    // Both ends must match: 33.8 °F is (33.8 - 32) * 5 / 9 = 1 °C, and 2.004 °C is 0.004 K away
    // from 2 °C.
    EXPECT_TRUE(Condition(isothermTypes::Interval{celsius(1), celsius(2)}) ==
                Condition(isothermTypes::Interval{ThermalValue(33.8, TemperatureUnit::fahrenheit), celsius(2.004)}));

    // The store keeps limits as signals: a limit set is found again, and set twice replaces.
    list.set(isothermTypes::Above{celsius(30)}, solid(PresetColor::red));
    // 303.15 K is 30 °C, so this replaces the red fill rather than adding an entry. The unit of
    // the limit plays no part in finding it.
    list.set(isothermTypes::Above{ThermalValue(303.15, TemperatureUnit::kelvin)}, solid(PresetColor::blue));
    list.set(isothermTypes::Above{celsius(30)}, solid(PresetColor::blue));
    EXPECT_EQ(list.size(), 1u);
    ASSERT_TRUE(list.get(isothermTypes::Above{celsius(30)}));
    // The expected value stands in its own parentheses because the comma between the template
    // arguments would otherwise split the macro's argument list.
    EXPECT_TRUE(std::get<1>(quarn::get<ColorFill>(*list.get(isothermTypes::Above{celsius(30)}))) ==
                (quarn::variant<PresetColor, Ycbcr>(PresetColor::blue)));
    // Reads the limit as the store gives it back, which need not be the 30 °C that was set. The
    // lookup below moves 0.005 away from this value, in the stored unit and state, so it tests the
    // tolerance around the stored limit.
    ThermalValue const stored = quarn::get<isothermTypes::Above>(std::get<0>(*list.begin())).threshold;
    EXPECT_TRUE(list.get(isothermTypes::Above{ThermalValue(stored.value + 0.005, stored.unit, stored.state)}));
    EXPECT_FALSE(list.get(isothermTypes::Above{celsius(45)}));
    EXPECT_FALSE(list.get(isothermTypes::Below{celsius(30)}));
    // Here one signal step is about 0.04 K and 30 °C is kept as 303.167 K: a limit that maps to
    // the same signal (30.02 °C too) names the same isotherm, the next signal another one.
    formats::BasicData const& basic = *static_cast<formats::Frame const&>(image.getFrame()).getBasicData();
    int const signal = basic.tempToImage(celsius(30));
    // Guards the fixture: the next signal must lie more than 0.02 K above the stored limit. With a
    // finer step it could fall within the 0.01 K tolerance, and the miss expected for it below
    // would prove nothing.
    ASSERT_GT(basic.imageToTemp(signal + 1).asKelvin().value - stored.asKelvin().value, 0.02);
    // 303.167 K is about 0.017 K from 303.15 K, more than the tolerance. Comparing temperatures
    // alone would therefore miss the limit just set; it is found because both map to the same
    // signal.
    EXPECT_GT(std::abs(stored.asKelvin().value - 303.15), 0.01);
    EXPECT_EQ(basic.tempToImage(celsius(30.02)), signal);
    EXPECT_TRUE(list.get(isothermTypes::Above{celsius(30.005)}));
    EXPECT_TRUE(list.get(isothermTypes::Above{celsius(30.02)}));
    EXPECT_FALSE(list.get(isothermTypes::Above{basic.imageToTemp(signal + 1)}));

    // Dew is given without a limit, so its kind alone names it, and the second set replaces green
    // with cyan. With the interval below, the list then holds three entries.
    list.set(isothermTypes::Dew{}, solid(PresetColor::green));
    list.set(isothermTypes::Dew{}, solid(PresetColor::cyan));
    list.set(isothermTypes::Interval{celsius(20), celsius(25)}, fillModes::Palette{{Ycbcr{80, 90, 100}}});
    EXPECT_EQ(list.size(), 3u);
    std::vector<Condition> walked;
    // Each element pairs the condition (index 0) with its fill. Dew was added after the Above
    // limit and before the interval, so the walk must meet it at index 1.
    for (auto it = list.begin(); it != list.end(); it++) walked.push_back(std::get<0>(*it));
    ASSERT_EQ(walked.size(), 3u);
    EXPECT_TRUE(walked[1] == Condition(isothermTypes::Dew{}));

    // The isotherms are saved with the image.
    testing::ScratchDirectory folder;
    for (FileFormat format : {FileFormat::fff, FileFormat::jpeg}) {
        ThermalImage reloaded;
        // Each format gets a fresh ThermalImage, so an isotherm found below can only have come
        // from the saved bytes and not from the previous round.
        imagetest::openInto(reloaded, imagetest::saved(image, format), folder / "isotherms.img");
        Isotherms const& read = *reloaded.getIsotherms();
        EXPECT_EQ(read.size(), 3u);
        EXPECT_TRUE(read.get(isothermTypes::Above{celsius(30)}));
        EXPECT_TRUE(read.get(isothermTypes::Dew{}));
    }

    // Removing a condition that is not stored changes nothing. The threshold equals that of the
    // stored Above limit, so only the kind keeps that one from being removed.
    list.remove(isothermTypes::Below{celsius(30)});
    EXPECT_EQ(list.size(), 3u);
    list.remove(isothermTypes::Dew{});
    EXPECT_EQ(list.size(), 2u);
    list.clear();
    EXPECT_EQ(list.size(), 0u);

    // A preset is looked up as a fixed Ycbcr triple, while a colour that is already Ycbcr passes
    // through, as the 3 in cr shows.
    Ycbcr const red = list.toYcbCr(PresetColor::red);
    EXPECT_EQ(red.y, 65);
    EXPECT_EQ(red.cb, 99);
    EXPECT_EQ(red.cr, 211);
    Ycbcr const own = list.toYcbCr(Ycbcr{1, 2, 3});
    EXPECT_EQ(own.cr, 3);

    // Relies on the clear() above: leftovers would use up places and the limit would be hit
    // earlier. The limits 10 to 23 °C are one degree apart, far more than a signal step of about
    // 0.04 K, so they make 14 separate entries and the fifteenth is refused.
    for (int i = 0; i < 14; ++i) list.set(isothermTypes::Above{celsius(10 + i)}, solid(PresetColor::gray));
    EXPECT_EQ(thrownMessage<std::runtime_error>([&] { list.set(isothermTypes::Above{celsius(50)}, solid(PresetColor::gray)); }),
              "Failed to add an isotherm");

    imagetest::FrameWithout noStore(image.getFrame(), &imagetest::FrameWithout::Missing::isotherms);
    // The two ways to build the list differ on a frame without an isotherm store: the constructor
    // throws, while create() returns null and leaves the check to the caller.
    EXPECT_EQ(thrownMessage<std::logic_error>([&] { Isotherms missing(noStore); }), "Isotherms are missing");
    EXPECT_EQ(Isotherms::create(noStore), nullptr);
}

TEST(Isotherms, ALookupComparesTheCallersStateWithTheStoredOne) {
    ThermalImage image = imagetest::rampImage(16, 12);
    Isotherms& list = *image.getIsotherms();
    list.set(isothermTypes::Above{celsius(30)}, solid(PresetColor::red));
    list.set(isothermTypes::Interval{celsius(20), celsius(25)}, solid(PresetColor::red));
    struct Case {
        std::int32_t state;
        bool found;
    };
    // The temperatures are the same in each row, so the state alone decides: only 1, the state of
    // the limits set above, finds them.
    for (Case const row : {Case{1, true}, Case{0, false}, Case{5, false}, Case{2, false}}) {
        ThermalValue const limit(30, TemperatureUnit::celsius, row.state);
        EXPECT_EQ(static_cast<bool>(list.get(isothermTypes::Above{limit})), row.found) << "state " << row.state;
        ThermalValue const low(20, TemperatureUnit::celsius, row.state);
        // Only the low end carries the row's state; the high end keeps the default. One end with
        // another state is enough to miss the interval.
        EXPECT_EQ(static_cast<bool>(list.get(isothermTypes::Interval{low, celsius(25)})), row.found) << "state " << row.state;
    }
    // Another state names another isotherm: set adds one and remove leaves the valid one alone.
    list.remove(isothermTypes::Above{ThermalValue(30, TemperatureUnit::celsius, 5)});
    list.set(isothermTypes::Above{ThermalValue(30, TemperatureUnit::celsius, 0)}, solid(PresetColor::blue));
    // The two isotherms set at the start plus the one with state 0. Had the removal with state 5
    // matched the valid limit, the count would be 2.
    EXPECT_EQ(list.size(), 3u);
    // The valid limit still has its red fill, so the blue one set with state 0 went into an entry
    // of its own.
    EXPECT_TRUE(std::get<1>(quarn::get<ColorFill>(*list.get(isothermTypes::Above{celsius(30)}))) ==
                (quarn::variant<PresetColor, Ycbcr>(PresetColor::red)));

    // A valid limit beyond the measuring range is kept clipped and reads back with the clip's
    // state; it is still the limit set.
    list.clear();
    list.set(isothermTypes::Above{celsius(1000)}, solid(PresetColor::green));
    // The limit was set with a valid state but reads back with state 2. Code that walks the list
    // must therefore not expect the state it passed to set().
    EXPECT_EQ(quarn::get<isothermTypes::Above>(std::get<0>(*list.begin())).threshold.state, 2);
    list.set(isothermTypes::Above{celsius(1000)}, solid(PresetColor::cyan));
    EXPECT_EQ(list.size(), 1u);
    EXPECT_TRUE(list.get(isothermTypes::Above{celsius(1000)}));
    // The match for a clipped limit depends on the caller's limit being valid: the same 1000 °C
    // with state 0 misses.
    EXPECT_FALSE(list.get(isothermTypes::Above{ThermalValue(1000, TemperatureUnit::celsius, 0)}));

    // Without a temperature conversion every limit is kept as the same signal and reads back as
    // 0 K without a valid value: the limits of one kind name one isotherm, and nothing fails.
    ThermalImage blind = imagetest::rampImage(16, 12);
    // These parameters take away the frame's temperature conversion. They go into an image of
    // their own, so the limits set on the first one are not affected.
    blind.getThermalParameters()->setAdjustParameters({-23000, 0.0f});
    Isotherms& unconverted = *blind.getIsotherms();
    unconverted.set(isothermTypes::Above{celsius(30)}, solid(PresetColor::red));
    // 40 °C is kept as the same signal as 30 °C, so this call replaces the red isotherm and the
    // size stays 1.
    unconverted.set(isothermTypes::Above{celsius(40)}, solid(PresetColor::blue));
    EXPECT_EQ(unconverted.size(), 1u);
    EXPECT_TRUE(unconverted.get(isothermTypes::Above{celsius(50)}));
    // The state is still compared when the temperature no longer distinguishes anything, so a
    // limit with state 5 misses.
    EXPECT_FALSE(unconverted.get(isothermTypes::Above{ThermalValue(50, TemperatureUnit::celsius, 5)}));
    // 60 °C was never set, yet it removes the only entry, because without a conversion each valid
    // Above limit names that same isotherm.
    unconverted.remove(isothermTypes::Above{celsius(60)});
    EXPECT_TRUE(unconverted.empty());
}

}  // namespace
}  // namespace quarn::image::isotherms

namespace quarn::image {
namespace {

using testing::thrownMessage;

// The signal interval that the thermal fusion keeps, as the fusion data stores it.
std::pair<long, unsigned long> storedInterval(ThermalImage const& image) {
    // getFusion() is null for an image without fusion data, so this helper may only be called on
    // images made with it. The pair holds the level first and the span second.
    formats::Fusiondata const& data = image.getFusion()->getFusionData();
    return {data.getFusionLevel(), data.getFusionSpan()};
}

TEST(Fusion, ThermalFusionIntervalsReadBackThroughTheStoredLevelAndSpan) {
    // The third argument gives the frame fusion data; without it getFusion() returns null and the
    // dereference below would be invalid.
    ThermalImage image = imagetest::rampImage(16, 12, true);
    fusion::Fusion& fusion = *image.getFusion();
    formats::BasicData const& basic = *image.getBasicData();
    // level is low + span / 2 and the ends are level -/+ span / 2, each truncated toward zero. For
    // (1000, 1001) the level 1000.5 becomes 1000, and the ends 999.5 and 1000.5 become 999 and
    // 1000. For (-3, 0) the level -1.5 becomes -1, and the ends -2.5 and 0.5 become -2 and 0, so
    // near zero an end can stay or even come back higher.
    struct Case {
        char const* name;
        int low;
        int high;
        long level;
        unsigned long span;
        long readLow;
        long readHigh;
    };
    // The level is truncated when stored, and each end when read: an odd span reads back one
    // signal lower at both ends.
    for (Case const c : {Case{"(1000, 3000)", 1000, 3000, 2000, 2000, 1000, 3000},
                         Case{"(1000, 1001)", 1000, 1001, 1000, 1, 999, 1000},
                         Case{"(0, 65535)", 0, 65535, 32767, 65535, 0, 65534},
                         Case{"negative low end", -3, 0, -1, 3, -2, 0},
                         Case{"empty", 500, 500, 500, 0, 500, 500}}) {
        SCOPED_TRACE(c.name);
        fusion.setThermalFusionMinMax(c.low, c.high);
        EXPECT_EQ(storedInterval(image), std::make_pair(c.level, c.span));
        fusion::ThermalFusionSettings const read = fusion.getThermalFusion();
        // Exact equality holds because the expected value goes through the same imageToTemp
        // conversion as the one read back.
        EXPECT_EQ(read.min.value, basic.imageToTemp(c.readLow).value);
        EXPECT_EQ(read.max.value, basic.imageToTemp(c.readHigh).value);
    }
    // Even spans read back exactly, over a grid of intervals.
    for (int low = 0; low < 65536; low += 4099) {
        // high starts at low and moves in steps of 7918, an even number, so each span in the grid
        // is even and halves without a remainder. The first interval for each low is the empty
        // one.
        for (int high = low; high < 65536; high += 7918) {
            fusion.setThermalFusionMinMax(low, high);
            fusion::ThermalFusionSettings const read = fusion.getThermalFusion();
            ASSERT_EQ(read.min.value, basic.imageToTemp(low).value) << low << " " << high;
            ASSERT_EQ(read.max.value, basic.imageToTemp(high).value) << low << " " << high;
        }
    }
    // Only low above high is refused; equal ends are a valid empty interval, as the row (500, 500)
    // shows.
    EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { fusion.setThermalFusionMinMax(3000, 1000); }),
              "[void quarn::image::fusion::Fusion::setThermalFusionMinMax(const int, const int)]: "
              "Min value (minSignal) must be less or equal to max value (maxSignal).");
    // The widest pair of ints: the span is taken in 64 bits, so it neither overflows nor wraps.
    fusion.setThermalFusionMinMax(INT_MIN, INT_MAX);
    // The span is 2147483647 + 2147483648 = 4294967295. The level is -2147483648 + 2147483647.5 =
    // -0.5, which truncates to 0.
    EXPECT_EQ(storedInterval(image), std::make_pair(0L, 4294967295UL));

    ThermalValue const t = basic.imageToTemp(20000);
    // The expected values are built on the signal that t maps back to, not on 20000, so the test
    // does not depend on the conversion being exact in both directions.
    int const s = basic.tempToImage(t);
    fusion.setThermalFusionAbove(t);
    // Above keeps the interval from s to 65535. With s = 20000 the span is 45535 and the level
    // 42767.5, stored as 42767.
    EXPECT_EQ(storedInterval(image), std::make_pair(static_cast<long>((65535 - s) * 0.5 + s),
                                                    static_cast<unsigned long>(65535 - s)));
    // An odd span reads back one signal lower at the top as well.
    EXPECT_EQ(fusion.getThermalFusion().max.value, basic.imageToTemp((65535 - s) % 2 != 0 ? 65534 : 65535).value);
    fusion.setThermalFusionBelow(t);
    // Below keeps the interval from 0 to s. With s = 20000 that is level 10000 and span 20000, and
    // the top reads back as s. An odd s would read back as s - 1, while the low end is 0 for
    // either parity.
    EXPECT_EQ(storedInterval(image), std::make_pair(static_cast<long>(s * 0.5), static_cast<unsigned long>(s)));
    EXPECT_EQ(fusion.getThermalFusion().min.value, basic.imageToTemp(0).value);
    EXPECT_EQ(fusion.getThermalFusion().max.value, basic.imageToTemp(s).value);
}

TEST(Fusion, SettingsAreCheckedStoredAndSurviveASaveAndReload) {
    ThermalImage image = imagetest::rampImage(16, 12, true);
    fusion::Fusion& fusion = *image.getFusion();
    std::string const vantix = "[void quarn::image::fusion::Fusion::setVantix(const quarn::image::fusion::VantixSettings &)]: ";
    // Both ends of the range are accepted, and 100.0 is the value that the refused calls below
    // must leave in place.
    fusion.setVantix({0.0});
    fusion.setVantix({100.0});
    EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { fusion.setVantix({-0.1}); }),
              vantix + "Vantix alpha must be greater or equal to 0.0");
    EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { fusion.setVantix({100.5}); }),
              vantix + "Vantix alpha must be less or equal to 100.0");
    // Not a number lies in no range: refused, so no NaN reaches the blending.
    EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { fusion.setVantix({std::nan("")}); }),
              vantix + "Vantix alpha must be greater or equal to 0.0");
    EXPECT_EQ(fusion.getVantix().alpha, 100.0);

    // A pan outside 16 bits is refused and writes nothing.
    fusion.setTransformation({-32768, 32767, 1.5f, 2.0f});
    // The refused call also carries a new scale. That 1.5 is still read below shows that the pan
    // is checked before any of the fields is written.
    EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { fusion.setTransformation({40000, 0, 3.0f, 0.0f}); }),
              "[void quarn::image::fusion::Fusion::setTransformation(const quarn::image::fusion::Transformation &)]: "
              "Pan must be in range [-32768, 32767]");
    fusion::Transformation const transformation = fusion.getTransformation();
    EXPECT_EQ(transformation.panX, -32768);
    EXPECT_EQ(transformation.panY, 32767);
    EXPECT_EQ(transformation.scale, 1.5f);

    fusion.setFusionMode(fusion::FusionMode::pictureInPicture);
    // The colour mode and the level are shared with the other settings: what is set here is read
    // back through getVisualOnly() and getBlending(). Changing one group therefore changes the
    // others.
    fusion.setPictureInPicture({Rectangle{1, 2, 8, 6}, fusion::ColorMode::gray, 0.25});
    EXPECT_EQ(fusion.getBlending().level, 0.25);
    EXPECT_EQ(fusion.getVisualOnly().colorMode, fusion::ColorMode::gray);
    // This call is why the reloaded files are expected to hold a level of 0.75 and not the 0.25
    // set with the picture-in-picture area.
    EXPECT_THROW(fusion.setBlending({0.75, static_cast<fusion::ColorMode>(5)}), std::invalid_argument);
    EXPECT_EQ(fusion.getBlending().level, 0.75);  // written before the refusal
    fusion.setThermalFusionMinMax(1000, 3000);

    std::ostringstream printed;
    // A value outside the enum prints a fallback text instead of throwing, so streaming an
    // unchecked mode cannot interrupt the caller.
    printed << fusion::FusionMode::vantix << '|' << static_cast<fusion::FusionMode>(7);
    EXPECT_EQ(printed.str(), "FusionMode::vantix|Unknown FusionMode");

    std::vector<std::uint8_t> visual(16 * 12 * 3, 77);
    // The stride is in bytes: 16 pixels of 3 bytes make 48 per row, and 12 rows need the 576 bytes
    // of the buffer.
    fusion.setVisualData(visual.data(), 16, 12, 48);
    EXPECT_EQ(fusion.getVisualWidth(), 16);
    EXPECT_EQ(fusion.getVisualHeight(), 12);
    EXPECT_EQ(fusion.getVisualStride(), 48);
    EXPECT_EQ(fusion.getVisualData().width, 16);

    testing::ScratchDirectory folder;
    for (FileFormat format : {FileFormat::fff, FileFormat::jpeg}) {
        SCOPED_TRACE(static_cast<int>(format));
        ThermalImage reloaded;
        imagetest::openInto(reloaded, imagetest::saved(image, format), folder / "fusion.img");
        // An ASSERT, because the next line dereferences the pointer: a file that lost its fusion
        // data must end the test here.
        ASSERT_NE(reloaded.getFusion(), nullptr);
        fusion::Fusion const& read = *reloaded.getFusion();
        EXPECT_EQ(read.getCurrentFusionMode(), fusion::FusionMode::pictureInPicture);
        EXPECT_EQ(read.getPictureInPicture().area, (Rectangle{1, 2, 8, 6}));
        EXPECT_EQ(read.getBlending().level, 0.75);
        EXPECT_EQ(read.getVantix().alpha, 100.0);
        EXPECT_EQ(read.getTransformation().panX, -32768);
        // Level and span of the interval (1000, 3000), the last one set before saving: 1000 + 2000
        // / 2 = 2000, with a span of 2000.
        EXPECT_EQ(storedInterval(reloaded), std::make_pair(2000L, 2000UL));
    }
}

TEST(Fusion, AFrameWithoutFusionDataRefusesEveryOperation) {
    ThermalImage image = imagetest::rampImage(16, 12);
    EXPECT_EQ(image.getFusion(), nullptr);
    // Building Fusion directly over such a frame succeeds. The lack of data only shows when an
    // operation asks for it, unlike Isotherms, whose constructor throws.
    fusion::Fusion fusion(image.getFrame());
    // The message names getFusionData() whichever operation was called, so getters and setters
    // alike fail at that one access.
    std::string const missing =
        "[const quarn::formats::Fusiondata &quarn::image::fusion::Fusion::getFusionData() const]: "
        "Frame does not have any fusion data";
    EXPECT_EQ(thrownMessage<std::logic_error>([&] { fusion.getCurrentFusionMode(); }), missing);
    EXPECT_EQ(thrownMessage<std::logic_error>([&] { fusion.setFusionMode(fusion::FusionMode::vantix); }), missing);
    EXPECT_EQ(thrownMessage<std::logic_error>([&] { fusion.setThermalFusionMinMax(1, 2); }), missing);
    EXPECT_EQ(thrownMessage<std::logic_error>([&] { fusion.getThermalFusion(); }), missing);
    EXPECT_EQ(thrownMessage<std::logic_error>([&] { fusion.getVisualData(); }), missing);
}

// The trait is evaluated at compile time, so the test needs neither a frame nor an Alarms object.
TEST(Alarms, HoldTheirFrameByReference) {
    // Bound to the frame they were made for: never re-pointed by an assignment.
    EXPECT_FALSE(std::is_copy_assignable_v<alarms::Alarms>);
}

}  // namespace
}  // namespace quarn::image
