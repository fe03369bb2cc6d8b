/*
 * Holds file records in one image buffer and a saved set in a second one. Push and Pop run the
 * same record-by-record copy in opposite directions, and each copied record gets bytes of its own,
 * so emptying one buffer leaves the other intact. GetTagInfo walks the current buffer's linked
 * list to describe it as text.
 */
#include "legacy/systemimage/CUnknownData.h"

#include <cstdio>

#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CServerResource.h"
#include "legacy/systemimage/CResSysimgUnknownTags.h"

CUnknownData::CUnknownData() : mBuffer(VREX::CImageBuffer::kScratchFlags), mPushed(VREX::CImageBuffer::kScratchFlags) {}

unsigned int CUnknownData::Init(CSystemImage::SYSIMG_PART_NAME_T part, VREX::CServerResource* node,
                                unsigned int queueId, const CSystemImage::SYSIMG_FRAMEBUF_T& frameBuffer,
                                CSystemImage* image, CSystemImageContainer* container,
                                CSystemImage::SYSIMG_TYPE_T type) {
    const unsigned int status = CSystemImagePart::Init(part, node, queueId, frameBuffer, image, container, type);
    if (status != ERR_OK) {
        return status;
    }
    // Runs before CreatePart, so that records from an earlier Init are gone when the standard
    // nodes are made.
    SetInvalid();
    const unsigned int created = CreatePart(LOCK_NOTIFY, FORCE_COPY_NONE);
    if (created == ERR_OK && node != nullptr) {
        auto* tagInfo = new CResSysimgUnknownTags(VREX::CResourcePath("tagInfo"), container, type);
        if (node->AddChild(tagInfo, nullptr) != ERR_OK) {
            // The node did not take the child over, so it is freed here.
            delete tagInfo;
        }
    }
    return created;
}

unsigned int CUnknownData::Unload() {
    return ERR_OK;
}

std::string CUnknownData::GetTagInfo() const {
    std::string text;
    for (const VREX::CImageBuffer::PART_T* record = mBuffer.GetPartByIndex(0, nullptr); record != nullptr;
         record = record->next) {
        if (record->visible == 0) {
            continue;
        }
        // The longest entry is 2 + 8 hex digits + 2 + 10 decimal digits + 3 = 25 characters and a
        // zero, so nothing is cut and length is the true count.
        char entry[40];
        const int length = std::snprintf(entry, sizeof entry, "0x%x [%u b]", static_cast<unsigned int>(record->tag),
                                         record->value != nullptr ? record->value->GetSize() : 0u);
        if (!text.empty()) {
            text += ", ";
        }
        text.append(entry, static_cast<std::size_t>(length));
    }
    return text;
}

unsigned int CUnknownData::SetInvalid() {
    mBuffer.RemoveParts(false);
    Updated(nullptr);
    return ERR_OK;
}

unsigned int CUnknownData::Push() {
    // There is no test for an earlier Push: a second one replaces the saved set.
    mPushed.RemoveParts(false);
    CopyRecords(mBuffer, mPushed);
    UpdatePushCount();
    return ERR_OK;
}

unsigned int CUnknownData::Pop() {
    if (!IsPushed()) {
        return ERR_WRONG_STATE;
    }
    mBuffer.RemoveParts(false);
    // The saved records are copied, so mPushed still holds them afterwards.
    CopyRecords(mPushed, mBuffer);
    Updated(nullptr);
    return ERR_OK;
}

void CUnknownData::CopyRecords(const VREX::CImageBuffer& from, VREX::CImageBuffer& to) {
    for (const VREX::CImageBuffer::PART_T* record = from.GetPartByIndex(0, nullptr); record != nullptr;
         record = record->next) {
        // Hidden records and those of another type are left out of the copy.
        if (record->visible != 0 && record->type == VREX::CImageBuffer::PART_FFF) {
            AddRecordCopy(to, record->tag, record->subtag, *record->value, record->hint);
        }
    }
}

unsigned int CUnknownData::AddRecordCopy(VREX::CImageBuffer& to, std::uint32_t tag, std::uint16_t subtag,
                                         const VREX::CResourceValue& value, VREX::CImageBuffer::WRITE_HINT_T hint) {
    char* bytes = nullptr;
    unsigned int size = 0;
    unsigned int revision = 0;
    // A copy in one piece, whatever fragments the value holds; the new part takes it over.
    unsigned int status = value.GetTransparent(&bytes, size, revision, VREX::CResourceValue::COPY_TYPE_COPY);
    if (status != ERR_OK) {
        return status;
    }
    status = to.AddPart(static_cast<FFF_TAG_MAIN_T>(tag), subtag, reinterpret_cast<const unsigned char*>(bytes),
                        size, revision, VREX::CResourceValue::COPY_TYPE_ADOPT, nullptr, hint);
    if (status != ERR_OK) {
        // On success the buffer has adopted the bytes and they must not be freed here; after a
        // failure they still belong to this function.
        delete[] bytes;
    }
    return status;
}
