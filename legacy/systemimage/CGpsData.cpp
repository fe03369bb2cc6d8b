/*
 * Keeps one GPS record and translates it between its binary block form and the GPS fields of an
 * EXIF structure. InsertDataBlock replaces the record from a block, while InsertEXIF fills it only
 * as long as it holds no valid position, so a valid radiometric record has priority in either
 * order of arrival. On the way out, the compass direction is taken from other parts of the image
 * rather than from the record. In the record, positions are signed degrees and the time is seconds
 * since 1970; in EXIF they are magnitudes with a reference letter and an HHMMSS number.
 */
#include "legacy/systemimage/CGpsData.h"

#include <cmath>
#include <cstring>
#include <ctime>

#include "legacy/fileformats/ExifData.h"
#include "legacy/platform/ErrList.h"
#include "legacy/platform/OsLayer.h"
#include "legacy/resourcetree/CResourceValue.h"
#include "legacy/systemimage/CBasicImageData.h"
#include "legacy/systemimage/CJPEGMetaData.h"
#include "legacy/systemimage/detail/ExifText.h"
#include "legacy/systemimage/detail/RecordBytes.h"

namespace {

// The value 0x0035 with its two bytes exchanged, which is how that mark reads in a record of the
// other byte order.
constexpr std::uint16_t kGpsSwappedPattern = 0x3500;

// The fix time in seconds since 1970 as the UTC number HHMMSS.
std::uint32_t ToHhmmss(std::uint32_t seconds) {
    // The remainder drops the date and keeps the second of the day. For 1700000000 it is 80000,
    // which gives 22 hours, 13 minutes and 20 seconds, so the result is 221320.
    const std::uint32_t ofDay = seconds % 86400u;
    return ofDay / 3600u * 10000u + ofDay / 60u % 60u * 100u + ofDay % 60u;
}

// HHMMSS (UTC) on the day of the date-time text as seconds since 1970; 0 when the text does not
// give a date or the number is not a time of day.
std::uint32_t FromHhmmss(std::uint32_t hhmmss, const char* dateTime, std::size_t size) {
    sysimg::detail::ExifDateTime date;
    // Decimal digits are split off in pairs: 221320 gives 22, then 2213 % 100 = 13, then 20. A
    // number such as 236000 fails the check below because its minute is 60.
    const std::uint32_t hour = hhmmss / 10000u;
    const std::uint32_t minute = hhmmss / 100u % 100u;
    const std::uint32_t second = hhmmss % 100u;
    if (!sysimg::detail::ParseExifDateTime(dateTime, size, date) || hour > 23 || minute > 59 || second > 59 ||
        date.year < 1970 || date.month < 1 || date.month > 12 || date.day < 1 || date.day > 31) {
        return 0;
    }
    const LOC_TIME_T fields{date.year, date.month, date.day, hour, minute, second};
    const long seconds = unixtimefromloc(&fields);  // the fields read as UTC
    // A time before 1970 or beyond 32 bits becomes 0, the same value as for a text without a date.
    return seconds >= 0 && seconds <= 0xFFFFFFFFl ? static_cast<std::uint32_t>(seconds) : 0;
}

// The EXIF direction: the compass when it is 0 or more, else none.
void SetExifDirection(_exif_data_t& exif, bool known, std::int16_t compass) {
    // Compass 0 is a real direction, so the test is for 0 or more. "M" is the Exif reference for
    // magnetic north; the -1.0 of the other branch marks the direction as absent.
    if (known && compass >= 0) {
        sysimg::detail::CopyBoundedText(exif.gps.imgDirectionRef, sizeof exif.gps.imgDirectionRef, "M", 1);
        exif.gps.imgDirection = compass;
    } else {
        std::memset(exif.gps.imgDirectionRef, 0, sizeof exif.gps.imgDirectionRef);
        exif.gps.imgDirection = -1.0;
    }
}

}  // namespace

