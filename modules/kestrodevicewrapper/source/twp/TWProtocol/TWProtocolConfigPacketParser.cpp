/*
 * Builds and sends configuration packets, takes received ones apart, and translates operating
 * modes, upgrade statuses and charging states to and from their names. On the way out, a key-value
 * list becomes JSON text, is wrapped in an object with the keys "type" and "data", and leaves
 * through the device's write callback as a header followed by the payload. On the way in, a packet
 * that the generic parser has framed is checked for its version, parsed in two JSON steps and
 * handed to the configuration handler. Both directions rely on the parser state, which holds the
 * protocol version and must be initialized first.
 */
#include "modules/kestrodevicewrapper/source/twp/TWProtocol/TWProtocolConfigPacketParser.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "modules/kestrodevicewrapper/source/twp/TWProtocol/detail/TWProtocolInternal.h"

#define TWP_SOURCE_FILE "TWProtocolConfigPacketParser"

namespace {

// The position in each of these tables is the numeric value of the enumerator, in both directions:
// "updater" stands for 1 and 1 gives "updater". A new name therefore goes at the end, and the
// bound in the matching string function (3, 3 or 10) must grow with it, or the new value would
// still print as "invalid".
constexpr const char* twpSledOperatingModeNames[] = {"operational", "updater", "factory"};
constexpr const char* twpFirmwareUpgradeStatusNames[] = {"success", "failure", "info"};
constexpr const char* twpBatteryChargingStateNames[] = {
    "stateDeveloper",           "stateNoCharging",         "stateManagedBatteryCharging",
    "stateChargingSmartPhone",  "stateHandleFault",        "stateHandleFaultHeat",
    "stateHandleFaultBadCharger", "stateChargingSmartphoneFaultHeat", "stateManagedBatteryChargingOnly",
    "stateChargingSmartPhoneOnly"};

// N comes from the array itself, so the search follows the table's size. The comparison is exact
// and case-sensitive, which matters because the charging names spell both "SmartPhone" and
// "Smartphone". A null or unknown name gives -1.
template <size_t N>
int twpIndexOfName(const char* const (&names)[N], const char* name) noexcept {
    if (name == nullptr) return -1;
    for (size_t i = 0; i < N; ++i) {
        if (std::strcmp(names[i], name) == 0) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace

namespace twp_detail {

// The value starts zeroed and only the key and the expected type are set. The key pointer is
// stored, not copied, so the string must outlive the pair.
TWProtocolMixedTypeKeyValuePair requiredKey(const char* key, int32_t valueType) noexcept {
    TWProtocolMixedTypeKeyValuePair pair{};
    pair.key = key;
    pair.valueContainer.valueType = valueType;
    return pair;
}

// Tells three cases apart: 0 when the packet has another type, so the caller can try the next one;
// 1 when the type fits and the lookup of the required keys succeeds; -1 when the type fits but the
// lookup fails.
int32_t matchConfigPacket(const TWProtocolParsedConfigPacket* packet, const char* typeName,
                          TWProtocolMixedTypeKeyValuePair* const* required) noexcept {
    if (std::strcmp(packet->packetTypeString, typeName) != 0) return 0;
    return TWProtocolParserGetJSONValuesFromListWithKeys(required, packet->dataList, packet->dataListLength) == 0 ? 1 : -1;
}

}  // namespace twp_detail

const char* TWProtocolGetSledOperatingModeString(TWProtocolSledOperatingMode mode) noexcept {
    return mode < 3 ? twpSledOperatingModeNames[mode] : "invalid";
}

const char* TWProtocolGetFirmwareUpgradeStatusUpdateTypeString(TWProtocolFirmwareUpgradeStatusUpdateType type) noexcept {
    return type < 3 ? twpFirmwareUpgradeStatusNames[type] : "invalid";
}

const char* TWProtocolGetBatteryChargingStateString(TWProtocolBatteryChargingState state) noexcept {
    return state < 10 ? twpBatteryChargingStateNames[state] : "invalid";
}

TWProtocolSledOperatingMode TWProtocolGetSledOperatingModeFromString(const char* name) noexcept {
    const int index = twpIndexOfName(twpSledOperatingModeNames, name);
    if (index >= 0) return static_cast<TWProtocolSledOperatingMode>(index);
    // "invalid" is what TWProtocolGetSledOperatingModeString returns for a value outside the
    // table, so it converts back without a report. Null and other unknown names are reported, and
    // give the same result.
    const bool nameIsInvalid = name != nullptr && std::strcmp(name, "invalid") == 0;
    TWP_CHECK(nameIsInvalid);
    return TWPROTOCOL_SLED_MODE_INVALID;
}

TWProtocolFirmwareUpgradeStatusUpdateType TWProtocolGetFirmwareUpgradeStatusUpdateTypeFromString(const char* name) noexcept {
    const int index = twpIndexOfName(twpFirmwareUpgradeStatusNames, name);
    if (index >= 0) return static_cast<TWProtocolFirmwareUpgradeStatusUpdateType>(index);
    // Reaching this point means that the name is null or not in the table, so the check is made to
    // fail in order to report it. The result is then the same as for the name "failure".
    const bool nameIsKnown = false;
    TWP_CHECK(nameIsKnown);
    return TWPROTOCOL_FIRMWARE_UPGRADE_STATUS_FAILURE;
}

// Unlike the two conversions above, an unknown or null name is not reported here; the caller
// learns of it only from the invalid state.
TWProtocolBatteryChargingState TWProtocolGetBatteryChargingStateFromString(const char* name) noexcept {
    const int index = twpIndexOfName(twpBatteryChargingStateNames, name);
    return index >= 0 ? static_cast<TWProtocolBatteryChargingState>(index) : TWPROTOCOL_BATTERY_STATE_INVALID;
}

void TWProtocol_configPacketParser_initializeNewParserState(TWProtocolGenericPacketParserState* state) noexcept {
    TWProtocol_genericPacketParser_initializeNewParserState(state, TWPROTOCOL_PACKET_PROTOCOL_TYPE_CONFIG);
}

// The aggregate begins with the configuration parser's state, so the address of that state is
// the address of the aggregate.
static_assert(std::is_standard_layout_v<TWProtocolAggregateParserState> &&
                  offsetof(TWProtocolAggregateParserState, configParserState) == 0,
              "the aggregate state must begin with the configuration parser's state");

// The argument must be the configuration state inside an aggregate, not a generic state that
// stands alone: the cast below reaches the aggregate's errorFlag, which would otherwise lie
// outside the object.
void TWProtocol_configPacketParser_resetParserState(TWProtocolGenericPacketParserState* configParserState) noexcept {
    if (!TWP_CHECK(configParserState != NULL)) return;
    TWProtocol_genericPacketParser_resetParserState(configParserState);
    reinterpret_cast<TWProtocolAggregateParserState*>(configParserState)->errorFlag = 0;
}

// The list is an array of pointers ended by a null pointer, and owner is passed unchanged to the
// write callback. Returns the sum of the two write results, or -1 when a check, the JSON
// conversion, the size limit or a write fails.
int32_t TWProtocol_configPacketParser_writePacketToOutputBuffer(void* owner, const char* packetType,
                                                                TWProtocolMixedTypeKeyValuePair* const* list,
                                                                TWProtocolAggregateParserState* device) noexcept {
    TWP_LOG(1, "Constructing config packet for output buffer...");
    if (!TWP_CHECK(device != NULL) || !TWP_CHECK(device->outgoingBufferWriteCallbackFunction != NULL) ||
        !TWP_CHECK(packetType != NULL)) {
        return -1;
    }
    // Both strings start as null because a protocolMismatch packet never fills them, and the frees
    // at the end run for it too; free does nothing with null.
    char* dataJsonString = nullptr;
    char* topLevelJsonString = nullptr;
    size_t payloadLength = 0;
    const bool isProtocolMismatch = std::strcmp(packetType, "protocolMismatch") == 0;
    // This packet is a header alone, with payload length 0. The version in the header is enough,
    // since the receiving side compares versions before it looks at the length.
    if (isProtocolMismatch) {
        TWP_CHECK(list == NULL);
        TWP_LOG(3, "Sending protocol mismatch packet!");
    } else {
        // An empty type name is reported and still written; without data pairs there is nothing to write.
        TWP_CHECK(strlen(packetType) > 0);
        if (!TWP_CHECK(list != NULL) || !TWP_CHECK(list[0] != NULL)) return -1;
        TWP_LOG(1, "Creating the \"type\":PACKET_TYPE_STRING key-value-pair");
        TWP_LOG(1, "Creating the \"data\":{} key-value-pair");
        if (TWProtocolParserGetJSONStringFromKeyValueList(list, &dataJsonString) < 0) return -1;
        TWProtocolMixedTypeKeyValuePair typePair = TWProtocol_GetMixedTypeKeyValuePairWithStringValue("type", packetType);
        TWProtocolMixedTypeKeyValuePair dataPair{};
        dataPair.key = "data";
        // The type must be object and not string: the receiving function below drops a packet
        // whose data pair has another type.
        dataPair.valueContainer.valueType = TWPROTOCOL_MIXED_VALUE_TYPE_OBJECT;
        dataPair.valueContainer.value.asObject = dataJsonString;
        // The two pairs live on this stack frame and borrow packetType and dataJsonString, so the
        // data text may not be freed before the conversion is done.
        TWProtocolMixedTypeKeyValuePair* const topLevel[] = {&typePair, &dataPair, nullptr};
        TWP_LOG(1, "Generating the top level JSON Object string");
        const int32_t textLength = TWProtocolParserGetJSONStringFromKeyValueList(topLevel, &topLevelJsonString);
        if (textLength < 0) {
            std::free(dataJsonString);
            return -1;
        }
        // The terminating NUL is sent as part of the payload, since the receiver expects it in the
        // last byte: a text of 40 characters makes a payload of 41 bytes.
        payloadLength = static_cast<size_t>(textLength) + 1;
        TWP_LOGF(1, "Top level JSON string WITH NULL terminator is %zu bytes", payloadLength);
        // The receiving parser refuses a larger payload and blocks every channel until the link
        // changes, so such a packet is not sent at all.
        if (payloadLength > TWPROTOCOL_MAX_CONFIG_PAYLOAD_LENGTH) {
            TWP_LOGF(4, "Config packet payload of %zu bytes exceeds the limit of %u bytes, refusing to send", payloadLength,
                     TWPROTOCOL_MAX_CONFIG_PAYLOAD_LENGTH);
            std::free(topLevelJsonString);
            std::free(dataJsonString);
            return -1;
        }
    }

    // The header fields are little-endian words: the magic at offset 0, the version at 4 and the
    // payload length at 8. The receiving side reads the last two as header[1] and header[2].
    uint8_t header[TWPROTOCOL_CONFIG_PACKET_HEADER_LENGTH] = {};
    twp_detail::writeLittleEndian32(header, TWPROTOCOL_CONFIG_PACKET_MAGIC);
    twp_detail::writeLittleEndian32(header + 4, device->configParserState.protocolVersion);
    twp_detail::writeLittleEndian32(header + 8, static_cast<uint32_t>(payloadLength));
    TWProtocolParsedConfigPacket description{packetType, nullptr, 0};
    // The pair array is needed only to describe the packet to a sniffer, so it is not built when
    // none is set. A mismatch packet has no list to convert, and its description keeps a null
    // list.
    if (device->packetSnifferCallback != nullptr && !isProtocolMismatch) {
        description.dataList = TWProtocolParserGetMixedTypeKeyValuePairArrayFromNULLTerminatedPointerList(
            list, &description.dataListLength);
    }
    // This has to come before the header is written, and the description's array must stay
    // allocated until the call returns.
    TWProtocol_genericPacketParser_finishOutgoingHeader(header, sizeof header, &description,
                                                        TWPROTOCOL_PACKET_PROTOCOL_TYPE_CONFIG, device);
    std::free(description.dataList);

    TWP_LOG(1, "Writing config packet header to outgoing buffer...");
    const int32_t headerStatus = device->outgoingBufferWriteCallbackFunction(owner, header, sizeof header,
                                                                             TWPROTOCOL_PACKET_PROTOCOL_TYPE_CONFIG);
    int32_t payloadStatus = 0;
    // After a failed header the payload would be read as the next header, so it is not sent.
    if (payloadLength != 0 && headerStatus >= 0) {
        TWP_LOG(1, "Writing config packet payload to outgoing buffer...");
        payloadStatus = device->outgoingBufferWriteCallbackFunction(
            owner, reinterpret_cast<const uint8_t*>(topLevelJsonString), payloadLength,
            TWPROTOCOL_PACKET_PROTOCOL_TYPE_CONFIG);
    }
    TWP_LOG(1, "Freeing temporary config packet data structures");
    std::free(topLevelJsonString);
    std::free(dataJsonString);
    // When the header write failed, the payload status is still 0, so the message below shows
    // which of the two writes went wrong.
    if (headerStatus < 0 || payloadStatus < 0) {
        TWP_LOGF(3, "Config packet write to buffer failed with header status %d and payload status %d", headerStatus,
                 payloadStatus);
        return -1;
    }
    TWP_LOGF(1, "Config packet write to buffer succeeded with %d total bytes written", headerStatus + payloadStatus);
    // Results that are not negative are taken as byte counts: 12 for the header and 41 for the
    // payload give 53.
    return headerStatus + payloadStatus;
}

// The device pointer is only passed on to the handler. The payload is not read-only here: its last
// byte may be overwritten.
void TWProtocol_configPacketParser_handleParsedGenericPacket(void* device, TWProtocolParsedGenericPacket* parsedGenericPacket,
                                                             TWProtocolSpecializedPacketStateWithHandler* specializedPacketStateWithHandler) noexcept {
    if (!TWP_CHECK(parsedGenericPacket != NULL) || !TWP_CHECK(parsedGenericPacket->payload != NULL) ||
        !TWP_CHECK(specializedPacketStateWithHandler != NULL) ||
        !TWP_CHECK(specializedPacketStateWithHandler->specializedPacketHandlerFunction.config != NULL) ||
        !TWP_CHECK(specializedPacketStateWithHandler->specializedParserStatePointer != NULL)) {
        return;
    }
    const TWProtocolGenericPacketParserState* parserState = specializedPacketStateWithHandler->specializedParserStatePointer;
    const uint32_t receivedVersion = parsedGenericPacket->header[1];
    // The version is compared before the length, so a mismatch packet from a peer with another
    // version ends here, and the zero-length case below is left for peers with the same version.
    if (receivedVersion != parserState->protocolVersion) {
        TWP_LOGF(3, "Received a config packet with protocol version %u, expected version %u! Discarding packet",
                 receivedVersion, parserState->protocolVersion);
        return;
    }
    const uint32_t payloadLength = parsedGenericPacket->header[2];
    // Besides ignoring the packet, this return keeps the code below within bounds, since it reads
    // preview[0] and the byte at payloadLength - 1.
    if (payloadLength == 0) {
        TWP_LOG(3, "Received a protocolMismatch packet (zero length payload) with the same protocol version! Ignoring");
        return;
    }
    // The first payload bytes, at most three and never past the payload.
    const uint8_t* preview = parsedGenericPacket->payload;
    if (payloadLength >= 3) {
        TWP_LOGF(1, "Config packet payload bytes: [%c(%d), %c(%d), %c(%d), ...]", preview[0], preview[0], preview[1],
                 preview[1], preview[2], preview[2]);
    } else if (payloadLength == 2) {
        TWP_LOGF(1, "Config packet payload bytes: [%c(%d), %c(%d), ...]", preview[0], preview[0], preview[1], preview[1]);
    } else {
        TWP_LOGF(1, "Config packet payload bytes: [%c(%d), ...]", preview[0], preview[0]);
    }
    char* payloadString = reinterpret_cast<char*>(parsedGenericPacket->payload);
    // Must come before the text is logged with %s or parsed, because both read up to the NUL and
    // would otherwise run past the payload.
    TWProtocolEnsureStringIsNULLTerminated(payloadString, payloadLength);
    TWP_LOGF(0, "Got payload string (null terminated) '%s'", payloadString);

    TWProtocolMixedTypeKeyValuePair* topLevelKeyValuePairs = nullptr;
    size_t numberOfTopLevelPairs = 0;
    if (TWProtocolParserGetJSONKeyValueListFromString(payloadString, &topLevelKeyValuePairs, &numberOfTopLevelPairs) < 0) {
        TWP_LOGF(4, "An error occurred while attempting to parse '%s' for the config protocol!", payloadString);
        return;
    }
    // The type pair is the first when its key is "type", else the second; the data pair's key is
    // not checked. The first failed check drops the packet.
    const bool typeComesFirst = numberOfTopLevelPairs == 2 && topLevelKeyValuePairs[0].key != nullptr &&
                                std::strcmp(topLevelKeyValuePairs[0].key, "type") == 0;
    // For {"type":…,"data":…} the indices are 0 and 1, for the reverse order 1 and 0. With any
    // other number of pairs they are computed but not used, because the count is the first
    // condition of the chain below.
    const size_t packetTypeStringIndex = typeComesFirst ? 0 : 1;
    const size_t packetDataObjectIndex = 1 - packetTypeStringIndex;
    if (numberOfTopLevelPairs == 2 &&
        TWP_BREAK_CHECK(3, topLevelKeyValuePairs[packetTypeStringIndex].valueContainer.valueType == TWPROTOCOL_MIXED_VALUE_TYPE_STRING) &&
        TWP_BREAK_CHECK(3, topLevelKeyValuePairs[packetTypeStringIndex].valueContainer.value.asString != NULL) &&
        TWP_BREAK_CHECK(3, strlen(topLevelKeyValuePairs[packetTypeStringIndex].valueContainer.value.asString) > 0) &&
        TWP_BREAK_CHECK(3, topLevelKeyValuePairs[packetDataObjectIndex].valueContainer.valueType == TWPROTOCOL_MIXED_VALUE_TYPE_OBJECT) &&
        TWP_BREAK_CHECK(3, topLevelKeyValuePairs[packetDataObjectIndex].valueContainer.value.asObject != NULL) &&
        TWP_BREAK_CHECK(3, strlen(topLevelKeyValuePairs[packetDataObjectIndex].valueContainer.value.asObject) > 0)) {
        // Both pointers borrow from the top-level list, so that list may be freed only after the
        // handler has returned.
        const char* typeName = topLevelKeyValuePairs[packetTypeStringIndex].valueContainer.value.asString;
        const char* dataText = topLevelKeyValuePairs[packetDataObjectIndex].valueContainer.value.asObject;
        TWProtocolParsedConfigPacket parsed{typeName, nullptr, 0};
        if (TWProtocolParserGetJSONKeyValueListFromString(dataText, &parsed.dataList, &parsed.dataListLength) == 0) {
            TWP_LOGF(0, "Received a valid \"%s\" config packet with %d data arguments!", typeName,
                     static_cast<int>(parsed.dataListLength));
            // The type name and the data pairs are released after this call, so a handler must
            // copy whatever it wants to keep.
            specializedPacketStateWithHandler->specializedPacketHandlerFunction.config(device, &parsed);
            TWProtocolParserFreeDynamicJSONKeyValuePairList(&parsed.dataList, parsed.dataListLength);
        }
    }
    // Reached whether the packet was handled or dropped by a check, so the top-level list is
    // released on both paths.
    TWProtocolParserFreeDynamicJSONKeyValuePairList(&topLevelKeyValuePairs, numberOfTopLevelPairs);
}

#undef TWP_SOURCE_FILE
