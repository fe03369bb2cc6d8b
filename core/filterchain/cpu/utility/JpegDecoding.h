#pragma once

// The JPEG decoding of the CPU decompression filter, over libjpeg's memory source, with an
// error manager of its own: a fatal library error jumps back out of the decode (no C++
// exception crosses the library's C frames, nothing ends the process), warnings and the fatal
// message go to the process logger, never to the standard error stream, and the decoder's own
// whole-image memory is capped at 1 GiB. A picture of more pixels than the settings allow is not
// decoded at all. The decode ends as corrupt input where libjpeg would only warn and go on:
// - a scan that ends before the picture is whole (at the end of the stream or at a marker),
//   whose rest the library would fill with grey;
// - a restart marker missing where its restart interval ends, where the library would
//   resynchronise at every interval;
// - a stream that ends before every component had a scan, whose missing components would come
//   out as zeros (a colour picture as grey);
// - a scan that does not continue its coefficients' progression: one that codes a coefficient
//   for the first time again (a component's second sequential scan, a repeated first scan of a
//   progressive band), or a refinement that does not follow the coefficient's last scan;
// - more scans than the settings allow: every scan runs over the whole picture, and a scan of a
//   flat picture takes a few bytes, so a small stream could hold work for minutes;
// - scans that ask for more decoding work than the scans' own bytes (their headers and
//   entropy-coded data) pay for, judged on the whole stream before its scans are decoded: each
//   scan counted by the blocks it covers and the coefficients it may test in each (and an
//   arithmetic-coded DC difference's decisions), as much work as libjpeg's own scripts ask for
//   each block of the frame (at least about a second) for free, and more only as the scans' bytes
//   pay for it (legacy/fileformats/detail/JpegScanWatch.h), so that a kilobyte of legal scans
//   cannot hold the decoder for seconds over the largest picture, however many other bytes the
//   stream carries.

#include <cstddef>
#include <cstdint>

namespace quarn::filterChain {

class CPUBuffer;

namespace detail {

// The most pixels a picture may have unless the settings say otherwise: 8192 × 8192.
inline constexpr std::int64_t kDefaultJpegMaxPixels = std::int64_t{64} << 20;
// The most scans a stream may have unless the settings say otherwise. Encoders write far fewer:
// libjpeg's progressive scripts write 10 scans for a colour picture and 60 for the most
// components it decodes (10); a sequential stream has at most one scan a component. What the
// scans within the limit may ask of the decoder is bounded apart (see above).
inline constexpr int kDefaultJpegMaxScans = 100;

// The decoder settings, with libjpeg's J_COLOR_SPACE, J_DCT_METHOD, J_DITHER_MODE and
// J_COLOR_TRANSFORM values. A one-component stream asked for YCbCr gives its one component
// (grayscale), the luma plane that YCbCr would start with.
struct JpegDecodeSettings {
    int colorSpace = 3;
    int dctMethod = 0;
    int ditherMode = 0;
    int colorTransform = 0;
    std::int64_t maxPixels = kDefaultJpegMaxPixels;  // width × height beyond this is refused
    int maxScans = kDefaultJpegMaxScans;              // a stream of more scans is corrupt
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
    corrupt,           // the data cannot make a whole picture (see above): the target is partly
                       // written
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
// logged) when the header cannot be read. Fewer than 2 bytes are not a JPEG stream and are not
// read. The settings are not tried here: one the decoder refuses (an unknown colour space or
// DCT method) passes, and the decode itself then fails (aborted). The dither method is read
// only when colours are quantized, which is never asked for here, so any value decodes.
bool readJpegShape(std::uint8_t const* data, std::size_t length, JpegDecodeSettings const& settings,
                   JpegImageShape& shape);

// Decodes the stream into target, created at the output size: u8c1 for one component, u8c4
// for four, u8c3 otherwise; its colour space becomes ycbcrJfif for colorSpace 3 and rgb for 2
// and stays otherwise (a one-component stream asked for as YCbCr comes out grey, so it
// stays too). A picture that jpegShapeAllowed refuses is bufferRefused. A fatal error,
// and corrupt data, log "JPEG decompression aborted" with the library's message or our own.
JpegDecodeStatus decodeJpeg(std::uint8_t const* data, std::size_t length, JpegDecodeSettings const& settings,
                            CPUBuffer& target);

}  // namespace detail
}  // namespace quarn::filterChain
