// The system image adapter's image information: numeric object parameters, dates, compass, GPS
// and camera information, voice annotation, comments, text annotations, statistics, the colour
// span, the measurement rectangle, the signal range and level and span.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/fff/FffLayout.h"
#include "core/live/restree/ResourceValue.h"
#include "core/formats/alpha/AlphaErrorCategory.h"
#include "core/formats/alpha/Resource.h"
#include "core/formats/alpha/TemperatureUnits.h"
#include "core/formats/alpha/TextAnnotations.h"
#include "core/formats/alpha/detail/SysImgParts.h"
#include "core/formats/alpha/detail/TextConversion.h"
#include "core/formats/alpha/systemimage.h"
#include "legacy/fileformats/CImageBuffer.h"
#include "legacy/fileformats/ExifData.h"
#include "legacy/measure/CMBox.h"
#include "legacy/measure/CMeasureData.h"
#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CResource.h"
#include "legacy/resourcetree/CResourceTree.h"
#include "legacy/resourcetree/CResourceValue.h"
#include "legacy/systemimage/CBasicImageData.h"
#include "legacy/systemimage/CBasicImageExtraInfo.h"
#include "legacy/systemimage/CGpsData.h"
#include "legacy/systemimage/CJPEGMetaData.h"
#include "legacy/systemimage/CPaletteData.h"
#include "legacy/systemimage/CSystemImage.h"
#include "legacy/systemimage/CTextCommentData.h"
#include "legacy/systemimage/CVoiceCommentData.h"

