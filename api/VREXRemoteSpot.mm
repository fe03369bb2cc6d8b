#import "api/VREXRemoteSpot.h"

#import "api/detail/RemoteShapeMembers.h"
#import "api/platform/CGGeometryText.h"

#include "api/detail/PixelCoordinates.h"

namespace detail = quarn::api::detail;

@implementation VREXRemoteSpot

- (instancetype)initWithSpot:(quarn::live::remote::MeasurementSpot)spot
                measurements:(quarn::live::remote::Measurements*)measurements {
    if ((self = [super initWithMeasurements:measurements])) {
        spot_ = spot;
    }
    return self;
}

- (VREXThermalValue*)getValue {
    return detail::remoteThermalValue("VREXRemoteSpot getValue",
                                      [&]() -> auto const& { return std::as_const(*measurements_).value(spot_); });
}

- (CGPoint)getPosition {
    return detail::remotePointValue("VREXRemoteSpot getPosition",
                                    [&]() -> auto const& { return measurements_->position(spot_); });
}

- (BOOL)setPosition:(CGPoint)position error:(NSError**)error {
    return detail::runRemote(
        [&] {
            quarn::Point const pixel = detail::toPixelPoint(position.x, position.y);
            return measurements_->position(spot_).setSync(pixel);
        },
        error);
}

- (quarn::live::remote::AnyShape)shape {
    return quarn::live::remote::AnyShape(spot_);
}

- (NSString*)description {
    return [NSString stringWithFormat:@"remote spot %@", NSStringFromCGPoint([self getPosition])];
}

@end
