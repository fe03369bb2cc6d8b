#include "legacy/systemimage/CVisualPixelData.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "legacy/fileformats/CImageBuffer.h"
#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CServerResource.h"
#include "legacy/systemimage/CBasicImageData.h"
#include "legacy/systemimage/CSystemImageContainer.h"
#include "legacy/systemimage/detail/PixelRecord.h"
#include "legacy/systemimage/detail/RecordBytes.h"

namespace {

// A record holds more than this many bytes when the first node's record is taken on extract.
constexpr std::uint32_t kSmallestFirstNodeRecord = 999;

// A copy of a value's bytes as a record of its own.
unsigned int CopyRecord(const VREX::CResourceValue& value, sysimg::detail::HostPixelRecord& record) {
    sysimg::detail::RecordBytes bytes;
    const unsigned int status = bytes.Read(value);
    if (status != ERR_OK) {
        return status;
    }
    record.bytes.reset(new char[std::max<std::uint32_t>(bytes.size(), 1)]);
    if (!bytes.empty()) {
        std::memcpy(record.bytes.get(), bytes.data(), bytes.size());
    }
    record.size = bytes.size();
    record.revision = bytes.revision();
    return ERR_OK;
}

}  // namespace

const SI_STRUCT_METADATA_T* const CVisualPixelData::mMetaGeomInfo = CBasicImageData::mMetaGeomInfo;

CVisualPixelData::CVisualPixelData() = default;

CVisualPixelData::~CVisualPixelData() {
    if (IsInitialized()) {
        CVisualPixelData::Unload();
    }
}

unsigned int CVisualPixelData::Init(CSystemImage::SYSIMG_PART_NAME_T part, VREX::CServerResource* node,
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
    mpVisualNode = frameBuffer.nodes2[0];
    mpVisualNode2 = frameBuffer.nodes2[1];
    mpVisualNode3 = frameBuffer.nodes2[2];
    for (VREX::CServerResource* opened :
         {mpPixelNode, mpPixelNode2, mpPixelNode3, mpVisualNode, mpVisualNode2, mpVisualNode3}) {
        CheckedOpen(opened);
    }
    mTargetWidth = frameBuffer.rect3.Width();
    mTargetHeight = frameBuffer.rect3.Height();
    unsigned int status = CreatePart(LOCK_NOTIFY_NONE, FORCE_COPY);
    if (status == ERR_OK) {
        status = CreateSubtree(0, LOCK_SYSIMG_NONE, "geometricInfo", mMetaGeomInfo, &mpGeomNode);
    }
    return status;
}

unsigned int CVisualPixelData::Unload() {
    // The part's own state stays; only the nodes are let go.
    for (VREX::CServerResource** opened :
         {&mpPixelNode, &mpPixelNode2, &mpPixelNode3, &mpVisualNode, &mpVisualNode2, &mpVisualNode3}) {
        VREX::CResource* node = *opened;
        CheckedClose(&node);
        *opened = nullptr;
    }
    CheckedClose(&mpGeomNode);
    return ERR_OK;
}

bool CVisualPixelData::IsCurrentImage() const {
    const CSystemImageContainer* container = GetContainer();
    return container != nullptr && container->GetCurrentSysimgType() == GetSysimgType();
}

unsigned int CVisualPixelData::InsertDataBlock(VREX::CResourceValue& block, LOCK_NOTIFY_T) {
    if (GetContainer() == nullptr) {
        return ERR_UNSUPPORTED;
    }
    // Checked and turned to host order as the infrared part does: the rescale, Pop, rotation and
    // flip read the header in host order and the pixels it counts, so a record of the other byte
    // order, of a layout other than header-then-pixels (another revision) or shorter than its
    // header counts would be misread or read past its end.
    sysimg::detail::CheckedPixelRecord checked;
    unsigned int status = sysimg::detail::CheckPixelRecord(block, checked, sysimg::detail::PixelRecordPart::visual);
    if (status != ERR_OK) {
        return status;
    }
    const bool current = IsCurrentImage();
    if (current && mpVisualNode == nullptr) {
        return ERR_UNSUPPORTED;
    }
    if (current && (mTargetWidth == 0 || mTargetHeight == 0)) {
        status = sysimg::detail::StoreInNode(*mpVisualNode, checked);  // written in place
    } else {
        sysimg::detail::HostPixelRecord record;
        sysimg::detail::MakeHostPixelRecord(block, record, sysimg::detail::PixelRecordPart::visual);
        status = sysimg::detail::RescaleHostRecord(record, mTargetWidth, mTargetHeight, &mRescaleFactor,
                                                   &mRescaleOffsetX, &mRescaleOffsetY);
        if (status != ERR_OK) {
            return status;
        }
        if (current) {
            status = sysimg::detail::StoreInNode(*mpVisualNode, std::move(record));
        } else {
            sysimg::detail::SetCopy(mPushed, record.bytes.get(), record.size, record.revision);
        }
    }
    UpdateInsertCount();
    Updated(nullptr);
    return status;
}

