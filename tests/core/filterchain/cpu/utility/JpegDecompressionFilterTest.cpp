// The CPU JPEG decompression filter: fixtures written with libjpeg-turbo's compressor, decoded
// against djpeg and Pillow, malformed streams in both modes, and the asynchronous ring.

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// clang-format off
#include <jpeglib.h>
// clang-format on

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/cpu/utility/CPUJpegDecompressionFilter.h"
#include "core/filterchain/cpu/utility/JpegDecoding.h"
#include "legacy/fileformats/detail/JpegScanWatch.h"
#include "tests/core/filterchain/cpu/CPUFilterFixtures.h"
#include "tests/core/filterchain/cpu/SinkRig.h"
#include "tests/support/JpegScans.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ThrownMessage.h"

namespace quarn::filterChain {
namespace {

namespace jpegalone = quarn::testing::jpegalone;

using quarn::testing::jpegscans::emptyArithmeticScans;
using quarn::testing::jpegscans::emptyArithmeticScansWithRestarts;
using quarn::testing::jpegscans::dcSwingPicture;
using quarn::testing::jpegscans::encodeWithScans;
using quarn::testing::jpegscans::flatStandardProgressive;
using quarn::testing::jpegscans::highestFrequencyRows;
using quarn::testing::jpegscans::jpegScan;
using quarn::testing::jpegscans::jpegScanEnds;
using quarn::testing::jpegscans::lastCoefficientRefined;
using quarn::testing::jpegscans::noisyRowsPicture;
using quarn::testing::jpegscans::progressiveByComponent;
using quarn::testing::jpegscans::scanPerCoefficientAndBit;
using quarn::testing::jpegscans::scanPerComponent;
using quarn::testing::jpegscans::scanSegment;
using quarn::testing::jpegscans::withBytesAfterEachScan;
using quarn::testing::jpegscans::withComment;
using quarn::testing::jpegscans::withFirstScans;
using quarn::testing::jpegscans::withoutRestartMarkers;
using quarn::testing::jpegscans::withRestartInterval;
using quarn::testing::jpegscans::withScanRepeated;
using quarn::testing::jpegscans::withScansMovedLast;
using test::LogCapture;
using test::matOf;
using test::SinkRig;
using JpegRig = SinkRig<CPUJpegDecompressionFilter>;

struct JpegFixtureOptions {
    int quality = 90;
    bool subsample420 = true;
    int restartRows = 0;
    std::vector<jpeg_scan_info> scans = {};  // libjpeg's scan script; none: one interleaved scan
    bool arithmetic = false;
    unsigned restartMcus = 0;  // a restart interval of that many MCUs (0: none, or restartRows)
};

// A seeded texture (gradients plus noise) of channels 1, 3 or 4 (CMYK), compressed by
// libjpeg-turbo.
std::vector<std::uint8_t> jpegFixture(int width, int height, int channels, std::uint64_t seed,
                                      JpegFixtureOptions const& options = {}) {
    cv::Mat image(height, width, CV_8UC(channels));
    cv::RNG rng(seed);
    rng.fill(image, cv::RNG::UNIFORM, 0, 64);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width * channels; ++x) image.ptr<std::uint8_t>(y)[x] += static_cast<std::uint8_t>((x + 2 * y) % 190);
    }
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = channels;
    cinfo.in_color_space = channels == 1 ? JCS_GRAYSCALE : channels == 4 ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, options.quality, TRUE);
    if (channels == 3 && !options.subsample420) {
        cinfo.comp_info[0].h_samp_factor = 1;
        cinfo.comp_info[0].v_samp_factor = 1;
    }
    cinfo.restart_in_rows = options.restartRows;
    if (options.restartMcus > 0) cinfo.restart_interval = options.restartMcus;
    cinfo.arith_code = options.arithmetic ? TRUE : FALSE;
    if (!options.scans.empty()) {
        cinfo.scan_info = options.scans.data();
        cinfo.num_scans = static_cast<int>(options.scans.size());
    }
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = image.ptr<std::uint8_t>(static_cast<int>(cinfo.next_scanline));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<std::uint8_t> bytes(out, out + size);
    std::free(out);
    return bytes;
}

// The stream with its entropy-coded data cut away: the start-of-scan header is followed at once
// by the end-of-image marker, so the scan ends before its first block. With a width and height,
// the frame header (baseline) declares that size instead.
std::vector<std::uint8_t> withEmptyScan(std::vector<std::uint8_t> bytes, int width = 0, int height = 0) {
    for (std::size_t i = 2; i + 8 < bytes.size(); ++i) {
        if (bytes[i] != 0xFF) continue;
        if (bytes[i + 1] == 0xC0 && width > 0) {  // SOF0: height and width, big-endian, at +5 and +7
            bytes[i + 5] = static_cast<std::uint8_t>(height >> 8);
            bytes[i + 6] = static_cast<std::uint8_t>(height);
            bytes[i + 7] = static_cast<std::uint8_t>(width >> 8);
            bytes[i + 8] = static_cast<std::uint8_t>(width);
        }
        if (bytes[i + 1] == 0xDA) {  // SOS: its header's length at +2
            std::size_t const end = i + 2 + (std::size_t{bytes[i + 2]} << 8 | bytes[i + 3]);
            bytes.resize(end);
            bytes.push_back(0xFF);
            bytes.push_back(0xD9);
            return bytes;
        }
    }
    ADD_FAILURE() << "no start of scan";
    return bytes;
}

// The stream as the filter's input: a u8c1 buffer one row high, as wide as the stream.
CPUBuffer jpegInput(std::vector<std::uint8_t> const& bytes, std::uint64_t frameIndex) {
    CPUBuffer buffer;
    if (!bytes.empty()) {
        EXPECT_TRUE(buffer.create(static_cast<int>(bytes.size()), 1, PixelType::u8c1, {}));
        std::copy(bytes.begin(), bytes.end(), buffer.getData());
    }
    buffer.updateTimeStamp();
    buffer.setFrameIndex(frameIndex);
    return buffer;
}

