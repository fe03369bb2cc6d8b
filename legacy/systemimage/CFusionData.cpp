/*
 * Holds an image's fusion record: the fusion rectangle, the pan, the modes and a signal interval
 * stored as level and span. The interval also exists as two temperatures in the extra-info record,
 * and most of the logic keeps both forms in step. Init opens and subscribes the nodes that
 * influence the interval; a change arrives in Update, goes through React to a handler, which
 * converts with the measure converter and then notifies subscribers. The converter is loaded
 * lazily from the basic image data, and mMeasureConvValid tells whether that load is still
 * current. Blocks enter through InsertDataBlock and leave through ExtractDataBlock.
 */
#include "legacy/systemimage/CFusionData.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "legacy/platform/CQueue.h"
#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CServerResource.h"
#include "legacy/systemimage/detail/FollowedNodes.h"
#include "legacy/platform/SysLog.h"
#include "legacy/resourcetree/CResourceValue.h"
#include "legacy/systemimage/CBasicImageData.h"
#include "legacy/systemimage/CMeasureConv.h"
#include "legacy/systemimage/CSystemImageContainer.h"
#include "legacy/systemimage/detail/RecordBytes.h"

namespace {

// This is 0x0035 (53) with its two bytes exchanged, which is how the byte-order mark reads when a
// block was stored in the other byte order.
constexpr std::uint16_t kSwappedPattern = 0x3500;
constexpr std::size_t kRevision100Size = 64;
// Offset of the first byte after hcfAlpha; a block shorter than this does not carry the whole
// field.
constexpr std::size_t kHcfAlphaEnd = offsetof(FUSION_DATA_T, hcfAlpha) + sizeof(float);

// Clamping comes before the cast because converting a floating-point value that the integer type
// cannot hold is undefined behaviour. NaN has no place in a range and becomes 0.
template <typename Field>
Field Limit(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    const double low = static_cast<double>(std::numeric_limits<Field>::min());
    const double high = static_cast<double>(std::numeric_limits<Field>::max());
    return static_cast<Field>(std::clamp(value, low, high));
}

template <typename Field>
Field Limit(std::int64_t value) {
    return static_cast<Field>(std::clamp<std::int64_t>(value, std::numeric_limits<Field>::min(),
                                                       std::numeric_limits<Field>::max()));
}

// value x factor + offset truncated, as the field holds it.
template <typename Field>
Field Scaled(Field value, double factor, int offset) {
    // The fraction is dropped toward zero and the result is then clamped: -5 x 0.5 gives -2.5,
    // stored as -2 in a signed field, while a negative result in an unsigned field becomes 0.
    return Limit<Field>(std::trunc(static_cast<double>(value) * factor + offset));
}

}  // namespace

// One table serves the field nodes, the byte swap and the printout, so its order and types have to
// follow the memory layout of FUSION_DATA_T, padding included. The entries up to the first pad add
// up to 64 bytes, the size of a revision 100 block; validModes and everything after it came with
// larger blocks. The null name ends the table.
const SI_STRUCT_METADATA_T CFusionData::mMetaFusionData[] = {
    {"zoomFactor", SI_FLOAT, SI_FLAG_WRITE, 0},
    {"xpanVal", SI_SSHORT, SI_FLAG_WRITE, 0},
    {"ypanVal", SI_SSHORT, SI_FLAG_WRITE, 0},
    {"firstFusionX", SI_USHORT, SI_FLAG_WRITE | SI_FLAG_PERSISTENT, 0},
    {"lastFusionX", SI_USHORT, SI_FLAG_WRITE | SI_FLAG_PERSISTENT, 0},
    {"firstFusionY", SI_USHORT, SI_FLAG_WRITE | SI_FLAG_PERSISTENT, 0},
    {"lastFusionY", SI_USHORT, SI_FLAG_WRITE | SI_FLAG_PERSISTENT, 0},
    {"swapPattern", SI_USHORT, SI_FLAG_WRITE, 0},
    {"colorMode", SI_UCHAR, SI_FLAG_WRITE, 0},
    {"useBlending", SI_UCHAR, SI_FLAG_WRITE, 0},
    {"rotateDeg", SI_FLOAT, SI_FLAG_WRITE, 0},
    {"blend", SI_FLOAT, SI_FLAG_WRITE, 0},
    {"refDCX1", SI_SSHORT, SI_FLAG_READ, 0},
    {"refDCY1", SI_SSHORT, SI_FLAG_READ, 0},
    {"refDCX2", SI_SSHORT, SI_FLAG_READ, 0},
    {"refDCY2", SI_SSHORT, SI_FLAG_READ, 0},
    {"refDCX3", SI_SSHORT, SI_FLAG_READ, 0},
    {"refDCY3", SI_SSHORT, SI_FLAG_READ, 0},
    {"refIRX1", SI_SSHORT, SI_FLAG_READ, 0},
    {"refIRY1", SI_SSHORT, SI_FLAG_READ, 0},
    {"refIRX2", SI_SSHORT, SI_FLAG_READ, 0},
    {"refIRY2", SI_SSHORT, SI_FLAG_READ, 0},
    {"refIRX3", SI_SSHORT, SI_FLAG_READ, 0},
    {"refIRY3", SI_SSHORT, SI_FLAG_READ, 0},
    {"fusionLevel", SI_SLONG, SI_FLAG_WRITE, 0},
    {"fusionSpan", SI_ULONG, SI_FLAG_WRITE, 0},
    {"fusionMode", SI_UCHAR, SI_FLAG_WRITE | SI_FLAG_PERSISTENT, 0},
    {"useLevelSpan", SI_UCHAR, SI_FLAG_WRITE | SI_FLAG_PERSISTENT, 0},
    {"originalMode", SI_UCHAR, SI_FLAG_WRITE, 0},
    {kSiPadName, SI_UCHAR, SI_FLAG_WRITE, 1},
    {"validModes", SI_ULONG, SI_FLAG_WRITE, 0},
    {"hcfAlpha", SI_FLOAT, SI_FLAG_WRITE, 0},
    {"contourWidth", SI_SSHORT, SI_FLAG_WRITE, 0},
    {"contourHeight", SI_SSHORT, SI_FLAG_WRITE, 0},
    {kSiPadName, SI_UCHAR, SI_FLAG_WRITE, 20},
    {nullptr, 0, 0, 0},
};

