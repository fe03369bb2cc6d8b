// The colour block made of a bgr or bgra overlay against the per-pixel full-range conversion.

#include "core/formats/alpha/detail/OverlayBlock.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/CPUBufferSpan.h"
#include "core/formats/alpha/systemimage.h"
#include "legacy/platform/ColorSpace.h"
#include "tests/core/imageprocessing/InstructionSets.h"

namespace quarn::formats::alpha {
namespace {

using filterChain::PixelType;
namespace isa = imageProcessing;

struct Colour {
    std::uint8_t r, g, b;
};

// The corners of the colour cube (pure blue and pure red reach the chroma limit), then every
// red and green with blues that run through 0, 255 and the values between.
std::vector<Colour> overlayColours() {
    std::vector<Colour> colours;
    for (int corner = 0; corner < 8; ++corner) {
        auto const full = [&](int bit) { return static_cast<std::uint8_t>((corner >> bit & 1) * 255); };
        colours.push_back({full(0), full(1), full(2)});
    }
    std::uint8_t const blues[] = {0, 255, 1, 254, 127, 128, 64};
    for (int i = 0; i < 256 * 256; ++i) {
        std::uint8_t const blue = i % 8 == 7 ? static_cast<std::uint8_t>(i * 37 >> 3) : blues[i % 7];
        colours.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), blue});
    }
    return colours;
}

// Rows of width pixels (the last one filled up with black), laid out with five bytes of 0xEE
// after every row, and the overlay buffer over them.
struct PaddedOverlay {
    PaddedOverlay(std::vector<Colour> const& colours, int width, PixelType type)
        : pixelBytes(type == PixelType::u8c4 ? 4 : 3),
          rows(static_cast<int>((colours.size() + width - 1) / width)),
          stride(width * pixelBytes + 5),
          bytes(static_cast<std::size_t>(stride) * rows, 0xEE) {
        for (int i = 0; i < width * rows; ++i) {
            Colour const c = i < static_cast<int>(colours.size()) ? colours[i] : Colour{0, 0, 0};
            std::uint8_t* p = bytes.data() + static_cast<std::size_t>(i / width) * stride + i % width * pixelBytes;
            p[0] = c.b;
            p[1] = c.g;
            p[2] = c.r;
            if (pixelBytes == 4) p[3] = static_cast<std::uint8_t>(i);
        }
    }
    int pixelBytes;
    int rows;
    int stride;
    std::vector<std::uint8_t> bytes;
};

// Every pixel of the block is ConvertRGBtoYCBCR's full-range value of its colour, with every
// instruction-set tier, for widths around the vector steps and rows with padding after them.
TEST(OverlayBlock, BgrAndBgraOverlaysGiveThePerPixelFullRangeValues) {
    std::vector<Colour> const colours = overlayColours();
    for (isa::detail::InstructionSet set : isa::testing::availableInstructionSets()) {
        isa::detail::InstructionSetCeiling const ceiling(set);
        for (PixelType type : {PixelType::u8c3, PixelType::u8c4}) {
            for (int width : {2, 15, 16, 17, 31, 32, 33, 640}) {
                SCOPED_TRACE(isa::testing::nameOf(set) + (type == PixelType::u8c4 ? ", bgra" : ", bgr") +
                             ", width " + std::to_string(width));
                PaddedOverlay const padded(colours, width, type);
                filterChain::CPUBuffer overlay(padded.bytes.data(), padded.stride, width, padded.rows, type);
                overlay.colorSpace = type == PixelType::u8c4 ? ColorSpaceType::bgra : ColorSpaceType::bgr;
                GeometricInfoPtr const block = detail::overlayBlock(overlay);
                filterChain::CPUBufferSpan const pixels = asBufferSpan(block);
                ASSERT_EQ(pixels.width, width);
                ASSERT_EQ(pixels.height, padded.rows);
                int wrong = 0;
                for (std::size_t i = 0; i < colours.size() && wrong < 5; ++i) {
                    RGB_T const rgb{colours[i].r, colours[i].g, colours[i].b};
                    YCBCR_T expected{};
                    ConvertRGBtoYCBCR(&rgb, &expected, COLOR_SPACE_YCBCR_FULL);
                    int const x = static_cast<int>(i % width);
                    int const y = static_cast<int>(i / width);
                    std::uint8_t const* p = pixels.getDataMutable(x, y);
                    if (p[0] != expected.Y || p[1] != expected.Cb || p[2] != expected.Cr) {
                        ++wrong;
                        ADD_FAILURE() << "r " << int(rgb.R) << " g " << int(rgb.G) << " b " << int(rgb.B) << ": "
                                      << int(p[0]) << "," << int(p[1]) << "," << int(p[2]) << " for "
                                      << int(expected.Y) << "," << int(expected.Cb) << "," << int(expected.Cr);
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace quarn::formats::alpha
