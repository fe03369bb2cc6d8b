#pragma once

// The camera's focus: automatic focus, a focus movement started at a speed and stopped, and
// the focus distance and position.

#include <cstdint>

#include "core/live/remote/Property.h"

namespace quarn::live::remote {

class Focus {
public:
    enum class AutoFocusMode : std::int32_t {
        normal = 0,
        continuous = 1,
    };

    enum class CalculationMethod : std::int32_t {
        contrast = 0,
        laser = 1,
        bestEffort = 2,
    };

    // The direction in which the focus distance is moving.
    enum class Distance : std::int32_t {
        decreasing = 0,
        increasing = 1,
        stopped = 2,
    };

    virtual ~Focus() = default;

    // Runs the automatic focus once.
    virtual Command<void()>& autofocus() = 0;
    // Start moving the focus distance up or down at the given speed, until distanceStop().
    virtual Command<void(int)>& distanceStartIncrease() = 0;
    virtual Command<void(int)>& distanceStartDecrease() = 0;
    virtual Command<void()>& distanceStop() = 0;
    virtual Property<AutoFocusMode>& mode() = 0;
    virtual Property<double>& absoluteDistance() = 0;
    virtual Property<Distance>& distance() = 0;
    virtual Property<int>& position() = 0;
    virtual Property<CalculationMethod>& calculationMethod() = 0;
};

}  // namespace quarn::live::remote
