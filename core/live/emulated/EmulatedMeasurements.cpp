/*
 * Simulates the measurements of an emulated camera without looking at a frame. Add commands put
 * heap-allocated shapes into one locked map per kind, remove commands take them out, and list
 * properties copy the ids. Each shape keeps one writable geometry property, and its temperatures
 * and marker positions are read-only properties that refer to it and run a formula on it when
 * read. EmulatedMeasurements owns the maps and hands out references to these properties by id, so
 * a reference must not be used once its shape is removed.
 */
#include "core/live/emulated/EmulatedMeasurements.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <type_traits>

#include "core/live/Errors.h"
#include "quarn/tools/Functional.h"

namespace quarn::live {

namespace {

// Serves as both the limit and the highest id. It holds for each map separately, so eight spots
// leave room for eight lines.
constexpr std::int32_t kMeasurementsPerKind = 8;

image::ThermalValue simulatedCelsius(double value) { return image::ThermalValue(value, image::TemperatureUnit::celsius, 1); }

// A marker coordinate computed in 64 bits and saturated to the 32 bits of a pixel position, so
// that no geometry near the limits overflows.
std::int32_t saturatedCoordinate(std::int64_t value) {
    // The explicit std::int64_t is needed because std::clamp takes a single type for all three
    // arguments, while the limits are 32-bit.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

// The band of one coordinate of a spot.
double spotBand(std::int32_t coordinate) {
    // Upper bounds are inclusive: 100 gives 10 and 101 gives 20. Zero and negative coordinates
    // also fall into this first band.
    if (coordinate <= 100) return 10.0;
    if (coordinate <= 200) return 20.0;
    if (coordinate <= 300) return 30.0;
    if (coordinate <= 400) return 40.0;
    if (coordinate <= 500) return 50.0;
    if (coordinate <= 600) return 60.0;
    // Above 600 the band jumps from 60 straight to 100, which makes 200 the highest sum a spot can
    // reach.
    return 100.0;
}

// The band of one coordinate of a rectangle, circle or line.
double shapeBand(std::int32_t coordinate) {
    // The steps are 50 wide here, not 100 as for spots, and again inclusive: 50 gives 5, 51 gives
    // 10. Negative coordinates also give 5.
    if (coordinate <= 50) return 5.0;
    if (coordinate <= 100) return 10.0;
    if (coordinate <= 150) return 15.0;
    if (coordinate <= 200) return 20.0;
    return 30.0;
}

// Scales the base of rectangles and circles; lines have factors of their own in
// getMarkerValueSimulator. The default covers maximum as well as a type that has no case.
double valueFactor(remote::MeasurementValueType type) {
    switch (type) {
        case remote::MeasurementValueType::average: return 0.75;
        case remote::MeasurementValueType::minimum: return 0.5;
        default: return 1.0;
    }
}

// Each axis adds its position band and a twentieth of its size; dividing by 20.0 keeps the
// fraction. For x 60, y 120, width 100 and height 40 this is (10 + 5) + (15 + 2) = 32, which is
// the maximum; the average is then 24 and the minimum 16.
double simulatedBase(Rectangle const& r) {
    return (shapeBand(r.x) + r.width / 20.0) + (shapeBand(r.y) + r.height / 20.0);
}
// The radius stands in for both width and height, so it counts twice: x 100, y 210 and radius 50
// give (10 + 2.5) + (30 + 2.5) = 45.
double simulatedBase(Circle const& c) {
    return (shapeBand(c.x) + c.radius / 20.0) + (shapeBand(c.y) + c.radius / 20.0);
}

}  // namespace

// For example, the position (150, 650) gives 20 + 100 = 120 degrees.
image::ThermalValue simulateValueForPosition(Point position) {
    return simulatedCelsius(spotBand(position.x) + spotBand(position.y));
}

// The value property refers to the position member, so it follows later moves without being
// updated itself. This needs position to be declared before value and the spot to stay at one
// address, which the unique_ptr in the map ensures. The parameter is named initial so that
// position in the second initializer means the member.
LocalMeasurementSpot::LocalMeasurementSpot(Point initial)
    : position(initial), value(&simulateValueForPosition, static_cast<remote::Property<Point>&>(position)) {}

// Reading passes the line through unchanged, while writing goes through keepOrientation. The
// stored lambda captures this, so the object must not be copied or moved to another address.
LocalMeasurementLineGeometry::LocalMeasurementLineGeometry(Line initial)
    : TransformedProperty(IdentityFunction(), [this](Line next) { return keepOrientation(next); }, initial) {}

// Compares the new line with the one now held and returns it unchanged if the orientations agree.
// Only the orientation matters: with orientation 0 at position 100, a move to position 300 passes,
// but orientation 1 throws at whatever position.
Line LocalMeasurementLineGeometry::keepOrientation(Line next) const {
    Line const current = getSync().value();
    if (current.orientation != next.orientation) throw std::system_error(make_error_code(errc::lineOrientationFixed));
    return next;
}

// Builds the function that turns a geometry into one temperature. The type is captured by value,
// so the function depends on no shape. The compile-time branch is needed because simulatedBase has
// no overload for Line.
template <typename Geometry, typename GeometryProperty>
auto LocalMeasurementShape<Geometry, GeometryProperty>::getMarkerValueSimulator(remote::MeasurementValueType type)
    -> ValueSimulator {
    if constexpr (std::is_same_v<Geometry, Line>) {
        return [type](Line line) {
            bool const horizontal = line.orientation == 0;
            // Stays in force for the average, whatever the orientation. A horizontal line at
            // position 120 has the band 15 and so gives minimum 7.5, average 10.5 and maximum 15;
            // with another orientation the same position gives 4.5, 10.5 and 12.
            double factor = 0.7;
            if (type == remote::MeasurementValueType::minimum) factor = horizontal ? 0.5 : 0.3;
            if (type == remote::MeasurementValueType::maximum) factor = horizontal ? 1.0 : 0.8;
            return simulatedCelsius(shapeBand(line.position) * factor);
        };
    } else {
        return [factor = valueFactor(type)](Geometry shape) { return simulatedCelsius(factor * simulatedBase(shape)); };
    }
}

// Builds the function that places one marker. For rectangles and circles the point depends on the
// size alone, not on x and y; for lines it contains the line's position.
template <typename Geometry, typename GeometryProperty>
auto LocalMeasurementShape<Geometry, GeometryProperty>::getMarkerPositionSimulator(remote::MarkerType type)
    -> PositionSimulator {
    bool const cold = type == remote::MarkerType::coldSpot;
    if constexpr (std::is_same_v<Geometry, Rectangle>) {
        // Being 64 bits wide, the percentage widens the product before the division, so 70 times a
        // large width cannot overflow. A 200 by 50 rectangle puts the cold spot at (40, 10) and
        // the hot spot at (140, 35); fractions are cut off.
        std::int64_t const percent = cold ? 20 : 70;
        return [percent](Rectangle r) {
            return Point{saturatedCoordinate(percent * r.width / 100), saturatedCoordinate(percent * r.height / 100)};
        };
    } else if constexpr (std::is_same_v<Geometry, Circle>) {
        if (cold) {
            return [](Circle c) {
                // The radius is widened first because 40 * radius can exceed 32 bits. A radius of
                // 50 gives (20, 10).
                std::int64_t const radius = c.radius;
                return Point{saturatedCoordinate(40 * radius / 100), saturatedCoordinate(radius / 5)};
            };
        }
        return [](Circle c) {
            // Widened because the sum can pass the 32-bit limit: a radius of 2000000000 gives
            // 2400000000 for the first coordinate, which is then saturated. A radius of 50 gives
            // (60, 55).
            std::int64_t const radius = c.radius;
            return Point{saturatedCoordinate(radius + radius / 5), saturatedCoordinate(radius + radius / 10)};
        };
    } else {
        // Only constants and the unchanged position are used, so nothing needs saturating. At
        // position 120 the cold and hot spots are (20, 120) and (35, 120) for orientation 0,
        // otherwise (120, 5) and (120, 50).
        return [cold](Line line) {
            if (line.orientation == 0) return Point{cold ? 20 : 35, line.position};
            return Point{line.position, cold ? 5 : 50};
        };
    }
}

// The five computed properties refer to the geometry member, not to the argument, so geometry must
// stay declared ahead of them and the shape must not change its address.
template <typename Geometry, typename GeometryProperty>
LocalMeasurementShape<Geometry, GeometryProperty>::LocalMeasurementShape(Geometry initial)
    : geometry(initial),
      coldSpot(getMarkerPositionSimulator(remote::MarkerType::coldSpot), static_cast<remote::Property<Geometry>&>(geometry)),
      hotSpot(getMarkerPositionSimulator(remote::MarkerType::hotSpot), static_cast<remote::Property<Geometry>&>(geometry)),
      minimum(getMarkerValueSimulator(remote::MeasurementValueType::minimum),
              static_cast<remote::Property<Geometry>&>(geometry)),
      maximum(getMarkerValueSimulator(remote::MeasurementValueType::maximum),
              static_cast<remote::Property<Geometry>&>(geometry)),
      average(getMarkerValueSimulator(remote::MeasurementValueType::average),
              static_cast<remote::Property<Geometry>&>(geometry)) {}

template <typename Geometry, typename GeometryProperty>
typename LocalMeasurementShape<Geometry, GeometryProperty>::MarkerProperty const&
LocalMeasurementShape<Geometry, GeometryProperty>::marker(remote::MarkerType type) const {
    switch (type) {
        case remote::MarkerType::coldSpot: return coldSpot;
        case remote::MarkerType::hotSpot: return hotSpot;
    }
    // Reached when the type matches no case, since the switch has no default.
    throw std::runtime_error("Incorrect MarkerType when calling shapePosition()");
}

template <typename Geometry, typename GeometryProperty>
typename LocalMeasurementShape<Geometry, GeometryProperty>::ValueProperty const&
LocalMeasurementShape<Geometry, GeometryProperty>::valueOf(remote::MeasurementValueType type) const {
    switch (type) {
        case remote::MeasurementValueType::average: return average;
        case remote::MeasurementValueType::minimum: return minimum;
        case remote::MeasurementValueType::maximum: return maximum;
    }
    throw std::runtime_error("Incorrect MeasurementValueType when calling shapeValue()");
}

// The member templates are defined in this source file, so other sources can link only to the
// kinds instantiated here. The arguments must match the aliases in the header, and a new kind
// needs its own line.
template class LocalMeasurementShape<Rectangle, remote::LocalProperty<Rectangle, remote::LocalEventMode::onEverySet,
                                                                      remote::Subscriptions::notSubscribable>>;
template class LocalMeasurementShape<Circle, remote::LocalProperty<Circle, remote::LocalEventMode::onEverySet,
                                                                   remote::Subscriptions::notSubscribable>>;
template class LocalMeasurementShape<Line, LocalMeasurementLineGeometry>;

// Searches for a free id, stores the new shape under it and reports the outcome through exactly
// one of the two callbacks.
template <typename Id, typename Geometry, typename Shape>
void LocalCommandAddShape<Id, Geometry, Shape>::execute(std::function<void(Id)> const& onSuccess,
                                                        std::function<void(std::error_code)> const& onError,
                                                        Geometry geometry) {
    // The id is chosen and taken under one hold of the lock, so concurrent adds never share one.
    quarn::optional<Id> added = shapes_.with([&](auto& shapes) -> quarn::optional<Id> {
        // Counting up from 1 finds the lowest gap: with 1, 2 and 4 taken, the new shape gets 3.
        for (std::int32_t id = 1; id <= kMeasurementsPerKind; ++id) {
            if (shapes.count(Id{id}) == 0) {
                shapes.emplace(Id{id}, std::make_unique<Shape>(geometry));
                return Id{id};
            }
        }
        return {};
    });
    // Both callbacks run after the lock is released, so they may use the measurements again.
    // Another thread may already have removed the shape when onSuccess receives its id.
    if (!added) {
        onError(make_error_code(errc::measurementLimitReached));
        return;
    }
    onSuccess(*added);
}

template class LocalCommandAddShape<remote::MeasurementSpot, Point, LocalMeasurementSpot>;
template class LocalCommandAddShape<remote::MeasurementRectangle, Rectangle, LocalMeasurementRectangle>;
template class LocalCommandAddShape<remote::MeasurementCircle, Circle, LocalMeasurementCircle>;
template class LocalCommandAddShape<remote::MeasurementLine, Line, LocalMeasurementLine>;

namespace {

// Takes the shape out under the lock and destroys it after the lock is released.
template <typename Id, typename Shape>
void eraseShape(ShapeMap<Id, Shape>& shapes, Id id) {
    std::unique_ptr<Shape> removed = shapes.with([&](auto& map) {
        std::unique_ptr<Shape> taken;
        auto found = map.find(id);
        if (found != map.end()) {
            // The pointer is moved out first, so erasing the entry destroys only an empty pointer.
            // For an unknown id, taken stays null and nothing happens.
            taken = std::move(found->second);
            map.erase(found);
        }
        return taken;
    });
}

template <typename Id, typename Shape>
void clearShapes(ShapeMap<Id, Shape>& shapes) {
    // Swapping with this empty map keeps the time under the lock short; the shapes are destroyed
    // when the function returns, after the release.
    std::map<Id, std::unique_ptr<Shape>> removed;
    shapes.with([&](auto& map) { removed.swap(map); });
}

}  // namespace

void LocalCommandRemoveShape::execute(std::function<void()> const& onSuccess,
                                      std::function<void(std::error_code)> const&, remote::AnyShape shape) {
    // AnyShape is nested: index 0 is a spot, and otherwise it holds a MarkerShape, whose own index
    // tells rectangle, circle and line apart.
    if (shape.index() == 0) {
        eraseShape(maps_.spots, get<remote::MeasurementSpot>(shape));
    } else {
        auto const& marker = get<remote::MarkerShape>(shape);
        switch (marker.index()) {
            case 0: eraseShape(maps_.rectangles, get<remote::MeasurementRectangle>(marker)); break;
            case 1: eraseShape(maps_.circles, get<remote::MeasurementCircle>(marker)); break;
            default: eraseShape(maps_.lines, get<remote::MeasurementLine>(marker)); break;
        }
    }
    onSuccess();
}

// Each map is locked on its own, not all four together. A spot added by another thread while the
// lines are being cleared therefore survives, although onSuccess still follows.
void LocalCommandRemoveAll::execute(std::function<void()> const& onSuccess, std::function<void(std::error_code)> const&) {
    clearShapes(maps_.spots);
    clearShapes(maps_.rectangles);
    clearShapes(maps_.circles);
    clearShapes(maps_.lines);
    onSuccess();
}

// Copies the keys under the lock and delivers the copy after it, so the callback may add or remove
// shapes. The list is a snapshot that does not follow later changes; an empty map gives an empty
// list.
template <typename Id, typename Shape>
void LocalPropertyAllShapes<Id, Shape>::get(std::function<void(std::vector<Id>)> const& onValue,
                                            std::function<void(std::error_code)> const&) const {
    std::vector<Id> ids = shapes_.with([](auto const& map) {
        std::vector<Id> keys;
        keys.reserve(map.size());
        for (auto const& entry : map) keys.push_back(entry.first);
        return keys;
    });
    onValue(std::move(ids));
}

template class LocalPropertyAllShapes<remote::MeasurementSpot, LocalMeasurementSpot>;
template class LocalPropertyAllShapes<remote::MeasurementRectangle, LocalMeasurementRectangle>;
template class LocalPropertyAllShapes<remote::MeasurementCircle, LocalMeasurementCircle>;
template class LocalPropertyAllShapes<remote::MeasurementLine, LocalMeasurementLine>;

// The commands and lists keep references to the maps. The maps are declared first in the class, so
// they are built before these users and destroyed after them.
EmulatedMeasurements::EmulatedMeasurements()
    : remove_(EmulatedShapeMaps{spots_, rectangles_, circles_, lines_}),
      removeAll_(EmulatedShapeMaps{spots_, rectangles_, circles_, lines_}),
      addSpot_(spots_),
      spotList_(spots_),
      addRectangle_(rectangles_),
      rectangleList_(rectangles_),
      addCircle_(circles_),
      circleList_(circles_),
      addLine_(lines_),
      lineList_(lines_) {}

EmulatedMeasurements::~EmulatedMeasurements() = default;

remote::Command<remote::MeasurementSpot(Point)>& EmulatedMeasurements::addSpot() { return addSpot_; }
remote::Property<std::vector<remote::MeasurementSpot>> const& EmulatedMeasurements::spots() const { return spotList_; }
remote::Command<remote::MeasurementRectangle(Rectangle)>& EmulatedMeasurements::addRectangle() { return addRectangle_; }
remote::Property<std::vector<remote::MeasurementRectangle>> const& EmulatedMeasurements::rectangles() const {
    return rectangleList_;
}
remote::Command<remote::MeasurementCircle(Circle)>& EmulatedMeasurements::addCircle() { return addCircle_; }
remote::Property<std::vector<remote::MeasurementCircle>> const& EmulatedMeasurements::circles() const {
    return circleList_;
}
remote::Command<remote::MeasurementLine(Line)>& EmulatedMeasurements::addLine() { return addLine_; }
remote::Property<std::vector<remote::MeasurementLine>> const& EmulatedMeasurements::lines() const { return lineList_; }
remote::Command<void(remote::AnyShape)>& EmulatedMeasurements::remove() { return remove_; }
remote::Command<void()>& EmulatedMeasurements::removeAll() { return removeAll_; }

// The maps are mutable, so even this const method yields a modifiable one. The last branch takes
// every remaining id type, not just lines.
template <typename Id>
auto& EmulatedMeasurements::mapOf() const {
    if constexpr (std::is_same_v<Id, remote::MeasurementSpot>) {
        return spots_;
    } else if constexpr (std::is_same_v<Id, remote::MeasurementRectangle>) {
        return rectangles_;
    } else if constexpr (std::is_same_v<Id, remote::MeasurementCircle>) {
        return circles_;
    } else {
        return lines_;
    }
}

// The returned reference outlives the lock. Adding or removing other shapes does not disturb it,
// because the map holds pointers and the shape itself never moves. As the return type is deduced,
// this definition must stay ahead of the functions that call it.
template <typename Id>
auto& EmulatedMeasurements::lookUp(Id const& id) const {
    // The shape itself stays where it is until it is removed; only the search holds the lock.
    return *mapOf<Id>().with([&](auto& map) { return map.at(id).get(); });
}

remote::Property<Point>& EmulatedMeasurements::position(remote::MeasurementSpot spot) { return lookUp(spot).position; }
remote::Property<image::ThermalValue> const& EmulatedMeasurements::value(remote::MeasurementSpot spot) const {
    return lookUp(spot).value;
}
remote::Property<Rectangle>& EmulatedMeasurements::shape(remote::MeasurementRectangle rectangle) {
    return lookUp(rectangle).geometry;
}
remote::Property<Circle>& EmulatedMeasurements::shape(remote::MeasurementCircle circle) { return lookUp(circle).geometry; }
remote::Property<Line>& EmulatedMeasurements::shape(remote::MeasurementLine line) { return lookUp(line).geometry; }

template <typename Id>
remote::Property<Point> const& EmulatedMeasurements::shapePosition(Id const& id, remote::MarkerType type) const {
    // Checking the type first settles which error wins: a bad type together with an unknown id
    // gives std::runtime_error, not std::out_of_range.
    if (type != remote::MarkerType::coldSpot && type != remote::MarkerType::hotSpot) {
        throw std::runtime_error("Incorrect MarkerType when calling shapePosition()");
    }
    return lookUp(id).marker(type);
}

template <typename Id>
remote::Property<image::ThermalValue> const& EmulatedMeasurements::shapeValue(Id const& id,
                                                                              remote::MeasurementValueType type) const {
    // Same order as in shapePosition, so the type error again comes before an unknown id.
    if (type != remote::MeasurementValueType::average && type != remote::MeasurementValueType::minimum &&
        type != remote::MeasurementValueType::maximum) {
        throw std::runtime_error("Incorrect MeasurementValueType when calling shapeValue()");
    }
    return lookUp(id).valueOf(type);
}

// The index picks the id type, and with it the map to search. The case numbers must follow the
// order of the alternatives in MarkerShape, as in the two switches below.
remote::Property<Point> const& EmulatedMeasurements::position(remote::MarkerShape marker, remote::MarkerType type) const {
    switch (marker.index()) {
        case 0: return shapePosition(get<remote::MeasurementRectangle>(marker), type);
        case 1: return shapePosition(get<remote::MeasurementCircle>(marker), type);
        default: return shapePosition(get<remote::MeasurementLine>(marker), type);
    }
}

remote::Property<image::ThermalValue> const& EmulatedMeasurements::value(remote::MarkerShape marker,
                                                                        remote::MeasurementValueType type) const {
    switch (marker.index()) {
        case 0: return shapeValue(get<remote::MeasurementRectangle>(marker), type);
        case 1: return shapeValue(get<remote::MeasurementCircle>(marker), type);
        default: return shapeValue(get<remote::MeasurementLine>(marker), type);
    }
}

// The flag belongs to the single shape, starts as false and goes when the shape is removed. It
// does not affect the marker positions or values, which are computed either way.
remote::Property<bool>& EmulatedMeasurements::markersActive(remote::MarkerShape marker) {
    switch (marker.index()) {
        case 0: return lookUp(get<remote::MeasurementRectangle>(marker)).markersActive;
        case 1: return lookUp(get<remote::MeasurementCircle>(marker)).markersActive;
        default: return lookUp(get<remote::MeasurementLine>(marker)).markersActive;
    }
}

}  // namespace quarn::live
