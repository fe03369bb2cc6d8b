/*
 * Keeps one pixel record in a buffer that the node owns and lets the node's value refer to those
 * bytes instead of copying them. A write reserves room, fills the buffer and then points the value
 * at it, all under the node lock, because a reader between these steps would see a half-written
 * record. Growing the buffer replaces it, which ends the life of pointers from HeldRecord.
 */
#include "legacy/systemimage/CFrameBufferNode.h"

#include <cstring>
#include <new>

#include "legacy/resourcetree/CResourcePath.h"
#include "legacy/resourcetree/CResourceValue.h"
#include "legacy/systemimage/detail/RecordBytes.h"

CFrameBufferNode::CFrameBufferNode()
    : VREX::CServerResource(VREX::CResourcePath("bufferFFF"), Placeholder(), RES_ATTR_ADD_DEFAULTS) {}

VREX::CResourceValue CFrameBufferNode::Placeholder() {
    char text[] = "empty";
    return VREX::CResourceValue(text, sizeof text, VREX::CResourceValue::COPY_TYPE_COPY,
                                VREX::CResourceValue::VALUE_HINT_NONE, 0);
}

const unsigned char* CFrameBufferNode::HeldRecord(std::uint32_t& size) const {
    return sysimg::detail::SingleFragment(const_cast<VREX::CResourceValue&>(StoredValue()), size);
}

bool CFrameBufferNode::Reserve(std::uint32_t size) {
    // The capacity does not shrink: after a 1000-byte record, a 400-byte one reuses the same
    // buffer, and the bytes beyond 400 are leftovers.
    if (size <= mCapacity && mBuffer != nullptr) {
        return true;
    }
    std::unique_ptr<unsigned char[]> larger(new (std::nothrow) unsigned char[size != 0 ? size : 1]);
    if (larger == nullptr) {
        return false;
    }
    // The held record may lie in the old buffer: the value lets go of it first.
    StoredValue().Set(nullptr, 0, VREX::CResourceValue::COPY_TYPE_COPY, 0);
    mBuffer = std::move(larger);
    mCapacity = size;
    return true;
}

// Returns with the lock held even when the result is null, so WriteRecord has to unlock on both
// paths.
unsigned char* CFrameBufferNode::BeginRecord(std::uint32_t size) {
    Lock();
    return Reserve(size) ? mBuffer.get() : nullptr;
}

void CFrameBufferNode::FinishRecord(std::uint32_t size, std::uint32_t revision) {
    StoredValue().Set(reinterpret_cast<const char*>(mBuffer.get()), size, VREX::CResourceValue::COPY_TYPE_REFERENCE,
                      revision);
    Unlock();
    // The notification runs after the unlock, so a subscriber that reads the node does not wait on
    // a lock held here.
    if (GetNumSubscr() != 0) {
        VREX::CResourceValue view(VREX::CResourceValue::VALUE_TYPE_TRANSPARENT);
        view.Set(reinterpret_cast<const char*>(mBuffer.get()), size, VREX::CResourceValue::COPY_TYPE_REFERENCE,
                 revision);
        CallSubscr(RES_CAUSE_SET, view, RES_WAIT_NONE, 0, kNoExcludeId, kNoExcludeId2, NOTIFY_ON, false);
    }
}

void CFrameBufferNode::Clear() {
    Lock();
    StoredValue().Set(Placeholder(), false);
    Unlock();
}

unsigned int CFrameBufferNode::GetImpl(VREX::CResourceValue& value) const {
    std::uint32_t size = 0;
    const unsigned char* bytes = HeldRecord(size);
    return value.Set(reinterpret_cast<const char*>(bytes), size, VREX::CResourceValue::COPY_TYPE_COPY,
                     StoredValue().GetRevision());
}

unsigned int CFrameBufferNode::SetImpl(VREX::CResourceValue& value, bool&) {
    sysimg::detail::RecordBytes bytes;
    // The value is read before the buffer is touched, so one that cannot be read leaves the held
    // record as it was.
    const unsigned int status = bytes.Read(value);
    if (status != ERR_OK) {
        return status;
    }
    if (!Reserve(bytes.size())) {
        return ERR_OUT_OF_MEMORY;
    }
    if (!bytes.empty()) {
        std::memcpy(mBuffer.get(), bytes.data(), bytes.size());
    }
    return StoredValue().Set(reinterpret_cast<const char*>(mBuffer.get()), bytes.size(),
                             VREX::CResourceValue::COPY_TYPE_REFERENCE, bytes.revision());
}
