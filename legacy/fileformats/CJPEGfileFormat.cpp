// The radiometric JPEG reader: header and APP1 segments, the embedded FFF, the visual image at
// the size asked for, the thumbnail and the JPEG-LS fallback.
//
// libjpeg calls run in the small ReadSteps functions, each of which arms the error manager's
// jump and holds only plain data; the C++ objects of a read live in the callers.

#include "legacy/fileformats/CJPEGfileFormat.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include <sys/stat.h>

#include <charls/charls.h>

#include "legacy/fileformats/CFFFfileFormat.h"
#include "legacy/fileformats/CImageBuffer.h"
#include "legacy/fileformats/JpegDataManagers.h"
#include "legacy/fileformats/JpegLsSource.h"
#include "legacy/fileformats/detail/JpegLib.h"
#include "legacy/fileformats/detail/JpegResample.h"
#include "legacy/fileformats/detail/ReadBudget.h"
#include "legacy/platform/ColorSpace.h"
#include "legacy/platform/ErrList.h"
#include "legacy/platform/GeometricInfo.h"
#include "legacy/platform/ImageGeometry.h"
#include "legacy/platform/SysLog.h"
#include "legacy/resourcetree/CResourceValue.h"

namespace VREX {

// One "VREX" chunk: the whole segment payload, whose FFF bytes start at offset 8.
struct CJPEGfileFormat::Chunk {
    // Null for a chunk left in the caller's memory. Otherwise payload points into this array, and
    // stays valid when the Chunk is moved because the array itself does not move.
    std::unique_ptr<unsigned char[]> owned;  // the payload's copy, unless it lies in the read's memory
    const unsigned char* payload;            // the APP1 payload: identifier, version, indices, FFF bytes
    unsigned int length;  // FFF bytes
};

namespace {

constexpr unsigned int kJpegHeaderSize = sizeof(GEOMETRIC_INFO_T);
constexpr unsigned int kExifRevision = 102;
constexpr unsigned int kPixelRevision = 90;
constexpr unsigned int kRescaleRevision = 100;
constexpr unsigned int kMaxSide = 0xFFFF;
// Zero luma with both chroma values at their neutral 128; three zeros would show as green in
// YCbCr.
constexpr unsigned char kBlackYCbCr[3] = {0, 128, 128};
constexpr unsigned char kBlackRgb[3] = {0, 0, 0};
// libjpeg does not know this start-of-frame marker and reports it as an unknown marker; ReadCommon
// takes that report as the sign of a JPEG-LS file.
constexpr int kJpegLsStartOfFrame = 0xF7;
const char kJpegReadPrefix[] = "ULONG VREX::CJPEGfileFormat::ReadFileCommon(VREX::CImageBuffer &): ";

// The geometric header the readers put in front of the pixels they deliver.
GEOMETRIC_INFO_T PictureHeader(unsigned int pixelSize, unsigned int width, unsigned int height) {
    GEOMETRIC_INFO_T header{};
    header.pixelSize = static_cast<std::uint16_t>(pixelSize);
    header.imageWidth = static_cast<std::uint16_t>(width);
    header.imageHeight = static_cast<std::uint16_t>(height);
    // The last valid coordinates are inclusive: a 640 x 480 picture gets 639 and 479. A side of 0
    // would wrap to 65535 here, so the sides have to be checked before the call, as NewPicture
    // does.
    header.lastValidX = static_cast<std::uint16_t>(width - 1);
    header.lastValidY = static_cast<std::uint16_t>(height - 1);
    return header;
}

// A new picture record (header and width x height x pixelSize bytes) after checking its size
// against the header's 16-bit fields and 32-bit lengths; null when it cannot be had.
std::unique_ptr<unsigned char[]> NewPicture(unsigned int pixelSize, unsigned int width, unsigned int height,
                                            unsigned int& size, unsigned int& status) {
    // Worked out in 64 bits: 65535 x 65535 x 3 is about 12.9 billion, which would wrap to a much
    // smaller number in 32 bits and pass for an acceptable size.
    const std::uint64_t bytes = kJpegHeaderSize + std::uint64_t{width} * height * pixelSize;
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide || pixelSize == 0 ||
        bytes > std::numeric_limits<unsigned int>::max()) {
        status = ERR_OUT_OF_RANGE;
        return nullptr;
    }
    std::unique_ptr<unsigned char[]> picture(new (std::nothrow) unsigned char[bytes]);
    if (!picture) {
        status = ERR_OUT_OF_MEMORY;
        return nullptr;
    }
    const GEOMETRIC_INFO_T header = PictureHeader(pixelSize, width, height);
    std::memcpy(picture.get(), &header, kJpegHeaderSize);
    size = static_cast<unsigned int>(bytes);
    status = ERR_OK;
    return picture;
}

// Charges the read's budget with one JPEG decode: the DCT coefficients of the whole image (what
// keeping them holds, and a measure of the decoder's work, which visits every block whatever
// the output scale) and the picture it delivers. A header of a few bytes may announce a picture
// of gigabytes; it is refused before anything is allocated. False when over the budget.
bool ChargeJpegDecode(const jpeg_decompress_struct& cinfo, std::uint64_t pictureBytes) {
    std::uint64_t coefficients = 0;
    // The block counts exist once the header has been read. A grey 640 x 480 image has 80 x 60
    // blocks of 64 two-byte coefficients, which makes 614400 bytes.
    for (int ci = 0; ci < cinfo.num_components; ++ci) {
        coefficients += std::uint64_t{cinfo.comp_info[ci].width_in_blocks} * cinfo.comp_info[ci].height_in_blocks *
                        DCTSIZE2 * sizeof(JCOEF);
    }
    return fff::ReadBudget::ChargeDecode(coefficients + pictureBytes);
}

// The size a picture part is to be delivered at: the file's own when the rect is empty, or when
// it may not enlarge and is at least as large in both directions; otherwise the rect's.
void TargetSize(const CImageBuffer::PIXEL_PROPERTIES_T& properties, unsigned int width, unsigned int height,
                unsigned int& tw, unsigned int& th) {
    const CVrexRect& rect = properties.rect;
    // The edges of a rect are inclusive, so 0 to 639 is 640 wide, and a right edge just below the
    // left one gives 0, an empty rect.
    const long rw = static_cast<long>(rect.right) + 1 - rect.left;
    const long rh = static_cast<long>(rect.bottom) + 1 - rect.top;
    // For a 640 x 480 file without upscale, a rect of 800 x 600 delivers 640 x 480. A rect of 320
    // x 600 has one smaller side and is therefore used as it is, 320 x 600.
    if (rw <= 0 || rh <= 0 || (!properties.upscale && rw >= static_cast<long>(width) && rh >= static_cast<long>(height))) {
        tw = width;
        th = height;
        return;
    }
    // Clamped rather than cut off, so an oversized rect stays too large and NewPicture refuses it.
    tw = static_cast<unsigned int>(std::min<long>(rw, std::numeric_limits<unsigned int>::max()));
    th = static_cast<unsigned int>(std::min<long>(rh, std::numeric_limits<unsigned int>::max()));
}

// Copies bytes from the decompressor's source; a source with no more data raises
// JERR_CANT_SUSPEND.
void ReadBytes(j_decompress_ptr cinfo, unsigned char* out, std::size_t count) {
    jpeg_source_mgr* src = cinfo->src;
    // The bytes wanted may run over the end of the source's buffer, so they are copied piece by
    // piece with a refill in between. ERREXIT does not return; it leaves through the jump armed by
    // the running step.
    while (count > 0) {
        if (src->bytes_in_buffer == 0 && !(*src->fill_input_buffer)(cinfo)) {
            ERREXIT(cinfo, JERR_CANT_SUSPEND);
        }
        const std::size_t step = std::min(count, src->bytes_in_buffer);
        std::memcpy(out, src->next_input_byte, step);
        src->next_input_byte += step;
        src->bytes_in_buffer -= step;
        out += step;
        count -= step;
    }
}

bool IsTiny(std::size_t bytes) {
    // A payload this short cannot hold the five identifier bytes that GetFFFfile reads next.
    return bytes <= 4;
}

}  // namespace

