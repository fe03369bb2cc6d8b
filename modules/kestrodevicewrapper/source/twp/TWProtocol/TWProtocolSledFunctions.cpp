/*
 * Implements the accessory ("sled") end of a packet protocol spoken with a phone. The owner
 * creates a device, registers its callbacks and sets the link up, which makes the descriptor map
 * and sends sledInformation. Incoming bytes then go to the shared parser, which hands parsed
 * packets back to the handlers at the end; these call the owner's callbacks for files, firmware,
 * reboot and options and write any answer to the outgoing buffer. The parser state, the descriptor
 * map and the upgrade flag in the device are shared by both directions, and nothing here locks
 * them. Taking the link down closes the files that are still open.
 */
#include "modules/kestrodevicewrapper/source/twp/TWProtocol/TWProtocolSledFunctions.h"

#include <cstdlib>
#include <cstring>

#include "modules/kestrodevicewrapper/source/twp/TWProtocol/detail/TWProtocolInternal.h"

// Undefined again on the last line, so the name does not reach other sources built into the same
// translation unit.
#define TWP_SOURCE_FILE "TWProtocolSledFunctions"

namespace {

// The parser and the descriptor map carry the device as an untyped pointer. Both are given the
// TWProtocolSledDevice itself, while the owner's callbacks are given its userData; mixing up the
// two would make this cast read foreign memory.
TWProtocolSledDevice* twpSledOf(void* device) noexcept { return static_cast<TWProtocolSledDevice*>(device); }

// Reports every missing required callback; false when one is missing.
bool assertAllRequiredSledCallbacksArePresent(const TWProtocolSledDevice* sledDevice) noexcept {
    // A null device ends the check here, because the checks below read its fields.
    if (!TWP_CHECK(sledDevice != NULL)) return false;
    // The results are joined with & and not &&, so that each check runs and one call reports all
    // the missing callbacks. With && the first missing one would hide the rest. The set-option
    // callback and the packet sniffer are not in the list: a device works without them.
    const int32_t present = TWP_CHECK(sledDevice->aggregateParserState.outgoingBufferWriteCallbackFunction != NULL) &
                            TWP_CHECK(sledDevice->storedSledInformationRetrieverCallback != NULL) &
                            TWP_CHECK(sledDevice->storedCurrentOperatingModeRetrieverCallback != NULL) &
                            TWP_CHECK(sledDevice->storedFileOpenerCallback != NULL) &
                            TWP_CHECK(sledDevice->storedFileCloserCallback != NULL) &
                            TWP_CHECK(sledDevice->storedFileReaderCallback != NULL) &
                            TWP_CHECK(sledDevice->storedFileWriterCallback != NULL) &
                            TWP_CHECK(sledDevice->storedFreeFilesystemSpaceRetrieverCallback != NULL) &
                            TWP_CHECK(sledDevice->storedFirmwareUpgradeStarterCallback != NULL) &
                            TWP_CHECK(sledDevice->storedSledRebooterFunctionRetrieverCallback != NULL);
    return present != 0;
}

// Only reads the flag that TWProtocol_sled_parser_setCommunicationLinkStatus keeps at 0 or 1. The
// public send functions ask it before they write; the internal senders do not, so a new entry
// point has to ask for itself.
bool twpSledLinkIsUp(const TWProtocolSledDevice* sledDevice) noexcept {
    return sledDevice->aggregateParserState.communicationLinkStatus != 0;
}

// Common exit for the config packets of this device. The list is an array of pointers that must
// end with nullptr, since no length is passed. The writer gets userData as its first argument, and
// the aggregate state holds the outgoing callback and the protocol versions.
int32_t twpSledSendConfigPacket(TWProtocolSledDevice* sledDevice, const char* packetType,
                                TWProtocolMixedTypeKeyValuePair* const* list) noexcept {
    return TWProtocol_configPacketParser_writePacketToOutputBuffer(sledDevice->userData, packetType, list,
                                                                   &sledDevice->aggregateParserState);
}

// Helpers that report take `reportingFunction`, the name of the library function whose step
// they carry out (their caller's __func__, passed on by helpers they call): their reports
// carry that name, with the reporting statement's own line.
bool twpSledPacketMatches(const char* reportingFunction, const TWProtocolParsedConfigPacket* packet, const char* typeName,
                          TWProtocolMixedTypeKeyValuePair* const* required) noexcept {
    // The result has three cases: above 0 is a match, below 0 is reported as missing keys, and 0
    // stays silent so that the caller can try the next packet type. On a match the callers read
    // the packet's values out of the same required pairs they passed in.
    const int32_t match = twp_detail::matchConfigPacket(packet, typeName, required);
    if (match < 0) TWP_LOGF_FOR(reportingFunction, 4, "required keys not found for \"%s\" config packet!", typeName);
    return match > 0;
}

// Releases what the information retriever handed over: the string and object values, then the
// array itself. The retriever must therefore allocate these with malloc or a relative of it. Keys
// are not freed, so they may be literals. A count of 0 or below skips the loop, and freeing a null
// array does nothing.
void twpSledFreeRetrievedInformation(const char* reportingFunction,
                                     TWProtocolMixedTypeKeyValuePair* pairs, int32_t count) noexcept {
    for (int32_t i = 0; i < count; ++i) {
        const char* key = pairs[i].key != nullptr ? pairs[i].key : "";
        const TWProtocolMixedTypeValueContainer& value = pairs[i].valueContainer;
        if (value.valueType == TWPROTOCOL_MIXED_VALUE_TYPE_STRING || value.valueType == TWPROTOCOL_MIXED_VALUE_TYPE_OBJECT) {
            if (value.value.asString != nullptr) {
                TWP_LOGF_FOR(reportingFunction, 2, "SLED: About to free value for key '%s'", key);
                std::free(const_cast<char*>(value.value.asString));
            }
        } else {
            // Other value types own no separate memory to release, so they are only reported.
            TWP_LOGF_FOR(reportingFunction, 3, "SLED: WARNING: Not freeing non-string value for key '%s'", key);
        }
    }
    std::free(pairs);
}

// Sends sledInformation: the retriever's string pairs, then "operatingMode" with the current mode.
// Its checks report and go on: information without pairs, or with the mode INVALID, is still
// sent, so that the phone learns the accessory is there. Only pairs announced without an array
// to read them from stop it.
int32_t twpSledSendSledInformation(const char* reportingFunction, TWProtocolSledDevice* sledDevice) noexcept {
    // Both callbacks are needed before anything is retrieved; leaving here means there is nothing
    // to free yet.
    if (!TWP_CHECK_FOR(reportingFunction, sledDevice->storedSledInformationRetrieverCallback != NULL) ||
        !TWP_CHECK_FOR(reportingFunction, sledDevice->storedCurrentOperatingModeRetrieverCallback != NULL)) {
        return -1;
    }
    // Starts as null so that a retriever that never sets it is noticed by the check below.
    TWProtocolMixedTypeKeyValuePair* retrievedPairs = nullptr;
    const int32_t numberOfRetrievedPairs =
        sledDevice->storedSledInformationRetrieverCallback(sledDevice->userData, &retrievedPairs);
    // A count of 0 or below takes no pairs.
    const size_t numberOfPairsToTake = numberOfRetrievedPairs > 0 ? static_cast<size_t>(numberOfRetrievedPairs) : 0;
    const int32_t pairsArePresent = TWP_CHECK_FOR(reportingFunction, retrievedPairs != NULL);
    TWP_CHECK_FOR(reportingFunction, numberOfRetrievedPairs > 0);
    // Nothing has to be freed on this path, because there is no array. With a null array and a
    // count of 0 the code goes on and sends the operating mode alone.
    if (!pairsArePresent && numberOfPairsToTake > 0) return -1;
    // Two more slots than pairs: one for operatingMode and one for the closing nullptr. With 3
    // retrieved pairs the list has 5 slots; with none it has 2, so the allocation is never of size
    // zero.
    auto** list = static_cast<TWProtocolMixedTypeKeyValuePair**>(
        TWP_ALLOCATE_FOR(reportingFunction, (numberOfPairsToTake + 2) * sizeof(TWProtocolMixedTypeKeyValuePair*)));
    if (list == nullptr) {
        twpSledFreeRetrievedInformation(reportingFunction, retrievedPairs, numberOfRetrievedPairs);
        return -1;
    }
    size_t numberOfKeptPairs = 0;
    // Filters the pairs into the list by pointer, without copying them. Skipped pairs leave no
    // gap, because the index of kept pairs moves on only when one is stored: if the second of 3
    // pairs has no key, slots 0 and 1 hold the first and the third.
    for (size_t i = 0; i < numberOfPairsToTake; ++i) {
        TWProtocolMixedTypeKeyValuePair& pair = retrievedPairs[i];
        if (!TWP_CHECK_FOR(reportingFunction, pair.key != NULL)) continue;
        // The mode is added below from the operating mode callback. Keeping this pair as well
        // would put the same key into the packet twice, perhaps with two different values.
        if (std::strcmp(pair.key, "operatingMode") == 0) {
            TWP_LOG_FOR(reportingFunction, 4, "SLED: WARNING: received operatingMode key for sledInformation! Ignoring...");
            continue;
        }
        if (pair.valueContainer.valueType != TWPROTOCOL_MIXED_VALUE_TYPE_STRING) {
            TWP_LOGF_FOR(reportingFunction, 4, "SLED: WARNING: received version info with non string value with key '%s'", pair.key);
            continue;
        }
        list[numberOfKeptPairs++] = &pair;
    }
    const TWProtocolSledOperatingMode currentOperatingMode =
        sledDevice->storedCurrentOperatingModeRetrieverCallback(sledDevice->userData);
    TWP_CHECK_FOR(reportingFunction, numberOfKeptPairs > 0);
    TWP_CHECK_FOR(reportingFunction, currentOperatingMode != TWPROTOCOL_SLED_MODE_INVALID);
    // Lives on the stack and is only pointed to by the list, so it must stay in scope until the
    // packet has been written.
    TWProtocolMixedTypeKeyValuePair operatingMode = TWProtocol_GetMixedTypeKeyValuePairWithStringValue(
        "operatingMode", TWProtocolGetSledOperatingModeString(currentOperatingMode));
    list[numberOfKeptPairs] = &operatingMode;
    list[numberOfKeptPairs + 1] = nullptr;
    const int32_t result = twpSledSendConfigPacket(sledDevice, "sledInformation", list);
    // The list goes first and the pairs after it, and both only after sending, since the list
    // points into the retrieved array. The release walks the retrieved array and not the list, so
    // pairs that were filtered out are freed too.
    std::free(list);
    twpSledFreeRetrievedInformation(reportingFunction, retrievedPairs, numberOfRetrievedPairs);
    return result;
}

// Builds and writes the status packet without looking at the upgrade flag or the link. That lets
// the upgrade handler send refusals when no upgrade is running, while the public function does
// those checks itself before it calls this.
int32_t twpSledSendUpgradeStatus(const char* reportingFunction, TWProtocolSledDevice* sledDevice, const char* message,
                                 TWProtocolFirmwareUpgradeStatusUpdateType type) noexcept {
    const char* typeName = TWProtocolGetFirmwareUpgradeStatusUpdateTypeString(type);
    TWP_LOGF_FOR(reportingFunction, 1, "SLED: sending firmware upgrade status packet with MESSAGE=\"%s\" and TYPE=\"%s\"", message, typeName);
    TWProtocolMixedTypeKeyValuePair messagePair = TWProtocol_GetMixedTypeKeyValuePairWithStringValue("message", message);
    TWProtocolMixedTypeKeyValuePair typePair = TWProtocol_GetMixedTypeKeyValuePairWithStringValue("type", typeName);
    TWProtocolMixedTypeKeyValuePair* const list[] = {&messagePair, &typePair, nullptr};
    return twpSledSendConfigPacket(sledDevice, "upgradeFirmwareStatus", list);
}

// Tells the phone that a stream has ended and why. Status 0 is sent for a stream the phone ended
// with an empty packet; the failures passed in by the callers are negative. It neither closes the
// file nor touches the map, so callers do that first.
int32_t sendFileClosedPacket(TWProtocolSledDevice* sledDevice, int32_t descriptor, int32_t status) noexcept {
    TWP_LOGF(1, "SLED: sending terminateFileWrites packet with status='%d' and FD=%d", status, descriptor);
    TWProtocolMixedTypeKeyValuePair stream = TWProtocol_GetMixedTypeKeyValuePairWithNumberValue("streamIdentifier", descriptor);
    TWProtocolMixedTypeKeyValuePair statusPair = TWProtocol_GetMixedTypeKeyValuePairWithNumberValue("status", status);
    TWProtocolMixedTypeKeyValuePair* const list[] = {&stream, &statusPair, nullptr};
    return twpSledSendConfigPacket(sledDevice, "fileClosed", list);
}

// Forgets a descriptor and closes its file; false when the descriptor was not open.
bool twpSledCloseDescriptor(const char* reportingFunction, TWProtocolSledDevice* sledDevice, int32_t descriptor) noexcept {
    // The map decides whether the closer is called. A descriptor the phone made up, or one already
    // closed, is not in the map, and so the owner is never asked to close a file that was not
    // opened through this protocol.
    if (!TWProtocol_FileDescriptorMap_removeDescriptor(descriptor, sledDevice->fileDescriptorInformationMap)) {
        TWP_LOGF_FOR(reportingFunction, 3, "SLED: Couldn't find fd info for fd=%d, refusing to close file!", descriptor);
        return false;
    }
    sledDevice->storedFileCloserCallback(sledDevice->userData, descriptor);
    return true;
}

// Opens a file for the phone and always answers with openFileStatus, in which streamIdentifier is
// either the new descriptor or the reason for failure. A path that is already open gives -3; a bad
// mode or a file that could not be recorded gives -1; a result of 0 or below from the opener is
// passed on unchanged.
void twpSledHandleOpenFile(const char* reportingFunction,
                           TWProtocolSledDevice* sledDevice, const char* path, const char* modeString) noexcept {
    TWProtocolFileDescriptorMap* map = sledDevice->fileDescriptorInformationMap;
    int32_t answer = -1;
    // Paths are unique in the map, and a second open of the same path is refused before the
    // owner's opener is called.
    if (TWProtocol_FileDescriptorMap_hasEntryWithPath(path, map)) {
        TWP_LOGF_FOR(reportingFunction, 4, "SLED: File already open: '%s'", path);
        answer = -3;
    } else if (std::strcmp(modeString, "r") == 0 || std::strcmp(modeString, "w") == 0) {
        const auto mode = static_cast<TWProtocolFileOpenMode>(modeString[0]);
        answer = sledDevice->storedFileOpenerCallback(sledDevice->userData, path, mode);
        // Only a positive descriptor counts as an open file and goes into the map. Later reads,
        // writes and closes look it up there, so a file missing from the map could not be used by
        // the phone.
        if (answer > 0) {
            const int32_t fileDescriptorIsNotAlreadyInUse = !TWProtocol_FileDescriptorMap_descriptorExists(answer, map);
            bool recorded = TWP_CHECK_FOR(reportingFunction, fileDescriptorIsNotAlreadyInUse);
            if (recorded) {
                // Recording takes two steps: an entry for the path is added first, then the
                // descriptor is attached to it. The update reports success by returning the
                // descriptor it was given.
                const int32_t successfullyAddedPathEntry =
                    TWProtocol_FileDescriptorMap_addPathWithModeAndContext(path, mode, nullptr, map) == 0;
                recorded = TWP_CHECK_FOR(reportingFunction, successfullyAddedPathEntry);
                if (recorded) {
                    const int32_t successfullyAddedFileDescriptorToPathEntry =
                        TWProtocol_FileDescriptorMap_updateDescriptorForPath(path, answer, map) == answer;
                    recorded = TWP_CHECK_FOR(reportingFunction, successfullyAddedFileDescriptorToPathEntry);
                    // Takes back the half-made entry. If it stayed, the next attempt to open this
                    // path would be refused with -3 although no file is open.
                    if (!recorded) TWProtocol_FileDescriptorMap_removeDescriptorForPath(path, map);
                }
            }
            if (!recorded) {
                sledDevice->storedFileCloserCallback(sledDevice->userData, answer);
                answer = -1;
            }
        }
    } else {
        TWP_LOGF_FOR(reportingFunction, 4, "SLED: Received invalid mode string for file open packet '%s'", modeString);
    }
    TWP_LOGF_FOR(reportingFunction, 1, "SLED: sending file open status packet with path='%s' and FD=%d", path, answer);
    TWProtocolMixedTypeKeyValuePair pathPair = TWProtocol_GetMixedTypeKeyValuePairWithStringValue("path", path);
    TWProtocolMixedTypeKeyValuePair stream = TWProtocol_GetMixedTypeKeyValuePairWithNumberValue("streamIdentifier", answer);
    TWProtocolMixedTypeKeyValuePair modePair = TWProtocol_GetMixedTypeKeyValuePairWithStringValue("mode", modeString);
    TWProtocolMixedTypeKeyValuePair* const list[] = {&pathPair, &stream, &modePair, nullptr};
    twpSledSendConfigPacket(sledDevice, "openFileStatus", list);
}

// Answers one readFile request with at most one chunk, so the phone has to ask again for more. If
// the reader returns a full chunk, then a part of one, then 0, the first two requests bring data
// and the third brings an empty file IO packet and closes the file.
void twpSledHandleReadFile(const char* reportingFunction, TWProtocolSledDevice* sledDevice, int32_t descriptor) noexcept {
    // A read for a descriptor the sled does not have is not answered.
    if (!TWProtocol_FileDescriptorMap_descriptorExists(descriptor, sledDevice->fileDescriptorInformationMap)) return;
    auto* buffer = static_cast<uint8_t*>(TWP_ALLOCATE_FOR(reportingFunction, TWPROTOCOL_SLED_READ_CHUNK_LENGTH));
    if (buffer == nullptr) return;
    int32_t bytesRead = sledDevice->storedFileReaderCallback(sledDevice->userData, descriptor, buffer,
                                                             TWPROTOCOL_SLED_READ_CHUNK_LENGTH);
    // A reader that claims more than the buffer holds has failed.
    if (!TWP_CHECK_FOR(reportingFunction, bytesRead <= static_cast<int32_t>(TWPROTOCOL_SLED_READ_CHUNK_LENGTH))) bytesRead = -1;
    // Both the end of the file (0) and a failure (below 0) close it and forget its descriptor, so
    // the phone does not have to send closeFile afterwards, and a further read of that descriptor
    // gets no answer.
    if (bytesRead <= 0) {
        sledDevice->storedFileCloserCallback(sledDevice->userData, descriptor);
        const int32_t descriptorRemovedSuccessfully =
            TWProtocol_FileDescriptorMap_removeDescriptor(descriptor, sledDevice->fileDescriptorInformationMap);
        TWP_CHECK_FOR(reportingFunction, descriptorRemovedSuccessfully);
        // A failure is told with fileClosed, carrying the reader's own code or the -1 set above.
        // The end of the file goes on to the normal write instead, where zero bytes are sent.
        if (bytesRead < 0) {
            sendFileClosedPacket(sledDevice, descriptor, bytesRead);
            std::free(buffer);
            return;
        }
    }
    // Reached only with 0 up to a full chunk of bytes, so the cast to unsigned cannot turn a
    // negative result into a huge length.
    TWProtocol_fileIOPacketParser_writePacketToOutputBuffer(sledDevice->userData, static_cast<uint32_t>(descriptor), buffer,
                                                            static_cast<uint32_t>(bytesRead), &sledDevice->aggregateParserState);
    std::free(buffer);
}

// Starts an upgrade if none is running and the sled is in updater or factory mode; otherwise it
// answers with a status packet and leaves the flag as it was. The flag lives in the parser state
// and is shared with TWProtocol_sled_sendFirmwareUpgradeStatusUpdate, which clears it when a final
// status is sent.
void twpSledHandleUpgradeFirmware(const char* reportingFunction,
                                  TWProtocolSledDevice* sledDevice, const char* path) noexcept {
    TWProtocolAggregateParserState& aggregate = sledDevice->aggregateParserState;
    if (aggregate.firmwareUpgradeInProgress) {
        // Sent as INFO and not as FAILURE, because the upgrade that is already running goes on.
        twpSledSendUpgradeStatus(reportingFunction, sledDevice, "warning: attempt to start a firmware upgrade when another is already in progress",
                                 TWPROTOCOL_FIRMWARE_UPGRADE_STATUS_INFO);
        return;
    }
    const TWProtocolSledOperatingMode mode = sledDevice->storedCurrentOperatingModeRetrieverCallback(sledDevice->userData);
    if (mode != TWPROTOCOL_SLED_MODE_UPDATER && mode != TWPROTOCOL_SLED_MODE_FACTORY) {
        twpSledSendUpgradeStatus(reportingFunction, sledDevice, "Sled not in upgrade or factory mode!", TWPROTOCOL_FIRMWARE_UPGRADE_STATUS_FAILURE);
        return;
    }
    // Set before the starter runs, because the starter may report progress from inside the call,
    // and TWProtocol_sled_sendFirmwareUpgradeStatusUpdate refuses to send while the flag is 0.
    aggregate.firmwareUpgradeInProgress = 1;
    if (sledDevice->storedFirmwareUpgradeStarterCallback(sledDevice->userData, path) != 0) {
        // Any result other than 0 means nothing was started. Without clearing the flag, each later
        // attempt would be turned away as already in progress.
        aggregate.firmwareUpgradeInProgress = 0;
        twpSledSendUpgradeStatus(reportingFunction, sledDevice, "Unable to start firmware upgrade", TWPROTOCOL_FIRMWARE_UPGRADE_STATUS_FAILURE);
        return;
    }
    // Still in progress: the owner reports with TWProtocol_sled_sendFirmwareUpgradeStatusUpdate.
    if (!aggregate.firmwareUpgradeInProgress) {
        twpSledSendUpgradeStatus(reportingFunction, sledDevice, "Firmware upgrade starting", TWPROTOCOL_FIRMWARE_UPGRADE_STATUS_INFO);
    }
}

// The owner decides whether a mode can be booted by returning a function for it or null. The phone
// is told the mode that will be entered, or "invalid" when there is no function, and in that case
// nothing is rebooted.
void twpSledHandleReboot(TWProtocolSledDevice* sledDevice, const char* modeName) noexcept {
    const TWProtocolSledOperatingMode mode = TWProtocolGetSledOperatingModeFromString(modeName);
    const TWProtocolSledRebootFunction reboot =
        sledDevice->storedSledRebooterFunctionRetrieverCallback(sledDevice->userData, mode);
    TWProtocolMixedTypeKeyValuePair operatingMode = TWProtocol_GetMixedTypeKeyValuePairWithStringValue(
        "operatingMode", reboot != nullptr ? TWProtocolGetSledOperatingModeString(mode) : "invalid");
    TWProtocolMixedTypeKeyValuePair* const list[] = {&operatingMode, nullptr};
    twpSledSendConfigPacket(sledDevice, "rebootStatus", list);
    // Comes last because the function may not return; the rebootStatus packet has to be written
    // before it.
    if (reboot != nullptr) reboot(sledDevice->userData);
}

// Passes the option to the owner and sends back the value that the owner returns, which may differ
// from the requested one in content and type. Without a callback the request is reported and gets
// no answer.
void twpSledHandleSetOption(const char* reportingFunction, TWProtocolSledDevice* sledDevice, const char* optionName,
                            const TWProtocolMixedTypeValueContainer* requested) noexcept {
    if (!TWP_CHECK_FOR(reportingFunction, sledDevice->storedSetOptionCallback != NULL)) return;
    TWProtocolMixedTypeValueContainer result = sledDevice->storedSetOptionCallback(sledDevice->userData, optionName, requested);
    TWP_LOGF_FOR(reportingFunction, 1, "SLED: sending firmware set option status packet with OPTIONNAME=\"%s\"", optionName);
    TWProtocolMixedTypeKeyValuePair option = TWProtocol_GetMixedTypeKeyValuePairWithStringValue("option", optionName);
    TWProtocolMixedTypeKeyValuePair value{"value", result};
    TWProtocolMixedTypeKeyValuePair* const list[] = {&option, &value, nullptr};
    twpSledSendConfigPacket(sledDevice, "setOptionStatus", list);
    // A string or object in the result belongs to this function once the callback returns, so the
    // callback must hand out memory from malloc and not a literal or the requested value itself.
    // It is freed only after the packet that refers to it has been written.
    if (result.valueType == TWPROTOCOL_MIXED_VALUE_TYPE_STRING || result.valueType == TWPROTOCOL_MIXED_VALUE_TYPE_OBJECT) {
        std::free(const_cast<char*>(result.value.asString));
    }
}

}  // namespace

