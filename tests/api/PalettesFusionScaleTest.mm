// Palettes, fusion and scale of a public thermal image: the colour conversions against a
// python3 recomputation, the built-in palettes, the fusion mode tables, picture in picture,
// the scale's range and automatic adjustment, the scale pictures, and the refusals that are
// logged and change nothing.

#import "api/VREXFusion.h"
#import "api/VREXPalette.h"
#import "api/VREXPaletteManager.h"
#import "api/VREXScale.h"
#import "api/VREXThermalImage.h"

#import "tests/api/support/ApiTest.h"
#import "tests/api/support/ThermalImageFixture.h"
#import "tests/api/support/Utf8Text.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/image/Scale.h"
#include "core/image/fusion/Fusion.h"
#include "core/image/palettes/PaletteManager.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScratchDirectory.h"

namespace quarn::testing {
namespace {

using PalettesFusionScaleTest = ApiTest;
using image::fusion::FusionMode;
using image::palettes::PaletteColor;

struct PaletteTestRgb {
    int red;
    int green;
    int blue;
};

PaletteTestRgb paletteTestBytes(UIColor* color) {
    CGFloat red = 0;
    CGFloat green = 0;
    CGFloat blue = 0;
    CGFloat alpha = 0;
    [color getRed:&red green:&green blue:&blue alpha:&alpha];
    EXPECT_EQ(alpha, 1.0);
    return {static_cast<int>(std::lround(red * 255)), static_cast<int>(std::lround(green * 255)),
            static_cast<int>(std::lround(blue * 255))};
}

// BT.601 studio-range YCbCr of 8-bit RGB in floating point, rounded, by python3: one line
// "Y Cb Cr" per input line "r g b".
std::vector<std::vector<int>> bt601ByPython(std::vector<PaletteTestRgb> const& colours) {
    ScratchDirectory scratch;
    std::string const script = scratch / "bt601.py";
    std::string const input = scratch / "colours.txt";
    std::ofstream(script) << "import sys\n"
                             "for line in sys.stdin:\n"
                             "    r, g, b = (int(v) for v in line.split())\n"
                             "    y = 16 + 219 * (0.299 * r + 0.587 * g + 0.114 * b) / 255\n"
                             "    cb = 128 + 224 * (-0.168736 * r - 0.331264 * g + 0.5 * b) / 255\n"
                             "    cr = 128 + 224 * (0.5 * r - 0.418688 * g - 0.081312 * b) / 255\n"
                             "    print(round(y), round(cb), round(cr))\n";
    {
        std::ofstream lines(input);
        for (auto const& c : colours) lines << c.red << ' ' << c.green << ' ' << c.blue << '\n';
    }
    std::string const command = std::string(CALVORA_PYTHON3) + " " + script + " < " + input;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), &::pclose);
    std::vector<std::vector<int>> answers;
    if (pipe == nullptr) {
        ADD_FAILURE() << command;
        return answers;
    }
    int y = 0;
    int cb = 0;
    int cr = 0;
    while (std::fscanf(pipe.get(), "%d %d %d", &y, &cb, &cr) == 3) answers.push_back({y, cb, cr});
    return answers;
}

TEST_F(PalettesFusionScaleTest, WhiteAndBlackConvertBothWaysWithTheStudioRangeConstants) {
    VREXPalette* palette = [[[VREXPalette alloc] initWithPalette:nullptr] autorelease];
    PaletteColor const white = [palette paletteColorFromColor:[UIColor colorWithRed:1 green:1 blue:1 alpha:1]];
    EXPECT_EQ(white, (PaletteColor{235, 128, 128}));
    PaletteTestRgb const back = paletteTestBytes([palette colorFromPaletteColor:white]);
    EXPECT_EQ(back.red, 255);
    EXPECT_EQ(back.green, 255);
    EXPECT_EQ(back.blue, 255);
    PaletteColor const black = [palette paletteColorFromColor:[UIColor colorWithRed:0 green:0 blue:0 alpha:0]];
    EXPECT_EQ(black, (PaletteColor{16, 128, 128}));
    PaletteTestRgb const dark = paletteTestBytes([palette colorFromPaletteColor:black]);
    EXPECT_EQ(dark.red + dark.green + dark.blue, 0);
    // Components beyond 0..1 are converted as they stand (a negative luma, taken as unsigned,
    // ends at the top); only NaN and products beyond 32 bits are held, never converted undefined.
    CGFloat const nan = std::numeric_limits<CGFloat>::quiet_NaN();
    struct OutOfRange {
        CGFloat red, green, blue;
        PaletteColor expected;
    };
    for (OutOfRange const& c : {OutOfRange{1.2, 0, 0, {95, 240, 83}}, OutOfRange{-1, 0, 0, {235, 16, 166}},
                                OutOfRange{nan, 0, 0, {16, 128, 128}}, OutOfRange{1e300, 0, 0, {235, 240, 16}}}) {
        EXPECT_EQ([palette paletteColorFromColor:[UIColor colorWithRed:c.red green:c.green blue:c.blue alpha:1]],
                  c.expected)
            << c.red;
    }
}

