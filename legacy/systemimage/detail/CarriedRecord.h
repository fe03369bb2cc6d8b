#pragma once
// The record a part read with entries it skipped (unknown kinds, revisions it does not read,
// entries beyond its counts). The part keeps the bytes it was given and the record it would
// have written right after reading them; as long as it would still write exactly that record,
// it writes the given bytes back unchanged, so that the skipped entries are not lost. Once its
// own record differs (a setting changed), it writes its own.

#include <cstdint>
#include <vector>

namespace sysimg::detail {

class CarriedRecord {
public:
    // Keeps the given bytes with their revision and the part's own record of that moment.
    void Keep(const std::uint8_t* bytes, std::size_t size, std::uint32_t revision, std::vector<std::uint8_t> own) {
        mBytes.assign(bytes, bytes + size);
        mRevision = revision;
        mOwnAtInsert = std::move(own);
        mHeld = true;
    }
    void Clear() {
        mBytes.clear();
        mOwnAtInsert.clear();
        mRevision = 0;
        mHeld = false;
    }
    // True when the kept bytes stand for the part's record `own`.
    bool Stands(const std::vector<std::uint8_t>& own) const { return mHeld && own == mOwnAtInsert; }
    bool Held() const { return mHeld; }
    const std::vector<std::uint8_t>& Bytes() const { return mBytes; }
    std::uint32_t Revision() const { return mRevision; }

    // The record to write: the kept bytes with their revision while they stand for `own`,
    // else `own` with the part's revision. Empty bytes mean there is nothing to write.
    struct Choice {
        const std::vector<std::uint8_t>& bytes;
        std::uint32_t revision;
    };
    Choice Choose(const std::vector<std::uint8_t>& own, std::uint32_t ownRevision) const {
        return Stands(own) ? Choice{mBytes, mRevision} : Choice{own, ownRevision};
    }

private:
    std::vector<std::uint8_t> mBytes;
    std::vector<std::uint8_t> mOwnAtInsert;
    std::uint32_t mRevision = 0;
    bool mHeld = false;
};

}  // namespace sysimg::detail
