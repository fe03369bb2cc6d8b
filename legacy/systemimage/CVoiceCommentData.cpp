#include "legacy/systemimage/CVoiceCommentData.h"

#include <cstring>
#include <utility>

#include "legacy/platform/ErrList.h"
#include "legacy/systemimage/detail/RecordBytes.h"

namespace {

constexpr std::uint16_t kSwappedEndianTest = 0x3500;

}  // namespace

const SI_STRUCT_METADATA_T CVoiceCommentData::mMetaVoiceCommentData[] = {
    {"endianTest", SI_USHORT, SI_FLAG_READ, 0},
    {"format", SI_USHORT, SI_FLAG_READ, 0},
    {kSiPadName, SI_UCHAR, SI_FLAG_READ, 4},
    {nullptr, 0, 0, 0},
};

unsigned int CVoiceCommentData::Init(CSystemImage::SYSIMG_PART_NAME_T part, VREX::CServerResource* node,
                                     unsigned int queueId, const CSystemImage::SYSIMG_FRAMEBUF_T& frameBuffer,
                                     CSystemImage* image, CSystemImageContainer* container,
                                     CSystemImage::SYSIMG_TYPE_T type) {
    unsigned int status = CSystemImagePart::Init(part, node, queueId, frameBuffer, image, container, type);
    mBlock.clear();
    mPushedBlock.clear();
    status |= CreatePart(LOCK_NOTIFY, FORCE_COPY_NONE);
    // The field nodes stay in the tree; the part does not keep their folder open.
    VREX::CServerResource* folder = nullptr;
    status |= CreateSubtree(0, LOCK_SYSIMG, "voiceCommentData", mMetaVoiceCommentData, &folder);
    CheckedClose(&folder);
    return status;
}

// The part stays initialised and keeps its folder until it is destroyed.
unsigned int CVoiceCommentData::Unload() {
    mBlock.clear();
    mBlock.shrink_to_fit();
    return ERR_OK;
}

unsigned int CVoiceCommentData::InsertDataBlock(VREX::CResourceValue& block, LOCK_NOTIFY_T) {
    sysimg::detail::RecordBytes record;
    const unsigned int status = record.Read(block);
    if (status != ERR_OK) {
        return status;
    }
    if (record.size() < sizeof(VOICECOMMENT_HEADER_T) || record.revision() < 100 || record.revision() > 199) {
        return ERR_BAD_DATA;
    }
    mBlock.clear();
    if (record.size() == sizeof(VOICECOMMENT_HEADER_T)) {
        // A header without voice data leaves the part empty; the answer 1 tells the caller so
        // (the system image then writes the record back as it came).
        mBlock.shrink_to_fit();
        return 1;
    }
    mBlock.assign(record.data(), record.data() + record.size());
    VOICECOMMENT_HEADER_T header;
    std::memcpy(&header, mBlock.data(), sizeof header);
    if (header.endianTest == kSwappedEndianTest) {
        // Only the header is the part's to convert; the voice data stays as it came.
        EndianSwapStruct(mBlock.data(), sizeof header, mMetaVoiceCommentData);
    }
    UpdateInsertCount();
    Updated(nullptr);
    return ERR_OK;
}

unsigned int CVoiceCommentData::ExtractDataBlock(VREX::CResourceValue& block, unsigned int,
                                                 CSystemImage::EXTRACT_STATE_T) {
    return sysimg::detail::SetCopy(block, mBlock.data(), static_cast<std::uint32_t>(mBlock.size()), kRevision);
}

void* CVoiceCommentData::GetDataBlockBasePtr() {
    return mBlock.empty() ? nullptr : mBlock.data();
}

unsigned int CVoiceCommentData::Push() {
    mPushedBlock = std::move(mBlock);
    mBlock.clear();
    UpdatePushCount();
    return ERR_OK;
}

unsigned int CVoiceCommentData::Pop() {
    if (!IsPushed()) {
        return ERR_WRONG_STATE;
    }
    mBlock = std::move(mPushedBlock);
    mPushedBlock.clear();
    Updated(nullptr);
    return ERR_OK;
}

unsigned int CVoiceCommentData::SetInvalid() {
    mBlock.clear();
    Updated(nullptr);
    return ERR_OK;
}
