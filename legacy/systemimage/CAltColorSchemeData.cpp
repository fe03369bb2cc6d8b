/*
 * Keeps a 64-byte record and a mask plane as a pair and moves them between data blocks, the
 * resource tree, callers and a pushed copy. The storage word in the record tells how mMask is
 * encoded, so the word and the bytes have to change together. Planes from a caller or from a turn
 * go through AdoptMask, which sets both; InsertDataBlock works on locals and commits the pair at
 * its end. GetColorMaskPixels may decode the mask in place, so even a read can change the part.
 */
#include "legacy/systemimage/CAltColorSchemeData.h"

#include <cstring>
#include <memory>

#include "legacy/platform/ErrList.h"
#include "legacy/systemimage/CResSysimgPartNodes.h"
#include "legacy/resourcetree/CResourceValue.h"
#include "legacy/systemimage/detail/PixelPlane.h"
#include "legacy/systemimage/detail/RecordBytes.h"

namespace {

// endianTest holds 53, which is 0x0035; read in the other byte order the same two bytes give
// 0x3500.
constexpr std::uint16_t kSwappedMark = 0x3500;

}  // namespace

// The rows follow the record's layout from byte 0, since the same table drives the byte swap and
// the node folder. They add up to 61 bytes: 20 up to colorDistr, 32 for it, 4 of padding, 2 for
// color and 3 single bytes. A field added to the record needs its row at the same place.
const SI_STRUCT_METADATA_T CAltColorSchemeData::mMetaAltColorData[] = {
    {"endianTest", SI_USHORT, SI_FLAG_READ, 0},
    {"visible", SI_USHORT, SI_FLAG_WRITE, 0},
    {"type", SI_USHORT, SI_FLAG_WRITE, 0},
    {kSiPadName, SI_USHORT, SI_FLAG_WRITE, 0},  // the mask storage word, turned as one
    {"level", SI_SLONG, SI_FLAG_WRITE, 0},
    {"span", SI_SLONG, SI_FLAG_WRITE, 0},
    {"useHistogram", SI_SSHORT, SI_FLAG_WRITE, 0},
    {kSiPadName, SI_UCHAR, SI_FLAG_WRITE, 2},
    {"colorDistr", SI_UCHAR, SI_FLAG_WRITE, 32},
    {kSiPadName, SI_UCHAR, SI_FLAG_WRITE, 4},
    {"color", SI_USHORT, SI_FLAG_WRITE, 0},
    {"colY", SI_UCHAR, SI_FLAG_WRITE, 0},
    {"colCb", SI_UCHAR, SI_FLAG_WRITE, 0},
    {"colCr", SI_UCHAR, SI_FLAG_WRITE, 0},
    {nullptr, 0, 0, 0},
};

CAltColorSchemeData::CAltColorSchemeData() = default;

CAltColorSchemeData::~CAltColorSchemeData() {
    CheckedClose(&mpSubtreeNode);
}

unsigned int CAltColorSchemeData::Init(CSystemImage::SYSIMG_PART_NAME_T part, VREX::CServerResource* node,
                                       unsigned int queueId, const CSystemImage::SYSIMG_FRAMEBUF_T& frameBuffer,
                                       CSystemImage* image, CSystemImageContainer* container,
                                       CSystemImage::SYSIMG_TYPE_T type) {
    CSystemImagePart::Init(part, node, queueId, frameBuffer, image, container, type);
    mData = ALT_COLOR_SCHEME_T{};
    mMask.clear();
    CheckedClose(&mpSubtreeNode);  // one of an earlier Init
    const unsigned int status = CreatePart(LOCK_NOTIFY, FORCE_COPY_NONE) |
                                CreateSubtree(0, LOCK_SYSIMG, "altColorSchemeData", mMetaAltColorData, &mpSubtreeNode);
    // The pixel node needs a folder to hang in, so it is added only when a node was given and both
    // builds succeeded.
    if (node != nullptr && status == ERR_OK && mpSubtreeNode != nullptr) {
        AddNode(mpSubtreeNode, new CResSysimgAltColorMaskPixels("pixelMask", part, container, type));
    }
    return status;
}

