#pragma once
// The sled side of the accessory protocol, as the accessory camera (here the simulated one)
// runs it: feeds the phone's bytes to the parsers, answers the phone's requests through
// callbacks into the camera (information, operating mode, files, options, firmware upgrade,
// reboot), sends frames and status reports, and sends its information whenever the link
// comes up.
//
// The device belongs to one owner thread, which calls every function; every callback runs on
// that thread inside the parse, link or send call that caused it, takes the owner pointer
// first and must not throw. Every callback but the set option one is required, together with
// the outgoing-buffer callback: without them parsing, link changes and sends are refused with
// -1 after the report. A setter given a null callback reports it and stores it: the callback is
// then missing.

#include <cstddef>
#include <cstdint>

#include "modules/kestrodevicewrapper/source/twp/TWProtocol/TWProtocolConfigPacketParser.h"
#include "modules/kestrodevicewrapper/source/twp/TWProtocol/TWProtocolFileDescriptorMap.h"
#include "modules/kestrodevicewrapper/source/twp/TWProtocol/TWProtocolFileIOPacketParser.h"
#include "modules/kestrodevicewrapper/source/twp/TWProtocol/TWProtocolFramePacketParser.h"

// The most a readFile request answers with.
constexpr uint32_t TWPROTOCOL_SLED_READ_CHUNK_LENGTH = 131072;

// Stores a newly allocated pair array (malloc) and returns the number of pairs. The library
// frees the array and every string or object value in it, not the keys.
typedef int32_t (*TWProtocolSledInformationRetrieverCallback)(void* owner, TWProtocolMixedTypeKeyValuePair** pairs);
typedef TWProtocolSledOperatingMode (*TWProtocolSledCurrentOperatingModeRetrieverCallback)(void* owner);
// A descriptor above 0, or a status of 0 or below.
typedef int32_t (*TWProtocolSledFileOpenerCallback)(void* owner, const char* path, TWProtocolFileOpenMode mode);
typedef void (*TWProtocolSledFileCloserCallback)(void* owner, int32_t descriptor);
// Bytes read (at most the buffer size), 0 at the end of the file, below 0 on error.
typedef int32_t (*TWProtocolSledFileReaderCallback)(void* owner, int32_t descriptor, uint8_t* buffer, uint64_t bufferSize);
// 0 or more on success, below 0 on error.
typedef int32_t (*TWProtocolSledFileWriterCallback)(void* owner, int32_t descriptor, const uint8_t* data, uint64_t length);
typedef uint64_t (*TWProtocolSledFreeFilesystemSpaceRetrieverCallback)(void* owner, int32_t descriptor);
// 0 when the upgrade has started.
typedef int32_t (*TWProtocolSledFirmwareUpgradeStarterCallback)(void* owner, const char* path);
typedef void (*TWProtocolSledRebootFunction)(void* owner);
// A function that reboots into the mode, or null to refuse.
typedef TWProtocolSledRebootFunction (*TWProtocolSledRebooterFunctionRetrieverCallback)(void* owner,
                                                                                      TWProtocolSledOperatingMode mode);
// The value the option now has. A string or object value in it is allocated (malloc) by the
// callback and freed by the library.
typedef TWProtocolMixedTypeValueContainer (*TWProtocolSledSetOptionCallback)(void* owner, const char* optionName,
                                                                            const TWProtocolMixedTypeValueContainer* value);

struct TWProtocolSledDevice {
    TWProtocolAggregateParserState aggregateParserState;
    void* userData;
    TWProtocolFileDescriptorMap* fileDescriptorInformationMap;  // present only while the link is up
    TWProtocolSledInformationRetrieverCallback storedSledInformationRetrieverCallback;
    TWProtocolSledCurrentOperatingModeRetrieverCallback storedCurrentOperatingModeRetrieverCallback;
    TWProtocolSledFileOpenerCallback storedFileOpenerCallback;
    TWProtocolSledFileCloserCallback storedFileCloserCallback;
    TWProtocolSledFileReaderCallback storedFileReaderCallback;
    TWProtocolSledFileWriterCallback storedFileWriterCallback;
    TWProtocolSledFreeFilesystemSpaceRetrieverCallback storedFreeFilesystemSpaceRetrieverCallback;
    TWProtocolSledFirmwareUpgradeStarterCallback storedFirmwareUpgradeStarterCallback;
    TWProtocolSledRebooterFunctionRetrieverCallback storedSledRebooterFunctionRetrieverCallback;
    TWProtocolSledSetOptionCallback storedSetOptionCallback;
};

// A zeroed device (link down) holding the owner pointer; null when memory is short.
TWProtocolSledDevice* TWProtocol_sled_create(void* owner) noexcept;
// Frees the record only.
void TWProtocol_sled_destroy(TWProtocolSledDevice* sledDevice) noexcept;

void TWProtocol_sled_parser_setOutgoingBufferCallback(TWProtocolSledDevice* sledDevice,
                                                      TWProtocolOutgoingBufferCallback callback) noexcept;
void TWProtocol_sled_setSledInformationRetrieverCallback(
    TWProtocolSledDevice* sledDevice, TWProtocolSledInformationRetrieverCallback sledInformationRetrieverCallback) noexcept;
