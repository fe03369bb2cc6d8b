// Temperatures of a thermal image against the independent conversion oracle, the bounds of
// the value reads, and an image without a frame.

#include <climits>
#include <cmath>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "core/filterchain/CPUBuffer.h"
#include "core/image/ImageParameters.h"
#include "core/image/ThermalImage.h"
#include "core/image/palettes/PaletteManager.h"
#include "tests/core/image/ConversionOracleTable.h"
#include "tests/core/image/ImageTestSupport.h"
#include "tests/support/ThrownMessage.h"

namespace quarn::image {
namespace {

using imagetest::OracleConfig;
using imagetest::OracleCount;
using imagetest::readOracleConfig;

// Builds the value in kelvin with its state and converts it; kelvin itself falls to the default
// branch and comes back unchanged. The oracle test reads the state from the result, so that state
// has to come through the conversion.
ThermalValue inUnit(double kelvin, TemperatureUnit unit, int state) {
    ThermalValue const value(kelvin, TemperatureUnit::kelvin, state);
    switch (unit) {
        case TemperatureUnit::celsius: return value.asCelsius();
        case TemperatureUnit::fahrenheit: return value.asFahrenheit();
        default: return value;
    }
}

TEST(ThermalImageValues, FollowTheConversionOracleInEveryUnitAndSurviveASaveAndReload) {
    struct Case {
        char const* config;
        DistanceUnit distanceUnit;
    };
    for (Case const c : {Case{"imageParameters", DistanceUnit::meters}, Case{"imageParametersNear", DistanceUnit::feet}}) {
        SCOPED_TRACE(c.config);
        OracleConfig const oracle = readOracleConfig(c.config);
        // Stops at an incomplete oracle table, which would otherwise leave some object parameters
        // unset and show up as wrong temperatures.
        ASSERT_EQ(oracle.fields.size(), 21u);
        int const width = static_cast<int>(oracle.counts.size());
        ASSERT_GT(width, 8);
        ThermalImage image;
        // One column for each oracle count and two rows with the same counts, so a value read at
        // {x, 1} must equal the one at {x, 0}.
        image.create(Size{width, 2});
        imagetest::Counts counts;
        for (OracleCount const& entry : oracle.counts) counts.push_back(static_cast<std::uint16_t>(entry.count));
        counts.insert(counts.end(), counts.begin(), counts.end());
        imagetest::writeCounts(image, counts, width, 2);

        // The oracle's object parameters, set in the image's units.
        image.setTemperatureUnit(TemperatureUnit::celsius);
        // Both units are set before the oracle's parameters, because those are given in the units
        // the image has at that moment. The other order would have their numbers read in the wrong
        // unit.
        image.setDistanceUnit(c.distanceUnit);
        imagetest::setOracleParameters(image, oracle);

        for (TemperatureUnit unit : {TemperatureUnit::kelvin, TemperatureUnit::celsius, TemperatureUnit::fahrenheit}) {
            // Only the unit changes between the rounds. The parameters were set once, in Celsius,
            // and have to keep their meaning when the image switches to another unit.
            image.setTemperatureUnit(unit);
            std::vector<Point> points;
            for (int x = 0; x < width; ++x) points.push_back({x, 1});
            std::vector<double> const atPoints = image.getValues(quarn::span<Point const>(points.data(), points.size()));
            std::vector<double> const inRect = image.getValues(Rectangle{0, 0, width, 2});
            filterChain::CPUBuffer temperatures;
            image.getTemperatureImage(temperatures);
            cv::Mat matrix;
            image.getTemperatureImage(matrix);
            for (int x = 0; x < width; ++x) {
                SCOPED_TRACE(oracle.counts[x].count);
                ThermalValue const value = image.getValueAt({x, 0});
                ThermalValue const expected = inUnit(oracle.counts[x].kelvin, unit, oracle.counts[x].state);
                EXPECT_EQ(value.unit, unit);
                EXPECT_EQ(value.state, expected.state);
                double const kelvin = value.asKelvin().value;
                // The comparison is made in kelvin for each unit, so it includes the conversion
                // there and back. The tolerance is relative: at 300 K it allows 3e-7 K.
                EXPECT_NEAR(kelvin, oracle.counts[x].kelvin, 1e-9 * std::fabs(oracle.counts[x].kelvin));
                EXPECT_EQ(atPoints[x], value.value);
                EXPECT_EQ(inRect[x], value.value);
                // The rectangle's values come row by row, so the second row starts at index width:
                // with 20 columns, x = 3 in row 1 is element 23.
                EXPECT_EQ(inRect[width + x], value.value);
                // The temperature images hold single-precision floats, so the double is narrowed
                // in the same way before the exact comparison.
                EXPECT_EQ(reinterpret_cast<float const*>(temperatures.getData(0, 1))[x], static_cast<float>(value.value));
                EXPECT_EQ(matrix.at<float>(0, x), static_cast<float>(value.value));
            }
        }

        // The values come back unchanged from a file of either kind.
        std::vector<double> const before = image.getValues(Rectangle{0, 0, width, 2});
        testing::ScratchDirectory folder;
        for (FileFormat format : {FileFormat::fff, FileFormat::jpeg}) {
            ThermalImage reloaded;
            imagetest::openInto(reloaded, imagetest::saved(image, format), folder / "values.img");
            // The unit loop ended with Fahrenheit, so "before" holds Fahrenheit values. The
            // reloaded image must be set to the same unit, or equal temperatures would compare as
            // different numbers.
            reloaded.setTemperatureUnit(TemperatureUnit::fahrenheit);
            EXPECT_EQ(reloaded.getValues(Rectangle{0, 0, width, 2}), before);
        }
    }
}

TEST(ThermalImageValues, ReadOnlyInsideTheImageAndWriteNothingOnARefusal) {
    ThermalImage image = imagetest::rampImage(8, 6);
    using testing::thrownMessage;
    EXPECT_EQ(image.getValueAt({7, 5}).value, image.getValues(Rectangle{7, 5, 1, 1})[0]);
    EXPECT_NO_THROW(image.getValueAt({0, 0}));
    // Each point is one step past a different edge. The image is 8 x 6, so {7, 5} above is the
    // last valid pixel and x = 8 or y = 6 is the first invalid one.
    for (Point const outside : {Point{8, 0}, Point{0, 6}, Point{-1, 0}, Point{0, -1}}) {
        EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { image.getValueAt(outside); }),
                  "[quarn::image::ThermalValue quarn::image::ThermalImage::getValueAt(const quarn::Point) const]: "
                  "Point is outside of the image");
    }

