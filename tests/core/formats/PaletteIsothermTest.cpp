// The palette and the isotherms of the alpha frame: the colour-table layout of a palette, frame
// ids that follow changes, and isotherm conditions and fills translated both ways.

#include <chrono>
#include <stdexcept>
#include <string>
#include <system_error>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include "core/formats/BasicData.h"
#include "core/formats/FormatFactory.h"
#include "core/formats/Frame.h"
#include "core/formats/Isotherms.h"
#include "core/formats/Palettedata.h"
#include "core/formats/alpha/Format_Alpha.h"
#include "core/formats/alpha/IsothermDataInternal.h"
#include "core/formats/alpha/systemimage.h"
#include "legacy/platform/ColorSpace.h"
#include "legacy/systemimage/CExtSensor.h"
#include "legacy/systemimage/CExternalSensorData.h"
#include "tests/core/formats/FormatsTestSupport.h"
#include "tests/legacy/systemimage/SystemImageTestSupport.h"

namespace quarn::formats {
namespace {

// A palette of chosen colours and flags, for the layout alone.
class LayoutPalette final : public Palettedata {
public:
    // Filled directly by the test. An empty vector stands for a palette without colours.
    std::vector<YCBCR_T> colors;
    // This flag and the three after it are returned unchanged by their getters, so a test can
    // combine them freely.
    bool inverted = false;
    bool extremes = false;
    bool underflow = false;
    bool overflow = false;

    // The count is narrowed to 16 bits, so 65536 colours would be reported as 0; the layout test
    // uses three at most.
    std::uint16_t getNoOfColors() const override { return static_cast<std::uint16_t>(colors.size()); }
    // Matches the six special slots, indices 0 to 5, that the layout test expects ahead of the
    // palette body.
    std::uint16_t getNoOfConstants() const override { return 6; }
    bool isInverted() const override { return inverted; }
    bool isUsingExtremes() const override { return extremes; }
    // Each special colour gets its own number from 1 to 6, so a value in the table shows which
    // getter it came from: 10, 11, 12 is the colour above the span and 60, 61, 62 the second
    // isotherm colour.
    SpecialColor getAboveSpanColor() const override { return special(1); }
    SpecialColor getBelowSpanColor() const override { return special(2); }
    SpecialColor getOverflowColor() const override { return special(3); }
    SpecialColor getUnderflowColor() const override { return special(4); }
    SpecialColor getIsothermColor1() const override { return special(5); }
    SpecialColor getIsothermColor2() const override { return special(6); }
    bool getMethod() const override { return false; }
    std::uint8_t getStretch() const override { return 0; }
    bool isUsingUnderflow() const override { return underflow; }
    bool isUsingOverflow() const override { return overflow; }
    image::palettes::Palette getPalette() const override { return {}; }
    image::palettes::Palette getPaletteFromImage() const override { return {}; }
    // The changing operations do nothing, because the test sets the members itself and calls only
    // processPalColors.
    void setPalette(image::palettes::Palette const&) override {}
    void openPaletteFile(std::string const&) override {}
    // data() of an empty vector may be a non-null pointer, so the empty case is turned into an
    // explicit null.
    YCBCR_T const* getPaletteColors() const override { return colors.empty() ? nullptr : colors.data(); }
    void setPaletteTemperatureSpan(image::ThermalValue const&, image::ThermalValue const&) override {}
    void reversePalette() override {}
    std::string getPaletteDescription() const override { return {}; }
    // The identifier is default-made on each call and does not follow changes to the members.
    filterChain::FrameId getFrameId() const override { return {}; }

