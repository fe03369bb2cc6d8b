/*
 * Stores one fixed-size attitude record and passes it between data blocks, resource nodes and a
 * single backup copy. InsertDataBlock, SetInvalid and Pop replace mGimbal and then call Updated,
 * so followers hear of the new content; ExtractDataBlock and Push only read it. One field table
 * drives both the nodes that Init creates and the printout.
 */
#include "legacy/systemimage/CGimbalData.h"

#include <cstring>

#include "legacy/platform/ErrList.h"
#include "legacy/systemimage/detail/RecordBytes.h"

// Rows follow the struct in order, as they carry no offsets: eight floats (32 bytes) and four
// 16-bit values (8 bytes) make the 40 bytes of the record.
const SI_STRUCT_METADATA_T META_GIMBAL_DATA[] = {
    {"absoluteAltitude", SI_FLOAT, SI_FLAG_WRITE, 0},
    {"relativeAltitude", SI_FLOAT, SI_FLAG_WRITE, 0},
    {"gimbalRollDegree", SI_FLOAT, SI_FLAG_WRITE, 0},
    {"gimbalYawDegree", SI_FLOAT, SI_FLAG_WRITE, 0},
    {"gimbalPitchDegree", SI_FLOAT, SI_FLAG_WRITE, 0},
    {"flightRollDegree", SI_FLOAT, SI_FLAG_WRITE, 0},
    {"flightYawDegree", SI_FLOAT, SI_FLAG_WRITE, 0},
    {"flightPitchDegree", SI_FLOAT, SI_FLAG_WRITE, 0},
    {"camReverse", SI_USHORT, SI_FLAG_WRITE, 0},
    {"gimbalReverse", SI_USHORT, SI_FLAG_WRITE, 0},
    {"rtkFlag", SI_USHORT, SI_FLAG_WRITE, 0},
    {"dataValid", SI_USHORT, SI_FLAG_WRITE, 0},
    {nullptr, 0, 0, 0},
};

unsigned int CGimbalData::Init(CSystemImage::SYSIMG_PART_NAME_T part, VREX::CServerResource* node,
                               unsigned int queueId, const CSystemImage::SYSIMG_FRAMEBUF_T& frameBuffer,
                               CSystemImage* image, CSystemImageContainer* container,
                               CSystemImage::SYSIMG_TYPE_T type) {
    unsigned int status = CSystemImagePart::Init(part, node, queueId, frameBuffer, image, container, type);
    if (status == ERR_OK) {
        // Each step runs only when the one before it succeeded, so a failure here leaves the
        // "gimbalData" folder unmade.
        status = CreatePart(LOCK_NOTIFY, FORCE_COPY_NONE);
    }
    if (status == ERR_OK) {
        CheckedClose(&mpGimbalNode);  // one of an earlier Init
        status = CreateSubtree(0, LOCK_SYSIMG, "gimbalData", META_GIMBAL_DATA, &mpGimbalNode);
    }
    return status;
}

unsigned int CGimbalData::Unload() {
    const unsigned int status = CSystemImagePart::Unload();
    CheckedClose(&mpGimbalNode);
    return status;
}

unsigned int CGimbalData::InsertDataBlock(VREX::CResourceValue& block, LOCK_NOTIFY_T) {
    sysimg::detail::RecordBytes record;
    const unsigned int status = record.Read(block);
    if (status != ERR_OK) {
        return status;
    }
    // Tested before the record is cleared, so an overlong block changes nothing; it also bounds
    // the memcpy below.
    if (record.size() > sizeof mGimbal) {
        return ERR_BAD_DATA;
    }
    // Cleared and told, then filled and told again. A record without content or of a revision
    // the part does not read leaves the part cleared.
    mGimbal = GIMBAL_DATA_T{};
    Updated(nullptr);
    if (record.empty() || record.revision() < 100 || record.revision() > 199) {
        return ERR_BAD_DATA;
    }
    // A block of 32 bytes fills the eight floats and leaves camReverse to dataValid at the 0 set
    // above. The bytes are taken in host order.
    std::memcpy(&mGimbal, record.data(), record.size());
    if (mPrintOnInsert != 0) {
        PrintData(0, mDoPrint);
    }
    UpdateInsertCount();
    Updated(nullptr);
    return ERR_OK;
}

unsigned int CGimbalData::ExtractDataBlock(VREX::CResourceValue& block, unsigned int, CSystemImage::EXTRACT_STATE_T) {
    return sysimg::detail::SetCopy(block, &mGimbal, sizeof mGimbal, kRevision);
}

unsigned int CGimbalData::SetInvalid() {
    mGimbal = GIMBAL_DATA_T{};
    Updated(nullptr);
    return ERR_OK;
}

unsigned int CGimbalData::Push() {
    // There is one backup, so a second Push replaces the first.
    mPushedGimbal = mGimbal;
    UpdatePushCount();
    return ERR_OK;
}

unsigned int CGimbalData::Pop() {
    if (!IsPushed()) {
        return ERR_WRONG_STATE;
    }
    // The backup is copied, not consumed, and followers are told because the visible record
    // changed.
    mGimbal = mPushedGimbal;
    Updated(nullptr);
    return ERR_OK;
}

unsigned int CGimbalData::PrintData(unsigned int level, PRINT_FUNC_T print) {
    if (print == nullptr) {
        print = mDoPrint;
    }
    print(level, "GIMBAL_DATA_T {");
    const unsigned int status = CSystemImagePart::PrintData(
        level + 1, reinterpret_cast<const unsigned char*>(&mGimbal), sizeof mGimbal, META_GIMBAL_DATA, print);
    print(level, "};");
    return status;
}
