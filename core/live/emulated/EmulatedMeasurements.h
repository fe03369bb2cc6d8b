#pragma once

// The emulated camera's measurements: up to eight spots, rectangles, circles and lines each
// (ids 1 to 8 per kind, a removed id reused lowest first). Nothing is measured on the frames:
// every temperature (in degrees Celsius) and every marker position is computed from the
// shape's geometry at the moment it is read. Geometry is not checked; a line keeps the
// orientation it was added with. Nothing can be subscribed to.
//
// Every operation runs on the caller's thread; each kind's map has one lock, held only for
// the map work, never while a callback runs. A property handed out for a shape is valid until
// that shape is removed.

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "core/image/ThermalValue.h"
#include "core/live/remote/LocalProperty.h"
#include "core/live/remote/Measurements.h"
#include "core/live/remote/TransformedProperty.h"
#include "quarn/tools/Synchronized.h"

namespace quarn::live {

// The simulated temperature of a spot: a band of 10 to 100 per coordinate, summed.
image::ThermalValue simulateValueForPosition(Point position);

// A spot: its position, and its value computed from it.
class LocalMeasurementSpot {
public:
    explicit LocalMeasurementSpot(Point position);

    remote::LocalProperty<Point, remote::LocalEventMode::onEverySet, remote::Subscriptions::notSubscribable> position;
    remote::TransformedProperty<image::ThermalValue, remote::Property<Point>&, remote::Subscriptions::notSubscribable,
                                remote::Access::readOnly>
        value;
};

// A rectangle, circle or line: its geometry, the two markers and three values computed from
// it, and the markers-active flag (stored only).
template <typename Geometry, typename GeometryProperty>
class LocalMeasurementShape {
public:
    using MarkerProperty =
        remote::TransformedProperty<Point, remote::Property<Geometry>&, remote::Subscriptions::notSubscribable, remote::Access::readOnly>;
    using ValueProperty = remote::TransformedProperty<image::ThermalValue, remote::Property<Geometry>&,
                                                      remote::Subscriptions::notSubscribable, remote::Access::readOnly>;

    using ValueSimulator = std::function<image::ThermalValue(Geometry)>;
    using PositionSimulator = std::function<Point(Geometry)>;

    explicit LocalMeasurementShape(Geometry initial);

    // The simulation of this kind: the value of one value type, and the position of one marker
    // type (any type but the cold spot gives the hot spot), each computed from the geometry.
    static ValueSimulator getMarkerValueSimulator(remote::MeasurementValueType type);
    static PositionSimulator getMarkerPositionSimulator(remote::MarkerType type);

    // By marker type and value type; std::runtime_error for a type without a member.
    MarkerProperty const& marker(remote::MarkerType type) const;
    ValueProperty const& valueOf(remote::MeasurementValueType type) const;

    GeometryProperty geometry;
    MarkerProperty coldSpot;
    MarkerProperty hotSpot;
    ValueProperty minimum;
    ValueProperty maximum;
    ValueProperty average;
    remote::LocalProperty<bool, remote::LocalEventMode::onEverySet, remote::Subscriptions::notSubscribable> markersActive{false};
};

using LocalMeasurementRectangle = LocalMeasurementShape<
    Rectangle, remote::LocalProperty<Rectangle, remote::LocalEventMode::onEverySet, remote::Subscriptions::notSubscribable>>;
using LocalMeasurementCircle =
    LocalMeasurementShape<Circle, remote::LocalProperty<Circle, remote::LocalEventMode::onEverySet, remote::Subscriptions::notSubscribable>>;
// A line's geometry: it moves freely but refuses a line of another orientation (camera code
// lineOrientationFixed), keeping the line as it was.
class LocalMeasurementLineGeometry
    : public remote::TransformedProperty<Line, remote::LocalProperty<Line>, remote::Subscriptions::notSubscribable,
                                         remote::Access::readWrite> {
public:
    explicit LocalMeasurementLineGeometry(Line initial);

private:
    Line keepOrientation(Line next) const;
};
using LocalMeasurementLine = LocalMeasurementShape<Line, LocalMeasurementLineGeometry>;

template <typename Id, typename Shape>
using ShapeMap = Synchronized<std::map<Id, std::unique_ptr<Shape>>>;

// Adds a shape of one kind under the lowest free id; camera code measurementLimitReached when
// all eight are taken.
template <typename Id, typename Geometry, typename Shape>
class LocalCommandAddShape : public remote::Command<Id(Geometry)> {
public:
    explicit LocalCommandAddShape(ShapeMap<Id, Shape>& shapes) : shapes_(shapes) {}
    bool isAvailable() const override { return true; }
    using remote::Command<Id(Geometry)>::execute;
    void execute(std::function<void(Id)> const& onSuccess, std::function<void(std::error_code)> const& onError,
                 Geometry geometry) override;

private:
    ShapeMap<Id, Shape>& shapes_;
};

using LocalCommandAddSpot = LocalCommandAddShape<remote::MeasurementSpot, Point, LocalMeasurementSpot>;
using LocalCommandAddRectangle =
    LocalCommandAddShape<remote::MeasurementRectangle, Rectangle, LocalMeasurementRectangle>;
using LocalCommandAddCircle = LocalCommandAddShape<remote::MeasurementCircle, Circle, LocalMeasurementCircle>;
using LocalCommandAddLine = LocalCommandAddShape<remote::MeasurementLine, Line, LocalMeasurementLine>;

// The maps of the four kinds, for the remove commands.
struct EmulatedShapeMaps {
    ShapeMap<remote::MeasurementSpot, LocalMeasurementSpot>& spots;
    ShapeMap<remote::MeasurementRectangle, LocalMeasurementRectangle>& rectangles;
    ShapeMap<remote::MeasurementCircle, LocalMeasurementCircle>& circles;
    ShapeMap<remote::MeasurementLine, LocalMeasurementLine>& lines;
};

// Removes one shape of any kind; an id that is not there is no error.
class LocalCommandRemoveShape : public remote::Command<void(remote::AnyShape)> {
public:
    explicit LocalCommandRemoveShape(EmulatedShapeMaps maps) : maps_(maps) {}
    bool isAvailable() const override { return true; }
    using remote::Command<void(remote::AnyShape)>::execute;
    void execute(std::function<void()> const& onSuccess, std::function<void(std::error_code)> const& onError,
                 remote::AnyShape shape) override;

private:
    EmulatedShapeMaps maps_;
};

// Empties the kinds one after the other: spots, rectangles, circles, lines.
class LocalCommandRemoveAll : public remote::Command<void()> {
public:
    explicit LocalCommandRemoveAll(EmulatedShapeMaps maps) : maps_(maps) {}
    bool isAvailable() const override { return true; }
    using remote::Command<void()>::execute;
    void execute(std::function<void()> const& onSuccess, std::function<void(std::error_code)> const& onError) override;

private:
    EmulatedShapeMaps maps_;
};

// The ids of one kind in ascending order; read-only, not subscribable.
template <typename Id, typename Shape>
class LocalPropertyAllShapes : public remote::LocalProperty<std::vector<Id>, remote::LocalEventMode::onEverySet,
                                                            remote::Subscriptions::notSubscribable, remote::Access::readOnly> {
public:
    explicit LocalPropertyAllShapes(ShapeMap<Id, Shape>& shapes) : shapes_(shapes) {}
    using remote::Property<std::vector<Id>>::get;
    void get(std::function<void(std::vector<Id>)> const& onValue,
             std::function<void(std::error_code)> const& onError) const override;

private:
    ShapeMap<Id, Shape>& shapes_;
};

class EmulatedMeasurements : public remote::Measurements {
public:
    EmulatedMeasurements();
    ~EmulatedMeasurements() override;