namespace quarn::formats::alpha {

namespace {

using VREX::CImageBuffer;
using VREX::CResourceValue;

// Numeric image information entries.
enum NumericEntry : int {
    kEntryEmissivity = 11,
    kEntryReflectedTemperature = 12,
    kEntryObjectDistance = 13,
    kEntryRelativeHumidity = 14,
    kEntryAtmosphereTemperature = 15,
    kEntryLensTransmission = 16,
    kEntryOpticsTemperature = 17,
    kEntryOpticsTransmission = 18,
    kEntryFrameRate = 33,
};

// Image times up to this many seconds count as missing.
constexpr std::uint32_t kMinimumImageTime = 10000000;
constexpr unsigned int kStatisticsBox = 9;
constexpr std::uint16_t kStatisticsMask = 254;  // results 1 to 7
constexpr std::size_t kVoiceHeaderSize = 8;
constexpr std::uint16_t kMaxVoiceFormat = 3;
constexpr std::size_t kCommentUnits = 512;
constexpr std::size_t kCalibTextLength = 31;
constexpr std::size_t kSerialNumberLength = 15;

// A text field up to its first NUL, at most the field's width.
template <std::size_t N>
std::string fieldText(char const (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

// At most `limit` bytes of the text into the field, the rest zeroed.
template <std::size_t N>
void setFieldText(char (&field)[N], std::string const& text, std::size_t limit) {
    std::size_t const length = std::min({text.size(), limit, N});
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), length);
}

template <typename T>
T inRangeOrZero(std::int64_t value, std::int64_t low, std::int64_t high) {
    return value >= low && value <= high ? static_cast<T>(value) : T{0};
}

// A double into a 16-bit field, truncated toward zero and saturated (NaN: 0).
std::uint16_t saturatedU16(double value) {
    if (!(value > 0.0)) return 0;
    if (value >= 65535.0) return 65535;
    return static_cast<std::uint16_t>(value);
}

image::ThermalValue kelvinState1(double kelvin) { return image::ThermalValue(kelvin, image::TemperatureUnit::kelvin, 1); }

// The UTF-8 bytes of at most `limit` bytes that end at a character boundary: half a character
// would read back as garbled text.
std::size_t utf8PrefixLength(std::string const& text, std::size_t limit) {
    if (text.size() <= limit) return text.size();
    std::size_t length = limit;
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
    return length;
}

// The writable EXIF record of the image buffer; std::system_error without one.
EXIF_DATA_T* writableExif(CImageBuffer& buffer) {
    CResourceValue* exif = nullptr;
    std::uint32_t const status = buffer.GetPartValue(CImageBuffer::PART_EXIF, &exif);
    if (status != ERR_OK || exif == nullptr) {
        throw std::system_error(make_error_code(status != ERR_OK ? status : ERR_NOT_FOUND), "setTextComment");
    }
    unsigned int size = 0;
    std::uint8_t* bytes = detail::partBytes(*exif, size);
    if (bytes == nullptr || size < kExifDataSize) throw std::system_error(make_error_code(ERR_BAD_DATA), "setTextComment");
    return reinterpret_cast<EXIF_DATA_T*>(bytes);
}

// The resources of an image's texts when the adapter has a resource tree: the description, and
// the list of annotations, one instance per pair with the children "label" and "value".
constexpr char kDescriptionResource[] = "image.sysimg.textComments.description";
constexpr char kAnnotationsResource[] = "image.sysimg.textComments.curr";

// The handle, or std::system_error with its error when it did not open.
Resource opened(Resource handle, char const* what) {
    if (!handle) throw std::system_error(handle.getError(), what);
    return handle;
}

// The text of a label or value node; std::system_error when it cannot be read.
std::string treeText(Resource const& node) {
    auto value = node.get();
    if (value.error()) throw std::system_error(value.error(), "getTextAnnotations");
    return live::remote::textValueToString(value.value());
}

std::vector<TextAnnotation> readTreeAnnotations(VREX::CResourceTree& tree) {
    Resource list = opened(Resource(tree, kAnnotationsResource), "getTextAnnotations");
    std::vector<TextAnnotation> annotations;
    // The walk ends at the first child that does not open: the tree reports the end of the
    // children only that way (an empty list and the last sibling answer with codes of their own,
    // a remote tree with its peer's).
    for (Resource pair = list.openChild(VREX::CResource::CHILD_FIRST); pair; pair = pair.iterate()) {
        Resource const label = opened(pair.openChild("label"), "getTextAnnotations");
        Resource const value = opened(pair.openChild("value"), "getTextAnnotations");
        annotations.emplace_back(treeText(label), treeText(value));
    }
    return annotations;
}

void writeTreeAnnotations(VREX::CResourceTree& tree, quarn::span<TextAnnotation const> annotations) {
    checkInvalidTextAnnotations(annotations);
    Resource list = opened(Resource(tree, kAnnotationsResource), "setTextAnnotations");
    // The pairs there are deleted one by one, each after its next sibling is opened. A failed
    // deletion is reported: the new pairs written after old ones left behind would read back
    // mixed with them as if set.
    if (std::uint32_t const status = tree.DeleteInstances(list.getResource(), nullptr); status != ERR_OK) {
        throw std::system_error(make_error_code(status), "setTextAnnotations");
    }
    for (TextAnnotation const& annotation : annotations) {
        Resource pair = opened(list.create(), "setTextAnnotations");
        // The two writes are not checked: a pair whose child refuses a text keeps its default.
        opened(pair.openChild("label"), "setTextAnnotations")
            .set(live::remote::ResourceValue(live::remote::Unicode(annotation.first)));
        opened(pair.openChild("value"), "setTextAnnotations")
            .set(live::remote::ResourceValue(live::remote::Unicode(annotation.second)));
    }
}

}  // namespace

// --- Numeric image information -------------------------------------------------------------------

double SysImg::getNumericImageInfo(int entry) const {
    CBasicImageData& basic = *getSystemImage().GetBasicImageData();
    double const none = std::numeric_limits<double>::quiet_NaN();
    if (!detail::isFilled(basic)) return none;
    OBJECT_PAR_T const& object = *basic.GetObjectParameters();
    switch (entry) {
        case kEntryEmissivity: return object.emissivity;
        case kEntryReflectedTemperature: return object.ambTemp;
        case kEntryObjectDistance: return object.objectDistance;
        case kEntryRelativeHumidity: return object.relHum;
        case kEntryAtmosphereTemperature: return object.atmTemp;
        case kEntryLensTransmission: return basic.GetCalibInfo()->lensTransm;
        case kEntryOpticsTemperature: return object.extOptTemp;
        case kEntryOpticsTransmission: return object.extOptTransm;
        case kEntryFrameRate: return basic.GetDistrData()->imageFreq;
        default: return none;
    }
}

void SysImg::setNumericImageInfo(int entry, double value) {
    // Written so that a NaN fails too: a NaN transmission makes every temperature NaN.
    if (entry == kEntryOpticsTransmission && !(value >= 0.0 && value <= 1.0)) {
        throw std::invalid_argument("Transmission must be in range 0-1");
    }
    CBasicImageData& basic = *getSystemImage().GetBasicImageData();
    OBJECT_PAR_T& object = *basic.GetObjectParameters();
    auto const number = static_cast<float>(value);
    switch (entry) {
        case kEntryEmissivity: object.emissivity = number; break;
        case kEntryReflectedTemperature: object.ambTemp = number; break;
        case kEntryObjectDistance: object.objectDistance = number; break;
        case kEntryRelativeHumidity: object.relHum = number; break;
        case kEntryAtmosphereTemperature: object.atmTemp = number; break;
        case kEntryLensTransmission: basic.GetCalibInfo()->lensTransm = number; break;
        case kEntryOpticsTemperature: object.extOptTemp = number; break;
        case kEntryOpticsTransmission: object.extOptTransm = number; break;
        case kEntryFrameRate: basic.GetDistrData()->imageFreq = saturatedU16(value); break;
        default: break;
    }
    // Lens transmission and frame rate lie outside the object parameters that frames keep.
    bool const objectEntry = entry >= kEntryEmissivity && entry <= kEntryOpticsTransmission;
    if (objectEntry && entry != kEntryLensTransmission) basicDataIsDefault_ = false;
    conversionChanged();
}

// The re-latch re-initialises the converter from the records: the basic data re-initialises it on
// request only when it is marked invalid, and records written in place do not mark it, so it
// would keep converting with the old values. The re-latch also sets the presentation's limits
// again, as any change of the object parameters does, and turns a calibration of all zeros into
// R 1 (a converter of zeros converts nothing).
void SysImg::conversionChanged() {
    getSystemImage().GetBasicImageData()->RecalcLatchMode(
        CBasicImageData::LATCH_MODE_RECORD, CBasicImageData::LATCH_FROM_LEVEL_SPAN, CSystemImagePart::LOCK_NOTIFY_NONE);
    recalcMeasure();
}

bool SysImg::hasBasicData() const { return detail::isFilled(*getSystemImage().GetBasicImageData()); }

// --- Dates ---------------------------------------------------------------------------------------

SysImg::CreationDate SysImg::getImageCreationDateInfo() const {
    CSystemImage& image = getSystemImage();
    CBasicImageData& basic = *image.GetBasicImageData();
    if (detail::isFilled(basic) && basic.GetImageInfo()->imageTime > kMinimumImageTime) {
        IMAGEINFO_T const& info = *basic.GetImageInfo();
        TimePoint const time = TimePoint(std::chrono::seconds(info.imageTime)) +
                               std::chrono::microseconds(std::int64_t{info.imageMilliTime} * 1000);
        return CreationDate{time, std::chrono::minutes(-info.timeZoneBias)};
    }
    CJPEGMetaData* meta = image.GetJPEGMetaData();
    if (meta != nullptr && detail::isFilled(*meta) && meta->GetJpegMetaData()->imageTime > kMinimumImageTime) {
        return CreationDate{TimePoint(std::chrono::seconds(meta->GetJpegMetaData()->imageTime)), {}};
    }
    return CreationDate{};
}

void SysImg::setImageCreationDateInfo(TimePoint time, std::chrono::minutes offset) {
    CBasicImageData& basic = *getSystemImage().GetBasicImageData();
    if (detail::isFilled(basic)) fff::setImageTimeInfo(*basic.GetImageInfo(), time, offset);
}

// --- Compass, GPS and camera -------------------------------------------------------------------

image::CompassInformation SysImg::getCompassInformation() const {
    IMAGEINFO_T const& info = *getSystemImage().GetBasicImageData()->GetImageInfo();
    image::CompassInformation compass;
    compass.degrees = inRangeOrZero<std::int32_t>(info.compassDeg, 0, 359);
    compass.roll = inRangeOrZero<std::int32_t>(info.rollDeg, -180, 180);
    compass.pitch = inRangeOrZero<std::int32_t>(info.pitchDeg, -90, 90);
    compass.tilt = inRangeOrZero<std::int32_t>(info.tiltDeg, 0, 360);
    return compass;
}

void SysImg::setCompassInformation(image::CompassInformation const& compass) {
    IMAGEINFO_T& info = *getSystemImage().GetBasicImageData()->GetImageInfo();
    info.compassDeg = inRangeOrZero<std::int16_t>(compass.degrees, 0, 359);
    info.rollDeg = inRangeOrZero<std::int16_t>(compass.roll, -180, 180);
    info.pitchDeg = inRangeOrZero<std::int16_t>(compass.pitch, -90, 90);
    info.tiltDeg = inRangeOrZero<std::int16_t>(compass.tilt, 0, 360);
}

image::GpsInformation SysImg::getGpsInformation() const {
    CGpsData* part = getSystemImage().GetGpsData();
    if (part == nullptr) return {};
    GPS_DATA_T const& record = *part->GetGpsData();
    image::GpsInformation gps;
    gps.isValid = record.dataValid != 0;
    gps.dop = record.DOP;
    gps.altitude = record.altitude;
    gps.altitudeRef = record.altitudeRef != 0 ? 1 : 0;
    gps.latitude = record.latitude;
    gps.latitudeRef = fieldText(record.latitudeRef);
    gps.longitude = record.longitude;
    gps.longitudeRef = fieldText(record.longitudeRef);
    gps.mapDatum = fieldText(record.mapDatum);
    gps.satellites = fieldText(record.satellites);
    gps.timeStamp = image::GpsInformation::TimePoint(std::chrono::seconds(record.timeStamp));
    return gps;
}

void SysImg::setGpsInformation(image::GpsInformation const& gps) {
    CGpsData* part = getSystemImage().GetGpsData();
    if (part == nullptr) return;
    GPS_DATA_T& record = *part->GetGpsData();
    // The record is cleared but keeps its byte-order mark: without it a saved record would be
    // read back byte-swapped.
    std::uint16_t const byteOrderMark = record.swapPattern;
    std::memset(&record, 0, sizeof record);
    record.swapPattern = byteOrderMark;
    record.dataValid = gps.latitude != 0.0 && gps.longitude != 0.0 ? 1 : 0;
    record.DOP = gps.dop;
    record.altitude = gps.altitude;
    record.altitudeRef = gps.altitudeRef != 0 ? 1 : 0;
    record.latitude = gps.latitude;
    setFieldText(record.latitudeRef, gps.latitudeRef, sizeof record.latitudeRef);
    record.longitude = gps.longitude;
    setFieldText(record.longitudeRef, gps.longitudeRef, sizeof record.longitudeRef);
    setFieldText(record.mapDatum, gps.mapDatum, sizeof record.mapDatum);
    setFieldText(record.satellites, gps.satellites, sizeof record.satellites);
    record.timeStamp = static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::seconds>(gps.timeStamp.time_since_epoch()).count());
}

