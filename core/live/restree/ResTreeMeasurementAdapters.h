#pragma once

// The properties of one measurement on a network camera, each over a few resources of its
// slot, and the bundles that hold them per measurement:
//   ResTreePropertySpotPosition             a spot's "x" and "y"; a write moves the spot;
//   ResTreePropertySpotValue                a spot's "valueT" with the state of "valueValid";
//   ResTreePropertyRectangleArea            a box's "x", "y", "width" and "height";
//   ResTreePropertyCircleShape              a circle's "x", "y" and "radius";
//   ResTreePropertyLineShape                a line: vertical when "x1" equals "x2" (at that
//                                           column), else horizontal at "y1"; a write moves it
//                                           through "linePos" and keeps its orientation;
//   ResTreePropertyMeasurementThermalValue  the average, minimum or maximum of a marker shape;
//   ResTreePropertyMeasurementPosition      where its minimum or maximum lies;
//   ResTreePropertyMarkersActive            bit 0x10 of its "parMask": the markers switch.
//
// Every get and set reads or writes the camera anew on a thread of its own (see
// AdapterMechanics.h); nothing but the objects themselves is kept. Temperatures are read in
// kelvin and handed on as kelvin values whose state comes from the first symbol of the state
// text ("=" valid, ">" above, "<" below, "O" overflow, "~" unstable; an empty text or any
// other symbol state 0); the state never becomes an error. A set of several leaves stops at
// the first failed write, and the leaves before it stay written. Coordinates are written as
// given: the camera judges them. None of the properties can be subscribed; values and marker
// positions are read only.
//
// Each adapter's remote control is the one its base ResTreeAdapter keeps (readAsync, writeAsync
// and the counted bodies reach it there), so it lies before the adapter's own fields (id;
// marker and value or marker type); the constructors take the id or marker first and the
// remote control last.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <type_traits>
#include <utility>

#include "core/image/ThermalValue.h"
#include "core/live/remote/Measurements.h"
#include "core/live/restree/AdapterMechanics.h"
#include "quarn/tools/Synchronized.h"

namespace quarn::live::remote {

class ResTreePropertySpotPosition
    : public ResTreeAdapter<quarn::Point, Subscriptions::notSubscribable, Access::readWrite> {
public:
    ResTreePropertySpotPosition(int id, ResTreeRemoteControlBase& remote);

    using Property<quarn::Point>::get;
    using Property<quarn::Point>::set;
    void get(std::function<void(quarn::Point)> const& onValue,
             std::function<void(std::error_code)> const& onError) const override;
    void set(quarn::Point const& point, std::function<void()> const& onSuccess,
             std::function<void(std::error_code)> const& onError) override;

private:
    int id_;
};

class ResTreePropertySpotValue : public ResTreeAdapter<quarn::image::ThermalValue> {
public:
    ResTreePropertySpotValue(int id, ResTreeRemoteControlBase& remote);