// The frames that run libjpeg. Each arms the object's jump, holds only plain data and returns
// 0 or the status of the error that ended it.
struct CJPEGfileFormat::ReadSteps {
    // Creates the object, installs the APP1 handler (with an owner) and the source, reads the
    // header.
    static unsigned int Header(jpeg::Decoder* d, CJPEGfileFormat* owner, std::FILE* file, const unsigned char* data,
                               unsigned long size) {
        d->errors.status = 0;
        // The second, non-zero return of setjmp is the error path: whichever libjpeg call below
        // fails, control comes back here and the status kept in the error manager is returned.
        // Each step arms the jump anew, because jumping into a function that has already returned
        // is undefined.
        if (setjmp(d->errors.jump) != 0) {
            return d->errors.status;
        }
        jpeg::CreateDecoder(d);
        // GetFFFfile gets back to its reader through client_data. Without an owner, as for a
        // thumbnail, APP1 segments are left to libjpeg's default handler, which skips them, so a
        // thumbnail adds no chunks.
        d->cinfo.client_data = owner;
        if (owner != nullptr) {
            jpeg_set_marker_processor(&d->cinfo, JPEG_APP0 + 1, &CJPEGfileFormat::GetFFFfile);
        }
        // The watch counts the scans' bytes, which pay for the decoding work, when a decode begins; a
        // read that decodes no picture leaves them unread.
        if (file != nullptr) {
            // The position is asked for before the source manager has read ahead, so it is the
            // place where the stream starts.
            jpeg::WatchStream(d->scans, fileno(file), ::ftello(file));
            vrex_jpeg_stdio_src(&d->cinfo, file);
        } else {
            jpeg::WatchStream(d->scans, data, size);
            vrex_jpeg_memory_src(&d->cinfo, data, size);
        }
        // With TRUE a stream of tables without an image is an error. A source that runs dry gives
        // another result than JPEG_HEADER_OK, which is turned into an error as well, so both leave
        // by the same path.
        if (jpeg_read_header(&d->cinfo, TRUE) != JPEG_HEADER_OK) {
            ERREXIT(&d->cinfo, JERR_CANT_SUSPEND);
        }
        return ERR_OK;
    }

    static unsigned int Coefficients(jpeg::Decoder* d) {
        d->errors.status = 0;
        if (setjmp(d->errors.jump) != 0) {
            return d->errors.status;
        }
        // This call takes in the whole image, including the later scans of a progressive one, and
        // returns null only when the source has no more data to give.
        if (jpeg_read_coefficients(&d->cinfo) == nullptr) {
            ERREXIT(&d->cinfo, JERR_CANT_SUSPEND);
        }
        jpeg::RequireEveryComponentScanned(d->cinfo, d->scans);
        return ERR_OK;
    }

    static unsigned int Start(jpeg::Decoder* d, unsigned int denominator, J_COLOR_SPACE space) {
        d->errors.status = 0;
        if (setjmp(d->errors.jump) != 0) {
            return d->errors.status;
        }
        // The scale has to be set before jpeg_start_decompress, which fixes output_width and
        // output_height from it. The library rounds up: 1/8 of 1001 gives 126.
        d->cinfo.scale_num = 1;
        d->cinfo.scale_denom = denominator;
        d->cinfo.out_color_space = space;
        if (!jpeg_start_decompress(&d->cinfo)) {
            ERREXIT(&d->cinfo, JERR_CANT_SUSPEND);
        }
        jpeg::RequireEveryComponentScanned(d->cinfo, d->scans);
        return ERR_OK;
    }

    // Reads every output row into rows; grey output goes through greyRow and is widened to
    // (Y, 128, 128).
    static unsigned int Scanlines(jpeg::Decoder* d, JSAMPROW* rows, JSAMPROW greyRow) {
        d->errors.status = 0;
        if (setjmp(d->errors.jump) != 0) {
            return d->errors.status;
        }
        j_decompress_ptr cinfo = &d->cinfo;
        while (cinfo->output_scanline < cinfo->output_height) {
            // The library advances output_scanline while it delivers a row, so the row's number is
            // taken before the call.
            const JDIMENSION y = cinfo->output_scanline;
            JSAMPROW target = greyRow != nullptr ? greyRow : rows[y];
            if (jpeg_read_scanlines(cinfo, &target, 1) != 1) {
                ERREXIT(cinfo, JERR_CANT_SUSPEND);
            }
            if (greyRow != nullptr) {
                JSAMPROW out = rows[y];
                for (JDIMENSION x = 0; x < cinfo->output_width; ++x, out += 3) {
                    out[0] = greyRow[x];
                    out[1] = 128;
                    out[2] = 128;
                }
            }
        }
        return ERR_OK;
    }

    // Reads the rest of the stream up to its end-of-image marker (a stream of one scan has not read
    // what follows that scan yet); the status of a library error there.
    static unsigned int Finish(jpeg::Decoder* d) {
        // In a scanline decode libjpeg refuses to finish while rows are outstanding, so Scanlines
        // has to come first. After Coefficients there are no rows to wait for.
        d->errors.status = 0;
        if (setjmp(d->errors.jump) != 0) {
            return d->errors.status;
        }
        jpeg_finish_decompress(&d->cinfo);
        return ERR_OK;
    }
};

CJPEGfileFormat::CJPEGfileFormat() = default;
CJPEGfileFormat::~CJPEGfileFormat() = default;

// --- libjpeg callbacks and helpers -------------------------------------------------------------

void CJPEGfileFormat::JpegGlobalErrorExit(jpeg_common_struct* cinfo) {
    (*cinfo->err->output_message)(cinfo);
    // libjpeg requires that this callback does not return. The message code and its first
    // parameter go along with the jump; ReadCommon looks at both to recognise a JPEG-LS stream.
    jpeg::JumpBack(cinfo, cinfo->err->msg_code, cinfo->err->msg_parm.i[0]);
}

int CJPEGfileFormat::jpeg_getc(jpeg_decompress_struct* cinfo) {
    unsigned char byte = 0;
    ReadBytes(cinfo, &byte, 1);
    return byte;
}

void CJPEGfileFormat::jpeg_skipc(jpeg_decompress_struct* cinfo, long count) {
    // An APP1 segment of length 2 has no payload and arrives here with a count of 0, for which the
    // source is left alone.
    if (count > 0) {
        (*cinfo->src->skip_input_data)(cinfo, count);
    }
}

unsigned int CJPEGfileFormat::CheckIDString(const char* text) {
    if (text == nullptr) {
        return ERR_BAD_DATA;
    }
    // A string shorter than 32 characters fails at its terminator, which is not a hexadecimal
    // digit, so the loop does not read past its end.
    for (int i = 0; i < 32; ++i) {
        const char c = text[i];
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) {
            return ERR_BAD_DATA;
        }
    }
    return text[32] == '\0' ? ERR_OK : ERR_BAD_DATA;
}

// Free callback of the two coefficient parts. The part's value is only a reference to the
// decoder's address, so deleting the value would leave the decoder itself behind; it is freed
// here.
void CJPEGfileFormat::FreeCinfo(const CResourceValue* value) {
    char* data = nullptr;
    unsigned int length = 0;
    unsigned int revision = 0;
    if (value == nullptr ||
        value->GetTransparent(&data, length, revision, CResourceValue::COPY_TYPE_REFERENCE) != ERR_OK ||
        data == nullptr || length != kCoefficientPartSize) {
        return;
    }
    // The value holds the address of the object, at the start of its holder.
    jpeg::Decoder* decoder = nullptr;
    std::memcpy(&decoder, data, sizeof(decoder));
    // Code that used the coefficients may have installed an error manager of its own, which need
    // not exist any more. The decoder's own manager is put back before libjpeg is called again.
    decoder->cinfo.err = &decoder->errors.pub;
    // The status is dropped: the decoder is deleted whether or not the stream ended properly.
    ReadSteps::Finish(decoder);
    jpeg::DecoderDeleter()(decoder);
}

