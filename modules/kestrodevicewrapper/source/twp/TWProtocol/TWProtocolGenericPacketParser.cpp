#include "modules/kestrodevicewrapper/source/twp/TWProtocol/TWProtocolGenericPacketParser.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "modules/kestrodevicewrapper/source/twp/TWProtocol/TWProtocolConfigPacketParser.h"
#include "modules/kestrodevicewrapper/source/twp/TWProtocol/TWProtocolFileIOPacketParser.h"
#include "modules/kestrodevicewrapper/source/twp/TWProtocol/TWProtocolFramePacketParser.h"
#include "modules/kestrodevicewrapper/source/twp/TWProtocol/detail/TWProtocolInternal.h"

#define TWP_SOURCE_FILE "TWProtocolGenericPacketParser"

namespace {

// Sixteen tables of the reflected polynomial 0xEDB88320: table k gives the CRC of a byte
// followed by k zero bytes, so sixteen bytes fold in one step. Table 0 is the byte table that
// the byte-wise step uses: index = (value ^ byte) & 0xFF; value = table[index] ^ (value >> 8).
struct TwpCrcTables {
    uint32_t slice[16][256];
};

constexpr TwpCrcTables twpMakeCrcTables() {
    TwpCrcTables tables{};
    for (uint32_t byte = 0; byte < 256; ++byte) {
        uint32_t value = byte;
        for (int bit = 0; bit < 8; ++bit) value = (value & 1u) ? (value >> 1) ^ 0xEDB88320u : value >> 1;
        tables.slice[0][byte] = value;
    }
    for (int k = 1; k < 16; ++k) {
        for (uint32_t byte = 0; byte < 256; ++byte) {
            const uint32_t shorter = tables.slice[k - 1][byte];
            tables.slice[k][byte] = tables.slice[0][shorter & 0xFFu] ^ (shorter >> 8);
        }
    }
    return tables;
}

constexpr TwpCrcTables twpCrcTables = twpMakeCrcTables();
static_assert(twpCrcTables.slice[0][1] == 0x77073096u, "CRC-32 byte table");

struct TwpPacketKind {
    uint32_t headerLength;
    uint32_t magic;
    uint32_t payloadLimit;
};

bool twpPacketKindOf(TWProtocolPacketProtocolType packetType, TwpPacketKind* kind) noexcept {
    switch (packetType) {
        case TWPROTOCOL_PACKET_PROTOCOL_TYPE_CONFIG:
            *kind = {TWPROTOCOL_CONFIG_PACKET_HEADER_LENGTH, TWPROTOCOL_CONFIG_PACKET_MAGIC,
                     TWPROTOCOL_MAX_CONFIG_PAYLOAD_LENGTH};
            return true;
        case TWPROTOCOL_PACKET_PROTOCOL_TYPE_FILEIO:
            *kind = {TWPROTOCOL_FILEIO_PACKET_HEADER_LENGTH, TWPROTOCOL_FILEIO_PACKET_MAGIC,
                     TWPROTOCOL_MAX_FILEIO_PAYLOAD_LENGTH};
            return true;
        case TWPROTOCOL_PACKET_PROTOCOL_TYPE_FRAME:
            *kind = {TWPROTOCOL_FRAME_PACKET_HEADER_LENGTH, TWPROTOCOL_FRAME_PACKET_MAGIC,
                     TWPROTOCOL_MAX_FRAME_PAYLOAD_LENGTH};
            return true;
        default:
            return false;
    }
}

// Whether the pair holds a side handler, read through the member of the channel's own kind.
bool twpPairHasSideHandler(const TWProtocolSpecializedPacketStateWithHandler& pair) noexcept {
    switch (pair.specializedParserStatePointer->packetType) {
        case TWPROTOCOL_PACKET_PROTOCOL_TYPE_CONFIG:
            return pair.specializedPacketHandlerFunction.config != nullptr;
        case TWPROTOCOL_PACKET_PROTOCOL_TYPE_FILEIO:
            return pair.specializedPacketHandlerFunction.fileIO != nullptr;
        case TWPROTOCOL_PACKET_PROTOCOL_TYPE_FRAME:
            return pair.specializedPacketHandlerFunction.frame != nullptr;
        default:
            return false;
    }
}

// Back to the start of a packet, keeping the kind and the expected version.
void twpStartNextPacket(TWProtocolGenericPacketParserState* state) noexcept {
    state->receivedByteCount = 0;
    std::memset(state->header, 0, sizeof state->header);
    state->payload = nullptr;
    state->state = TWPROTOCOL_GENERIC_PACKET_PARSER_STATE_HEADER;
}

// Checks a complete header (magic number, header CRC, version, then payload limit) and sets up the
// payload buffer; false when the channel goes into ERROR. Its reports name `reportingFunction`,
// the parser whose step it carries out.
bool twpAcceptHeader(const char* reportingFunction, void* owner, TWProtocolGenericPacketParserState* state,
                     const TwpPacketKind& kind, TWProtocolProtocolMismatchHandlerFunction protocolMismatchHandlerFunction,
                     TWProtocolAggregateParserState* aggregateParserState) noexcept {
    const uint32_t magic = twp_detail::readLittleEndian32(state->header);
    if (magic != kind.magic) {
        TWP_LOGF_FOR(reportingFunction, 4, "Received magic number 0x%02X, expected 0x%02X", magic, kind.magic);
        state->state = TWPROTOCOL_GENERIC_PACKET_PARSER_STATE_ERROR;
        return false;
    }
    const uint32_t receivedCrc = twp_detail::readLittleEndian32(state->header + kind.headerLength - 4);
    const uint32_t calculatedCrc = zcrc32(0, state->header, kind.headerLength - 4);
#ifndef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    if (receivedCrc != calculatedCrc) {
        TWP_LOGF_FOR(reportingFunction, 4, "Header CRC mismatch! Received %d, calculated %d! Going to error sink state",
                     static_cast<int>(receivedCrc), static_cast<int>(calculatedCrc));
        state->state = TWPROTOCOL_GENERIC_PACKET_PARSER_STATE_ERROR;
        return false;
    }
#endif
    TWP_LOGF_FOR(reportingFunction, 0, "Header CRC matches! (%d == %d)", static_cast<int>(receivedCrc),
                 static_cast<int>(calculatedCrc));
    const uint32_t version = twp_detail::readLittleEndian32(state->header + 4);
    if (version != state->protocolVersion) {
        TWP_LOGF_FOR(reportingFunction, 3, "Protocol mismatch! Expected protocol %u, received %u instead",
                     state->protocolVersion, version);
        protocolMismatchHandlerFunction(owner, version, aggregateParserState);
        // A handler that took the link down has reset every parser; the caller stops.
        if (aggregateParserState->communicationLinkStatus == 0) return true;
    }
    // The version is looked at first, so that a peer of another version always hears of the
    // mismatch, even when its header is refused for its length.
    const uint32_t announcedLength = twp_detail::readLittleEndian32(state->header + 8);
    if (announcedLength > kind.payloadLimit) {
        TWP_LOGF_FOR(reportingFunction, 4, "Payload length %u exceeds the limit of %u bytes for this channel",
                     announcedLength, kind.payloadLimit);
        state->state = TWPROTOCOL_GENERIC_PACKET_PARSER_STATE_ERROR;
        return false;
    }
    TWP_LOGF_FOR(reportingFunction, 0, "Transitioning to payload state with size of %zu",
                 static_cast<size_t>(announcedLength));
    if (!TWP_CHECK_FOR(reportingFunction, state->payload == NULL)) {
        std::free(state->payload);
        state->payload = nullptr;
    }
    // Every byte is written before the packet is handed on, so the buffer needs no clearing.
    state->payload = static_cast<uint8_t*>(TWP_ALLOCATE_FOR(reportingFunction, announcedLength));
    if (state->payload == nullptr) {
        state->state = TWPROTOCOL_GENERIC_PACKET_PARSER_STATE_ERROR;
        return false;
    }
    state->state = TWPROTOCOL_GENERIC_PACKET_PARSER_STATE_PAYLOAD;
    return true;
}

}  // namespace

