#include "legacy/systemimage/CImageColorizer.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>

#include "legacy/measure/CMIsotherm.h"
#include "legacy/measure/CMeasureData.h"
#include "legacy/platform/ErrList.h"
#include "legacy/platform/ImageGeometry.h"
#include "legacy/platform/SysLog.h"
#include "legacy/resourcetree/CResourceValue.h"
#include "legacy/systemimage/CBasicImageData.h"
#include "legacy/systemimage/CFusionData.h"
#include "legacy/systemimage/CImageOverlayData.h"
#include "legacy/systemimage/CPaletteData.h"
#include "legacy/systemimage/CSystemImage.h"
#include "legacy/systemimage/detail/PixelPlane.h"
#include "legacy/systemimage/detail/RecordBytes.h"

namespace {

constexpr std::size_t kHeader = sizeof(GEOMETRIC_INFO_T);
constexpr int kMaxSide = 65535;
// The most pixel bytes of a rescaled visual image, the bound of an image value read from a file.
constexpr std::size_t kMaxRescaledBytes = std::size_t{256} * 1024 * 1024;

// A plane checked against its byte count: the header in host byte order and the pixels.
struct PlaneView {
    GEOMETRIC_INFO_T header{};
    const unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    bool bigEndian = false;
};

// True for a plane of the pixel size whose byte count is exactly its header's.
bool ReadPlane(const unsigned char* bytes, std::size_t size, unsigned int pixelSize, PlaneView& view) {
    if (bytes == nullptr || size < kHeader) {
        return false;
    }
    std::memcpy(&view.header, bytes, kHeader);
    view.bigEndian = (view.header.pixelSize & 0xFFu) == 0;
    if (view.bigEndian) {
        EndianSwapStruct(reinterpret_cast<unsigned char*>(&view.header), kHeader, CBasicImageData::mMetaGeomInfo);
    }
    const GEOMETRIC_INFO_T& h = view.header;
    if (h.pixelSize != pixelSize || h.imageWidth == 0 || h.imageHeight == 0 ||
        size != kHeader + std::uint64_t{h.imageWidth} * h.imageHeight * pixelSize) {
        return false;
    }
    view.pixels = bytes + kHeader;
    view.width = h.imageWidth;
    view.height = h.imageHeight;
    return true;
}

void LogIgnored(const char* what, const char* why, int width, int height, int pictureWidth, int pictureHeight) {
    VREX::SysLogExt::PrintF(3, "CImageColorizer: %s (%dx%d) %s the picture of %dx%d; left out", what, width, height,
                            why, pictureWidth, pictureHeight);
}

// The picture record: header, then 3-byte pixels; the vector's buffer is reused.
unsigned char* PreparePicture(std::vector<unsigned char>& output, int width, int height) {
    output.resize(kHeader + std::size_t(width) * height * 3);
    GEOMETRIC_INFO_T header{};
    header.pixelSize = 3;
    header.imageWidth = static_cast<std::uint16_t>(width);
    header.imageHeight = static_cast<std::uint16_t>(height);
    header.lastValidX = static_cast<std::uint16_t>(width - 1);
    header.lastValidY = static_cast<std::uint16_t>(height - 1);
    std::memcpy(output.data(), &header, kHeader);
    return output.data() + kHeader;
}

bool YCbCrSpace(COLOR_SPACE_T space) {
    return space == COLOR_SPACE_YCBCR_STUDIO || space == COLOR_SPACE_YCBCR_FULL;
}

// Black where the visual image has no pixel.
YCBCR_T BlackOf(COLOR_SPACE_T space) {
    if (space == COLOR_SPACE_YCBCR_STUDIO) {
        return {16, 128, 128};
    }
    if (space == COLOR_SPACE_YCBCR_FULL) {
        return {0, 128, 128};
    }
    return {0, 0, 0};
}

// The border of a picture that shows the scaled infrared image alone.
YCBCR_T BorderOf(COLOR_SPACE_T space) {
    return YCbCrSpace(space) ? YCBCR_T{0, 128, 128} : YCBCR_T{0, 0, 0};
}

// Full-range YCbCr visual pixels in the output colour space.
class VisualToOutput {
public:
    explicit VisualToOutput(COLOR_SPACE_T space) : mSpace(space) {
        if (space == COLOR_SPACE_YCBCR_STUDIO) {
            // The range conversion is per component: one table each.
            for (int v = 0; v < 256; ++v) {
                const YCBCR_T in{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v)};
                YCBCR_T out{};
                ConvertYCBCRtoYCBCR(&in, &out, COLOR_SPACE_YCBCR_FULL, COLOR_SPACE_YCBCR_STUDIO);
                mY[v] = out.Y;
                mC[v] = out.Cb;
            }
        }
    }
    void operator()(const unsigned char* in, unsigned char* out) const {
        if (mSpace == COLOR_SPACE_YCBCR_STUDIO) {
            out[0] = mY[in[0]];
            out[1] = mC[in[1]];
            out[2] = mC[in[2]];
        } else if (mSpace == COLOR_SPACE_YCBCR_FULL) {
            std::memcpy(out, in, 3);
        } else {
            const YCBCR_T c{in[0], in[1], in[2]};
            RGB_T rgb{};
            ConvertYCBCRtoRGB(&c, &rgb, COLOR_SPACE_YCBCR_FULL);
            out[0] = rgb.R;
            out[1] = rgb.G;
            out[2] = rgb.B;
        }
    }

