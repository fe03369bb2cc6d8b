#pragma once
// The GPS part (part 15, "gps", FFF tag 0x2B): where an image was taken, as one record whose
// fields follow the GPS attributes of Exif. Files carry it as a record of revision 100; a
// radiometric JPEG also carries a GPS block in its EXIF record, which the part takes only while it
// holds no position of its own (InsertEXIF), and which it fills for writing (GenerateEXIF).
//
// The record and the EXIF block differ in form: the record keeps latitude and longitude signed
// (the image's GPS information gives signed degrees) and the fix time as seconds since 1970; the
// EXIF block holds magnitudes with their references ("N"/"S", "E"/"W") and the fix time as the
// UTC number HHMMSS on the day of its date-time text.
// Extraction writes the image's compass direction into the record first.
//
// Its callers hold the image lock. Node accesses also take the part's own lock (Lock, after the
// image lock): a read of "rawData" extracts, which writes the direction into the record, and
// readers share the image's read lock, so the part's node accesses take turns.

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "legacy/systemimage/CSystemImagePart.h"

// The record, 184 bytes, revision 100, in the writer's byte order (swapPattern tells). Texts
// are zero-terminated within their width.
typedef struct _gps_data_t {
    std::uint32_t dataValid;       // non-zero when the record holds a position
    std::uint8_t versionID[4];
    char latitudeRef[2];           // "N" or "S"
    char longitudeRef[2];          // "E" or "W"
    std::uint8_t altitudeRef;      // 0 above sea level, 1 below
    std::uint8_t reserved1[3];
    double latitude;               // degrees
    double longitude;
    float altitude;                // metres
    std::uint32_t timeStamp;       // time of the fix, seconds since 1970
    char satellites[20];
    char status[2];
    char measureMode[2];
    float DOP;                     // dilution of precision
    char speedRef[2];
    char trackRef[2];
    char imgDirectionRef[2];       // "M" magnetic north, or empty
    std::uint8_t reserved2[2];
    float speed;
    float track;
    float imgDirection;            // degrees the camera looked
    char mapDatum[20];
    char destLatitudeRef[2];
    char destLongitudeRef[2];
    char destBearingRef[2];
    char destDistanceRef[2];
    std::uint8_t reserved3[4];
    double destLatitude;
    double destLongitude;
    float destBearing;
    float destDistance;
    char processingMethod[10];
    char areaInformation[10];
    char datumStamp[11];
    std::uint8_t reserved4;
    std::uint16_t differential;
    std::uint16_t swapPattern;     // 53 in the writer's byte order
    std::uint8_t reserved5[4];
} GPS_DATA_T;

static_assert(sizeof(GPS_DATA_T) == 184, "the GPS record is 184 bytes");
static_assert(offsetof(GPS_DATA_T, latitude) == 16 && offsetof(GPS_DATA_T, timeStamp) == 36 &&
                  offsetof(GPS_DATA_T, DOP) == 64 && offsetof(GPS_DATA_T, imgDirectionRef) == 72 &&
                  offsetof(GPS_DATA_T, imgDirection) == 84 && offsetof(GPS_DATA_T, mapDatum) == 88 &&
                  offsetof(GPS_DATA_T, destLatitude) == 120 && offsetof(GPS_DATA_T, processingMethod) == 144 &&
                  offsetof(GPS_DATA_T, datumStamp) == 164 && offsetof(GPS_DATA_T, differential) == 176 &&
                  offsetof(GPS_DATA_T, swapPattern) == 178,
              "GPS record layout");

class CGpsData : public CSystemImagePart {
public:
    static constexpr std::uint32_t kRevision = 100;
    static constexpr std::uint16_t kSwapPattern = 53;
    // The first 180 bytes of the record (the last 4 are padding).
    static const SI_STRUCT_METADATA_T mMetaGpsData[];

    CGpsData();

    // Base initialisation, the defaults, the part's standard nodes and its "gpsData" field
    // folder; answers the bitwise OR of the two node builders' results (0 when both succeed).
    unsigned int Init(CSystemImage::SYSIMG_PART_NAME_T part, VREX::CServerResource* node, unsigned int queueId,
                      const CSystemImage::SYSIMG_FRAMEBUF_T& frameBuffer, CSystemImage* image,
                      CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type) override;
    unsigned int Unload() override;
    // Takes a record of revision 100 to 199 (at most 184 bytes of it, the rest zero) of either
    // byte order; another revision or no data: 0x64070000 and nothing changes.
    unsigned int InsertDataBlock(VREX::CResourceValue& block, LOCK_NOTIFY_T lockNotify) override;
    // Writes the image's compass direction into the record ("M" and the direction for a
    // compass of 0 or more, else none and -1), then a copy of the record at revision 100.
    unsigned int ExtractDataBlock(VREX::CResourceValue& block, unsigned int revision,
                                  CSystemImage::EXTRACT_STATE_T state) override;
    void* GetDataBlockBasePtr() override { return &mData; }
    std::size_t GetDataBlockSize() override { return sizeof(mData); }
    // Fills the EXIF GPS block: the fix time as UTC HHMMSS, latitude and longitude of a valid
    // position as magnitudes with "S" or "W" for negative values (without a valid position as
    // the record holds them, references included), and the image direction of the basic
    // data (type 4) or of the JPEG meta part (type 8) when that compass reads 0 or more, else
    // an empty reference and -1. 0.
    unsigned int GenerateEXIF(_exif_data_t& exif, CSystemImage::EXTRACT_TYPE_T type,
                              CSystemImage::EXTRACT_STATE_T state) override;
    // Takes the GPS block of an EXIF record of exactly 2960 bytes (else 0x64070000) unless the
    // part already holds a position (a block without one is taken too, its flag 0); a latitude
    // with reference "S" or a longitude with "W" becomes negative; the fix time
    // becomes seconds since 1970 on the day of the record's date-time text (0 when that text
    // does not parse). Nothing without a container.
    unsigned int InsertEXIF(VREX::CResourceValue& exif) override;
    // Every field to its default. 0.
    unsigned int SetInvalid() override;
    unsigned int Push() override;
    // 0x64090000 unless pushed.
    unsigned int Pop() override;
    // "GPS_DATA_T {", the record one level deeper, "};".
    unsigned int PrintData(unsigned int level, PRINT_FUNC_T print) override;
    using CSystemImagePart::PrintData;
    // The part's own lock, held by each node access of the part. 0.
    unsigned int Lock() override;
    unsigned int Unlock() override;

    GPS_DATA_T* GetGpsData() { return &mData; }
    const GPS_DATA_T* GetGpsData() const { return &mData; }

private:
    // The compass direction of the image's basic data; false when the image has none.
    bool BasicCompass(std::int16_t& compass) const;

    GPS_DATA_T mData{};
    GPS_DATA_T mPushedData{};
    VREX::CServerResource* mpSubtreeNode = nullptr;  // "gpsData", open until Unload; null without a tree
    std::recursive_mutex mNodeAccess;                // held from Lock to Unlock
};