unsigned int CVisualPixelData::ExtractDataBlock(VREX::CResourceValue& block, unsigned int,
                                                CSystemImage::EXTRACT_STATE_T) {
    if (sysimg::detail::CopyNodeRecord(mpPixelNode, block) == ERR_OK && block.GetSize() > kSmallestFirstNodeRecord) {
        return ERR_OK;
    }
    const unsigned int status = sysimg::detail::CopyNodeRecord(mpVisualNode, block);
    if (status != ERR_OK) {
        return status;
    }
    // A record of no more than a header (the frame buffer's placeholder) is no image: written
    // out it would stand as the visual record.
    return block.GetSize() > sysimg::detail::kGeometrySize ? ERR_OK : ERR_BAD_DATA;
}

void* CVisualPixelData::GetDataBlockBasePtr() {
    std::uint32_t size = 0;
    return const_cast<unsigned char*>(sysimg::detail::NodeRecord(mpPixelNode, mBaseCopy, size));
}

unsigned int CVisualPixelData::SetInvalid() {
    if (mpVisualNode != nullptr) {
        sysimg::detail::ClearNode(*mpVisualNode);
    }
    if (mpPixelNode != nullptr && mpPixelNode != mpVisualNode) {
        sysimg::detail::ClearNode(*mpPixelNode);
    }
    Updated(nullptr);
    return ERR_OK;
}

unsigned int CVisualPixelData::Push() {
    // The saved record is what the extract read, also when it refused it (an image without
    // pixels saves its placeholder): a later Pop never brings back an earlier image.
    VREX::CResourceValue extracted(VREX::CResourceValue::VALUE_TYPE_TRANSPARENT);
    const unsigned int status = ExtractDataBlock(extracted, 0, CSystemImage::EXTRACT_STATE_NONE);
    if (mpPixelNode != nullptr || mpVisualNode != nullptr) {
        if (const unsigned int copied = sysimg::detail::CopyValue(extracted, mPushed); copied != ERR_OK) {
            return copied;
        }
    }
    if (status == ERR_OK) {
        UpdatePushCount();
    }
    return status;
}

unsigned int CVisualPixelData::DecodeJpegRecord(const unsigned char* record, std::uint32_t size,
                                                VREX::CResourceValue& decoded) {
    GEOMETRIC_INFO_T header;
    std::memcpy(&header, record, sizeof header);
    // The JPEG stream lacks its start-of-image marker: the header stands in its place.
    std::vector<char> stream(size - sysimg::detail::kGeometrySize + 2);
    stream[0] = static_cast<char>(0xFF);
    stream[1] = static_cast<char>(0xD8);
    std::memcpy(stream.data() + 2, record + sysimg::detail::kGeometrySize, size - sysimg::detail::kGeometrySize);

    VREX::CImageBuffer buffer(VREX::CImageBuffer::kScratchFlags);
    // A target at most half the size is decoded reduced by the reader; an empty target asks for
    // no reduction (it would divide by zero).
    if (mTargetWidth > 0 && mTargetHeight > 0 && mTargetHeight < header.imageHeight &&
        mTargetWidth < header.imageWidth) {
        const int reduction = std::min(header.imageHeight / mTargetHeight, header.imageWidth / mTargetWidth);
        if (reduction >= 2) {
            VREX::CImageBuffer::PIXEL_PROPERTIES_T properties;
            properties.rect.Set(0, 0, header.imageWidth / reduction - 1, header.imageHeight / reduction - 1);
            properties.upscale = true;
            properties.exactScaling = true;
            buffer.SetDesiredPixelProperties(VREX::CImageBuffer::PART_VISUAL_IMAGE, properties);
        }
    }
    const unsigned int status = buffer.ReadBuffer(stream.data(), static_cast<unsigned int>(stream.size()), 0);
    VREX::CResourceValue* visual = nullptr;
    if (status != ERR_OK || buffer.GetPartValue(VREX::CImageBuffer::PART_VISUAL_IMAGE, &visual) != ERR_OK ||
        visual == nullptr) {
        return ERR_BAD_DATA;
    }
    return decoded.Set(*visual, false);
}

