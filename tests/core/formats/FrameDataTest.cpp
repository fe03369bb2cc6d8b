// The data objects of the alpha frame: text annotations, image information, range checks and
// units of the basic data, image statistics against a plain loop, and the colour table.

#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/filterchain/ColorLut.h"
#include "core/filterchain/CPUBufferView.h"
#include "core/formats/BasicData.h"
#include "core/formats/FormatFactory.h"
#include "core/formats/Frame.h"
#include "core/formats/Fusiondata.h"
#include "core/formats/Pixeldata.h"
#include "core/formats/alpha/Format_Alpha.h"
#include "core/formats/alpha/TextAnnotations.h"
#include "core/formats/alpha/systemimage.h"
#include "legacy/systemimage/CBasicImageData.h"
#include "legacy/systemimage/CGpsData.h"
#include "legacy/systemimage/CSystemImage.h"
#include "tests/core/formats/FormatsTestSupport.h"

namespace quarn::formats::alpha {
namespace {

// Builds small inputs in memory, runs them through the annotation block functions and the frame's
// data objects, and checks results, exception types and exact messages. The annotation tests work
// on bare byte blocks; the others share a fixture that makes an empty frame, gives it a
// calibration and a ramp of counts, and keeps a pointer to its basic data. That pointer belongs to
// the frame, so tests which reopen the format or parse calibration text fetch it again. This
// helper turns a call into its exception text, or into a fixed phrase when nothing is thrown, so a
// missing refusal shows up as a text mismatch.
template <typename Exception>
std::string errorText(std::function<void()> const& call) {
    try {
        call();
    } catch (Exception const& error) {
        return error.what();
    }
    return "no exception";
}

// --- Text annotations -----------------------------------------------------------------------------

TEST(TextAnnotationBlock, NonAsciiTextComesBackWholeAboveU_FFFFToo) {
    // The rows cover two- and three-byte UTF-8, a character beyond the 16-bit range, a backslash,
    // which is also the escape sign inside the block, and an empty pair that must survive as a
    // pair.
    std::vector<TextAnnotation> const pairs = {
        {"Plats", "G\xC3\xB6teborg \xE2\x82\xAC"},
        {"Note \xF0\x9F\x94\xA5", "back\\slash"},
        {"", ""},
    };
    std::vector<std::uint8_t> const block = writeTextAnnotationBlock(pairs);
    // The block is padded to whole four-byte words; reading it back below must not turn the
    // padding into text.
    EXPECT_EQ(block.size() % 4, 0u);
    EXPECT_EQ(block[0], 53);
    // Byte 4 is the low byte of the pair count, so the empty pair is counted as well.
    EXPECT_EQ(block[4], 3);
    // The text starts right after the 12-byte header.
    std::string const text(block.begin() + 12, block.end());
    // Characters are escaped as UTF-16 units in hexadecimal: U+1F525 less 0x10000 is 0xF525, whose
    // upper ten bits give d83d and lower ten dd25. The reader has to join the two halves into one
    // character again.
    EXPECT_NE(text.find("Note \\d83d\\dd25"), std::string::npos) << text;
    EXPECT_EQ(readTextAnnotationBlock(block), pairs);
    // An empty block means no annotations and is not an error, unlike the short header tested
    // further down.
    EXPECT_TRUE(readTextAnnotationBlock({}).empty());
}

TEST(TextAnnotationBlock, NewlinesQuotesAndNulsAreRefusedOtherControlsComeBack) {
    // Tab, carriage return, delete, escape and 0x01 are legal in labels and values alike, so a
    // stricter filter in the writer would break this round trip.
    std::vector<TextAnnotation> const controls = {{"tab\there", "cr\rhere"}, {"del\x7f", "esc\x1b[0m\x01"}};
    EXPECT_EQ(readTextAnnotationBlock(writeTextAnnotationBlock(controls)), controls);
    struct Case {
        std::string field;
        char const* text;
    };
    Case const cases[] = {
        {"a\nb", "Field a\nb contains invalid character: \\n"},
        {"say \"hi\"", "Field say \"hi\" contains invalid character: \""},
    };
    // Each bad text is tried once as label and once as value. The message quotes the offending
    // text itself and does not say which of the two it was, so one expected string serves both.
    for (Case const& c : cases) {
        std::vector<TextAnnotation> const asLabel = {{c.field, "v"}};
        std::vector<TextAnnotation> const asValue = {{"l", c.field}};
        EXPECT_EQ(errorText<std::invalid_argument>([&] { writeTextAnnotationBlock(asLabel); }), c.text);
        EXPECT_EQ(errorText<std::invalid_argument>([&] { writeTextAnnotationBlock(asValue); }), c.text);
    }
    // The explicit length of 5 keeps the embedded NUL and the x behind it; built from the bare
    // literal, the string would end at "nul" and be valid.
    std::vector<TextAnnotation> const nul = {{"l", std::string("nul\0x", 5)}};
    EXPECT_THROW(writeTextAnnotationBlock(nul), std::invalid_argument);
}

// Builds a block by hand so that text the writer would refuse or not produce can reach the reader.
// The count goes into bytes 4 and 5, low byte first (2 becomes 2, 0), and the lines follow the
// 12-byte header without padding.
std::vector<std::uint8_t> annotationBlock(std::uint16_t count, std::string const& lines) {
    std::vector<std::uint8_t> block = {53, 0, 1, 0, static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(count >> 8),
                                       100, 0, 0, 0, 0, 0};
    block.insert(block.end(), lines.begin(), lines.end());
    return block;
}

TEST(TextAnnotationBlock, MalformedBlocks) {
    enum class Outcome { pairs, invalid, outOfRange, logic };
    struct Case {
        char const* name;
        std::vector<std::uint8_t> block;
        Outcome outcome;
        // Read only for the outcome pairs; the throwing rows leave it at 0.
        std::size_t pairs;
    };
    // The number of pairs comes from the index lines and not from the header: with a header count
    // of 1, the line .1 makes two pairs. In the same way a header count of 2 does not make room
    // for .0.label or .1.value when no line has introduced that index, so those rows are out of
    // range.
    Case const cases[] = {
        {"short header", {53, 0, 1, 0, 1}, Outcome::invalid, 0},
        {"index past the header's pair count", annotationBlock(1, ".1 index\n"), Outcome::pairs, 2},
        {"index past the most pairs a block holds", annotationBlock(1, ".65535 index\n"), Outcome::outOfRange, 0},
        {"huge index", annotationBlock(2, ".4000000000 index\n"), Outcome::outOfRange, 0},
        {"index not a number", annotationBlock(2, ".x index\n"), Outcome::outOfRange, 0},
        {"label without its index line", annotationBlock(2, ".0.label unicode \"a\"\n"), Outcome::outOfRange, 0},
        {"entry line counts as an index", annotationBlock(1, ".0 entry\n.0.value unicode \"v\"\n"), Outcome::pairs, 1},
        {"label that is not text", annotationBlock(1, ".0 index\n.0.label int32 5\n"), Outcome::logic, 0},
        {"label without a value", annotationBlock(1, ".0 index\n.0.label unicode\n"), Outcome::logic, 0},
        {"value without a value past the pairs", annotationBlock(2, ".0 index\n.1.value unicode\n"),
         Outcome::outOfRange, 0},
        {"lines that do not parse are skipped", annotationBlock(1, "garbage\n.0 index\n\"\n"), Outcome::pairs, 1},
        {"no terminating newline", annotationBlock(1, ".0 index\n.0.label unicode \"a"), Outcome::pairs, 1},
        {"zeros after the text", annotationBlock(1, std::string(".0 index\n\0\0\0", 12)), Outcome::pairs, 1},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // The exception type is part of the contract: a header that is too short is an invalid
        // argument, while a bad or unknown index is out of range.
        switch (c.outcome) {
            case Outcome::pairs: EXPECT_EQ(readTextAnnotationBlock(c.block).size(), c.pairs); break;
            case Outcome::invalid: EXPECT_THROW(readTextAnnotationBlock(c.block), std::invalid_argument); break;
            case Outcome::outOfRange: EXPECT_THROW(readTextAnnotationBlock(c.block), std::out_of_range); break;
            // std::invalid_argument and std::out_of_range both derive from std::logic_error, so
            // this branch accepts them too; it is the loosest of the three checks.
            case Outcome::logic: EXPECT_THROW(readTextAnnotationBlock(c.block), std::logic_error); break;
        }
    }
}

// --- Frames with a calibration ------------------------------------------------------------------

// A frame of 32 x 24 pixels whose counts lie in the calibrated range of the conversion oracle's
// first configuration, which its basic data carries.
class CalibratedFrame : public ::testing::Test {
protected:
    static constexpr int kWidth = 32;
    static constexpr int kHeight = 24;