    // Special colour n as stored (Y, Cr, Cb): 10n, 10n + 2, 10n + 1.
    static SpecialColor special(std::uint8_t n) {
        // The braces zero whatever is not assigned below. The arithmetic is done in int and cast
        // back, so n may go up to 25 (250, 251, 252); 26 would wrap round.
        SpecialColor color{};
        color.colorY = static_cast<std::uint8_t>(10 * n);
        color.colorCb = static_cast<std::uint8_t>(10 * n + 1);
        color.colorCr = static_cast<std::uint8_t>(10 * n + 2);
        return color;
    }
};

using LayoutEntry = Palettedata::TableEntry;

// The same colour in the order of the table, Y, Cb, Cr. For n = 2 that is 20, 21, 22, so a copy in
// stored order would show up as 20, 22, 21.
LayoutEntry layoutSpecialEntry(std::uint8_t n) {
    return LayoutEntry{{static_cast<std::uint8_t>(10 * n), static_cast<std::uint8_t>(10 * n + 1),
                  static_cast<std::uint8_t>(10 * n + 2)}};
}

TEST(PaletteLayout, SpecialSlotsAndTheBodyForEveryFlag) {
    // This entry and last must equal the two ends of the three-colour palette built in the loop.
    LayoutEntry const first{{100, 101, 102}};
    LayoutEntry const last{{200, 201, 202}};
    struct Case {
        char const* name;
        bool colors, inverted, extremes, underflow, overflow;
        LayoutEntry below, above, under, over;
    };
    // Without flags, the slots below and under take the first colour and those above and over the
    // last; inversion swaps the ends. With extremes they take special colours 2 and 1 instead,
    // which inversion swaps as well. The underflow and overflow flags change only the outer two
    // slots, to 4 and 3. A palette without colours falls back to the same special colours as
    // extremes.
    Case const cases[] = {
        {"plain", true, false, false, false, false, first, last, first, last},
        {"inverted", true, true, false, false, false, last, first, last, first},
        {"extremes", true, false, true, false, false, layoutSpecialEntry(2), layoutSpecialEntry(1), layoutSpecialEntry(2), layoutSpecialEntry(1)},
        {"extremes, inverted", true, true, true, false, false, layoutSpecialEntry(1), layoutSpecialEntry(2), layoutSpecialEntry(1),
         layoutSpecialEntry(2)},
        {"under- and overflow colours", true, false, false, true, true, first, last, layoutSpecialEntry(4), layoutSpecialEntry(3)},
        {"no colours", false, false, false, false, false, layoutSpecialEntry(2), layoutSpecialEntry(1), layoutSpecialEntry(2),
         layoutSpecialEntry(1)},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        LayoutPalette palette;
        if (c.colors) palette.colors = {{100, 101, 102}, {150, 151, 152}, {200, 201, 202}};
        palette.inverted = c.inverted;
        palette.extremes = c.extremes;
        palette.underflow = c.underflow;
        palette.overflow = c.overflow;
        // Six special slots and three body colours make nine entries. The value 7 occurs in no
        // expected colour, so a slot that was not written is recognisable.
        std::vector<LayoutEntry> table(9, LayoutEntry{{7, 7, 7}});
        // The default indices fix the order checked below: under, below, above, over, the two
        // isotherm colours, and the body from index 6 on.
        palette.processPalColors(table.data(), PalProcessIndices{});
        EXPECT_EQ(table[1], c.below);
        EXPECT_EQ(table[2], c.above);
        EXPECT_EQ(table[0], c.under);
        EXPECT_EQ(table[3], c.over);
        EXPECT_EQ(table[4], layoutSpecialEntry(5));
        EXPECT_EQ(table[5], layoutSpecialEntry(6));
        if (c.colors) {
            LayoutEntry const middle{{150, 151, 152}};
            // Inversion reverses the body too, giving 200, 150, 100 as the Y values. The extra
            // parentheses keep the commas inside the braces from splitting the macro's arguments.
            EXPECT_EQ(std::vector<LayoutEntry>(table.begin() + 6, table.end()),
                      c.inverted ? (std::vector<LayoutEntry>{last, middle, first}) : (std::vector<LayoutEntry>{first, middle, last}));
        } else {
            // The marker must still be in the first body slot, which shows that nothing is written
            // there when there are no colours.
            EXPECT_EQ(table[6], (LayoutEntry{{7, 7, 7}})) << "an empty body";
        }
    }
}

class FramePaletteIsotherms : public ::testing::Test {
protected:
    // If the frame cannot be opened, the fatal assertion keeps the test body from running on a
    // format without an image.
    void SetUp() override {
        format = FormatFactory::instance().createDefault();
        frame_ = formatstest::liveFrame(formatstest::kFrameWidth, formatstest::kFrameHeight, 1);
        ASSERT_FALSE(format->openBuffer(formatstest::view(frame_)));
    }

