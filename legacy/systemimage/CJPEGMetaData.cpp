/*
 * Moves image metadata between the record held in mData, the 140-byte data block and the EXIF
 * record of a JPEG. InsertEXIF and GenerateEXIF mirror each other for the ids, stitching and zoom,
 * with zoom and rotation held as floats in mData and as whole thousandths in EXIF. An EXIF value
 * that marks its group as absent, such as stitch sequence -1 or zoom 0, leaves the matching fields
 * as they were. Push and Pop save and restore the whole record. Only GenerateEXIF takes a lock on
 * the image itself.
 */
#include "legacy/systemimage/CJPEGMetaData.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>

#include "legacy/fileformats/ExifData.h"
#include "legacy/platform/ErrList.h"
#include "legacy/platform/MersenneTwister.h"
#include "legacy/platform/OsLayer.h"
#include "legacy/resourcetree/CResourceValue.h"
#include "legacy/systemimage/CSystemImageContainer.h"
#include "legacy/systemimage/detail/ExifText.h"
#include "legacy/systemimage/detail/RecordBytes.h"

namespace {

constexpr char kZeroId[] = "00000000000000000000000000000000";

// x * 1000 (a float product) with its fraction cut off, held in the range of T; NaN gives 0.
template <typename T>
T Thousandths(float value) {
    // The product is made in float and then widened, so that the range tests below are done in
    // double: 2.5 gives 2500.
    const double scaled = std::trunc(static_cast<double>(value * 1000.0f));
    // NaN would fail both comparisons below and reach the integer cast, which is undefined for it.
    if (std::isnan(scaled)) {
        return 0;
    }
    if (scaled <= static_cast<double>(std::numeric_limits<T>::min())) {
        return std::numeric_limits<T>::min();
    }
    // Casting a double that lies outside T is undefined, so the limit is returned instead: with a
    // 32-bit unsigned T, 5000000.0 scales to 5e9 and gives 4294967295.
    if (scaled >= static_cast<double>(std::numeric_limits<T>::max())) {
        return std::numeric_limits<T>::max();
    }
    return static_cast<T>(scaled);
}

// Holds the image's read lock, or its write lock, while it lives; nothing without a container.
class ImageLock {
public:
    ImageLock(CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type, bool write)
        : mpContainer(container), mType(type), mWrite(write) {
        if (mpContainer != nullptr) {
            mWrite ? mpContainer->WriteLock(mType) : mpContainer->ReadLock(mType);
        }
    }
    // mWrite does not change after construction, so the unlock matches the lock that was taken,
    // whichever way the scope is left.
    ~ImageLock() {
        if (mpContainer != nullptr) {
            mWrite ? mpContainer->WriteUnlock(mType) : mpContainer->ReadUnlock(mType);
        }
    }
    // A copy would release the same lock a second time.
    ImageLock(const ImageLock&) = delete;
    ImageLock& operator=(const ImageLock&) = delete;

private:
    CSystemImageContainer* mpContainer;
    CSystemImage::SYSIMG_TYPE_T mType;
    bool mWrite;
};

// Puts a zero into the last byte (index 32) of each id; a shorter id keeps its own earlier end.
void TerminateIds(JPEG_META_DATA_T& data) {
    data.imageID[sizeof data.imageID - 1] = '\0';
    data.groupID[sizeof data.groupID - 1] = '\0';
    data.siteID[sizeof data.siteID - 1] = '\0';
}

}  // namespace

// Follows the order of JPEG_META_DATA_T, with pad entries standing for reserved1 and reserved2. A
// field added to the record needs its entry at the same place, and the null name must stay last.
const SI_STRUCT_METADATA_T CJPEGMetaData::mMetaJPEGData[] = {
    {"stitchX", SI_SLONG, SI_FLAG_WRITE, 0},
    {"stitchY", SI_SLONG, SI_FLAG_WRITE, 0},
    {"stitchSeqID", SI_SLONG, SI_FLAG_WRITE, 0},
    {"stitchLast", SI_ULONG, SI_FLAG_WRITE, 0},
    {"imageTime", SI_ULONG, SI_FLAG_READ, 0},
    {"imageID", SI_HEX_ASCII, SI_FLAG_WRITE, 33},
    {"groupID", SI_HEX_ASCII, SI_FLAG_WRITE, 33},
    {"siteID", SI_HEX_ASCII, SI_FLAG_WRITE, 33},
    {kSiPadName, SI_UCHAR, SI_FLAG_READ, 0},
    {"zoom", SI_FLOAT, SI_FLAG_WRITE, 0},
    {"zoomPanX", SI_SLONG, SI_FLAG_WRITE, 0},
    {"zoomPanY", SI_SLONG, SI_FLAG_WRITE, 0},
    {"zoomRotate", SI_FLOAT, SI_FLAG_WRITE, 0},
    {"zoomActive", SI_UCHAR, SI_FLAG_WRITE, 0},
    {kSiPadName, SI_UCHAR, SI_FLAG_READ, 0},
    {"compassDeg", SI_SSHORT, SI_FLAG_WRITE, 0},
    {nullptr, 0, 0, 0},
};