    // A failed assertion here ends the set-up, and GoogleTest then skips the test body, so the
    // tests can use the pointers without checking them.
    void SetUp() override {
        format = FormatFactory::instance().createDefault();
        ASSERT_FALSE(format->loadNOP(Size{kWidth, kHeight}, Size{kWidth, kHeight}));
        std::ifstream oracle(CALVORA_SOURCE_DIR "/tests/legacy/systemimage/oracles/conversion_oracle.txt");
        std::string line;
        // Only the first line of the oracle is used: a kind, a name, then the numbers in the order
        // that applyOracleConfig expects.
        ASSERT_TRUE(std::getline(oracle, line));
        std::istringstream fields(line);
        std::string kind, name;
        fields >> kind >> name;
        std::vector<double> values;
        // Numbers are read as words and converted by strtod, which also takes nan, inf and
        // hexadecimal floats, forms that stream extraction into a double may refuse.
        for (std::string v; fields >> v;) values.push_back(std::strtod(v.c_str(), nullptr));
        formatstest::applyOracleConfig(static_cast<Format_Alpha&>(*format).getSysImg(), values);

        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                bool const warm = x == 20 && y == 7;
                bool const cold = x == 3 && y == 19;
                // The ramp runs from 24000 at the top left to 24000 + 31 * 20 + 23 * 15 = 24965 at
                // the bottom right. The warm pixel at 25900 and the cold one at 23700 lie outside
                // it, so the hottest and coldest spots are unique and their positions can be
                // checked exactly.
                counts[y * kWidth + x] = static_cast<std::uint16_t>(warm ? 25900 : cold ? 23700 : 24000 + x * 20 + y * 15);
            }
        }
        // The stride is given in bytes: 32 pixels of two bytes each make 64.
        filterChain::CPUBufferView const view(reinterpret_cast<std::uint8_t const*>(counts.data()), kWidth * 2, kWidth,
                                              kHeight, filterChain::PixelType::u16c1);
        ASSERT_FALSE(format->getFrame()->getPixeldata()->setPixelData(view));
        basic = format->getFrame()->getBasicData();
    }

