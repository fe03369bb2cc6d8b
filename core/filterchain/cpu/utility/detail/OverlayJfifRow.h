#pragma once

// One row of the overlay blend onto a full-range (JFIF) YCbCr image: where the overlay's fourth
// byte is non-zero, the pixel goes to R, G, B by the in-place JFIF formula, each channel becomes
// sat(round(image weight × rgb + overlay weight × overlay)) (single precision, halves away from
// zero) and the pixel goes back to YCbCr by Y = (77R + 150G + 29B + 128) >> 8, Cb = (−43R − 85G
// + 128B + 32896) >> 8, Cr = (128R − 107G − 21B + 32896) >> 8, each limited to 0 … 255; other
// pixels keep the image's bytes. A four-byte pixel keeps the image's fourth byte either way.
// Every form (scalar, AVX2) gives the same bytes.

#include <cstdint>

#include "core/filterchain/cpu/kernels/detail/KernelSupport.h"

namespace quarn::filterChain::detail {

struct OverlayWeights {
    float image;
    float overlay;
};

// One channel of the blend, the form every overlay row shares.
inline std::uint8_t blendOverlayChannel(std::uint8_t image, std::uint8_t overlay, OverlayWeights weights) noexcept {
    return roundToByte(weights.image * static_cast<float>(image) + weights.overlay * static_cast<float>(overlay));
}

// count pixels: image (pixelBytes bytes each, YCbCr) and overlay (four bytes each) to out
// (pixelBytes bytes each). out may be image; the overlay lies apart from out.
using OverlayJfifRow = void (*)(std::uint8_t const* image, std::uint8_t const* overlay, std::uint8_t* out, int count,
                                OverlayWeights weights);

// The plain per-pixel form for pixels of pixelBytes (3 or 4) bytes.
OverlayJfifRow overlayJfifRowScalar(int pixelBytes) noexcept;

// The fastest form for pixels of pixelBytes (3 or 4) bytes that the calling thread may run.
OverlayJfifRow overlayJfifRow(int pixelBytes) noexcept;

}  // namespace quarn::filterChain::detail
