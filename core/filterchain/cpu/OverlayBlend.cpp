/*
 * Blends a four-byte overlay onto an image with one fixed pair of weights. blendOverlay derives
 * the weights from alpha and picks a path: JFIF images are blended in R, G, B and converted back,
 * others directly on their stored channels. Both loops here use the overlay's fourth byte as a
 * switch, so 1 blends as strongly as 255. They index the overlay by image coordinates without
 * checking it, so usableOverlay has to come first.
 */
#include "core/filterchain/cpu/OverlayBlend.h"

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/cpu/ParallelColorConversionKernels.h"
#include "core/filterchain/cpu/ParallelColorizationKernels.h"
#include "core/filterchain/cpu/ParallelFor.h"
#include "core/filterchain/cpu/detail/KernelSupport.h"
#include "core/filterchain/detail/ErrorLog.h"

#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <cstring>
#include <vector>

namespace quarn::filterChain {

namespace {

struct OverlayWeights {
    float image;
    float overlay;
};

std::uint8_t blendOverlayChannel(std::uint8_t image, std::uint8_t overlay, OverlayWeights weights) {
    return detail::roundToByte(weights.image * static_cast<float>(image) +
                               weights.overlay * static_cast<float>(overlay));
}

std::uint8_t overlayByte(int value) { return static_cast<std::uint8_t>(std::clamp(value, 0, 255)); }

// The rows of a ycbcrJfif image, row-parallel: each row goes to R, G, B in a scratch row
// through the in-place JFIF kernel, covered pixels are blended and converted back.
void blendOverlayJfif(CPUBuffer const& image, CPUBufferView const& overlay, OverlayWeights weights,
                      CPUBuffer& output, bool inPlace) {
    int const width = image.width;
    int const pixelBytes = image.getBytesPerPixel();
    cv::parallel_for_(cv::Range(0, image.height), [&](cv::Range const& rows) {
        // Each range has its own scratch row, so ranges running in parallel never write to the
        // same one.
        std::vector<std::uint8_t> scratch(static_cast<std::size_t>(width) * 3);
        for (int y = rows.start; y < rows.end; ++y) {
            std::uint8_t const* in = image.getData(0, y);
            std::uint8_t const* cover = overlay.getData(0, y);
            std::uint8_t* out = output.getData(0, y);
            // The loop below writes three bytes per pixel, so the fourth is carried over here;
            // three-byte rows have every byte written anyway.
            if (!inPlace && pixelBytes == 4) std::memcpy(out, in, static_cast<std::size_t>(width) * pixelBytes);
            for (int x = 0; x < width; ++x) {
                std::memcpy(&scratch[3 * static_cast<std::size_t>(x)], in + x * pixelBytes, 3);
            }
            CPUBufferSpan const row(scratch.data(), width * 3, width, 1, PixelType::u8c3);
            Parallel_YCBCR_JFIF_TO_AnyRGB_Inline<ColorSpaceType::rgb> const toRgb(row, 1);
            toRgb(cv::Range(0, 1));
            // Every pixel is blended and the coverage selects the bytes kept: no branch on
            // the coverage, which follows the drawing rather than any pattern.
            for (int x = 0; x < width; ++x) {
                std::uint8_t const* o = cover + 4 * x;
                std::uint8_t const* rgb = &scratch[3 * static_cast<std::size_t>(x)];
                int const r = blendOverlayChannel(rgb[0], o[0], weights);
                int const g = blendOverlayChannel(rgb[1], o[1], weights);
                int const b = blendOverlayChannel(rgb[2], o[2], weights);
                std::uint8_t* p = out + x * pixelBytes;
                std::uint8_t const* q = in + x * pixelBytes;
                bool const covered = o[3] != 0;
                std::uint8_t const y0 = overlayByte((77 * r + 150 * g + 29 * b + 128) >> 8);
                std::uint8_t const y1 = overlayByte((-43 * r - 85 * g + 128 * b + 32896) >> 8);
                std::uint8_t const y2 = overlayByte((128 * r - 107 * g - 21 * b + 32896) >> 8);
                // Uncovered pixels take their original bytes, so rounding on the way through R, G,
                // B cannot alter them.
                p[0] = covered ? y0 : q[0];
                p[1] = covered ? y1 : q[1];
                p[2] = covered ? y2 : q[2];
            }
        }
    });
}

// Channel by channel over the first three bytes; a four-byte pixel that is covered (or, out
// of place, any four-byte pixel) gets 255 in its fourth byte.
void blendOverlayPlain(CPUBuffer const& image, CPUBufferView const& overlay, OverlayWeights weights,
                       CPUBuffer& output, bool inPlace) {
    int const pixelBytes = image.getBytesPerPixel();
    bool const fourBytes = pixelBytes == 4;
    for (int y = 0; y < image.height; ++y) {
        std::uint8_t const* in = image.getData(0, y);
        std::uint8_t const* cover = overlay.getData(0, y);
        std::uint8_t* out = output.getData(0, y);
        for (int x = 0; x < image.width; ++x) {
            std::uint8_t const* o = cover + 4 * x;
            std::uint8_t const* p = in + x * pixelBytes;
            std::uint8_t* q = out + x * pixelBytes;
            if (o[3] != 0) {
                for (int c = 0; c < 3; ++c) q[c] = blendOverlayChannel(p[c], o[c], weights);
                if (fourBytes) q[3] = 255;
            } else if (!inPlace) {
                // In place, an uncovered pixel already holds its bytes; only a separate output
                // needs them copied.
                std::memcpy(q, p, static_cast<std::size_t>(pixelBytes));
            }
        }
    }
}

}  // namespace

// alpha weighs the image, not the overlay. With alpha 51 the weights are 0.2 and 0.8, so image
// value 100 and overlay value 200 give 180.
void blendOverlay(CPUBuffer const& image, CPUBufferView const& overlay, std::uint8_t alpha,
                  CPUBuffer& output, bool inPlace) {
    float const f = static_cast<float>(alpha) / 255.0f;
    OverlayWeights const weights{f, 1.0f - f};
    // The colour space is tested before the pixel type, so a four-byte JFIF image also takes this
    // path instead of having its luma and chroma mixed with the overlay's R, G, B.
    if (image.colorSpace == ColorSpaceType::ycbcrJfif) {
        blendOverlayJfif(image, overlay, weights, output, inPlace);
    } else if (image.pixelType == PixelType::u8c4 && !inPlace) {
        parallelFor<ParallelAlphaBlending>(image.height, image, overlay, weights.image, weights.overlay, output);
    } else {
        blendOverlayPlain(image, overlay, weights, output, inPlace);
    }
}

// An absent overlay passes through silently; one that does not fit is logged and replaced by an
// empty result.
quarn::optional<CPUBufferView> usableOverlay(CPUBuffer const& image, quarn::optional<CPUBufferView> overlay) {
    if (!overlay) return overlay;
    CPUBufferView const& view = *overlay;
    // The blend loops step through the overlay four bytes at a time over the image's full width
    // and height, so both sizes and the pixel width must match exactly.
    if (view.width == image.width && view.height == image.height && view.getBytesPerPixel() == 4 &&
        view.getData() != nullptr) {
        return overlay;
    }
    detail::logErrorLine("The overlay does not fit the image; the image is delivered without it");
    return {};
}

}  // namespace quarn::filterChain