uint32_t zcrc32(uint32_t crc, const void* bytes, uint64_t length) noexcept {
    const auto& t = twpCrcTables.slice;
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    uint32_t value = ~crc;
    if (p == nullptr) return crc;
    while (length >= 16) {
        const uint32_t a = twp_detail::readLittleEndian32(p) ^ value;
        const uint32_t b = twp_detail::readLittleEndian32(p + 4);
        const uint32_t c = twp_detail::readLittleEndian32(p + 8);
        const uint32_t d = twp_detail::readLittleEndian32(p + 12);
        // Four independent partial sums, so that the lookups do not wait on one another.
        const uint32_t fromA = (t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF]) ^ (t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24]);
        const uint32_t fromB = (t[11][b & 0xFF] ^ t[10][(b >> 8) & 0xFF]) ^ (t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24]);
        const uint32_t fromC = (t[7][c & 0xFF] ^ t[6][(c >> 8) & 0xFF]) ^ (t[5][(c >> 16) & 0xFF] ^ t[4][c >> 24]);
        const uint32_t fromD = (t[3][d & 0xFF] ^ t[2][(d >> 8) & 0xFF]) ^ (t[1][(d >> 16) & 0xFF] ^ t[0][d >> 24]);
        value = (fromA ^ fromB) ^ (fromC ^ fromD);
        p += 16;
        length -= 16;
    }
    while (length-- > 0) value = t[0][(value ^ *p++) & 0xFF] ^ (value >> 8);
    return ~value;
}

