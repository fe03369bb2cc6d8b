/*
 * Turns a stored image record of an older or current layout into the current one in host byte
 * order. ReadBasicImageData picks a road from revision and size, fills a zeroed local record by a
 * plain copy or a conversion, lets ApplySteps reset the fields that later revisions brought in,
 * and swaps the bytes last if the writer was big endian. Revision 102 is the exception: it is
 * swapped during its conversion, which needs usable numbers. The caller's record is assigned only
 * at the very end.
 */
#include "legacy/systemimage/BasicImageDataRecord.h"

#include <algorithm>
#include <cstring>

#include "legacy/platform/ErrList.h"
#include "legacy/systemimage/CBasicImageData.h"

namespace {

constexpr unsigned int kOldestRevision = 100;
constexpr unsigned int kNewestKnownRevision = 199;

// Stored sizes of the older layouts.
constexpr std::size_t kSize102 = 1148;
constexpr std::size_t kSize103 = 1988;
// This equals the offset of ExtendedPresentParameters, so these layouts lack just that last
// sub-record.
constexpr std::size_t kSize104 = 2428;

// Offsets within a revision-103 record.
constexpr std::size_t k103Times = 900;          // imageTime and imageMilliTime, 8 bytes
constexpr std::size_t k103FocusPos = 912;
// Twenty entries of 28 bytes make 560, which ends at 1476, where the trigger words begin.
constexpr std::size_t k103Sensors = 916;        // the twenty sensor entries, 560 bytes
constexpr std::size_t k103Trigger = 1476;       // trigInfoType, trigHit, trigFlags
constexpr std::size_t k103TrigCount = 1484;
constexpr std::size_t k103Manipul = 1488;       // manipulType and mainpFactor0..4, 12 bytes
constexpr std::size_t k103DetectorPars = 1500;  // 400 bytes; the first twenty words are detector values
// The 64 bytes of DistrData from here end at 1988, the full size of this layout.
constexpr std::size_t k103DistrData = 1924;

// Exact and Raw are both copied as stored; only Convert goes through the revision steps.
enum class Road { Exact, Convert, Raw };

// Revision and size must both match, since the fixed offsets and copy lengths rely on the size.
// Revision 107 with 2428 bytes, for example, takes the Raw road, as does revision 150 of any size.
Road RoadOf(unsigned int revision, std::size_t size) {
    if (revision == kBasicImageDataRevision && size == kBasicImageDataSize) {
        return Road::Exact;
    }
    const bool converted = (revision == 102 && size == kSize102) || (revision == 103 && size == kSize103) ||
                           (revision >= 104 && revision <= 106 && size == kSize104) ||
                           (revision >= 107 && revision <= 115 && size == kBasicImageDataSize);
    return converted ? Road::Convert : Road::Raw;
}

unsigned char* BytesOf(BASIC_IMAGE_DATA_T& record) {
    return reinterpret_cast<unsigned char*>(&record);
}

void CopyText(char* field, std::size_t size, const char* text) {
    // Clearing the field and copying at most size - 1 bytes keeps the text zero-terminated and
    // leaves no old bytes behind it.
    std::memset(field, 0, size);
    std::memcpy(field, text, std::min(size - 1, std::strlen(text)));
}

struct SubRecord {
    std::size_t offset;
    const SI_STRUCT_METADATA_T* table;
};

// The twelve sub-records in order, with their description tables.
const SubRecord kSubRecords[] = {
    {offsetof(BASIC_IMAGE_DATA_T, GeometricInfo), CBasicImageData::mMetaGeomInfo},
    {offsetof(BASIC_IMAGE_DATA_T, ObjectParameters), CBasicImageData::mMetaObjPar},
    {offsetof(BASIC_IMAGE_DATA_T, CalibParameters), CBasicImageData::mMetaTempCalib},
    {offsetof(BASIC_IMAGE_DATA_T, CalibInfo), CBasicImageData::mMetaCalibInfo},
    {offsetof(BASIC_IMAGE_DATA_T, AdjustParameters), CBasicImageData::mMetaAdjustPar},
    {offsetof(BASIC_IMAGE_DATA_T, PresentParameters), CBasicImageData::mMetaPresPar},
    {offsetof(BASIC_IMAGE_DATA_T, DisplayParameters), CBasicImageData::mMetaDisplayPar},
    {offsetof(BASIC_IMAGE_DATA_T, ImageInfo), CBasicImageData::mMetaImageInfo},
    {offsetof(BASIC_IMAGE_DATA_T, DistrData), CBasicImageData::mMetaDistrData},
    {offsetof(BASIC_IMAGE_DATA_T, ExtendedImageInfo), CBasicImageData::mMetaExtendedImageInfo},
    {offsetof(BASIC_IMAGE_DATA_T, WbRBFParameters), CBasicImageData::mMetawbRBFPar},
    {offsetof(BASIC_IMAGE_DATA_T, ExtendedPresentParameters), CBasicImageData::mMetaExtendedPresPar},
};

// Swaps every described field of the record between the two byte orders; undescribed
// reserved tails stay.
void SwapRecord(BASIC_IMAGE_DATA_T& record) {
    // A second swap would undo the first, so this must run once at most for a record.
    for (const SubRecord& sub : kSubRecords) {
        EndianSwapStruct(BytesOf(record) + sub.offset, sub.table);
    }
}

void Report(BASIC_DATA_PRINT_T print, unsigned int revision) {
    if (print != nullptr) {
        print(0, "Convert from BASIC_IMAGE_DATA_T_%u", revision);
    }
}

void ReportSwap(BASIC_DATA_PRINT_T print) {
    if (print != nullptr) {
        print(0, "Swap BASIC_IMAGE_DATA_T from big endian");
    }
}

// Revision 102: the first nine sub-records; the internal and external sensor temperatures
// become named sensor entries and the detector values named data points.
void CopyFrom102(const unsigned char* stored, BASIC_IMAGE_DATA_T& record, bool bigEndian) {
    // 1148 is the offset of ExtendedImageInfo, so the nine sub-records land in place. All after
    // them is still zero, which a swap leaves unchanged.
    std::memcpy(&record, stored, kSize102);
    if (bigEndian) {
        // The detector values become floats below: they must be numbers of this machine first.
        SwapRecord(record);
    }
    const IMAGEINFO_T& info = record.ImageInfo;
    EXTENDED_IMAGEINFO_T& extended = record.ExtendedImageInfo;
    for (unsigned int i = 0; i < 7; ++i) {
        extended.tempSensor[i].temp = info.tsTemp[i];
        CopyText(extended.tempSensor[i].name, sizeof extended.tempSensor[i].name, "legacy (int)");
    }
    for (unsigned int i = 0; i < 4; ++i) {
        // The internal sensors took entries 0 to 6, so the external ones go to 7 to 10; entries 11
        // to 19 stay zero.
        extended.tempSensor[7 + i].temp = info.tsTempExt[i];
        CopyText(extended.tempSensor[7 + i].name, sizeof extended.tempSensor[7 + i].name, "legacy (ext)");
    }
    for (unsigned int i = 0; i < kNumDataPoints; ++i) {
        // The number is converted, not its bits: a detector value of 300 becomes 300.0f.
        extended.dataPoint[i].data = static_cast<float>(info.detectorPars[i]);
        CopyText(extended.dataPoint[i].name, sizeof extended.dataPoint[i].name, "legacy");
    }
}

// Revision 103: the first seven sub-records in place; the image info, the sensor entries and
// the distribution data from their old places.
void CopyFrom103(const unsigned char* stored, BASIC_IMAGE_DATA_T& record) {
    // The first 900 bytes have the same layout in both revisions. Everything copied here stays in
    // the writer's byte order until the caller swaps the whole record.
    std::memcpy(&record, stored, offsetof(BASIC_IMAGE_DATA_T, ImageInfo));
    IMAGEINFO_T& info = record.ImageInfo;
    std::memcpy(&info.imageTime, stored + k103Times, 8);
    std::memcpy(&info.focusPos, stored + k103FocusPos, sizeof info.focusPos);
    // One copy fills three adjacent 16-bit fields; reservedTrig after them stays zero.
    std::memcpy(&info.trigInfoType, stored + k103Trigger, 6);
    std::memcpy(&info.trigCount, stored + k103TrigCount, sizeof info.trigCount);
    std::memcpy(&info.manipulType, stored + k103Manipul, 12);
    // The size of the target field limits this to 80 of the 400 stored bytes.
    std::memcpy(info.detectorPars, stored + k103DetectorPars, sizeof info.detectorPars);
    std::memcpy(record.ExtendedImageInfo.tempSensor, stored + k103Sensors, sizeof record.ExtendedImageInfo.tempSensor);
    std::memcpy(&record.DistrData, stored + k103DistrData, sizeof record.DistrData);
}

// The steps that set what each later revision introduced, applied from `revision` on.
void ApplySteps(BASIC_IMAGE_DATA_T& record, unsigned int revision, BASIC_DATA_PRINT_T print) {
    CALIB_INFO_T& ci = record.CalibInfo;
    EXTENDED_PRES_PAR_T& ep = record.ExtendedPresentParameters;
    IMAGEINFO_T& info = record.ImageInfo;
    const auto step = [&](unsigned int from) {
        // A step runs for its own revision and all older ones: a revision-110 record gets steps
        // 110 to 115 and skips 107 to 109, 105 and 104.
        const bool applies = revision <= from;
        if (applies) {
            Report(print, from);
        }
        return applies;
    };
    if (step(107)) {
        record.ObjectParameters.convCoeff = 0.0f;
    }
    if (step(108)) {
        record.GeometricInfo.stripeFields = 0;
    }
    if (step(109)) {
        ci.lensPhysImageHSize = ci.filtPhysImageHSize = ci.addPhysImageHSize = 0.0f;
    }
    if (step(110)) {
        ep.useDiff = ep.diffImageDelta = ep.gasDetectLowpassThres = ep.gasDetectEdgeThres = ep.gasDetectDynRange = 0;
    }
    if (step(111)) {
        record.CalibParameters.typeOfConversion = 0;
    }
    if (step(112)) {
        // From revision 103 on, the steps run before the byte swap, so they may write only values
        // that read the same in both orders: 0, or -1, whose bytes are all 0xFF.
        info.compassDeg = -1;
        info.pitchDeg = 0;
        info.rollDeg = 0;
    }
    if (step(113)) {
        info.tiltDeg = 0;
    }
    if (step(114)) {
        ep.imageRot = 0;
    }
    if (step(115)) {
        ci.lensHFoVOrientation = ci.filtHFoVOrientation = ci.addHFoVOrientation = 0;
    }
    // The steps touch separate fields, so their order affects only the order of the printed lines.
    if (step(105)) {
        record.DistrData.imageMilliFreq = 0;
    }
    if (step(104)) {
        info.timeZoneBias = 0;
    }
}

}  // namespace

