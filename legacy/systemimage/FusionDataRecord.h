#pragma once
// The fusion record of a radiometric image (FFF tag 0x2A): how the visual image is laid over
// the infrared image (zoom, pan, rotation, the fusion area and mode, blending, alignment
// reference points) and the fusion interval as a level and span of raw signal.
//
// 96 bytes at revision 102, the only revision written. Numbers are kept in host byte order in
// memory; a stored record is in the byte order of its writer, marked by swapPattern (53 in the
// writer's order).

#include <cstddef>
#include <cstdint>

typedef struct _fusion_data_t {
    float zoomFactor;            // zoom of the visual image
    std::int16_t xpanVal;        // horizontal pan of the visual image, pixels
    std::int16_t ypanVal;        // vertical pan of the visual image, pixels
    std::uint16_t firstFusionX;  // fusion area in infrared pixel coordinates
    std::uint16_t lastFusionX;
    std::uint16_t firstFusionY;
    std::uint16_t lastFusionY;
    std::uint16_t swapPattern;   // byte-order mark: 53 in the writer's byte order
    std::uint8_t colorMode;
    std::uint8_t useBlending;    // 1: blend the two images
    float rotateDeg;             // rotation of the visual image, degrees
    float blend;                 // blending factor
    std::int16_t refDCX1;        // three alignment points in the visual image
    std::int16_t refDCY1;
    std::int16_t refDCX2;
    std::int16_t refDCY2;
    std::int16_t refDCX3;
    std::int16_t refDCY3;
    std::int16_t refIRX1;        // the same points in the infrared image
    std::int16_t refIRY1;
    std::int16_t refIRX2;
    std::int16_t refIRY2;
    std::int16_t refIRX3;
    std::int16_t refIRY3;
    std::int32_t fusionLevel;    // middle of the fusion interval, raw signal
    std::uint32_t fusionSpan;    // width of the fusion interval, raw signal
    std::uint8_t fusionMode;     // 0 none, 1 by useLevelSpan, 2 picture in picture, 3 edge blending, 4 night vision
    std::uint8_t useLevelSpan;   // with mode 1: 0 visual only, 1 infrared, 7 thermal fusion
    std::uint8_t originalMode;   // the mode the image was stored with
    std::uint8_t reserved8;
    std::uint32_t validModes;    // bit mask of fusion modes
    float hcfAlpha;              // fusion rendering parameter
    std::int16_t contourWidth;   // -1 when unknown
    std::int16_t contourHeight;  // -1 when unknown
    std::uint8_t reserved[20];
} FUSION_DATA_T;

inline constexpr unsigned int kFusionDataRevision = 102;
inline constexpr std::size_t kFusionDataSize = 96;

static_assert(sizeof(FUSION_DATA_T) == kFusionDataSize, "the fusion record is 96 bytes");
static_assert(offsetof(FUSION_DATA_T, xpanVal) == 4 && offsetof(FUSION_DATA_T, ypanVal) == 6 &&
                  offsetof(FUSION_DATA_T, firstFusionX) == 8 && offsetof(FUSION_DATA_T, lastFusionX) == 10 &&
                  offsetof(FUSION_DATA_T, firstFusionY) == 12 && offsetof(FUSION_DATA_T, lastFusionY) == 14 &&
                  offsetof(FUSION_DATA_T, swapPattern) == 16 && offsetof(FUSION_DATA_T, colorMode) == 18 &&
                  offsetof(FUSION_DATA_T, useBlending) == 19 && offsetof(FUSION_DATA_T, rotateDeg) == 20 &&
                  offsetof(FUSION_DATA_T, blend) == 24 && offsetof(FUSION_DATA_T, refDCX1) == 28 &&
                  offsetof(FUSION_DATA_T, refIRX1) == 40 && offsetof(FUSION_DATA_T, fusionLevel) == 52 &&
                  offsetof(FUSION_DATA_T, fusionSpan) == 56 && offsetof(FUSION_DATA_T, fusionMode) == 60 &&
                  offsetof(FUSION_DATA_T, useLevelSpan) == 61 && offsetof(FUSION_DATA_T, originalMode) == 62 &&
                  offsetof(FUSION_DATA_T, validModes) == 64 && offsetof(FUSION_DATA_T, hcfAlpha) == 68 &&
                  offsetof(FUSION_DATA_T, contourWidth) == 72 && offsetof(FUSION_DATA_T, contourHeight) == 74 &&
                  offsetof(FUSION_DATA_T, reserved) == 76,
              "fusion record layout");
