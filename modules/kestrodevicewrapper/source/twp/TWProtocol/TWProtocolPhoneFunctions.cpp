/*
 * Phone side of the protocol between a phone and a sled: requests leave as config or file packets,
 * and parsed packets from the sled become calls to the owner's callbacks. Incoming bytes go to a
 * shared parser, which calls back the handlers at the end of this file. They match each packet
 * against pending state kept in the device: the map of open files, the upgrade and reboot flags
 * and the link status. Requests need the link to be up, so the owner sets its callbacks first,
 * then raises the link. Taking the link down ends whatever is pending and reports it to the owner.
 */
#include "modules/kestrodevicewrapper/source/twp/TWProtocol/TWProtocolPhoneFunctions.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "modules/kestrodevicewrapper/source/twp/TWProtocol/detail/TWProtocolInternal.h"

// Undefined again at the end of the file, so the name stays local to this source.
#define TWP_SOURCE_FILE "TWProtocolPhoneFunctions"

namespace {

// The parser and the descriptor map hand the device back as void*. The cast is right only because
// this file registers a TWProtocolPhoneDevice pointer with both of them; code that passes anything
// else to the handlers breaks it.
TWProtocolPhoneDevice* twpPhoneOf(void* device) noexcept { return static_cast<TWProtocolPhoneDevice*>(device); }

// Reports every missing required callback; false only without a device. A missing callback
// does not stop the caller: the packets that would need it are dropped where they arrive.
bool assertAllRequiredPhoneCallbacksArePresent(const TWProtocolPhoneDevice* phoneDevice) noexcept {
    // The only check that decides the result. The four below discard theirs, so a device without
    // these callbacks can still raise the link and send requests. Callbacks for files, options,
    // charging current, upgrades and reboots are not looked at here but at the place where they
    // would be called.
    if (!TWP_CHECK(phoneDevice != NULL)) return false;
    TWP_CHECK(phoneDevice->storedFrameReceiverCallback != NULL);
    TWP_CHECK(phoneDevice->storedSledInformationHandlerCallback != NULL);
    TWP_CHECK(phoneDevice->storedBatteryVoltageUpdateHandlerCallback != NULL);
    TWP_CHECK(phoneDevice->storedBatteryChargingStateUpdateHandlerCallback != NULL);
    return true;
}

// The status is 0 or 1 and is set in TWProtocol_phone_parser_setCommunicationLinkStatus. Request
// functions ask this before they touch the descriptor map, because the map is taken off the device
// when the link goes down.
bool twpPhoneLinkIsUp(const TWProtocolPhoneDevice* phoneDevice) noexcept {
    return phoneDevice->aggregateParserState.communicationLinkStatus != 0;
}

// Common exit for requests made of key/value pairs; a negative result means the packet was not
// written. A null list is used for a packet without pairs, as in the protocolMismatch answer.
int32_t twpPhoneSendConfigPacket(TWProtocolPhoneDevice* phoneDevice, const char* packetType,
                                 TWProtocolMixedTypeKeyValuePair* const* list) noexcept {
    return TWProtocol_configPacketParser_writePacketToOutputBuffer(phoneDevice->userData, packetType, list,
                                                                   &phoneDevice->aggregateParserState);
}

int32_t twpPhoneSendStreamPacket(TWProtocolPhoneDevice* phoneDevice, const char* packetType, int32_t descriptor) noexcept {
    // The pair carries the descriptor as a double. An int32_t has at most 10 digits, so a value
    // such as 2147483647 survives both the double and the writer's 15 significant digits
    // unchanged.
    TWProtocolMixedTypeKeyValuePair stream = TWProtocol_GetMixedTypeKeyValuePairWithNumberValue("streamIdentifier", descriptor);
    TWProtocolMixedTypeKeyValuePair* const list[] = {&stream, nullptr};
    return twpPhoneSendConfigPacket(phoneDevice, packetType, list);
}

// Helpers that report take `reportingFunction`, the name of the library function whose step
// they carry out (their caller's __func__, passed on by helpers they call): their reports
// carry that name, with the reporting statement's own line.
// True when the packet is of the named type and holds the required keys with their types.
bool twpPhonePacketMatches(const char* reportingFunction, const TWProtocolParsedConfigPacket* packet, const char* typeName,
                          TWProtocolMixedTypeKeyValuePair* const* required) noexcept {
    // The match is positive when type and keys fit, negative when the type fits but a key is
    // missing or has another type, and 0 for another type. On success the values are filled into
    // the caller's required pairs. Both other results give false, so the caller goes on to its
    // next candidate, and a packet with wrong keys finally reaches the "packet handler not found"
    // report too.
    const int32_t match = twp_detail::matchConfigPacket(packet, typeName, required);
    if (match < 0) TWP_LOGF_FOR(reportingFunction, 4, "required keys not found for \"%s\" config packet!", typeName);
    return match > 0;
}

// Ends a descriptor with a status (fileClosed, the end of a read): forgets it, then tells the owner.
void twpPhoneEndDescriptorWithStatus(const char* reportingFunction,
                                     TWProtocolPhoneDevice* phoneDevice, int32_t descriptor, int32_t status) noexcept {
    // The context is stored in the map entry, so it has to be fetched before the entry is removed
    // below.
    void* context = nullptr;
    const bool contextFound =
        TWProtocol_FileDescriptorMap_getContextForDescriptor(descriptor, &context, phoneDevice->fileDescriptorInformationMap) != -1;
    if (!contextFound) {
        TWP_LOGF_FOR(reportingFunction, 3, "PHONE: Unable to retrieve file context for fd=%u, not firing callback!", static_cast<unsigned>(descriptor));
    }
    // This function gives a false value when nothing was removed, whereas
    // TWProtocol_FileDescriptorMap_removeDescriptorForPath signals that with -1. The two tests
    // cannot be swapped for one another.
    if (!TWProtocol_FileDescriptorMap_removeDescriptor(descriptor, phoneDevice->fileDescriptorInformationMap)) {
        TWP_LOGF_FOR(reportingFunction, 3, "PHONE: Unable to remove file descriptor information from list for fd=%u. Info not found!",
                 static_cast<unsigned>(descriptor));
    }
    // By now the descriptor is gone from the map, so an owner that reads, writes or closes it from
    // inside the callback gets -2. The payload is null here, which sets an end or error apart from
    // a delivery of data through the same callback.
    if (contextFound && TWP_CHECK_FOR(reportingFunction, phoneDevice->storedFileRequestHandlerCallback != NULL)) {
        phoneDevice->storedFileRequestHandlerCallback(phoneDevice->userData, status, descriptor, nullptr, context);
    }
}

// Works in two passes: the first checks all pairs and finds the mode, the second copies the rest.
// Nothing in the device changes until both have succeeded, so a refused packet leaves the earlier
// sled information and operating mode in place.
void twpPhoneHandleSledInformation(const char* reportingFunction,
                                   TWProtocolPhoneDevice* phoneDevice, const TWProtocolParsedConfigPacket* packet) noexcept {
    const TWProtocolMixedTypeKeyValuePair* pairs = packet->dataList;
    const size_t count = packet->dataListLength;
    const char* operatingModeName = nullptr;
    for (size_t i = 0; i < count; ++i) {
        // One value that is not a string rejects the whole packet, even if the operating mode was
        // already found.
        if (pairs[i].valueContainer.valueType != TWPROTOCOL_MIXED_VALUE_TYPE_STRING) {
            TWP_LOG_FOR(reportingFunction, 4, "PHONE: ERROR: not all sledInformation packet values are strings! Ignoring packet...");
            return;
        }
        // With a repeated key the first value counts. The copy below leaves out each pair with
        // this key, so a duplicate does not show up among the other pairs.
        if (operatingModeName == nullptr && std::strcmp(pairs[i].key, "operatingMode") == 0) {
            operatingModeName = pairs[i].valueContainer.value.asString;
        }
    }
    // A packet without pairs also ends here, since the loop above never ran.
    if (operatingModeName == nullptr) {
        TWP_LOG_FOR(reportingFunction, 4, "PHONE: ERROR: operating mode not found in sledInformation packet! Ignoring packet...");
        return;
    }
    const TWProtocolSledOperatingMode operatingMode = TWProtocolGetSledOperatingModeFromString(operatingModeName);
    // The other pairs, in their order, without the operating mode.
    TWProtocolMixedTypeKeyValuePair* others = nullptr;
    size_t numberOfOthers = 0;
    // A single pair can only be the operating mode at this point, so there is nothing to copy. For
    // three pairs, say operatingMode and two others, room for three is allocated and
    // numberOfOthers ends at 2.
    if (count > 1) {
        others = static_cast<TWProtocolMixedTypeKeyValuePair*>(TWP_ALLOCATE_FOR(reportingFunction, count * sizeof(TWProtocolMixedTypeKeyValuePair)));
        // Without room for the copy the packet is dropped (the allocator has logged it): the
        // pairs would be written through a null pointer.
        if (others == nullptr) return;
        for (size_t i = 0; i < count; ++i) {
            // Copies the pair but not its text: key and string still belong to the packet.
            if (std::strcmp(pairs[i].key, "operatingMode") != 0) others[numberOfOthers++] = pairs[i];
        }
    }
    TWP_LOG_FOR(reportingFunction, 2, "PHONE: Sending valid sledInformation packet to callback...");
    // Recorded before the callback, so an owner that starts a firmware upgrade from inside it
    // passes the sledInformationReceived check.
    phoneDevice->aggregateParserState.sledInformationReceived = 1;
    phoneDevice->aggregateParserState.sledOperatingMode = operatingMode;
    // A missing callback was reported when parsing began; the information is kept, not handed on.
    if (phoneDevice->storedSledInformationHandlerCallback != nullptr) {
        // With no other pairs the callback gets null and 0, even if an array was allocated because
        // the mode key came twice.
        phoneDevice->storedSledInformationHandlerCallback(phoneDevice->userData, operatingMode,
                                                          numberOfOthers > 0 ? others : nullptr, numberOfOthers);
    }
    // The array ends with the callback, so a receiver must copy the pairs it wants to keep. When
    // nothing was allocated the pointer is null, which free accepts.
    std::free(others);
}

void twpPhoneHandleOpenFileStatus(const char* reportingFunction,
                                  TWProtocolPhoneDevice* phoneDevice, int32_t descriptor, const char* path,
                                  const char* modeString) noexcept {
    // The mode travels as a one-character string, written that way by
    // TWProtocol_phone_enqueueOpenFileRequest, and the first character is the enum's value. An
    // empty string gives 0. The callback receives this mode from the packet, not the one stored
    // with the request.
    const auto mode = static_cast<TWProtocolFileOpenMode>(static_cast<unsigned char>(modeString[0]));
    // The answer is matched to its request by path, because a pending entry has no descriptor yet.
    // The context is read first, since a failed open removes the entry that holds it.
    void* context = nullptr;
    const bool contextFound =
        TWProtocol_FileDescriptorMap_getContextForPath(path, &context, phoneDevice->fileDescriptorInformationMap) != -1;
    // Descriptors are positive; 0 or a negative number is the sled's error code. The pending entry
    // is removed then, which lets the owner request the same path again, and the code still
    // reaches the callback as its descriptor argument.
    if (descriptor <= 0) {
        TWP_LOGF_FOR(reportingFunction, 2, "PHONE: File open request with path '%s' failed with error %d:", path, descriptor);
        if (TWProtocol_FileDescriptorMap_removeDescriptorForPath(path, phoneDevice->fileDescriptorInformationMap) == -1) {
            TWP_LOGF_FOR(reportingFunction, 3,
                     "PHONE: Unable to remove path entry from file descriptor map for path '%s'. NOT FIRING CALLBACK! "
                     "Was there no request in place?",
                     path);
            return;
        }
    } else if (TWProtocol_FileDescriptorMap_updateDescriptorForPath(path, descriptor, phoneDevice->fileDescriptorInformationMap) == -1) {
        TWP_LOGF_FOR(reportingFunction, 3, "PHONE: Unable to update descriptor to %d for path '%s'! NOT FIRING CALLBACK! Was there no request in place?",
                 descriptor, path);
        return;
    }
    // Reached when the entry was changed or removed but its context could not be read. The map
    // keeps that change; only the callback is left out.
    if (!contextFound) {
        TWP_LOGF_FOR(reportingFunction, 3,
                 "PHONE: UNABLE TO RETRIEVE CONTEXT FOR FILE OR AN ERROR OCCURRED WHILE UPDATING THE DESCRIPTOR MAP! Not "
                 "firing openFile callback for '%s'",
                 path);
        return;
    }
    TWP_LOGF_FOR(reportingFunction, 1, "PHONE: About to fire openFileStatusCallback for path '%s' with fd=%d", path, descriptor);
    if (TWP_CHECK_FOR(reportingFunction, phoneDevice->storedOpenFileStatusHandlerCallback != NULL)) {
        phoneDevice->storedOpenFileStatusHandlerCallback(phoneDevice->userData, descriptor, path, mode, context);
    }
}

void twpPhoneHandleUpgradeFirmwareStatus(const char* reportingFunction,
                                         TWProtocolPhoneDevice* phoneDevice, const char* message, const char* typeName) noexcept {
    TWProtocolAggregateParserState& aggregate = phoneDevice->aggregateParserState;
    // The line names the type the status will be taken as; the name is looked up quietly here, so
    // an unknown name is reported only when a pending upgrade takes the status up, after this line.
    TWProtocolFirmwareUpgradeStatusUpdateType loggedType = TWPROTOCOL_FIRMWARE_UPGRADE_STATUS_FAILURE;
    for (const TWProtocolFirmwareUpgradeStatusUpdateType candidate :
         {TWPROTOCOL_FIRMWARE_UPGRADE_STATUS_SUCCESS, TWPROTOCOL_FIRMWARE_UPGRADE_STATUS_FAILURE,
          TWPROTOCOL_FIRMWARE_UPGRADE_STATUS_INFO}) {
        const char* candidateName = TWProtocolGetFirmwareUpgradeStatusUpdateTypeString(candidate);
        if (typeName != nullptr && std::strcmp(typeName, candidateName) == 0) loggedType = candidate;
    }
    TWP_LOGF_FOR(reportingFunction, 1, "PHONE: received firmware update with message '%s' and type %d", message,
                 static_cast<int>(loggedType));
    // A status nobody waits for is dropped here. The stored callback and context may still be
    // those of an upgrade that has ended, so this flag, not the pointer, decides whether they may
    // be used.
    if (!aggregate.firmwareUpgradeInProgress) {
        TWP_LOGF_FOR(reportingFunction, 3,
                 "PHONE: Received upgrade firmware status update packet with message \"%s\" even though there is no "
                 "upgrade currently in progress",
                 message);
        return;
    }
    const TWProtocolFirmwareUpgradeStatusUpdateType type = TWProtocolGetFirmwareUpgradeStatusUpdateTypeFromString(typeName);
    // Success and failure end the upgrade; an info status leaves it pending, so more statuses can
    // follow. The flag falls before the callback runs, so the owner may request the next upgrade
    // from inside it, and a later loss of the link does not report this one again.
    if (type == TWPROTOCOL_FIRMWARE_UPGRADE_STATUS_SUCCESS || type == TWPROTOCOL_FIRMWARE_UPGRADE_STATUS_FAILURE) {
        aggregate.firmwareUpgradeInProgress = 0;
    }
    if (TWP_CHECK_FOR(reportingFunction, phoneDevice->storedFirmwareUpgradeStatusHandlerCallback != NULL)) {
        phoneDevice->storedFirmwareUpgradeStatusHandlerCallback(phoneDevice->userData, message, type,
                                                                phoneDevice->firmwareUpgradeContext);
    }
}

}  // namespace

