#include "legacy/platform/ImageScaling.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "legacy/platform/ColorSpace.h"
#include "legacy/platform/ErrList.h"
#include "legacy/platform/SysLog.h"

namespace {

constexpr const char* kDownscaleName =
    "ULONG DownscaleImage(const char *, const GEOMETRIC_INFO_T &, char **, size_t, GEOMETRIC_INFO_T &, "
    "COLOR_SPACE_T)";
constexpr const char* kUpscaleName =
    "ULONG UpscaleImage(const char *, const GEOMETRIC_INFO_T &, char **, size_t, GEOMETRIC_INFO_T &, "
    "COLOR_SPACE_T)";

// Where the scaled picture lies in the output frame.
struct Placement {
    unsigned width;   // placed columns
    unsigned height;  // placed rows
    unsigned left;
    unsigned right;
    unsigned top;
    unsigned bottom;
};

// Centres a picture of the given placed size in a frame of newW x newH.
Placement Centre(unsigned placedW, unsigned placedH, unsigned newW, unsigned newH) {
    Placement p{};
    p.width = std::min(placedW, newW);
    p.height = std::min(placedH, newH);
    p.left = (newW - p.width) >> 1;
    p.right = newW - p.width - p.left;
    p.top = (newH - p.height) >> 1;
    p.bottom = newH - p.height - p.top;
    return p;
}

// trunc(a * b) in single precision, as an unsigned size.
unsigned TruncProduct(float a, float b) {
    const float product = a * b;
    return product > 0.0f ? static_cast<unsigned>(product) : 0u;
}

// The size of a picture of oldW x oldH scaled into newW x newH with its aspect kept. The side
// whose ratio binds fills its target exactly; the other side is the product of its old size
// and that ratio, truncated, computed in integers so that an exact result is not lost to
// single-precision rounding (23 to 7 gives 7, not 6). A placed side is at least one pixel, so
// that the valid area never leaves the picture.
struct PlacedSize {
    unsigned width;
    unsigned height;
};

PlacedSize AspectPlacedSize(unsigned oldW, unsigned oldH, unsigned newW, unsigned newH) {
    // newW / oldW <= newH / oldH, compared exactly.
    if (static_cast<std::uint64_t>(newW) * oldH <= static_cast<std::uint64_t>(newH) * oldW) {
        const auto height = static_cast<unsigned>(static_cast<std::uint64_t>(oldH) * newW / oldW);
        return {newW, std::max(1u, height)};
    }
    const auto width = static_cast<unsigned>(static_cast<std::uint64_t>(oldW) * newH / oldH);
    return {std::max(1u, width), newH};
}

void WriteValidArea(GEOMETRIC_INFO_T& info, const Placement& p, float factor, const GEOMETRIC_INFO_T& in) {
    info.pixelSize = in.pixelSize;
    info.firstValidX = static_cast<std::uint16_t>(p.left);
    info.lastValidX = static_cast<std::uint16_t>(p.left + p.width - 1);
    info.firstValidY = static_cast<std::uint16_t>(p.top);
    info.lastValidY = static_cast<std::uint16_t>(p.top + p.height - 1);
    info.minMeasRadius = static_cast<std::uint16_t>(TruncProduct(factor, in.minMeasRadius));
}

// Checks the caller's output buffer; logs and refuses a missing or short one.
unsigned int CheckOutput(const char* name, char** out, std::size_t outSize, std::size_t needed) {
    if (out == nullptr || (outSize != 0 && (outSize < needed || *out == nullptr))) {
        VREX::SysLogExt::PrintF(2, "< %s(): ERR_BAD_PARAMETER, Output buffer to small or NULL, p=%p sz=%u bytes",
                                name, static_cast<void*>(out), static_cast<unsigned>(needed));
        return ERR_BAD_PARAMETER;
    }
    return ERR_OK;
}

// The output buffer: the caller's, or a new one handed over only on success. Made after every
// check: a failure hands out no buffer that would leak or hold an unwritten picture.
class OutputBuffer {
public:
    OutputBuffer(char** out, std::size_t outSize, std::size_t needed) : mOut(out) {
        if (outSize == 0) {
            mOwned.reset(new char[needed == 0 ? 1 : needed]);
            mData = mOwned.get();
        } else {
            mData = *out;
        }
    }
    char* data() const { return mData; }
    void Commit() {
        if (mOwned) {
            *mOut = mOwned.release();
        }
    }

private:
    char** mOut;
    std::unique_ptr<char[]> mOwned;
    char* mData = nullptr;
};

// Source positions of the placed pixels: pixel (j, i) of the placed picture
// takes source column trunc(j / factor) and row trunc(i / factor).
std::vector<unsigned> NearestTable(unsigned count, float factor, unsigned sourceCount) {
    std::vector<unsigned> table(count);
    for (unsigned k = 0; k < count; ++k) {
        const float position = static_cast<float>(k) / factor;
        const unsigned index = position > 0.0f ? static_cast<unsigned>(position) : 0u;
        table[k] = std::min(index, sourceCount - 1);
    }
    return table;
}

void FillBlank(char* dst, std::size_t pixels, const unsigned char* blank, unsigned pixelSize) {
    for (std::size_t k = 0; k < pixels; ++k, dst += pixelSize) {
        std::memcpy(dst, blank, pixelSize);
    }
}

// Nearest-neighbour copy of one placed row through the byte offsets in columns.
template <unsigned N>
void CopyRowNearest(const char* srcRow, char* dst, const std::size_t* columns, unsigned count) {
    for (unsigned j = 0; j < count; ++j) {
        std::memcpy(dst + static_cast<std::size_t>(j) * N, srcRow + columns[j], N);
    }
}

using RowCopier = void (*)(const char*, char*, const std::size_t*, unsigned);

RowCopier NearestCopier(unsigned pixelSize) {
    switch (pixelSize) {
    case 1: return &CopyRowNearest<1>;
    case 2: return &CopyRowNearest<2>;
    case 3: return &CopyRowNearest<3>;
    default: return &CopyRowNearest<4>;
    }
}

// Writes the centred nearest-neighbour picture with blank margins.
void ScaleNearest(const char* pixels, const GEOMETRIC_INFO_T& in, char* out, unsigned newW, const Placement& p,
                  float factor, const unsigned char* blank) {
    const unsigned ps = in.pixelSize;
    const std::size_t srcStride = static_cast<std::size_t>(in.imageWidth) * ps;
    const std::size_t dstStride = static_cast<std::size_t>(newW) * ps;
    const std::vector<unsigned> cols = NearestTable(p.width, factor, in.imageWidth);
    const std::vector<unsigned> rows = NearestTable(p.height, factor, in.imageHeight);
    std::vector<std::size_t> columnOffsets(cols.size());
    for (std::size_t j = 0; j < cols.size(); ++j) {
        columnOffsets[j] = static_cast<std::size_t>(cols[j]) * ps;
    }
    const RowCopier copyRow = NearestCopier(ps);

    char* dst = out;
    FillBlank(dst, static_cast<std::size_t>(p.top) * newW, blank, ps);
    dst += static_cast<std::size_t>(p.top) * dstStride;
    for (unsigned i = 0; i < p.height; ++i, dst += dstStride) {
        FillBlank(dst, p.left, blank, ps);
        copyRow(pixels + rows[i] * srcStride, dst + static_cast<std::size_t>(p.left) * ps, columnOffsets.data(),
                p.width);
        FillBlank(dst + static_cast<std::size_t>(p.left + p.width) * ps, p.right, blank, ps);
    }
    FillBlank(dst, static_cast<std::size_t>(p.bottom) * newW, blank, ps);
}

// One axis of the bilinear stretch: source index, its neighbour (the same index
// at the far edge, where the neighbour has no weight) and the weight in 1/128.
struct LinearStep {
    unsigned i0;
    unsigned i1;
    std::uint32_t f;
};

std::vector<LinearStep> LinearTable(unsigned oldCount, unsigned newCount) {
    const float step = (static_cast<float>(oldCount) * 128.0f - 128.0f) / static_cast<float>(newCount);
    std::vector<LinearStep> table(newCount);
    for (unsigned k = 0; k < newCount; ++k) {
        const float position = step * static_cast<float>(k);
        const unsigned fixed = position > 0.0f ? static_cast<unsigned>(position) : 0u;
        LinearStep& s = table[k];
        s.i0 = std::min(fixed / 128, oldCount - 1);
        s.f = s.i0 == fixed / 128 ? fixed % 128 : 0;
        s.i1 = s.f == 0 ? s.i0 : std::min(s.i0 + 1, oldCount - 1);
    }
    return table;
}

// Horizontal pass of one source row: (128 - fx)·a + fx·b for every output column.
template <typename T>
void InterpolateRow(const T* src, const LinearStep* columns, unsigned count, std::uint32_t* row) {
    for (unsigned j = 0; j < count; ++j) {
        const LinearStep& c = columns[j];
        row[j] = (128u - c.f) * src[c.i0] + c.f * src[c.i1];
    }
}

// Bilinear stretch of unsigned 8-bit or 16-bit pixels over the whole output.
// Each source row is interpolated horizontally once and kept while output rows
// need it; the vertical blend then needs two rows. The integer sums are exactly
// those of the four-pixel formula.
template <typename T>
void ScaleBilinear(const char* pixels, const GEOMETRIC_INFO_T& in, char* out, unsigned newW, unsigned newH) {
    const unsigned oldW = in.imageWidth;
    const std::vector<LinearStep> columns = LinearTable(oldW, newW);
    const std::vector<LinearStep> rows = LinearTable(in.imageHeight, newH);
    std::vector<std::uint32_t> upper(newW);
    std::vector<std::uint32_t> lower(newW);
    long upperRow = -1;
    long lowerRow = -1;
    // Source rows are copied out first: the pixels need not be aligned for T.
    std::vector<T> line(oldW);
    auto load = [&](unsigned y, std::vector<std::uint32_t>& buffer) {
        std::memcpy(line.data(), pixels + static_cast<std::size_t>(y) * oldW * sizeof(T),
                    static_cast<std::size_t>(oldW) * sizeof(T));
        InterpolateRow<T>(line.data(), columns.data(), newW, buffer.data());
    };
    // Rows are blended straight into an aligned output, else through a row buffer.
    const bool aligned = reinterpret_cast<std::uintptr_t>(out) % alignof(T) == 0;
    std::vector<T> staging(aligned ? 0 : newW);
    for (unsigned i = 0; i < newH; ++i) {
        char* outRow = out + static_cast<std::size_t>(i) * newW * sizeof(T);
        T* result = aligned ? reinterpret_cast<T*>(outRow) : staging.data();
        const LinearStep& r = rows[i];
        if (static_cast<long>(r.i0) != upperRow) {
            if (static_cast<long>(r.i0) == lowerRow) {
                upper.swap(lower);
                std::swap(upperRow, lowerRow);
            } else {
                load(r.i0, upper);
                upperRow = r.i0;
            }
        }
        if (r.f == 0) {
            for (unsigned j = 0; j < newW; ++j) {
                result[j] = static_cast<T>((upper[j] * 128u) >> 14);
            }
        } else {
            if (static_cast<long>(r.i1) != lowerRow) {
                load(r.i1, lower);
                lowerRow = r.i1;
            }
            const std::uint32_t fy = r.f;
            const std::uint32_t gy = 128u - fy;
            for (unsigned j = 0; j < newW; ++j) {
                result[j] = static_cast<T>((upper[j] * gy + lower[j] * fy) >> 14);
            }
        }
        if (!aligned) {
            std::memcpy(outRow, staging.data(), static_cast<std::size_t>(newW) * sizeof(T));
        }
    }
}

// The blank pixel of the space; zero bytes where the space has none.
unsigned int BlankPixel(COLOR_SPACE_T space, unsigned pixelSize, unsigned char (&blank)[4]) {
    std::memset(blank, 0, sizeof blank);
    const unsigned size = pixelSize > 0xFFFFu ? 0xFFFFu : pixelSize;
    return GetBlankPixel(space, blank, static_cast<unsigned short>(size));
}

}  // namespace

