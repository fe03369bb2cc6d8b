// Object parameters, compass, GPS and description records, saving, the source filter, the
// version and the system path.

#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "core/filterchain/CPUBufferView.h"
#include "core/filterchain/filters/FormatSourceFilter.h"
#include "core/image/ImageParameters.h"
#include "core/image/SystemInit.h"
#include "core/image/ThermalImage.h"
#include "core/image/Version.h"
#include "tests/core/image/ImageTestSupport.h"
#include "tests/support/ThrownMessage.h"

namespace quarn::image {
namespace {

using testing::thrownMessage;

// The cases run in order on one image, so a unit or parameter set by one case is still set when
// the next one starts.
TEST(ImageParameters, ConvertUnitsAndCheckRanges) {
    ThermalImage image = imagetest::rampImage(8, 6);
    ImageParameters& parameters = *image.getThermalParameters();
    double const feet = 3.2808398950131235;
    struct Case {
        char const* name;
        std::function<void()> call;
        std::string error;  // empty: accepted
    };
    std::vector<Case> const cases = {
        {"emissivity 0", [&] { parameters.setEmissivity(0.0); }, ""},
        {"emissivity 1", [&] { parameters.setEmissivity(1.0); }, ""},
        {"emissivity below 0", [&] { parameters.setEmissivity(-0.01); }, "Emissivity must be in range 0-1"},
        {"humidity 100",
         [&] {
             parameters.setRelativeHumidity(100.0);
             EXPECT_NEAR(parameters.getRelativeHumidity(), 100.0, 1e-4);
         },
         ""},
        {"humidity 100.5", [&] { parameters.setRelativeHumidity(100.5); }, "Relative humidity must be in range 0-100"},
        {"one metre in feet",
         [&] {
             image.setDistanceUnit(DistanceUnit::feet);
             // The stored distance does not depend on the unit: 3.28 feet written under feet must
             // read as 1.0 once the image is switched to metres.
             parameters.setObjectDistance(feet);
             EXPECT_NEAR(parameters.getObjectDistance(), feet, 1e-6);
             image.setDistanceUnit(DistanceUnit::meters);
             EXPECT_NEAR(parameters.getObjectDistance(), 1.0, 1e-6);
         },
         ""},
        {"a distance in an unknown unit",
         [&] {
             // The value 7 names no distance unit, so the conversion has to throw rather than
             // return an unconverted number.
             image.setDistanceUnit(static_cast<DistanceUnit>(7));
             parameters.getObjectDistance();
         },
         "Invalid distance unit conversion"},
        {"20 Celsius read in Kelvin",
         [&] {
             // Makes sure the unknown unit of the previous case does not carry over.
             image.setDistanceUnit(DistanceUnit::meters);
             // Written as 20 Celsius, read as 20 + 273.15 = 293.15, because the image's
             // temperature unit is left at Kelvin throughout this test.
             parameters.setReflectedTemperature(ThermalValue(20.0, TemperatureUnit::celsius));
             ThermalValue const read = parameters.getReflectedTemperature();
             EXPECT_EQ(read.unit, TemperatureUnit::kelvin);
             EXPECT_EQ(read.state, 1);
             EXPECT_NEAR(read.value, 293.15, 1e-4);
         },
         ""},
        {"an unknown temperature unit is stored as Kelvin",
         [&] {
             // The value 9 names no temperature unit; the setter does not throw, and the 280.0
             // comes back without any offset or scaling.
             parameters.setAtmosphericTemperature(ThermalValue(280.0, static_cast<TemperatureUnit>(9)));
             EXPECT_NEAR(parameters.getAtmosphericTemperature().value, 280.0, 1e-4);
         },
         ""},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.error.empty()) {
            // An accepted case runs outside the try block, so an unexpected exception leaves the
            // test body and GoogleTest reports it as a failure.
            c.call();
            continue;
        }
        try {
            c.call();
            ADD_FAILURE() << "no exception";
        } catch (std::exception const& error) {
            // Caught as std::exception, so a case fixes the exact message but not the type of the
            // exception.
            EXPECT_EQ(std::string(error.what()), c.error);
        }
    }
    image.setDistanceUnit(DistanceUnit::meters);
    // The last accepted emissivity was 1.0; the refused -0.01 that followed must not have replaced
    // it.
    EXPECT_EQ(parameters.getEmissivity(), 1.0);