namespace twp_phone {

// The map's cleanup of an entry left when the link goes down.
static void cleanUpFileDescriptorInfo(void* device, const char* path, int32_t descriptor, int32_t descriptorIsValid, int32_t mode,
                               void* context) noexcept {
    TWProtocolPhoneDevice* phoneDevice = twpPhoneOf(device);
    TWP_LOGF(2, "PHONE: Cleaning up file descriptor with path '%s'", path);
    // An entry with a valid descriptor is an open file and ends through the file callback with -3.
    // One without is an open request still waiting for its answer and ends through the open
    // callback with -4. These are the codes that the read and open requests return when the link
    // is down.
    if (descriptorIsValid) {
        if (TWP_CHECK(phoneDevice->storedFileRequestHandlerCallback != NULL)) {
            phoneDevice->storedFileRequestHandlerCallback(phoneDevice->userData, -3, descriptor, nullptr, context);
        }
    } else if (TWP_CHECK(phoneDevice->storedOpenFileStatusHandlerCallback != NULL)) {
        phoneDevice->storedOpenFileStatusHandlerCallback(phoneDevice->userData, -4, path,
                                                         static_cast<TWProtocolFileOpenMode>(mode), context);
    }
}

}  // namespace twp_phone

// Zeroed memory is the starting state the other functions expect: no callbacks, link down, no
// descriptor map, nothing in progress. The owner pointer is handed to the callbacks as their first
// argument. The result is null when memory is short.
TWProtocolPhoneDevice* TWProtocol_phone_create(void* owner) noexcept {
    auto* phoneDevice = static_cast<TWProtocolPhoneDevice*>(TWP_ALLOCATE_ZEROED(sizeof(TWProtocolPhoneDevice)));
    if (phoneDevice != nullptr) phoneDevice->userData = owner;
    return phoneDevice;
}

