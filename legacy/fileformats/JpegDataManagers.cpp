/*
 * Feeds libjpeg compressed bytes from a file or a memory block, and takes them from it into a file
 * or a growing array. The install functions only set callbacks and state on the (de)compression
 * object; bytes flow later, when libjpeg calls the init callback, then fill and skip or empty as
 * its buffer runs out, and the term callback last. Callbacks and libjpeg share one position, the
 * next byte and the count left in pub, which must always agree.
 */
#include "legacy/fileformats/JpegDataManagers.h"

#include <cstring>
#include <limits>
#include <new>

#include <sys/types.h>

#include <jerror.h>
#include <jpeglib.h>

namespace {

constexpr std::size_t kSourceBufferSize = 32768;
constexpr std::size_t kDestBufferSize = 8192;
constexpr unsigned int kFirstGrowth = 4096;  // room given when a zero-sized room fills

// One type for both sources, so that the file offset can be asked of either.
struct Source {
    // Must stay the first member: libjpeg knows only this part, and the callbacks cast its address
    // back to the whole Source.
    jpeg_source_mgr pub;
    std::FILE* file;
    int memory;                 // 1 for a memory block
    boolean startOfFile;
    JOCTET* buffer;
    std::size_t lastCount;      // bytes of the last fill
    std::int64_t lastPosition;  // file position of the last fill's first byte
};

void InitSource(j_decompress_ptr cinfo) {
    reinterpret_cast<Source*>(cinfo->src)->startOfFile = TRUE;
}

// What a source reads where its input ends early: an end-of-image marker.
constexpr JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

boolean FillFromFile(j_decompress_ptr cinfo) {
    auto* src = reinterpret_cast<Source*>(cinfo->src);
    src->lastPosition = ::ftello(src->file);
    std::size_t count = std::fread(src->buffer, 1, kSourceBufferSize, src->file);
    if (count == 0) {
        // A zero count is fatal only for the first fill after InitSource; later a made-up end
        // marker lets libjpeg finish with what it has.
        if (src->startOfFile) {
            ERREXIT(cinfo, JERR_INPUT_EMPTY);
        }
        WARNMS(cinfo, JWRN_JPEG_EOF);
        src->buffer[0] = 0xFF;
        src->buffer[1] = JPEG_EOI;
        count = 2;
    }
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = count;
    src->lastCount = count;
    src->startOfFile = FALSE;
    return TRUE;
}

void SkipInFile(j_decompress_ptr cinfo, long count) {
    auto* src = reinterpret_cast<Source*>(cinfo->src);
    if (count <= 0) {
        return;
    }
    auto remaining = static_cast<std::size_t>(count);
    if (remaining <= src->pub.bytes_in_buffer) {
        src->pub.next_input_byte += remaining;
        src->pub.bytes_in_buffer -= remaining;
        return;
    }
    // The file already stands at the end of the buffered bytes, so only the rest is sought:
    // skipping 50000 with 10000 buffered moves the file on by 40000.
    remaining -= src->pub.bytes_in_buffer;
    src->pub.bytes_in_buffer = 0;
    if (::fseeko(src->file, static_cast<off_t>(remaining), SEEK_CUR) == 0) {
        src->lastPosition = ::ftello(src->file);
        src->lastCount = 0;
        src->pub.next_input_byte = src->buffer;
        return;
    }
    // A stream that cannot seek is read through.
    while (remaining > 0) {
        // Each fill yields at least the two marker bytes, even at the end of the file, so the loop
        // comes to an end.
        FillFromFile(cinfo);
        const std::size_t step = remaining < src->pub.bytes_in_buffer ? remaining : src->pub.bytes_in_buffer;
        src->pub.next_input_byte += step;
        src->pub.bytes_in_buffer -= step;
        remaining -= step;
    }
}

// Within the header the block running dry suspends the decompressor (the caller's read fails);
// from the first scan on, the end of the block stands for a missing end marker as a file's does.
boolean FillFromMemory(j_decompress_ptr cinfo) {
    if (cinfo->input_scan_number == 0) {
        return FALSE;
    }
    WARNMS(cinfo, JWRN_JPEG_EOF);
    cinfo->src->next_input_byte = kEndOfImage;
    cinfo->src->bytes_in_buffer = sizeof(kEndOfImage);
    return TRUE;
}

void SkipInMemory(j_decompress_ptr cinfo, long count) {
    jpeg_source_mgr* src = cinfo->src;
    if (count <= 0) {
        return;
    }
    // A skip past the block stops at its end: with 50 bytes left, skipping 80 leaves 0, and the
    // next request for data goes to FillFromMemory.
    if (static_cast<unsigned long>(count) > src->bytes_in_buffer) {
        src->next_input_byte += src->bytes_in_buffer;
        src->bytes_in_buffer = 0;
        return;
    }
    src->next_input_byte += count;
    src->bytes_in_buffer -= static_cast<std::size_t>(count);
}

// Nothing to release: the buffer belongs to the object's pool, and the file stays open for the
// caller.
void TermSource(j_decompress_ptr) {}

bool IsOurSource(const jpeg_source_mgr* src) {
    return src != nullptr && src->init_source == InitSource;
}

// The decompressor's source object when it is one of ours, else a new one.
Source* MakeSource(j_decompress_ptr cinfo) {
    // A foreign manager may be smaller than Source and must not be written as one. Zeroing the new
    // block marks its buffer as not yet allocated.
    if (!IsOurSource(cinfo->src)) {
        cinfo->src = static_cast<jpeg_source_mgr*>(
            (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(Source)));
        std::memset(cinfo->src, 0, sizeof(Source));
    }
    return reinterpret_cast<Source*>(cinfo->src);
}

struct StdioDest {
    jpeg_destination_mgr pub;
    std::FILE* file;
    JOCTET* buffer;
};

void InitStdioDest(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<StdioDest*>(cinfo->dest);
    // Taken from the image pool, which libjpeg empties after each image, so every image gets its
    // buffer here anew.
    dest->buffer = static_cast<JOCTET*>(
        (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, kDestBufferSize));
    dest->pub.next_output_byte = dest->buffer;
    dest->pub.free_in_buffer = kDestBufferSize;
}

boolean EmptyStdioDest(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<StdioDest*>(cinfo->dest);
    // libjpeg calls this when the buffer is full and need not have updated free_in_buffer, so the
    // whole size is written without consulting that count.
    if (std::fwrite(dest->buffer, 1, kDestBufferSize, dest->file) != kDestBufferSize) {
        ERREXIT(cinfo, JERR_FILE_WRITE);
    }
    dest->pub.next_output_byte = dest->buffer;
    dest->pub.free_in_buffer = kDestBufferSize;
    return TRUE;
}

void TermStdioDest(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<StdioDest*>(cinfo->dest);
    const std::size_t count = kDestBufferSize - dest->pub.free_in_buffer;
    if (count > 0 && std::fwrite(dest->buffer, 1, count, dest->file) != count) {
        ERREXIT(cinfo, JERR_FILE_WRITE);
    }
    // The flush brings out write errors that the C library's own buffering has held back, before
    // ferror looks for them.
    std::fflush(dest->file);
    if (std::ferror(dest->file) != 0) {
        ERREXIT(cinfo, JERR_FILE_WRITE);
    }
}

struct MemoryDest {
    jpeg_destination_mgr pub;
    unsigned char** array;  // the caller's pointer, kept current
    unsigned char* dataStart;
    std::size_t capacity;   // room after the offset
    std::size_t written;
    unsigned int* size;
    std::size_t offset;
};

void InitMemoryDest(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<MemoryDest*>(cinfo->dest);
    dest->dataStart = *dest->array + dest->offset;
    dest->pub.next_output_byte = dest->dataStart;
    dest->pub.free_in_buffer = dest->capacity;
    dest->written = 0;
}

// Doubles the room once all of it is in use. With offset 100 and capacity 1000, a 2100-byte array
// takes over the first 1100 bytes, writing resumes at index 1100 and 1000 bytes are free. A
// capacity of 0 becomes 4096.
boolean EmptyMemoryDest(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<MemoryDest*>(cinfo->dest);
    const std::size_t room = dest->capacity == 0 ? kFirstGrowth : dest->capacity * 2;
    // Offset and room together must fit the unsigned int in which the size is reported;
    // subtracting on the right keeps the test itself from wrapping.
    if (room > std::numeric_limits<unsigned int>::max() - dest->offset) {
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 1);
    }
    auto* grown = new (std::nothrow) unsigned char[dest->offset + room];
    if (grown == nullptr) {
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 2);
    }
    std::memcpy(grown, *dest->array, dest->offset + dest->capacity);
    delete[] *dest->array;
    *dest->array = grown;
    dest->dataStart = grown + dest->offset;
    dest->pub.next_output_byte = dest->dataStart + dest->capacity;
    dest->pub.free_in_buffer = room - dest->capacity;
    dest->capacity = room;
    return TRUE;
}

