#pragma once
// A contiguous view of the bytes of a transparent value, for parts that parse a record in
// place: a value of one fragment is read where it lies, a value of several fragments is
// joined once into a buffer the view owns. The view is valid while the value is unchanged.

#include <cstdint>
#include <vector>

namespace VREX {
class CResourceValue;
}

namespace sysimg::detail {

class RecordBytes {
public:
    // Reads the value's bytes, size and revision. The value's status for a value that is not
    // transparent; the view is then empty.
    unsigned int Read(const VREX::CResourceValue& value);

    const unsigned char* data() const { return mData; }
    std::uint32_t size() const { return mSize; }
    std::uint32_t revision() const { return mRevision; }
    bool empty() const { return mSize == 0 || mData == nullptr; }

private:
    const unsigned char* mData = nullptr;
    std::uint32_t mSize = 0;
    std::uint32_t mRevision = 0;
    std::vector<unsigned char> mJoined;
};

// The writable bytes of a value of one fragment (null for an empty value or one of several
// fragments), with its size.
unsigned char* SingleFragment(VREX::CResourceValue& value, std::uint32_t& size);

// A transparent value that owns a copy of `size` bytes with the revision; 0 or the value's
// status.
unsigned int SetCopy(VREX::CResourceValue& value, const void* bytes, std::uint32_t size, std::uint32_t revision);

}  // namespace sysimg::detail
