// The built-in palettes by property, the palette manager over a frame, and the scale.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/formats/Palettedata.h"
#include "core/image/Scale.h"
#include "core/image/ThermalImage.h"
#include "core/image/palettes/BuiltinPalettes.h"
#include "core/image/palettes/PaletteManager.h"
#include "tests/core/image/ImageTestSupport.h"
#include "tests/support/ThrownMessage.h"

namespace quarn::image::palettes {
namespace {

using testing::thrownMessage;

// The hue of a colour on the chroma plane, in degrees.
double paletteHue(PaletteColor color) {
    // The angle runs from the Cb axis towards the Cr axis, with 128 as the neutral point of both.
    // The result lies within -180 to 180, so neighbouring hues can differ by a full turn. For
    // example {107, 222, 203} has Cr 94 and Cb 75 above neutral, giving about 51 degrees.
    return std::atan2(color.colorCr - 128.0, color.colorCb - 128.0) * 180.0 / 3.14159265358979323846;
}

// Checks run from the general to the exact: table values, code range, step size and luma order for
// the whole list first, then the grey ramps entry by entry. A wrong list size or palette length
// ends the test at once, which keeps the later indexing in bounds.
TEST(BuiltinPalettes, EveryPaletteHasItsLengthItsFixedEntriesAndASmoothOrderedList) {
    struct Fixed {
        std::size_t index;
        // Components are listed as luma, Cr, Cb, so Cr comes before Cb here and in the literals
        // below.
        PaletteColor color;
    };
    struct Case {
        char const* name;
        std::size_t length;
        std::vector<Fixed> fixed;  // besides the grey ramps, which are checked whole below
        // When false, luma order is simply not checked; it does not claim that luma falls
        // throughout. Equal neighbours satisfy true.
        bool lumaRises;
    };
    // The rows stand in the order in which getDefaultPalettes returns the palettes, because the
    // two lists are paired by index.
    std::vector<Case> const cases = {
        {"iron", 224, {{0, {16, 101, 140}}, {1, {17, 103, 142}}, {2, {18, 105, 145}}, {3, {19, 106, 147}},
                       {4, {20, 108, 149}}, {5, {21, 110, 152}}, {100, {114, 198, 117}}, {101, {115, 198, 115}},
                       {102, {116, 198, 113}}, {218, {230, 126, 111}}, {219, {231, 125, 115}}, {220, {232, 124, 118}},
                       {221, {233, 123, 122}}, {222, {234, 122, 126}}, {223, {235, 121, 130}}}, true},
        {"Arctic", 238, {{0, {31, 117, 193}}, {237, {228, 134, 109}}}, true},
        {"blackhot", 224, {{0, {235, 128, 128}}, {223, {16, 128, 128}}}, false},
        {"bw", 224, {}, true},
        {"Coldest", 224, {}, false},
        {"ColorWheel_Redhot", 256, {{0, {107, 222, 203}}, {255, {82, 241, 91}}}, false},
        {"ColorWheel6", 256, {{0, {16, 129, 129}}, {255, {209, 147, 18}}}, true},
        {"ColorWheel12", 256, {{0, {16, 129, 129}}, {255, {209, 147, 18}}}, true},
        {"DoubleRainbow2", 256, {{0, {17, 129, 129}}, {255, {234, 129, 129}}}, true},
        {"lava", 240, {{0, {16, 128, 128}}, {239, {235, 128, 128}}}, true},
        {"rainbow", 224, {{0, {25, 122, 159}}, {223, {218, 141, 113}}}, true},
        {"rainHC", 224, {{0, {16, 128, 128}}, {223, {230, 130, 127}}}, true},
        {"whitehot", 224, {}, true},
        {"Hottest", 224, {}, false},
    };
    std::vector<Palette const*> const all = PaletteManager::getDefaultPalettes();
    ASSERT_EQ(all.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        Case const& c = cases[i];
        SCOPED_TRACE(c.name);
        Palette const& palette = *all[i];
        EXPECT_EQ(palette.name, c.name);
        // Compares addresses: the lookup by name must return the same object as the list, not an
        // equal copy.
        EXPECT_EQ(PaletteManager::getPaletteByName(c.name), &palette);
        EXPECT_EQ(palette.method, 0);
        EXPECT_FALSE(palette.isInverted);
        std::vector<PaletteColor> const& colors = palette.paletteColors;
        ASSERT_EQ(colors.size(), c.length);
        for (Fixed const& f : c.fixed) EXPECT_TRUE(colors[f.index] == f.color) << f.index;
        // Marks the entries pinned by the table. They are exempt from the range check because a
        // given value may lie outside it: the last ColorWheel_Redhot entry has Cr 241, above the
        // limit of 240.
        std::vector<bool> given(colors.size(), false);
        for (Fixed const& f : c.fixed) given[f.index] = true;
        // These two palettes are the grey ramp with a solid colour at one end, so they jump where
        // the colour meets the grey. In Hottest, luma goes from 216 at entry 204 to 67 at entry
        // 205, and no small step limit could hold there.
        bool const band = palette.name == "Hottest" || palette.name == "Coldest";
        for (std::size_t k = 0; k < colors.size(); ++k) {
            PaletteColor const color = colors[k];
            if (!given[k]) {
                EXPECT_TRUE(color.colorY >= 16 && color.colorY <= 235 && color.colorCr >= 16 && color.colorCr <= 240 &&
                            color.colorCb >= 16 && color.colorCb <= 240)
                    << k;
            }
            // The first entry has no predecessor, so it gets the range check but none of the
            // comparisons below.
            if (k == 0) continue;
            PaletteColor const before = colors[k - 1];
            // The step is the largest change in a single component, not the sum of the three.
            int const step = std::max({std::abs(color.colorY - before.colorY), std::abs(color.colorCr - before.colorCr),
                                       std::abs(color.colorCb - before.colorCb)});
            if (!band) {
                EXPECT_LE(step, builtinPaletteMaxStep()) << k;
            }
            if (c.lumaRises) {
                EXPECT_GE(color.colorY, before.colorY) << k;
            }
        }
        if (palette.name == "ColorWheel_Redhot") {
            // Ordered by hue: it falls from magenta through blue, cyan, green and yellow to red.
            double unwrapped = paletteHue(colors[0]);
            for (std::size_t k = 1; k < colors.size(); ++k) {
                // Shifts the hue by whole turns until it is within 180 degrees of the previous
                // one, so crossing the ±180 seam doesn't look like a rise. After -179, a raw hue
                // of 179 becomes -181, a fall of 2.
                double hue = paletteHue(colors[k]);
                while (hue > unwrapped + 180.0) hue -= 360.0;
                while (hue < unwrapped - 180.0) hue += 360.0;
                // The small tolerance absorbs rounding when neighbours share a hue.
                EXPECT_LE(hue, unwrapped + 1e-9) << k;
                unwrapped = hue;
            }
        }
    }

    // The grey ramps are exactly as given.
    std::vector<PaletteColor> const& bw = PaletteManager::getBw().paletteColors;
    for (std::size_t i = 0; i < bw.size(); ++i) {
        // The ramp spreads the 220 luma codes 16 to 235 over 224 entries, so four codes appear
        // twice. Entry 28 is 16 + 28 = 44 and entry 29 is 16 + 29 - 1 = 44 again; the last, entry
        // 223, is 16 + 223 - 4 = 235.
        int const repeats = static_cast<int>((i > 28) + (i > 84) + (i > 140) + (i > 196));
        EXPECT_TRUE(bw[i] == (PaletteColor{static_cast<std::uint8_t>(16 + i - repeats), 128, 128})) << i;
        EXPECT_TRUE(PaletteManager::getWhitehot().paletteColors[i] == bw[i]);
        // Blackhot is the same ramp read backwards: its entry 223 equals entry 0 of bw.
        EXPECT_TRUE(PaletteManager::getBlackhot().paletteColors[bw.size() - 1 - i] == bw[i]);
        // The solid colour covers the top 19 entries, 205 to 223, in Hottest, and the bottom 18, 0
        // to 17, in Coldest.
        PaletteColor const hottest = i >= 205 ? PaletteColor{67, 216, 98} : bw[i];
        PaletteColor const coldest = i < 18 ? PaletteColor{41, 110, 240} : bw[i];
        EXPECT_TRUE(PaletteManager::getHottest().paletteColors[i] == hottest) << i;
        EXPECT_TRUE(PaletteManager::getColdest().paletteColors[i] == coldest) << i;
    }
    EXPECT_EQ(bw.back().colorY, 235);
    EXPECT_TRUE(PaletteManager::getIron().isotherm2Color == (PaletteColor{100, 110, 240}));
    EXPECT_EQ(PaletteManager::getArctic().stretch, 2);
    EXPECT_EQ(PaletteManager::getDoubleRainbow().name, "DoubleRainbow2");
}

TEST(BuiltinPalettes, AreFoundByNameAndAliasInAnyCase) {
    struct Case {
        char const* asked;
        char const* found;  // null: none
    };
    // An unknown or empty name must give null rather than fall back to the palette that "Default"
    // names.
    for (Case const c : {Case{"IRON", "iron"}, Case{"iRoN", "iron"}, Case{"gray", "bw"}, Case{"GRAY", "bw"},
                         Case{"Default", "bw"}, Case{"rainbow hc", "rainHC"}, Case{"rainHC", "rainHC"},
                         Case{"colorwheel_redhot", "ColorWheel_Redhot"}, Case{"sepia", nullptr}, Case{"", nullptr}}) {
        SCOPED_TRACE(c.asked);
        Palette const* palette = PaletteManager::getPaletteByName(c.asked);
        if (c.found == nullptr) {
            EXPECT_EQ(palette, nullptr);
        } else {
            ASSERT_NE(palette, nullptr);
            EXPECT_EQ(palette->name, c.found);
        }
    }
    EXPECT_EQ(PaletteManager::mapQuarnPaletteName("Rainbow HC"), "rainHC");
    // A name that has no alias comes back unchanged.
    EXPECT_EQ(PaletteManager::mapQuarnPaletteName("lava"), "lava");
}

TEST(PaletteManager, SetsTheImagePaletteKeepsTheFileOneAndRefusesWithoutPaletteData) {
    ThermalImage image = imagetest::rampImage(16, 12);
    PaletteManager& manager = *image.getPaletteManager();
    // Held by value, so the comparison at the end does not depend on what setPalette does to the
    // image.
    Palette const original = manager.fromImage();
    filterChain::FrameId const before = image.getFrame().getPalettedata()->getFrameId();
    image.setPalette(PaletteManager::getLava());
    // Setting a palette must give the palette data a new frame id, so a change can be told from
    // the id alone.
    EXPECT_FALSE(image.getFrame().getPalettedata()->getFrameId() == before);
    EXPECT_EQ(image.getPalette().name, "lava");
    EXPECT_TRUE(image.getPalette().paletteColors[10] == PaletteManager::getLava().paletteColors[10]);
    // The image now shows lava, yet fromImage still reports the palette it gave before the change.
    EXPECT_EQ(manager.fromImage().name, original.name);

    PaletteManager without(nullptr);
    EXPECT_EQ(thrownMessage<std::logic_error>([&] { without.getCurrentPalette(); }), "No palette data available");
    EXPECT_EQ(thrownMessage<std::logic_error>([&] { without.setPalette(PaletteManager::getBw()); }),
              "No palette data available");
    // A frame that lacks palette data must fail just as the null frame above does, through the
    // manager and through Scale alike.
    imagetest::FrameWithout frame(image.getFrame(), &imagetest::FrameWithout::Missing::palette);
    EXPECT_EQ(thrownMessage<std::logic_error>([&] { PaletteManager(&frame).fromImage(); }), "No palette data available");
    EXPECT_EQ(thrownMessage<std::logic_error>([&] { Scale(frame).getFixedFullRangeScaleImage(ColorSpaceType::ycbcr601); }),
              "No palette data available");
}

TEST(Scale, TheScaleImageHasTheHottestColourOnTopAndTheSpanLivesInTheFrame) {
    // The scale is a column one pixel wide with a row per palette entry, in reverse: row r shows
    // entry 223 - r, so row 0 is the last entry.
    filterChain::CPUBuffer const image = getFixedFullRangeScaleImage(PaletteManager::getBw(), ColorSpaceType::ycbcr601);
    ASSERT_EQ(image.width, 1);
    ASSERT_EQ(image.height, 224);
    EXPECT_EQ(image.colorSpace, ColorSpaceType::ycbcr601);
    EXPECT_EQ(image.getData(0, 0)[0], 235);
    EXPECT_EQ(image.getData(0, 223)[0], 16);
    filterChain::CPUBuffer const iron = getFixedFullRangeScaleImage(PaletteManager::getIron(), ColorSpaceType::ycbcr601);
    // The pixel bytes run luma, Cb, Cr, while PaletteColor holds Cr before Cb. Iron's first colour
    // {16, 101, 140} therefore has to come out as 16, 140, 101.
    EXPECT_EQ(iron.getData(0, 223)[1], 140);  // Cb of the first colour
    EXPECT_EQ(iron.getData(0, 223)[2], 101);  // Cr
    for (ColorSpaceType space : {ColorSpaceType::hsv, ColorSpaceType::gray, ColorSpaceType::ycbcrJfif}) {
        EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { getFixedFullRangeScaleImage(PaletteManager::getBw(), space); }),
                  "Unsupported color space");
    }

