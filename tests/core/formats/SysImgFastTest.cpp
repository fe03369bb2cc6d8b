// The fast road of live FFF frames: equal to the full loader, safe on malformed frames, keeping
// the user's settings, and pixel insertion from filter buffers.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "core/fff/FFFSimulator.h"
#include "core/filterchain/CPUBufferView.h"
#include "core/formats/FormatError.h"
#include "core/formats/alpha/systemimage.h"
#include "legacy/fileformats/CImageBuffer.h"
#include "tests/core/filterchain/LogCapture.h"
#include "tests/core/formats/FormatsTestSupport.h"

namespace quarn::formats::alpha {
namespace {

using filterChain::CPUBufferView;
using filterChain::PixelType;
using formatstest::Bytes;

using formatstest::kFrameWidth;
using formatstest::kFrameHeight;

using formatstest::view;

// The full and the fast load of one frame give the same image; only the basic data's geometry
// record differs: the fast load takes the IR record's, the full load keeps the file's.
void expectFastEqualsFull(Bytes const& frame) {
    SysImg fast;
    SysImg full;
    // A failed ASSERT leaves only this helper, not the test that called it, so the caller's loop
    // still goes on to its next frame.
    ASSERT_FALSE(fast.loadFffFast(view(frame)));
    ASSERT_FALSE(full.loadImage(view(frame), true));
    formatstest::ImageState const fastState = formatstest::stateOf(fast);
    formatstest::ImageState const fullState = formatstest::stateOf(full);
    // Two empty states would compare equal, so this makes sure that there are pixels to compare.
    ASSERT_FALSE(fastState.ir.empty());
    EXPECT_EQ(fastState.ir, fullState.ir);
    EXPECT_EQ(fastState.visual, fullState.visual);
    // The sizes must match before the next step: std::equal gets no end for the second range and
    // would read past a shorter one. Both ranges start behind the geometry record, which lies at
    // the front of the basic data.
    ASSERT_EQ(fastState.basic.size(), fullState.basic.size());
    EXPECT_TRUE(std::equal(fastState.basic.begin() + sizeof(GEOMETRIC_INFO_T), fastState.basic.end(),
                           fullState.basic.begin() + sizeof(GEOMETRIC_INFO_T)));
    EXPECT_EQ(fastState.fusion, fullState.fusion);
    // Each pixel's count is converted by both images, and value and state must match exactly. This
    // shows that the fast load leaves the conversion to temperatures in the same condition as the
    // full load, beyond the equal bytes checked above.
    std::vector<std::uint16_t> const counts = formatstest::countsOf(fast);
    for (std::uint16_t count : counts) {
        image::ThermalValue const a = fast.imageToTemp(count);
        image::ThermalValue const b = full.imageToTemp(count);
        ASSERT_EQ(a.value, b.value) << count;
        ASSERT_EQ(a.state, b.state) << count;
    }
}

TEST(LoadFffFast, GivesWhatTheFullLoaderGives) {
    fff::FFFSimulator simulator;
    ASSERT_TRUE(simulator.create(kFrameWidth, kFrameHeight));
    simulator.updateNextFrame();
    // The span is only a view of the simulator's data; the case table below copies the bytes into
    // a frame of its own.
    span<std::uint8_t const> const simulated = simulator.getFFFData();
    struct Case {
        char const* name;
        Bytes frame;
    };
    // Byte order and pixel coding are crossed, so each of the four combinations is loaded. The
    // other two frames come from different producers, the builder and the simulator.
    Case const cases[] = {
        {"little-endian, raw", formatstest::liveFrame(kFrameWidth, kFrameHeight, 1)},
        {"big-endian, raw", formatstest::liveFrame(kFrameWidth, kFrameHeight, 2, true)},
        {"little-endian, JPEG-LS", formatstest::liveFrame(kFrameWidth, kFrameHeight, 3, false, true)},
        {"big-endian, JPEG-LS", formatstest::liveFrame(kFrameWidth, kFrameHeight, 4, true, true)},
        {"builder", formatstest::builtFrame(kFrameWidth, kFrameHeight, 5)},
        {"simulator", Bytes(simulated.begin(), simulated.end())},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        expectFastEqualsFull(c.frame);
    }
}

// A frame that puts one record in place of the IR record of a good frame.
Bytes withIrRecord(std::uint16_t subtag, Bytes record) {
    // The basic data beside the replaced record is well formed, so a refusal can only come from
    // the IR record. The subtag tells how the pixels are coded: the cases pass 2 with raw records
    // and 4 with JPEG-LS ones.
    BASIC_IMAGE_DATA_T const basic = formatstest::basicRecord(kFrameWidth, kFrameHeight);
    return formatstest::assemble({{0x01, subtag, 101, std::move(record)},
                                  {0x20, 1, 116, formatstest::bytesOf(&basic, sizeof basic)}});
}

// Overwrites a 32-bit field of the first index entry (little-endian frames).
Bytes withEntryField(Bytes frame, std::size_t field, std::uint32_t value) {
    // The first index entry starts at byte 64, and field is counted from there: 12, the record's
    // offset, is byte 76, and 16, its size, is byte 80. The frame is taken by value, so the
    // caller's good frame stays as it was.
    formatstest::putU32(frame, 64 + field, value, false);
    return frame;
}

TEST(LoadFffFast, RefusesMalformedFramesAndKeepsThePreviousImage) {
    Bytes const good = formatstest::liveFrame(kFrameWidth, kFrameHeight, 1);
    Bytes const raw = formatstest::rawIrRecord(kFrameWidth, kFrameHeight, 9);
    Bytes const jpegLs = formatstest::jpegLsIrRecord(kFrameWidth, kFrameHeight, 9);
    Bytes corruptJpegLs = jpegLs;
    // The first 40 bytes stay as they are, and from there every third byte changes, since XOR with
    // a non-zero mask cannot leave a byte the same. The record keeps its length, so a length check
    // alone cannot find the damage.
    for (std::size_t i = 40; i < corruptJpegLs.size(); i += 3) corruptJpegLs[i] ^= 0x5A;
    // One IR entry whose short record ends the buffer, and a second entry that does not fit.
    Bytes countTooLarge = formatstest::assemble({{0x01, 2, 101, Bytes(20, 0)}});
    // Byte 28 holds the number of index entries. Here it claims one more than assemble() wrote;
    // countZero below claims none although the records are still there.
    formatstest::putU32(countTooLarge, 28, 2, false);
    Bytes countZero = good;
    formatstest::putU32(countZero, 28, 0, false);
    BASIC_IMAGE_DATA_T const basic = formatstest::basicRecord(kFrameWidth, kFrameHeight);
    Bytes const noIr = formatstest::assemble({{0x20, 1, 116, formatstest::bytesOf(&basic, sizeof basic)}});

    // A bad container, meaning its header, index or record bounds, is answered with one of three
    // exceptions. A record that lies within the buffer but has unusable pixels is answered with an
    // error code.
    enum class Outcome { logicError, outOfRange, invalidArgument, code };
    struct Case {
        char const* name;
        Bytes frame;
        Outcome outcome;
        char const* text;  // the exception's text
        std::error_code code;
    };
    std::error_code const pixelData = make_error_code(errc::invalidPixelData);
    // The cases go from the container inwards to the pixels. For the wrapping offset, a record of
    // 0x200 bytes at 0xFFFFFF00 would end at 0x100 in 32-bit arithmetic and seem to fit, so the
    // bounds check must not wrap. Raw records must match their header exactly: two bytes too few
    // or four too many are both refused.
    Case const cases[] = {
        {"95 bytes", Bytes(good.begin(), good.begin() + 95), Outcome::logicError, "Invalid FFF buffer", {}},
        {"no entries", countZero, Outcome::logicError, "Invalid FFF buffer, no IR pixels found", {}},
        {"no IR record", noIr, Outcome::logicError, "Invalid FFF buffer, no IR pixels found", {}},
        {"more entries than fit", countTooLarge, Outcome::outOfRange, "Invalid FFF buffer - too many indices", {}},
        {"size past the end", withEntryField(good, 16, static_cast<std::uint32_t>(good.size() + 1)),
         Outcome::invalidArgument, "Too many elements", {}},
        {"record ends past the end", withEntryField(good, 12, static_cast<std::uint32_t>(good.size() - 10)),
         Outcome::invalidArgument, "Too many elements", {}},
        {"offset wraps 32 bits", withEntryField(good, 12, 0xFFFFFF00u), Outcome::invalidArgument, "Too many elements",
         {}},
        {"raw record shorter than its header claims", withIrRecord(2, Bytes(raw.begin(), raw.end() - 2)),
         Outcome::code, "", pixelData},
        {"raw record longer than its header claims", withIrRecord(2, [&] {
             Bytes longer = raw;
             longer.insert(longer.end(), {1, 2, 3, 4});
             return longer;
         }()),
         Outcome::code, "", pixelData},
        {"raw record shorter than a header", withIrRecord(2, Bytes(raw.begin(), raw.begin() + 20)), Outcome::code, "",
         pixelData},
        {"JPEG-LS of 32 bytes", withIrRecord(4, Bytes(jpegLs.begin(), jpegLs.begin() + 32)), Outcome::code, "",
         pixelData},
        {"JPEG-LS of another size", withIrRecord(4, [] {
             // The coded stream holds half the width and half the height, while the header copied
             // over it claims the full size. The two disagree only once the stream itself is
             // looked at.
             Bytes record = formatstest::jpegLsIrRecord(kFrameWidth / 2, kFrameHeight / 2, 9);
             GEOMETRIC_INFO_T const geometry = formatstest::geometryOf(kFrameWidth, kFrameHeight, 2);
             std::memcpy(record.data(), &geometry, sizeof geometry);
             return record;
         }()),
         Outcome::code, "", pixelData},
        {"JPEG-LS corrupt", withIrRecord(4, corruptJpegLs), Outcome::code, "", pixelData},
        {"JPEG-LS truncated", withIrRecord(4, Bytes(jpegLs.begin(), jpegLs.begin() + jpegLs.size() / 2)),
         Outcome::code, "", pixelData},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        SysImg image;
        // A good frame is loaded first, so there is a real image that a refused frame could
        // damage.
        ASSERT_FALSE(image.loadFffFast(view(good)));
        formatstest::ImageState const before = formatstest::stateOf(image);
        // The handlers run from the derived types to the base: out_of_range and invalid_argument
        // are both logic_error, so catching logic_error first would swallow them and the outcomes
        // could not be told apart.
        try {
            std::error_code const result = image.loadFffFast(view(c.frame));
            // Reaching this line means that nothing was thrown, which is right only for the cases
            // that expect a code.
            EXPECT_EQ(c.outcome, Outcome::code) << "no exception";
            EXPECT_EQ(result, c.code);
        } catch (std::out_of_range const& error) {
            EXPECT_EQ(c.outcome, Outcome::outOfRange);
            EXPECT_STREQ(error.what(), c.text);
        } catch (std::invalid_argument const& error) {
            EXPECT_EQ(c.outcome, Outcome::invalidArgument);
            EXPECT_STREQ(error.what(), c.text);
        } catch (std::logic_error const& error) {
            EXPECT_EQ(c.outcome, Outcome::logicError);
            EXPECT_STREQ(error.what(), c.text);
        }
        // Checked after a returned code and after an exception alike: neither way of refusing a
        // frame may leave it half loaded.
        EXPECT_TRUE(formatstest::stateOf(image) == before);
    }
}

TEST(LoadFffFast, TakesFramesItDoesNotFullyUnderstandThroughTheFullLoader) {
    BASIC_IMAGE_DATA_T const basic = formatstest::basicRecord(kFrameWidth, kFrameHeight);
    FUSION_DATA_T const fusion = fff::createDefaultFusionData(basic);
    Bytes const raw = formatstest::rawIrRecord(kFrameWidth, kFrameHeight, 3);
    // Only the header's first byte changes, so the record still has the length of two-byte pixels
    // while it claims four.
    Bytes wideIr = raw;
    wideIr[0] = 4;  // pixelSize 4
    // Puts a good raw IR record first and the extra records behind it, so in these frames the
    // extra record is the only unusual part.
    auto const frameOf = [&](std::vector<formatstest::FrameRecord> extra) {
        std::vector<formatstest::FrameRecord> records{{0x01, 2, 101, raw}};
        records.insert(records.end(), extra.begin(), extra.end());
        return formatstest::assemble(records);
    };
    struct Case {
        char const* name;
        Bytes frame;
    };
    Case const cases[] = {
        {"palette record", frameOf({{0x22, 1, 105, Bytes(112, 0)}})},
        {"short basic data", frameOf({{0x20, 1, 116, formatstest::bytesOf(&basic, 2000)}})},
        {"short fusion", frameOf({{0x2A, 1, 102, formatstest::bytesOf(&fusion, 80)}})},
        {"PNG pixels", formatstest::assemble({{0x01, 3, 101, raw}})},
        {"visual JPEG-LS", frameOf({{0x0E, 4, 100, formatstest::visualRecord(kFrameWidth, kFrameHeight, 1)}})},
        {"IR pixel size 4", formatstest::assemble({{0x01, 2, 101, wideIr}})},
        {"revision outside 100..199", formatstest::assemble({{0x01, 2, 99, raw}})},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        SysImg fast;
        SysImg full;
        // The expected result is whatever the full loader returns, success or error, so a frame
        // that it refuses must be refused by the fast road with the same code.
        EXPECT_EQ(fast.loadFffFast(view(c.frame)), full.loadImage(view(c.frame), true));
        // The whole state is compared here, with no exception for the geometry record as in
        // expectFastEqualsFull, because these frames are to take the full loader's own path.
        EXPECT_TRUE(formatstest::stateOf(fast) == formatstest::stateOf(full));
        EXPECT_EQ(fast.getImageBuffer().GetNumParts(), full.getImageBuffer().GetNumParts());
    }
}

TEST(LoadFffFast, KeepsTheUsersSettingsAndTakesTheFramesAlignment) {
    SysImg image;
    ASSERT_FALSE(image.loadFffFast(view(formatstest::liveFrame(kFrameWidth, kFrameHeight, 1))));
    // The user's changes come after the first frame, some through setters and the blend straight
    // into the image's fusion record. The next frame brings other values for them, so each side
    // can be recognised afterwards.
    image.setEmissivity(0.5f);
    image.setColorization(ColorDistribution::histogramEqualization);
    image.setFusionMode(image::fusion::FusionMode::blending);
    FUSION_DATA_T* fusion = image.getFusionData();
    ASSERT_NE(fusion, nullptr);
    fusion->blend = 0.25f;
    // A copy, not a reference: the next load works on the image's own record, and a reference
    // would compare that record with itself.
    BASIC_IMAGE_DATA_T const kept = *image.getSystemImage().GetBasicImageData()->GetBasicImageData();

    BASIC_IMAGE_DATA_T next = formatstest::basicRecord(kFrameWidth, kFrameHeight);
    next.ObjectParameters.emissivity = 0.9f;
    next.PresentParameters.level = 1234;
    next.ExtendedPresentParameters.imageRot = 3;
    FUSION_DATA_T nextFusion = fff::createDefaultFusionData(next);
    // The zoom factor and the reference points are alignment, which must follow the frame. The
    // blend and the blending switch set below are the user's, and the frame's 0.75 and 0 must be
    // ignored.
    nextFusion.zoomFactor = 2.5f;
    nextFusion.refDCX2 = 17;
    nextFusion.refIRY3 = -4;
    nextFusion.blend = 0.75f;
    nextFusion.useBlending = 0;
    Bytes const frame = formatstest::assemble(
        {{0x01, 2, 101, formatstest::rawIrRecord(kFrameWidth, kFrameHeight, 2)},
         {0x20, 1, 116, formatstest::bytesOf(&next, sizeof next)},
         {0x2A, 1, 102, formatstest::bytesOf(&nextFusion, sizeof nextFusion)}});
    ASSERT_FALSE(image.loadFffFast(view(frame)));

    BASIC_IMAGE_DATA_T const& now = *image.getSystemImage().GetBasicImageData()->GetBasicImageData();
    EXPECT_EQ(std::memcmp(&now.ObjectParameters, &kept.ObjectParameters, 48), 0);
    EXPECT_EQ(std::memcmp(&now.PresentParameters, &kept.PresentParameters, 48), 0);
    EXPECT_EQ(std::memcmp(&now.ExtendedPresentParameters, &kept.ExtendedPresentParameters, 48), 0);
    // The comparisons above only show that nothing changed; this one shows that the kept value is
    // the user's 0.5 and not the frame's 0.9.
    EXPECT_EQ(now.ObjectParameters.emissivity, 0.5f);
    // The pointer is fetched again, so the checks do not depend on the fusion record staying at
    // the same address during the load.
    fusion = image.getFusionData();
    ASSERT_NE(fusion, nullptr);
    EXPECT_EQ(fusion->zoomFactor, 2.5f);
    EXPECT_EQ(fusion->refDCX2, 17);
    EXPECT_EQ(fusion->refIRY3, -4);
    EXPECT_EQ(fusion->blend, 0.25f);
    EXPECT_EQ(image.getFusionMode(), image::fusion::FusionMode::blending);
}

// A frame whose basic data carries its own object and presentation parameters.
Bytes fastFrameWithSettings(float emissivity, std::int32_t level) {
    // Everything but the emissivity and the level is the standard record, so these two values tell
    // which frame an image took its settings from.
    BASIC_IMAGE_DATA_T basic = formatstest::basicRecord(kFrameWidth, kFrameHeight);
    basic.ObjectParameters.emissivity = emissivity;
    basic.PresentParameters.level = level;
    return formatstest::assemble({{0x01, 2, 101, formatstest::rawIrRecord(kFrameWidth, kFrameHeight, 2)},
                                  {0x20, 1, 116, formatstest::bytesOf(&basic, sizeof basic)}});
}

// An empty image's default record is no user setting: the first frame's record is taken whole,
// and later frames keep it. An object parameter set on the empty image is kept from the start.
TEST(LoadFffFast, AnEmptyImageTakesTheFirstFramesSettingsUnlessTheUserSetOne) {
    struct Case {
        char const* name;
        bool userSetsEmissivity;
        float afterFirst;
        std::int32_t levelAfterFirst;
    };
    // A level of -1 stands for the empty image's own default, which is read at run time. In the
    // second case the user sets only the emissivity, yet the frame's level 1234 is not taken
    // either: one setting keeps the whole record.
    Case const cases[] = {{"defaults", false, 0.9f, 1234}, {"user's emissivity", true, 0.5f, -1}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        SysImg image;
        ASSERT_FALSE(image.loadNOP(Size{kFrameWidth, kFrameHeight}, {}));
        // A reference on purpose: the checks after both loads read the image's current record
        // through it. The default level is copied out just below, before a load can change it.
        BASIC_IMAGE_DATA_T const& record = *image.getSystemImage().GetBasicImageData()->GetBasicImageData();
        std::int32_t const defaultLevel = record.PresentParameters.level;
        if (c.userSetsEmissivity) image.setEmissivity(0.5f);

        ASSERT_FALSE(image.loadFffFast(view(fastFrameWithSettings(0.9f, 1234))));
        EXPECT_EQ(record.ObjectParameters.emissivity, c.afterFirst);
        EXPECT_EQ(record.PresentParameters.level, c.levelAfterFirst < 0 ? defaultLevel : c.levelAfterFirst);
        // The value must also arrive where callers query it: number 11 reads the emissivity.
        EXPECT_EQ(image.getNumericImageInfo(11), c.afterFirst);

        // By now the image has had its first frame, so the settings of this one, 0.7 and 99, must
        // be ignored in both cases.
        ASSERT_FALSE(image.loadFffFast(view(fastFrameWithSettings(0.7f, 99))));
        EXPECT_EQ(record.ObjectParameters.emissivity, c.afterFirst);
        EXPECT_NE(record.PresentParameters.level, 99);
    }
    // A refused setting is no setting: the first frame's record is still taken whole.
    SysImg refused;
    ASSERT_FALSE(refused.loadNOP(Size{kFrameWidth, kFrameHeight}, {}));
    // The setter throws for this distribution. If it noted a user setting before it refused, the
    // next frame's 0.9 would not be taken.
    EXPECT_THROW(refused.setColorization(ColorDistribution::signalLinear), std::invalid_argument);
    ASSERT_FALSE(refused.loadFffFast(view(fastFrameWithSettings(0.9f, 1234))));
    EXPECT_EQ(refused.getSystemImage().GetBasicImageData()->GetObjectParameters()->emissivity, 0.9f);

    // An image opened over an empty one is no empty image: frames keep its settings.
    SysImg image;
    ASSERT_FALSE(image.loadNOP(Size{kFrameWidth, kFrameHeight}, {}));
    ASSERT_FALSE(image.loadImage(view(formatstest::liveFrame(kFrameWidth, kFrameHeight, 1)), true));
    // Copied as a number before the next load, so the last check compares with the opened image's
    // value and not with the 0.7 that the frame brings.
    float const opened = image.getSystemImage().GetBasicImageData()->GetObjectParameters()->emissivity;
    ASSERT_FALSE(image.loadFffFast(view(fastFrameWithSettings(0.7f, 99))));
    EXPECT_EQ(image.getSystemImage().GetBasicImageData()->GetObjectParameters()->emissivity, opened);
}

TEST(InsertPixels, RefusesUnusableBuffersBeforeAnythingChanges) {
    auto& log = filterChain::test::LogCapture::instance();
    SysImg image;
    ASSERT_FALSE(image.loadFffFast(view(formatstest::liveFrame(kFrameWidth, kFrameHeight, 1))));
    formatstest::ImageState const before = formatstest::stateOf(image);
    // 12288 bytes, far more than the 8 x 8 views below need, so the refusals come from the views'
    // arguments and not from a lack of memory.
    std::vector<std::uint8_t> pixels(64 * 64 * 3, 0);
    std::error_code const format = make_error_code(errc::invalidPixelFormat);
    std::error_code const data = make_error_code(errc::invalidPixelData);
    struct Case {
        char const* name;
        // The call is stored and run in the loop, after the log has been emptied and with the
        // image still in its first state.
        std::function<std::error_code()> call;
        std::error_code expected;
        // Null means that the log is not checked for this case, not that it must be empty.
        char const* logged;
    };
    // The second argument of a view is its stride in bytes, then come width and height. Eight
    // u16c1 pixels need 16 bytes, so 15 is one too few; eight u8c3 pixels need 24, so 20 is too
    // short.
    Case const cases[] = {
        {"IR from u8c1", [&] { return image.insertIr(CPUBufferView(pixels.data(), 8, 8, 8, PixelType::u8c1)); },
         format, "Cannot use IR image of pixel type PixelType::u8c1, only PixelType::u16c1 is supported"},
        {"visual from u16c1", [&] { return image.insertDc(CPUBufferView(pixels.data(), 16, 8, 8, PixelType::u16c1)); },
         format, "Cannot use visual image of pixel type PixelType::u16c1, only PixelType::u8c3 is supported"},
        {"IR null data", [&] { return image.insertIr(CPUBufferView(nullptr, 16, 8, 8, PixelType::u16c1)); }, data,
         nullptr},
        {"IR short stride", [&] { return image.insertIr(CPUBufferView(pixels.data(), 15, 8, 8, PixelType::u16c1)); },
         data, nullptr},
        {"visual short stride", [&] { return image.insertDc(CPUBufferView(pixels.data(), 20, 8, 8, PixelType::u8c3)); },
         data, nullptr},
        {"Grainlift scale 0",
         [&] { return image.updateGrainlift(CPUBufferView(pixels.data(), 16, 8, 8, PixelType::u16c1), 0, 0, 0, 0.0); },
         data, nullptr},
        {"Grainlift scale NaN",
         [&] {
             // NaN needs its own case: each ordered comparison with it is false, so a test such as
             // "scale <= 0" would let it pass.
             return image.updateGrainlift(CPUBufferView(pixels.data(), 16, 8, 8, PixelType::u16c1), 0, 0, 0, std::nan(""));
         },
         data, nullptr},
        {"visual block too short", [&] { return image.insertDc(span<std::uint8_t const>(pixels.data(), 40)); }, data,
         nullptr},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the lines logged earlier, so the single line expected below can only come from
        // this call.
        log.take();
        EXPECT_EQ(c.call(), c.expected);
        std::vector<filterChain::test::LogLine> const lines = log.take();
        if (c.logged != nullptr) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].level, "error");
            EXPECT_EQ(lines[0].message, c.logged);
        }
        EXPECT_TRUE(formatstest::stateOf(image) == before);
        // The number of parts is checked too, so a refused call may neither add a block nor remove
        // one.
        EXPECT_EQ(image.getImageBuffer().GetNumParts(), 4u);
    }
}

