/*
 * Keeps one pixel record, a geometric header followed by pixels, in the value of a resource-tree
 * node rather than in the part itself. HoldingNode decides at each call which node that is, so
 * insert, extract, invalidate, Push and Pop follow the container when it switches its current
 * image type. An insert runs check, optional conversion and rescale, then store. An extract copies
 * the record out and amends only the copy. Init must come first because it supplies the nodes and
 * the target size, and Unload drops them again.
 */
#include "legacy/systemimage/CPixelData.h"

#include <cstring>
#include <memory>

#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CServerResource.h"
#include "legacy/systemimage/CBasicImageData.h"
#include "legacy/systemimage/CSystemImageContainer.h"
#include "legacy/systemimage/detail/PixelRecord.h"
#include "legacy/systemimage/detail/RecordBytes.h"

const SI_STRUCT_METADATA_T* const CPixelData::mMetaGeomInfo = CBasicImageData::mMetaGeomInfo;

CPixelData::CPixelData() = default;

// Unload is called with its class name because virtual dispatch in a destructor stops at this
// class anyway. The check skips a part that was not initialized.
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
    // Taken without an open, so Unload must only forget this pointer and not close it.
    mpAltPixelNode = frameBuffer.nodes2[0];
    CheckedOpen(mpPixelNode);
    CheckedOpen(mpPixelNode2);
    CheckedOpen(mpPixelNode3);
    mTargetWidth = frameBuffer.rect.Width();
    mTargetHeight = frameBuffer.rect.Height();
    unsigned int status = CreatePart(LOCK_NOTIFY_NONE, FORCE_COPY);
    // The geometry folder is built below the part, so it is tried only once CreatePart has
    // succeeded.
    if (status == ERR_OK) {
        status = CreateSubtree(0, LOCK_SYSIMG_NONE, "geometricInfo", mMetaGeomInfo, &mpGeomNode);
    }
    return status;
}

unsigned int CPixelData::Unload() {
    CSystemImagePart::Unload();
    CheckedClose(&mpGeomNode);
    for (VREX::CServerResource** opened : {&mpPixelNode, &mpPixelNode2, &mpPixelNode3}) {
        VREX::CResource* node = *opened;
        // The close goes through a local pointer, which leaves the member untouched; it has to be
        // nulled separately or it would keep naming a closed node.
        CheckedClose(&node);
        *opened = nullptr;
    }
    mpAltPixelNode = nullptr;
    return ERR_OK;
}

// Without a container there is nothing to compare with, and the image counts as current.
bool CPixelData::IsCurrentImage() const {
    const CSystemImageContainer* container = GetContainer();
    return container == nullptr || container->GetCurrentSysimgType() == GetSysimgType();
}

// The alternative node serves two cases: the image is not current, or it is current but has no
// first node. The result can still be null, so callers test it.
VREX::CServerResource* CPixelData::HoldingNode() const {
    return IsCurrentImage() && mpPixelNode != nullptr ? mpPixelNode : mpAltPixelNode;
}

unsigned int CPixelData::InsertDataBlock(VREX::CResourceValue& block, LOCK_NOTIFY_T) {
    sysimg::detail::CheckedPixelRecord checked;
    unsigned int status = sysimg::detail::CheckPixelRecord(block, checked);
    if (status != ERR_OK) {
        return status;
    }
    VREX::CServerResource* node = HoldingNode();
    // The first node and both target sides decide this, not the holding node. A target of 320 x
    // 240 rescales; 0 x 240 stores the checked record at its own size.
    const bool rescale = mpPixelNode != nullptr && mTargetWidth != 0 && mTargetHeight != 0;
    if (rescale) {
        sysimg::detail::HostPixelRecord record;
        sysimg::detail::MakeHostPixelRecord(block, record);
        status = sysimg::detail::RescaleHostRecord(record, mTargetWidth, mTargetHeight, &mRescaleFactor,
                                                   &mRescaleOffsetX, &mRescaleOffsetY);
        if (status != ERR_OK) {
            return status;
        }
        if (node == nullptr) {
            return ERR_UNSUPPORTED;
        }
        // The record is moved into the node, so it must not be used after this call.
        status = sysimg::detail::StoreInNode(*node, std::move(record));
    } else {
        if (node == nullptr) {
            return ERR_UNSUPPORTED;
        }
        status = sysimg::detail::StoreInNode(*node, checked);
    }
    UpdateInsertCount();
    Updated(nullptr);
    return status;
}