    using Property<quarn::image::ThermalValue>::get;
    void get(std::function<void(quarn::image::ThermalValue)> const& onValue,
             std::function<void(std::error_code)> const& onError) const override;

private:
    int id_;
};

class ResTreePropertyRectangleArea
    : public ResTreeAdapter<quarn::Rectangle, Subscriptions::notSubscribable, Access::readWrite> {
public:
    ResTreePropertyRectangleArea(int id, ResTreeRemoteControlBase& remote);

    using Property<quarn::Rectangle>::get;
    using Property<quarn::Rectangle>::set;
    void get(std::function<void(quarn::Rectangle)> const& onValue,
             std::function<void(std::error_code)> const& onError) const override;
    void set(quarn::Rectangle const& rectangle, std::function<void()> const& onSuccess,
             std::function<void(std::error_code)> const& onError) override;

private:
    int id_;
};

class ResTreePropertyCircleShape
    : public ResTreeAdapter<quarn::Circle, Subscriptions::notSubscribable, Access::readWrite> {
public:
    ResTreePropertyCircleShape(int id, ResTreeRemoteControlBase& remote);

    using Property<quarn::Circle>::get;
    using Property<quarn::Circle>::set;
    void get(std::function<void(quarn::Circle)> const& onValue,
             std::function<void(std::error_code)> const& onError) const override;
    void set(quarn::Circle const& circle, std::function<void()> const& onSuccess,
             std::function<void(std::error_code)> const& onError) override;

private:
    int id_;
};

// A write with another orientation than the slot's (or one that is neither 0 nor 1) fails
// with the camera code lineOrientationFixed and writes nothing.
class ResTreePropertyLineShape
    : public ResTreeAdapter<quarn::Line, Subscriptions::notSubscribable, Access::readWrite> {
public:
    ResTreePropertyLineShape(int id, ResTreeRemoteControlBase& remote);

    using Property<quarn::Line>::get;
    using Property<quarn::Line>::set;
    void get(std::function<void(quarn::Line)> const& onValue,
             std::function<void(std::error_code)> const& onError) const override;
    void set(quarn::Line const& line, std::function<void()> const& onSuccess,
             std::function<void(std::error_code)> const& onError) override;

private:
    // 1 when the slot's ends share their column, else 0.
    int slotOrientation() const;

    int id_;
};

// A value type outside the three fails with the camera code internalError, before anything
// is read.
class ResTreePropertyMeasurementThermalValue : public ResTreeAdapter<quarn::image::ThermalValue> {
public:
    ResTreePropertyMeasurementThermalValue(MarkerShape marker, MeasurementValueType valueType,
                                           ResTreeRemoteControlBase& remote);

    using Property<quarn::image::ThermalValue>::get;
    void get(std::function<void(quarn::image::ThermalValue)> const& onValue,
             std::function<void(std::error_code)> const& onError) const override;

private:
    MarkerShape marker_;
    MeasurementValueType valueType_;
};

// A marker type outside the two fails with the camera code internalError, before anything is
// read.
class ResTreePropertyMeasurementPosition : public ResTreeAdapter<quarn::Point> {
public:
    ResTreePropertyMeasurementPosition(MarkerShape marker, MarkerType markerType, ResTreeRemoteControlBase& remote);

    using Property<quarn::Point>::get;
    void get(std::function<void(quarn::Point)> const& onValue,
             std::function<void(std::error_code)> const& onError) const override;

private:
    MarkerShape marker_;
    MarkerType markerType_;
};

// A write reads "parMask", changes bit 0x10 and writes the mask back, the other bits as read.
// Two writes of one shape are not serialised: each changes only that bit, so whichever writes
// last decides it, as one after the other would.
class ResTreePropertyMarkersActive
    : public ResTreeAdapter<bool, Subscriptions::notSubscribable, Access::readWrite> {
public:
    ResTreePropertyMarkersActive(MarkerShape marker, ResTreeRemoteControlBase& remote);

    using Property<bool>::get;
    using Property<bool>::set;
    void get(std::function<void(bool)> const& onValue,
             std::function<void(std::error_code)> const& onError) const override;
    void set(bool const& active, std::function<void()> const& onSuccess,
             std::function<void(std::error_code)> const& onError) override;

private:
    std::error_code switchMarkers(bool active);

    MarkerShape marker_;
};

// The properties of one spot.
struct ResTreeSpotProperties {
    ResTreeSpotProperties(ResTreeRemoteControlBase& remote, int id) : position(id, remote), value(id, remote) {}

    ResTreePropertySpotPosition position;
    ResTreePropertySpotValue value;
};

// The properties of one rectangle, circle or line: its values, marker positions and markers
// switch, addressed through the marker variant, and its shape.
template <typename Shape>
struct ResTreeMarkerShapeProperties {
    ResTreeMarkerShapeProperties(ResTreeRemoteControlBase& remote, MarkerShape const& marker, int id)
        : minValue(marker, MeasurementValueType::minimum, remote),
          minPosition(marker, MarkerType::coldSpot, remote),
          maxValue(marker, MeasurementValueType::maximum, remote),
          maxPosition(marker, MarkerType::hotSpot, remote), markersActive(marker, remote),
          averageValue(marker, MeasurementValueType::average, remote), shape(id, remote) {}

