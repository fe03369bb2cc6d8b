/*
 * Shrinks a packed picture in one pass, averaging each channel over the source pixels that exist,
 * so odd edges need no padding.
 */
#include "legacy/fileformats/detail/JpegResample.h"

#include <cstddef>

namespace VREX::jpeg {

namespace {

constexpr std::size_t kPixel = 3;

}  // namespace

void ReduceByHalf(const Picture& in, unsigned char* out) {
    // Rounding up keeps an odd last column: width 5 gives 3, the third made from column 4 alone.
    const unsigned int ow = (in.width + 1) / 2;
    const unsigned int oh = (in.height + 1) / 2;
    const std::size_t stride = static_cast<std::size_t>(in.width) * kPixel;
    for (unsigned int y = 0; y < oh; ++y) {
        const unsigned char* row0 = in.pixels + 2 * y * stride;
        const bool twoRows = 2 * y + 1 < in.height;
        const unsigned char* row1 = twoRows ? row0 + stride : row0;
        for (unsigned int x = 0; x < ow; ++x, out += kPixel) {
            const std::size_t a = 2 * x * kPixel;
            const bool twoColumns = 2 * x + 1 < in.width;
            const std::size_t b = twoColumns ? a + kPixel : a;
            // The divisor counts the pixels summed: 4 inside, 2 on an odd edge, 1 in an odd
            // corner.
            const unsigned int n = (twoRows ? 2 : 1) * (twoColumns ? 2 : 1);
            for (std::size_t k = 0; k < kPixel; ++k) {
                unsigned int sum = row0[a + k] + (twoColumns ? row0[b + k] : 0);
                if (twoRows) {
                    sum += row1[a + k] + (twoColumns ? row1[b + k] : 0);
                }
                // The sum is at most 4 * 255, so the mean fits a byte.
                out[k] = static_cast<unsigned char>(sum / n);
            }
        }
    }
}

}  // namespace VREX::jpeg
