// Frames and images: the raw thermal layouts decoded against a plain loop, the telemetry, the
// checks before allocation, the visual image, the reading of frame metadata, and the texts of
// the wrapper's enumerations.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <stdexcept>
#include <string>

#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/DeviceInformation.h"
#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/FileIO/FileIOError.h"
#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/ImageFormats/FrameMetadata.h"
#include "tests/modules/kestrodevicewrapper/implementation/DeviceWrapperTestSupport.h"

namespace {

using dwtest::Bytes;
using TWPDeviceWrapper::FFCState;
using TWPDeviceWrapper::NativeThermalImage;
using TWPDeviceWrapper::ShutterState;

// The generator is seeded, so a failing case repeats with the same words. Each 32-bit draw is cut
// to its low 16 bits, which spreads values over the whole word, including the two top bits that a
// scaling by four pushes out of 16 bits.
std::vector<uint16_t> randomSensor(size_t width, size_t height, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint16_t> sensor(width * height);
    for (auto& word : sensor) word = static_cast<uint16_t>(random());
    return sensor;
}

// With one seed a shorter block is the beginning of a longer one, since each byte takes one draw.
Bytes telemetryOf(size_t length, uint32_t seed) {
    Bytes telemetry(length);
    std::mt19937 random(seed);
    for (auto& byte : telemetry) byte = static_cast<uint8_t>(random());
    return telemetry;
}

// Compares the image class with the simple reference decoder of the test support, in both byte
// orders. The sides 7, 3, 21 and 13 divide into no even-sized blocks, so a decoder that works
// blockwise is also checked on leftover rows and columns.
TEST(NativeThermalImage, DecodesEveryLayoutAsThePlainLoopDoes) {
    struct Case {
        size_t width, height;
        bool bigEndian;
    };
    const Case cases[] = {{160, 120, false}, {160, 120, true}, {80, 60, true}, {80, 60, false}, {7, 3, false}, {1, 1, true}, {21, 13, true}, {21, 13, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + (c.bigEndian ? " big-endian" : ""));
        const Bytes raw = dwtest::rawThermalFrame(randomSensor(c.width, c.height, 5), c.width, c.height, c.bigEndian,
                                                  telemetryOf(492, 6));
        const NativeThermalImage image(raw.data(), raw.size(), c.width, c.height, c.bigEndian, 0, 0);
        // The decoded image is turned a quarter, so its sides are exchanged: a 160 x 120 sensor
        // gives an image 120 wide and 160 high.
        EXPECT_EQ(image.imageWidth(), c.height);
        EXPECT_EQ(image.imageHeight(), c.width);
        const auto expected = dwtest::plainThermalDecode(raw.data(), c.width, c.height, c.bigEndian);
        // The number of pixels compared comes from the expected vector, because pixelData()
        // carries no length.
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), image.pixelData()));
    }
}

// Pins the geometry with numbers worked out by hand, independent of the reference decoder. With
// sensor height H, output (row r, column c) is the sensor word at row H - 1 - c, column r; here
// the output is 3 wide and 2 high.
TEST(NativeThermalImage, WordsScaleByFourInTheirByteOrderAndTurnClockwise) {
    // Sensor 2 wide, 3 high: the word at row 2 (bottom), column 0 is 0x1234.
    std::vector<uint16_t> sensor = {1, 2, 3, 4, 0x1234, 6};
    for (const bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian);
        const Bytes raw = dwtest::rawThermalFrame(sensor, 2, 3, bigEndian, {});
        const NativeThermalImage image(raw.data(), raw.size(), 2, 3, bigEndian, 0, 0);
        // 0x1234 * 4 = 0x48D0. The result is the same for both byte orders because the frame was
        // built in the order it is read in.
        EXPECT_EQ(image.pixelData()[0], 0x48D0);   // output (0, 0): the sensor's bottom-left word
        EXPECT_EQ(image.pixelData()[2], 1u << 2);  // output (0, H - 1): the sensor's top-left word
        // Reading the bytes in the wrong order must change the result, which proves that the flag
        // reaches the decoder: 0x3412 * 4 = 0xD048.
        const NativeThermalImage otherOrder(raw.data(), raw.size(), 2, 3, !bigEndian, 0, 0);
        EXPECT_EQ(otherOrder.pixelData()[0], 0xD048);  // the same bytes read as 0x3412
    }
}