// Frees the device structure itself and calls no callback. The descriptor map is released when the
// link is set down, so that has to happen before this call if the link is up.
void TWProtocol_phone_destroy(TWProtocolPhoneDevice* phoneDevice) noexcept { std::free(phoneDevice); }

// The callback is kept in the shared parser state, not in a field of the device, since the packet
// writers are given that state and send through it.
void TWProtocol_phone_parser_setOutgoingBufferCallback(TWProtocolPhoneDevice* phoneDevice,
                                                       TWProtocolOutgoingBufferCallback callback) noexcept {
    if (!TWP_CHECK(phoneDevice != NULL)) return;
    TWP_LOGF(2, "PHONE: Setting outgoingBufferCallback to %p", reinterpret_cast<void*>(callback));
    TWProtocolParserSetOutgoingBufferCallback(callback, &phoneDevice->aggregateParserState);
}

// A null callback is reported but stored all the same, which removes the handler; the other
// setters below that take a handler do likewise. Frames that arrive without a handler are dropped.
void TWProtocol_phone_setFrameReceivedCallback(TWProtocolPhoneDevice* phoneDevice,
                                               TWProtocolPhoneFrameReceivedCallback frameReceivedCallback) noexcept {
    if (!TWP_CHECK(phoneDevice != NULL)) return;
    TWP_CHECK(frameReceivedCallback != NULL);
    phoneDevice->storedFrameReceiverCallback = frameReceivedCallback;
}

// Without this handler the sled's operating mode is still recorded in the parser state, so
// firmware upgrades remain possible.
void TWProtocol_phone_setSledInformationHandlerCallback(
    TWProtocolPhoneDevice* phoneDevice, TWProtocolPhoneSledInformationHandlerCallback sledInformationHandlerCallback) noexcept {
    if (!TWP_CHECK(phoneDevice != NULL)) return;
    TWP_CHECK(sledInformationHandlerCallback != NULL);
    phoneDevice->storedSledInformationHandlerCallback = sledInformationHandlerCallback;
}

void TWProtocol_phone_setBatteryVoltageUpdateHandlerCallback(
    TWProtocolPhoneDevice* phoneDevice,
    TWProtocolPhoneBatteryVoltageUpdateHandlerCallback batteryVoltageUpdateHandlerCallback) noexcept {
    if (!TWP_CHECK(phoneDevice != NULL)) return;
    TWP_CHECK(batteryVoltageUpdateHandlerCallback != NULL);
    phoneDevice->storedBatteryVoltageUpdateHandlerCallback = batteryVoltageUpdateHandlerCallback;
}

void TWProtocol_phone_setBatteryChargingStateUpdateHandlerCallback(
    TWProtocolPhoneDevice* phoneDevice,
    TWProtocolPhoneBatteryChargingStateUpdateHandlerCallback batteryChargingStateUpdateHandlerCallback) noexcept {
    if (!TWP_CHECK(phoneDevice != NULL)) return;
    TWP_CHECK(batteryChargingStateUpdateHandlerCallback != NULL);
    phoneDevice->storedBatteryChargingStateUpdateHandlerCallback = batteryChargingStateUpdateHandlerCallback;
}

// Not among the callbacks checked when parsing begins; its absence is reported each time a
// charging current arrives.
void TWProtocol_phone_setBatteryChargingCurrentUpdateHandlerCallback(
    TWProtocolPhoneDevice* phoneDevice,
    TWProtocolPhoneBatteryChargingCurrentUpdateHandlerCallback batteryChargingCurrentUpdateHandlerCallback) noexcept {
    if (!TWP_CHECK(phoneDevice != NULL)) return;
    TWP_CHECK(batteryChargingCurrentUpdateHandlerCallback != NULL);
    phoneDevice->storedBatteryChargingCurrentUpdateHandlerCallback = batteryChargingCurrentUpdateHandlerCallback;
}

// Receives the sled's answers to TWProtocol_phone_enqueueOptionChangeRequest. The device keeps no
// list of options asked for, so the owner tells the answers apart by option name.
void TWProtocol_phone_setOptionStatusHandlerCallback(TWProtocolPhoneDevice* phoneDevice,
                                                     TWProtocolPhoneOptionStatusCallback optionStatusCallback) noexcept {
    if (!TWP_CHECK(phoneDevice != NULL)) return;
    TWP_CHECK(optionStatusCallback != NULL);
    phoneDevice->storedOptionStatusCallback = optionStatusCallback;
}