    // One picture row of visual pixels: source row `row` (null: none) read at columns `cols`
    // (-1: none), only where `covered` (when given) is set; grey drops the chroma. Pixels without
    // a visual pixel get `black` and has 0. `contiguous`: the columns run cols[0], cols[0] + 1, ...
    // all inside the row. True when every pixel has a visual pixel.
    bool Row(const unsigned char* row, const int* cols, int count, bool contiguous, bool grey,
             const std::uint8_t* covered, const YCBCR_T& black, unsigned char* out, std::uint8_t* has) const {
        const bool all = row != nullptr && contiguous && covered == nullptr;
        if (all && !grey) {
            Convert(row + 3 * std::size_t(cols[0]), out, count);
            return true;
        }
        bool every = true;
        for (int x = 0; x < count; ++x) {
            has[x] = row != nullptr && cols[x] >= 0 && (covered == nullptr || covered[x] != 0) ? 1 : 0;
            every = every && has[x] != 0;
        }
        for (int x = 0; x < count; ++x, out += 3) {
            if (has[x] == 0) {
                std::memcpy(out, &black, 3);
                continue;
            }
            const unsigned char* v = row + 3 * std::size_t(cols[x]);
            const unsigned char in[3] = {v[0], grey ? std::uint8_t{128} : v[1], grey ? std::uint8_t{128} : v[2]};
            (*this)(in, out);
        }
        return every;
    }

private:
    // `count` pixels converted one after another.
    void Convert(const unsigned char* in, unsigned char* out, int count) const {
        if (mSpace == COLOR_SPACE_YCBCR_STUDIO) {
            int x = StudioRange16(in, out, count);
            // Every pixel but the last is stored as four bytes at once; the fourth lands on
            // the next pixel, which overwrites it.
            for (; x + 1 < count; ++x) {
                const unsigned char* v = in + 3 * std::size_t(x);
                const unsigned char pixel[4] = {mY[v[0]], mC[v[1]], mC[v[2]], 0};
                std::memcpy(out + 3 * std::size_t(x), pixel, 4);
            }
            for (; x < count; ++x) {
                const unsigned char* v = in + 3 * std::size_t(x);
                unsigned char* o = out + 3 * std::size_t(x);
                o[0] = mY[v[0]];
                o[1] = mC[v[1]];
                o[2] = mC[v[2]];
            }
        } else if (mSpace == COLOR_SPACE_YCBCR_FULL) {
            std::memcpy(out, in, 3 * std::size_t(count));
        } else {
            for (int i = 0; i < 3 * count; i += 3) {
                (*this)(in + i, out + i);
            }
        }
    }

#if defined(__SSE2__)
    // The tables' range conversion by arithmetic, sixteen pixels (48 bytes, six vectors of
    // eight 16-bit lanes) at a time: each byte v becomes add + sign(d) floor(|d| m / 255)
    // with d = v - sub, which is 219 v / 255 + 16 for luma (sub 0, m 219, add 16) and
    // (v - 128) 224 / 255 + 128, truncated toward zero, for chroma (sub 128, m 224, add 128).
    // floor(n / 255) is (n + 1 + (n >> 8)) >> 8 for every n up to 65535. Returns the pixels
    // done.
    static int StudioRange16(const unsigned char* in, unsigned char* out, int count) {
        // The parameters of eight lanes that start at byte phase 0, 1 or 2 of a pixel.
        const auto lanes = [](int phase, short luma, short chroma) {
            short v[8];
            for (int i = 0; i < 8; ++i) {
                v[i] = (phase + i) % 3 == 0 ? luma : chroma;
            }
            return _mm_setr_epi16(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
        };
        const __m128i sub[3] = {lanes(0, 0, 128), lanes(1, 0, 128), lanes(2, 0, 128)};
        const __m128i mul[3] = {lanes(0, 219, 224), lanes(1, 219, 224), lanes(2, 219, 224)};
        const __m128i add[3] = {lanes(0, 16, 128), lanes(1, 16, 128), lanes(2, 16, 128)};
        const __m128i zero = _mm_setzero_si128();
        const __m128i one = _mm_set1_epi16(1);
        const auto convert = [&](__m128i v, int phase) {
            const __m128i d = _mm_sub_epi16(v, sub[phase]);
            const __m128i sign = _mm_srai_epi16(d, 15);
            const __m128i magnitude = _mm_sub_epi16(_mm_xor_si128(d, sign), sign);
            const __m128i n = _mm_mullo_epi16(magnitude, mul[phase]);
            const __m128i q = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(n, one), _mm_srli_epi16(n, 8)), 8);
            return _mm_add_epi16(add[phase], _mm_sub_epi16(_mm_xor_si128(q, sign), sign));
        };
        int x = 0;
        for (; x + 16 <= count; x += 16) {
            const unsigned char* from = in + 3 * std::size_t(x);
            unsigned char* to = out + 3 * std::size_t(x);
            // Byte 8k of the block is at phase 8k mod 3: 0, 2, 1, 0, 2, 1.
            static constexpr int kPhase[6] = {0, 2, 1, 0, 2, 1};
            for (int k = 0; k < 3; ++k) {
                const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16 * k));
                const __m128i low = convert(_mm_unpacklo_epi8(bytes, zero), kPhase[2 * k]);
                const __m128i high = convert(_mm_unpackhi_epi8(bytes, zero), kPhase[2 * k + 1]);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16 * k), _mm_packus_epi16(low, high));
            }
        }
        return x;
    }
#else
    static int StudioRange16(const unsigned char*, unsigned char*, int) { return 0; }
#endif

    COLOR_SPACE_T mSpace;
    std::uint8_t mY[256] = {};
    std::uint8_t mC[256] = {};
};

// A coordinate or offset as an int; values beyond any image (and NaN) lie far outside it.
int FarClamp(double value) {
    constexpr double kFar = 1e9;
    if (std::isnan(value)) {
        return static_cast<int>(kFar);
    }
    return static_cast<int>(std::clamp(value, -kFar, kFar));
}

std::uint16_t ReadRaw(const unsigned char* at, bool bigEndian) {
    std::uint16_t raw;
    std::memcpy(&raw, at, sizeof raw);
    return bigEndian ? static_cast<std::uint16_t>((raw >> 8) | (raw << 8)) : raw;
}

// The working size: the base size at scale u, u the largest of 1 and width ratios of the planes.
struct Working {
    double scale = 1.0;
    int width = 0;
    int height = 0;
};

Working WorkingSize(int width, int height, std::initializer_list<const PlaneView*> planes) {
    Working w;
    for (const PlaneView* plane : planes) {
        if (plane != nullptr) {
            w.scale = std::max(w.scale, static_cast<double>(plane->width) / width);
        }
    }
    w.width = static_cast<int>(std::lround(width * w.scale));
    w.height = static_cast<int>(std::lround(height * w.scale));
    return w;
}

// The picture size the output geometry asks for; `unasked` when it asks none.
void PictureSize(const GEOMETRIC_INFO_T& output, int width, int height, const Working& unasked, int& outW,
                 int& outH) {
    if (output.imageWidth != 0 && output.imageHeight != 0) {
        outW = output.imageWidth;
        outH = output.imageHeight;
    } else if (output.imageWidth != 0) {
        outW = output.imageWidth;
        outH = std::max(1, static_cast<int>(std::lround(static_cast<double>(outW) * height / width)));
    } else if (output.imageHeight != 0) {
        outH = output.imageHeight;
        outW = std::max(1, static_cast<int>(std::lround(static_cast<double>(outH) * width / height)));
    } else {
        outW = unasked.width;
        outH = unasked.height;
    }
}

// Source columns (or rows) of the picture's pixels: from + trunc((i - start) / step), limited to
// the source; -1 outside the shown part [start, start + shown).
std::vector<int> SourceIndex(int count, int start, int shown, int from, double step, int sourceSize) {
    std::vector<int> index(static_cast<std::size_t>(count), -1);
    for (int i = std::max(start, 0); i < std::min(count, start + shown); ++i) {
        const double at = std::trunc(static_cast<double>(i - start) / step);
        index[static_cast<std::size_t>(i)] =
            static_cast<int>(std::clamp<double>(from + at, 0.0, static_cast<double>(sourceSize - 1)));
    }
    return index;
}

// Where the shown picture lies: scale, its size and its top-left corner.
struct Placement {
    double scale = 1.0;
    int x0 = 0;
    int y0 = 0;
    int width = 0;
    int height = 0;
};

Placement Place(bool scaled, int width, int height, const Working& working, int outW, int outH) {
    Placement p;
    if (!scaled) {
        p.scale = working.scale;
        p.width = outW;
        p.height = outH;
        return p;
    }
    p.scale = std::min(static_cast<double>(outW) / width, static_cast<double>(outH) / height);
    p.width = std::clamp(static_cast<int>(std::lround(width * p.scale)), 1, outW);
    p.height = std::clamp(static_cast<int>(std::lround(height * p.scale)), 1, outH);
    p.x0 = (outW - p.width) / 2;
    p.y0 = (outH - p.height) / 2;
    return p;
}

// Markers over a finished picture. In the YCbCr spaces a marker pixel of kind 3 or more is a
// colour and is drawn; in the RGB space 1 it is drawn only with `coloursInSpaceOne`; in every
// other space each marker pixel is drawn. Kinds 2 and 1 darken and brighten Y in the YCbCr spaces
// when `adjust` is set.
void ApplyMarkers(unsigned char* picture, int count, const PlaneView& marker, COLOR_SPACE_T space, bool adjust,
                  bool coloursInSpaceOne) {
    const unsigned char* m = marker.pixels;
    const bool spaceOne = space == 1;
    const bool markerSpace = YCbCrSpace(space) || spaceOne;
    for (int i = 0; i < count; ++i, m += 3, picture += 3) {
        const unsigned kind = m[0];
        if (!markerSpace) {
            std::memcpy(picture, m, 3);
        } else if (kind == 0) {
            continue;
        } else if (kind >= 3) {
            if (!spaceOne || coloursInSpaceOne) {
                std::memcpy(picture, m, 3);
            }
        } else if (adjust && space == COLOR_SPACE_YCBCR_FULL) {
            picture[0] = static_cast<unsigned char>(kind == 2 ? std::max(picture[0] - 60, 0) : std::min(picture[0] + 48, 255));
        } else if (adjust && space == COLOR_SPACE_YCBCR_STUDIO) {
            if (kind == 2) {
                picture[0] = static_cast<unsigned char>(picture[0] < 77 ? 16 : picture[0] - 60);
            } else {
                picture[0] = static_cast<unsigned char>(picture[0] >= 187 ? 235 : picture[0] + 48);
            }
        }
    }
}