TEST_F(PalettesFusionScaleTest, RandomColoursMatchAFloatingPointBt601RecomputationWithinOne) {
    std::mt19937 random(601);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<PaletteTestRgb> colours(1000);
    for (auto& c : colours) c = {byte(random), byte(random), byte(random)};
    auto const expected = bt601ByPython(colours);
    ASSERT_EQ(expected.size(), colours.size());
    VREXPalette* palette = [[[VREXPalette alloc] initWithPalette:nullptr] autorelease];
    for (std::size_t i = 0; i < colours.size(); ++i) {
        auto const& c = colours[i];
        PaletteColor const made = [palette paletteColorFromColor:[UIColor colorWithRed:c.red / 255.0
                                                                                 green:c.green / 255.0
                                                                                  blue:c.blue / 255.0
                                                                                 alpha:1]];
        SCOPED_TRACE(::testing::Message() << c.red << ' ' << c.green << ' ' << c.blue);
        EXPECT_NEAR(made.colorY, expected[i][0], 1);
        EXPECT_NEAR(made.colorCb, expected[i][1], 1);
        EXPECT_NEAR(made.colorCr, expected[i][2], 1);
    }
}

TEST_F(PalettesFusionScaleTest, PaletteIsASelfContainedCopyWhoseBodyIsReplacedByTheSetter) {
    image::palettes::Palette iron = image::palettes::PaletteManager::getIron();
    VREXPalette* palette = [[[VREXPalette alloc] initWithPalette:&iron] autorelease];
    iron.name = "changed";
    EXPECT_EQ(utf8Text([palette name]), "iron");
    EXPECT_EQ([[palette paletteColors] count], iron.paletteColors.size());

    [palette setPaletteColors:@[ [UIColor colorWithRed:1 green:1 blue:1 alpha:1] ]];
    ASSERT_EQ([palette nativePalette]->paletteColors.size(), 1u);
    EXPECT_EQ([palette nativePalette]->paletteColors[0], (PaletteColor{235, 128, 128}));
    [palette setPaletteColors:@[]];
    EXPECT_TRUE([palette nativePalette]->paletteColors.empty());

    [palette setAboveSpanColor:[UIColor colorWithRed:0 green:0 blue:0 alpha:1]];
    EXPECT_EQ([palette nativePalette]->aboveSpanColor, (PaletteColor{16, 128, 128}));
    [palette setIsInverted:YES];
    EXPECT_TRUE([palette nativePalette]->isInverted);
}