namespace twp_sled {

// The map's cleanup of an entry left when the link goes down: the file is closed.
static void cleanUpFileDescriptorInfo(void* device, const char* path, int32_t descriptor, int32_t fileDescriptorIsValid,
                                      int32_t, void*) noexcept {
    TWProtocolSledDevice* sledDevice = twpSledOf(device);
    TWP_LOGF(2, "SLED: Cleaning up file descriptor with path '%s'", path);
    TWP_CHECK(fileDescriptorIsValid);
    if (sledDevice->storedFileCloserCallback != nullptr) sledDevice->storedFileCloserCallback(sledDevice->userData, descriptor);
}

}  // namespace twp_sled

// The memory is zeroed, which gives the starting state the other functions rely on: no callbacks,
// link down, no map and no upgrade in progress. The owner pointer is only stored and handed to the
// callbacks; it is never freed here. Returns null when the allocation fails.
TWProtocolSledDevice* TWProtocol_sled_create(void* owner) noexcept {
    auto* sledDevice = static_cast<TWProtocolSledDevice*>(TWP_ALLOCATE_ZEROED(sizeof(TWProtocolSledDevice)));
    if (sledDevice != nullptr) sledDevice->userData = owner;
    return sledDevice;
}

// Frees the device structure alone. The descriptor map is released when the link goes down, so the
// link has to be set down before this call for open files to be closed. A null device is accepted,
// as free does nothing with it.
void TWProtocol_sled_destroy(TWProtocolSledDevice* sledDevice) noexcept { std::free(sledDevice); }