CFusionData::CFusionData() : mData(DefaultRecord()) {}

// A part destroyed without Unload still gives up its subscriptions here, while the node arrays
// exist.
CFusionData::~CFusionData() {
    ReleaseNodes();
}

// Both modes start at 0, so a part that never received fusion data has no block for
// ExtractDataBlock to write.
FUSION_DATA_T CFusionData::DefaultRecord() {
    FUSION_DATA_T record{};
    record.swapPattern = kSwapPattern;
    record.hcfAlpha = kDefaultHcfAlpha;
    return record;
}

unsigned int CFusionData::Init(CSystemImage::SYSIMG_PART_NAME_T part, VREX::CServerResource* node,
                               unsigned int queueId, const CSystemImage::SYSIMG_FRAMEBUF_T& frameBuffer,
                               CSystemImage* image, CSystemImageContainer* container,
                               CSystemImage::SYSIMG_TYPE_T type) {
    CSystemImagePart::Init(part, node, queueId, frameBuffer, image, container, type);
    mData = DefaultRecord();
    // The rectangle starts as the whole frame, with inclusive ends: a width of 320 gives 319. The
    // width is widened before the subtraction, so an empty frame gives -1, which is clamped to 0.
    mData.lastFusionX = Limit<std::uint16_t>(static_cast<std::int64_t>(frameBuffer.rect.Width()) - 1);
    mData.lastFusionY = Limit<std::uint16_t>(static_cast<std::int64_t>(frameBuffer.rect.Height()) - 1);
    // The converter starts without parameters; the cleared flag makes the first GetMeasureConv
    // load them.
    mMeasureConvValid = false;
    mpMeasureConv = std::make_unique<CMeasureConv>(nullptr, nullptr, nullptr, nullptr);
    VREX::CServerResource* subtree = nullptr;
    const unsigned int status =
        CreatePart(LOCK_NOTIFY, FORCE_COPY_NONE) | CreateSubtree(0, LOCK_SYSIMG, "fusionData", mMetaFusionData, &subtree);
    CheckedClose(&subtree);  // the field nodes stay in the tree; the part does not hold their folder
    if (status != ERR_OK) {
        return status;
    }
    // Null when the image has no such part or the part is of another type; GetExtraInfo then falls
    // back to the part's own record.
    mpExtraInfo = image != nullptr ? dynamic_cast<CFusionExtraInfo*>(image->GetPart(CSystemImage::SYSIMG_FUSION_EXTRA_INFO))
                                   : nullptr;
    return SysimgTypeChanged();
}

unsigned int CFusionData::Unload() {
    ReleaseNodes();
    mpExtraInfo = nullptr;
    return CSystemImagePart::Unload();
}