int CJPEGfileFormat::GetFFFfile(jpeg_decompress_struct* cinfo) {
    auto* self = static_cast<CJPEGfileFormat*>(cinfo->client_data);
    // The length is big-endian and counts its own two bytes: 00 10 stands for 14 bytes of payload.
    unsigned int length = static_cast<unsigned int>(jpeg_getc(cinfo)) << 8;
    length |= static_cast<unsigned int>(jpeg_getc(cinfo));
    if (length < 2) {
        ERREXIT(cinfo, JERR_BAD_LENGTH);
    }
    const unsigned int payload = length - 2;
    if (IsTiny(payload)) {
        jpeg_skipc(cinfo, payload);
        return TRUE;
    }
    // The offset is taken before the identifier is read, while the source still stands at the
    // start of the payload.
    const std::int64_t position = self->mFromMemory ? 0 : vrex_jpeg_src_file_offset(cinfo);
    // A read from memory has the whole segment in the caller's bytes, which outlive the read.
    const unsigned char* inMemory =
        self->mFromMemory && cinfo->src->bytes_in_buffer >= payload ? cinfo->src->next_input_byte : nullptr;
    unsigned char head[5];
    ReadBytes(cinfo, head, sizeof(head));
    const unsigned int flags = self->mReadFlags;
    // The five bytes compared include the terminating zero, so a longer identifier that merely
    // starts the same way does not match. Segments of other kinds, such as XMP, and kinds the read
    // flags do not ask for are skipped below.
    const bool exif = std::memcmp(head, "Exif\0", 5) == 0 &&
                      (flags & (CImageBuffer::READ_EXIF | CImageBuffer::READ_THUMBNAIL)) != 0;
    const bool vrex = std::memcmp(head, "VREX\0", 5) == 0 &&
                      (flags & (CImageBuffer::READ_FFF_PARTS | CImageBuffer::READ_TAG_LIST)) != 0;
    if (!exif && !vrex) {
        jpeg_skipc(cinfo, static_cast<long>(payload - sizeof(head)));
        return TRUE;
    }
    constexpr unsigned int kChunkHeader = 8;
    if (vrex && inMemory != nullptr) {
        // The chunk is kept in place: no copy of the FFF bytes before they are joined.
        jpeg_skipc(cinfo, static_cast<long>(payload - sizeof(head)));
        // The source already stands behind the segment here, so the handler can return at any
        // point. A payload of 5 to 7 bytes has the identifier but no full chunk header and is
        // passed over without an error.
        if (payload < kChunkHeader) {
            return TRUE;
        }
        // Unlike a chunk that is too short, one of another version ends the whole read, because
        // the error exit jumps out of the header step.
        if (inMemory[5] != kChunkVersion) {
            ERREXIT(cinfo, JMSG_NOMESSAGE);
        }
        if (!self->KeepChunk(Chunk{nullptr, inMemory, payload - kChunkHeader})) {
            ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 1);
        }
        return TRUE;
    }
    // The copy belongs to the reader object, not to a local variable: an error exit in ReadBytes
    // jumps past destructors, and ReadCommon frees the pending segment once the header step is
    // over.
    self->mPendingSegment.reset(new (std::nothrow) unsigned char[payload]);
    unsigned char* copy = self->mPendingSegment.get();
    if (copy == nullptr) {
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    }
    std::memcpy(copy, head, sizeof(head));
    ReadBytes(cinfo, copy + sizeof(head), payload - sizeof(head));
    if (payload < kChunkHeader) {
        self->mPendingSegment.reset();
        return TRUE;
    }
    if (exif) {
        // In an Exif segment the TIFF data follows six bytes, "Exif" and two zeros, and the
        // offsets inside it count from there. An unknown file position is passed as 0.
        self->ParseExifSegment(copy, payload, position < 0 ? 0 : position + 6);
        // A thumbnail offset of 500 in the TIFF data is byte 506 of the payload. The sum is kept
        // in 64 bits, so a huge offset plus length cannot wrap around and pass the comparison with
        // the payload.
        const std::uint64_t thumbStart = 6ull + self->mIfdThumbOffset;
        if ((flags & CImageBuffer::READ_THUMBNAIL) != 0 && self->mIfdThumbOffset != 0 && self->mIfdThumbLength != 0 &&
            thumbStart + self->mIfdThumbLength <= payload) {
            // The whole segment changes hands and only the thumbnail's place in it is noted.
            // Decoding waits until the main image is done, as this handler runs in the middle of
            // libjpeg's header parsing. A later segment with a thumbnail replaces an earlier one.
            self->mThumbSegment = std::move(self->mPendingSegment);
            self->mThumbOffset = static_cast<unsigned int>(thumbStart);
            self->mThumbLength = self->mIfdThumbLength;
        }
        self->mPendingSegment.reset();
        return TRUE;
    }
    // Reached for chunks read from a file, or from memory when the source did not have the whole
    // payload at hand; the rules are those of the in-place branch.
    if (copy[5] != kChunkVersion) {
        ERREXIT(cinfo, JMSG_NOMESSAGE);
    }
    // The chunk (and the copy it owns) is gone before the error exit jumps.
    if (!self->KeepChunk(Chunk{std::move(self->mPendingSegment), copy, payload - kChunkHeader})) {
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 1);
    }
    return TRUE;
}

bool CJPEGfileFormat::KeepChunk(Chunk&& chunk) {
    // The caller runs inside libjpeg's C frames, through which an exception must not pass. It gets
    // false instead and raises a libjpeg error.
    try {
        mChunks.push_back(std::move(chunk));
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// --- the read ------------------------------------------------------------------------------------

void CJPEGfileFormat::ResetReadState(const CImageBuffer& buffer) {
    // The same object can serve several reads, so anything left by an earlier one, a failed one
    // included, is cleared. The read flags are taken from the buffer here, before the header step,
    // because GetFFFfile chooses segments by them.
    mChunks.clear();
    mPendingSegment.reset();
    mThumbSegment.reset();
    mThumbOffset = 0;
    mThumbLength = 0;
    std::memset(&mExif, 0, sizeof(mExif));
    mExif.stitchSeqId = -1;  // no stitch data unless the file says so
    mRadiometric = false;
    mReadFlags = buffer.GetReadFlags();
}

unsigned int CJPEGfileFormat::ReadFile(CImageBuffer& buffer, const CText& path, unsigned int) {
    struct FileCloser {
        void operator()(std::FILE* file) const noexcept { std::fclose(file); }
    };
    // The closer runs on each return, also after ReadCommon has passed the same FILE on to
    // ViewJPEGLS, which therefore leaves it open.
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.AsChar() != nullptr ? path.AsChar() : "", "rb"));
    if (!file) {
        return ERR_CANT_OPEN_FILE_FOR_READING;
    }
    // Has to be set before the header is read: GetFFFfile decides by it whether a chunk may stay
    // in place or needs a copy.
    mFromMemory = false;
    return ReadCommon(buffer, file.get(), nullptr, 0);
}

unsigned int CJPEGfileFormat::ReadFile(CImageBuffer& buffer, const char* data, unsigned int size, unsigned int) {
    if (data == nullptr) {
        return ERR_BAD_POINTER;
    }
    // The chunks will point into data, so the caller's bytes must stay in place until
    // ReadEmbeddedFFF has joined them.
    mFromMemory = true;
    return ReadCommon(buffer, nullptr, reinterpret_cast<const unsigned char*>(data), size);
}

