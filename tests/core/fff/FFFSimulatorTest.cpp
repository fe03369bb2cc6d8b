/*
 * Drives FFFSimulator through create, updateNextFrame and exchangeFrame and checks the raw bytes
 * of the frames it yields. The helpers copy a frame, follow the offsets in its index to the
 * infrared and visual records, and return rows that the tests compare with values computed by
 * hand. Both moving patterns depend on how many updates have run, so the number and order of
 * updateNextFrame calls in a test decide which rows are expected. Frames also carry a wall-clock
 * time stamp, which has to be cleared before two simulators are compared.
 */
#include "core/fff/FFFSimulator.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "core/utilities/DateTime.h"
#include "legacy/systemimage/BasicImageDataRecord.h"
#include "tests/core/fff/FffTestSupport.h"

namespace {

using quarn::fff::FFFSimulator;
using ffftest::Bytes;
using ffftest::Record;

// Returns an independent copy, so a frame kept from before an update or a refused create can still
// be compared afterwards.
ffftest::Bytes frameOf(FFFSimulator const& simulator) {
    const auto data = simulator.getFFFData();
    return Bytes(data.begin(), data.end());
}

// Infrared counts of one row of the frame's infrared record.
std::vector<std::uint16_t> irRow(Bytes const& frame, int width, int row) {
    // The infrared record is the second index entry: 64 header bytes, one 32-byte entry, then the
    // offset field 12 bytes into the entry. The pixels follow the record's own 32-byte geometric
    // header.
    std::uint32_t irOffset = 0;
    std::memcpy(&irOffset, frame.data() + 64 + 32 + 12, 4);
    std::vector<std::uint16_t> counts(width);
    std::memcpy(counts.data(), frame.data() + irOffset + 32 + std::size_t(row) * width * 2, width * 2);
    return counts;
}

// The first pixel can stand for its row because the infrared pattern varies only from row to row;
// the 320x240 test checks this on row 7.
std::uint16_t irPixel(Bytes const& frame, int width, int row) { return irRow(frame, width, row).front(); }

// The visual record's first row, and whether every row equals it.
Bytes visualRow(Bytes const& frame, int width, int height) {
    // The visual record is the third index entry, hence two 32-byte entries are skipped after the
    // header.
    std::uint32_t offset = 0;
    std::memcpy(&offset, frame.data() + 64 + 64 + 12, 4);
    const std::size_t rowBytes = std::size_t(width) * 3;
    Bytes first(frame.begin() + offset + 32, frame.begin() + offset + 32 + rowBytes);
    for (int y = 1; y < height; ++y) {
        // An empty result means that some row differs from the first. As the expected lines are
        // not empty, comparing against them also checks that all rows agree.
        if (!std::equal(first.begin(), first.end(), frame.begin() + offset + 32 + y * rowBytes)) return {};
    }
    return first;
}

// Moves the first pixels to the end of the line, 3 bytes each, so byte triples stay whole. The
// count must not exceed the line's width.
Bytes rotatedLeft(Bytes line, int pixels) {
    std::rotate(line.begin(), line.begin() + pixels * 3, line.end());
    return line;
}

TEST(FFFSimulator, Frame320x240HasTheLayoutRampAndBandOfTheTemplate) {
    FFFSimulator simulator;
    ASSERT_TRUE(simulator.create(320, 240));
    Bytes frame = frameOf(simulator);
    // 2700 is the 64-byte header, three 32-byte index entries, the 2476-byte basic data and two
    // 32-byte geometric headers. Each pixel adds 5 bytes, 2 infrared and 3 visual, giving 386700
    // in total.
    ASSERT_EQ(frame.size(), 2700u + 5u * 320 * 240);
    EXPECT_EQ(irPixel(frame, 320, 100), 0) << "the infrared pixels wait for the first update";

    const std::vector<ffftest::Layout> layouts = ffftest::checkLayouts({frame});
    ASSERT_EQ(layouts.size(), 1u);
    EXPECT_TRUE(layouts[0].errors.empty()) << layouts[0].errors.front();
    EXPECT_EQ(layouts[0].order, "little");
    EXPECT_EQ(layouts[0].indexCount, 3u);
    EXPECT_EQ(layouts[0].nextId, 3u);
    ASSERT_EQ(layouts[0].records.size(), 3u);
    // Each record starts where the one before ends: 64 + 3 * 32 = 160, then 160 + 2476 = 2636,
    // then 2636 + 32 + 320 * 240 * 2 = 156268.
    const unsigned offsets[] = {160, 2636, 156268};
    const unsigned tags[] = {0x20, 0x01, 0x0E};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(layouts[0].records[i].offset, offsets[i]);
        EXPECT_EQ(layouts[0].records[i].tag, tags[i]);
        EXPECT_EQ(layouts[0].records[i].subtag, 0u);
        EXPECT_EQ(layouts[0].records[i].revision, i == 0 ? 116u : 101u);
    }
    // The origin text starts after the 4-byte file id and is read up to its terminating zero.
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(frame.data()) + 4), "SIM_SOURCE_K4");

    // The ramp, and the band's 24 rows stepping by 51 once they have slid in (k = 24).
    simulator.updateNextFrame();
    frame = frameOf(simulator);
    // The ramp step is 1224 / 240 cut to 5, so row 239 holds 18404 + 1195 = 19599. On this first
    // update (k = 0) the band is still outside the frame.
    for (int row : {0, 1, 120, 239}) EXPECT_EQ(irPixel(frame, 320, row), 18404 + 5 * row) << "row " << row;
    const std::vector<std::uint16_t> row7 = irRow(frame, 320, 7);
    EXPECT_TRUE(std::all_of(row7.begin(), row7.end(), [&](std::uint16_t v) { return v == row7.front(); }));
    for (int i = 1; i < 25; ++i) simulator.updateNextFrame();
    frame = frameOf(simulator);
    // The band has 240 / 10 = 24 rows and spreads the same 1224 counts over them, 51 a row. Row 23
    // therefore holds 18404 + 1173, where the ramp alone would give 18404 + 115.
    for (int row : {0, 23}) EXPECT_EQ(irPixel(frame, 320, row), 18404 + 51 * row) << "band row " << row;
    EXPECT_EQ(irPixel(frame, 320, 24), 18404 + 5 * 24);

    // What the reader finds: the template's basic data stamped with this frame's time.
    const std::vector<Record> records = ffftest::readBack(frame);
    ASSERT_EQ(records.size(), 3u);
    BASIC_IMAGE_DATA_T basic{};
    ASSERT_EQ(records[0].bytes.size(), sizeof basic);
    std::memcpy(&basic, records[0].bytes.data(), sizeof basic);
    EXPECT_EQ(basic.GeometricInfo.imageWidth, 320);
    EXPECT_EQ(basic.GeometricInfo.lastValidY, 239);
    EXPECT_EQ(basic.GeometricInfo.detectorID, 12);
    EXPECT_EQ(basic.CalibParameters.R, 15922.948f);
    EXPECT_EQ(basic.PresentParameters.level, 19016);
    EXPECT_EQ(basic.DistrData.imageFreq, 60);
    EXPECT_EQ(std::string(basic.ExtendedImageInfo.tempSensor[1].name), "TSShutter");
    EXPECT_EQ(basic.ImageInfo.timeZoneBias, -quarn::timezone::getCurrentTimezoneOffset().count());
    // The stamp comes from the running clock, so a few seconds of difference are accepted.
    EXPECT_NEAR(double(basic.ImageInfo.imageTime), double(std::time(nullptr)), 5.0);
    EXPECT_EQ(Bytes(records[1].bytes.begin(), records[1].bytes.begin() + 32),
              Bytes(records[0].bytes.begin(), records[0].bytes.begin() + 32))
        << "the infrared record starts with the basic data's geometric header";
    EXPECT_EQ(records[2].bytes[0], 3) << "the visual geometric header has pixelSize 3";
}

