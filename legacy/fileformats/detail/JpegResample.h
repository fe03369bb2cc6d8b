#pragma once
// The resamplers of the JPEG reader's fast path. Each places a decoded picture (3-byte pixels,
// rows packed) centred in a target of tw x th pixels, scaled 1:1, 3:2 or 1:2; target pixels the
// picture does not cover get the black pixel. They read only decoded pixels: a partial block at
// an edge uses the pixels that exist. The offsets returned are where the scaled picture's origin
// lies in the target, negative where it was cropped.

#include <cstdint>

namespace VREX::jpeg {

struct Picture {
    const unsigned char* pixels;  // width x height x 3 bytes
    unsigned int width;
    unsigned int height;
};

struct Placement {
    int xOffset;
    int yOffset;
};

// Copies pixel for pixel.
Placement ConvertImage1to1(const Picture& in, unsigned char* target, unsigned int tw, unsigned int th,
                           const unsigned char black[3]);
// Every 3 x 3 block gives 2 x 2 pixels: the first of a pair is the block's first pixel, the
// second the mean of the next two (rounded down), in both directions.
Placement ConvertImage3to2(const Picture& in, unsigned char* target, unsigned int tw, unsigned int th,
                           const unsigned char black[3]);
// Every pixel becomes a 2 x 2 block.
Placement ConvertImage1to2(const Picture& in, unsigned char* target, unsigned int tw, unsigned int th,
                           const unsigned char black[3]);
// Halves a picture by the mean of each 2 x 2 block (rounded down); the result has
// ceil(width / 2) x ceil(height / 2) pixels. `out` holds that many.
void ReduceByHalf(const Picture& in, unsigned char* out);

}  // namespace VREX::jpeg