void ApplyOverlay(unsigned char* picture, int count, const PlaneView& overlay, COLOR_SPACE_T space) {
    const unsigned char* o = overlay.pixels;
    const bool ycbcr = YCbCrSpace(space);
    for (int i = 0; i < count; ++i, o += 4, picture += 3) {
        const int a = o[3];
        if (a == 0) {
            continue;  // a transparent overlay pixel leaves the picture as it is
        }
        RGB_T rgb{picture[0], picture[1], picture[2]};
        if (ycbcr) {
            const YCBCR_T c{picture[0], picture[1], picture[2]};
            ConvertYCBCRtoRGB(&c, &rgb, COLOR_SPACE_YCBCR_FULL);
        }
        rgb.R = static_cast<std::uint8_t>((o[0] * a + (255 - a) * rgb.R) / 256);
        rgb.G = static_cast<std::uint8_t>((o[1] * a + (255 - a) * rgb.G) / 256);
        rgb.B = static_cast<std::uint8_t>((o[2] * a + (255 - a) * rgb.B) / 256);
        if (ycbcr) {
            YCBCR_T c{};
            ConvertRGBtoYCBCR(&rgb, &c, COLOR_SPACE_YCBCR_FULL);
            picture[0] = c.Y;
            picture[1] = c.Cb;
            picture[2] = c.Cr;
        } else {
            picture[0] = rgb.R;
            picture[1] = rgb.G;
            picture[2] = rgb.B;
        }
    }
}

// Sums of the 5 x 5 blocks of a luma plane with a 2-pixel border: cols x rows sums.
std::vector<int> BlockSums(const std::vector<std::uint8_t>& luma, int cols, int rows) {
    const int stride = cols + 4;
    std::vector<int> columns(static_cast<std::size_t>(stride) * rows, 0);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < stride; ++x) {
            int sum = 0;
            for (int k = 0; k < 5; ++k) {
                sum += luma[static_cast<std::size_t>(y + k) * stride + x];
            }
            columns[static_cast<std::size_t>(y) * stride + x] = sum;
        }
    }
    std::vector<int> sums(static_cast<std::size_t>(cols) * rows, 0);
    for (int y = 0; y < rows; ++y) {
        const int* c = &columns[static_cast<std::size_t>(y) * stride];
        int sum = c[0] + c[1] + c[2] + c[3] + c[4];
        for (int x = 0; x < cols; ++x) {
            sums[static_cast<std::size_t>(y) * cols + x] = sum;
            if (x + 5 < stride) {
                sum += c[x + 5] - c[x];
            }
        }
    }
    return sums;
}

// The colours of a row of raw values read one to one (little-endian, any alignment).
// The table has 65536 >> shift entries. Every pixel but the row's last moves its colour with
// one four-byte load and store: the store's fourth byte lands on the next pixel, which
// overwrites it. The row's last pixel and the table's last entry (which has no byte behind
// it) are moved as three bytes.
static_assert(sizeof(YCBCR_T) == 3, "table entries are three packed bytes");

template <unsigned int kShift>
void LookUpRowShifted(const unsigned char* __restrict raw, const YCBCR_T* __restrict lut, unsigned int shift,
                      unsigned char* __restrict out, int count) {
    const unsigned int by = kShift == 0 ? 0 : shift;
    const unsigned int lastEntry = 65535u >> by;
    const auto* entries = reinterpret_cast<const unsigned char*>(lut);
    int x = 0;
    for (; x + 1 < count; ++x) {
        std::uint16_t value;
        std::memcpy(&value, raw + 2 * x, 2);
        const unsigned int entry = static_cast<unsigned int>(value) >> by;
        if (entry != lastEntry) {
            std::uint32_t colour;
            std::memcpy(&colour, entries + 3 * std::size_t(entry), 4);
            std::memcpy(out + 3 * x, &colour, 4);
        } else {
            std::memcpy(out + 3 * x, &lut[entry], 3);
        }
    }
    for (; x < count; ++x) {
        std::uint16_t value;
        std::memcpy(&value, raw + 2 * x, 2);
        std::memcpy(out + 3 * x, &lut[value >> by], 3);
    }
}

void LookUpRow(const unsigned char* __restrict raw, const YCBCR_T* __restrict lut, unsigned int shift,
               unsigned char* __restrict out, int count) {
    if (shift == 0) {
        LookUpRowShifted<0>(raw, lut, shift, out, count);
    } else {
        LookUpRowShifted<1>(raw, lut, shift, out, count);
    }
}

// The blend loop is built twice, for AVX2 and for the baseline, and the loader picks the one the
// processor runs (both give the same bytes). ThreadSanitizer cannot run the loader's resolver
// before it is itself set up, so its builds keep one version.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define CALVORA_BLEND_LOOP __attribute__((target_clones("avx2", "default")))
#else
#define CALVORA_BLEND_LOOP
#endif

// floor((d weight + 2^17) / 2^18) for a difference d of two bytes and a weight of at most 2^18:
// the sum is lifted by 256 x 2^18 so that only a non-negative number is shifted.
constexpr int kBlendShift = 18;
constexpr int kBlendLift = (256 << kBlendShift) + (1 << (kBlendShift - 1));

inline int FixedTerm(int d, int weight) {
    return ((d * weight + kBlendLift) >> kBlendShift) - 256;
}

// picture = visual + FixedTerm(picture - visual, weight), byte by byte; the rows do not overlap
// (the loop vectorises).
CALVORA_BLEND_LOOP void BlendRowFixed(const unsigned char* __restrict visual, unsigned char* __restrict picture,
                                      int count, int weight) {
    for (int i = 0; i < count; ++i) {
        const int v = visual[i];
        picture[i] = static_cast<unsigned char>(v + FixedTerm(picture[i] - v, weight));
    }
}

// (1 - blend) visual + blend picture rounded to the nearest byte is visual + floor(blend d + 0.5)
// with d = picture - visual: a term of the difference alone. The rows take the term from a
// fixed-point weight: the first of blend x 2^18 rounded to nearest, down or up that gives each of
// the 511 terms exactly (blend d is exact in double precision). One of the three does so for
// every blend of 0 to 1 that a float holds; all of them were checked.
class Blend {
public:
    explicit Blend(float blend) {
        const double scaled = std::ldexp(static_cast<double>(blend), kBlendShift);
        const double candidates[] = {std::nearbyint(scaled), std::floor(scaled), std::ceil(scaled)};
        mWeight = static_cast<int>(candidates[0]);
        for (const double candidate : candidates) {
            if (Reproduces(blend, static_cast<int>(candidate))) {
                mWeight = static_cast<int>(candidate);
                break;
            }
        }
    }

    void Row(const unsigned char* visual, unsigned char* picture, int count) const {
        BlendRowFixed(visual, picture, count, mWeight);
    }

private:
    static bool Reproduces(float blend, int weight) {
        for (int d = -255; d <= 255; ++d) {
            if (FixedTerm(d, weight) != static_cast<int>(std::floor(static_cast<double>(blend) * d + 0.5))) {
                return false;
            }
        }
        return true;
    }

