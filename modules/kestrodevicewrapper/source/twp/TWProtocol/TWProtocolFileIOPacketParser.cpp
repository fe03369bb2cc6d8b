/*
 * Frames file bytes for the file IO channel and unpacks the packets that arrive on it. Outgoing
 * data gets a little-endian header with length, descriptor and checksum, then header and payload
 * go to the device's write callback in two calls, in that order. Incoming packets come from the
 * generic parser already split into header words and payload; they are mapped to a file IO packet
 * and passed to the side's handler. Both directions rely on the same header layout, so a change to
 * one must be made in the other.
 */
#include "modules/kestrodevicewrapper/source/twp/TWProtocol/TWProtocolFileIOPacketParser.h"

#include "modules/kestrodevicewrapper/source/twp/TWProtocol/detail/TWProtocolInternal.h"

#define TWP_SOURCE_FILE "TWProtocolFileIOPacketParser"

void TWProtocol_fileIOPacketParser_initializeNewParserState(TWProtocolGenericPacketParserState* state) noexcept {
    TWProtocol_genericPacketParser_initializeNewParserState(state, TWPROTOCOL_PACKET_PROTOCOL_TYPE_FILEIO);
}

void TWProtocol_fileIOPacketParser_resetParserState(TWProtocolAggregateParserState* aggregateParserState) noexcept {
    if (!TWP_CHECK(aggregateParserState != NULL)) return;
    // Resets this channel's parser only, but the error flag cleared next belongs to the whole
    // aggregate.
    TWProtocol_genericPacketParser_resetParserState(&aggregateParserState->fileIOParserState);
    aggregateParserState->errorFlag = 0;
}

int32_t TWProtocol_fileIOPacketParser_writePacketToOutputBuffer(void* owner, uint32_t descriptor, const uint8_t* payload,
                                                                uint32_t length, TWProtocolAggregateParserState* device) noexcept {
    // The receiving parser refuses a payload above its limit (and blocks every channel until the
    // link changes), so a larger one is not sent. The limit also keeps the header and payload
    // counts inside the signed result.
    if (!TWP_CHECK(device != NULL) || !TWP_CHECK(device->outgoingBufferWriteCallbackFunction != NULL) ||
        !TWP_CHECK(payload != NULL || length == 0) || !TWP_CHECK(length <= TWPROTOCOL_MAX_FILEIO_PAYLOAD_LENGTH)) {
        return -1;
    }
    // An empty payload may come with a null pointer, so the checksum is set to 0 without reading
    // it.
    const uint32_t payloadChecksum = length == 0 ? 0 : zcrc32(0, payload, length);
    // Starts zeroed, so bytes not filled in below are 0 when finishOutgoingHeader receives the
    // header. Fields sit at multiples of four: the descriptor at offset 12 is the word the
    // receiving side reads as header[3]. A length of 300 is stored at offset 8 as the bytes 2C 01
    // 00 00.
    uint8_t header[TWPROTOCOL_FILEIO_PACKET_HEADER_LENGTH] = {};
    twp_detail::writeLittleEndian32(header, TWPROTOCOL_FILEIO_PACKET_MAGIC);
    twp_detail::writeLittleEndian32(header + 4, device->fileIOParserState.protocolVersion);
    twp_detail::writeLittleEndian32(header + 8, length);
    twp_detail::writeLittleEndian32(header + 12, descriptor);
    twp_detail::writeLittleEndian32(header + 16, payloadChecksum);
    // Here the descriptor comes before the length, the reverse of their order in the header.
    // Swapping them would still compile, as both are 32-bit numbers.
    const TWProtocolParsedFileIOPacket description{payload, descriptor, length, payloadChecksum, 0};
    TWProtocol_genericPacketParser_finishOutgoingHeader(header, sizeof header, &description,
                                                        TWPROTOCOL_PACKET_PROTOCOL_TYPE_FILEIO, device);

    TWP_LOG(1, "Writing fileIO packet header to outgoing buffer...");
    const int32_t headerStatus = device->outgoingBufferWriteCallbackFunction(owner, header, sizeof header,
                                                                             TWPROTOCOL_PACKET_PROTOCOL_TYPE_FILEIO);
    int32_t payloadStatus = 0;
    // After a failed header the payload would be read as the next header, so it is not sent.
    if (headerStatus >= 0) {
        TWP_LOG(1, "Writing fileIO packet payload to outgoing buffer...");
        // An empty packet still makes the second callback call, with length 0 and a pointer that
        // is not null.
        static const uint8_t twpNoFileBytes[1] = {0};
        payloadStatus = device->outgoingBufferWriteCallbackFunction(owner, length == 0 ? twpNoFileBytes : payload, length,
                                                                    TWPROTOCOL_PACKET_PROTOCOL_TYPE_FILEIO);
    }
    if (headerStatus < 0 || payloadStatus < 0) {
        TWP_LOGF(3, "FILEIO packet write to buffer failed with header status %d and payload status %d", headerStatus,
                 payloadStatus);
        // If only the payload failed, the callback has already accepted the header, and nothing
        // here takes it back.
        return -1;
    }
    TWP_LOGF(1, "FILEIO packet write to buffer succeeded with %d total bytes written", headerStatus + payloadStatus);
    // Adds up what the callback returned, not the lengths requested: results of 20 and 100 give
    // 120.
    return headerStatus + payloadStatus;
}

void TWProtocol_fileIOPacketParser_handleParsedGenericPacket(void* device, TWProtocolParsedGenericPacket* parsedGenericPacket,
                                                             TWProtocolSpecializedPacketStateWithHandler* specializedPacketStateWithHandler) noexcept {
    // The payload pointer must be set even when the length is 0, otherwise the packet is dropped.
    if (!TWP_CHECK(parsedGenericPacket != NULL) || !TWP_CHECK(parsedGenericPacket->payload != NULL) ||
        !TWP_CHECK(specializedPacketStateWithHandler != NULL) ||
        !TWP_CHECK(specializedPacketStateWithHandler->specializedPacketHandlerFunction.fileIO != NULL)) {
        return;
    }
    // Lives on the stack and borrows the generic packet's payload, so a handler that needs the
    // data after it returns must copy it.
    const TWProtocolParsedFileIOPacket parsed{parsedGenericPacket->payload, parsedGenericPacket->header[3],
                                              parsedGenericPacket->header[2], parsedGenericPacket->header[4], 0};
    // Descriptor 0 cannot name an open file, since the descriptor map reports 0 for an open still
    // pending. The packet is dropped with a log entry, and the error flag is not touched here.
    if (parsed.descriptor == 0) {
        TWP_LOG(4, "ERROR: Received file IO packet with illegal descriptor 0! Ignoring!");
        return;
    }
    specializedPacketStateWithHandler->specializedPacketHandlerFunction.fileIO(device, &parsed);
}

#undef TWP_SOURCE_FILE