// Shared by the destructor, Unload and SysimgTypeChanged. It gives up the subscriptions and the
// followed nodes together with the separately opened extra-info folder.
void CFusionData::ReleaseNodes() {
    sysimg::detail::ReleaseFollowedNodes(*this, mNodes, kNumMsgParams, mSubscribed);
    CheckedClose(&mpExtraInfoNode);
}

FUSION_EXTRA_INFO_T* CFusionData::GetExtraInfo() {
    // An image without part 14 leaves the handlers the part's own record, never a null one.
    return mpExtraInfo != nullptr ? mpExtraInfo->GetExtraInfo() : &mOwnExtraInfo;
}

// Follows the nodes anew, releasing the old ones first so that no node is held or subscribed
// twice. A part without a container, resource tree, image or node of its own has nothing to
// follow, which counts as success.
unsigned int CFusionData::SysimgTypeChanged() {
    ReleaseNodes();
    CSystemImageContainer* container = GetContainer();
    CSystemImage* image = GetSystemImage();
    VREX::CServerResource* own = GetPartNode();
    if (container == nullptr || container->GetResourceTree() == nullptr || image == nullptr || own == nullptr) {
        return ERR_OK;
    }
    const CBasicImageData* basic = image->GetBasicImageData();
    VREX::CServerResource* basicNode = basic != nullptr ? basic->GetPartNode() : nullptr;
    // Message ids 0 to 8, as Update dispatches them.
    const sysimg::detail::FollowedPlace places[kNumMsgParams] = {{own, "rawData"},
                                                                 {own, "fusionData.fusionLevel"},
                                                                 {own, "fusionData.fusionSpan"},
                                                                 {own, "extraInfo.fusionLowT"},
                                                                 {own, "extraInfo.fusionHighT"},
                                                                 {basicNode, "adjustParams.typeOfLatchMode"},
                                                                 {basicNode, "adjustParams"},
                                                                 {basicNode, "objectParams"},
                                                                 {basicNode, "calibParams"}};
    const unsigned int failed = sysimg::detail::OpenFollowedNodes(places, mNodes, kNumMsgParams);
    VREX::CResource* extraInfo = nullptr;
    // The folder itself is not followed. It is held so that WriteUnlock can announce both
    // temperatures with a single notification, and failing to open it is not reported.
    if (own->OpenChild(VREX::CResourcePath("extraInfo"), &extraInfo, nullptr) == ERR_OK) {
        mpExtraInfoNode = extraInfo;
    }
    if (failed != ERR_OK) {
        return failed;
    }
    // Without a message queue the nodes are held but not subscribed: nothing would receive the
    // messages, and the delivery to a queue that does not exist fails, so the first change of
    // each node would answer that failure although it was stored, and its parents would not be
    // told of it.
    return image->GetQueueId() != VREX::CQueue::kNoQueue
               ? sysimg::detail::SubscribeFollowedNodes(*this, mNodes, kNumMsgParams, mSubscribed)
               : ERR_OK;
}

// Parameters are offset by the part's first message id, so with a first id of 20, parameter 22 is
// message 2, the span. Checking the lower bound before subtracting keeps the unsigned difference
// from wrapping to a huge number.
unsigned int CFusionData::Update(VREX::CResource::SubscrMsg* message, bool changed) {
    if (message == nullptr || message->param < GetFirstMsgParam()) {
        return ERR_UNSUPPORTED;
    }
    const unsigned int param = message->param - GetFirstMsgParam();
    if (param >= kNumMsgParams) {
        return ERR_UNSUPPORTED;
    }
    // A message without a change triggers no recalculation and answers ERR_UNSUPPORTED, but its
    // node is still followed again below.
    const unsigned int status = changed ? React(param) : ERR_UNSUPPORTED;
    // A queue subscription ends with its message: the node is followed again.
    sysimg::detail::ResubscribeFollowedNode(*this, mNodes, kNumMsgParams, mSubscribed, param);
    return status;
}