void TermMemoryDest(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<MemoryDest*>(cinfo->dest);
    // Only the part in use counts: capacity 2000 with 700 free adds 1300 to *size. An error before
    // this point leaves *size unchanged, though *array may already have moved.
    dest->written = dest->capacity - dest->pub.free_in_buffer;
    *dest->size += static_cast<unsigned int>(dest->written);
}

template <typename Manager>
Manager* MakeDest(j_compress_ptr cinfo) {
    cinfo->dest = static_cast<jpeg_destination_mgr*>(
        (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(Manager)));
    std::memset(cinfo->dest, 0, sizeof(Manager));
    return reinterpret_cast<Manager*>(cinfo->dest);
}

}  // namespace

extern "C" {

void vrex_jpeg_stdio_src(jpeg_decompress_struct* cinfo, std::FILE* file) {
    Source* src = MakeSource(cinfo);
    if (src->buffer == nullptr) {
        src->buffer = static_cast<JOCTET*>((*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo),
                                                                      JPOOL_PERMANENT, kSourceBufferSize));
    }
    src->pub.init_source = InitSource;
    src->pub.fill_input_buffer = FillFromFile;
    src->pub.skip_input_data = SkipInFile;
    src->pub.resync_to_restart = jpeg_resync_to_restart;
    src->pub.term_source = TermSource;
    // An empty buffer forces a fill at the first read, from wherever the file stands then; bytes
    // read ahead by an earlier source are dropped.
    src->pub.bytes_in_buffer = 0;
    src->pub.next_input_byte = nullptr;
    src->file = file;
    src->memory = 0;
    src->lastCount = 0;
    src->lastPosition = ::ftello(file);
}

