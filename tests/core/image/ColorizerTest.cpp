// The colorizer on the CPU over stored images: the colour image and the scale image, the
// span reports, the construction failures, and saving with the rendered picture.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/filterchain/Buffer.h"
#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/CPUBufferView.h"
#include "core/filterchain/FilterFactory.h"
#include "core/filterchain/FrameId.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/colour/CPUConversionFilter.h"
#include "core/filterchain/cpu/colour/CPULutFilter.h"
#include "core/formats/Frame.h"
#include "core/formats/Fusiondata.h"
#include "core/image/ColorizeFilter.h"
#include "core/image/ColorizerBase.h"
#include "core/image/Scale.h"
#include "core/image/ThermalImage.h"
#include "core/image/TemperatureUnit.h"
#include "core/image/ThermalImageFile.h"
#include "core/image/ThermalValue.h"
#include "core/image/fusion/Fusion.h"
#include "core/image/isotherms/Isotherms.h"
#include "core/image/palettes/PaletteManager.h"
#include "core/imageprocessing/ColorSpaceConverter.h"
#include "tests/core/image/ColorizeStandIns.h"
#include "tests/core/image/ImageTestSupport.h"
#include "tests/support/FilterInterfaceDouble.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/ThrownMessage.h"

namespace quarn::image {
namespace {

using filterChain::DeviceType;
using filterChain::PixelType;

// The CPU fusion filters that the colorize filter needs but that stored images without a
// visual image never run; a build that has them creates the real ones instead.
void registerColorizerCpuStandIns() {
    using Keys = imagetest::ColorizeStandInKeys<DeviceType::cpu>;
    auto& factory = filterChain::FilterFactory::instance();
    factory.registerStatic("CPUBlackAndWhiteFilter", &Keys::create<imagetest::kBlackAndWhiteKey>);
    factory.registerStatic("CPUAffineTransformFilter", &Keys::create<imagetest::kAffineKey>);
    factory.registerStatic("CPUBlendingFusionFilter", &Keys::create<imagetest::kBlendingKey>);
    factory.registerStatic("CPUColorNightVisionFusionFilter", &Keys::create<imagetest::kNightVisionKey>);
}

// A 64 x 48 image: the left half at one signal, the right half at another. Under the older
// library's adjustment room temperatures lie inside the range; the default calibration of an
// empty image maps the whole signal range (1 to 65535) to about 223 K to 263 K instead.
ThermalImage twoToneImage(std::uint16_t left, std::uint16_t right, bool roomTemperatures = true) {
    ThermalImage image;
    image.create(Size{64, 48});
    if (roomTemperatures) image.getThermalParameters()->setAdjustParameters({-23000, 1.0f});
    imagetest::Counts counts(64 * 48);
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 64; ++x) counts[static_cast<std::size_t>(y) * 64 + x] = x < 32 ? left : right;
    }
    imagetest::writeCounts(image, counts, 64, 48);
    return image;
}

std::vector<std::uint8_t> pixelOf(filterChain::Buffer const& buffer, int x, int y) {
    auto const& view = dynamic_cast<filterChain::CPUBuffer const&>(buffer);
    std::uint8_t const* p = view.getData(x, y, false);
    return std::vector<std::uint8_t>(p, p + buffer.getBytesPerPixel());
}

TEST(Colorizer, RendersAStoredImageInBgraWithOneColourPerUniformRegion) {
    registerColorizerCpuStandIns();
    ThermalImage image = twoToneImage(24000, 25000);
    ThermalImageColorizer colorizer(image, DeviceType::cpu);
    EXPECT_FALSE(colorizer.colorizeFilter->isAutoScale());
    EXPECT_EQ(colorizer.colorizeFilter->getOutputColorSpace(), ColorSpaceType::bgra);
    filterChain::Buffer const* picture = colorizer.render(false);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->width, 64);
    EXPECT_EQ(picture->height, 48);
    EXPECT_EQ(picture->pixelType, PixelType::u8c4);
    std::vector<std::uint8_t> const left = pixelOf(*picture, 0, 0);
    std::vector<std::uint8_t> const right = pixelOf(*picture, 63, 47);
    EXPECT_NE(left, right);
    for (int y = 0; y < 48; y += 7) {
        for (int x = 0; x < 64; x += 5) EXPECT_EQ(pixelOf(*picture, x, y), x < 32 ? left : right) << x << "," << y;
    }
}

// The picture's pixels row by row, without padding.
std::vector<std::uint8_t> picturePixels(filterChain::Buffer const& buffer) {
    auto const& view = dynamic_cast<filterChain::CPUBuffer const&>(buffer);
    std::size_t const rowBytes = static_cast<std::size_t>(buffer.width) * buffer.getBytesPerPixel();
    std::vector<std::uint8_t> pixels;
    for (int y = 0; y < buffer.height; ++y) {
        std::uint8_t const* row = view.getData(0, y, false);
        pixels.insert(pixels.end(), row, row + rowBytes);
    }
    return pixels;
}

