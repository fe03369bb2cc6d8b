#pragma once

// Measurement shapes placed on a camera's live image: spots, rectangles, circles and lines.
// The camera computes their values (the temperature at a spot; the average, minimum and
// maximum of the other shapes, with the positions of their coldest and hottest pixel).

#include <cstdint>
#include <vector>

#include "core/image/ThermalValue.h"
#include "core/live/remote/Property.h"
#include "quarn/tools/Circle.h"
#include "quarn/tools/Line.h"
#include "quarn/tools/Point.h"
#include "quarn/tools/Rectangle.h"
#include "quarn/tools/Variant.h"

namespace quarn::live::remote {

// Handles of shapes: the number by which the camera knows a shape within its kind. A handle
// names a shape only together with the Measurements object that produced it. Shapes of
// different kinds may share an id; within one kind, equal ids denote the same shape. Handles
// order by their signed id, the order of every map keyed by them.
struct MeasurementSpot {
    std::int32_t id = 0;
};

struct MeasurementRectangle {
    std::int32_t id = 0;
};

struct MeasurementCircle {
    std::int32_t id = 0;
};

struct MeasurementLine {
    std::int32_t id = 0;
};

constexpr bool operator<(MeasurementSpot lhs, MeasurementSpot rhs) noexcept { return lhs.id < rhs.id; }
constexpr bool operator<(MeasurementRectangle lhs, MeasurementRectangle rhs) noexcept { return lhs.id < rhs.id; }
constexpr bool operator<(MeasurementCircle lhs, MeasurementCircle rhs) noexcept { return lhs.id < rhs.id; }
constexpr bool operator<(MeasurementLine lhs, MeasurementLine rhs) noexcept { return lhs.id < rhs.id; }

// The shapes with an area or a length, which have three values and two marker positions:
// alternative 0 a rectangle, 1 a circle, 2 a line.
using MarkerShape = quarn::variant<MeasurementRectangle, MeasurementCircle, MeasurementLine>;

// Any shape: alternative 0 a spot, 1 a marker shape.
using AnyShape = quarn::variant<MeasurementSpot, MarkerShape>;

// Which marker position of a marker shape: where its minimum lies, or where its maximum lies.
enum class MarkerType : std::int32_t {
    coldSpot = 0,
    hotSpot = 1,
};

// Which value of a marker shape.
enum class MeasurementValueType : std::int32_t {
    average = 0,
    minimum = 1,
    maximum = 2,
};

// The kind of a shape, for implementations that address shapes by kind and number.
enum class MeasurementType : std::int32_t {
    spot = 0,
    rectangle = 1,
    circle = 2,
    line = 3,
};

// The measurement service of a camera. It may be used from several threads at once.
//
// The add, list and remove operations return the same object on every call, valid as long as
// the service. The add commands answer with the new handle, or with the camera error
// measurementLimitReached when the kind is full and unsupportedMeasurement when the camera
// has no shape of that kind. Lists answer the handles of their kind in ascending id order.
//
// The per-shape operations return the property of a shape that this object knows (added
// through it or returned by one of its lists), valid until the shape is removed or the
// service is destroyed. An unknown shape throws std::out_of_range at once; a MarkerType or
// MeasurementValueType outside its enumeration throws std::runtime_error before the shape is
// looked up.
//
// No measurement property can be subscribed to (propertyNotSubscribable). Lists, spot values,
// marker positions and marker values are read only (propertyReadOnly). A line keeps the
// orientation it was added with: writing another fails with lineOrientationFixed and leaves
// the line as it was. A list's callback may run while the implementation holds that kind's
// lock, so it must not add or remove shapes through the same service.
class Measurements {
public:
    Measurements() = default;
    virtual ~Measurements() {}

    virtual Command<MeasurementSpot(quarn::Point)>& addSpot() = 0;
    virtual Property<std::vector<MeasurementSpot>> const& spots() const = 0;
    virtual Command<MeasurementRectangle(quarn::Rectangle)>& addRectangle() = 0;
    virtual Property<std::vector<MeasurementRectangle>> const& rectangles() const = 0;
    virtual Command<MeasurementCircle(quarn::Circle)>& addCircle() = 0;
    virtual Property<std::vector<MeasurementCircle>> const& circles() const = 0;
    virtual Command<MeasurementLine(quarn::Line)>& addLine() = 0;
    virtual Property<std::vector<MeasurementLine>> const& lines() const = 0;
    // Removes one shape of any kind.
    virtual Command<void(AnyShape)>& remove() = 0;
    // Removes every shape of every kind.
    virtual Command<void()>& removeAll() = 0;

    // Where a spot is; setting it moves the spot.
    virtual Property<quarn::Point>& position(MeasurementSpot spot) = 0;
    // The temperature at a spot.
    virtual Property<quarn::image::ThermalValue> const& value(MeasurementSpot spot) const = 0;
    // A shape's geometry; setting it moves (and resizes) the shape.
    virtual Property<quarn::Rectangle>& shape(MeasurementRectangle rectangle) = 0;
    virtual Property<quarn::Circle>& shape(MeasurementCircle circle) = 0;
    virtual Property<quarn::Line>& shape(MeasurementLine line) = 0;
    // Where the cold spot or the hot spot of a marker shape lies.
    virtual Property<quarn::Point> const& position(MarkerShape marker, MarkerType type) const = 0;
    // The average, minimum or maximum of a marker shape.
    virtual Property<quarn::image::ThermalValue> const& value(MarkerShape marker,
                                                              MeasurementValueType type) const = 0;
    // Whether the cold-spot and hot-spot markers of a marker shape are active.
    virtual Property<bool>& markersActive(MarkerShape marker) = 0;
};

}  // namespace quarn::live::remote