    int mWeight = 0;
};

int FloorShift8(int v) {
    return v >= 0 ? v / 256 : -((-v + 255) / 256);
}

}  // namespace

// --- Set-up -------------------------------------------------------------------------------

CImageColorizer::CImageColorizer(CSystemImage* image, const GEOMETRIC_INFO_T* output, unsigned int lutShift,
                                 COLOR_SPACE_T colorSpace, unsigned int options, bool noOverlays)
    : mNoOverlays(noOverlays) {
    Init(image, output, lutShift, colorSpace, UPDATE_ALL);
    mOptions = options;
}

CImageColorizer::~CImageColorizer() = default;

bool CImageColorizer::IsYCbCrSpace() const {
    return YCbCrSpace(mColorSpace);
}

unsigned int CImageColorizer::Init(CSystemImage* image, const GEOMETRIC_INFO_T* output, unsigned int lutShift,
                                   COLOR_SPACE_T colorSpace, unsigned int updateMask) {
    if (image == nullptr || image->GetBasicImageData() == nullptr || image->GetPaletteData() == nullptr) {
        return ERR_BAD_DATA;
    }
    if (colorSpace != mColorSpace) {
        updateMask |= UPDATE_RECORDS | UPDATE_SCHEME;
    }
    mColorSpace = colorSpace;
    // A shift above 16 would leave the tables no entries to read.
    mLutShift = std::min(lutShift, 16u);
    if ((updateMask & UPDATE_RECORDS) != 0) {
        TakeRecords(*image);
        const CPaletteData* palette = image->GetPaletteData();
        mPaletteSlots.reset(CColorTable::ProcessPalColors(palette->GetPaletteData(), palette->GetPaletteColors()));
        if (mPaletteSlots == nullptr) {
            return ERR_OUT_OF_MEMORY;
        }
    }
    if ((updateMask & UPDATE_OVERLAYS) != 0) {
        TakeOverlays(*image);
    }
    unsigned int status = ERR_OK;
    if ((updateMask & UPDATE_SCHEME) != 0) {
        status = TakeScheme(*image);
    } else {
        mState.altScheme = ALT_COLOR_SCHEME_T{};
    }
    mState.output = output != nullptr ? *output : GEOMETRIC_INFO_T{};
    if ((updateMask & UPDATE_RECORDS) != 0) {
        const unsigned int built = BuildMainTable(*image);
        status = status != ERR_OK ? status : built;
    }
    return status;
}

void CImageColorizer::TakeRecords(CSystemImage& image) {
    const CBasicImageData* basic = image.GetBasicImageData();
    mAdjustPar = *basic->GetAdjustParameters();
    mState.presPar = *basic->GetPresentParameters();
    mState.displayPar = *basic->GetDisplayParameters();
    const CFusionData* fusion = image.GetFusionData();
    mState.fusion = fusion != nullptr ? *fusion->GetFusionData() : FUSION_DATA_T{};
    const PALETTE_DATA_T* palette = image.GetPaletteData()->GetPaletteData();
    mState.palette = palette != nullptr ? *palette : PALETTE_DATA_T{};
    const CJPEGMetaData* meta = image.GetJPEGMetaData();
    mState.jpegMeta = meta != nullptr ? *meta->GetJpegMetaData() : JPEG_META_DATA_T{};

    mIsotherms.clear();
    CMeasureData* measure = image.GetMeasureData();
    for (unsigned int id = 1; measure != nullptr && id <= kMaxIsotherms; ++id) {
        bool active = false;
        const CMIsotherm* iso = measure->GetMIsotherm(id, active);
        if (iso == nullptr || !active) {
            continue;
        }
        Isotherm entry{};
        MFIsoAttr attr = MF_ISO_ATTR_SOLID;
        MFIsoCol color = MF_ISO_COL_PALETTE1;
        iso->GetIsoData(&entry.high, &entry.low, &attr, &color, &entry.ycbcr);
        entry.type = iso->GetType();
        entry.attr = attr;
        entry.color = color;
        mIsotherms.push_back(entry);
    }
}

void CImageColorizer::TakeOverlays(CSystemImage& image) {
    mIROverlay.clear();
    mVisualOverlay.clear();
    if (mNoOverlays) {
        return;
    }
    auto take = [](const CImageOverlayData* part, std::vector<unsigned char>& into) {
        const unsigned char* plane = nullptr;
        unsigned int length = 0;
        if (part == nullptr || part->GetOverlayPixels(&plane, &length) != ERR_OK) {
            return;
        }
        IMAGE_OVERLAY_HDR_T header{};
        std::memcpy(&header, const_cast<CImageOverlayData*>(part)->GetDataBlockBasePtr(), sizeof header);
        if (header.visible == 0) {
            return;  // a hidden overlay is not drawn
        }
        if (header.format == CImageOverlayData::kFormatPng) {
            sysimg::detail::Plane raw;
            if (sysimg::detail::DecompressPlane(plane, length, raw) == ERR_OK) {
                into = std::move(raw);
            }
        } else {
            into.assign(plane, plane + length);
        }
    };
    take(image.GetIROverlayData(), mIROverlay);
    take(image.GetVisualOverlayData(), mVisualOverlay);
}

YCBCR_T CImageColorizer::ColorByIndex(std::uint32_t index, const YCBCR_T& own) const {
    static const YCBCR_T kPresets[] = {
        {65, 99, 211},    // red
        {112, 72, 57},    // green
        {34, 211, 114},   // blue
        {161, 44, 141},   // yellow
        {131, 156, 44},   // cyan
        {83, 183, 198},   // magenta
        {126, 128, 128},  // grey
    };
    const PALETTE_DATA_T& p = mState.palette;
    if (index == 1) {
        return {p.isotherm2ColorY, p.isotherm2ColorCb, p.isotherm2ColorCr};
    }
    if (index >= 2 && index <= 8) {
        return kPresets[index - 2];
    }
    if (index == 10) {
        return own;
    }
    return {p.isotherm1ColorY, p.isotherm1ColorCb, p.isotherm1ColorCr};
}

unsigned int CImageColorizer::TakeScheme(CSystemImage& image) {
    mMask.clear();
    mHasAltTable = false;
    mState.altScheme = ALT_COLOR_SCHEME_T{};
    CAltColorSchemeData* scheme = image.GetAltColorSchemeData();
    const unsigned char* plane = nullptr;
    unsigned int length = 0;
    if (scheme == nullptr || scheme->GetColorMaskPixels(&plane, &length) != ERR_OK || length <= kHeader ||
        mPaletteSlots == nullptr) {
        return ERR_OK;
    }
    mMask.assign(plane, plane + length);
    mState.altScheme = *scheme->GetAltColorScheme();
    const ALT_COLOR_SCHEME_T& s = mState.altScheme;
    const std::uint32_t n = mState.palette.noOfColors;
    if (s.type == 1) {
        const YCBCR_T hue = ColorByIndex(s.color, YCBCR_T{s.colY, s.colCb, s.colCr});
        mAltRamp.resize(n);
        for (std::uint32_t i = 0; i < n; ++i) {
            mAltRamp[i] = {static_cast<std::uint8_t>(i * 219 / n + 16), hue.Cb, hue.Cr};
        }
        mAltSlots.reset(CColorTable::ProcessPalColors(&mState.palette, mAltRamp.data()));
    } else {
        mAltSlots.reset(new YCBCR_T[6 + n]);
        std::memcpy(mAltSlots.get(), mPaletteSlots.get(), sizeof(YCBCR_T) * (6 + n));
    }
    PRES_PAR_T pres = mState.presPar;
    pres.level = s.level;
    pres.span = s.span;
    pres.useHistogram = s.useHistogram;
    std::memcpy(pres.colorDistr, s.colorDistr, sizeof pres.colorDistr);
    unsigned int status = mAltTable.Init(CColorTable::TABLE_TYPE_LUT, mLutShift, &mAdjustPar, &pres, mAltSlots.get(),
                                         n, nullptr, 0, mColorSpace, CColorTable::kNoEvent);
    if (status == ERR_OK) {
        status = mAltTable.Create(CColorTable::CREATE_NEW, true);
    }
    mHasAltTable = status == ERR_OK;
    return status;
}