// At step k, band row b lies on frame row k - d + b, with d the band's height, and rows outside
// the frame are dropped. With h = 20 and d = 2 the cycle lasts h + d = 22 updates, k = 0 to 21.
TEST(FFFSimulator, BandEntersAtTheTopSlidesDownAndStartsAgain) {
    constexpr int w = 3, h = 20;  // a band of 2 rows
    FFFSimulator simulator;
    simulator.create(w, h);
    // Integer division gives a ramp step of 61 and a band step of 612, so the two patterns are
    // easy to tell apart in a failing row.
    const int base = 18404, step = 1224 / h, bandStep = 1224 / 2;
    auto rows = [&] {
        const Bytes frame = frameOf(simulator);
        std::vector<int> values;
        for (int row = 0; row < h; ++row) values.push_back(irPixel(frame, w, row) - base);
        return values;
    };
    // Builds the plain ramp first and then overwrites the listed rows; each pair is a frame row
    // and the band row shown there.
    auto ramp = [&](std::vector<std::pair<int, int>> band) {
        std::vector<int> values;
        for (int row = 0; row < h; ++row) values.push_back(step * row);
        for (auto [row, bandRow] : band) values[row] = bandStep * bandRow;
        return values;
    };
    const std::vector<std::vector<std::pair<int, int>>> expected = {
        {},                          // k = 0
        {{0, 1}},                    // k = 1: the band's last row at the top
        {{0, 0}, {1, 1}},            // k = 2
        {{1, 0}, {2, 1}},            // k = 3
    };
    for (std::size_t k = 0; k < expected.size(); ++k) {
        simulator.updateNextFrame();
        EXPECT_EQ(rows(), ramp(expected[k])) << "k = " << k;
    }
    // Four updates have run (k = 0 to 3). These sixteen reach k = 19, so that the next one is k =
    // h.
    for (int k = 4; k < h; ++k) simulator.updateNextFrame();
    simulator.updateNextFrame();  // k = h: the whole band at the bottom
    EXPECT_EQ(rows(), ramp({{h - 2, 0}, {h - 1, 1}}));
    simulator.updateNextFrame();  // k = h + d - 1: the band's first row leaving
    EXPECT_EQ(rows(), ramp({{h - 1, 0}}));
    simulator.updateNextFrame();  // k = 0
    EXPECT_EQ(rows(), ramp({}));
    simulator.updateNextFrame();  // k = 1
    EXPECT_EQ(rows(), ramp({{0, 1}}));
}