unsigned int CVisualPixelData::Pop() {
    if (!IsPushed()) {
        return ERR_WRONG_STATE;
    }
    sysimg::detail::RecordBytes saved;
    if (saved.Read(mPushed) != ERR_OK) {
        return ERR_OK;
    }
    // A record shorter than its pixels holds JPEG data behind its header.
    bool jpeg = false;
    if (saved.size() > sysimg::detail::kGeometrySize) {
        GEOMETRIC_INFO_T header;
        std::memcpy(&header, saved.data(), sizeof header);
        jpeg = saved.size() < sysimg::detail::PixelRecordSize(header) - sysimg::detail::kGeometrySize;
    }
    sysimg::detail::HostPixelRecord record;
    unsigned int status = ERR_OK;
    if (jpeg) {
        VREX::CResourceValue decoded(VREX::CResourceValue::VALUE_TYPE_TRANSPARENT);
        status = DecodeJpegRecord(saved.data(), saved.size(), decoded);
        if (status == ERR_OK) {
            status = CopyRecord(decoded, record);
        }
    } else {
        status = CopyRecord(mPushed, record);
    }
    if (status == ERR_OK) {
        status = sysimg::detail::RescaleHostRecord(record, mTargetWidth, mTargetHeight, nullptr, nullptr, nullptr);
    }
    if (status != ERR_OK) {
        return status;
    }
    status = mpVisualNode != nullptr ? sysimg::detail::StoreInNode(*mpVisualNode, std::move(record)) : ERR_UNSUPPORTED;
    Updated(nullptr);
    return status;
}

unsigned int CVisualPixelData::ResetPushed() {
    mPushed.Set(nullptr, 0, VREX::CResourceValue::COPY_TYPE_COPY, 0);
    ClearPushCount();
    return ERR_OK;
}

unsigned int CVisualPixelData::Lock() {
    // Always in this order; no writer holds both.
    if (mpPixelNode != nullptr) {
        mpPixelNode->Lock();
    }
    if (mpVisualNode != nullptr && mpVisualNode != mpPixelNode) {
        mpVisualNode->Lock();
    }
    return ERR_OK;
}

unsigned int CVisualPixelData::Unlock() {
    if (mpVisualNode != nullptr && mpVisualNode != mpPixelNode) {
        mpVisualNode->Unlock();
    }
    if (mpPixelNode != nullptr) {
        mpPixelNode->Unlock();
    }
    return ERR_OK;
}

unsigned int CVisualPixelData::SetRotate(int angle) {
    sysimg::detail::RotateNodeRecord(mpVisualNode, angle);
    return ERR_OK;
}

unsigned int CVisualPixelData::SetFlip(int mode) {
    sysimg::detail::FlipNodeRecord(mpVisualNode, mode);
    return ERR_OK;
}

std::size_t CVisualPixelData::GetDataBlockSize() {
    std::uint32_t size = 0;
    return sysimg::detail::NodeRecord(mpPixelNode, mBaseCopy, size) != nullptr ? size : 0;
}

unsigned int CheckVisualPixelRecord(const VREX::CResourceValue& record) {
    sysimg::detail::CheckedPixelRecord checked;
    return sysimg::detail::CheckPixelRecord(record, checked, sysimg::detail::PixelRecordPart::visual);
}
