#pragma once
// Compressors of pixel records. A pixel record is the 32-byte geometric header followed by
// width x height pixels of pixelSize bytes; its compressed form keeps the header exactly as it
// was (never compressed, never converted) and puts the codec's stream behind it. A header whose
// pixelSize has a zero low byte was stored big-endian: its width, height and pixelSize are
// read byte-swapped. The codecs never convert the pixels: a stream holds them as they lie in
// memory.
//
// The FFF reader and writer choose the compressor by the record's subtag (MakePixelCompressor):
// 3 PNG, 4 JPEG-LS, 5 JPEG. Results are statuses of the codec: 0 for success, otherwise small
// codec numbers (not the 0x64 family; JPEG's are) that the FFF code interprets.

#include <cstdint>
#include <memory>

namespace VREX {

class CImageBuffer;

// Width, height and bytes per pixel of a pixel record, read from its geometric header.
struct PIXEL_RECORD_GEOMETRY_T {
    unsigned int width = 0;
    unsigned int height = 0;
    unsigned int pixelSize = 0;       // bytes per pixel (the low 13 bits of the field)
    std::uint64_t recordSize = 0;     // 32 + width x height x pixelSize, in 64 bits
};

// False for a record shorter than the header. A header stored big-endian is read swapped.
bool ReadPixelRecordGeometry(const unsigned char* record, std::uint64_t length, PIXEL_RECORD_GEOMETRY_T& geometry);

class CPixelCompress {
public:
    // CompressPixels' answer when the length is not that of the header's pixels, and
    // DecompressPixels' when the header promises more than 32-bit sizes can hold.
    static constexpr unsigned int kRecordMismatch = 3;

    virtual ~CPixelCompress();

    // Compresses a raw record of *length bytes, which must be 32 + width x height x pixelSize
    // (kRecordMismatch otherwise, with nothing allocated; width and height must be the
    // header's). On success *out is a new array (delete[]) of *length = 32 + stream bytes; the
    // stream may use at most the raw pixel size. On failure *out is null.
    virtual unsigned int CompressPixels(unsigned char** out, unsigned int* length, const unsigned char* record,
                                        unsigned short width, unsigned short height, const CImageBuffer& buffer,
                                        bool precompressed);
    // Decompresses a record of *length bytes into a new array (delete[]) of 32 + width x height
    // x pixelSize bytes; *length becomes that size (also on failure, when it can be computed).
    // On failure *out is null.
    virtual unsigned int DecompressPixels(unsigned char** out, unsigned int* length, const unsigned char* record,
                                          CImageBuffer& buffer);

    // The codec on bare pixels. Compress gets the capacity of `stream` in *length and gives the
    // bytes written; Decompress fills exactly width x height x bitsPerPixel / 8 bytes.
    virtual unsigned int Compress(const unsigned char* pixels, unsigned short width, unsigned short height,
                                  unsigned short bitsPerPixel, unsigned char* stream, unsigned int* length) = 0;
    virtual unsigned int Decompress(const unsigned char* stream, unsigned int length, unsigned short width,
                                    unsigned short height, unsigned short bitsPerPixel, unsigned char* pixels) = 0;

    // Compares the stream's own header with the record's geometry before anything is
    // allocated for the pixels; 0 when they agree (always for a codec without such a check).
    unsigned int CheckStream(const unsigned char* stream, unsigned int length, unsigned short width,
                             unsigned short height, unsigned short bitsPerPixel) const;
    // True when Compress's status says that the stream would not fit in its capacity.
    bool IsCapacityStatus(unsigned int status) const;

protected:
    // The codec's own stream-header check and capacity status, fixed for the codec's life;
    // either may be null (no check; no status means a full capacity).
    using STREAM_CHECK_FUNC_T = unsigned int (*)(const unsigned char* stream, unsigned int length,
                                                 unsigned short width, unsigned short height,
                                                 unsigned short bitsPerPixel);
    using CAPACITY_STATUS_FUNC_T = bool (*)(unsigned int status);