// A buffer's size becomes the block's 16-bit geometry: a size it cannot hold throws, as the
// block's allocation does, before anything changes.
TEST(InsertPixels, BuffersOfSizesOutsideSixteenBitsThrowInvalidArgument) {
    SysImg image;
    ASSERT_FALSE(image.loadFffFast(view(formatstest::liveFrame(kFrameWidth, kFrameHeight, 1))));
    formatstest::ImageState const before = formatstest::stateOf(image);
    // The 65536 cases describe 131072 bytes, but only 12288 exist here. The size must therefore be
    // refused before a pixel is read.
    std::vector<std::uint8_t> pixels(64 * 64 * 3, 0);
    struct Case {
        char const* name;
        std::function<std::error_code()> call;
        char const* text;
    };
    // Each stride is long enough for its width, for example 65536 pixels of two bytes need exactly
    // 131072, so the size is the only thing to refuse.
    Case const cases[] = {
        {"IR width 0", [&] { return image.insertIr(CPUBufferView(pixels.data(), 16, 0, 8, PixelType::u16c1)); },
         "Size dimensions must be greater than 0"},
        {"IR width 65536",
         [&] { return image.insertIr(CPUBufferView(pixels.data(), 131072, 65536, 1, PixelType::u16c1)); },
         "Size dimensions must not exceed USHRT_MAX (65535)"},
        {"visual height 0", [&] { return image.insertDc(CPUBufferView(pixels.data(), 24, 8, 0, PixelType::u8c3)); },
         "Size dimensions must be greater than 0"},
        {"Grainlift height 65536",
         [&] { return image.updateGrainlift(CPUBufferView(pixels.data(), 2, 1, 65536, PixelType::u16c1), 0, 0, 0, 1.0); },
         "Size dimensions must not exceed USHRT_MAX (65535)"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.call();
            // Reached only when the call returns; a returned error code is not accepted in place
            // of the exception.
            ADD_FAILURE() << "no exception";
        } catch (std::invalid_argument const& error) {
            EXPECT_STREQ(error.what(), c.text);
        }
        EXPECT_TRUE(formatstest::stateOf(image) == before);
    }
}

