#pragma once

// The accessory camera models and the mappings of the device's reports to the remote-control
// enumerations.

#include <cstdint>
#include <string>

#include "core/live/remote/Battery.h"
#include "core/live/remote/Calibration.h"
#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/DeviceInformation.h"
#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/ImageFormats/Frame.h"

namespace quarn::live {

// The camera model, from the second and third characters of the serial number. It selects the
// stream format and the IR processing chain.
enum class KestroType : std::int32_t {
    seriesC = 0,
    seriesCLite = 1,
    seriesB = 2,
    seriesA = 3,
    unknown = 4,
};

// The model of a serial number; "SIM..." is type 0. A number that matches no model (also one
// shorter than three characters) logs "KestroType = unknown" at warning level and gives type 4.
KestroType parseKestroType(std::string const& serialNumber);
// "Kestro Series C", "Kestro Series C Lite", "Kestro Series B", "Kestro Series A"; "Kestro"
// for any other value.
std::string determineKestroDisplayName(KestroType type);

// Device values kept where the enumerations share them; 255 and unknown values mapped to bad
// or unknown.
remote::Battery::ChargingState toQuarn(TWPDeviceWrapper::BatteryChargingState::Value state);
remote::Calibration::ShutterState toQuarn(TWPDeviceWrapper::ShutterState::Value state);
remote::Calibration::NucState toQuarn(TWPDeviceWrapper::FFCState::Value state);

}  // namespace quarn::live
