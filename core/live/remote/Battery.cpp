/*
 * Turns a charging state into text, as a stream insertion or as a string. Each known state returns
 * from inside the switch; a number without an enumerator passes it and is written out by the last
 * line.
 */
#include "core/live/remote/Battery.h"

#include <ostream>
#include <string>

#include "quarn/tools/ToOstreamString.h"

namespace quarn::live::remote {

std::ostream& operator<<(std::ostream& os, Battery::ChargingState state) {
    using State = Battery::ChargingState;
    // There is no default case, so a compiler that warns about unhandled enumerators can point out
    // one added to the enum but not here. A value of 11 matches no case and gives "unknown
    // ChargingState 11".
    switch (state) {
        case State::developer: return os << "ChargingState::developer";
        case State::noCharging: return os << "ChargingState::noCharging";
        case State::managedCharging: return os << "ChargingState::managedCharging";
        case State::chargingSmartPhone: return os << "ChargingState::chargingSmartPhone";
        case State::fault: return os << "ChargingState::fault";
        case State::faultHeat: return os << "ChargingState::faultHeat";
        case State::faultBadCharger: return os << "ChargingState::faultBadCharger";
        case State::chargingSmartPhoneFaultHeat: return os << "ChargingState::chargingSmartPhoneFaultHeat";
        case State::managedChargingOnly: return os << "ChargingState::managedChargingOnly";
        case State::chargingSmartPhoneOnly: return os << "ChargingState::chargingSmartPhoneOnly";
        case State::bad: return os << "ChargingState::bad";
    }
    // Decimal whatever the stream's base: to_string leaves the caller's flags alone.
    return os << "unknown ChargingState " << std::to_string(static_cast<std::int32_t>(state));
}

std::string to_string(Battery::ChargingState state) { return quarn::toOstreamString(state); }

}  // namespace quarn::live::remote