unsigned int CAltColorSchemeData::InsertDataBlock(VREX::CResourceValue& block, LOCK_NOTIFY_T) {
    sysimg::detail::RecordBytes bytes;
    const unsigned int status = bytes.Read(block);
    if (status != ERR_OK) {
        return status;
    }
    // A block must hold at least the 64 record bytes; the revision is checked before any byte is
    // interpreted.
    if (bytes.revision() < 100 || bytes.revision() > 199 || bytes.size() < sizeof mData) {
        return ERR_BAD_DATA;
    }
    // Starting from the current record lets a block of exactly 64 bytes pass through unchanged
    // here, while the empty local mask then releases the old one at the commit.
    ALT_COLOR_SCHEME_T record = mData;
    std::vector<unsigned char> mask;
    if (bytes.size() > sizeof mData) {
        std::memcpy(&record, bytes.data(), sizeof record);
        // The swap must come before maskStorage is looked at: a PNG mark of 2 written in the other
        // byte order would read as 0x0200 and be refused.
        if (record.endianTest == kSwappedMark) {
            EndianSwapStruct(reinterpret_cast<unsigned char*>(&record), sizeof record, mMetaAltColorData);
        }
        const unsigned char* plane = bytes.data() + sizeof mData;
        const std::uint64_t planeSize = bytes.size() - sizeof mData;
        sysimg::detail::PlaneGeometry geometry;
        // A raw plane must match its header to the byte: 80 x 60 pixels of one byte need 4800 + 32
        // = 4832 bytes. The length of a PNG plane cannot be foretold, so just its header is
        // checked.
        const bool valid = sysimg::detail::ReadPlaneGeometry(plane, planeSize, geometry) &&
                           (record.maskStorage == kMaskPng ||
                            (record.maskStorage == kMaskRaw && geometry.rawSize == planeSize));
        if (!valid) {
            return ERR_BAD_DATA;
        }
        mask.assign(plane, plane + planeSize);
    }
    // From here on nothing can be refused, so record and mask change together.
    mData = record;
    mMask = std::move(mask);
    UpdateInsertCount();
    Updated(nullptr);
    return ERR_OK;
}

unsigned int CAltColorSchemeData::ExtractDataBlock(VREX::CResourceValue& block, unsigned int,
                                                   CSystemImage::EXTRACT_STATE_T) {
    if (mMask.empty()) {
        return ERR_BAD_DATA;
    }
    std::vector<unsigned char> compressed;
    const std::vector<unsigned char>* mask = &mMask;
    ALT_COLOR_SCHEME_T record = mData;
    // A raw mask is compressed into a local buffer and the storage word is changed in the copied
    // record; the part itself keeps its raw mask for the next reader.
    if (mData.maskStorage == kMaskRaw) {
        const unsigned int status = sysimg::detail::CompressPlane(mMask.data(), mMask.size(), compressed);
        if (status != ERR_OK) {
            return status;
        }
        mask = &compressed;
        record.maskStorage = kMaskPng;
    }
    const std::size_t size = sizeof record + mask->size();
    // The unique_ptr owns the buffer until Set succeeds. After that the value owns it, hence the
    // release; on failure it is freed here.
    std::unique_ptr<char[]> out(new char[size]);
    std::memcpy(out.get(), &record, sizeof record);
    std::memcpy(out.get() + sizeof record, mask->data(), mask->size());
    const unsigned int status = block.Set(out.get(), static_cast<unsigned int>(size),
                                          VREX::CResourceValue::COPY_TYPE_ADOPT, kRevision);
    if (status == ERR_OK) {
        out.release();
    }
    return status;
}

// The pushed copy is not touched, so clearing the part does not discard what Push saved.
unsigned int CAltColorSchemeData::SetInvalid() {
    mData = ALT_COLOR_SCHEME_T{};
    mMask.clear();
    Updated(nullptr);
    return ERR_OK;
}

unsigned int CAltColorSchemeData::Push() {
    if (mMask.empty()) {
        return ERR_BAD_DATA;
    }
    mPushed.record = mData;
    mPushed.mask = mMask;  // reuses the saved buffer when it is large enough
    UpdatePushCount();
    return ERR_OK;
}

// The saved pair is copied back, not moved, so mPushed still holds it afterwards.
unsigned int CAltColorSchemeData::Pop() {
    if (!IsPushed()) {
        return ERR_WRONG_STATE;
    }
    if (mPushed.mask.empty()) {
        return ERR_BAD_DATA;
    }
    mData = mPushed.record;
    mMask = mPushed.mask;
    Updated(nullptr);
    return ERR_OK;
}

// The mutex is recursive: a thread that holds it may lock again, but needs one Unlock for each
// Lock, on the same thread.
unsigned int CAltColorSchemeData::Lock() {
    mNodeAccess.lock();
    return ERR_OK;
}

unsigned int CAltColorSchemeData::Unlock() {
    mNodeAccess.unlock();
    return ERR_OK;
}