unsigned int CJPEGfileFormat::ReadCommon(CImageBuffer& buffer, std::FILE* file, const unsigned char* data,
                                         unsigned int size) {
    // The work of the read, nested reads of the embedded FFF included, is bounded by its input.
    std::uint64_t inputSize = size;
    // The file overload passes a size of 0, so the size comes from the file system here; it stays
    // 0 when that gives none.
    if (struct stat info {}; file != nullptr && ::fstat(fileno(file), &info) == 0 && info.st_size > 0) {
        inputSize = static_cast<std::uint64_t>(info.st_size);
    }
    // Not mentioned again, but it has to live until the read returns: the decoding steps below
    // charge their work through the static ChargeDecode.
    const fff::ReadBudget budget(inputSize);
    ResetReadState(buffer);
    jpeg::DecoderPtr decoder = jpeg::NewDecoder();
    if (!decoder) {
        return ERR_OUT_OF_MEMORY;
    }
    const unsigned int header = ReadSteps::Header(decoder.get(), this, file, data, size);
    mPendingSegment.reset();
    if (header != ERR_OK) {
        // libjpeg reports the marker it could not handle as the error's parameter. Both fields lie
        // in the decoder and so are read before it is freed.
        const bool jpegLs =
            decoder->errors.code == JERR_UNKNOWN_MARKER && decoder->errors.parameter == kJpegLsStartOfFrame;
        decoder.reset();
        mChunks.clear();
        mThumbSegment.reset();
        return jpegLs ? ViewJPEGLS(buffer, file) : header;
    }

    // The first failure among the steps is the result; later steps still deliver their parts,
    // except after a library error in the main image, which ends the read as it does anywhere
    // else in the library's work.
    unsigned int result = ERR_OK;
    auto note = [&result](unsigned int status) {
        if (result == ERR_OK) {
            result = status;
        }
    };
    // Only a file that carries an FFF is radiometric: pixels the buffer held before this read
    // do not make a plain JPEG one.
    if (!mChunks.empty()) {
        // The FFF is read ahead of the main image because it decides whether that image is wanted
        // at all. Its visual pixels may bring an embedded EXIF and a rescale record, which
        // AddExifPart uses afterwards.
        note(ReadEmbeddedFFF(buffer));
        CResourceValue* value = nullptr;
        mRadiometric = buffer.GetPartValue(FFF_TAG_PIXELS, &value) == ERR_OK ||
                       buffer.GetPartValue(FFF_TAG_VISUAL_PIXELS, &value) == ERR_OK;
    }
    // With pixel records from the FFF at hand, the file's own JPEG picture is decoded only when
    // READ_VISUAL_ALWAYS asks for it.
    if ((mReadFlags & CImageBuffer::READ_MAIN_IMAGE) != 0 &&
        (!mRadiometric || (mReadFlags & CImageBuffer::READ_VISUAL_ALWAYS) != 0)) {
        const unsigned int viewed = ViewJPEG(buffer, decoder);
        note(viewed);
        // Clearing the low 12 bits leaves the class of the status, which library errors share.
        // What is returned is result, so an earlier failure of the embedded FFF still takes
        // precedence.
        if ((viewed & ~0xFFFu) == ERR_JPEG_LIB) {
            mThumbSegment.reset();
            return result;
        }
    }
    // Frees the main decoder before the thumbnail opens its own. The pointer is already empty when
    // the picture was delivered or the coefficients part has taken the decoder over.
    decoder.reset();
    if ((mReadFlags & CImageBuffer::READ_EXIF) != 0) {
        // The part is added even for a file without an EXIF segment; it then holds zeros and the
        // stitch id of -1, plus any zoom found in the embedded JPEG.
        note(AddExifPart(buffer));
    }
    if (mThumbSegment) {
        // ViewThumbnail finds its buffer through this member, which is set for the length of the
        // call only; outside a read it refuses with ERR_WRONG_STATE.
        mpReadBuffer = &buffer;
        note(ViewThumbnail(mThumbSegment.get() + mThumbOffset, mThumbLength));
        mpReadBuffer = nullptr;
        mThumbSegment.reset();
    }
    return result;
}

unsigned int CJPEGfileFormat::ReadEmbeddedFFF(CImageBuffer& buffer) {
    // The chunks are joined in the order their segments appear; their index bytes are not looked
    // at (the embedded image's own checks judge what the join gives).
    const std::size_t count = mChunks.size();
    std::uint64_t total = 0;
    for (const Chunk& chunk : mChunks) {
        total += chunk.length;
    }
    // The FFF reader takes a 32-bit length. A chunk holds less than 64 KiB, so it takes more than
    // 65000 segments to get here.
    if (total > std::numeric_limits<unsigned int>::max()) {
        SysLogExt::PrintF(2, "%sEmbedded FFF refused: %zu chunks of more than 4 GiB", kJpegReadPrefix, count);
        mChunks.clear();
        return ERR_BAD_DATA;
    }
    // Chunks may be bare headers without FFF bytes. One byte is allocated then, so that the FFF
    // reader still gets a real array to take over.
    char* image = new (std::nothrow) char[total == 0 ? 1 : total];
    if (image == nullptr) {
        mChunks.clear();
        return ERR_OUT_OF_MEMORY;
    }
    std::size_t at = 0;
    for (Chunk& chunk : mChunks) {
        std::memcpy(image + at, chunk.payload + 8, chunk.length);
        at += chunk.length;
        // A copy is freed as soon as its bytes are joined, so the memory held twice shrinks as the
        // loop goes on.
        chunk.owned.reset();
    }
    mChunks.clear();
    // The FFF reader takes the bytes over on every path.
    return CFFFfileFormat().ReadFile(buffer, image, static_cast<unsigned int>(total), 0);
}

unsigned int CJPEGfileFormat::AddExifPart(CImageBuffer& buffer) {
    // The zoom of the visual pixels' own JPEG inside the FFF, scaled as its pixels were.
    CResourceValue* embedded = nullptr;
    char* bytes = nullptr;
    unsigned int length = 0;
    unsigned int revision = 0;
    if (buffer.GetPartValue(CImageBuffer::PART_EMBEDDED_EXIF, &embedded) == ERR_OK &&
        embedded->GetTransparent(&bytes, length, revision, CResourceValue::COPY_TYPE_COPY) == ERR_OK &&
        bytes != nullptr) {
        // The copy came from new[] and is freed at the end of this block, whether or not its size
        // fits below.
        std::unique_ptr<char[]> owned(bytes);
        // Bytes of any other size are not taken for an EXIF record, and the zoom from the file's
        // own segment stays.
        if (length == sizeof(_exif_data_t)) {
            _exif_data_t inner;
            std::memcpy(&inner, bytes, sizeof(inner));
            // Only the zoom fields are replaced; the rest of the record remains as the outer file
            // gave it.
            mExif.zoomActive = inner.zoomActive;
            mExif.digitalZoomRatio = inner.digitalZoomRatio;
            mExif.zoom = inner.zoom;
            mExif.zoomPanX = inner.zoomPanX;
            mExif.zoomPanY = inner.zoomPanY;
            mExif.zoomRotate = inner.zoomRotate;
            CResourceValue* rescale = nullptr;
            char* rescaleBytes = nullptr;
            if (buffer.GetPartValue(CImageBuffer::PART_RESCALE, &rescale) == ERR_OK &&
                rescale->GetTransparent(&rescaleBytes, length, revision, CResourceValue::COPY_TYPE_COPY) == ERR_OK &&
                rescaleBytes != nullptr) {
                std::unique_ptr<char[]> ownedRescale(rescaleBytes);
                if (length == sizeof(CImageBuffer::RESCALE_T)) {
                    CImageBuffer::RESCALE_T record;
                    std::memcpy(&record, rescaleBytes, sizeof(record));
                    auto scaled = [&record](std::int32_t pan) {
                        // The pan is in pixels of the unscaled inner image, while the delivered
                        // pixels were rescaled: -101 at scale 0.5 gives -50, cut towards zero. The
                        // clamp and the test for finite values are needed because converting a
                        // double that does not fit an integer is undefined.
                        const double v = std::trunc(pan * record.scale);
                        return std::isfinite(v) ? static_cast<std::int32_t>(std::clamp(v, -2147483648.0, 2147483647.0)) : 0;
                    };
                    mExif.zoomPanX = scaled(mExif.zoomPanX);
                    mExif.zoomPanY = scaled(mExif.zoomPanY);
                }
            }
        }
    }
    return buffer.AddPart(CImageBuffer::PART_EXIF, reinterpret_cast<const unsigned char*>(&mExif), sizeof(mExif),
                          kExifRevision, CResourceValue::COPY_TYPE_COPY, nullptr, CImageBuffer::WRITE_HINT_NONE);
}

