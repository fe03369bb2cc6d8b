// The CPU black-and-white, blending and colour night-vision filters, each against an oracle of
// OpenCV calls or plain loops, and the contract that the stand-alone CPU filters share.

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/ConversionFilter.h"
#include "core/filterchain/Parameter.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/colour/CPUBlackAndWhiteFilter.h"
#include "core/filterchain/cpu/fusion/CPUBlendingFusionFilter.h"
#include "core/filterchain/cpu/fusion/CPUColorNightVisionFusionFilter.h"
#include "core/filterchain/cpu/geometry/CPUAffineTransformFilter.h"
#include "core/imageprocessing/ColorSpaceConverter.h"
#include "tests/core/filterchain/cpu/CPUFilterFixtures.h"
#include "tests/core/filterchain/cpu/SinkRig.h"
#include "tests/core/imageprocessing/InstructionSets.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ThrownMessage.h"

namespace quarn::filterChain {
namespace {

using test::bufferOf;
using test::matOf;
using test::randomMat;
using test::sameMat;
using test::SinkRig;
using imageProcessing::detail::InstructionSet;
using imageProcessing::detail::InstructionSetCeiling;
using imageProcessing::testing::availableInstructionSets;
using imageProcessing::testing::nameOf;

// The error of a filter named name, as logFilterError writes it.
test::LogLine fusionFilterError(char const* name, char const* message) {
    // The log tests compare whole lines with ==, so the quotes, the spaces and the absence of a
    // final full stop all count. Callers pass the filter's key and the text that belongs to the
    // error code, such as "Invalid input".
    return test::error(std::string("Filter \"") + name + "\" failed: " + message);
}

// ---------------------------------------------------------------------------------------------
// Black and white

cv::Mat blackAndWhiteOracle(cv::Mat const& image) {
    // Each row makes one output channel from the three inputs, and the fourth column is a constant
    // added to it. Row 0 copies channel 0; rows 1 and 2 weigh every input by 0 and add 128. The
    // pixel (200, 30, 240) thus becomes (200, 128, 128).
    cv::Mat const weights = (cv::Mat_<float>(3, 4) << 1, 0, 0, 0, 0, 0, 0, 128, 0, 0, 0, 128);
    cv::Mat out;
    cv::transform(image, out, weights);
    return out;
}

TEST(CPUBlackAndWhite, SetsBothChromaBytesTo128OutOfPlaceAndInPlace) {
    // The widths give a single pixel, an exact multiple of 32, and one pixel more than 32 and 64.
    // A row is then 3, 96, 99 or 195 bytes long, so code that works in blocks must also handle the
    // left-over pixels at the end.
    for (int width : {1, 32, 33, 65}) {
        SCOPED_TRACE(width);
        cv::Mat image = randomMat(7, width, CV_8UC3, 45 + width);
        // A known pixel, written before the oracle runs, lets the assertion on (200, 128, 128)
        // check the oracle itself by hand before the filter is compared with it.
        image.at<cv::Vec3b>(0, 0) = cv::Vec3b(200, 30, 240);
        cv::Mat const expected = blackAndWhiteOracle(image);
        ASSERT_EQ(expected.at<cv::Vec3b>(0, 0), cv::Vec3b(200, 128, 128));

        SinkRig<CPUBlackAndWhiteFilter> rig("BlackAndWhiteFilter");
        CPUBuffer const input = bufferOf(image, 5, ColorSpaceType::rgb);
        // Only width 32 skips this check, because its 96 bytes are a multiple of 16. The other
        // widths leave 3 bytes over, so their rows must be padded, and a filter that took the
        // image for one unbroken run of pixels would fail the comparison.
        if (width * 3 % 16 != 0) {
            ASSERT_GT(input.stride, width * 3) << "rows are padded";
        }
        CPUBuffer const* out = rig.run(input);
        ASSERT_NE(out, nullptr);
        EXPECT_TRUE(sameMat(matOf(*out), expected));
        EXPECT_EQ(out->colorSpace, ColorSpaceType::rgb) << "the colour space is carried, never read";
        EXPECT_EQ(out->getFrameIndex(), 5u);
        EXPECT_TRUE(sameMat(matOf(input), image)) << "out of place leaves the input";

        // The same filter now writes into the buffer it is given, so the delivered pointer must be
        // the address of that buffer. The image carries another colour space than before and the
        // expected bytes stay the same.
        rig.filter->setInline(true);
        CPUBuffer inPlace = bufferOf(image, 6, ColorSpaceType::ycbcrJfif);
        CPUBuffer const* delivered = rig.runInPlace(inPlace);
        EXPECT_EQ(delivered, &inPlace);
        EXPECT_TRUE(sameMat(matOf(inPlace), expected));
    }
}

TEST(CPUBlackAndWhite, ComputesAnUnchangedInputOnceAndRefusesOtherPixelTypes) {
    SinkRig<CPUBlackAndWhiteFilter> rig("BlackAndWhiteFilter");
    CPUBuffer const input = bufferOf(randomMat(4, 5, CV_8UC3, 3));
    CPUBuffer const* first = rig.run(input);
    ASSERT_NE(first, nullptr);
    // The stamp has to be copied before the second run: first points at the filter's own output,
    // and a new computation would change the stamp seen through that pointer. An equal pointer
    // alone would not show that the work was skipped.
    auto const stamp = first->getFrameId();
    EXPECT_EQ(rig.run(input), first);
    EXPECT_FALSE(first->getFrameId() != stamp) << "delivered again without a computation";

    for (int type : {CV_8UC1, CV_8UC4, CV_16UC1}) {
        SCOPED_TRACE(type);
        // The run happens inside the lambda so that its log line is captured and can be compared.
        // Exactly one line is expected for each refused image; a second one would make the vectors
        // differ.
        std::vector<test::LogLine> lines = test::linesLoggedBy([&] {
            EXPECT_EQ(rig.run(bufferOf(randomMat(4, 5, type, 1))), nullptr);
        });
        EXPECT_EQ(rig.last.code, make_error_code(errc::invalidInput));
        EXPECT_EQ(lines, std::vector<test::LogLine>{fusionFilterError("BlackAndWhiteFilter", "Invalid input")});
    }
}

// ---------------------------------------------------------------------------------------------
// Blending

// The blend in double, rounded halves away from zero and saturated.
cv::Mat blendingOracle(cv::Mat const& infrared, cv::Mat const& visual, float blend) {
    // The three channels are blended alike, so the loop treats a row as cols * 3 separate bytes.
    // Both inputs must be 8-bit, three-channel images of one size, since nothing here checks or
    // resizes them.
    cv::Mat out(infrared.size(), CV_8UC3);
    for (int y = 0; y < out.rows; ++y) {
        for (int x = 0; x < out.cols * 3; ++x) {
            // The products and the sum are formed in single precision, and blend is not limited
            // first. Weights outside 0 to 1 therefore extrapolate: blend 2 with 200 and 100 gives
            // 400 - 100 = 300, which only the final cast brings down to 255.
            float const v = blend * static_cast<float>(infrared.ptr<std::uint8_t>(y)[x]) +
                            (1.0f - blend) * static_cast<float>(visual.ptr<std::uint8_t>(y)[x]);
            // Negative values are mirrored before the floor, so that halves move away from zero on
            // both sides: 3.5 becomes 4 and -2.5 becomes -3. The result is already whole, so
            // saturate_cast has nothing left to round and only limits it to 0 to 255.
            float const rounded = v < 0.0f ? -std::floor(-v + 0.5f) : std::floor(v + 0.5f);
            out.ptr<std::uint8_t>(y)[x] = cv::saturate_cast<std::uint8_t>(rounded);
        }
    }
    return out;
}

// A blending filter whose output is caught; fuse() sends the infrared image, then the visual.
struct BlendingRig : SinkRig<CPUBlendingFusionFilter> {
    BlendingRig() : SinkRig<CPUBlendingFusionFilter>("BlendingFusionFilter") {}
    // No visual image may be waiting when this is called, or the infrared image would complete a
    // pair at once and the first expectation would fail. Temporaries are fine as arguments,
    // because both live until the full expression with the call ends, which is after the fusion.
    CPUBuffer* fuse(CPUBuffer const& infrared, CPUBuffer const& visual) {
        EXPECT_EQ(run(infrared, "input IR"), nullptr);
        EXPECT_TRUE(isSuccess(last));
        return run(visual, "input Visual");
    }
};

TEST(CPUBlendingFusion, BlendsEqualSizesWithRoundingHalvesAwayAndSaturation) {
    struct Case {
        char const* name;
        float blend;
        std::uint8_t infrared;
        std::uint8_t visual;
        std::uint8_t expected;
    };
    // In the last two cases one weight is negative. Blend 2 gives 2 * 200 - 100 = 300, limited to
    // 255; blend -1 gives -200 + 2 * 50 = -100, limited to 0. A cast without saturation would wrap
    // to other bytes.
    Case const cases[] = {
        {"3.5 rounds up", 0.5f, 3, 4, 4},       {"blend 1 is the infrared", 1.0f, 77, 200, 77},
        {"blend 0 is the visual", 0.0f, 77, 200, 200}, {"blend 2 saturates high", 2.0f, 200, 100, 255},
        {"blend -1 saturates low", -1.0f, 200, 50, 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        BlendingRig rig;
        rig.filter->setBlending(c.blend);
        CPUBuffer const* out = rig.fuse(bufferOf(cv::Mat(3, 5, CV_8UC3, cv::Scalar::all(c.infrared)), 1),
                                        bufferOf(cv::Mat(3, 5, CV_8UC3, cv::Scalar::all(c.visual)), 1));
        ASSERT_NE(out, nullptr);
        EXPECT_TRUE(sameMat(matOf(*out), cv::Mat(3, 5, CV_8UC3, cv::Scalar::all(c.expected))));
    }
    // Constant images cannot show a mix-up of positions or channels, so a random pair follows, 37
    // pixels or 111 bytes wide. The frame indices 4 and 9 and the colour spaces are chosen to
    // differ, which tells whose metadata the output carries.
    BlendingRig rig;
    rig.filter->setBlending(0.3f);
    cv::Mat const infrared = randomMat(9, 37, CV_8UC3, 1);
    cv::Mat const visual = randomMat(9, 37, CV_8UC3, 2);
    CPUBuffer const* out = rig.fuse(bufferOf(infrared, 4, ColorSpaceType::ycbcrJfif), bufferOf(visual, 9));
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(sameMat(matOf(*out), blendingOracle(infrared, visual, 0.3f)));
    EXPECT_EQ(out->colorSpace, ColorSpaceType::ycbcrJfif) << "the infrared image's";
    EXPECT_EQ(out->getFrameIndex(), 4u) << "the infrared frame's index";
}

TEST(CPUBlendingFusion, ResizesTheOtherImageCubicallyBothWays) {
    // cv::Mat takes rows before columns, so these are 160 x 120 and 640 x 480 images, a factor of
    // 4 in each direction.
    cv::Mat const small = randomMat(120, 160, CV_8UC3, 7);
    cv::Mat large;
    cv::GaussianBlur(randomMat(480, 640, CV_8UC3, 8), large, cv::Size(5, 5), 0);
    struct Case {
        char const* name;
        cv::Mat const* infrared;
        cv::Mat const* visual;
        bool useVisualDimensions;
    };
    Case const cases[] = {{"small IR, visual shrunk", &small, &large, false},
                          {"small IR, IR grown", &small, &large, true},
                          {"large IR, visual grown", &large, &small, false},
                          {"large IR, IR shrunk", &large, &small, true}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        BlendingRig rig;
        rig.filter->setParameter(Parameter("useVisualDimensions", c.useVisualDimensions));
        // These headers share pixels with the source images. The resize below writes only to the
        // image whose size must change; as its target size differs from the header's, OpenCV
        // allocates new memory and the shared source stays intact for the later cases.
        cv::Mat infrared = *c.infrared;
        cv::Mat visual = *c.visual;
        if (c.useVisualDimensions) {
            cv::resize(*c.infrared, infrared, c.visual->size(), 0, 0, cv::INTER_CUBIC);
        } else {
            cv::resize(*c.visual, visual, c.infrared->size(), 0, 0, cv::INTER_CUBIC);
        }
        cv::Mat expected;
        // Equal weights match the filter's default blend of 0.5, which this test never sets.
        cv::addWeighted(infrared, 0.5, visual, 0.5, 0.0, expected);
        CPUBuffer const* out = rig.fuse(bufferOf(*c.infrared), bufferOf(*c.visual));
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(matOf(*out).size(), expected.size());
        // A difference of one level is allowed because the two roundings treat halves differently:
        // OpenCV rounds to the even neighbour, so 2.5 can become 2 here, while the filter rounds
        // it up to 3.
        EXPECT_LE(cv::norm(matOf(*out), expected, cv::NORM_INF), 1.0);
    }
}

TEST(CPUBlendingFusion, PairsOneFrameOfEachPinAndKeepsTheOtherWhenOneIsRefused) {
    // One rig serves all the blocks below, and each block relies on what the one before left
    // waiting in the filter. Reordering or removing a block changes what the next one sees.
    BlendingRig rig;
    cv::Mat const first = randomMat(4, 6, CV_8UC3, 1);
    cv::Mat const second = randomMat(4, 6, CV_8UC3, 2);
    cv::Mat const visual = randomMat(4, 6, CV_8UC3, 3);
    // These buffers have names because an input may wait inside the filter from one run to the
    // next. A temporary would be gone by the time its partner arrives.
    CPUBuffer const infrared1 = bufferOf(first, 1);
    CPUBuffer const infrared2 = bufferOf(second, 2);
    CPUBuffer const visualBuffer = bufferOf(visual, 3);
    {
        SCOPED_TRACE("two infrared frames, then one visual: one output, of the second");
        EXPECT_EQ(rig.run(infrared1, "input IR"), nullptr);
        // Each pin holds one frame. The second infrared image takes the place of the first, which
        // is dropped without an output, so the result must be blended from second.
        EXPECT_EQ(rig.run(infrared2, "input IR"), nullptr);
        CPUBuffer const* out = rig.run(visualBuffer, "input Visual");
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(rig.deliveries(), 1);
        EXPECT_TRUE(sameMat(matOf(*out), blendingOracle(second, visual, 0.5f)));
        // The pair was used up by the output, so this visual image finds no partner. It stays in
        // its slot, and the next block starts from there.
        EXPECT_EQ(rig.run(visualBuffer, "input Visual"), nullptr) << "each output needs a new pair";
    }
    {
        SCOPED_TRACE("the same pair again: the last output, not computed again");
        // A lone infrared image is enough here, because the visual image sent at the end of the
        // previous block is still waiting.
        CPUBuffer const* out = rig.run(infrared2, "input IR");
        ASSERT_NE(out, nullptr);
        auto const stamp = out->getFrameId();
        // Sending both inputs again uses the slots as usual, but the inputs and the settings are
        // unchanged. The filter hands out the same buffer, and its stamp, copied beforehand, must
        // not have moved.
        EXPECT_EQ(rig.fuse(infrared2, visualBuffer), out);
        EXPECT_FALSE(out->getFrameId() != stamp);
        rig.filter->setParameter(Parameter("blend", 0.5f));
        EXPECT_FALSE(rig.filter->isDirty()) << "an equal value leaves the filter clean";
    }
    {
        SCOPED_TRACE("a u8c4 visual image: errc 2, the infrared image keeps waiting");
        EXPECT_EQ(rig.run(infrared1, "input IR"), nullptr);
        auto const lines = test::linesLoggedBy(
            [&] { EXPECT_EQ(rig.run(bufferOf(randomMat(4, 6, CV_8UC4, 4), 4), "input Visual"), nullptr); });
        EXPECT_EQ(rig.last.code, make_error_code(errc::invalidInput));
        EXPECT_EQ(lines, std::vector<test::LogLine>{fusionFilterError("BlendingFusionFilter", "Invalid input")});
        // The same pixels arrive in a new buffer with another index. The output must be blended
        // from first, which proves that infrared1 survived the refusal on the other pin.
        CPUBuffer const fresh = bufferOf(visual, 5);
        CPUBuffer const* out = rig.run(fresh, "input Visual");
        ASSERT_NE(out, nullptr);
        EXPECT_TRUE(sameMat(matOf(*out), blendingOracle(first, visual, 0.5f)));
    }
    {
        SCOPED_TRACE("a refused infrared image empties its own slot");
        // The good infrared image is put in the slot first, so that the refused one has something
        // to clear. If a refusal left the slot alone, the visual image sent next would be fused
        // with infrared1.
        EXPECT_EQ(rig.run(infrared1, "input IR"), nullptr);
        (void)test::linesLoggedBy([&] { rig.run(bufferOf(randomMat(4, 6, CV_8UC1, 4), 6), "input IR"); });
        CPUBuffer const waiting = bufferOf(visual, 7);
        EXPECT_EQ(rig.run(waiting, "input Visual"), nullptr) << "no infrared image is waiting";

        SCOPED_TRACE("an inactive blending filter still fuses");
        // The visual image from the step above still waits, so one infrared image completes the
        // pair. Being inactive does not stop this filter, unlike the night-vision filter, which
        // refuses a direct update when inactive.
        rig.filter->setActive(false);
        EXPECT_NE(rig.run(bufferOf(first, 8), "input IR"), nullptr);
    }
    {
        SCOPED_TRACE("update called without a buffer: errc 1, logged, nothing delivered");
        // The rig has delivered several outputs by now, so the check compares with the count taken
        // here. Calling update directly goes round the pins, which makes it possible to hand over
        // a null pointer for either image.
        int const before = rig.deliveries();
        auto const lines = test::linesLoggedBy([&] {
            EXPECT_EQ(rig.filter->update(nullptr, &visualBuffer).code, make_error_code(errc::inputBufferNull));
            EXPECT_EQ(rig.filter->update(&infrared1, nullptr).code, make_error_code(errc::inputBufferNull));
        });
        EXPECT_EQ(lines.size(), 2u);
        EXPECT_EQ(rig.deliveries(), before);
    }
}

// ---------------------------------------------------------------------------------------------
// Colour night vision

// count values x >> shift of the generator x = (x × 1664525 + 1013904223) mod 2^32 from seed,
// as colour_digests.py makes them.
std::vector<std::uint32_t> nightVisionLcg(std::uint32_t seed, int count, int shift) {
    std::vector<std::uint32_t> values(static_cast<std::size_t>(count));
    std::uint32_t x = seed;
    for (auto& v : values) {
        // Unsigned 32-bit arithmetic wraps, which is the mod 2^32. The step comes before the value
        // is stored, so the seed itself is not part of the output. From seed 45 the first x is
        // 1088807848, and a shift of 24 gives 64 as the first byte.
        x = x * 1664525u + 1013904223u;
        v = x >> shift;
    }
    return values;
}

// The script's seeded 64 × 48 pair.
CPUBuffer nightVisionScriptVisual(ColorSpaceType space) {
    cv::Mat visual(48, 64, CV_8UC3);
    auto const bytes = nightVisionLcg(45, 64 * 48 * 3, 24);
    // All 9216 bytes are copied through the pointer to row 0. That works because a matrix that has
    // just been allocated with rows and columns is continuous; a view into a larger image would
    // need a copy for each row. The shift of 24 keeps each value within a byte.
    std::copy(bytes.begin(), bytes.end(), visual.ptr<std::uint8_t>());
    return bufferOf(visual, 1, space);
}

CPUBuffer nightVisionScriptInfrared(PixelType type) {
    int const n = 64 * 48;
    if (type == PixelType::u16c1) {
        cv::Mat ir(48, 64, CV_16UC1);
        // A shift of 16 keeps the upper 16 bits, so the samples cover the full range of the type.
        // From seed 46 the first one is 16639.
        auto const values = nightVisionLcg(46, n, 16);
        std::copy(values.begin(), values.end(), ir.ptr<std::uint16_t>());
        return bufferOf(ir, 1);
    }
    // Any type other than u16c1 and u8c3 ends up as one 8-bit channel. With three channels the
    // sequence runs on through the channels, so the first pixel takes three consecutive values and
    // the image differs from the single-channel one.
    int const channels = type == PixelType::u8c3 ? 3 : 1;
    cv::Mat ir(48, 64, CV_8UC(channels));
    auto const values = nightVisionLcg(46, n * channels, 24);
    std::copy(values.begin(), values.end(), ir.ptr<std::uint8_t>());
    return bufferOf(ir, 1);
}

std::uint32_t nightVisionRowsCrc(CPUBuffer const& image) {
    // The checksum starts from zlib's initial value and is carried from row to row, which gives
    // the same result as one pass over the joined rows. Only width times bytes per pixel is read,
    // so padding at the row ends cannot change the digest.
    uLong crc = crc32(0, nullptr, 0);
    for (int y = 0; y < image.height; ++y) {
        crc = crc32(crc, image.getData(0, y), static_cast<uInt>(image.width * image.getBytesPerPixel()));
    }
    return static_cast<std::uint32_t>(crc);
}

// A night-vision filter whose output is caught; fuse() sends the infrared image, then the
// visual one.
struct NightVisionRig : SinkRig<CPUColorNightVisionFusionFilter> {
    NightVisionRig() : SinkRig<CPUColorNightVisionFusionFilter>("ColorNightVisionFusionFilter") {}
    // As with the blending rig, the visual slot must be empty on entry. The infrared image is only
    // held at this point, so an error in the fusion itself, such as a NaN blend, shows up in the
    // second run, as a null result and in last.
    CPUBuffer* fuse(CPUBuffer const& infrared, CPUBuffer const& visual) {
        EXPECT_EQ(run(infrared, "input IR"), nullptr);
        EXPECT_TRUE(isSuccess(last));
        return run(visual, "input Visual");
    }
};

TEST(CPUColorNightVisionFusion, GivesTheScriptsDigestsForAllSixRules) {
    // Printed by tests/core/imageprocessing/colour_digests.py nightvision.
    struct Case {
        char const* name;
        ColorSpaceType space;
        PixelType infrared;
        std::uint32_t digests[4];  // blend 0, 0.3, 0.5 and 1
    };
    // Within one colour space the u8c1 and u8c3 rows share their first digest, because at blend 0
    // the infrared image has no weight. The u16c1 row differs even there: 8-bit infrared is
    // blended in integers, which lowers the value slightly, and 16-bit infrared in floating point.
    Case const cases[] = {
        {"YCbCr, u16c1", ColorSpaceType::ycbcrJfif, PixelType::u16c1,
         {0xD8C4F233, 0x2F39FAF4, 0x5F3C504E, 0x1DD6F8F7}},
        {"YCbCr, u8c1", ColorSpaceType::ycbcrJfif, PixelType::u8c1, {0x84A8B0C6, 0x051C011D, 0x14142957, 0xB5514591}},
        {"YCbCr, u8c3", ColorSpaceType::ycbcrJfif, PixelType::u8c3, {0x84A8B0C6, 0xB8A2F0E6, 0x792E3875, 0xA538184F}},
        {"HSV, u16c1", ColorSpaceType::hsv, PixelType::u16c1, {0x65B39F16, 0x7BEC24EC, 0x3E993C09, 0x0E45B2EA}},
        {"HSV, u8c1", ColorSpaceType::hsv, PixelType::u8c1, {0x41703249, 0x080A134F, 0x8DED4406, 0x318BC097}},
        {"HSV, u8c3", ColorSpaceType::hsv, PixelType::u8c3, {0x41703249, 0xDDC36031, 0x05A9B80B, 0xA275BA00}},
    };
    float const blends[] = {0.0f, 0.3f, 0.5f, 1.0f};
    for (auto const& c : cases) {
        CPUBuffer const infrared = nightVisionScriptInfrared(c.infrared);
        CPUBuffer const visual = nightVisionScriptVisual(c.space);
        NightVisionRig rig;
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(std::string(c.name) + ", blend " + std::to_string(blends[i]));
            // The same two buffers are sent for all four blends. An unchanged pair is normally
            // answered with the old output, so the new blend has to force a computation, or the
            // digests after the first would not match.
            rig.filter->setBlending(blends[i]);
            CPUBuffer const* out = rig.fuse(infrared, visual);
            ASSERT_NE(out, nullptr);
            EXPECT_EQ(out->colorSpace, c.space) << "the visual image's";
            EXPECT_EQ(nightVisionRowsCrc(*out), c.digests[i]);
        }
    }
}

// The HSV rule with 8-bit infrared, from the stated formula; visual already at the size.
cv::Mat nightVisionHsv8Oracle(cv::Mat const& infrared, cv::Mat const& visual, int b) {
    cv::Mat out = visual.clone();
    for (int y = 0; y < out.rows; ++y) {
        for (int x = 0; x < out.cols; ++x) {
            // Of a three-channel infrared image only channel 0 is used as the brightness.
            int const ir = infrared.channels() == 1 ? infrared.at<std::uint8_t>(y, x) : infrared.at<cv::Vec3b>(y, x)[0];
            auto& p = out.at<cv::Vec3b>(y, x);
            // For b from 0 to 255, b ^ 255 equals 255 - b, so the weights add up to 255 while the
            // shift divides by 256. The result is therefore a little low: with ir and V both 255
            // it is 65025 >> 8 = 254. Only the third byte changes; hue and saturation come from
            // the clone.
            p[2] = static_cast<std::uint8_t>((ir * b + (b ^ 255) * p[2]) >> 8);
        }
    }
    return out;
}

// The HSV rule with 16-bit infrared, from the stated formula in single precision.
cv::Mat nightVisionHsv16Oracle(cv::Mat const& infrared, cv::Mat const& visual, float blend) {
    double low = 0.0;
    double high = 0.0;
    cv::minMaxLoc(infrared, &low, &high);
    // The frame's own range is stretched to 0 to 255. With a minimum of 1000 and a maximum of 1510
    // the scale is 0.5, and a sample of 1200 becomes 100. A flat frame has no range; the scale of
    // 0 avoids a division by zero and makes every sample 0.
    float const scale = high > low ? 255.0f / static_cast<float>(high - low) : 0.0f;
    cv::Mat out = visual.clone();
    for (int y = 0; y < out.rows; ++y) {
        for (int x = 0; x < out.cols; ++x) {
            auto& p = out.at<cv::Vec3b>(y, x);
            // The grouping matters, as the result is compared byte for byte: subtract, scale,
            // blend, then add the visual part, all in single precision. Another order could round
            // differently in the last bits and tip a value over to the next byte.
            float const v = ((static_cast<float>(infrared.at<std::uint16_t>(y, x)) - static_cast<float>(low)) * scale) *
                                blend +
                            (1.0f - blend) * static_cast<float>(p[2]);
            // Limiting must come before the cast, since converting a float outside the range of
            // the byte type is undefined in C++. Blends such as 2 or -1 do produce such values.
            // std::round then takes halves away from zero, so 2.5 gives 3.
            float const c = std::isnan(v) ? 0.0f : std::min(std::max(v, 0.0f), 255.0f);
            p[2] = static_cast<std::uint8_t>(std::round(c));
        }
    }
    return out;
}

TEST(CPUColorNightVisionFusion, KeepsTheVisualHueAndSaturationAndBlendsTheValue) {
    cv::Mat const visual = randomMat(30, 41, CV_8UC3, 3);
    cv::Mat const ir8 = randomMat(30, 41, CV_8UC1, 4);
    cv::Mat const ir16 = randomMat(30, 41, CV_16UC1, 5);
    cv::Mat const flat(30, 41, CV_16UC1, cv::Scalar(1234));
    struct Case {
        char const* name;
        cv::Mat infrared;
        float blend;
        cv::Mat expected;
    };
    // At blend 0 the 8-bit rule weighs V by 255 and divides by 256. That lowers each value above 0
    // by one and leaves 0 alone: 200 gives 51000 >> 8 = 199, and 1 gives 255 >> 8 = 0.
    cv::Mat minusOne = visual.clone();
    for (auto it = minusOne.begin<cv::Vec3b>(); it != minusOne.end<cv::Vec3b>(); ++it) {
        (*it)[2] = static_cast<std::uint8_t>(((*it)[2] * 255) >> 8);
    }
    // The two depths treat the blend differently. For 8 bits it becomes a whole weight from 0 to
    // 255, cut off and not rounded, so 0.3 gives 76.5 and then 76, and values outside 0 to 1 are
    // limited first. For 16 bits the blend is used as it is and only the result is limited.
    Case const cases[] = {
        {"8 bits, blend 0: V - 1 above 0", ir8, 0.0f, minusOne},
        {"8 bits, blend 1: (255 x ir) >> 8", ir8, 1.0f, nightVisionHsv8Oracle(ir8, visual, 255)},
        {"8 bits, blend 0.3", ir8, 0.3f, nightVisionHsv8Oracle(ir8, visual, 76)},
        {"8 bits, blend 2 weighs as 1", ir8, 2.0f, nightVisionHsv8Oracle(ir8, visual, 255)},
        {"8 bits, blend -1 weighs as 0", ir8, -1.0f, minusOne},
        {"16 bits, blend 0: V", ir16, 0.0f, visual},
        {"16 bits, blend 0.7", ir16, 0.7f, nightVisionHsv16Oracle(ir16, visual, 0.7f)},
        {"16 bits, blend 2 saturates", ir16, 2.0f, nightVisionHsv16Oracle(ir16, visual, 2.0f)},
        {"16 bits, blend -1 saturates", ir16, -1.0f, nightVisionHsv16Oracle(ir16, visual, -1.0f)},
        {"16 bits, a flat frame adds nothing", flat, 0.6f, nightVisionHsv16Oracle(flat, visual, 0.6f)},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        NightVisionRig rig;
        rig.filter->setBlending(c.blend);
        cv::Mat const& expected = c.expected;
        // The hsv tag on the visual buffer selects the rule that works on the bytes directly. With
        // a YCbCr tag the filter would convert each pixel on the way in and out, and these oracles
        // would not apply.
        CPUBuffer const* out = rig.fuse(bufferOf(c.infrared), bufferOf(visual, 1, ColorSpaceType::hsv));
        ASSERT_NE(out, nullptr);
        cv::Mat planes[3];
        cv::Mat visualPlanes[3];
        // Hue and saturation are compared on their own first, so a failure tells whether the wrong
        // channel was touched or the value was computed wrongly.
        cv::split(matOf(*out), planes);
        cv::split(visual, visualPlanes);
        EXPECT_TRUE(sameMat(planes[0], visualPlanes[0]) && sameMat(planes[1], visualPlanes[1]))
            << "hue and saturation are the visual bytes";
        EXPECT_TRUE(sameMat(matOf(*out), expected)) << cv::norm(matOf(*out), expected, cv::NORM_INF);
    }
}

TEST(CPUColorNightVisionFusion, AFlatFrameAddsNothingWithAYCbCrVisualImage) {
    cv::Mat const visual = randomMat(9, 13, CV_8UC3, 12);
    NightVisionRig rig;
    // With every normalised infrared sample at 0, only the visual share of 1 - 0.25 = 0.75 is
    // left, which is the factor used in the loop below.
    rig.filter->setBlending(0.25f);
    CPUBuffer const* out = rig.fuse(bufferOf(cv::Mat(9, 13, CV_16UC1, cv::Scalar(777))),
                                    bufferOf(visual, 1, ColorSpaceType::ycbcrJfif));
    ASSERT_NE(out, nullptr);
    cv::Mat expected(visual.size(), CV_8UC3);
    using imageProcessing::ColorSpaceConverter;
    for (int y = 0; y < visual.rows; ++y) {
        for (int x = 0; x < visual.cols; ++x) {
            cv::Vec3b const p = visual.at<cv::Vec3b>(y, x);
            ColorSpaceConverter::Pixel hsv = ColorSpaceConverter::yCbCrToHsv({{p[0], p[1], p[2]}});
            // The cast cuts off the fraction here, whereas the oracle for HSV images with 16-bit
            // infrared rounds. A value of 201 gives 150.75 and so 150, where rounding would give
            // 151. Keep the two rules apart when changing either one.
            hsv[2] = static_cast<std::uint8_t>(0.75f * static_cast<float>(hsv[2]));
            ColorSpaceConverter::Pixel const ycbcr = ColorSpaceConverter::hsvToYCbCr(hsv);
            expected.at<cv::Vec3b>(y, x) = cv::Vec3b(ycbcr[0], ycbcr[1], ycbcr[2]);
        }
    }
    EXPECT_TRUE(sameMat(matOf(*out), expected));
}

TEST(CPUColorNightVisionFusion, YCbCrRulesGiveTheConvertersBytesOnEveryTier) {
    // Every 17th (Y, Cb, Cr) triple, which takes each byte value in each channel with many
    // partners (all 2^24 triples pass as well, but too slowly for a sanitised test run), in rows
    // whose ends are partial blocks, each with its own seeded infrared sample. The SSE2 tier runs
    // the per-pixel converter.
    int const width = 1021;
    // 1021 x 967 is 987307 pixels, just enough for steps of 17 to pass through the whole range of
    // 2^24. The last 411 pixels run past the end and are wrapped by the mask, starting again at
    // 16.
    int const height = 967;
    cv::Mat visual(height, width, CV_8UC3);
    auto* triple = visual.ptr<std::uint8_t>();
    for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(width * height); ++i, triple += 3) {
        std::uint32_t const t = (17u * i) & 0xFFFFFFu;
        // The 24-bit number is split into its three bytes, highest first. Pixel 4096, for example,
        // has t = 69632 = 0x011000 and becomes (1, 16, 0).
        triple[0] = static_cast<std::uint8_t>(t >> 16);
        triple[1] = static_cast<std::uint8_t>(t >> 8);
        triple[2] = static_cast<std::uint8_t>(t);
    }
    CPUBuffer const visualBuffer = bufferOf(visual, 1, ColorSpaceType::ycbcrJfif);
    cv::Mat const ir16 = randomMat(height, width, CV_16UC1, 21);
    cv::Mat const ir8 = randomMat(height, width, CV_8UC1, 22);
    cv::Mat const ir8c3 = randomMat(height, width, CV_8UC3, 23);
    struct Case {
        char const* name;
        // The cases refer to the matrices above without copying their headers, so those matrices
        // must be declared before the table and outlive it.
        cv::Mat const& infrared;
        float blend;
    };
    Case const cases[] = {
        {"u16c1, blend 0.4", ir16, 0.4f},
        {"u16c1, blend 1.7 saturates", ir16, 1.7f},
        {"u16c1, blend -0.5 limits at 0", ir16, -0.5f},
        {"u8c1, blend 0.3", ir8, 0.3f},
        {"u8c3, blend 0.8", ir8c3, 0.8f},
    };
    for (auto const& c : cases) {
        CPUBuffer const infrared = bufferOf(c.infrared);
        cv::Mat reference;
        for (InstructionSet set : availableInstructionSets()) {
            SCOPED_TRACE(std::string(c.name) + ", " + nameOf(set));
            // The ceiling is set before the rig exists, so the filter is both created and run
            // under it. A new rig for each set also rules out that an output held from the
            // previous set is delivered again.
            InstructionSetCeiling ceiling(set);
            NightVisionRig rig;
            rig.filter->setBlending(c.blend);
            CPUBuffer const* out = rig.fuse(infrared, visualBuffer);
            ASSERT_NE(out, nullptr);
            // The first available set supplies the reference and each later one must match it
            // exactly. The clone gives the reference its own pixels, because the rig that owns the
            // output is destroyed at the end of each pass.
            if (reference.empty()) {
                reference = matOf(*out).clone();
            } else {
                EXPECT_TRUE(sameMat(matOf(*out), reference));
            }
        }
    }
}

TEST(CPUColorNightVisionFusion, BringsBothImagesToOneSizeBothWays) {
    cv::Mat const small8 = randomMat(120, 160, CV_8UC1, 6);
    cv::Mat const large8 = randomMat(480, 640, CV_8UC1, 7);
    cv::Mat const smallVisual = randomMat(120, 160, CV_8UC3, 8);
    cv::Mat const largeVisual = randomMat(480, 640, CV_8UC3, 9);
    cv::Mat const oddVisual = randomMat(481, 641, CV_8UC3, 10);
    struct Case {
        char const* name;
        cv::Mat const* infrared;
        cv::Mat const* visual;
        bool useVisualDimensions;
        cv::Size size;
    };
    Case const cases[] = {
        {"small IR, visual shrunk", &small8, &largeVisual, false, {160, 120}},
        {"small IR grown", &small8, &largeVisual, true, {640, 480}},
        {"large IR, visual grown", &large8, &smallVisual, false, {640, 480}},
        {"large IR shrunk", &large8, &smallVisual, true, {160, 120}},
        {"641 x 481 visual shrunk", &small8, &oddVisual, false, {160, 120}},
        {"small IR grown to 641 x 481", &small8, &oddVisual, true, {641, 481}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        NightVisionRig rig;
        rig.filter->setUseVisualDimensions(c.useVisualDimensions);
        cv::Mat infrared = *c.infrared;
        cv::Mat visual = *c.visual;
        // Both images go through the resize so that one piece of code covers both directions; for
        // the image already at the target size OpenCV only copies. The interpolation is linear
        // here, whereas the blending filter resizes cubically.
        cv::resize(*c.infrared, infrared, c.size, 0, 0, cv::INTER_LINEAR);
        cv::resize(*c.visual, visual, c.size, 0, 0, cv::INTER_LINEAR);
        CPUBuffer const* out = rig.fuse(bufferOf(*c.infrared), bufferOf(*c.visual, 1, ColorSpaceType::hsv));
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(cv::Size(out->width, out->height), c.size);
        // The test sets no blend, so the default applies. The weight 127 is what a blend of 0.5
        // gives: 127.5 with the fraction cut off.
        EXPECT_TRUE(sameMat(matOf(*out), nightVisionHsv8Oracle(infrared, visual, 127)));
    }
}

TEST(CPUColorNightVisionFusion, RefusesWithLoggedErrorsAndKeepsTheOtherInputWaiting) {
    cv::Mat const visual = randomMat(12, 16, CV_8UC3, 1);
    cv::Mat const ir = randomMat(12, 16, CV_8UC1, 2);
    char const* const name = "ColorNightVisionFusionFilter";
    {
        SCOPED_TRACE("a NaN blend: errc 3");
        NightVisionRig rig;
        rig.filter->setBlending(std::numeric_limits<float>::quiet_NaN());
        std::vector<test::LogLine> lines;
        // The infrared image is accepted and held without a look at the blend. The error is raised
        // only when the visual image completes the pair, hence a single log line.
        lines = test::linesLoggedBy([&] { EXPECT_EQ(rig.fuse(bufferOf(ir), bufferOf(visual)), nullptr); });
        EXPECT_EQ(rig.last.code, make_error_code(errc::invalidParameter));
        EXPECT_EQ(lines, std::vector<test::LogLine>{fusionFilterError(name, "Invalid parameter")});
    }
    {
        SCOPED_TRACE("a refused input empties its own slot and leaves the other");
        NightVisionRig rig;
        CPUBuffer const firstIr = bufferOf(ir, 1);
        CPUBuffer const waitingVisual = bufferOf(visual, 4);
        EXPECT_EQ(rig.run(firstIr, "input IR"), nullptr);
        // The refused buffers in this case are temporaries that vanish at the end of the
        // statement, so the filter must not keep a pointer to them. The accepted ones have names
        // because they wait across several runs.
        auto lines = test::linesLoggedBy([&] { rig.run(bufferOf(randomMat(12, 16, CV_8UC4, 3), 2), "input Visual"); });
        EXPECT_EQ(rig.last.code, make_error_code(errc::invalidInput));
        EXPECT_EQ(lines, std::vector<test::LogLine>{fusionFilterError(name, "Invalid input")});
        lines = test::linesLoggedBy([&] { rig.run(bufferOf(randomMat(12, 16, CV_32FC1, 3), 3), "input IR"); });
        EXPECT_EQ(rig.last.code, make_error_code(errc::invalidInput));
        // The float image refused just before has cleared the infrared slot, although firstIr was
        // held there. The visual image therefore stays waiting until the next infrared image
        // completes the pair.
        EXPECT_EQ(rig.run(waitingVisual, "input Visual"), nullptr) << "the infrared slot is empty";
        EXPECT_NE(rig.run(bufferOf(ir, 5), "input IR"), nullptr) << "the visual image waited";
    }
    {
        SCOPED_TRACE("the pins' types when the input arrives decide; the visual image is read as u8c3 only");
        NightVisionRig rig;
        // Held inputs are the senders' buffers: they live to the end of the case.
        CPUBuffer const visuals[] = {bufferOf(visual, 1), bufferOf(visual, 3)};
        CPUBuffer const irs[] = {bufferOf(ir, 1), bufferOf(ir, 2), bufferOf(randomMat(12, 16, CV_32FC1, 3), 3),
                                 bufferOf(ir, 4)};
        // Narrowing the pin takes effect on the next image received: the u8c1 image is refused,
        // while the visual image sent before it keeps waiting and is used as soon as the pin
        // accepts u8c1 again.
        rig.filter->getInputPinIR()->setPixelTypes(PixelType::u16c1);
        EXPECT_EQ(rig.run(visuals[0], "input Visual"), nullptr);
        EXPECT_EQ(rig.run(irs[0], "input IR"), nullptr) << "u8c1 is no longer the pin's";
        EXPECT_EQ(rig.last.code, make_error_code(errc::invalidInput));
        rig.filter->getInputPinIR()->setPixelTypes(EnumFlags<PixelType>(PixelType::u8c1, PixelType::f32c1));
        EXPECT_NE(rig.run(irs[1], "input IR"), nullptr) << "the visual image waited";
        EXPECT_EQ(rig.run(visuals[1], "input Visual"), nullptr);
        // The pin now lets float images in, so this one is held and completes the pair. The fusion
        // has no rule for its type and reports invalidParameter, in contrast to invalidInput for
        // an image refused on arrival.
        EXPECT_EQ(rig.run(irs[2], "input IR"), nullptr);
        EXPECT_EQ(rig.last.code, make_error_code(errc::invalidParameter)) << "held, then refused by the fusion";
        rig.filter->getInputPinVisual()->setPixelTypes(EnumFlags<PixelType>(PixelType::u8c1, PixelType::u8c3));
        EXPECT_EQ(rig.run(irs[3], "input Visual"), nullptr);
        EXPECT_EQ(rig.last.code, make_error_code(errc::invalidInput));
        // Of all the runs in this case only the one with irs[1] gave an output; neither the
        // refused images nor the failed fusion delivered anything.
        EXPECT_EQ(rig.deliveries(), 1);
    }
    {
        SCOPED_TRACE("inactive: errc 6 on a direct update, the visual image passes the pin");
        NightVisionRig rig;
        rig.filter->setActive(false);
        CPUBuffer const visualBuffer = bufferOf(visual);
        auto const lines = test::linesLoggedBy(
            [&] { EXPECT_EQ(rig.filter->update(visualBuffer, *rig.filter->getInputPinVisual()).code,
                            make_error_code(errc::filterInactive)); });
        EXPECT_EQ(lines, std::vector<test::LogLine>{fusionFilterError(name, "Filter is inactive")});
        // When the image arrives through the pin, the inactive filter forwards it unchanged. The
        // sink must see the very same buffer and not a copy, which is why addresses are compared.
        // An infrared image is not forwarded in this state.
        EXPECT_TRUE(isSuccess(rig.input("input Visual").receive(visualBuffer)));
        EXPECT_EQ(rig.sink->received.back(), &visualBuffer);
        EXPECT_EQ(rig.run(bufferOf(ir), "input IR"), nullptr);
    }
    {
        SCOPED_TRACE("update called without a buffer: errc 1, logged, nothing delivered");
        NightVisionRig rig;
        CPUBuffer const irBuffer = bufferOf(ir, 9);
        CPUBuffer const visualBuffer = bufferOf(visual, 9);
        auto const lines = test::linesLoggedBy([&] {
            EXPECT_EQ(rig.filter->update(nullptr, &visualBuffer).code, make_error_code(errc::inputBufferNull));
            EXPECT_EQ(rig.filter->update(&irBuffer, nullptr).code, make_error_code(errc::inputBufferNull));
        });
        EXPECT_EQ(lines, (std::vector<test::LogLine>(2, fusionFilterError(name, "Input buffer is nullptr"))));
        EXPECT_EQ(rig.deliveries(), 0);
    }
    {
        SCOPED_TRACE("the same pair again is delivered without a computation");
        NightVisionRig rig;
        // Frame indices 7 and 8 differ so that the last check can tell which input the output took
        // its index from.
        CPUBuffer const irBuffer = bufferOf(ir, 7);
        CPUBuffer const visualBuffer = bufferOf(visual, 8);
        CPUBuffer const* out = rig.fuse(irBuffer, visualBuffer);
        ASSERT_NE(out, nullptr);
        auto const stamp = out->getFrameId();
        EXPECT_EQ(rig.fuse(irBuffer, visualBuffer), out);
        EXPECT_FALSE(out->getFrameId() != stamp);
        EXPECT_EQ(out->getFrameIndex(), 7u) << "the infrared frame's index";
    }
}

// ---------------------------------------------------------------------------------------------
// Threads and the chains of the colorize filter

// The filter's output for the inputs, on one core and then on all; both must be equal.
template <typename Run>
void expectSameOnOneAndAllCores(Run const& run) {
    // The callable runs twice and must build a new filter each time, or the second call could
    // return the held output without computing. It must also return a copy of the pixels, since
    // its filter is gone when it returns.
    cv::Mat const all = run();
    int const threads = cv::getNumThreads();
    cv::setNumThreads(1);
    cv::Mat const one = run();
    // The thread count is a global OpenCV setting, so it is restored before the assertions: a
    // failed ASSERT leaves the function at once and would otherwise keep one thread for the tests
    // that follow.
    cv::setNumThreads(threads);
    // An empty matrix stands for a run without output. Without this check two failed runs could
    // pass as equal.
    ASSERT_FALSE(all.empty());
    EXPECT_TRUE(sameMat(one, all)) << "the core count changed the result";
}

TEST(CPUFusionFilters, GiveTheSameBytesOnOneCoreAndOnAll) {
    cv::Mat const visual = randomMat(301, 97, CV_8UC3, 31);
    cv::Mat const ir8 = randomMat(301, 97, CV_8UC3, 32);
    cv::Mat const ir16 = randomMat(301, 97, CV_16UC1, 33);
    {
        SCOPED_TRACE("black and white");
        expectSameOnOneAndAllCores([&] {
            SinkRig<CPUBlackAndWhiteFilter> rig("BlackAndWhiteFilter");
            CPUBuffer const* out = rig.run(bufferOf(visual));
            return out != nullptr ? matOf(*out).clone() : cv::Mat();
        });
    }
    {
        SCOPED_TRACE("blending");
        expectSameOnOneAndAllCores([&] {
            BlendingRig rig;
            rig.filter->setBlending(0.37f);
            CPUBuffer const* out = rig.fuse(bufferOf(ir8), bufferOf(visual));
            return out != nullptr ? matOf(*out).clone() : cv::Mat();
        });
    }
    for (ColorSpaceType space : {ColorSpaceType::ycbcrJfif, ColorSpaceType::hsv}) {
        // The 8-bit image has three channels and the 16-bit one has one. Together with the two
        // colour spaces this takes the comparison through four of the six rules.
        for (cv::Mat const* ir : {&ir8, &ir16}) {
            SCOPED_TRACE("night vision");
            expectSameOnOneAndAllCores([&] {
                NightVisionRig rig;
                rig.filter->setBlending(0.61f);
                CPUBuffer const* out = rig.fuse(bufferOf(*ir), bufferOf(visual, 1, space));
                return out != nullptr ? matOf(*out).clone() : cv::Mat();
            });
        }
    }
}

// A filter's output buffer as a matrix copy, fed through its pins by a SinkRig.
template <typename F>
cv::Mat runAlone(char const* key, CPUBuffer const& input, std::function<void(F&)> const& setUp = {}) {
    SinkRig<F> rig(key);
    // The set-up is optional: an empty std::function converts to false and is skipped. It has to
    // run before the image is sent, because the filter computes as soon as its input arrives.
    if (setUp) setUp(*rig.filter);
    CPUBuffer const* out = rig.run(input);
    EXPECT_NE(out, nullptr) << key;
    return out != nullptr ? matOf(*out).clone() : cv::Mat();
}

TEST(CPUFusionFilters, ChainedAsTheColorizeFilterWiresThemEqualTheFiltersRunAlone) {
    cv::Mat const infrared = randomMat(48, 64, CV_8UC3, 41);
    cv::Mat const visual = randomMat(60, 80, CV_8UC3, 42);
    // The same settings are applied to the filter in the chain and to the one run alone; the
    // comparison means something only while both use this one lambda. The output size of 80 x 60
    // is the size of the visual image.
    auto const setUpAffine = [](CPUAffineTransformFilter& f) {
        f.setAffineTransform(0.0f, 0.0f, 3.0f, 2.0f, -1.0f, 0.0f, 1.1f, 1.1f, 1.0f);
        f.setOutputDim(80, 60);
    };
    for (bool blackAndWhite : {false, true}) {
        SCOPED_TRACE(blackAndWhite ? "black and white active" : "black and white inactive");
        auto affine = test::makeCpuFilter<CPUAffineTransformFilter>("AffineTransformFilter");
        auto bw = test::makeCpuFilter<CPUBlackAndWhiteFilter>("BlackAndWhiteFilter");
        BlendingRig blending;
        setUpAffine(*affine);
        blending.filter->setUseVisualDimensions(true);
        // An inactive black-and-white filter must hand its input on unchanged, so the expected
        // result below leaves that step out altogether.
        bw->setActive(blackAndWhite);
        ASSERT_TRUE(affine->getOutputPin()->connect(*bw->getInputPin()));
        ASSERT_TRUE(bw->getOutputPin()->connect(*blending.filter->getInputVisualPin()));

        CPUBuffer const infraredBuffer = bufferOf(infrared, 3, ColorSpaceType::ycbcrJfif);
        CPUBuffer const visualBuffer = bufferOf(visual, 4, ColorSpaceType::ycbcrJfif);
        // The infrared image has to be waiting before the visual one enters the chain. The single
        // receive that follows then runs the transform, the black-and-white step and the blending
        // in one call, and the output is in the sink when it returns.
        EXPECT_EQ(blending.run(infraredBuffer, "input IR"), nullptr);
        ASSERT_TRUE(isSuccess(affine->getInputPin()->receive(visualBuffer)));
        // The count is asserted before the list of received buffers is read, because calling
        // back() on an empty list is undefined.
        ASSERT_EQ(blending.deliveries(), 1);
        CPUBuffer const* chained = dynamic_cast<CPUBuffer*>(blending.sink->receivedInline.back());

        cv::Mat registered = runAlone<CPUAffineTransformFilter>("AffineTransformFilter", visualBuffer, setUpAffine);
        if (blackAndWhite) registered = runAlone<CPUBlackAndWhiteFilter>("BlackAndWhiteFilter", bufferOf(registered));
        BlendingRig alone;
        alone.filter->setUseVisualDimensions(true);
        // The blending enlarges the 64 x 48 infrared image to the 80 x 60 visual one on both sides
        // of the comparison, as both filters use the visual dimensions.
        CPUBuffer const* expected = alone.fuse(infraredBuffer, bufferOf(registered, 4));
        ASSERT_NE(expected, nullptr);
        EXPECT_TRUE(sameMat(matOf(*chained), matOf(*expected)));
    }
    {
        SCOPED_TRACE("HSV conversion, night vision, YCbCr conversion");
        cv::Mat const ir16 = randomMat(48, 64, CV_16UC1, 43);
        auto toHsv = test::makeCpuFilter<ConversionFilter>("ConversionFilter");
        auto toYCbCr = test::makeCpuFilter<ConversionFilter>("ConversionFilter");
        toHsv->setConversionType(ConversionType::ycbcrJfifToHsv);
        toYCbCr->setConversionType(ConversionType::hsvToYcbcrJfif);
        auto nightVision = test::makeCpuFilter<CPUColorNightVisionFusionFilter>("ColorNightVisionFusionFilter");
        SinkRig<ConversionFilter> last("ConversionFilter");
        last.filter->setConversionType(ConversionType::hsvToYcbcrJfif);
        ASSERT_TRUE(toHsv->getOutputPin()->connect(*nightVision->getInputPinVisual()));
        // The chain ends in a rig's filter so that its sink catches the final image. The first
        // conversion tags its output as HSV, and that tag decides which fusion rule runs in the
        // middle.
        ASSERT_TRUE(nightVision->getOutputPin()->connect(*last.filter->getInputPin()));

        CPUBuffer const irBuffer = bufferOf(ir16, 5);
        CPUBuffer const visualBuffer = bufferOf(visual, 6, ColorSpaceType::ycbcrJfif);
        ASSERT_TRUE(isSuccess(nightVision->getInputPinIR()->receive(irBuffer)));
        ASSERT_TRUE(isSuccess(toHsv->getInputPin()->receive(visualBuffer)));
        ASSERT_EQ(last.deliveries(), 1);
        cv::Mat const chained = matOf(*dynamic_cast<CPUBuffer*>(last.sink->receivedInline.back())).clone();

        auto const setType = [](ConversionType type) {
            // The type is captured by value, since the returned function outlives the call that
            // made it.
            return std::function<void(ConversionFilter&)>([type](ConversionFilter& f) { f.setConversionType(type); });
        };
        cv::Mat const hsv = runAlone<ConversionFilter>("ConversionFilter", visualBuffer,
                                                       setType(ConversionType::ycbcrJfifToHsv));
        NightVisionRig alone;
        // The tag must be given by hand: hsv is a bare matrix that no longer carries the colour
        // space which the conversion filter set on its output.
        CPUBuffer const* fused = alone.fuse(irBuffer, bufferOf(hsv, 6, ColorSpaceType::hsv));
        ASSERT_NE(fused, nullptr);
        EXPECT_EQ(fused->colorSpace, ColorSpaceType::hsv);
        cv::Mat const expected =
            runAlone<ConversionFilter>("ConversionFilter", *fused, setType(ConversionType::hsvToYcbcrJfif));
        EXPECT_TRUE(sameMat(chained, expected));
    }
}

// ---------------------------------------------------------------------------------------------
// Stand-alone filters: the parameter contract

struct TableRow {
    char const* name;
    Parameter::PARAMETER_TYPE type;
    // One double column serves all parameter types: a boolean is 0 or 1 and an enumeration its
    // integer value.
    double defaultValue;
};

double numericValueOf(Parameter const& parameter) {
    switch (parameter.getType()) {
        case Parameter::TYPE_BOOLEAN: return parameter.getAsBoolean() ? 1.0 : 0.0;
        // The float is widened to double and later compared with ==. That holds for defaults such
        // as 0.5 and 1, which both types store exactly; a default of 0.3 would fail, as 0.3f
        // widened is not the double 0.3.
        case Parameter::TYPE_FLOAT: return parameter.getAsFloat();
        case Parameter::TYPE_ENUM: return static_cast<double>(parameter.getAsEnum());
        default: return parameter.getAsInteger();
    }
}

TEST(CPUStandAloneFusionFilters, ShareTheParameterTableContract) {
    struct FilterCase {
        char const* key;
        std::vector<TableRow> rows;
    };
    auto const f = Parameter::TYPE_FLOAT;
    auto const b = Parameter::TYPE_BOOLEAN;
    // The rows stand in index order, because the test asks for parameter i and expects the name in
    // row i. A new parameter in a filter needs a row at the same position here, or the count and
    // the names stop matching.
    FilterCase const filters[] = {
        {"BlackAndWhiteFilter", {}},
        {"BlendingFusionFilter", {{"blend", f, 0.5}, {"useVisualDimensions", b, 0.0}}},
        {"AffineTransformFilter",
         {{"angleX", f, 0.0},
          {"angleY", f, 0.0},
          {"angleZ", f, 0.0},
          {"scaleX", f, 1.0},
          {"scaleY", f, 1.0},
          {"scaleZ", f, 1.0},
          {"translateX", f, 0.0},
          {"translateY", f, 0.0},
          {"translateZ", f, 0.0},
          {"dstWidth", Parameter::TYPE_INTEGER, 0.0},
          {"dstHeight", Parameter::TYPE_INTEGER, 0.0},
          {"useInterpolation", b, 1.0},
          {"useParamsFromImage", b, 0.0},
          {"interpolation", Parameter::TYPE_ENUM, 2.0}}},
    };
    for (auto const& c : filters) {
        SCOPED_TRACE(c.key);
        FilterPtr filter = FilterFactory::instance().create(DeviceType::cpu, c.key, nullptr);
        ASSERT_NE(filter, nullptr);
        int const count = static_cast<int>(c.rows.size());
        ASSERT_EQ(filter->getParameterCount(), count);
        for (int i = 0; i < count; ++i) {
            SCOPED_TRACE(c.rows[i].name);
            Parameter byIndex;
            filter->getParameter(i, byIndex);
            EXPECT_STREQ(byIndex.getName(), c.rows[i].name);
            EXPECT_EQ(byIndex.getType(), c.rows[i].type);
            EXPECT_EQ(numericValueOf(byIndex), c.rows[i].defaultValue);
            Parameter byName;
            filter->getParameter(c.rows[i].name, byName);
            EXPECT_EQ(byName.getType(), c.rows[i].type);
            EXPECT_EQ(numericValueOf(byName), c.rows[i].defaultValue);
        }
        // The upper bound is exclusive, so count itself is the first index refused. For the filter
        // without parameters the text reads [0, 0), and for the affine transform with its 14 rows
        // [0, 14).
        std::string const range = "Parameter index is out of range, must be within: [0, " + std::to_string(count) + ")";
        Parameter p;
        EXPECT_EQ(quarn::testing::thrownMessage<std::out_of_range>([&] { filter->getParameter(count, p); }), range);
        EXPECT_EQ(quarn::testing::thrownMessage<std::out_of_range>([&] { filter->getParameter(-1, p); }), range);
        EXPECT_EQ(quarn::testing::thrownMessage<std::invalid_argument>(
                      [&] { filter->getParameter(static_cast<char const*>(nullptr), p); }),
                  "Parameter name is empty");
        EXPECT_EQ(quarn::testing::thrownMessage<std::invalid_argument>([&] { filter->getParameter("gamma", p); }),
                  "Unsupported parameter name: gamma");
        EXPECT_EQ(quarn::testing::thrownMessage<std::invalid_argument>(
                      [&] { filter->setParameter(Parameter("gamma", 1.0f)); }),
                  "Unsupported parameter name: gamma");
        if (count > 0) {
            // A new filter may still be marked as changed, so the mark is cleared first. Writing
            // back the value just read must not set it again, because a dirty filter would compute
            // its next output anew.
            filter->setDirty(false);
            Parameter current;
            filter->getParameter(0, current);
            filter->setParameter(current);
            EXPECT_FALSE(filter->isDirty()) << "an equal scalar leaves the filter clean";
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Factory

TEST(CPUFusionFilters, AreCreatedByTheirKeysAndTypeNames) {
    struct Case {
        char const* key;
        char const* typeName;
        // The check is a dynamic_cast to the concrete class, so a factory that returned some other
        // filter under the right key would be noticed.
        std::function<bool(Filter*)> isClass;
    };
    Case const cases[] = {
        {"BlackAndWhiteFilter", "CPUBlackAndWhiteFilter",
         [](Filter* f) { return dynamic_cast<CPUBlackAndWhiteFilter*>(f) != nullptr; }},
        {"BlendingFusionFilter", "CPUBlendingFusionFilter",
         [](Filter* f) { return dynamic_cast<CPUBlendingFusionFilter*>(f) != nullptr; }},
        {"AffineTransformFilter", "CPUAffineTransformFilter",
         [](Filter* f) { return dynamic_cast<CPUAffineTransformFilter*>(f) != nullptr; }},
        {"ColorNightVisionFusionFilter", "CPUColorNightVisionFusionFilter",
         [](Filter* f) { return dynamic_cast<CPUColorNightVisionFusionFilter*>(f) != nullptr; }},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.key);
        // The key alone does not name a class, so it goes together with a device type; the type
        // name already contains the device and is enough by itself. Both ways must lead to the
        // same class.
        FilterPtr byKey = FilterFactory::instance().create(DeviceType::cpu, c.key, "a");
        FilterPtr byType(FilterFactory::instance().create(c.typeName, "b"));
        ASSERT_NE(byKey, nullptr);
        ASSERT_NE(byType, nullptr);
        EXPECT_TRUE(c.isClass(byKey.get()));
        EXPECT_TRUE(c.isClass(byType.get()));
        EXPECT_EQ(byKey->getDeviceType(), DeviceType::cpu);
    }
}

}  // namespace
}  // namespace quarn::filterChain