std::string jpegTempPath(char const* name) {
    char const* dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr ? dir : "/tmp") + "/calvora-jpegtest-" + std::to_string(::getpid()) + "-" + name;
}

void writeJpegFile(std::string const& path, std::vector<std::uint8_t> const& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<char const*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> readJpegTestFile(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The pixel bytes of a binary PPM or PGM written by djpeg.
std::vector<std::uint8_t> netpbmPixels(std::vector<std::uint8_t> const& file) {
    std::string const text(file.begin(), file.end());
    std::istringstream header(text);
    std::string magic;
    int width = 0, height = 0, maximum = 0;
    header >> magic >> width >> height >> maximum;
    auto const start = static_cast<std::size_t>(header.tellg()) + 1;
    return std::vector<std::uint8_t>(file.begin() + static_cast<std::ptrdiff_t>(start), file.end());
}

// The buffer's pixel rows without their padding.
std::vector<std::uint8_t> packedPixels(CPUBuffer const& buffer) {
    std::vector<std::uint8_t> bytes;
    int const rowBytes = buffer.width * buffer.getBytesPerPixel();
    for (int y = 0; y < buffer.height; ++y) {
        auto const* row = buffer.getData() + static_cast<std::ptrdiff_t>(y) * buffer.stride;
        bytes.insert(bytes.end(), row, row + rowBytes);
    }
    return bytes;
}

TEST(CPUJpegDecompressionFilter, DecodesAsDjpegAndPillowDo) {
    struct Case {
        char const* name;
        int width, height, channels;
        JpegFixtureOptions options;
    };
    Case const cases[] = {
        {"444", 64, 48, 3, {90, false, 0}},   {"420", 64, 48, 3, {90, true, 0}},
        {"gray", 33, 17, 1, {90, true, 0}},   {"restart", 80, 40, 3, {75, true, 1}},
        {"one", 1, 1, 3, {90, true, 0}},      {"odd", 37, 23, 3, {85, true, 0}},
        {"component-scans", 64, 48, 3, {90, true, 0, scanPerComponent(3)}},
        {"arith-progressive", 64, 48, 3, {90, true, 0, progressiveByComponent(), true}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const bytes = jpegFixture(c.width, c.height, c.channels, 11, c.options);
        std::string const path = jpegTempPath((std::string(c.name) + ".jpg").c_str());
        writeJpegFile(path, bytes);

        // colorSpace 2 (RGB) and 1 (grayscale) against djpeg's PPM and PGM.
        for (int colorSpace : {2, 1}) {
            JpegRig rig("JpegDecompressionFilter");
            rig.filter->setColorSpace(colorSpace);
            CPUBuffer const* out = rig.run(jpegInput(bytes, 1));
            ASSERT_NE(out, nullptr);
            std::string const oracle = path + (colorSpace == 2 ? ".ppm" : ".pgm");
            std::string const command = std::string("djpeg ") + (colorSpace == 1 ? "-grayscale " : "") + "-outfile " +
                                        oracle + " " + path;
            if (c.channels == 1 && colorSpace == 2) continue;  // djpeg writes grayscale as PGM
            ASSERT_EQ(std::system(command.c_str()), 0);
            EXPECT_EQ(out->pixelType, colorSpace == 1 ? PixelType::u8c1 : PixelType::u8c3);
            if (colorSpace == 2) EXPECT_EQ(out->colorSpace, ColorSpaceType::rgb);
            EXPECT_EQ(packedPixels(*out), netpbmPixels(readJpegTestFile(oracle)));
            if (c.channels == 1 && colorSpace == 1) {
                // The default YCbCr setting gives a one-component stream's one component, in
                // both modes (the asynchronous ring is built one channel deep).
                for (bool async : {false, true}) {
                    SCOPED_TRACE(async ? "default, async" : "default");
                    JpegRig byDefault("JpegDecompressionFilter");
                    byDefault.filter->setIsAsync(async);
                    CPUBuffer const first = jpegInput(bytes, 1);
                    CPUBuffer const second = jpegInput(bytes, 2);
                    CPUBuffer const* gray = byDefault.run(first);
                    if (async) gray = byDefault.run(second);
                    ASSERT_NE(gray, nullptr) << byDefault.last.code.message();
                    EXPECT_EQ(gray->pixelType, PixelType::u8c1);
                    EXPECT_EQ(packedPixels(*gray), netpbmPixels(readJpegTestFile(oracle)));
                    byDefault.filter->waitForFinish();
                }
            }
            std::remove(oracle.c_str());
        }

        // The default YCbCr output against Pillow's YCbCr decode of colour streams.
        if (c.channels == 3) {
            JpegRig rig("JpegDecompressionFilter");
            CPUBuffer const* out = rig.run(jpegInput(bytes, 1));
            ASSERT_NE(out, nullptr);
            EXPECT_EQ(out->colorSpace, ColorSpaceType::ycbcrJfif);
            std::string const raw = path + ".ycc";
            std::string const script = "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                                       "im.draft('YCbCr', im.size); open(sys.argv[2], 'wb').write(im.tobytes())\" " +
                                       path + " " + raw;
            ASSERT_EQ(std::system(script.c_str()), 0);
            EXPECT_EQ(packedPixels(*out), readJpegTestFile(raw));
            std::remove(raw.c_str());
        }
        std::remove(path.c_str());
    }

    // The other inverse DCTs decode too, close to the default.
    auto const bytes = jpegFixture(64, 48, 3, 5);
    JpegRig reference("JpegDecompressionFilter");
    cv::Mat const expected = matOf(*reference.run(jpegInput(bytes, 1))).clone();
    for (int dct : {1, 2}) {
        JpegRig rig("JpegDecompressionFilter");
        rig.filter->setDCTMethod(dct);
        CPUBuffer const* out = rig.run(jpegInput(bytes, 1));
        ASSERT_NE(out, nullptr);
        EXPECT_LE(cv::norm(matOf(*out), expected, cv::NORM_INF), 8.0);
    }
}

enum class JpegExpect { held, failed, corrupt, refused, decoded };

struct MalformedCase {
    char const* name;
    std::vector<std::uint8_t> bytes;
    JpegExpect expect;
    char const* logLine;  // the decoder's own line, or null
};

std::vector<MalformedCase> malformedJpegCases() {
    auto const good = jpegFixture(48, 32, 3, 3);
    // Streams of several scans, made whole and then cut or with a scan repeated.
    JpegFixtureOptions sequential;
    sequential.scans = scanPerComponent(3);
    auto const bySequentialScans = jpegFixture(48, 32, 3, 3, sequential);
    JpegFixtureOptions progressive;
    progressive.scans = progressiveByComponent();
    progressive.arithmetic = true;
    auto const byProgressiveScans = jpegFixture(48, 32, 3, 3, progressive);
    JpegFixtureOptions flatBand;  // a band that the picture leaves empty: a few bytes a scan
    flatBand.scans = {jpegScan({0}, 0, 0, 0, 0), jpegScan({0}, 1, 63, 0, 0)};
    flatBand.arithmetic = true;
    JpegFixtureOptions refined;
    refined.scans = {jpegScan({0}, 0, 0, 0, 0), jpegScan({0}, 1, 63, 0, 1), jpegScan({0}, 1, 63, 1, 0)};
    JpegFixtureOptions manyScans;
    manyScans.scans = scanPerCoefficientAndBit();
    std::vector<std::uint8_t> wrongMarker = good;
    wrongMarker[2] = 0xFF;
    wrongMarker[3] = 0xC8;  // the reserved JPG marker where the first segment belongs
    std::vector<std::uint8_t> huge = good;
    for (std::size_t i = 2; i + 8 < huge.size(); ++i) {
        if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {  // SOF0: height and width at +5 and +7
            huge[i + 5] = 0xFD;
            huge[i + 6] = 0xE8;
            huge[i + 7] = 0xFD;
            huge[i + 8] = 0xE8;
            break;
        }
    }
    // The picture's one scan coded again after it: read only when the decode is finished.
    std::vector<std::uint8_t> secondScan = good;
    auto const scan = scanSegment(good, 1);
    secondScan.insert(secondScan.end() - 2, scan.begin(), scan.end());
    std::vector<std::uint8_t> garbage = {0xFF, 0xD8};
    cv::RNG rng(9);
    for (int i = 0; i < 300; ++i) garbage.push_back(static_cast<std::uint8_t>(rng.uniform(0, 255)));
    return {
        {"one byte", {0xFF}, JpegExpect::held, nullptr},
        {"scan ended by the end-of-image marker", withEmptyScan(good), JpegExpect::corrupt,
         "JPEG decompression aborted: Corrupt JPEG data: premature end of data segment"},
        {"CMYK asked for YCbCr", jpegFixture(48, 32, 4, 3), JpegExpect::failed,
         "JPEG decompression aborted: Unsupported color conversion request"},
        {"SOI only", {0xFF, 0xD8}, JpegExpect::held, "File does not seem to be a normal JPEG"},
        {"cut header", std::vector<std::uint8_t>(good.begin(), good.begin() + 60), JpegExpect::held,
         "File does not seem to be a normal JPEG"},
        {"cut scan", std::vector<std::uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() * 3 / 4)),
         JpegExpect::corrupt, "JPEG decompression aborted: Premature end of JPEG file"},
        {"wrong marker", wrongMarker, JpegExpect::held, "File does not seem to be a normal JPEG"},
        {"huge declared size", huge, JpegExpect::refused, nullptr},
        {"garbage after SOI", garbage, JpegExpect::held, "File does not seem to be a normal JPEG"},
        {"a band's first scan repeated", withScanRepeated(jpegFixture(48, 32, 1, 3, flatBand), 2, 3000),
         JpegExpect::corrupt, "JPEG decompression aborted: Inconsistent progression sequence for component 0 coefficient 1"},
        {"a refinement repeated", withScanRepeated(jpegFixture(48, 32, 1, 3, refined), 3, 1), JpegExpect::corrupt,
         "JPEG decompression aborted: Inconsistent progression sequence for component 0 coefficient 1"},
        {"more scans than the limit", jpegFixture(48, 32, 1, 3, manyScans), JpegExpect::corrupt,
         "JPEG decompression aborted: JPEG stream has more than 100 scans"},
        {"sequential, cut after a component's scan", withFirstScans(bySequentialScans, 1), JpegExpect::corrupt,
         "JPEG decompression aborted: Premature end of JPEG file: no scan of component 1"},
        {"sequential, a component's scan repeated", withScanRepeated(bySequentialScans, 2, 1), JpegExpect::corrupt,
         "JPEG decompression aborted: Inconsistent progression sequence for component 1 coefficient 0"},
        {"progressive, cut before a component's scan", withFirstScans(byProgressiveScans, 2), JpegExpect::corrupt,
         "JPEG decompression aborted: Premature end of JPEG file: no scan of component 2"},
        {"a second scan after the picture", secondScan, JpegExpect::failed,
         "JPEG decompression aborted: Didn't expect more than one scan"},
        {"good", good, JpegExpect::decoded, nullptr},
    };
}

bool jpegLogHas(std::vector<test::LogLine> const& lines, std::string const& text) {
    for (auto const& line : lines) {
        if (line.message == text) return true;
    }
    return false;
}

TEST(CPUJpegDecompressionFilter, MalformedStreamsGiveTheHeldFrameAFailureOrNothing) {
    auto const firstGood = jpegFixture(48, 32, 3, 1);
    for (bool async : {false, true}) {
        for (bool afterGood : {false, true}) {
            for (auto const& c : malformedJpegCases()) {
                SCOPED_TRACE(std::string(c.name) + (async ? " async" : " sync") + (afterGood ? " after" : " first"));
                JpegRig rig("JpegDecompressionFilter");
                rig.filter->setIsAsync(async);
                // The inputs live until the filter is gone: a decode may still read them.
                std::vector<std::unique_ptr<CPUBuffer>> inputs;
                auto const feed = [&](std::vector<std::uint8_t> const& bytes, std::uint64_t index) {
                    inputs.push_back(std::make_unique<CPUBuffer>(jpegInput(bytes, index)));
                    return rig.run(*inputs.back());
                };
                std::uint64_t frame = 1;
                CPUBuffer const* last = nullptr;
                if (afterGood) {
                    // Enough good frames that the last delivery holds a picture in both modes.
                    for (int i = 0; i < 2; ++i) last = feed(firstGood, frame++);
                    rig.filter->waitForFinish();
                    ASSERT_NE(last, nullptr);
                }
                cv::Mat const before = last != nullptr ? matOf(*last).clone() : cv::Mat();
                LogCapture::instance().take();
                CPUBuffer const* out = feed(c.bytes, frame);
                rig.filter->waitForFinish();
                auto const lines = LogCapture::instance().take();
                if (c.logLine != nullptr) EXPECT_TRUE(jpegLogHas(lines, c.logLine));

                switch (c.expect) {
                    case JpegExpect::held:
                        if (!afterGood && !(async && c.bytes.size() >= 2)) {
                            EXPECT_EQ(out, nullptr);
                            EXPECT_EQ(rig.last.code, make_error_code(errc::invalidInput));
                        } else {
                            // Async with no picture yet: the ring exists (640 x 480), zero-filled.
                            ASSERT_NE(out, nullptr);
                            EXPECT_EQ(out->getFrameIndex(), frame);
                            if (afterGood) EXPECT_TRUE(test::sameMat(matOf(*out), before));
                            if (!afterGood) EXPECT_EQ(out->width, 640);
                        }
                        break;
                    case JpegExpect::refused:
                        EXPECT_EQ(out, nullptr);
                        EXPECT_EQ(rig.last.code, make_error_code(errc::cpuBufferCreationFailed));
                        break;
                    case JpegExpect::failed:
                    case JpegExpect::corrupt: {
                        // The partly written buffer is refused when its turn comes: a scan that
                        // ended early is corrupt input, any other failure a failed execution.
                        bool const corrupt = c.expect == JpegExpect::corrupt;
                        if (async) {
                            for (int i = 0; i < 2 && isSuccess(rig.last); ++i) out = feed(c.bytes, ++frame);
                        }
                        EXPECT_EQ(out, nullptr);
                        EXPECT_EQ(rig.last.code, make_error_code(corrupt ? errc::invalidInput : errc::executionFailed));
                        std::string const failure = corrupt ? "Invalid input" : "Filter execution failed";
                        EXPECT_TRUE(jpegLogHas(lines, "Filter \"JpegDecompressionFilter\" failed: " + failure) || async);
                        // A good decode into the buffer clears the mark.
                        for (int i = 0; i < 4; ++i) out = feed(firstGood, ++frame);
                        EXPECT_NE(out, nullptr);
                        break;
                    }
                    case JpegExpect::decoded:
                        ASSERT_NE(out, nullptr);
                        break;
                }
                rig.filter->waitForFinish();
            }
        }
    }
    // Empty input is refused before anything else.
    JpegRig rig("JpegDecompressionFilter");
    EXPECT_EQ(rig.run(jpegInput({}, 1)), nullptr);
    EXPECT_EQ(rig.last.code, make_error_code(errc::invalidInput));
}

// A few hundred bytes can declare a picture of 46,000 × 46,000 pixels (2 GiB) whose scan ends at
// once, which libjpeg would fill with grey row by row. A picture beyond the pixel limit is
// refused before any buffer is made; the limit is the caller's to set.
TEST(CPUJpegDecompressionFilter, RefusesPicturesBeyondThePixelLimit) {
    auto const tiny = withEmptyScan(jpegFixture(8, 8, 1, 4), 46000, 46000);
    ASSERT_LT(tiny.size(), 400u);
    EXPECT_EQ(CPUJpegDecompressionFilter().getMaxPixelCount(), 8192 * 8192);
    for (bool async : {false, true}) {
        for (int colorSpace : {3, 1}) {
            SCOPED_TRACE(std::to_string(colorSpace) + (async ? " async" : " sync"));
            JpegRig rig("JpegDecompressionFilter");
            rig.filter->setIsAsync(async);
            rig.filter->setColorSpace(colorSpace);
            LogCapture::instance().take();
            auto const start = std::chrono::steady_clock::now();
            EXPECT_EQ(rig.run(jpegInput(tiny, 1)), nullptr);
            rig.filter->waitForFinish();
            // A hang guard only: the refusal takes about 20 ms unloaded.
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
            EXPECT_EQ(rig.last.code, make_error_code(errc::cpuBufferCreationFailed));
            EXPECT_TRUE(jpegLogHas(LogCapture::instance().take(),
                                   "JPEG image refused: 46000 x 46000 pixels, more than the limit of 67108864"));
        }
    }

    auto const bytes = jpegFixture(64, 48, 3, 6);
    for (bool async : {false, true}) {
        SCOPED_TRACE(async ? "async" : "sync");
        JpegRig rig("JpegDecompressionFilter");
        rig.filter->setIsAsync(async);
        rig.filter->setMaxPixelCount(64 * 48 - 1);
        CPUBuffer const input = jpegInput(bytes, 1);
        EXPECT_EQ(rig.run(input), nullptr);
        EXPECT_EQ(rig.last.code, make_error_code(errc::cpuBufferCreationFailed));
        rig.filter->setMaxPixelCount(64 * 48);
        EXPECT_TRUE(rig.filter->isDirty());
        CPUBuffer const* out = rig.run(input);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->width, 64);
        rig.filter->waitForFinish();
    }
}