unsigned int CImageColorizer::GetIsotherms(ISO_DATA_T* iso) const {
    if (iso == nullptr) {
        return ERR_BAD_DATA;
    }
    std::fill_n(iso, kMaxIsotherms, ISO_DATA_T{});
    const int u = mAdjustPar.ipixUnderflow;
    const int o = mAdjustPar.ipixOverflow;
    unsigned int n = 0;
    auto add = [&](const Isotherm& source, int low, int high, const YCBCR_T& color) {
        if (n < kMaxIsotherms) {
            iso[n++] = {low, high, source.type, source.attr, color.Y, color.Cb, color.Cr, 1};
        }
    };
    for (const Isotherm& source : mIsotherms) {
        const int d = source.high;
        const int f = source.low;
        const int g = std::min(d, f);
        const YCBCR_T color = ColorByIndex(source.color, source.ycbcr);
        // The second band of a two-band isotherm shows the complementary chroma.
        const YCBCR_T second{color.Y, static_cast<std::uint8_t>(-color.Cb), static_cast<std::uint8_t>(-color.Cr)};
        switch (source.type) {
            case MF_ISO_BELOW:
            case MF_ISO_DEWPOINT:
                add(source, u, d, color);
                break;
            case MF_ISO_ABOVE:
                add(source, d, o, color);
                break;
            case MF_ISO_INTERVAL:
                add(source, g, d, color);
                break;
            case MF_ISO_DUAL_ABOVE:
                add(source, g, d, color);
                add(source, d, o, second);
                break;
            case MF_ISO_DUAL_BELOW:
                add(source, g, d, color);
                add(source, u, g, second);
                break;
            case MF_ISO_INV_INTERVAL:
                add(source, d, o, color);
                add(source, u, g, second);
                break;
            default:
                break;
        }
    }
    return ERR_OK;
}

unsigned int CImageColorizer::BuildMainTable(CSystemImage& image) {
    GetIsotherms(mState.iso);
    const CPaletteData* palette = image.GetPaletteData();
    const std::uint32_t n = palette->GetPaletteData() != nullptr ? palette->GetPaletteData()->noOfColors : 0;
    unsigned int status = mTable.Init(CColorTable::TABLE_TYPE_LUT, mLutShift, &mAdjustPar, &mState.presPar,
                                      mPaletteSlots.get(), n, mState.iso, kMaxIsotherms, mColorSpace,
                                      CColorTable::kNoEvent);
    if (status == ERR_OK) {
        status = mTable.Create(CColorTable::CREATE_NEW, false);
    }
    mTableReady = status == ERR_OK;
    return status;
}

// --- Rendering ----------------------------------------------------------------------------

unsigned int CImageColorizer::Convert(const unsigned char* ir, std::size_t irSize, const unsigned char* visual,
                                      std::size_t visualSize, const unsigned char* marker, std::size_t markerSize,
                                      std::vector<unsigned char>& output) {
    if (ir != nullptr) {
        return ConvertIR(ir, irSize, visual, visualSize, marker, markerSize, output);
    }
    if (visual != nullptr) {
        return ConvertVisual(visual, visualSize, marker, markerSize, output);
    }
    return ERR_BAD_DATA;
}

