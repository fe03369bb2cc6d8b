#pragma once
// Data sources and destinations for libjpeg that the JPEG reader and writer install on their
// (de)compression objects. Each manager is allocated in the object's own pools; errors are
// raised through the object's error manager (libjpeg's long jump or exit).

#include <cstdint>
#include <cstdio>

struct jpeg_compress_struct;
struct jpeg_decompress_struct;

extern "C" {

// Reads the file through a 32768-byte buffer. An empty file raises JERR_INPUT_EMPTY; a file
// that ends early gives the warning JWRN_JPEG_EOF and an end-of-image marker in place of the
// missing bytes (the JPEG reader's error manager ends the read there unless only that marker was
// missing). Skips past the buffer move the file position.
void vrex_jpeg_stdio_src(jpeg_decompress_struct* cinfo, std::FILE* file);
// The offset in the file of the next byte the decompressor has not consumed (stdio sources);
// -1 for other sources.
std::int64_t vrex_jpeg_src_file_offset(jpeg_decompress_struct* cinfo);
// Reads a memory block. Asking for more data than the block holds suspends the decompressor while
// its header is read (up to its first scan); after that it gives the warning JWRN_JPEG_EOF and an
// end-of-image marker, as the file source does where the file ends.
void vrex_jpeg_memory_src(jpeg_decompress_struct* cinfo, const unsigned char* data, unsigned long length);

// Writes to the file through an 8192-byte buffer; a short write or a file error at the end
// raises JERR_FILE_WRITE.
void vrex_jpeg_stdio_dest(jpeg_compress_struct* cinfo, std::FILE* file);
// Writes into *array from *array + offset on, with `capacity` bytes of room there. When the room
// is used up, a new array (new[]) of offset + twice the room receives the first `offset` bytes and
// everything written, the old array is freed with delete[] and *array points at the new one. At
// the end the number of bytes written is added to *size.
void vrex_jpeg_memory_dest(jpeg_compress_struct* cinfo, unsigned char** array, unsigned int capacity,
                           unsigned int offset, unsigned int* size);
}