// This callback is kept in the parser state and not beside the others, since the packet writers
// get only that state. It is still one of the required callbacks.
void TWProtocol_sled_parser_setOutgoingBufferCallback(TWProtocolSledDevice* sledDevice,
                                                      TWProtocolOutgoingBufferCallback callback) noexcept {
    if (!TWP_CHECK(sledDevice != NULL)) return;
    TWP_LOGF(2, "SLED: Setting outgoingBufferCallback to %p", reinterpret_cast<void*>(callback));
    TWProtocolParserSetOutgoingBufferCallback(callback, &sledDevice->aggregateParserState);
}

// Like the setters below, it reports a null callback but stores it all the same. For a required
// callback the effect shows later: link changes, parsing and sending then return -1. The retriever
// gives up ownership of the array and its string values.
void TWProtocol_sled_setSledInformationRetrieverCallback(
    TWProtocolSledDevice* sledDevice, TWProtocolSledInformationRetrieverCallback sledInformationRetrieverCallback) noexcept {
    if (!TWP_CHECK(sledDevice != NULL)) return;
    TWP_CHECK(sledInformationRetrieverCallback != NULL);
    sledDevice->storedSledInformationRetrieverCallback = sledInformationRetrieverCallback;
}

// Asked anew for each sledInformation packet and each upgradeFirmware request, so a change of mode
// is seen without telling the device about it.
void TWProtocol_sled_setCurrentOperatingModeRetrieverCallback(
    TWProtocolSledDevice* sledDevice, TWProtocolSledCurrentOperatingModeRetrieverCallback operatingModeRetrieverCallback) noexcept {
    if (!TWP_CHECK(sledDevice != NULL)) return;
    TWP_CHECK(operatingModeRetrieverCallback != NULL);
    sledDevice->storedCurrentOperatingModeRetrieverCallback = operatingModeRetrieverCallback;
}