unsigned int CAltColorSchemeData::GetColorMaskPixels(const unsigned char** plane, unsigned int* length) {
    if (mMask.empty()) {
        return ERR_BAD_DATA;
    }
    // Decoding goes into a local vector first, so a failure leaves the PNG mask and its storage
    // word as they were. After a success the next call finds a raw mask and skips this step.
    if (mData.maskStorage == kMaskPng) {
        std::vector<unsigned char> raw;
        const unsigned int status = sysimg::detail::DecompressPlane(mMask.data(), mMask.size(), raw);
        if (status != ERR_OK) {
            return status;
        }
        mMask = std::move(raw);
        mData.maskStorage = kMaskRaw;
    }
    if (plane != nullptr) {
        *plane = mMask.data();
    }
    if (length != nullptr) {
        *length = static_cast<unsigned int>(mMask.size());
    }
    return ERR_OK;
}

unsigned int CAltColorSchemeData::SetColorMaskPixels(unsigned char* plane, unsigned int length) {
    if (plane == nullptr) {
        return ERR_BAD_DATA;
    }
    // The result decides who frees the plane: it is deleted here on success and stays with the
    // caller on any error.
    const unsigned int status = AdoptMask(std::vector<unsigned char>(plane, plane + length));
    if (status == ERR_OK) {
        delete[] plane;  // taken over: the mask holds its own copy
    }
    return status;
}

unsigned int CAltColorSchemeData::AdoptMask(std::vector<unsigned char> plane) {
    sysimg::detail::PlaneGeometry geometry;
    if (!sysimg::detail::ReadPlaneGeometry(plane.data(), plane.size(), geometry) ||
        geometry.header.pixelSize != 1) {
        return ERR_BAD_DATA;
    }
    // The storage is told from the length: with one byte per pixel, an 80 x 60 plane of 4832 bytes
    // is raw, another length is taken as PNG. This must run before the move, which empties the
    // plane.
    mData.maskStorage = geometry.rawSize == plane.size() ? kMaskRaw : kMaskPng;
    mMask = std::move(plane);
    return ERR_OK;
}

unsigned int CAltColorSchemeData::TakeTransformed(std::vector<unsigned char> raw, std::uint16_t storage) {
    sysimg::detail::PlaneGeometry geometry;
    if (!sysimg::detail::ReadPlaneGeometry(raw.data(), raw.size(), geometry) || geometry.header.pixelSize != 1) {
        return ERR_OK;  // only a one-byte mask is taken
    }
    // The mask goes back in the form it had before the turn, so a PNG mask is encoded again.
    if (storage == kMaskRaw) {
        return AdoptMask(std::move(raw));
    }
    std::vector<unsigned char> compressed;
    const unsigned int status = sysimg::detail::CompressPlane(raw.data(), raw.size(), compressed);
    // A failed encode is returned: the mask stays unturned while the image turned, and a 0 would
    // report the two as matching.
    return status == ERR_OK ? AdoptMask(std::move(compressed)) : status;
}

template <typename Transform>
unsigned int CAltColorSchemeData::TransformMask(Transform transform) {
    // Having no mask is a success here, unlike in Push or ExtractDataBlock: the image can be
    // turned with nothing to do for this part.
    if (mMask.empty()) {
        return ERR_OK;
    }
    const std::uint16_t storage = mData.maskStorage;
    std::vector<unsigned char> raw;
    if (storage == kMaskPng) {
        if (const unsigned int status = sysimg::detail::DecompressPlane(mMask.data(), mMask.size(), raw);
            status != ERR_OK) {
            return status;
        }
    } else if (storage == kMaskRaw) {
        // The transform works on a copy, so mMask is intact if it fails.
        raw = mMask;
    } else {
        return ERR_UNSUPPORTED;
    }
    std::vector<unsigned char> result;
    if (const unsigned int status = transform(raw, result); status != ERR_OK) {
        return status;
    }
    return TakeTransformed(std::move(result), storage);
}

// The angle is passed on unchecked; RotatePlane decides which angles it takes, and its error is
// returned with the mask unturned.
unsigned int CAltColorSchemeData::SetRotate(int angle) {
    return TransformMask([angle](const sysimg::detail::Plane& raw, sysimg::detail::Plane& result) {
        return sysimg::detail::RotatePlane(raw, angle, result);
    });
}

unsigned int CAltColorSchemeData::SetFlip(int mode) {
    return TransformMask([mode](const sysimg::detail::Plane& raw, sysimg::detail::Plane& result) {
        return sysimg::detail::FlipPlane(raw, mode, result);
    });
}