// Called with a positive descriptor for an opened file, with the sled's error code for a refused
// one, and with -4 for a request still pending when the link goes down.
void TWProtocol_phone_setFileOpenResponseCallback(TWProtocolPhoneDevice* phoneDevice,
                                                  TWProtocolPhoneOpenFileStatusHandlerCallback fileOpenCallback) noexcept {
    if (!TWP_CHECK(phoneDevice != NULL)) return;
    TWP_CHECK(fileOpenCallback != NULL);
    phoneDevice->storedOpenFileStatusHandlerCallback = fileOpenCallback;
}

// One callback serves data and endings. With a payload the status is its length in bytes; with a
// null payload the file is finished: 0 for the end of a read, the sled's status for fileClosed, -3
// for a lost link, -5 for a checksum that does not match.
void TWProtocol_phone_setFileRequestResponseCallback(
    TWProtocolPhoneDevice* phoneDevice, TWProtocolPhoneFileRequestHandlerCallback fileRequestResponseCallback) noexcept {
    if (!TWP_CHECK(phoneDevice != NULL)) return;
    TWP_CHECK(fileRequestResponseCallback != NULL);
    phoneDevice->storedFileRequestHandlerCallback = fileRequestResponseCallback;
}

// The sniffer sees each parsed packet before it is handled, including those that are later ignored
// or dropped. Storing null turns it off, as the handlers test for it.
void TWProtocol_phone_debug_setPacketSnifferCallback(TWProtocolPhoneDevice* phoneDevice,
                                                     TWProtocolPacketSnifferCallback packetSnifferCallback) noexcept {
    if (!TWP_CHECK(phoneDevice != NULL)) return;
    TWP_CHECK(packetSnifferCallback != NULL);
    phoneDevice->aggregateParserState.packetSnifferCallback = packetSnifferCallback;
}

// Raising the link makes a new descriptor map and resets the parser. Lowering it also resets the
// parser, then reports what was pending in a fixed order: files, firmware upgrade, reboot. The
// result is -1 only without a device or without memory for the map; in both cases the status stays
// as it was.
int32_t TWProtocol_phone_parser_setCommunicationLinkStatus(TWProtocolPhoneDevice* phoneDevice, int32_t status) noexcept {
    if (!assertAllRequiredPhoneCallbacksArePresent(phoneDevice)) return -1;
    TWProtocolAggregateParserState& aggregate = phoneDevice->aggregateParserState;
    // Only 1 means up. Any other value, such as 2 or -1, counts as down.
    const int32_t newStatus = status == 1 ? 1 : 0;
    if (newStatus == aggregate.communicationLinkStatus) {
        TWP_LOGF(3, "PHONE: Attempt to set communication link status to current value of %s! Doing nothing",
                 newStatus ? "UP" : "DOWN");
        return 0;
    }
    TWP_LOGF(2, "PHONE: Setting link status to %d", newStatus);
    // The map of the new link is made first, so that a failed allocation changes nothing.
    TWProtocolFileDescriptorMap* newMap = nullptr;
    // A map that is already there is reported and kept: newMap stays null and the assignment
    // further down is skipped.
    if (newStatus == 1 && TWP_CHECK(phoneDevice->fileDescriptorInformationMap == NULL)) {
        newMap = TWProtocol_FileDescriptorMap_createNewMap(phoneDevice, &twp_phone::cleanUpFileDescriptorInfo);
        if (newMap == nullptr) return -1;
    }
    // Both flags live in the state that is reset next, so they are saved first. Otherwise the
    // reports of a lost upgrade or reboot would depend on what the reset leaves behind.
    const bool upgradeWasInProgress = aggregate.firmwareUpgradeInProgress != 0;
    const bool rebootWasInProgress = aggregate.rebootInProgress != 0;
    TWProtocolParserResetState(&aggregate);
    // Set after the reset, so that the reset cannot overwrite it, and before any callback below. A
    // request made from inside one of those callbacks is therefore refused as made on a link that
    // is down.
    aggregate.communicationLinkStatus = newStatus;
    if (newStatus == 1) {
        if (newMap != nullptr) phoneDevice->fileDescriptorInformationMap = newMap;
        return 0;
    }
    // The map leaves the device before its entries are cleaned up, so that callbacks that call
    // back into the device find no map.
    TWProtocolFileDescriptorMap* oldMap = phoneDevice->fileDescriptorInformationMap;
    phoneDevice->fileDescriptorInformationMap = nullptr;
    // Runs twp_phone::cleanUpFileDescriptorInfo for the entries that are left, which is how owners
    // of open and pending files learn that the link is gone.
    TWProtocol_FileDescriptorMap_destroyMap(&oldMap);
    if (upgradeWasInProgress) {
        TWP_LOG(3, "PHONE: Communication link lost before firmware upgrade could complete!");
        if (TWP_CHECK(phoneDevice->storedFirmwareUpgradeStatusHandlerCallback != NULL)) {
            phoneDevice->storedFirmwareUpgradeStatusHandlerCallback(
                phoneDevice->userData, "Communication link lost before upgrade could complete",
                TWPROTOCOL_FIRMWARE_UPGRADE_STATUS_FAILURE, phoneDevice->firmwareUpgradeContext);
        }
    }
    if (rebootWasInProgress) {
        TWP_LOG(3, "PHONE: Communication link lost before reboot status packet was received!");
        if (TWP_CHECK(phoneDevice->storedRebootRequestStatusHandlerCallback != NULL)) {
            // The invalid mode as resulting mode tells the owner that no answer came. It cannot be
            // mistaken for the requested mode, because a reboot request with that mode is refused.
            phoneDevice->storedRebootRequestStatusHandlerCallback(phoneDevice->userData, phoneDevice->requestedRebootMode,
                                                                  TWPROTOCOL_SLED_MODE_INVALID, phoneDevice->rebootContext);
        }
    }
    return 0;
}

// Hands the bytes to the shared parser together with the four handlers of this file. The device
// goes along as the untyped pointer that the handlers cast back, and the parser's result is
// returned as it is.
int32_t TWProtocol_phone_parser_parseIncomingBuffer(TWProtocolPhoneDevice* phoneDevice, const uint8_t* buffer,
                                                    size_t length, TWProtocolPacketProtocolType packetType) noexcept {
    if (!assertAllRequiredPhoneCallbacksArePresent(phoneDevice)) return -1;
    TWP_LOGF(0, "PHONE: PARSING INCOMING BUFFER OF LENGTH %zu FOR PROTOCOL %d", length, static_cast<int>(packetType));
    return TWProtocolParserParseIncomingBuffer(phoneDevice, buffer, length, packetType, &phoneDevice->aggregateParserState,
                                               &TWProtocol_phone_parser_handleParsedConfigPacket,
                                               &TWProtocol_phone_parser_handleParsedFileIOPacket,
                                               &TWProtocol_phone_parser_handleParsedFramePacket,
                                               &TWProtocol_phone_parser_handleProtocolMismatch);
}

// Drops the state of the frame parser alone. Config and file parsing, the link status and pending
// requests are left as they are.
void TWProtocol_phone_parser_resetFrameParser(TWProtocolPhoneDevice* phoneDevice) noexcept {
    if (!TWP_CHECK(phoneDevice != NULL)) return;
    TWProtocol_framePacketParser_resetParserState(&phoneDevice->aggregateParserState);
}