// The opener returns a positive descriptor on success. The descriptor must not be one that is
// still open, since the map uses it as a key.
void TWProtocol_sled_setFileOpenerCallback(TWProtocolSledDevice* sledDevice,
                                           TWProtocolSledFileOpenerCallback fileOpenerCallback) noexcept {
    if (!TWP_CHECK(sledDevice != NULL)) return;
    TWP_CHECK(fileOpenerCallback != NULL);
    sledDevice->storedFileOpenerCallback = fileOpenerCallback;
}

// Called for closeFile, after a read that ends or fails, after a write stream ends or fails, and
// for entries still in the map when the link goes down.
void TWProtocol_sled_setFileCloserCallback(TWProtocolSledDevice* sledDevice,
                                           TWProtocolSledFileCloserCallback fileCloserCallback) noexcept {
    if (!TWP_CHECK(sledDevice != NULL)) return;
    TWP_CHECK(fileCloserCallback != NULL);
    sledDevice->storedFileCloserCallback = fileCloserCallback;
}

// The reader returns the number of bytes put into the buffer, 0 at the end of the file, or a
// negative code, which is sent to the phone as the status of fileClosed.
void TWProtocol_sled_setFileReaderCallback(TWProtocolSledDevice* sledDevice,
                                           TWProtocolSledFileReaderCallback fileReaderCallback) noexcept {
    if (!TWP_CHECK(sledDevice != NULL)) return;
    TWP_CHECK(fileReaderCallback != NULL);
    sledDevice->storedFileReaderCallback = fileReaderCallback;
}