// Level, span and the two temperatures each have a handler that treats the changed value as the
// leading one and derives the rest. Raw data, latch mode and object parameters have no leading
// value, so the latch type decides which form of the interval is kept.
unsigned int CFusionData::React(unsigned int param) {
    switch (param) {
        case MSG_RAW_DATA:
        case MSG_LATCH_MODE:
            return RecalcLatchMode(CBasicImageData::LATCH_MODE_RECORD, CBasicImageData::LATCH_FROM_LEVEL_SPAN,
                                   LOCK_NOTIFY);
        case MSG_LEVEL:
            return LevelChanged(LOCK_NOTIFY);
        case MSG_SPAN:
            return SpanChanged(LOCK_NOTIFY);
        case MSG_LOW_T:
            return LowTempChanged(LOCK_NOTIFY);
        case MSG_HIGH_T:
            return HighTempChanged(LOCK_NOTIFY);
        case MSG_OBJECT_PARAMS:
            // RecalcLatchMode reloads the converter itself but can return before it gets there;
            // the cleared flag then leaves the reload to the next GetMeasureConv.
            mMeasureConvValid = false;
            return RecalcLatchMode(CBasicImageData::LATCH_MODE_RECORD, CBasicImageData::LATCH_FROM_LEVEL_SPAN,
                                   LOCK_NOTIFY);
        default:  // adjust and calibration parameters
            // Nothing is recalculated here. The next conversion picks up the new parameters.
            mMeasureConvValid = false;
            return ERR_UNSUPPORTED;
    }
}

// Works in stages: read the bytes, bring them into native byte order, fill in defaults, check
// revision and size, upgrade older layouts, and only then replace the record. Each failure before
// the replacement leaves the current record untouched.
unsigned int CFusionData::InsertDataBlock(VREX::CResourceValue& block, LOCK_NOTIFY_T) {
    sysimg::detail::RecordBytes record;
    const unsigned int status = record.Read(block);
    if (status != ERR_OK) {
        return status;
    }
    if (record.empty()) {
        return ERR_BAD_DATA;
    }
    const std::size_t size = record.size();
    const std::uint32_t revision = record.revision();
    // The block is read into a local record that replaces the part's only once it passed: a
    // block of an unknown layout or size never stands as the fusion record.
    FUSION_DATA_T data{};
    // A shorter block leaves the remaining fields at zero, and bytes beyond the structure are not
    // copied; the size check further down decides whether such a block is accepted.
    std::memcpy(&data, record.data(), std::min(size, sizeof data));
    // The swap has to come before any field is used, since the upgrades below copy fields such as
    // fusionMode.
    if (data.swapPattern == kSwappedPattern) {
        EndianSwapStruct(reinterpret_cast<unsigned char*>(&data), sizeof data, mMetaFusionData);
    }
    // Fields the stored block does not reach keep their defaults.
    if (size < kHcfAlphaEnd) {
        // A 64-byte block of revision 100 ends before hcfAlpha, so it takes the default here. Its
        // validModes stays 0 until ExtractDataBlock fills it in.
        data.hcfAlpha = kDefaultHcfAlpha;
    }
    // A revision outside 100 to 199 is refused without a log entry. Inside that range only 100,
    // 101 and 102 with their exact sizes pass; a revision 103, for example, is logged and refused
    // below.
    if (revision < 100 || revision > 199) {
        return ERR_BAD_DATA;
    }
    if (revision == 102 && size == sizeof data) {
        // current
    } else if (revision == 100 && size == kRevision100Size) {
        if (mPrintOnInsert != 0) {
            mDoPrint(0, "Convert from FUSION_DATA_T_100");
        }
        // Revision 100 passes through both upgrade steps: first originalMode is taken from
        // fusionMode, then the contour size is set to -1 just as for revision 101.
        data.originalMode = data.fusionMode;
        if (mPrintOnInsert != 0) {
            mDoPrint(0, "Convert from FUSION_DATA_T_101");
        }
        data.contourWidth = -1;
        data.contourHeight = -1;
    } else if (revision == 101 && size == sizeof data) {
        if (mPrintOnInsert != 0) {
            mDoPrint(0, "Convert from FUSION_DATA_T_101");
        }
        data.contourWidth = -1;
        data.contourHeight = -1;
    } else {
        VREX::SysLogExt::PrintF(2, "Unknown fusion fileformat. rev:%d size:%d", static_cast<int>(revision),
                                static_cast<int>(size));
        return ERR_BAD_DATA;
    }
    mData = data;  // the byte-order mark as the block holds it (53 once a swapped block is turned)
    if (mPrintOnInsert != 0) {
        PrintData(0, nullptr);
    }
    UpdateInsertCount();
    mMeasureConvValid = false;
    Updated(nullptr);
    return ERR_OK;
}

// Takes mNodeAccess and returns with it held, so each call needs a matching Unlock. This mutex is
// separate from the container's write lock that the handlers take through WriteLock.
unsigned int CFusionData::Lock() {
    mNodeAccess.lock();
    return ERR_OK;
}

unsigned int CFusionData::Unlock() {
    mNodeAccess.unlock();
    return ERR_OK;
}

