// Temperatures of the frame at chosen pixels, in the three units, against the conversion oracle
// computed by python3 from each file's own records (pixel_temperatures.py reads the file
// independently of the C++ readers), for files of the project's writers: FFF frames of either
// header byte order, the FFF builder, an image made empty and given pixels, and the radiometric
// JPEG of a save.

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/CPUBufferView.h"
#include "core/formats/BasicData.h"
#include "core/formats/FormatFactory.h"
#include "core/formats/Frame.h"
#include "core/formats/Pixeldata.h"
#include "core/formats/alpha/Format_Alpha.h"
#include "tests/core/formats/FormatsTestSupport.h"
#include "tests/legacy/systemimage/ConversionOracleRecords.h"
#include "tests/support/ScratchDirectory.h"

namespace quarn::formats::alpha {
namespace {

// Writes the same calibration and counts to files by several routes, opens each file again and
// compares count, temperature and state at five pixels with what a Python script reads from that
// file. The record built from the oracle's first line feeds each writer, so a difference between
// samples points to the writing or reading and not to the input. The script runs as a child
// process and answers in text, one line per pixel. Its state numbers differ from the frame's and
// are translated before the comparison.
constexpr int kOracleWidth = 40;
constexpr int kOracleHeight = 30;
// Counts of 23500 and more: above the oracle calibration's zero power, inside its range.
constexpr int kOracleSeed = 500;

// The basic data of a frame with the calibration of the oracle's first configuration.
BASIC_IMAGE_DATA_T oracleBasicRecord() {
    std::ifstream oracle(CALVORA_SOURCE_DIR "/tests/legacy/systemimage/oracles/conversion_oracle.txt");
    std::string line;
    std::getline(oracle, line);
    std::istringstream fields(line);
    std::string kind, name;
    fields >> kind >> name;
    std::vector<double> values;
    for (std::string v; fields >> v;) values.push_back(std::strtod(v.c_str(), nullptr));
    // A non-fatal check, because the ASSERT macros need a function that returns void.
    EXPECT_EQ(values.size(), 21u);
    sitest::Records const records = sitest::recordsOf(values);
    BASIC_IMAGE_DATA_T basic = formatstest::basicRecord(kOracleWidth, kOracleHeight);
    basic.ObjectParameters = records.object;
    basic.CalibParameters = records.calib;
    basic.AdjustParameters = records.adjust;
    // Only the lens transmission is taken from this group; the rest of CalibInfo stays as
    // basicRecord filled it.
    basic.CalibInfo.lensTransm = records.info.lensTransm;
    return basic;
}

struct OraclePixel {
    int x, y;
    long count;
    double kelvin;
    // In the script's own numbering; the test maps it to the frame's states.
    int state;
};

// The oracle's answer for the pixels of a file.
std::vector<OraclePixel> oraclePixels(std::string const& path, std::vector<std::pair<int, int>> const& pixels) {
    std::string command = std::string(CALVORA_PYTHON3) + " " + CALVORA_SOURCE_DIR +
                          "/tests/core/formats/pixel_temperatures.py " + path;
    // Each pixel becomes one argument, so {39, 0} is passed as 39,0.
    for (auto const& [x, y] : pixels) command += " " + std::to_string(x) + "," + std::to_string(y);
    // The deleter closes the pipe on every way out and is not called for a null pointer. If popen
    // fails, the loop below does not run and the empty answer is caught by the caller's size
    // check.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), &::pclose);
    std::string output;
    char chunk[4096];
    // fread does not end the chunk with a NUL and may return less than a full one, so exactly n
    // bytes are appended.
    for (std::size_t n; pipe && (n = std::fread(chunk, 1, sizeof chunk, pipe.get())) > 0;) output.append(chunk, n);
    std::vector<OraclePixel> answers;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string kind;
        fields >> kind;
        OraclePixel pixel{};
        if (kind == "pixel" && fields >> pixel.x >> pixel.y >> pixel.count >> pixel.kelvin >> pixel.state) {
            answers.push_back(pixel);
        } else {
            // A line in another form is reported with its text and adds no answer, so the caller's
            // size check also stops the comparison.
            ADD_FAILURE() << "oracle: " << line;
        }
    }
    return answers;
}

void writeOracleFile(std::string const& path, formatstest::Bytes const& bytes) {
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before anyone opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<char const*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Both variants carry the same two records; only the byte order handed to assemble differs, so the
// same temperatures are expected from them.
formatstest::Bytes oracleFrame(bool bigEndian) {
    BASIC_IMAGE_DATA_T const basic = oracleBasicRecord();
    return formatstest::assemble({{0x01, 2, 101, formatstest::rawIrRecord(kOracleWidth, kOracleHeight, kOracleSeed)},
                                  {0x20, 1, 116, formatstest::bytesOf(&basic, sizeof basic)}},
                                 bigEndian);
}

formatstest::Bytes oracleBuiltFrame() {
    filterChain::CPUBuffer ir(kOracleWidth, kOracleHeight, filterChain::PixelType::u16c1);
    std::vector<std::uint16_t> const counts = formatstest::irCounts(kOracleWidth, kOracleHeight, kOracleSeed);
    for (int y = 0; y < kOracleHeight; ++y) {
        // Rows are copied one at a time because the buffer's stride may be larger than the 80
        // bytes of a row, while the counts lie without gaps. A single copy would then shift each
        // later row.
        std::memcpy(ir.getData() + static_cast<std::size_t>(y) * ir.stride,
                    counts.data() + static_cast<std::size_t>(y) * kOracleWidth, kOracleWidth * 2);
    }
    BASIC_IMAGE_DATA_T const basic = oracleBasicRecord();
    return fff::createFff("oracle", &ir, nullptr, &basic, nullptr, {});
}

// An image made empty, given the oracle's calibration and the counts, and saved.
void saveOracleNopImage(std::string const& path, image::FileFormat format) {
    auto made = FormatFactory::instance().createDefault();
    ASSERT_FALSE(made->loadNOP(Size{kOracleWidth, kOracleHeight}, {}));
    BASIC_IMAGE_DATA_T const record = oracleBasicRecord();
    SysImg& image = static_cast<Format_Alpha&>(*made).getSysImg();
    // A reference into the image's own record. The groups are copied one by one, so that what
    // loadNOP set elsewhere in the record, such as in the rest of CalibInfo, is kept.
    BASIC_IMAGE_DATA_T& basic = *image.getSystemImage().GetBasicImageData()->GetBasicImageData();
    basic.ObjectParameters = record.ObjectParameters;
    basic.CalibParameters = record.CalibParameters;
    basic.AdjustParameters = record.AdjustParameters;
    basic.CalibInfo.lensTransm = record.CalibInfo.lensTransm;
    image.setEmissivity(record.ObjectParameters.emissivity);  // the converter takes the records
    std::vector<std::uint16_t> const counts = formatstest::irCounts(kOracleWidth, kOracleHeight, kOracleSeed);
    filterChain::CPUBufferView const view(reinterpret_cast<std::uint8_t const*>(counts.data()), kOracleWidth * 2,
                                          kOracleWidth, kOracleHeight, filterChain::PixelType::u16c1);
    // A failed assertion leaves only this helper and not the test that called it; the test then
    // stops when it opens the file.
    ASSERT_FALSE(made->getFrame()->getPixeldata()->setPixelData(view));
    ASSERT_FALSE(made->getFrame()->save(path.c_str(), format));
}

TEST(FrameTemperatures, ChosenPixelsMatchTheOracleFromTheFilesOwnRecordsInEveryUnit) {
    testing::ScratchDirectory const scratch;
    struct Sample {
        std::string name;
        std::string path;
    };
    std::vector<Sample> samples;
    // Writes the file and lists it under a readable name, which SCOPED_TRACE prints when a check
    // fails.
    auto const written = [&](std::string const& name, std::string const& file, formatstest::Bytes const& bytes) {
        writeOracleFile(scratch / file, bytes);
        samples.push_back({name, scratch / file});
    };
    written("frame, little-endian header", "little.fff", oracleFrame(false));
    written("frame, big-endian header", "big.fff", oracleFrame(true));
    written("FFF builder", "built.fff", oracleBuiltFrame());
    saveOracleNopImage(scratch / "nop.fff", image::FileFormat::fff);
    samples.push_back({"empty image given pixels, saved as FFF", scratch / "nop.fff"});
    saveOracleNopImage(scratch / "nop.jpg", image::FileFormat::jpeg);
    samples.push_back({"empty image given pixels, saved as JPEG", scratch / "nop.jpg"});

    // Corners, the warm square and a cold edge.
    std::vector<std::pair<int, int>> const pixels = {
        {0, 0}, {kOracleWidth - 1, 0}, {kOracleWidth / 2, kOracleHeight / 2}, {kOracleWidth - 1, kOracleHeight - 1},
        {3, kOracleHeight - 2}};
    for (Sample const& sample : samples) {
        SCOPED_TRACE(sample.name);
        auto format = FormatFactory::instance().createDefault();
        ASSERT_FALSE(format->open(sample.path.c_str()));
        EXPECT_EQ(format->getCount(), 1u);
        Frame* frame = format->getFrame();
        ASSERT_EQ(frame->getPixeldata()->width(), kOracleWidth);
        ASSERT_EQ(frame->getPixeldata()->height(), kOracleHeight);
        BasicData& basic = *frame->getBasicData();
        // A freshly opened frame has to report in kelvin, whichever writer made the file.
        EXPECT_EQ(basic.getTemperatureUnit(), image::TemperatureUnit::kelvin);
        std::vector<std::uint16_t> const counts = formatstest::countsOf(static_cast<Format_Alpha&>(*format).getSysImg());

        std::vector<OraclePixel> const expected = oraclePixels(sample.path, pixels);
        // Without this check a short answer would silently leave pixels untested.
        ASSERT_EQ(expected.size(), pixels.size());
        int valid = 0;
        for (OraclePixel const& pixel : expected) {
            SCOPED_TRACE(::testing::Message() << "pixel " << pixel.x << "," << pixel.y);
            long const count = counts[static_cast<std::size_t>(pixel.y) * kOracleWidth + pixel.x];
            // Comparing the raw count first separates a fault in reading the pixels from one in
            // the conversion.
            EXPECT_EQ(count, pixel.count);
            // The script's 4 is the frame's 5, the values 1 to 3 are the same on both sides, and
            // everything else becomes 0.
            int const state = pixel.state == 4 ? 5 : (pixel.state >= 1 && pixel.state <= 3 ? pixel.state : 0);
            valid += state == 1 ? 1 : 0;
            struct UnitCase {
                image::TemperatureUnit unit;
                double value;
            };
            // Worked out from the script's kelvin value, not by the frame's code: 300 K gives
            // 26.85 °C and 300 * 9 / 5 - 459.67 = 80.33 °F.
            UnitCase const units[] = {{image::TemperatureUnit::kelvin, pixel.kelvin},
                                      {image::TemperatureUnit::celsius, pixel.kelvin - 273.15},
                                      {image::TemperatureUnit::fahrenheit, pixel.kelvin * 9.0 / 5.0 - 459.67}};
            for (UnitCase const& u : units) {
                basic.setTemperatureUnit(u.unit);
                image::ThermalValue const value = basic.imageToTemp(count);
                EXPECT_EQ(value.unit, u.unit);
                // The tolerance is relative but not smaller than 1e-9: at 300 K it allows 3e-7,
                // and close to 0 °C it does not shrink to nothing.
                EXPECT_NEAR(value.value, u.value, 1e-9 * std::max(1.0, std::fabs(u.value)));
                EXPECT_EQ(value.state, state);
            }
            basic.setTemperatureUnit(image::TemperatureUnit::kelvin);
        }
        // Guards against a test that passes on invalid states alone: at least three of the five
        // pixels need state 1.
        EXPECT_GE(valid, 3) << "most chosen pixels lie inside the calibrated range";
    }
}

}  // namespace
}  // namespace quarn::formats::alpha