    // The wrapper passes on the real frame's parts but returns null for the basic data, which the
    // parameters must report as a logic error instead of dereferencing.
    imagetest::FrameWithout noBasic(image.getFrame(), &imagetest::FrameWithout::Missing::basic);
    EXPECT_EQ(thrownMessage<std::logic_error>([&] { ImageParameters(noBasic).getEmissivity(); }),
              "Invalid Image, no basic data");
}

// Pixels the frame refuses (sides that do not scale alike) are reported, not lost silently,
// and the image keeps its own.
TEST(ImageProcessing, PixelsTheFrameRefusesAreReportedAndLeaveTheImage) {
    ThermalImage image = imagetest::rampImage(8, 6);
    // A copy, since getPixels points into the image itself and would show any overwritten pixels
    // on both sides of the later comparison.
    imagetest::Counts const before(image.getPixels(), image.getPixels() + 8 * 6);
    // The ramp counts start at 24000, so even one pixel replaced by 1234 would be noticed.
    imagetest::Counts const other(8 * 6, 1234);
    // A stride short of a row: the frame refuses the view.
    filterChain::CPUBufferView const shortRows(reinterpret_cast<std::uint8_t const*>(other.data()), 8, 8, 6,
                                               filterChain::PixelType::u16c1);
    // A row of eight 16-bit pixels needs 16 bytes, but the view declares a stride of 8.
    EXPECT_THROW(image.getImageProcessing()->setIrPixelData(shortRows), std::system_error);
    EXPECT_EQ(image.getWidth(), 8);
    EXPECT_EQ(imagetest::Counts(image.getPixels(), image.getPixels() + 8 * 6), before);
}

TEST(ImageBase, CompassGpsAndDescriptionFollowTheirRules) {
    ThermalImage image = imagetest::rampImage(8, 6);
    struct CompassCase {
        CompassInformation given;
        CompassInformation read;
    };
    // Each field is judged on its own, and one out of range reads back as 0: 360 degrees is
    // refused while a tilt of 360 is kept, and in the last case 10 degrees survives although roll
    // 181, pitch 91 and tilt -1 do not.
    for (CompassCase const c : {CompassCase{{360, 0, 0, 0}, {0, 0, 0, 0}}, CompassCase{{359, -180, -90, 360}, {359, -180, -90, 360}},
                                CompassCase{{10, 181, 91, -1}, {10, 0, 0, 0}}}) {
        image.setCompassInformation(c.given);
        CompassInformation const read = *image.getCompassInformation();
        EXPECT_EQ(read.degrees, c.read.degrees);
        EXPECT_EQ(read.roll, c.read.roll);
        EXPECT_EQ(read.pitch, c.read.pitch);
        EXPECT_EQ(read.tilt, c.read.tilt);
    }

    GpsInformation gps;
    gps.isValid = true;
    // A latitude of exactly 0 makes the position read as invalid, even though isValid was set and
    // the longitude is 12.5. Changing only the latitude to 57.7 below makes it valid.
    gps.latitude = 0.0;
    gps.longitude = 12.5;
    // The reference keeps two characters, so the third is cut off.
    gps.latitudeRef = "NNE";
    gps.altitudeRef = 256;  // any non-zero reference reads back as 1
    image.setGpsInformation(gps);
    GpsInformation read = *image.getGpsInformation();
    EXPECT_FALSE(read.isValid);
    EXPECT_EQ(read.latitudeRef, "NN");
    EXPECT_EQ(read.altitudeRef, 1);
    gps.latitude = 57.7;
    image.setGpsInformation(gps);
    EXPECT_TRUE(image.getGpsInformation()->isValid);

    // A radiometric JPEG keeps the description in its EXIF record.
    testing::ScratchDirectory folder;
    ThermalImage photo;
    imagetest::openInto(photo, imagetest::saved(image, FileFormat::jpeg), folder / "photo.jpg");
    photo.setDescription("a pipe joint");
    EXPECT_EQ(photo.getDescription(), "a pipe joint");

    // An image without a frame answers these getters with empty results and takes the description
    // without throwing or storing it.
    ThermalImage empty;
    EXPECT_FALSE(empty.getCompassInformation());
    EXPECT_FALSE(empty.getGpsInformation());
    EXPECT_EQ(empty.getDescription(), "");
    empty.setDescription("ignored");
}

TEST(ImageBase, SavesToAStreamTheBytesOfTheVectorAndMakesASourceFilter) {
    ThermalImage image = imagetest::rampImage(8, 6);
    // Starts with three stray bytes: if saveToVector appended instead of replacing the content,
    // the comparison with the stream would fail.
    std::vector<char> bytes(3, 'x');
    image.saveToVector(bytes, FileFormat::fff);
    std::ostringstream stream;
    image.saveTo(stream, FileFormat::fff);
    EXPECT_EQ(stream.str(), std::string(bytes.begin(), bytes.end()));
    EXPECT_THROW(image.saveToVector(bytes, static_cast<FileFormat>(5)), std::exception);

    filterChain::FilterPtr source = image.createSourceFilter();
    ASSERT_TRUE(source);
    // The filter arrives as a general filter pointer, so the cast also checks that it really is a
    // format source before its format is compared by address.
    auto const* formatSource = dynamic_cast<filterChain::FormatSourceFilter const*>(source.get());
    ASSERT_NE(formatSource, nullptr);
    EXPECT_EQ(formatSource->getFormat(), &image.getFormat());

    ThermalImage empty;
    EXPECT_EQ(thrownMessage<std::logic_error>([&] { empty.saveToVector(bytes, FileFormat::fff); }),
              "Invalid Image, no frame loaded");
}

TEST(ImageLibrary, VersionCommitAndSystemPath) {
    EXPECT_EQ(getVersion(), "1.7.0");
    std::string const hash = getCommitHash();
    // Requires the full hash, 40 lower-case hexadecimal digits; a shortened hash or one with a
    // suffix fails.
    EXPECT_EQ(hash.size(), 40u);
    EXPECT_EQ(hash.find_first_not_of("0123456789abcdef"), std::string::npos);

    SystemInit& init = SystemInit::instance();
    // The system path belongs to a process-wide object, so it is remembered here and put back at
    // the end for the other tests.
    std::string const kept = init.getSystemPath();
    struct Case {
        char const* given;
        char const* stored;
    };
    // A stored path ends in exactly one slash: it is added when absent, not doubled when present,
    // and an empty path becomes the current directory.
    for (Case const c : {Case{"", "./"}, Case{"/tmp/calvora", "/tmp/calvora/"}, Case{"/tmp/calvora/", "/tmp/calvora/"}}) {
        init.setSystemPath(c.given);
        EXPECT_EQ(init.getSystemPath(), c.stored);
    }
    init.resetSystemPath();
    EXPECT_EQ(init.getSystemPath(), "");
    // Setting an empty path would store "./" and not the empty state that the reset has just
    // restored, so an empty value is not written back.
    if (!kept.empty()) init.setSystemPath(kept);
}

}  // namespace
}  // namespace quarn::image
