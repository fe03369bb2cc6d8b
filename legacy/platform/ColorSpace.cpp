/*
 * Converts pixels between RGB, YCbCr and HSV with integer arithmetic only. The public overloads
 * unpack their pixel format into int channels, let ToRgb or ToYCbCr pick the matrix by colour
 * space, and pack the result again. HSV and YCbCr reach each other through a temporary RGB pixel,
 * with the rounding of both steps. The row conversion shares FullRangeYCbCr with the single-pixel
 * path, so both give identical values. No state is kept between calls, and the conversions expect
 * valid pointers; only GetBlankPixel tests for null.
 */
#include "legacy/platform/ColorSpace.h"
#include "legacy/platform/ColorSpaceRow.h"

#include <algorithm>
#include <cstring>

#include "legacy/platform/ErrList.h"

namespace {

struct Rgb {
    int r;
    int g;
    int b;
};

struct YCbCr {
    int y;
    int cb;
    int cr;
};

std::uint8_t ClampByte(int v, int lo = 0, int hi = 255) {
    return static_cast<std::uint8_t>(std::clamp(v, lo, hi));
}

// Arithmetic right shift by 8, also for negative sums (floor division by 256).
int Shift8(int v) {
    // Plain division truncates toward zero, so negative sums are biased first: -1 gives -1 and
    // -257 gives -2, where v / 256 would give 0 and -1.
    return v >= 0 ? v / 256 : -((-v + 255) / 256);
}

Rgb ToRgb(const YCbCr& c, COLOR_SPACE_T space) {
    // Factors are scaled by 256, and each constant takes out the chroma offset of 128 plus a share
    // for rounding. Y = Cb = Cr = 128 gives 32907 for red, which shifts down to 128.
    if (space == COLOR_SPACE_YCBCR_FULL) {
        return {ClampByte(Shift8(256 * c.y + 359 * c.cr - 45813)),
                ClampByte(Shift8(256 * c.y - 88 * c.cb - 183 * c.cr + 34796)),
                ClampByte(Shift8(256 * c.y + 454 * c.cb - 57937))};
    }
    // Studio luma is stretched as well: with neutral chroma, Y = 16 gives 0 and Y = 235 gives 255.
    // Values outside that range run past the byte and rely on the clamp.
    return {ClampByte(Shift8(298 * c.y + 409 * c.cr - 56937)),
            ClampByte(Shift8(298 * c.y - 100 * c.cb - 208 * c.cr + 34813)),
            ClampByte(Shift8(298 * c.y + 517 * c.cb - 70766))};
}

// Full range: for channels of 0..255 every sum is positive, so the shift is a plain one and
// only the top of the range needs a limit. Inline and branch-free for the row conversion.
inline YCBCR_T FullRangeYCbCr(int r, int g, int b) {
    // Pure blue shows why the limit is needed: 128 * 255 + 32896 is 65536, which shifts to 256 and
    // would wrap to 0 in a byte. The smallest chroma sum is 256, giving 1.
    return {static_cast<std::uint8_t>(std::min((77 * r + 150 * g + 29 * b + 128) >> 8, 255)),
            static_cast<std::uint8_t>(std::min((-43 * r - 85 * g + 128 * b + 32896) >> 8, 255)),
            static_cast<std::uint8_t>(std::min((128 * r - 107 * g - 21 * b + 32896) >> 8, 255))};
}

// The pixel size is a template argument so that the stride is a constant inside the loop. Bytes
// are stored B, G, R, hence the reversed indices.
template <int BytesPerPixel>
void ConvertBgrRowToFullRange(const std::uint8_t* in, YCBCR_T* out, int count) {
    for (int i = 0; i < count; ++i, in += BytesPerPixel) {
        out[i] = FullRangeYCbCr(in[2], in[1], in[0]);
    }
}

YCBCR_T ToYCbCr(const Rgb& c, COLOR_SPACE_T space) {
    if (space == COLOR_SPACE_YCBCR_FULL) {
        return FullRangeYCbCr(c.r, c.g, c.b);
    }
    // 4224 is 16 * 256 plus 128 for rounding, and 32896 is 128 * 256 plus the same. Black
    // therefore gives 16, 128, 128 and white a luma of 235.
    return {ClampByte(Shift8(66 * c.r + 129 * c.g + 25 * c.b + 4224), 16, 235),
            ClampByte(Shift8(-38 * c.r - 74 * c.g + 112 * c.b + 32896), 16, 240),
            ClampByte(Shift8(112 * c.r - 94 * c.g - 18 * c.b + 32896), 16, 240)};
}

YCbCr Read(const YCBCR_T* in) {
    return {in->Y, in->Cb, in->Cr};
}

// RGB565 expanded to 8-bit channels (the low bits stay 0).
Rgb Expand565(std::uint16_t word) {
    // White, 0xFFFF, comes back as 248, 252, 248, because the bits dropped in packing are not
    // refilled.
    return {(word << 3) & 0xFF, (word >> 3) & 0xFC, (word >> 8) & 0xF8};
}

}  // namespace

