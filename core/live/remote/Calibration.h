#pragma once

// The camera's calibration: the non-uniformity correction (NUC), run on demand or
// automatically at an interval, and the state of the NUC and of the shutter.

#include <chrono>
#include <cstdint>
#include <iosfwd>

#include "core/live/remote/Property.h"

namespace quarn::live::remote {

class Calibration {
public:
    enum class ShutterState : std::int32_t {
        invalid = 0,
        off = 1,
        on = 2,
        nuc = 3,
        bad = 4,
        unknown = 5,
    };

    enum class NucState : std::int32_t {
        invalid = 0,
        progress = 1,
        validRad = 2,
        validImg = 3,
        desired = 4,
        radApprox = 5,
        bad = 6,
        unknown = 7,
    };

    virtual ~Calibration() = default;

    // Runs a NUC now.
    virtual Command<void()>& nuc() = 0;
    virtual Property<NucState> const& nucState() const = 0;
    virtual Property<ShutterState> const& shutterState() const = 0;
    // The longest time between two automatic NUCs.
    virtual Property<std::chrono::seconds>& nucInterval() = 0;
};

// "ShutterState::" or "NucState::" and the enumerator's name; "unknown ShutterState " or
// "unknown NucState " and the number for a value without an enumerator.
std::ostream& operator<<(std::ostream& os, Calibration::ShutterState state);
std::ostream& operator<<(std::ostream& os, Calibration::NucState state);

}  // namespace quarn::live::remote
