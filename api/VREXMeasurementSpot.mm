#import "api/VREXMeasurementSpot.h"

#include "api/detail/PixelCoordinates.h"
#include "api/detail/ShapeAccess.h"
#include "api/detail/ValueArguments.h"
#include "core/image/measurements/Measurements.h"

using quarn::api::detail::readListedShape;
using quarn::api::detail::requireListed;

@implementation VREXMeasurementSpot

- (instancetype)initWithSpot:(quarn::image::measurements::MeasurementSpot*)spot
              inMeasurements:(quarn::image::measurements::Measurements*)measurements {
    if ((self = [super initWithShape:spot inMeasurements:measurements])) {
        spot_ = spot;
    }
    return self;
}

- (CGPoint)getPosition {
    auto* spot = spot_;
    return quarn::api::detail::toCGPoint(
        readListedShape(self, "VREXMeasurementSpot getPosition", quarn::Point{}, [spot] { return spot->getPosition(); }));
}

- (BOOL)setPosition:(CGPoint)position error:(NSError**)error {
    auto* spot = spot_;
    return [self executeAndNotify:^{
        requireListed(self);
        quarn::Point const moved = quarn::api::detail::toPixelPoint(position.x, position.y);
        spot->setSpot(moved.x, moved.y);
    }
                            error:error];
}

- (VREXThermalValue*)getValue {
    auto* spot = spot_;
    auto const value = readListedShape(self, "VREXMeasurementSpot getValue", quarn::optional<quarn::image::ThermalValue>(),
                                       [spot] { return quarn::optional<quarn::image::ThermalValue>(spot->getValue()); });
    return value ? quarn::api::detail::thermalValueObject(*value) : nil;
}

- (BOOL)offset:(CGPoint)offset error:(NSError**)error {
    auto* spot = spot_;
    return [self executeAndNotify:^{
        requireListed(self);
        quarn::Point const current = spot->getPosition();
        quarn::Point const moved = quarn::api::detail::toPixelPoint(current.x + offset.x, current.y + offset.y);
        spot->setSpot(moved.x, moved.y);
    }
                            error:error];
}

- (BOOL)moveTo:(CGPoint)position error:(NSError**)error {
    return [self setPosition:position error:error];
}

- (BOOL)removeFrom:(quarn::image::measurements::Measurements*)measurements error:(NSError**)error {
    return [self removeFrom:measurements withRemover:&quarn::image::measurements::Measurements::removeSpot error:error];
}

@end
