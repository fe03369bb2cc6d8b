/*
 * Ties the calibration command and properties to camera resource paths, with small pure functions
 * translating between the resource values and the public types. The accessors return references to
 * members that live as long as this part.
 */
#include "core/live/restree/ResTreeServices.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>

namespace quarn::live::remote {

namespace {

Calibration::ShutterState toShutterState(bool automaticNucActive) {
    return automaticNucActive ? Calibration::ShutterState::on : Calibration::ShutterState::off;
}

// Only a positive status means progress: 1 gives progress, while 0 and -1 both give validRad.
Calibration::NucState toNucState(int status) {
    return status > 0 ? Calibration::NucState::progress : Calibration::NucState::validRad;
}

// Whole seconds, truncated toward zero to a 32-bit count. A count past the 32-bit range is
// saturated to its ends, and not a number gives 0: converting either would be undefined.
std::chrono::seconds toNucIntervalChronoSeconds(double seconds) {
    using Count = std::int32_t;
    // Must come first: not a number fails both range comparisons below and would reach the cast.
    if (std::isnan(seconds)) return std::chrono::seconds(0);
    double const whole = std::trunc(seconds);
    // Infinities end in these two branches as well, so the cast only sees values strictly inside
    // the range; 59.9 arrives there as 59.
    if (whole <= std::numeric_limits<Count>::min()) return std::chrono::seconds(std::numeric_limits<Count>::min());
    if (whole >= std::numeric_limits<Count>::max()) return std::chrono::seconds(std::numeric_limits<Count>::max());
    return std::chrono::seconds(static_cast<Count>(whole));
}

double fromNucIntervalChronoSeconds(std::chrono::seconds interval) { return static_cast<double>(interval.count()); }

}  // namespace

// The interval takes a converter for each direction because it can be written; the two states are
// only read and take one.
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