    std::unique_ptr<Format> format;
    // A braced size would make a vector with the single element 768, hence the named type with
    // parentheses.
    std::vector<std::uint16_t> counts = std::vector<std::uint16_t>(kWidth * kHeight);
    // Borrowed from the frame, not owned. Fetch it again after openBuffer or parseCalibrationData.
    BasicData* basic = nullptr;
};

TEST_F(CalibratedFrame, StatisticsMatchAPlainLoopInEveryUnit) {
    for (image::TemperatureUnit unit :
         {image::TemperatureUnit::kelvin, image::TemperatureUnit::celsius, image::TemperatureUnit::fahrenheit}) {
        // The unit is set before both the loop and the statistics, because each reports in the
        // unit in force when it is called.
        basic->setTemperatureUnit(unit);
        double min = std::numeric_limits<double>::max();
        // lowest() is the most negative double; min() would be the smallest positive one and would
        // be wrong for temperatures below zero.
        double max = std::numeric_limits<double>::lowest();
        double sum = 0.0;
        double squares = 0.0;
        for (std::uint16_t const count : counts) {
            image::ThermalValue const value = basic->imageToTemp(count);
            ASSERT_EQ(value.unit, unit);
            // One pixel outside the calibrated range would make the plain loop meaningless as a
            // reference, so the test stops there.
            ASSERT_EQ(value.state, 1);
            min = std::min(min, value.value);
            max = std::max(max, value.value);
            sum += value.value;
            squares += value.value * value.value;
        }
        double const n = static_cast<double>(counts.size());
        double const mean = sum / n;
        // This is the deviation of the whole population, divided by n. Rounding can push the
        // difference slightly below zero, and the clamp keeps sqrt from returning NaN.
        double const deviation = std::sqrt(std::max(0.0, squares / n - mean * mean));

        image::ImageStatistics const statistics = basic->getImageStatistics();
        EXPECT_EQ(statistics.min.unit, unit);
        EXPECT_NEAR(statistics.min.value, min, 1e-3);
        EXPECT_NEAR(statistics.max.value, max, 1e-3);
        // The measurement function averages in its own domain, not over temperatures: on this
        // gentle ramp the two agree within a quarter of a kelvin (half a degree Fahrenheit).
        EXPECT_NEAR(statistics.average.value, mean, unit == image::TemperatureUnit::fahrenheit ? 0.45 : 0.25);
        // The tolerance is mainly relative, so it grows with the unit: a deviation in Fahrenheit
        // is 1.8 times the one in kelvin.
        EXPECT_NEAR(statistics.standardDeviation.value, deviation, 0.05 * deviation + 1e-3);
        EXPECT_EQ(statistics.hotSpot.x, 20);
        EXPECT_EQ(statistics.hotSpot.y, 7);
        EXPECT_EQ(statistics.coldSpot.x, 3);
        EXPECT_EQ(statistics.coldSpot.y, 19);
    }
}