unsigned int ReadBasicImageData(const unsigned char* stored, std::size_t size, unsigned int revision,
                                BASIC_IMAGE_DATA_T& out, BASIC_DATA_PRINT_T print) {
    if (revision < kOldestRevision || revision > kNewestKnownRevision) {
        return ERR_BAD_DATA;
    }
    // A null pointer is handled as an empty record, whatever size was passed, and gives a zeroed
    // result with ERR_OK.
    if (stored == nullptr) {
        size = 0;
    }
    BASIC_IMAGE_DATA_T record{};
    // A little-endian writer never leaves the low byte of pixelSize 0.
    const bool bigEndian = size == 0 || stored[0] == 0;
    bool swapped = false;
    switch (RoadOf(revision, size)) {
    case Road::Exact:
    case Road::Raw:
        if (size != 0) {
            // A longer record is cut at 2476 bytes; a shorter one leaves the rest zero.
            std::memcpy(&record, stored, std::min(size, kBasicImageDataSize));
        }
        break;
    case Road::Convert:
        if (revision == 102) {
            Report(print, 102);
            if (bigEndian) {
                ReportSwap(print);
            }
            CopyFrom102(stored, record, bigEndian);
            // CopyFrom102 has already swapped the record; the flag keeps the swap below from
            // reversing it.
            swapped = bigEndian;
        } else if (revision == 103) {
            Report(print, 103);
            CopyFrom103(stored, record);
        } else {
            // RoadOf admits only 2428 or 2476 bytes here, so the copy fits the record.
            std::memcpy(&record, stored, size);
        }
        ApplySteps(record, revision, print);
        break;
    }
    if (bigEndian && !swapped) {
        ReportSwap(print);
        SwapRecord(record);
    }
    // This test needs host order: on a little-endian machine an unswapped big-endian 1 would read
    // as 256 and be missed.
    if (record.DistrData.errStatus == 1) {
        record.DistrData.errStatus = 0;
    }
    record.DistrData.visualImage = 0;
    out = record;
    return ERR_OK;
}
