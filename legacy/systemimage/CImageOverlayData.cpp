/*
 * Keeps one overlay block, an 8-byte header with the plane behind it, and hands it out whole, as a
 * pointer to the plane, or after turning or mirroring it. The shared state is mBlock, where empty
 * means no overlay, and the readers test for just that. Inserting brings the header to host byte
 * order once, so later code can compare its fields directly. Turning and mirroring share one path
 * that decodes, changes and encodes the plane before it touches mBlock.
 */
#include "legacy/systemimage/CImageOverlayData.h"

#include <cstring>

#include "legacy/platform/ErrList.h"
#include "legacy/systemimage/CResSysimgPartNodes.h"
#include "legacy/resourcetree/CResourceValue.h"
#include "legacy/systemimage/detail/PixelPlane.h"
#include "legacy/systemimage/detail/RecordBytes.h"

namespace {

// The mark 53 is 0x0035; a header written in the other byte order reads as 0x3500 here, which
// tells InsertDataBlock to swap it.
constexpr std::uint16_t kOverlaySwappedMark = 0x3500;
constexpr std::size_t kOverlayHeaderSize = sizeof(IMAGE_OVERLAY_HDR_T);

}  // namespace

// Lists the fields of IMAGE_OVERLAY_HDR_T in their order, padding included. It serves both the
// resource folder and the byte swap, so a change to the header must be made here too. The null
// name ends the list.
const SI_STRUCT_METADATA_T CImageOverlayData::mMetaImageOverlayData[] = {
    {"endianTest", SI_USHORT, SI_FLAG_READ, 0},
    {"format", SI_USHORT, SI_FLAG_WRITE, 0},
    {"visible", SI_USHORT, SI_FLAG_WRITE, 0},
    {kSiPadName, SI_USHORT, SI_FLAG_WRITE, 0},
    {nullptr, 0, 0, 0},
};

CImageOverlayData::CImageOverlayData() = default;

unsigned int CImageOverlayData::Init(CSystemImage::SYSIMG_PART_NAME_T part, VREX::CServerResource* node,
                                     unsigned int queueId, const CSystemImage::SYSIMG_FRAMEBUF_T& frameBuffer,
                                     CSystemImage* image, CSystemImageContainer* container,
                                     CSystemImage::SYSIMG_TYPE_T type) {
    CSystemImagePart::Init(part, node, queueId, frameBuffer, image, container, type);
    mBlock.clear();
    CheckedClose(&mpSubtreeNode);  // one of an earlier Init
    const unsigned int status =
        CreatePart(LOCK_NOTIFY, FORCE_COPY_NONE) |
        CreateSubtree(0, LOCK_SYSIMG, "imageOverlayData", mMetaImageOverlayData, &mpSubtreeNode);
    // The pixel node belongs under the folder, so it is made only when both calls succeeded and a
    // folder came back.
    if (node != nullptr && status == ERR_OK && mpSubtreeNode != nullptr) {
        AddNode(mpSubtreeNode, new CResSysimgImageOverlayPixels("overlayPixels", part, container, type));
    }
    return status;
}

unsigned int CImageOverlayData::Unload() {
    CheckedClose(&mpSubtreeNode);
    CSystemImagePart::Unload();
    mBlock.clear();
    mPushed.clear();
    return ERR_OK;
}

unsigned int CImageOverlayData::InsertDataBlock(VREX::CResourceValue& block, LOCK_NOTIFY_T) {
    sysimg::detail::RecordBytes bytes;
    const unsigned int status = bytes.Read(block);
    if (status != ERR_OK) {
        return status;
    }
    if (bytes.revision() < 100 || bytes.revision() > 199 || bytes.size() < kOverlayHeaderSize) {
        return ERR_BAD_DATA;
    }
    // The checks come before this, so a refused block leaves the old overlay in place. A header
    // alone (8 bytes) is accepted and leaves mBlock empty.
    mBlock.clear();
    if (bytes.size() > kOverlayHeaderSize) {
        mBlock.assign(bytes.data(), bytes.data() + bytes.size());
        IMAGE_OVERLAY_HDR_T header;
        std::memcpy(&header, mBlock.data(), kOverlayHeaderSize);
        // Only the header is swapped, a format read as 0x0100 becoming 1; the plane stays as it
        // was stored.
        if (header.endianTest == kOverlaySwappedMark) {
            EndianSwapStruct(mBlock.data(), kOverlayHeaderSize, mMetaImageOverlayData);
        }
    }
    UpdateInsertCount();
    Updated(nullptr);
    return ERR_OK;
}

