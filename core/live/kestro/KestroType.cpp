/*
 * Turns a serial number into a camera model through an ordered code table, and a model into its
 * display name. The three converters carry the device's battery, shutter and calibration states
 * over to the remote-control enumerations by number, with a fallback for values outside the shared
 * range. The functions keep no state between calls, and only the serial number parser logs.
 */
#include "core/live/kestro/KestroType.h"

#include <array>
#include <utility>

#include "core/utilities/Logger.h"

namespace quarn::live {

namespace {

struct KestroSerialCode {
    char const* code;
    KestroType type;
};

// In matching order: the first row whose code equals characters 1 and 2 wins.
constexpr std::array<KestroSerialCode, 11> kKestroSerialCodes{{
    {"06", KestroType::seriesC},
    {"07", KestroType::seriesC},
    {"11", KestroType::seriesC},
    {"E0", KestroType::seriesB},
    {"04", KestroType::seriesB},
    {"05", KestroType::seriesB},
    {"12", KestroType::seriesCLite},
    {"13", KestroType::seriesCLite},
    {"15", KestroType::seriesCLite},
    {"02", KestroType::seriesA},
    {"03", KestroType::seriesA},
}};

}  // namespace

KestroType parseKestroType(std::string const& serialNumber) {
    if (serialNumber.size() >= 3) {
        std::string const code = serialNumber.substr(1, 2);
        // The first three rows are tried before the SIM prefix and the rest after it, so a row
        // inserted among them shifts the split at index 3. A serial number beginning "A06" gives
        // code "06" and so seriesC.
        for (std::size_t i = 0; i < 3; ++i) {
            if (code == kKestroSerialCodes[i].code) return kKestroSerialCodes[i].type;
        }
        if (serialNumber.compare(0, 3, "SIM") == 0) return KestroType::seriesC;
        for (std::size_t i = 3; i < kKestroSerialCodes.size(); ++i) {
            if (code == kKestroSerialCodes[i].code) return kKestroSerialCodes[i].type;
        }
    }
    getLogger()->logWrite(LogLevel::warn, "KestroType = unknown");
    return KestroType::unknown;
}

std::string determineKestroDisplayName(KestroType type) {
    switch (type) {
        case KestroType::seriesC: return "Kestro Series C";
        case KestroType::seriesCLite: return "Kestro Series C Lite";
        case KestroType::seriesB: return "Kestro Series B";
        case KestroType::seriesA: return "Kestro Series A";
        case KestroType::unknown: break;
    }
    return "Kestro";
}

remote::Battery::ChargingState toQuarn(TWPDeviceWrapper::BatteryChargingState::Value state) {
    auto const value = static_cast<std::int32_t>(state);
    // The cast is right only while both enumerations number 0 to 9 alike; 10, 255 and negative
    // values all give bad.
    if (value >= 0 && value <= 9) return static_cast<remote::Battery::ChargingState>(value);
    return remote::Battery::ChargingState::bad;
}

remote::Calibration::ShutterState toQuarn(TWPDeviceWrapper::ShutterState::Value state) {
    auto const value = static_cast<std::int32_t>(state);
    if (value >= 0 && value <= 3) return static_cast<remote::Calibration::ShutterState>(value);
    // 255 gives bad, while 4 or a negative value gives unknown.
    return value == 255 ? remote::Calibration::ShutterState::bad : remote::Calibration::ShutterState::unknown;
}

remote::Calibration::NucState toQuarn(TWPDeviceWrapper::FFCState::Value state) {
    auto const value = static_cast<std::int32_t>(state);
    if (value >= 0 && value <= 5) return static_cast<remote::Calibration::NucState>(value);
    // Here 6 is the first value above the shared range to give unknown.
    return value == 255 ? remote::Calibration::NucState::bad : remote::Calibration::NucState::unknown;
}

}  // namespace quarn::live
