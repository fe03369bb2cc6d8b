// Settings objects and shapes taken before an in-place change of the frame read the current
// frame afterwards (the frame rebuilds its parts on every such change; ASan would see a stale
// part).

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "core/formats/Format.h"
#include "core/formats/Fusiondata.h"
#include "core/formats/Pixeldata.h"
#include "core/image/ImageParameters.h"
#include "core/image/ImageProcessing.h"
#include "core/image/Scale.h"
#include "core/image/ThermalImage.h"
#include "core/image/fusion/Fusion.h"
#include "core/image/isotherms/Isotherms.h"
#include "core/image/measurements/Measurements.h"
#include "core/image/palettes/PaletteManager.h"
#include "core/image/playback/ThermalSequencePlayer.h"
#include "tests/core/filterchain/TestFilters.h"
#include "tests/core/formats/FormatsTestSupport.h"
#include "tests/core/image/ImageTestSupport.h"
#include "tests/support/GrainliftBurst.h"
#include "tests/support/ThrownMessage.h"

namespace quarn::image {
namespace {

// Everything the tests hold across a change, taken once from the image.
struct HeldObjects {
    // The members are initialised in the order of their declaration, and spot is found through
    // measurements, so measurements has to stay declared before it. An existing first spot is
    // used; otherwise one is added at (2, 2), which changes the image.
    explicit HeldObjects(ThermalImage& image)
        : measurements(*image.getMeasurements()),
          spot(measurements.getAllSpots().empty() ? measurements.addSpot(2, 2) : *measurements.getAllSpots()[0]),
          isotherms(*image.getIsotherms()),
          scale(*image.getScale()),
          parameters(*image.getThermalParameters()),
          processing(*image.getImageProcessing()),
          palettes(*image.getPaletteManager()),
          fusion(image.getFusion()) {
        // Gives the image an isotherm, so that the later size check reads an object with content.
        isotherms.set(isotherms::isothermTypes::Dew{}, isotherms::Fill{});
    }

    // Every object reads the image's current frame.
    void expectCurrent(ThermalImage const& image) const {
        EXPECT_EQ(processing.width(), image.getWidth());
        EXPECT_EQ(processing.height(), image.getHeight());
        // Compares addresses, not contents, so even a stale buffer with equal counts would be
        // found.
        EXPECT_EQ(processing.getPixels(), image.getPixels());
        EXPECT_EQ(spot.getValue().value, image.getValueAt(spot.getPosition()).value);
        EXPECT_EQ(parameters.getEmissivity(), image.getBasicData()->getEmissivity());
        EXPECT_EQ(scale.getScaleMax().value, image.getBasicData()->getScaleMax().value);
        // There is no second value to compare with here; the call only has to reach the current
        // frame without throwing.
        EXPECT_NO_THROW(isotherms.size());
        EXPECT_EQ(palettes.getCurrentPalette().name, image.getPalette().name);
        // The image may have no fusion, either when the objects were taken or now, so both
        // pointers are tested first.
        if (fusion != nullptr && image.getFusion() != nullptr) {
            EXPECT_EQ(fusion->getVisualWidth(), image.getFusion()->getVisualWidth());
        }
    }