// What a new colorizer renders of the image's current frame, without overlay, in BGRA; and,
// as the oracle, its full-range YCbCr picture converted pixel by pixel by the conversion filter.
struct FreshRender {
    std::vector<std::uint8_t> bgra;
    std::vector<std::uint8_t> converted;
};

FreshRender freshRender(ThermalImage const& image) {
    FreshRender fresh;
    ThermalImageColorizer colorizer(image, DeviceType::cpu);
    filterChain::Buffer const* picture = colorizer.render(false);
    if (picture == nullptr) return fresh;
    fresh.bgra = picturePixels(*picture);
    colorizer.colorizeFilter->setOutputColorSpace(ColorSpaceType::ycbcrJfif);
    filterChain::Buffer const* ycbcr = colorizer.render(false);
    if (ycbcr == nullptr) return fresh;
    filterChain::CPUBuffer converted;
    if (filterChain::isSuccess(filterChain::CPUConversionFilter::convert(
            ConversionType::ycbcrJfifToBgra, dynamic_cast<filterChain::CPUBuffer const&>(*ycbcr), converted))) {
        fresh.converted = picturePixels(converted);
    }
    return fresh;
}

std::vector<std::uint8_t> fffOf(ThermalImage const& image) {
    std::vector<char> bytes;
    image.saveToVector(bytes, FileFormat::fff);
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// One colorizer kept over a sequence of frames: each picture equals a fresh render of that
// frame and the per-pixel conversion of the YCbCr picture, byte for byte, whatever the table
// or the size the colorizer had coloured before.
TEST(Colorizer, EachRenderOfAKeptColorizerEqualsAFreshRender) {
    registerColorizerCpuStandIns();
    ThermalImage const first = imagetest::rampImage(64, 48);
    ThermalImage const hotter = twoToneImage(24500, 26000);
    ThermalImage const smaller = imagetest::rampImage(40, 30);
    std::vector<std::uint8_t> const firstBytes = fffOf(first);
    std::vector<std::uint8_t> const hotterBytes = fffOf(hotter);
    std::vector<std::uint8_t> const smallerBytes = fffOf(smaller);
    auto const insert = [](std::vector<std::uint8_t> const& bytes) {
        return [&bytes](ThermalImage& image) {
            ASSERT_FALSE(image.insert(quarn::span<std::uint8_t const>(bytes.data(), bytes.size())));
        };
    };

    ThermalImage image = imagetest::rampImage(64, 48);
    ThermalImageColorizer colorizer(image, DeviceType::cpu);
    struct Step {
        char const* name;
        std::function<void(ThermalImage&)> change;
        int width;
    };
    Step const steps[] = {
        {"first", [](ThermalImage&) {}, 64},
        {"the same frame again", [](ThermalImage&) {}, 64},
        {"another image of the same size", insert(hotterBytes), 64},
        {"back to the first image", insert(firstBytes), 64},
        {"an image of another size", insert(smallerBytes), 40},
        {"another palette", [](ThermalImage& changed) { changed.setPalette(palettes::PaletteManager::getIron()); },
         40},
        {"another scale",
         [](ThermalImage& changed) {
             changed.getScale()->setScale(ThermalValue(305.0, TemperatureUnit::kelvin),
                                          ThermalValue(330.0, TemperatureUnit::kelvin));
         },
         40},
        {"the first size again", insert(firstBytes), 64},
    };
    for (Step const& step : steps) {
        SCOPED_TRACE(step.name);
        step.change(image);
        filterChain::Buffer const* picture = colorizer.render(false);
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(picture->width, step.width);
        EXPECT_EQ(picture->pixelType, PixelType::u8c4);
        std::vector<std::uint8_t> const pixels = picturePixels(*picture);
        FreshRender const fresh = freshRender(image);
        EXPECT_EQ(pixels, fresh.bgra);
        EXPECT_EQ(pixels, fresh.converted);
    }
}

TEST(Colorizer, ReportsTheSpanOncePerChange) {
    registerColorizerCpuStandIns();
    ThermalImage image = twoToneImage(24000, 25000);
    ThermalImageColorizer colorizer(image, DeviceType::cpu);
    std::vector<SignalRange> reports;
    colorizer.signalRangeCallback = [&](SignalRange range) { reports.push_back(range); };
    EXPECT_TRUE(reports.empty());
    ASSERT_NE(colorizer.render(false), nullptr);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_LT(reports[0].low, reports[0].high);
    ASSERT_NE(colorizer.render(false), nullptr);
    EXPECT_EQ(reports.size(), 1u);

    // A new span, set as temperatures, reaches the LUT filter and is reported once.
    Scale& scale = *image.getScale();
    scale.setScale(image.getValueFromSignal(24200), image.getValueFromSignal(24800));
    ASSERT_NE(colorizer.render(false), nullptr);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_NEAR(reports[1].low, 24200, 1);
    EXPECT_NEAR(reports[1].high, 24800, 1);
    ASSERT_TRUE(colorizer.renderPipeline());
    EXPECT_EQ(reports.size(), 2u);
}

TEST(Colorizer, AModeWithoutTheLutReportsNoSpan) {
    registerColorizerCpuStandIns();
    ThermalImage image;
    image.create(Size{32, 24}, Size{32, 24});
    image.getFrame().getFusionData()->setFusionMode(fusion::FusionMode::visualOnly);
    ThermalImageColorizer colorizer(image, DeviceType::cpu);
    int reports = 0;
    colorizer.signalRangeCallback = [&](SignalRange) { ++reports; };
    EXPECT_TRUE(colorizer.renderPipeline());
    EXPECT_EQ(reports, 0);
    EXPECT_FALSE(colorizer.lastRange.has_value());
}

TEST(Colorizer, RendersTheScaleThenAColourImageWithoutMakingAnotherScale) {
    registerColorizerCpuStandIns();
    ThermalImage image = twoToneImage(24000, 25000);
    ThermalImageColorizer colorizer(image, DeviceType::cpu);
    filterChain::Buffer const* scale = colorizer.renderScale();
    ASSERT_NE(scale, nullptr);
    EXPECT_EQ(scale->pixelType, PixelType::u8c4);
    EXPECT_GT(scale->height, scale->width);
    filterChain::FrameId const scaleFrame = scale->getFrameId();

    imagetest::Counts counts(image.getPixels(), image.getPixels() + 64 * 48);
    counts[0] = 24100;  // a new frame of pixels
    imagetest::writeCounts(image, counts, 64, 48);
    filterChain::Buffer const* picture = colorizer.render(false);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->width, 64);
    EXPECT_FALSE(colorizer.colorizeFilter->getLutFilter()->getOutputScalePin()->isActive());
    EXPECT_EQ(colorizer.sink.scaleBuffer.getBuffer()->getFrameId(), scaleFrame);
}