void TWProtocol_genericPacketParser_initializeNewParserState(TWProtocolGenericPacketParserState* state,
                                                             TWProtocolPacketProtocolType packetType) noexcept {
    if (!TWP_CHECK(state != NULL)) return;
    state->packetType = packetType;
    twpStartNextPacket(state);
    state->protocolVersion = TWPROTOCOL_PROTOCOL_VERSION;
}

void TWProtocol_genericPacketParser_resetParserState(TWProtocolGenericPacketParserState* state) noexcept {
    if (!TWP_CHECK(state != NULL)) return;
    std::free(state->payload);
    twpStartNextPacket(state);
    state->protocolVersion = TWPROTOCOL_PROTOCOL_VERSION;
}

int32_t TWProtocol_genericPacketParser_consumeBuffer(void* owner, const uint8_t* buffer, size_t length,
                                                     TWProtocolKindPacketHandlerFunction handler,
                                                     TWProtocolSpecializedPacketStateWithHandler* specializedPacketStateWithHandler,
                                                     TWProtocolProtocolMismatchHandlerFunction protocolMismatchHandlerFunction,
                                                     TWProtocolAggregateParserState* aggregateParserState) noexcept {
    // A missing or empty buffer is reported and the call goes on: with no bytes nothing is read,
    // so it ends as any call ends (-1 for a channel in ERROR). Only a missing buffer that should
    // hold bytes, or a missing state or handler, stops it.
    const int32_t bufferIsPresent = TWP_CHECK(buffer != NULL);
    TWP_CHECK(length > 0);
    // The count is returned as a signed 32-bit value: a longer buffer's count would wrap to a
    // negative one (read as a failure), so it is refused. Its bytes are then lost to the stream,
    // whose framing cannot be trusted any more; the caller treats it as a parser failure.
    if (!TWP_CHECK(handler != NULL) || !TWP_CHECK(specializedPacketStateWithHandler != NULL) ||
        !TWP_CHECK(specializedPacketStateWithHandler->specializedParserStatePointer != NULL) ||
        !TWP_CHECK(protocolMismatchHandlerFunction != NULL) || !TWP_CHECK(aggregateParserState != NULL) ||
        !TWP_CHECK(length <= INT32_MAX) || (!bufferIsPresent && length > 0)) {
        return -1;
    }
    TWProtocolGenericPacketParserState* state = specializedPacketStateWithHandler->specializedParserStatePointer;
    // A missing side handler is reported here; the kind handler drops each packet that would need it.
    TWP_CHECK(twpPairHasSideHandler(*specializedPacketStateWithHandler));
    TwpPacketKind kind{};
    if (!TWP_CHECK(twpPacketKindOf(state->packetType, &kind))) {
        state->state = TWPROTOCOL_GENERIC_PACKET_PARSER_STATE_ERROR;
    }
    TWP_CHECK(state->state != TWPROTOCOL_GENERIC_PACKET_PARSER_STATE_ERROR);

    size_t consumed = 0;
    while (state->state != TWPROTOCOL_GENERIC_PACKET_PARSER_STATE_ERROR) {
        if (state->state == TWPROTOCOL_GENERIC_PACKET_PARSER_STATE_HEADER) {
            if (state->receivedByteCount < kind.headerLength) {
                if (consumed == length) break;
                const size_t n = std::min<size_t>(kind.headerLength - state->receivedByteCount, length - consumed);
                TWP_LOGF(0, "Copying %zu bytes into header", n);
                std::memcpy(state->header + state->receivedByteCount, buffer + consumed, n);
                state->receivedByteCount += n;
                consumed += n;
                continue;
            }
            if (!twpAcceptHeader(__func__, owner, state, kind, protocolMismatchHandlerFunction, aggregateParserState)) break;
            // A mismatch handler that took the link down has reset every parser: the rest of the
            // buffer belonged to the lost link.
            if (aggregateParserState->communicationLinkStatus == 0) return static_cast<int32_t>(consumed);
            continue;
        }
        if (state->state != TWPROTOCOL_GENERIC_PACKET_PARSER_STATE_PAYLOAD) {
            state->state = TWPROTOCOL_GENERIC_PACKET_PARSER_STATE_ERROR;
            break;
        }
        const uint32_t payloadLength = twp_detail::readLittleEndian32(state->header + 8);
        const uint64_t payloadReceived = state->receivedByteCount - kind.headerLength;
        if (payloadReceived < payloadLength) {
            if (consumed == length) break;
            const size_t n = std::min<size_t>(payloadLength - payloadReceived, length - consumed);
            TWP_LOGF(0, "Copying %zu bytes into payload", n);
            std::memcpy(state->payload + payloadReceived, buffer + consumed, n);
            state->receivedByteCount += n;
            consumed += n;
            continue;
        }
        TWP_LOG(0, "Packet complete! Creating and handing off organized struct...");
        TWProtocolParsedGenericPacket parsed{};
        parsed.packetType = state->packetType;
        for (uint32_t word = 0; word < kind.headerLength / 4; ++word) {
            parsed.header[word] = twp_detail::readLittleEndian32(state->header + 4 * word);
        }
        parsed.payload = state->payload;
        // The packet leaves the parser before its handler runs, so that a handler that resets
        // the parsers (a link change) cannot free it under the handler's feet.
        twpStartNextPacket(state);
        handler(owner, &parsed, specializedPacketStateWithHandler);
        std::free(parsed.payload);
        // A handler that took the link down ended this connection's byte stream.
        if (aggregateParserState->communicationLinkStatus == 0) return static_cast<int32_t>(consumed);
    }
    if (state->state == TWPROTOCOL_GENERIC_PACKET_PARSER_STATE_ERROR) {
        TWP_LOGF(3, "Generic packet parser encountered an error while trying to parse buffer %p with %zu of %zu bytes left",
                 static_cast<const void*>(buffer), length - consumed, length);
        return -1;
    }
    TWP_LOGF(0, "Generic packet parser processed %zu bytes", length);
    return static_cast<int32_t>(consumed);
}

