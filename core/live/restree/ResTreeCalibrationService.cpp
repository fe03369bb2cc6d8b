#include "core/live/restree/ResTreeServices.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace quarn::live::remote {

namespace {

Calibration::ShutterState toShutterState(bool automaticNucActive) {
    return automaticNucActive ? Calibration::ShutterState::on : Calibration::ShutterState::off;
}

Calibration::NucState toNucState(int status) {
    return status > 0 ? Calibration::NucState::progress : Calibration::NucState::validRad;
}

// Whole seconds, truncated toward zero and saturated to 32 bits; not a number gives 0.
std::chrono::seconds toNucIntervalChronoSeconds(double seconds) {
    if (std::isnan(seconds)) return std::chrono::seconds(0);
    constexpr double lowest = std::numeric_limits<std::int32_t>::min();
    constexpr double highest = std::numeric_limits<std::int32_t>::max();
    double const whole = std::trunc(seconds);
    if (whole <= lowest) return std::chrono::seconds(std::numeric_limits<std::int32_t>::min());
    if (whole >= highest) return std::chrono::seconds(std::numeric_limits<std::int32_t>::max());
    return std::chrono::seconds(static_cast<std::int32_t>(whole));
}

double fromNucIntervalChronoSeconds(std::chrono::seconds interval) { return static_cast<double>(interval.count()); }

}  // namespace

ResTreeRemoteControlBase::Calibration_::Calibration_(ResTreeRemoteControlBase& base)
    : nuc_(base, ".image.services.nuc.commit"), shutterState_(toShutterState, base, ".tcomp.services.autoNuc.active"),
      nucState_(toNucState, base, ".image.services.nuc.status"),
      nucInterval_(toNucIntervalChronoSeconds, fromNucIntervalChronoSeconds, base,
                   ".tcomp.services.autoNuc.maxInterval") {}

Command<void()>& ResTreeRemoteControlBase::Calibration_::nuc() { return nuc_; }
Property<Calibration::NucState> const& ResTreeRemoteControlBase::Calibration_::nucState() const { return nucState_; }
Property<Calibration::ShutterState> const& ResTreeRemoteControlBase::Calibration_::shutterState() const {
    return shutterState_;
}
Property<std::chrono::seconds>& ResTreeRemoteControlBase::Calibration_::nucInterval() { return nucInterval_; }

}  // namespace quarn::live::remote