TEST(NativeThermalImage, TelemetryTakesWhatFollowsTheLayoutUpTo492Bytes) {
    struct Case {
        size_t width, height, telemetryBytes, copied;
        const char* warning;
    };
    const Case cases[] = {{80, 60, 0, 0, "No telemetry data received!"},
                          {160, 120, 492, 492, nullptr},
                          {160, 120, 100, 100, "Expected at least 492 bytes of telemetry data, only received 100 bytes!"},
                          {160, 120, 600, 492, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.telemetryBytes);
        // The recorder must exist before the image, whose constructor logs the warning. One per
        // case keeps the counts apart.
        dwtest::LogRecorder log;
        const Bytes telemetry = telemetryOf(c.telemetryBytes, 9);
        const Bytes raw = dwtest::rawThermalFrame(randomSensor(c.width, c.height, 1), c.width, c.height, false, telemetry);
        const NativeThermalImage image(raw.data(), raw.size(), c.width, c.height, false, 0, 0);
        // Telemetry that did not arrive reads as zeros: with 100 bytes received, bytes 100 to 491
        // are 0. With 600 received, the last 108 are left out.
        Bytes expected(492, 0);
        std::copy(telemetry.begin(), telemetry.begin() + static_cast<std::ptrdiff_t>(c.copied), expected.begin());
        EXPECT_EQ(Bytes(image.telemetryData(), image.telemetryData() + 492), expected);
        if (c.warning != nullptr) {
            EXPECT_EQ(log.count(c.warning), 1u);
        } else {
            // Both warnings contain this word, so one search rules out either of them.
            EXPECT_EQ(log.count("telemetry"), 0u);
        }
    }
    // The layout is longer than its pixel words. 80 x 60 takes 9600 bytes of words plus 4 for each
    // row, 9840 in all; 160 x 120 takes 38400 plus 8 for each row, 39360.
    EXPECT_EQ(NativeThermalImage::minimumRawLength(80, 60), 9840u);
    EXPECT_EQ(NativeThermalImage::minimumRawLength(160, 120), 39360u);
}

TEST(NativeThermalImage, BigEndianTelemetrySwapsWholeWordsAndOverridesUseThisMachinesOrder) {
    const Bytes telemetry = telemetryOf(492, 3);
    const Bytes raw = dwtest::rawThermalFrame(randomSensor(80, 60, 2), 80, 60, true, telemetry);
    // Zeros in the last two arguments leave the telemetry as received; the telemetry test above
    // relies on the same when it compares all 492 bytes.
    const NativeThermalImage plain(raw.data(), raw.size(), 80, 60, true, 0, 0);
    EXPECT_EQ(plain.telemetryData()[0], telemetry[1]);
    EXPECT_EQ(plain.telemetryData()[1], telemetry[0]);
    // The overrides must be written after the byte swap or without regard to it: swapped along
    // with the rest, 0x1122 would read back as 0x2211.
    const NativeThermalImage overridden(raw.data(), raw.size(), 80, 60, true, 0x1122, 0x33445566);
    uint16_t fpaTemp = 0;
    uint32_t uptime = 0;
    // Copied out with memcpy because the fields lie at fixed byte offsets, 52 and 6, and 6 is not
    // a multiple of four, so a cast to a 32-bit pointer could be misaligned.
    std::memcpy(&fpaTemp, overridden.telemetryData() + 52, 2);
    std::memcpy(&uptime, overridden.telemetryData() + 6, 4);
    EXPECT_EQ(fpaTemp, 0x1122);
    EXPECT_EQ(uptime, 0x33445566u);
    // Byte 5 lies directly before the uptime field at bytes 6 to 9, so an override written too
    // early would show here.
    EXPECT_EQ(overridden.telemetryData()[5], plain.telemetryData()[5]);
}