// Each scan is decoded over the whole picture, and a scan of an empty band takes a few bytes:
// the number of scans is bounded, by a limit the caller may raise. A stream of 127 scans, each
// continuing its coefficient's progression, is refused above the limit and decodes as djpeg
// decodes it within it.
TEST(CPUJpegDecompressionFilter, RefusesStreamsOfMoreScansThanTheLimit) {
    JpegFixtureOptions options;
    options.scans = scanPerCoefficientAndBit();
    auto const bytes = jpegFixture(40, 24, 1, 8, options);
    ASSERT_EQ(jpegScanEnds(bytes).size(), 127u);
    EXPECT_EQ(CPUJpegDecompressionFilter().getMaxScanCount(), 100);
    std::string const path = jpegTempPath("scans.jpg");
    writeJpegFile(path, bytes);
    ASSERT_EQ(std::system(("djpeg -outfile " + path + ".pgm " + path).c_str()), 0);
    auto const expected = netpbmPixels(readJpegTestFile(path + ".pgm"));
    std::remove((path + ".pgm").c_str());
    std::remove(path.c_str());

    JpegRig rig("JpegDecompressionFilter");
    rig.filter->setColorSpace(1);
    rig.filter->setMaxScanCount(126);
    CPUBuffer const input = jpegInput(bytes, 1);
    LogCapture::instance().take();
    EXPECT_EQ(rig.run(input), nullptr);
    EXPECT_EQ(rig.last.code, make_error_code(errc::invalidInput));
    EXPECT_TRUE(jpegLogHas(LogCapture::instance().take(), "JPEG decompression aborted: JPEG stream has more than 126 scans"));
    rig.filter->setMaxScanCount(127);
    EXPECT_TRUE(rig.filter->isDirty());
    CPUBuffer const* out = rig.run(input);
    ASSERT_NE(out, nullptr) << rig.last.code.message();
    EXPECT_EQ(packedPixels(*out), expected);
}