void TWProtocol_sled_setCurrentOperatingModeRetrieverCallback(
    TWProtocolSledDevice* sledDevice, TWProtocolSledCurrentOperatingModeRetrieverCallback operatingModeRetrieverCallback) noexcept;
void TWProtocol_sled_setFileOpenerCallback(TWProtocolSledDevice* sledDevice,
                                           TWProtocolSledFileOpenerCallback fileOpenerCallback) noexcept;
void TWProtocol_sled_setFileCloserCallback(TWProtocolSledDevice* sledDevice,
                                           TWProtocolSledFileCloserCallback fileCloserCallback) noexcept;
void TWProtocol_sled_setFileReaderCallback(TWProtocolSledDevice* sledDevice,
                                           TWProtocolSledFileReaderCallback fileReaderCallback) noexcept;
void TWProtocol_sled_setFileWriterCallback(TWProtocolSledDevice* sledDevice,
                                           TWProtocolSledFileWriterCallback fileWriterCallback) noexcept;
void TWProtocol_sled_setFreeFilesystemSpaceRetrieverCallback(
    TWProtocolSledDevice* sledDevice,
    TWProtocolSledFreeFilesystemSpaceRetrieverCallback freeFilesystemSpaceRetrieverCallback) noexcept;
// The setter's name keeps its historical spelling.
void TWPRotocol_sled_setFirmwareUpgradeStarterCallback(
    TWProtocolSledDevice* sledDevice, TWProtocolSledFirmwareUpgradeStarterCallback firmwareUpgradeStarterCallback) noexcept;
void TWProtocol_sled_setRebootFunctionRetrieverCallback(
    TWProtocolSledDevice* sledDevice, TWProtocolSledRebooterFunctionRetrieverCallback rebooterFunctionRetrieverCallback) noexcept;
void TWProtocol_sled_setSetOptionCallback(TWProtocolSledDevice* sledDevice,
                                          TWProtocolSledSetOptionCallback setOptionFunction) noexcept;
void TWProtocol_sled_debug_setPacketSnifferCallback(TWProtocolSledDevice* sledDevice,
                                                    TWProtocolPacketSnifferCallback packetSnifferCallback) noexcept;

// 1 up, any other value down. Going up sends the sled information (the retriever's string pairs
// and "operatingMode"), even when it has no pairs or the mode is INVALID, after the report.
// Returns 0, or -1 when refused.
int32_t TWProtocol_sled_parser_setCommunicationLinkStatus(TWProtocolSledDevice* sledDevice, int32_t status) noexcept;

// Feeds bytes of one channel (0 configuration, 1 file input/output, 2 frame). Returns the bytes
// consumed, 0 for an empty buffer, or -1.
int32_t TWProtocol_sled_parser_parseIncomingBuffer(TWProtocolSledDevice* sledDevice, const uint8_t* buffer,
                                                   size_t length, TWProtocolPacketProtocolType packetType) noexcept;

// Lets a test sled speak another version (above 0) on all three channels.
void TWProtocol_sled_debug_setPacketProtocolVersion(TWProtocolSledDevice* sledDevice,
                                                    uint32_t packetProtocolVersion) noexcept;

// Senders: the writer's result, or -1 when refused (link down, invalid values).
int32_t TWProtocol_sled_enqueueImageFrame(TWProtocolSledDevice* sledDevice, const uint8_t* thermalImage,
                                          uint64_t thermalImageLength, const uint8_t* visualImage, uint64_t visualImageLength,
                                          TWProtocolMixedTypeKeyValuePair* const* metadataKeyValuePairs) noexcept;
// Type success or failure ends the upgrade, info keeps it; any other type is refused.
int32_t TWProtocol_sled_sendFirmwareUpgradeStatusUpdate(TWProtocolSledDevice* sledDevice, const char* message,
                                                        TWProtocolFirmwareUpgradeStatusUpdateType type) noexcept;
int32_t TWProtocol_sled_sendBatteryVoltageUpdate(TWProtocolSledDevice* sledDevice, float voltage, int32_t percentage) noexcept;
int32_t TWProtocol_sled_sendBatteryChargingStateUpdate(TWProtocolSledDevice* sledDevice,
                                                       TWProtocolBatteryChargingState chargingState) noexcept;
int32_t TWProtocol_sled_sendBatteryChargingCurrentUpdate(TWProtocolSledDevice* sledDevice, int32_t chargingCurrent) noexcept;

// The sled's handlers, as the parsers call them.
void TWProtocol_sled_parser_handleParsedConfigPacket(void* device, const TWProtocolParsedConfigPacket* parsedConfigPacket) noexcept;
void TWProtocol_sled_parser_handleParsedFileIOPacket(void* device, const TWProtocolParsedFileIOPacket* parsedFileIOPacket) noexcept;
void TWProtocol_sled_parser_handleParsedFramePacket(void* device, const TWProtocolParsedFramePacket* parsedFramePacket) noexcept;
// Adopts a version of 1 or less on all three channels, then sends the sled information again.
void TWProtocol_sled_parser_handleProtocolMismatch(void* device, uint32_t receivedProtocolNumber,
                                                   TWProtocolAggregateParserState* aggregateParserState) noexcept;
