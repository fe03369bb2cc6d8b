#import "api/VREXRemoteShape.h"

#import "api/detail/RemoteShapeMembers.h"

namespace detail = quarn::api::detail;

@implementation VREXRemoteShape

- (instancetype)initWithMeasurements:(quarn::live::remote::Measurements*)measurements {
    if ((self = [super init])) {
        measurements_ = measurements;
    }
    return self;
}

- (VREXThermalValue*)getThermalValue:(quarn::live::remote::Property<quarn::image::ThermalValue> const&)property {
    return detail::remoteThermalValue("VREXRemoteShape getThermalValue", [&]() -> auto const& { return property; });
}

- (CGPoint)getPoint:(quarn::live::remote::Property<quarn::Point> const&)property {
    return detail::remotePointValue("VREXRemoteShape getPoint", [&]() -> auto const& { return property; });
}

- (quarn::live::remote::AnyShape)shape {
    NSLog(@"subclass responsibility shape");
    return quarn::live::remote::AnyShape(quarn::live::remote::MeasurementSpot{0});
}

@end
