// PNG compression of pixel records through libpng, in memory. libpng reports errors by a long
// jump, so every function that calls it under setjmp holds only plain data in its frame.

#include <csetjmp>
#include <cstring>
#include <vector>

#include <png.h>

#include "legacy/fileformats/CPixelCompress.h"

namespace VREX {

namespace {

// The stream being written; one per call, so compressions may run side by side.
struct PngSink {
    unsigned char* data;
    std::size_t capacity;
    // Stays at or below capacity, because WriteToSink checks before it copies; the subtraction
    // there relies on that and would wrap around otherwise.
    std::size_t written;
    // Set before the error is raised, since a full block and any other libpng failure come back
    // through the same setjmp branch in Encode and could not be told apart there.
    bool overCapacity;
};

// The stream being read.
struct PngSource {
    const unsigned char* data;
    std::size_t remaining;
};

// The PNG form of a pixel depth.
struct PngLayout {
    int bitDepth;
    int colorType;
    // Bytes of one row without padding. It spaces the row pointers over the caller's pixels, and
    // Decode compares it with libpng's own figure.
    std::size_t rowBytes;
};

// Depths of 8 and 16 are one gray sample; 24 and 32 are three or four 8-bit samples. An
// unsupported depth gives false and leaves layout as it was.
bool LayoutFor(unsigned short bitsPerPixel, unsigned short width, PngLayout& layout) {
    switch (bitsPerPixel) {
    case 8:
    case 16:
        layout = {bitsPerPixel, PNG_COLOR_TYPE_GRAY, 0};
        break;
    case 24:
        layout = {8, PNG_COLOR_TYPE_RGB, 0};
        break;
    case 32:
        layout = {8, PNG_COLOR_TYPE_RGB_ALPHA, 0};
        break;
    default:
        return false;
    }
    // A width of 100 at 24 bits gives 100 * 24 / 8 = 300 bytes. The product is formed in size_t.
    layout.rowBytes = std::size_t{width} * bitsPerPixel / 8;
    return true;
}

// libpng requires that its error handler does not return, so this jumps to the setjmp armed in
// Encode or Decode. The message is dropped; the callers get only a status code.
void OnError(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

// An empty handler keeps libpng from printing its warnings to the standard error stream, which it
// does when none is given.
void OnWarning(png_structp, png_const_charp) {}

void WriteToSink(png_structp png, png_bytep bytes, png_size_t count) {
    auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
    // Compares against the room left, so a large count cannot overflow a sum. With capacity 100
    // and 90 written, a count of 10 still fits and 11 fails.
    if (count > sink->capacity - sink->written) {
        sink->overCapacity = true;
        png_error(png, "stream passes its capacity");
    }
    std::memcpy(sink->data + sink->written, bytes, count);
    sink->written += count;
}

// Memory needs no flush, but the function must be given: with a null one libpng falls back to
// flushing the I/O pointer as a FILE, and here that is a PngSink.
void FlushSink(png_structp) {}

void ReadFromSource(png_structp png, png_bytep bytes, png_size_t count) {
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    if (count > source->remaining) {
        png_error(png, "stream ends early");
    }
    std::memcpy(bytes, source->data, count);
    source->data += count;
    source->remaining -= count;
}

// Returns 0 or one of the PNG_ codes, and frees both structures on every path. The byte count is
// left in sink->written for Compress.
unsigned int Encode(PngSink* sink, png_bytep* rows, unsigned short width, unsigned short height,
                    const PngLayout* layout) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
    if (png == nullptr) {
        return CPNGcompress::PNG_NO_STRUCT;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return CPNGcompress::PNG_NO_INFO;
    }
    // Has to be armed before the first libpng call that may fail. The jump skips destructors,
    // which is why the row vector lives in Compress. Neither png nor info is reassigned before a
    // jump, so both are still valid here.
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return sink->overCapacity ? CPNGcompress::PNG_OVER_CAPACITY : CPNGcompress::PNG_LIB_ERROR;
    }
    png_set_write_fn(png, sink, WriteToSink, FlushSink);
    png_set_IHDR(png, info, width, height, layout->bitDepth, layout->colorType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 1);
    png_set_rows(png, info, rows);
    // Writes the header, the rows given by png_set_rows and the end of the stream. The identity
    // transform leaves the bytes of 16-bit samples in the order given; Decode asks for no swap
    // either, so the two must change together.
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return 0;
}

unsigned int Decode(PngSource* source, png_bytep* rows, unsigned short width, unsigned short height,
                    const PngLayout* layout) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
    if (png == nullptr) {
        return CPNGcompress::PNG_NO_STRUCT;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return CPNGcompress::PNG_NO_INFO;
    }
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_read_struct(&png, &info, nullptr);
        return CPNGcompress::PNG_LIB_ERROR;
    }
    png_set_read_fn(png, source, ReadFromSource);
    png_read_info(png, info);
    // This must come before png_read_image: the row pointers cover only the size the caller asked
    // for, so a larger image would be written past the caller's block.
    if (png_get_image_width(png, info) != width || png_get_image_height(png, info) != height ||
        png_get_bit_depth(png, info) != layout->bitDepth || png_get_color_type(png, info) != layout->colorType ||
        png_get_interlace_type(png, info) != PNG_INTERLACE_NONE || png_get_rowbytes(png, info) != layout->rowBytes) {
        png_destroy_read_struct(&png, &info, nullptr);
        return CPNGcompress::PNG_HEADER_MISMATCH;
    }
    png_read_image(png, rows);
    png_destroy_read_struct(&png, &info, nullptr);
    return 0;
}

