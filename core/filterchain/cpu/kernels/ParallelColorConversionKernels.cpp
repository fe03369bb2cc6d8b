/*
 * Converts 8-bit pixels between RGB-side layouts and YCbCr, and expands a luma plane with
 * interleaved half-resolution chroma into three bytes per pixel. Most converters pick a row
 * function once, at construction, and their call operator only walks the rows of the chunks it is
 * given and applies that function. Two helpers do this walking, one from source to destination and
 * one within a single buffer. The interleaved expansion has its own loop, because two luma rows
 * share one chroma row. Buffer shapes are checked by assertions in the constructors, so callers
 * must pass buffers that fit.
 */
#include "core/filterchain/cpu/kernels/ParallelColorConversionKernels.h"

#include <cassert>

#include "core/filterchain/cpu/kernels/ParallelFor.h"
#include "core/filterchain/cpu/kernels/detail/KernelSupport.h"
#include "core/imageprocessing/detail/ColourRows.h"

namespace quarn::filterChain {
namespace {

using Byte = std::uint8_t;
using quarn::ColorSpaceType;
using imageProcessing::detail::colourRow;
using imageProcessing::detail::ColourRowKind;
using detail::rowOf;

constexpr bool blueFirst(ColorSpaceType space) noexcept {
    return space == ColorSpaceType::bgr || space == ColorSpaceType::bgra;
}

// Every space other than rgba and bgra counts as 3 bytes, so this is meaningful only for the RGB
// side, which the static assertion of its caller guarantees.
constexpr int pixelBytesOf(ColorSpaceType space) noexcept {
    return space == ColorSpaceType::rgba || space == ColorSpaceType::bgra ? 4 : 3;
}

template <ColorSpaceType Space>
constexpr bool isRgbSide() noexcept {
    return Space == ColorSpaceType::rgb || Space == ColorSpaceType::rgba || Space == ColorSpaceType::bgr ||
           Space == ColorSpaceType::bgra;
}

// The pixel size comes from the buffer and only the channel order from the colour space. An rgb
// converter given a 4-byte source therefore uses the rgba row and steps over the fourth byte
// correctly.
ColourRowKind toYCbCrKind(bool bgr, int sourceBytes) noexcept {
    if (sourceBytes == 4) {
        return bgr ? ColourRowKind::bgraToYCbCr : ColourRowKind::rgbaToYCbCr;
    }
    return bgr ? ColourRowKind::bgrToYCbCr : ColourRowKind::rgbToYCbCr;
}

// Here the colour space alone decides both channel order and pixel size. The default stands for
// rgb; the static assertion in the calling constructor keeps spaces outside the RGB side from
// reaching it.
ColourRowKind fromYCbCrKind(ColorSpaceType space) noexcept {
    switch (space) {
        case ColorSpaceType::bgr: return ColourRowKind::yCbCrToBgr;
        case ColorSpaceType::rgba: return ColourRowKind::yCbCrToRgba;
        case ColorSpaceType::bgra: return ColourRowKind::yCbCrToBgra;
        default: return ColourRowKind::yCbCrToRgb;
    }
}

// Runs row over the rows of the chunks: source row y to destination row y, count pixels.
inline void convertRows(cv::Range const& range, int chunkSize, int rowLimit, CPUBufferView const& source,
                        CPUBufferSpan const& destination, int count, detail::ConversionRow row) {
    // Row functions are thus called only with a positive pixel count.
    if (count <= 0) {
        return;
    }
    detail::forEachRow(range, chunkSize, 0, rowLimit,
                       [&](int y) { row(rowOf<Byte>(source, y), rowOf<Byte>(destination, y), count); });
}

inline void convertRowsInPlace(cv::Range const& range, int chunkSize, CPUBufferSpan const& buffer,
                               detail::ConversionRow row) {
    if (buffer.width <= 0) {
        return;
    }
    detail::forEachRow(range, chunkSize, 0, buffer.height, [&](int y) {
        Byte* pixels = rowOf<Byte>(buffer, y);
        // Source and destination are the same pointer, so a row function used here has to read a
        // pixel before overwriting it, and its output pixel has to be as large as its input pixel.
        row(pixels, pixels, buffer.width);
    });
}

}  // namespace

// ---------------------------------------------------------------------------------------

template <ColorSpaceType Space>
Parallel_AnyRGB_TO_YCBCR_JFIF<Space>::Parallel_AnyRGB_TO_YCBCR_JFIF(const CPUBufferView& source,
                                                                    const CPUBufferSpan& destination, int chunkSize)
    : source_(source),
      destination_(destination),
      chunkSize_(chunkSize),
      row_(colourRow(toYCbCrKind(blueFirst(Space), source.getBytesPerPixel()))) {
    // Rejects a wrong colour space when the template is instantiated, not at run time.
    static_assert(isRgbSide<Space>(), "an RGB-side colour space");
    // Either pixel size is accepted whatever Space says, since the row was chosen from the
    // source's actual size.
    assert(detail::pixelBytesAre(source_, 3) || detail::pixelBytesAre(source_, 4));
    assert(detail::holds(destination_, source_.width, source_.height, 3));
}

template <ColorSpaceType Space>
Parallel_AnyRGB_TO_YCBCR_JFIF<Space>::~Parallel_AnyRGB_TO_YCBCR_JFIF() = default;

template <ColorSpaceType Space>
void Parallel_AnyRGB_TO_YCBCR_JFIF<Space>::operator()(const cv::Range& range) const {
    convertRows(range, chunkSize_, source_.height, source_, destination_, source_.width, row_);
}

template <ColorSpaceType Space>
Parallel_YCBCR_JFIF_TO_AnyRGB<Space>::Parallel_YCBCR_JFIF_TO_AnyRGB(const CPUBufferView& source,
                                                                    const CPUBufferSpan& destination, int chunkSize)
    : source_(source), destination_(destination), chunkSize_(chunkSize), row_(colourRow(fromYCbCrKind(Space))) {
    static_assert(isRgbSide<Space>(), "an RGB-side colour space");
    assert(detail::pixelBytesAre(source_, 3));
    assert(detail::holds(destination_, source_.width, source_.height, pixelBytesOf(Space)));
}

template <ColorSpaceType Space>
Parallel_YCBCR_JFIF_TO_AnyRGB<Space>::~Parallel_YCBCR_JFIF_TO_AnyRGB() = default;

template <ColorSpaceType Space>
void Parallel_YCBCR_JFIF_TO_AnyRGB<Space>::operator()(const cv::Range& range) const {
    convertRows(range, chunkSize_, source_.height, source_, destination_, source_.width, row_);
}

template <ColorSpaceType Space>
Parallel_YCBCR_JFIF_TO_AnyRGB_Inline<Space>::Parallel_YCBCR_JFIF_TO_AnyRGB_Inline(const CPUBufferSpan& buffer,
                                                                                  int chunkSize)
    : buffer_(buffer),
      chunkSize_(chunkSize),
      row_(colourRow(Space == ColorSpaceType::bgr ? ColourRowKind::jfifInPlaceToBgr
                                                  : ColourRowKind::jfifInPlaceToRgb)) {
    // Only the 3-byte layouts are possible in place: a 4-byte result would overwrite source pixels
    // not yet read and run past the row.
    static_assert(Space == ColorSpaceType::rgb || Space == ColorSpaceType::bgr, "rgb or bgr");
    assert(detail::pixelBytesAre(buffer_, 3));
}

template <ColorSpaceType Space>
Parallel_YCBCR_JFIF_TO_AnyRGB_Inline<Space>::~Parallel_YCBCR_JFIF_TO_AnyRGB_Inline() = default;

template <ColorSpaceType Space>
void Parallel_YCBCR_JFIF_TO_AnyRGB_Inline<Space>::operator()(const cv::Range& range) const {
    convertRowsInPlace(range, chunkSize_, buffer_, row_);
}

// The member templates are defined in this source file, so other translation units can link only
// to the combinations instantiated here. Supporting another colour space needs a line here as well
// as a matching row kind.
template class Parallel_AnyRGB_TO_YCBCR_JFIF<ColorSpaceType::rgb>;
template class Parallel_AnyRGB_TO_YCBCR_JFIF<ColorSpaceType::rgba>;
template class Parallel_AnyRGB_TO_YCBCR_JFIF<ColorSpaceType::bgr>;
template class Parallel_AnyRGB_TO_YCBCR_JFIF<ColorSpaceType::bgra>;
template class Parallel_YCBCR_JFIF_TO_AnyRGB<ColorSpaceType::rgb>;
template class Parallel_YCBCR_JFIF_TO_AnyRGB<ColorSpaceType::rgba>;
template class Parallel_YCBCR_JFIF_TO_AnyRGB<ColorSpaceType::bgr>;
template class Parallel_YCBCR_JFIF_TO_AnyRGB<ColorSpaceType::bgra>;
template class Parallel_YCBCR_JFIF_TO_AnyRGB_Inline<ColorSpaceType::rgb>;
template class Parallel_YCBCR_JFIF_TO_AnyRGB_Inline<ColorSpaceType::bgr>;

// ---------------------------------------------------------------------------------------

namespace detail {

// The row count comes from the destination or the source, as rowsOfDestination says, while the
// width is always the source's. With a source of 480 rows and a destination of 478, the former
// converts 478 rows and the latter would need all 480 to fit. destinationPixelBytes is read only
// by an assertion, hence the attribute for builds with NDEBUG.
StudioConversion::StudioConversion(const CPUBufferView& source, const CPUBufferSpan& destination, int chunkSize,
                                   [[maybe_unused]] int destinationPixelBytes, bool rowsOfDestination,
                                   ConversionRow row)
    : source_(source),
      destination_(destination),
      chunkSize_(chunkSize),
      rowLimit_(rowsOfDestination ? destination.height : source.height),
      row_(row) {
    assert(pixelBytesAre(source_, 3));
    // The source is checked against the chosen limit too, because a destination taller than the
    // source would otherwise lead to reads beyond its last row.
    assert(holds(source_, source_.width, rowLimit_, 3));
    assert(holds(destination_, source_.width, rowLimit_, destinationPixelBytes));
}

StudioConversion::~StudioConversion() = default;

void StudioConversion::operator()(const cv::Range& range) const {
    convertRows(range, chunkSize_, rowLimit_, source_, destination_, source_.width, row_);
}

StudioConversionInline::StudioConversionInline(const CPUBufferSpan& buffer, int chunkSize, ConversionRow row)
    : buffer_(buffer), chunkSize_(chunkSize), row_(row) {
    assert(pixelBytesAre(buffer_, 3));
}

StudioConversionInline::~StudioConversionInline() = default;

void StudioConversionInline::operator()(const cv::Range& range) const {
    convertRowsInPlace(range, chunkSize_, buffer_, row_);
}

}  // namespace detail

// The two blue-first conversions take their row count from the source, so the destination must
// have at least as many rows.
Parallel_YCBCR_BT601_TO_BGRA::Parallel_YCBCR_BT601_TO_BGRA(const CPUBufferView& source,
                                                           const CPUBufferSpan& destination, int chunkSize)
    : StudioConversion(source, destination, chunkSize, 4, false, colourRow(ColourRowKind::studioToBgra)) {}

Parallel_YCBCR_BT601_TO_BGR::Parallel_YCBCR_BT601_TO_BGR(const CPUBufferView& source,
                                                         const CPUBufferSpan& destination, int chunkSize)
    : StudioConversion(source, destination, chunkSize, 3, false, colourRow(ColourRowKind::studioToBgr)) {}

// The two red-first conversions take their row count from the destination, so a shorter
// destination receives just the top rows of the source.
Parallel_YCBCR_BT601_TO_RGBA::Parallel_YCBCR_BT601_TO_RGBA(const CPUBufferView& source,
                                                           const CPUBufferSpan& destination, int chunkSize)
    : StudioConversion(source, destination, chunkSize, 4, true, colourRow(ColourRowKind::studioToRgba)) {}

Parallel_YCBCR_BT601_TO_RGB::Parallel_YCBCR_BT601_TO_RGB(const CPUBufferView& source,
                                                         const CPUBufferSpan& destination, int chunkSize)
    : StudioConversion(source, destination, chunkSize, 3, true, colourRow(ColourRowKind::studioToRgb)) {}

// The in-place forms use the same row kinds as the 3-byte conversions between two buffers, so a
// change to those rows must keep them working when input and output coincide.
Parallel_YCBCR_BT601_TO_BGR_Inline::Parallel_YCBCR_BT601_TO_BGR_Inline(const CPUBufferSpan& buffer, int chunkSize)
    : StudioConversionInline(buffer, chunkSize, colourRow(ColourRowKind::studioToBgr)) {}

Parallel_YCBCR_BT601_TO_RGB_Inline::Parallel_YCBCR_BT601_TO_RGB_Inline(const CPUBufferSpan& buffer, int chunkSize)
    : StudioConversionInline(buffer, chunkSize, colourRow(ColourRowKind::studioToRgb)) {}

// ---------------------------------------------------------------------------------------

Parallel_YCBCR_Interleaved_TO_YCBCR::Parallel_YCBCR_Interleaved_TO_YCBCR(const CPUBufferView& source,
                                                                         const CPUBufferSpan& destination,
                                                                         int chromaOffset, int chunkSize)
    : source_(source), destination_(destination), chromaOffset_(chromaOffset), chunkSize_(chunkSize) {
    assert(chromaOffset >= 0);
    // The view describes the luma plane only, one byte per pixel. The chroma plane is reached
    // through chromaOffset, in bytes from the start of the data, and the caller must provide
    // (height + 1) / 2 rows of it there.
    assert(detail::pixelBytesAre(source_, 1));
    assert(detail::holds(destination_, source_.width, source_.height, 3));
}

Parallel_YCBCR_Interleaved_TO_YCBCR::~Parallel_YCBCR_Interleaved_TO_YCBCR() = default;

void Parallel_YCBCR_Interleaved_TO_YCBCR::operator()(const cv::Range& range) const {
    const int width = source_.width;
    if (width <= 0) {
        return;
    }
    // Chroma rows are packed one after another regardless of the luma stride, one Cb, Cr pair for
    // two pixels, rounded up: a width of 5 gives 3 pairs, or 6 bytes. The wide type keeps the row
    // offset below from being computed in int.
    const std::ptrdiff_t chromaRowBytes = 2 * static_cast<std::ptrdiff_t>((width + 1) / 2);
    const Byte* chroma = source_.getData() + chromaOffset_;
    detail::forEachRow(range, chunkSize_, 0, source_.height, [&](int y) {
        const Byte* luma = rowOf<Byte>(source_, y);
        // Integer division gives rows 0 and 1 chroma row 0, rows 2 and 3 chroma row 1, and so on;
        // an odd last row has a chroma row to itself.
        const Byte* pairs = chroma + chromaRowBytes * (y / 2);
        Byte* out = rowOf<Byte>(destination_, y);
        int k = 0;
        // Since k advances by 2 and a pair takes 2 bytes, k indexes both the luma sample and its
        // pair. Both pixels get the same Cb and Cr, without interpolation.
        for (; k + 2 <= width; k += 2, out += 6) {
            const Byte cb = pairs[k];
            const Byte cr = pairs[k + 1];
            out[0] = luma[k];
            out[1] = cb;
            out[2] = cr;
            out[3] = luma[k + 1];
            out[4] = cb;
            out[5] = cr;
        }
        // An odd width leaves one pixel, which uses the last pair alone. For width 5, k is 4 and
        // the pair is bytes 4 and 5, still inside the 6-byte chroma row.
        if (k < width) {
            out[0] = luma[k];
            out[1] = pairs[k];
            out[2] = pairs[k + 1];
        }
    });
}

}  // namespace quarn::filterChain
