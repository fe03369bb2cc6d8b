// The radiometric JPEG writer: the image (encoded, copied as coefficients or passed through
// precompressed), the EXIF segment with its thumbnail, the embedded FFF in "VREX" chunks, and the
// in-place patch of ids.
//
// libjpeg runs in WriteSteps::Compress, which arms the jump and holds only plain data; what it
// writes is prepared by the C++ code around it.

#include "legacy/fileformats/CJPEGfileFormat.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "legacy/fileformats/CFFFfileFormat.h"
#include "legacy/fileformats/CImageBuffer.h"
#include "legacy/fileformats/CWriteTarget.h"
#include "legacy/fileformats/JpegDataManagers.h"
#include "legacy/fileformats/detail/ExifWriter.h"
#include "legacy/fileformats/detail/JpegLib.h"
#include "legacy/platform/ErrList.h"
#include "legacy/platform/FileHelpers.h"
#include "legacy/platform/GeometricInfo.h"
#include "legacy/platform/SysLog.h"
#include "legacy/resourcetree/CResourceValue.h"

namespace VREX {

namespace {

constexpr unsigned int kJpegWriteHeaderSize = sizeof(GEOMETRIC_INFO_T);
constexpr int kDefaultQuality = 75;
constexpr unsigned int kDefaultThumbnailHeight = 60;
constexpr unsigned int kMaxJpegSide = JPEG_MAX_DIMENSION;
constexpr std::size_t kMaxSegmentPayload = 65533;  // a 16-bit length that counts itself
constexpr char kExifPrefix[6] = {'E', 'x', 'i', 'f', 0, 0};
constexpr unsigned int kJpegPrecompressedSlack = 524288;
constexpr unsigned int kMinimumMemory = 4096;
const char kWritePrefix[] = "ULONG VREX::CJPEGfileFormat::WriteFileCommon(const VREX::CImageBuffer &): ";

// A part's bytes: the value's own bytes when it holds them in one piece, else a joined copy.
struct PartBytes {
    // Points into the value or into owned, so a PartBytes read by reference must not outlive the
    // value it was read from.
    const unsigned char* data = nullptr;
    unsigned int size = 0;
    bool present = false;
    std::unique_ptr<char[]> owned;

    bool Read(const CResourceValue* value) {
        char* bytes = nullptr;
        unsigned int length = 0;
        unsigned int revision = 0;
        if (value == nullptr ||
            value->GetTransparent(&bytes, length, revision, CResourceValue::COPY_TYPE_REFERENCE) != ERR_OK) {
            return false;
        }
        // No pointer although the value has bytes means that they do not lie in one piece, so a
        // joined copy is fetched and owned frees it later. An empty value passes through as
        // present with size 0.
        if (bytes == nullptr && value->GetSize() != 0) {
            if (value->GetTransparent(&bytes, length, revision, CResourceValue::COPY_TYPE_COPY) != ERR_OK) {
                return false;
            }
            owned.reset(bytes);
        }
        data = reinterpret_cast<const unsigned char*>(bytes);
        size = length;
        present = true;
        return true;
    }