image::CameraInformation SysImg::getCameraInformation() const {
    CBasicImageData const& basic = *getSystemImage().GetBasicImageData();
    CALIB_INFO_T const& calib = *basic.GetCalibInfo();
    TEMP_CALIB_T const& range = *basic.GetCalibParameters();
    image::CameraInformation camera;
    camera.filter = fieldText(calib.filtDescr);
    camera.lens = fieldText(calib.lensDescr);
    camera.modelName = fieldText(calib.cameraName);
    camera.serialNumber = fieldText(calib.cameraSn);
    camera.rangeMin = kelvinState1(range.TMin);
    camera.rangeMax = kelvinState1(range.TMax);
    camera.fieldOfView = calib.lensFovPresent;
    camera.focalLength = static_cast<float>(calib.lensFocLenTenths) / 10.0f;
    return camera;
}

void SysImg::setCameraInformation(image::CameraInformation const& camera) {
    CBasicImageData& basic = *getSystemImage().GetBasicImageData();
    CALIB_INFO_T& calib = *basic.GetCalibInfo();
    TEMP_CALIB_T& range = *basic.GetCalibParameters();
    setFieldText(calib.filtDescr, camera.filter, kCalibTextLength);
    setFieldText(calib.lensDescr, camera.lens, kCalibTextLength);
    setFieldText(calib.cameraName, camera.modelName, kCalibTextLength);
    setFieldText(calib.cameraSn, camera.serialNumber, kSerialNumberLength);
    range.TMin = static_cast<float>(camera.rangeMin.asKelvin().value);
    range.TMax = static_cast<float>(camera.rangeMax.asKelvin().value);
    calib.lensFovPresent = camera.fieldOfView;
    // The tenths are the single-precision product, truncated: 2.3f × 10 is 23 in float but 22.99… in double.
    calib.lensFocLenTenths = saturatedU16(static_cast<double>(camera.focalLength * 10.0f));
}

