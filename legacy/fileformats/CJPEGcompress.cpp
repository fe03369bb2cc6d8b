// JPEG compression of visual pixel records through the radiometric JPEG writer and reader. A
// record's JPEG may itself carry "VREX" chunks whose FFF holds another JPEG record; the nesting
// of such reads is bounded.

#include <cstring>
#include <limits>
#include <new>

#include "legacy/fileformats/CImageBuffer.h"
#include "legacy/fileformats/CJPEGfileFormat.h"
#include "legacy/fileformats/CPixelCompress.h"
#include "legacy/platform/ErrList.h"
#include "legacy/platform/GeometricInfo.h"
#include "legacy/resourcetree/CResourceValue.h"

namespace VREX {

namespace {

constexpr unsigned int kHeaderSize = sizeof(GEOMETRIC_INFO_T);
// Room added on top of the record's length when its bytes are compressed already. The output then
// holds those bytes plus what the writer puts around them, which the pixel count says nothing
// about.
constexpr unsigned int kPrecompressedSlack = 524288;
// Deepest nesting of JPEG records inside FFF images inside JPEGs that is decoded.
constexpr int kMaxNesting = 4;

// The scratch buffer's flags: FFF parts, main image and EXIF.
constexpr unsigned int kScratchFlags =
    CImageBuffer::READ_FFF_PARTS | CImageBuffer::READ_MAIN_IMAGE | CImageBuffer::READ_EXIF;
static_assert(kScratchFlags == 0x4A, "the pixel codecs' scratch flags");

// Counted per thread, so reads on other threads do not use up this one's depth.
thread_local int tNesting = 0;

// Raises the depth for as long as one DecompressPixels call runs; the destructor lowers it again
// on the early returns too. A copied guard would lower the count twice, hence the deleted copies.
struct NestingGuard {
    NestingGuard() { ++tNesting; }
    ~NestingGuard() { --tNesting; }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;
    // The guard has counted its own call already: with a limit of 4 the fourth nested call sees 4
    // and goes on, the fifth sees 5 and is refused.
    bool TooDeep() const { return tNesting > kMaxNesting; }
};

// A copy of a part of `from` added to `to` under another part type; nothing when absent.
unsigned int CopyPart(const CImageBuffer& from, CImageBuffer::PART_TYPE_T type, CImageBuffer& to,
                      CImageBuffer::PART_TYPE_T as) {
    CResourceValue* value = nullptr;
    // A missing part counts as success, so optional EXIF or placement data cannot fail a
    // conversion; only a refused AddPart is reported.
    if (from.GetPartValue(type, &value) != ERR_OK || value == nullptr) {
        return ERR_OK;
    }
    return to.AddPart(as, *value);
}

}  // namespace

// *length is the record's size on entry and the result's size on success. The result is an array
// for the caller to free with delete[]; after a failure past the pointer check *out is null and
// *length unchanged.
unsigned int CJPEGcompress::CompressPixels(unsigned char** out, unsigned int* length, const unsigned char* record,
                                           unsigned short, unsigned short, const CImageBuffer& buffer,
                                           bool precompressed) {
    if (out == nullptr || length == nullptr) {
        return ERR_BAD_POINTER;
    }
    *out = nullptr;
    PIXEL_RECORD_GEOMETRY_T geometry;
    if (!ReadPixelRecordGeometry(record, *length, geometry) || geometry.pixelSize != 3) {
        return ERR_BAD_DATA;
    }
    CImageBuffer scratch(kScratchFlags);
    // The record is referenced, not copied, as the scratch buffer does not outlive this call.
    unsigned int status =
        scratch.AddPart(precompressed ? CImageBuffer::PART_PRECOMPRESSED_IMAGE : CImageBuffer::PART_VISUAL_IMAGE,
                        record, *length, 0, CResourceValue::COPY_TYPE_REFERENCE, nullptr, CImageBuffer::WRITE_HINT_NONE);
    if (status == ERR_OK) {
        // The inner JPEG's EXIF has its own part type in the outer buffer, apart from that of the
        // file itself. In the scratch buffer it is the ordinary one; DecompressPixels makes the
        // reverse move.
        status = CopyPart(buffer, CImageBuffer::PART_EMBEDDED_EXIF, scratch, CImageBuffer::PART_EXIF);
    }
    if (status != ERR_OK) {
        return status;
    }
    scratch.SetFileModeFromRead(FILEFORMAT_JPEG_NO_IR);
    // Raw pixels get a tenth of their size plus the header: 640 x 480 x 3 = 921600 gives 92160
    // bytes of room for the JPEG.
    const std::uint64_t capacity = precompressed ? std::uint64_t{*length} + kPrecompressedSlack
                                                 : std::uint64_t{geometry.width} * geometry.height * 3 / 10 + kHeaderSize;
    if (capacity > std::numeric_limits<unsigned int>::max() / 2) {
        return ERR_OUT_OF_RANGE;
    }
    char* data = new (std::nothrow) char[capacity];
    if (data == nullptr) {
        return ERR_OUT_OF_MEMORY;
    }
    // The geometric header stays uncompressed in front of the JPEG; DecompressPixels skips the
    // same number of bytes before it reads the stream.
    std::memcpy(data, record, kHeaderSize);
    unsigned int size = static_cast<unsigned int>(capacity);
    status = CJPEGfileFormat().WriteFile(scratch, &data, size, kHeaderSize);
    if (status != ERR_OK) {
        // WriteFile gets the address of the pointer, so what is freed or returned is the array as
        // the writer left it.
        delete[] data;
        return status;
    }
    *out = reinterpret_cast<unsigned char*>(data);
    *length = size;
    return ERR_OK;
}

unsigned int CJPEGcompress::DecompressPixels(unsigned char** out, unsigned int* length, const unsigned char* record,
                                             CImageBuffer& buffer) {
    if (out == nullptr || length == nullptr) {
        return ERR_BAD_POINTER;
    }
    *out = nullptr;
    if (record == nullptr || *length < kHeaderSize) {
        return ERR_BAD_DATA;
    }
    const NestingGuard nesting;
    if (nesting.TooDeep()) {
        return ERR_BAD_DATA;
    }
    CImageBuffer scratch(kScratchFlags);
    CImageBuffer::PIXEL_PROPERTIES_T properties;
    // The size wanted for the FFF's visual pixels becomes the size wanted of the scratch read, so
    // the inner JPEG is scaled while it is decoded.
    buffer.GetDesiredPixelProperties(FFF_TAG_VISUAL_PIXELS, properties);
    scratch.SetDesiredPixelProperties(CImageBuffer::PART_VISUAL_IMAGE, properties);
    unsigned int status = CJPEGfileFormat().ReadFile(scratch, reinterpret_cast<const char*>(record) + kHeaderSize,
                                                     *length - kHeaderSize, 0);
    if (status != ERR_OK) {
        return status;
    }
    CResourceValue* pixels = nullptr;
    status = scratch.GetPartValue(CImageBuffer::PART_VISUAL_IMAGE, &pixels);
    if (status != ERR_OK) {
        return status;
    }
    char* bytes = nullptr;
    unsigned int size = 0;
    unsigned int revision = 0;
    // The scratch buffer frees its pixels on return, so the caller needs a copy. From here on a
    // failure has to delete that copy.
    status = pixels->GetTransparent(&bytes, size, revision, CResourceValue::COPY_TYPE_COPY);
    if (status != ERR_OK || bytes == nullptr) {
        return status != ERR_OK ? status : ERR_OUT_OF_MEMORY;
    }
    // Both parts go to the outer buffer, where AddExifPart takes the zoom from the EXIF and scales
    // its pan by the rescale record.
    status = CopyPart(scratch, CImageBuffer::PART_EXIF, buffer, CImageBuffer::PART_EMBEDDED_EXIF);
    if (status == ERR_OK) {
        status = CopyPart(scratch, CImageBuffer::PART_RESCALE, buffer, CImageBuffer::PART_RESCALE);
    }
    if (status != ERR_OK) {
        delete[] bytes;
        return status;
    }
    *out = reinterpret_cast<unsigned char*>(bytes);
    *length = size;
    return ERR_OK;
}

}  // namespace VREX