unsigned int ConvertYCBCRtoRGB(const YCBCR_T* in, RGB_T* out, COLOR_SPACE_T space) {
    const Rgb c = ToRgb(Read(in), space);
    out->R = static_cast<std::uint8_t>(c.r);
    out->G = static_cast<std::uint8_t>(c.g);
    out->B = static_cast<std::uint8_t>(c.b);
    return ERR_OK;
}

unsigned int ConvertYCBCRtoRGB(const YCBCR_T* in, RGBA_T* out, COLOR_SPACE_T space) {
    const Rgb c = ToRgb(Read(in), space);
    out->R = static_cast<std::uint8_t>(c.r);
    out->G = static_cast<std::uint8_t>(c.g);
    out->B = static_cast<std::uint8_t>(c.b);
    return ERR_OK;
}

unsigned int ConvertYCBCRtoRGB(const YCBCR_T* in, BGRA_T* out, COLOR_SPACE_T space) {
    const Rgb c = ToRgb(Read(in), space);
    out->R = static_cast<std::uint8_t>(c.r);
    out->G = static_cast<std::uint8_t>(c.g);
    out->B = static_cast<std::uint8_t>(c.b);
    return ERR_OK;
}

unsigned int ConvertYCBCRtoRGB(const YCBCR_T* in, RGB565_T* out, COLOR_SPACE_T space) {
    const Rgb c = ToRgb(Read(in), space);
    // Red sits in the low bits: pure red packs to 0x001F and pure blue to 0xF800.
    out->word = static_cast<std::uint16_t>((c.r >> 3) | ((c.g >> 2) << 5) | ((c.b >> 3) << 11));
    return ERR_OK;
}

unsigned int ConvertRGBtoYCBCR(const RGB_T* in, YCBCR_T* out, COLOR_SPACE_T space) {
    *out = ToYCbCr({in->R, in->G, in->B}, space);
    return ERR_OK;
}

unsigned int ConvertRGBtoYCBCR(const RGBA_T* in, YCBCR_T* out, COLOR_SPACE_T space) {
    *out = ToYCbCr({in->R, in->G, in->B}, space);
    return ERR_OK;
}

unsigned int ConvertRGBtoYCBCR(const BGRA_T* in, YCBCR_T* out, COLOR_SPACE_T space) {
    *out = ToYCbCr({in->R, in->G, in->B}, space);
    return ERR_OK;
}

unsigned int ConvertRGBtoYCBCR(const RGB565_T* in, YCBCR_T* out, COLOR_SPACE_T space) {
    *out = ToYCbCr(Expand565(in->word), space);
    return ERR_OK;
}

void ConvertBGRRowtoYCBCRFull(const std::uint8_t* in, int bytesPerPixel, YCBCR_T* out, int count) {
    // Every size other than 4 is read as 3 bytes per pixel; a count of 0 or less writes nothing.
    if (bytesPerPixel == 4) {
        ConvertBgrRowToFullRange<4>(in, out, count);
    } else {
        ConvertBgrRowToFullRange<3>(in, out, count);
    }
}

unsigned int ConvertHSVtoRGB(const HSV_T* in, RGB_T* out) {
    const int s = in->saturation;
    const int v = in->value;
    // Without saturation the hue has no effect, so it is not looked at.
    if (s == 0) {
        const auto grey = static_cast<std::uint8_t>(v);
        *out = {grey, grey, grey};
        return ERR_OK;
    }
    const int h = in->hue % 360;
    const int sector = h / 60;
    // f is the position within the 60-degree sector, 0 to 59. p is the lowest channel, q falls and
    // t rises with f. Hue 30 at full saturation and value has f = 30 and t = 127, giving 255, 127,
    // 0.
    const int f = h - 60 * sector;
    const auto p = static_cast<std::uint8_t>(((255 - s) * v + 128) / 255);
    const auto q = static_cast<std::uint8_t>(((255 - (f * s + 30) / 60) * v + 128) / 255);
    const auto t = static_cast<std::uint8_t>(((255 - ((60 - f) * s + 30) / 60) * v + 128) / 255);
    const auto full = static_cast<std::uint8_t>(v);
    switch (sector) {
    case 0: *out = {full, t, p}; break;
    case 1: *out = {q, full, p}; break;
    case 2: *out = {p, full, t}; break;
    case 3: *out = {p, q, full}; break;
    case 4: *out = {t, p, full}; break;
    default: *out = {full, p, q}; break;
    }
    return ERR_OK;
}

