#pragma once
// The attributes of a node as a client reads them from the attribute section of the
// resource-tree protocol: one byte per attribute bit, the counters and the owner. The record is
// 44 bytes long and is stored whole, as transparent data, by the batch read.

#include <cstdint>

namespace VREX {

struct ResAttr {
    unsigned char type;             // flattened type
    unsigned char getSupported;     // attribute bit 0
    unsigned char setSupported;     // bit 1
    unsigned char createSupported;  // bit 2
    unsigned char deleteSupported;  // bit 3
    unsigned char subscrSupported;  // bit 14
    unsigned char persistent;       // bit 12
    unsigned char synchronous;      // bit 13
    std::uint32_t openCount;        // as sent: the server's open count minus 1
    std::uint32_t numSubscr;
    unsigned char rename;           // bit 16
    unsigned char notifyParent;     // bit 18
    unsigned char hintHex;
    unsigned char hintBinary;
    unsigned char hintTime;
    unsigned char defaultHinted;    // bit 19
    unsigned char permissions[8];   // bits 4 to 11
    unsigned char bit23;
    unsigned char unused1;
    std::uint16_t ownerUid;
    std::uint16_t ownerGid;
    std::uint32_t childCount;
    unsigned char hintKelvin;
    unsigned char unused2[3];
};

static_assert(sizeof(ResAttr) == 44, "the attribute record travels as 44 bytes");

}  // namespace VREX
