/*
 * Validates, compresses, decompresses, rotates and mirrors pixel planes made of a geometry header
 * followed by raw pixels or a PNG stream. ReadPlaneGeometry turns the header into host byte order
 * and derives the raw size from it; the compression and decompression paths go through it before
 * they reach the codec. Rotation and mirroring skip that check and hand the plane to the image
 * routines through TransformPlane, passing on their status.
 */
#include "legacy/systemimage/detail/PixelPlane.h"

#include <cstring>
#include <limits>

#include "legacy/fileformats/CImageBuffer.h"
#include "legacy/fileformats/CPixelCompress.h"
#include "legacy/platform/ErrList.h"
#include "legacy/platform/ImageGeometry.h"
#include "legacy/resourcetree/CResourceValue.h"
#include "legacy/systemimage/CBasicImageData.h"
#include "legacy/systemimage/detail/RecordBytes.h"

namespace sysimg::detail {

namespace {

constexpr std::uint32_t kHeaderSize = sizeof(GEOMETRIC_INFO_T);

// Room for a PNG stream of `pixels` raw bytes in `rows` rows: the raw bytes, a filter byte per
// row, deflate's stored-block overhead and the PNG chunks around them.
std::uint64_t PngCapacity(std::uint64_t pixels, std::uint64_t rows) {
    // The division comes first and rounds down: 1,000,000 pixel bytes in 1,000 rows give 1,000,000
    // + 1,000 + 5,000 + 4,096 = 1,010,096.
    return pixels + rows + pixels / 1000 * 5 + 4096;
}

// The source value only refers to the bytes of raw, so raw must stay unchanged while transform
// runs. result is assigned last, and a failed transform leaves it as it was.
template <typename Transform>
unsigned int TransformPlane(const Plane& raw, Plane& result, Transform transform) {
    VREX::CResourceValue source(VREX::CResourceValue::VALUE_TYPE_TRANSPARENT);
    source.Set(reinterpret_cast<const char*>(raw.data()), static_cast<unsigned int>(raw.size()),
               VREX::CResourceValue::COPY_TYPE_REFERENCE, 100);
    VREX::CResourceValue target(VREX::CResourceValue::VALUE_TYPE_TRANSPARENT);
    const unsigned int status = transform(source, target);
    if (status != ERR_OK) {
        return status;
    }
    RecordBytes bytes;
    bytes.Read(target);
    result.assign(bytes.data(), bytes.data() + bytes.size());
    return ERR_OK;
}

}  // namespace

bool ReadPlaneGeometry(const unsigned char* plane, std::uint64_t size, PlaneGeometry& geometry) {
    if (plane == nullptr || size < kHeaderSize) {
        return false;
    }
    std::memcpy(&geometry.header, plane, kHeaderSize);
    // A pixel size of 3 written in the other order reads as 0x0300, whose low byte is zero. A true
    // 0 is swapped too, stays 0 and is refused below.
    if ((geometry.header.pixelSize & 0xFF) == 0) {
        EndianSwapStruct(reinterpret_cast<unsigned char*>(&geometry.header), kHeaderSize,
                         CBasicImageData::mMetaGeomInfo);
    }
    const GEOMETRIC_INFO_T& h = geometry.header;
    // Widening the first factor makes the product 64-bit, so a size beyond 32 bits reaches the
    // limit below instead of being cut. 640 x 480 x 3 gives 921,600 + 32 = 921,632.
    geometry.rawSize = kHeaderSize + std::uint64_t{h.imageWidth} * h.imageHeight * h.pixelSize;
    return h.pixelSize != 0 && geometry.rawSize <= std::numeric_limits<std::uint32_t>::max();
}

bool IsRawPlane(const unsigned char* plane, std::uint64_t size) {
    PlaneGeometry geometry;
    return ReadPlaneGeometry(plane, size, geometry) && geometry.rawSize == size;
}

unsigned int CompressPlane(const unsigned char* raw, std::uint64_t size, Plane& compressed) {
    PlaneGeometry geometry;
    // The codec takes the depth in bits as an unsigned short, so 8,191 bytes per pixel (65,528
    // bits) is the largest size that passes.
    if (!ReadPlaneGeometry(raw, size, geometry) || geometry.rawSize != size ||
        geometry.header.pixelSize * 8u > std::numeric_limits<unsigned short>::max()) {
        return ERR_BAD_DATA;
    }
    const GEOMETRIC_INFO_T& h = geometry.header;
    const std::uint64_t pixels = size - kHeaderSize;
    const std::uint64_t capacity = PngCapacity(pixels, h.imageHeight);
    if (kHeaderSize + capacity > std::numeric_limits<std::uint32_t>::max()) {
        return ERR_BAD_DATA;
    }
    // The codec itself keeps a stream within the raw size, which small or noisy planes need not
    // fit; the plane's stream gets room enough for any input.
    compressed.resize(kHeaderSize + capacity);
    std::memcpy(compressed.data(), raw, kHeaderSize);
    // Goes in as the room behind the header and comes back as the stream's length, to which the
    // buffer is then cut.
    unsigned int length = static_cast<unsigned int>(capacity);
    VREX::CPNGcompress png;
    const unsigned int status = png.Compress(raw + kHeaderSize, h.imageWidth, h.imageHeight,
                                             static_cast<unsigned short>(h.pixelSize * 8),
                                             compressed.data() + kHeaderSize, &length);
    if (status != 0) {
        compressed.clear();
        return status;
    }
    compressed.resize(kHeaderSize + length);
    return ERR_OK;
}

unsigned int DecompressPlane(const unsigned char* compressed, std::uint64_t size, Plane& raw) {
    PlaneGeometry geometry;
    if (!ReadPlaneGeometry(compressed, size, geometry) || size > std::numeric_limits<std::uint32_t>::max()) {
        return ERR_BAD_DATA;
    }
    VREX::CPNGcompress png;
    VREX::CImageBuffer scratch(VREX::CImageBuffer::kScratchFlags);
    unsigned char* out = nullptr;
    unsigned int length = static_cast<unsigned int>(size);
    // The codec gets the whole plane, header included, and its output has a header in front as
    // well, which is overwritten below.
    const unsigned int status = png.DecompressPixels(&out, &length, compressed, scratch);
    // Takes ownership before the status is looked at, so a buffer returned along with a failure is
    // freed too.
    const std::unique_ptr<unsigned char[]> owned(out);
    if (status != 0 || out == nullptr) {
        return status != 0 ? status : ERR_BAD_DATA;
    }
    raw.assign(out, out + length);
    std::memcpy(raw.data(), &geometry.header, kHeaderSize);  // the header in host byte order
    return ERR_OK;
}

unsigned int RotatePlane(const Plane& raw, int angle, Plane& result) {
    return TransformPlane(raw, result, [angle](const VREX::CResourceValue& source, VREX::CResourceValue& target) {
        return RotateImage(source, angle, target);
    });
}

unsigned int FlipPlane(const Plane& raw, int mode, Plane& result) {
    return TransformPlane(raw, result, [mode](const VREX::CResourceValue& source, VREX::CResourceValue& target) {
        return FlipImage(source, mode, target);
    });
}

}  // namespace sysimg::detail
