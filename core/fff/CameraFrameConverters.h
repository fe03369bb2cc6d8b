#pragma once
// Converters of the raw frames that cameras send into FFF images in memory. Each takes the
// frame bytes and a byte vector (the previous result, moved in) whose allocation the result
// reuses, and returns {ok, image}:
// - {true, image}: a complete FFF image;
// - {true, empty}: the camera marked the frame unusable (errStatus bit 0 or 5, or ipixOverflow
//   0 in its basic data), or a compressed frame is shorter than its length word says;
// - {false, ...}: the frame is malformed; which vector comes back is stated per converter.
//
// Every count, offset and size taken from a frame is checked in 64-bit arithmetic against the
// bytes present before it is used; nothing reads past the frame. Fields inside a camera record
// are read and written in that record's own byte order (a first byte 0 means big-endian); an
// output's header and index share one byte order.

#include <cstdint>
#include <utility>
#include <vector>

#include "quarn/tools/Span.h"

namespace quarn::fff {

// What createFffFromMono16Compressed does with the camera's JPEG-LS pixel stream.
enum class Compression : int {
    keepCompressed = 0,  // carry the stream as a JPEG-LS record (subtag 4)
    decompress = 1,      // decode it into raw pixels
};

using FrameResult = std::pair<bool, std::vector<std::uint8_t>>;

// The frame: width x height 16-bit pixels, then the camera's FFF image (a 64-byte header, two
// index entries, the basic-data record at offset 128). The result keeps the camera header's
// byte order and describes its own layout (indexOffset 64, indexCount 2, imageLength and
// checksum 0); the index follows the header's order. At most 2476 bytes of basic data are
// copied. A size outside 1..65535, a frame shorter than pixels + 2604 bytes or without "FFF"
// and a zero byte after the pixels gives {false, empty vector}.
FrameResult createFffFromFcamFrame(span<std::uint8_t const> frame, int width, int height,
                                   std::vector<std::uint8_t> buffer);

// The frame: width x height 16-bit pixels, 32 skipped bytes, then the camera's FFF image. A
// size outside 1..65535 throws std::invalid_argument with setGeometricSize's texts; a frame
// shorter than pixels + 32 bytes throws std::invalid_argument "Too many elements". The result
// is a big-endian image of the camera's basic data (its last basic-data entry), its first GPS
// record and the pixels.
// A malformed camera image gives {false, buffer unchanged}; one without basic data gives
// {false, the output header alone}.
FrameResult createFffFromMono16Uncompressed(span<std::uint8_t const> frame, int width, int height,
                                            std::vector<std::uint8_t> buffer);

// The frame: a big-endian 32-bit length L, L bytes of JPEG-LS stream, then the camera's FFF
// image. A frame shorter than L + 68 bytes gives {true, empty vector}. The stream must be one
// component of 9 to 16 bits with width and height in 1..65535, else {false, buffer unchanged}
// (also when decoding fails). Any compression other than the two named ones throws
// std::invalid_argument "Invalid compression argument" once the stream header is read. The
// rest is as createFffFromMono16Uncompressed.
FrameResult createFffFromMono16Compressed(span<std::uint8_t const> frame, Compression compression,
                                          std::vector<std::uint8_t> buffer);

}  // namespace quarn::fff
