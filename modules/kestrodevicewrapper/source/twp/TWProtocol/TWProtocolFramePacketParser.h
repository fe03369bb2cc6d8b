#pragma once
// Frame packets carry the live images from the sled to the phone: a 28-byte header (magic
// 0xBEEF, version, total payload length, thermal, visual and metadata lengths, header CRC)
// followed by the raw thermal image, the visual image (possibly empty) and the metadata as a
// JSON object text with its NUL. No CRC covers the payload. Neither the writer nor the reader
// copies the images.

#include <cstddef>
#include <cstdint>

#include "modules/kestrodevicewrapper/source/twp/TWProtocol/TWProtocolGenericPacketParser.h"
#include "modules/kestrodevicewrapper/source/twp/TWProtocol/TWProtocolParserFunctions.h"

constexpr uint64_t MIN_THERMAL_IMAGE_LENGTH = 9840;
constexpr uint64_t MIN_VISUAL_IMAGE_LENGTH = 0;

// A complete frame as the side's handler receives it; every pointer is valid only during the
// call. The visual pointer is never null, even for an empty visual part.
struct TWProtocolParsedFramePacket {
    const uint8_t* thermalImagePayload;
    uint64_t thermalImagePayloadLength;
    const uint8_t* visualImagePayload;
    uint64_t visualImagePayloadLength;
    TWProtocolMixedTypeKeyValuePair* metadataKeyValuePairs;  // null when there are none
    uint64_t numberOfMetadataKeyValuePairs;
};

void TWProtocol_framePacketParser_initializeNewParserState(TWProtocolGenericPacketParserState* state) noexcept;

// Resets the frame parser and clears the aggregate error flag.
void TWProtocol_framePacketParser_resetParserState(TWProtocolAggregateParserState* aggregateParserState) noexcept;

// Writes one frame through the device's outgoing-buffer callback: the header, the thermal bytes,
// the visual bytes (when there are any) and the metadata text with its NUL. The metadata is a
// null-terminated pointer list of pairs. Stops at the first part the callback refuses. Returns
// 28 + the total payload length, or -1 when the frame is refused or a part failed.
int32_t TWProtocol_framePacketParser_writeFrameToOutputBuffer(void* owner, const uint8_t* thermalImage,
                                                              uint64_t thermalImageLength, const uint8_t* visualImage,
                                                              uint64_t visualImageLength,
                                                              TWProtocolMixedTypeKeyValuePair* const* metadataKeyValuePairs,
                                                              TWProtocolAggregateParserState* device) noexcept;

// The frame kind handler: checks the lengths, reads the metadata and hands the frame on.
void TWProtocol_framePacketParser_handleParsedGenericPacket(void* device, TWProtocolParsedGenericPacket* parsedGenericPacket,
                                                            TWProtocolSpecializedPacketStateWithHandler* specializedPacketStateWithHandler) noexcept;