// Sends a setOption packet with the option's name and value. A result that is not negative says
// only that the packet was written; whether the sled took the option comes later through the
// option status callback.
int32_t TWProtocol_phone_enqueueOptionChangeRequest(TWProtocolPhoneDevice* phoneDevice,
                                                    const TWProtocolMixedTypeKeyValuePair* keyValuePair) noexcept {
    if (!assertAllRequiredPhoneCallbacksArePresent(phoneDevice) || !TWP_CHECK(keyValuePair != NULL) ||
        !TWP_CHECK(keyValuePair->key != NULL)) {
        return -1;
    }
    if (!twpPhoneLinkIsUp(phoneDevice)) {
        TWP_LOG(3, "PHONE: Attempt to enqueue option change request when communication link is down");
        return -1;
    }
    TWProtocolMixedTypeKeyValuePair option = TWProtocol_GetMixedTypeKeyValuePairWithStringValue("option", keyValuePair->key);
    // The whole container is taken over, type included, so a number is sent as a number and a
    // boolean as a boolean. A string value still points at the caller's text.
    TWProtocolMixedTypeKeyValuePair value{"value", keyValuePair->valueContainer};
    TWProtocolMixedTypeKeyValuePair* const list[] = {&option, &value, nullptr};
    return twpPhoneSendConfigPacket(phoneDevice, "setOption", list);
}

// Returns 0 when the request was written, -4 when the link is down, -3 when the path already has
// an entry, and -1 for a missing argument, a map failure or a failed write. The descriptor arrives
// later through the open callback.
int32_t TWProtocol_phone_enqueueOpenFileRequest(TWProtocolPhoneDevice* phoneDevice, const char* path,
                                                TWProtocolFileOpenMode mode, void* context) noexcept {
    if (!assertAllRequiredPhoneCallbacksArePresent(phoneDevice) || !TWP_CHECK(path != NULL)) return -1;
    if (!twpPhoneLinkIsUp(phoneDevice)) {
        TWP_LOG(3, "PHONE: Attempt to enqueue open file request when communication link is down");
        return -4;
    }
    TWProtocolFileDescriptorMap* map = phoneDevice->fileDescriptorInformationMap;
    // A path can have one entry at a time, whether pending or open. The sled's answer is matched
    // by path alone, so two requests for the same path could not be told apart.
    if (TWProtocol_FileDescriptorMap_hasEntryWithPath(path, map)) return -3;
    // The pending entry is made before the request leaves, so that an answer delivered at once
    // finds it; a request that could not be written takes it away again.
    if (TWProtocol_FileDescriptorMap_addPathWithModeAndContext(path, mode, context, map) != 0) return -1;
    // The enum's value is itself the character to send; twpPhoneHandleOpenFileStatus turns it back
    // in the same way.
    const char modeString[2] = {static_cast<char>(mode), '\0'};
    TWProtocolMixedTypeKeyValuePair modePair = TWProtocol_GetMixedTypeKeyValuePairWithStringValue("mode", modeString);
    TWProtocolMixedTypeKeyValuePair pathPair = TWProtocol_GetMixedTypeKeyValuePairWithStringValue("path", path);
    TWProtocolMixedTypeKeyValuePair* const list[] = {&modePair, &pathPair, nullptr};
    if (twpPhoneSendConfigPacket(phoneDevice, "openFile", list) < 0) {
        // The map is taken from the device again instead of using the local pointer. Sending can
        // run the owner's code, and if that took the link down, the local pointer would refer to a
        // destroyed map.
        TWProtocol_FileDescriptorMap_removeDescriptorForPath(path, phoneDevice->fileDescriptorInformationMap);
        return -1;
    }
    return 0;
}

// Returns 0 when the request was written, -3 when the link is down, -2 when the descriptor is not
// open, and -1 otherwise. The data comes back as file packets, which
// TWProtocol_phone_parser_handleParsedFileIOPacket passes to the file callback.
int32_t TWProtocol_phone_enqueueReadFromFileRequest(TWProtocolPhoneDevice* phoneDevice, int32_t descriptor) noexcept {
    if (!assertAllRequiredPhoneCallbacksArePresent(phoneDevice)) return -1;
    if (!twpPhoneLinkIsUp(phoneDevice)) {
        TWP_LOG(3, "PHONE: Attempt to enqueue file read request when communication link is down");
        return -3;
    }
    if (!TWProtocol_FileDescriptorMap_descriptorExists(descriptor, phoneDevice->fileDescriptorInformationMap)) {
        TWP_LOG(3, "PHONE: Attempt to enqueue file read request when file has not been opened.");
        return -2;
    }
    return twpPhoneSendStreamPacket(phoneDevice, "readFile", descriptor) < 0 ? -1 : 0;
}

// Sends at most TWPROTOCOL_MAX_FILE_WRITE_LENGTH bytes and returns how many were taken, so a
// caller with more data calls again with the rest. The negative results are those of the read
// request. A length of 0 is not an idle call: the empty packet is what ends a written file.
int32_t TWProtocol_phone_enqueueWriteToFileRequest(TWProtocolPhoneDevice* phoneDevice, int32_t descriptor,
                                                   const uint8_t* data, uint64_t length) noexcept {
    if (!assertAllRequiredPhoneCallbacksArePresent(phoneDevice) || !TWP_CHECK(data != NULL || length == 0)) return -1;
    if (!twpPhoneLinkIsUp(phoneDevice)) {
        TWP_LOG(3, "PHONE: Attempt to enqueue file write request when communication link is down");
        return -3;
    }
    if (!TWProtocol_FileDescriptorMap_descriptorExists(descriptor, phoneDevice->fileDescriptorInformationMap)) {
        TWP_LOG(3, "PHONE: Attempt to enqueue file write request when file has not been opened.");
        return -2;
    }
    // The limit is applied while the length still has 64 bits. Narrowing first would turn a length
    // of 4294967301 into 5 and send five bytes instead of a full packet.
    const auto taken = static_cast<uint32_t>(std::min<uint64_t>(length, TWPROTOCOL_MAX_FILE_WRITE_LENGTH));
    if (TWProtocol_fileIOPacketParser_writePacketToOutputBuffer(phoneDevice->userData, static_cast<uint32_t>(descriptor), data,
                                                                taken, &phoneDevice->aggregateParserState) < 0) {
        return -1;
    }
    return static_cast<int32_t>(taken);
}

// The way a file closes depends on its mode. A written file stays in the map until the sled
// confirms, and the owner hears of it through the file callback. Any other file is forgotten at
// once, and no callback follows.
int32_t TWProtocol_phone_enqueueCloseFileRequest(TWProtocolPhoneDevice* phoneDevice, int32_t descriptor) noexcept {
    if (!assertAllRequiredPhoneCallbacksArePresent(phoneDevice)) return -1;
    if (!twpPhoneLinkIsUp(phoneDevice)) {
        TWP_LOG(3, "PHONE: Attempt to enqueue close file request when communication link is down");
        return -3;
    }
    const int32_t mode = TWProtocol_FileDescriptorMap_getModeForDescriptor(descriptor, phoneDevice->fileDescriptorInformationMap);
    // The value -1 means that the map has no such descriptor. This also catches a second close of
    // a file that was opened for reading.
    if (mode == -1) {
        TWP_LOG(3, "PHONE: Attempt to enqueue close file request when file is not open");
        return -2;
    }
    if (mode == TWPROTOCOL_FILE_OPEN_MODE_WRITE) {
        // The sled answers the end of a written file with fileClosed; the descriptor stays until then.
        return TWProtocol_phone_enqueueWriteToFileRequest(phoneDevice, descriptor, nullptr, 0);
    }
    // Removed before the packet leaves, so file packets still on their way for this descriptor are
    // ignored when they arrive. The result is 0 whether or not the closeFile packet could be
    // written, because the phone has already let go of the descriptor.
    const int32_t descriptorSuccessfullyRemoved =
        TWProtocol_FileDescriptorMap_removeDescriptor(descriptor, phoneDevice->fileDescriptorInformationMap);
    TWP_CHECK(descriptorSuccessfullyRemoved);
    twpPhoneSendStreamPacket(phoneDevice, "closeFile", descriptor);
    return 0;
}