unsigned int DownscaleImage(const char* pixels, const GEOMETRIC_INFO_T& in, char** out, std::size_t outSize,
                            GEOMETRIC_INFO_T& outInfo, COLOR_SPACE_T space) {
    const unsigned oldW = in.imageWidth;
    const unsigned oldH = in.imageHeight;
    const unsigned newW = outInfo.imageWidth;
    const unsigned newH = outInfo.imageHeight;
    if (newW >= oldW && newH >= oldH) {
        return newW == oldW || newH == oldH ? ERR_OK : ERR_UNSUPPORTED;
    }
    // An empty side would divide by zero, and a target side of 0 make a valid area ending at
    // 65535, claiming pixels that do not exist.
    if (pixels == nullptr || oldW == 0 || oldH == 0 || newW == 0 || newH == 0) {
        return ERR_BAD_PARAMETER;
    }
    const float h = std::min(static_cast<float>(newW) / static_cast<float>(oldW),
                             static_cast<float>(newH) / static_cast<float>(oldH));
    const PlacedSize placed = AspectPlacedSize(oldW, oldH, newW, newH);
    const Placement p = Centre(placed.width, placed.height, newW, newH);
    const std::size_t needed = static_cast<std::size_t>(newW) * newH * in.pixelSize;
    if (const unsigned int status = CheckOutput(kDownscaleName, out, outSize, needed); status != ERR_OK) {
        return status;
    }
    unsigned char blank[4];
    if (const unsigned int status = BlankPixel(space, in.pixelSize, blank); status != ERR_OK) {
        return status;
    }
    OutputBuffer buffer(out, outSize, needed);
    WriteValidArea(outInfo, p, h, in);
    ScaleNearest(pixels, in, buffer.data(), newW, p, h, blank);
    buffer.Commit();
    return ERR_OK;
}

