#pragma once
// Configuration packets: every request, answer and status report between the phone and the sled
// travels on the configuration channel as a 16-byte header (magic 460, version, payload length,
// header CRC) and the payload {"type":<packet type name>,"data":<object>} with a closing NUL.
// A protocolMismatch packet has no payload and answers a version the receiver does not speak.

#include <cstddef>
#include <cstdint>

#include "modules/kestrodevicewrapper/source/twp/TWProtocol/TWProtocolGenericPacketParser.h"
#include "modules/kestrodevicewrapper/source/twp/TWProtocol/TWProtocolParserFunctions.h"

// Enumerations whose names travel on the wire.
enum TWProtocolSledOperatingMode : uint32_t {
    TWPROTOCOL_SLED_MODE_OPERATIONAL = 0,  // "operational"
    TWPROTOCOL_SLED_MODE_UPDATER = 1,      // "updater"
    TWPROTOCOL_SLED_MODE_FACTORY = 2,      // "factory"
    TWPROTOCOL_SLED_MODE_INVALID = 255,    // "invalid"
};

enum TWProtocolFirmwareUpgradeStatusUpdateType : uint32_t {
    TWPROTOCOL_FIRMWARE_UPGRADE_STATUS_SUCCESS = 0,  // "success"
    TWPROTOCOL_FIRMWARE_UPGRADE_STATUS_FAILURE = 1,  // "failure"
    TWPROTOCOL_FIRMWARE_UPGRADE_STATUS_INFO = 2,     // "info"
};

enum TWProtocolBatteryChargingState : uint32_t {
    TWPROTOCOL_BATTERY_STATE_DEVELOPER = 0,                          // "stateDeveloper"
    TWPROTOCOL_BATTERY_STATE_NO_CHARGING = 1,                        // "stateNoCharging"
    TWPROTOCOL_BATTERY_STATE_MANAGED_BATTERY_CHARGING = 2,           // "stateManagedBatteryCharging"
    TWPROTOCOL_BATTERY_STATE_CHARGING_SMART_PHONE = 3,               // "stateChargingSmartPhone"
    TWPROTOCOL_BATTERY_STATE_HANDLE_FAULT = 4,                       // "stateHandleFault"
    TWPROTOCOL_BATTERY_STATE_HANDLE_FAULT_HEAT = 5,                  // "stateHandleFaultHeat"
    TWPROTOCOL_BATTERY_STATE_HANDLE_FAULT_BAD_CHARGER = 6,           // "stateHandleFaultBadCharger"
    TWPROTOCOL_BATTERY_STATE_CHARGING_SMARTPHONE_FAULT_HEAT = 7,     // "stateChargingSmartphoneFaultHeat"
    TWPROTOCOL_BATTERY_STATE_MANAGED_BATTERY_CHARGING_ONLY = 8,      // "stateManagedBatteryChargingOnly"
    TWPROTOCOL_BATTERY_STATE_CHARGING_SMART_PHONE_ONLY = 9,          // "stateChargingSmartPhoneOnly"
    TWPROTOCOL_BATTERY_STATE_INVALID = 10,                           // "invalid"
};

// Sent as the one-character strings "r" and "w".
enum TWProtocolFileOpenMode : int32_t {
    TWPROTOCOL_FILE_OPEN_MODE_READ = 'r',
    TWPROTOCOL_FILE_OPEN_MODE_WRITE = 'w',
};

// A complete configuration packet as the side's handler receives it; valid only during the call.
struct TWProtocolParsedConfigPacket {
    const char* packetTypeString;
    TWProtocolMixedTypeKeyValuePair* dataList;
    size_t dataListLength;
};

// Names of the enumerations (constants); unknown values give "invalid".
const char* TWProtocolGetSledOperatingModeString(TWProtocolSledOperatingMode mode) noexcept;
const char* TWProtocolGetFirmwareUpgradeStatusUpdateTypeString(TWProtocolFirmwareUpgradeStatusUpdateType type) noexcept;
const char* TWProtocolGetBatteryChargingStateString(TWProtocolBatteryChargingState state) noexcept;

// Values of the names, compared exactly: an unknown mode is 255 after a report (none for
// "invalid"), an unknown status type is failure after a report, an unknown charging state is 10.
TWProtocolSledOperatingMode TWProtocolGetSledOperatingModeFromString(const char* name) noexcept;
TWProtocolFirmwareUpgradeStatusUpdateType TWProtocolGetFirmwareUpgradeStatusUpdateTypeFromString(const char* name) noexcept;
TWProtocolBatteryChargingState TWProtocolGetBatteryChargingStateFromString(const char* name) noexcept;

void TWProtocol_configPacketParser_initializeNewParserState(TWProtocolGenericPacketParserState* state) noexcept;

// Resets the configuration parser and clears the aggregate error flag. It takes the
// configuration parser's own state, which must be the one an aggregate state begins with: the
// aggregate is reached through it.
void TWProtocol_configPacketParser_resetParserState(TWProtocolGenericPacketParserState* configParserState) noexcept;

// Writes one packet of the named type through the device's outgoing-buffer callback. The list
// is a null-terminated pointer list of data pairs: null for "protocolMismatch", non-empty
// otherwise. Returns the total the callback reported, or -1.
int32_t TWProtocol_configPacketParser_writePacketToOutputBuffer(void* owner, const char* packetType,
                                                                TWProtocolMixedTypeKeyValuePair* const* list,
                                                                TWProtocolAggregateParserState* device) noexcept;

// The configuration kind handler: turns a complete packet into a parsed configuration packet
// and calls the side's handler with it.
void TWProtocol_configPacketParser_handleParsedGenericPacket(void* device, TWProtocolParsedGenericPacket* parsedGenericPacket,
                                                             TWProtocolSpecializedPacketStateWithHandler* specializedPacketStateWithHandler) noexcept;