// --- Voice annotation and comments ---------------------------------------------------------------

bool SysImg::hasVoiceAnnotation() const {
    CVoiceCommentData* voice = getSystemImage().GetVoiceCommentData();
    return voice != nullptr && voice->IsInserted();
}

quarn::optional<image::VoiceAnnotation> SysImg::getVoiceAnnotation() const {
    CVoiceCommentData* voice = getSystemImage().GetVoiceCommentData();
    if (voice == nullptr) return {};
    auto const* block = static_cast<std::uint8_t const*>(voice->GetDataBlockBasePtr());
    std::size_t const size = voice->GetDataBlockSize();
    if (block == nullptr || size <= kVoiceHeaderSize) return {};
    std::uint16_t format = 0;
    std::memcpy(&format, block + 2, sizeof format);
    image::VoiceAnnotation annotation;
    annotation.format = std::min(format, kMaxVoiceFormat);
    annotation.sound.assign(block + kVoiceHeaderSize, block + size);
    return annotation;
}

std::string SysImg::getTextComment() const {
    CResourceValue* exif = nullptr;
    if (imageBuffer_->GetPartValue(CImageBuffer::PART_EXIF, &exif) != ERR_OK || exif == nullptr) return {};
    unsigned int size = 0;
    std::uint8_t const* bytes = detail::partBytes(*exif, size);
    if (bytes == nullptr || size < kExifDataSize) return {};
    char16_t wide[kCommentUnits];
    std::memcpy(wide, bytes + offsetof(EXIF_DATA_T, comment), sizeof wide);
    std::size_t const units = static_cast<std::size_t>(std::find(wide, wide + kCommentUnits, u'\0') - wide);
    std::string comment = detail::unitsToUtf8(wide, units);
    if (!comment.empty()) return comment;
    auto const* narrow = reinterpret_cast<char const*>(bytes + offsetof(EXIF_DATA_T, imageDescription));
    return std::string(narrow, strnlen(narrow, kCommentUnits));
}