    GEOMETRIC_INFO_T Header() const {
        // A part shorter than the header yields all zeros, which the caller's check on the pixel
        // size refuses. Copying also avoids reading the struct through a pointer that may not be
        // aligned for it.
        GEOMETRIC_INFO_T header{};
        if (size >= kJpegWriteHeaderSize) {
            std::memcpy(&header, data, kJpegWriteHeaderSize);
        }
        return header;
    }
};

bool ReadPart(const CImageBuffer& buffer, CImageBuffer::PART_TYPE_T type, PartBytes& out) {
    CResourceValue* value = nullptr;
    return buffer.GetPartValue(type, &value) == ERR_OK && out.Read(value);
}

// The decompression object of the first visible coefficient part of that type. Only parts this
// reader made (freed by FreeCinfo) are taken: their bytes are the address of one of our objects.
jpeg::Decoder* KeptCoefficients(const CImageBuffer& buffer, CImageBuffer::PART_TYPE_T type) {
    for (const CImageBuffer::PART_T* part = buffer.GetPartByIndex(0, nullptr); part != nullptr; part = part->next) {
        // The first visible part of the type decides: if it fails the checks below the answer is
        // null, and later parts of that type are not tried.
        if (part->type != type || part->visible == 0) {
            continue;
        }
        char* bytes = nullptr;
        unsigned int length = 0;
        unsigned int revision = 0;
        // The free function marks the part's origin and is compared before the bytes are taken as
        // a pointer; another part could hold arbitrary data of the same length.
        if (part->freeFunc != &CJPEGfileFormat::FreeCinfo || part->value == nullptr ||
            part->value->GetTransparent(&bytes, length, revision, CResourceValue::COPY_TYPE_REFERENCE) != ERR_OK ||
            bytes == nullptr || length != CJPEGfileFormat::kCoefficientPartSize) {
            return nullptr;
        }
        jpeg::Decoder* decoder = nullptr;
        std::memcpy(&decoder, bytes, sizeof(decoder));  // the value holds the object's address
        // The part keeps ownership, so the pointer is good only while the buffer holds that part.
        return decoder;
    }
    return nullptr;
}

bool IsStartOfFrame(unsigned char marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// What a PART_PRECOMPRESSED_IMAGE must hold behind its geometric header: the marker segments and
// scans of a 3-component JPEG of the header's size from its first table or frame header on,
// without SOI, JFIF APP0 and EOI (the writer supplies those around it). Segments are walked up to
// the first scan; a frame header of another size or component count is refused.
bool ValidPrecompressed(const unsigned char* p, std::size_t n, unsigned int width, unsigned int height) {
    std::size_t pos = 0;
    bool frame = false;
    while (pos + 4 <= n && p[pos] == 0xFF) {
        const unsigned char marker = p[pos + 1];
        // Refused here are the markers the writer supplies itself and those that carry no length
        // field, such as restart markers, for which the length read below would be meaningless.
        if (marker == 0xD8 || marker == 0xD9 || marker == 0xE0 || marker == 0x01 || marker == 0x00 || marker == 0xFF ||
            (marker >= 0xD0 && marker <= 0xD7)) {
            return false;
        }
        // The length counts its own two bytes but not the marker, hence the minimum of 2. The
        // limit is written as a subtraction, which cannot go below zero because the loop
        // guarantees pos + 4 <= n.
        const std::size_t length = (std::size_t{p[pos + 2]} << 8) | p[pos + 3];
        if (length < 2 || length > n - pos - 2) {
            return false;
        }
        if (IsStartOfFrame(marker)) {
            // A length of 8 just reaches the component count at pos + 9: two length bytes, one for
            // precision, two each for height and width, one for the count. A second frame header
            // is refused.
            if (frame || length < 8) {
                return false;
            }
            const unsigned int h = (unsigned{p[pos + 5]} << 8) | p[pos + 6];
            const unsigned int w = (unsigned{p[pos + 7]} << 8) | p[pos + 8];
            if (h != height || w != width || p[pos + 9] != 3) {
                return false;
            }
            frame = true;
        }
        if (marker == 0xDA) {
            // The scan data itself is not walked. The frame header must have come first, and the
            // bytes must not close with an end marker, because jpeg_finish_compress writes one.
            return frame && !(p[n - 2] == 0xFF && p[n - 1] == 0xD9);
        }
        pos += 2 + length;
    }
    return false;
}

// Everything one libjpeg compression needs, as plain data.
struct CompressPlan {
    // InitPlan ties cinfo.err to the error manager beside it, so a plan must not be copied or
    // moved once set up.
    jpeg_compress_struct cinfo;
    jpeg::ErrorManager errors;
    // destination: a file, or a growing memory array
    std::FILE* file;
    unsigned char** array;
    unsigned int capacity;
    unsigned int offset;
    unsigned int* written;
    // the image: coefficients to copy, precompressed bytes to pass through, or pixels to encode
    jpeg_decompress_struct* coefficients;
    jpeg_error_mgr* coefficientErrors;  // the object's own manager, put back afterwards
    const unsigned char* precompressed;
    std::size_t precompressedSize;
    const unsigned char* pixels;  // 3-byte YCbCr rows
    unsigned int width;
    unsigned int height;
    int quality;
    // segments behind the file header
    const unsigned char* exif;  // APP1 payload, or null
    std::size_t exifSize;
    const unsigned char* fff;  // embedded in "VREX" chunks, or null
    std::size_t fffSize;
    // the library's warnings while writing (0 normally)
    unsigned int warnings;
};

void InitPlan(CompressPlan& plan) {
    // Null pointers mark the sources and segments that are not used, and a zeroed cinfo can be
    // destroyed even if creating it fails. The error manager must be set after the clearing and
    // before jpeg_create_compress, which keeps it.
    std::memset(&plan, 0, sizeof(plan));
    plan.cinfo.err = jpeg::InitErrorManager(plan.errors);
}

}  // namespace

struct CJPEGfileFormat::WriteSteps {
    // Writes one JPEG by the plan; 0 or ERR_CANT_WRITE_FILE. The library's warnings are counted in
    // plan->warnings.
    static unsigned int Compress(CompressPlan* plan) {
        j_compress_ptr c = &plan->cinfo;
        plan->errors.status = 0;
        if (plan->coefficients != nullptr) {
            plan->coefficientErrors = plan->coefficients->err;
        }
        // A library error comes back here with a nonzero value. The handler uses only c, unchanged
        // since setjmp, and memory behind plan; a local altered after setjmp could have an
        // indeterminate value.
        if (setjmp(plan->errors.jump) != 0) {
            jpeg_destroy_compress(c);
            if (plan->coefficients != nullptr) {
                plan->coefficients->err = plan->coefficientErrors;
            }
            return ERR_CANT_WRITE_FILE;
        }
        jpeg_create_compress(c);
        if (plan->file != nullptr) {
            vrex_jpeg_stdio_dest(c, plan->file);
        } else {
            vrex_jpeg_memory_dest(c, plan->array, plan->capacity, plan->offset, plan->written);
        }
        if (plan->coefficients != nullptr) {
            // The decoder gets this plan's manager for the time being, so an error while it reads
            // its coefficients also lands in the handler above, and its warnings join the count.
            plan->coefficients->err = &plan->errors.pub;
            jvirt_barray_ptr* arrays = jpeg_read_coefficients(plan->coefficients);
            if (arrays == nullptr) {
                ERREXIT(c, JERR_CANT_SUSPEND);
            }
            // Size, sampling and quantisation tables come from the decoder, not from the plan. The
            // coefficient blocks are written by jpeg_finish_compress, so segments can still be
            // added after jpeg_write_coefficients.
            jpeg_copy_critical_parameters(plan->coefficients, c);
            jpeg_write_coefficients(c, arrays);
        } else {
            c->image_width = plan->width;
            c->image_height = plan->height;
            c->input_components = 3;
            c->in_color_space = JCS_YCbCr;
            // The defaults depend on in_color_space and include a quality, so they are set after
            // the one and before jpeg_set_quality. YCbCr input matches the default colour space of
            // the file, and no colour conversion takes place.
            jpeg_set_defaults(c);
            jpeg_set_quality(c, plan->quality, TRUE);
            // The library holds its tables and frame header back until the first scanline. The
            // segments below therefore follow the file header directly, and a precompressed image,
            // for which no scanline is written, brings its own tables and frame header.
            jpeg_start_compress(c, plan->precompressed == nullptr ? TRUE : FALSE);
        }
        if (plan->exif != nullptr) {
            jpeg_write_m_header(c, JPEG_APP0 + 1, static_cast<unsigned int>(plan->exifSize));
            jpeg::PutBytes(c, plan->exif, plan->exifSize);
        }
        if (plan->fff != nullptr) {
            // The count rounds up: two and a half chunks of data make three, numbered 0 to 2 with
            // last = 2, while exactly two make 0 and 1, also with last = 2.
            const std::size_t chunks = (plan->fffSize + kChunkDataSize - 1) / kChunkDataSize;
            // The size in whole chunks: the last chunk's index, or the chunk count when the size
            // is a multiple of the chunk size (the reader takes either).
            const auto last = static_cast<unsigned char>(plan->fffSize / kChunkDataSize);
            for (std::size_t i = 0; i < chunks; ++i) {
                const std::size_t start = i * kChunkDataSize;
                const std::size_t length = std::min<std::size_t>(kChunkDataSize, plan->fffSize - start);
                const unsigned char head[8] = {'V', 'R', 'E', 'X', 0, kChunkVersion, static_cast<unsigned char>(i), last};
                jpeg_write_m_header(c, JPEG_APP0 + 1, static_cast<unsigned int>(sizeof(head) + length));
                jpeg::PutBytes(c, head, sizeof(head));
                jpeg::PutBytes(c, plan->fff + start, length);
            }
        }
        if (plan->precompressed != nullptr) {
            jpeg::PutBytes(c, plan->precompressed, plan->precompressedSize);
            // No scanline went through the library, and jpeg_finish_compress would fail for too
            // few of them; moving the counter to the end lets it finish and write the end marker.
            c->next_scanline = c->image_height;
        } else if (plan->coefficients == nullptr) {
            const std::size_t stride = std::size_t{plan->width} * 3;
            while (c->next_scanline < c->image_height) {
                auto row = const_cast<JSAMPROW>(plan->pixels + c->next_scanline * stride);
                jpeg_write_scanlines(c, &row, 1);
            }
        }
        jpeg_finish_compress(c);
        plan->warnings = static_cast<unsigned int>(c->err->num_warnings);
        jpeg_destroy_compress(c);
        if (plan->coefficients != nullptr) {
            // The plan is a local of the caller, so a decoder left with its manager would point to
            // dead memory the next time it is used.
            plan->coefficients->err = plan->coefficientErrors;
        }
        return ERR_OK;
    }
};

// What one write uses and makes.
struct CJPEGfileFormat::WriteJob {
    bool exifPart = false;
    PartBytes main;
    PartBytes precompressed;
    // Both decoders belong to parts of the buffer, and main and precompressed may point into it,
    // so the buffer must outlive the job.
    jpeg::Decoder* coefficients = nullptr;
    jpeg::Decoder* thumbnailCoefficients = nullptr;
    unsigned int width = 0;
    unsigned int height = 0;
    int quality = kDefaultQuality;
    unsigned int thumbnailHeight = kDefaultThumbnailHeight;
    std::string software;
    std::unique_ptr<char[]> fff;  // the buffer as FFF; null in file mode 13
    unsigned int fffSize = 0;
    std::vector<unsigned char> exif;  // the EXIF APP1 payload
    // destination
    std::FILE* file = nullptr;
    unsigned char** array = nullptr;
    unsigned int capacity = 0;
    unsigned int offset = 0;
    unsigned int* written = nullptr;

