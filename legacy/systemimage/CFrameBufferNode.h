#pragma once
// A frame-buffer node ("bufferFFF"): the value node whose transparent value holds a pixel record
// (geometric header and pixels) of a system image. The container makes one for the infrared and
// one for the visual frame when it initialises a standalone image; the pixel parts keep their
// records in them.
//
// Besides the node interface it lets the pixel parts see the held record without copying it and
// hand over a record they built without a second copy. Both are meant for the pixel parts, which
// run under the image lock: a record seen in place stays valid until the node's value changes.

#include <cstdint>
#include <memory>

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
    // Makes the record the node's value, taking the bytes over, and notifies the node's
    // subscribers as a write does. 0, or the value's status (the bytes are then freed).
    unsigned int AdoptRecord(std::unique_ptr<char[]> bytes, std::uint32_t size, std::uint32_t revision);
};
