#pragma once

// The camera's battery: its remaining charge and its charging state, both read-only.

#include <cstdint>
#include <iosfwd>
#include <string>

#include "core/live/remote/Property.h"

namespace quarn::live::remote {

class Battery {
public:
    enum class ChargingState : std::int32_t {
        developer = 0,
        noCharging = 1,
        managedCharging = 2,
        chargingSmartPhone = 3,
        fault = 4,
        faultHeat = 5,
        faultBadCharger = 6,
        chargingSmartPhoneFaultHeat = 7,
        managedChargingOnly = 8,
        chargingSmartPhoneOnly = 9,
        bad = 10,
    };

    virtual ~Battery() = default;

    // The remaining charge in percent.
    virtual Property<int> const& percentage() const = 0;
    virtual Property<ChargingState> const& chargingState() const = 0;
};

// "ChargingState::" and the enumerator's name; "unknown ChargingState " and the number for a
// value without an enumerator.
std::ostream& operator<<(std::ostream& os, Battery::ChargingState state);
std::string to_string(Battery::ChargingState state);

}  // namespace quarn::live::remote
