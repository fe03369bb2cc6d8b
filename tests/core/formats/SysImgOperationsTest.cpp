// Operations on a loaded image: turning and flipping, the Grainlift result, empty images, the
// picture-in-picture area, fusion modes, temperatures, palettes, colours and display settings.

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "core/filterchain/CPUBufferView.h"
#include "core/formats/FormatError.h"
#include "core/formats/alpha/systemimage.h"
#include "core/image/palettes/Palette.h"
#include "legacy/fileformats/CImageBuffer.h"
#include "legacy/measure/CMBox.h"
#include "legacy/measure/CMCircle.h"
#include "legacy/measure/CMLine.h"
#include "legacy/measure/CMSpot.h"
#include "legacy/measure/CMeasureData.h"
#include "legacy/platform/ColorSpace.h"
#include "legacy/systemimage/CJPEGMetaData.h"
#include "legacy/systemimage/CPaletteData.h"
#include "legacy/systemimage/CUnknownData.h"
#include "tests/core/formats/FormatsTestSupport.h"
#include "tests/legacy/systemimage/ConversionOracleRecords.h"
#include "tests/legacy/systemimage/SystemImageTestSupport.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/ThrownMessage.h"

namespace quarn::formats::alpha {
namespace {

using filterChain::CPUBufferView;
using filterChain::PixelType;
using formatstest::Bytes;
using VREX::CImageBuffer;

using formatstest::kFrameWidth;
using formatstest::kFrameHeight;

using formatstest::view;

// Positions of one spot, box, circle and line in a form that can be set, read and compared as a
// unit.
struct Tools {
    int spotX, spotY;
    int boxX, boxY, boxW, boxH;
    int circleX, circleY, radius;
    int x1, y1, x2, y2;
    unsigned int cursor;