TEST_F(PalettesFusionScaleTest, PaletteManagerHandsOutTheBuiltInPalettesAndTheImagesOwn) {
    AttachedThermalImage attached;
    VREXPaletteManager* manager = [attached.wrapper PaletteManager];
    NSArray* defaults = [manager getDefaultPalettes];
    ASSERT_EQ([defaults count], 14u);
    EXPECT_EQ(utf8Text([[defaults firstObject] name]), "iron");
    EXPECT_EQ(utf8Text([[defaults lastObject] name]), "Hottest");
    struct Case {
        SEL accessor;
        NSString* name;
    };
    Case const cases[] = {
        {@selector(arctic), @"Arctic"},       {@selector(blackhot), @"blackhot"},     {@selector(gray), @"bw"},
        {@selector(iron), @"iron"},           {@selector(lava), @"lava"},             {@selector(rainbow), @"rainbow"},
        {@selector(rainHC), @"rainHC"},       {@selector(coldest), @"Coldest"},       {@selector(hottest), @"Hottest"},
        {@selector(colorWheel6), @"ColorWheel6"}, {@selector(doubleRainbow), @"DoubleRainbow2"},
        {@selector(whitehot), @"whitehot"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(utf8Text([[manager performSelector:c.accessor] name]), utf8Text(c.name));
    }
    ASSERT_NE([manager fromImage], nil);
    EXPECT_EQ(utf8Text([[attached.wrapper Palette] name]), utf8Text([[manager fromImage] name]));

    // A palette handed to the image becomes its palette; nil is logged and ignored.
    [attached.wrapper setPalette:[manager lava]];
    EXPECT_EQ(attached.core.getPalette().name, "lava");
    [attached.wrapper setPalette:nil];
    EXPECT_EQ(attached.core.getPalette().name, "lava");
}

TEST_F(PalettesFusionScaleTest, OpeningAnUnreadablePaletteAnswersNilAndKeepsThePalette) {
    AttachedThermalImage attached;
    ScratchDirectory scratch;
    std::string const garbage = scratch / "broken.pal";
    std::ofstream(garbage) << "not a palette";
    std::string const before = attached.core.getPalette().name;
    for (NSString* path : @[ @"/nonexistent/palette.pal", [NSString stringWithUTF8String:garbage.c_str()] ]) {
        EXPECT_EQ([[attached.wrapper PaletteManager] open:[NSURL fileURLWithPath:path]], nil);
    }
    EXPECT_EQ(attached.core.getPalette().name, before);
    VREXPaletteManager* detached = [[[VREXPaletteManager alloc] initWithImage:nullptr] autorelease];
    EXPECT_EQ([detached fromImage], nil);
    EXPECT_EQ([detached open:[NSURL fileURLWithPath:@"/tmp/x.pal"]], nil);
}

// After its image has detached, a view reads nothing it pointed into; a core object the caller
// then hands it through the setter is read.
TEST_F(PalettesFusionScaleTest, ViewsOfADetachedImageReadTheCoreObjectTheirSetterStores) {
    AttachedThermalImage source;
    VREXFusion* fusion = [[[source.wrapper getFusion] retain] autorelease];
    VREXPaletteManager* manager = [[[source.wrapper PaletteManager] retain] autorelease];
    ASSERT_NE(fusion, nil);
    [source.wrapper RemoveChild];
    EXPECT_EQ([fusion fusion], nullptr);
    EXPECT_EQ([manager thermalImage], nullptr);
    EXPECT_EQ([manager fromImage], nil);

    AttachedThermalImage live;
    live.core.getFusion()->setFusionMode(FusionMode::pictureInPicture);
    [fusion setFusion:live.core.getFusion()];
    EXPECT_EQ([fusion fusion], live.core.getFusion());
    EXPECT_EQ([fusion getFusionMode], 2);
    [manager setThermalImage:&live.core];
    EXPECT_EQ([manager thermalImage], &live.core);
    ASSERT_NE([manager fromImage], nil);
    EXPECT_EQ(utf8Text([[manager fromImage] name]), live.core.getPalette().name);
}

TEST_F(PalettesFusionScaleTest, FusionModeCodesMapBothWays) {
    AttachedThermalImage attached;
    VREXFusion* fusion = [attached.wrapper getFusion];
    ASSERT_NE(fusion, nil);
    struct Case {
        std::int32_t code;
        FusionMode core;
        std::int32_t readBack;
    };
    Case const cases[] = {
        {0, FusionMode::thermalOnly, 0},      {1, FusionMode::visualOnly, 1}, {2, FusionMode::pictureInPicture, 2},
        {3, FusionMode::thermalFusion, 3},    {4, FusionMode::vantix, 4},     {5, FusionMode::blending, 5},
        {7, FusionMode::thermalOnly, 0},      {-1, FusionMode::thermalOnly, 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.code);
        [fusion setFusionMode:c.code];
        EXPECT_EQ(attached.core.getFusion()->getCurrentFusionMode(), c.core);
        EXPECT_EQ([fusion getFusionMode], c.readBack);
    }
    attached.core.getFusion()->setFusionMode(FusionMode::colorNightVision);
    EXPECT_EQ([fusion getFusionMode], 3);
}

TEST_F(PalettesFusionScaleTest, FusionSettingsTruncateAndRefuseWithoutChange) {
    AttachedThermalImage attached(160, 120);
    VREXFusion* fusion = [attached.wrapper getFusion];
    ASSERT_NE(fusion, nil);
    [fusion setPictureInPicture:CGRect{{10.7, 20.2}, {100.9, 50.5}}];
    EXPECT_EQ(attached.core.getFusion()->getPictureInPicture().area, (Rectangle{10, 20, 100, 50}));
    CGRect const area = [fusion getPictureInPictureRect];
    EXPECT_EQ(area.origin.x, 10.0);
    EXPECT_EQ(area.size.height, 50.0);

    filterChain::test::LogCapture::instance().take();
    CGFloat const nan = std::numeric_limits<CGFloat>::quiet_NaN();
    for (CGRect const refused : {CGRect{{nan, 0}, {10, 10}}, CGRect{{0, 0}, {1e12, 10}},
                                 CGRect{{0, 0}, {10, std::numeric_limits<CGFloat>::infinity()}}}) {
        [fusion setPictureInPicture:refused];
        EXPECT_EQ(attached.core.getFusion()->getPictureInPicture().area, (Rectangle{10, 20, 100, 50}));
    }
    [fusion setVantix:40.0];
    for (double const alpha : {150.0, -1.0}) {
        [fusion setVantix:alpha];
        EXPECT_EQ([fusion getVantix], 40.0);
    }
    auto const lines = filterChain::test::LogCapture::instance().take();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().level, "error");
    EXPECT_NE(lines.back().message.find("Vantix alpha must be greater or equal to 0.0"), std::string::npos);

    [fusion setBlending:0.25 ColorMode:1];
    EXPECT_EQ([fusion getBlendingLevel], 0.25);
    EXPECT_EQ([fusion getBlendingColorMode], 1);
    [fusion setVisualOnly:1];
    EXPECT_EQ([fusion getVisualOnly], 1);
    [fusion setTransformation:[[[VREXFusionTransformation alloc] initWithPanX:3 panY:-4 scale:1.5f rotation:2.0f]
                                  autorelease]];
    VREXFusionTransformation* transformation = [fusion getTransformation];
    EXPECT_EQ([transformation panX], 3);
    EXPECT_EQ([transformation panY], -4);
    EXPECT_EQ([transformation scale], 1.5f);
    [fusion setTransformation:[[[VREXFusionTransformation alloc] initWithPanX:40000 panY:0 scale:1 rotation:0]
                                  autorelease]];
    EXPECT_EQ([[fusion getTransformation] panX], 3);
    [fusion setTransformation:nil];  // no record to hand over: logged and ignored
    EXPECT_EQ([[fusion getTransformation] panX], 3);
}