// A negative return from the writer ends the stream and is sent to the phone as its status; any
// other return keeps the file open and is not answered.
void TWProtocol_sled_setFileWriterCallback(TWProtocolSledDevice* sledDevice,
                                           TWProtocolSledFileWriterCallback fileWriterCallback) noexcept {
    if (!TWP_CHECK(sledDevice != NULL)) return;
    TWP_CHECK(fileWriterCallback != NULL);
    sledDevice->storedFileWriterCallback = fileWriterCallback;
}

// Asked before each write that carries data, with the descriptor, so the owner can answer for the
// filesystem that holds that file.
void TWProtocol_sled_setFreeFilesystemSpaceRetrieverCallback(
    TWProtocolSledDevice* sledDevice,
    TWProtocolSledFreeFilesystemSpaceRetrieverCallback freeFilesystemSpaceRetrieverCallback) noexcept {
    if (!TWP_CHECK(sledDevice != NULL)) return;
    TWP_CHECK(freeFilesystemSpaceRetrieverCallback != NULL);
    sledDevice->storedFreeFilesystemSpaceRetrieverCallback = freeFilesystemSpaceRetrieverCallback;
}

// The starter returns 0 when the upgrade has begun. From then on the owner has to send a final
// status, because the upgrade flag blocks further attempts until then.
void TWPRotocol_sled_setFirmwareUpgradeStarterCallback(
    TWProtocolSledDevice* sledDevice, TWProtocolSledFirmwareUpgradeStarterCallback firmwareUpgradeStarterCallback) noexcept {
    if (!TWP_CHECK(sledDevice != NULL)) return;
    TWP_CHECK(firmwareUpgradeStarterCallback != NULL);
    sledDevice->storedFirmwareUpgradeStarterCallback = firmwareUpgradeStarterCallback;
}

// The callback does not reboot by itself: it returns the function that does, so that the answer
// can be sent between the two steps.
void TWProtocol_sled_setRebootFunctionRetrieverCallback(
    TWProtocolSledDevice* sledDevice, TWProtocolSledRebooterFunctionRetrieverCallback rebooterFunctionRetrieverCallback) noexcept {
    if (!TWP_CHECK(sledDevice != NULL)) return;
    TWP_CHECK(rebooterFunctionRetrieverCallback != NULL);
    sledDevice->storedSledRebooterFunctionRetrieverCallback = rebooterFunctionRetrieverCallback;
}

// Optional, unlike the callbacks above: when it is null the device still works, and only setOption
// requests go unanswered.
void TWProtocol_sled_setSetOptionCallback(TWProtocolSledDevice* sledDevice,
                                          TWProtocolSledSetOptionCallback setOptionFunction) noexcept {
    if (!TWP_CHECK(sledDevice != NULL)) return;
    TWP_CHECK(setOptionFunction != NULL);
    sledDevice->storedSetOptionCallback = setOptionFunction;
}

// Passing null is reported but does switch the sniffer off, because the packet handlers test the
// pointer before they call it.
void TWProtocol_sled_debug_setPacketSnifferCallback(TWProtocolSledDevice* sledDevice,
                                                    TWProtocolPacketSnifferCallback packetSnifferCallback) noexcept {
    if (!TWP_CHECK(sledDevice != NULL)) return;
    TWP_CHECK(packetSnifferCallback != NULL);
    sledDevice->aggregateParserState.packetSnifferCallback = packetSnifferCallback;
}

