/*
 * Keeps one record as plain bytes with a revision number, without interpreting its content.
 * Inserting joins the fragments of a resource value into one buffer, extracting hands that buffer
 * out, and Push and Pop save and restore it in a single slot. Changes of the current record end
 * with Updated, after the new state is complete.
 */
#include "legacy/systemimage/COpaqueRecordPart.h"

#include <algorithm>
#include <cstring>

#include "legacy/platform/ErrList.h"

unsigned int COpaqueRecordPart::InsertDataBlock(VREX::CResourceValue& block, LOCK_NOTIFY_T) {
    // Type and fetch are checked before anything is changed, so a failed insert leaves the
    // previous record as it was.
    if (block.Type() != VREX::CResourceValue::VALUE_TYPE_TRANSPARENT) {
        return ERR_ILLEGAL_MODE;
    }
    VREX::CResourceValue::TRANSPARENT_FRAGMENT_T* fragments = nullptr;
    unsigned int size = 0;
    unsigned int revision = 0;
    const unsigned int status = block.GetTransparent(&fragments, size, revision);
    if (status != ERR_OK) {
        return status;
    }
    mRecord.resize(size);
    std::size_t offset = 0;
    for (const auto* fragment = fragments; fragment != nullptr && offset < size; fragment = fragment->next) {
        // Copies no more than the announced size: with size 10 and fragments of 6 and 8 bytes, the
        // runs are 6 and 4.
        const std::size_t run = std::min<std::size_t>(fragment->length, size - offset);
        std::memcpy(mRecord.data() + offset, fragment->data, run);
        offset += run;
    }
    mRevision = revision;
    mHasRecord = true;
    UpdateInsertCount();
    Updated(nullptr);
    return ERR_OK;
}

unsigned int COpaqueRecordPart::ExtractDataBlock(VREX::CResourceValue& block, unsigned int,
                                                 CSystemImage::EXTRACT_STATE_T) {
    // An empty record is extracted like none, but still with its revision.
    if (!mHasRecord || mRecord.empty()) {
        return block.Set(nullptr, 0, VREX::CResourceValue::COPY_TYPE_REFERENCE, mRevision);
    }
    return block.Set(reinterpret_cast<const char*>(mRecord.data()), static_cast<unsigned int>(mRecord.size()),
                     VREX::CResourceValue::COPY_TYPE_REFERENCE, mRevision);
}

// The pointer goes into the vector's own storage, so a later insert, SetInvalid or Pop can make it
// stale.
void* COpaqueRecordPart::GetDataBlockBasePtr() {
    return mHasRecord && !mRecord.empty() ? mRecord.data() : nullptr;
}

unsigned int COpaqueRecordPart::SetInvalid() {
    mRecord.clear();
    mRevision = 0;
    mHasRecord = false;
    Updated(nullptr);
    return ERR_OK;
}

// A second Push overwrites the first, as there is one slot.
unsigned int COpaqueRecordPart::Push() {
    mPushed.bytes = mRecord;
    mPushed.revision = mRevision;
    mPushed.held = mHasRecord;
    UpdatePushCount();
    return ERR_OK;
}

unsigned int COpaqueRecordPart::Pop() {
    if (!IsPushed()) {
        return ERR_WRONG_STATE;
    }
    // Copied, not moved, so the saved record stays in the slot.
    mRecord = mPushed.bytes;
    mRevision = mPushed.revision;
    mHasRecord = mPushed.held;
    Updated(nullptr);
    return ERR_OK;
}

std::size_t COpaqueRecordPart::GetDataBlockSize() {
    return mHasRecord ? mRecord.size() : 0;
}
