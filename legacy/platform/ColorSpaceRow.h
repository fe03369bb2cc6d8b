#pragma once
// Whole rows of pixels converted at once, for pictures where the per-pixel calls of
// ColorSpace.h cost too much.

#include <cstdint>

#include "legacy/platform/ColorSpace.h"

// A row of count pixels in B, G, R order (bytesPerPixel 3, or 4 with the alpha byte last) to
// full-range YCbCr, each as ConvertRGBtoYCBCR gives it.
void ConvertBGRRowtoYCBCRFull(const std::uint8_t* in, int bytesPerPixel, YCBCR_T* out, int count);