// The byte swap, the nodes and the printout all walk this table, which has no offsets, so rows
// must match the struct in order and size. The pad rows stand for alignment gaps: the fields
// before latitude take 4 + 4 + 2 + 2 + 1 bytes, and 3 pad bytes bring the double to offset 16. A
// missing pad would shift what follows it.
const SI_STRUCT_METADATA_T CGpsData::mMetaGpsData[] = {
    {"dataValid", SI_ULONG, SI_FLAG_WRITE, 0},
    {"versionID", SI_UCHAR, SI_FLAG_WRITE, 4},
    {"latitudeRef", SI_ASCII, SI_FLAG_WRITE, 2},
    {"longitudeRef", SI_ASCII, SI_FLAG_WRITE, 2},
    {"altitudeRef", SI_UCHAR, SI_FLAG_WRITE, 0},
    {kSiPadName, SI_UCHAR, SI_FLAG_WRITE, 3},
    {"latitude", SI_DOUBLE, SI_FLAG_WRITE, 0},
    {"longitude", SI_DOUBLE, SI_FLAG_WRITE, 0},
    {"altitude", SI_FLOAT, SI_FLAG_WRITE, 0},
    {"timeStamp", SI_ULONG, SI_FLAG_WRITE, 0},
    {"satellites", SI_ASCII, SI_FLAG_WRITE, 20},
    {"status", SI_ASCII, SI_FLAG_WRITE, 2},
    {"measureMode", SI_ASCII, SI_FLAG_WRITE, 2},
    {"DOP", SI_FLOAT, SI_FLAG_WRITE, 0},
    {"speedRef", SI_ASCII, SI_FLAG_WRITE, 2},
    {"trackRef", SI_ASCII, SI_FLAG_WRITE, 2},
    {"imgDirectionRef", SI_ASCII, SI_FLAG_WRITE, 2},
    {kSiPadName, SI_UCHAR, SI_FLAG_WRITE, 2},
    {"speed", SI_FLOAT, SI_FLAG_WRITE, 0},
    {"track", SI_FLOAT, SI_FLAG_WRITE, 0},
    {"imgDirection", SI_FLOAT, SI_FLAG_WRITE, 0},
    {"mapDatum", SI_ASCII, SI_FLAG_WRITE, 20},
    {"destLatitudeRef", SI_ASCII, SI_FLAG_WRITE, 2},
    {"destLongitudeRef", SI_ASCII, SI_FLAG_WRITE, 2},
    {"destBearingRef", SI_ASCII, SI_FLAG_WRITE, 2},
    {"destDistanceRef", SI_ASCII, SI_FLAG_WRITE, 2},
    {kSiPadName, SI_UCHAR, SI_FLAG_WRITE, 4},
    {"destLatitude", SI_DOUBLE, SI_FLAG_WRITE, 0},
    {"destLongitude", SI_DOUBLE, SI_FLAG_WRITE, 0},
    {"destBearing", SI_FLOAT, SI_FLAG_WRITE, 0},
    {"destDistance", SI_FLOAT, SI_FLAG_WRITE, 0},
    {"processingMethod", SI_ASCII, SI_FLAG_WRITE, 10},
    {"areaInformation", SI_ASCII, SI_FLAG_WRITE, 10},
    {"datumStamp", SI_ASCII, SI_FLAG_WRITE, 11},
    {kSiPadName, SI_UCHAR, SI_FLAG_WRITE, 1},
    {"differential", SI_USHORT, SI_FLAG_WRITE, 0},
    {"swapPattern", SI_USHORT, SI_FLAG_WRITE, 0},
    {nullptr, 0, 0, 0},
};

CGpsData::CGpsData() {
    // A part that has not been initialised yet thus already reads as "unknown" instead of as
    // position 0, 0.
    SetInvalid();
}

unsigned int CGpsData::Init(CSystemImage::SYSIMG_PART_NAME_T part, VREX::CServerResource* node,
                            unsigned int queueId, const CSystemImage::SYSIMG_FRAMEBUF_T& frameBuffer,
                            CSystemImage* image, CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type) {
    CSystemImagePart::Init(part, node, queueId, frameBuffer, image, container, type);
    SetInvalid();
    // The node of an earlier Init is closed first: making it again overwrites the pointer, and
    // the open reference it held would never be given back.
    CheckedClose(&mpSubtreeNode);
    // The | runs both calls even if one fails, and C++ does not fix which goes first, so neither
    // may depend on the other. The result mixes two codes; only 0 has a clear meaning.
    return CreatePart(LOCK_NOTIFY, FORCE_COPY_NONE) |
           CreateSubtree(0, LOCK_SYSIMG, "gpsData", mMetaGpsData, &mpSubtreeNode);
}

unsigned int CGpsData::Unload() {
    // The "gpsData" folder exists only below a part node.
    CheckedClose(&mpSubtreeNode);
    return CSystemImagePart::Unload();
}

unsigned int CGpsData::SetInvalid() {
    // Zeroing empties the texts and sets dataValid to 0. The numbers below then get -1, because 0
    // would be a real value, such as a latitude on the equator.
    mData = GPS_DATA_T{};
    mData.latitude = -1.0;
    mData.longitude = -1.0;
    mData.altitude = -1.0f;
    mData.DOP = -1.0f;
    mData.speed = -1.0f;
    mData.track = -1.0f;
    mData.imgDirection = -1.0f;
    sysimg::detail::CopyBoundedText(mData.mapDatum, sizeof mData.mapDatum, "WGS84", 5);
    mData.destLatitude = -1.0;
    mData.destLongitude = -1.0;
    mData.destBearing = -1.0f;
    mData.destDistance = -1.0f;
    // ExtractDataBlock copies the record out byte for byte, so the mark must be in place for a
    // reader to recognise the byte order.
    mData.swapPattern = kSwapPattern;
    Updated(nullptr);
    return ERR_OK;
}

