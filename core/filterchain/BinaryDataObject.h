#pragma once

#include "core/filterchain/Object.h"
#include "quarn/tools/Span.h"

#include <cstdint>
#include <vector>

namespace quarn::filterChain {

// A block of bytes travelling between filters: either owned by the object, or attached
// (referring to memory that the caller keeps alive as long as the object is read).
class BinaryDataObject : public Object {
public:
    // Takes the bytes over without copying; frame index 0, time stamp now.
    explicit BinaryDataObject(std::vector<std::uint8_t>&& bytes);

    // An object whose bytes are the given memory, not copied; frame index 0, time stamp now.
    static BinaryDataObject attachTo(quarn::span<std::uint8_t const> bytes);

    // Copies the FrameId and the owned bytes; the copy refers to its own bytes, so a
    // copy of an attached object has no bytes.
    BinaryDataObject(BinaryDataObject const& other);
    BinaryDataObject& operator=(BinaryDataObject const& other);
    // Moves keep what the source stood for (its owned block keeps its address); the
    // source is left without bytes.
    BinaryDataObject(BinaryDataObject&& other) noexcept;
    BinaryDataObject& operator=(BinaryDataObject&& other) noexcept;
    ~BinaryDataObject() override;

    // The bytes the object stands for (owned or attached).
    quarn::span<std::uint8_t const> getBytes() const { return bytes_; }
    // The owned bytes, writable; empty for an attached object.
    quarn::span<std::uint8_t> getOwnedBytes() { return ownedBytes_; }

private:
    struct Attached {};
    BinaryDataObject(Attached, quarn::span<std::uint8_t const> bytes);

    std::vector<std::uint8_t> ownedBytes_;
    quarn::span<std::uint8_t const> bytes_;
};

}  // namespace quarn::filterChain
