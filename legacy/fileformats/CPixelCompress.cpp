/*
 * Lets codecs that know only bare pixels work on whole records. ReadPixelRecordGeometry reads the
 * sizes that both directions check and allocate by. The base class's CompressPixels and
 * DecompressPixels then copy the header bytes as they lie and let the virtual Compress or
 * Decompress fill the space behind them. The caller owns a result only once *out is set, which is
 * the last step; each earlier exit frees what was allocated.
 */
#include "legacy/fileformats/CPixelCompress.h"

#include <cstring>
#include <limits>
#include <new>

#include "legacy/fileformats/FffFormat.h"
#include "legacy/platform/GeometricInfo.h"

namespace VREX {

namespace {

constexpr unsigned int kCompressHeaderSize = sizeof(GEOMETRIC_INFO_T);
constexpr std::uint64_t kMaxRecord = std::numeric_limits<unsigned int>::max();

std::uint16_t Swap16(std::uint16_t value) {
    return static_cast<std::uint16_t>((value >> 8) | (value << 8));
}

}  // namespace

bool ReadPixelRecordGeometry(const unsigned char* record, std::uint64_t length, PIXEL_RECORD_GEOMETRY_T& geometry) {
    if (record == nullptr || length < kCompressHeaderSize) {
        return false;
    }
    GEOMETRIC_INFO_T header;
    // Copied rather than cast, because the record pointer may not be aligned for the struct.
    std::memcpy(&header, record, sizeof(header));
    // A pixelSize of 3 stored big-endian reads as 0x0300 on a little-endian host, so its low byte
    // is zero and all three fields are swapped: a width read as 0x8002 becomes 0x0280, which is
    // 640.
    if ((header.pixelSize & 0xFFu) == 0) {
        header.pixelSize = Swap16(header.pixelSize);
        header.imageWidth = Swap16(header.imageWidth);
        header.imageHeight = Swap16(header.imageHeight);
    }
    geometry.width = header.imageWidth;
    geometry.height = header.imageHeight;
    // Thirteen bits hold at most 8191 bytes, or 65528 bits, so pixelSize * 8 still fits the
    // codecs' unsigned short.
    geometry.pixelSize = header.pixelSize & 0x1FFFu;
    // The 64-bit factor comes first so that the product cannot wrap. A 640 x 480 picture with
    // 3-byte pixels gives 32 + 921600 = 921632.
    geometry.recordSize = kCompressHeaderSize + std::uint64_t{geometry.width} * geometry.height * geometry.pixelSize;
    return true;
}

CPixelCompress::~CPixelCompress() = default;

unsigned int CPixelCompress::CheckStream(const unsigned char* stream, unsigned int length, unsigned short width,
                                         unsigned short height, unsigned short bitsPerPixel) const {
    return mCheckStream != nullptr ? mCheckStream(stream, length, width, height, bitsPerPixel) : 0;
}

bool CPixelCompress::IsCapacityStatus(unsigned int status) const {
    return mIsCapacityStatus != nullptr && mIsCapacityStatus(status);
}

unsigned int CPixelCompress::CompressPixels(unsigned char** out, unsigned int* length, const unsigned char* record,
                                            unsigned short width, unsigned short height, const CImageBuffer&, bool) {
    *out = nullptr;
    PIXEL_RECORD_GEOMETRY_T geometry;
    // Demanding the exact length keeps the codec from reading past the record's end.
    if (!ReadPixelRecordGeometry(record, *length, geometry) || geometry.width != width ||
        geometry.height != height || geometry.recordSize > kMaxRecord || geometry.recordSize != *length) {
        return kRecordMismatch;
    }
    // The result is only as large as the raw record, so pixels that do not shrink can fail for
    // lack of room; IsCapacityStatus recognises that status.
    unsigned char* result = new (std::nothrow) unsigned char[*length];
    if (result == nullptr) {
        return kRecordMismatch;
    }
    std::memcpy(result, record, kCompressHeaderSize);
    unsigned int streamLength = *length - kCompressHeaderSize;
    const unsigned int status = Compress(record + kCompressHeaderSize, width, height,
                                         static_cast<unsigned short>(geometry.pixelSize * 8), result + kCompressHeaderSize,
                                         &streamLength);
    // A stream longer than its room is refused even when the codec reports success. *length still
    // holds the raw size here.
    if (status != 0 || streamLength > *length - kCompressHeaderSize) {
        delete[] result;
        return status != 0 ? status : kRecordMismatch;
    }
    *out = result;
    *length = streamLength + kCompressHeaderSize;
    return 0;
}

unsigned int CPixelCompress::DecompressPixels(unsigned char** out, unsigned int* length, const unsigned char* record,
                                              CImageBuffer&) {
    *out = nullptr;
    PIXEL_RECORD_GEOMETRY_T geometry;
    if (!ReadPixelRecordGeometry(record, *length, geometry) || geometry.recordSize > kMaxRecord ||
        geometry.pixelSize * 8 > std::numeric_limits<unsigned short>::max()) {
        return kRecordMismatch;
    }
    // Computed before *length is overwritten below. It cannot wrap, since the geometry read
    // refuses records shorter than the header.
    const unsigned int streamLength = *length - kCompressHeaderSize;
    const unsigned int rawLength = static_cast<unsigned int>(geometry.recordSize);
    *length = rawLength;
    const auto bits = static_cast<unsigned short>(geometry.pixelSize * 8);
    if (const unsigned int status =
            CheckStream(record + kCompressHeaderSize, streamLength, static_cast<unsigned short>(geometry.width),
                        static_cast<unsigned short>(geometry.height), bits);
        status != 0) {
        return status;
    }
    unsigned char* result = new (std::nothrow) unsigned char[rawLength];
    if (result == nullptr) {
        return kRecordMismatch;
    }
    std::memcpy(result, record, kCompressHeaderSize);
    const unsigned int status =
        Decompress(record + kCompressHeaderSize, streamLength, static_cast<unsigned short>(geometry.width),
                   static_cast<unsigned short>(geometry.height), bits, result + kCompressHeaderSize);
    if (status != 0) {
        delete[] result;
        return status;
    }
    *out = result;
    return 0;
}

std::unique_ptr<CPixelCompress> MakePixelCompressor(unsigned short subtag, unsigned int nearLossless) {
    // The allowed error reaches only the JPEG-LS codec.
    switch (subtag) {
    case FFF_PIXELS_SUBTAG_PNG:
        return std::make_unique<CPNGcompress>();
    case FFF_PIXELS_SUBTAG_JPEGLS:
        return std::make_unique<CJPEGLScompress>(nearLossless);
    case FFF_PIXELS_SUBTAG_JPEG:
        return std::make_unique<CJPEGcompress>();
    default:
        return nullptr;
    }
}

}  // namespace VREX
