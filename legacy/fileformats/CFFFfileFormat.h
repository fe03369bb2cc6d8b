#pragma once
// Reader and writer of FFF images (legacy/fileformats/FffFormat.h). Reading checks identifier,
// version and checksums, converts header and index to native order, maps old record revisions
// to current ones, decompresses PNG, JPEG-LS and JPEG pixel records and tells the buffer which
// file mode the records amount to. Writing chooses per part its subtag and compression and lays the
// parts out as one big-endian image. The object also counts and finds the images of
// multi-image files.
//
// Every header, index and record is checked against the file or memory block in 64-bit
// arithmetic before it is used; a range that does not fit gives 0x6401000F ("file truncated"),
// except a record's range in a memory block, which leaves that record out (no part, not in the
// tag list). A record's data is not looked at by a read that delivers no parts.
// The work of a read is bounded by its input (fff::ReadBudget): a compressed record's bytes are
// decoded once, however many entries name them (a later entry whose bytes overlap them is left
// out, logged), and a read that needs more decodes or bytes than its input earns fails with
// 0x64070003.
// A record is never lost on the way through: unknown tags, subtags above 5 and records whose
// decompression fails are delivered, and written back, as they were stored.
//
// One thread uses an object at a time. An object keeps, from one read to the next, the offset
// of the image after the one it read last (index 0xFFFFFFFF reads it) and the lengths of a
// version-100 sequence.

#include <cstdint>
#include <memory>
#include <vector>

#include "legacy/fileformats/CFileFormat.h"
#include "legacy/fileformats/FffFormat.h"

namespace VREX {

namespace fff {
class ImageSource;
}

class CFFFfileFormat : public CFileFormat {
public:
    // Values of the write hint (CImageBuffer::WRITE_HINT_T) this writer knows: 1 compresses a
    // pixel part of subtag 3, 4 or 5 with that subtag's compressor and its pass-through flag.
    static constexpr unsigned int kHintCompressPassThrough = 1;
    // The index that reads the image after the one this object read last.
    static constexpr unsigned int kNextImage = 0xFFFFFFFFu;

    CFFFfileFormat();
    ~CFFFfileFormat() override;
    CFFFfileFormat(const CFFFfileFormat&) = delete;
    CFFFfileFormat& operator=(const CFFFfileFormat&) = delete;

    // Reads image `index` of the file: 0 the first, kNextImage the one after the image read last
    // by this object, any other the index-th image of a multi-image file (0x64070003 when it
    // cannot be found). A failed read delivers nothing of the image.
    unsigned int ReadFile(CImageBuffer& buffer, const CText& path, unsigned int index) override;
    // Reads the image held in `data` (made with new[]). The buffer takes the block over as a
    // PART_FILE_IMAGE part on every path, failures and a nonzero flag included (the caller never
    // frees it), and the delivered records refer into it. A nonzero flag gives 0x64060000.
    unsigned int ReadFile(CImageBuffer& buffer, const char* data, unsigned int length, unsigned int flag) override;
    // Writes the buffer's parts as one image; OVERWRITE_APPEND adds it at the end of the file.
    // See CWriteTarget for what each overwrite mode does on failure.
    unsigned int WriteFile(const CImageBuffer& buffer, const CText& path, OVERWRITE_T overwrite) override;
    // Writes into a new array (new[]; the caller's) of exactly the image's length.
    unsigned int WriteFile(const CImageBuffer& buffer, char** data, unsigned int& length) override;

    // Images in the file: 0 when it is unreadable or not FFF. May leave a PART_SEQUENCE_INDEX
    // in the buffer (one file offset per image, 0 where not yet known).
    unsigned int GetNoOfImages(const CText& path, CImageBuffer& buffer);
    // Entries of the buffer's PART_SEQUENCE_INDEX (0 without one).
    unsigned int GetNoOfImagesFromIndex(const CImageBuffer& buffer) const;
    // The file offset of image n from the buffer's PART_SEQUENCE_INDEX, filled on demand; -1
    // without an index, for n beyond it or when it cannot be found.
    std::int64_t GetOffsetFromIndex(const CText& path, CImageBuffer& buffer, unsigned int n);
    // Fills slots 1..n of a sequence table by walking the linked headers from the last known
    // offset. 0 also when the walk ends early at the end of the file.
    static unsigned int UpdateIndexTable(const CText& path, unsigned int n, std::int64_t* table, unsigned int entries);

    // True for the tags the writer may compress: up to 30, and 0x70.
    static bool PixelType(unsigned int tag);
    // The revision a record of an older file is delivered with.
    static unsigned int CheckRevision(unsigned int tag, unsigned int revision);

private:
    struct Record;

    unsigned int ReadImage(fff::ImageSource& source, CImageBuffer& buffer, std::uint64_t position, bool fromMemory);
    // Whether the record is to be decompressed: a compressed subtag whose tag the buffer does
    // not want kept as coefficients.
    static bool WillDecompress(const Record& record, const CImageBuffer& buffer);
    // Decompresses the record, within the read's budget (fff::ReadBudget).
    void Decompress(Record& record, CImageBuffer& buffer);
    unsigned int ReadFileCommon(CImageBuffer& buffer);
    unsigned int LocateImage(const CText& path, CImageBuffer& buffer, unsigned int index, std::uint64_t& position);
    unsigned int WriteFileCommon(const CImageBuffer& buffer);
    unsigned int CompressRecord(Record& record, const CImageBuffer& buffer);
    // Compresses what needs it and lays out header and index (big-endian bytes in `head`).
    unsigned int WriteFFF(const CImageBuffer& buffer, std::vector<unsigned char>& head);
    // Selection and layout; on failure nothing is kept.
    unsigned int PrepareWrite(const CImageBuffer& buffer, std::vector<unsigned char>& head);

    tagVREXFILEHEAD mHeader{};                // current image, native order
    std::vector<tagVREXFILEINDEX> mIndex;     // current image, native order
    std::vector<Record> mRecords;             // the work list
    std::uint32_t mFirstLength = 0;           // version-100 sequence: first image
    std::uint32_t mCommonLength = 0;          // version-100 sequence: each later image
    unsigned int mNearLossless = 0;           // allowed JPEG-LS error of the next write
    std::uint64_t mNextImageOffset = 0;       // the image after the one read last
};

}  // namespace VREX