unsigned int ConvertRGBtoHSV(const RGB_T* in, HSV_T* out) {
    const int r = in->R;
    const int g = in->G;
    const int b = in->B;
    const int v = std::max({r, g, b});
    HSV_T hsv{0, 0, static_cast<std::uint8_t>(v)};
    // Black keeps hue and saturation 0, which also avoids dividing by v = 0; a grey has d = 0 and
    // keeps hue 0.
    if (v != 0) {
        const int d = v - std::min({r, g, b});
        const int s = d * 255 / v;
        hsv.saturation = static_cast<std::uint8_t>(s);
        if (d != 0 && s != 0) {
            // Each value is the channel's distance from the maximum, scaled so that the largest
            // channel gets 0 and the smallest 255.
            const int rc = (v - r) * 255 / d;
            const int gc = (v - g) * 255 / d;
            const int bc = (v - b) * 255 / d;
            int k;
            // In k, 255 units are 60 degrees, so 1020 starts blue at 240 and 510 starts green at
            // 120. Ties with blue go to the first branch: magenta gives 255 - 0 + 1020 = 1275, hue
            // 300.
            if (b >= std::max(r, g)) {
                k = gc - rc + 1020;
            } else if (g == v) {
                k = rc - bc + 510;
            } else {
                k = bc - gc;
            }
            int hue = k * 60 / 255;
            // Only a hue truncated to -1 or lower wraps. R, G, B = 255, 0, 5 gives k = -5 and hue
            // 359, while k = -1 stays at 0 instead of becoming 360.
            if (k * 60 <= -255) {
                hue += 360;
            }
            hsv.hue = static_cast<std::uint16_t>(hue);
        }
    }
    *out = hsv;
    return ERR_OK;
}

unsigned int ConvertHSVtoYCBCR(const HSV_T* in, YCBCR_T* out, COLOR_SPACE_T space) {
    RGB_T rgb;
    ConvertHSVtoRGB(in, &rgb);
    return ConvertRGBtoYCBCR(&rgb, out, space);
}

unsigned int ConvertYCBCRtoHSV(const YCBCR_T* in, HSV_T* out, COLOR_SPACE_T space) {
    RGB_T rgb;
    ConvertYCBCRtoRGB(in, &rgb, space);
    return ConvertRGBtoHSV(&rgb, out);
}

unsigned int ConvertYCBCRtoYCBCR(const YCBCR_T* in, YCBCR_T* out, COLOR_SPACE_T from, COLOR_SPACE_T to) {
    const YCbCr c = Read(in);
    // 4080 is 16 * 255, so luma 16 maps to 0 and 235 to 255. Luma below 16 goes negative and is
    // clamped to 0.
    if (from == COLOR_SPACE_YCBCR_STUDIO && to == COLOR_SPACE_YCBCR_FULL) {
        *out = {ClampByte((255 * c.y - 4080) / 219), ClampByte((c.cb - 128) * 255 / 224 + 128),
                ClampByte((c.cr - 128) * 255 / 224 + 128)};
        return ERR_OK;
    }
    if (from == COLOR_SPACE_YCBCR_FULL && to == COLOR_SPACE_YCBCR_STUDIO) {
        *out = {ClampByte(219 * c.y / 255 + 16), ClampByte((c.cb - 128) * 224 / 255 + 128),
                ClampByte((c.cr - 128) * 224 / 255 + 128)};
        return ERR_OK;
    }
    return ERR_BAD_DATA;
}

unsigned int DarkenYCBCR(unsigned percent, const YCBCR_T* in, YCBCR_T* out, COLOR_SPACE_T space) {
    if (percent > 100) {
        return ERR_BAD_DATA;
    }
    const int k = 100 - static_cast<int>(percent);
    const YCbCr c = Read(in);
    int y = k * c.y / 100;
    // Division truncates toward zero, so chroma rounds toward neutral 128. At 50 percent, a Cb of
    // 28 becomes 78.
    int cb = (c.cb - 128) * k / 100 + 128;
    int cr = (c.cr - 128) * k / 100 + 128;
    if (space == COLOR_SPACE_YCBCR_STUDIO) {
        y = y < 17 ? 16 : y;
        cb = cb < 17 ? 16 : cb;
        cr = cr < 17 ? 16 : cr;
    }
    *out = {static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(cb), static_cast<std::uint8_t>(cr)};
    return ERR_OK;
}

unsigned int GetBlankPixel(COLOR_SPACE_T space, void* pixel, unsigned short bytes) {
    if (pixel == nullptr || bytes == 0) {
        return ERR_BAD_PARAMETER;
    }
    if (bytes > 4) {
        return ERR_UNSUPPORTED_TYPE;
    }
    // Black in YCbCr: zero luma, neutral chroma; with fewer bytes the leading ones go.
    static const std::uint8_t kBlackYCbCr[3][3] = {{0x80}, {0x00, 0x80}, {0x00, 0x80, 0x80}};
    // Four bytes are settled first because the table has rows for 1 to 3 bytes only, indexed by
    // bytes - 1.
    if (bytes == 4) {
        if (space == 4) {
            std::memset(pixel, 0, 4);
            return ERR_OK;
        }
        return space <= 3 || space == 20 ? ERR_UNSUPPORTED : ERR_OK;
    }
    switch (space) {
    case 0:
    case 3:
        std::memcpy(pixel, kBlackYCbCr[bytes - 1], bytes);
        return ERR_OK;
    case 1:
        std::memset(pixel, 0, bytes);
        return ERR_OK;
    case 2:
        if (bytes != 3) {
            return ERR_UNSUPPORTED;
        }
        std::memset(pixel, 0, 3);
        return ERR_OK;
    case 4:
    case 20:
        return ERR_UNSUPPORTED;
    // ERR_OK here does not mean that a pixel was written; the caller's bytes keep their old
    // content.
    default:
        return ERR_OK;
    }
}
