#pragma once

// libpng on its own, without any code of ours: 16-bit grey PNG streams decoded from and encoded
// into memory, rows as they are stored (no transformation). An independent oracle for the tests
// and the anchor of the benchmarks. libpng reports errors by a long jump, so the functions that
// call it under setjmp hold only plain data.

#include <csetjmp>
#include <cstddef>
#include <cstring>

#include <png.h>

namespace quarn::testing::pngalone {

struct Source {
    const unsigned char* data;
    std::size_t left;
};

inline void readSource(png_structp png, png_bytep out, png_size_t count) {
    auto* source = static_cast<Source*>(png_get_io_ptr(png));
    if (count > source->left) {
        png_error(png, "stream ends early");
    }
    std::memcpy(out, source->data, count);
    source->data += count;
    source->left -= count;
}

// Decodes a 16-bit grey stream of `height` rows into `rows`; false for any other stream or error.
inline bool decodeGrey16(const unsigned char* stream, std::size_t size, png_bytep* rows, unsigned height) {
    Source source{stream, size};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &source, readSource);
    png_read_info(png, info);
    const bool grey16 = png_get_bit_depth(png, info) == 16 && png_get_color_type(png, info) == PNG_COLOR_TYPE_GRAY &&
                        png_get_image_height(png, info) == height;
    if (grey16) {
        png_read_image(png, rows);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return grey16;
}

struct Sink {
    unsigned char* data;
    std::size_t capacity;
    std::size_t used;
};

inline void writeSink(png_structp png, png_bytep bytes, png_size_t count) {
    auto* sink = static_cast<Sink*>(png_get_io_ptr(png));
    if (count > sink->capacity - sink->used) {
        png_error(png, "sink full");
    }
    std::memcpy(sink->data + sink->used, bytes, count);
    sink->used += count;
}

inline void flushSink(png_structp) {}

// Encodes 16-bit grey rows, not interlaced, default filters, at the zlib level given.
inline bool encodeGrey16(png_bytep* rows, unsigned width, unsigned height, int level, Sink* sink) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, sink, writeSink, flushSink);
    png_set_IHDR(png, info, width, height, 16, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, level);
    png_set_rows(png, info, rows);
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace quarn::testing::pngalone