// During construction the virtual call binds to this class's own SetInvalid, so a new part starts
// with the defaults.
CJPEGMetaData::CJPEGMetaData() {
    SetInvalid();
}

unsigned int CJPEGMetaData::Init(CSystemImage::SYSIMG_PART_NAME_T part, VREX::CServerResource* node,
                                 unsigned int queueId, const CSystemImage::SYSIMG_FRAMEBUF_T& frameBuffer,
                                 CSystemImage* image, CSystemImageContainer* container,
                                 CSystemImage::SYSIMG_TYPE_T type) {
    CSystemImagePart::Init(part, node, queueId, frameBuffer, image, container, type);
    SetInvalid();
    // The field folder is tried only after the part's own nodes were made; a failure here is
    // returned as it is.
    unsigned int status = CreatePart(LOCK_NOTIFY, FORCE_COPY_NONE);
    if (status == ERR_OK) {
        // The node of an earlier Init is closed first: making it again overwrites the pointer,
        // and the open reference it held would never be given back.
        CheckedClose(&mpSubtree);
        status = CreateSubtree(0, LOCK_SYSIMG, "jpegData", mMetaJPEGData, &mpSubtree);
    }
    return status;
}

unsigned int CJPEGMetaData::Unload() {
    // Only the "jpegData" subtree node is let go; the rest of the part's state stays.
    CheckedClose(&mpSubtree);
    return ERR_OK;
}

unsigned int CJPEGMetaData::SetInvalid() {
    // Everything is zeroed first, then the fields whose unset value is not zero are filled in: -1
    // for no stitch sequence and for an unknown compass direction, 1 for the zoom.
    mData = JPEG_META_DATA_T{};
    mData.stitchSeqID = -1;
    // sizeof counts the closing zero, so each copy leaves a terminated id.
    std::memcpy(mData.imageID, kZeroId, sizeof kZeroId);
    std::memcpy(mData.groupID, kZeroId, sizeof kZeroId);
    std::memcpy(mData.siteID, kZeroId, sizeof kZeroId);
    mData.zoom = 1.0f;
    mData.compassDeg = -1;
    Updated(nullptr);
    return ERR_OK;
}

unsigned int CJPEGMetaData::InsertDataBlock(VREX::CResourceValue& block, LOCK_NOTIFY_T) {
    sysimg::detail::RecordBytes record;
    const unsigned int status = record.Read(block);
    if (status != ERR_OK) {
        return status;
    }
    // The revision must match exactly, but a longer record is accepted and its tail ignored. The
    // bytes are then copied without a swap, so they must be in host order.
    if (record.revision() != kRevision || record.size() < sizeof mData) {
        return ERR_BAD_DATA;
    }
    std::memcpy(&mData, record.data(), sizeof mData);
    // The block may fill all 33 bytes of an id without a zero, so the end is forced before
    // anything reads the ids as text.
    TerminateIds(mData);
    UpdateInsertCount();
    Updated(nullptr);
    return ERR_OK;
}

// The requested revision and state are ignored: the answer is the current record at revision 102.
unsigned int CJPEGMetaData::ExtractDataBlock(VREX::CResourceValue& block, unsigned int,
                                             CSystemImage::EXTRACT_STATE_T) {
    return sysimg::detail::SetCopy(block, &mData, sizeof mData, kRevision);
}

void CJPEGMetaData::MakeImageId(char (&id)[33]) {
    // The library's generator keeps one state for the process and has no lock of its own.
    static std::mutex drawing;
    unsigned long words[4];
    {
        // One lock covers all four draws, so two threads cannot interleave their use of the
        // generator. The formatting below needs no lock, as it works on locals only.
        std::scoped_lock lock(drawing);
        for (unsigned long& word : words) {
            // unsigned long may have 64 bits; without the mask a word could print more than 8
            // digits and the id would be cut short.
            word = genrand_int32() & 0xFFFFFFFFul;
        }
    }
    // Four words of 8 digits and the zero fill the 33 bytes exactly; a small word is padded, 0x1A
    // giving 0000001A.
    std::snprintf(id, sizeof id, "%08lX%08lX%08lX%08lX", words[0], words[1], words[2], words[3]);
}