    // These refer to objects owned by the image and are never fetched again, which is the point of
    // the tests; the image has to outlive them.
    measurements::Measurements& measurements;
    measurements::MeasurementSpot& spot;
    isotherms::Isotherms& isotherms;
    Scale& scale;
    ImageParameters& parameters;
    imageProcessing::ImageProcessing& processing;
    palettes::PaletteManager& palettes;
    fusion::Fusion* fusion;
};

std::vector<std::uint16_t> pixelsOf(ThermalImage const& image) {
    std::vector<std::uint16_t> pixels;
    for (int y = 0; y < image.getHeight(); ++y) {
        // The stride counts bytes, so the row address is computed on a byte pointer. Copying row
        // by row leaves out any padding and makes frames with different strides comparable.
        auto const* row = reinterpret_cast<std::uint16_t const*>(reinterpret_cast<std::uint8_t const*>(image.getPixels()) +
                                                                 static_cast<std::ptrdiff_t>(y) * image.getStride());
        pixels.insert(pixels.end(), row, row + image.getWidth());
    }
    return pixels;
}

TEST(InPlaceChanges, InsertCalibrationRotationAndFlippingKeepTheSettingsObjectsCurrent) {
    ThermalImage image = imagetest::rampImage(32, 24, true);
    // The image was made with a visual part, so the fusion object is among those held.
    HeldObjects held(image);
    held.expectCurrent(image);

    // A frame of another size, loaded from memory, numbered as the successor of the current one.
    ThermalImage other = imagetest::rampImage(20, 10, true);
    // Gives the frame to be inserted a spot at (2, 2) as well, so the held spot has a counterpart
    // after the change.
    other.getMeasurements()->addSpot(2, 2);
    std::vector<char> const bytes = imagetest::saved(other, FileFormat::fff);
    filterChain::FrameId const before = image.getFrame().getFrameId();
    // The error code converts to false on success.
    ASSERT_FALSE(image.insert(formatstest::view(bytes)));
    EXPECT_EQ(image.getFrame().getFrameId().frameIndex, before.frameIndex + 1);
    EXPECT_GE(image.getFrame().getFrameId().timeStamp, before.timeStamp);
    EXPECT_EQ(image.getWidth(), 20);
    held.expectCurrent(image);

    std::string const calibration = ".calib.visual.fusion.le.magnQuote double 0.75\n";
    EXPECT_TRUE(image.loadCalibrationData({reinterpret_cast<std::uint8_t const*>(calibration.data()), calibration.size()}));
    held.expectCurrent(image);

    // Taken after the insert, so this is the 20 x 10 frame; a quarter turn swaps its sides to 10 x
    // 20.
    std::vector<std::uint16_t> const upright = pixelsOf(image);
    image.rotate(RotationAngle::quarterTurn);
    EXPECT_EQ(image.getWidth(), 10);
    EXPECT_EQ(image.getHeight(), 20);
    held.expectCurrent(image);
    // 90 and 270 degrees add up to a full turn, so every pixel must be back in its place.
    image.rotate(RotationAngle::threeQuarterTurn);
    EXPECT_EQ(pixelsOf(image), upright);

    // A half turn moves (x, y) to (19 - x, 9 - y), the same as mirroring both axes. The second
    // half turn restores the frame, so that flipping both ways can be compared with the first
    // result.
    image.rotate(RotationAngle::halfTurn);
    std::vector<std::uint16_t> const turned = pixelsOf(image);
    image.rotate(RotationAngle::halfTurn);
    image.flip(FlipType::both);
    EXPECT_EQ(pixelsOf(image), turned);
    image.flip(FlipType::leftRight);
    held.expectCurrent(image);
    // A value that names no mirroring leaves the frame as it is, its id and time stamp too.
    filterChain::FrameId const mirrored = image.getFrame().getFrameId();
    image.flip(static_cast<FlipType>(4));
    EXPECT_EQ(image.getFrame().getFrameId(), mirrored);
    // Unlike a flip, a rotation by an unknown value throws.
    EXPECT_EQ(testing::thrownMessage<std::invalid_argument>([&] { image.rotate(static_cast<RotationAngle>(4)); }),
              "Image can only be rotated 90, 180 or 270 degrees");
}

TEST(InPlaceChanges, GrainliftReplacesThePixelsOfABurstInPlace) {
    // One frame: there is nothing to fuse.
    ThermalImage single = imagetest::rampImage(16, 12);
    HeldObjects heldSingle(single);
    EXPECT_FALSE(single.containsGrainliftData());
    EXPECT_EQ(testing::thrownMessage<std::runtime_error>([&] { single.convertToGrainlift(); }),
              "[void quarn::image::ThermalImage::convertToGrainlift()]: Grainlift failed to create image");
    // The failed conversion must leave the image and the objects taken from it usable.
    heldSingle.expectCurrent(single);

    // A burst of five frames of a moving scene in one FFF image.
    constexpr int kWidth = 64;
    constexpr int kHeight = 48;
    // The scene has twice the side lengths of a frame, 128 x 96 against 64 x 48, the size the
    // fused image is expected to reach.
    cv::Mat const scene = testing::grainlift::makeScene(7, {2 * kWidth, 2 * kHeight});
    testing::grainlift::Burst const burst = testing::grainlift::makeBurst(scene, 5, 11);
    // Builds one pixel record: the geometry header, then the rows without gaps. Rows are fetched
    // one at a time because a cv::Mat may pad them.
    auto const irRecord = [](cv::Mat const& frame) {
        GEOMETRIC_INFO_T const geometry = formatstest::geometryOf(frame.cols, frame.rows, 2);
        formatstest::Bytes record = formatstest::bytesOf(&geometry, sizeof geometry);
        for (int y = 0; y < frame.rows; ++y) {
            formatstest::Bytes const row = formatstest::bytesOf(frame.ptr<std::uint16_t>(y), frame.cols * 2u);
            record.insert(record.end(), row.begin(), row.end());
        }
        return record;
    };
    BASIC_IMAGE_DATA_T const basic = formatstest::basicRecord(kWidth, kHeight);
    // The first frame and the basic data come first; the loop then appends the other four frames
    // under a different record type, which makes six records.
    std::vector<formatstest::FrameRecord> records = {{0x01, 2, 101, irRecord(burst.frames[0])},
                                                     {0x20, 1, 116, formatstest::bytesOf(&basic, sizeof basic)}};
    for (std::size_t i = 1; i < burst.frames.size(); ++i) records.push_back({0x15, 2, 101, irRecord(burst.frames[i])});
    formatstest::Bytes const file = formatstest::assemble(records);

    ThermalImage image;
    ASSERT_FALSE(image.getFormat().openBuffer(formatstest::view(file)));
    // Has to run before the objects are taken, since it rebuilds the image's settings objects for
    // the opened frame.
    image.initialize();
    HeldObjects held(image);
    ASSERT_TRUE(image.containsGrainliftData());
    image.convertToGrainlift();
    EXPECT_EQ(image.getWidth(), 2 * kWidth);
    EXPECT_EQ(image.getHeight(), 2 * kHeight);
    held.expectCurrent(image);
}

// A burst of two 16 x 12 frames, the second without pixels: the format's side of a burst
// frame it could not read. Counts the results handed back.
class BurstWithAFrameWithoutPixels final : public filterChain::test::FakeFormat {
public:
    class Frame final : public formats::Pixeldata {
    public:
        explicit Frame(std::uint16_t* pixels) : pixels_(pixels) {}
        int width() const override { return 16; }
        int height() const override { return 12; }
        // In bytes: 16 pixels of two bytes each.
        int stride() const override { return 32; }
        std::uint16_t* getPixeldata() override { return pixels_; }
        std::uint16_t const* getPixeldata() const override { return pixels_; }
        filterChain::FrameId getFrameId() const override { return {}; }
        std::error_code setPixelData(filterChain::CPUBufferView const&) override { return {}; }