// With arithmetic coding a scan needs no data, and successive approximation gives each
// coefficient a first scan and 13 refinements: 100 legal scans of a few bytes each ask for 100
// passes over the largest picture, seconds of work. Nor does a scan's work end with its blocks: a
// refinement scan tests every coefficient of its band in every block that holds the band's last
// one, which arithmetic coding codes in almost no bytes, so 12 scans of 376 bytes (34 of 897 for a
// colour picture) ask for seconds too. A stream gets about a second of work for free, each scan
// counted by its blocks and the coefficients it may test in each, and more only as its scans' own
// bytes (their headers and the entropy-coded data they hold) pay for it, judged on the whole
// stream: such streams are refused before anything is decoded, however many bytes they carry
// besides (a comment, bytes after the end marker, fill bytes), and once the bytes that pay show as
// skipped when they lie in the scans but the decoding does not read them. Genuine pictures of 100
// scans, whose scans carry data, still decode as djpeg decodes them.
TEST(CPUJpegDecompressionFilter, RefusesScansThatAskForMoreWorkThanTheirBytesPayFor) {
    struct Refused {
        char const* name;
        std::vector<std::uint8_t> bytes;
        char const* logLine;  // the whole line, or null for the common start
    };
    // 8192 x 8192 grey: 100 empty scans ask for 1,619 Mi steps; 86 KB of scans would pay for them.
    auto const large = emptyArithmeticScans(8192, 1);
    std::vector<std::uint8_t> trailed = large;
    trailed.insert(trailed.end(), 99000, 0);
    Refused const refused[] = {
        {"grey 8192 x 8192, the band 1-63 refined ten times in blocks holding coefficient 63",
         lastCoefficientRefined(8192, 1),
         "JPEG decompression aborted: JPEG stream asks for more decoding work than its size allows: 860880896 steps "
         "in 12 scans, 305266688 allowed for 200 bytes of scans"},
        {"4:4:4 colour 4096 x 4096, the band 1-63 refined ten times in blocks holding coefficient 63",
         lastCoefficientRefined(4096, 3),
         "JPEG decompression aborted: JPEG stream asks for more decoding work than its size allows: 645660672 steps "
         "in 34 scans, 277954560 allowed for 581 bytes of scans"},
        {"grey 8192 x 8192, 100 empty scans", large,
         "JPEG decompression aborted: JPEG stream asks for more decoding work than its size allows: 1697644544 steps "
         "in 100 scans, 318373888 allowed for 1000 bytes of scans"},
        {"three components 4608 x 4608, 98 empty scans", emptyArithmeticScans(4608, 3),
         "JPEG decompression aborted: JPEG stream asks for more decoding work than its size allows: 1257099264 steps "
         "in 98 scans, 303628288 allowed for 1036 bytes of scans"},
        {"grey 8192 x 8192, 100 empty scans and a comment of 99,000 bytes", withComment(large, 99000), nullptr},
        {"grey 8192 x 8192, 100 empty scans and 99,000 bytes after the end marker", trailed, nullptr},
        {"grey 8192 x 8192, 100 empty scans, 1,000 fill bytes after each", withBytesAfterEachScan(large, 1000, 0xFF),
         nullptr},
        // 93,000 bytes of scans would pay for the work, but the decoding reads a few bytes of each
        // scan and skips the rest.
        {"grey 8192 x 8192, 100 empty scans, 920 unread bytes after each", withBytesAfterEachScan(large, 920, 0),
         nullptr},
        {"grey 8192 x 8192, 100 empty scans, 30 bytes skipped before each of 31 restart markers in each",
         emptyArithmeticScansWithRestarts(8192, 32768, 30), nullptr},
    };
    for (auto const& c : refused) {
        SCOPED_TRACE(c.name);
        JpegRig rig("JpegDecompressionFilter");
        LogCapture::instance().take();
        EXPECT_EQ(rig.run(jpegInput(c.bytes, 1)), nullptr);
        EXPECT_EQ(rig.last.code, make_error_code(errc::invalidInput));
        auto const lines = LogCapture::instance().take();
        if (c.logLine != nullptr) {
            EXPECT_TRUE(jpegLogHas(lines, c.logLine));
        } else {
            std::string const start =
                "JPEG decompression aborted: JPEG stream asks for more decoding work than its size allows: ";
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                    [&](test::LogLine const& line) { return line.message.rfind(start, 0) == 0; }));
        }
    }

}

