#pragma once

// The records in which a frame's measurements report an item: its kind and identifier, its
// position and its results.

#include <cstdint>

#include "core/image/AreaDimensions.h"
#include "core/image/ThermalValue.h"
#include "core/image/measurements/DeltaMemberValueType.h"
#include "quarn/tools/Variant.h"
#include "quarn/tools/optional"

namespace quarn::formats {

// The kinds of measurement items. Ellipses and circles share one pool of functions; 6 and 7
// name no kind.
enum class MeasureType : std::int32_t {
    spot = 1,
    rectangle = 2,
    ellipse = 3,
    circle = 4,
    line = 5,
    reference = 8,
    delta = 9,
};

// A spot: its position and temperature.
struct SpotMeasureInfo {
    std::int32_t x = 0;
    std::int32_t y = 0;
    image::ThermalValue value;
};

// A rectangle (x, y its top-left corner), an ellipse or circle (x, y its centre, with its
// radius) or a line (from x, y to endX, endY), with its minimum, maximum and average and where
// the hottest and coldest pixels lie.
struct AreaMeasureInfo {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t hotSpotX = 0;
    std::int32_t hotSpotY = 0;
    std::int32_t coldSpotX = 0;
    std::int32_t coldSpotY = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t radius = 0;
    std::int32_t endX = 0;
    std::int32_t endY = 0;
    image::ThermalValue min;
    image::ThermalValue max;
    image::ThermalValue average;
    bool hotSpotMarker = false;
    bool coldSpotMarker = false;
};

// One member of a temperature difference: its identifier, its kind and which of its results
// is used.
struct DeltaMeasureInfo {
    std::int32_t id = 0;
    MeasureType memberShapeType = MeasureType::spot;
    image::measurements::DeltaMemberValueType memberValueType = image::measurements::DeltaMemberValueType::min;
};

// A temperature difference: its two members and the difference.
struct DeltaMeasureResult {
    DeltaMeasureInfo member1;
    DeltaMeasureInfo member2;
    image::ThermalDelta value;
};

// One measurement item as reported. When active is false the other members keep their
// defaults.
struct InfoMeasure {
    using Info = quarn::variant<SpotMeasureInfo, AreaMeasureInfo, DeltaMeasureResult, image::ThermalValue>;

    std::int32_t id = 0;
    bool active = false;
    Info info;  // a spot, an area, a difference or a reference temperature
    quarn::optional<image::AreaDimensions> dimensions;
};

}  // namespace quarn::formats