unsigned int CJPEGMetaData::GenerateEXIF(_exif_data_t& exif, CSystemImage::EXTRACT_TYPE_T type,
                                         CSystemImage::EXTRACT_STATE_T state) {
    // A new id changes the record: that takes the write lock.
    const bool newId = state == CSystemImage::EXTRACT_STATE_NONE;
    // Held until the method returns, so the new id and the copies taken from the record belong to
    // one locked step.
    const ImageLock lock(GetContainer(), GetSysimgType(), newId);
    if (newId) {
        MakeImageId(mData.imageID);
        TerminateIds(mData);
    }
    // Under the read lock, which node readers share, the record is only read: the copies are
    // bounded by the ids' width, so an id written in place without its zero still ends.
    sysimg::detail::CopyBoundedText(exif.imageUniqueId, mData.imageID);
    sysimg::detail::CopyBoundedText(exif.groupId, mData.groupID);
    sysimg::detail::CopyBoundedText(exif.siteId, mData.siteID);
    exif.stitchX = mData.stitchX;
    exif.stitchY = mData.stitchY;
    exif.stitchSeqId = mData.stitchSeqID;
    exif.stitchLast = mData.stitchLast != 0 ? 1 : 0;
    if (type == CSystemImage::EXTRACT_0X08) {
        // The comparison is false for NaN too, which gives 0. A tiny zoom such as 0.0005 is also
        // cut to 0, and InsertEXIF reads 0 as no zoom block.
        exif.zoom = mData.zoom > 0.0f ? Thousandths<std::uint32_t>(mData.zoom) : 0;
        exif.zoomPanX = mData.zoomPanX;
        exif.zoomPanY = mData.zoomPanY;
        exif.zoomRotate = Thousandths<std::int32_t>(mData.zoomRotate);
        exif.zoomActive = mData.zoomActive != 0 ? 1 : 0;
    }
    return ERR_OK;
}

unsigned int CJPEGMetaData::InsertEXIF(VREX::CResourceValue& value) {
    sysimg::detail::RecordBytes record;
    const unsigned int status = record.Read(value);
    if (status != ERR_OK) {
        return status;
    }
    // The size must match exactly, because the copy below fills the whole structure from the
    // record.
    if (record.size() != kExifDataSize) {
        return ERR_BAD_DATA;
    }
    _exif_data_t exif;
    std::memcpy(&exif, record.data(), sizeof exif);

    sysimg::detail::ExifDateTime when;
    if (sysimg::detail::ParseExifDateTime(exif.dateTime, sizeof exif.dateTime, when)) {
        const LOC_TIME_T fields{static_cast<int64_t>(when.year),   static_cast<int64_t>(when.month),
                                static_cast<int64_t>(when.day),    static_cast<int64_t>(when.hour),
                                static_cast<int64_t>(when.minute), static_cast<int64_t>(when.second)};
        const long seconds = unixtimefromloc(&fields);
        // A time before 1970 or beyond 32 bits is dropped and the earlier imageTime stays. The
        // comparison is made in unsigned long long, as long may itself have only 32 bits.
        if (seconds >= 0 && static_cast<unsigned long long>(seconds) <= 0xFFFFFFFFull) {
            mData.imageTime = static_cast<std::uint32_t>(seconds);
        }
    }
    sysimg::detail::CopyBoundedText(mData.imageID, exif.imageUniqueId);
    sysimg::detail::CopyBoundedText(mData.groupID, exif.groupId);
    sysimg::detail::CopyBoundedText(mData.siteID, exif.siteId);
    // The four stitch fields are taken together or not at all, so a position is not paired with
    // another sequence's id.
    if (exif.stitchSeqId != -1) {
        mData.stitchX = exif.stitchX;
        mData.stitchY = exif.stitchY;
        mData.stitchSeqID = exif.stitchSeqId;
        mData.stitchLast = exif.stitchLast;
    }
    // The pan, rotation and active flag count only along with a zoom. Thousandths turn back into a
    // factor here: 2500 gives 2.5.
    if (exif.zoom != 0) {
        mData.zoom = static_cast<float>(exif.zoom / 1000.0);
        mData.zoomPanX = exif.zoomPanX;
        mData.zoomPanY = exif.zoomPanY;
        mData.zoomRotate = static_cast<float>(exif.zoomRotate / 1000.0);
        mData.zoomActive = exif.zoomActive;
    }
    // Taken when 0 or more; one beyond the 16-bit field (or NaN) is kept out rather than wrapped.
    if (exif.gps.imgDirection >= 0.0 && exif.gps.imgDirection < 32768.0) {
        mData.compassDeg = static_cast<std::int16_t>(exif.gps.imgDirection);
    }
    UpdateInsertCount();
    Updated(nullptr);
    return ERR_OK;
}

unsigned int CJPEGMetaData::Push() {
    mPushedData = mData;
    UpdatePushCount();
    return ERR_OK;
}

// Whether a copy exists is asked of the push state, since mPushedData holds a record even before
// the first Push. The copy stays there after it is restored.
unsigned int CJPEGMetaData::Pop() {
    if (!IsPushed()) {
        return ERR_WRONG_STATE;
    }
    mData = mPushedData;
    Updated(nullptr);
    return ERR_OK;
}