// Genuine pictures of many scans decode as libjpeg-turbo alone decodes them, whatever their scans
// ask for, as long as the whole stream pays for it: pictures of 100 scans at 2048 x 2048 (59 Mi
// steps, within the free allowance: a smooth one arithmetic-coded, whose scans carry the fewest
// bytes, and a textured one); sparse pictures of 99 scans beyond the free allowance, paid for by
// their bytes: a 4096 x 4096 one flat but for two rows of noise (374 Mi steps, 19 KB), and a
// 4864 x 4864 one (527 Mi steps, 34 KB) whose data lie early in the stream, and the same scans in
// another order, their data in the last five scans.
TEST(CPUJpegDecompressionFilter, GenuinePicturesOfManyScansDecodeWhereverTheirBytesLie) {
    int const side = 2048;
    std::vector<unsigned char> smooth(std::size_t{side} * side);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) smooth[std::size_t{side} * y + x] = static_cast<unsigned char>(40 + x / 16 + y / 32);
    }
    std::vector<jpeg_scan_info> script = scanPerCoefficientAndBit();
    script.resize(100);
    JpegFixtureOptions textured;
    textured.scans = script;
    auto const early = highestFrequencyRows(4864, 64, 5);
    // The 99 scans code the DC coefficient, seven bands of 8 and one of 7, 11 scans each.
    std::uint64_t const stepsPerBlock = 99 * VREX::jpeg::kStepsPerBlock + 11 * (1 + 7 * 8 + 7);
    ASSERT_GT(stepsPerBlock * (4096 / 8) * (4096 / 8), VREX::jpeg::kFreeDecodeSteps);
    struct Genuine {
        char const* name;
        std::vector<std::uint8_t> bytes;
        std::size_t scans;
        bool samePicture;  // as the row before: its scans in another order
    };
    Genuine const genuine[] = {
        {"2048 x 2048, smooth, arithmetic", encodeWithScans(smooth, side, side, 1, script, true), 100, false},
        {"2048 x 2048, textured", jpegFixture(side, side, 1, 12, textured), 100, false},
        {"4096 x 4096, two rows of noise", noisyRowsPicture(4096, 2, 1), 99, false},
        {"4864 x 4864, data in scans 18 to 22", early, 99, false},
        {"4864 x 4864, data in scans 95 to 99", withScansMovedLast(early, 12, 11), 99, true},
    };
    std::vector<std::uint8_t> expected;
    for (auto const& c : genuine) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(jpegScanEnds(c.bytes).size(), c.scans);
        if (!c.samePicture) {
            jpegalone::DecodeJob job{c.bytes.data(), c.bytes.size(), 1, JCS_GRAYSCALE, nullptr, 0, 0, 0};
            ASSERT_TRUE(jpegalone::decodeRaw(&job));
            expected.assign(job.out, job.out + std::size_t{job.width} * job.height);
            std::free(job.out);
        }
        JpegRig rig("JpegDecompressionFilter");
        CPUBuffer const* out = rig.run(jpegInput(c.bytes, 1));
        EXPECT_NE(out, nullptr) << rig.last.code.message();
        if (out != nullptr) EXPECT_EQ(packedPixels(*out), expected);
    }
}