unsigned int CPixelData::ExtractDataBlock(VREX::CResourceValue& block, unsigned int,
                                          CSystemImage::EXTRACT_STATE_T) {
    // The stripes and valid rows of the image's geometry go into the extracted copy only.
    const CSystemImage* image = GetSystemImage();
    const CBasicImageData* basic = image != nullptr ? image->GetBasicImageData() : nullptr;
    const GEOMETRIC_INFO_T* geometry = basic != nullptr ? basic->GetGeometricInfo() : nullptr;
    // Zero means the image has nothing to say about a field. When both are zero the plain copy is
    // returned unamended.
    const bool amend = geometry != nullptr && (geometry->stripeFields != 0 || geometry->firstValidY != 0);
    const unsigned int status = sysimg::detail::CopyNodeRecord(HoldingNode(), block);
    if (status != ERR_OK) {
        return status;
    }
    // A header without pixels is refused: 32 bytes fail, 33 pass. The block already holds the
    // copied bytes by then, and Push relies on that.
    if (block.GetSize() <= sysimg::detail::kGeometrySize) {
        return ERR_BAD_DATA;
    }
    if (amend) {
        // The amended record is a copy of the value's own: readers of the part's nodes take no
        // image lock and may extract at once, so the part keeps nothing of an extract.
        sysimg::detail::RecordBytes held;
        held.Read(block);
        std::unique_ptr<char[]> copy(new char[held.size()]);
        std::memcpy(copy.get(), held.data(), held.size());
        GEOMETRIC_INFO_T header;
        // Copying the header out and back with memcpy avoids reading a char buffer through a
        // struct pointer, which could break alignment and aliasing rules.
        std::memcpy(&header, copy.get(), sizeof header);
        if (geometry->stripeFields != 0) {
            header.stripeFields = geometry->stripeFields;
        }
        // firstValidY governs both row limits. With stripeFields 0, firstValidY 8 and lastValidY
        // 231, the copy gets rows 8 and 231 and keeps its own stripeFields.
        if (geometry->firstValidY != 0) {
            header.firstValidY = geometry->firstValidY;
            header.lastValidY = geometry->lastValidY;
        }
        std::memcpy(copy.get(), &header, sizeof header);
        const unsigned int amended =
            block.Set(copy.get(), held.size(), VREX::CResourceValue::COPY_TYPE_ADOPT, held.revision());
        // After a successful adopt the value owns the buffer, so the unique_ptr must let go or it
        // would be freed twice. On failure the unique_ptr still frees it.
        if (amended == ERR_OK) {
            copy.release();
        }
        return amended;
    }
    return status;
}

// Looks at the first node directly, not at HoldingNode, as do GetDataBlock, GetDataBlockSize,
// SetRotate and SetFlip. The pointer refers to storage owned elsewhere and must not be freed by
// the caller.
void* CPixelData::GetDataBlockBasePtr() {
    std::uint32_t size = 0;
    return const_cast<unsigned char*>(sysimg::detail::NodeRecord(mpPixelNode, mBaseCopy, size));
}

const unsigned char* CPixelData::GetDataBlock(std::uint32_t& size) {
    return sysimg::detail::NodeRecord(mpPixelNode, mBaseCopy, size);
}

unsigned int CPixelData::SetInvalid() {
    if (VREX::CServerResource* node = HoldingNode(); node != nullptr) {
        sysimg::detail::ClearNode(*node);
    }
    Updated(nullptr);
    return ERR_OK;
}

unsigned int CPixelData::Push() {
    // The saved record is what the extract read, also when it refused it (an image without
    // pixels saves its placeholder): a later Pop never brings back an earlier image.
    VREX::CResourceValue extracted(VREX::CResourceValue::VALUE_TYPE_TRANSPARENT);
    const unsigned int status = ExtractDataBlock(extracted, 0, CSystemImage::EXTRACT_STATE_NONE);
    // Without a node there was nothing to read, and the earlier saved record stays. The push count
    // moves only when the extract succeeded.
    if (HoldingNode() != nullptr) {
        if (const unsigned int copied = sysimg::detail::CopyValue(extracted, mPushed); copied != ERR_OK) {
            return copied;
        }
    }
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
    // The saved record is not rescaled to the target again, and the rescale factor and offsets
    // keep the last insert's values.
    const unsigned int status = node != nullptr ? sysimg::detail::StoreInNode(*node, mPushed) : ERR_OK;
    Updated(nullptr);
    return status;
}

unsigned int CPixelData::ResetPushed() {
    // Pop answers an empty saved value with ERR_BAD_DATA.
    mPushed.Set(nullptr, 0, VREX::CResourceValue::COPY_TYPE_COPY, 0);
    return ERR_OK;
}

unsigned int CPixelData::Lock() {
    // Always in this order; no writer holds both.
    if (mpPixelNode != nullptr) {
        mpPixelNode->Lock();
    }
    // Both pointers may name the same node, which is then locked once.
    if (mpAltPixelNode != nullptr && mpAltPixelNode != mpPixelNode) {
        mpAltPixelNode->Lock();
    }
    return ERR_OK;
}

// Mirrors Lock in reverse order under the same conditions. The node pointers must not change
// between the two calls, or the locks would no longer pair up.
unsigned int CPixelData::Unlock() {
    if (mpAltPixelNode != nullptr && mpAltPixelNode != mpPixelNode) {
        mpAltPixelNode->Unlock();
    }
    if (mpPixelNode != nullptr) {
        mpPixelNode->Unlock();
    }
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

std::size_t CPixelData::GetDataBlockSize() {
    std::uint32_t size = 0;
    // The condition runs before size is read, so the call has already filled it. A 320 x 240
    // record with 2-byte pixels gives 32 + 153600 = 153632.
    return sysimg::detail::NodeRecord(mpPixelNode, mBaseCopy, size) != nullptr ? size : 0;
}