// A colorize filter whose sub-filters were released is refused before anything is set or run.
TEST(Colorizer, RefusesToRenderThroughACleanedUpColorizeFilter) {
    registerColorizerCpuStandIns();
    ThermalImage image = twoToneImage(24000, 25000);
    ThermalImageColorizer colorizer(image, DeviceType::cpu);
    int reports = 0;
    colorizer.signalRangeCallback = [&reports](SignalRange) { ++reports; };
    colorizer.colorizeFilter->cleanupFilters();
    std::string const missing = "Colorize sub-filters are missing";
    EXPECT_EQ(testing::thrownMessage<std::logic_error>([&] { (void)colorizer.render(true); }), missing);
    EXPECT_EQ(testing::thrownMessage<std::logic_error>([&] { (void)colorizer.renderScale(); }), missing);
    EXPECT_EQ(reports, 0);
}

TEST(Colorizer, RefusesADeviceWithoutAPipeline) {
    imagetest::registerColorizeStandIns<DeviceType::gpuOpencl>("CL");
    ThermalImage image = twoToneImage(24000, 25000);
    EXPECT_EQ(testing::thrownMessage<std::runtime_error>([&] { ThermalImageColorizer colorizer(image, DeviceType::gpuOpencl); }),
              "Unable to instantiate pipeline");
}

TEST(Colorizer, TheDynamicInstanceTakesAnyPolicy) {
    registerColorizerCpuStandIns();
    ThermalImage image = twoToneImage(24000, 25000);
    DynamicColorizer colorizer(makeDynamicSourcePolicy<ThermalImageSourcePolicy>(image), DeviceType::cpu);
    colorizer.colorizeFilter->setOutputColorSpace(ColorSpaceType::rgb);
    filterChain::Buffer const* picture = colorizer.render(false);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->pixelType, PixelType::u8c3);
}

// --- Isotherms beyond the measurable range ---------------------------------------------------------

// The colours of the two halves of a two-tone image, rendered by a CPU colorizer.
std::vector<std::vector<std::uint8_t>> renderedHalves(ThermalImage const& image) {
    ThermalImageColorizer colorizer(image, DeviceType::cpu);
    filterChain::Buffer const* picture = colorizer.render(false);
    if (picture == nullptr) return {};
    return {pixelOf(*picture, 0, 0), pixelOf(*picture, 63, 47)};
}

