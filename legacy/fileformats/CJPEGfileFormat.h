#pragma once
// Reader and writer of radiometric JPEG files: an ordinary JPEG whose APP1 segments carry EXIF
// (with GPS, a maker note and a thumbnail) and, for the radiometric file modes, a whole FFF image
// cut into "VREX" chunks. The format factory makes this object for the JPEG file modes 11 to 23.
//
// Reading (file or memory) rebuilds and reads the embedded FFF, decodes the visual image at the
// size the buffer's desired properties ask for (PART_VISUAL_IMAGE, with a PART_RESCALE telling
// scale and placement), parses EXIF into the EXIF record (PART_EXIF) and decodes the thumbnail
// (PART_THUMBNAIL). Files that libjpeg refuses as JPEG-LS are decoded with CharLS instead. The
// read reports the first failure among its steps; what the other steps delivered stays in the
// buffer. EXIF entries and APP segments that the EXIF record does not hold are not kept: the
// writer rebuilds EXIF from the record.
//
// Writing encodes PART_VISUAL_IMAGE (YCbCr), re-emits kept coefficients losslessly, or wraps a
// PART_PRECOMPRESSED_IMAGE (see WriteFile), and adds the EXIF segment and, unless the file mode
// is 13 ("JPEG_no_IR"), the buffer's FFF image in chunks.
//
// Every operation returns a status (legacy/platform/ErrList.h) and throws nothing; libjpeg
// failures are 0x64011000 | the library's message code while reading. A JPEG whose scans cannot
// make a whole picture fails the same way, its message logged, where libjpeg would decode it:
// | JWRN_BOGUS_PROGRESSION for a scan that does not continue its coefficients' progression (a
// coefficient's first scan coded again, a component's second sequential scan, a refinement out
// of order), | JWRN_JPEG_EOF for an input (file or memory) that ends before its picture is whole
// (in a scan's data, or between the scans of a progressive picture) or a stream that ends before
// every component had a scan, | JWRN_HIT_MARKER for a scan whose data ends at a marker before its
// last block (memory that runs dry within the header fails with | JERR_CANT_SUSPEND), and
// 0x64011000 alone for a stream of more than 100 scans or whose scans ask for more decoding work
// than their own bytes pay for (each scan is decoded over the whole picture, so a small stream
// could hold the read for seconds; see JpegScanWatch.h). An input that
// lacks only its end-of-image marker reads whole, libjpeg's warning logged. One thread uses an
// object at a time.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "legacy/fileformats/CFileFormat.h"
#include "legacy/fileformats/CImageBuffer.h"
#include "legacy/fileformats/ExifData.h"

struct jpeg_common_struct;
struct jpeg_decompress_struct;

namespace VREX {

class CResourceValue;

namespace jpeg {
struct Decoder;
struct DecoderDeleter;
struct Picture;
struct TiffBlock;
}  // namespace jpeg

class CJPEGfileFormat : public CFileFormat {
public:
    // FFF bytes per "VREX" chunk (the last chunk carries the rest).
    static constexpr unsigned int kChunkDataSize = 65524;
    // The "VREX" segment's format version.
    static constexpr unsigned char kChunkVersion = 1;
    // The size of a PART_JPEG_COEFFICIENTS or PART_THUMBNAIL_COEFFICIENTS value: the address of
    // the decompression object, which the value holds.
    static constexpr unsigned int kCoefficientPartSize = sizeof(void*);

    CJPEGfileFormat();
    ~CJPEGfileFormat() override;
    CJPEGfileFormat(const CJPEGfileFormat&) = delete;
    CJPEGfileFormat& operator=(const CJPEGfileFormat&) = delete;

    // Reads the file; `index` is not used.
    unsigned int ReadFile(CImageBuffer& buffer, const CText& path, unsigned int index) override;
    // Reads a JPEG held in memory; the bytes stay the caller's. File offsets of the EXIF ids are
    // recorded as 0 (nothing to patch). A JPEG-LS stream in memory is not decoded (0x64070000).
    unsigned int ReadFile(CImageBuffer& buffer, const char* data, unsigned int size, unsigned int index) override;