// The requested revision is ignored; the block is written as kFusionDataRevision. A record with
// fusionMode 0 but a nonzero originalMode is still written, since only both being 0 means there is
// no fusion data.
unsigned int CFusionData::ExtractDataBlock(VREX::CResourceValue& block, unsigned int, CSystemImage::EXTRACT_STATE_T) {
    if (mData.fusionMode == 0 && mData.originalMode == 0) {
        return ERR_NOT_FOUND;
    }
    // This default is stored in the record itself, whereas originalMode below is completed only in
    // the written copy. With fusionMode 3 and originalMode 0, the block says 3 and the record
    // keeps 0.
    if (mData.validModes == 0) {
        mData.validModes = kDefaultValidModes;
    }
    FUSION_DATA_T copy = mData;
    if (copy.originalMode == 0) {
        copy.originalMode = copy.fusionMode;
    }
    return sysimg::detail::SetCopy(block, &copy, sizeof copy, kFusionDataRevision);
}

// Clearing both modes is what makes the part count as empty for ExtractDataBlock. The rectangle,
// level and span keep their values.
unsigned int CFusionData::SetInvalid() {
    mData.fusionMode = 0;
    mData.originalMode = 0;
    mData.zoomFactor = 0.0f;
    mData.xpanVal = 0;
    mData.ypanVal = 0;
    Updated(nullptr);
    return ERR_OK;
}

// There is one saved copy, so a second Push overwrites the first.
unsigned int CFusionData::Push() {
    mPushedData = mData;
    UpdatePushCount();
    return ERR_OK;
}

unsigned int CFusionData::Pop() {
    if (!IsPushed()) {
        return ERR_WRONG_STATE;
    }
    // The converter stays valid, because it depends on the basic image data and not on this
    // record.
    mData = mPushedData;
    Updated(nullptr);
    return ERR_OK;
}

// Rescaling the visual pixels affects the pan, and rescaling the infrared pixels affects the
// fusion rectangle. Other parts change nothing and still succeed. With factor 0.5 and no offset, X
// positions 0 to 319 become 0 to 159.
unsigned int CFusionData::SetRescaleFactor(CSystemImage::SYSIMG_PART_NAME_T part, double factor, int xOffset,
                                           int yOffset) {
    if (!std::isfinite(factor)) {
        return ERR_OK;  // a NaN or infinite product has no integer value to convert to
    }
    if (part == CSystemImage::SYSIMG_VISUAL_PIXELS) {
        mData.xpanVal = Scaled(mData.xpanVal, factor, xOffset);
        mData.ypanVal = Scaled(mData.ypanVal, factor, yOffset);
    } else if (part == CSystemImage::SYSIMG_IR_PIXELS) {
        mData.firstFusionX = Scaled(mData.firstFusionX, factor, xOffset);
        mData.lastFusionX = Scaled(mData.lastFusionX, factor, xOffset);
        mData.firstFusionY = Scaled(mData.firstFusionY, factor, yOffset);
        mData.lastFusionY = Scaled(mData.lastFusionY, factor, yOffset);
    }
    return ERR_OK;
}

// Turns the rectangle and the pan by a quarter. One axis is taken over and the other mirrored, and
// the mirrored ends trade places so that first stays below last.
unsigned int CFusionData::SetRotate(int angle) {
    if (angle != 90 && angle != -90) {
        return ERR_UNSUPPORTED;
    }
    const CSystemImage* image = GetSystemImage();
    const CBasicImageData* basic = image != nullptr ? image->GetBasicImageData() : nullptr;
    if (basic == nullptr) {
        return ERR_WRONG_STATE;
    }
    // The old X positions are subtracted from lastValidY, and the old Y positions from lastValidX,
    // so the geometry has to describe the turned frame already. With lastValidY 319 and angle -90,
    // X 10 to 100 becomes Y 219 to 309.
    const std::int64_t lastX = basic->GetGeometricInfo()->lastValidX;
    const std::int64_t lastY = basic->GetGeometricInfo()->lastValidY;
    // The fields are exchanged with one another, so all sources come from this copy; reading mData
    // would pick up values already overwritten.
    const FUSION_DATA_T old = mData;
    if (angle == -90) {
        mData.firstFusionX = old.firstFusionY;
        mData.lastFusionX = old.lastFusionY;
        mData.firstFusionY = Limit<std::uint16_t>(lastY - old.lastFusionX);
        mData.lastFusionY = Limit<std::uint16_t>(lastY - old.firstFusionX);
        mData.xpanVal = old.ypanVal;
        // Negating in 64 bits lets -32768 become 32768, which is then clamped to 32767 instead of
        // overflowing.
        mData.ypanVal = Limit<std::int16_t>(-static_cast<std::int64_t>(old.xpanVal));
    } else {
        mData.firstFusionX = Limit<std::uint16_t>(lastX - old.lastFusionY);
        mData.lastFusionX = Limit<std::uint16_t>(lastX - old.firstFusionY);
        mData.firstFusionY = old.firstFusionX;
        mData.lastFusionY = old.lastFusionX;
        mData.xpanVal = Limit<std::int16_t>(-static_cast<std::int64_t>(old.ypanVal));
        mData.ypanVal = old.xpanVal;
    }
    mData.contourWidth = old.contourHeight;
    mData.contourHeight = old.contourWidth;
    return ERR_OK;
}