TEST(NativeThermalImage, RefusesMissingShortAndOversizedDataBeforeAllocating) {
    // One byte less than the 39360 that a 160 x 120 frame needs, which tests the exact limit.
    const Bytes raw(39359, 0);
    try {
        // The length of 100 is too short as well, so the text also fixes the order of the checks:
        // null comes before length.
        NativeThermalImage(nullptr, 100, 160, 120, false, 0, 0);
        // FAIL() records the failure and returns from the test; it does not throw, so the handler
        // below cannot hide it.
        FAIL();
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "ERROR: received NULL rawData argument");
    }
    try {
        NativeThermalImage(raw.data(), raw.size(), 160, 120, false, 0, 0);
        FAIL();
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "ERROR: Thermal image data length (39359) is less than minimum required (39360)");
    }
    // Sizes whose layout does not fit in 64 bits fail the same way instead of allocating.
    EXPECT_THROW(NativeThermalImage(raw.data(), raw.size(), size_t{1} << 62, size_t{1} << 62, false, 0, 0), std::runtime_error);
}

// The flag of the copying constructor adds a half turn: of the 21 pixels, number k becomes number
// 20 - k. Without it the pixels keep their order.
TEST(NativeThermalImage, TurnedCopyReversesThePixels) {
    const Bytes raw = dwtest::rawThermalFrame(randomSensor(7, 3, 4), 7, 3, false, {});
    const NativeThermalImage image(raw.data(), raw.size(), 7, 3, false, 0, 0);
    const NativeThermalImage turned(image, true);
    const NativeThermalImage copy(image, false);
    for (size_t k = 0; k < 21; ++k) {
        EXPECT_EQ(turned.pixelData()[k], image.pixelData()[20 - k]);
        EXPECT_EQ(copy.pixelData()[k], image.pixelData()[k]);
    }
    // A half turn does not exchange the sides, so the width stays 3, the height of the sensor.
    EXPECT_EQ(turned.imageWidth(), 3u);
}

// Short data only causes a warning, and the bytes are kept as they came; the filler is no real
// JPEG, so construction must not depend on decoding it.
TEST(JPEGVisualImage, KeepsShortAndEmptyDataWithAWarning) {
    dwtest::LogRecorder log;
    const Bytes jpeg(500, 0x5A);
    const TWPDeviceWrapper::JPEGVisualImage image(jpeg.data(), jpeg.size(), 640, 480);
    EXPECT_EQ(Bytes(image.pixelData(), image.pixelData() + image.pixelDataLength()), jpeg);
    EXPECT_EQ(log.count("Expected at least 1000 bytes of data for a JPEGVisualImage, only received 500!"), 1u);
    // A null pointer with a length of 4 still gives 4 readable bytes, all zero, so readers may
    // rely on pixelDataLength().
    const TWPDeviceWrapper::JPEGVisualImage empty(nullptr, 4, 640, 480);
    EXPECT_EQ(Bytes(empty.pixelData(), empty.pixelData() + empty.pixelDataLength()), Bytes(4, 0));
    EXPECT_EQ(log.count("Constructing JPEGVisualImage with empty data!"), 1u);
    // Unlike the thermal image, the visual one keeps its width and height as passed.
    EXPECT_EQ(image.imageWidth(), 640u);
}