// Brings the link up or down; setting the current state again returns 0 without resetting the
// parser or sending anything. Going up creates the descriptor map and announces the sled, going
// down destroys the map. It returns -1 when a required callback is missing or the map cannot be
// made, and then the old state stays.
int32_t TWProtocol_sled_parser_setCommunicationLinkStatus(TWProtocolSledDevice* sledDevice, int32_t status) noexcept {
    if (!assertAllRequiredSledCallbacksArePresent(sledDevice)) return -1;
    TWProtocolAggregateParserState& aggregate = sledDevice->aggregateParserState;
    // Only the value 1 means up. Any other number, such as 2 or -1, counts as down.
    const int32_t newStatus = status == 1 ? 1 : 0;
    if (newStatus == aggregate.communicationLinkStatus) {
        TWP_LOGF(3, "SLED: Attempt to set communication link status to current value of %s! Doing nothing",
                 newStatus ? "UP" : "DOWN");
        return 0;
    }
    TWP_LOGF(2, "SLED: communication link set to %s", newStatus ? "UP" : "DOWN");
    TWP_LOG(1, "SLED: resetting parser state");
    // The map of the new link is made first, so that a failed allocation changes nothing.
    TWProtocolFileDescriptorMap* newMap = nullptr;
    // A map should not exist while the link is down. If one does, this is reported and that map is
    // kept, since newMap then stays null and the assignment below is skipped.
    if (newStatus == 1 && TWP_CHECK(sledDevice->fileDescriptorInformationMap == NULL)) {
        newMap = TWProtocol_FileDescriptorMap_createNewMap(sledDevice, &twp_sled::cleanUpFileDescriptorInfo);
        if (newMap == nullptr) return -1;
    }
    TWProtocolParserResetState(&aggregate);
    // Written after the reset, so the new status holds whatever the reset does to the parser
    // state, and before sledInformation is sent, so the link already counts as up at that point.
    aggregate.communicationLinkStatus = newStatus;
    if (newStatus == 1) {
        if (newMap != nullptr) sledDevice->fileDescriptorInformationMap = newMap;
        // The result is not used: the link is up even if the information could not be sent, and
        // the caller gets 0.
        twpSledSendSledInformation(__func__, sledDevice);
        return 0;
    }
    TWP_CHECK(sledDevice->fileDescriptorInformationMap != NULL);
    TWProtocolFileDescriptorMap* oldMap = sledDevice->fileDescriptorInformationMap;
    // The field is emptied before the map is destroyed. The cleanup calls the owner's closer, and
    // code reached from there must not find a map that is being taken apart through the device.
    sledDevice->fileDescriptorInformationMap = nullptr;
    TWProtocol_FileDescriptorMap_destroyMap(&oldMap);
    return 0;
}

// Required callbacks are checked here once per buffer, because the handlers below call most of
// them without testing for null. The device goes in as the untyped context that the parser gives
// back to each handler, and the parser's result is returned unchanged.
int32_t TWProtocol_sled_parser_parseIncomingBuffer(TWProtocolSledDevice* sledDevice, const uint8_t* buffer,
                                                   size_t length, TWProtocolPacketProtocolType packetType) noexcept {
    if (!assertAllRequiredSledCallbacksArePresent(sledDevice)) return -1;
    TWP_LOGF(0, "SLED: PARSING INCOMING BUFFER OF LENGTH %zu FOR PROTOCOL %d", length, static_cast<int>(packetType));
    return TWProtocolParserParseIncomingBuffer(sledDevice, buffer, length, packetType, &sledDevice->aggregateParserState,
                                               &TWProtocol_sled_parser_handleParsedConfigPacket,
                                               &TWProtocol_sled_parser_handleParsedFileIOPacket,
                                               &TWProtocol_sled_parser_handleParsedFramePacket,
                                               &TWProtocol_sled_parser_handleProtocolMismatch);
}

// Forces the version for all three packet kinds together. A version of 0 is reported but still
// stored. The setting is not fixed: a protocol mismatch with an acceptable version overwrites it.
void TWProtocol_sled_debug_setPacketProtocolVersion(TWProtocolSledDevice* sledDevice, uint32_t packetProtocolVersion) noexcept {
    if (!TWP_CHECK(sledDevice != NULL)) return;
    TWP_CHECK(packetProtocolVersion > 0);
    TWProtocolAggregateParserState& aggregate = sledDevice->aggregateParserState;
    aggregate.configParserState.protocolVersion = packetProtocolVersion;
    aggregate.fileIOParserState.protocolVersion = packetProtocolVersion;
    aggregate.frameParserState.protocolVersion = packetProtocolVersion;
}

// Sends a thermal and a visual image with their metadata as one frame. The images and metadata go
// to the frame writer as they are, and its result is returned; the only checks here are the
// callbacks and the link.
int32_t TWProtocol_sled_enqueueImageFrame(TWProtocolSledDevice* sledDevice, const uint8_t* thermalImage,
                                          uint64_t thermalImageLength, const uint8_t* visualImage, uint64_t visualImageLength,
                                          TWProtocolMixedTypeKeyValuePair* const* metadataKeyValuePairs) noexcept {
    if (!assertAllRequiredSledCallbacksArePresent(sledDevice)) return -1;
    if (!twpSledLinkIsUp(sledDevice)) {
        TWP_LOG(3, "SLED: Attempted to enqueue image frame when communication link was down!");
        return -1;
    }
    return TWProtocol_framePacketParser_writeFrameToOutputBuffer(sledDevice->userData, thermalImage, thermalImageLength,
                                                                 visualImage, visualImageLength, metadataKeyValuePairs,
                                                                 &sledDevice->aggregateParserState);
}

// Lets the owner report on the upgrade that the phone started. It returns -1 without sending when
// the link is down, the type is out of range or no upgrade is running, so a second final status is
// refused.
int32_t TWProtocol_sled_sendFirmwareUpgradeStatusUpdate(TWProtocolSledDevice* sledDevice, const char* message,
                                                        TWProtocolFirmwareUpgradeStatusUpdateType type) noexcept {
    if (!assertAllRequiredSledCallbacksArePresent(sledDevice) || !TWP_CHECK(message != NULL)) return -1;
    TWProtocolAggregateParserState& aggregate = sledDevice->aggregateParserState;
    if (!twpSledLinkIsUp(sledDevice)) {
        TWP_LOG(3, "SLED: Attempted to send a firmware upgrade status update when communication link was down!");
        return -1;
    }
    // INFO is the highest valid type. The test comes before the flag is touched, so that an
    // unknown type cannot end the upgrade.
    if (type > TWPROTOCOL_FIRMWARE_UPGRADE_STATUS_INFO) {
        TWP_LOGF(3, "SLED: Attempted to send a firmware upgrade status update with invalid type %u! Doing nothing",
                 static_cast<unsigned>(type));
        return -1;
    }
    if (!aggregate.firmwareUpgradeInProgress) {
        TWP_LOG(3, "SLED: Attempted to send a firmware upgrade status update when there is no firmware upgrade in progress!");
        return -1;
    }
    // INFO leaves the upgrade running; every other valid type ends it. The flag is cleared before
    // sending, so the upgrade counts as over even if the packet cannot be written, and the phone
    // can start a new one.
    if (type != TWPROTOCOL_FIRMWARE_UPGRADE_STATUS_INFO) aggregate.firmwareUpgradeInProgress = 0;
    return twpSledSendUpgradeStatus(__func__, sledDevice, message, type);
}

int32_t TWProtocol_sled_sendBatteryVoltageUpdate(TWProtocolSledDevice* sledDevice, float voltage, int32_t percentage) noexcept {
    if (!assertAllRequiredSledCallbacksArePresent(sledDevice)) return -1;
    if (!twpSledLinkIsUp(sledDevice)) {
        TWP_LOG(3, "SLED: Attempted to send a battery voltage update when communication link was down!");
        return -1;
    }
    // A negative voltage is turned down without a log entry. The percentage is sent as given.
    if (voltage < 0) return -1;
    TWP_LOGF(1, "SLED: sending battery voltage update packet with VOLTAGE=\"%f\"", static_cast<double>(voltage));
    TWProtocolMixedTypeKeyValuePair voltagePair = TWProtocol_GetMixedTypeKeyValuePairWithNumberValue("voltage", voltage);
    TWProtocolMixedTypeKeyValuePair percentagePair = TWProtocol_GetMixedTypeKeyValuePairWithNumberValue("percentage", percentage);
    TWProtocolMixedTypeKeyValuePair* const list[] = {&voltagePair, &percentagePair, nullptr};
    return twpSledSendConfigPacket(sledDevice, "batteryVoltageUpdate", list);
}