    std::unique_ptr<Format> format;
    formatstest::Bytes frame_;
};

TEST_F(FramePaletteIsotherms, ThePaletteIdAdvancesOnlyWhenTheImageTookThePalette) {
    // One reference serves the whole test, so each identifier comes from the same palette object
    // before and after a change.
    Palettedata& palette = *format->getFrame()->getPalettedata();
    filterChain::FrameId id = palette.getFrameId();
    EXPECT_THROW(palette.openPaletteFile("/nonexistent/palette.pal"), std::system_error);
    image::palettes::Palette refused = palette.getPalette();
    // The rest of the copy is the current palette, so the method is the only thing that can cause
    // the refusal.
    refused.method = 2;
    EXPECT_THROW(palette.setPalette(refused), std::invalid_argument);
    // Checked after both failures: neither the missing file nor the refused palette may advance
    // the identifier, or users of it would see a change that did not happen.
    EXPECT_EQ(palette.getFrameId(), id);

    image::palettes::Palette changed = palette.getPalette();
    // Toggled relative to the current state, so the test does not depend on how the frame's
    // palette starts out.
    changed.isInverted = !changed.isInverted;
    palette.setPalette(changed);
    EXPECT_NE(palette.getFrameId(), id);
    EXPECT_EQ(palette.getPalette().isInverted, changed.isInverted);
    // The palette from the image keeps its original direction; the change applies only to the
    // current palette.
    EXPECT_EQ(palette.getPaletteFromImage().isInverted, !changed.isInverted);

    // The identifier is read again before each further change, since every step has to differ from
    // the one just before it and not only from the start.
    id = palette.getFrameId();
    palette.reversePalette();
    EXPECT_EQ(palette.isInverted(), !changed.isInverted);
    EXPECT_NE(palette.getFrameId(), id);
    id = palette.getFrameId();
    palette.setPaletteTemperatureSpan(image::ThermalValue::fromKelvin(290.0), image::ThermalValue::fromKelvin(300.0));
    EXPECT_NE(palette.getFrameId(), id);
}

TEST_F(FramePaletteIsotherms, IsothermsFillFourteenSlotsAndANoneKindColoursNothing) {
    namespace iso = image::isotherms;
    Isotherms& isotherms = *format->getFrame()->getIsotherms();
    // The same isotherm is used to fill all the slots, so equal entries are allowed and each takes
    // a slot of its own.
    iso::IsothermData const above{iso::isothermTypes::Above{image::ThermalValue::fromKelvin(250.0)},
                                  iso::ColorFill{iso::fillModes::BlendingMode::solid, iso::PresetColor::red}};
    filterChain::FrameId const before = isotherms.getFrameId();
    Isotherms::Index const first = isotherms.add(above);
    EXPECT_EQ(first, 1u);
    EXPECT_NE(isotherms.getFrameId(), before);
    // Counts from 1 because one isotherm has been added already: 1 + 13 = 14.
    for (int i = 1; i < 14; ++i) isotherms.add(above);
    EXPECT_EQ(isotherms.getCount(), 14u);
    try {
        isotherms.add(above);
        // Reached only if add returns. FAIL records the failure and leaves the test without
        // throwing, so the handler below does not see it.
        FAIL() << "a fifteenth isotherm";
    } catch (std::runtime_error const& error) {
        EXPECT_STREQ(error.what(), "Failed to add an isotherm");
    }
    // Walking the list with its iterators must agree with getCount when every slot is taken.
    std::size_t walked = 0;
    for (auto it = isotherms.begin(); it != isotherms.end(); ++it) ++walked;
    EXPECT_EQ(walked, 14u);

    // The threshold comes back through the image's signals: within one signal step.
    auto const back = isotherms.getIsotherm(first);
    // A fatal check, because the optional is dereferenced on the next line.
    ASSERT_TRUE(back.has_value());
    auto const& condition = std::get<iso::Condition>(*back);
    ASSERT_TRUE(quarn::holds_alternative<iso::isothermTypes::Above>(condition));
    EXPECT_NEAR(quarn::get<iso::isothermTypes::Above>(condition).threshold.asKelvin().value, 250.0, 0.5);

    // An isotherm without a condition reads back as none and gives the colour table no record.
    isotherms.remove(3);
    // Slot 3 has just been freed and is the only one free, so the isotherm without a condition
    // must get index 3.
    iso::IsothermData const none{quarn::monostate{}, iso::Fill{}};
    EXPECT_EQ(isotherms.add(none), 3u);
    auto const noneBack = isotherms.getIsotherm(3);
    ASSERT_TRUE(noneBack.has_value());
    EXPECT_TRUE(quarn::holds_alternative<quarn::monostate>(std::get<iso::Condition>(*noneBack)));
    // toCbaIsoData is reached through the internal class; the cast is unchecked and relies on the
    // frame being an alpha frame. An empty result means that the colour table gets no record,
    // although the isotherm still takes a slot in the list.
    auto const& internal = static_cast<alpha::IsothermDataInternal const&>(isotherms);
    EXPECT_FALSE(internal.toCbaIsoData(none).has_value());
    EXPECT_TRUE(internal.toCbaIsoData(above).has_value());

    // Removing an index that holds no active isotherm changes nothing, not even the frame id.
    isotherms.remove(5);
    // Read after slot 5 was emptied, so the loop compares against a settled value. Index 5 was in
    // use before, while 99 lies beyond the fourteen slots.
    filterChain::FrameId const afterRemoval = isotherms.getFrameId();
    for (Isotherms::Index const empty : {5u, 99u}) {
        isotherms.remove(empty);
        EXPECT_FALSE(isotherms.getIsotherm(empty).has_value());
        EXPECT_EQ(isotherms.getFrameId(), afterRemoval);
    }
}

// Conditions and fills written through the list and read back from the image's functions.
TEST_F(FramePaletteIsotherms, ConditionsAndFillsTranslateBothWays) {
    namespace iso = image::isotherms;
    Isotherms& isotherms = *format->getFrame()->getIsotherms();
    // Needed for tempToImage, which gives the signal values that the records are compared with.
    alpha::SysImg const& image = static_cast<alpha::Format_Alpha&>(*format).getSysImg();
    auto const kelvinOf = [](image::ThermalValue const& value) { return value.asKelvin().value; };

    // An empty list: nothing to walk, and its first iterator is the end.
    EXPECT_EQ(isotherms.begin(), isotherms.end());
    // Dereferencing the end iterator is a reported error here, unlike with the standard
    // containers, where it is undefined.
    EXPECT_THROW(*isotherms.begin(), std::logic_error);

    // An interval given in Celsius and Fahrenheit comes back in Kelvin, its limits in their order
    // (the frame's calibration ends near 262 K).
    image::ThermalValue const low(-35.0, image::TemperatureUnit::celsius);
    image::ThermalValue const high(-13.0, image::TemperatureUnit::fahrenheit);  // -25 degrees Celsius
    // The colour is given as a YCbCr value instead of a preset, so the same three numbers must
    // come back unchanged.
    iso::IsothermData const interval{iso::isothermTypes::Interval{low, high},
                                     iso::ColorFill{iso::fillModes::BlendingMode::transparent, Ycbcr{90, 100, 110}}};
    Isotherms::Index const index = isotherms.add(interval);
    auto const back = isotherms.getIsotherm(index);
    ASSERT_TRUE(back.has_value());
    // The data is a tuple taken apart with std::get by type, while the condition and the fill in
    // it are variants read with quarn::get. Getting the wrong alternative would throw, so
    // holds_alternative is asserted first.
    auto const& condition = std::get<iso::Condition>(*back);
    ASSERT_TRUE(quarn::holds_alternative<iso::isothermTypes::Interval>(condition));
    // -35 + 273.15 = 238.15 for the low limit, and (-13 - 32) / 1.8 = -25 degrees Celsius, or
    // 248.15 Kelvin, for the high one. The tolerance leaves room for the rounding to whole
    // signals.
    EXPECT_NEAR(kelvinOf(quarn::get<iso::isothermTypes::Interval>(condition).low), 238.15, 0.1);
    EXPECT_NEAR(kelvinOf(quarn::get<iso::isothermTypes::Interval>(condition).high), 248.15, 0.1);
    auto const& fill = std::get<iso::Fill>(*back);
    ASSERT_TRUE(quarn::holds_alternative<iso::ColorFill>(fill));
    EXPECT_EQ(std::get<0>(quarn::get<iso::ColorFill>(fill)), iso::fillModes::BlendingMode::transparent);
    EXPECT_EQ(quarn::get<Ycbcr>(std::get<1>(quarn::get<iso::ColorFill>(fill))), (Ycbcr{90, 100, 110}));
    auto const& internal = static_cast<alpha::IsothermDataInternal const&>(isotherms);
    // Built from the data as given and not from the stored isotherm, so its limits can be compared
    // exactly with the signals of the two temperatures.
    auto const record = internal.toCbaIsoData(interval);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->low, image.tempToImage(238.15));
    EXPECT_EQ(record->high, image.tempToImage(248.15));
    // Transparent blending is mode 1 in the record.
    EXPECT_EQ(record->colorMode, 1u);
    EXPECT_EQ(record->Y, 90);
    EXPECT_EQ(record->enabled, 1);