// The mode is a bit mask: 1 mirrors X, 2 mirrors Y and 3 does both. With lastValidX 319, an X
// range of 10 to 100 becomes 219 to 309, and a pan of 5 becomes -5.
unsigned int CFusionData::SetFlip(int mode) {
    if (mode < 1 || mode > 3) {
        return ERR_UNSUPPORTED;
    }
    const CSystemImage* image = GetSystemImage();
    const CBasicImageData* basic = image != nullptr ? image->GetBasicImageData() : nullptr;
    if (basic == nullptr) {
        return ERR_WRONG_STATE;
    }
    const FUSION_DATA_T old = mData;
    if ((mode & 1) != 0) {
        const std::int64_t lastX = basic->GetGeometricInfo()->lastValidX;
        mData.firstFusionX = Limit<std::uint16_t>(lastX - old.lastFusionX);
        mData.lastFusionX = Limit<std::uint16_t>(lastX - old.firstFusionX);
        mData.xpanVal = Limit<std::int16_t>(-static_cast<std::int64_t>(old.xpanVal));
    }
    if ((mode & 2) != 0) {
        const std::int64_t lastY = basic->GetGeometricInfo()->lastValidY;
        mData.firstFusionY = Limit<std::uint16_t>(lastY - old.lastFusionY);
        mData.lastFusionY = Limit<std::uint16_t>(lastY - old.firstFusionY);
        mData.ypanVal = Limit<std::int16_t>(-static_cast<std::int64_t>(old.ypanVal));
    }
    return ERR_OK;
}

// --- The fusion interval ------------------------------------------------------------------

void CFusionData::InitConverter() {
    // Needs mpMeasureConv to exist: Init creates it, and GetMeasureConv does so when it is absent.
    CSystemImageContainer* container = GetContainer();
    CBasicImageData* basic = container != nullptr ? container->GetBasicImageData(GetSysimgType()) : nullptr;
    if (basic == nullptr) {
        mpMeasureConv->Init(nullptr, nullptr, nullptr, nullptr);
    } else {
        mpMeasureConv->Init(basic->GetAdjustParameters(), basic->GetObjectParameters(), basic->GetCalibParameters(),
                            basic->GetCalibInfo());
    }
    // Also set when there was no basic data. The converter then stays without parameters until the
    // flag is cleared or RecalcLatchMode loads it again.
    mMeasureConvValid = true;
}

CMeasureConv* CFusionData::GetMeasureConv() {
    if (mpMeasureConv == nullptr) {
        mpMeasureConv = std::make_unique<CMeasureConv>(nullptr, nullptr, nullptr, nullptr);
    }
    if (!mMeasureConvValid) {
        InitConverter();
    }
    return mpMeasureConv.get();
}

// Goes from image signal to power, then to object signal, then to temperature. The power is
// clipped to the converter's range and the clip state is dropped, so a signal outside that range
// yields the temperature at the limit.
double CFusionData::SignalToTemp(std::int64_t signal) {
    const CMeasureConv& conv = *GetMeasureConv();
    int clipState = CMeasureConv::CLIP_NONE;
    const double power = conv.ClipPow(conv.ImgToPow(static_cast<long>(signal)), &clipState);
    return conv.ObjSigToDblTemp(conv.PowToObjSig(power));
}

// The reverse path of SignalToTemp, clipped at the same stage. Because of the clipping, a round
// trip need not return the signal it started from.
std::int64_t CFusionData::TempToSignal(double kelvin) {
    const CMeasureConv& conv = *GetMeasureConv();
    int clipState = CMeasureConv::CLIP_NONE;
    const double power = conv.ClipPow(conv.ObjSigToPow(conv.TempToObjSig(CTemperature(kelvin))), &clipState);
    return conv.PowToImg(power);
}