// An isotherm whose threshold lies beyond what the calibration can measure renders and saves:
// "above" over the range and "below" under it, or an interval wholly beyond one end, colour no
// pixel; a condition covering the whole range colours every pixel in the isotherm's colour, as
// the same isotherm inside the range does on the pixels it covers.
TEST(ColorizerIsotherms, ThresholdsBeyondTheMeasurableRangeColourNothingOrEverything) {
    registerColorizerCpuStandIns();
    testing::ScratchDirectory folder;
    ThermalImage const plain = twoToneImage(30000, 50000, false);
    // Signals below about 27200 read as the coldest temperature under this calibration.
    double const coldest = plain.getValueFromSignal(1).asKelvin().value;
    double const hottest = plain.getValueFromSignal(65535).asKelvin().value;
    ASSERT_LT(coldest, plain.getValueFromSignal(30000).asKelvin().value);
    ASSERT_LT(plain.getValueFromSignal(50000).asKelvin().value, hottest);
    auto const kelvin = [](double k) { return ThermalValue::fromKelvin(k); };
    isotherms::Fill const red = isotherms::ColorFill{isotherms::fillModes::BlendingMode::solid,
                                                     isotherms::PresetColor::red};
    std::vector<std::vector<std::uint8_t>> const unmarked = renderedHalves(plain);
    ASSERT_EQ(unmarked.size(), 2u);

    // The isotherm's colour, on the right half only, from an isotherm inside the range.
    ThermalImage inside = twoToneImage(30000, 50000, false);
    inside.getIsotherms()->set(isotherms::isothermTypes::Above{inside.getValueFromSignal(40000)}, red);
    std::vector<std::vector<std::uint8_t>> const half = renderedHalves(inside);
    ASSERT_EQ(half.size(), 2u);
    EXPECT_EQ(half[0], unmarked[0]);
    std::vector<std::uint8_t> const marked = half[1];
    ASSERT_NE(marked, unmarked[1]);

    struct Case {
        char const* name;
        isotherms::Condition condition;
        bool colorsAll;
    };
    Case const cases[] = {
        {"above, over the range", isotherms::isothermTypes::Above{kelvin(hottest + 50.0)}, false},
        {"below, under the range", isotherms::isothermTypes::Below{kelvin(coldest - 50.0)}, false},
        {"interval over the range", isotherms::isothermTypes::Interval{kelvin(hottest + 5.0), kelvin(hottest + 50.0)},
         false},
        {"interval under the range", isotherms::isothermTypes::Interval{kelvin(coldest - 50.0), kelvin(coldest - 5.0)},
         false},
        {"above, under the range", isotherms::isothermTypes::Above{kelvin(coldest - 50.0)}, true},
        {"below, over the range", isotherms::isothermTypes::Below{kelvin(hottest + 50.0)}, true},
        {"interval around the range", isotherms::isothermTypes::Interval{kelvin(coldest - 5.0), kelvin(hottest + 5.0)},
         true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        ThermalImage image = twoToneImage(30000, 50000, false);
        image.getIsotherms()->set(c.condition, red);
        ASSERT_EQ(image.getIsotherms()->size(), 1u);
        std::vector<std::vector<std::uint8_t>> const halves = renderedHalves(image);
        ASSERT_EQ(halves.size(), 2u);
        if (c.colorsAll) {
            EXPECT_EQ(halves[0], marked);
            EXPECT_EQ(halves[1], marked);
        } else {
            EXPECT_EQ(halves, unmarked);
        }
        for (FileFormat format : {FileFormat::jpeg, FileFormat::fff}) {
            std::string const path = folder / (format == FileFormat::jpeg ? "beyond.jpg" : "beyond.fff");
            EXPECT_NO_THROW(image.saveAs(path, format));
            EXPECT_EQ(ThermalImageFile(path).getIsotherms()->size(), 1u);
        }
    }
}

// --- Saving ---------------------------------------------------------------------------------------

// The RGB pixels djpeg decodes from a JPEG file (binary PPM), empty when it fails.
std::vector<std::uint8_t> djpegRgb(std::string const& path, int& width, int& height) {
    std::string const command = "djpeg -pnm '" + path + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), &::pclose);
    std::vector<std::uint8_t> pixels;
    if (pipe == nullptr) return pixels;
    int maxValue = 0;
    if (std::fscanf(pipe.get(), "P6 %d %d %d", &width, &height, &maxValue) != 3 || maxValue != 255) return pixels;
    std::fgetc(pipe.get());
    pixels.resize(static_cast<std::size_t>(width) * height * 3);
    if (std::fread(pixels.data(), 1, pixels.size(), pipe.get()) != pixels.size()) pixels.clear();
    return pixels;
}