// Starts an upgrade from a file path known to the sled's side of the protocol. It needs the link
// up, sled information received since the link was raised, and no other upgrade pending. Returns 0
// when the request was written and -1 otherwise; statuses then go to the callback given here.
int32_t TWProtocol_phone_enqueueFirmwareUpgradeRequest(
    TWProtocolPhoneDevice* phoneDevice, const char* filePath, void* context,
    TWProtocolPhoneFirmwareUpgradeStatusHandlerCallback firmwareUpgradeStatusCallback) noexcept {
    if (!assertAllRequiredPhoneCallbacksArePresent(phoneDevice) || !TWP_CHECK(firmwareUpgradeStatusCallback != NULL)) return -1;
    TWProtocolAggregateParserState& aggregate = phoneDevice->aggregateParserState;
    if (!twpPhoneLinkIsUp(phoneDevice)) {
        TWP_LOG(3, "PHONE: Attempt to enqueue firmware upgrade request when communication link is down");
        return -1;
    }
    TWP_LOG(2, "PHONE: attempting to enqueue firmware upgrade request");
    // There is one callback and one context per device, so a second upgrade would overwrite those
    // of the first.
    if (aggregate.firmwareUpgradeInProgress) {
        TWP_LOG(3, "PHONE: attempted to start a firmware upgrade when another is already in progress");
        return -1;
    }
    if (!aggregate.sledInformationReceived) {
        TWP_LOG(3, "PHONE: attempted to start a firmware upgrade before sled information became available");
        return -1;
    }
    TWP_LOG(1, "PHONE: sending firmware upgrade packet");
    // An empty path is reported and still requested (the sled answers it); a missing one cannot be sent.
    if (!TWP_CHECK(filePath != NULL)) return -1;
    TWP_CHECK(strlen(filePath) > 0);
    // The upgrade counts as started before the request leaves, so that a status delivered at
    // once is taken; a request that could not be written ends it again.
    phoneDevice->firmwareUpgradeContext = context;
    phoneDevice->storedFirmwareUpgradeStatusHandlerCallback = firmwareUpgradeStatusCallback;
    aggregate.firmwareUpgradeInProgress = 1;
    TWProtocolMixedTypeKeyValuePair path = TWProtocol_GetMixedTypeKeyValuePairWithStringValue("path", filePath);
    TWProtocolMixedTypeKeyValuePair* const list[] = {&path, nullptr};
    if (twpPhoneSendConfigPacket(phoneDevice, "upgradeFirmware", list) < 0) {
        // The owner learns of this failure from the result alone; the callback is not called. With
        // the flag cleared, a new request is possible and a lost link does not report an upgrade
        // that never left.
        aggregate.firmwareUpgradeInProgress = 0;
        TWP_LOG(3, "PHONE: firmware upgrade packet sent unsuccessfully!");
        return -1;
    }
    TWP_LOG(1, "PHONE: firmware upgrade packet sent successfully!");
    return 0;
}

// Asks the sled to restart in the given mode; unlike an upgrade, it does not need sled information
// first. Returns 0 when written, -1 when refused before sending and 1 when the packet could not be
// written. The callback later gets both the requested and the resulting mode.
int32_t TWProtocol_phone_enqueueRebootRequest(TWProtocolPhoneDevice* phoneDevice, TWProtocolSledOperatingMode bootMode,
                                              void* context,
                                              TWProtocolPhoneRebootRequestStatusHandlerCallback rebootRequestCallback) noexcept {
    if (!assertAllRequiredPhoneCallbacksArePresent(phoneDevice) || !TWP_CHECK(rebootRequestCallback != NULL)) return -1;
    TWProtocolAggregateParserState& aggregate = phoneDevice->aggregateParserState;
    if (!twpPhoneLinkIsUp(phoneDevice)) {
        TWP_LOG(3, "PHONE: Attempt to enqueue reboot request when communication link is down");
        return -1;
    }
    // This value is kept for telling the owner that the link was lost before an answer came, so it
    // cannot be requested.
    if (bootMode == TWPROTOCOL_SLED_MODE_INVALID) {
        TWP_LOG(3, "attempted to send a reboot packet with INVALID mode");
        return -1;
    }
    if (aggregate.rebootInProgress) {
        TWP_LOG(3, "attempted to reboot when a reboot is already in progress");
        return -1;
    }
    // Recorded before the packet leaves, so that a status delivered at once is taken.
    phoneDevice->requestedRebootMode = bootMode;
    phoneDevice->rebootContext = context;
    phoneDevice->storedRebootRequestStatusHandlerCallback = rebootRequestCallback;
    aggregate.rebootInProgress = 1;
    TWProtocolMixedTypeKeyValuePair mode =
        TWProtocol_GetMixedTypeKeyValuePairWithStringValue("bootMode", TWProtocolGetSledOperatingModeString(bootMode));
    TWProtocolMixedTypeKeyValuePair* const list[] = {&mode, nullptr};
    if (twpPhoneSendConfigPacket(phoneDevice, "reboot", list) < 0) {
        // Takes the pending reboot back, so that the owner can try again and a later loss of the
        // link does not report it.
        aggregate.rebootInProgress = 0;
        return 1;
    }
    return 0;
}

