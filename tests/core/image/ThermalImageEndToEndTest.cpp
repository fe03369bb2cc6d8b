// A 640 x 480 image holding what a file can hold (known counts, object parameters, a spot, a
// box, an isotherm, a palette and fusion data with a visual image), written by the project's
// own writers as FFF and as radiometric JPEG and opened again from a path, from bytes and from
// a stream: the temperatures against the independent conversion oracle, the measurements
// against the store, the other parts as they were set; and saving keeps every FFF record
// byte for byte.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/CPUBufferView.h"
#include "core/formats/alpha/Format_Alpha.h"
#include "core/formats/alpha/systemimage.h"
#include "core/image/ThermalImage.h"
#include "core/image/ThermalImageFile.h"
#include "core/image/fusion/Fusion.h"
#include "core/image/isotherms/Isotherms.h"
#include "core/image/measurements/Measurements.h"
#include "core/image/palettes/PaletteManager.h"
#include "legacy/fileformats/CImageBuffer.h"
#include "legacy/fileformats/FffTags.h"
#include "legacy/systemimage/CGpsData.h"
#include "tests/core/image/ConversionOracleTable.h"
#include "tests/core/image/ImageTestSupport.h"
#include "tests/legacy/systemimage/SystemImageTestSupport.h"
#include "tests/support/ScratchDirectory.h"

namespace quarn::image {
namespace {

constexpr int kSceneWidth = 640;
constexpr int kSceneHeight = 480;
constexpr Point kSceneSpot{100, 80};
constexpr Rectangle kSceneBox{200, 150, 64, 48};

// The scene: pixel i holds the oracle's count i modulo the oracle's list.
struct FullScene {
    FullScene() : oracle(imagetest::readOracleConfig("imageParameters")) {
        image.create(Size{kSceneWidth, kSceneHeight}, Size{kSceneWidth, kSceneHeight});
        imagetest::Counts counts(static_cast<std::size_t>(kSceneWidth) * kSceneHeight);
        for (std::size_t i = 0; i < counts.size(); ++i) counts[i] = static_cast<std::uint16_t>(oracleAt(i).count);
        imagetest::writeCounts(image, counts, kSceneWidth, kSceneHeight);
        image.setTemperatureUnit(TemperatureUnit::kelvin);
        imagetest::setOracleParameters(image, oracle);

        image.getMeasurements()->addSpot(kSceneSpot);
        image.getMeasurements()->addRectangle(kSceneBox, true, true);
        image.getIsotherms()->set(isotherm(), isotherms::ColorFill{isotherms::fillModes::BlendingMode::solid,
                                                                   isotherms::PresetColor::red});
        image.setPalette(palettes::PaletteManager::getRainbow());

        // A smooth picture, which a JPEG file keeps within its coding error.
        visual.resize(static_cast<std::size_t>(kSceneWidth) * kSceneHeight * 3);
        for (int y = 0; y < kSceneHeight; ++y) {
            for (int x = 0; x < kSceneWidth; ++x) {
                std::uint8_t* p = &visual[(static_cast<std::size_t>(y) * kSceneWidth + x) * 3];
                p[0] = static_cast<std::uint8_t>(30 + x / 4 + y / 8);
                p[1] = static_cast<std::uint8_t>(90 + y / 4);
                p[2] = static_cast<std::uint8_t>(200 - x / 5);
            }
        }
        fusion::Fusion& fusion = *image.getFusion();
        fusion.setVisualData(filterChain::CPUBufferView(visual.data(), kSceneWidth * 3, kSceneWidth, kSceneHeight,
                                                        filterChain::PixelType::u8c3));
        fusion.setBlending({0.4, fusion::ColorMode::color});
        fusion.setFusionMode(fusion::FusionMode::blending);
    }

    imagetest::OracleCount const& oracleAt(std::size_t pixel) const { return oracle.counts[pixel % oracle.counts.size()]; }

    // Inside the range the oracle's calibration can measure (about 223 K to 246.6 K).
    static isotherms::Condition isotherm() {
        return isotherms::isothermTypes::Above{ThermalValue(240.0, TemperatureUnit::kelvin)};
    }

