/*
 * Gives record parsers one contiguous run of bytes out of a fragmented value. Read borrows a lone
 * fragment's memory and joins a longer chain into mJoined, so callers see the same pointer and
 * size either way. SingleFragment gives writable access without a copy, and SetCopy writes bytes
 * back as an owned copy.
 */
#include "legacy/systemimage/detail/RecordBytes.h"

#include <algorithm>
#include <cstring>

#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CResourceValue.h"

namespace sysimg::detail {

unsigned int RecordBytes::Read(const VREX::CResourceValue& value) {
    mData = nullptr;
    mSize = 0;
    mRevision = 0;
    mJoined.clear();
    VREX::CResourceValue::TRANSPARENT_FRAGMENT_T* fragments = nullptr;
    unsigned int size = 0;
    unsigned int revision = 0;
    const unsigned int status = value.GetTransparent(&fragments, size, revision);
    if (status != ERR_OK) {
        return status;
    }
    mRevision = revision;
    // An empty value is no error: the view stays empty but keeps the revision just read.
    if (fragments == nullptr || size == 0) {
        return ERR_OK;
    }
    if (fragments->next == nullptr && fragments->length >= size) {
        mData = reinterpret_cast<const unsigned char*>(fragments->data);
        mSize = size;
        return ERR_OK;
    }
    mJoined.reserve(size);
    for (const auto* fragment = fragments; fragment != nullptr && mJoined.size() < size; fragment = fragment->next) {
        // The last run is clipped to the announced size: with size 10 and fragments of 6 and 8
        // bytes, runs of 6 and 4 are taken.
        const std::size_t run = std::min<std::size_t>(fragment->length, size - mJoined.size());
        mJoined.insert(mJoined.end(), fragment->data, fragment->data + run);
    }
    mData = mJoined.data();
    // A chain that ends early gives the bytes actually joined, not the announced size.
    mSize = static_cast<std::uint32_t>(mJoined.size());
    return ERR_OK;
}

unsigned char* SingleFragment(VREX::CResourceValue& value, std::uint32_t& size) {
    char* data = nullptr;
    unsigned int length = 0;
    unsigned int revision = 0;
    size = 0;
    if (value.GetTransparent(&data, length, revision, VREX::CResourceValue::COPY_TYPE_REFERENCE) != ERR_OK ||
        data == nullptr) {
        return nullptr;
    }
    size = length;
    return reinterpret_cast<unsigned char*>(data);
}

unsigned int SetCopy(VREX::CResourceValue& value, const void* bytes, std::uint32_t size, std::uint32_t revision) {
    if (value.Type() != VREX::CResourceValue::VALUE_TYPE_TRANSPARENT) {
        value.SetType(VREX::CResourceValue::VALUE_TYPE_TRANSPARENT);
    }
    return value.Set(static_cast<const char*>(bytes), size, VREX::CResourceValue::COPY_TYPE_COPY, revision);
}

}  // namespace sysimg::detail