// Sorts packets by their number of pairs first, then by type name and required keys. A known type
// with another number of pairs is therefore not recognised. Each match returns, and whatever falls
// through is compared with sledInformation, the one type accepted with a varying number of pairs.
// Values that reach the callbacks point into the packet.
void TWProtocol_phone_parser_handleParsedConfigPacket(void* device, const TWProtocolParsedConfigPacket* parsedConfigPacket) noexcept {
    TWProtocolPhoneDevice* phoneDevice = twpPhoneOf(device);
    if (!TWP_CHECK(phoneDevice != NULL) || !TWP_CHECK(parsedConfigPacket != NULL) ||
        !TWP_CHECK(parsedConfigPacket->packetTypeString != NULL)) {
        return;
    }
    TWProtocolAggregateParserState& aggregate = phoneDevice->aggregateParserState;
    if (aggregate.packetSnifferCallback != nullptr) {
        aggregate.packetSnifferCallback(nullptr, parsedConfigPacket, TWPROTOCOL_PACKET_PROTOCOL_TYPE_CONFIG, 0);
    }
    TWP_LOG(0, "Got a parsed config packet!!!!!");
    const size_t numberOfPairs = parsedConfigPacket->dataListLength;
    const TWProtocolMixedTypeKeyValuePair* data = parsedConfigPacket->dataList;
    if (numberOfPairs == 1) {
        // A template of key and expected type; a successful match fills in its value. The same
        // pattern is used for each type below.
        TWProtocolMixedTypeKeyValuePair operatingMode = twp_detail::requiredKey("operatingMode", TWPROTOCOL_MIXED_VALUE_TYPE_STRING);
        TWProtocolMixedTypeKeyValuePair* const rebootKeys[] = {&operatingMode, nullptr};
        if (twpPhonePacketMatches(__func__, parsedConfigPacket, "rebootStatus", rebootKeys)) {
            const char* modeName = operatingMode.valueContainer.value.asString;
            // An answer nobody asked for is dropped, because the stored callback and context may
            // be those of an earlier reboot.
            if (!aggregate.rebootInProgress) {
                TWP_LOGF(3, "Received reboot status packet with rebootMode \"%s\" even though there is reboot in progress",
                         modeName);
                return;
            }
            // Cleared before the callback, so the owner may ask for another reboot from inside it.
            // It also keeps a link that drops during the restart from reporting the same request a
            // second time with the invalid mode.
            aggregate.rebootInProgress = 0;
            const TWProtocolSledOperatingMode resultingMode = TWProtocolGetSledOperatingModeFromString(modeName);
            if (TWP_CHECK(phoneDevice->storedRebootRequestStatusHandlerCallback != NULL)) {
                phoneDevice->storedRebootRequestStatusHandlerCallback(phoneDevice->userData, phoneDevice->requestedRebootMode,
                                                                      resultingMode, phoneDevice->rebootContext);
            }
            return;
        }
        TWProtocolMixedTypeKeyValuePair chargingState = twp_detail::requiredKey("chargingState", TWPROTOCOL_MIXED_VALUE_TYPE_STRING);
        TWProtocolMixedTypeKeyValuePair* const chargingStateKeys[] = {&chargingState, nullptr};
        if (twpPhonePacketMatches(__func__, parsedConfigPacket, "batteryChargingStateUpdate", chargingStateKeys)) {
            const char* stateName = chargingState.valueContainer.value.asString;
            TWP_LOGF(2, "PHONE: Received battery charging state update packet with state='%s'", stateName);
            // A missing callback was reported when parsing began: the update is dropped.
            if (phoneDevice->storedBatteryChargingStateUpdateHandlerCallback != nullptr) {
                phoneDevice->storedBatteryChargingStateUpdateHandlerCallback(
                    phoneDevice->userData, TWProtocolGetBatteryChargingStateFromString(stateName));
            }
            return;
        }
        TWProtocolMixedTypeKeyValuePair current = twp_detail::requiredKey("chargingCurrent", TWPROTOCOL_MIXED_VALUE_TYPE_NUMBER);
        TWProtocolMixedTypeKeyValuePair* const currentKeys[] = {&current, nullptr};
        if (twpPhonePacketMatches(__func__, parsedConfigPacket, "batteryChargingCurrentUpdate", currentKeys)) {
            const int32_t chargingCurrent = twp_detail::truncateToInt32(current.valueContainer.value.asNumber);
            TWP_LOGF(2, "PHONE: Received battery charging current update packet with current=%d", chargingCurrent);
            // Checked here because this callback is not among those reported when parsing begins.
            if (TWP_CHECK(phoneDevice->storedBatteryChargingCurrentUpdateHandlerCallback != NULL)) {
                phoneDevice->storedBatteryChargingCurrentUpdateHandlerCallback(phoneDevice->userData, chargingCurrent);
            }
            return;
        }
    } else if (numberOfPairs == 2) {
        TWProtocolMixedTypeKeyValuePair voltage = twp_detail::requiredKey("voltage", TWPROTOCOL_MIXED_VALUE_TYPE_NUMBER);
        TWProtocolMixedTypeKeyValuePair percentage = twp_detail::requiredKey("percentage", TWPROTOCOL_MIXED_VALUE_TYPE_NUMBER);
        TWProtocolMixedTypeKeyValuePair* const voltageKeys[] = {&voltage, &percentage, nullptr};
        if (twpPhonePacketMatches(__func__, parsedConfigPacket, "batteryVoltageUpdate", voltageKeys)) {
            TWP_LOGF(2, "PHONE: Received battery voltage update packet with voltage=%f", voltage.valueContainer.value.asNumber);
            // A missing callback was reported when parsing began: the update is dropped.
            if (phoneDevice->storedBatteryVoltageUpdateHandlerCallback != nullptr) {
                phoneDevice->storedBatteryVoltageUpdateHandlerCallback(
                    phoneDevice->userData, static_cast<float>(voltage.valueContainer.value.asNumber),
                    twp_detail::truncateToInt32(percentage.valueContainer.value.asNumber));
            }
            return;
        }
        TWProtocolMixedTypeKeyValuePair message = twp_detail::requiredKey("message", TWPROTOCOL_MIXED_VALUE_TYPE_STRING);
        TWProtocolMixedTypeKeyValuePair type = twp_detail::requiredKey("type", TWPROTOCOL_MIXED_VALUE_TYPE_STRING);
        TWProtocolMixedTypeKeyValuePair* const upgradeKeys[] = {&message, &type, nullptr};
        if (twpPhonePacketMatches(__func__, parsedConfigPacket, "upgradeFirmwareStatus", upgradeKeys)) {
            twpPhoneHandleUpgradeFirmwareStatus(__func__, phoneDevice, message.valueContainer.value.asString,
                                                type.valueContainer.value.asString);
            return;
        }
        TWProtocolMixedTypeKeyValuePair stream = twp_detail::requiredKey("streamIdentifier", TWPROTOCOL_MIXED_VALUE_TYPE_NUMBER);
        TWProtocolMixedTypeKeyValuePair status = twp_detail::requiredKey("status", TWPROTOCOL_MIXED_VALUE_TYPE_NUMBER);
        TWProtocolMixedTypeKeyValuePair* const closedKeys[] = {&stream, &status, nullptr};
        if (twpPhonePacketMatches(__func__, parsedConfigPacket, "fileClosed", closedKeys)) {
            twpPhoneEndDescriptorWithStatus(__func__,
                                            phoneDevice, twp_detail::truncateToInt32(stream.valueContainer.value.asNumber),
                                            twp_detail::truncateToInt32(status.valueContainer.value.asNumber));
            return;
        }
        // The value's type is that of the second data pair.
        const TWProtocolMixedValueType valueType = data[1].valueContainer.valueType;
        // Options with an object as value are not accepted and go on to the report at the end.
        if (valueType != TWPROTOCOL_MIXED_VALUE_TYPE_OBJECT) {
            TWProtocolMixedTypeKeyValuePair option = twp_detail::requiredKey("option", TWPROTOCOL_MIXED_VALUE_TYPE_STRING);
            TWProtocolMixedTypeKeyValuePair value = twp_detail::requiredKey("value", valueType);
            TWProtocolMixedTypeKeyValuePair* const optionKeys[] = {&option, &value, nullptr};
            if (twpPhonePacketMatches(__func__, parsedConfigPacket, "setOptionStatus", optionKeys)) {
                if (TWP_CHECK(phoneDevice->storedOptionStatusCallback != NULL)) {
                    // The container is a local variable, so the callback must copy it if the value
                    // is needed later.
                    phoneDevice->storedOptionStatusCallback(phoneDevice->userData, option.valueContainer.value.asString,
                                                            &value.valueContainer);
                }
                return;
            }
        }
    } else if (numberOfPairs == 3) {
        TWProtocolMixedTypeKeyValuePair stream = twp_detail::requiredKey("streamIdentifier", TWPROTOCOL_MIXED_VALUE_TYPE_NUMBER);
        TWProtocolMixedTypeKeyValuePair path = twp_detail::requiredKey("path", TWPROTOCOL_MIXED_VALUE_TYPE_STRING);
        TWProtocolMixedTypeKeyValuePair mode = twp_detail::requiredKey("mode", TWPROTOCOL_MIXED_VALUE_TYPE_STRING);
        TWProtocolMixedTypeKeyValuePair* const openKeys[] = {&stream, &path, &mode, nullptr};
        if (twpPhonePacketMatches(__func__, parsedConfigPacket, "openFileStatus", openKeys)) {
            twpPhoneHandleOpenFileStatus(__func__,
                                         phoneDevice, twp_detail::truncateToInt32(stream.valueContainer.value.asNumber),
                                         path.valueContainer.value.asString, mode.valueContainer.value.asString);
            return;
        }
    }
    // Tested outside the branches because the number of pairs varies with what the sled reports. A
    // packet with one, two or three pairs first fails the matches above and then arrives here.
    if (std::strcmp(parsedConfigPacket->packetTypeString, "sledInformation") == 0) {
        twpPhoneHandleSledInformation(__func__, phoneDevice, parsedConfigPacket);
        return;
    }
    // Also reached by a known type whose keys or number of pairs did not fit, so this report does
    // not prove that the name is unknown.
    TWP_LOGF(4, "packet handler not found for packet type \"%s\"", parsedConfigPacket->packetTypeString);
}

