#pragma once
// A frame-buffer node ("bufferFFF"): the value node whose transparent value holds a pixel record
// (geometric header and pixels) of a system image. The container makes one for the infrared and
// one for the visual frame when it initialises a standalone image; the pixel parts keep their
// records in them.
//
// The node keeps a record's bytes in a buffer of its own that it reuses for the next record
// (every write, through the node interface or WriteRecord, copies into it; emptying the node
// keeps it), so refilling a frame buffer allocates nothing once it has held a record of that
// size. Reads through the node interface hand out copies. The pixel parts also see the held
// record in place and write a record straight into the buffer; they run under the image lock,
// and a record seen in place stays valid until the node's value changes.

#include <cstdint>
#include <memory>

#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CServerResource.h"

class CFrameBufferNode final : public VREX::CServerResource {
public:
    // A node named "bufferFFF" holding the 6 bytes "empty" and a zero, with the value node's
    // default rights (resource attributes 0x80000000).
    CFrameBufferNode();

    // The value of a frame buffer without a record: the 6 bytes "empty" and a zero.
    static VREX::CResourceValue Placeholder();

    // The held record in place, and its size; null when the value holds no bytes.
    const unsigned char* HeldRecord(std::uint32_t& size) const;
    std::uint32_t HeldRevision() const { return StoredValue().GetRevision(); }
    // Writes a record of `size` bytes in place: fill(bytes) writes all of them into the node's
    // buffer. The node's lock is held while fill runs; the subscribers are notified after. 0,
    // or 0x64040000 when the buffer cannot be made (fill is then not called).
    template <typename Fill>
    unsigned int WriteRecord(std::uint32_t size, std::uint32_t revision, Fill fill) {
        unsigned char* bytes = BeginRecord(size);
        if (bytes == nullptr) {
            Unlock();
            return ERR_OUT_OF_MEMORY;
        }
        fill(bytes);
        FinishRecord(size, revision);
        return ERR_OK;
    }
    // Empties the node (the placeholder); its buffer is kept for the next record.
    void Clear();

    // Node hooks: a written value is copied into the node's buffer, a read value is a copy.
    unsigned int GetImpl(VREX::CResourceValue& value) const override;
    unsigned int SetImpl(VREX::CResourceValue& value, bool& changed) override;

private:
    // Takes the node lock and makes the buffer hold at least `size` bytes; null when it cannot.
    unsigned char* BeginRecord(std::uint32_t size);
    // Makes the first `size` bytes of the buffer the node's value, releases the lock and
    // notifies the subscribers.
    void FinishRecord(std::uint32_t size, std::uint32_t revision);
    // Makes the buffer hold at least `size` bytes; false when it cannot. Under the node lock.
    bool Reserve(std::uint32_t size);

    std::unique_ptr<unsigned char[]> mBuffer;  // guarded by the node lock
    std::uint32_t mCapacity = 0;
};