// The IR record's geometry becomes the basic data's also when the frame brings basic data of its
// own.
TEST(LoadFffFast, TheIrRecordsGeometryBecomesTheBasicDatas) {
    Bytes const record = formatstest::rawIrRecord(kFrameWidth, kFrameHeight, 4);
    BASIC_IMAGE_DATA_T basic = formatstest::basicRecord(kFrameWidth, kFrameHeight);
    // Marks the frame's own basic data, so its geometry can be told from the IR record's when the
    // two are compared below.
    basic.GeometricInfo.firstValidX = 3;
    basic.GeometricInfo.lastValidY = 7;
    SysImg image;
    ASSERT_FALSE(image.loadFffFast(view(formatstest::assemble(
        {{0x01, 2, 101, record}, {0x20, 1, 116, formatstest::bytesOf(&basic, sizeof basic)}}))));
    GEOMETRIC_INFO_T const& geometry = *image.getSystemImage().GetBasicImageData()->GetGeometricInfo();
    // The image's geometry and the basic data's must agree byte for byte, which covers the fields
    // marked above along with the rest.
    EXPECT_EQ(std::memcmp(&geometry, image.getGeometricInfo(), sizeof geometry), 0);
}

TEST(InsertPixels, BuffersReplaceThePixelsWithTwoBytesAPixel) {
    SysImg image;
    ASSERT_FALSE(image.loadFffFast(view(formatstest::liveFrame(kFrameWidth, kFrameHeight, 1))));
    // A pixel size of 4 is planted in the basic data before the insertion, so the 2 expected below
    // cannot simply be carried over from there.
    image.getSystemImage().GetBasicImageData()->GetGeometricInfo()->pixelSize = 4;
    std::vector<std::uint16_t> counts(40 * 30);
    // The counts run from 1000 to 2199 without a repeat, so a shifted or swapped row would show.
    for (std::size_t i = 0; i < counts.size(); ++i) counts[i] = static_cast<std::uint16_t>(1000 + i);
    // A stride with padding: only the rows' pixels are taken.
    std::vector<std::uint16_t> padded(48 * 30, 0xFFFF);
    // Each row has 40 pixels, 80 bytes, in a stride of 48 pixels, 96 bytes. The last eight keep
    // 0xFFFF, a value outside the counts, so padding taken for pixels would be noticed.
    for (int y = 0; y < 30; ++y) std::memcpy(&padded[std::size_t(y) * 48], &counts[std::size_t(y) * 40], 80);
    ASSERT_FALSE(image.insertIr(
        CPUBufferView(reinterpret_cast<std::uint8_t const*>(padded.data()), 96, 40, 30, PixelType::u16c1)));
    EXPECT_EQ(formatstest::countsOf(image), counts);
    EXPECT_EQ(image.getGeometricInfo()->pixelSize, 2);
    EXPECT_EQ(image.getSystemImage().GetBasicImageData()->GetGeometricInfo()->imageWidth, 40);
    // The fusion area follows the new size: its last column is 40 - 1 = 39.
    EXPECT_EQ(image.getFusionData()->lastFusionX, 39);

    std::vector<std::uint8_t> visual(10 * 6 * 3);
    // 180 bytes with the values 0 to 179, all different, so a changed channel order or a moved row
    // would fail the comparison below.
    for (std::size_t i = 0; i < visual.size(); ++i) visual[i] = static_cast<std::uint8_t>(i);
    ASSERT_FALSE(image.insertDc(CPUBufferView(visual.data(), 30, 10, 6, PixelType::u8c3)));
    EXPECT_EQ(image.getVisualWidth(), 10);
    EXPECT_EQ(image.getVisualHeight(), 6);
    EXPECT_EQ(std::memcmp(image.getVisualpixels(), visual.data(), visual.size()), 0);
}

}  // namespace
}  // namespace quarn::formats::alpha
