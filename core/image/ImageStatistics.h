#pragma once

#include "core/image/ThermalValue.h"
#include "quarn/tools/Point.h"

namespace quarn::image {

// Temperature statistics of a whole image: the coldest, hottest and mean values, their
// standard deviation, and where the hottest and the coldest pixel lie.
struct ImageStatistics {
    ThermalValue min;
    ThermalValue max;
    ThermalValue average;
    ThermalDelta standardDeviation;
    Point hotSpot;
    Point coldSpot;
};

}  // namespace quarn::image
