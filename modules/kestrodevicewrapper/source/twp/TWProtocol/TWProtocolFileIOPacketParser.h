#pragma once
// File input/output packets carry file bytes on their own channel: a 24-byte header (magic
// 0x5510, version, payload length, descriptor, payload CRC, header CRC) and the raw bytes. A
// packet of length 0 ends a file. Descriptor 0 is never valid on the wire.

#include <cstdint>

#include "modules/kestrodevicewrapper/source/twp/TWProtocol/TWProtocolGenericPacketParser.h"

// The largest file write the phone sends in one packet.
constexpr uint32_t TWPROTOCOL_MAX_FILE_WRITE_LENGTH = 1048576;

// A complete file input/output packet as the side's handler receives it; the payload is valid
// only during the call. The kind handler does not check the payload CRC; each side does.
struct TWProtocolParsedFileIOPacket {
    const uint8_t* payload;
    uint32_t descriptor;
    uint32_t payloadLength;
    uint32_t payloadChecksum;  // as received
    uint32_t reserved;         // always 0
};

void TWProtocol_fileIOPacketParser_initializeNewParserState(TWProtocolGenericPacketParserState* state) noexcept;

// Resets the file input/output parser and clears the aggregate error flag.
void TWProtocol_fileIOPacketParser_resetParserState(TWProtocolAggregateParserState* aggregateParserState) noexcept;

// Writes one packet through the device's outgoing-buffer callback: the header, then the payload
// (also when its length is 0; not after a failed header). Returns -1 when a call failed or the
// payload is above the channel's limit (TWPROTOCOL_MAX_FILEIO_PAYLOAD_LENGTH), else a value that
// is not negative.
int32_t TWProtocol_fileIOPacketParser_writePacketToOutputBuffer(void* owner, uint32_t descriptor, const uint8_t* payload,
                                                                uint32_t length, TWProtocolAggregateParserState* device) noexcept;

// The file input/output kind handler: drops descriptor 0, hands every other packet on.
void TWProtocol_fileIOPacketParser_handleParsedGenericPacket(void* device, TWProtocolParsedGenericPacket* parsedGenericPacket,
                                                             TWProtocolSpecializedPacketStateWithHandler* specializedPacketStateWithHandler) noexcept;