void SysImg::setTextComment(std::string const& comment) {
    EXIF_DATA_T& exif = *writableExif(*imageBuffer_);
    std::u32string const codePoints = detail::utf8ToCodePoints(comment);
    std::u16string wide;
    for (char32_t const c : codePoints) {
        std::size_t const units = c > 0xFFFF ? 2 : 1;
        // A pair that does not fit whole is left out: half of one reads back as garbled text.
        if (wide.size() + units > kCommentUnits - 1) break;
        if (units == 2) {
            wide.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            wide.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            wide.push_back(static_cast<char16_t>(c));
        }
    }
    std::memset(exif.comment, 0, sizeof exif.comment);
    std::memcpy(exif.comment, wide.data(), wide.size() * sizeof(char16_t));
    std::memset(exif.imageDescription, 0, sizeof exif.imageDescription);
    std::memcpy(exif.imageDescription, comment.data(), utf8PrefixLength(comment, kCommentUnits - 1));
}

void SysImg::setResourceTree(std::unique_ptr<VREX::CResourceTree> tree) { resourceTree_ = std::move(tree); }

std::string SysImg::getInfoDescription() const {
    if (!resourceTree_) return getTextComment();
    if (!hasBasicData()) return {};
    Resource const node(*resourceTree_, kDescriptionResource);
    if (!node) return {};
    auto value = node.get();
    if (value.error() || !holds_alternative<live::remote::Unicode>(value.value())) return {};
    return get<live::remote::Unicode>(value.value()).value;
}

