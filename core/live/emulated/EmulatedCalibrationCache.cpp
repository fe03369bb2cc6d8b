#include "core/live/emulated/EmulatedCalibrationCache.h"

#include <stdexcept>

#include "core/live/emulated/EmulatedCalibration.h"
#include "core/live/remote/Calibration.h"
#include "core/live/remote/Property.h"

namespace quarn::live {

EmulatedCalibrationCache::EmulatedCalibrationCache(remote::Calibration const& calibration,
                                                   Clock::duration refreshInterval)
    : calibration_(calibration),
      reporting_(dynamic_cast<EmulatedCalibration const*>(&calibration)),
      refreshInterval_(refreshInterval) {
    if (refreshInterval < Clock::duration::zero()) {
        throw std::invalid_argument("EmulatedCalibrationCache: the refresh interval is negative");
    }
}

bool EmulatedCalibrationCache::holdsFramesBack(Clock::time_point now) {
    bool const changed = reporting_ != nullptr && reporting_->stateChanges() != seenChanges_;
    if (!read_ || changed || now >= nextRead_) read(now);
    return holdsBack_;
}

void EmulatedCalibrationCache::read(Clock::time_point now) {
    // The count is taken before the states: a change that lands between the two is read
    // again at the next call.
    if (reporting_ != nullptr) seenChanges_ = reporting_->stateChanges();
    auto const shutter = calibration_.shutterState().getSync();
    holdsBack_ = !shutter.error() && shutter.value() == remote::Calibration::ShutterState::nuc;
    if (!holdsBack_) {
        auto const nuc = calibration_.nucState().getSync();
        holdsBack_ = !nuc.error() && nuc.value() == remote::Calibration::NucState::progress;
    }
    read_ = true;
    // Saturated: an interval of years stays a wait of years instead of overflowing.
    nextRead_ = refreshInterval_ < Clock::time_point::max() - now ? now + refreshInterval_ : Clock::time_point::max();
}

}  // namespace quarn::live
