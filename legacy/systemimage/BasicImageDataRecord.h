#pragma once
// The basic-data record of a radiometric image (FFF tag 0x20): the geometry of the infrared
// pixel plane, the object parameters, the temperature calibration, the camera and optics
// description, the adjust (normalisation) parameters, the presentation and display settings,
// the capture time and sensors, the distribution data, named temperature sensors and data
// points, white-body calibration ranges and the detail-enhancement settings.
//
// The record is twelve sub-records packed without padding, 2476 bytes at revision 116, the
// only revision written. Numbers are kept in host byte order in memory; a stored record is in
// the byte order of its writer (a zero first byte marks a big-endian one). Temperatures are in
// kelvin. Reserved words are written as 0. Revisions 102 to 115 are read and converted
// (ReadBasicImageData).

#include <cstddef>
#include <cstdint>

#include "legacy/platform/GeometricInfo.h"

// The object parameters: what lies between the camera and the object.
typedef struct _object_par_t {
    float emissivity;      // 0 to 1
    float objectDistance;  // metres
    float ambTemp;         // reflected (ambient) temperature
    float atmTemp;         // atmosphere temperature
    float extOptTemp;      // external optics temperature
    float extOptTransm;    // external optics transmission, 0 to 1
    float estAtmTransm;    // estimated atmospheric transmission; 0: computed by the converter
    float relHum;          // relative humidity, 0 to 1
    float convCoeff;
    std::int32_t reserved[3];
} OBJECT_PAR_T;

// The temperature calibration of the camera: Planck constants, atmosphere constants, the
// calibrated and clip ranges, and the hyper-calibration constants.
typedef struct _temp_calib_t {
    std::int32_t typeOfPixelValues;
    char unitOfPixelValues[4];
    float R;
    float B;
    float F;
    float spareR;
    float spareB;
    float spareF;
    float alpha1;
    float alpha2;
    float beta1;
    float beta2;
    float X;
    float spareAlpha;
    float spareBeta;
    float TSpanMinAuto;
    float TMax;  // upper end of the calibrated range
    float TMin;  // lower end of the calibrated range
    float TMaxClip;
    float TMinClip;
    float TMaxWarn;
    float TMinWarn;
    float TRed;
    float TBlue;
    float TSpanMin;
    std::int16_t presPrec;  // decimals with which temperatures are shown
    std::uint16_t specAcc;
    std::uint16_t specRept;
    std::uint16_t calibMode;
    std::uint16_t amendMode;
    std::uint16_t typeOfConversion;  // 0 Planck, 2 hyper-calibration
    float hypercalSP0;
    float hypercalSP2;
    float hypercalk1;
    float hypercalk2;
    std::uint32_t reserved;
} TEMP_CALIB_T;

// One optics block; within the calibration info its fields carry the prefix lens, filt or add
// (lensHFoV, filtHFoV, addHFoV, ...).
#define VREX_OPTICS_PAR_FIELDS(XX)                                                              \
    std::int32_t XX##StructUsed; /* the block is filled in */                                   \
    char XX##Descr[32];                                                                          \
    char XX##Artn[16];                                                                           \
    char XX##Sn[16];                                                                             \
    std::uint16_t XX##InfMode;                                                                   \
    std::uint16_t XX##NRotMirr;                                                                  \
    float XX##HFoV; /* horizontal field of view in degrees */                                   \
    float XX##Transm;                                                                            \
    float XX##Alpha1;                                                                            \
    float XX##Beta1;                                                                             \
    float XX##Alpha2;                                                                            \
    float XX##Beta2;                                                                             \
    float XX##X;                                                                                 \
    std::uint16_t XX##FovPresent;                                                                \
    std::uint16_t XX##FocLenTenths; /* focal length in tenths */                                \
    float XX##PhysImageHSize;                                                                    \
    std::uint8_t XX##HFoVOrientation; /* which image side the field of view spans */            \
    std::uint8_t XX##Reserved8[3];                                                               \
    std::uint32_t XX##Reserved32[3];