unsigned int CImageColorizer::ConvertIR(const unsigned char* ir, std::size_t irSize, const unsigned char* visual,
                                        std::size_t visualSize, const unsigned char* marker, std::size_t markerSize,
                                        std::vector<unsigned char>& output) {
    PlaneView irView;
    if (!ReadPlane(ir, irSize, 2, irView)) {
        return ERR_BAD_DATA;
    }
    const YCBCR_T* lut = mTable.GetLut();
    if (!mTableReady || lut == nullptr) {
        return ERR_WRONG_STATE;  // no table: the palette or its records could not be used
    }
    const int W = irView.width;
    const int H = irView.height;
    const double z = mState.displayPar.zoomFactor;
    // A negative or NaN zoom passes the pan test below and then maps to negative or NaN
    // columns, read outside the image.
    if (!std::isfinite(z) || z <= 0.0) {
        return ERR_BAD_DATA;
    }
    if ((W - W / z) / 2 < std::abs(mState.displayPar.xpanVal) || (H - H / z) / 2 < std::abs(mState.displayPar.ypanVal)) {
        return ERR_BAD_DATA;
    }

    // The planes that may enlarge the picture.
    PlaneView markerView;
    bool hasMarker = marker != nullptr && markerSize != 0;
    if (hasMarker && !ReadPlane(marker, markerSize, 3, markerView)) {
        VREX::SysLogExt::PrintF(3, "CImageColorizer: marker image of %zu bytes is not a 3-byte plane; left out",
                                markerSize);
        hasMarker = false;
    }
    PlaneView overlayView;
    bool hasOverlay = !mIROverlay.empty();
    if (hasOverlay && !ReadPlane(mIROverlay.data(), mIROverlay.size(), 4, overlayView)) {
        VREX::SysLogExt::PrintF(3, "CImageColorizer: infrared overlay is not an RGBA plane; left out");
        hasOverlay = false;
    }
    const Working working =
        WorkingSize(W, H, {hasMarker && IsYCbCrSpace() ? &markerView : nullptr, hasOverlay ? &overlayView : nullptr});
    // Without an output size the picture has the infrared image's size: a marker or overlay
    // that enlarges the working size then does not fit, and the infrared image is shown alone.
    int outW = 0;
    int outH = 0;
    PictureSize(mState.output, W, H, Working{1.0, W, H}, outW, outH);
    if (outW <= 0 || outH <= 0 || outW > kMaxSide || outH > kMaxSide) {
        return ERR_BAD_DATA;
    }
    const bool scaled = outW != working.width || outH != working.height;
    if (hasMarker && (scaled || markerView.width != outW || markerView.height != outH)) {
        LogIgnored("marker image", "does not fit", markerView.width, markerView.height, outW, outH);
        hasMarker = false;
    }
    if (hasOverlay && (scaled || overlayView.width != outW || overlayView.height != outH)) {
        LogIgnored("infrared overlay", "does not fit", overlayView.width, overlayView.height, outW, outH);
        hasOverlay = false;
    }
    PlaneView maskView;
    bool hasMask = mHasAltTable && !mMask.empty();
    if (hasMask && (!ReadPlane(mMask.data(), mMask.size(), 1, maskView) || maskView.width != W || maskView.height != H)) {
        LogIgnored("colour mask", "does not fit", maskView.width, maskView.height, W, H);
        hasMask = false;
    }
    const YCBCR_T* altLut = hasMask ? mAltTable.GetLut() : nullptr;
    hasMask = hasMask && altLut != nullptr;

    // Fusion: the visual image is checked whenever the fusion record asks for it, and fused only
    // into a picture of the working size.
    const FUSION_DATA_T& fusion = mState.fusion;
    bool fusing = false;
    PlaneView visualView;
    if (visual != nullptr && fusion.fusionMode != 0) {
        // An infinite zoom has no geometry; one that is not a number or not positive asks
        // for no fusion.
        if (std::isinf(fusion.zoomFactor) && fusion.zoomFactor > 0.0f) {
            return ERR_BAD_DATA;
        }
        if (fusion.zoomFactor > 0.0f) {
            if (!ReadPlane(visual, visualSize, 3, visualView)) {
                return ERR_BAD_DATA;
            }
            fusing = !scaled;
        }
    }

    const Placement place = Place(scaled, W, H, working, outW, outH);
    const int xOff = z > 1.0 ? mState.displayPar.xpanVal + static_cast<int>(std::trunc(W - W / z)) / 2 : 0;
    const int yOff = z > 1.0 ? mState.displayPar.ypanVal + static_cast<int>(std::trunc(H - H / z)) / 2 : 0;
    const std::vector<int> cols = SourceIndex(outW, place.x0, place.width, xOff, place.scale * z, W);
    const std::vector<int> rows = SourceIndex(outH, place.y0, place.height, yOff, place.scale * z, H);

    // The visual image as fusion reads it.
    std::vector<unsigned char> visualBytes;  // a rescaled or turned visual image
    std::vector<std::uint8_t> covered;       // of a turned one
    const unsigned char* vPixels = nullptr;
    int VW = 0;
    int VH = 0;
    double N = 1.0;
    int xOffV = 0;
    int yOffV = 0;
    if (fusing) {
        vPixels = visualView.pixels;
        VW = visualView.width;
        VH = visualView.height;
        const double zf = fusion.zoomFactor;
        N = zf * outW / VW;
        xOffV = FarClamp(fusion.xpanVal + std::trunc(std::trunc(VW - VW / zf) / 2));
        yOffV = FarClamp(fusion.ypanVal + std::trunc(std::trunc(VH - VH / zf) / 2));
        // A visual image wider than the IR width times the zoom is rescaled to its size divided by
        // the zoom (a zoom below 1 enlarges it). The fusion record comes from the file, so an
        // enlargement beyond what an image value may hold (kMaxRescaledBytes) is not made: the
        // image is then read as it is.
        const double scaledW = std::clamp(std::floor(VW / zf), 1.0, double(kMaxSide));
        const double scaledH = std::clamp(std::floor(VH / zf), 1.0, double(kMaxSide));
        if ((mOptions & OPTION_RESCALE_VISUAL) != 0 && (mOptions & OPTION_RESCALE_FULL) == 0 && working.scale == 1.0 &&
            VW > W * zf && scaledW * scaledH * 3.0 <= double(kMaxRescaledBytes)) {
            // Rescale first; the geometry stays: positions and step scale with the image.
            const auto newW = static_cast<unsigned>(scaledW);
            const auto newH = static_cast<unsigned>(scaledH);
            std::vector<unsigned char> host(kHeader + std::size_t(VW) * VH * 3);
            std::memcpy(host.data(), &visualView.header, kHeader);
            std::memcpy(host.data() + kHeader, visualView.pixels, host.size() - kHeader);
            VREX::CResourceValue source(VREX::CResourceValue::VALUE_TYPE_TRANSPARENT);
            source.Set(reinterpret_cast<const char*>(host.data()), static_cast<unsigned int>(host.size()),
                       VREX::CResourceValue::COPY_TYPE_REFERENCE, 100);
            VREX::CResourceValue target(VREX::CResourceValue::VALUE_TYPE_TRANSPARENT);
            const unsigned int status =
                RescaleImage(source, newW, newH, target, nullptr, nullptr, nullptr, COLOR_SPACE_YCBCR_FULL);
            if (status != ERR_OK) {
                return status;
            }
            sysimg::detail::RecordBytes rescaled;
            PlaneView small;
            if (target.GetSize() != 0) {
                rescaled.Read(target);
                if (!ReadPlane(rescaled.data(), rescaled.size(), 3, small)) {
                    return ERR_BAD_DATA;
                }
                const double k = static_cast<double>(small.width) / VW;
                visualBytes.assign(small.pixels, small.pixels + std::size_t(small.width) * small.height * 3);
                vPixels = visualBytes.data();
                N /= k;
                xOffV = FarClamp(std::trunc(xOffV * k));
                yOffV = FarClamp(std::trunc(yOffV * static_cast<double>(small.height) / VH));
                VW = small.width;
                VH = small.height;
            }
        }
        // A non-finite angle turns nothing: it would feed NaN into the pixel positions.
        if ((mOptions & OPTION_ROTATE_VISUAL) != 0 && std::isfinite(fusion.rotateDeg) &&
            std::fabs(fusion.rotateDeg) > 0.01f) {
            std::vector<unsigned char> turned(std::size_t(outW) * outH * 3);
            const unsigned int status =
                RotateImage(vPixels, VW, VH, turned.data(), outW, outH, xOffV + outW / (2 * N), yOffV + outH / (2 * N),
                            N, fusion.rotateDeg, &covered);
            if (status != ERR_OK) {
                return status;
            }
            visualBytes = std::move(turned);
            vPixels = visualBytes.data();
            VW = outW;
            VH = outH;
            N = 1.0;
            xOffV = 0;
            yOffV = 0;
        }
    }
    std::vector<int> vCols;
    std::vector<int> vRows;
    if (fusing) {
        vCols.resize(outW);
        vRows.resize(outH);
        for (int x = 0; x < outW; ++x) {
            const double at = xOffV + std::trunc(x / N);
            vCols[x] = at >= 0 && at < VW ? static_cast<int>(at) : -1;
        }
        for (int y = 0; y < outH; ++y) {
            const double at = yOffV + std::trunc(y / N);
            vRows[y] = at >= 0 && at < VH ? static_cast<int>(at) : -1;
        }
    }
    bool vContiguous = fusing && vCols[0] >= 0 && vCols[outW - 1] == vCols[0] + outW - 1;
    for (int x = 1; vContiguous && x < outW; ++x) {
        vContiguous = vCols[x] == vCols[x - 1] + 1;
    }
    std::vector<int> blockSums;
    std::vector<std::uint8_t> luma;
    if (fusing && fusion.fusionMode == 3) {
        PrepareDCYForHCF(vPixels, VW, VH, xOffV, yOffV, N, outW, outH, luma);
        blockSums = BlockSums(luma, outW, outH);
    }

    unsigned char* picture = PreparePicture(output, outW, outH);
    const YCBCR_T border = BorderOf(mColorSpace);
    const unsigned int shift = mTable.GetLutShift();
    const bool identity = !scaled && place.scale * z == 1.0 && xOff == 0 && outW == W && !irView.bigEndian && !hasMask;
    const bool needRaw = fusing && fusion.fusionMode == 1 && fusion.useBlending != 1 && (fusion.useLevelSpan & 1) != 0;
    std::vector<std::uint16_t> rawRow(needRaw ? outW : 0);
    std::vector<unsigned char> visualRow(fusing ? std::size_t(outW) * 3 : 0);
    std::vector<std::uint8_t> hasVisual(fusing ? outW : 0);
    const VisualToOutput toOutput(mColorSpace);
    const YCBCR_T black = BlackOf(mColorSpace);
    const Blend blend(std::isnan(fusion.blend) ? 1.0f : std::clamp(fusion.blend, 0.0f, 1.0f));
    // Colour mode 1 shows the visual image grey where it stands for itself (picture in picture,
    // and the interval fusion); blending mixes its colours.
    const bool grey = fusion.colorMode == 1 &&
                      (fusion.fusionMode == 2 || (fusion.fusionMode == 1 && fusion.useBlending != 1));

    for (int y = 0; y < outH; ++y) {
        unsigned char* out = picture + std::size_t(y) * outW * 3;
        const int row = rows[y];
        if (row < 0) {
            for (int x = 0; x < outW; ++x) {
                std::memcpy(out + 3 * x, &border, 3);
            }
            continue;
        }
        const unsigned char* src = irView.pixels + std::size_t(row) * W * 2;
        if (identity) {
            LookUpRow(src, lut, shift, out, outW);
        } else {
            const unsigned char* maskRow = hasMask ? maskView.pixels + std::size_t(row) * W : nullptr;
            for (int x = 0; x < outW; ++x) {
                const int col = cols[x];
                if (col < 0) {
                    std::memcpy(out + 3 * x, &border, 3);
                    continue;
                }
                const std::uint16_t raw = ReadRaw(src + 2 * col, irView.bigEndian);
                const YCBCR_T* table = maskRow != nullptr && maskRow[col] != 0 ? altLut : lut;
                std::memcpy(out + 3 * x, &table[raw >> shift], 3);
            }
        }
        if (!fusing) {
            continue;
        }
        // The row's raw values (where the fusion interval needs them) and visual pixels.
        if (needRaw) {
            for (int x = 0; x < outW; ++x) {
                rawRow[x] = cols[x] >= 0 ? ReadRaw(src + 2 * cols[x], irView.bigEndian) : 0;
            }
        }
        const int vRow = vRows[y];
        const bool everyVisual =
            toOutput.Row(vRow >= 0 ? vPixels + std::size_t(vRow) * VW * 3 : nullptr, vCols.data(), outW, vContiguous,
                         grey, covered.empty() ? nullptr : &covered[std::size_t(y) * outW], black, visualRow.data(),
                         hasVisual.data());
        if (everyVisual) {
            std::fill(hasVisual.begin(), hasVisual.end(), std::uint8_t{1});
        }
        switch (fusion.fusionMode) {
            case 1:
                if (fusion.useBlending == 1) {
                    for (int x = 0; x < outW && !everyVisual; ++x) {
                        if (hasVisual[x] == 0) {
                            std::memcpy(&visualRow[3 * x], out + 3 * x, 3);
                        }
                    }
                    blend.Row(visualRow.data(), out, outW * 3);
                } else if ((fusion.useLevelSpan & 1) != 0) {
                    const std::int64_t lo = (fusion.useLevelSpan & 4) != 0
                                                ? std::int64_t{fusion.fusionLevel} - fusion.fusionSpan / 2
                                                : 0;
                    const std::int64_t hi = (fusion.useLevelSpan & 2) != 0
                                                ? std::int64_t{fusion.fusionLevel} + fusion.fusionSpan / 2
                                                : 65535;
                    const int cw = std::max<int>(fusion.contourWidth, 0);
                    const int ch = std::max<int>(fusion.contourHeight, 0);
                    for (int x = 0; x < outW; ++x) {
                        const bool reached = hasVisual[x] != 0 && vCols[x] >= cw && vCols[x] < VW - cw &&
                                             vRow >= ch && vRow < VH - ch;
                        const bool inside = rawRow[x] >= lo && rawRow[x] <= hi;
                        if (reached && !inside) {
                            std::memcpy(out + 3 * x, &visualRow[3 * x], 3);
                        }
                    }
                } else {
                    std::memcpy(out, visualRow.data(), visualRow.size());
                }
                break;
            case 2: {
                const double ux = static_cast<double>(outW) / W;
                const double uy = static_cast<double>(outH) / H;
                const bool rowInside = y >= std::trunc(fusion.firstFusionY * uy) && y <= std::trunc(fusion.lastFusionY * uy);
                for (int x = 0; x < outW; ++x) {
                    const bool inside =
                        rowInside && x >= std::trunc(fusion.firstFusionX * ux) && x <= std::trunc(fusion.lastFusionX * ux);
                    if (!inside) {
                        std::memcpy(out + 3 * x, &visualRow[3 * x], 3);
                    }
                }
                break;
            }
            case 3: {
                // A non-finite weight adds no detail: its product would be truncated to int,
                // which is undefined.
                const float alpha = std::isfinite(fusion.hcfAlpha) ? fusion.hcfAlpha : 0.0f;
                const std::uint8_t* centre = &luma[std::size_t(y + 2) * (outW + 4) + 2];
                const int* sums = &blockSums[std::size_t(y) * outW];
                for (int x = 0; x < outW; ++x) {
                    if (hasVisual[x] == 0) {
                        continue;
                    }
                    const int detail = std::clamp(centre[x] - sums[x] / 25, -128, 127);
                    // Beyond +-1024 every result is limited alike.
                    const int add = static_cast<int>(
                        std::clamp(std::trunc(static_cast<double>(alpha) * detail), -1024.0, 1024.0));
                    unsigned char* px = out + 3 * x;
                    if (IsYCbCrSpace()) {
                        px[0] = static_cast<unsigned char>(std::clamp(px[0] + add, 16, 235));
                    } else {
                        const int delta = FloorShift8(add * 298);
                        for (int c = 0; c < 3; ++c) {
                            px[c] = static_cast<unsigned char>(std::clamp(px[c] + delta, 0, 255));
                        }
                    }
                }
                break;
            }
            default:
                break;
        }
    }
    if (!scaled && hasMarker) {
        // Over the infrared picture the RGB space 1 takes no marker at all.
        ApplyMarkers(picture, outW * outH, markerView, mColorSpace, true, false);
    }
    if (!scaled && hasOverlay) {
        ApplyOverlay(picture, outW * outH, overlayView, mColorSpace);
    }
    return ERR_OK;
}