    remote::Command<remote::MeasurementSpot(Point)>& addSpot() override;
    remote::Property<std::vector<remote::MeasurementSpot>> const& spots() const override;
    remote::Command<remote::MeasurementRectangle(Rectangle)>& addRectangle() override;
    remote::Property<std::vector<remote::MeasurementRectangle>> const& rectangles() const override;
    remote::Command<remote::MeasurementCircle(Circle)>& addCircle() override;
    remote::Property<std::vector<remote::MeasurementCircle>> const& circles() const override;
    remote::Command<remote::MeasurementLine(Line)>& addLine() override;
    remote::Property<std::vector<remote::MeasurementLine>> const& lines() const override;
    remote::Command<void(remote::AnyShape)>& remove() override;
    remote::Command<void()>& removeAll() override;
    // The lookups throw std::out_of_range for an id that is not there.
    remote::Property<Point>& position(remote::MeasurementSpot spot) override;
    remote::Property<image::ThermalValue> const& value(remote::MeasurementSpot spot) const override;
    remote::Property<Rectangle>& shape(remote::MeasurementRectangle rectangle) override;
    remote::Property<Circle>& shape(remote::MeasurementCircle circle) override;
    remote::Property<Line>& shape(remote::MeasurementLine line) override;
    // A marker type other than cold and hot spot, or a value type other than average, minimum
    // and maximum, throws std::runtime_error before the lookup.
    remote::Property<Point> const& position(remote::MarkerShape marker, remote::MarkerType type) const override;
    remote::Property<image::ThermalValue> const& value(remote::MarkerShape marker,
                                                       remote::MeasurementValueType type) const override;
    remote::Property<bool>& markersActive(remote::MarkerShape marker) override;

    template <typename Id>
    remote::Property<Point> const& shapePosition(Id const& id, remote::MarkerType type) const;
    template <typename Id>
    remote::Property<image::ThermalValue> const& shapeValue(Id const& id, remote::MeasurementValueType type) const;

private:
    template <typename Id>
    auto& mapOf() const;
    template <typename Id>
    auto& lookUp(Id const& id) const;

    mutable ShapeMap<remote::MeasurementSpot, LocalMeasurementSpot> spots_;
    mutable ShapeMap<remote::MeasurementRectangle, LocalMeasurementRectangle> rectangles_;
    mutable ShapeMap<remote::MeasurementCircle, LocalMeasurementCircle> circles_;
    mutable ShapeMap<remote::MeasurementLine, LocalMeasurementLine> lines_;
    LocalCommandRemoveShape remove_;
    LocalCommandRemoveAll removeAll_;
    LocalCommandAddSpot addSpot_;
    LocalPropertyAllShapes<remote::MeasurementSpot, LocalMeasurementSpot> spotList_;
    LocalCommandAddRectangle addRectangle_;
    LocalPropertyAllShapes<remote::MeasurementRectangle, LocalMeasurementRectangle> rectangleList_;
    LocalCommandAddCircle addCircle_;
    LocalPropertyAllShapes<remote::MeasurementCircle, LocalMeasurementCircle> circleList_;
    LocalCommandAddLine addLine_;
    LocalPropertyAllShapes<remote::MeasurementLine, LocalMeasurementLine> lineList_;
};

}  // namespace quarn::live