// libjpeg looks for a restart marker after each restart interval; where another marker or data
// stands instead it warns, resynchronises and decodes the next interval all the same, at every
// interval: a stream that declares an interval of one block and holds no restart marker costs a
// resynchronisation a block, work that no byte pays for. Such a stream is corrupt; genuine pictures
// with restart intervals, their markers in place, decode as libjpeg-turbo alone decodes them.
TEST(CPUJpegDecompressionFilter, RestartIntervalsDecodeOnlyWithTheirMarkers) {
    auto const restarted = [](std::vector<jpeg_scan_info> const& scans, bool arithmetic, unsigned mcus) {
        JpegFixtureOptions options;
        options.scans = scans;
        options.arithmetic = arithmetic;
        options.restartMcus = mcus;
        return jpegFixture(96, 64, 3, 21, options);
    };
    auto const arithmetic = restarted({}, true, 1);
    auto const arithmeticProgressive = restarted(progressiveByComponent(), true, 2);
    struct Genuine {
        char const* name;
        std::vector<std::uint8_t> bytes;
    };
    Genuine const genuine[] = {
        {"baseline, a restart each MCU", restarted({}, false, 1)},
        {"progressive, a restart each MCU", restarted(progressiveByComponent(), false, 1)},
        {"arithmetic, a restart each MCU", arithmetic},
        {"arithmetic progressive, a restart every two MCUs", arithmeticProgressive},
    };
    for (auto const& c : genuine) {
        SCOPED_TRACE(c.name);
        jpegalone::DecodeJob job{c.bytes.data(), c.bytes.size(), 1, JCS_YCbCr, nullptr, 0, 0, 0};
        ASSERT_TRUE(jpegalone::decodeRaw(&job));
        std::vector<std::uint8_t> const expected(job.out, job.out + std::size_t{job.width} * job.height * 3);
        std::free(job.out);
        JpegRig rig("JpegDecompressionFilter");
        CPUBuffer const* out = rig.run(jpegInput(c.bytes, 1));
        ASSERT_NE(out, nullptr) << rig.last.code.message();
        EXPECT_EQ(packedPixels(*out), expected);
    }
    std::vector<std::uint8_t> const refused[] = {
        withRestartInterval(emptyArithmeticScans(64, 1), 1),
        withoutRestartMarkers(arithmetic),
        withoutRestartMarkers(arithmeticProgressive),
    };
    for (auto const& bytes : refused) {
        SCOPED_TRACE(::testing::Message() << "stream " << (&bytes - refused));
        JpegRig rig("JpegDecompressionFilter");
        LogCapture::instance().take();
        EXPECT_EQ(rig.run(jpegInput(bytes, 1)), nullptr);
        EXPECT_EQ(rig.last.code, make_error_code(errc::invalidInput));
        auto const lines = LogCapture::instance().take();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](test::LogLine const& line) {
            return line.message.rfind("JPEG decompression aborted: Corrupt JPEG data: found marker", 0) == 0;
        }));
    }
}

