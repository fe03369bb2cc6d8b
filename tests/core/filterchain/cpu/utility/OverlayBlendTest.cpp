// The overlay blend against overlay_blend.py and the cases of its three forms.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/cpu/utility/OverlayBlend.h"
#include "core/filterchain/cpu/utility/detail/OverlayJfifRow.h"
#include "tests/core/filterchain/cpu/CPUFilterFixtures.h"
#include "tests/core/filterchain/cpu/KernelFixtures.h"

namespace quarn::filterChain {
namespace {

using test::matOf;

// Digests printed by overlay_blend.py (beside this file) for the same image and overlay.
TEST(OverlayBlend, JfifImagesMatchTheOracleOverTheColourCube) {
    struct Case {
        std::uint8_t alpha;
        std::uint32_t digest;
    };
    Case const cases[] = {{0, 0xA64BBBCB}, {128, 0x3198CB4F}, {255, 0xCC5CDEA3}};
    int const width = 52 * 52;
    CPUBuffer image(width, 52, PixelType::u8c3);
    image.colorSpace = ColorSpaceType::ycbcrJfif;
    CPUBuffer overlay(width, 52, PixelType::u8c4);
    std::uint32_t x = 99;
    for (int i = 0; i < width * 52; ++i) {
        std::uint8_t* p = image.getData(i % width, i / width);
        p[0] = static_cast<std::uint8_t>(5 * (i / 2704));
        p[1] = static_cast<std::uint8_t>(5 * (i / 52 % 52));
        p[2] = static_cast<std::uint8_t>(5 * (i % 52));
        std::uint8_t* o = overlay.getData(i % width, i / width);
        for (int c = 0; c < 3; ++c) {
            x = x * 1664525u + 1013904223u;
            o[c] = static_cast<std::uint8_t>(x >> 24);
        }
        o[3] = i % 3 == 0 ? 0 : 1;
    }
    for (test::InstructionSet set : test::availableInstructionSets()) {
        test::InstructionSetCeiling const ceiling(set);
        for (auto const& c : cases) {
            SCOPED_TRACE(test::nameOf(set) + ", alpha " + std::to_string(c.alpha));
            CPUBuffer out(width, 52, PixelType::u8c3);
            blendOverlay(image, overlay, c.alpha, out, false);
            std::vector<std::uint8_t> bytes;
            for (int y = 0; y < 52; ++y) bytes.insert(bytes.end(), out.getData(0, y), out.getData(0, y) + width * 3);
            EXPECT_EQ(test::crcOfBytes(bytes.data(), bytes.size()), c.digest);
            CPUBuffer inPlace(image);
            blendOverlay(inPlace, overlay, c.alpha, inPlace, true);
            EXPECT_TRUE(test::sameMat(matOf(inPlace), matOf(out)));
        }
    }
}

// A byte that is 0 or 255 half the time, else random: the blend's and the conversion's
// extremes (white, pure blue and pure red reach the chroma limit) next to ordinary values.
std::uint8_t edgeOrRandomByte(test::Lcg& random) {
    std::uint32_t const pick = random.next() >> 28;
    if (pick < 4) return 0;
    if (pick < 8) return 255;
    return random.byte();
}

// Every tier's JFIF row gives the scalar row's bytes, in place and not, for three- and
// four-byte pixels, over widths around the vector steps and coverage 0, 1 … 254 and 255;
// the padding of the rows stays untouched. Image bytes at 0 and 255 drive the conversion to
// R, G, B past both limits.
TEST(OverlayBlend, JfifRowsOfEveryTierMatchTheScalarRow) {
    int const rows = 4;
    for (auto const& [set, width] : test::tiersAndWidths({1, 7, 8, 9, 15, 16, 17, 31, 33, 640})) {
        test::InstructionSetCeiling const ceiling(set);
        for (PixelType type : {PixelType::u8c3, PixelType::u8c4}) {
            int const pixelBytes = type == PixelType::u8c4 ? 4 : 3;
            detail::OverlayJfifRow const row = detail::overlayJfifRow(pixelBytes);
            detail::OverlayJfifRow const reference = detail::overlayJfifRowScalar(pixelBytes);
            test::Lcg random(static_cast<std::uint32_t>(width * 7 + pixelBytes));
            test::Plane image(width, rows, type);
            test::Plane overlay(width, rows, PixelType::u8c4);
            for (int y = 0; y < rows; ++y) {
                for (int x = 0; x < width; ++x) {
                    for (int c = 0; c < pixelBytes; ++c) image.at(x, y, c) = edgeOrRandomByte(random);
                    for (int c = 0; c < 3; ++c) overlay.at(x, y, c) = edgeOrRandomByte(random);
                    int const coverage[] = {0, 255, 1, 254, random.byte()};
                    overlay.at(x, y, 3) = static_cast<std::uint8_t>(coverage[(x + y) % 5]);
                }
            }
            for (std::uint8_t alpha : {0, 1, 128, 254, 255}) {
                SCOPED_TRACE(test::nameOf(set) + ", width " + std::to_string(width) + ", " +
                             std::to_string(pixelBytes) + " bytes, alpha " + std::to_string(alpha));
                float const f = static_cast<float>(alpha) / 255.0f;
                detail::OverlayWeights const weights{f, 1.0f - f};
                test::Plane expected(width, rows, type);
                test::Plane actual(width, rows, type);
                test::Plane inPlace(width, rows, type);
                inPlace.fill(image.bytes());
                for (int y = 0; y < rows; ++y) {
                    reference(image.row(y), overlay.row(y), expected.row(y), width, weights);
                    row(image.row(y), overlay.row(y), actual.row(y), width, weights);
                    row(inPlace.row(y), overlay.row(y), inPlace.row(y), width, weights);
                }
                EXPECT_EQ(actual.bytes(), expected.bytes());
                EXPECT_EQ(inPlace.bytes(), expected.bytes());
                EXPECT_TRUE(actual.paddingIntact());
                EXPECT_TRUE(inPlace.paddingIntact());
            }
        }
    }
}

// One pixel of 100 under an overlay byte of 200 at the default alpha 128 becomes
// round(0.50196 × 100 + 0.49804 × 200) = 150; the fourth byte of u8c4 images in both modes.
TEST(OverlayBlend, PlainAndFourByteFormsWeightTheImageByAlpha) {
    struct Case {
        char const* name;
        PixelType type;
        bool inPlace;
        std::uint8_t alpha;
        cv::Vec4b covered;    // the covered pixel's result (first three bytes, then the fourth)
        cv::Vec4b uncovered;  // the uncovered pixel's result
    };
    Case const cases[] = {
        {"u8c3, alpha 128", PixelType::u8c3, false, 128, {150, 150, 150, 0}, {100, 100, 100, 0}},
        {"u8c3 in place, alpha 0", PixelType::u8c3, true, 0, {200, 200, 200, 0}, {100, 100, 100, 0}},
        {"u8c3, alpha 255", PixelType::u8c3, false, 255, {100, 100, 100, 0}, {100, 100, 100, 0}},
        {"u8c4 out of place", PixelType::u8c4, false, 128, {150, 150, 150, 255}, {100, 100, 100, 255}},
        {"u8c4 in place", PixelType::u8c4, true, 128, {150, 150, 150, 255}, {100, 100, 100, 7}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        CPUBuffer image(2, 1, c.type);
        image.colorSpace = ColorSpaceType::rgb;
        int const bytes = image.getBytesPerPixel();
        for (int x = 0; x < 2; ++x) {
            std::uint8_t* p = image.getData(x, 0);
            for (int i = 0; i < 3; ++i) p[i] = 100;
            if (bytes == 4) p[3] = 7;
        }
        CPUBuffer overlay(2, 1, PixelType::u8c4, Buffer::Flag::zeroFill);
        std::uint8_t* o = overlay.getData(0, 0);
        o[0] = o[1] = o[2] = 200;
        o[3] = 1;
        o[4] = o[5] = o[6] = 50;  // uncovered: its colour is not used
        CPUBuffer out(2, 1, c.type);
        CPUBuffer& target = c.inPlace ? image : out;
        blendOverlay(image, overlay, c.alpha, target, c.inPlace);
        for (int x = 0; x < 2; ++x) {
            std::uint8_t const* p = target.getData(x, 0);
            cv::Vec4b const expected = x == 0 ? c.covered : c.uncovered;
            for (int i = 0; i < bytes; ++i) EXPECT_EQ(p[i], expected[i]) << "pixel " << x << " byte " << i;
        }
    }
}

}  // namespace
}  // namespace quarn::filterChain