    std::string const pointsSignature =
        "[void quarn::image::ThermalImage::getValues(span<double>, span<const quarn::Point>) const]: ";
    std::string const rectSignature =
        "[void quarn::image::ThermalImage::getValues(span<double>, const quarn::Rectangle &) const]: ";
    double const untouched = -1234.5;
    struct Case {
        char const* name;
        std::vector<Point> points;
        // Picks the overload: with a rectangle set the rectangle read is called, otherwise the
        // list of points, which may be empty.
        quarn::optional<Rectangle> rectangle;
        std::size_t outputSize;
        std::string error;  // empty: accepted
    };
    // The rows with INT_MAX have edges such as INT_MAX + 1, which do not fit in an int. They must
    // still be refused as outside, and not wrap round to a coordinate that looks valid.
    Case const cases[] = {
        {"corners", {{0, 0}, {7, 0}, {0, 5}, {7, 5}}, {}, 4, ""},
        {"one bad point among good ones", {{1, 1}, {2, 2}, {8, 2}, {3, 3}}, {}, 4,
         pointsSignature + "Point is outside of the image"},
        {"points, output one short", {{1, 1}, {2, 2}}, {}, 1,
         pointsSignature + "Output values span size must be enough to store all points"},
        {"no points", {}, {}, 0, ""},
        {"rectangle touching the right and bottom edges", {}, Rectangle{5, 3, 3, 3}, 9, ""},
        {"rectangle one past the right edge", {}, Rectangle{6, 3, 3, 3}, 9, rectSignature + "Rectangle is outside of the image"},
        {"negative corner", {}, Rectangle{-1, 0, 2, 2}, 4, rectSignature + "Rectangle is outside of the image"},
        {"negative width", {}, Rectangle{0, 0, -2, 2}, 4, rectSignature + "Rectangle dimensions must not be negative"},
        {"rectangle reaching past INT_MAX", {}, Rectangle{INT_MAX, 0, 1, 1}, 1,
         rectSignature + "Rectangle is outside of the image"},
        {"wide rectangle from a far corner", {}, Rectangle{2, 2, INT_MAX, INT_MAX}, 4,
         rectSignature + "Rectangle is outside of the image"},
        {"rectangle, output one short", {}, Rectangle{1, 1, 3, 2}, 5,
         rectSignature + "Output values span size must be enough to store all points"},
        {"empty rectangle", {}, Rectangle{3, 2, 0, 4}, 0, ""},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // One element more than the span offers, filled with the marker value. A write past the
        // span changes that last element: for a 3 x 2 rectangle with an output of 5, the vector
        // has 6.
        std::vector<double> out(c.outputSize + 1, untouched);
        quarn::span<double> const target(out.data(), c.outputSize);
        auto const call = [&] {
            if (c.rectangle) {
                image.getValues(target, *c.rectangle);
            } else {
                image.getValues(target, quarn::span<Point const>(c.points.data(), c.points.size()));
            }
        };
        if (!c.error.empty()) {
            EXPECT_EQ(testing::thrownMessage<std::invalid_argument>(call), c.error);
            // A refused call must leave the output as it was, so the checks have to come before
            // the first write. In the case with one bad point two good ones stand before it, and
            // writing along the way would show here.
            for (double v : out) EXPECT_EQ(v, untouched);
            continue;
        }
        call();
        EXPECT_EQ(out.back(), untouched);
        if (!c.rectangle) {
            for (std::size_t i = 0; i < c.points.size(); ++i) EXPECT_EQ(out[i], image.getValueAt(c.points[i]).value);
        } else {
            Rectangle const r = *c.rectangle;
            for (int row = 0; row < r.height; ++row) {
                for (int col = 0; col < r.width; ++col) {
                    // Output is row by row within the rectangle: for {5, 3, 3, 3}, element 4 is
                    // row 1, column 1, which is the pixel {6, 4}.
                    EXPECT_EQ(out[static_cast<std::size_t>(row * r.width + col)], image.getValueAt({r.x + col, r.y + row}).value);
                }
            }
        }
    }
    EXPECT_TRUE(image.getValues(Rectangle{2, 2, 0, 3}).empty());
    // The overload that returns a vector must check the bounds before it makes room: this
    // rectangle has about 4.6e18 pixels, and allocating first would fail with another exception.
    // The text carries the signature of the span overload, whereas the negative width below is
    // reported under the vector overload's own.
    EXPECT_EQ(testing::thrownMessage<std::invalid_argument>([&] { image.getValues(Rectangle{1, 1, INT_MAX, INT_MAX}); }),
              rectSignature + "Rectangle is outside of the image");
    EXPECT_EQ(testing::thrownMessage<std::invalid_argument>([&] { image.getValues(Rectangle{1, 1, -1, 2}); }),
              "[std::vector<double> quarn::image::ThermalImage::getValues(const quarn::Rectangle &) const]: "
              "Rectangle dimensions must not be negative");
}

