#import "api/VREXMeasurementMarker.h"

#include "api/detail/PixelCoordinates.h"
#include "api/detail/ShapeAccess.h"
#include "api/detail/ValueArguments.h"
#include "core/image/measurements/MeasurementShapes.h"
#include "quarn/tools/optional"

using quarn::api::detail::changeListedShape;
using quarn::api::detail::readListedShape;
using quarn::image::ThermalValue;
using quarn::image::measurements::MeasurementMarker;

namespace {

using MarkerValueReader = ThermalValue (MeasurementMarker::*)() const;
using MarkerFlagReader = bool (MeasurementMarker::*)() const;
using MarkerFlagWriter = void (MeasurementMarker::*)(bool);
using MarkerPointReader = quarn::Point (MeasurementMarker::*)() const;

}  // namespace

@implementation VREXMeasurementMarker

- (instancetype)initWithMarker:(MeasurementMarker*)marker
                inMeasurements:(quarn::image::measurements::Measurements*)measurements {
    if ((self = [super initWithShape:marker inMeasurements:measurements])) {
        marker_ = marker;
    }
    return self;
}

- (VREXThermalValue*)markerValue:(MarkerValueReader)reader member:(char const*)member {
    auto* marker = marker_;
    auto const value = readListedShape(self, member, quarn::optional<ThermalValue>(),
                                       [marker, reader] { return quarn::optional<ThermalValue>((marker->*reader)()); });
    return value ? quarn::api::detail::thermalValueObject(*value) : nil;
}

- (CGPoint)markerPoint:(MarkerPointReader)reader member:(char const*)member {
    auto* marker = marker_;
    return quarn::api::detail::toCGPoint(
        readListedShape(self, member, quarn::Point{}, [marker, reader] { return (marker->*reader)(); }));
}

- (BOOL)markerFlag:(MarkerFlagReader)reader member:(char const*)member {
    auto* marker = marker_;
    return readListedShape(self, member, false, [marker, reader] { return (marker->*reader)(); }) ? YES : NO;
}

- (void)setMarkerFlag:(BOOL)on writer:(MarkerFlagWriter)writer member:(char const*)member {
    auto* marker = marker_;
    changeListedShape(self, member, [marker, writer, on] { (marker->*writer)(on != NO); });
}

- (VREXThermalValue*)average {
    return [self markerValue:&MeasurementMarker::getAvgValue member:"VREXMeasurementMarker average"];
}

- (VREXThermalValue*)max {
    return [self markerValue:&MeasurementMarker::getMaxValue member:"VREXMeasurementMarker max"];
}

- (VREXThermalValue*)min {
    return [self markerValue:&MeasurementMarker::getMinValue member:"VREXMeasurementMarker min"];
}

- (CGPoint)hotSpot {
    return [self markerPoint:&MeasurementMarker::getMaxMarkerPosition member:"VREXMeasurementMarker hotSpot"];
}

- (CGPoint)coldSpot {
    return [self markerPoint:&MeasurementMarker::getMinMarkerPosition member:"VREXMeasurementMarker coldSpot"];
}

- (BOOL)isAverageEnabled {
    return [self markerFlag:&MeasurementMarker::getAvgCalc member:"VREXMeasurementMarker isAverageEnabled"];
}

- (void)setAverageEnabled:(BOOL)enabled {
    [self setMarkerFlag:enabled writer:&MeasurementMarker::setAvgCalc member:"VREXMeasurementMarker setAverageEnabled"];
}

- (BOOL)isHotSpotEnabled {
    return [self markerFlag:&MeasurementMarker::getMaxCalc member:"VREXMeasurementMarker isHotSpotEnabled"];
}

- (void)setHotSpotEnabled:(BOOL)enabled {
    [self setMarkerFlag:enabled writer:&MeasurementMarker::setMaxCalc member:"VREXMeasurementMarker setHotSpotEnabled"];
}

- (BOOL)isHotSpotVisible {
    return [self markerFlag:&MeasurementMarker::getMaxMarker member:"VREXMeasurementMarker isHotSpotVisible"];
}

- (void)setHotSpotVisible:(BOOL)visible {
    [self setMarkerFlag:visible writer:&MeasurementMarker::setMaxMarker member:"VREXMeasurementMarker setHotSpotVisible"];
}

- (BOOL)isColdSpotEnabled {
    return [self markerFlag:&MeasurementMarker::getMinCalc member:"VREXMeasurementMarker isColdSpotEnabled"];
}

- (void)setColdSpotEnabled:(BOOL)enabled {
    [self setMarkerFlag:enabled writer:&MeasurementMarker::setMinCalc member:"VREXMeasurementMarker setColdSpotEnabled"];
}

- (BOOL)isColdSpotVisible {
    return [self markerFlag:&MeasurementMarker::getMinMarker member:"VREXMeasurementMarker isColdSpotVisible"];
}

- (void)setColdSpotVisible:(BOOL)visible {
    [self setMarkerFlag:visible writer:&MeasurementMarker::setMinMarker member:"VREXMeasurementMarker setColdSpotVisible"];
}

@end