// --- decoding the pictures ---------------------------------------------------------------------

unsigned int CJPEGfileFormat::DecompressImage(unsigned char* targetRecord, bool exact, CImageBuffer::RESCALE_T& rescale,
                                              jpeg::Decoder* decoder) {
    GEOMETRIC_INFO_T targetHeader{};
    // The wanted size comes in through the header that NewPicture wrote at the front of the
    // record.
    std::memcpy(&targetHeader, targetRecord, kJpegHeaderSize);
    const unsigned int tw = targetHeader.imageWidth;
    const unsigned int th = targetHeader.imageHeight;
    unsigned char* const target = targetRecord + kJpegHeaderSize;
    double& scale = rescale.scale;
    std::int32_t& xOffset = rescale.xOffset;
    std::int32_t& yOffset = rescale.yOffset;
    jpeg_decompress_struct& cinfo = decoder->cinfo;
    // The caller states its wish in out_color_space, RGB for the thumbnail and YCbCr for the main
    // image. It is read here because Start overwrites the field.
    const bool rgb = cinfo.out_color_space == JCS_RGB;
    const std::uint64_t iw = cinfo.image_width;
    const std::uint64_t ih = cinfo.image_height;
    // The library scales by 1/1, 1/2, 1/4 and 1/8; a 1/16 of the fast path is 1/8 and a halving.
    unsigned int f = 1;
    if (!exact) {
        // Halves until the picture is at most 1.8 times the target in each direction and 2.2 times
        // in area, or f is 16. For 1280 x 960 to 320 x 240, f 1 and 2 are too large (12800 and
        // 6400 against 5760) and f 4 fits with 320 x 240.
        while (f <= 8 && ((iw / f) * 10 > std::uint64_t{tw} * 18 || (ih / f) * 10 > std::uint64_t{th} * 18 ||
                          (iw / f) * (ih / f) * 10 > std::uint64_t{tw} * th * 22)) {
            f *= 2;
        }
    } else if (static_cast<double>(iw) / f > 2.0 * tw) {
        // Halves only while both sides are more than twice the target, so the decoded picture
        // stays larger than the target and the exact rescale only shrinks. For 4000 x 3000 to 640
        // x 480, f goes to 2 (2000 x 1500) and then to 4 (1000 x 750), where 1000 is no longer
        // above 1280.
        while (f < 8 && static_cast<double>(ih) / f > 2.0 * th) {
            f *= 2;
            if (static_cast<double>(iw) / f <= 2.0 * tw) {
                break;
            }
        }
    }
    const bool halve = f > 8;
    // A grey file wanted in YCbCr is read as its single component and widened by Scanlines; for
    // RGB output libjpeg does the widening.
    const bool grey = cinfo.jpeg_color_space == JCS_GRAYSCALE && !rgb;
    unsigned int status = ReadSteps::Start(decoder, halve ? 8 : f, rgb ? JCS_RGB : grey ? JCS_GRAYSCALE : JCS_YCbCr);
    if (status != ERR_OK) {
        return status;
    }
    const unsigned int ow = cinfo.output_width;
    const unsigned int oh = cinfo.output_height;
    // The rows below are laid out for three bytes per pixel, or one in the grey row, so a decoder
    // set to deliver anything else is refused before it writes a row.
    if (grey ? cinfo.output_components != 1 : cinfo.output_components != 3) {
        return ERR_BAD_DATA;
    }
    // Decoded straight into the target when nothing is left to do, else into a picture of the
    // output size behind a geometric header (the exact path rescales it as a picture).
    const bool direct = !halve && ow == tw && oh == th;
    std::vector<unsigned char> decoded;
    try {
        if (!direct) {
            decoded.resize(kJpegHeaderSize + std::size_t{ow} * oh * 3);
        }
        std::vector<JSAMPROW> rows(oh);
        std::vector<JSAMPLE> greyRow(grey ? ow : 0);
        // Room for a geometric header is kept in front of the decoded pixels on both indirect
        // paths, though only the exact one fills it in.
        unsigned char* first = direct ? target : decoded.data() + kJpegHeaderSize;
        for (unsigned int y = 0; y < oh; ++y) {
            rows[y] = first + std::size_t{y} * ow * 3;
        }
        // The vectors are built in this frame before the step starts, so a library error jumps
        // back into Scanlines without passing over their destructors.
        status = ReadSteps::Scanlines(decoder, rows.data(), grey ? greyRow.data() : nullptr);
    } catch (const std::bad_alloc&) {
        return ERR_OUT_OF_MEMORY;
    }
    if (status != ERR_OK) {
        return status;
    }
    cinfo.output_scanline = cinfo.output_height;
    const unsigned char* black = rgb ? kBlackRgb : kBlackYCbCr;
    if (direct) {
        // The target has the size of the decoder's output here, so the reduction by f is the whole
        // scale and nothing is cropped or moved.
        scale = 1.0 / f;
        xOffset = 0;
        yOffset = 0;
        return ERR_OK;
    }
    if (exact) {
        const GEOMETRIC_INFO_T header = PictureHeader(3, ow, oh);
        std::memcpy(decoded.data(), &header, kJpegHeaderSize);
        // Both values only refer to memory held elsewhere, the source to the decoded picture and
        // the result to the target record, so the rescaled picture lands in its final place.
        const CResourceValue source(reinterpret_cast<char*>(decoded.data()), static_cast<unsigned int>(decoded.size()),
                                    CResourceValue::COPY_TYPE_REFERENCE, CResourceValue::VALUE_HINT_NONE, 0);
        // Cannot overflow, as NewPicture has already refused records longer than 32 bits can
        // count.
        const unsigned int targetSize = kJpegHeaderSize + tw * th * 3;
        CResourceValue result(reinterpret_cast<char*>(target - kJpegHeaderSize), targetSize,
                              CResourceValue::COPY_TYPE_REFERENCE, CResourceValue::VALUE_HINT_NONE, 0);
        double rescaled = 1.0;
        status = RescaleImage(source, tw, th, result, &rescaled, &xOffset, &yOffset,
                              rgb ? COLOR_SPACE_T{1} : COLOR_SPACE_YCBCR_STUDIO);
        // The factor of the rescale refers to the decoded picture, which is itself 1/f of the
        // file: 1000 to 640 is 0.64, and with f 4 the scale is 0.16, which takes 4000 to 640.
        scale = rescaled / f;
        return status;
    }
    jpeg::Picture picture{decoded.data() + kJpegHeaderSize, ow, oh};
    std::vector<unsigned char> halved;
    if (halve) {
        try {
            // Odd sides round up, so a width of 161 becomes 81 and its last column is kept.
            halved.resize(std::size_t{(ow + 1) / 2} * ((oh + 1) / 2) * 3);
        } catch (const std::bad_alloc&) {
            return ERR_OUT_OF_MEMORY;
        }
        jpeg::ReduceByHalf(picture, halved.data());
        picture = jpeg::Picture{halved.data(), (ow + 1) / 2, (oh + 1) / 2};
    }
    const std::uint64_t pw = picture.width;
    const std::uint64_t ph = picture.height;
    // Still more than 1.3 times the target on a side, or 1.4 times in area: three pixels become
    // two. A 900 x 675 file for 640 x 480 is decoded with f 1, and 9000 exceeds 8320, so it ends
    // up at about 600 x 450 inside the target.
    if (pw * 10 > std::uint64_t{tw} * 13 || ph * 10 > std::uint64_t{th} * 13 || pw * ph * 10 > std::uint64_t{tw} * th * 14) {
        scale = 1.0 / (f * 1.5);
        return ConvertImage3to2(picture, target, tw, th, black, xOffset, yOffset);
    }
    // Pixel for pixel when at least one side is more than half the target. A 1000 x 750 file for
    // 640 x 480 is decoded with f 2 to 500 x 375 and keeps that size; the black value is passed
    // along for the area around it.
    if (pw > tw / 2 || ph > th / 2) {
        scale = 1.0 / f;
        return ConvertImage1to1(picture, target, tw, th, black, xOffset, yOffset);
    }
    // Both sides are at most half the target, so the pixels are doubled: 160 x 120 for a target of
    // 640 x 480 covers 320 x 240 of it.
    scale = 2.0 / f;
    return ConvertImage1to2(picture, target, tw, th, black, xOffset, yOffset);
}

