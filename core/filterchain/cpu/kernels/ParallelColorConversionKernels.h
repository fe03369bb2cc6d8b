#pragma once

// Row kernels of the colour-space conversions between full-range (JFIF) YCbCr, BT.601
// studio-range YCbCr and the byte orders rgb, rgba, bgr and bgra, and the assembly of
// three-byte YCbCr pixels from a luminance plane with interleaved 2 × 2 chroma.
//
// All arithmetic is 32-bit signed fixed point with this system's own constants (>> rounds
// toward minus infinity, sat clamps to 0 … 255):
//   RGB → JFIF:      Y = (76R + 150G + 29B + 128) >> 8, Cb = ((−43R − 84G + 127B + 128) >> 8)
//                    + 128, Cr = ((127R − 106G − 21B + 128) >> 8) + 128 (white gives 254);
//   JFIF → RGB:      with cb = Cb − 128, cr = Cr − 128: R = sat(Y + cr + (cr >> 2) + (cr >> 3)
//                    + (cr >> 5)), G = sat(Y − ((23cr + 11cb) >> 5)), B = sat(Y + ((113cb) >> 6));
//   JFIF in place:   R = sat((256Y + 359Cr − 45813) >> 8), G = sat((256Y − 88Cb − 183Cr +
//                    34796) >> 8), B = sat((256Y + 454Cb − 57937) >> 8) (may differ from the
//                    copying form by one or two);
//   BT.601 → RGB:    R = sat((298Y + 409Cr − 56937) >> 8), G = sat((298Y − 100Cb − 208Cr +
//                    34813) >> 8), B = sat((298Y + 517Cb − 70766) >> 8).
// Four-byte outputs carry 255 in byte 3. Every path (scalar, SSSE3, AVX2; chosen on the
// constructing thread) gives the same bytes.
//
// Caller keeps (asserted): the pixel sizes the conversion implies, and a destination at
// least as large as the rows and columns converted.

#include <opencv2/core/utility.hpp>

#include <cstdint>

#include "core/filterchain/CPUBufferSpan.h"
#include "core/filterchain/CPUBufferView.h"
#include "core/filterchain/Enumerations.h"

