/*
 * Builds outgoing frame packets and takes apart incoming ones, as the frame-specific layer on top
 * of the generic packet parser. On the way out, the lengths are checked, the pairs are turned into
 * JSON text, the header is filled and sealed, and the parts go to the device's callback one after
 * another. On the way in, the generic parser collects a whole packet and calls the kind handler
 * here, which splits the payload by the header's three part lengths and passes pointers into it to
 * the side's handler. Both directions depend on the frame parser state in the aggregate state,
 * which must be initialized first because it supplies the protocol version.
 */
#include "modules/kestrodevicewrapper/source/twp/TWProtocol/TWProtocolFramePacketParser.h"

#include <cstdlib>
#include <cstring>

#include "modules/kestrodevicewrapper/source/twp/TWProtocol/detail/TWProtocolInternal.h"

#define TWP_SOURCE_FILE "TWProtocolFramePacketParser"

namespace {

// The words of a frame header as received.
struct TwpFramePacketHeader {
    uint32_t magic;
    uint32_t protocolVersion;
    // Counts the payload only, without the 28 header bytes. The generic parser has already sized
    // the payload buffer from this word.
    uint32_t totalLength;
    uint32_t thermalLength;
    uint32_t visualLength;
    uint32_t metadataLength;
    uint32_t headerChecksum;
};

}  // namespace

// Sets the payload pointer to null without freeing it, so this is for new state only; a state that
// may hold a partly received payload needs the reset below.
void TWProtocol_framePacketParser_initializeNewParserState(TWProtocolGenericPacketParserState* state) noexcept {
    TWProtocol_genericPacketParser_initializeNewParserState(state, TWPROTOCOL_PACKET_PROTOCOL_TYPE_FRAME);
}

// Frees a partly received payload. The error flag is shared by the channels, but only the frame
// channel's own state goes back to the start of a packet here.
void TWProtocol_framePacketParser_resetParserState(TWProtocolAggregateParserState* aggregateParserState) noexcept {
    if (!TWP_CHECK(aggregateParserState != NULL)) return;
    TWProtocol_genericPacketParser_resetParserState(&aggregateParserState->frameParserState);
    aggregateParserState->errorFlag = 0;
}

