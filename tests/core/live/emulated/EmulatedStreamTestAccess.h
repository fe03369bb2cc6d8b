#pragma once

// The emulated stream's members that only tests use: the test identity and the calibration
// refresh interval.

#include <chrono>

#include "core/live/Identity.h"
#include "core/live/emulated/EmulatedStream.h"

namespace quarn::live {

struct EmulatedStreamTestAccess {
    static Identity testIdentity() { return EmulatedStream::testIdentity(); }
    static void setCalibrationRefreshInterval(EmulatedStream& stream, std::chrono::nanoseconds interval) {
        stream.setCalibrationRefreshInterval(interval);
    }
    static std::chrono::nanoseconds getCalibrationRefreshInterval(EmulatedStream const& stream) {
        return stream.getCalibrationRefreshInterval();
    }
};

}  // namespace quarn::live