// Handles the three outcomes of a file packet: data for the owner, the end of a read marked by an
// empty payload, and a payload whose checksum does not match. The first leaves the descriptor open
// for more packets; the other two remove it.
void TWProtocol_phone_parser_handleParsedFileIOPacket(void* device, const TWProtocolParsedFileIOPacket* parsedFileIOPacket) noexcept {
    TWProtocolPhoneDevice* phoneDevice = twpPhoneOf(device);
    if (!TWP_CHECK(phoneDevice != NULL) || !TWP_CHECK(parsedFileIOPacket != NULL)) return;
    if (phoneDevice->aggregateParserState.packetSnifferCallback != nullptr) {
        phoneDevice->aggregateParserState.packetSnifferCallback(nullptr, parsedFileIOPacket,
                                                                TWPROTOCOL_PACKET_PROTOCOL_TYPE_FILEIO, 0);
    }
    const auto descriptor = static_cast<int32_t>(parsedFileIOPacket->descriptor);
    void* context = nullptr;
    // Packets for descriptors the phone does not have are ignored.
    if (TWProtocol_FileDescriptorMap_getContextForDescriptor(descriptor, &context, phoneDevice->fileDescriptorInformationMap) == -1) {
        return;
    }
    const uint32_t length = parsedFileIOPacket->payloadLength;
    // The checksum is compared before the length is looked at, so an empty packet with a wrong
    // checksum counts as a failure and not as the end of the file.
    const uint32_t calculated = zcrc32(0, parsedFileIOPacket->payload, length);
    bool checksumMatches = calculated == parsedFileIOPacket->payloadChecksum;
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    // Defined in fuzzing builds, where generated input would hardly ever carry a matching checksum
    // and the code below would stay unreached.
    checksumMatches = true;
#endif
    if (checksumMatches && length > 0) {
        if (TWP_CHECK(phoneDevice->storedFileRequestHandlerCallback != NULL)) {
            // The payload is passed on without a copy. Its length takes the place of the status
            // and is above 0 here, while 0 is left to mean the end.
            phoneDevice->storedFileRequestHandlerCallback(phoneDevice->userData, static_cast<int32_t>(length), descriptor,
                                                          parsedFileIOPacket->payload, context);
        }
        return;
    }
    if (checksumMatches) {
        twpPhoneEndDescriptorWithStatus(__func__, phoneDevice, descriptor, 0);
        return;
    }
    TWP_LOGF(3, "PHONE: CRC check fail for stream %d, given CRC was: %lu, calculated CRC: %lu", descriptor,
             static_cast<unsigned long>(parsedFileIOPacket->payloadChecksum), static_cast<unsigned long>(calculated));
    // The descriptor is forgotten and closed before the owner hears of the failure, as when the
    // sled ends a descriptor: an owner that reacts by closing or reading it gets -2 at once,
    // instead of a second closeFile or a read of a file that is closed right after.
    TWProtocol_FileDescriptorMap_removeDescriptor(descriptor, phoneDevice->fileDescriptorInformationMap);
    twpPhoneSendStreamPacket(phoneDevice, "closeFile", descriptor);
    if (TWP_CHECK(phoneDevice->storedFileRequestHandlerCallback != NULL)) {
        phoneDevice->storedFileRequestHandlerCallback(phoneDevice->userData, -5, descriptor, nullptr, context);
    }
}

// Passes the thermal image, the visual image and the metadata of one frame to the owner in a
// single call. The pointers are those of the parsed packet; nothing is copied here.
void TWProtocol_phone_parser_handleParsedFramePacket(void* device, const TWProtocolParsedFramePacket* parsedFramePacket) noexcept {
    TWProtocolPhoneDevice* phoneDevice = twpPhoneOf(device);
    if (!TWP_CHECK(phoneDevice != NULL) || !TWP_CHECK(parsedFramePacket != NULL)) return;
    // Metadata pointer and count must agree: null goes with 0. A mismatch is reported, but the
    // frame is still handed on.
    TWP_CHECK((parsedFramePacket->metadataKeyValuePairs == NULL) == (parsedFramePacket->numberOfMetadataKeyValuePairs == 0));
    if (phoneDevice->aggregateParserState.packetSnifferCallback != nullptr) {
        phoneDevice->aggregateParserState.packetSnifferCallback(nullptr, parsedFramePacket,
                                                                TWPROTOCOL_PACKET_PROTOCOL_TYPE_FRAME, 0);
    }
    // A missing callback was reported when parsing began: the frame is dropped.
    if (phoneDevice->storedFrameReceiverCallback == nullptr) return;
    phoneDevice->storedFrameReceiverCallback(phoneDevice->userData, parsedFramePacket->thermalImagePayload,
                                             parsedFramePacket->thermalImagePayloadLength,
                                             parsedFramePacket->visualImagePayload,
                                             parsedFramePacket->visualImagePayloadLength,
                                             parsedFramePacket->metadataKeyValuePairs,
                                             parsedFramePacket->numberOfMetadataKeyValuePairs);
}

// Settles which protocol version is used when the sled's differs. If the phone's version were 4, a
// received 5 would be answered with protocolMismatch, leaving it to the sled to adapt, while a
// received 3 would make the phone go down to 3.
void TWProtocol_phone_parser_handleProtocolMismatch(void* device, uint32_t receivedProtocolNumber,
                                                    TWProtocolAggregateParserState*) noexcept {
    TWProtocolPhoneDevice* phoneDevice = twpPhoneOf(device);
    if (!TWP_CHECK(phoneDevice != NULL)) return;
    if (receivedProtocolNumber > TWPROTOCOL_PROTOCOL_VERSION) {
        twpPhoneSendConfigPacket(phoneDevice, "protocolMismatch", nullptr);
        return;
    }
    TWProtocolAggregateParserState& aggregate = phoneDevice->aggregateParserState;
    // The three parsers keep separate version fields. They are changed together, so that config,
    // file and frame packets do not end up on different versions after one mismatch.
    aggregate.configParserState.protocolVersion = receivedProtocolNumber;
    aggregate.fileIOParserState.protocolVersion = receivedProtocolNumber;
    aggregate.frameParserState.protocolVersion = receivedProtocolNumber;
}

#undef TWP_SOURCE_FILE