    // A blending mode or preset the image cannot hold comes back as the first of each.
    iso::IsothermData const odd{iso::isothermTypes::Dew{},
                                iso::ColorFill{static_cast<iso::fillModes::BlendingMode>(7),
                                               static_cast<iso::PresetColor>(99)}};
    // Replaces the condition and the fill in place. The index stays the same and no second slot is
    // taken, which is why a single removal at the end empties the list.
    isotherms.setData(index, odd);
    auto const oddBack = isotherms.getIsotherm(index);
    ASSERT_TRUE(oddBack.has_value());
    EXPECT_TRUE(quarn::holds_alternative<iso::isothermTypes::Dew>(std::get<iso::Condition>(*oddBack)));
    auto const& oddFill = quarn::get<iso::ColorFill>(std::get<iso::Fill>(*oddBack));
    EXPECT_EQ(std::get<0>(oddFill), iso::fillModes::BlendingMode::solid);
    EXPECT_EQ(quarn::get<iso::PresetColor>(std::get<1>(oddFill)), iso::PresetColor::palette1);

    // A palette fill keeps its colours; removing the isotherm frees its index.
    iso::fillModes::Palette const colours{{{10, 20, 30}, {40, 50, 60}, {70, 80, 90}}};
    // Changes the kind of condition and the kind of fill together, so nothing of the earlier dew
    // isotherm or its preset may remain.
    isotherms.setData(index, iso::IsothermData{iso::isothermTypes::Below{image::ThermalValue::fromKelvin(280.0)},
                                               colours});
    auto const paletteBack = isotherms.getIsotherm(index);
    ASSERT_TRUE(paletteBack.has_value());
    EXPECT_EQ(quarn::get<iso::fillModes::Palette>(std::get<iso::Fill>(*paletteBack)).colors, colours.colors);
    // Read after the last setData, so that only the removal can account for the new identifier.
    filterChain::FrameId const before = isotherms.getFrameId();
    isotherms.remove(index);
    EXPECT_NE(isotherms.getFrameId(), before);
    EXPECT_FALSE(isotherms.getIsotherm(index).has_value());
    EXPECT_EQ(isotherms.getCount(), 0u);