// The bytes 00 00 01 02 give 258. Widening each byte first keeps the shift by 24 out of the sign
// bit of an int.
std::uint32_t BigEndian32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// The pointers lead into the caller's block, which must outlive them. The const is cast away
// because libpng wants writable rows; Decompress does write through them.
std::vector<png_bytep> RowPointers(const unsigned char* first, unsigned short height, std::size_t rowBytes) {
    std::vector<png_bytep> rows(height);
    for (unsigned int row = 0; row < height; ++row) {
        rows[row] = const_cast<png_bytep>(first + row * rowBytes);
    }
    return rows;
}

}  // namespace

// On entry length holds the capacity of stream, on return the bytes used, or 0 after a failure in
// Encode. A side of 0 or an unsupported depth returns earlier and leaves it unchanged.
unsigned int CPNGcompress::Compress(const unsigned char* pixels, unsigned short width, unsigned short height,
                                    unsigned short bitsPerPixel, unsigned char* stream, unsigned int* length) {
    PngLayout layout{};
    if (!LayoutFor(bitsPerPixel, width, layout) || width == 0 || height == 0) {
        return PNG_LIB_ERROR;
    }
    // libpng only reads the rows it writes.
    std::vector<png_bytep> rows = RowPointers(pixels, height, layout.rowBytes);
    PngSink sink{stream, *length, 0, false};
    const unsigned int status = Encode(&sink, rows.data(), width, height, &layout);
    *length = status == 0 ? static_cast<unsigned int>(sink.written) : 0;
    return status;
}

// Compares the fixed start of the stream by hand, without libpng, so a wrong size or depth is
// found before anything is decoded. At least 16 + 13 = 29 bytes are needed.
unsigned int CPNGcompress::CheckPngStream(const unsigned char* stream, unsigned int length, unsigned short width,
                                          unsigned short height, unsigned short bitsPerPixel) {
    // Signature (8), IHDR length and type (8), width, height, depth, colour type, compression,
    // filter, interlace (13).
    static const unsigned char kStart[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    constexpr unsigned int kHeaderBytes = sizeof(kStart) + 13;
    PngLayout layout{};
    if (!LayoutFor(bitsPerPixel, width, layout)) {
        return PNG_HEADER_MISMATCH;
    }
    if (stream == nullptr || length < kHeaderBytes || std::memcmp(stream, kStart, sizeof(kStart)) != 0) {
        return PNG_LIB_ERROR;
    }
    const unsigned char* ihdr = stream + sizeof(kStart);
    // Offsets within the IHDR data: width at 0, height at 4, depth at 8, colour type at 9,
    // interlace at 12. The compression and filter bytes at 10 and 11 are not compared.
    if (BigEndian32(ihdr) != width || BigEndian32(ihdr + 4) != height || ihdr[8] != layout.bitDepth ||
        ihdr[9] != layout.colorType || ihdr[12] != PNG_INTERLACE_NONE) {
        return PNG_HEADER_MISMATCH;
    }
    return 0;
}

// pixels must have room for height rows of rowBytes each; no size is passed to check that. After a
// failure in Decode some rows may already be overwritten.
unsigned int CPNGcompress::Decompress(const unsigned char* stream, unsigned int length, unsigned short width,
                                      unsigned short height, unsigned short bitsPerPixel, unsigned char* pixels) {
    if (const unsigned int status = CheckPngStream(stream, length, width, height, bitsPerPixel); status != 0) {
        return status;
    }
    PngLayout layout{};
    // The result can be ignored, as CheckPngStream has already accepted this depth.
    LayoutFor(bitsPerPixel, width, layout);
    std::vector<png_bytep> rows = RowPointers(pixels, height, layout.rowBytes);
    PngSource source{stream, length};
    return Decode(&source, rows.data(), width, height, &layout);
}

}  // namespace VREX
