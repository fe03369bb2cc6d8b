#import "api/VREXRemoteCircle.h"

#import "api/detail/RemoteShapeMembers.h"
#import "api/platform/CGGeometryText.h"

#include "api/detail/PixelCoordinates.h"
#include "quarn/tools/Circle.h"

namespace detail = quarn::api::detail;

@implementation VREXRemoteCircle

- (instancetype)initWithCircle:(quarn::live::remote::MeasurementCircle)circle
                  measurements:(quarn::live::remote::Measurements*)measurements {
    if ((self = [super initWithMeasurements:measurements])) {
        circle_ = circle;
    }
    return self;
}

- (CGPoint)getPosition {
    return detail::getRemoteValueOr(
        "VREXRemoteCircle getPosition", CGPoint{0, 0}, [&]() -> auto const& { return measurements_->shape(circle_); },
        [](quarn::Circle const& circle) { return detail::toCGPoint(quarn::Point{circle.x, circle.y}); });
}

- (int)getRadius {
    return detail::getRemoteValueOr("VREXRemoteCircle getRadius", 0,
                                    [&]() -> auto const& { return measurements_->shape(circle_); },
                                    [](quarn::Circle const& circle) { return static_cast<int>(circle.radius); });
}

- (BOOL)setPosition:(CGPoint)position radius:(int)radius error:(NSError**)error {
    return detail::runRemote(
        [&] {
            quarn::Point const centre = detail::toPixelPoint(position.x, position.y);
            return measurements_->shape(circle_).setSync(quarn::Circle{centre.x, centre.y, radius});
        },
        error);
}

- (quarn::live::remote::MarkerShape)marker {
    return quarn::live::remote::MarkerShape(circle_);
}

- (NSString*)description {
    // Two reads, position first, each in its own statement: the order of a call's arguments is
    // left to the compiler.
    CGPoint const position = [self getPosition];
    int const radius = [self getRadius];
    return [NSString stringWithFormat:@"remote circle %@ radius %d", NSStringFromCGPoint(position), radius];
}

@end