typedef struct _optics_par_t {
    VREX_OPTICS_PAR_FIELDS()
} OPTICS_PAR_T;

// The camera identity and its three optics blocks.
typedef struct _calib_info_t {
    char cameraName[32];
    char cameraArtn[16];
    char cameraSn[16];
    char cameraProgver[16];
    char calibTitle[32];
    char arcVer[8];
    char arcDate[16];
    char arcSign[8];
    char countryCode[8];
    VREX_OPTICS_PAR_FIELDS(lens)
    VREX_OPTICS_PAR_FIELDS(filt)
    VREX_OPTICS_PAR_FIELDS(add)
    std::uint32_t lFuncRestrictionMask1;
    std::uint32_t lFuncRestrictionMask2;
    std::int32_t reserved[8];
} CALIB_INFO_T;

// The adjust (normalisation) parameters that tie raw counts to power.
typedef struct _adjust_par_t {
    std::int32_t normOffset;
    float normGain;
    std::uint16_t ipixUnderflow;    // lowest valid raw count
    std::uint16_t ipixOverflow;     // highest valid raw count
    std::uint16_t typeOfLcorr;      // linearity correction: 0, 1 or 2
    std::uint16_t typeOfLatchMode;  // what stays when the conversion changes: 0 counts, 1 power, 2 temperature
    float L;
    std::int32_t Obas;
    float ATSintegrationTime;
    float ATSintegrationTimeOffset;
    float ATSoffsetDL;
    std::int32_t reserved[3];
} ADJUST_PAR_T;

// The colour scale in raw counts and the detail enhancement.
typedef struct _pres_par_t {
    std::int32_t level;  // centre
    std::int32_t span;   // width
    std::int16_t useHistogram;
    std::uint8_t useDDE;
    std::uint8_t levelDDE;
    std::uint8_t colorDistr[32];  // one entry per colour slot
    std::int32_t reserved;
} PRES_PAR_T;

typedef struct _display_par_t {
    float yxPixRatio;  // pixel aspect ratio
    float zoomFactor;
    std::int16_t xpanVal;
    std::int16_t ypanVal;
    std::int16_t flipVal;
    std::uint16_t reserved16;
    std::uint32_t reserved[3];
} DISPLAY_PAR_T;

// The capture: time, focus, internal sensors (older form), trigger, detector values and the
// orientation of the camera.
typedef struct _imageinfo_t {
    std::uint32_t imageTime;       // seconds since 1970-01-01
    std::uint32_t imageMilliTime;
    std::int16_t timeZoneBias;
    std::int16_t reserved16;
    std::int32_t focusPos;
    float tsTemp[7];
    float tsTempExt[4];
    std::uint16_t trigInfoType;
    std::uint16_t trigHit;
    std::uint16_t trigFlags;
    std::uint16_t reservedTrig;
    std::uint32_t trigCount;
    std::int16_t manipulType;
    std::int16_t mainpFactor[5];
    std::int32_t detectorPars[20];
    std::int16_t compassDeg;  // -1 when unknown
    std::int16_t pitchDeg;
    std::int16_t rollDeg;
    std::int16_t tiltDeg;     // orientation of the image; turns with the image
    std::uint32_t reserved[3];
} IMAGEINFO_T;

typedef struct _distr_data_t {
    char imgName[16];
    std::uint16_t distrLive;
    std::uint16_t distrRecalled;
    std::int32_t curGlobalOffset;
    float curGlobalGain;
    std::uint16_t regulMethodMask;
    std::uint16_t visualImage;  // cleared on every insert
    float focusDistance;
    std::uint16_t stripeHeight;
    std::uint16_t stripeStart;
    std::uint16_t imageFreq;
    std::uint16_t typePixStreamCtrlData;
    std::uint16_t pixStreamDataLine;
    std::int16_t errStatus;  // error and state bits of the image
    std::uint16_t imageMilliFreq;
    std::int16_t reserved16;
    std::int32_t reserved[3];
} DISTR_DATA_T;