    // Preset colours: fixed ones, and the palette's isotherm colour for preset 0.
    EXPECT_EQ(isotherms.toYcbCr(iso::PresetColor::gray), (Ycbcr{126, 128, 128}));
    // Preset palette1 is looked up in the current palette, so the expected value is read from it
    // and not written out. The fields are matched by name because a special colour is stored as Y,
    // Cr, Cb.
    Palettedata::SpecialColor const first = format->getFrame()->getPalettedata()->getIsothermColor1();
    EXPECT_EQ(isotherms.toYcbCr(iso::PresetColor::palette1), (Ycbcr{first.colorY, first.colorCb, first.colorCr}));
}

// The colour table's records run from their low signal to their high one and carry the colour
// to paint: an "above" isotherm reaches the top of the signals, a "below" one starts at 0, and a
// preset colour is given as its YCbCr value.
TEST_F(FramePaletteIsotherms, ColourTableRecordsRunFromLowToHighWithTheirColours) {
    namespace iso = image::isotherms;
    // No isotherm is added in this test: toCbaIsoData turns the given data straight into a record,
    // and the list stays empty.
    auto const& internal = static_cast<alpha::IsothermDataInternal const&>(*format->getFrame()->getIsotherms());
    alpha::SysImg const& image = static_cast<alpha::Format_Alpha&>(*format).getSysImg();
    image::ThermalValue const threshold = image::ThermalValue::fromKelvin(250.0);
    // Both kinds of isotherm share this signal as a limit: it is the low end for "above" and the
    // high end for "below".
    int const signal = image.tempToImage(250.0);
    struct Case {
        iso::Condition condition;
        iso::PresetColor preset;
        int low;
        int high;
        Ycbcr colour;
    };
    // Above 250 K runs from the threshold's signal to 0x100000, that is 1048576, and below 250 K
    // from 0 to the same signal. Red and gray have fixed values, while palette2 depends on the
    // palette and is therefore asked for at run time.
    Case const cases[] = {
        {iso::isothermTypes::Above{threshold}, iso::PresetColor::red, signal, 0x100000, Ycbcr{65, 99, 211}},
        {iso::isothermTypes::Below{threshold}, iso::PresetColor::gray, 0, signal, Ycbcr{126, 128, 128}},
        {iso::isothermTypes::Below{threshold}, iso::PresetColor::palette2, 0, signal,
         internal.toYcbCr(iso::PresetColor::palette2)},
    };
    for (Case const& c : cases) {
        auto const record = internal.toCbaIsoData(
            iso::IsothermData{c.condition, iso::ColorFill{iso::fillModes::BlendingMode::solid, c.preset}});
        // Stops the whole test at the first case without a record, since the checks after it
        // dereference the optional.
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(record->low, c.low);
        EXPECT_EQ(record->high, c.high);
        EXPECT_EQ((Ycbcr{record->Y, record->Cb, record->Cr}), c.colour);
        EXPECT_EQ(record->enabled, 1);
    }
}

// Readings of external meters: a general reading of each protocol, as a meter link sends them,
// and an entry of another kind between them, which gives no reading.
TEST_F(FramePaletteIsotherms, ExternalMeterReadingsOfBothProtocols) {
    // The folder is given as an absolute path from the build's source directory, so the test does
    // not depend on the directory it is started in.
    std::vector<unsigned char> const block =
        sitest::twoMeterReadingsBlock(std::string(CALVORA_SOURCE_DIR) + "/tests/legacy/systemimage");
    CExternalSensorData* part = static_cast<alpha::Format_Alpha&>(*format).getSysImg().getExternalSensorData();
    ASSERT_NE(part, nullptr);
    VREX::CResourceValue value = sitest::transparentValue(block, 257);
    // InsertDataBlock returns 0 on success. The check is fatal because the readings below exist
    // only if the block was taken in.
    ASSERT_EQ(part->InsertDataBlock(value, CSystemImagePart::LOCK_NOTIFY_NONE), 0u);

    std::vector<gaugebond::SensorPoll> const polls = format->getFrame()->getExtSensors();
    // Two readings, although the block holds a third entry: the one of another kind is skipped
    // without an error and leaves no empty poll.
    ASSERT_EQ(polls.size(), 2u);
    gaugebond::SensorPoll const& meter = polls[0];
    EXPECT_EQ(meter.deviceInfo.protocolVersion, 2);
    EXPECT_EQ(meter.deviceInfo.meterType, 1);
    EXPECT_EQ(meter.deviceInfo.channelCount, 1);
    EXPECT_EQ(meter.deviceInfo.modelName, "MeterOne");
    EXPECT_EQ(meter.deviceInfo.serialNumber, "1234567890123");
    ASSERT_EQ(meter.channels.size(), 1u);
    gaugebond::Channel const& channel = meter.channels[0];
    EXPECT_EQ(channel.quantity, 13);
    EXPECT_EQ(channel.auxInfo, 1);
    EXPECT_EQ(channel.measure, 6);
    // Exact comparison works because 21.5 and, further down, -0.25 have exact binary
    // representations.
    EXPECT_EQ(channel.value, 21.5);
    // The quarter of a second has to survive as well; a time stamp cut to whole seconds would
    // fail.
    EXPECT_EQ(channel.timeStamp.time_since_epoch(),
              std::chrono::seconds(1556713800) + std::chrono::milliseconds(250));
    EXPECT_EQ(channel.precision, 2);
    EXPECT_TRUE(channel.isDifference);
    EXPECT_TRUE(channel.isValueValid);
    EXPECT_TRUE(channel.reservedFlag);
    // Each fallback differs from the expected value, 0 against -3 here and -1 against 0 for the
    // index, so a missing value fails the comparison without throwing.
    EXPECT_EQ(channel.unitPrefix.value_or(0), -3);
    EXPECT_EQ(channel.index.value_or(-1), 0);

    // The second meter uses protocol 1, whose reading has neither a unit prefix nor an index. Both
    // must be absent and not merely zero, since 0 is a real index in the first meter's reading.
    gaugebond::Channel const& humidity = polls[1].channels.at(0);
    EXPECT_EQ(polls[1].deviceInfo.protocolVersion, 1);
    EXPECT_EQ(humidity.value, -0.25);
    EXPECT_FALSE(humidity.unitPrefix.has_value());
    EXPECT_FALSE(humidity.index.has_value());
}

// A marker of the general-reading type that is not a general reading is a broken list: reading
// it fails with std::bad_cast instead of leaving that meter out.
TEST_F(FramePaletteIsotherms, AGeneralTypeMarkerOfAnotherClassThrowsBadCast) {
    // Derives directly from CExtSensor, so its type code says general reading while its class does
    // not. That mismatch is the whole purpose of the class.
    class NotAGeneralReading final : public CExtSensor {
    public:
        NotAGeneralReading() {
            // Sets the general type code, which makes the list reader treat this marker as a
            // general reading.
            InitFunc(ES_TYPE_GENERAL, nullptr, nullptr, CSystemImage::SYSIMG_TYPE_MAIN, 77, nullptr);
            SetActive(true);
        }
        // This override and the two after it are stubs that make the class concrete: it has no
        // data, copies nothing, and AllocCopy returns null.
        unsigned int GetDataSize() const override { return 0; }
        unsigned int CopyContent(CMarkerBase const*) override { return 0; }
        CMarkerBase* AllocCopy() const override { return nullptr; }
    };
    // The same two valid readings as in the test of both protocols, so the list could be read
    // without trouble before the odd marker joins it.
    std::vector<unsigned char> const block =
        sitest::twoMeterReadingsBlock(std::string(CALVORA_SOURCE_DIR) + "/tests/legacy/systemimage");
    CExternalSensorData* part = static_cast<alpha::Format_Alpha&>(*format).getSysImg().getExternalSensorData();
    ASSERT_NE(part, nullptr);
    VREX::CResourceValue value = sitest::transparentValue(block, 257);
    ASSERT_EQ(part->InsertDataBlock(value, CSystemImagePart::LOCK_NOTIFY_NONE), 0u);
    // The marker is added after the block has been taken in, so the list holds good readings and
    // the broken one together.
    part->GetExtSensorList()->InsertMarker(new NotAGeneralReading, nullptr, true);

    // The call fails as a whole: the two valid readings are not returned as a partial result.
    EXPECT_THROW(format->getFrame()->getExtSensors(), std::bad_cast);
}

}  // namespace
}  // namespace quarn::formats