TEST(ThermalImageValues, AnImageWithoutAFrameAnswersWithItsDefaultsOrRefuses) {
    ThermalImage image;
    using testing::thrownMessage;
    EXPECT_EQ(image.getTemperatureUnit(), TemperatureUnit::kelvin);
    EXPECT_EQ(image.getDistanceUnit(), DistanceUnit::meters);
    EXPECT_EQ(image.getWidth(), 0);
    EXPECT_EQ(image.getFramePtr(), nullptr);
    // Without a frame these getters return null instead of throwing, so callers have to test the
    // pointer, while getFrame() and getValueAt() below throw.
    EXPECT_EQ(image.getMeasurements(), nullptr);
    EXPECT_EQ(image.getFusion(), nullptr);
    EXPECT_FALSE(image.getStatistics());
    EXPECT_TRUE(image.getExternalSensors().empty());
    EXPECT_EQ(image.getValueFromSignal(30000).state, 0);
    EXPECT_EQ(thrownMessage<std::logic_error>([&] { image.getFrame(); }), "Invalid Image, no frame loaded");
    EXPECT_EQ(thrownMessage<std::logic_error>([&] { image.getValueAt({0, 0}); }), "Invalid Image, no basic data");
    EXPECT_EQ(thrownMessage<std::logic_error>([&] { image.setTemperatureUnit(TemperatureUnit::celsius); }),
              "Invalid Image, no basic data");
    EXPECT_EQ(thrownMessage<std::logic_error>([&] { image.getPalette(); }), "ThermalImage not loaded");
    EXPECT_EQ(thrownMessage<std::logic_error>([&] { image.setPalette(palettes::PaletteManager::getIron()); }),
              "ThermalImage not loaded");
    EXPECT_EQ(thrownMessage<std::logic_error>([&] { image.setCameraInformation({}); }), "Could not set camera information");
    EXPECT_EQ(thrownMessage<std::logic_error>([&] { image.initialize(); }), "Invalid Image, no frame loaded");
    // Only the type and the presence of a message are checked; the wording of this refusal is left
    // open.
    EXPECT_EQ(thrownMessage<std::logic_error>([&] { image.saveAs("unused.jpg", FileFormat::jpeg); }).empty(), false);
    filterChain::CPUBuffer buffer;
    EXPECT_EQ(thrownMessage<std::runtime_error>([&] { image.getTemperatureImage(buffer); }),
              "pixelData and/or basicData is nullptr");
    EXPECT_EQ(thrownMessage<std::logic_error>([&] { image.getTextAnnotations(); }),
              "[std::vector<std::pair<std::string, std::string> > quarn::image::ThermalImage::getTextAnnotations() const]: "
              "unable to get basic data");
    std::uint8_t const text[] = "x";
    // The length 1 leaves out the literal's terminating zero. Data that is not a calibration is
    // answered with false and not with an exception, and no frame may appear because of it.
    EXPECT_FALSE(image.loadCalibrationData({text, 1}));
    EXPECT_EQ(image.getFramePtr(), nullptr);

    ThermalImage moved = std::move(image);
    // The image is read after the move on purpose: it no longer has a format and must say so. The
    // cast selects the const overload of getFormat().
    EXPECT_EQ(thrownMessage<std::logic_error>([&] { static_cast<ThermalImage const&>(image).getFormat(); }),
              "ThermalImage has no format");

    // No format given: the default one, as without the argument.
    ThermalImage defaulted{std::unique_ptr<formats::Format>()};
    // create() needs a format to work with, so a width of 4 afterwards shows that the null pointer
    // was replaced and not stored.
    defaulted.create(Size{4, 3});
    EXPECT_EQ(defaulted.getWidth(), 4);
}

}  // namespace
}  // namespace quarn::image