TEST_F(PalettesFusionScaleTest, ThermalFusionIntervalFollowsTheSetters) {
    AttachedThermalImage attached;
    VREXFusion* fusion = [attached.wrapper getFusion];
    VREXThermalValue* low = [[[VREXThermalValue alloc] initWithValue:310 andUnit:2] autorelease];
    VREXThermalValue* high = [[[VREXThermalValue alloc] initWithValue:340 andUnit:2] autorelease];
    [fusion setThermalFusionWithMin:low andMax:high];
    EXPECT_NEAR([[fusion getThermalFusionMin] value], 310, 0.1);
    EXPECT_NEAR([[fusion getThermalFusionMax] value], 340, 0.1);
    [fusion setThermalFusionWithMin:high];
    EXPECT_NEAR([[fusion getThermalFusionMin] value], 340, 0.1);
    EXPECT_EQ([[fusion getThermalFusionMax] getQuarnValue]->value,
              attached.core.getValueFromSignal(65535).value);
}

TEST_F(PalettesFusionScaleTest, RangeSettersKeepTheOtherEnd) {
    AttachedThermalImage attached;
    VREXScale* scale = [attached.wrapper getScale];
    ASSERT_NE(scale, nil);
    [scale setRangeWithMin:[[[VREXThermalValue alloc] initWithValue:300 andUnit:2] autorelease]
                    andMax:[[[VREXThermalValue alloc] initWithValue:350 andUnit:2] autorelease]];
    [scale setRangeMin:[[[VREXThermalValue alloc] initWithValue:310 andUnit:2] autorelease]];
    EXPECT_NEAR([[scale getRangeMin] value], 310, 1e-3);
    EXPECT_NEAR([[scale getRangeMax] value], 350, 1e-3);
    [scale setRangeMax:[[[VREXThermalValue alloc] initWithValue:340 andUnit:2] autorelease]];
    EXPECT_NEAR([[scale getRangeMin] value], 310, 1e-3);
    EXPECT_NEAR([[scale getRangeMax] value], 340, 1e-3);
    [scale setRangeMin:nil];
    EXPECT_NEAR([[scale getRangeMin] value], 310, 1e-3);
}

