#pragma once
// A decoded picture of the JPEG reader's fast path (3-byte pixels, rows packed), which the
// reader's resamplers (CJPEGfileFormat::ConvertImage1to1, ...) place in their target, and the
// halving that precedes them when libjpeg cannot reduce a picture far enough.

namespace VREX::jpeg {

struct Picture {
    const unsigned char* pixels;  // width x height x 3 bytes
    unsigned int width;
    unsigned int height;
};

// Halves a picture by the mean of each 2 x 2 block (rounded down); the result has
// ceil(width / 2) x ceil(height / 2) pixels. `out` holds that many.
void ReduceByHalf(const Picture& in, unsigned char* out);

}  // namespace VREX::jpeg