    bool HasImage() const { return main.present || precompressed.present || coefficients != nullptr; }
};

// --- preparing -----------------------------------------------------------------------------------

unsigned int CJPEGfileFormat::WriteFileCommon(const CImageBuffer& buffer, WriteJob& job) {
    const CText version = CImageBuffer::GetVersionString();
    job.software = version.AsChar() != nullptr ? version.AsChar() : "";

    PartBytes exif;
    job.exifPart = ReadPart(buffer, CImageBuffer::PART_EXIF, exif);
    if (job.exifPart) {
        if (exif.size != sizeof(mExif)) {
            SysLogExt::PrintF(2, "%sEXIF record of %u bytes refused", kWritePrefix, exif.size);
            return ERR_BAD_DATA;
        }
        std::memcpy(&mExif, exif.data, sizeof(mExif));
    } else {
        // Clearing matters because mExif is a member: EmitEXIFTag would otherwise use the record
        // of an earlier call.
        std::memset(&mExif, 0, sizeof(mExif));
        std::strcpy(mExif.model, "VREX");
    }

    // The buffer as FFF, embedded later, before the image sources are looked at: its failure is
    // the write's, whatever the images hold.
    const FILEFORMAT_T mode = buffer.GetFileMode();
    if (mode != FILEFORMAT_JPEG_NO_IR) {
        char* fff = nullptr;
        const unsigned int status = CFFFfileFormat().WriteFile(buffer, &fff, job.fffSize);
        if (status != ERR_OK) {
            return status;
        }
        job.fff.reset(fff);
    }

    // A part with no more than a header counts as no image and is dropped without an error,
    // whereas one with pixels must match its header exactly.
    if (ReadPart(buffer, CImageBuffer::PART_VISUAL_IMAGE, job.main) && job.main.size > kJpegWriteHeaderSize) {
        const GEOMETRIC_INFO_T header = job.main.Header();
        // Computed in 64 bits because 40000 x 40000 pixels already need 4.8 billion bytes, more
        // than 32 bits hold. A 320 x 240 picture must have 230400 bytes behind the header.
        const std::uint64_t expected = kJpegWriteHeaderSize + std::uint64_t{header.imageWidth} * header.imageHeight * 3;
        if (header.pixelSize != 3 || header.imageWidth == 0 || header.imageHeight == 0 || expected != job.main.size) {
            return ERR_BAD_DATA;
        }
    } else {
        job.main = PartBytes();
    }
    if (mode != FILEFORMAT_JPEG_VISUAL_PREVIEW && ReadPart(buffer, CImageBuffer::PART_PRECOMPRESSED_IMAGE, job.precompressed)) {
        const GEOMETRIC_INFO_T header = job.precompressed.Header();
        if (job.precompressed.size <= kJpegWriteHeaderSize || header.pixelSize != 3 ||
            !ValidPrecompressed(job.precompressed.data + kJpegWriteHeaderSize, job.precompressed.size - kJpegWriteHeaderSize,
                                header.imageWidth, header.imageHeight)) {
            return ERR_BAD_DATA;
        }
    }
    job.coefficients = KeptCoefficients(buffer, CImageBuffer::PART_JPEG_COEFFICIENTS);
    job.thumbnailCoefficients = KeptCoefficients(buffer, CImageBuffer::PART_THUMBNAIL_COEFFICIENTS);
    if (!job.HasImage()) {
        return ERR_OK;  // the caller decides: an update only patches, anything else fails
    }
    // Coefficients come before precompressed data and that before pixels; CreateJPEG picks in the
    // same order. The two must agree, or the dimensions handed to the EXIF block would belong to
    // another image.
    if (job.coefficients != nullptr) {
        job.width = job.coefficients->cinfo.image_width;
        job.height = job.coefficients->cinfo.image_height;
    } else {
        const GEOMETRIC_INFO_T header = job.precompressed.present ? job.precompressed.Header() : job.main.Header();
        job.width = header.imageWidth;
        job.height = header.imageHeight;
    }
    if (job.width == 0 || job.height == 0) {
        return ERR_BAD_DATA;
    }

    CResourceValue* value = nullptr;
    if (buffer.GetPartValue(CImageBuffer::PART_JPEG_QUALITY, &value) == ERR_OK && value != nullptr) {
        job.quality = value->GetInt();
        // Only values above 100 fall back to the default; zero and negative ones pass on to
        // libjpeg, which treats them as 1.
        if (job.quality > 100) {
            job.quality = kDefaultQuality;
        }
    }
    CImageBuffer::PIXEL_PROPERTIES_T thumbnail;
    buffer.GetDesiredPixelProperties(CImageBuffer::PART_THUMBNAIL, thumbnail);
    // The rectangle's edges are inclusive: top 0 and bottom 59 make 60 rows. An inverted rectangle
    // keeps the default. The cap lies one above the largest JPEG side, so an excessive height
    // survives the cast and is refused when CreateThumbnail scales pixels, instead of being shrunk
    // unnoticed.
    if (thumbnail.rect.bottom >= thumbnail.rect.top && thumbnail.rect.right >= thumbnail.rect.left) {
        job.thumbnailHeight = static_cast<unsigned int>(
            std::min<long>(static_cast<long>(thumbnail.rect.bottom) + 1 - thumbnail.rect.top, kMaxJpegSide + 1));
    }
    return ERR_OK;
}

// --- writing -------------------------------------------------------------------------------------

unsigned int CJPEGfileFormat::CreateThumbnail(const unsigned char* mainPixels, unsigned int thumbnailHeight,
                                              unsigned int imageHeight, unsigned int imageWidth,
                                              jpeg::Decoder* thumbnailCoefficients) {
    // An earlier result goes first, so a return without a thumbnail leaves none behind. Kept
    // coefficients take precedence over scaling the main pixels.
    mThumbnail.reset();
    mThumbnailSize = 0;
    CompressPlan plan;
    InitPlan(plan);
    std::vector<unsigned char> pixels;
    if (thumbnailCoefficients != nullptr) {
        plan.coefficients = &thumbnailCoefficients->cinfo;
        plan.capacity = kMinimumMemory;
    } else if (mainPixels != nullptr) {
        // Nearest neighbour in 1/1024 steps: pixel (i, j) is source (i x 1024 / c, j x 1024 / c).
        const std::uint64_t W = imageWidth;
        const std::uint64_t H = imageHeight;
        const std::uint64_t h = thumbnailHeight;
        if (W == 0 || H == 0) {
            return ERR_OUT_OF_RANGE;
        }
        // The width follows the picture's proportions: 60 rows of a 320 x 240 picture give 80
        // columns. Very narrow pictures would round down to 0 and get 1.
        const std::uint64_t w = std::max<std::uint64_t>(1, h * W / H);
        if (h == 0 || h > kMaxJpegSide || w > kMaxJpegSide) {
            return ERR_OUT_OF_RANGE;
        }
        // The scale in 1/1024, rounded up, so it is at least 1 for h >= 1 and the divisions below
        // cannot be by zero. For 60 rows out of 240 it is 256, and output row 3 reads source row
        // 12.
        const std::uint64_t c = (h * 1024 + H - 1) / H;
        try {
            pixels.resize(w * h * 3);
        } catch (const std::bad_alloc&) {
            return ERR_OUT_OF_MEMORY;
        }
        const unsigned char* source = mainPixels;
        unsigned char* out = pixels.data();
        for (std::uint64_t i = 0; i < h; ++i) {
            const std::uint64_t row = std::min(i * 1024 / c, H - 1);
            for (std::uint64_t j = 0; j < w; ++j, out += 3) {
                const std::uint64_t column = std::min(j * 1024 / c, W - 1);
                std::memcpy(out, source + (row * W + column) * 3, 3);
            }
        }
        plan.pixels = pixels.data();
        plan.width = static_cast<unsigned int>(w);
        plan.height = static_cast<unsigned int>(h);
        plan.quality = kDefaultQuality;
        plan.capacity = static_cast<unsigned int>(std::max<std::uint64_t>(w * h * 3, kMinimumMemory));
    } else {
        return ERR_OK;  // nothing to make a thumbnail of
    }
    unsigned char* array = new (std::nothrow) unsigned char[plan.capacity];
    if (array == nullptr) {
        return ERR_OUT_OF_MEMORY;
    }
    unsigned int written = 0;
    plan.array = &array;
    plan.written = &written;
    const unsigned int status = WriteSteps::Compress(&plan);
    mThumbnail.reset(array);  // the destination may have replaced the array
    if (status != ERR_OK) {
        // mThumbnail took the array before the status was checked, so it is freed on failure as
        // well. A library error is reported as ERR_OUT_OF_RANGE.
        mThumbnail.reset();
        return ERR_OUT_OF_RANGE;
    }
    mThumbnailSize = written;
    return ERR_OK;
}

unsigned int CJPEGfileFormat::EmitEXIFTag(WriteJob& job) {
    // The thumbnail goes into this block only; it is freed whatever the outcome.
    const std::unique_ptr<unsigned char[]> thumbnail = std::move(mThumbnail);
    const unsigned int thumbnailSize = std::exchange(mThumbnailSize, 0u);
    jpeg::ExifImage image{&mExif, job.software, job.width, job.height, thumbnail.get(), thumbnailSize};
    std::size_t size = jpeg::ExifBlockSize(image);
    // The prefix takes 6 of the 65533 payload bytes, which leaves 65527 for the block. A thumbnail
    // that pushes it over is left out, the size is computed anew and the write goes on.
    if (sizeof(kExifPrefix) + size > kMaxSegmentPayload && image.thumbnail != nullptr) {
        SysLogExt::PrintF(2, "%sEXIF block of %zu bytes written without its thumbnail", kWritePrefix, size);
        image.thumbnail = nullptr;
        image.thumbnailLength = 0;
        size = jpeg::ExifBlockSize(image);
    }
    if (sizeof(kExifPrefix) + size > kMaxSegmentPayload) {
        SysLogExt::PrintF(2, "%sEXIF block of %zu bytes does not fit a segment", kWritePrefix, size);
        return ERR_OUT_OF_RANGE;
    }
    try {
        job.exif.assign(kExifPrefix, kExifPrefix + sizeof(kExifPrefix));
        job.exif.reserve(sizeof(kExifPrefix) + size);
        jpeg::BuildExifBlock(image, job.exif);
    } catch (const std::bad_alloc&) {
        return ERR_OUT_OF_MEMORY;
    }
    return ERR_OK;
}

unsigned int CJPEGfileFormat::EmitAppTag(WriteJob& job) {
    // Checks only; the chunks are written by Compress. An FFF result without bytes fails here, as
    // it would otherwise give a file with no chunks at all.
    return job.fff && job.fffSize != 0 ? ERR_OK : ERR_BAD_DATA;
}

unsigned int CJPEGfileFormat::CreateJPEG(WriteJob& job) {
    // The thumbnail's source size comes from the main part itself, because job.width and
    // job.height may describe coefficients or precompressed data of another size. Without a main
    // part the zeros go unused.
    const GEOMETRIC_INFO_T main = job.main.present ? job.main.Header() : GEOMETRIC_INFO_T{};
    unsigned int status = CreateThumbnail(job.main.present ? job.main.data + kJpegWriteHeaderSize : nullptr,
                                          job.thumbnailHeight, main.imageHeight, main.imageWidth,
                                          job.thumbnailCoefficients);
    if (status == ERR_OK) {
        status = EmitEXIFTag(job);
    }
    if (status == ERR_OK && job.fff) {
        status = EmitAppTag(job);
    }
    if (status != ERR_OK) {
        return status;
    }
    CompressPlan plan;
    InitPlan(plan);
    plan.file = job.file;
    plan.array = job.array;
    plan.capacity = job.capacity;
    plan.offset = job.offset;
    plan.written = job.written;
    if (job.coefficients != nullptr) {
        plan.coefficients = &job.coefficients->cinfo;
    } else if (job.precompressed.present) {
        plan.precompressed = job.precompressed.data + kJpegWriteHeaderSize;
        plan.precompressedSize = job.precompressed.size - kJpegWriteHeaderSize;
    } else {
        plan.pixels = job.main.data + kJpegWriteHeaderSize;
    }
    plan.width = job.width;
    plan.height = job.height;
    plan.quality = job.quality;
    plan.exif = job.exif.data();
    plan.exifSize = job.exif.size();
    if (job.fff) {
        plan.fff = reinterpret_cast<const unsigned char*>(job.fff.get());
        plan.fffSize = job.fffSize;
    }
    status = WriteSteps::Compress(&plan);
    job.fff.reset();
    // The callers compare the result with ERR_OK, so even one warning makes them drop the output.
    return status == ERR_OK ? plan.warnings : status;  // the library's warning count, 0 normally
}

unsigned int CJPEGfileFormat::WriteFile(const CImageBuffer& buffer, const CText& path, OVERWRITE_T overwrite) {
    const OVERWRITE_T mode = overwrite > OVERWRITE_REPLACE ? OVERWRITE_UPDATE : overwrite;
    // The target is opened first, so that its failure is the write's result. An update opens the
    // existing file for reading and writing: a buffer without an image patches its ids in place,
    // one with an image replaces it whole (through a pending file, opened once the image is known).
    struct FileCloser {
        void operator()(std::FILE* file) const noexcept { std::fclose(file); }
    };
    std::unique_ptr<std::FILE, FileCloser> existing;
    CWriteTarget target;
    if (mode == OVERWRITE_UPDATE) {
        // This mode opens only a file that exists and does not truncate it, so its content is
        // intact if the preparation fails.
        existing.reset(std::fopen(path.AsChar() != nullptr ? path.AsChar() : "", "r+b"));
        if (!existing) {
            return ERR_CANT_OPEN_FILE_FOR_WRITING;
        }
    } else if (const unsigned int status = target.Open(path, mode); status != ERR_OK) {
        return status;
    }
    // A failure from here on leaves the target as it was (the target discards what it made).
    WriteJob job;
    unsigned int status = WriteFileCommon(buffer, job);
    if (status != ERR_OK) {
        return status;
    }
    if (!job.HasImage()) {
        if (mode != OVERWRITE_UPDATE || !job.exifPart) {
            return ERR_BAD_DATA;
        }
        // An update without an image rewrites the ids of the existing file in place.
        status = PatchEXIFData(existing.get());
        // Closed by hand because buffered bytes may fail to reach the file only at this point, and
        // the deleter would ignore that. An earlier error is kept.
        if (std::fclose(existing.release()) != 0 && status == ERR_OK) {
            status = ERR_CANT_WRITE_FILE;
        }
        return status;
    }
    if (existing) {
        existing.reset();
        status = target.Open(path, mode);
        if (status != ERR_OK) {
            return status;
        }
    }
    job.file = target.File();
    status = CreateJPEG(job);
    if (status != ERR_OK) {
        target.Discard();
        return status;
    }
    return target.Commit();
}

unsigned int CJPEGfileFormat::WriteFile(const CImageBuffer& buffer, char** data, unsigned int& size) {
    return WriteToMemory(buffer, data, size, 0);
}

unsigned int CJPEGfileFormat::WriteFile(const CImageBuffer& buffer, char** data, unsigned int& size,
                                        unsigned int offset) {
    return WriteToMemory(buffer, data, size, offset);
}

unsigned int CJPEGfileFormat::WriteToMemory(const CImageBuffer& buffer, char** data, unsigned int& size,
                                            unsigned int offset) {
    if (data == nullptr) {
        return ERR_BAD_POINTER;
    }
    if (*data != nullptr && size < offset) {
        return ERR_BAD_PARAMETER;
    }
    WriteJob job;
    unsigned int status = WriteFileCommon(buffer, job);
    if (status != ERR_OK) {
        return status;
    }
    if (!job.HasImage()) {
        return ERR_BAD_DATA;
    }
    const bool ours = *data == nullptr;
    unsigned int capacity = size - offset;
    unsigned char* array = reinterpret_cast<unsigned char*>(*data);
    if (ours) {
        // Without precompressed data a tenth of the raw size is assumed: 640 x 480 pixels give
        // 92160 bytes, while the 3000 of a 100 x 100 picture are raised to 4096.
        const std::uint64_t guess = job.precompressed.present
                                        ? std::uint64_t{job.precompressed.size} + kJpegPrecompressedSlack
                                        : std::uint64_t{job.width} * job.height * 3 / 10;
        capacity = static_cast<unsigned int>(
            std::clamp<std::uint64_t>(guess, kMinimumMemory, std::numeric_limits<unsigned int>::max() / 2 - offset));
        // The leading offset bytes are reserved on top of the capacity, and the sum is formed in
        // 64 bits so that it cannot wrap.
        array = new (std::nothrow) unsigned char[std::uint64_t{offset} + capacity];
        if (array == nullptr) {
            return ERR_OUT_OF_MEMORY;
        }
    }
    unsigned int written = offset;
    // The address of the local pointer is passed, so array may differ after CreateJPEG; *data is
    // therefore set on both ways out.
    job.array = &array;
    job.capacity = capacity;
    job.offset = offset;
    job.written = &written;
    status = CreateJPEG(job);
    if (status != ERR_OK) {
        // An array made here is freed and *data becomes null; with one from the caller, the
        // current array is handed back. size keeps its old value.
        if (ours) {
            delete[] array;
            array = nullptr;
        }
        *data = reinterpret_cast<char*>(array);
        return status;
    }
    *data = reinterpret_cast<char*>(array);
    size = written;
    return ERR_OK;
}

// --- the in-place patch ----------------------------------------------------------------------------

unsigned int CJPEGfileFormat::PatchEXIFData(std::FILE* file) {
    if (file == nullptr) {
        return ERR_BAD_POINTER;
    }
    struct Target {
        std::uint64_t offset;
        const char* id;  // the new id, or null for the stitch-last flag
    };
    Target targets[4];
    unsigned int count = 0;
    const std::pair<const char*, std::uint64_t> ids[] = {{mExif.imageUniqueId, mExif.imageUniqueIdOffset},
                                                         {mExif.groupId, mExif.groupIdOffset},
                                                         {mExif.siteId, mExif.siteIdOffset}};
    for (const auto& [id, offset] : ids) {
        // An offset of 0 means that there is no place in the file to patch. Such an id, or a new
        // one that CheckIDString rejects, is skipped without an error.
        if (offset != 0 && CheckIDString(id) == ERR_OK) {
            targets[count++] = Target{offset, id};
        }
    }
    if (mExif.stitchLastOffset != 0) {
        targets[count++] = Target{mExif.stitchLastOffset, nullptr};
    }
    auto seek = [file](std::uint64_t offset) {
        return offset <= static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) &&
               ::fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
    };
    // Every target is read and verified before anything is written.
    for (unsigned int i = 0; i < count; ++i) {
        char found[33];
        const std::size_t length = targets[i].id != nullptr ? 33 : 4;
        if (!seek(targets[i].offset)) {
            return ERR_NOT_FOUND;
        }
        if (std::fread(found, 1, length, file) != length) {
            return ERR_FILE_TRUNCATED;
        }
        bool valid = false;
        if (targets[i].id != nullptr) {
            valid = CheckIDString(found) == ERR_OK;
        } else {
            const auto* b = reinterpret_cast<const unsigned char*>(found);
            // Put together from the lowest byte up, whatever the machine's own byte order: 01 00
            // 00 00 gives 1. The top byte is widened to unsigned first, to keep the shift out of
            // an int's sign bit.
            const std::uint32_t flag = b[0] | (b[1] << 8) | (b[2] << 16) | (std::uint32_t{b[3]} << 24);
            valid = flag == 0 || flag == 1;
        }
        if (!valid) {
            SysLogExt::PrintF(2, "%sNo id or stitch flag at file offset %llu: nothing patched", kWritePrefix,
                              static_cast<unsigned long long>(targets[i].offset));
            return ERR_BAD_DATA;
        }
    }
    // The second pass starts only when all targets have passed the first, so a wrong offset found
    // there leaves the file untouched.
    for (unsigned int i = 0; i < count; ++i) {
        unsigned char bytes[33];
        std::size_t length = 4;
        if (targets[i].id != nullptr) {
            std::memcpy(bytes, targets[i].id, 32);
            bytes[32] = 0;
            length = 33;
        } else {
            const std::uint32_t flag = mExif.stitchLast != 0 ? 1 : 0;
            bytes[0] = static_cast<unsigned char>(flag);
            bytes[1] = bytes[2] = bytes[3] = 0;
        }
        // Seeking again is needed for the position, and because a stream must be repositioned
        // between reading and writing.
        if (!seek(targets[i].offset) || std::fwrite(bytes, 1, length, file) != length) {
            return ERR_CANT_WRITE_FILE;
        }
    }
    if (count != 0 && FSyncFile(file) != 0) {
        return ERR_CANT_WRITE_FILE;
    }
    return ERR_OK;
}

}  // namespace VREX