    // Writes a JPEG file under the overwrite rule (CWriteTarget; values above 2 act as
    // OVERWRITE_UPDATE). OVERWRITE_UPDATE with no image in the buffer only patches the ids of
    // the existing file in place (PatchEXIFData) with the buffer's EXIF record. The steps run in
    // this order and the first failure is the result: opening the target, the EXIF record, the
    // buffer as FFF, the image sources, the JPEG itself.
    unsigned int WriteFile(const CImageBuffer& buffer, const CText& path, OVERWRITE_T overwrite) override;
    // Writes into memory: into *data (an array of `size` bytes made with new[]) when it is not
    // null, else into a new array; either may be replaced by a larger one (delete[] and new[]).
    // `size` becomes the JPEG's length. On failure an array this call made is freed and *data is
    // null; an array the caller gave stays valid.
    unsigned int WriteFile(const CImageBuffer& buffer, char** data, unsigned int& size) override;
    // The same with the JPEG starting `offset` bytes into the array; the first `offset` bytes are
    // kept. `size` becomes offset + the JPEG's length.
    unsigned int WriteFile(const CImageBuffer& buffer, char** data, unsigned int& size, unsigned int offset);

    // Rewrites, in the open file, the ids and the stitch-last flag at the file offsets the EXIF
    // record (of the last write) holds. Every target is read and verified first (an id: 32
    // hexadecimal characters and a zero byte; stitch-last: a little-endian 32-bit 0 or 1);
    // nothing is written unless all pass. 0; 0x64070000 for a target that does not verify;
    // 0x640D0000 when an offset cannot be reached; 0x6401000F for a short read; 0x64010009 when
    // the writes or their flush fail.
    unsigned int PatchEXIFData(std::FILE* file);

    // A copy of the decompression object (its sizeof bytes) followed, per component, block row
    // and block, by the block's 64 coefficients as signed 16-bit values; in a new array (new[]).
    // Reads the coefficients when the object has not done so yet.
    static unsigned int GetRawDCT(jpeg_decompress_struct* cinfo, char** data, unsigned int& size);
    // 0 for exactly 32 characters 0-9, A-F, a-f; 0x64070000 otherwise.
    static unsigned int CheckIDString(const char* text);
    // One byte, or skipped bytes, through a decompressor's data source. A source that has no
    // more data raises the libjpeg error JERR_CANT_SUSPEND.
    static int jpeg_getc(jpeg_decompress_struct* cinfo);
    static void jpeg_skipc(jpeg_decompress_struct* cinfo, long count);
    // Release callback of PART_JPEG_COEFFICIENTS and PART_THUMBNAIL_COEFFICIENTS parts: finishes,
    // destroys and frees the decompression object the value holds.
    static void FreeCinfo(const CResourceValue* value);
    // libjpeg's error exit for every object of this code: records 0x64011000 | message code
    // (unless a status is set) and jumps back to the armed frame.
    static void JpegGlobalErrorExit(jpeg_common_struct* cinfo);

private:
    struct Chunk;
    struct WriteJob;
    struct ReadSteps;
    struct WriteSteps;