bool SysImg::setInfoDescription(std::string const& description) {
    if (!resourceTree_) {
        setTextComment(description);
        return true;
    }
    if (!hasBasicData()) return false;
    Resource node(*resourceTree_, kDescriptionResource);
    return node && !node.set(live::remote::ResourceValue(live::remote::Unicode(description)));
}

std::vector<TextAnnotation> SysImg::getTextAnnotations() const {
    if (resourceTree_) return readTreeAnnotations(*resourceTree_);
    CTextCommentData* part = getSystemImage().GetTextCommentData();
    if (part == nullptr || part->GetDataBlockBasePtr() == nullptr) return {};
    return readTextAnnotationBlock(span<std::uint8_t const>(
        static_cast<std::uint8_t const*>(part->GetDataBlockBasePtr()), part->GetDataBlockSize()));
}

void SysImg::setTextAnnotations(quarn::span<TextAnnotation const> annotations) {
    if (resourceTree_) {
        writeTreeAnnotations(*resourceTree_, annotations);
        return;
    }
    std::vector<std::uint8_t> block = writeTextAnnotationBlock(annotations);
    CTextCommentData* part = getSystemImage().GetTextCommentData();
    if (part == nullptr) throw std::system_error(make_error_code(ERR_UNSUPPORTED), "setTextAnnotations");
    CResourceValue value(reinterpret_cast<char*>(block.data()), static_cast<unsigned int>(block.size()),
                         CResourceValue::COPY_TYPE_COPY, CResourceValue::VALUE_HINT_NONE, CTextCommentData::kRevision);
    if (std::uint32_t const status = part->InsertDataBlock(value, CSystemImagePart::LOCK_NOTIFY_NONE);
        status != ERR_OK) {
        throw std::system_error(make_error_code(status), "setTextAnnotations");
    }
}

// --- Statistics ------------------------------------------------------------------------------------

image::ImageStatistics SysImg::getImageStatistics(CTemperature::TEMP_UNIT_T unit) {
    image::TemperatureUnit const quarnUnit = cbaToQuarnTemperature(unit);
    image::ImageStatistics statistics;
    statistics.min = statistics.max = statistics.average = kelvinState1(0.0);
    statistics.standardDeviation = image::ThermalDelta(0.0, image::TemperatureUnit::kelvin, 1);
    CMeasureData* measure = getMeasureData();
    bool active = false;
    CMBox* box = measure != nullptr ? measure->GetMBox(kStatisticsBox, active) : nullptr;
    if (box == nullptr) return statistics;
    box->SetCalcMask(kStatisticsMask);
    box->SetActive(true);
    VREX::CVrexRect frame;
    measure->GetFramebufRect(frame);
    box->SetPos(0, 0, frame.Width(), frame.Height());
    recalcMeasure();

    auto const result = [&](MFRidEnum kind, double& value) {
        CTemperature temperature(CTemperature::TEMP_UNIT_KELVIN, false);
        MFR_RES_STATE_T const state = box->GetResult(kind, temperature);
        value = temperature.Value(unit);
        return state >= 1 && state <= 7 ? static_cast<std::int32_t>(state) : 0;
    };
    statistics.min.unit = statistics.max.unit = statistics.average.unit = quarnUnit;
    statistics.standardDeviation.unit = quarnUnit;
    statistics.min.state = result(MFR_MIN, statistics.min.value);
    statistics.max.state = result(MFR_MAX, statistics.max.value);
    statistics.average.state = result(MFR_AVG, statistics.average.value);
    statistics.standardDeviation.state = result(MFR_SDEV, statistics.standardDeviation.value);
    box->GetMxMnPos(MFR_MAXPOS, statistics.hotSpot.x, statistics.hotSpot.y);
    box->GetMxMnPos(MFR_MINPOS, statistics.coldSpot.x, statistics.coldSpot.y);
    box->SetActive(false);
    return statistics;
}

