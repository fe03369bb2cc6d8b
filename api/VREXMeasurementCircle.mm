#import "api/VREXMeasurementCircle.h"

#include "api/detail/PixelCoordinates.h"
#include "api/detail/ShapeAccess.h"
#include "core/image/measurements/Measurements.h"

using quarn::api::detail::readListedShape;
using quarn::api::detail::requireListed;
using quarn::image::measurements::MeasurementCircle;

namespace {

void moveCircleKeepingRadius(MeasurementCircle& circle, double x, double y) {
    std::int32_t const radius = circle.getRadius();
    quarn::Point const centre = quarn::api::detail::toPixelPoint(x, y);
    circle.setSize(centre.x, centre.y, radius);
}

}  // namespace

@implementation VREXMeasurementCircle

- (instancetype)initWithCircle:(MeasurementCircle*)circle
                inMeasurements:(quarn::image::measurements::Measurements*)measurements {
    if ((self = [super initWithArea:circle inMeasurements:measurements])) {
        circle_ = circle;
    }
    return self;
}

- (CGPoint)getPosition {
    auto* circle = circle_;
    return quarn::api::detail::toCGPoint(
        readListedShape(self, "VREXMeasurementCircle getPosition", quarn::Point{}, [circle] { return circle->getPosition(); }));
}

- (BOOL)setPosition:(CGPoint)centre error:(NSError**)error {
    auto* circle = circle_;
    return [self executeAndNotify:^{
        requireListed(self);
        moveCircleKeepingRadius(*circle, centre.x, centre.y);
    }
                            error:error];
}

- (std::int32_t)getRadius {
    auto* circle = circle_;
    return readListedShape(self, "VREXMeasurementCircle getRadius", std::int32_t{0}, [circle] { return circle->getRadius(); });
}

- (BOOL)setRadius:(std::int32_t)radius error:(NSError**)error {
    auto* circle = circle_;
    return [self executeAndNotify:^{
        requireListed(self);
        quarn::Point const centre = circle->getPosition();
        circle->setSize(centre.x, centre.y, radius);
    }
                            error:error];
}

- (BOOL)offset:(CGPoint)offset error:(NSError**)error {
    auto* circle = circle_;
    return [self executeAndNotify:^{
        requireListed(self);
        quarn::Point const centre = circle->getPosition();
        moveCircleKeepingRadius(*circle, centre.x + offset.x, centre.y + offset.y);
    }
                            error:error];
}

- (BOOL)moveTo:(CGPoint)centre error:(NSError**)error {
    return [self setPosition:centre error:error];
}

- (BOOL)removeFrom:(quarn::image::measurements::Measurements*)measurements error:(NSError**)error {
    return [self removeFrom:measurements withRemover:&quarn::image::measurements::Measurements::removeCircle error:error];
}

@end
