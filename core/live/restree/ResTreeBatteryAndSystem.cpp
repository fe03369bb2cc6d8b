/*
 * Builds the battery and system parts of the remote control, whose adapters all share the one base
 * passed to the constructors. The accessors only return references to these members, so a
 * reference must not outlive its part.
 */
#include "core/live/restree/ResTreeServices.h"

namespace quarn::live::remote {

namespace {

// The camera reports only whether it is charging.
Battery::ChargingState toBatteryChargingState(bool charging) {
    return charging ? Battery::ChargingState::managedCharging : Battery::ChargingState::noCharging;
}

}  // namespace

// The percentage is given no conversion here, while the charging flag goes through
// toBatteryChargingState.
ResTreeRemoteControlBase::Battery_::Battery_(ResTreeRemoteControlBase& base)
    : percentage_(base, ".power.values.remaining"), chargingState_(toBatteryChargingState, base, ".power.states.charge") {}

Property<int> const& ResTreeRemoteControlBase::Battery_::percentage() const { return percentage_; }
Property<Battery::ChargingState> const& ResTreeRemoteControlBase::Battery_::chargingState() const {
    return chargingState_;
}

ResTreeRemoteControlBase::System_::System_(ResTreeRemoteControlBase& base)
    : startup_(base), time_(base), timeZoneName_(base) {}

Property<bool> const& ResTreeRemoteControlBase::System_::isSystemUp() const { return startup_; }
// Returned non-const, unlike isSystemUp, so callers can also reach set.
Property<std::tm>& ResTreeRemoteControlBase::System_::time() { return time_; }
Property<std::string>& ResTreeRemoteControlBase::System_::timeZoneName() { return timeZoneName_; }

}  // namespace quarn::live::remote