TEST(ThermalImageSave, WritesTheRenderedPictureAndLosesNothing) {
    registerColorizerCpuStandIns();
    testing::ScratchDirectory folder;
    ThermalImage image = imagetest::rampImage(64, 48);
    image.getMeasurements()->addSpot(10, 12);
    image.setPalette(palettes::PaletteManager::getIron());
    // The application's own colorizer draws the overlay; the saved picture has none.
    ThermalImageColorizer application(image, DeviceType::cpu);
    ASSERT_NE(application.render(true), nullptr);

    std::string const jpeg = folder / "saved.jpg";
    std::string const fff = folder / "saved.fff";
    image.saveAs(jpeg, FileFormat::jpeg);
    image.saveAs(fff, FileFormat::fff);
    for (std::string const& path : {jpeg, fff}) {
        SCOPED_TRACE(path);
        ThermalImageFile reopened(path);
        for (Point const point : {Point{0, 0}, Point{63, 47}, Point{32, 24}}) {
            EXPECT_EQ(reopened.getValueAt(point).value, image.getValueAt(point).value);
        }
        EXPECT_EQ(reopened.getPalette().name, "iron");
        EXPECT_EQ(reopened.getMeasurements()->getAllSpots().size(), 1u);
        EXPECT_TRUE(ThermalImageFile::isThermalImage(path));
    }

    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> const decoded = djpegRgb(jpeg, width, height);
    ASSERT_EQ(decoded.size(), 64u * 48u * 3u);
    ThermalImageColorizer reference(image, DeviceType::cpu);
    reference.colorizeFilter->setOutputColorSpace(ColorSpaceType::rgb);
    filterChain::Buffer const* expected = reference.render(false);
    ASSERT_NE(expected, nullptr);
    std::vector<std::uint8_t> rendered;
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 64; ++x) {
            std::vector<std::uint8_t> const p = pixelOf(*expected, x, y);
            rendered.insert(rendered.end(), p.begin(), p.end());
        }
    }
    EXPECT_GT(imagetest::psnr(decoded, rendered), 30.0);
}

TEST(ThermalImageSave, RefusesAnImageWithoutAFrameAndSavesAFileBackToItsPath) {
    registerColorizerCpuStandIns();
    ThermalImage empty;
    EXPECT_EQ(testing::thrownMessage<std::logic_error>([&] { empty.saveAs("/nonexistent/x.jpg", FileFormat::jpeg); }),
              "Invalid Image, no frame loaded");

    testing::ScratchDirectory folder;
    std::string const path = folder / "back.fff";
    imagetest::rampImage(64, 48).saveAs(path, FileFormat::fff);
    ThermalImageFile file(path);
    file.getThermalParameters()->setEmissivity(0.5);
    file.save(FileFormat::fff);
    EXPECT_DOUBLE_EQ(ThermalImageFile(path).getThermalParameters()->getEmissivity(), 0.5);
    EXPECT_THROW(file.saveAs(folder / "missing/dir/x.fff", FileFormat::fff), std::system_error);
}

}  // namespace
}  // namespace quarn::image