TEST_F(CalibratedFrame, RangeChecksRefuseNaNAndUnitsConvertAtTheInterface) {
    // NaN compares false with everything, so a check of the form v < 0 || v > 1 would let it
    // through. The setters have to refuse it explicitly or test that the value lies inside the
    // range.
    double const nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        char const* text;
        std::function<void()> call;
    };
    Case const cases[] = {
        {"Emissivity must be in range 0-1", [&] { basic->setEmissivity(nan); }},
        {"Emissivity must be in range 0-1", [&] { basic->setEmissivity(1.01); }},
        {"Relative humidity must be in range 0-100", [&] { basic->setRelativeHumidity(nan); }},
        {"Transmission must be in range 0-1", [&] { basic->setOptTransm(nan); }},
        {"Transmission must be in range 0-1", [&] { basic->setOptTransm(-0.1); }},
        {"Fusion blending must be in range [0.0, 1.0]", [&] { format->getFrame()->getFusionData()->setBlend(nan); }},
    };
    double const emissivity = basic->getEmissivity();
    // errorText catches just the named type and those derived from it; another exception leaves it
    // and fails the test.
    for (Case const& c : cases) EXPECT_EQ(errorText<std::invalid_argument>(c.call), c.text);
    // A refused value must leave the old one in place, so the setter has to check before it
    // stores.
    EXPECT_EQ(basic->getEmissivity(), emissivity);

    basic->setRelativeHumidity(40.0);
    EXPECT_NEAR(basic->getRelativeHumidity(), 40.0, 1e-4);
    basic->setDistanceUnit(image::DistanceUnit::feet);
    basic->setObjectDistancs(10.0);
    EXPECT_NEAR(basic->getObjectDistancs(), 10.0, 1e-4);
    // Changing the unit changes how the stored distance is reported and not the distance: 10 feet
    // * 0.3048 read back as 3.048 metres.
    basic->setDistanceUnit(image::DistanceUnit::meters);
    EXPECT_NEAR(basic->getObjectDistancs(), 3.048, 1e-4);

    basic->setTemperatureUnit(image::TemperatureUnit::celsius);
    // An incoming value counts in its own unit, and reading answers in the unit set on the object:
    // 300 K - 273.15 = 26.85 °C.
    basic->setReflTemp(image::ThermalValue(300.0, image::TemperatureUnit::kelvin));
    EXPECT_NEAR(basic->getReflTemp().value, 26.85, 1e-3);
    EXPECT_EQ(basic->getReflTemp().unit, image::TemperatureUnit::celsius);
    image::ThermalValue const temperature = basic->imageToTemp(25000);
    // The round trip through Celsius has to land on the same count exactly; a conversion back that
    // truncated a value just below 25000 would give 24999.
    EXPECT_EQ(basic->tempToImage(temperature), 25000);
}