    // --- reading ---
    unsigned int ReadCommon(CImageBuffer& buffer, std::FILE* file, const unsigned char* data, unsigned int size);
    void ResetReadState(const CImageBuffer& buffer);
    unsigned int ReadEmbeddedFFF(CImageBuffer& buffer);
    static int GetFFFfile(jpeg_decompress_struct* cinfo);
    // Appends a "VREX" chunk; false when the list cannot grow (the chunk is left as it was).
    bool KeepChunk(Chunk&& chunk);
    void ParseExifSegment(const unsigned char* payload, unsigned int length, std::int64_t fileOffset);
    // Parses the IFD at offset of the TIFF block (tiffLength bytes in the byte order given,
    // starting at tiffFileOffset in the file) into mExif; the next IFD's offset, 0 ending the
    // chain. The maker entries are read while mInMakerNote is set.
    unsigned int GetEXIFData(bool bigEndian, const unsigned char* tiffBytes, std::uint32_t tiffLength,
                             std::uint32_t offset, std::int64_t tiffFileOffset);
    void GetEXIFGPSData(const jpeg::TiffBlock& tiff, std::uint32_t offset);
    unsigned int ViewJPEG(CImageBuffer& buffer, std::unique_ptr<jpeg::Decoder, jpeg::DecoderDeleter>& decoder);
    // Decodes the EXIF thumbnail (length bytes from segment) into the read's buffer.
    unsigned int ViewThumbnail(const unsigned char* segment, unsigned int length);
    unsigned int ViewJPEGLS(CImageBuffer& buffer, std::FILE* file);
    unsigned int AddExifPart(CImageBuffer& buffer);
    // Decodes into the picture record targetRecord (its geometric header gives the size; pixels of 3
    // bytes) in the output colour space set on the decompression object: RGB, else YCbCr (grey
    // for a grey file). rescale receives the scale and placement.
    static unsigned int DecompressImage(unsigned char* targetRecord, bool exact, CImageBuffer::RESCALE_T& rescale,
                                        jpeg::Decoder* decoder);
    // The resamplers of DecompressImage's fast path. Each places the decoded picture centred in
    // the target of tw x th pixels (3 bytes each), scaled 1:1, 3:2 (every 3 x 3 block gives 2 x 2
    // pixels: the first of a pair is the block's first pixel, the second the mean of the next
    // two, rounded down, in both directions) or 1:2 (every pixel becomes a 2 x 2 block). Target
    // pixels the picture does not cover get the black pixel; only decoded pixels are read, so a
    // partial block at an edge uses the pixels that exist. xOffset and yOffset receive where the
    // scaled picture's origin lies in the target, negative where it was cropped. 0.
    static unsigned int ConvertImage1to1(const jpeg::Picture& in, unsigned char* target, unsigned int tw,
                                         unsigned int th, const unsigned char black[3], int& xOffset, int& yOffset);
    static unsigned int ConvertImage3to2(const jpeg::Picture& in, unsigned char* target, unsigned int tw,
                                         unsigned int th, const unsigned char black[3], int& xOffset, int& yOffset);
    static unsigned int ConvertImage1to2(const jpeg::Picture& in, unsigned char* target, unsigned int tw,
                                         unsigned int th, const unsigned char black[3], int& xOffset, int& yOffset);

    // --- writing ---
    unsigned int WriteFileCommon(const CImageBuffer& buffer, WriteJob& job);
    unsigned int WriteToMemory(const CImageBuffer& buffer, char** data, unsigned int& size, unsigned int offset);
    // Thumbnail, EXIF, embedded FFF and image into the job's target: a status, or on success the
    // library's warning count (0 normally).
    unsigned int CreateJPEG(WriteJob& job);
    // The EXIF thumbnail into mThumbnail: a lossless copy of thumbnailCoefficients when given,
    // else the main picture (imageWidth x imageHeight pixels of 3 bytes) scaled to
    // thumbnailHeight rows; none without either. 0x64070003 when it cannot be encoded.
    unsigned int CreateThumbnail(const unsigned char* mainPixels, unsigned int thumbnailHeight,
                                 unsigned int imageHeight, unsigned int imageWidth,
                                 jpeg::Decoder* thumbnailCoefficients);
    unsigned int EmitEXIFTag(WriteJob& job);
    unsigned int EmitAppTag(WriteJob& job);

    // Read state; every read starts by clearing it.
    std::vector<Chunk> mChunks;                        // gathered "VREX" chunks, in file order
    std::unique_ptr<unsigned char[]> mPendingSegment;  // the APP1 payload being read
    std::unique_ptr<unsigned char[]> mThumbSegment;    // the EXIF payload holding the thumbnail
    unsigned int mThumbOffset = 0;                     // of the thumbnail's first byte in it
    unsigned int mThumbLength = 0;
    std::uint32_t mIfdThumbOffset = 0;                 // IFD1's entries while a segment is parsed
    std::uint32_t mIfdThumbLength = 0;
    bool mExifEntered = false;                         // IFDs entered in the current segment
    bool mGpsEntered = false;
    bool mMakerEntered = false;
    bool mInMakerNote = false;                         // GetEXIFData is parsing the maker note
    CImageBuffer* mpReadBuffer = nullptr;              // the buffer ViewThumbnail adds to, during a read
    _exif_data_t mExif{};                              // filled by reading, written by writing
    // Write state: the encoded EXIF thumbnail between CreateThumbnail and EmitEXIFTag.
    std::unique_ptr<unsigned char[]> mThumbnail;
    unsigned int mThumbnailSize = 0;
    bool mRadiometric = false;
    bool mFromMemory = false;
    unsigned int mReadFlags = 0;
};

}  // namespace VREX
