#include "legacy/systemimage/CPixelData.h"

#include <cstring>

#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CServerResource.h"
#include "legacy/systemimage/CBasicImageData.h"
#include "legacy/systemimage/CFrameBufferNode.h"
#include "legacy/systemimage/CSystemImageContainer.h"
#include "legacy/systemimage/detail/PixelRecord.h"
#include "legacy/systemimage/detail/RecordBytes.h"

const SI_STRUCT_METADATA_T* const CPixelData::mMetaGeomInfo = CBasicImageData::mMetaGeomInfo;

CPixelData::CPixelData() = default;

CPixelData::~CPixelData() {
    if (IsInitialized()) {
        CPixelData::Unload();
    }
}

unsigned int CPixelData::Init(CSystemImage::SYSIMG_PART_NAME_T part, VREX::CServerResource* node,
                              unsigned int queueId, const CSystemImage::SYSIMG_FRAMEBUF_T& frameBuffer,
                              CSystemImage* image, CSystemImageContainer* container,
                              CSystemImage::SYSIMG_TYPE_T type) {
    mPushed.SetCopyType(VREX::CResourceValue::COPY_TYPE_COPY);
    CSystemImagePart::Init(part, node, queueId, frameBuffer, image, container, type);
    mRescaleFactor = 1.0;
    mRescaleOffsetX = 0;
    mRescaleOffsetY = 0;
    mpPixelNode = frameBuffer.nodes[0];
    mpPixelNode2 = frameBuffer.nodes[1];
    mpPixelNode3 = frameBuffer.nodes[2];
    mpAltPixelNode = frameBuffer.nodes2[0];
    CheckedOpen(mpPixelNode);
    CheckedOpen(mpPixelNode2);
    CheckedOpen(mpPixelNode3);
    mTargetWidth = frameBuffer.rect.Width();
    mTargetHeight = frameBuffer.rect.Height();
    unsigned int status = CreatePart(LOCK_NOTIFY_NONE, FORCE_COPY);
    if (status == ERR_OK) {
        VREX::CServerResource* geometry = nullptr;
        status = CreateSubtree(0, LOCK_SYSIMG_NONE, "geometricInfo", mMetaGeomInfo, &geometry);
    }
    return status;
}

unsigned int CPixelData::Unload() {
    CSystemImagePart::Unload();
    for (VREX::CServerResource** opened : {&mpPixelNode, &mpPixelNode2, &mpPixelNode3}) {
        VREX::CResource* node = *opened;
        CheckedClose(&node);
        *opened = nullptr;
    }
    mpAltPixelNode = nullptr;
    return ERR_OK;
}

bool CPixelData::IsCurrentImage() const {
    const CSystemImageContainer* container = GetContainer();
    return container == nullptr || container->GetCurrentSysimgType() == GetSysimgType();
}

VREX::CServerResource* CPixelData::HoldingNode() const {
    return IsCurrentImage() && mpPixelNode != nullptr ? mpPixelNode : mpAltPixelNode;
}

unsigned int CPixelData::InsertDataBlock(VREX::CResourceValue& block, LOCK_NOTIFY_T) {
    sysimg::detail::HostPixelRecord record;
    unsigned int status = sysimg::detail::MakeHostPixelRecord(block, record);
    if (status != ERR_OK) {
        return status;
    }
    if (mpPixelNode != nullptr) {
        status = sysimg::detail::RescaleHostRecord(record, mTargetWidth, mTargetHeight, &mRescaleFactor,
                                                   &mRescaleOffsetX, &mRescaleOffsetY);
        if (status != ERR_OK) {
            return status;
        }
    }
    VREX::CServerResource* node = HoldingNode();
    if (node == nullptr) {
        return ERR_UNSUPPORTED;
    }
    status = sysimg::detail::StoreInNode(*node, std::move(record));
    UpdateInsertCount();
    Updated(nullptr);
    return status;
}

unsigned int CPixelData::ExtractDataBlock(VREX::CResourceValue& block, unsigned int,
                                          CSystemImage::EXTRACT_STATE_T) {
    const unsigned int status = sysimg::detail::ReadNode(HoldingNode(), block);
    std::uint32_t size = 0;
    unsigned char* bytes = sysimg::detail::SingleFragment(block, size);
    if (status != ERR_OK) {
        return status;
    }
    if (bytes == nullptr || size <= sysimg::detail::kGeometrySize) {
        return ERR_BAD_DATA;
    }
    // The stripes and valid rows of the image's geometry go into the written copy only.
    const CSystemImage* image = GetSystemImage();
    const CBasicImageData* basic = image != nullptr ? image->GetBasicImageData() : nullptr;
    if (basic != nullptr) {
        const GEOMETRIC_INFO_T& geometry = *basic->GetGeometricInfo();
        auto* header = reinterpret_cast<GEOMETRIC_INFO_T*>(bytes);
        if (geometry.stripeFields != 0) {
            header->stripeFields = geometry.stripeFields;
        }
        if (geometry.firstValidY != 0) {
            header->firstValidY = geometry.firstValidY;
            header->lastValidY = geometry.lastValidY;
        }
    }
    return status;
}

void* CPixelData::GetDataBlockBasePtr() {
    std::uint32_t size = 0;
    return const_cast<unsigned char*>(sysimg::detail::NodeRecord(mpPixelNode, mBaseCopy, size));
}

unsigned int CPixelData::SetInvalid() {
    if (VREX::CServerResource* node = HoldingNode(); node != nullptr) {
        sysimg::detail::StoreInNode(*node, CFrameBufferNode::Placeholder());
    }
    Updated(nullptr);
    return ERR_OK;
}

unsigned int CPixelData::Push() {
    const unsigned int status = ExtractDataBlock(mPushed, 0, CSystemImage::EXTRACT_STATE_NONE);
    if (status == ERR_OK) {
        UpdatePushCount();
    }
    return status;
}

unsigned int CPixelData::Pop() {
    if (!IsPushed()) {
        return ERR_WRONG_STATE;
    }
    if (mPushed.GetSize() == 0) {
        return ERR_BAD_DATA;
    }
    VREX::CServerResource* node = HoldingNode();
    const unsigned int status = node != nullptr ? sysimg::detail::StoreInNode(*node, mPushed) : ERR_OK;
    Updated(nullptr);
    return status;
}

unsigned int CPixelData::ResetPushed() {
    mPushed.Set(nullptr, 0, VREX::CResourceValue::COPY_TYPE_COPY, 0);
    return ERR_OK;
}

unsigned int CPixelData::SetRotate(int angle) {
    sysimg::detail::RotateNodeRecord(mpPixelNode, angle);
    return ERR_OK;
}

unsigned int CPixelData::SetFlip(int mode) {
    sysimg::detail::FlipNodeRecord(mpPixelNode, mode);
    return ERR_OK;
}