TEST_F(CalibratedFrame, ImageInformationRules) {
    // GPS: valid exactly when both coordinates are set; the given flag is not read.
    struct GpsCase {
        bool flag;
        double latitude, longitude;
        bool valid;
    };
    // Zero stands for a coordinate that is not set, so latitude 0.0 with longitude 11.9 is invalid
    // whatever the flag says. The first and third rows pass a flag opposite to the expected
    // answer, which shows that it is ignored.
    for (GpsCase const c : {GpsCase{false, 57.7, 11.9, true}, GpsCase{false, 0.0, 11.9, false},
                            GpsCase{true, 0.0, 11.9, false}, GpsCase{true, 0.0, 0.0, false}}) {
        image::GpsInformation gps;
        gps.isValid = c.flag;
        gps.latitude = c.latitude;
        gps.longitude = c.longitude;
        basic->setGpsInformation(gps);
        image::GpsInformation const back = basic->getGpsInformation();
        EXPECT_EQ(back.isValid, c.valid) << c.flag << ' ' << c.latitude << ' ' << c.longitude;
        EXPECT_EQ(back.latitude, c.latitude);
    }
    // The cleared record keeps its byte-order mark, so a saved record still tells its order.
    CGpsData const* const gpsPart =
        static_cast<Format_Alpha&>(*format).getSysImg().getSystemImage().GetGpsData();
    // The last row of the loop stored two zero coordinates, so this looks at the record in its
    // cleared state; keep that row last.
    ASSERT_NE(gpsPart, nullptr);
    EXPECT_EQ(gpsPart->GetGpsData()->swapPattern, CGpsData::kSwapPattern);

    // Comments live in the EXIF record, which a JPEG carries: the frame is saved as one and opened.
    std::vector<char> jpeg;
    ASSERT_FALSE(format->getFrame()->saveTo(jpeg, image::FileFormat::jpeg));
    ASSERT_FALSE(format->openBuffer(formatstest::view(jpeg)));
    // The earlier pointer came from the frame before the reopening, so it is replaced before any
    // further use.
    basic = format->getFrame()->getBasicData();

    // Comments are cut at 511 units or bytes, never inside a character.
    std::string euros;
    for (int i = 0; i < 600; ++i) euros += "\xE2\x82\xAC";
    basic->setTextComment(euros);
    // The euro sign takes one 16-bit unit but three UTF-8 bytes, so the limit of 511 units keeps
    // 511 characters, or 1533 bytes.
    EXPECT_EQ(basic->getTextComment(), euros.substr(0, 511 * 3));
    std::string fires;
    for (int i = 0; i < 300; ++i) fires += "\xF0\x9F\x94\xA5";
    basic->setTextComment(fires);
    // This character takes two units. 255 of them fill 510, and the 256th would fit only by half,
    // so it is dropped whole and one unit stays free; in UTF-8 that is 1020 bytes.
    EXPECT_EQ(basic->getTextComment(), fires.substr(0, 255 * 4));
    // The description and the text comment are two names for one text: what is set through one is
    // read through the other.
    EXPECT_EQ(basic->getInfoDescription(), basic->getTextComment());
    // A null description is refused, not taken as an empty one.
    EXPECT_FALSE(basic->setInfoDescription(nullptr));
    EXPECT_EQ(basic->getTextComment(), fires.substr(0, 255 * 4));

    // Annotations travel through the image's text-comment part.
    std::vector<BasicData::TextAnnotation> const pairs = {{"Owner", "\xC3\x85sa"}, {"Site", "North"}};
    basic->setTextAnnotations(pairs);
    EXPECT_EQ(basic->getTextAnnotations(), pairs);
}