unsigned int CJPEGfileFormat::ViewJPEG(CImageBuffer& buffer, jpeg::DecoderPtr& decoder) {
    const unsigned int iw = decoder->cinfo.image_width;
    const unsigned int ih = decoder->cinfo.image_height;
    if (iw == 0 || ih == 0) {
        return ERR_BAD_DATA;
    }
    if (buffer.GetFileMode() != FILEFORMAT_JPEG_NO_PIXELS && !mRadiometric) {
        buffer.SetFileMode(FILEFORMAT_JPEG_NO_IR);  // as far as the buffer allows it
    }
    CImageBuffer::PIXEL_PROPERTIES_T properties;
    buffer.GetDesiredPixelProperties(CImageBuffer::PART_VISUAL_IMAGE, properties);
    if (properties.keepCoefficients) {
        // No picture is allocated when the coefficients are kept, so they alone are charged.
        if (!ChargeJpegDecode(decoder->cinfo, 0)) {
            return ERR_OUT_OF_RANGE;
        }
        unsigned int status = ReadSteps::Coefficients(decoder.get());
        if (status != ERR_OK) {
            return status;
        }
        // The part refers to a field inside the decoder, which therefore has to live as long as
        // the part. When AddPart refuses, the decoder stays with its unique pointer and is freed
        // by the caller.
        status = buffer.AddPart(CImageBuffer::PART_JPEG_COEFFICIENTS,
                                reinterpret_cast<const unsigned char*>(&decoder->address), kCoefficientPartSize,
                                kPixelRevision, CResourceValue::COPY_TYPE_REFERENCE, &CJPEGfileFormat::FreeCinfo,
                                CImageBuffer::WRITE_HINT_NONE);
        if (status == ERR_OK) {
            decoder.release();  // the part frees it
        }
        return status;
    }
    unsigned int tw = 0;
    unsigned int th = 0;
    TargetSize(properties, iw, ih, tw, th);
    // The charge covers the wanted size, not only the file's, because a small file may be asked
    // for as a large picture.
    if (!ChargeJpegDecode(decoder->cinfo, kJpegHeaderSize + std::uint64_t{tw} * th * 3)) {
        return ERR_OUT_OF_RANGE;
    }
    unsigned int size = 0;
    unsigned int status = ERR_OK;
    std::unique_ptr<unsigned char[]> picture = NewPicture(3, tw, th, size, status);
    if (!picture) {
        return status;
    }
    CImageBuffer::RESCALE_T rescale{1.0, 0, 0};
    decoder->cinfo.out_color_space = JCS_YCbCr;
    status = DecompressImage(picture.get(), properties.exactScaling, rescale, decoder.get());
    if (status != ERR_OK) {
        return status;
    }
    // What follows the picture's last scan is read now: a library error there fails the read.
    status = ReadSteps::Finish(decoder.get());
    if (status != ERR_OK) {
        return status;
    }
    // Frees the decoder's memory before the parts are added. The pointer is the caller's own, so
    // ReadCommon finds it empty.
    decoder.reset();
    // The exact path passes the whole record, header included, to RescaleImage, so the header is
    // set again to describe the full picture.
    const GEOMETRIC_INFO_T header = PictureHeader(3, tw, th);
    std::memcpy(picture.get(), &header, kJpegHeaderSize);
    status = buffer.AddPart(CImageBuffer::PART_VISUAL_IMAGE, picture.get(), size, kPixelRevision,
                            CResourceValue::COPY_TYPE_ADOPT, nullptr, CImageBuffer::WRITE_HINT_NONE);
    if (status != ERR_OK) {
        return status;
    }
    // The buffer takes the array over only when AddPart succeeds, so the pointer is given up after
    // the status is known: earlier it would leak on a refusal, and without this it would be freed
    // twice.
    picture.release();
    // Lets a user of the picture find a file position in it: with scale 0.5 and x offset 70,
    // column 100 of the file lies at 100 * 0.5 + 70 = 120.
    return buffer.AddPart(CImageBuffer::PART_RESCALE, reinterpret_cast<const unsigned char*>(&rescale), sizeof(rescale),
                          kRescaleRevision, CResourceValue::COPY_TYPE_COPY, nullptr, CImageBuffer::WRITE_HINT_NONE);
}

unsigned int CJPEGfileFormat::ViewThumbnail(const unsigned char* segment, unsigned int length) {
    if (mpReadBuffer == nullptr) {
        return ERR_WRONG_STATE;  // only a read in progress has a buffer to add the thumbnail to
    }
    CImageBuffer& buffer = *mpReadBuffer;
    // The thumbnail is a complete JPEG of its own inside the EXIF segment and gets a separate
    // decoder.
    jpeg::DecoderPtr decoder = jpeg::NewDecoder();
    if (!decoder) {
        return ERR_OUT_OF_MEMORY;
    }
    unsigned int status = ReadSteps::Header(decoder.get(), nullptr, nullptr, segment, length);
    if (status != ERR_OK) {
        return status;
    }
    CImageBuffer::PIXEL_PROPERTIES_T properties;
    buffer.GetDesiredPixelProperties(CImageBuffer::PART_THUMBNAIL, properties);
    if (properties.keepCoefficients) {
        if (!ChargeJpegDecode(decoder->cinfo, 0)) {
            return ERR_OUT_OF_RANGE;
        }
        // Reading the coefficients runs through to the end-of-image marker. The part can therefore
        // outlive the segment, which ReadCommon frees right after this call: the later finish in
        // FreeCinfo needs no more of its bytes.
        status = ReadSteps::Coefficients(decoder.get());
        if (status != ERR_OK) {
            return status;
        }
        status = buffer.AddPart(CImageBuffer::PART_THUMBNAIL_COEFFICIENTS,
                                reinterpret_cast<const unsigned char*>(&decoder->address), kCoefficientPartSize,
                                kPixelRevision, CResourceValue::COPY_TYPE_REFERENCE, &CJPEGfileFormat::FreeCinfo,
                                CImageBuffer::WRITE_HINT_NONE);
        if (status == ERR_OK) {
            decoder.release();
        }
        return status;
    }
    const unsigned int iw = decoder->cinfo.image_width;
    const unsigned int ih = decoder->cinfo.image_height;
    if (iw == 0 || ih == 0) {
        return ERR_BAD_DATA;
    }
    const CVrexRect& rect = properties.rect;
    // The upscale property is not consulted, unlike in TargetSize: a 160 x 120 thumbnail asked for
    // at 320 x 240 gets a picture of 320 x 240.
    const bool own = rect.right < rect.left || rect.bottom < rect.top;
    const long tw = own ? iw : static_cast<long>(rect.right) + 1 - rect.left;
    const long th = own ? ih : static_cast<long>(rect.bottom) + 1 - rect.top;
    if (!ChargeJpegDecode(decoder->cinfo, kJpegHeaderSize + std::uint64_t(std::max<long>(tw, 0)) *
                                                                static_cast<std::uint64_t>(std::max<long>(th, 0)) * 3)) {
        return ERR_OUT_OF_RANGE;
    }
    unsigned int size = 0;
    // The sides are capped at 65536, one more than NewPicture accepts, so an oversized rect is
    // refused instead of being narrowed to a size that fits.
    std::unique_ptr<unsigned char[]> picture = NewPicture(
        3, static_cast<unsigned int>(std::min<long>(tw, kMaxSide + 1)), static_cast<unsigned int>(std::min<long>(th, kMaxSide + 1)),
        size, status);
    if (!picture) {
        return status;
    }
    CImageBuffer::RESCALE_T rescale{1.0, 0, 0};  // a thumbnail keeps no placement
    decoder->cinfo.out_color_space = JCS_RGB;
    status = DecompressImage(picture.get(), properties.exactScaling, rescale, decoder.get());
    if (status != ERR_OK) {
        return status;
    }
    // What follows the picture's last scan is read now: a library error there fails the read.
    status = ReadSteps::Finish(decoder.get());
    if (status != ERR_OK) {
        return status;
    }
    const GEOMETRIC_INFO_T header = PictureHeader(3, static_cast<unsigned int>(tw), static_cast<unsigned int>(th));
    std::memcpy(picture.get(), &header, kJpegHeaderSize);
    status = buffer.AddPart(CImageBuffer::PART_THUMBNAIL, picture.get(), size, kPixelRevision,
                            CResourceValue::COPY_TYPE_ADOPT, nullptr, CImageBuffer::WRITE_HINT_NONE);
    if (status == ERR_OK) {
        picture.release();
    }
    return status;
}