namespace quarn::image {
namespace {

// A 256 x 4 image whose columns run through the whole signal range (column x has 257 x).
ThermalImage signalRampImage(palettes::Palette const& palette) {
    ThermalImage image;
    image.create(Size{256, 4});
    image.getThermalParameters()->setAdjustParameters({-23000, 1.0f});
    image.setColorDistribution(ColorDistribution::temperatureLinear);
    imagetest::Counts counts(256 * 4);
    for (std::size_t i = 0; i < counts.size(); ++i) counts[i] = static_cast<std::uint16_t>(257 * (i % 256));
    imagetest::writeCounts(image, counts, 256, 4);
    image.setPalette(palette);
    return image;
}

// The colour of a palette entry as the graph's full-range pixels carry it: Y, Cb, Cr.
std::vector<std::uint8_t> rampEntryOf(palettes::PaletteColor colour) {
    return {colour.colorY, colour.colorCb, colour.colorCr};
}

TEST(ColorizerPalettes, EveryBuiltInPaletteColoursASignalRampInOrder) {
    registerColorizerCpuStandIns();
    // A span inside the measurement limits, the limits inside the ramp.
    constexpr int kLowColumn = 95;
    constexpr int kHighColumn = 115;
    for (palettes::Palette const* palette : palettes::PaletteManager::getDefaultPalettes()) {
        SCOPED_TRACE(palette->name);
        ThermalImage image = signalRampImage(*palette);
        image.getScale()->setScale(image.getValueFromSignal(257 * kLowColumn), image.getValueFromSignal(257 * kHighColumn));
        ThermalImageColorizer colorizer(image, DeviceType::cpu);
        colorizer.colorizeFilter->setOutputColorSpace(ColorSpaceType::ycbcrJfif);
        filterChain::Buffer const* picture = colorizer.render(false);
        ASSERT_NE(picture, nullptr);
        ASSERT_TRUE(colorizer.lastRange.has_value());
        // The span was set as temperatures: its ends come back within one signal.
        EXPECT_NEAR(colorizer.lastRange->low, 257 * kLowColumn, 1);
        EXPECT_NEAR(colorizer.lastRange->high, 257 * kHighColumn, 1);

        std::vector<palettes::PaletteColor> body = palette->paletteColors;
        if (palette->isInverted) std::reverse(body.begin(), body.end());
        // Uniform columns: one colour each.
        for (int x = 0; x < 256; ++x) {
            for (int y = 1; y < 4; ++y) ASSERT_EQ(pixelOf(*picture, x, y), pixelOf(*picture, x, 0)) << x;
        }
        // Inside the span the colours follow the palette, from its first to its last.
        EXPECT_EQ(pixelOf(*picture, kLowColumn, 0), rampEntryOf(body.front()));
        EXPECT_EQ(pixelOf(*picture, kHighColumn, 0), rampEntryOf(body.back()));
        std::size_t index = 0;
        bool lumaRises = true;
        for (std::size_t i = 1; i < body.size(); ++i) lumaRises = lumaRises && body[i].colorY >= body[i - 1].colorY;
        for (int x = kLowColumn; x <= kHighColumn; ++x) {
            std::vector<std::uint8_t> const colour = pixelOf(*picture, x, 0);
            while (index < body.size() && rampEntryOf(body[index]) != colour) ++index;
            ASSERT_LT(index, body.size()) << "column " << x << " is out of the palette's order";
            if (lumaRises && x > kLowColumn) {
                EXPECT_GE(colour[0], pixelOf(*picture, x - 1, 0)[0]) << x;
            }
        }
        // Outside the span: one colour per zone, the under and below-span zones on the left,
        // the above-span and over zones on the right.
        std::vector<std::vector<std::uint8_t>> left;
        std::vector<std::vector<std::uint8_t>> right;
        for (int x = 0; x < kLowColumn; ++x) {
            if (left.empty() || left.back() != pixelOf(*picture, x, 0)) left.push_back(pixelOf(*picture, x, 0));
        }
        for (int x = kHighColumn + 1; x < 256; ++x) {
            if (right.empty() || right.back() != pixelOf(*picture, x, 0)) right.push_back(pixelOf(*picture, x, 0));
        }
        // Below the span its colour (the palette's own or its first), under the lower limit the
        // under colour (or the below-span one again); above likewise.
        auto const oneOf = [](std::vector<std::uint8_t> const& colour, palettes::PaletteColor a,
                              std::vector<std::uint8_t> const& b) { return colour == rampEntryOf(a) || colour == b; };
        ASSERT_TRUE(!left.empty() && left.size() <= 2 && !right.empty() && right.size() <= 2);
        EXPECT_TRUE(oneOf(left.back(), palette->isInverted ? palette->aboveSpanColor : palette->belowSpanColor,
                          rampEntryOf(body.front())));
        EXPECT_TRUE(oneOf(left.front(), palette->underflowColor, left.back()));
        EXPECT_TRUE(oneOf(right.front(), palette->isInverted ? palette->belowSpanColor : palette->aboveSpanColor,
                          rampEntryOf(body.back())));
        EXPECT_TRUE(oneOf(right.back(), palette->overflowColor, right.front()));

        // The scale image: the palette's column, hottest on top.
        filterChain::Buffer const* scale = colorizer.renderScale();
        ASSERT_NE(scale, nullptr);
        auto const near = [](std::vector<std::uint8_t> const& a, std::vector<std::uint8_t> const& b) {
            for (std::size_t i = 0; i < a.size(); ++i) {
                if (std::abs(int(a[i]) - int(b[i])) > 2) return false;
            }
            return a.size() == b.size();
        };
        // Within the rounding of the scale's own interpolation.
        EXPECT_TRUE(near(pixelOf(*scale, 0, 0), rampEntryOf(body.back())));
        EXPECT_TRUE(near(pixelOf(*scale, 0, scale->height - 1), rampEntryOf(body.front())));
    }
}

}  // namespace
}  // namespace quarn::image

namespace quarn::image {
namespace {

// A 64 x 48 image, IR two-tone (left 24000, right 25000), with a visual image of the same size
// whose colours vary over the picture.
struct FusionScene {
    FusionScene() {
        image.create(Size{64, 48}, Size{64, 48});
        image.getThermalParameters()->setAdjustParameters({-23000, 1.0f});
        imagetest::Counts counts(64 * 48);
        for (std::size_t i = 0; i < counts.size(); ++i) counts[i] = (i % 64) < 32 ? 24000 : 25000;
        imagetest::writeCounts(image, counts, 64, 48);
        visual.resize(64 * 48 * 3);
        for (int y = 0; y < 48; ++y) {
            for (int x = 0; x < 64; ++x) {
                std::uint8_t* p = &visual[(static_cast<std::size_t>(y) * 64 + x) * 3];
                p[0] = static_cast<std::uint8_t>(40 + 2 * x + y);
                p[1] = static_cast<std::uint8_t>(100 + x);
                p[2] = static_cast<std::uint8_t>(160 - y);
            }
        }
        EXPECT_FALSE(image.getFrame().getFusionData()->setVisualData(
            filterChain::CPUBufferView(visual.data(), 64 * 3, 64, 48, PixelType::u8c3)));
    }

    fusion::Fusion& fusion() { return *image.getFusion(); }

    std::vector<std::uint8_t> visualAt(int x, int y) const {
        std::uint8_t const* p = &visual[(static_cast<std::size_t>(y) * 64 + x) * 3];
        return {p[0], p[1], p[2]};
    }

