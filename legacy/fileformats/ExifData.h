#pragma once
// The EXIF record that the radiometric JPEG reader fills and its writer reads: 2960 bytes in
// host byte order, exchanged with the system image as the image buffer's EXIF part. The parts
// fill it before a JPEG is written (GenerateEXIF) and read it after one was read (InsertEXIF).
// The layout is fixed by the byte offsets asserted below; texts are zero-terminated within
// their arrays.

#include <cstddef>
#include <cstdint>

// The GPS block of the EXIF record.
typedef struct _exif_gps_t {
    std::uint32_t valid;          // non-zero when the block holds a position
    char latitudeRef[2];          // "N" or "S"
    char longitudeRef[2];         // "E" or "W"
    std::uint32_t altitudeRef;    // 0 above sea level, 1 below
    double latitude;              // degrees
    double longitude;             // degrees
    float altitude;               // metres
    std::uint32_t timeStamp;      // UTC time of the fix as the number HHMMSS (123456 is 12:34:56)
    char satellites[20];
    char status[2];               // 2 characters in a 32-bit field
    float dop;                    // dilution of precision
    char mapDatum[20];
    char imgDirectionRef[2];
    double imgDirection;          // degrees; negative means none
} EXIF_GPS_T;

typedef struct _exif_data_t {
    char model[40];                     // camera text
    char dateTime[20];                  // "%04ld:%02ld:%02ld %02ld:%02ld:%02ld"
    std::uint32_t lensValue;            // lens field of view x 10
    std::uint32_t subjectDistance;      // object distance x 100
    std::uint32_t imageWidth;
    std::uint32_t imageHeight;
    std::uint16_t comment[512];         // user comment, UTF-16, at most 511 units and a zero
    char imageDescription[512];         // 8-bit comment, zero-terminated
    std::uint32_t exposureTime;         // first data point x 10; EXIF ExposureTime 10 / value
    std::uint32_t focalLength;          // lens focal length in tenths
    std::uint32_t digitalZoomRatio;     // zoom x 10
    std::uint32_t makerValue1;          // image high temperature, kelvin rounded
    std::uint32_t makerValue2;          // image low temperature, kelvin rounded
    std::uint32_t emissivity;           // emissivity x 100
    std::uint32_t makerValue5;          // TMax of the calibration, rounded
    std::uint32_t makerValue6;          // TMin of the calibration, rounded
    char imageUniqueId[33];
    char groupId[33];
    char siteId[33];
    std::uint8_t reserved1;
    std::uint32_t makerBlobLength;      // bytes used in makerBlob
    std::uint8_t makerBlob[1024];
    std::uint64_t imageUniqueIdOffset;
    std::uint64_t groupIdOffset;
    std::uint64_t siteIdOffset;
    std::uint32_t imageKind;            // 1 infrared image (extract type 4), 2 visual (8)
    EXIF_GPS_T gps;
    std::int32_t stitchX;
    std::int32_t stitchY;
    std::int32_t stitchSeqId;           // -1 means none
    std::uint8_t stitchLast;
    std::uint64_t stitchLastOffset;     // file offset of the stitch-last entry, written by the JPEG writer
    std::uint32_t zoom;                 // zoom x 1000, 0 means none
    std::int32_t zoomPanX;
    std::int32_t zoomPanY;
    std::int32_t zoomRotate;            // rotation x 1000
    std::uint8_t zoomActive;
    std::uint16_t orientation;          // EXIF orientation 1, 3, 6 or 8
} EXIF_DATA_T;

inline constexpr std::size_t kExifDataSize = 2960;

static_assert(sizeof(_exif_data_t) == kExifDataSize, "the EXIF record is 2960 bytes");
static_assert(offsetof(_exif_data_t, dateTime) == 40 && offsetof(_exif_data_t, lensValue) == 60 &&
                  offsetof(_exif_data_t, subjectDistance) == 64 && offsetof(_exif_data_t, comment) == 76 &&
                  offsetof(_exif_data_t, imageDescription) == 1100,
              "EXIF record layout: texts");
static_assert(offsetof(_exif_data_t, exposureTime) == 1612 && offsetof(_exif_data_t, focalLength) == 1616 &&
                  offsetof(_exif_data_t, digitalZoomRatio) == 1620 && offsetof(_exif_data_t, makerValue1) == 1624 &&
                  offsetof(_exif_data_t, makerValue2) == 1628 && offsetof(_exif_data_t, emissivity) == 1632 &&
                  offsetof(_exif_data_t, makerValue5) == 1636 && offsetof(_exif_data_t, makerValue6) == 1640,
              "EXIF record layout: numbers");
static_assert(offsetof(_exif_data_t, imageUniqueId) == 1644 && offsetof(_exif_data_t, groupId) == 1677 &&
                  offsetof(_exif_data_t, siteId) == 1710 && offsetof(_exif_data_t, imageKind) == 2800,
              "EXIF record layout: ids");
static_assert(offsetof(_exif_data_t, gps) == 2808 && offsetof(_exif_data_t, gps.latitudeRef) == 2812 &&
                  offsetof(_exif_data_t, gps.longitudeRef) == 2814 && offsetof(_exif_data_t, gps.altitudeRef) == 2816 &&
                  offsetof(_exif_data_t, gps.latitude) == 2824 && offsetof(_exif_data_t, gps.longitude) == 2832 &&
                  offsetof(_exif_data_t, gps.altitude) == 2840 && offsetof(_exif_data_t, gps.timeStamp) == 2844 &&
                  offsetof(_exif_data_t, gps.satellites) == 2848 && offsetof(_exif_data_t, gps.status) == 2868 &&
                  offsetof(_exif_data_t, gps.dop) == 2872 && offsetof(_exif_data_t, gps.mapDatum) == 2876 &&
                  offsetof(_exif_data_t, gps.imgDirectionRef) == 2896 &&
                  offsetof(_exif_data_t, gps.imgDirection) == 2904,
              "EXIF record layout: GPS block");
static_assert(sizeof(EXIF_GPS_T::altitudeRef) == 4 && sizeof(EXIF_GPS_T::imgDirection) == 8 &&
                  sizeof(_exif_data_t::stitchLastOffset) == 8 && offsetof(_exif_data_t, stitchLastOffset) == 2928,
              "EXIF record layout: field widths");
static_assert(offsetof(_exif_data_t, stitchX) == 2912 && offsetof(_exif_data_t, stitchY) == 2916 &&
                  offsetof(_exif_data_t, stitchSeqId) == 2920 && offsetof(_exif_data_t, stitchLast) == 2924 &&
                  offsetof(_exif_data_t, zoom) == 2936 && offsetof(_exif_data_t, zoomPanX) == 2940 &&
                  offsetof(_exif_data_t, zoomPanY) == 2944 && offsetof(_exif_data_t, zoomRotate) == 2948 &&
                  offsetof(_exif_data_t, zoomActive) == 2952 && offsetof(_exif_data_t, orientation) == 2954,
              "EXIF record layout: stitch and zoom");