    imagetest::OracleConfig const oracle;
    ThermalImage image;
    std::vector<std::uint8_t> visual;
};

// The loaded image shows the scene: every temperature within 1e-9 relative of the oracle in
// Kelvin, the temperature image the same values in single precision, the measurements the
// values of their pixels, and the isotherm, palette, fusion settings and visual image as set.
void expectScene(ThermalImageFile& loaded, FullScene const& scene, FileFormat format) {
    ASSERT_EQ(loaded.getWidth(), kSceneWidth);
    ASSERT_EQ(loaded.getHeight(), kSceneHeight);
    loaded.setTemperatureUnit(TemperatureUnit::kelvin);
    std::vector<double> const values = loaded.getValues(Rectangle{0, 0, kSceneWidth, kSceneHeight});
    ASSERT_EQ(values.size(), static_cast<std::size_t>(kSceneWidth) * kSceneHeight);
    filterChain::CPUBuffer temperatures;
    loaded.getTemperatureImage(temperatures);
    ASSERT_EQ(temperatures.width, kSceneWidth);
    ASSERT_EQ(temperatures.height, kSceneHeight);
    std::size_t wrongValues = 0;
    std::size_t wrongTemperatures = 0;
    for (int y = 0; y < kSceneHeight; ++y) {
        auto const* row = reinterpret_cast<float const*>(std::as_const(temperatures).getData(0, y));
        for (int x = 0; x < kSceneWidth; ++x) {
            std::size_t const i = static_cast<std::size_t>(y) * kSceneWidth + x;
            double const expected = scene.oracleAt(i).kelvin;
            if (!(std::fabs(values[i] - expected) <= 1e-9 * std::fabs(expected))) ++wrongValues;
            if (row[x] != static_cast<float>(values[i])) ++wrongTemperatures;
        }
    }
    EXPECT_EQ(wrongValues, 0u);
    EXPECT_EQ(wrongTemperatures, 0u);
    for (Point const p : {Point{0, 0}, Point{639, 479}, Point{321, 7}}) {
        EXPECT_EQ(loaded.getValueAt(p).value, values[static_cast<std::size_t>(p.y) * kSceneWidth + p.x]);
    }

    auto const spots = loaded.getMeasurements()->getAllSpots();
    ASSERT_EQ(spots.size(), 1u);
    EXPECT_EQ(spots[0]->getPosition(), kSceneSpot);
    EXPECT_EQ(spots[0]->getValue().value, loaded.getValueAt(kSceneSpot).value);
    auto const boxes = loaded.getMeasurements()->getAllRectangles();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0]->getMinValue().value, loaded.getValueAt(boxes[0]->getMinMarkerPosition()).value);
    EXPECT_EQ(boxes[0]->getMaxValue().value, loaded.getValueAt(boxes[0]->getMaxMarkerPosition()).value);
    EXPECT_LT(boxes[0]->getMinValue().value, boxes[0]->getMaxValue().value);

    EXPECT_TRUE(loaded.getIsotherms()->get(FullScene::isotherm()));
    EXPECT_EQ(loaded.getPalette().name, palettes::PaletteManager::getRainbow().name);
    fusion::Fusion const& fusion = *loaded.getFusion();
    EXPECT_EQ(fusion.getCurrentFusionMode(), fusion::FusionMode::blending);
    EXPECT_FLOAT_EQ(static_cast<float>(fusion.getBlending().level), 0.4f);  // stored in single precision
    ASSERT_EQ(fusion.getVisualWidth(), kSceneWidth);
    ASSERT_EQ(fusion.getVisualHeight(), kSceneHeight);
    filterChain::CPUBufferView const shown = fusion.getVisualData();
    std::vector<std::uint8_t> read;
    for (int y = 0; y < kSceneHeight; ++y) read.insert(read.end(), shown.getData(0, y), shown.getData(0, y) + kSceneWidth * 3);
    // An FFF file keeps the visual image exactly, a JPEG file within its coding error.
    if (format == FileFormat::fff) {
        EXPECT_TRUE(read == scene.visual);
    } else {
        EXPECT_GT(imagetest::psnr(read, scene.visual), 30.0);
    }
}

TEST(ThermalImageEndToEnd, FilesOfEitherKindOpenFromAPathBytesAndAStreamWithEverythingTheyHold) {
    FullScene const scene;
    ASSERT_GT(scene.oracle.counts.size(), 8u);
    testing::ScratchDirectory folder;
    for (FileFormat format : {FileFormat::fff, FileFormat::jpeg}) {
        std::string const path = folder / (format == FileFormat::fff ? "scene.fff" : "scene.jpg");
        SCOPED_TRACE(path);
        scene.image.saveAs(path, format);
        std::ifstream in(path, std::ios::binary);
        std::vector<std::uint8_t> const bytes{std::istreambuf_iterator<char>(in), {}};
        {
            SCOPED_TRACE("path");
            ThermalImageFile fromPath(path);
            expectScene(fromPath, scene, format);
        }
        {
            SCOPED_TRACE("bytes");
            ThermalImageFile fromBytes(quarn::span<std::uint8_t const>(bytes.data(), bytes.size()));
            expectScene(fromBytes, scene, format);
        }
        {
            SCOPED_TRACE("stream");
            std::istringstream stream(std::string(bytes.begin(), bytes.end()));
            ThermalImageFile fromStream(stream);
            expectScene(fromStream, scene, format);
        }
    }
}

// The FFF records of a file's image buffer by (tag, subtag, occurrence), with their bytes.
using FffRecords = std::map<std::pair<std::pair<std::uint32_t, unsigned>, int>, std::vector<unsigned char>>;