// Changed calibration or adjust parameters, and calibration text, take effect on the conversion
// at once, and both roads to the same constants give the same temperatures.
// Storing GPS information clears the record but not its byte-order mark: a saved and reopened
// frame holds the mark again, so that a reader on a machine of the other byte order still
// knows how to read the record, and the information itself comes back.
TEST_F(CalibratedFrame, FocalLengthsAreStoredAsTruncatedSinglePrecisionTenths) {
    // The tenths are the float product, truncated: 2.3f × 10 is 23 in single precision (22.99… in double).
    struct FocalCase {
        float focalLength;
        std::uint16_t tenths;
    };
    // 12.34 gives 123.4 and is cut to 123. Negative numbers and NaN become 0, and 1.0e6, which
    // would need 10000000 tenths, stops at 65535. These limits must be applied before the cast,
    // since converting a float outside the target's range to an integer is undefined in C++.
    for (FocalCase const c : {FocalCase{2.3f, 23}, FocalCase{0.7f, 7}, FocalCase{12.34f, 123}, FocalCase{-1.0f, 0},
                              FocalCase{std::numeric_limits<float>::quiet_NaN(), 0}, FocalCase{1.0e6f, 65535}}) {
        // The setter takes the whole camera record, so the current one is read first and a single
        // field changed.
        image::CameraInformation camera = basic->getCameraInformation();
        camera.focalLength = c.focalLength;
        basic->setCameraInformation(camera);
        CBasicImageData const& data = *static_cast<Format_Alpha&>(*format).getSysImg().getSystemImage().GetBasicImageData();
        EXPECT_EQ(data.GetCalibInfo()->lensFocLenTenths, c.tenths) << c.focalLength;
        // Reading divides the stored tenths, so the lost digits stay lost: 12.34 comes back as
        // 12.3 and -1 as 0.
        EXPECT_EQ(basic->getCameraInformation().focalLength, static_cast<float>(c.tenths) / 10.0f) << c.focalLength;
    }
}

TEST_F(CalibratedFrame, AStoredGpsRecordComesBackWithItsByteOrderMark) {
    image::GpsInformation gps;
    gps.latitude = 57.7;
    gps.latitudeRef = "N";
    gps.longitude = 11.9;
    gps.longitudeRef = "E";
    gps.altitude = 12.5f;
    basic->setGpsInformation(gps);
    std::vector<char> saved;
    ASSERT_FALSE(format->getFrame()->saveTo(saved, image::FileFormat::fff));
    ASSERT_FALSE(format->openBuffer(formatstest::view(saved)));

    // Fetched after the reopening, so that it shows the record read from the saved bytes and not
    // the one the setter filled.
    CGpsData const* const reloaded = static_cast<Format_Alpha&>(*format).getSysImg().getSystemImage().GetGpsData();
    ASSERT_NE(reloaded, nullptr);
    EXPECT_EQ(reloaded->GetGpsData()->swapPattern, CGpsData::kSwapPattern);
    image::GpsInformation const back = format->getFrame()->getBasicData()->getGpsInformation();
    EXPECT_TRUE(back.isValid);
    // The coordinates are compared exactly: the file must keep them as full doubles, since 57.7 in
    // single precision would already differ.
    EXPECT_EQ(back.latitude, 57.7);
    EXPECT_EQ(back.latitudeRef, "N");
    EXPECT_EQ(back.longitude, 11.9);
    EXPECT_EQ(back.longitudeRef, "E");
}

