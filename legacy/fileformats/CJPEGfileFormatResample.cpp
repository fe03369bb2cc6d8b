// The resamplers of the JPEG reader's fast path.
#include "legacy/fileformats/CJPEGfileFormat.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "legacy/fileformats/detail/JpegResample.h"
#include "legacy/platform/ErrList.h"

namespace VREX {

namespace {

// Bytes per pixel, in the source picture and the target alike. Rows are packed without padding, so
// a row of w pixels is exactly w * 3 bytes, and the pointer arithmetic below depends on that.
constexpr std::size_t kPixel = 3;

// Where a scaled picture of `scaled` pixels lies in `target` pixels when centred.
int CentredOffset(unsigned int scaled, unsigned int target) {
    // The subtraction runs in the direction that cannot go below zero, as both values are
    // unsigned. A picture of 5 in a target of 8 gets 1, leaving 2 on the far side; 8 in 5 gives
    // -1, so one position is cut at the start and two at the end.
    return scaled < target ? static_cast<int>((target - scaled) / 2) : -static_cast<int>((scaled - target) / 2);
}

void FillBlack(unsigned char* out, std::size_t pixels, const unsigned char black[3]) {
    for (std::size_t i = 0; i < pixels; ++i, out += kPixel) {
        out[0] = black[0];
        out[1] = black[1];
        out[2] = black[2];
    }
}

// The source positions that make up the scaled position u of a 3:2 reduction: the first of a
// pair is one source position, the second the next two (or the one that exists).
struct Taps {
    unsigned int first;
    unsigned int count;  // 1 or 2
};

Taps ThreeToTwo(unsigned int u, unsigned int size) {
    // Three source positions yield two scaled ones: u = 2 takes source 3 alone, u = 3 takes 4 and
    // 5. With a size of 5, position 5 does not exist and u = 3 takes 4 alone.
    const unsigned int block = 3 * (u / 2);
    if (u % 2 == 0) {
        return {block, 1};
    }
    return {block + 1, block + 2 < size ? 2u : 1u};
}

unsigned int ScaledThreeToTwo(unsigned int size) {
    // Two thirds rounded up, so that leftover source positions still get a scaled one: 4 becomes 3
    // and 5 becomes 4. The 64-bit product keeps large sizes from wrapping.
    return static_cast<unsigned int>((2ull * size + 2) / 3);
}

// Where the scaled picture's origin lies in the target.
struct Origin {
    int x;
    int y;
};

}  // namespace

unsigned int CJPEGfileFormat::ConvertImage1to1(const jpeg::Picture& in, unsigned char* target, unsigned int tw,
                                          unsigned int th, const unsigned char black[3], int& xOffset, int& yOffset) {
    const Origin p{CentredOffset(in.width, tw), CentredOffset(in.height, th)};
    // Target columns from left up to but not including right receive picture pixels. A width of 4
    // in 7 gives p.x = 1, left = 1, right = 5; a width of 10 in 6 gives p.x = -2, left = 0, right
    // = 6.
    const long left = std::max(0, p.x);
    const long right = std::min<long>(tw, static_cast<long>(p.x) + in.width);
    for (unsigned int y = 0; y < th; ++y) {
        unsigned char* row = target + static_cast<std::size_t>(y) * tw * kPixel;
        const long v = static_cast<long>(y) - p.y;
        if (v < 0 || v >= static_cast<long>(in.height) || right <= left) {
            FillBlack(row, tw, black);
            continue;
        }
        FillBlack(row, static_cast<std::size_t>(left), black);
        // left - p.x is the first visible source column: 0 when the picture fits, 2 when p.x is
        // -2.
        const unsigned char* source =
            in.pixels + (static_cast<std::size_t>(v) * in.width + static_cast<std::size_t>(left - p.x)) * kPixel;
        std::memcpy(row + left * kPixel, source, static_cast<std::size_t>(right - left) * kPixel);
        FillBlack(row + right * kPixel, static_cast<std::size_t>(tw - right), black);
    }
    xOffset = p.x;
    yOffset = p.y;
    return ERR_OK;
}

unsigned int CJPEGfileFormat::ConvertImage3to2(const jpeg::Picture& in, unsigned char* target, unsigned int tw,
                                          unsigned int th, const unsigned char black[3], int& xOffset, int& yOffset) {
    const unsigned int sw = ScaledThreeToTwo(in.width);
    const unsigned int sh = ScaledThreeToTwo(in.height);
    const Origin p{CentredOffset(sw, tw), CentredOffset(sh, th)};
    // Column taps of every target column; count 0 for black.
    std::vector<Taps> columns(tw, Taps{0, 0});
    // The taps depend on the column alone, so they are worked out once here and reused for every
    // row.
    for (unsigned int x = 0; x < tw; ++x) {
        const long u = static_cast<long>(x) - p.x;
        if (u >= 0 && u < static_cast<long>(sw)) {
            columns[x] = ThreeToTwo(static_cast<unsigned int>(u), in.width);
        }
    }
    const std::size_t stride = static_cast<std::size_t>(in.width) * kPixel;
    for (unsigned int y = 0; y < th; ++y) {
        unsigned char* out = target + static_cast<std::size_t>(y) * tw * kPixel;
        const long v = static_cast<long>(y) - p.y;
        if (v < 0 || v >= static_cast<long>(sh)) {
            FillBlack(out, tw, black);
            continue;
        }
        const Taps rows = ThreeToTwo(static_cast<unsigned int>(v), in.height);
        const unsigned char* row0 = in.pixels + rows.first * stride;
        const unsigned char* row1 = rows.count == 2 ? row0 + stride : row0;
        for (unsigned int x = 0; x < tw; ++x, out += kPixel) {
            const Taps& c = columns[x];
            if (c.count == 0) {
                FillBlack(out, 1, black);
                continue;
            }
            const std::size_t a = c.first * kPixel;
            const std::size_t b = (c.count == 2 ? c.first + 1 : c.first) * kPixel;
            // One, two or four source pixels are averaged, so a 3 by 3 block becomes 2 by 2. The
            // sum stays within 4 * 255, and the division drops the fraction: 10 and 11 give 10.
            const unsigned int n = c.count * rows.count;
            for (std::size_t k = 0; k < kPixel; ++k) {
                unsigned int sum = row0[a + k];
                if (c.count == 2) {
                    sum += row0[b + k];
                }
                if (rows.count == 2) {
                    sum += row1[a + k];
                    if (c.count == 2) {
                        sum += row1[b + k];
                    }
                }
                out[k] = static_cast<unsigned char>(sum / n);
            }
        }
    }
    xOffset = p.x;
    yOffset = p.y;
    return ERR_OK;
}

unsigned int CJPEGfileFormat::ConvertImage1to2(const jpeg::Picture& in, unsigned char* target, unsigned int tw,
                                          unsigned int th, const unsigned char black[3], int& xOffset, int& yOffset) {
    const unsigned long sw = 2ul * in.width;
    const unsigned long sh = 2ul * in.height;
    // The cap matters where unsigned long is wider than 32 bits: without it the cast would wrap a
    // doubled size to a small one and misplace the picture.
    const Origin p{CentredOffset(static_cast<unsigned int>(std::min<unsigned long>(sw, 0xFFFFFFFFul)), tw),
                   CentredOffset(static_cast<unsigned int>(std::min<unsigned long>(sh, 0xFFFFFFFFul)), th)};
    for (unsigned int y = 0; y < th; ++y) {
        unsigned char* out = target + static_cast<std::size_t>(y) * tw * kPixel;
        const long v = static_cast<long>(y) - p.y;
        if (v < 0 || v >= static_cast<long>(sh)) {
            FillBlack(out, tw, black);
            continue;
        }
        // Halving the scaled row makes each source row serve two: v = 6 and v = 7 both read row 3.
        // Columns do the same with u / 2.
        const unsigned char* row = in.pixels + static_cast<std::size_t>(v / 2) * in.width * kPixel;
        for (unsigned int x = 0; x < tw; ++x, out += kPixel) {
            const long u = static_cast<long>(x) - p.x;
            if (u < 0 || u >= static_cast<long>(sw)) {
                FillBlack(out, 1, black);
            } else {
                std::memcpy(out, row + static_cast<std::size_t>(u / 2) * kPixel, kPixel);
            }
        }
    }
    xOffset = p.x;
    yOffset = p.y;
    return ERR_OK;
}

}  // namespace VREX
