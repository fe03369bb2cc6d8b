#pragma once
// The phone side of the accessory protocol: feeds each channel's bytes to the parsers, turns
// complete packets into callbacks to the owner, sends the phone's requests (options, files,
// firmware upgrade, reboot) and keeps the bookkeeping of open files, a pending upgrade and a
// pending reboot. Taking the link down completes every pending open, open file, upgrade and
// reboot with a failure callback.
//
// The device belongs to one owner thread, which calls every function; every callback runs on
// that thread inside the parse or link call that caused it, takes the owner pointer first and
// must not throw. Pointers handed to a callback are valid only during the call. A callback may
// call the request functions.
//
// Results: 0 or a count for success; -1 or a negative status for refusals. The frame,
// sled information, battery voltage and charging state callbacks are required: parsing, link
// changes and requests report each one that is missing and go on; a frame, sled information or
// battery packet whose callback is missing is then dropped (sled information still counts as
// received). A setter given a null callback reports it and stores it: the callback is then missing.

#include <cstddef>
#include <cstdint>

#include "modules/kestrodevicewrapper/source/twp/TWProtocol/TWProtocolConfigPacketParser.h"
#include "modules/kestrodevicewrapper/source/twp/TWProtocol/TWProtocolFileDescriptorMap.h"
#include "modules/kestrodevicewrapper/source/twp/TWProtocol/TWProtocolFileIOPacketParser.h"
#include "modules/kestrodevicewrapper/source/twp/TWProtocol/TWProtocolFramePacketParser.h"

typedef void (*TWProtocolPhoneFrameReceivedCallback)(void* owner, const uint8_t* thermalImage, uint64_t thermalImageLength,
                                                     const uint8_t* visualImage, uint64_t visualImageLength,
                                                     const TWProtocolMixedTypeKeyValuePair* metadataKeyValuePairs,
                                                     uint64_t numberOfMetadataKeyValuePairs);
typedef void (*TWProtocolPhoneSledInformationHandlerCallback)(void* owner, TWProtocolSledOperatingMode operatingMode,
                                                              const TWProtocolMixedTypeKeyValuePair* pairs,
                                                              size_t numberOfPairs);
typedef void (*TWProtocolPhoneBatteryVoltageUpdateHandlerCallback)(void* owner, float voltage, int32_t percentage);
typedef void (*TWProtocolPhoneBatteryChargingStateUpdateHandlerCallback)(void* owner,
                                                                         TWProtocolBatteryChargingState chargingState);
typedef void (*TWProtocolPhoneBatteryChargingCurrentUpdateHandlerCallback)(void* owner, int32_t chargingCurrent);
// The descriptor (above 0) or a status of 0 or below, with the path, mode and context of the request.
typedef void (*TWProtocolPhoneOpenFileStatusHandlerCallback)(void* owner, int32_t descriptorOrStatus, const char* path,
                                                             TWProtocolFileOpenMode mode, void* context);
// File data (a length above 0 with the bytes), the end of a file (0), or a status below 0 (null data).
typedef void (*TWProtocolPhoneFileRequestHandlerCallback)(void* owner, int32_t lengthOrStatus, int32_t descriptor,
                                                          const uint8_t* data, void* context);
typedef void (*TWProtocolPhoneFirmwareUpgradeStatusHandlerCallback)(void* owner, const char* message,
                                                                    TWProtocolFirmwareUpgradeStatusUpdateType type,
                                                                    void* context);
typedef void (*TWProtocolPhoneRebootRequestStatusHandlerCallback)(void* owner, TWProtocolSledOperatingMode requestedMode,
                                                                  TWProtocolSledOperatingMode resultingMode, void* context);
typedef void (*TWProtocolPhoneOptionStatusCallback)(void* owner, const char* optionName,
                                                    const TWProtocolMixedTypeValueContainer* value);