unsigned int CImageOverlayData::ExtractDataBlock(VREX::CResourceValue& block, unsigned int,
                                                 CSystemImage::EXTRACT_STATE_T) {
    if (mBlock.empty()) {
        return ERR_BAD_DATA;
    }
    return sysimg::detail::SetCopy(block, mBlock.data(), static_cast<std::uint32_t>(mBlock.size()), kRevision);
}

// Leaves mPushed alone, so a later Pop can still bring back a pushed overlay.
unsigned int CImageOverlayData::SetInvalid() {
    mBlock.clear();
    Updated(nullptr);
    return ERR_OK;
}

unsigned int CImageOverlayData::Push() {
    mPushed = mBlock;  // an empty block saves the empty overlay
    UpdatePushCount();
    return ERR_OK;
}

unsigned int CImageOverlayData::Pop() {
    if (!IsPushed()) {
        return ERR_WRONG_STATE;
    }
    mBlock = mPushed;
    Updated(nullptr);
    return ERR_OK;
}

// The pointer leads into mBlock and holds only until the block is next replaced, cleared or
// transformed. The length cannot wrap below zero, since a kept block has at least 8 bytes: a block
// of 508 gives 500.
unsigned int CImageOverlayData::GetOverlayPixels(const unsigned char** plane, unsigned int* length) const {
    if (mBlock.empty()) {
        return ERR_BAD_DATA;
    }
    if (plane != nullptr) {
        *plane = mBlock.data() + kOverlayHeaderSize;
    }
    if (length != nullptr) {
        *length = static_cast<unsigned int>(mBlock.size() - kOverlayHeaderSize);
    }
    return ERR_OK;
}

// Each stage runs only if the one before it succeeded, and mBlock changes only after the last, so
// a failure leaves the overlay as it was.
template <typename Transform>
unsigned int CImageOverlayData::TransformPlane(Transform transform) {
    if (mBlock.empty()) {
        return ERR_OK;
    }
    IMAGE_OVERLAY_HDR_T header;
    std::memcpy(&header, mBlock.data(), kOverlayHeaderSize);
    if (header.format != kFormatPng) {
        return ERR_UNSUPPORTED;
    }
    sysimg::detail::Plane raw;
    unsigned int status =
        sysimg::detail::DecompressPlane(mBlock.data() + kOverlayHeaderSize, mBlock.size() - kOverlayHeaderSize, raw);
    sysimg::detail::Plane turned;
    if (status == ERR_OK) {
        status = transform(raw, turned);
    }
    sysimg::detail::Plane compressed;
    if (status == ERR_OK) {
        status = sysimg::detail::CompressPlane(turned.data(), turned.size(), compressed);
    }
    if (status != ERR_OK) {
        return status;
    }
    // The old header (format 1), then the new plane.
    mBlock.resize(kOverlayHeaderSize);
    mBlock.insert(mBlock.end(), compressed.begin(), compressed.end());
    return ERR_OK;
}

unsigned int CImageOverlayData::SetRotate(int angle) {
    return TransformPlane([angle](const sysimg::detail::Plane& raw, sysimg::detail::Plane& result) {
        return sysimg::detail::RotatePlane(raw, angle, result);
    });
}

unsigned int CImageOverlayData::SetFlip(int mode) {
    return TransformPlane([mode](const sysimg::detail::Plane& raw, sysimg::detail::Plane& result) {
        return sysimg::detail::FlipPlane(raw, mode, result);
    });
}