// A named temperature sensor reading.
typedef struct _ext_temp_sensor_t {
    float temp;
    char name[16];
    std::uint32_t time;
    std::uint32_t milliTime;
} EXT_TEMP_SENSOR_T;

// A named data point.
typedef struct _ext_data_point_t {
    float data;
    char name[16];
} EXT_DATA_POINT_T;

inline constexpr unsigned int kNumTempSensors = 20;
inline constexpr unsigned int kNumDataPoints = 20;

typedef struct _extended_imageinfo_t {
    EXT_TEMP_SENSOR_T tempSensor[kNumTempSensors];  // ts00 to ts19
    EXT_DATA_POINT_T dataPoint[kNumDataPoints];     // dp00 to dp19
} EXTENDED_IMAGEINFO_T;

// White-body calibration ranges.
typedef struct _wbrbf_par_t {
    std::int32_t num_wb;
    std::int16_t wbId[10];
    float wbJ[2];
    float R[10];
    float B[10];
    float F[10];
    float U[10];
    std::int32_t invTabLen;
    std::int32_t invTabMethod;
    float OS[10];
    float T[10];
    std::uint32_t reserved[10];
} WBRBF_PAR_T;

typedef struct _extended_pres_par_t {
    std::uint16_t ddeMethod;
    std::uint16_t ddeParam[11];
    std::uint16_t useDiff;
    std::uint16_t diffImageDelta;
    std::uint16_t gasDetectLowpassThres;
    std::uint16_t gasDetectEdgeThres;
    std::uint16_t gasDetectDynRange;
    std::uint16_t imageRot;
    std::int32_t reserved[3];
} EXTENDED_PRES_PAR_T;

typedef struct _basic_image_data_t {
    GEOMETRIC_INFO_T GeometricInfo;
    OBJECT_PAR_T ObjectParameters;
    TEMP_CALIB_T CalibParameters;
    CALIB_INFO_T CalibInfo;
    ADJUST_PAR_T AdjustParameters;
    PRES_PAR_T PresentParameters;
    DISPLAY_PAR_T DisplayParameters;
    IMAGEINFO_T ImageInfo;
    DISTR_DATA_T DistrData;
    EXTENDED_IMAGEINFO_T ExtendedImageInfo;
    WBRBF_PAR_T WbRBFParameters;
    EXTENDED_PRES_PAR_T ExtendedPresentParameters;
} BASIC_IMAGE_DATA_T;

// Revisions and sizes.
inline constexpr unsigned int kBasicImageDataRevision = 116;
inline constexpr std::size_t kBasicImageDataSize = 2476;

// errStatus bits that block the level, span, low and high setters.
inline constexpr std::uint16_t kErrStatusBlocksLimits = 0x01 | 0x02 | 0x08;
// errStatus of a record whose revision was refused.
inline constexpr std::int16_t kErrStatusRefused = 128;

// --- Layout -------------------------------------------------------------------------------

static_assert(sizeof(OBJECT_PAR_T) == 48 && offsetof(OBJECT_PAR_T, convCoeff) == 32 &&
                  offsetof(OBJECT_PAR_T, relHum) == 28 && offsetof(OBJECT_PAR_T, estAtmTransm) == 24,
              "object parameters");
static_assert(sizeof(TEMP_CALIB_T) == 132 && offsetof(TEMP_CALIB_T, R) == 8 && offsetof(TEMP_CALIB_T, alpha1) == 32 &&
                  offsetof(TEMP_CALIB_T, X) == 48 && offsetof(TEMP_CALIB_T, TMax) == 64 &&
                  offsetof(TEMP_CALIB_T, TMinWarn) == 84 && offsetof(TEMP_CALIB_T, TSpanMin) == 96 &&
                  offsetof(TEMP_CALIB_T, presPrec) == 100 && offsetof(TEMP_CALIB_T, typeOfConversion) == 110 &&
                  offsetof(TEMP_CALIB_T, hypercalSP0) == 112 && offsetof(TEMP_CALIB_T, hypercalk2) == 124 &&
                  offsetof(TEMP_CALIB_T, reserved) == 128,
              "temperature calibration");