// With 5 rows the band height 5 / 10 is 0, so each update must draw the plain ramp, with a step of
// 1224 / 5 = 244.
TEST(FFFSimulator, SmallFramesHaveNoBandAndBadSizesAreRefusedBeforeAnythingChanges) {
    FFFSimulator simulator;
    simulator.create(4, 5);
    for (int i = 0; i < 12; ++i) {
        simulator.updateNextFrame();
        const Bytes frame = frameOf(simulator);
        for (int row = 0; row < 5; ++row) ASSERT_EQ(irPixel(frame, 4, row), 18404 + 244 * row);
    }
    // Kept to show that the refused create calls below leave the existing frame byte for byte as
    // it was, time stamp included.
    const Bytes before = frameOf(simulator);
    try {
        simulator.create(0, 10);
        ADD_FAILURE() << "no exception";
    } catch (std::logic_error const& error) {
        EXPECT_STREQ(error.what(), "width and height must be above 0");
    }
    EXPECT_THROW(simulator.create(10, -1), std::logic_error);
    // 65536 is one more than a 16-bit dimension field can hold.
    EXPECT_THROW(simulator.create(65536, 1), std::invalid_argument);
    EXPECT_EQ(frameOf(simulator), before);

    // Updating before any create is allowed and leaves the frame empty.
    FFFSimulator idle;
    idle.updateNextFrame();
    EXPECT_EQ(idle.getFFFData().size(), 0u);
}

TEST(FFFSimulator, VisualRowsScrollOnePixelEveryFifthFrame) {
    // The scroll position adds 0.2 in single precision per frame; at this width the sum passes
    // the width on frame width x 5 and starts again.
    constexpr int w = 320, h = 3;
    FFFSimulator simulator;
    simulator.create(w, h);
    const Bytes line = FFFSimulator::createRainbowLine(w);
    EXPECT_EQ(visualRow(frameOf(simulator), w, h), line);
    for (int i = 0; i < 4; ++i) simulator.updateNextFrame();
    EXPECT_EQ(visualRow(frameOf(simulator), w, h), line);
    simulator.updateNextFrame();
    EXPECT_EQ(visualRow(frameOf(simulator), w, h), rotatedLeft(line, 1));
    // Five updates have run; this loop brings the total to 5 * 320 - 1 = 1599, the last one before
    // the scroll starts again. The position is then just under 320 and its whole part, 319, is the
    // shift.
    for (int i = 5; i < 5 * w - 1; ++i) simulator.updateNextFrame();
    EXPECT_EQ(visualRow(frameOf(simulator), w, h), rotatedLeft(line, w - 1));
    simulator.updateNextFrame();
    EXPECT_EQ(visualRow(frameOf(simulator), w, h), line) << "back to the start after width x 5 frames";

    // A smaller frame keeps the scroll position without rotating past its own width.
    for (int i = 0; i < 5 * 3; ++i) simulator.updateNextFrame();
    // The scroll position is about 3 here, beyond the new width of 2, so using it unreduced would
    // read past the 6-byte row.
    simulator.create(2, 2);
    for (int i = 0; i < 10; ++i) simulator.updateNextFrame();
    EXPECT_FALSE(visualRow(frameOf(simulator), 2, 2).empty());
}

