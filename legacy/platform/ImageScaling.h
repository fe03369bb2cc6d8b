#pragma once
// Rescaling of raw pixel planes.
//
// `in` describes the source pixels (pixelSize, imageWidth, imageHeight; rows
// directly one after another); `outInfo` gives the wanted imageWidth and
// imageHeight and receives the pixel size, the valid area and the measurement
// radius of the result. The output goes to `*out`: a caller's buffer of
// `outSize` bytes, or, when `outSize` is 0, a new buffer of
// newWidth x newHeight x pixelSize bytes made with new[] that the caller frees
// with delete[]. Nothing is allocated when the call fails.
//
// Both routines refuse empty source or target sizes with ERR_BAD_PARAMETER,
// pixel sizes of 0 with ERR_BAD_PARAMETER and above 4 with ERR_UNSUPPORTED_TYPE,
// and a null or too small output buffer with ERR_BAD_PARAMETER (logged).

#include <cstddef>

#include "legacy/platform/GeometricInfo.h"

// Shrinks by nearest neighbour, keeping the aspect ratio: the picture is scaled
// by h = min(newW / oldW, newH / oldH) and centred, the margins filled with the
// blank pixel of `space` (zero bytes for a space without one). Requests that
// shrink neither side return 0 when a side keeps its size, else ERR_UNSUPPORTED.
unsigned int DownscaleImage(const char* pixels, const GEOMETRIC_INFO_T& in, char** out, std::size_t outSize,
                            GEOMETRIC_INFO_T& outInfo, COLOR_SPACE_T space);

// Enlarges. Pixels of 1 and 2 bytes (unsigned) are stretched bilinearly over the
// whole frame in 1/128 steps; pixels of 3 and 4 bytes are enlarged by nearest
// neighbour with the aspect ratio kept, centred between blank margins.
// Requests that enlarge neither side return 0 when a side keeps its size, else
// ERR_UNSUPPORTED.
unsigned int UpscaleImage(const char* pixels, const GEOMETRIC_INFO_T& in, char** out, std::size_t outSize,
                          GEOMETRIC_INFO_T& outInfo, COLOR_SPACE_T space);