unsigned int CGpsData::InsertDataBlock(VREX::CResourceValue& block, LOCK_NOTIFY_T) {
    sysimg::detail::RecordBytes record;
    const unsigned int status = record.Read(block);
    if (status != ERR_OK) {
        return status;
    }
    // Refused blocks return before mData is touched, so the old record stays.
    if (record.empty() || record.revision() < 100 || record.revision() > 199) {
        return ERR_BAD_DATA;
    }
    GPS_DATA_T data{};
    // The bytes go into a zeroed local: a longer block is cut to the struct, and fields that a
    // shorter one does not reach are 0, not -1. As swapPattern is the last field, a block too
    // short to hold it reads as 0 there and is not swapped.
    std::memcpy(&data, record.data(), std::min<std::size_t>(record.size(), sizeof data));
    if (data.swapPattern == kGpsSwappedPattern) {
        // The table includes swapPattern itself, so the swap also turns 0x3500 into 0x0035 and the
        // stored record is marked as host order.
        EndianSwapStruct(reinterpret_cast<unsigned char*>(&data), mMetaGpsData);
    }
    mData = data;
    if (mPrintOnInsert != 0) {
        PrintData(0, nullptr);
    }
    UpdateInsertCount();
    Updated(nullptr);
    return ERR_OK;
}

bool CGpsData::BasicCompass(std::int16_t& compass) const {
    const CSystemImage* image = GetSystemImage();
    const CBasicImageData* basic = image != nullptr ? image->GetBasicImageData() : nullptr;
    // On false the output is left alone, which is why callers preset it to -1.
    if (basic == nullptr) {
        return false;
    }
    compass = basic->GetImageInfo()->compassDeg;
    return true;
}

unsigned int CGpsData::Lock() {
    // ExtractDataBlock looks like a read but writes the direction fields of mData, so node
    // accesses have to take turns. Each Lock needs its Unlock, on the same thread.
    mNodeAccess.lock();
    return ERR_OK;
}

unsigned int CGpsData::Unlock() {
    mNodeAccess.unlock();
    return ERR_OK;
}

unsigned int CGpsData::ExtractDataBlock(VREX::CResourceValue& block, unsigned int, CSystemImage::EXTRACT_STATE_T) {
    std::int16_t compass = -1;
    // The direction is refreshed in the part's own record, not just in the copy. Compass 90 stores
    // "M" and 90.0; a negative compass empties the reference and stores -1.0. Without basic data
    // the record keeps the direction it has.
    if (BasicCompass(compass)) {
        if (compass >= 0) {
            sysimg::detail::CopyBoundedText(mData.imgDirectionRef, sizeof mData.imgDirectionRef, "M", 1);
            mData.imgDirection = compass;
        } else {
            std::memset(mData.imgDirectionRef, 0, sizeof mData.imgDirectionRef);
            mData.imgDirection = -1.0f;
        }
    }
    return sysimg::detail::SetCopy(block, &mData, sizeof mData, kRevision);
}

unsigned int CGpsData::GenerateEXIF(_exif_data_t& exif, CSystemImage::EXTRACT_TYPE_T type,
                                    CSystemImage::EXTRACT_STATE_T) {
    EXIF_GPS_T& gps = exif.gps;
    gps.valid = mData.dataValid;
    sysimg::detail::CopyBoundedText(gps.latitudeRef, mData.latitudeRef);
    sysimg::detail::CopyBoundedText(gps.longitudeRef, mData.longitudeRef);
    // The image hands its positions over as signed degrees; Exif holds unsigned magnitudes, and
    // the writer leaves a negative value out, so the position would be lost. The sign of a valid
    // position goes into the reference instead. A record without a valid position (a fresh one
    // holds -1, "unknown") is copied as it is: turned into a magnitude, its values would read
    // as a real position 1 degree south and west.
    gps.latitude = mData.latitude;
    gps.longitude = mData.longitude;
    if (mData.dataValid != 0) {
        // Latitude -33.5 becomes "S" and 33.5. A value of 0 or more keeps the reference letter
        // copied from the record above.
        if (mData.latitude < 0.0) {
            sysimg::detail::CopyBoundedText(gps.latitudeRef, sizeof gps.latitudeRef, "S", 1);
        }
        if (mData.longitude < 0.0) {
            sysimg::detail::CopyBoundedText(gps.longitudeRef, sizeof gps.longitudeRef, "W", 1);
        }
        gps.latitude = std::fabs(mData.latitude);
        gps.longitude = std::fabs(mData.longitude);
    }
    gps.altitudeRef = mData.altitudeRef;
    gps.altitude = mData.altitude;
    // The day is lost here; InsertEXIF takes it from the EXIF date-time text when it rebuilds the
    // seconds.
    gps.timeStamp = ToHhmmss(mData.timeStamp);
    sysimg::detail::CopyBoundedText(gps.satellites, mData.satellites);
    sysimg::detail::CopyBoundedText(gps.status, mData.status);
    gps.dop = mData.DOP;
    sysimg::detail::CopyBoundedText(gps.mapDatum, mData.mapDatum);

    std::int16_t compass = -1;
    bool known = false;
    // The extraction type picks the source of the compass: the basic image data for one, the JPEG
    // metadata for the other. With another type, or when the source part is absent, known stays
    // false and no direction is written. The record's own imgDirection is not consulted.
    if (type == CSystemImage::EXTRACT_0X04) {
        known = BasicCompass(compass);
    } else if (type == CSystemImage::EXTRACT_0X08) {
        const CSystemImage* image = GetSystemImage();
        const CJPEGMetaData* meta = image != nullptr ? image->GetJPEGMetaData() : nullptr;
        if (meta != nullptr) {
            compass = meta->GetJpegMetaData()->compassDeg;
            known = true;
        }
    }
    SetExifDirection(exif, known, compass);
    return ERR_OK;
}

