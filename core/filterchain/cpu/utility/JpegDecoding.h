#pragma once

// The JPEG decoding of the CPU decompression filter, over libjpeg's memory source, with an
// error manager of its own: a fatal library error jumps back out of the decode (no C++
// exception crosses the library's C frames, nothing ends the process), warnings and the fatal
// message go to the process logger, never to the standard error stream, and the decoder's own
// whole-image memory is capped at 1 GiB. A scan that ends before the picture is whole (at the
// end of the stream or at a marker) ends the decode: libjpeg would only warn and fill the rest
// with grey. A picture of more pixels than the settings allow is not decoded at all.

#include <cstddef>
#include <cstdint>

namespace quarn::filterChain {

class CPUBuffer;

namespace detail {

// The most pixels a picture may have unless the settings say otherwise: 8192 × 8192.
inline constexpr std::int64_t kDefaultJpegMaxPixels = std::int64_t{64} << 20;

// The decoder settings, with libjpeg's J_COLOR_SPACE, J_DCT_METHOD, J_DITHER_MODE and
// J_COLOR_TRANSFORM values. A one-component stream asked for YCbCr gives its one component
// (grayscale), the luma plane that YCbCr would start with.
struct JpegDecodeSettings {
    int colorSpace = 3;
    int dctMethod = 0;
    int ditherMode = 0;
    int colorTransform = 0;
    std::int64_t maxPixels = kDefaultJpegMaxPixels;  // width × height beyond this is refused
};

// The output of a stream with the given settings, learnt from its header.
struct JpegImageShape {
    int width = 0;
    int height = 0;
    int components = 0;
};

enum class JpegDecodeStatus {
    decoded,           // the whole image is in the target, its time stamp renewed
    headerUnreadable,  // nothing was written: "File does not seem to be a normal JPEG" logged
    aborted,           // the decode failed after it began writing the target (or wrote no row)
    corrupt,           // the scan ended before the picture was whole: the target is partly written
    bufferRefused,     // the image is beyond what a buffer holds, or the target could not be
                       // created: the target is untouched or, when creating it failed, empty
};

// Whether a buffer of that shape stays within what a CPUBuffer holds (2^31 − 1 bytes, rows
// padded to 16 bytes).
bool jpegShapeFits(JpegImageShape const& shape);
// Whether a picture of that shape may be decoded: it fits a buffer and has at most
// settings.maxPixels pixels (a larger one is logged).
bool jpegShapeAllowed(JpegImageShape const& shape, JpegDecodeSettings const& settings);

// What the decoder's output would be; false (with "File does not seem to be a normal JPEG"
// logged) when the header cannot be read or the decoder refuses the settings. Fewer than 2
// bytes are not a JPEG stream and are not read.
bool readJpegShape(std::uint8_t const* data, std::size_t length, JpegDecodeSettings const& settings,
                   JpegImageShape& shape);

// Decodes the stream into target, created at the output size: u8c1 for one component, u8c4
// for four, u8c3 otherwise; its colour space becomes ycbcrJfif for colorSpace 3 and rgb for 2
// and stays otherwise. A picture that jpegShapeAllowed refuses is bufferRefused. A fatal error,
// and a scan that ends early, log "JPEG decompression aborted" with the library's message.
JpegDecodeStatus decodeJpeg(std::uint8_t const* data, std::size_t length, JpegDecodeSettings const& settings,
                            CPUBuffer& target);

}  // namespace detail
}  // namespace quarn::filterChain
