/*
 * Serves a frozen copy of a pixel record that belongs to a frame-buffer node. Init takes and opens
 * six nodes, and Push reads the first of them into mSnapshot. ExtractDataBlock and the two
 * data-block getters then answer from that snapshot, not from the live node, so they have nothing
 * to give until a Push has succeeded. Unload gives the nodes back.
 */
#include "legacy/systemimage/CGWESPixelData.h"

#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CServerResource.h"
#include "legacy/systemimage/CBasicImageData.h"
#include "legacy/systemimage/detail/PixelRecord.h"
#include "legacy/systemimage/detail/RecordBytes.h"

const SI_STRUCT_METADATA_T* const CGWESPixelData::mMetaGeomInfo = CBasicImageData::mMetaGeomInfo;

CGWESPixelData::CGWESPixelData() = default;

CGWESPixelData::~CGWESPixelData() {
    if (IsInitialized()) {
        CGWESPixelData::Unload();
    }
}

unsigned int CGWESPixelData::Init(CSystemImage::SYSIMG_PART_NAME_T part, VREX::CServerResource* node,
                                  unsigned int queueId, const CSystemImage::SYSIMG_FRAMEBUF_T& frameBuffer,
                                  CSystemImage* image, CSystemImageContainer* container,
                                  CSystemImage::SYSIMG_TYPE_T type) {
    mSnapshot.SetCopyType(VREX::CResourceValue::COPY_TYPE_COPY);
    CSystemImagePart::Init(part, node, queueId, frameBuffer, image, container, type);
    // Slots 0 to 2 come from nodes and 3 to 5 from nodes2; Push relies on slot 0 being the first
    // node.
    for (int i = 0; i < 3; ++i) {
        mpNodes[i] = frameBuffer.nodes[i];
        mpNodes[3 + i] = frameBuffer.nodes2[i];
    }
    for (VREX::CServerResource* opened : mpNodes) {
        CheckedOpen(opened);
    }
    mWidth = frameBuffer.rect3.Width();
    mHeight = frameBuffer.rect3.Height();
    unsigned int status = CreatePart(LOCK_NOTIFY_NONE, FORCE_COPY);
    if (status == ERR_OK) {
        status = CreateSubtree(0, LOCK_SYSIMG_NONE, "geometricInfo", mMetaGeomInfo, &mpGeomNode);
    }
    return status;
}

unsigned int CGWESPixelData::Unload() {
    for (VREX::CServerResource*& opened : mpNodes) {
        // CheckedClose gets the address of a local copy, so the member has to be nulled by hand;
        // otherwise a second Unload would close the same node again.
        VREX::CResource* node = opened;
        CheckedClose(&node);
        opened = nullptr;
    }
    CheckedClose(&mpGeomNode);
    return ERR_OK;
}

unsigned int CGWESPixelData::Push() {
    const unsigned int status = sysimg::detail::ReadNode(mpNodes[0], mSnapshot);
    // A failed read does not count as a push.
    if (status == ERR_OK) {
        UpdatePushCount();
    }
    return status;
}

unsigned int CGWESPixelData::Pop() {
    return IsPushed() ? ERR_OK : ERR_WRONG_STATE;
}

unsigned int CGWESPixelData::ResetPushed() {
    mSnapshot.Set(nullptr, 0, VREX::CResourceValue::COPY_TYPE_COPY, 0);
    return ERR_OK;
}

unsigned int CGWESPixelData::ExtractDataBlock(VREX::CResourceValue& block, unsigned int,
                                              CSystemImage::EXTRACT_STATE_T) {
    if (!IsPushed()) {
        return ERR_WRONG_STATE;
    }
    sysimg::detail::RecordBytes bytes;
    const unsigned int status = bytes.Read(mSnapshot);
    if (status != ERR_OK) {
        return status;
    }
    return sysimg::detail::SetCopy(block, bytes.data(), bytes.size(), bytes.revision());
}

void* CGWESPixelData::GetDataBlockBasePtr() {
    std::uint32_t size = 0;
    unsigned char* snapshot = sysimg::detail::SingleFragment(mSnapshot, size);
    // A record of 32 bytes is a geometric header without pixels and gives null; 33 bytes or more
    // give the pointer.
    return IsPushed() && size > sysimg::detail::kGeometrySize ? snapshot : nullptr;
}

std::size_t CGWESPixelData::GetDataBlockSize() {
    std::uint32_t size = 0;
    sysimg::detail::SingleFragment(mSnapshot, size);
    // Asking the pointer getter keeps the two in step: a null pointer goes with size 0.
    return GetDataBlockBasePtr() != nullptr ? size : 0;
}