int32_t TWProtocol_framePacketParser_writeFrameToOutputBuffer(void* owner, const uint8_t* thermalImage,
                                                              uint64_t thermalImageLength, const uint8_t* visualImage,
                                                              uint64_t visualImageLength,
                                                              TWProtocolMixedTypeKeyValuePair* const* metadataKeyValuePairs,
                                                              TWProtocolAggregateParserState* device) noexcept {
    // Missing buffers stop the frame; short images are reported and still sent.
    if (!TWP_CHECK(device != NULL) || !TWP_CHECK(device->outgoingBufferWriteCallbackFunction != NULL) ||
        !TWP_CHECK(thermalImage != NULL) || !TWP_CHECK(visualImage != NULL || visualImageLength == 0) ||
        !TWP_CHECK(metadataKeyValuePairs != NULL)) {
        return -1;
    }
    // Only reported here, but the reading side drops a frame whose thermal part is below this
    // minimum.
    TWP_CHECK(thermalImageLength >= MIN_THERMAL_IMAGE_LENGTH);
    TWP_CHECK(visualImageLength >= MIN_VISUAL_IMAGE_LENGTH);

    char* metadataString = nullptr;
    const int32_t metadataTextLength = TWProtocolParserGetJSONStringFromKeyValueList(metadataKeyValuePairs, &metadataString);
    if (metadataTextLength < 0) return -1;
    // The NUL travels with the text and is counted: a text of 2 characters gives a metadata length
    // of 3. From here on, each way out has to free the text.
    const uint64_t metadataLength = static_cast<uint64_t>(metadataTextLength) + 1;
    // Every length and the whole packet must fit the header's words and the signed result.
    const uint64_t limit = INT32_MAX;
    // Each length is tested alone before any sum, so the 64-bit additions work on values below
    // 2^31 and cannot wrap.
    if (thermalImageLength > limit || visualImageLength > limit || metadataLength > limit ||
        thermalImageLength + visualImageLength > limit ||
        thermalImageLength + visualImageLength + metadataLength + TWPROTOCOL_FRAME_PACKET_HEADER_LENGTH > limit) {
        TWP_LOG(4, "SEVERE ERROR: payload length for frame could potentially overflow, cowardly refusing to send");
        std::free(metadataString);
        return -1;
    }
    const uint64_t totalLength = thermalImageLength + visualImageLength + metadataLength;
    // The receiving parser refuses a larger payload and blocks every channel until the link
    // changes, so such a frame is not sent at all.
    if (totalLength > TWPROTOCOL_MAX_FRAME_PAYLOAD_LENGTH) {
        TWP_LOGF(4, "Frame payload of %llu bytes exceeds the limit of %u bytes, refusing to send",
                 static_cast<unsigned long long>(totalLength), TWPROTOCOL_MAX_FRAME_PAYLOAD_LENGTH);
        std::free(metadataString);
        return -1;
    }

    uint8_t header[TWPROTOCOL_FRAME_PACKET_HEADER_LENGTH] = {};
    twp_detail::writeLittleEndian32(header, TWPROTOCOL_FRAME_PACKET_MAGIC);
    // The version comes from the frame parser state, the same value that incoming headers are
    // compared with.
    twp_detail::writeLittleEndian32(header + 4, device->frameParserState.protocolVersion);
    twp_detail::writeLittleEndian32(header + 8, static_cast<uint32_t>(totalLength));
    twp_detail::writeLittleEndian32(header + 12, static_cast<uint32_t>(thermalImageLength));
    twp_detail::writeLittleEndian32(header + 16, static_cast<uint32_t>(visualImageLength));
    twp_detail::writeLittleEndian32(header + 20, static_cast<uint32_t>(metadataLength));
    // Serves only the packet sniffer. It points at the caller's images, and the pair array is
    // built only when a sniffer is installed.
    TWProtocolParsedFramePacket description{thermalImage, thermalImageLength, visualImage, visualImageLength, nullptr, 0};
    if (device->packetSnifferCallback != nullptr) {
        size_t count = 0;
        description.metadataKeyValuePairs =
            TWProtocolParserGetMixedTypeKeyValuePairArrayFromNULLTerminatedPointerList(metadataKeyValuePairs, &count);
        description.numberOfMetadataKeyValuePairs = count;
    }
    // Must come after the last header word is written: it shows the sniffer the header with a zero
    // CRC word, then stores the CRC of the first 24 bytes in the last 4.
    TWProtocol_genericPacketParser_finishOutgoingHeader(header, sizeof header, &description,
                                                        TWPROTOCOL_PACKET_PROTOCOL_TYPE_FRAME, device);
    // Without a sniffer this pointer is still null, and freeing null does nothing.
    std::free(description.metadataKeyValuePairs);

    // The parts in wire order; the first one the callback refuses ends the frame.
    const struct {
        const uint8_t* bytes;
        uint64_t length;
    } parts[] = {{header, sizeof header},
                 {thermalImage, thermalImageLength},
                 {visualImage, visualImageLength},
                 {reinterpret_cast<const uint8_t*>(metadataString), metadataLength}};
    // For example, 9840 thermal, 0 visual and 3 metadata bytes give a total of 9843 and a result
    // of 9871. The limit check above keeps the sum within the signed range.
    int32_t result = static_cast<int32_t>(TWPROTOCOL_FRAME_PACKET_HEADER_LENGTH + totalLength);
    for (size_t i = 0; i < sizeof parts / sizeof parts[0]; ++i) {
        // In practice this skips only an empty visual part, since the metadata has at least its
        // NUL. An empty thermal part still reaches the callback.
        if (i >= 2 && parts[i].length == 0) continue;
        if (device->outgoingBufferWriteCallbackFunction(owner, parts[i].bytes, static_cast<size_t>(parts[i].length),
                                                        TWPROTOCOL_PACKET_PROTOCOL_TYPE_FRAME) < 0) {
            TWP_LOGF(3, "Frame packet write to buffer failed at part %zu of 4", i + 1);
            result = -1;
            break;
        }
    }
    std::free(metadataString);
    return result;
}