unsigned int CGpsData::InsertEXIF(VREX::CResourceValue& value) {
    // Without a container the block is ignored, yet the call reports success.
    if (GetContainer() == nullptr) {
        return ERR_OK;
    }
    sysimg::detail::RecordBytes record;
    const unsigned int status = record.Read(value);
    if (status != ERR_OK) {
        return status;
    }
    // The size has to match exactly, since the bytes are copied straight into the structure.
    if (record.size() != kExifDataSize) {
        return ERR_BAD_DATA;
    }
    if (mData.dataValid != 0) {
        return ERR_OK;  // a position of the radiometric record wins
    }
    _exif_data_t exif;
    std::memcpy(&exif, record.data(), sizeof exif);
    const EXIF_GPS_T& gps = exif.gps;
    // Fields not assigned from here on, such as speed, track and the direction, keep their values.
    mData.dataValid = gps.valid;
    sysimg::detail::CopyBoundedText(mData.latitudeRef, gps.latitudeRef);
    sysimg::detail::CopyBoundedText(mData.longitudeRef, gps.longitudeRef);
    // Limited before narrowing: 300 becomes 255, where a plain cast would give 44.
    mData.altitudeRef = static_cast<std::uint8_t>(std::min<std::uint32_t>(gps.altitudeRef, 0xFF));
    // Exif holds magnitudes with the sign in the reference; a value that already carries its
    // sign keeps it.
    mData.latitude = gps.latitude > 0.0 && gps.latitudeRef[0] == 'S' ? -gps.latitude : gps.latitude;
    // Only a positive value is negated: 70.5 with "W" becomes -70.5, while -70.5 with "W" stays as
    // it is instead of turning east.
    mData.longitude = gps.longitude > 0.0 && gps.longitudeRef[0] == 'W' ? -gps.longitude : gps.longitude;
    mData.altitude = gps.altitude;
    // The time of day needs a date to become seconds: 221320 with 14 November 2023 gives
    // 1700000000, and without a usable date the stamp is 0.
    mData.timeStamp = FromHhmmss(gps.timeStamp, exif.dateTime, sizeof exif.dateTime);
    sysimg::detail::CopyBoundedText(mData.satellites, gps.satellites);
    sysimg::detail::CopyBoundedText(mData.status, gps.status);
    mData.DOP = gps.dop;
    sysimg::detail::CopyBoundedText(mData.mapDatum, gps.mapDatum);
    Updated(nullptr);
    return ERR_OK;
}

unsigned int CGpsData::Push() {
    // One level deep: a further Push overwrites the copy that Pop would restore.
    mPushedData = mData;
    UpdatePushCount();
    return ERR_OK;
}

unsigned int CGpsData::Pop() {
    // Without this check, Pop could replace the record with a backup that no Push has filled.
    if (!IsPushed()) {
        return ERR_WRONG_STATE;
    }
    mData = mPushedData;
    Updated(nullptr);
    return ERR_OK;
}

unsigned int CGpsData::PrintData(unsigned int level, PRINT_FUNC_T print) {
    if (print == nullptr) {
        // A null print function falls back to the part's default one, which is how InsertDataBlock
        // calls this.
        print = mDoPrint;
    }
    print(level, "GPS_DATA_T {");
    const unsigned int status =
        CSystemImagePart::PrintData(level + 1, reinterpret_cast<const char*>(&mData), mMetaGpsData, print);
    print(level, "};");
    return status;
}