// A flat picture written by libjpeg's encoder with its standard progressive script, arithmetic-
// coded at quality 75, is a few hundred bytes at any size, and its scans ask for some 270 steps a
// luma block and 191 a chroma block: the free allowance grows with the frame's blocks, so such
// pictures decode at every size the pixel limit allows, 4:2:0 and 4:4:4 alike (the older reader's
// test reads a grey one).
TEST(CPUJpegDecompressionFilter, FlatPicturesOfLibjpegsStandardScriptDecodeAtAnySize) {
    struct Case {
        char const* name;
        unsigned side;
        int components;
        bool subsampled;
    };
    Case const cases[] = {
        {"4:2:0 8192 x 8192", 8192, 3, true},
        {"4:4:4 6144 x 6144", 6144, 3, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const bytes = flatStandardProgressive(c.side, c.side, c.components, c.subsampled);
        ASSERT_LT(bytes.size(), 1000u);
        JpegRig rig("JpegDecompressionFilter");
        CPUBuffer const* out = rig.run(jpegInput(bytes, 1));
        ASSERT_NE(out, nullptr) << rig.last.code.message();
        cv::Mat const values = matOf(*out).reshape(1);
        ASSERT_EQ(values.total(), std::size_t{c.side} * c.side * static_cast<unsigned>(c.components));
        EXPECT_EQ(cv::countNonZero(values != 128), 0);
    }
}

// With arithmetic coding, the first scan of a DC coefficient decodes each block's difference from
// the last block's by up to 32 decisions (its sign, the magnitude's category and bits), and
// differences as large as libjpeg takes that alternate in sign cost almost no bytes: each block of
// such a scan is charged for those decisions. An 8192 x 8192 grey picture of such DC differences,
// its AC coefficients (all zero) coded in three bands of a first scan and two refinements each:
// 270 steps a block without the DC's decisions, within the free 288 and what its few hundred bytes
// add; 301 with them, beyond.
TEST(CPUJpegDecompressionFilter, ArithmeticDcDifferencesAreChargedForTheirDecisions) {
    std::vector<jpeg_scan_info> script = {jpegScan({0}, 0, 0, 0, 0)};
    for (int band = 0; band < 3; ++band) {
        int const first = 1 + 21 * band;
        script.push_back(jpegScan({0}, first, first + 20, 0, 2));
        script.push_back(jpegScan({0}, first, first + 20, 2, 1));
        script.push_back(jpegScan({0}, first, first + 20, 1, 0));
    }
    auto const bytes = dcSwingPicture(8192, script);
    ASSERT_LT(bytes.size(), 800u);
    JpegRig rig("JpegDecompressionFilter");
    LogCapture::instance().take();
    EXPECT_EQ(rig.run(jpegInput(bytes, 1)), nullptr);
    EXPECT_EQ(rig.last.code, make_error_code(errc::invalidInput));
    auto const lines = LogCapture::instance().take();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](test::LogLine const& line) {
        return line.message.rfind("JPEG decompression aborted: JPEG stream asks for more decoding work than its size "
                                  "allows: 315621376 steps in 10 scans",
                                  0) == 0;
    }));
}

// count seeded three-channel streams of width × height, and each decoded by a synchronous filter
// of its own.
struct JpegStreamSeries {
    JpegStreamSeries(int count, int width, int height, std::uint64_t firstSeed) {
        for (int i = 0; i < count; ++i) {
            frames.push_back(jpegFixture(width, height, 3, firstSeed + static_cast<std::uint64_t>(i)));
            JpegRig sync("JpegDecompressionFilter");
            decoded.push_back(matOf(*sync.run(jpegInput(frames.back(), 1))).clone());
        }
    }
    std::vector<std::vector<std::uint8_t>> frames;
    std::vector<cv::Mat> decoded;
};

TEST(CPUJpegDecompressionFilter, TheAsynchronousRingDeliversEarlierDecodes) {
    JpegStreamSeries const series(6, 40, 24, 100);
    auto const& frames = series.frames;
    auto const& decoded = series.decoded;
    for (int numBuffers : {2, 3}) {
        for (bool localCopy : {false, true}) {
            SCOPED_TRACE(std::to_string(numBuffers) + (localCopy ? " copy" : ""));
            // Without a local copy a decode reads its input until the next update or the filter's
            // end: the inputs outlive the filter.
            std::vector<CPUBuffer> inputs;
            for (std::size_t t = 0; t < frames.size(); ++t) inputs.push_back(jpegInput(frames[t], t + 1));
            JpegRig rig("JpegDecompressionFilter");
            rig.filter->setIsAsync(true);
            rig.filter->setNumBuffers(numBuffers);
            rig.filter->setTakeLocalCopy(localCopy);
            for (std::size_t t = 0; t < frames.size(); ++t) {
                CPUBuffer const* out = rig.run(inputs[t]);
                ASSERT_NE(out, nullptr);
                EXPECT_EQ(out->width, 40);
                EXPECT_EQ(out->getFrameIndex(), t + 1);
                auto const source = static_cast<int>(t) - (numBuffers - 1);
                if (source < 0) {
                    EXPECT_EQ(cv::countNonZero(matOf(*out).reshape(1)), 0);
                } else {
                    EXPECT_TRUE(test::sameMat(matOf(*out), decoded[static_cast<std::size_t>(source)]));
                }
            }
            // The same frame again neither decodes nor advances the ring.
            int const index = rig.filter->getRingIndex();
            CPUBuffer const* again = rig.run(inputs.back());
            EXPECT_EQ(rig.filter->getRingIndex(), index);
            EXPECT_TRUE(test::sameMat(matOf(*again), decoded[frames.size() - static_cast<std::size_t>(numBuffers)]));
        }
    }

    // numBuffers below 2, and one whose ring of one more buffer cannot be counted, are refused;
    // a rebuilt ring restarts at 0.
    std::vector<CPUBuffer> inputs;
    for (std::size_t t = 0; t < 4; ++t) inputs.push_back(jpegInput(frames[t == 0 ? 0 : t - 1], t + 1));
    JpegRig rig("JpegDecompressionFilter");
    rig.filter->setIsAsync(true);
    for (int refused : {1, std::numeric_limits<int>::max()}) {
        rig.filter->setNumBuffers(refused);
        EXPECT_EQ(rig.run(inputs[0]), nullptr);
        EXPECT_EQ(rig.last.code, make_error_code(errc::invalidParameter));
    }
    rig.filter->swap();
    EXPECT_EQ(rig.filter->getRingIndex(), 1);
    EXPECT_FALSE(rig.filter->allocateBuffers(4, 4, PixelType::u8c1));
    rig.filter->setNumBuffers(2);
    EXPECT_NE(rig.run(inputs[1]), nullptr);
    EXPECT_NE(rig.run(inputs[2]), nullptr);
    rig.filter->setNumBuffers(3);
    EXPECT_NE(rig.run(inputs[3]), nullptr);
    EXPECT_EQ(rig.filter->getRingIndex(), 1);
    rig.filter->reset();
    EXPECT_EQ(rig.filter->getRingIndex(), 0);
}