    ThermalImage image;
    std::vector<std::uint8_t> visual;
};

// The picture of the scene in full-range YCbCr, rendered by a CPU colorizer.
std::vector<std::vector<std::uint8_t>> renderFusion(ThermalImage const& image) {
    ThermalImageColorizer colorizer(image, DeviceType::cpu);
    colorizer.colorizeFilter->setOutputColorSpace(ColorSpaceType::ycbcrJfif);
    filterChain::Buffer const* picture = colorizer.render(false);
    std::vector<std::vector<std::uint8_t>> pixels;
    if (picture == nullptr || picture->width != 64 || picture->height != 48) {
        ADD_FAILURE() << "no 64 x 48 picture";
        return pixels;
    }
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 64; ++x) pixels.push_back(pixelOf(*picture, x, y));
    }
    return pixels;
}

TEST(ColorizeFilterModes, EachModeShowsItsPartsOfTheThermalAndVisualImages) {
    FusionScene scene;
    auto const at = [](std::vector<std::vector<std::uint8_t>> const& pixels, int x, int y) {
        return pixels[static_cast<std::size_t>(y) * 64 + x];
    };
    scene.fusion().setFusionMode(fusion::FusionMode::thermalOnly);
    auto const thermal = renderFusion(scene.image);
    ASSERT_FALSE(thermal.empty());
    EXPECT_NE(at(thermal, 0, 0), at(thermal, 63, 0));
    EXPECT_EQ(at(thermal, 5, 40), at(thermal, 0, 0));

    // Visual only: the visual image as it is, or in black and white under colour mode 1.
    scene.fusion().setFusionMode(fusion::FusionMode::visualOnly);
    scene.fusion().setVisualOnly({fusion::ColorMode::color});
    auto const visual = renderFusion(scene.image);
    for (Point const p : {Point{0, 0}, Point{40, 10}, Point{63, 47}}) EXPECT_EQ(at(visual, p.x, p.y), scene.visualAt(p.x, p.y));
    scene.fusion().setVisualOnly({fusion::ColorMode::gray});
    auto const gray = renderFusion(scene.image);
    for (Point const p : {Point{0, 0}, Point{40, 10}, Point{63, 47}}) {
        EXPECT_NEAR(at(gray, p.x, p.y)[1], 128, 1);
        EXPECT_NEAR(at(gray, p.x, p.y)[2], 128, 1);
    }

    // Thermal fusion: thermal colours only for the signals inside the interval (the right half).
    scene.fusion().setFusionMode(fusion::FusionMode::thermalFusion);
    scene.fusion().setVisualOnly({fusion::ColorMode::color});
    scene.fusion().setThermalFusionMinMax(24900, 25100);
    auto const fused = renderFusion(scene.image);
    EXPECT_EQ(at(fused, 50, 20), at(thermal, 50, 20));
    EXPECT_EQ(at(fused, 10, 20), scene.visualAt(10, 20));

    // Picture in picture: thermal colours only inside the rectangle.
    scene.fusion().setFusionMode(fusion::FusionMode::pictureInPicture);
    scene.fusion().setPictureInPicture({Rectangle{8, 8, 16, 16}, fusion::ColorMode::color, 0.0});
    auto const pip = renderFusion(scene.image);
    EXPECT_EQ(at(pip, 12, 12), at(thermal, 12, 12));
    EXPECT_EQ(at(pip, 40, 40), scene.visualAt(40, 40));
}


// One fusion filter run alone on an infrared and a visual image of the scene's size.
std::vector<std::vector<std::uint8_t>> fuseAlone(char const* key, filterChain::CPUBuffer& infrared,
                                                 filterChain::CPUBuffer& visual,
                                                 std::vector<filterChain::Parameter> const& parameters) {
    std::vector<std::vector<std::uint8_t>> pixels;
    filterChain::FilterPtr fusion = filterChain::FilterFactory::instance().create(DeviceType::cpu, key, nullptr);
    if (!fusion) {
        ADD_FAILURE() << "no " << key;
        return pixels;
    }
    for (filterChain::Parameter const& parameter : parameters) fusion->setParameter(parameter);
    filterChain::test::CollectingSink sink;
    static_cast<filterChain::OutputPin*>(fusion->getPin("output"))->connect(*sink.input);
    infrared.setFrameId(filterChain::toFrameIdNow(1));
    visual.setFrameId(filterChain::toFrameIdNow(1));
    EXPECT_TRUE(filterChain::isSuccess(static_cast<filterChain::InputPin*>(fusion->getPin("input IR"))->receive(infrared)));
    EXPECT_TRUE(filterChain::isSuccess(static_cast<filterChain::InputPin*>(fusion->getPin("input Visual"))->receive(visual)));
    if (sink.received.empty()) {
        ADD_FAILURE() << key << " delivered nothing";
        return pixels;
    }
    auto const& out = dynamic_cast<filterChain::Buffer const&>(*sink.received.back());
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 64; ++x) pixels.push_back(pixelOf(out, x, y));
    }
    return pixels;
}