int32_t TWProtocol_sled_sendBatteryChargingStateUpdate(TWProtocolSledDevice* sledDevice,
                                                       TWProtocolBatteryChargingState chargingState) noexcept {
    if (!assertAllRequiredSledCallbacksArePresent(sledDevice)) return -1;
    if (!twpSledLinkIsUp(sledDevice)) {
        TWP_LOG(3, "SLED: Attempted to send a battery charging state update when communication link was down!");
        return -1;
    }
    // CHARGING_SMART_PHONE_ONLY is the highest valid state; anything above it is refused before
    // its name is looked up.
    if (chargingState > TWPROTOCOL_BATTERY_STATE_CHARGING_SMART_PHONE_ONLY) {
        TWP_LOG(3, "SLED: Attempted to send an invalid battery charging state! Doing nothing");
        return -1;
    }
    const char* stateName = TWProtocolGetBatteryChargingStateString(chargingState);
    TWP_LOGF(1, "SLED: sending battery charging state update packet with charging state=\"%s\"", stateName);
    TWProtocolMixedTypeKeyValuePair state = TWProtocol_GetMixedTypeKeyValuePairWithStringValue("chargingState", stateName);
    TWProtocolMixedTypeKeyValuePair* const list[] = {&state, nullptr};
    return twpSledSendConfigPacket(sledDevice, "batteryChargingStateUpdate", list);
}

int32_t TWProtocol_sled_sendBatteryChargingCurrentUpdate(TWProtocolSledDevice* sledDevice, int32_t chargingCurrent) noexcept {
    if (!assertAllRequiredSledCallbacksArePresent(sledDevice)) return -1;
    if (!twpSledLinkIsUp(sledDevice)) {
        TWP_LOG(3, "SLED: Attempted to send a charging current update when communication link was down!");
        return -1;
    }
    // Zero is a valid current and is sent; only negative values are refused.
    if (chargingCurrent < 0) {
        TWP_LOG(3, "SLED: Attempted to send an invalid battery charging current! Doing nothing");
        return -1;
    }
    TWP_LOGF(1, "SLED: sending battery charging current update packet with charging current=\"%d\"", chargingCurrent);
    TWProtocolMixedTypeKeyValuePair current = TWProtocol_GetMixedTypeKeyValuePairWithNumberValue("chargingCurrent", chargingCurrent);
    TWProtocolMixedTypeKeyValuePair* const list[] = {&current, nullptr};
    return twpSledSendConfigPacket(sledDevice, "batteryChargingCurrentUpdate", list);
}

// Finds the request by its number of data pairs and then by type name. Each attempt builds the
// keys it needs, and the first match is handled and ends the call. A type with the wrong number of
// pairs, such as openFile with three, is never compared and ends at the log line at the bottom.
void TWProtocol_sled_parser_handleParsedConfigPacket(void* device, const TWProtocolParsedConfigPacket* parsedConfigPacket) noexcept {
    TWProtocolSledDevice* sledDevice = twpSledOf(device);
    if (!TWP_CHECK(sledDevice != NULL) || !TWP_CHECK(parsedConfigPacket != NULL) ||
        !TWP_CHECK(parsedConfigPacket->packetTypeString != NULL)) {
        return;
    }
    // Called before the packet is handled, so the sniffer also sees packets that no handler takes.
    if (sledDevice->aggregateParserState.packetSnifferCallback != nullptr) {
        sledDevice->aggregateParserState.packetSnifferCallback(nullptr, parsedConfigPacket,
                                                               TWPROTOCOL_PACKET_PROTOCOL_TYPE_CONFIG, 0);
    }
    const size_t numberOfPairs = parsedConfigPacket->dataListLength;
    if (numberOfPairs == 2) {
        TWProtocolMixedTypeKeyValuePair path = twp_detail::requiredKey("path", TWPROTOCOL_MIXED_VALUE_TYPE_STRING);
        TWProtocolMixedTypeKeyValuePair mode = twp_detail::requiredKey("mode", TWPROTOCOL_MIXED_VALUE_TYPE_STRING);
        TWProtocolMixedTypeKeyValuePair* const openKeys[] = {&path, &mode, nullptr};
        if (twpSledPacketMatches(__func__, parsedConfigPacket, "openFile", openKeys)) {
            twpSledHandleOpenFile(__func__,
                                  sledDevice, path.valueContainer.value.asString, mode.valueContainer.value.asString);
            return;
        }
        // The value's type is that of the second data pair.
        const TWProtocolMixedValueType valueType = parsedConfigPacket->dataList[1].valueContainer.valueType;
        // The value of an option may have any type but object, so the required type is taken from
        // the packet itself. For the pairs option="x" and value=5, in that order, the type
        // required for "value" becomes number. An object ends as an unknown packet.
        if (valueType != TWPROTOCOL_MIXED_VALUE_TYPE_OBJECT) {
            TWProtocolMixedTypeKeyValuePair option = twp_detail::requiredKey("option", TWPROTOCOL_MIXED_VALUE_TYPE_STRING);
            TWProtocolMixedTypeKeyValuePair value = twp_detail::requiredKey("value", valueType);
            TWProtocolMixedTypeKeyValuePair* const optionKeys[] = {&option, &value, nullptr};
            if (twpSledPacketMatches(__func__, parsedConfigPacket, "setOption", optionKeys)) {
                twpSledHandleSetOption(__func__, sledDevice, option.valueContainer.value.asString, &value.valueContainer);
                return;
            }
        }
    } else if (numberOfPairs == 1) {
        TWProtocolMixedTypeKeyValuePair stream = twp_detail::requiredKey("streamIdentifier", TWPROTOCOL_MIXED_VALUE_TYPE_NUMBER);
        // Shared by closeFile and readFile, which both carry nothing but the stream identifier.
        TWProtocolMixedTypeKeyValuePair* const streamKeys[] = {&stream, nullptr};
        if (twpSledPacketMatches(__func__, parsedConfigPacket, "closeFile", streamKeys)) {
            // Numbers arrive as a general numeric type and are cut to 32 bits to serve as a
            // descriptor. The phone gets no answer to closeFile, whether or not the descriptor was
            // open.
            twpSledCloseDescriptor(__func__, sledDevice, twp_detail::truncateToInt32(stream.valueContainer.value.asNumber));
            return;
        }
        if (twpSledPacketMatches(__func__, parsedConfigPacket, "readFile", streamKeys)) {
            twpSledHandleReadFile(__func__, sledDevice, twp_detail::truncateToInt32(stream.valueContainer.value.asNumber));
            return;
        }
        TWProtocolMixedTypeKeyValuePair path = twp_detail::requiredKey("path", TWPROTOCOL_MIXED_VALUE_TYPE_STRING);
        TWProtocolMixedTypeKeyValuePair* const upgradeKeys[] = {&path, nullptr};
        if (twpSledPacketMatches(__func__, parsedConfigPacket, "upgradeFirmware", upgradeKeys)) {
            twpSledHandleUpgradeFirmware(__func__, sledDevice, path.valueContainer.value.asString);
            return;
        }
        TWProtocolMixedTypeKeyValuePair bootMode = twp_detail::requiredKey("bootMode", TWPROTOCOL_MIXED_VALUE_TYPE_STRING);
        TWProtocolMixedTypeKeyValuePair* const rebootKeys[] = {&bootMode, nullptr};
        if (twpSledPacketMatches(__func__, parsedConfigPacket, "reboot", rebootKeys)) {
            twpSledHandleReboot(sledDevice, bootMode.valueContainer.value.asString);
            return;
        }
    }
    // Also reached when the type is known but its keys did not match; in that case the missing
    // keys have been logged just before.
    TWP_LOGF(4, "packet handler not found for packet type \"%s\"", parsedConfigPacket->packetTypeString);
}

