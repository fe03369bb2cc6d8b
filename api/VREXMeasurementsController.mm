#import "api/VREXMeasurementsController.h"

#import "api/detail/RemoteMembers.h"
#import "api/detail/VREXCoreOwnerHolder.h"

#include <system_error>
#include <vector>

#include "api/detail/PixelCoordinates.h"
#include "quarn/tools/Circle.h"
#include "quarn/tools/Line.h"

namespace detail = quarn::api::detail;
namespace remote = quarn::live::remote;

namespace {

// The new tool's identity; the camera's refusal as a std::system_error.
template <typename Answer>
auto measurementAddedIdentity(Answer answer) {
    if (answer.error()) {
        throw std::system_error(answer.error());
    }
    return answer.value();
}

}  // namespace

@implementation VREXMeasurementsController

+ (instancetype)vrexMeasurementsController:(quarn::live::remote::Measurements*)measurements {
    return [[[self alloc] initWithMeasurements:measurements] autorelease];
}

- (instancetype)initWithMeasurements:(quarn::live::remote::Measurements*)measurements {
    if (measurements == nullptr) {
        [self release];
        return nil;
    }
    if ((self = [super init])) {
        measurements_ = measurements;
    }
    return self;
}

- (VREXRemoteSpot*)addSpot:(CGPoint)point error:(NSError**)error {
    return (VREXRemoteSpot*)[self
        addWithBlock:^VREXRemoteShape*() {
          quarn::Point const pixel = detail::toPixelPoint(point.x, point.y);
          remote::MeasurementSpot const spot = measurementAddedIdentity(measurements_->addSpot().executeSync(pixel));
          return detail::sharingCoreOwner(
              self, [[[VREXRemoteSpot alloc] initWithSpot:spot measurements:measurements_] autorelease]);
        }
               error:error];
}

- (VREXRemoteRect*)addRectangle:(CGRect)rect error:(NSError**)error {
    return (VREXRemoteRect*)[self
        addWithBlock:^VREXRemoteShape*() {
          quarn::Rectangle const pixels =
              detail::toPixelRectangle(rect.origin.x, rect.origin.y, rect.size.width, rect.size.height);
          remote::MeasurementRectangle const rectangle =
              measurementAddedIdentity(measurements_->addRectangle().executeSync(pixels));
          return detail::sharingCoreOwner(
              self, [[[VREXRemoteRect alloc] initWithRectangle:rectangle measurements:measurements_] autorelease]);
        }
               error:error];
}

- (VREXRemoteCircle*)addCircle:(CGPoint)centre radius:(int)radius error:(NSError**)error {
    return (VREXRemoteCircle*)[self
        addWithBlock:^VREXRemoteShape*() {
          quarn::Point const pixel = detail::toPixelPoint(centre.x, centre.y);
          remote::MeasurementCircle const circle =
              measurementAddedIdentity(measurements_->addCircle().executeSync(quarn::Circle{pixel.x, pixel.y, radius}));
          return detail::sharingCoreOwner(
              self, [[[VREXRemoteCircle alloc] initWithCircle:circle measurements:measurements_] autorelease]);
        }
               error:error];
}

- (VREXRemoteLine*)addLine:(int)coordinate orientation:(int)orientation error:(NSError**)error {
    return (VREXRemoteLine*)[self
        addWithBlock:^VREXRemoteShape*() {
          remote::MeasurementLine const line =
              measurementAddedIdentity(measurements_->addLine().executeSync(quarn::Line{coordinate, orientation}));
          return detail::sharingCoreOwner(
              self, [[[VREXRemoteLine alloc] initWithLine:line measurements:measurements_] autorelease]);
        }
               error:error];
}

- (VREXRemoteLine*)addHorizontalLine:(int)coordinate error:(NSError**)error {
    return [self addLine:coordinate orientation:0 error:error];
}

- (VREXRemoteLine*)addVerticalLine:(int)coordinate error:(NSError**)error {
    return [self addLine:coordinate orientation:1 error:error];
}

- (VREXRemoteShape*)addWithBlock:(VREXRemoteShapeBlock)block error:(NSError**)error {
    if (block == nil) {
        detail::refuseRemoteArgument(error);
        return nil;
    }
    VREXRemoteShape* added = nil;
    std::exception_ptr const thrown = detail::captureException([&] { added = block(); });
    if (thrown) {
        [VREXCamera setFromException:&thrown error:error];
        return nil;
    }
    return added;
}

- (BOOL)remove:(VREXRemoteShape*)shape error:(NSError**)error {
    remote::AnyShape const target = shape != nil ? [shape shape] : remote::AnyShape(remote::MeasurementSpot{0});
    return detail::runRemote([&] { return measurements_->remove().executeSync(target); }, error);
}

- (NSArray*)getSpots {
    return detail::getRemoteValueOr(
        "VREXMeasurementsController getSpots", static_cast<NSArray*>(nil),
        [&]() -> auto const& { return measurements_->spots(); },
        [&](std::vector<remote::MeasurementSpot> const& spots) {
            return detail::remoteArray(spots, [&](remote::MeasurementSpot spot) {
                return detail::sharingCoreOwner(
                    self, [[[VREXRemoteSpot alloc] initWithSpot:spot measurements:measurements_] autorelease]);
            });
        });
}

- (NSArray*)getRects {
    return detail::getRemoteValueOr(
        "VREXMeasurementsController getRects", static_cast<NSArray*>(nil),
        [&]() -> auto const& { return measurements_->rectangles(); },
        [&](std::vector<remote::MeasurementRectangle> const& rectangles) {
            return detail::remoteArray(rectangles, [&](remote::MeasurementRectangle rectangle) {
                VREXRemoteRect* tool = [[[VREXRemoteRect alloc] initWithRectangle:rectangle
                                                                     measurements:measurements_] autorelease];
                return detail::sharingCoreOwner(self, tool);
            });
        });
}

- (NSArray*)getCircles {
    return detail::getRemoteValueOr(
        "VREXMeasurementsController getCircles", static_cast<NSArray*>(nil),
        [&]() -> auto const& { return measurements_->circles(); },
        [&](std::vector<remote::MeasurementCircle> const& circles) {
            return detail::remoteArray(circles, [&](remote::MeasurementCircle circle) {
                return detail::sharingCoreOwner(
                    self, [[[VREXRemoteCircle alloc] initWithCircle:circle measurements:measurements_] autorelease]);
            });
        });
}

- (NSArray*)getLines {
    return detail::getRemoteValueOr(
        "VREXMeasurementsController getLines", static_cast<NSArray*>(nil),
        [&]() -> auto const& { return measurements_->lines(); },
        [&](std::vector<remote::MeasurementLine> const& lines) {
            return detail::remoteArray(lines, [&](remote::MeasurementLine line) {
                return detail::sharingCoreOwner(
                    self, [[[VREXRemoteLine alloc] initWithLine:line measurements:measurements_] autorelease]);
            });
        });
}

@end