// A fusion filter run alone on the thermal picture and the visual image, both in YCbCr.
std::vector<std::vector<std::uint8_t>> fuseColoursAlone(char const* key, std::vector<std::vector<std::uint8_t>> const& thermal,
                                                        std::vector<std::uint8_t> const& visual,
                                                        std::vector<filterChain::Parameter> const& parameters) {
    std::vector<std::uint8_t> thermalBytes;
    for (auto const& pixel : thermal) thermalBytes.insert(thermalBytes.end(), pixel.begin(), pixel.end());
    filterChain::CPUBuffer thermalBuffer(thermalBytes.data(), 64 * 3, 64, 48, PixelType::u8c3);
    filterChain::CPUBuffer visualBuffer(visual.data(), 64 * 3, 64, 48, PixelType::u8c3);
    thermalBuffer.colorSpace = visualBuffer.colorSpace = ColorSpaceType::ycbcrJfif;
    return fuseAlone(key, thermalBuffer, visualBuffer, parameters);
}

TEST(ColorizeFilterModes, BlendingAndVantixEqualTheirFilterRunAlone) {
    FusionScene scene;
    scene.fusion().setFusionMode(fusion::FusionMode::thermalOnly);
    auto const thermal = renderFusion(scene.image);
    ASSERT_FALSE(thermal.empty());
    scene.fusion().setBlending({0.3, fusion::ColorMode::gray});  // colour mode is ignored in blending
    scene.fusion().setFusionMode(fusion::FusionMode::blending);
    auto const blended = renderFusion(scene.image);
    EXPECT_NE(blended, thermal);
    float const blend = static_cast<float>(scene.image.getFrame().getFusionData()->getBlend());
    EXPECT_EQ(blended, fuseColoursAlone("BlendingFusionFilter", thermal, scene.visual,
                                 {filterChain::Parameter("blend", blend), filterChain::Parameter("useVisualDimensions", false)}));
    scene.fusion().setFusionMode(fusion::FusionMode::vantix);
    auto const vantix = renderFusion(scene.image);
    float const alpha = scene.image.getFrame().getFusionData()->getHcfAlpha();
    EXPECT_EQ(vantix, fuseColoursAlone("VantixFusionFilter", thermal, scene.visual,
                                {filterChain::Parameter("alpha", alpha), filterChain::Parameter("useVisualDimensions", false)}));
}

TEST(ColorizeFilterModes, ColourNightVisionEqualsItsFilterRunAloneBetweenTheHsvConversions) {
    FusionScene scene;
    scene.fusion().setBlending({0.3, fusion::ColorMode::gray});
    scene.fusion().setFusionMode(fusion::FusionMode::colorNightVision);
    auto const fused = renderFusion(scene.image);
    ASSERT_FALSE(fused.empty());

    // The filter's inputs in the graph: the infrared counts as they are, the visual image in
    // HSV; its HSV result goes back to YCbCr.
    imagetest::Counts counts(scene.image.getPixels(), scene.image.getPixels() + 64 * 48);
    filterChain::CPUBuffer infrared(reinterpret_cast<std::uint8_t*>(counts.data()), 64 * 2, 64, 48, PixelType::u16c1);
    std::vector<std::uint8_t> hsv(scene.visual.size());
    quarn::imageProcessing::ColorSpaceConverter::YCbCrToHSV(scene.visual.data(), 64 * 3, hsv.data(), 64 * 3, 64, 48);
    filterChain::CPUBuffer visual(hsv.data(), 64 * 3, 64, 48, PixelType::u8c3);
    visual.colorSpace = ColorSpaceType::hsv;
    float const blend = static_cast<float>(scene.image.getFrame().getFusionData()->getBlend());
    auto const alone = fuseAlone("ColorNightVisionFusionFilter", infrared, visual,
                                 {filterChain::Parameter("blend", blend), filterChain::Parameter("useVisualDimensions", false)});
    ASSERT_EQ(alone.size(), fused.size());
    std::vector<std::uint8_t> aloneBytes;
    for (auto const& pixel : alone) aloneBytes.insert(aloneBytes.end(), pixel.begin(), pixel.end());
    std::vector<std::uint8_t> ycbcr(aloneBytes.size());
    quarn::imageProcessing::ColorSpaceConverter::HSVToYCbCr(aloneBytes.data(), 64 * 3, ycbcr.data(), 64 * 3, 64, 48);
    std::vector<std::vector<std::uint8_t>> expected;
    for (std::size_t i = 0; i < ycbcr.size(); i += 3) expected.push_back({ycbcr[i], ycbcr[i + 1], ycbcr[i + 2]});
    EXPECT_EQ(fused, expected);
    // Both halves of the infrared image brighten or darken the visual image differently.
    EXPECT_NE(fused[10 * 64 + 10][0] - scene.visualAt(10, 10)[0], fused[10 * 64 + 50][0] - scene.visualAt(50, 10)[0]);
}

}  // namespace
}  // namespace quarn::image