    CPixelCompress() = default;
    CPixelCompress(STREAM_CHECK_FUNC_T checkStream, CAPACITY_STATUS_FUNC_T isCapacityStatus)
        : mCheckStream(checkStream), mIsCapacityStatus(isCapacityStatus) {}

private:
    STREAM_CHECK_FUNC_T mCheckStream = nullptr;
    CAPACITY_STATUS_FUNC_T mIsCapacityStatus = nullptr;
};

// PNG: 8-bit and 16-bit grey, 24-bit RGB, 32-bit RGBA, zlib level 1, no interlace. Statuses: 1 no
// write or read structure, 2 no info structure, 3 a libpng error, 4 the stream passes its
// capacity, 5 the stream's header does not match the record's.
class CPNGcompress : public CPixelCompress {
public:
    enum : unsigned int {
        PNG_NO_STRUCT = 1,
        PNG_NO_INFO = 2,
        PNG_LIB_ERROR = 3,
        PNG_OVER_CAPACITY = 4,
        PNG_HEADER_MISMATCH = 5,
    };
    unsigned int Compress(const unsigned char* pixels, unsigned short width, unsigned short height,
                          unsigned short bitsPerPixel, unsigned char* stream, unsigned int* length) override;
    unsigned int Decompress(const unsigned char* stream, unsigned int length, unsigned short width,
                            unsigned short height, unsigned short bitsPerPixel, unsigned char* pixels) override;

    CPNGcompress() : CPixelCompress(&CheckPngStream, &IsPngCapacityStatus) {}

private:
    static unsigned int CheckPngStream(const unsigned char* stream, unsigned int length, unsigned short width,
                                       unsigned short height, unsigned short bitsPerPixel);
    static bool IsPngCapacityStatus(unsigned int status) { return status == PNG_OVER_CAPACITY; }
};

// JPEG-LS through CharLS: 24 bits per pixel as three 8-bit components interleaved by sample,
// any other depth as one component of that many bits. `nearLossless` is the allowed error (0
// lossless). Statuses are CharLS's jpegls_errc values.
class CJPEGLScompress : public CPixelCompress {
public:
    explicit CJPEGLScompress(unsigned int nearLossless = 0)
        : CPixelCompress(&CheckJpegLsStream, &IsJpegLsCapacityStatus), mNearLossless(nearLossless) {}
    unsigned int Compress(const unsigned char* pixels, unsigned short width, unsigned short height,
                          unsigned short bitsPerPixel, unsigned char* stream, unsigned int* length) override;
    unsigned int Decompress(const unsigned char* stream, unsigned int length, unsigned short width,
                            unsigned short height, unsigned short bitsPerPixel, unsigned char* pixels) override;

private:
    static unsigned int CheckJpegLsStream(const unsigned char* stream, unsigned int length, unsigned short width,
                                          unsigned short height, unsigned short bitsPerPixel);
    static bool IsJpegLsCapacityStatus(unsigned int status);

    unsigned int mNearLossless;
};

// JPEG for visual records (pixelSize 3, YCbCr pixels): works on whole records through the
// radiometric JPEG writer and reader (CJPEGfileFormat); Compress and Decompress of bare pixels do
// nothing. Results are the writer's and reader's statuses (the 0x64 family).
class CJPEGcompress : public CPixelCompress {
public:
    // The record must have pixelSize 3 (0x64070000 otherwise). With `precompressed` it is a
    // PART_PRECOMPRESSED_IMAGE record (geometric header and JPEG body) that is wrapped, not
    // encoded. The buffer's PART_EMBEDDED_EXIF, if any, becomes the JPEG's EXIF. *out is the
    // geometric header followed by the JPEG; *length its size.
    unsigned int CompressPixels(unsigned char** out, unsigned int* length, const unsigned char* record,
                                unsigned short width, unsigned short height, const CImageBuffer& buffer,
                                bool precompressed) override;
    // Decodes the JPEG behind the header at the size the buffer's desired properties of FFF tag
    // 14 ask for; the JPEG's EXIF and the placement are added to the buffer as
    // PART_EMBEDDED_EXIF and PART_RESCALE.
    unsigned int DecompressPixels(unsigned char** out, unsigned int* length, const unsigned char* record,
                                  CImageBuffer& buffer) override;
    unsigned int Compress(const unsigned char*, unsigned short, unsigned short, unsigned short, unsigned char*,
                          unsigned int*) override {
        return 0;
    }
    unsigned int Decompress(const unsigned char*, unsigned int, unsigned short, unsigned short, unsigned short,
                            unsigned char*) override {
        return 0;
    }
};

// The compressor for a subtag: 3 PNG, 4 JPEG-LS with the allowed error, 5 JPEG; null for any
// other subtag.
std::unique_ptr<CPixelCompress> MakePixelCompressor(unsigned short subtag, unsigned int nearLossless);

}  // namespace VREX