// --- JPEG-LS ---------------------------------------------------------------------------------------

unsigned int CJPEGfileFormat::ViewJPEGLS(CImageBuffer& buffer, std::FILE* file) {
    if (file == nullptr) {
        return ERR_BAD_DATA;  // a JPEG-LS stream in memory is not decoded
    }
    std::vector<unsigned char> stream;
    // The header step has read part of the file already, so the length is measured at the end and
    // the file rewound. The whole stream is then loaded, because CharLS decodes from memory.
    if (::fseeko(file, 0, SEEK_END) != 0) {
        return ERR_BAD_DATA;
    }
    const off_t length = ::ftello(file);
    if (length < 0 || static_cast<std::uint64_t>(length) > std::numeric_limits<unsigned int>::max() ||
        ::fseeko(file, 0, SEEK_SET) != 0) {
        return ERR_BAD_DATA;
    }
    try {
        stream.resize(static_cast<std::size_t>(length));
    } catch (const std::bad_alloc&) {
        return ERR_OUT_OF_MEMORY;
    }
    // A short read fails the call, so the decoder does not see a buffer whose tail was not filled
    // from the file.
    if (!stream.empty() && std::fread(stream.data(), 1, stream.size(), file) != stream.size()) {
        return ERR_CANT_READ_FILE;
    }
    unsigned int size = 0;
    unsigned int status = ERR_OK;
    std::unique_ptr<unsigned char[]> picture;
    charls::frame_info frame{};
    try {
        const JpegLsSource source(stream.data(), stream.size());
        charls::jpegls_decoder decoder;
        source.AttachTo(decoder);
        decoder.read_header();
        frame = decoder.frame_info();
        const bool layout = (frame.component_count == 1 || frame.component_count == 3) && frame.bits_per_sample >= 2 &&
                            frame.bits_per_sample <= 16;
        if (!layout || frame.width == 0 || frame.height == 0 || frame.width > kMaxSide || frame.height > kMaxSide) {
            return ERR_BAD_DATA;
        }
        // Samples of more than 8 bits are delivered in 16-bit words.
        const unsigned int sampleBytes = frame.bits_per_sample > 8 ? 2 : 1;
        // One component of 14 bits gives 2 bytes per pixel, three of 8 bits give 3.
        const unsigned int pixelSize = static_cast<unsigned int>(frame.component_count) * sampleBytes;
        const std::uint64_t pictureBytes = kJpegHeaderSize + std::uint64_t{frame.width} * frame.height * pixelSize;
        // A picture beyond 32-bit lengths is bad data (NewPicture); one within them is charged
        // to the read's budget before it is allocated.
        if (pictureBytes <= std::numeric_limits<unsigned int>::max() &&
            !fff::ReadBudget::ChargeDecode(stream.size() + pictureBytes)) {
            return ERR_OUT_OF_RANGE;
        }
        picture = NewPicture(pixelSize, frame.width, frame.height, size, status);
        if (!picture) {
            // Only the refusal for size becomes bad data; running out of memory keeps its own
            // status.
            return status == ERR_OUT_OF_RANGE ? ERR_BAD_DATA : status;
        }
        const std::size_t stride = std::size_t{frame.width} * pixelSize;
        unsigned char* pixels = picture.get() + kJpegHeaderSize;
        if (frame.component_count == 3 && decoder.interleave_mode() == charls::interleave_mode::none) {
            // Decoded plane by plane, then interleaved.
            std::vector<unsigned char> planes(size - kJpegHeaderSize);
            // With a stride of 0 CharLS works out tightly packed rows itself, which the plane
            // offsets below rely on.
            decoder.decode(planes.data(), planes.size(), 0);
            const std::size_t plane = std::size_t{frame.width} * frame.height * sampleBytes;
            for (std::size_t i = 0; i < std::size_t{frame.width} * frame.height; ++i) {
                for (unsigned int c = 0; c < 3; ++c) {
                    // For 640 x 480 one-byte samples a plane is 307200 bytes, so the third
                    // component of pixel 5 moves from byte 2 * 307200 + 5 = 614405 to byte 5 * 3 +
                    // 2 = 17.
                    std::memcpy(pixels + (i * 3 + c) * sampleBytes, planes.data() + c * plane + i * sampleBytes,
                                sampleBytes);
                }
            }
        } else {
            decoder.decode(pixels, size - kJpegHeaderSize, static_cast<std::uint32_t>(stride));
        }
    } catch (const charls::jpegls_error&) {
        return ERR_BAD_DATA;
    } catch (const std::bad_alloc&) {
        return ERR_OUT_OF_MEMORY;
    }
    const bool rgb = frame.component_count == 3 && frame.bits_per_sample == 8;
    const bool infrared = frame.component_count == 1 && frame.bits_per_sample > 8;
    const bool greyVisual = frame.component_count == 1 && frame.bits_per_sample == 8;
    // What is left is three components deeper or shallower than 8 bits and a single one of fewer
    // than 8. They decode, but no part added below describes them.
    if (!rgb && !infrared && !greyVisual) {
        return ERR_BAD_DATA;
    }
    unsigned char* pixels = picture.get() + kJpegHeaderSize;
    if (rgb) {
        auto* pixel = reinterpret_cast<YCBCR_T*>(pixels);
        for (std::size_t i = 0; i < std::size_t{frame.width} * frame.height; ++i) {
            // Converted in place: a pixel is read as RGB and written back as YCbCr over the same
            // bytes, so no second picture is needed.
            ConvertRGBtoYCBCR(reinterpret_cast<const RGB_T*>(pixel + i), pixel + i, COLOR_SPACE_YCBCR_STUDIO);
        }
    }
    CImageBuffer::PIXEL_PROPERTIES_T properties;
    buffer.GetDesiredPixelProperties(CImageBuffer::PART_VISUAL_IMAGE, properties);
    const CVrexRect& rect = properties.rect;
    const long rw = static_cast<long>(rect.right) + 1 - rect.left;
    const long rh = static_cast<long>(rect.bottom) + 1 - rect.top;
    // As in TargetSize, a rect that is no smaller in either direction leaves the image at its own
    // size unless upscale is set. The size asked for the visual image governs infrared data here
    // too.
    if (rw > 0 && rh > 0 &&
        (properties.upscale || rw < static_cast<long>(frame.width) || rh < static_cast<long>(frame.height))) {
        CImageBuffer::RESCALE_T rescale{1.0, 0, 0};
        // The source value takes the array over from picture. Both branches below fetch their
        // bytes back as a copy, since the two values free their own at the end of this block.
        CResourceValue source(reinterpret_cast<char*>(picture.release()), size, CResourceValue::COPY_TYPE_ADOPT,
                              CResourceValue::VALUE_HINT_NONE, 0);
        CResourceValue result(CResourceValue::VALUE_TYPE_TRANSPARENT);
        if (RescaleImage(source, static_cast<unsigned int>(std::min<long>(rw, kMaxSide + 1)),
                         static_cast<unsigned int>(std::min<long>(rh, kMaxSide + 1)), result, &rescale.scale,
                         &rescale.xOffset, &rescale.yOffset, COLOR_SPACE_YCBCR_STUDIO) == ERR_OK &&
            result.GetSize() != 0) {
            char* bytes = nullptr;
            unsigned int revision = 0;
            if (result.GetTransparent(&bytes, size, revision, CResourceValue::COPY_TYPE_COPY) != ERR_OK) {
                return ERR_OUT_OF_MEMORY;
            }
            picture.reset(reinterpret_cast<unsigned char*>(bytes));
            status = buffer.AddPart(CImageBuffer::PART_RESCALE, reinterpret_cast<const unsigned char*>(&rescale),
                                    sizeof(rescale), kRescaleRevision, CResourceValue::COPY_TYPE_COPY, nullptr,
                                    CImageBuffer::WRITE_HINT_NONE);
            if (status != ERR_OK) {
                return status;
            }
        } else {
            // A failed rescale is not an error: the image goes on at its own size, and no rescale
            // record is added.
            char* bytes = nullptr;
            unsigned int revision = 0;
            if (source.GetTransparent(&bytes, size, revision, CResourceValue::COPY_TYPE_COPY) != ERR_OK) {
                return ERR_OUT_OF_MEMORY;
            }
            picture.reset(reinterpret_cast<unsigned char*>(bytes));
        }
    }
    GEOMETRIC_INFO_T header{};
    // The geometry is read back from the record because a rescale may have changed it, while frame
    // still describes the file.
    std::memcpy(&header, picture.get(), kJpegHeaderSize);
    if (infrared) {
        buffer.SetFileModeFromRead(FILEFORMAT_JPEG);
        const std::uint16_t tag = FFF_TAG_PIXELS;
        // Infrared data is presented as if an FFF had carried it, with a tag list of one entry and
        // a record under FFF_TAG_PIXELS, so it is found by the same keys. The list is copied
        // because tag is a local variable.
        status = buffer.AddPart(CImageBuffer::PART_FFF_TAG_LIST, reinterpret_cast<const unsigned char*>(&tag),
                                sizeof(tag), 0, CResourceValue::COPY_TYPE_COPY, nullptr, CImageBuffer::WRITE_HINT_NONE);
        if (status != ERR_OK) {
            return status;
        }
        status = buffer.AddPart(FFF_TAG_PIXELS, FFF_PIXELS_SUBTAG_NOT_PIXELS, picture.get(), size, kRescaleRevision,
                                CResourceValue::COPY_TYPE_ADOPT, nullptr, CImageBuffer::WRITE_HINT_NONE);
        if (status == ERR_OK) {
            picture.release();
        }
        return status;
    }
    if (greyVisual) {
        // Grey becomes YCbCr (Y, 128, 128).
        unsigned int wide = 0;
        // A second record is needed, as each pixel grows from one byte to three.
        std::unique_ptr<unsigned char[]> colour = NewPicture(3, header.imageWidth, header.imageHeight, wide, status);
        if (!colour) {
            return status;
        }
        const std::size_t count = std::size_t{header.imageWidth} * header.imageHeight;
        const unsigned char* grey = picture.get() + kJpegHeaderSize;
        unsigned char* out = colour.get() + kJpegHeaderSize;
        for (std::size_t i = 0; i < count; ++i, out += 3) {
            out[0] = grey[i];
            out[1] = 128;
            out[2] = 128;
        }
        // Replaces the header NewPicture wrote with the one of the decoded or rescaled picture, of
        // which only the pixel size changes.
        header.pixelSize = 3;
        std::memcpy(colour.get(), &header, kJpegHeaderSize);
        picture = std::move(colour);
        size = wide;
    }
    // The mode the file was read as, whether the buffer may write it or not (as for infrared).
    buffer.SetFileModeFromRead(FILEFORMAT_JPEG_NO_IR);
    status = buffer.AddPart(CImageBuffer::PART_VISUAL_IMAGE, picture.get(), size, kPixelRevision,
                            CResourceValue::COPY_TYPE_ADOPT, nullptr, CImageBuffer::WRITE_HINT_NONE);
    if (status == ERR_OK) {
        picture.release();
    }
    return status;
}