static_assert(sizeof(OPTICS_PAR_T) == 124 && offsetof(OPTICS_PAR_T, Descr) == 4 && offsetof(OPTICS_PAR_T, Sn) == 52 &&
                  offsetof(OPTICS_PAR_T, InfMode) == 68 && offsetof(OPTICS_PAR_T, HFoV) == 72 &&
                  offsetof(OPTICS_PAR_T, X) == 96 && offsetof(OPTICS_PAR_T, FovPresent) == 100 &&
                  offsetof(OPTICS_PAR_T, PhysImageHSize) == 104 && offsetof(OPTICS_PAR_T, HFoVOrientation) == 108 &&
                  offsetof(OPTICS_PAR_T, Reserved32) == 112,
              "optics block");
static_assert(sizeof(CALIB_INFO_T) == 564 && offsetof(CALIB_INFO_T, cameraProgver) == 64 &&
                  offsetof(CALIB_INFO_T, arcDate) == 120 && offsetof(CALIB_INFO_T, countryCode) == 144 &&
                  offsetof(CALIB_INFO_T, lensStructUsed) == 152 && offsetof(CALIB_INFO_T, lensFocLenTenths) == 254 &&
                  offsetof(CALIB_INFO_T, filtStructUsed) == 276 && offsetof(CALIB_INFO_T, addStructUsed) == 400 &&
                  offsetof(CALIB_INFO_T, addHFoVOrientation) == 508 &&
                  offsetof(CALIB_INFO_T, lFuncRestrictionMask1) == 524 && offsetof(CALIB_INFO_T, reserved) == 532,
              "calibration info");
static_assert(sizeof(ADJUST_PAR_T) == 48 && offsetof(ADJUST_PAR_T, ipixUnderflow) == 8 &&
                  offsetof(ADJUST_PAR_T, typeOfLatchMode) == 14 && offsetof(ADJUST_PAR_T, L) == 16 &&
                  offsetof(ADJUST_PAR_T, ATSoffsetDL) == 32 && offsetof(ADJUST_PAR_T, reserved) == 36,
              "adjust parameters");
static_assert(sizeof(PRES_PAR_T) == 48 && offsetof(PRES_PAR_T, useDDE) == 10 && offsetof(PRES_PAR_T, colorDistr) == 12 &&
                  offsetof(PRES_PAR_T, reserved) == 44,
              "presentation parameters");
static_assert(sizeof(DISPLAY_PAR_T) == 28 && offsetof(DISPLAY_PAR_T, flipVal) == 12 &&
                  offsetof(DISPLAY_PAR_T, reserved) == 16,
              "display parameters");
static_assert(sizeof(IMAGEINFO_T) == 184 && offsetof(IMAGEINFO_T, timeZoneBias) == 8 &&
                  offsetof(IMAGEINFO_T, focusPos) == 12 && offsetof(IMAGEINFO_T, tsTemp) == 16 &&
                  offsetof(IMAGEINFO_T, tsTempExt) == 44 && offsetof(IMAGEINFO_T, trigInfoType) == 60 &&
                  offsetof(IMAGEINFO_T, trigCount) == 68 && offsetof(IMAGEINFO_T, manipulType) == 72 &&
                  offsetof(IMAGEINFO_T, mainpFactor) == 74 && offsetof(IMAGEINFO_T, detectorPars) == 84 &&
                  offsetof(IMAGEINFO_T, compassDeg) == 164 && offsetof(IMAGEINFO_T, tiltDeg) == 170 &&
                  offsetof(IMAGEINFO_T, reserved) == 172,
              "image info");
static_assert(sizeof(DISTR_DATA_T) == 64 && offsetof(DISTR_DATA_T, distrLive) == 16 &&
                  offsetof(DISTR_DATA_T, curGlobalOffset) == 20 && offsetof(DISTR_DATA_T, visualImage) == 30 &&
                  offsetof(DISTR_DATA_T, focusDistance) == 32 && offsetof(DISTR_DATA_T, errStatus) == 46 &&
                  offsetof(DISTR_DATA_T, imageMilliFreq) == 48 && offsetof(DISTR_DATA_T, reserved) == 52,
              "distribution data");