// Takes data the phone writes to an open file. A successful write returns early and is not
// answered; every other way through ends the stream, closing the file if it was open and sending
// fileClosed. An empty packet is how the phone ends a stream, and gives status 0 if its checksum
// is 0 too.
void TWProtocol_sled_parser_handleParsedFileIOPacket(void* device, const TWProtocolParsedFileIOPacket* parsedFileIOPacket) noexcept {
    TWProtocolSledDevice* sledDevice = twpSledOf(device);
    if (!TWP_CHECK(sledDevice != NULL) || !TWP_CHECK(parsedFileIOPacket != NULL)) return;
    if (sledDevice->aggregateParserState.packetSnifferCallback != nullptr) {
        sledDevice->aggregateParserState.packetSnifferCallback(nullptr, parsedFileIOPacket,
                                                               TWPROTOCOL_PACKET_PROTOCOL_TYPE_FILEIO, 0);
    }
    const auto descriptor = static_cast<int32_t>(parsedFileIOPacket->descriptor);
    int32_t status = 0;
    if (!TWProtocol_FileDescriptorMap_descriptorExists(descriptor, sledDevice->fileDescriptorInformationMap)) {
        TWP_LOGF(2, "File IO packet for %d received but no file descriptor open!", descriptor);
        // The close below then finds nothing in the map and leaves the owner's files alone, but
        // the phone still gets its fileClosed with -2.
        status = -2;
    } else if (parsedFileIOPacket->payloadLength == 0) {
        TWP_LOGF(2, "SLED: Received zero-length file write packet for fd=%d", descriptor);
        status = TWP_CHECK(parsedFileIOPacket->payloadLength == 0 && parsedFileIOPacket->payloadChecksum == 0) ? 0 : -5;
    } else {
        // The checksum covers the payload only and is compared before the owner sees any data, so
        // a damaged packet is not written. It costs the whole stream: the file is closed with -5.
        const uint32_t calculated = zcrc32(0, parsedFileIOPacket->payload, parsedFileIOPacket->payloadLength);
        bool checksumMatches = calculated == parsedFileIOPacket->payloadChecksum;
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
        // In fuzzing builds the comparison is overruled, so that random input gets past the
        // checksum and reaches the write path.
        checksumMatches = true;
#endif
        if (!checksumMatches) {
            TWP_LOGF(3, "File IO packet for %d failed zcrc32 check. Packet gave %lu, calculated %lu", descriptor,
                     static_cast<unsigned long>(parsedFileIOPacket->payloadChecksum), static_cast<unsigned long>(calculated));
            status = -5;
        } else {
            TWP_LOGF(1, "File IO packet for %d passed zcrc32 check", descriptor);
            const uint64_t freeSpace = sledDevice->storedFreeFilesystemSpaceRetrieverCallback(sledDevice->userData, descriptor);
            // A payload exactly as large as the free space is still written; one byte more gives
            // -28, and the writer is not called.
            if (freeSpace < parsedFileIOPacket->payloadLength) {
                status = -28;
            } else {
                const int32_t written = sledDevice->storedFileWriterCallback(
                    sledDevice->userData, descriptor, parsedFileIOPacket->payload, parsedFileIOPacket->payloadLength);
                // A result of 0 or more keeps the file open for the next packet, and silence tells
                // the phone that all is well.
                if (written >= 0) return;
                status = written;
            }
        }
    }
    // The file is closed before the phone hears of it, so the path is free again if the phone
    // opens it anew on receiving fileClosed.
    twpSledCloseDescriptor(__func__, sledDevice, descriptor);
    sendFileClosedPacket(sledDevice, descriptor, status);
}

// Frames travel from the sled to the phone, so one arriving here has no use. It is shown to the
// sniffer and logged, and the stream of packets goes on.
void TWProtocol_sled_parser_handleParsedFramePacket(void* device, const TWProtocolParsedFramePacket* parsedFramePacket) noexcept {
    TWProtocolSledDevice* sledDevice = twpSledOf(device);
    if (!TWP_CHECK(sledDevice != NULL)) return;
    if (sledDevice->aggregateParserState.packetSnifferCallback != nullptr) {
        sledDevice->aggregateParserState.packetSnifferCallback(nullptr, parsedFramePacket,
                                                               TWPROTOCOL_PACKET_PROTOCOL_TYPE_FRAME, 0);
    }
    TWP_LOG(4, "Received a frame packet from the phone!?!");
}

// Called by the parser when a packet has another protocol version. The sled steps down to a
// version it knows, for config, file IO and frame packets alike, so that the three never differ. A
// version above TWPROTOCOL_PROTOCOL_VERSION is only reported and the current one stays.
void TWProtocol_sled_parser_handleProtocolMismatch(void* device, uint32_t receivedProtocolNumber,
                                                   TWProtocolAggregateParserState*) noexcept {
    TWProtocolSledDevice* sledDevice = twpSledOf(device);
    if (!TWP_CHECK(sledDevice != NULL)) return;
    if (TWP_CHECK(receivedProtocolNumber <= TWPROTOCOL_PROTOCOL_VERSION)) {
        TWProtocolAggregateParserState& aggregate = sledDevice->aggregateParserState;
        aggregate.configParserState.protocolVersion = receivedProtocolNumber;
        aggregate.fileIOParserState.protocolVersion = receivedProtocolNumber;
        aggregate.frameParserState.protocolVersion = receivedProtocolNumber;
    }
    // Sent in both cases, so the phone gets a packet from the sled even when its version was not
    // taken over.
    twpSledSendSledInformation(__func__, sledDevice);
}

#undef TWP_SOURCE_FILE