unsigned int CImageColorizer::ConvertVisual(const unsigned char* visual, std::size_t visualSize,
                                            const unsigned char* marker, std::size_t markerSize,
                                            std::vector<unsigned char>& output) {
    PlaneView view;
    if (!ReadPlane(visual, visualSize, 3, view)) {
        return ERR_BAD_DATA;
    }
    const int VW = view.width;
    const int VH = view.height;
    PlaneView markerView;
    bool hasMarker = marker != nullptr && markerSize != 0;
    if (hasMarker && !ReadPlane(marker, markerSize, 3, markerView)) {
        VREX::SysLogExt::PrintF(3, "CImageColorizer: marker image of %zu bytes is not a 3-byte plane; left out",
                                markerSize);
        hasMarker = false;
    }
    PlaneView overlayView;
    bool hasOverlay = !mVisualOverlay.empty();
    if (hasOverlay && !ReadPlane(mVisualOverlay.data(), mVisualOverlay.size(), 4, overlayView)) {
        VREX::SysLogExt::PrintF(3, "CImageColorizer: visual overlay is not an RGBA plane; left out");
        hasOverlay = false;
    }
    const Working working =
        WorkingSize(VW, VH, {hasMarker ? &markerView : nullptr, hasOverlay ? &overlayView : nullptr});
    int outW = 0;
    int outH = 0;
    PictureSize(mState.output, VW, VH, working, outW, outH);
    if (outW <= 0 || outH <= 0 || outW > kMaxSide || outH > kMaxSide) {
        return ERR_BAD_DATA;
    }
    const bool scaled = outW != working.width || outH != working.height;
    if (hasMarker && (scaled || markerView.width != outW || markerView.height != outH)) {
        LogIgnored("marker image", "does not fit", markerView.width, markerView.height, outW, outH);
        hasMarker = false;
    }
    if (hasOverlay && (scaled || overlayView.width != outW || overlayView.height != outH)) {
        LogIgnored("visual overlay", "does not fit", overlayView.width, overlayView.height, outW, outH);
        hasOverlay = false;
    }

    const JPEG_META_DATA_T& meta = mState.jpegMeta;
    const double zoom = meta.zoomActive != 0 && std::isfinite(meta.zoom) && meta.zoom > 1.0f ? meta.zoom : 1.0;
    const Placement place = Place(scaled, VW, VH, working, outW, outH);
    const VisualToOutput toOutput(mColorSpace);
    const bool ycbcr = IsYCbCrSpace();
    unsigned char* picture = PreparePicture(output, outW, outH);
    const YCBCR_T border = BorderOf(mColorSpace);
    auto put = [&](const unsigned char* v, unsigned char* out) {
        if (ycbcr) {
            std::memcpy(out, v, 3);  // the YCbCr spaces take the visual pixels as they are
        } else {
            toOutput(v, out);
        }
    };

    // A non-finite angle turns nothing: it would feed NaN into the pixel positions.
    if ((mOptions & OPTION_ROTATE_VISUAL) != 0 && zoom > 1.0 && std::isfinite(meta.zoomRotate) &&
        std::fabs(meta.zoomRotate) > 0.01f) {
        std::vector<unsigned char> turned(std::size_t(place.width) * place.height * 3);
        const unsigned int status =
            RotateImage(view.pixels, VW, VH, turned.data(), place.width, place.height, VW / 2.0 + meta.zoomPanX,
                        VH / 2.0 + meta.zoomPanY, place.scale * zoom, meta.zoomRotate, nullptr);
        if (status != ERR_OK) {
            return status;
        }
        for (int y = 0; y < outH; ++y) {
            for (int x = 0; x < outW; ++x) {
                unsigned char* out = picture + (std::size_t(y) * outW + x) * 3;
                const int tx = x - place.x0;
                const int ty = y - place.y0;
                if (tx < 0 || ty < 0 || tx >= place.width || ty >= place.height) {
                    std::memcpy(out, &border, 3);
                } else {
                    put(&turned[(std::size_t(ty) * place.width + tx) * 3], out);
                }
            }
        }
    } else {
        const int xOff = zoom > 1.0 ? FarClamp(meta.zoomPanX + std::trunc(std::trunc(VW - VW / zoom) / 2)) : 0;
        const int yOff = zoom > 1.0 ? FarClamp(meta.zoomPanY + std::trunc(std::trunc(VH - VH / zoom) / 2)) : 0;
        const std::vector<int> cols = SourceIndex(outW, place.x0, place.width, xOff, place.scale * zoom, VW);
        const std::vector<int> rows = SourceIndex(outH, place.y0, place.height, yOff, place.scale * zoom, VH);
        for (int y = 0; y < outH; ++y) {
            unsigned char* out = picture + std::size_t(y) * outW * 3;
            for (int x = 0; x < outW; ++x) {
                if (rows[y] < 0 || cols[x] < 0) {
                    std::memcpy(out + 3 * x, &border, 3);
                } else {
                    put(view.pixels + (std::size_t(rows[y]) * VW + cols[x]) * 3, out + 3 * x);
                }
            }
        }
    }
    if (!scaled && hasMarker) {
        // Darkening and brightening apply to the video-range space only.
        ApplyMarkers(picture, outW * outH, markerView, mColorSpace, mColorSpace == COLOR_SPACE_YCBCR_STUDIO, true);
    }
    if (!scaled && hasOverlay) {
        ApplyOverlay(picture, outW * outH, overlayView, mColorSpace);
    }
    return ERR_OK;
}