// The ends lie half a span from the level, in 64 bits so that a large span cannot overflow. The
// half is an integer: level 1000 with span 101 gives 950 and, in Top, 1050.
std::int64_t CFusionData::Bottom() const {
    return static_cast<std::int64_t>(mData.fusionLevel) - static_cast<std::int64_t>(mData.fusionSpan / 2);
}

std::int64_t CFusionData::Top() const {
    return static_cast<std::int64_t>(mData.fusionLevel) + static_cast<std::int64_t>(mData.fusionSpan / 2);
}

// Inverse of Bottom and Top, except that an odd span loses a count: 950 and 1050 give level 1000
// and span 100. If top lies below bottom, the negative span is clamped to 0.
void CFusionData::SetInterval(std::int64_t bottom, std::int64_t top) {
    mData.fusionLevel = Limit<std::int32_t>((top + bottom) / 2);
    mData.fusionSpan = Limit<std::uint32_t>(top - bottom);
}

// Locks only for LOCK_NOTIFY and with a container. WriteUnlock tests the same condition, so a pair
// has to be called with the same argument.
unsigned int CFusionData::WriteLock(LOCK_NOTIFY_T lockNotify) {
    CSystemImageContainer* container = GetContainer();
    return lockNotify == LOCK_NOTIFY && container != nullptr ? container->WriteLock(GetSysimgType()) : ERR_OK;
}

void CFusionData::WriteUnlock(LOCK_NOTIFY_T lockNotify, unsigned int notices) {
    CSystemImageContainer* container = GetContainer();
    // Without LOCK_NOTIFY the notices are dropped as well, so the caller has to inform subscribers
    // if they need to know.
    if (lockNotify != LOCK_NOTIFY || container == nullptr) {
        return;
    }
    container->WriteUnlock(GetSysimgType());
    // Subscribers are told after the lock is released.
    CSystemImage* image = GetSystemImage();
    if (image == nullptr) {
        return;
    }
    const auto tell = [image](VREX::CResource* node) {
        image->NotifySubscribers(node, VREX::CResource::RES_WAIT_NONE, CSystemImage::REFRESH_CHILDREN,
                                 CSystemImage::DIFF_ALL, CSystemImage::INTERVAL_NONE);
    };
    if ((notices & kNoticeLevel) != 0) {
        tell(mNodes[MSG_LEVEL]);
    }
    if ((notices & kNoticeSpan) != 0) {
        tell(mNodes[MSG_SPAN]);
    }
    if ((notices & kNoticeExtraInfo) != 0) {
        tell(mpExtraInfoNode);
    }
}

// Brings signals and temperatures back in step. The latch type says which side is kept: raw and
// power keep the signals and recompute the temperatures, while temperature keeps the temperatures
// and recomputes level and span.
unsigned int CFusionData::RecalcLatchMode(LATCH_MODE_T mode, LATCH_LEVEL_SPAN_T, LOCK_NOTIFY_T lockNotify) {
    CSystemImageContainer* container = GetContainer();
    if (container == nullptr) {
        return ERR_UNDEFINED_STATE;
    }
    CBasicImageData* basic = container->GetBasicImageData(GetSysimgType());
    if (basic == nullptr) {
        return ERR_UNDEFINED_STATE;
    }
    WriteLock(lockNotify);
    short latchType = basic->GetAdjustParameters()->typeOfLatchMode;
    // Modes 0 to 2 override the latch type for this call only; another mode keeps the type from
    // the adjust parameters.
    switch (static_cast<std::uint32_t>(mode)) {
        case 0:
            latchType = CBasicImageData::LATCH_TYPE_RAW;
            break;
        case 1:
            latchType = CBasicImageData::LATCH_TYPE_TEMPERATURE;
            break;
        case 2:
            latchType = CBasicImageData::LATCH_TYPE_POWER;
            break;
        default:
            break;
    }
    const TEMP_CALIB_T* calib = basic->GetCalibParameters();
    // With all three calibration values at zero there is no calibration to convert with. The
    // interval stays as it is, and the lock has to be released on this early return.
    if (calib->R == 0.0f && calib->B == 0.0f && calib->F == 0.0f) {
        WriteUnlock(lockNotify);
        return ERR_BAD_DATA;
    }
    // Loaded regardless of the flag, so the conversions below use the current parameters.
    InitConverter();
    FUSION_EXTRA_INFO_T& extra = *GetExtraInfo();
    std::int64_t bottom = Bottom();
    std::int64_t top = Top();
    switch (latchType) {
        case CBasicImageData::LATCH_TYPE_RAW:
        case CBasicImageData::LATCH_TYPE_POWER:
            // The interval has no power of its own: type 1 keeps the signals as type 0 does.
            extra.fusionLowT = SignalToTemp(bottom);
            extra.fusionHighT = SignalToTemp(top);
            break;
        case CBasicImageData::LATCH_TYPE_TEMPERATURE:
            bottom = TempToSignal(extra.fusionLowT);
            top = TempToSignal(extra.fusionHighT);
            SetInterval(bottom, top);
            break;
        default:
            // Another type converts nothing; level and span are taken again from the ends (an
            // odd span loses its last count).
            SetInterval(bottom, top);
            break;
    }
    WriteUnlock(lockNotify, kNoticeLevel | kNoticeSpan | kNoticeExtraInfo);
    return ERR_OK;
}