    ResTreePropertyMeasurementThermalValue minValue;
    ResTreePropertyMeasurementPosition minPosition;
    ResTreePropertyMeasurementThermalValue maxValue;
    ResTreePropertyMeasurementPosition maxPosition;
    ResTreePropertyMarkersActive markersActive;
    ResTreePropertyMeasurementThermalValue averageValue;
    Shape shape;
};

using ResTreeRectangleProperties = ResTreeMarkerShapeProperties<ResTreePropertyRectangleArea>;
using ResTreeCircleProperties = ResTreeMarkerShapeProperties<ResTreePropertyCircleShape>;
using ResTreeLineProperties = ResTreeMarkerShapeProperties<ResTreePropertyLineShape>;

// What belongs to each kind of measurement handle: its kind, its geometry and its bundle.
template <typename Handle>
struct MeasurementKind;

template <>
struct MeasurementKind<MeasurementSpot> {
    static constexpr MeasurementType type = MeasurementType::spot;
    using Geometry = quarn::Point;
    using Bundle = ResTreeSpotProperties;
};

template <>
struct MeasurementKind<MeasurementRectangle> {
    static constexpr MeasurementType type = MeasurementType::rectangle;
    using Geometry = quarn::Rectangle;
    using Bundle = ResTreeRectangleProperties;
};

template <>
struct MeasurementKind<MeasurementCircle> {
    static constexpr MeasurementType type = MeasurementType::circle;
    using Geometry = quarn::Circle;
    using Bundle = ResTreeCircleProperties;
};

template <>
struct MeasurementKind<MeasurementLine> {
    static constexpr MeasurementType type = MeasurementType::line;
    using Geometry = quarn::Line;
    using Bundle = ResTreeLineProperties;
};

// The bundles of the measurements of one kind met so far, by handle. Entries are made once
// and never removed, so every reference into a bundle stays valid for the cache's life.
template <typename Handle>
using MeasurementCache =
    quarn::Synchronized<std::map<Handle, std::unique_ptr<typename MeasurementKind<Handle>::Bundle>>, std::mutex>;

namespace detail {

inline std::unique_ptr<ResTreeSpotProperties> makeMeasurementBundle(ResTreeRemoteControlBase& remote,
                                                                    MeasurementSpot spot) {
    return std::make_unique<ResTreeSpotProperties>(remote, spot.id);
}

template <typename Handle>
std::unique_ptr<typename MeasurementKind<Handle>::Bundle> makeMeasurementBundle(ResTreeRemoteControlBase& remote,
                                                                               Handle handle) {
    return std::make_unique<typename MeasurementKind<Handle>::Bundle>(remote, MarkerShape(handle), handle.id);
}

}  // namespace detail

// Enters a measurement into its cache: the first time its bundle is made, later the bundle
// that is there is kept. Handle and Bundle are the kind's (MeasurementKind).
template <typename Handle, typename Bundle>
void addToRemoteMeasurementsCache(quarn::Synchronized<std::map<Handle, std::unique_ptr<Bundle>>, std::mutex>& cache,
                                  Handle handle, ResTreeRemoteControlBase& remote) {
    static_assert(std::is_same_v<Bundle, typename MeasurementKind<Handle>::Bundle>, "the bundle of the handle's kind");
    cache.with([&](auto& bundles) {
        auto const found = bundles.find(handle);
        if (found != bundles.end() && found->second != nullptr) return;
        // The bundle is made before its entry exists: a construction that throws leaves no entry
        // without a bundle, which findInMeasurementCache and the service's lookups would
        // dereference.
        auto bundle = detail::makeMeasurementBundle(remote, handle);
        bundles[handle] = std::move(bundle);
    });
}

// The bundle of a measurement in its cache; std::out_of_range "map::at:  key not found" when it
// has none (the same text whichever standard library the SDK is built with).
template <typename Handle>
typename MeasurementKind<Handle>::Bundle& findInMeasurementCache(MeasurementCache<Handle>& cache, Handle handle) {
    return cache.with([&](auto& bundles) -> typename MeasurementKind<Handle>::Bundle& {
        auto const found = bundles.find(handle);
        if (found == bundles.end()) throw std::out_of_range("map::at:  key not found");
        return *found->second;
    });
}

}  // namespace quarn::live::remote
