#import "api/VREXRemoteRect.h"

#import "api/detail/RemoteShapeMembers.h"
#import "api/platform/CGGeometryText.h"

#include "api/detail/PixelCoordinates.h"

namespace detail = quarn::api::detail;

@implementation VREXRemoteRect

- (instancetype)initWithRectangle:(quarn::live::remote::MeasurementRectangle)rectangle
                     measurements:(quarn::live::remote::Measurements*)measurements {
    if ((self = [super initWithMeasurements:measurements])) {
        rectangle_ = rectangle;
    }
    return self;
}

- (CGRect)getRect {
    return detail::getRemoteValueOr("VREXRemoteRect getRect", CGRectNull,
                                    [&]() -> auto const& { return measurements_->shape(rectangle_); },
                                    [](quarn::Rectangle const& rectangle) { return detail::remoteRect(rectangle); });
}

- (BOOL)setRect:(CGRect)rect error:(NSError**)error {
    return detail::runRemote(
        [&] {
            quarn::Rectangle const pixels =
                detail::toPixelRectangle(rect.origin.x, rect.origin.y, rect.size.width, rect.size.height);
            return measurements_->shape(rectangle_).setSync(pixels);
        },
        error);
}

- (quarn::live::remote::MarkerShape)marker {
    return quarn::live::remote::MarkerShape(rectangle_);
}

- (NSString*)description {
    return [NSString stringWithFormat:@"remote rect %@", NSStringFromCGRect([self getRect])];
}

@end