unsigned int CFusionData::LevelChanged(LOCK_NOTIFY_T lockNotify) {
    WriteLock(lockNotify);
    FUSION_EXTRA_INFO_T& extra = *GetExtraInfo();
    // The temperatures are renewed before RecalcLatchMode runs. With the temperature latch it
    // derives the level from them, and old temperatures would undo the new level.
    extra.fusionLowT = SignalToTemp(Bottom());
    extra.fusionHighT = SignalToTemp(Top());
    // Released first because RecalcLatchMode takes the lock itself.
    WriteUnlock(lockNotify);
    // Recomputes the interval and tells its subscribers.
    return RecalcLatchMode(CBasicImageData::LATCH_MODE_RECORD, CBasicImageData::LATCH_FROM_LEVEL_SPAN, lockNotify);
}

unsigned int CFusionData::SpanChanged(LOCK_NOTIFY_T lockNotify) {
    WriteLock(lockNotify);
    CSystemImageContainer* container = GetContainer();
    const CBasicImageData* basic = container != nullptr ? container->GetBasicImageData(GetSysimgType()) : nullptr;
    if (basic != nullptr && basic->GetAdjustParameters()->typeOfLatchMode != 0) {
        // Makes the span even, so 101 becomes 100. The ends do not move, since Bottom and Top
        // halve the span as an integer anyway.
        mData.fusionSpan &= ~1u;
    }
    FUSION_EXTRA_INFO_T& extra = *GetExtraInfo();
    extra.fusionLowT = SignalToTemp(Bottom());
    extra.fusionHighT = SignalToTemp(Top());
    WriteUnlock(lockNotify, kNoticeExtraInfo);
    return ERR_OK;
}

// The top signal stays fixed while the bottom follows the new temperature, so level and span both
// change. With top 1200 and a low temperature that converts to 1000, the level becomes 1100 and
// the span 200.
unsigned int CFusionData::LowTempChanged(LOCK_NOTIFY_T lockNotify) {
    WriteLock(lockNotify);
    FUSION_EXTRA_INFO_T& extra = *GetExtraInfo();
    if (extra.fusionLowT > extra.fusionHighT) {
        extra.fusionLowT = extra.fusionHighT;
    }
    const std::int64_t top = Top();
    // A converted bottom above the top is pulled down to it, which gives a span of 0 instead of a
    // negative one.
    SetInterval(std::min(TempToSignal(extra.fusionLowT), top), top);
    WriteUnlock(lockNotify, kNoticeLevel | kNoticeSpan);
    return ERR_OK;
}

// Mirror image of LowTempChanged: the bottom signal stays and the top follows. If the temperatures
// cross, it is again the low one that is changed, here lowered to the new high one.
unsigned int CFusionData::HighTempChanged(LOCK_NOTIFY_T lockNotify) {
    WriteLock(lockNotify);
    FUSION_EXTRA_INFO_T& extra = *GetExtraInfo();
    if (extra.fusionLowT > extra.fusionHighT) {
        extra.fusionLowT = extra.fusionHighT;
    }
    const std::int64_t bottom = Bottom();
    // With bottom 1000 and a high temperature that converts to 900, the top is held at 1000, so
    // the level is 1000 and the span 0.
    SetInterval(bottom, std::max(TempToSignal(extra.fusionHighT), bottom));
    WriteUnlock(lockNotify, kNoticeLevel | kNoticeSpan);
    return ERR_OK;
}

unsigned int CFusionData::PrintData(unsigned int level, PRINT_FUNC_T print) {
    // Callers such as InsertDataBlock pass null to print through the part's default function.
    if (print == nullptr) {
        print = mDoPrint;
    }
    print(level, "FUSION_DATA_T {");
    const unsigned int status = CSystemImagePart::PrintData(level + 1, reinterpret_cast<const unsigned char*>(&mData),
                                                            sizeof mData, mMetaFusionData, print);
    print(level, "};");
    return status;
}