TEST(FrameMetadata, FirstPairOfAKeyWinsOverTheSledSettings) {
    using dwtest::booleanPair;
    using dwtest::numberPair;
    using dwtest::textPair;
    // Big-endian is true here so that a pair wrongly taken as false shows up in the checks below.
    const TWPDeviceWrapper::FrameSettings settings{true, 80, 60};
    struct Case {
        const char* name;
        std::vector<TWProtocolMixedTypeKeyValuePair> pairs;
        std::function<void(const TWPDeviceWrapper::FrameMetadata&)> check;
    };
    const Case cases[] = {
        {"no metadata takes the settings", {},
         [](const auto& m) {
             EXPECT_EQ(m.thermalWidth, 80u);
             EXPECT_EQ(m.thermalHeight, 60u);
             EXPECT_TRUE(m.bigEndianThermal);
             EXPECT_EQ(m.ffcState, FFCState::BAD);
             EXPECT_EQ(m.shutterState, ShutterState::BAD);
             EXPECT_EQ(m.shutterTemperature, -1.0f);
         }},
        {"ffcState twice", {textPair("ffcState", "FFC_VALID_IMG"), textPair("ffcState", "FFC_PROGRESS")},
         [](const auto& m) { EXPECT_EQ(m.ffcState, FFCState::VALID_IMG); }},
        {"texts and keys match by their beginning",
         {textPair("shutterStateX", "ONWARD"), textPair("ffcState", "FFC_UNKNOWN"), numberPair("thermalWidthPlus", 160.9)},
         [](const auto& m) {
             // "ONWARD" begins with "ON" and "shutterStateX" with "shutterState", so both match.
             // The fraction of 160.9 is cut off, not rounded.
             EXPECT_EQ(m.shutterState, ShutterState::ON);
             EXPECT_EQ(m.ffcState, FFCState::BAD);
             EXPECT_EQ(m.thermalWidth, 160u);
         }},
        {"values of another type are ignored",
         {textPair("thermalWidth", "160"), numberPair("bigEndianThermal", 0), booleanPair("ffcState", true),
          numberPair("shutterTemperature", 301.5)},
         [](const auto& m) {
             // The text "160" is not parsed as a number; the setting stays in force.
             EXPECT_EQ(m.thermalWidth, 80u);
             EXPECT_TRUE(m.bigEndianThermal);
             EXPECT_EQ(m.ffcState, FFCState::BAD);
             // The pair after three ignored ones is still read. 301.5 has an exact float value, so
             // plain equality is enough.
             EXPECT_EQ(m.shutterTemperature, 301.5f);
         }},
        {"numbers outside an integer's range are clamped",
         {numberPair("thermalWidth", -5), numberPair("thermalHeight", 1e300), numberPair("fpaTemp", 70000),
          numberPair("coreletUptime", std::nan(""))},
         [](const auto& m) {
             EXPECT_EQ(m.thermalWidth, 0u);
             EXPECT_EQ(m.thermalHeight, std::numeric_limits<size_t>::max());
             // This 16-bit field is not held at its maximum of 65535: it keeps the low 16 bits,
             // 70000 - 65536 = 4464. Sizes, in contrast, stop at the ends of their range, and NaN
             // becomes 0.
             EXPECT_EQ(m.fpaTemp, static_cast<uint16_t>(70000));
             EXPECT_EQ(m.uptime, 0u);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.check(TWPDeviceWrapper::readFrameMetadata(c.pairs.data(), c.pairs.size(), settings));
    }
}

TEST(FrameMetadata, FramesWhoseSizesDoNotFitAreDroppedWithTheSizes) {
    // Exactly one 160 x 120 frame with full telemetry: 39360 + 492 bytes.
    const Bytes thermal(39852, 1);
    // Above the 1000 bytes below which the visual image logs a warning.
    const Bytes visual(2000, 2);
    struct Case {
        size_t width, height;
        const char* warning;
    };
    // A frame is dropped when its sizes need more than the 39852 bytes at hand: 200 x 120 needs
    // 48000 for the words and 480 more. A size of 0 needs nothing and still yields a frame.
    const Case cases[] = {{160, 120, nullptr},
                          {70000, 120, "Dropping a frame of 70000 x 120 pixels with a thermal part of 39852 bytes"},
                          {160, 0, nullptr},  // sizes of 0 give an empty image
                          {0, 120, nullptr},
                          {200, 120, "(the image needs 48480 bytes)"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        dwtest::LogRecorder log;
        TWPDeviceWrapper::FrameMetadata metadata;
        metadata.thermalWidth = c.width;
        metadata.thermalHeight = c.height;
        metadata.bigEndianThermal = false;
        const auto frame = TWPDeviceWrapper::decodeAccessoryFrame(thermal.data(), thermal.size(), visual.data(),
                                                                  visual.size(), metadata);
        // A dropped frame is reported by an empty optional and a log line, not by an exception.
        EXPECT_EQ(frame.has_value(), c.warning == nullptr);
        if (c.warning != nullptr) {
            EXPECT_EQ(log.count(c.warning), 1u);
        }
    }
}

TEST(DeviceWrapperTexts, EnumerationsNameTheirValues) {
    using TWPDeviceWrapper::BatteryChargingState;
    using TWPDeviceWrapper::FileIOError;
    EXPECT_STREQ(FFCState::asString(FFCState::RAD_APPROX), "RAD_APPROX");
    // Values outside the enumeration have an empty name, but their transport text falls back to
    // that of BAD, so a text that can be sent always results.
    EXPECT_STREQ(FFCState::asString(static_cast<FFCState::Value>(9)), "");
    EXPECT_STREQ(FFCState::asTransportString(static_cast<FFCState::Value>(9)), "FFC_BAD");
    EXPECT_STREQ(TWPDeviceWrapper::getTransportStringFromFFCState(FFCState::RAD_APPROX), "FFC_RAD_APPROX");
    EXPECT_STREQ(TWPDeviceWrapper::getTransportStringFromFFCState(static_cast<FFCState::Value>(9)), "FFC_BAD");
    EXPECT_STREQ(ShutterState::asTransportString(ShutterState::INVALID), "IVLD");
    EXPECT_EQ(ShutterState::fromTransportString("IVLD"), ShutterState::INVALID);
    EXPECT_STREQ(BatteryChargingState::asString(BatteryChargingState::CHARGING_SMART_PHONE_FAULT_HEAT),
                 "CHARGING_SMART_PHONE_FAULT_HEAT");
    EXPECT_STREQ(BatteryChargingState::asString(static_cast<BatteryChargingState::Value>(10)), "");
    EXPECT_STREQ(FileIOError::asString(FileIOError::TIMED_OUT), "TIMED_OUT");
    EXPECT_STREQ(FileIOError::asString(static_cast<FileIOError::Value>(-12)), "");
    // Pairs of a result and the error it becomes. Opening and reading or writing use separate
    // tables that must not be merged: -3 becomes -10 here but -4 below, and -13 becomes -2 here
    // but -3 below.
    const std::pair<int, int> openResults[] = {{0, 0}, {-13, -2}, {-4, -4}, {-3, -10}, {-2, -7}, {-1, -3}, {-28, -3}};
    for (const auto& [result, error] : openResults) EXPECT_EQ(FileIOError::fromOpenResult(result), error) << result;
    const std::pair<int, int> ioResults[] = {{0, 0}, {-28, -8}, {-5, -9}, {-3, -4}, {-2, -3}, {-13, -3}};
    for (const auto& [result, error] : ioResults) EXPECT_EQ(FileIOError::fromIOResult(result), error) << result;
}

// The constructor takes the map by reference and inserts an empty text for each key it looks up
// and does not find, so an empty map grows to 12 entries.
TEST(DeviceInformation, MissingKeysBecomeEmptyAndAreAddedToTheMap) {
    std::map<std::string, std::string> values;
    const TWPDeviceWrapper::DeviceInformation information(values);
    EXPECT_EQ(values.size(), 12u);
    EXPECT_TRUE(information.serialNumberBoard.empty());
    EXPECT_TRUE(information.gitRevision.empty());
    // An absent mode reads as an empty text, which matches no mode and gives INVALID.
    EXPECT_EQ(information.operatingMode, TWPDeviceWrapper::DeviceOperatingMode::INVALID);
    using Mode = TWPDeviceWrapper::DeviceOperatingMode;
    EXPECT_EQ(Mode::fromString("UPGRADE"), Mode::UPGRADE);
    // Mode texts are compared with regard to case.
    EXPECT_EQ(Mode::fromString("upgrade"), Mode::INVALID);
    // Unlike the enumerations above, this one names an unknown value "INVALID" instead of
    // returning an empty text.
    EXPECT_STREQ(Mode::asString(static_cast<Mode::Value>(7)), "INVALID");
}

}  // namespace
