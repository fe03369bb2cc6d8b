#pragma once
// Rescaling, cropping, rotating and mirroring of pictures held in resource values.
//
// A picture is a transparent value whose bytes are a GEOMETRIC_INFO_T header
// (legacy/platform/GeometricInfo.h) followed by imageWidth x imageHeight pixels
// of pixelSize bytes, row by row. Every routine reads `image` and writes a new
// picture into `result`, which must be another value:
// - when `result` is a transparent value with one fragment of at least the
//   needed size (and that fragment does not overlap the input's bytes), the new
//   picture is written over those bytes; the value's size and revision stay;
// - otherwise a new buffer is filled and handed to `result` (COPY_TYPE_ADOPT)
//   with the input's revision.
// On failure `result` is unchanged. A picture whose byte count differs from
// 32 + imageWidth x imageHeight x pixelSize is refused with ERR_BAD_DATA before
// any pixel is read. Results are status codes (legacy/platform/ErrList.h).

#include "legacy/platform/GeometricInfo.h"

namespace VREX {
class CResourceValue;
}

// The status of a crop by zoom 1: nothing to do, `result` unchanged.
inline constexpr unsigned int ERR_CROP_NOTHING_TO_DO = 0xB0010001u;

// Rescales the picture to width x height (1 to 65535 each, else ERR_BAD_PARAMETER):
// nearest neighbour with the aspect ratio kept and blank margins when a side
// shrinks, else enlarged (DownscaleImage and UpscaleImage of
// legacy/platform/ImageScaling.h). The non-null `scale`, `offsetX` and `offsetY`
// receive the placement: the ratio by which the picture was scaled (the smaller of
// the two side ratios, which both sides share when the aspect is kept) and where
// the source's origin lands in the new picture. When the picture already has that
// size they are 1.0, 0 and 0, 0 is returned and `result` is not touched. A failed
// rescale writes none of them.
unsigned int RescaleImage(const VREX::CResourceValue& image, unsigned width, unsigned height,
                          VREX::CResourceValue& result, double* scale, int* offsetX, int* offsetY,
                          COLOR_SPACE_T space);

// Copies the centred 1/zoom part of the picture, shifted by the offsets. Zoom 1
// gives ERR_CROP_NOTHING_TO_DO, zoom below 1 (or not a number) ERR_UNSUPPORTED,
// a zoom that leaves no pixel ERR_BAD_PARAMETER; a part that does not lie inside
// the picture (its right and lower edges strictly inside) ERR_BAD_DATA.
unsigned int CropImage(const VREX::CResourceValue& image, double zoom, int offsetX, int offsetY,
                       VREX::CResourceValue& result);

// Rotates by exactly 90 (clockwise: the left column, read upward, becomes the
// top row) or -90 degrees (the right column, read downward, becomes the top
// row); other angles give ERR_UNSUPPORTED.
unsigned int RotateImage(const VREX::CResourceValue& image, double angle, VREX::CResourceValue& result);

// Mirrors: mode 1 left-right, 2 top-bottom, 3 both; other modes give ERR_UNSUPPORTED.
unsigned int FlipImage(const VREX::CResourceValue& image, int mode, VREX::CResourceValue& result);