    // The RGB spaces: studio-range BT.601 colours in full-range RGB, each in its channel order,
    // the hottest colour still on top.
    filterChain::CPUBuffer const ironRgb = getFixedFullRangeScaleImage(PaletteManager::getIron(), ColorSpaceType::rgb);
    ASSERT_EQ(ironRgb.height, 224);
    EXPECT_EQ(ironRgb.colorSpace, ColorSpaceType::rgb);
    palettes::PaletteColor const coldest = PaletteManager::getIron().paletteColors.front();
    // The factor 1.164 is about 255 / 219, which stretches luma 16 to 235 over 0 to 255.
    double const y = 1.164 * (coldest.colorY - 16.0);
    double const expected[3] = {y + 1.596 * (coldest.colorCr - 128.0),
                                y - 0.392 * (coldest.colorCb - 128.0) - 0.813 * (coldest.colorCr - 128.0),
                                y + 2.017 * (coldest.colorCb - 128.0)};
    for (int c = 0; c < 3; ++c) {
        // Clamping matters for this colour: its luma term is 0 and Cr is 27 below neutral, so red
        // comes to about -43 and must be stored as 0. Green is about 17 and blue about 24. The
        // tolerance of 1.5 allows for rounding and slightly different coefficients.
        EXPECT_NEAR(ironRgb.getData(0, 223)[c], std::clamp(expected[c], 0.0, 255.0), 1.5) << "channel " << c;
    }
    filterChain::CPUBuffer const bw = getFixedFullRangeScaleImage(PaletteManager::getBw(), ColorSpaceType::rgb);
    EXPECT_EQ(bw.getData(0, 0)[0], 255);
    EXPECT_EQ(bw.getData(0, 223)[2], 0);
    // The fields red and blue are byte offsets within a pixel. Green needs none, being at offset 1
    // in all the orders tested.
    struct ChannelOrder {
        ColorSpaceType space;
        int bytes;
        int red;
        int blue;
    };
    for (ChannelOrder const order : {ChannelOrder{ColorSpaceType::bgr, 3, 2, 0}, ChannelOrder{ColorSpaceType::rgba, 4, 0, 2},
                                     ChannelOrder{ColorSpaceType::bgra, 4, 2, 0}}) {
        filterChain::CPUBuffer const other = getFixedFullRangeScaleImage(PaletteManager::getIron(), order.space);
        ASSERT_EQ(other.height, 224);
        EXPECT_EQ(other.getBytesPerPixel(), order.bytes);
        EXPECT_EQ(other.colorSpace, order.space);
        // Samples the top, an inner and the bottom row against the RGB image, whose values were
        // checked above, so a swapped channel or a flipped column shows up. The alpha byte is not
        // compared.
        for (int row : {0, 100, 223}) {
            EXPECT_EQ(other.getData(0, row)[order.red], ironRgb.getData(0, row)[0]) << "row " << row;
            EXPECT_EQ(other.getData(0, row)[1], ironRgb.getData(0, row)[1]) << "row " << row;
            EXPECT_EQ(other.getData(0, row)[order.blue], ironRgb.getData(0, row)[2]) << "row " << row;
        }
    }

    ThermalImage thermal = imagetest::rampImage(16, 12);
    Scale& scale = *thermal.getScale();
    thermal.setTemperatureUnit(TemperatureUnit::celsius);
    // The limits are given in different units on purpose. Both must read back in the image's unit,
    // Celsius: 300.15 K becomes 300.15 - 273.15 = 27.0.
    scale.setScale(ThermalValue(300.15, TemperatureUnit::kelvin), ThermalValue(40.0, TemperatureUnit::celsius));
    EXPECT_NEAR(scale.getScaleMin().value, 27.0, 1e-3);
    EXPECT_EQ(scale.getScaleMax().unit, TemperatureUnit::celsius);
    EXPECT_NEAR(scale.getScaleMax().value, 40.0, 1e-3);
    thermal.setPalette(PaletteManager::getRainbow());
    // The scale obtained before setPalette is still used here; its image has 224 rows, one for
    // each rainbow entry.
    EXPECT_EQ(scale.getFixedFullRangeScaleImage(ColorSpaceType::ycbcr601).height, 224);
}

}  // namespace
}  // namespace quarn::image::palettes