static_assert(sizeof(EXT_TEMP_SENSOR_T) == 28 && offsetof(EXT_TEMP_SENSOR_T, time) == 20 &&
                  sizeof(EXT_DATA_POINT_T) == 20 && sizeof(EXTENDED_IMAGEINFO_T) == 960 &&
                  offsetof(EXTENDED_IMAGEINFO_T, dataPoint) == 560,
              "extended image info");
static_assert(sizeof(WBRBF_PAR_T) == 320 && offsetof(WBRBF_PAR_T, wbJ) == 24 && offsetof(WBRBF_PAR_T, R) == 32 &&
                  offsetof(WBRBF_PAR_T, U) == 152 && offsetof(WBRBF_PAR_T, invTabLen) == 192 &&
                  offsetof(WBRBF_PAR_T, OS) == 200 && offsetof(WBRBF_PAR_T, T) == 240 &&
                  offsetof(WBRBF_PAR_T, reserved) == 280,
              "white-body ranges");
static_assert(sizeof(EXTENDED_PRES_PAR_T) == 48 && offsetof(EXTENDED_PRES_PAR_T, useDiff) == 24 &&
                  offsetof(EXTENDED_PRES_PAR_T, gasDetectLowpassThres) == 28 &&
                  offsetof(EXTENDED_PRES_PAR_T, imageRot) == 34 && offsetof(EXTENDED_PRES_PAR_T, reserved) == 36,
              "extended presentation parameters");
static_assert(sizeof(BASIC_IMAGE_DATA_T) == kBasicImageDataSize, "the record is 2476 bytes");
static_assert(offsetof(BASIC_IMAGE_DATA_T, ObjectParameters) == 32 && offsetof(BASIC_IMAGE_DATA_T, CalibParameters) == 80 &&
                  offsetof(BASIC_IMAGE_DATA_T, CalibInfo) == 212 && offsetof(BASIC_IMAGE_DATA_T, AdjustParameters) == 776 &&
                  offsetof(BASIC_IMAGE_DATA_T, PresentParameters) == 824 &&
                  offsetof(BASIC_IMAGE_DATA_T, DisplayParameters) == 872 &&
                  offsetof(BASIC_IMAGE_DATA_T, ImageInfo) == 900 && offsetof(BASIC_IMAGE_DATA_T, DistrData) == 1084 &&
                  offsetof(BASIC_IMAGE_DATA_T, ExtendedImageInfo) == 1148 &&
                  offsetof(BASIC_IMAGE_DATA_T, WbRBFParameters) == 2108 &&
                  offsetof(BASIC_IMAGE_DATA_T, ExtendedPresentParameters) == 2428,
              "sub-record offsets");

// --- Reading ------------------------------------------------------------------------------

// Receives one line of the reader's report (the print-on-insert lines).
typedef void (*BASIC_DATA_PRINT_T)(unsigned int level, const char* format, ...);

// Reads a stored record of `size` bytes and revision `revision` into `out`, as a revision-116
// record in host byte order:
// - revision 116 of 2476 bytes is taken as it is; revisions 102 (1148 bytes), 103 (1988),
//   104 to 106 (2428) and 107 to 115 (2476) are converted;
// - any other revision from 100 to 199, and a listed revision of another size, give a zeroed
//   record holding the first min(size, 2476) stored bytes;
// then a record whose first byte is 0 is swapped from big endian, errStatus 1 becomes 0 and
// visualImage 0. Only the first min(size, 2476) bytes of `stored` are read (it need hold no
// more), and `stored` is never written.
// Returns 0, or 0x64070000 for a revision below 100 or above 199 (out is then unchanged).
// With print, each conversion step and the swap are reported through it.
unsigned int ReadBasicImageData(const unsigned char* stored, std::size_t size, unsigned int revision,
                                BASIC_IMAGE_DATA_T& out, BASIC_DATA_PRINT_T print);