struct TWProtocolPhoneDevice {
    TWProtocolAggregateParserState aggregateParserState;
    void* userData;
    TWProtocolPhoneFrameReceivedCallback storedFrameReceiverCallback;
    TWProtocolPhoneSledInformationHandlerCallback storedSledInformationHandlerCallback;
    TWProtocolPhoneBatteryVoltageUpdateHandlerCallback storedBatteryVoltageUpdateHandlerCallback;
    TWProtocolPhoneBatteryChargingStateUpdateHandlerCallback storedBatteryChargingStateUpdateHandlerCallback;
    TWProtocolPhoneBatteryChargingCurrentUpdateHandlerCallback storedBatteryChargingCurrentUpdateHandlerCallback;
    TWProtocolPhoneFirmwareUpgradeStatusHandlerCallback storedFirmwareUpgradeStatusHandlerCallback;
    TWProtocolPhoneRebootRequestStatusHandlerCallback storedRebootRequestStatusHandlerCallback;
    TWProtocolPhoneOpenFileStatusHandlerCallback storedOpenFileStatusHandlerCallback;
    TWProtocolPhoneFileRequestHandlerCallback storedFileRequestHandlerCallback;
    TWProtocolPhoneOptionStatusCallback storedOptionStatusCallback;
    void* firmwareUpgradeContext;
    TWProtocolFileDescriptorMap* fileDescriptorInformationMap;  // present only while the link is up
    TWProtocolSledOperatingMode requestedRebootMode;
    void* rebootContext;
};

// A zeroed device (link down, nothing set) holding the owner pointer; null when memory is short.
TWProtocolPhoneDevice* TWProtocol_phone_create(void* owner) noexcept;
// Frees the record only; take the link down first to end pending work.
void TWProtocol_phone_destroy(TWProtocolPhoneDevice* phoneDevice) noexcept;

void TWProtocol_phone_parser_setOutgoingBufferCallback(TWProtocolPhoneDevice* phoneDevice,
                                                       TWProtocolOutgoingBufferCallback callback) noexcept;
void TWProtocol_phone_setFrameReceivedCallback(TWProtocolPhoneDevice* phoneDevice,
                                               TWProtocolPhoneFrameReceivedCallback frameReceivedCallback) noexcept;
void TWProtocol_phone_setSledInformationHandlerCallback(
    TWProtocolPhoneDevice* phoneDevice, TWProtocolPhoneSledInformationHandlerCallback sledInformationHandlerCallback) noexcept;
void TWProtocol_phone_setBatteryVoltageUpdateHandlerCallback(
    TWProtocolPhoneDevice* phoneDevice,
    TWProtocolPhoneBatteryVoltageUpdateHandlerCallback batteryVoltageUpdateHandlerCallback) noexcept;
void TWProtocol_phone_setBatteryChargingStateUpdateHandlerCallback(
    TWProtocolPhoneDevice* phoneDevice,
    TWProtocolPhoneBatteryChargingStateUpdateHandlerCallback batteryChargingStateUpdateHandlerCallback) noexcept;
void TWProtocol_phone_setBatteryChargingCurrentUpdateHandlerCallback(
    TWProtocolPhoneDevice* phoneDevice,
    TWProtocolPhoneBatteryChargingCurrentUpdateHandlerCallback batteryChargingCurrentUpdateHandlerCallback) noexcept;
void TWProtocol_phone_setOptionStatusHandlerCallback(TWProtocolPhoneDevice* phoneDevice,
                                                     TWProtocolPhoneOptionStatusCallback optionStatusCallback) noexcept;
void TWProtocol_phone_setFileOpenResponseCallback(TWProtocolPhoneDevice* phoneDevice,
                                                  TWProtocolPhoneOpenFileStatusHandlerCallback fileOpenCallback) noexcept;
void TWProtocol_phone_setFileRequestResponseCallback(
    TWProtocolPhoneDevice* phoneDevice, TWProtocolPhoneFileRequestHandlerCallback fileRequestResponseCallback) noexcept;
void TWProtocol_phone_debug_setPacketSnifferCallback(TWProtocolPhoneDevice* phoneDevice,
                                                     TWProtocolPacketSnifferCallback packetSnifferCallback) noexcept;