    private:
        std::uint16_t* pixels_;
    };

    // Starts the burst over, so it can be walked again from its first frame.
    std::unique_ptr<formats::Pixeldata> sr_first() override {
        taken = 0;
        return sr_next();
    }
    std::unique_ptr<formats::Pixeldata> sr_next() override {
        // The second result is a frame object whose pixel pointer is null, while a null result
        // marks the end of the burst. The caller has to tell the two apart.
        switch (taken++) {
            case 0: return std::make_unique<Frame>(pixels.data());
            case 1: return std::make_unique<Frame>(nullptr);
            default: return nullptr;
        }
    }
    // Agrees with the two frames that sr_next hands out before it returns null.
    unsigned sr_getCount() override { return 2; }
    std::error_code sr_setPixels(filterChain::CPUBufferView const&, std::int32_t, std::int32_t, double,
                                 double) override {
        ++results;
        return {};
    }

    // The first frame points into this vector without owning it, so the format must outlive the
    // frames it hands out.
    std::vector<std::uint16_t> pixels = std::vector<std::uint16_t>(16 * 12, 20000);
    int taken = 0;
    int results = 0;
};

TEST(InPlaceChanges, GrainliftRefusesABurstFrameWithoutPixels) {
    auto owned = std::make_unique<BurstWithAFrameWithoutPixels>();
    // Taken before the move so the counter can still be read; it stays valid because the image now
    // owns the format.
    BurstWithAFrameWithoutPixels& format = *owned;
    ThermalImage image(std::move(owned));
    EXPECT_EQ(testing::thrownMessage<std::runtime_error>([&] { image.convertToGrainlift(); }),
              "[void quarn::image::ThermalImage::convertToGrainlift()]: Grainlift frame has no pixel data");
    // The refusal must come before any fused pixels are handed back to the format.
    EXPECT_EQ(format.results, 0);
}

TEST(InPlaceChanges, ASequenceStepKeepsTheSettingsObjectsCurrent) {
    ThermalImage first = imagetest::rampImage(16, 12);
    ThermalImage second = imagetest::rampImage(16, 12);
    // A flat 25000 sets the second frame apart from the first, whose ramp starts at 24000.
    imagetest::writeCounts(second, imagetest::Counts(16 * 12, 25000), 16, 12);
    first.getMeasurements()->addSpot(2, 2);
    second.getMeasurements()->addSpot(2, 2);
    std::vector<char> sequence = imagetest::saved(first, FileFormat::fff);
    std::vector<char> const next = imagetest::saved(second, FileFormat::fff);
    // Two saved FFF images placed back to back form a sequence of two frames.
    sequence.insert(sequence.end(), next.begin(), next.end());

    testing::ScratchDirectory folder;
    ThermalImage image;
    imagetest::openInto(image, sequence, folder / "sequence.fff");
    playback::ThermalSequencePlayer player(image.getFormat());
    ASSERT_EQ(player.count(), 2u);
    // Taken while the first frame is selected; both frames were saved with a spot at (2, 2), so
    // the spot has a counterpart after each step.
    HeldObjects held(image);
    double const firstValue = held.spot.getValue().value;
    // At either end a step returns false and the selection stays where it is.
    EXPECT_FALSE(player.previous());
    EXPECT_TRUE(player.next());
    EXPECT_EQ(player.getSelectedIndex(), 1u);
    EXPECT_FALSE(player.next());
    held.expectCurrent(image);
    EXPECT_EQ(image.getPixels()[0], 25000);
    EXPECT_NE(held.processing.getPixels()[0], static_cast<std::uint16_t>(firstValue));
    // Valid indexes are 0 and 1, so the count itself is the first one out of range.
    EXPECT_THROW(player.setSelectedIndex(player.count()), std::out_of_range);
    player.first();
    EXPECT_EQ(player.getSelectedIndex(), 0u);
    // Going back replaces the frame once more, and the same objects must follow that change too.
    held.expectCurrent(image);
}

}  // namespace
}  // namespace quarn::image