    // Comparing raw memory works because the fields are all int or unsigned int, which have the
    // same size, so there is no padding. A field of another size could bring in padding bytes with
    // arbitrary contents.
    bool operator==(Tools const& o) const { return std::memcmp(this, &o, sizeof o) == 0; }
};

CMeasureData& measure(SysImg& image) { return *image.getSystemImage().GetMeasureData(); }

// Switches on tool number 1 of each kind, moves it, and recalculates once after the last move so
// that the results belong to the new positions. The active flag is an output the getters require;
// its value is not used.
void placeTools(SysImg& image, Tools const& t) {
    bool active = false;
    CMSpot* spot = measure(image).GetMSpot(1, active);
    spot->SetActive(true);
    spot->SetPos(t.spotX, t.spotY);
    CMBox* box = measure(image).GetMBox(1, active);
    box->SetActive(true);
    box->SetPos(t.boxX, t.boxY, t.boxW, t.boxH);
    CMCircle* circle = measure(image).GetMCircle(1, active);
    circle->SetActive(true);
    circle->SetPos(t.circleX, t.circleY, t.radius);
    CMLine* line = measure(image).GetMLine(1, active);
    line->SetActive(true);
    line->SetPos(t.x1, t.y1, t.x2, t.y2, t.cursor);
    image.recalcMeasure();
}

// The counterpart of placeTools: it reads the same four tools, so toolsOf after placeTools gives
// the same values back as long as nothing moved or clamped them.
Tools toolsOf(SysImg& image) {
    Tools t{};
    bool active = false;
    measure(image).GetMSpot(1, active)->GetPos(t.spotX, t.spotY);
    measure(image).GetMBox(1, active)->GetPos(t.boxX, t.boxY, t.boxW, t.boxH);
    measure(image).GetMCircle(1, active)->GetPos(t.circleX, t.circleY, t.radius);
    measure(image).GetMLine(1, active)->GetPos(t.x1, t.y1, t.x2, t.y2, t.cursor);
    return t;
}

// Gives the raw bytes of a part of the image buffer, or an empty vector when the part is not
// there. Tests use the empty result to show that a part was dropped. The subtag is passed through
// to the lookup and may be left out.
Bytes bufferRecord(SysImg const& image, FFF_TAG_MAIN_T tag, std::uint16_t* subtag = nullptr) {
    VREX::CResourceValue* value = nullptr;
    if (image.getImageBuffer().GetPartValue(tag, &value, subtag) != 0 || value == nullptr) return {};
    std::vector<unsigned char> const bytes = sitest::bytesOf(*value);
    return Bytes(bytes.begin(), bytes.end());
}

// The values are uneven on purpose: x differs from y for the spot, and the box is 8 by 6, so a
// transform that mixes up the axes cannot pass unnoticed. The last number is the cursor of the
// line.
Tools const kTools{5, 6, 4, 4, 8, 6, 10, 10, 3, 1, 1, 9, 7, 2};

// Each operation is applied as often as it takes to get back to the start: four times for a
// quarter turn in either direction, twice for a half turn or a flip. Pixels, stored layers and
// tools must then all match the original.
TEST(SysImgTransform, FourQuarterTurnsOrTwoFlipsRestoreEveryLayerAndTool) {
    struct Case {
        char const* name;
        std::function<void(SysImg&)> once;
        int times;
    };
    Case const cases[] = {
        {"quarter turn", [](SysImg& image) { image.rotateImage(RotationAngle::quarterTurn); }, 4},
        {"three quarter turns", [](SysImg& image) { image.rotateImage(RotationAngle::threeQuarterTurn); }, 4},
        {"half turn", [](SysImg& image) { image.rotateImage(RotationAngle::halfTurn); }, 2},
        {"left-right", [](SysImg& image) { image.flipImage(FlipType::leftRight); }, 2},
        {"top-bottom", [](SysImg& image) { image.flipImage(FlipType::topBottom); }, 2},
        {"both", [](SysImg& image) { image.flipImage(FlipType::both); }, 2},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        SysImg image;
        ASSERT_FALSE(image.loadImage(view(formatstest::liveFrame(kFrameWidth, kFrameHeight, 3)), true));
        placeTools(image, kTools);
        formatstest::ImageState const before = formatstest::stateOf(image);
        // The stored layer records are kept as well as the decoded state, so they too must be
        // restored byte for byte.
        Bytes const irLayer = bufferRecord(image, FFF_TAG_PIXELS);
        Bytes const visualLayer = bufferRecord(image, FFF_TAG_VISUAL_PIXELS);
        c.once(image);
        // Without this check an operation that did nothing at all would pass, because the start
        // and end states would be equal.
        EXPECT_NE(formatstest::stateOf(image).ir, before.ir);
        // Starts at 1 because the first application has already been made above.
        for (int i = 1; i < c.times; ++i) c.once(image);
        formatstest::ImageState const after = formatstest::stateOf(image);
        EXPECT_EQ(after.ir, before.ir);
        EXPECT_EQ(after.visual, before.visual);
        EXPECT_EQ(bufferRecord(image, FFF_TAG_PIXELS), irLayer);
        EXPECT_EQ(bufferRecord(image, FFF_TAG_VISUAL_PIXELS), visualLayer);
        EXPECT_TRUE(toolsOf(image) == kTools);
    }
}

// The same frame is turned by 180 degrees in one image and flipped both ways in the other; the two
// must agree in pixels and tools. Two extra layers that the transform cannot turn are added first
// and must be gone from both afterwards.
TEST(SysImgTransform, HalfTurnIsBothFlipsAndUnturnableLayersLeave) {
    SysImg turned;
    SysImg flipped;
    Bytes const frame = formatstest::liveFrame(kFrameWidth, kFrameHeight, 5);
    for (SysImg* image : {&turned, &flipped}) {
        ASSERT_FALSE(image->loadImage(view(frame), true));
        placeTools(*image, kTools);
        CImageBuffer& buffer = image->getImageBuffer();
        // A compressed layer; after the operation its part is expected to be removed, not left
        // behind in the old direction.
        Bytes const jls = formatstest::jpegLsIrRecord(kFrameWidth, kFrameHeight, 1);
        buffer.AddPart(FFF_TAG_IR_OVERLAY, 4, jls.data(), static_cast<unsigned int>(jls.size()), 100,
                       VREX::CResourceValue::COPY_TYPE_COPY, nullptr, CImageBuffer::WRITE_HINT_NONE);
        Bytes const odd(45, 1);  // not a pixel block: the transform refuses it
        buffer.AddPart(FFF_TAG_DIFF_PIXELS, 2, odd.data(), static_cast<unsigned int>(odd.size()), 100,
                       VREX::CResourceValue::COPY_TYPE_COPY, nullptr, CImageBuffer::WRITE_HINT_NONE);
    }
    turned.rotateImage(RotationAngle::halfTurn);
    flipped.flipImage(FlipType::both);
    EXPECT_TRUE(formatstest::stateOf(turned) == formatstest::stateOf(flipped));
    EXPECT_TRUE(toolsOf(turned) == toolsOf(flipped));
    for (SysImg const* image : {&turned, &flipped}) {
        EXPECT_TRUE(bufferRecord(*image, FFF_TAG_IR_OVERLAY).empty());
        EXPECT_TRUE(bufferRecord(*image, FFF_TAG_DIFF_PIXELS).empty());
        // Preset to a value other than 2, so the check below proves that the lookup filled it in.
        std::uint16_t subtag = 9;
        EXPECT_FALSE(bufferRecord(*image, FFF_TAG_PIXELS, &subtag).empty());
        EXPECT_EQ(subtag, 2);
    }
    SysImg image;
    ASSERT_FALSE(image.loadNOP(Size{4, 2}, {}));
    formatstest::ImageState const before = formatstest::stateOf(image);
    // Only the three turns rotate: no turn and values beyond them are refused, the image unchanged.
    for (RotationAngle const angle : {RotationAngle::none, static_cast<RotationAngle>(4)}) {
        EXPECT_EQ(testing::thrownMessage<std::invalid_argument>([&] { image.rotateImage(angle); }),
                  "Image can only be rotated 90, 180 or 270 degrees");
    }
    // Unlike rotateImage, flipImage does not throw: no flip and a value beyond the enumeration
    // both leave the image as it is.
    image.flipImage(FlipType::none);
    image.flipImage(static_cast<FlipType>(4));
    EXPECT_TRUE(formatstest::stateOf(image) == before);
}

// An image with a fusion area, tools and two burst frames.
void loadWithBursts(SysImg& image) {
    BASIC_IMAGE_DATA_T const basic = formatstest::basicRecord(kFrameWidth, kFrameHeight);
    FUSION_DATA_T fusion = fff::createDefaultFusionData(basic);
    // The area covers columns 2 to 20 and rows 3 to 15, with both ends belonging to it. The tests
    // below work out their expected values from these numbers and from the pan of 10.
    fusion.firstFusionX = 2;
    fusion.lastFusionX = 20;
    fusion.firstFusionY = 3;
    fusion.lastFusionY = 15;
    fusion.zoomFactor = 1.0f;
    fusion.xpanVal = 10;
    fusion.rotateDeg = 0.0f;
    Bytes const frame = formatstest::assemble(
        {{0x01, 2, 101, formatstest::rawIrRecord(kFrameWidth, kFrameHeight, 1)},
         {0x0E, 2, 100, formatstest::visualRecord(kFrameWidth, kFrameHeight, 1)},
         {0x20, 1, 116, formatstest::bytesOf(&basic, sizeof basic)},
         {0x2A, 1, 102, formatstest::bytesOf(&fusion, sizeof fusion)},
         {0x15, 2, 101, formatstest::rawIrRecord(kFrameWidth, kFrameHeight, 7)},
         {0x15, 2, 101, formatstest::rawIrRecord(kFrameWidth, kFrameHeight, 8)}});
    ASSERT_FALSE(image.loadImage(view(frame), true));
    placeTools(image, kTools);
}

// The new pixels have twice the width and height and the scale is 2, so everything measured in
// pixels must double. The burst frames still have the old size and must be gone, both from the
// image and from a file saved afterwards.
TEST(SysImgGrainlift, ScaleTwoDoublesTheAreaAndToolsAndDropsTheBursts) {
    SysImg image;
    loadWithBursts(image);
    std::vector<std::uint16_t> const pixels(std::size_t{kFrameWidth} * 2 * kFrameHeight * 2, 4000);
    // The second argument is the row length in bytes: 2 * kFrameWidth pixels of two bytes each
    // make kFrameWidth * 4.
    ASSERT_FALSE(image.updateGrainlift(
        CPUBufferView(reinterpret_cast<std::uint8_t const*>(pixels.data()), kFrameWidth * 4, kFrameWidth * 2, kFrameHeight * 2,
                      PixelType::u16c1),
        0, 0, 0.0, 2.0));
    EXPECT_EQ(formatstest::countsOf(image), pixels);
    // The first column doubles, 2 to 4, but the last one belongs to the area and becomes 20 * 2 +
    // 1 = 41. The 19 columns thus grow to 38; a plain doubling to 40 would lose one. Rows
    // likewise: 3 to 6 and 15 to 31.
    FUSION_DATA_T const& fusion = *image.getFusionData();
    EXPECT_EQ(fusion.firstFusionX, 4);
    EXPECT_EQ(fusion.firstFusionY, 6);
    EXPECT_EQ(fusion.lastFusionX, 41);
    EXPECT_EQ(fusion.lastFusionY, 31);
    // The pan stays at 10 because the call passes a shift of 0; the scale alone does not change
    // it.
    EXPECT_EQ(fusion.xpanVal, 10);
    Tools const t = toolsOf(image);
    // Each value of kTools is doubled, including the box size, the circle's radius and the line's
    // cursor.
    EXPECT_TRUE(t == (Tools{10, 12, 8, 8, 16, 12, 20, 20, 6, 2, 2, 18, 14, 4}));

    // Checked in memory here and again after saving and loading, so the bursts can neither stay in
    // the buffer nor find their way into the file.
    EXPECT_TRUE(bufferRecord(image, static_cast<FFF_TAG_MAIN_T>(0x15)).empty());
    std::vector<char> saved;
    ASSERT_FALSE(image.storeImage(saved, image::FileFormat::fff));
    SysImg reopened;
    ASSERT_FALSE(reopened.loadImage(span<std::uint8_t const>(reinterpret_cast<std::uint8_t const*>(saved.data()),
                                                            saved.size()),
                                   true));
    EXPECT_TRUE(bufferRecord(reopened, static_cast<FFF_TAG_MAIN_T>(0x15)).empty());
    EXPECT_EQ(formatstest::countsOf(reopened), pixels);
}

TEST(SysImgGrainlift, AnAngleThatIsNotFiniteIsRefusedAndChangesNothing) {
    // A NaN or infinite angle would move every tool to a NaN position (an undefined integer
    // conversion) and write NaN into the fusion record's rotation.
    SysImg image;
    loadWithBursts(image);
    // The buffer has the frame's own size and a valid format, so the angle is the only thing the
    // call can refuse.
    std::vector<std::uint16_t> const pixels(std::size_t{kFrameWidth} * kFrameHeight, 4000);
    CPUBufferView const buffer(reinterpret_cast<std::uint8_t const*>(pixels.data()), kFrameWidth * 2, kFrameWidth, kFrameHeight,
                               PixelType::u16c1);
    formatstest::ImageState const before = formatstest::stateOf(image);
    Tools const toolsBefore = toolsOf(image);
    for (double const angle : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        SCOPED_TRACE(angle);
        EXPECT_EQ(image.updateGrainlift(buffer, 0, 0, angle, 1.0), make_error_code(errc::invalidPixelData));
        EXPECT_TRUE(formatstest::stateOf(image) == before);
        EXPECT_TRUE(toolsOf(image) == toolsBefore);
        // The bursts are dropped by a successful update, so their presence shows that the refusal
        // came before that step.
        EXPECT_FALSE(bufferRecord(image, static_cast<FFF_TAG_MAIN_T>(0x15)).empty());
    }
}

// Turns the image by an angle and then by its negative. The first turn is checked against the
// rotation formula, the second against the starting positions, and at the end the fusion record's
// rotation must have returned to zero.
TEST(SysImgGrainlift, TurningForthAndBackBringsInteriorToolsBack) {
    SysImg image;
    loadWithBursts(image);
    std::vector<std::uint16_t> const pixels(std::size_t{kFrameWidth} * kFrameHeight, 4000);
    CPUBufferView const buffer(reinterpret_cast<std::uint8_t const*>(pixels.data()), kFrameWidth * 2, kFrameWidth, kFrameHeight,
                               PixelType::u16c1);
    // Tools away from the edges, where clamping would move them; turned back they lie within two
    // pixels of where they were (each move cuts the turned point toward the centre).
    Tools const interior{14, 10, 12, 9, 6, 4, 17, 13, 3, 13, 10, 19, 14, 2};
    // The same image is used for all three angles, so the rotation checked after the loop is the
    // sum of six updates. The pairs cancel each other.
    for (double angle : {0.3, -0.5, 1.2}) {
        SCOPED_TRACE(angle);
        // This local name hides the constant of the same name above; inside the loop kTools means
        // the interior tools.
        Tools const& kTools = interior;
        // The tools are put back for each angle, so the rounding of one round is not added to the
        // next.
        placeTools(image, kTools);
        ASSERT_FALSE(image.updateGrainlift(buffer, 0, 0, angle, 1.0));
        Tools const turned = toolsOf(image);
        double const c = std::cos(angle);
        double const s = std::sin(angle);
        double const cx = kFrameWidth / 2.0;
        double const cy = kFrameHeight / 2.0;
        // The rows count downwards, so a positive angle turns clockwise on the screen. One pixel
        // of tolerance covers the cut to whole numbers.
        EXPECT_NEAR(turned.spotX, cx + (kTools.spotX - cx) * c - (kTools.spotY - cy) * s, 1.0);
        EXPECT_NEAR(turned.spotY, cy + (kTools.spotX - cx) * s + (kTools.spotY - cy) * c, 1.0);
        ASSERT_FALSE(image.updateGrainlift(buffer, 0, 0, -angle, 1.0));
        Tools const back = toolsOf(image);
        // The first pair is written out as std::pair so that the element type of the list can be
        // deduced; the others are braces converted to it.
        for (auto [now, was] : {std::pair{back.spotX, kTools.spotX}, {back.spotY, kTools.spotY},
                                {back.boxX, kTools.boxX}, {back.boxY, kTools.boxY},
                                {back.circleX, kTools.circleX}, {back.circleY, kTools.circleY},
                                {back.x1, kTools.x1}, {back.y1, kTools.y1}, {back.x2, kTools.x2},
                                {back.y2, kTools.y2}}) {
            // For example, with 0.3 the spot (14, 10) lies 2 left of and 2 above the centre (16,
            // 12). It turns to -1.32, -2.50 and is cut to (15, 10); turned back it is at -1.55,
            // -1.62 and is cut to (15, 11), one pixel off in each direction.
            EXPECT_LE(std::abs(now - was), 2);
        }
        // At scale 1 a turn moves the box and the circle but does not change their size.
        EXPECT_EQ(back.boxW, kTools.boxW);
        EXPECT_EQ(back.radius, kTools.radius);
    }
    EXPECT_NEAR(image.getFusionData()->rotateDeg, 0.0, 1e-4);
}

TEST(SysImgGrainlift, ATurnedPointIsCutToWholePixelsBeforeItIsScaled) {
    SysImg image;
    loadWithBursts(image);
    // About the centre (16, 12), a turn by 0.3 takes (20, 12) to 3.82 right of and 1.18 below
    // it, and (12, 12) as far left and above; cut toward the centre they are (19, 13) and
    // (13, 11), then doubled.
    Tools placed = kTools;
    placed.spotX = 20;
    placed.spotY = 12;
    placed.boxX = 12;
    placed.boxY = 12;
    placeTools(image, placed);
    std::vector<std::uint16_t> const pixels(std::size_t{kFrameWidth} * 2 * kFrameHeight * 2, 4000);
    ASSERT_FALSE(image.updateGrainlift(CPUBufferView(reinterpret_cast<std::uint8_t const*>(pixels.data()),
                                                     kFrameWidth * 4, kFrameWidth * 2, kFrameHeight * 2,
                                                     PixelType::u16c1),
                                       0, 0, 0.3, 2.0));
    Tools const moved = toolsOf(image);
    // Scaling before the cut would give 19.82 * 2 = 39.64 and so x = 39. Only cutting to 19 first
    // gives 38.
    EXPECT_EQ(std::pair(moved.spotX, moved.spotY), std::pair(38, 26));
    EXPECT_EQ(std::pair(moved.boxX, moved.boxY), std::pair(26, 22));
}

// The horizontal shift of 3 is taken off the pan of 10. If the metadata record has a usable zoom,
// the shift is first reduced by the record's own pan divided by that zoom: 10 / 2 = 5 gives 10 -
// (3 - 5) = 12. In the other cases the result is 10 - 3 = 7.
TEST(SysImgGrainlift, PanTermsOfTheMetadataRecord) {
    std::vector<std::uint16_t> const pixels(std::size_t{kFrameWidth} * kFrameHeight, 4000);
    CPUBufferView const buffer(reinterpret_cast<std::uint8_t const*>(pixels.data()), kFrameWidth * 2, kFrameWidth, kFrameHeight,
                               PixelType::u16c1);
    struct Case {
        char const* name;
        bool record;
        float zoom;
        std::int16_t expectedPan;
    };
    Case const cases[] = {
        {"no metadata", false, 2.0f, 10 - 3},
        {"zoom 0", true, 0.0f, 10 - 3},
        {"zoom not finite", true, std::numeric_limits<float>::infinity(), 10 - 3},
        {"zoom 2", true, 2.0f, 10 - (3 - 5)},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        SysImg image;
        loadWithBursts(image);
        CJPEGMetaData& meta = *image.getSystemImage().GetJPEGMetaData();
        // The case without metadata leaves the record as the load made it; the zoom in its row is
        // never written.
        if (c.record) {
            auto& record = *static_cast<JPEG_META_DATA_T*>(meta.GetDataBlockBasePtr());
            record.zoom = c.zoom;
            record.zoomPanX = 10;
            // The record was changed through its raw pointer, past the object that holds it, so
            // its insert count is updated explicitly.
            meta.UpdateInsertCount();
        }
        ASSERT_FALSE(image.updateGrainlift(buffer, 3, 0, 0.0, 1.0));
        EXPECT_EQ(image.getFusionData()->xpanVal, c.expectedPan);
        // Whatever the shift does to the area, its first column must not end up to the right of
        // its last.
        EXPECT_LE(image.getFusionData()->firstFusionX, image.getFusionData()->lastFusionX);
    }
}

// A null refusal marks a size that must be accepted. The others must throw with exactly the given
// text and leave the image as it was.
TEST(SysImgLoadNop, MakesEmptyImagesAndChecksSizesFirst) {
    struct Case {
        char const* name;
        Size ir;
        quarn::optional<Size> visual;
        char const* refusal;
    };
    Case const cases[] = {
        {"infrared only", Size{320, 240}, {}, nullptr},
        {"with visual", Size{320, 240}, Size{640, 480}, nullptr},
        {"width 0", Size{0, 10}, {}, "Size dimensions must be greater than 0"},
        {"height 65536", Size{10, 65536}, {}, "Size dimensions must not exceed USHRT_MAX (65535)"},
        {"visual height -1", Size{10, 10}, Size{10, -1}, "Size dimensions must be greater than 0"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        SysImg image;
        // A real frame is loaded first, so a refused size has something to spoil and an accepted
        // one has old pixels, palette and fusion data to replace.
        ASSERT_FALSE(image.loadFffFast(view(formatstest::liveFrame(kFrameWidth, kFrameHeight, 2))));
        formatstest::ImageState const before = formatstest::stateOf(image);
        if (c.refusal != nullptr) {
            try {
                // In the last case the infrared size is valid and only the visual one is wrong, so
                // both must be checked before the image is touched.
                image.loadNOP(c.ir, c.visual);
                ADD_FAILURE() << "no exception";
            } catch (std::invalid_argument const& error) {
                EXPECT_STREQ(error.what(), c.refusal);
            }
            EXPECT_TRUE(formatstest::stateOf(image) == before);
            continue;
        }
        ASSERT_FALSE(image.loadNOP(c.ir, c.visual));
        std::vector<std::uint16_t> const counts = formatstest::countsOf(image);
        // An empty image has one count of 0 for each infrared pixel, none of them left over from
        // the earlier frame.
        EXPECT_EQ(counts, std::vector<std::uint16_t>(std::size_t(c.ir.width) * c.ir.height, 0));
        EXPECT_TRUE(image.isImageIR());
        EXPECT_EQ(image.getPaletteData()->noOfColors, 224);
        // The fusion record exists exactly when a visual size was given, and the image counts as
        // fusion under the same condition.
        EXPECT_EQ(image.getFusionData() != nullptr, bool(c.visual));
        EXPECT_EQ(image.isImageFusion(), bool(c.visual));
        EXPECT_EQ(image.getVisualWidth(), c.visual ? c.visual->width : 0);
        EXPECT_EQ(image.getCurrentImageRect().Width(), c.ir.width);
    }
}

TEST(SysImgFusion, PictureInPictureBounds) {
    SysImg image;
    ASSERT_FALSE(image.loadNOP(Size{kFrameWidth, kFrameHeight}, Size{kFrameWidth, kFrameHeight}));
    struct Case {
        Rectangle area;
        char const* refusal;
    };
    // The bounds are tight: the full frame is allowed, while one column more, or the full height
    // starting at row 1, is not. In the row with 2147483645, adding the width of 10 passes the
    // largest int, so a check that let the sum wrap round would see a negative edge and accept it.
    Case const cases[] = {
        {{0, 0, kFrameWidth, kFrameHeight}, nullptr},
        {{3, 4, 5, 6}, nullptr},
        {{-1, 0, 4, 4}, "Fusion PIP rectangle must be inside the image bounds"},
        {{0, 0, kFrameWidth + 1, 4}, "Fusion PIP rectangle must be inside the image bounds"},
        {{0, 1, 4, kFrameHeight}, "Fusion PIP rectangle must be inside the image bounds"},
        {{2147483647 - 2, 0, 10, 4}, "Fusion PIP rectangle must be inside the image bounds"},
        {{0, 0, 0, 4}, "Fusion PIP dimensions must be greater than 0"},
        {{0, 0, 4, -3}, "Fusion PIP dimensions must be greater than 0"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::to_string(c.area.x) + "," + std::to_string(c.area.width));
        // Read again for each case, because an accepted area stays in place and is what the next
        // refused one must leave alone.
        Rectangle const before = image.getFusionPIP();
        if (c.refusal == nullptr) {
            image.setFusionPIP(c.area);
            EXPECT_EQ(image.getFusionPIP(), c.area);
            continue;
        }
        try {
            image.setFusionPIP(c.area);
            ADD_FAILURE() << "no exception";
        } catch (std::invalid_argument const& error) {
            EXPECT_STREQ(error.what(), c.refusal);
        }
        EXPECT_EQ(image.getFusionPIP(), before);
    }
}

// First each mode is set and read back through the image. Then the fields of the fusion record are
// written directly, to show which mode each combination is read as.
TEST(SysImgFusion, ModesBothWays) {
    using image::fusion::FusionMode;
    SysImg image;
    ASSERT_FALSE(image.loadNOP(Size{kFrameWidth, kFrameHeight}, Size{kFrameWidth, kFrameHeight}));
    for (FusionMode mode : {FusionMode::thermalOnly, FusionMode::visualOnly, FusionMode::blending, FusionMode::vantix,
                            FusionMode::thermalFusion, FusionMode::pictureInPicture, FusionMode::colorNightVision}) {
        SCOPED_TRACE(static_cast<int>(mode));
        image.setFusionMode(mode);
        EXPECT_EQ(image.getFusionMode(), mode);
    }
    struct Row {
        std::uint8_t fusionMode, useLevelSpan, useBlending;
        FusionMode read;
    };
    // Mode 1 alone does not settle the answer: the level-span and blending fields decide between
    // thermalOnly and blending. A value the reader does not know, 9, is handed back as it is and
    // not replaced.
    Row const rows[] = {
        {0, 1, 0, FusionMode::thermalOnly},   {1, 3, 0, FusionMode::thermalOnly},
        {1, 0, 1, FusionMode::blending},      {9, 1, 0, static_cast<FusionMode>(9)},
    };
    FUSION_DATA_T& fusion = *image.getFusionData();
    for (Row const& row : rows) {
        fusion.fusionMode = row.fusionMode;
        fusion.useLevelSpan = row.useLevelSpan;
        fusion.useBlending = row.useBlending;
        EXPECT_EQ(image.getFusionMode(), row.read);
    }
    // Setting is stricter than reading: an unknown mode is stored as 0 with useLevelSpan 1, the
    // combination that the first row above reads as thermalOnly.
    image.setFusionMode(static_cast<FusionMode>(12));
    EXPECT_EQ(fusion.fusionMode, 0);
    EXPECT_EQ(fusion.useLevelSpan, 1);

    SysImg plain;
    ASSERT_FALSE(plain.loadNOP(Size{kFrameWidth, kFrameHeight}, {}));
    // Without a fusion record there is nothing to read, and thermalOnly is the answer.
    EXPECT_EQ(plain.getFusionMode(), FusionMode::thermalOnly);
}

// Reads the oracle file line by line. A config line sets up the image, and each count line after
// it gives the temperature and state expected for one raw count. Only the first configuration is
// used; the loop ends at the second.
TEST(SysImgTemperatures, ImageToTempFollowsTheIndependentOracle) {
    SysImg image;
    ASSERT_FALSE(image.loadNOP(Size{kFrameWidth, kFrameHeight}, {}));
    std::ifstream oracle(CALVORA_SOURCE_DIR "/tests/legacy/systemimage/oracles/conversion_oracle.txt");
    std::string line;
    int configs = 0;
    int counts = 0;
    while (std::getline(oracle, line) && configs <= 1) {
        std::istringstream fields(line);
        std::string kind;
        fields >> kind;
        if (kind == "config") {
            // The second config line ends the loop before its values are applied, since the counts
            // after it belong to another setup.
            if (++configs > 1) break;
            std::string name;
            fields >> name;
            std::vector<double> values;
            // The fields are read as words and converted with strtod, which also accepts forms
            // such as inf, nan and hexadecimal floats that stream extraction may refuse.
            for (std::string v; fields >> v;) values.push_back(std::strtod(v.c_str(), nullptr));
            ASSERT_EQ(values.size(), 21u);
            formatstest::applyOracleConfig(image, values);
        } else if (kind == "count") {
            long n;
            double power, clipped, temp, noclip;
            int state, tempState;
            // All seven fields are read because they are found by position; only the count, the
            // temperature and its state are compared.
            fields >> n >> power >> clipped >> state >> temp >> tempState >> noclip;
            SCOPED_TRACE(n);
            image::ThermalValue const value = image.imageToTemp(n);
            // The tolerance is relative for large values and absolute below 1: at 300 K it is
            // 3e-7, and near zero it does not shrink below 1e-9.
            EXPECT_NEAR(value.value, temp, 1e-9 * std::max(1.0, std::fabs(temp)));
            EXPECT_EQ(value.unit, image::TemperatureUnit::kelvin);
            // The oracle numbers the states differently: its 4 is the image's 5, 1 to 3 are the
            // same in both, and anything else is expected as 0.
            int const expected = tempState == 4 ? 5 : (tempState >= 1 && tempState <= 3 ? tempState : 0);
            EXPECT_EQ(value.state, expected);
            ++counts;
        }
    }
    // If the oracle file could not be opened the loop would not run and no check would fail, so a
    // minimum number of compared counts is required.
    EXPECT_GT(counts, 5);
}

// Covers both ways a palette gets in, as a structure and as a file. A refusal is an exception in
// both: invalid_argument for the structure, system_error for the file.
TEST(SysImgPalette, SetsPalettesAndRefusesWhatCannotBeStored) {
    SysImg image;
    ASSERT_FALSE(image.loadNOP(Size{kFrameWidth, kFrameHeight}, {}));
    image::palettes::Palette palette;
    palette.name = "a palette name longer than thirty-one characters";
    palette.stretch = 2;
    palette.method = 1;
    palette.isInverted = true;
    // The colour triples are in the order Y, Cr, Cb, as the checks on the header show: 67 is Y,
    // 216 is Cr and 98 is Cb.
    palette.overflowColor = {67, 216, 98};
    palette.isotherm2Color = {100, 110, 240};
    palette.paletteColors = {{16, 120, 130}, {235, 128, 129}};
    image.setPalette(palette);
    PALETTE_DATA_T const& header = *image.getPaletteData();
    EXPECT_EQ(header.noOfColors, 2);
    EXPECT_EQ(header.stretch, 2);
    EXPECT_EQ(header.method, 1);
    EXPECT_EQ(header.reversed, 1);
    // The name is cut to its first 31 characters and not refused for being too long.
    EXPECT_EQ(std::string(header.description), palette.name.substr(0, 31));
    EXPECT_EQ(header.overflowColorY, 67);
    EXPECT_EQ(header.overflowColorCr, 216);
    EXPECT_EQ(header.overflowColorCb, 98);
    EXPECT_EQ(header.isotherm2ColorCb, 240);
    YCBCR_T const* colors = image.getPaletteColors();
    EXPECT_EQ(colors[0].Y, 16);
    // The order matters here too: 130 comes third in the palette's triple, so it is Cb, and 120 is
    // Cr.
    EXPECT_EQ(colors[0].Cb, 130);
    EXPECT_EQ(colors[0].Cr, 120);

    // Each refused palette is a copy of the accepted one with a single change, so only that change
    // can be the cause. 65536 colours are one more than a 16-bit count can hold.
    image::palettes::Palette huge = palette;
    huge.paletteColors.resize(65536);
    EXPECT_THROW(image.setPalette(huge), std::invalid_argument);
    image::palettes::Palette method = palette;
    method.method = 2;
    EXPECT_THROW(image.setPalette(method), std::invalid_argument);

    testing::ScratchDirectory const scratch;
    EXPECT_THROW(image.openPaletteFile(scratch / "missing.pal"), std::system_error);
    EXPECT_THROW(image.openPaletteFile(std::string(1024, 'p')), std::system_error);
    // The stream is a temporary and is closed at the end of the statement, so the text is on disk
    // before the palette is opened.
    std::ofstream(scratch / "bad.pal") << "[noOfColors]\n2\n[stretch]\n1\n";  // no palette to convert
    EXPECT_THROW(image.openPaletteFile(scratch / "bad.pal"), std::system_error);
    EXPECT_EQ(image.getPaletteData()->noOfColors, 2) << "a refused palette leaves the one in use";
    std::ofstream(scratch / "good.pal") << "[version]\nname=three\n[noOfColors]\n3\n[stretch]\n0\n[method]\n0\n"
                                           "[specialColors]\n1,2,3\n4,5,6\n7,8,9\n10,11,12\n13,14,15\n16,17,18\n"
                                           "[palette]\n20,128,128\n30,128,128\n40,128,128\n";
    image.openPaletteFile(scratch / "good.pal");
    EXPECT_EQ(image.getPaletteData()->noOfColors, 3);
    // Palettes the reader takes although they lack rows or a count are loaded with its count.
    struct Lenient {
        char const* name;
        char const* text;
        int colours;
    };
    Lenient const lenient[] = {
        {"fewer rows than the count", "[noOfColors]\n4\n[palette]\n20,128,128\n30,128,128\n", 4},
        {"no count", "[palette]\n20,128,128\n", 0},
        {"a count of 0", "[noOfColors]\n0\n[palette]\n", 0},
    };
    for (Lenient const& c : lenient) {
        SCOPED_TRACE(c.name);
        // Reloading the good palette sets the count to 3 before each case. Otherwise the second
        // case with 0 colours would pass on what the first one left behind.
        image.openPaletteFile(scratch / "good.pal");
        std::ofstream(scratch / "lenient.pal") << c.text;
        EXPECT_NO_THROW(image.openPaletteFile(scratch / "lenient.pal"));
        EXPECT_EQ(image.getPaletteData()->noOfColors, c.colours);
    }
}

// A palette part that holds no record (as one whose default ramp could not be made) has
// nothing to reverse.
TEST(SysImgColours, ReversingAPalettePartWithoutARecordDoesNothing) {
    SysImg image;
    ASSERT_FALSE(image.loadNOP(Size{kFrameWidth, kFrameHeight}, {}));
    // Unloading the part takes the record away while the image still has its palette part, which
    // is the state that reversePalette must cope with.
    image.getSystemImage().GetPaletteData()->Unload();
    ASSERT_EQ(image.getPaletteData(), nullptr);
    image.reversePalette();
    EXPECT_EQ(image.getPaletteData(), nullptr);
}

TEST(SysImgColours, DistributionSlotsPresentationAndDisplay) {
    SysImg image;
    // Before the first load there are no display settings: reading gives an empty optional, and
    // setting them is a logic_error because there is no image to hold them.
    EXPECT_FALSE(image.getDisplaySettings());
    EXPECT_THROW(image.setDisplaySettings({}), std::logic_error);
    ASSERT_FALSE(image.loadFffFast(view(formatstest::liveFrame(kFrameWidth, kFrameHeight, 6))));

    // Being a named value of the enumeration is not enough: signalLinear is refused in the same
    // way as the unknown value 7.
    EXPECT_THROW(image.setColorization(ColorDistribution::signalLinear), std::invalid_argument);
    EXPECT_THROW(image.setColorization(static_cast<ColorDistribution>(7)), std::invalid_argument);
    image.setColorization(ColorDistribution::histogramEqualization);
    EXPECT_EQ(image.getColorization(), ColorDistribution::histogramEqualization);

    // 32 slots are the limit, so 33 is the smallest size that is too long. The slots in use are
    // copied first to show that a refusal does not store a part of them.
    std::vector<std::uint8_t> slots(33, 9);
    std::vector<std::uint8_t> const before(image.getColorSlots().begin(), image.getColorSlots().end());
    EXPECT_THROW(image.setColorSlots(span<std::uint8_t const>(slots.data(), slots.size())), std::invalid_argument);
    EXPECT_EQ(std::vector<std::uint8_t>(image.getColorSlots().begin(), image.getColorSlots().end()), before);
    image.setColorSlots(span<std::uint8_t const>(slots.data(), 32));
    EXPECT_EQ(std::vector<std::uint8_t>(image.getColorSlots().begin(), image.getColorSlots().end()),
              std::vector<std::uint8_t>(32, 9));

    // A copy of the parameters in use, so the comparison below does not depend on whether creating
    // new ones touches the image.
    PRES_PAR_T const current = *image.getSystemImage().GetBasicImageData()->GetPresentParameters();
    PRES_PAR_T linear = image.createPresentParams(false, ColorDistribution::temperatureLinear);
    EXPECT_EQ(linear.useHistogram, 0);
    // The histogram flag is the one field that may differ. With it made equal, the rest must match
    // the current parameters byte for byte, so nothing else was changed without automatic span.
    linear.useHistogram = current.useHistogram;
    EXPECT_EQ(std::memcmp(&linear, &current, sizeof linear), 0);
    for (bool autoSpan : {false, true}) {
        PRES_PAR_T const equalised = image.createPresentParams(autoSpan, ColorDistribution::histogramEqualization);
        EXPECT_EQ(equalised.useHistogram, 1);
        // The span must be positive whether it is taken over or computed from the image.
        EXPECT_GT(equalised.span, 0);
    }

    // The pan is limited to the range of a 16-bit signed number: 40000 becomes 32767 and -40000
    // becomes -32768. A plain conversion would wrap 40000 round to -25536 and move the picture the
    // wrong way.
    image.setDisplaySettings({1.5f, 40000, -40000});
    image::DisplaySettings const display = *image.getDisplaySettings();
    EXPECT_EQ(display.zoomFactor, 1.5f);
    EXPECT_EQ(display.zoomPanX, 32767);
    EXPECT_EQ(display.zoomPanY, -32768);
}

}  // namespace
}  // namespace quarn::formats::alpha