// A read that is refused answers nothing: no valid 0 K and no default transformation that were
// never read.
TEST_F(PalettesFusionScaleTest, TemperatureGettersWithoutAnImageAnswerNilAndLog) {
    VREXScale* scale = [[[VREXScale alloc] initWithScale:nullptr andColorizer:nullptr] autorelease];
    VREXFusion* fusion = [[[VREXFusion alloc] initWithFusion:nullptr] autorelease];
    filterChain::test::LogCapture::instance().take();
    EXPECT_EQ([scale getRangeMin], nil);
    EXPECT_EQ([scale getRangeMax], nil);
    EXPECT_EQ([fusion getThermalFusionMin], nil);
    EXPECT_EQ([fusion getThermalFusionMax], nil);
    EXPECT_EQ([fusion getTransformation], nil);
    auto const lines = filterChain::test::LogCapture::instance().take();
    EXPECT_EQ(lines, (std::vector<filterChain::test::LogLine>{
                         {"error", "VREXScale getRangeMin: No image attached"},
                         {"error", "VREXScale getRangeMax: No image attached"},
                         {"error", "VREXFusion getThermalFusionMin: No image attached"},
                         {"error", "VREXFusion getThermalFusionMax: No image attached"},
                         {"error", "VREXFusion getTransformation: No image attached"},
                     }));
}

TEST_F(PalettesFusionScaleTest, AutoAdjustRendersOnlyWhenTheFlagChanges) {
    AttachedThermalImage attached;
    int renders = 0;
    attached.colorizer.signalRangeCallback = [&renders](image::SignalRange) { ++renders; };
    VREXScale* scale = [attached.wrapper getScale];
    BOOL const current = [scale isAutoAdjustEnabled];
    [scale setAutoAdjustEnabled:current];
    EXPECT_EQ(renders, 0);
    [scale setAutoAdjustEnabled:!current];
    EXPECT_EQ([scale isAutoAdjustEnabled], !current);
    EXPECT_EQ(renders, 1);  // the first render always reports its range
}

// A colorizer whose colorize filter released its sub-filters: each scale member logs the
// refusal and answers as without a colorizer.
TEST_F(PalettesFusionScaleTest, ACleanedUpColorizeFilterIsRefusedAndLogged) {
    AttachedThermalImage attached;
    VREXScale* scale = [attached.wrapper getScale];
    ASSERT_NE(scale, nil);
    attached.colorizer.colorizeFilter->cleanupFilters();
    filterChain::test::LogCapture::instance().take();
    EXPECT_EQ([scale isAutoAdjustEnabled], NO);
    [scale setAutoAdjustEnabled:YES];
    EXPECT_EQ([scale getImage], nil);
    auto const lines = filterChain::test::LogCapture::instance().take();
    int refusals = 0;
    for (auto const& line : lines) {
        if (line.level == "error" && line.message.find("Colorize sub-filters are missing") != std::string::npos) {
            ++refusals;
        }
    }
    EXPECT_EQ(refusals, 3);
}

TEST_F(PalettesFusionScaleTest, ScalePicturesAreOnePixelWideWithOneRowPerColour) {
    AttachedThermalImage attached;
    VREXScale* scale = [attached.wrapper getScale];
    std::size_t const colours = attached.core.getPalette().paletteColors.size();
    UIImage* fixed = [scale getFixedFullRangeScaleImage];
    ASSERT_NE(fixed, nil);
    EXPECT_EQ([fixed width], 1);
    EXPECT_EQ(static_cast<std::size_t>([fixed height]), colours);
    VREXPalette* lava = [[attached.wrapper PaletteManager] lava];
    UIImage* ofPalette = [VREXScale getFixedFullRangeScaleImage:lava];
    ASSERT_NE(ofPalette, nil);
    EXPECT_EQ(static_cast<std::size_t>([ofPalette height]), [lava nativePalette]->paletteColors.size());
    // The first colour is at the bottom.
    PaletteTestRgb const bottom = paletteTestBytes(
        [lava colorFromPaletteColor:[lava nativePalette]->paletteColors.front()]);
    auto const* lastRow = static_cast<std::uint8_t const*>([[ofPalette data] bytes]) +
                          ([ofPalette height] - 1) * [ofPalette bytesPerRow];
    EXPECT_NEAR(lastRow[0], bottom.red, 2);
    EXPECT_NEAR(lastRow[1], bottom.green, 2);
    EXPECT_NEAR(lastRow[2], bottom.blue, 2);
    EXPECT_EQ([VREXScale getFixedFullRangeScaleImage:nil], nil);

    UIImage* rendered = [scale getImage];
    ASSERT_NE(rendered, nil);
    EXPECT_GT([rendered height], 0);

    // Without palette data the picture is nil, and nothing is thrown.
    imagetest::FrameWithout withoutPalette(attached.core.getFrame(), &imagetest::FrameWithout::Missing::palette);
    image::Scale paletteless(withoutPalette);
    VREXScale* bare = [[[VREXScale alloc] initWithScale:&paletteless andColorizer:nullptr] autorelease];
    EXPECT_EQ([bare getFixedFullRangeScaleImage], nil);
    EXPECT_EQ([bare getImage], nil);
}

}  // namespace
}  // namespace quarn::testing
