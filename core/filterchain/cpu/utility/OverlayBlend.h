#pragma once

// The blend of a drawn overlay onto a colourised image, shared by the CPU overlay filter's
// ordinary and in-place runs.
//
// The overlay has the image's width and height and four bytes per pixel: three colour bytes
// in the image's channel order (red, green, blue for a luma-chroma image) and a coverage byte
// that is non-zero where something is drawn. With f = alpha / 255 (single precision) as the
// image's weight and 1 − f as the overlay's, a channel becomes sat(round(f × image + (1 − f) ×
// overlay)), halves away from zero; alpha 255 shows no overlay. By the first case that fits:
// - a ycbcrJfif image: a covered pixel goes to R, G, B (the in-place JFIF conversion), is
//   blended and comes back by Y = (77R + 150G + 29B + 128) >> 8, Cb = (−43R − 85G + 128B +
//   32896) >> 8, Cr = (128R − 107G − 21B + 32896) >> 8, each limited to 0 … 255;
// - a u8c4 image: covered pixels blend their first three bytes and get 255 in the fourth;
//   out of place, uncovered pixels also get 255 there;
// - any other three-byte image: covered pixels blend channel by channel.
// Out of place, uncovered pixels are copied unchanged; in place they are left alone.
// The u8c4 blend out of place runs row-parallel; the others run on the calling thread.

#include <cstdint>

#include "core/filterchain/CPUBufferView.h"
#include "quarn/tools/optional"

namespace quarn::filterChain {

class CPUBuffer;

// Blends overlay onto image into output: output is image itself when inPlace, else a buffer
// of the image's size and pixel type. The caller keeps: image u8c3 or u8c4, overlay u8c4 of
// the image's size, output of the image's size and type.
void blendOverlay(CPUBuffer const& image, CPUBufferView const& overlay, std::uint8_t alpha,
                  CPUBuffer& output, bool inPlace);

// The drawn overlay when blendOverlay can take it for image (the image's width and height,
// four bytes per pixel, pixels present); otherwise nothing, with one error line, so that the
// frame is treated as one without an overlay.
quarn::optional<CPUBufferView> usableOverlay(CPUBuffer const& image, quarn::optional<CPUBufferView> overlay);

}  // namespace quarn::filterChain
