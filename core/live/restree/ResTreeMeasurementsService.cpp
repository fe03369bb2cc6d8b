/*
 * Hands out the commands, lists and per-measurement properties of the measurement service. The add
 * command and the list of one kind fill a shared cache, and the accessors read it, so a caller
 * first runs an add or reads a list and then asks for properties with the handle it got.
 * Rectangles, circles and lines also share marker accessors, which reach the right cache through
 * one helper.
 */
#include "core/live/restree/ResTreeMeasurementsService.h"

#include <stdexcept>

namespace quarn::live::remote {

using MeasurementsService = ResTreeRemoteControlBase::Measurements_;

// Each add command and its list get the same cache by reference. The header declares the caches
// before the commands and lists, so they are constructed first and destroyed last.
MeasurementsService::Measurements_(ResTreeRemoteControlBase& control)
    : remove_(control), removeAll_(control), addSpot_(control, spotCache_), spots_(control, spotCache_),
      addRectangle_(control, rectangleCache_), rectangles_(control, rectangleCache_), addCircle_(control, circleCache_),
      circles_(control, circleCache_), addLine_(control, lineCache_), lines_(control, lineCache_) {}

Command<MeasurementSpot(quarn::Point)>& MeasurementsService::addSpot() { return addSpot_; }
Property<std::vector<MeasurementSpot>> const& MeasurementsService::spots() const { return spots_; }
Command<MeasurementRectangle(quarn::Rectangle)>& MeasurementsService::addRectangle() { return addRectangle_; }
Property<std::vector<MeasurementRectangle>> const& MeasurementsService::rectangles() const { return rectangles_; }
Command<MeasurementCircle(quarn::Circle)>& MeasurementsService::addCircle() { return addCircle_; }
Property<std::vector<MeasurementCircle>> const& MeasurementsService::circles() const { return circles_; }
Command<MeasurementLine(quarn::Line)>& MeasurementsService::addLine() { return addLine_; }
Property<std::vector<MeasurementLine>> const& MeasurementsService::lines() const { return lines_; }
Command<void(AnyShape)>& MeasurementsService::remove() { return remove_; }
Command<void()>& MeasurementsService::removeAll() { return removeAll_; }

Property<quarn::Point>& MeasurementsService::position(MeasurementSpot spot) {
    return findInMeasurementCache(spotCache_, spot).position;
}

Property<quarn::image::ThermalValue> const& MeasurementsService::value(MeasurementSpot spot) const {
    return findInMeasurementCache(spotCache_, spot).value;
}

Property<quarn::Rectangle>& MeasurementsService::shape(MeasurementRectangle rectangle) {
    return findInMeasurementCache(rectangleCache_, rectangle).shape;
}

Property<quarn::Circle>& MeasurementsService::shape(MeasurementCircle circle) {
    return findInMeasurementCache(circleCache_, circle).shape;
}

Property<quarn::Line>& MeasurementsService::shape(MeasurementLine line) {
    return findInMeasurementCache(lineCache_, line).shape;
}

// The return type is deduced from the body, so the definition must stand before its callers;
// decltype(auto) passes on the reference visit returns, where plain auto would ask for a copy. All
// cases must yield one type, hence the explicit return types of the callers' lambdas.
template <typename Visit>
decltype(auto) MeasurementsService::visitMarkerBundle(MarkerShape const& marker, Visit&& visit) const {
    // The case numbers are the positions of the alternatives in MarkerShape: 0 rectangle, 1
    // circle, 2 line. Reordering or extending the variant means changing this switch too.
    switch (marker.index()) {
        case 0: return visit(findInMeasurementCache(rectangleCache_, quarn::get<MeasurementRectangle>(marker)));
        case 1: return visit(findInMeasurementCache(circleCache_, quarn::get<MeasurementCircle>(marker)));
        case 2: return visit(findInMeasurementCache(lineCache_, quarn::get<MeasurementLine>(marker)));
        default: throw std::logic_error("Bad variant access");
    }
}

Property<quarn::Point> const& MeasurementsService::position(MarkerShape marker, MarkerType type) const {
    if (type != MarkerType::coldSpot && type != MarkerType::hotSpot) {
        throw std::runtime_error("Incorrect MarkerType when calling position()");
    }
    // The check above leaves two types, so whatever is not coldSpot is hotSpot and takes
    // maxPosition.
    return visitMarkerBundle(marker, [type](auto& bundle) -> Property<quarn::Point> const& {
        return type == MarkerType::coldSpot ? bundle.minPosition : bundle.maxPosition;
    });
}

Property<quarn::image::ThermalValue> const& MeasurementsService::value(MarkerShape marker,
                                                                       MeasurementValueType type) const {
    if (type != MeasurementValueType::average && type != MeasurementValueType::minimum &&
        type != MeasurementValueType::maximum) {
        throw std::runtime_error("Incorrect MeasurementValueType when calling value()");
    }
    return visitMarkerBundle(marker, [type](auto& bundle) -> Property<quarn::image::ThermalValue> const& {
        switch (type) {
            case MeasurementValueType::minimum: return bundle.minValue;
            case MeasurementValueType::maximum: return bundle.maxValue;
            // Only average arrives here, because the check above rejects other values; a new value
            // type needs an entry in both places.
            default: return bundle.averageValue;
        }
    });
}

Property<bool>& MeasurementsService::markersActive(MarkerShape marker) {
    return visitMarkerBundle(marker, [](auto& bundle) -> Property<bool>& { return bundle.markersActive; });
}

}  // namespace quarn::live::remote
