/*
 * Writes shutter and NUC states as text, with one switch for each enum and a numeric fallback
 * after it. The two enums number their states differently, so an integer has to be cast to the
 * right type before it is streamed: 4 is ShutterState::bad but NucState::desired.
 */
#include "core/live/remote/Calibration.h"

#include <ostream>
#include <string>

namespace quarn::live::remote {

std::ostream& operator<<(std::ostream& os, Calibration::ShutterState state) {
    using State = Calibration::ShutterState;
    // The enumerator unknown (5) prints "ShutterState::unknown"; a value without an enumerator,
    // such as 6, passes the switch and prints "unknown ShutterState 6".
    switch (state) {
        case State::invalid: return os << "ShutterState::invalid";
        case State::off: return os << "ShutterState::off";
        case State::on: return os << "ShutterState::on";
        case State::nuc: return os << "ShutterState::nuc";
        case State::bad: return os << "ShutterState::bad";
        case State::unknown: return os << "ShutterState::unknown";
    }
    // Decimal whatever the stream's base: to_string leaves the caller's flags alone.
    return os << "unknown ShutterState " << std::to_string(static_cast<std::int32_t>(state));
}

std::ostream& operator<<(std::ostream& os, Calibration::NucState state) {
    using State = Calibration::NucState;
    // Here 6 and 7 still have names, so counting up, 8 is the first number to reach the fallback.
    switch (state) {
        case State::invalid: return os << "NucState::invalid";
        case State::progress: return os << "NucState::progress";
        case State::validRad: return os << "NucState::validRad";
        case State::validImg: return os << "NucState::validImg";
        case State::desired: return os << "NucState::desired";
        case State::radApprox: return os << "NucState::radApprox";
        case State::bad: return os << "NucState::bad";
        case State::unknown: return os << "NucState::unknown";
    }
    // Decimal whatever the stream's base: to_string leaves the caller's flags alone.
    return os << "unknown NucState " << std::to_string(static_cast<std::int32_t>(state));
}

}  // namespace quarn::live::remote