namespace quarn::filterChain {

namespace detail {
// One row of count pixels from src to dst.
using ConversionRow = void (*)(const std::uint8_t* src, std::uint8_t* dst, int count);
}  // namespace detail

// RGB-side pixels (three or four bytes, by the source's pixel type; the alpha byte is
// ignored) to JFIF YCbCr (u8c3). Space (rgb, rgba, bgr or bgra) fixes only the channel
// order. Rows and columns: the source's.
template <quarn::ColorSpaceType Space>
class Parallel_AnyRGB_TO_YCBCR_JFIF : public cv::ParallelLoopBody {
public:
    Parallel_AnyRGB_TO_YCBCR_JFIF(const CPUBufferView& source, const CPUBufferSpan& destination, int chunkSize);
    ~Parallel_AnyRGB_TO_YCBCR_JFIF() override;
    void operator()(const cv::Range& range) const override;

private:
    CPUBufferView source_;
    CPUBufferSpan destination_;
    int chunkSize_;
    detail::ConversionRow row_;
};

// JFIF YCbCr (u8c3) to Space: u8c3 for rgb and bgr, u8c4 for rgba and bgra. Rows and
// columns: the source's.
template <quarn::ColorSpaceType Space>
class Parallel_YCBCR_JFIF_TO_AnyRGB : public cv::ParallelLoopBody {
public:
    Parallel_YCBCR_JFIF_TO_AnyRGB(const CPUBufferView& source, const CPUBufferSpan& destination, int chunkSize);
    ~Parallel_YCBCR_JFIF_TO_AnyRGB() override;
    void operator()(const cv::Range& range) const override;

private:
    CPUBufferView source_;
    CPUBufferSpan destination_;
    int chunkSize_;
    detail::ConversionRow row_;
};

// JFIF YCbCr to rgb or bgr in place (u8c3), with the in-place constants.
template <quarn::ColorSpaceType Space>
class Parallel_YCBCR_JFIF_TO_AnyRGB_Inline : public cv::ParallelLoopBody {
public:
    Parallel_YCBCR_JFIF_TO_AnyRGB_Inline(const CPUBufferSpan& buffer, int chunkSize);
    ~Parallel_YCBCR_JFIF_TO_AnyRGB_Inline() override;
    void operator()(const cv::Range& range) const override;

private:
    CPUBufferSpan buffer_;
    int chunkSize_;
    detail::ConversionRow row_;
};

extern template class Parallel_AnyRGB_TO_YCBCR_JFIF<quarn::ColorSpaceType::rgb>;
extern template class Parallel_AnyRGB_TO_YCBCR_JFIF<quarn::ColorSpaceType::rgba>;
extern template class Parallel_AnyRGB_TO_YCBCR_JFIF<quarn::ColorSpaceType::bgr>;
extern template class Parallel_AnyRGB_TO_YCBCR_JFIF<quarn::ColorSpaceType::bgra>;
extern template class Parallel_YCBCR_JFIF_TO_AnyRGB<quarn::ColorSpaceType::rgb>;
extern template class Parallel_YCBCR_JFIF_TO_AnyRGB<quarn::ColorSpaceType::rgba>;
extern template class Parallel_YCBCR_JFIF_TO_AnyRGB<quarn::ColorSpaceType::bgr>;
extern template class Parallel_YCBCR_JFIF_TO_AnyRGB<quarn::ColorSpaceType::bgra>;
extern template class Parallel_YCBCR_JFIF_TO_AnyRGB_Inline<quarn::ColorSpaceType::rgb>;
extern template class Parallel_YCBCR_JFIF_TO_AnyRGB_Inline<quarn::ColorSpaceType::bgr>;

namespace detail {

// The common body of the copying BT.601 kernels: rows up to rowLimit, columns up to the
// source's width.
class StudioConversion : public cv::ParallelLoopBody {
public:
    ~StudioConversion() override;
    void operator()(const cv::Range& range) const override;

protected:
    StudioConversion(const CPUBufferView& source, const CPUBufferSpan& destination, int chunkSize,
                     int destinationPixelBytes, bool rowsOfDestination, ConversionRow row);

private:
    CPUBufferView source_;
    CPUBufferSpan destination_;
    int chunkSize_;
    int rowLimit_;
    ConversionRow row_;
};

// The common body of the in-place BT.601 kernels.
class StudioConversionInline : public cv::ParallelLoopBody {
public:
    ~StudioConversionInline() override;
    void operator()(const cv::Range& range) const override;

protected:
    StudioConversionInline(const CPUBufferSpan& buffer, int chunkSize, ConversionRow row);

private:
    CPUBufferSpan buffer_;
    int chunkSize_;
    ConversionRow row_;
};

}  // namespace detail

// BT.601 YCbCr (u8c3) to B, G, R, 255 (u8c4); rows: the source's.
class Parallel_YCBCR_BT601_TO_BGRA : public detail::StudioConversion {
public:
    Parallel_YCBCR_BT601_TO_BGRA(const CPUBufferView& source, const CPUBufferSpan& destination, int chunkSize);
};

// BT.601 YCbCr (u8c3) to B, G, R (u8c3); rows: the source's.
class Parallel_YCBCR_BT601_TO_BGR : public detail::StudioConversion {
public:
    Parallel_YCBCR_BT601_TO_BGR(const CPUBufferView& source, const CPUBufferSpan& destination, int chunkSize);
};

// BT.601 YCbCr (u8c3) to R, G, B, 255 (u8c4); rows: the destination's.
class Parallel_YCBCR_BT601_TO_RGBA : public detail::StudioConversion {
public:
    Parallel_YCBCR_BT601_TO_RGBA(const CPUBufferView& source, const CPUBufferSpan& destination, int chunkSize);
};

// BT.601 YCbCr (u8c3) to R, G, B (u8c3); rows: the destination's.
class Parallel_YCBCR_BT601_TO_RGB : public detail::StudioConversion {
public:
    Parallel_YCBCR_BT601_TO_RGB(const CPUBufferView& source, const CPUBufferSpan& destination, int chunkSize);
};

// BT.601 YCbCr to B, G, R in place (u8c3).
class Parallel_YCBCR_BT601_TO_BGR_Inline : public detail::StudioConversionInline {
public:
    Parallel_YCBCR_BT601_TO_BGR_Inline(const CPUBufferSpan& buffer, int chunkSize);
};

// BT.601 YCbCr to R, G, B in place (u8c3).
class Parallel_YCBCR_BT601_TO_RGB_Inline : public detail::StudioConversionInline {
public:
    Parallel_YCBCR_BT601_TO_RGB_Inline(const CPUBufferSpan& buffer, int chunkSize);
};

// Three-byte YCbCr from a luminance plane (the source: one byte per pixel, rows at its
// stride) and a chroma plane of interleaved Cb, Cr pairs, one pair per 2 × 2 block,
// starting chromaOffset bytes after the source's first pixel. The chroma plane has
// ceil(W / 2) pairs per row and ceil(H / 2) rows, so an odd last column or row reads its
// own pair. Pixel (k, j) takes Y from luminance (k, j) and the pair at chromaOffset +
// 2·ceil(W / 2)·floor(j / 2) + (k with its lowest bit cleared). Rows and columns: the
// source's. Caller keeps: a chroma plane of 2·ceil(W / 2)·ceil(H / 2) bytes from the offset.
class Parallel_YCBCR_Interleaved_TO_YCBCR : public cv::ParallelLoopBody {
public:
    Parallel_YCBCR_Interleaved_TO_YCBCR(const CPUBufferView& source, const CPUBufferSpan& destination,
                                        int chromaOffset, int chunkSize);
    ~Parallel_YCBCR_Interleaved_TO_YCBCR() override;
    void operator()(const cv::Range& range) const override;

private:
    CPUBufferView source_;
    CPUBufferSpan destination_;
    int chromaOffset_;
    int chunkSize_;
};

}  // namespace quarn::filterChain