// Runs once the generic parser has accepted the header and received the whole payload. A frame
// refused here is just dropped: nothing is returned and the channel does not enter its error
// state, so parsing goes on with the next packet. The payload stays owned by the generic parser,
// which frees it after this call.
void TWProtocol_framePacketParser_handleParsedGenericPacket(void* device, TWProtocolParsedGenericPacket* parsedGenericPacket,
                                                            TWProtocolSpecializedPacketStateWithHandler* specializedPacketStateWithHandler) noexcept {
    if (!TWP_CHECK(parsedGenericPacket != NULL) || !TWP_CHECK(parsedGenericPacket->payload != NULL) ||
        !TWP_CHECK(specializedPacketStateWithHandler != NULL) ||
        !TWP_CHECK(specializedPacketStateWithHandler->specializedPacketHandlerFunction.frame != NULL) ||
        !TWP_CHECK(specializedPacketStateWithHandler->specializedParserStatePointer != NULL)) {
        return;
    }
    const uint32_t* words = parsedGenericPacket->header;
    const TwpFramePacketHeader headerWords{words[0], words[1], words[2], words[3], words[4], words[5], words[6]};
    const TwpFramePacketHeader* framePacketHeader = &headerWords;
    // Widened to 64 bits so that the sum below cannot wrap: in 32 bits, 0xFFFFFFFF + 1 + 0 would
    // be 0 and would match a total of 0.
    const uint64_t thermalLength = framePacketHeader->thermalLength;
    const uint64_t visualLength = framePacketHeader->visualLength;
    const uint64_t metadataLength = framePacketHeader->metadataLength;
    // The payload buffer holds exactly the total length, so this equality keeps the three parts
    // inside it.
    if (thermalLength + visualLength + metadataLength != framePacketHeader->totalLength) {
        TWP_LOGF(4, "ERROR: Frame payloads don't add up! Thermal: %zu, Visual: %zu, Metadata: %zu, Total: %zu",
                 static_cast<size_t>(thermalLength), static_cast<size_t>(visualLength),
                 static_cast<size_t>(metadataLength), static_cast<size_t>(framePacketHeader->totalLength));
        return;
    }
    if (thermalLength < MIN_THERMAL_IMAGE_LENGTH) {
        TWP_LOGF(4,
                 "ERROR: Frame payload(s) did not meet minimums! Thermal: %zu (MIN: %zu), Visual: %zu (MIN: %zu), "
                 "Metadata: %zu (MIN: %zu)",
                 static_cast<size_t>(thermalLength), static_cast<size_t>(MIN_THERMAL_IMAGE_LENGTH),
                 static_cast<size_t>(visualLength), static_cast<size_t>(MIN_VISUAL_IMAGE_LENGTH),
                 static_cast<size_t>(metadataLength), static_cast<size_t>(0));
        return;
    }
    uint8_t* payload = parsedGenericPacket->payload;
    // The parts lie back to back, so an empty visual part gets the address where the metadata
    // would begin.
    TWProtocolParsedFramePacket parsed{payload, thermalLength, payload + thermalLength, visualLength, nullptr, 0};
    // A frame without a metadata part has no byte for its NUL: it is handed on without pairs.
    if (metadataLength > 0) {
        char* metadataString = reinterpret_cast<char*>(payload + thermalLength + visualLength);
        // Has to come before the length check and the JSON reader, as both rely on finding a NUL.
        TWProtocolEnsureStringIsNULLTerminated(metadataString, metadataLength);
        // A NUL earlier in the text is only reported: a part of 3 bytes should hold 2 characters,
        // and a shorter text is still read.
        TWP_CHECK(strlen(metadataString) == (framePacketHeader->metadataLength - 1));
        size_t count = 0;
        // When the text can't be read, the pair count stays 0 and the images are still handed on.
        if (TWProtocolParserGetJSONKeyValueListFromString(metadataString, &parsed.metadataKeyValuePairs, &count) == 0) {
            parsed.numberOfMetadataKeyValuePairs = count;
        }
    }
    if (parsed.metadataKeyValuePairs == nullptr) TWP_LOG(3, "WARNING: no metadata key value pairs received!");
    specializedPacketStateWithHandler->specializedPacketHandlerFunction.frame(device, &parsed);
    if (parsed.metadataKeyValuePairs != nullptr) {
        TWProtocolParserFreeDynamicJSONKeyValuePairList(&parsed.metadataKeyValuePairs,
                                                        static_cast<size_t>(parsed.numberOfMetadataKeyValuePairs));
    }
}

#undef TWP_SOURCE_FILE
