#pragma once
// The accessory's description and states as the device wrapper reports them: the channel type of
// the transport, the sled information record with its operating mode, the battery's charging
// state and the kinds of firmware upgrade reports.

#include <cstdint>
#include <map>
#include <string>

namespace TWPDeviceWrapper {

// The three channels of the accessory, one bit each.
struct TransportProtocolType {
    enum Value : int32_t { config = 1, fileIO = 2, frame = 4 };
};

struct DeviceOperatingMode {
    enum Value : int32_t { OPERATIONAL = 0, UPGRADE = 1, FACTORY = 2, INVALID = 3 };
    // The whole text, case-sensitively: "OPERATIONAL", "UPGRADE", "FACTORY"; anything else INVALID.
    static Value fromString(const std::string& text) noexcept;
    // The texts above, and "INVALID" for any other value.
    static const char* asString(Value mode) noexcept;
};

struct BatteryChargingState {
    enum Value : int32_t {
        DEVELOPER = 0,
        NO_CHARGING = 1,
        MANAGED_CHARGING = 2,
        CHARGING_SMART_PHONE = 3,
        FAULT = 4,
        FAULT_HEAT = 5,
        FAULT_BAD_CHARGER = 6,
        CHARGING_SMART_PHONE_FAULT_HEAT = 7,
        MANAGED_CHARGING_ONLY = 8,
        CHARGING_SMART_PHONE_ONLY = 9,
        BAD = 255,
    };
    // The enumerator's name; the empty text for any other value.
    static const char* asString(Value state) noexcept;
};

struct FirmwareUpgradeStatusUpdateType {
    enum Value : int32_t { FAILURE = -1, INFORMATION = 0, SUCCESS = 1 };
};

// The voltage reported after a negative reading.
constexpr float BATTERY_VOLTAGE_BAD = -1.0f;
// The shutter temperature of a frame whose metadata has none.
constexpr float SHUTTER_TEMPERATURE_BAD = -1.0f;

// The sled information of an accessory.
struct DeviceInformation {
    std::string serialNumberBoard;
    std::string partNumberBoard;
    std::string versionBoard;
    std::string serialNumberCorelet;
    std::string versionCorelet;
    std::string coreletQR;
    std::string versionTallowinFactoryESW;
    std::string versionTallowinOperationalESW;
    std::string versionTallowinUpdaterESW;
    std::string versionTallowinAPI;
    std::string gitRevision;
    DeviceOperatingMode::Value operatingMode = DeviceOperatingMode::OPERATIONAL;

    DeviceInformation() = default;
    // Each field from the key of its own name, the mode from "operatingMode". The map is read
    // with its index operator: a missing key gives an empty text here and is added to the map
    // with an empty value.
    explicit DeviceInformation(std::map<std::string, std::string>& values);
};

}  // namespace TWPDeviceWrapper