// --- coefficients --------------------------------------------------------------------------------

unsigned int CJPEGfileFormat::GetRawDCT(jpeg_decompress_struct* cinfo, char** data, unsigned int& size) {
    if (cinfo == nullptr || data == nullptr) {
        return ERR_BAD_POINTER;
    }
    *data = nullptr;
    size = 0;
    // Errors of this call come back here, whatever manager the object has.
    jpeg::ErrorManager errors;
    jpeg_error_mgr* own = cinfo->err;
    // The object's own manager may hold a jump into a step that returned long ago, so errors are
    // sent to a local one. Restore is declared after it and so is destroyed first, which puts the
    // old manager back before the local one is gone.
    cinfo->err = jpeg::InitErrorManager(errors);
    struct Restore {
        jpeg_decompress_struct* cinfo;
        jpeg_error_mgr* err;
        ~Restore() { cinfo->err = err; }
    } restore{cinfo, own};
    jvirt_barray_ptr* arrays = nullptr;
    // The libjpeg calls sit in static functions of their own, so that an error jump ends in a
    // frame without destructors. Restore and the output array belong to the outer function, which
    // is not jumped over.
    struct Read {
        static unsigned int Coefficients(jpeg_decompress_struct* c, jpeg::ErrorManager* e, jvirt_barray_ptr** out) {
            e->status = 0;
            if (setjmp(e->jump) != 0) {
                return e->status;
            }
            *out = jpeg_read_coefficients(c);
            if (*out == nullptr) {
                ERREXIT(c, JERR_CANT_SUSPEND);
            }
            return ERR_OK;
        }
        static unsigned int Copy(jpeg_decompress_struct* c, jpeg::ErrorManager* e, jvirt_barray_ptr* arrays,
                                 unsigned char* out) {
            e->status = 0;
            if (setjmp(e->jump) != 0) {
                return e->status;
            }
            Blocks(c, arrays, out);
            return ERR_OK;
        }
        static void Blocks(jpeg_decompress_struct* c, jvirt_barray_ptr* arrays, unsigned char* out) {
            for (int ci = 0; ci < c->num_components; ++ci) {
                const jpeg_component_info& component = c->comp_info[ci];
                for (JDIMENSION row = 0; row < component.height_in_blocks; ++row) {
                    // libjpeg's memory manager may keep these arrays partly outside memory, so
                    // each block row is fetched right before it is copied; FALSE asks for read
                    // access only.
                    JBLOCKARRAY blocks = (*c->mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(c), arrays[ci],
                                                                       row, 1, FALSE);
                    // Counts the component's real blocks and leaves out any padding blocks at the
                    // end of a row: 80 blocks are 80 * 64 * 2 = 10240 bytes.
                    const std::size_t bytes = std::size_t{component.width_in_blocks} * DCTSIZE2 * sizeof(JCOEF);
                    std::memcpy(out, blocks[0], bytes);
                    out += bytes;
                }
            }
        }
    };
    unsigned int status = Read::Coefficients(cinfo, &errors, &arrays);
    if (status != ERR_OK) {
        return status;
    }
    // The result is the decompressor structure followed by the blocks, component by component and
    // row by row without gaps. For a grey 640 x 480 image that is the structure plus 614400 bytes.
    std::uint64_t total = sizeof(jpeg_decompress_struct);
    for (int ci = 0; ci < cinfo->num_components; ++ci) {
        total += std::uint64_t{cinfo->comp_info[ci].height_in_blocks} * cinfo->comp_info[ci].width_in_blocks *
                 DCTSIZE2 * sizeof(JCOEF);
    }
    if (total > std::numeric_limits<unsigned int>::max()) {
        return ERR_OUT_OF_RANGE;
    }
    std::unique_ptr<char[]> out(new (std::nothrow) char[total]);
    if (!out) {
        return ERR_OUT_OF_MEMORY;
    }
    // A plain byte copy: the pointers in it are still those of the live object and mean nothing
    // once that object is destroyed.
    std::memcpy(out.get(), cinfo, sizeof(jpeg_decompress_struct));
    status = Read::Copy(cinfo, &errors, arrays, reinterpret_cast<unsigned char*>(out.get()) + sizeof(jpeg_decompress_struct));
    if (status != ERR_OK) {
        return status;
    }
    *data = out.release();
    size = static_cast<unsigned int>(total);
    return ERR_OK;
}

}  // namespace VREX
