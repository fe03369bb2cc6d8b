/*
 * Converts CPU frames between colour spaces, sample formats and chroma layouts, either into
 * another buffer or within the frame itself. One table row per conversion states the source type,
 * output type, resulting colour space and in-place form; the checks, the output's creation and the
 * in-place routing all read that row, and one switch then starts the pixel routine. Frames
 * arriving through the filter pass through the common CPU run, which calls back into the compute
 * methods here. An in-place request is remembered in a member for the length of that run, so a
 * conversion that has to go out of place can warn about it.
 */
#include "core/filterchain/cpu/colour/CPUConversionFilter.h"

#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/CPURunSteps.h"
#include "core/filterchain/cpu/kernels/ParallelColorConversionKernels.h"
#include "core/filterchain/cpu/kernels/ParallelFor.h"
#include "core/filterchain/detail/ErrorLog.h"
#include "core/imageprocessing/ColorSpaceConverter.h"
#include "core/imageprocessing/Conversion.h"
#include "quarn/tools/ToOstreamString.h"

#include <fmt/format.h>

#include <cstdint>
#include <cstring>
#include <utility>

namespace quarn::filterChain {

namespace {

using imageProcessing::ColorSpaceConverter;

// The three signature strings are handed to the log as the origin of a message, so they have to be
// changed by hand when the functions they spell out change.
constexpr char const* kConvertSignature =
    "static quarn::filterChain::FilterResult quarn::filterChain::CPUConversionFilter::convert(const "
    "quarn::ConversionType, const quarn::filterChain::CPUBufferView &, quarn::filterChain::CPUBuffer &)";
constexpr char const* kConvertInlineSignature =
    "static quarn::filterChain::FilterResult quarn::filterChain::CPUConversionFilter::convertInline("
    "quarn::ConversionType, quarn::filterChain::CPUBuffer &, quarn::filterChain::CPUBuffer *)";
constexpr char const* kConvertToSignature =
    "static quarn::filterChain::FilterResult quarn::filterChain::CPUConversionFilter::convertTo("
    "quarn::ColorSpaceType, const quarn::filterChain::CPUBufferView &, quarn::filterChain::CPUBuffer &)";

// How convertInline handles a conversion.
enum class InPlaceForm { direct, byCopy, separate, unavailable };

// One row of the conversion table. Rows are found by position alone, so their order must follow
// the numeric values of ConversionType; inserting a row in the middle would shift every later
// conversion onto the wrong types.
struct ConversionLayout {
    // Compared for equality with the input's pixel type before the bytes are reinterpreted. Only
    // row 11 leaves it undefined.
    PixelType source;     // undefined: any pixel type (checked by size instead)
    // The type convert creates the output with. For the planar rows 14 to 17 it only reserves
    // room: u8c3 gives three bytes per pixel, while those layouts fill at most two.
    PixelType output;
    ColorSpaceType space; // undefined: the output keeps its colour space
    // Where convertInline puts the result: direct rewrites the buffer's own pixels, byCopy
    // converts into the second buffer and brings the result back, separate leaves it in the second
    // buffer, and unavailable is refused there although convert still handles it.
    InPlaceForm inPlace;
};

// Indexed by conversion type 1 … 34.
constexpr ConversionLayout kConversionLayouts[] = {
    {PixelType::u8c3, PixelType::u8c4, ColorSpaceType::bgra, InPlaceForm::separate},          // 1
    {PixelType::u8c3, PixelType::u8c4, ColorSpaceType::bgra, InPlaceForm::separate},          // 2
    {PixelType::u8c3, PixelType::u8c4, ColorSpaceType::bgra, InPlaceForm::separate},          // 3
    {PixelType::u8c3, PixelType::u8c4, ColorSpaceType::rgba, InPlaceForm::separate},          // 4
    {PixelType::u8c3, PixelType::u8c3, ColorSpaceType::rgb, InPlaceForm::direct},             // 5
    {PixelType::u8c3, PixelType::u8c3, ColorSpaceType::rgb, InPlaceForm::direct},             // 6
    {PixelType::u8c3, PixelType::u8c3, ColorSpaceType::bgr, InPlaceForm::direct},             // 7
    {PixelType::u8c3, PixelType::u8c3, ColorSpaceType::bgr, InPlaceForm::direct},             // 8
    {PixelType::u8c3, PixelType::u8c4, ColorSpaceType::rgba, InPlaceForm::separate},          // 9
    {PixelType::u8c3, PixelType::u8c4, ColorSpaceType::rgba, InPlaceForm::separate},          // 10
    {PixelType::undefined, PixelType::u8c3, ColorSpaceType::ycbcrJfif, InPlaceForm::separate},  // 11
    {PixelType::u8c3, PixelType::u8c3, ColorSpaceType::hsv, InPlaceForm::byCopy},             // 12
    {PixelType::u8c3, PixelType::u8c3, ColorSpaceType::ycbcrJfif, InPlaceForm::byCopy},       // 13
    {PixelType::u8c3, PixelType::u8c3, ColorSpaceType::ycbcrJfif, InPlaceForm::byCopy},       // 14
    {PixelType::u8c3, PixelType::u8c3, ColorSpaceType::ycbcrJfif, InPlaceForm::byCopy},       // 15
    {PixelType::u8c3, PixelType::u8c3, ColorSpaceType::ycbcrJfif, InPlaceForm::byCopy},       // 16
    {PixelType::u8c3, PixelType::u8c3, ColorSpaceType::ycbcrJfif, InPlaceForm::byCopy},       // 17
    {PixelType::u16c1, PixelType::f32c1, ColorSpaceType::undefined, InPlaceForm::separate},   // 18
    {PixelType::f32c1, PixelType::u16c1, ColorSpaceType::undefined, InPlaceForm::separate},   // 19
    {PixelType::f16c1, PixelType::f32c1, ColorSpaceType::undefined, InPlaceForm::separate},   // 20
    {PixelType::f32c1, PixelType::f16c1, ColorSpaceType::undefined, InPlaceForm::separate},   // 21
    {PixelType::u8c4, PixelType::u8c3, ColorSpaceType::rgb, InPlaceForm::separate},           // 22
    {PixelType::u8c4, PixelType::u8c3, ColorSpaceType::rgb, InPlaceForm::separate},           // 23
    {PixelType::u8c4, PixelType::u8c3, ColorSpaceType::bgr, InPlaceForm::separate},           // 24
    {PixelType::u8c4, PixelType::u8c3, ColorSpaceType::bgr, InPlaceForm::separate},           // 25
    {PixelType::u8c3, PixelType::u8c4, ColorSpaceType::bgra, InPlaceForm::separate},          // 26
    {PixelType::u8c3, PixelType::u8c3, ColorSpaceType::ycbcrJfif, InPlaceForm::byCopy},       // 27
    {PixelType::u8c3, PixelType::u8c3, ColorSpaceType::ycbcrJfif, InPlaceForm::byCopy},       // 28
    {PixelType::u8c4, PixelType::u8c3, ColorSpaceType::ycbcrJfif, InPlaceForm::separate},     // 29
    {PixelType::u8c4, PixelType::u8c3, ColorSpaceType::ycbcrJfif, InPlaceForm::separate},     // 30
    {PixelType::u8c3, PixelType::u8c3, ColorSpaceType::hsv, InPlaceForm::unavailable},        // 31
    {PixelType::u8c3, PixelType::u8c3, ColorSpaceType::hsv, InPlaceForm::unavailable},        // 32
    {PixelType::u8c3, PixelType::u8c3, ColorSpaceType::rgb, InPlaceForm::unavailable},        // 33
    {PixelType::u8c3, PixelType::u8c3, ColorSpaceType::bgr, InPlaceForm::unavailable},        // 34
};

// Maps the conversion's number to its row, one lower because the numbers start at 1: number 12
// reads index 11. Numbers outside 1 to 34 give null, which callers must test first. The bound is
// written out, so it has to grow together with the table.
ConversionLayout const* conversionLayoutOf(ConversionType type) {
    auto const value = static_cast<std::int32_t>(type);
    if (value < 1 || value > 34) return nullptr;
    return &kConversionLayouts[value - 1];
}

// Picks numbers 14 to 17, whose output is a run of luma and chroma bytes rather than pixels. They
// need an even size, an unpadded output and a byte-wise copy back, and each of those places asks
// this function.
bool isPlanarConversion(ConversionType type) {
    auto const value = static_cast<std::int32_t>(type);
    return value >= 14 && value <= 17;
}

// Logs the error and returns it with a null second member, so a caller only passes the result on
// and need not log it again.
FilterResult conversionFailure(errc code) {
    FilterResult const failure{make_error_code(code), nullptr};
    logFilterError(failure);
    return failure;
}

// Always writes the message naming the conversion and always returns notImplemented. The flag only
// decides whether the failure is logged as a filter error as well: convert asks for that,
// convertInline does not.
FilterResult conversionNotImplemented(char const* signature, ConversionType type, bool toFilterLog) {
    detail::logError(signature, fmt::format("This conversion {} is not implemented", toOstreamString(type)));
    if (toFilterLog) return conversionFailure(errc::notImplemented);
    return {make_error_code(errc::notImplemented), nullptr};
}

// Only a warning: both callers go on and convert into a separate buffer.
void warnNotInlined(ConversionType type) {
    detail::logWarning(kConvertInlineSignature,
                       fmt::format("The conversion {} cannot be inlined since the source and destination pixel "
                                   "types differs",
                                   toOstreamString(type)));
}

// The source of the interleaved-chroma conversion holds its luma rows and, from byte w × h on,
// 2 × ceil(w / 2) bytes of chroma for each of ceil(h / 2) row pairs.
bool interleavedSourceFits(CPUBufferView const& input) {
    // Widened to 64 bits before multiplying, so that the products below cannot overflow an int for
    // large sizes.
    std::int64_t const width = input.width;
    std::int64_t const height = input.height;
    std::int64_t const available = static_cast<std::int64_t>(input.stride) * height;
    // Odd sizes round up to whole chroma pairs. For 5 × 3 pixels this is 2 × 3 × 2 = 12 bytes, so
    // with 15 luma bytes the source must hold 27: a stride of 5 offers only 15 and is refused, a
    // stride of 15 offers 45 and passes.
    std::int64_t const chroma = 2 * ((width + 1) / 2) * ((height + 1) / 2);
    // The stride is tested on its own as well, since a row shorter than the width could not hold
    // its luma even if the total were large enough.
    return input.stride >= width && width * height + chroma <= available;
}

// The source checks of convert that come before any byte is read.
FilterResult checkConversionSource(ConversionType type, ConversionLayout const& layout, CPUBufferView const& input) {
    // Without a fixed source type the byte count is the only thing to check, so this branch
    // decides alone and skips the type comparison and the parity test.
    if (layout.source == PixelType::undefined) {
        if (interleavedSourceFits(input)) return {};
        detail::logError(kConvertSignature,
                         fmt::format("The conversion {} needs a luma plane and its interleaved chroma, {} x {} "
                                     "pixels do not hold them",
                                     toOstreamString(type), input.width, input.height));
        return conversionFailure(errc::invalidInput);
    }
    // runConversion casts the source pointer according to the conversion alone, so a different
    // pixel type would be read with the wrong sample size or channel count.
    if (input.pixelType != layout.source) {
        detail::logError(kConvertSignature, fmt::format("The conversion {} needs {} input but got: {}",
                                                        toOstreamString(type), toOstreamString(layout.source),
                                                        toOstreamString(input.pixelType)));
        return conversionFailure(errc::invalidInput);
    }
    // Refused rather than half written: a last odd row has no partner row to read, and an
    // image one pixel wide would leave its whole output unwritten yet reported as converted.
    if (isPlanarConversion(type) && (input.width % 2 != 0 || input.height % 2 != 0)) {
        detail::logError(kConvertSignature,
                         fmt::format("The conversion {} needs an even width and height but got: {} x {}",
                                     toOstreamString(type), input.width, input.height));
        return conversionFailure(errc::invalidInput);
    }
    // An empty result counts as success.
    return {};
}

// The bytes a planar or semi-planar layout of an even width × height image takes.
std::size_t planarLayoutBytes(ConversionType type, int width, int height) {
    // Multiplied as size_t, since the result is used as a length for memcpy.
    std::size_t const luma = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    // These two carry one set of chroma at quarter resolution, the other two twice as many chroma
    // bytes. For 4 × 2 pixels the luma takes 8 bytes, giving 12 bytes in the first case and 16 in
    // the second.
    bool const half = type == ConversionType::ycbcrToPlanar420 || type == ConversionType::ycbcrToInterleavedNv12;
    return half ? luma + luma / 2 : 2 * luma;
}

// Runs a row kernel over the full height with nothing but the input view and the output span. A
// kernel that needs another argument, such as the chroma offset of the interleaved source, calls
// parallelFor directly.
template <typename Kernel>
void runConversionRows(CPUBufferView const& input, CPUBuffer& output) {
    parallelFor<Kernel>(input.height, input, CPUBufferSpan(output));
}

// The planar and semi-planar layouts of three-byte YCbCr pixels into the output's bytes; the
// width and height are even.
void writePlanarLayout(ConversionType type, CPUBufferView const& input, std::uint8_t* out) {
    std::int64_t const w = input.width;
    std::int64_t const h = input.height;
    std::int64_t const lumaBytes = w * h;
    std::uint8_t const* base = input.getData();
    // The input is addressed through its stride, so padded source rows are fine. The output side
    // uses offsets built from the width alone, because its planes follow each other without gaps.
    auto pixel = [&](std::int64_t x, std::int64_t y) { return base + y * input.stride + x * 3; };
    for (std::int64_t y = 0; y < h; ++y) {
        for (std::int64_t x = 0; x < w; ++x) out[y * w + x] = pixel(x, y)[0];
    }
    // This layout halves the chroma horizontally only, so every row keeps its own chroma row of w
    // bytes. For 4 × 2 pixels the pairs fill bytes 8 to 15.
    if (type == ConversionType::ycbcrToInterleavedNv16) {
        std::uint8_t* chroma = out + lumaBytes;
        for (std::int64_t y = 0; y < h; ++y) {
            for (std::int64_t x = 0; x < w; x += 2) {
                std::uint8_t const* a = pixel(x, y);
                // Stays within the row only because checkConversionSource has refused odd widths;
                // the same holds for the row below in the four-pixel average further down.
                std::uint8_t const* b = pixel(x + 1, y);
                // The sum is formed as int, so it cannot wrap at 255, and the shift rounds down:
                // 100 and 101 give 100.
                chroma[y * w + x] = static_cast<std::uint8_t>((a[1] + b[1]) >> 1);
                chroma[y * w + x + 1] = static_cast<std::uint8_t>((a[2] + b[2]) >> 1);
            }
        }
        return;
    }
    // Both flags are true for the combined layout, which stores the same averaged chroma twice:
    // first as two planes, then as interleaved pairs.
    bool const planes = type != ConversionType::ycbcrToInterleavedNv12;
    bool const interleaved = type != ConversionType::ycbcrToPlanar420;
    std::uint8_t* cbPlane = out + lumaBytes;
    std::uint8_t* crPlane = out + lumaBytes + lumaBytes / 4;
    // The pairs start after both planes when these exist, otherwise directly after the luma. For 4
    // × 2 pixels Cb starts at byte 8, Cr at 10 and the pairs at 12, or at 8 when there are no
    // planes.
    std::uint8_t* pairs = planes ? out + lumaBytes + lumaBytes / 2 : out + lumaBytes;
    for (std::int64_t r = 0; r < h / 2; ++r) {
        for (std::int64_t c = 0; c < w / 2; ++c) {
            std::uint8_t const* p00 = pixel(2 * c, 2 * r);
            std::uint8_t const* p01 = pixel(2 * c + 1, 2 * r);
            std::uint8_t const* p10 = pixel(2 * c, 2 * r + 1);
            std::uint8_t const* p11 = pixel(2 * c + 1, 2 * r + 1);
            // The mean of a 2 × 2 block, rounded down: 10, 11, 11 and 11 add up to 43 and give 10.
            auto const cb = static_cast<std::uint8_t>((p00[1] + p01[1] + p10[1] + p11[1]) >> 2);
            auto const cr = static_cast<std::uint8_t>((p00[2] + p01[2] + p10[2] + p11[2]) >> 2);
            if (planes) {
                cbPlane[r * (w / 2) + c] = cb;
                crPlane[r * (w / 2) + c] = cr;
            }
            if (interleaved) {
                // A row of pairs is w bytes long, Cb before Cr, whereas a row of a single plane is
                // w / 2 bytes.
                pairs[r * w + 2 * c] = cb;
                pairs[r * w + 2 * c + 1] = cr;
            }
        }
    }
}

// Dispatches to the pixel routine and reports no status, so it relies on convert having checked
// the source and created an output of the type in the table.
void runConversion(ConversionType type, CPUBufferView const& input, CPUBuffer& output) {
    std::uint8_t const* src = input.getData();
    int const srcStride = input.stride;
    std::uint8_t* dst = output.getData();
    int const dstStride = output.stride;
    int const w = input.width;
    int const h = input.height;
    switch (type) {
        case ConversionType::ycbcrJfifToBgra:
            return runConversionRows<Parallel_YCBCR_JFIF_TO_AnyRGB<ColorSpaceType::bgra>>(input, output);
        case ConversionType::ycbcr601ToBgra: return runConversionRows<Parallel_YCBCR_BT601_TO_BGRA>(input, output);
        case ConversionType::rgbToBgra: return ColorSpaceConverter::RGBToBGRA(src, srcStride, dst, dstStride, w, h);
        case ConversionType::rgbToRgba: return ColorSpaceConverter::RGBToRGBA(src, srcStride, dst, dstStride, w, h);
        case ConversionType::ycbcrJfifToRgb:
            return runConversionRows<Parallel_YCBCR_JFIF_TO_AnyRGB<ColorSpaceType::rgb>>(input, output);
        case ConversionType::ycbcr601ToRgb: return runConversionRows<Parallel_YCBCR_BT601_TO_RGB>(input, output);
        case ConversionType::ycbcrJfifToBgr:
            return runConversionRows<Parallel_YCBCR_JFIF_TO_AnyRGB<ColorSpaceType::bgr>>(input, output);
        case ConversionType::ycbcr601ToBgr: return runConversionRows<Parallel_YCBCR_BT601_TO_BGR>(input, output);
        case ConversionType::ycbcrJfifToRgba:
            return runConversionRows<Parallel_YCBCR_JFIF_TO_AnyRGB<ColorSpaceType::rgba>>(input, output);
        case ConversionType::ycbcr601ToRgba: return runConversionRows<Parallel_YCBCR_BT601_TO_RGBA>(input, output);
        case ConversionType::ycbcrInterleavedToYcbcr: {
            // The bytes are viewed again as one-byte pixels, because this conversion accepts a
            // source whatever its declared pixel type. The chroma is reached through the separate
            // offset, for example byte 8 in a 4 × 2 image.
            CPUBufferView const luma(src, srcStride, w, h, PixelType::u8c1);
            int const chromaOffset = w * h;  // fits: the source holds it
            parallelFor<Parallel_YCBCR_Interleaved_TO_YCBCR>(h, luma, CPUBufferSpan(output), chromaOffset);
            return;
        }
        case ConversionType::ycbcrJfifToHsv: return ColorSpaceConverter::YCbCrToHSV(src, srcStride, dst, dstStride, w, h);
        case ConversionType::hsvToYcbcrJfif: return ColorSpaceConverter::HSVToYCbCr(src, srcStride, dst, dstStride, w, h);
        case ConversionType::ycbcrToPlanar420:
        case ConversionType::ycbcrToPlanar420AndInterleavedNv12:
        case ConversionType::ycbcrToInterleavedNv12:
        // No output stride is passed, since the layout runs across the output's row boundaries as
        // one block.
        case ConversionType::ycbcrToInterleavedNv16: return writePlanarLayout(type, input, dst);
        case ConversionType::ushortToFloat:
            return imageProcessing::Conversion::convert(reinterpret_cast<std::uint16_t const*>(src), srcStride,
                                                        reinterpret_cast<float*>(dst), dstStride, w, h);
        case ConversionType::floatToUshort:
            return imageProcessing::Conversion::convert(reinterpret_cast<float const*>(src), srcStride,
                                                        reinterpret_cast<std::uint16_t*>(dst), dstStride, w, h);
        case ConversionType::halfToFloat:
            // The half floats travel as 16-bit integers, which only carry their bit pattern; they
            // are not integer samples.
            return imageProcessing::Conversion::convertFloat16ToFloat(reinterpret_cast<std::int16_t const*>(src),
                                                                      srcStride, reinterpret_cast<float*>(dst),
                                                                      dstStride, w, h);
        case ConversionType::floatToHalf:
            return imageProcessing::Conversion::convertFloatToFloat16(reinterpret_cast<float const*>(src), srcStride,
                                                                      reinterpret_cast<std::int16_t*>(dst), dstStride,
                                                                      w, h);
        case ConversionType::bgraToRgb: return ColorSpaceConverter::BGRAToRGB(src, srcStride, dst, dstStride, w, h);
        case ConversionType::rgbaToRgb: return ColorSpaceConverter::RGBAToRGB(src, srcStride, dst, dstStride, w, h);
        case ConversionType::rgbaToBgr: return ColorSpaceConverter::RGBAToBGR(src, srcStride, dst, dstStride, w, h);
        case ConversionType::bgraToBgr: return ColorSpaceConverter::BGRAToBGR(src, srcStride, dst, dstStride, w, h);
        case ConversionType::bgrToBgra: return ColorSpaceConverter::BGRToBGRA(src, srcStride, dst, dstStride, w, h);
        case ConversionType::rgbToYcbcrJfif:
            return runConversionRows<Parallel_AnyRGB_TO_YCBCR_JFIF<ColorSpaceType::rgb>>(input, output);
        case ConversionType::bgrToYcbcrJfif:
            return runConversionRows<Parallel_AnyRGB_TO_YCBCR_JFIF<ColorSpaceType::bgr>>(input, output);
        case ConversionType::rgbaToYcbcrJfif:
            return runConversionRows<Parallel_AnyRGB_TO_YCBCR_JFIF<ColorSpaceType::rgba>>(input, output);
        case ConversionType::bgraToYcbcrJfif:
            return runConversionRows<Parallel_AnyRGB_TO_YCBCR_JFIF<ColorSpaceType::bgra>>(input, output);
        case ConversionType::rgbToHsv: return ColorSpaceConverter::RGBToHSV(src, srcStride, dst, dstStride, w, h);
        case ConversionType::bgrToHsv: return ColorSpaceConverter::BGRToHSV(src, srcStride, dst, dstStride, w, h);
        case ConversionType::hsvToRgb: return ColorSpaceConverter::HSVToRGB(src, srcStride, dst, dstStride, w, h);
        case ConversionType::hsvToBgr: return ColorSpaceConverter::HSVToBGR(src, srcStride, dst, dstStride, w, h);
        // Leaves the output unwritten. Numbers without a table row are turned away by convert
        // beforehand, but a new row without a case here would end up reporting success with
        // unfilled pixels.
        default: return;
    }
}

}  // namespace

// The caller owns the new object and ends it with release. The cast reaches Filter by way of the
// CPUFilter base.
Filter* CPUConversionFilter::create() { return static_cast<CPUFilter*>(new CPUConversionFilter()); }

// These five are the source types named in the conversion table; a row with a new source type
// needs that type here too.
CPUConversionFilter::CPUConversionFilter()
    : ConversionFilter(DeviceType::cpu, EnumFlags<PixelType>{PixelType::u16c1, PixelType::u8c3, PixelType::u8c4,
                                                             PixelType::f32c1, PixelType::f16c1}) {}

CPUConversionFilter::~CPUConversionFilter() = default;

// Requires an object made with new, as create does, and nothing may touch the filter after this
// call.
void CPUConversionFilter::release() { delete this; }

// All checks come before the output is created, so a refused type or source leaves the output as
// it was. The checks run from the colour space over the table row to the source's pixels, and the
// first failure is returned unchanged.
FilterResult CPUConversionFilter::convert(ConversionType type, CPUBufferView const& input, CPUBuffer& output) {
    FilterResult const spaceChecked = checkInputType(input, type);
    if (!isSuccess(spaceChecked)) return spaceChecked;
    ConversionLayout const* layout = conversionLayoutOf(type);
    if (layout == nullptr) return conversionNotImplemented(kConvertSignature, type, true);
    FilterResult const sourceChecked = checkConversionSource(type, *layout, input);
    if (!isSuccess(sourceChecked)) return sourceChecked;

    // Without padding the output is one run of 3 × width × height bytes, which suits planes that
    // take no notice of the row boundaries.
    EnumFlags<Buffer::Flag> const flags =
        isPlanarConversion(type) ? EnumFlags<Buffer::Flag>{Buffer::Flag::noPadding} : EnumFlags<Buffer::Flag>{};
    // An output that could not be made (an empty input among them) is a failure: the routine
    // would write into a buffer without pixels and the call would still report success.
    if (!output.create(input.width, input.height, layout->output, flags)) {
        return conversionFailure(errc::cpuBufferCreationFailed);
    }
    // Rows 18 to 21 change only the sample format and name no colour space, so there the output
    // keeps whatever it has after its creation.
    if (layout->space != ColorSpaceType::undefined) output.colorSpace = layout->space;
    runConversion(type, input, output);
    return {};
}

// Where the result ends up depends on the row: in buffer for the direct and byCopy forms, in
// second for the separate form, where buffer stays unconverted. Only the direct form works without
// a second buffer.
FilterResult CPUConversionFilter::convertInline(ConversionType type, CPUBuffer& buffer, CPUBuffer* second) {
    FilterResult const spaceChecked = checkInputType(buffer, type);
    if (!isSuccess(spaceChecked)) return spaceChecked;
    ConversionLayout const* layout = conversionLayoutOf(type);
    // A number without a row and a row marked unavailable end alike, before the second buffer is
    // looked at.
    if (layout == nullptr || layout->inPlace == InPlaceForm::unavailable) {
        return conversionNotImplemented(kConvertInlineSignature, type, false);
    }
    switch (layout->inPlace) {
        case InPlaceForm::direct: {
            FilterResult const sourceChecked = checkConversionSource(type, *layout, buffer);
            if (!isSuccess(sourceChecked)) return sourceChecked;
            // Set only after both checks have passed, so a refused buffer keeps its colour space.
            buffer.colorSpace = layout->space;
            CPUBufferSpan const pixels(buffer);
            int const rows = buffer.height;
            switch (type) {
                case ConversionType::ycbcrJfifToRgb:
                    parallelFor<Parallel_YCBCR_JFIF_TO_AnyRGB_Inline<ColorSpaceType::rgb>>(rows, pixels);
                    break;
                case ConversionType::ycbcrJfifToBgr:
                    parallelFor<Parallel_YCBCR_JFIF_TO_AnyRGB_Inline<ColorSpaceType::bgr>>(rows, pixels);
                    break;
                case ConversionType::ycbcr601ToRgb: parallelFor<Parallel_YCBCR_BT601_TO_RGB_Inline>(rows, pixels); break;
                // Exactly four rows are direct, so the default stands for the BT.601 to BGR
                // conversion. A further direct row needs its own case, or it would run this
                // kernel.
                default: parallelFor<Parallel_YCBCR_BT601_TO_BGR_Inline>(rows, pixels); break;
            }
            return {};
        }
        case InPlaceForm::byCopy: {
            if (second == nullptr) return conversionFailure(errc::invalidInput);
            // Goes through the whole of convert, including its source checks, so none are needed
            // here.
            FilterResult const converted = convert(type, buffer, *second);
            // A failed conversion leaves the buffer as it was: copying the second buffer back
            // would overwrite the caller's frame with whatever that buffer held before.
            if (!isSuccess(converted)) return converted;
            if (isPlanarConversion(type)) {
                // The layout is one block of bytes from the first pixel on, whatever the buffer's
                // row padding; it needs at most 2 × width × height of the buffer's bytes.
                std::memcpy(buffer.getData(), std::as_const(*second).getData(),
                            planarLayoutBytes(type, buffer.width, buffer.height));
                // The memcpy moves bytes only, so the colour space, frame index and time stamp are
                // brought up to date by hand.
                buffer.colorSpace = second->colorSpace;
                buffer.setFrameIndex(second->getFrameIndex());
                buffer.updateTimeStamp();
            } else {
                // Reached by rows 12, 13, 27 and 28, whose source and output are both u8c3, so the
                // buffer keeps its size and pixel type.
                buffer = *second;
            }
            return converted;
        }
        // The separate form: the result needs another pixel type than the buffer has, or the
        // source has no fixed type, so it stays in the second buffer.
        default: {
            if (second == nullptr) return conversionFailure(errc::invalidInput);
            warnNotInlined(type);
            return convert(type, buffer, *second);
        }
    }
}

// Chooses the conversion from the input's own colour space and the target, so that tag has to be
// right. The pixel type plays no part in the choice and is checked afterwards by convert; a pair
// without a conversion ends as notImplemented.
FilterResult CPUConversionFilter::convertTo(ColorSpaceType target, CPUBufferView const& input, CPUBuffer& output) {
    auto const type = toConversionType(input.colorSpace, target);
    if (type) return convert(*type, input, output);
    detail::logError(kConvertToSignature,
                     fmt::format("Unsupported conversion: ColorSpaceType({}) -> ColorSpaceType({})",
                                 static_cast<std::int32_t>(input.colorSpace), static_cast<std::int32_t>(target)));
    return conversionFailure(errc::notImplemented);
}

// The filter's part in the common run of CPUFilter, made for each run.
CPURunSteps<CPUConversionFilter> CPUConversionFilter::steps() {
    // Ties the run to the state kept between frames, the previous frame's id and the output
    // buffer, and names the methods it may call. worksInPlace goes with computeInPlace as the test
    // for whether that path applies.
    return CPURunSteps(*this, previousFrameId_, output_, *getOutputPin())
        .reads<&CPUConversionFilter::acceptedPixelTypes>()
        .computes<&CPUConversionFilter::compute>()
        .inPlace<&CPUConversionFilter::computeInPlace, &CPUConversionFilter::worksInPlace>();
}

FilterResult CPUConversionFilter::updateImpl(Object const& object, InputPin const&) {
    // compute reads this flag to decide on its warning, so it is set before the run starts.
    inPlaceRequested_ = false;
    return run(object, steps());
}

FilterResult CPUConversionFilter::updateInlineImpl(Object& object, InputPin const&) {
    // Has to be set before the run, which may call compute, and is cleared afterwards. Like
    // output_, the flag is a member, so one filter handles one frame at a time.
    inPlaceRequested_ = true;
    FilterResult const result = runInPlace(object, steps());
    inPlaceRequested_ = false;
    return result;
}

EnumFlags<PixelType> CPUConversionFilter::acceptedPixelTypes() const { return getInputPin()->getPixelTypes(); }

bool CPUConversionFilter::worksInPlace(bool inPlaceRequested) const {
    ConversionLayout const* layout = conversionLayoutOf(getConversionType());
    // Unknown and unavailable conversions answer true on purpose of the result: computeInPlace
    // then lets convertInline refuse them. With an in-place request, number 5 gives true and is
    // rewritten directly, number 1 gives false and goes through compute, and number 31 gives true
    // and ends as notImplemented.
    return inPlaceRequested && (layout == nullptr || layout->inPlace != InPlaceForm::separate);
}

FilterResult CPUConversionFilter::compute(CPUBuffer const& input, CPUBuffer& output) {
    ConversionType const type = getConversionType();
    if (inPlaceRequested_) {
        // The received buffer cannot take the result: the filter's own output goes out instead,
        // since delivering the received buffer unchanged would pass an unconverted frame on as
        // the converted one.
        warnNotInlined(type);
    }
    // A failure comes back as the conversion gave it (logged there).
    return convert(type, input, output);
}

FilterResult CPUConversionFilter::computeInPlace(CPUBuffer& input) {
    // A conversion by copy hands the buffer the output buffer's frame index, which only runs out
    // of place set: the delivered frame keeps its own index.
    std::uint64_t const frameIndex = input.getFrameIndex();
    // output_ serves as the second buffer, so the null checks in convertInline do not apply here.
    // The separate form is kept away by worksInPlace; otherwise its result would sit in output_
    // while input remained unconverted.
    FilterResult const result = convertInline(getConversionType(), input, &output_);
    // For the direct form this writes back the same index; it matters after a conversion by copy.
    if (isSuccess(result)) input.setFrameIndex(frameIndex);
    return result;
}

}  // namespace quarn::filterChain