// A consumer thread reads the buffer an update delivered while the pipeline thread runs the next
// update: the ring must not write it before the update after that. With "takeLocalCopy" the
// caller may even overwrite its stream as soon as the update returns. (Also run once in a
// ThreadSanitizer build: no report may point into our code.)
TEST(CPUJpegDecompressionFilter, AReaderMayHoldTheDeliveredBufferThroughTheNextUpdate) {
    JpegStreamSeries const series(8, 64, 48, 300);
    auto const& frames = series.frames;
    auto const& decoded = series.decoded;
    cv::Mat const zeros = cv::Mat::zeros(decoded.front().size(), decoded.front().type());
    for (bool localCopy : {false, true}) {
        SCOPED_TRACE(localCopy ? "with a local copy" : "without a local copy");
        std::vector<CPUBuffer> inputs;
        for (std::size_t t = 0; t < frames.size(); ++t) inputs.push_back(jpegInput(frames[t], t + 1));
        JpegRig rig("JpegDecompressionFilter");
        rig.filter->setIsAsync(true);
        rig.filter->setTakeLocalCopy(localCopy);
        std::thread reader;
        bool readerSawTheDecode = false;
        for (std::size_t t = 0; t < frames.size(); ++t) {
            CPUBuffer const* out = rig.run(inputs[t]);
            if (localCopy) std::fill_n(inputs[t].getData(), inputs[t].width, std::uint8_t{0});
            if (reader.joinable()) {
                reader.join();
                EXPECT_TRUE(readerSawTheDecode) << "delivery " << t - 1;
            }
            ASSERT_NE(out, nullptr);
            cv::Mat const expected = t == 0 ? zeros : decoded[t - 1];
            reader = std::thread([out, expected, &readerSawTheDecode] {
                readerSawTheDecode = test::sameMat(matOf(*out), expected);
            });
        }
        EXPECT_TRUE(isSuccess(rig.filter->waitForFinish()));
        reader.join();
        EXPECT_TRUE(readerSawTheDecode);
    }
}

TEST(CPUJpegDecompressionFilter, ParameterTableAndRefusedSettings) {
    JpegRig rig("JpegDecompressionFilter");
    auto& filter = *rig.filter;
    EXPECT_EQ(filter.getParameterCount(), 7);
    char const* names[] = {"colorSpace", "colorTransforms", "dctMethod", "ditherMode", "isAsync", "numBuffers",
                           "takeLocalCopy"};
    int const defaults[] = {3, 0, 0, 0, 0, 2, 0};
    for (int i = 0; i < 7; ++i) {
        Parameter p;
        filter.getParameter(i, p);
        EXPECT_EQ(p.getName(), std::string(names[i]));
        EXPECT_EQ(p.getAsInteger(), defaults[i]);
    }
    Parameter isAsync;
    filter.getParameter("isAsync", isAsync);
    EXPECT_EQ(isAsync.getType(), Parameter::TYPE_BOOLEAN);
    EXPECT_EQ(testing::thrownMessage<std::out_of_range>([&] {
                  Parameter p;
                  filter.getParameter(7, p);
              }),
              "Parameter index is out of range, must be within: [0, 7)");
    EXPECT_EQ(testing::thrownMessage<std::invalid_argument>([&] { filter.setParameter(Parameter("nope", 1)); }),
              "Unsupported parameter name: nope");
    EXPECT_EQ(std::string(filter.getDescription()), "A CPU filter that will decompress a jpeg source");

    // Setting a value it already has does not make the filter dirty.
    auto const bytes = jpegFixture(16, 16, 3, 2);
    CPUBuffer const input = jpegInput(bytes, 1);
    ASSERT_NE(rig.run(input), nullptr);
    filter.setParameter(Parameter::fromEnum("dctMethod", static_cast<J_DCT_METHOD>(0)));
    EXPECT_FALSE(filter.isDirty());
    filter.setDCTMethod(1);
    EXPECT_TRUE(filter.isDirty());

    // Settings libjpeg-turbo cannot honour, and its own layouts (8 to 16: BGR and the like,
    // RGB565 in two bytes a pixel), which an image buffer of 1, 3 or 4 bytes does not carry.
    for (auto const& [colorSpace, transform] :
         {std::pair{6, 0}, std::pair{7, 0}, std::pair{3, 1}, std::pair{8, 0}, std::pair{12, 0}, std::pair{16, 0}}) {
        SCOPED_TRACE(colorSpace);
        JpegRig refused("JpegDecompressionFilter");
        refused.filter->setColorSpace(colorSpace);
        refused.filter->setColorTransform(transform);
        EXPECT_EQ(refused.run(input), nullptr);
        EXPECT_EQ(refused.last.code, make_error_code(errc::invalidParameter));
    }
    // A u16c1 input.
    EXPECT_EQ(rig.run(test::bufferOf(cv::Mat(2, 2, CV_16UC1, cv::Scalar(1)), 9)), nullptr);
    EXPECT_EQ(rig.last.code, make_error_code(errc::invalidInput));

    int width = 0, height = 0;
    EXPECT_TRUE(CPUJpegDecompressionFilter::getImageDimension(bytes.data(), bytes.size(), width, height));
    EXPECT_EQ(width, 16);
    EXPECT_EQ(height, 16);
    std::uint8_t const shortStream[] = {0xFF};
    EXPECT_FALSE(CPUJpegDecompressionFilter::getImageDimension(shortStream, 1, width, height));
}

}  // namespace
}  // namespace quarn::filterChain
