#pragma once
// The JPEG meta part (part 11, "jpegMeta"; no FFF record of its own): the values a radiometric
// JPEG carries in its EXIF block besides the GPS position. It holds the image's unique id with
// its group and site ids, the capture time, panorama stitching, the digital zoom state and the
// compass direction. The system image hands it the EXIF record of a JPEG it reads (InsertEXIF);
// GenerateEXIF fills an EXIF record for a JPEG about to be written. The GPS part reads its
// compass direction for visual JPEGs.
//
// Ids are 32 upper-case hexadecimal digits and a zero; an image gets a new id when it is
// extracted for the first time (extract state 0) and keeps it afterwards. Every id the part
// holds or writes is at most 32 characters and terminated.
//
// Locking: GenerateEXIF takes the image's read lock, and its write lock when it makes a new id;
// every other operation runs under the lock its caller holds.

#include <cstddef>
#include <cstdint>

#include "legacy/systemimage/CSystemImagePart.h"

// The record, 140 bytes, revision 102, host byte order.
typedef struct _jpeg_meta_data_t {
    std::int32_t stitchX;       // column of the image in a stitched panorama
    std::int32_t stitchY;       // row
    std::int32_t stitchSeqID;   // id of the stitch sequence; -1: not part of one
    std::uint32_t stitchLast;   // non-zero for the last image of the sequence
    std::uint32_t imageTime;    // capture time, seconds since 1970
    char imageID[33];           // 32 upper-case hex digits and a zero
    char groupID[33];
    char siteID[33];
    std::uint8_t reserved1;
    float zoom;                 // digital zoom factor
    std::int32_t zoomPanX;
    std::int32_t zoomPanY;
    float zoomRotate;           // rotation of the zoomed view
    std::uint8_t zoomActive;
    std::uint8_t reserved2;
    std::int16_t compassDeg;    // compass direction in degrees; negative: unknown
} JPEG_META_DATA_T;

static_assert(sizeof(JPEG_META_DATA_T) == 140, "the JPEG meta record is 140 bytes");
static_assert(offsetof(JPEG_META_DATA_T, imageTime) == 16 && offsetof(JPEG_META_DATA_T, imageID) == 20 &&
                  offsetof(JPEG_META_DATA_T, groupID) == 53 && offsetof(JPEG_META_DATA_T, siteID) == 86 &&
                  offsetof(JPEG_META_DATA_T, zoom) == 120 && offsetof(JPEG_META_DATA_T, zoomRotate) == 132 &&
                  offsetof(JPEG_META_DATA_T, zoomActive) == 136 && offsetof(JPEG_META_DATA_T, compassDeg) == 138,
              "JPEG meta record layout");

class CJPEGMetaData : public CSystemImagePart {
public:
    static constexpr std::uint32_t kRevision = 102;
    static const SI_STRUCT_METADATA_T mMetaJPEGData[];

    CJPEGMetaData();

    // Base initialisation, the defaults, the part's standard nodes and then its "jpegData" field
    // folder; answers the first failure of the two node builders, else 0.
    unsigned int Init(CSystemImage::SYSIMG_PART_NAME_T part, VREX::CServerResource* node, unsigned int queueId,
                      const CSystemImage::SYSIMG_FRAMEBUF_T& frameBuffer, CSystemImage* image,
                      CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type) override;
    // Closes the "jpegData" subtree node; the record and the part's other state stay. 0.
    unsigned int Unload() override;
    // Takes a record of revision 102 of at least 140 bytes (the ids are terminated); anything
    // else is refused with 0x64070000 and nothing changes.
    unsigned int InsertDataBlock(VREX::CResourceValue& block, LOCK_NOTIFY_T lockNotify) override;
    // A copy of the record at revision 102.
    unsigned int ExtractDataBlock(VREX::CResourceValue& block, unsigned int revision,
                                  CSystemImage::EXTRACT_STATE_T state) override;
    void* GetDataBlockBasePtr() override { return &mData; }
    std::size_t GetDataBlockSize() override { return sizeof(mData); }
    // Fills the ids and the stitch block of the EXIF record, and for extract type 8 its zoom
    // block (zoom and rotation x 1000, the fraction cut off; NaN gives 0, values beyond the
    // field's range its limit, a zoom below 0 gives 0). With extract state 0 the image first
    // gets a new id. 0.
    unsigned int GenerateEXIF(_exif_data_t& exif, CSystemImage::EXTRACT_TYPE_T type,
                              CSystemImage::EXTRACT_STATE_T state) override;
    // Takes from an EXIF record of exactly 2960 bytes (else 0x64070000): the capture time from
    // its date-time text read as UTC (kept when the text does not parse), the ids, the stitch
    // block unless its sequence id is -1, the zoom block unless its zoom is 0, and the compass
    // direction when the GPS image direction lies in [0, 32768), its fraction cut off. 0.
    unsigned int InsertEXIF(VREX::CResourceValue& exif) override;
    // Every field to its default. 0.
    unsigned int SetInvalid() override;
    unsigned int Push() override;
    // 0x64090000 unless pushed.
    unsigned int Pop() override;

    JPEG_META_DATA_T* GetJpegMetaData() { return &mData; }
    const JPEG_META_DATA_T* GetJpegMetaData() const { return &mData; }

    // Writes a new id of 32 upper-case hex digits (four numbers of the library's Mersenne
    // Twister) into the field, zero-terminated. The draws are serialised across the process.
    static void MakeImageId(char (&id)[33]);

private:
    JPEG_META_DATA_T mData{};
    JPEG_META_DATA_T mPushedData{};
    VREX::CServerResource* mpSubtree = nullptr;  // "jpegData", opened; null without a part node
};
