#pragma once
// Extra pixel planes (the colour mask, overlay images) stored raw or PNG-compressed behind
// their 32-byte GEOMETRIC_INFO_T header. Every plane is checked against its header before a
// pixel is read or a stream is decoded.

#include <cstdint>
#include <vector>

#include "legacy/platform/GeometricInfo.h"

namespace VREX {
class CResourceValue;
}

namespace sysimg::detail {

using Plane = std::vector<unsigned char>;

// The header of a plane in host byte order (a header whose pixelSize has a zero low byte was
// written in the other order), and the size of the raw plane it describes.
struct PlaneGeometry {
    GEOMETRIC_INFO_T header{};
    std::uint64_t rawSize = 0;  // 32 + width x height x pixelSize, in 64 bits
};

// False for fewer than 32 bytes, a pixel size of 0, or a raw size beyond 32 bits.
bool ReadPlaneGeometry(const unsigned char* plane, std::uint64_t size, PlaneGeometry& geometry);

// True for a raw plane: a valid header and exactly its raw size.
bool IsRawPlane(const unsigned char* plane, std::uint64_t size);

// PNG-compresses a raw plane (header kept as it is, stream behind it). 0x64070000 when the plane
// is not raw; otherwise 0 or the codec's status.
unsigned int CompressPlane(const unsigned char* raw, std::uint64_t size, Plane& compressed);

// Decompresses a PNG plane into its raw form, header in host byte order. 0x64070000 when the
// header is not valid; otherwise 0 or the codec's status (which checks the stream's own sizes
// against the header first).
unsigned int DecompressPlane(const unsigned char* compressed, std::uint64_t size, Plane& raw);

// Rotates (90 or -90 degrees) or mirrors (mode 1 to 3) a raw plane into `result`; 0 or the
// status of RotateImage or FlipImage.
unsigned int RotatePlane(const Plane& raw, int angle, Plane& result);
unsigned int FlipPlane(const Plane& raw, int mode, Plane& result);

}  // namespace sysimg::detail