unsigned int UpscaleImage(const char* pixels, const GEOMETRIC_INFO_T& in, char** out, std::size_t outSize,
                          GEOMETRIC_INFO_T& outInfo, COLOR_SPACE_T space) {
    const unsigned oldW = in.imageWidth;
    const unsigned oldH = in.imageHeight;
    const unsigned newW = outInfo.imageWidth;
    const unsigned newH = outInfo.imageHeight;
    if (newW <= oldW && newH <= oldH) {
        return newW == oldW || newH == oldH ? ERR_OK : ERR_UNSUPPORTED;
    }
    // An empty side would divide by zero or end the valid area at 65535, as in DownscaleImage.
    if (pixels == nullptr || oldW == 0 || oldH == 0 || newW == 0 || newH == 0) {
        return ERR_BAD_PARAMETER;
    }
    const unsigned ps = in.pixelSize;
    if (ps == 0) {
        return ERR_BAD_PARAMETER;
    }
    if (ps > 4) {
        return ERR_UNSUPPORTED_TYPE;
    }
    const float rx = static_cast<float>(newW) / static_cast<float>(oldW);
    const float ry = static_cast<float>(newH) / static_cast<float>(oldH);
    const float least = std::min(rx, ry);
    const std::size_t needed = static_cast<std::size_t>(newW) * newH * ps;
    if (const unsigned int status = CheckOutput(kUpscaleName, out, outSize, needed); status != ERR_OK) {
        return status;
    }
    if (ps <= 2) {
        // Stretched over the whole frame, each side by its own ratio: the placed size is the
        // new size.
        const Placement p = Centre(newW, newH, newW, newH);
        OutputBuffer buffer(out, outSize, needed);
        WriteValidArea(outInfo, p, least, in);
        if (ps == 1) {
            ScaleBilinear<std::uint8_t>(pixels, in, buffer.data(), newW, newH);
        } else {
            ScaleBilinear<std::uint16_t>(pixels, in, buffer.data(), newW, newH);
        }
        buffer.Commit();
        return ERR_OK;
    }
    unsigned char blank[4];
    if (const unsigned int status = BlankPixel(space, ps, blank); status != ERR_OK) {
        return status;
    }
    const PlacedSize placed = AspectPlacedSize(oldW, oldH, newW, newH);
    const Placement p = Centre(placed.width, placed.height, newW, newH);
    OutputBuffer buffer(out, outSize, needed);
    WriteValidArea(outInfo, p, least, in);
    ScaleNearest(pixels, in, buffer.data(), newW, p, least, blank);
    buffer.Commit();
    return ERR_OK;
}
