#pragma once

// The measuring ranges that a camera offers, and the one in use.

#include <vector>

#include "core/image/ThermalValue.h"
#include "core/live/remote/Property.h"
#include "core/live/remote/Range.h"

namespace quarn::live::remote {

class TemperatureRange {
public:
    virtual ~TemperatureRange() = default;

    virtual Property<std::vector<Range<quarn::image::ThermalValue>>> const& ranges() const = 0;
    // The 0-based index of the range in use within ranges().
    virtual Property<int>& selectedIndex() = 0;
};

}  // namespace quarn::live::remote