// --- Colour span, palette and measurement rectangle --------------------------------------------

image::ThermalValue SysImg::getSpanTemperatureMinValue() const {
    return kelvinState1(getSystemImage().GetBasicImageExtraInfo()->GetExtraInfo()->lowT);
}

image::ThermalValue SysImg::getSpanTemperatureMaxValue() const {
    return kelvinState1(getSystemImage().GetBasicImageExtraInfo()->GetExtraInfo()->highT);
}

void SysImg::setPaletteTemperatureSpan(image::ThermalValue const& min, image::ThermalValue const& max) {
    CSystemImage& image = getSystemImage();
    BASIC_IMAGE_EXTRA_INFO_T& extra = *image.GetBasicImageExtraInfo()->GetExtraInfo();
    extra.lowT = min.asKelvin().value;
    extra.highT = max.asKelvin().value;
    basicDataIsDefault_ = false;  // the latch below writes the presentation's level and span
    image.GetBasicImageData()->RecalcLatchMode(CBasicImageData::LATCH_MODE_TEMPERATURE,
                                               CBasicImageData::LATCH_FROM_LIMITS, CSystemImagePart::LOCK_NOTIFY_NONE);
}

void SysImg::reversePalette() {
    CPaletteData* palette = getSystemImage().GetPaletteData();
    // A part without a record (its default could not be made) has nothing to reverse: the record
    // pointer is null then.
    PALETTE_DATA_T* record = palette != nullptr ? palette->GetPaletteData() : nullptr;
    if (record == nullptr) return;
    record->reversed = record->reversed == 0 ? 1 : 0;
}

CMeasureData* SysImg::getMeasureData() const { return getSystemImage().GetMeasureData(); }

void SysImg::updateMeasureRect() { setMeasureFrame(); }

// --- Signal range, level and span --------------------------------------------------------------

// An image without basic data has no adjust record: its record holds only defaults, not signals.
int SysImg::getUnderflow() const {
    return hasBasicData() ? getSystemImage().GetBasicImageData()->GetAdjustParameters()->ipixUnderflow : 0;
}

int SysImg::getOverflow() const {
    return hasBasicData() ? getSystemImage().GetBasicImageData()->GetAdjustParameters()->ipixOverflow : 0;
}

std::uint16_t SysImg::getMinSignalValue() const {
    return static_cast<std::uint16_t>(getSystemImage().GetBasicImageExtraInfo()->GetExtraInfo()->low);
}

std::uint16_t SysImg::getMaxSignalValue() const {
    return static_cast<std::uint16_t>(getSystemImage().GetBasicImageExtraInfo()->GetExtraInfo()->high);
}

void SysImg::setLevelSpan(int level, int span) {
    CBasicImageData& basic = *getSystemImage().GetBasicImageData();
    PRES_PAR_T& presentation = *basic.GetPresentParameters();
    presentation.level = level;
    presentation.span = span;
    basicDataIsDefault_ = false;
    basic.RecalcLatchMode(CBasicImageData::LATCH_MODE_RECORD, CBasicImageData::LATCH_FROM_LEVEL_SPAN,
                          CSystemImagePart::LOCK_NOTIFY_NONE);
}

void SysImg::getLevelSpan(int& level, int& span) const {
    PRES_PAR_T const& presentation = *getSystemImage().GetBasicImageData()->GetPresentParameters();
    level = presentation.level;
    span = presentation.span;
}

}  // namespace quarn::formats::alpha
