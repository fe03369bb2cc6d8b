/*
 * Holds the two ends of a temperature interval in memory: Init zeroes them and publishes them as
 * writable fields under "extraInfo", Push and Pop copy them to and from one backup, and PrintData
 * prints them through the same field table.
 */
#include "legacy/systemimage/CFusionExtraInfo.h"

#include "legacy/platform/ErrList.h"

// The rows carry no offsets, so their order and types have to follow the struct; the row with the
// null name ends the table.
const SI_STRUCT_METADATA_T CFusionExtraInfo::mMetaExtraInfo[] = {
    {"fusionLowT", SI_DOUBLE, SI_FLAG_WRITE, 0},
    {"fusionHighT", SI_DOUBLE, SI_FLAG_WRITE, 0},
    {nullptr, 0, 0, 0},
};

unsigned int CFusionExtraInfo::Init(CSystemImage::SYSIMG_PART_NAME_T part, VREX::CServerResource* node,
                                    unsigned int queueId, const CSystemImage::SYSIMG_FRAMEBUF_T& frameBuffer,
                                    CSystemImage* image, CSystemImageContainer* container,
                                    CSystemImage::SYSIMG_TYPE_T type) {
    CSystemImagePart::Init(part, node, queueId, frameBuffer, image, container, type);
    mData = FUSION_EXTRA_INFO_T{};
    CheckedClose(&mpSubtreeNode);  // one of an earlier Init
    return CreateSubtree(0, LOCK_SYSIMG, "extraInfo", mMetaExtraInfo, &mpSubtreeNode);
}

unsigned int CFusionExtraInfo::Unload() {
    // The "extraInfo" folder exists only below a part node.
    CheckedClose(&mpSubtreeNode);
    return CSystemImagePart::Unload();
}

unsigned int CFusionExtraInfo::Push() {
    mPushedData = mData;
    return ERR_OK;
}

unsigned int CFusionExtraInfo::Pop() {
    // There is no check for an earlier Push: without one, the zeros that mPushedData starts with
    // are copied back.
    mData = mPushedData;
    return ERR_OK;
}

unsigned int CFusionExtraInfo::PrintData(unsigned int level, PRINT_FUNC_T print) {
    if (print == nullptr) {
        print = mDoPrint;
    }
    print(level, "FUSION_EXTRA_INFO_T {");
    const unsigned int status = CSystemImagePart::PrintData(level + 1, reinterpret_cast<const unsigned char*>(&mData),
                                                            sizeof mData, mMetaExtraInfo, print);
    print(level, "};");
    return status;
}