TEST_F(CalibratedFrame, NewCalibrationReachesTheConversionAtOnce) {
    constexpr long kSignal = 25000;
    double const original = basic->imageToTemp(kSignal).value;
    CalibParameters const calibration = basic->getCalibParameters();
    CalibParameters changed = calibration;
    changed.R = calibration.R * 1.25f;
    basic->setCalibParameters(changed);
    double const withChangedR = basic->imageToTemp(kSignal).value;
    // Proves that the change reached the conversion at all; without it the comparison after
    // restoring would pass even if the setter did nothing.
    EXPECT_GT(std::fabs(withChangedR - original), 0.1);
    basic->setCalibParameters(calibration);
    EXPECT_NEAR(basic->imageToTemp(kSignal).value, original, 1e-9);

    AdjustParameters shifted = basic->getAdjustParameters();
    shifted.normOffset += 500;
    basic->setAdjustParameters(shifted);
    EXPECT_GT(std::fabs(basic->imageToTemp(kSignal).value - original), 0.1);
    // The offset has to be back at its old value before the text is parsed, because withChangedR
    // was measured with the original offset.
    shifted.normOffset -= 500;
    basic->setAdjustParameters(shifted);
    EXPECT_NEAR(basic->imageToTemp(kSignal).value, original, 1e-9);

    std::ostringstream text;
    // Seventeen significant digits are enough to restore a double exactly, so the single-precision
    // R survives the trip through text and can be compared with EXPECT_EQ below.
    text.precision(17);
    text << ".calib.extRBF.ds120C_weRB_apNOA_fiNOF_le.R double " << static_cast<double>(changed.R) << "\n";
    std::string const rows = text.str();
    ASSERT_FALSE(format->parseCalibrationData(
        span<std::uint8_t const>(reinterpret_cast<std::uint8_t const*>(rows.data()), rows.size())));
    basic = format->getFrame()->getBasicData();
    EXPECT_EQ(basic->getCalibParameters().R, changed.R);
    // R is the only thing that differs from the original here, as it was when withChangedR was
    // taken, so both routes must agree.
    EXPECT_NEAR(basic->imageToTemp(kSignal).value, withChangedR, 1e-9);
}

TEST_F(CalibratedFrame, TheColourTableCoversEverySignal) {
    for (bool const autoAdjust : {true, false}) {
        BasicData::ColorLutResult result = basic->createColorLut(autoAdjust, nullptr);
        ASSERT_NE(result.first, nullptr);
        filterChain::ColorLut const& lut = *result.first;
        int const shift = lut.getLutShift();
        quarn::span<filterChain::ColorLut::Color const> const table = lut.getConstLut();
        // Neighbouring signals share an entry: a shift of 4, for example, would leave 65536 >> 4 =
        // 4096 of them.
        ASSERT_EQ(table.size(), std::size_t{65536} >> shift);
        unsigned sum = 0;
        // The counter is wider than 16 bits because a 16-bit one would wrap from 0xFFFF to 0 and
        // the loop would not end. The highest signal shifted gives the last index of the table, so
        // the whole of it is read.
        for (std::uint32_t signal = 0; signal <= 0xFFFF; ++signal) sum += table[signal >> shift][0];
        EXPECT_GT(sum, 0u);
        EXPECT_LE(result.second.first, result.second.second);

        // A table of the frame's own kind is refreshed in place.
        filterChain::ColorLut const* const address = result.first.get();
        BasicData::ColorLutResult again = basic->createColorLut(autoAdjust, std::move(result.first));
        EXPECT_EQ(again.first.get(), address);
    }
}

}  // namespace
}  // namespace quarn::formats::alpha