std::int64_t vrex_jpeg_src_file_offset(jpeg_decompress_struct* cinfo) {
    if (!IsOurSource(cinfo->src)) {
        return -1;
    }
    const auto* src = reinterpret_cast<const Source*>(cinfo->src);
    if (src->memory != 0) {
        return -1;
    }
    // The last fill's end less what is still unread: a fill of 32768 bytes at position 32768 with
    // 100 left gives 65436.
    return src->lastPosition + static_cast<std::int64_t>(src->lastCount) -
           static_cast<std::int64_t>(src->pub.bytes_in_buffer);
}

void vrex_jpeg_memory_src(jpeg_decompress_struct* cinfo, const unsigned char* data, unsigned long length) {
    Source* src = MakeSource(cinfo);
    src->pub.init_source = InitSource;
    src->pub.fill_input_buffer = FillFromMemory;
    src->pub.skip_input_data = SkipInMemory;
    src->pub.resync_to_restart = jpeg_resync_to_restart;
    src->pub.term_source = TermSource;
    src->pub.bytes_in_buffer = length;
    // The block is not copied and must stay valid until decompression ends.
    src->pub.next_input_byte = data;
    src->file = nullptr;
    src->memory = 1;
    src->lastCount = length;
    src->lastPosition = 0;
}

void vrex_jpeg_stdio_dest(jpeg_compress_struct* cinfo, std::FILE* file) {
    auto* dest = MakeDest<StdioDest>(cinfo);
    dest->pub.init_destination = InitStdioDest;
    dest->pub.empty_output_buffer = EmptyStdioDest;
    dest->pub.term_destination = TermStdioDest;
    dest->file = file;
}

void vrex_jpeg_memory_dest(jpeg_compress_struct* cinfo, unsigned char** array, unsigned int capacity,
                           unsigned int offset, unsigned int* size) {
    auto* dest = MakeDest<MemoryDest>(cinfo);
    dest->pub.init_destination = InitMemoryDest;
    dest->pub.empty_output_buffer = EmptyMemoryDest;
    dest->pub.term_destination = TermMemoryDest;
    // This and size point at the caller's variables, which must outlive the compression because
    // the callbacks write through them.
    dest->array = array;
    dest->capacity = capacity;
    dest->offset = offset;
    dest->size = size;
}

}  // extern "C"
