#pragma once

// The measurement service of a network camera's remote control: the add commands and lists of
// each kind, the two removals, and the properties of each measurement met so far. Built once
// by the remote-control base; construction contacts nothing.
//
// The per-measurement accessors look the handle up in its kind's cache, which the adds and
// lists fill: a measurement neither added nor listed through this service throws
// std::out_of_range. A marker type or value type outside its enumeration throws
// std::runtime_error before the handle is looked up. Caches are never cleared, so a property
// handed out stays the same object, valid for the service's life, also after its measurement
// was removed.

#include <vector>

#include "core/live/remote/Measurements.h"
#include "core/live/restree/ResTreeMeasurementAdapters.h"
#include "core/live/restree/ResTreeMeasurementCommands.h"
#include "core/live/restree/ResTreeRemoteControlBase.h"

namespace quarn::live::remote {

class ResTreeRemoteControlBase::Measurements_ : public Measurements {
public:
    explicit Measurements_(ResTreeRemoteControlBase& control);

    Command<MeasurementSpot(quarn::Point)>& addSpot() override;
    Property<std::vector<MeasurementSpot>> const& spots() const override;
    Command<MeasurementRectangle(quarn::Rectangle)>& addRectangle() override;
    Property<std::vector<MeasurementRectangle>> const& rectangles() const override;
    Command<MeasurementCircle(quarn::Circle)>& addCircle() override;
    Property<std::vector<MeasurementCircle>> const& circles() const override;
    Command<MeasurementLine(quarn::Line)>& addLine() override;
    Property<std::vector<MeasurementLine>> const& lines() const override;
    Command<void(AnyShape)>& remove() override;
    Command<void()>& removeAll() override;

    Property<quarn::Point>& position(MeasurementSpot spot) override;
    Property<quarn::image::ThermalValue> const& value(MeasurementSpot spot) const override;
    Property<quarn::Rectangle>& shape(MeasurementRectangle rectangle) override;
    Property<quarn::Circle>& shape(MeasurementCircle circle) override;
    Property<quarn::Line>& shape(MeasurementLine line) override;
    Property<quarn::Point> const& position(MarkerShape marker, MarkerType type) const override;
    Property<quarn::image::ThermalValue> const& value(MarkerShape marker, MeasurementValueType type) const override;
    Property<bool>& markersActive(MarkerShape marker) override;

private:
    // Calls visit with the bundle of the marker shape, whichever its kind.
    template <typename Visit>
    decltype(auto) visitMarkerBundle(MarkerShape const& marker, Visit&& visit) const;

    mutable MeasurementCache<MeasurementSpot> spotCache_;
    mutable MeasurementCache<MeasurementRectangle> rectangleCache_;
    mutable MeasurementCache<MeasurementCircle> circleCache_;
    mutable MeasurementCache<MeasurementLine> lineCache_;
    ResTreeCommandRemoveShape remove_;
    ResTreeCommandRemoveAll removeAll_;
    ResTreeCommandAddSpot addSpot_;
    ResTreePropertyAllSpots spots_;
    ResTreeCommandAddRectangle addRectangle_;
    ResTreePropertyAllRectangles rectangles_;
    ResTreeCommandAddCircle addCircle_;
    ResTreePropertyAllCircles circles_;
    ResTreeCommandAddLine addLine_;
    ResTreePropertyAllLines lines_;
};

}  // namespace quarn::live::remote