unsigned int CImageColorizer::RotateImage(const unsigned char* source, unsigned int sourceWidth,
                                          unsigned int sourceHeight, unsigned char* target, unsigned int targetWidth,
                                          unsigned int targetHeight, double centreX, double centreY, double scale,
                                          double angle, std::vector<std::uint8_t>* covered) {
    if (source == nullptr || target == nullptr || sourceWidth == 0 || sourceHeight == 0 || targetWidth == 0 ||
        targetHeight == 0 || !std::isfinite(scale) || scale <= 0.0 || !std::isfinite(angle) ||
        !std::isfinite(centreX) || !std::isfinite(centreY)) {
        return ERR_BAD_PARAMETER;
    }
    const double radians = angle * 3.14159265358979323846 / 180.0;
    const double c = std::cos(radians) / scale;
    const double s = std::sin(radians) / scale;
    const std::int64_t W = sourceWidth;
    const std::int64_t H = sourceHeight;
    if (covered != nullptr) {
        covered->assign(std::size_t(targetWidth) * targetHeight, 0);
    }
    for (unsigned int y = 0; y < targetHeight; ++y) {
        const double dy = static_cast<double>(y) - targetHeight / 2.0;
        for (unsigned int x = 0; x < targetWidth; ++x) {
            const double dx = static_cast<double>(x) - targetWidth / 2.0;
            const double sx = centreX + c * dx + s * dy;
            const double sy = centreY - s * dx + c * dy;
            unsigned char* out = target + (std::size_t(y) * targetWidth + x) * 3;
            const double fx = std::floor(sx);
            const double fy = std::floor(sy);
            if (fy + 1 >= static_cast<double>(H)) {
                out[0] = out[1] = out[2] = 0;  // the lower source row lies below the image
                continue;
            }
            if (!(fx >= 2 && fx + 1 <= static_cast<double>(W - 3) && fy >= 2 && fy + 1 <= static_cast<double>(H - 3))) {
                out[0] = 0;
                out[1] = 128;
                out[2] = 128;
                continue;
            }
            const std::int64_t ix = static_cast<std::int64_t>(fx);
            const std::int64_t iy = static_cast<std::int64_t>(fy);
            const int w = static_cast<int>((sy - fy) * 1024.0);
            const unsigned char* a = source + (std::size_t(iy) * W + ix) * 3;
            const unsigned char* below = a + W * 3;
            for (int ch = 0; ch < 3; ++ch) {
                out[ch] = static_cast<unsigned char>(((a[ch] + a[3 + ch]) * (1024 - w) + (below[ch] + below[3 + ch]) * w) /
                                                     2048);
            }
            if (covered != nullptr) {
                (*covered)[std::size_t(y) * targetWidth + x] = 1;
            }
        }
    }
    return ERR_OK;
}

void CImageColorizer::PrepareDCYForHCF(const unsigned char* visualPixels, unsigned int visualWidth,
                                       unsigned int visualHeight, int xOff, int yOff, double scale, unsigned int cols,
                                       unsigned int rows, std::vector<std::uint8_t>& luma) {
    const std::size_t stride = std::size_t(cols) + 4;
    luma.assign(stride * (std::size_t(rows) + 4), 0);
    if (visualPixels == nullptr || !std::isfinite(scale) || scale <= 0.0) {
        return;
    }
    const bool oneToOne = std::fabs(scale - 1.0) < 1e-4;
    auto sample = [oneToOne, scale](int offset, int i) -> std::int64_t {
        return offset + (oneToOne ? std::int64_t{i} : std::int64_t{FarClamp(std::floor(i / scale))});
    };
    std::vector<std::int64_t> sx(stride);
    for (std::size_t bx = 0; bx < stride; ++bx) {
        sx[bx] = sample(xOff, static_cast<int>(bx) - 2);
    }
    for (std::size_t by = 0; by < std::size_t(rows) + 4; ++by) {
        const std::int64_t row = sample(yOff, static_cast<int>(by) - 2);
        if (row < 0 || row >= visualHeight) {
            continue;
        }
        const unsigned char* src = visualPixels + std::size_t(row) * visualWidth * 3;
        std::uint8_t* dst = &luma[by * stride];
        for (std::size_t bx = 0; bx < stride; ++bx) {
            if (sx[bx] >= 0 && sx[bx] < visualWidth) {
                dst[bx] = src[std::size_t(sx[bx]) * 3];
            }
        }
    }
}