// The frame with its time stamp (seconds and milliseconds of the basic data) cleared.
Bytes withoutTime(Bytes frame) {
    // The basic data is the first record, and with three index entries it starts at 64 + 3 * 32 =
    // 160.
    const std::size_t info = 160 + offsetof(BASIC_IMAGE_DATA_T, ImageInfo);
    std::memset(frame.data() + info + offsetof(IMAGEINFO_T, imageTime), 0, 4);
    std::memset(frame.data() + info + offsetof(IMAGEINFO_T, imageMilliTime), 0, 4);
    return frame;
}

// Frames taken by exchange, whatever storage the simulator gets back (none, too small, too
// large, an earlier frame), are those of a simulator whose frames are only read: the band, the
// visual scroll (also across a create, which keeps the scroll position but draws unscrolled
// rows) and the fixed parts.
TEST(FFFSimulator, ExchangedFramesAreTheFramesOfAnUntouchedSimulator) {
    FFFSimulator reference;
    FFFSimulator exchanged;
    ASSERT_TRUE(reference.create(320, 240));
    ASSERT_TRUE(exchanged.create(320, 240));
    // Empty, too small and too large storage for a 386700-byte frame. From the fourth round on,
    // each slot hands back the frame it received three rounds earlier, so stale pixels would show
    // up as a difference.
    std::vector<Bytes> storage = {{}, Bytes(100, 0xAB), Bytes(500000, 0xCD)};
    for (int frame = 0; frame < 24; ++frame) {
        SCOPED_TRACE(frame);
        // Eleven updates have moved the scroll by two whole pixels by now, so this create happens
        // while the visual rows are shifted.
        if (frame == 11) {
            ASSERT_TRUE(reference.create(320, 240));
            ASSERT_TRUE(exchanged.create(320, 240));
        }
        reference.updateNextFrame();
        exchanged.updateNextFrame();
        Bytes& handedOver = storage[std::size_t(frame) % storage.size()];
        exchanged.exchangeFrame(handedOver);
        EXPECT_EQ(exchanged.getFFFData().size(), 0u) << "no frame until the next update";
        ASSERT_EQ(handedOver.size(), frameOf(reference).size());
        EXPECT_TRUE(withoutTime(handedOver) == withoutTime(frameOf(reference)));
    }
}

TEST(FFFSimulator, RainbowLineRunsRedGreenBlue) {
    // One pixel per segment: pure red, green and blue as luma and two colour differences. Red's
    // last value would be (128 * 255 + 32896) / 256 = 256 and is limited to 255; the same holds
    // for blue's middle value.
    EXPECT_EQ(FFFSimulator::createRainbowLine(3), (Bytes{77, 85, 255, 149, 43, 21, 29, 255, 107}));
    const Bytes six = FFFSimulator::createRainbowLine(6);
    ASSERT_EQ(six.size(), 18u);
    EXPECT_EQ(Bytes(six.begin(), six.begin() + 3), (Bytes{77, 85, 255}));
    // Pixel 1 of the first segment of 2: t = 127, (128, 127, 0).
    EXPECT_EQ(Bytes(six.begin() + 3, six.begin() + 6),
              (Bytes{(77 * 128 + 150 * 127 + 128) / 256, (-43 * 128 - 85 * 127 + 32896) / 256,
                     (128 * 128 - 107 * 127 + 32896) / 256}));
    // A third of width 1 is 0, so the first two segments are empty and the last one takes the
    // remaining pixel, starting at blue.
    EXPECT_EQ(FFFSimulator::createRainbowLine(1), (Bytes{29, 255, 107})) << "only the blue-to-red segment";
    EXPECT_EQ(FFFSimulator::createRainbowLine(2).size(), 6u);
    EXPECT_TRUE(FFFSimulator::createRainbowLine(0).empty());
}

}  // namespace