int32_t TWProtocolParserParseIncomingBuffer(void* owner, const uint8_t* buffer, size_t length,
                                            TWProtocolPacketProtocolType packetType,
                                            TWProtocolAggregateParserState* aggregateParserState,
                                            TWProtocolParsedConfigPacketHandlerFunction parsedConfigPacketHandler,
                                            TWProtocolParsedFileIOPacketHandlerFunction parsedFileIOPacketHandler,
                                            TWProtocolParsedFramePacketHandlerFunction parsedFramePacketHandler,
                                            TWProtocolProtocolMismatchHandlerFunction protocolMismatchHandlerFunction) noexcept {
    if (!TWP_CHECK(aggregateParserState != NULL) || !TWP_CHECK(parsedConfigPacketHandler != NULL) ||
        !TWP_CHECK(parsedFileIOPacketHandler != NULL) || !TWP_CHECK(parsedFramePacketHandler != NULL) ||
        !TWP_CHECK(packetType <= TWPROTOCOL_PACKET_PROTOCOL_TYPE_FRAME)) {
        return -1;
    }
    if (!aggregateParserState->initialized) {
        TWProtocol_configPacketParser_initializeNewParserState(&aggregateParserState->configParserState);
        TWProtocol_fileIOPacketParser_initializeNewParserState(&aggregateParserState->fileIOParserState);
        TWProtocol_framePacketParser_initializeNewParserState(&aggregateParserState->frameParserState);
        aggregateParserState->initialized = 1;
    }
    if (aggregateParserState->communicationLinkStatus == 0) return -1;

    TWProtocolSpecializedPacketStateWithHandler specialized{};
    TWProtocolKindPacketHandlerFunction kindHandler = nullptr;
    switch (packetType) {
        case TWPROTOCOL_PACKET_PROTOCOL_TYPE_CONFIG:
            specialized.specializedParserStatePointer = &aggregateParserState->configParserState;
            specialized.specializedPacketHandlerFunction.config = parsedConfigPacketHandler;
            kindHandler = &TWProtocol_configPacketParser_handleParsedGenericPacket;
            break;
        case TWPROTOCOL_PACKET_PROTOCOL_TYPE_FILEIO:
            specialized.specializedParserStatePointer = &aggregateParserState->fileIOParserState;
            specialized.specializedPacketHandlerFunction.fileIO = parsedFileIOPacketHandler;
            kindHandler = &TWProtocol_fileIOPacketParser_handleParsedGenericPacket;
            break;
        default:
            specialized.specializedParserStatePointer = &aggregateParserState->frameParserState;
            specialized.specializedPacketHandlerFunction.frame = parsedFramePacketHandler;
            kindHandler = &TWProtocol_framePacketParser_handleParsedGenericPacket;
            break;
    }
    if (aggregateParserState->errorFlag) return -1;
    if (length == 0) return 0;
    if (!TWP_CHECK(buffer != NULL)) return -1;

    const int32_t consumed = TWProtocol_genericPacketParser_consumeBuffer(owner, buffer, length, kindHandler, &specialized,
                                                                          protocolMismatchHandlerFunction,
                                                                          aggregateParserState);
    if (consumed == -1) {
        TWP_LOG(4, "generic packet parser is in an error state!");
        aggregateParserState->errorFlag = 1;
        return -1;
    }
    if (aggregateParserState->errorFlag) return -1;
    // A handler that took the link down before the buffer's end left the rest of it unread:
    // reporting the count would pass a cut buffer off as parsed, so the call fails. A buffer read
    // to its end gives its count, even when its last packet took the link down.
    if (aggregateParserState->communicationLinkStatus == 0 && static_cast<size_t>(consumed) < length) return -1;
    return consumed;
}

