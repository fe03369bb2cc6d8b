/*
 * Converts between the device wrapper's enumerations and their texts, and fills the sled
 * information record from a map of texts. The record's constructor sends the mode's text through
 * fromString, so an unrecognised mode is stored as INVALID instead of raising an error. The texts
 * returned are string literals, which callers must not free.
 */
#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/DeviceInformation.h"

namespace TWPDeviceWrapper {

DeviceOperatingMode::Value DeviceOperatingMode::fromString(const std::string& text) noexcept {
    if (text == "OPERATIONAL") return OPERATIONAL;
    if (text == "UPGRADE") return UPGRADE;
    if (text == "FACTORY") return FACTORY;
    return INVALID;
}

const char* DeviceOperatingMode::asString(Value mode) noexcept {
    switch (mode) {
        case OPERATIONAL:
            return "OPERATIONAL";
        case UPGRADE:
            return "UPGRADE";
        case FACTORY:
            return "FACTORY";
        // Shares the final return with numbers outside the enumeration, so that a value such as 7
        // also gets a printable text.
        case INVALID:
            break;
    }
    return "INVALID";
}

const char* BatteryChargingState::asString(Value state) noexcept {
    switch (state) {
        case DEVELOPER:
            return "DEVELOPER";
        case NO_CHARGING:
            return "NO_CHARGING";
        case MANAGED_CHARGING:
            return "MANAGED_CHARGING";
        case CHARGING_SMART_PHONE:
            return "CHARGING_SMART_PHONE";
        case FAULT:
            return "FAULT";
        case FAULT_HEAT:
            return "FAULT_HEAT";
        case FAULT_BAD_CHARGER:
            return "FAULT_BAD_CHARGER";
        case CHARGING_SMART_PHONE_FAULT_HEAT:
            return "CHARGING_SMART_PHONE_FAULT_HEAT";
        case MANAGED_CHARGING_ONLY:
            return "MANAGED_CHARGING_ONLY";
        case CHARGING_SMART_PHONE_ONLY:
            return "CHARGING_SMART_PHONE_ONLY";
        case BAD:
            return "BAD";
    }
    return "";
}

// An empty map gives eleven empty texts and, as fromString matches no empty text, the mode
// INVALID, not the OPERATIONAL of a default-constructed record. The map then holds twelve entries,
// which is why it cannot be const.
DeviceInformation::DeviceInformation(std::map<std::string, std::string>& values)
    : serialNumberBoard(values["serialNumberBoard"]),
      partNumberBoard(values["partNumberBoard"]),
      versionBoard(values["versionBoard"]),
      serialNumberCorelet(values["serialNumberCorelet"]),
      versionCorelet(values["versionCorelet"]),
      coreletQR(values["coreletQR"]),
      versionTallowinFactoryESW(values["versionTallowinFactoryESW"]),
      versionTallowinOperationalESW(values["versionTallowinOperationalESW"]),
      versionTallowinUpdaterESW(values["versionTallowinUpdaterESW"]),
      versionTallowinAPI(values["versionTallowinAPI"]),
      gitRevision(values["gitRevision"]),
      operatingMode(DeviceOperatingMode::fromString(values["operatingMode"])) {}

}  // namespace TWPDeviceWrapper