FffRecords fffRecordsOf(ThermalImageFile file) {
    auto& format = dynamic_cast<formats::alpha::Format_Alpha&>(file.getFormat());
    VREX::CImageBuffer const& buffer = format.getSysImg().getImageBuffer();
    FffRecords records;
    std::map<std::pair<std::uint32_t, unsigned>, int> seen;
    for (unsigned index = 0; index < buffer.GetNumParts(); ++index) {
        if (buffer.GetPartType(index) != VREX::CImageBuffer::PART_FFF) continue;
        VREX::CResourceValue* value = nullptr;
        if (buffer.GetPartValue(index, &value) != 0 || value == nullptr) {
            ADD_FAILURE() << "record " << index << " has no value";
            continue;
        }
        std::pair<std::uint32_t, unsigned> const key{buffer.GetPartTag(index), buffer.GetPartSubtag(index)};
        records[{key, seen[key]++}] = sitest::bytesOf(*value);
    }
    return records;
}

void expectSameFffRecords(FffRecords const& before, FffRecords const& after) {
    ASSERT_GE(before.size(), 6u);  // IR and visual pixels, basic data, measurements, palette, fusion
    for (auto const& [key, bytes] : before) {
        SCOPED_TRACE(::testing::Message() << "tag " << key.first.first << " subtag " << key.first.second);
        auto const found = after.find(key);
        ASSERT_NE(found, after.end());
        EXPECT_TRUE(found->second == bytes);
    }
    EXPECT_EQ(after.size(), before.size());
}

// The records without those of one tag.
FffRecords withoutTag(FffRecords records, std::uint32_t tag) {
    for (auto it = records.begin(); it != records.end();) {
        it = it->first.first.first == tag ? records.erase(it) : std::next(it);
    }
    return records;
}

// The records without the visual pixels, which a JPEG file codes with loss (checked within the
// coding error above).
FffRecords withoutVisualPixels(FffRecords records) {
    return withoutTag(std::move(records), FFF_TAG_VISUAL_PIXELS);
}

// The image saved as FFF and as JPEG gives the same FFF records byte for byte, and a file of
// either kind reopened and saved again in its own format gives them once more, but for the GPS
// record of a JPEG file: a record without a position takes the GPS block of the file's EXIF
// record when the file opens, and that block holds no position either. The rendered picture is
// no FFF record: it is a JPEG file's main image, which FFF files do not carry.
TEST(ThermalImageEndToEnd, SavingKeepsEveryFffRecordByteForByte) {
    FullScene const scene;
    testing::ScratchDirectory folder;
    scene.image.saveAs(folder / "first.fff", FileFormat::fff);
    scene.image.saveAs(folder / "first.jpg", FileFormat::jpeg);
    FffRecords const saved = fffRecordsOf(ThermalImageFile(folder / "first.fff"));
    ASSERT_TRUE(std::any_of(saved.begin(), saved.end(),
                            [](auto const& record) { return record.first.first.first == FFF_TAG_GPS; }));
    {
        SCOPED_TRACE("JPEG");
        expectSameFffRecords(withoutVisualPixels(saved),
                             withoutVisualPixels(fffRecordsOf(ThermalImageFile(folder / "first.jpg"))));
    }
    {
        SCOPED_TRACE("FFF saved again");
        ThermalImageFile reopened(folder / "first.fff");
        reopened.saveAs(folder / "second.fff", FileFormat::fff);
        expectSameFffRecords(saved, fffRecordsOf(ThermalImageFile(folder / "second.fff")));
    }
    {
        SCOPED_TRACE("JPEG saved again");
        ThermalImageFile reopened(folder / "first.jpg");
        reopened.saveAs(folder / "second.jpg", FileFormat::jpeg);
        FffRecords const again = fffRecordsOf(ThermalImageFile(folder / "second.jpg"));
        expectSameFffRecords(withoutTag(withoutVisualPixels(saved), FFF_TAG_GPS),
                             withoutTag(withoutVisualPixels(again), FFF_TAG_GPS));
        auto const gpsRecord = std::find_if(again.begin(), again.end(),
                                            [](auto const& record) { return record.first.first.first == FFF_TAG_GPS; });
        ASSERT_NE(gpsRecord, again.end());
        GPS_DATA_T gps{};
        ASSERT_GE(gpsRecord->second.size(), sizeof gps);
        std::memcpy(&gps, gpsRecord->second.data(), sizeof gps);
        EXPECT_EQ(gps.dataValid, 0u);
        EXPECT_EQ(gps.latitude, 0.0);  // the saved record's unknown -1 became the block's 0
        EXPECT_EQ(gps.longitude, 0.0);
        EXPECT_STREQ(gps.mapDatum, "");  // "WGS84" became the block's empty datum
    }
}

}  // namespace
}  // namespace quarn::image