void TWProtocolParserResetState(TWProtocolAggregateParserState* aggregateParserState) noexcept {
    if (!TWP_CHECK(aggregateParserState != NULL)) return;
    aggregateParserState->communicationLinkStatus = 0;
    aggregateParserState->errorFlag = 0;
    aggregateParserState->firmwareUpgradeInProgress = 0;
    aggregateParserState->rebootInProgress = 0;
    aggregateParserState->sledInformationReceived = 0;
    aggregateParserState->sledOperatingMode = TWPROTOCOL_SLED_MODE_OPERATIONAL;
    if (aggregateParserState->initialized) {
        TWProtocol_configPacketParser_resetParserState(&aggregateParserState->configParserState);
        TWProtocol_fileIOPacketParser_resetParserState(aggregateParserState);
        TWProtocol_framePacketParser_resetParserState(aggregateParserState);
    } else {
        TWProtocol_configPacketParser_initializeNewParserState(&aggregateParserState->configParserState);
        TWProtocol_fileIOPacketParser_initializeNewParserState(&aggregateParserState->fileIOParserState);
        TWProtocol_framePacketParser_initializeNewParserState(&aggregateParserState->frameParserState);
        aggregateParserState->initialized = 1;
    }
}

void TWProtocolParserSetOutgoingBufferCallback(TWProtocolOutgoingBufferCallback callback,
                                               TWProtocolAggregateParserState* aggregateParserState) noexcept {
    if (!TWP_CHECK(aggregateParserState != NULL)) return;
    aggregateParserState->outgoingBufferWriteCallbackFunction = callback;
}

void TWProtocol_genericPacketParser_finishOutgoingHeader(uint8_t* header, uint32_t headerLength,
                                                         const void* packetDescription,
                                                         TWProtocolPacketProtocolType packetType,
                                                         const TWProtocolAggregateParserState* aggregateParserState) noexcept {
    twp_detail::writeLittleEndian32(header + headerLength - 4, 0);
    if (aggregateParserState->packetSnifferCallback != nullptr) {
        aggregateParserState->packetSnifferCallback(header, packetDescription, packetType, 1);
    }
    twp_detail::writeLittleEndian32(header + headerLength - 4, zcrc32(0, header, headerLength - 4));
}

#undef TWP_SOURCE_FILE