// 1 up, 0 down. Returns 0, or -1 when refused (a broken precondition).
int32_t TWProtocol_phone_parser_setCommunicationLinkStatus(TWProtocolPhoneDevice* phoneDevice, int32_t status) noexcept;

// Feeds bytes of one channel (0 configuration, 1 file input/output, 2 frame). Returns the bytes
// consumed, 0 for an empty buffer, or -1.
int32_t TWProtocol_phone_parser_parseIncomingBuffer(TWProtocolPhoneDevice* phoneDevice, const uint8_t* buffer,
                                                    size_t length, TWProtocolPacketProtocolType packetType) noexcept;

// Restarts the frame parser and clears the error flag; for the owner after a failed frame buffer.
void TWProtocol_phone_parser_resetFrameParser(TWProtocolPhoneDevice* phoneDevice) noexcept;

// setOption {"option": the pair's key, "value": the pair's value}. The writer's result; -1 link down.
int32_t TWProtocol_phone_enqueueOptionChangeRequest(TWProtocolPhoneDevice* phoneDevice,
                                                    const TWProtocolMixedTypeKeyValuePair* keyValuePair) noexcept;
// openFile. 0; -4 link down; -3 the path already has an entry; -1 not written.
int32_t TWProtocol_phone_enqueueOpenFileRequest(TWProtocolPhoneDevice* phoneDevice, const char* path,
                                                TWProtocolFileOpenMode mode, void* context) noexcept;
// readFile. 0; -3 link down; -2 descriptor not open; -1 not written.
int32_t TWProtocol_phone_enqueueReadFromFileRequest(TWProtocolPhoneDevice* phoneDevice, int32_t descriptor) noexcept;
// One file packet with at most 1,048,576 bytes. The bytes taken; -3 link down; -2 descriptor
// not open; -1 not written.
int32_t TWProtocol_phone_enqueueWriteToFileRequest(TWProtocolPhoneDevice* phoneDevice, int32_t descriptor,
                                                   const uint8_t* data, uint64_t length) noexcept;
// closeFile for a read descriptor (0); the empty write packet for a write descriptor (its
// result); -3 link down; -2 descriptor not open.
int32_t TWProtocol_phone_enqueueCloseFileRequest(TWProtocolPhoneDevice* phoneDevice, int32_t descriptor) noexcept;
// upgradeFirmware. 0; -1 for every refusal and a failed write. An empty path is reported and
// still requested.
int32_t TWProtocol_phone_enqueueFirmwareUpgradeRequest(
    TWProtocolPhoneDevice* phoneDevice, const char* filePath, void* context,
    TWProtocolPhoneFirmwareUpgradeStatusHandlerCallback firmwareUpgradeStatusCallback) noexcept;
// reboot. 0; -1 for every refusal; 1 when the packet could not be written.
int32_t TWProtocol_phone_enqueueRebootRequest(TWProtocolPhoneDevice* phoneDevice, TWProtocolSledOperatingMode bootMode,
                                              void* context,
                                              TWProtocolPhoneRebootRequestStatusHandlerCallback rebootRequestCallback) noexcept;

// The phone's handlers, as the parsers call them.
void TWProtocol_phone_parser_handleParsedConfigPacket(void* device, const TWProtocolParsedConfigPacket* parsedConfigPacket) noexcept;
void TWProtocol_phone_parser_handleParsedFileIOPacket(void* device, const TWProtocolParsedFileIOPacket* parsedFileIOPacket) noexcept;
void TWProtocol_phone_parser_handleParsedFramePacket(void* device, const TWProtocolParsedFramePacket* parsedFramePacket) noexcept;
// A version above 1 is answered with a protocolMismatch packet; 1 or less is adopted on all
// three channels.
void TWProtocol_phone_parser_handleProtocolMismatch(void* device, uint32_t receivedProtocolNumber,
                                                    TWProtocolAggregateParserState* aggregateParserState) noexcept;
