#pragma once

// Whether the calibration holds the emulated stream's frames back (the shutter at nuc, or a NUC
// in progress), kept between reads. Each read of a state through the remote control is a
// blocking round trip; a stream at a high frame rate would pay two every cycle. The cache reads
// both states again only when the calibration reports a change of either (the emulated
// calibration counts its state changes), or once the refresh interval has passed since the last
// read, which also covers a calibration that reports nothing. An interval of zero reads at
// every call. The first call always reads.
//
// The states are read as the stream always read them: the shutter first, and the NUC state only
// when the shutter is not at nuc; a state that cannot be read holds nothing back.
//
// One thread uses a cache (the stream's frame thread); the calibration must outlive it.

#include <chrono>
#include <cstdint>

namespace quarn::live {

namespace remote {
class Calibration;
}

class EmulatedCalibration;

class EmulatedCalibrationCache {
public:
    using Clock = std::chrono::steady_clock;

    // A negative interval throws std::invalid_argument.
    EmulatedCalibrationCache(remote::Calibration const& calibration, Clock::duration refreshInterval);

    // Whether a frame made at now is held back: the cached answer, read again first when a
    // change was reported or the interval has passed.
    bool holdsFramesBack(Clock::time_point now);

private:
    void read(Clock::time_point now);

    remote::Calibration const& calibration_;
    EmulatedCalibration const* reporting_;  // the same service when it reports its changes, else null
    Clock::duration refreshInterval_;
    Clock::time_point nextRead_{};
    std::uint64_t seenChanges_ = 0;
    bool read_ = false;
    bool holdsBack_ = false;
};

}  // namespace quarn::live
