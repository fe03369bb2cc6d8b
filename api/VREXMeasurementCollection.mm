#import "api/VREXMeasurementCollection.h"

#import "api/VREXCamera.h"

#include <stdexcept>

#include "api/detail/PixelCoordinates.h"
#include "api/detail/ShapeAccess.h"
#include "api/detail/ValueArguments.h"
#include "core/image/measurements/Measurements.h"

using quarn::image::measurements::Measurements;

namespace {

// One new wrapper per listed shape, in order.
template <typename Kind, typename Wrap>
NSArray* wrappersOfKind(std::vector<Kind*> const& shapes, Wrap&& wrap) {
    NSMutableArray* wrappers = [NSMutableArray arrayWithCapacity:shapes.size()];
    for (Kind* shape : shapes) {
        [wrappers addObject:wrap(shape)];
    }
    return wrappers;
}

}  // namespace

@implementation VREXMeasurementCollection

- (instancetype)initWithMeasurements:(Measurements*)measurements {
    if (measurements == nullptr) {
        [self release];
        return nil;
    }
    if ((self = [super init])) {
        measurements_ = measurements;
    }
    return self;
}

- (Measurements*)measurements {
    return measurements_;
}

- (VREXMeasurementSpot*)addSpot:(CGPoint)position error:(NSError**)error {
    Measurements* measurements = measurements_;
    return [self addWithBlock:^VREXMeasurementShape*() {
        quarn::Point const at = quarn::api::detail::toPixelPoint(position.x, position.y);
        auto& spot = measurements->addSpot(at.x, at.y);
        return [[[VREXMeasurementSpot alloc] initWithSpot:&spot inMeasurements:measurements] autorelease];
    }
                        error:error];
}

- (VREXMeasurementRectangle*)addRectangle:(CGRect)rectangle error:(NSError**)error {
    Measurements* measurements = measurements_;
    return [self addWithBlock:^VREXMeasurementShape*() {
        quarn::Rectangle const area = quarn::api::detail::toPixelRectangle(rectangle.origin.x, rectangle.origin.y,
                                                                           rectangle.size.width, rectangle.size.height);
        auto& added = measurements->addRectangle(area.x, area.y, area.width, area.height, false, false);
        return [[[VREXMeasurementRectangle alloc] initWithRectangle:&added inMeasurements:measurements] autorelease];
    }
                        error:error];
}

- (VREXMeasurementCircle*)addCircle:(CGPoint)centre radius:(std::int32_t)radius error:(NSError**)error {
    Measurements* measurements = measurements_;
    return [self addWithBlock:^VREXMeasurementShape*() {
        quarn::Point const at = quarn::api::detail::toPixelPoint(centre.x, centre.y);
        auto& circle = measurements->addCircle(at.x, at.y, radius, false, false);
        return [[[VREXMeasurementCircle alloc] initWithCircle:&circle inMeasurements:measurements] autorelease];
    }
                        error:error];
}

- (VREXMeasurementLine*)addHorizontalLine:(std::int32_t)row error:(NSError**)error {
    Measurements* measurements = measurements_;
    return [self addWithBlock:^VREXMeasurementShape*() {
        auto& line = measurements->addHorizontalLine(row, false, false);
        return [[[VREXMeasurementLine alloc] initWithLine:&line inMeasurements:measurements] autorelease];
    }
                        error:error];
}

- (VREXMeasurementLine*)addVerticalLine:(std::int32_t)column error:(NSError**)error {
    Measurements* measurements = measurements_;
    return [self addWithBlock:^VREXMeasurementShape*() {
        auto& line = measurements->addVerticalLine(column, false, false);
        return [[[VREXMeasurementLine alloc] initWithLine:&line inMeasurements:measurements] autorelease];
    }
                        error:error];
}

- (VREXMeasurementDelta*)addMeasurementDeltaMember1:(VREXMeasurementShape*)member1
                                  member1DeltaType:(unsigned long long)type1
                                           member2:(VREXMeasurementShape*)member2
                                  member2DeltaType:(unsigned long long)type2
                                             error:(NSError**)error {
    Measurements* measurements = measurements_;
    return [self addWithBlock:^VREXMeasurementShape*() {
        auto& delta = measurements->addDelta(quarn::api::detail::listedDeltaMember(measurements, member1),
                                             quarn::api::detail::toDeltaMemberValueType(type1),
                                             quarn::api::detail::listedDeltaMember(measurements, member2),
                                             quarn::api::detail::toDeltaMemberValueType(type2));
        return [[[VREXMeasurementDelta alloc] initWithMeasurementDelta:&delta inMeasurements:measurements] autorelease];
    }
                        error:error];
}

- (VREXMeasurementReference*)addReference:(VREXThermalValue*)value error:(NSError**)error {
    Measurements* measurements = measurements_;
    return [self addWithBlock:^VREXMeasurementShape*() {
        quarn::image::ThermalValue const given = quarn::api::detail::requiredThermalValue(value);
        auto& reference = measurements->addReference(quarn::image::ThermalValue(given.value, given.unit));
        return [[[VREXMeasurementReference alloc] initWithMeasurementReference:&reference
                                                               inMeasurements:measurements] autorelease];
    }
                        error:error];
}

- (id)addWithBlock:(VREXMeasurementAddBlock)add error:(NSError**)error {
    if (add == nil) {
        return nil;
    }
    __block VREXMeasurementShape* added = nil;
    BOOL const done = [VREXCamera executeWithCatch:^{
        added = add();
        [self notifyAdded:added];
    }
                                             error:error];
    return done ? added : nil;
}

- (void)notifyAdded:(VREXMeasurementShape*)shape {
    if (shape != nil) {
        [[NSNotificationCenter defaultCenter] postNotificationName:@"MeasurementAdded" object:shape];
    }
}

- (NSArray*)getAllSpots {
    Measurements* owner = measurements_;
    return wrappersOfKind(owner->getAllSpots(), [owner](quarn::image::measurements::MeasurementSpot* shape) {
        return [[[VREXMeasurementSpot alloc] initWithSpot:shape inMeasurements:owner] autorelease];
    });
}

- (NSArray*)getAllRectangles {
    Measurements* owner = measurements_;
    return wrappersOfKind(owner->getAllRectangles(), [owner](quarn::image::measurements::MeasurementRectangle* shape) {
        return [[[VREXMeasurementRectangle alloc] initWithRectangle:shape inMeasurements:owner] autorelease];
    });
}

- (NSArray*)getAllCircles {
    Measurements* owner = measurements_;
    return wrappersOfKind(owner->getAllCircles(), [owner](quarn::image::measurements::MeasurementCircle* shape) {
        return [[[VREXMeasurementCircle alloc] initWithCircle:shape inMeasurements:owner] autorelease];
    });
}

- (NSArray*)getAllLines {
    Measurements* owner = measurements_;
    return wrappersOfKind(owner->getAllLines(), [owner](quarn::image::measurements::MeasurementLine* shape) {
        return [[[VREXMeasurementLine alloc] initWithLine:shape inMeasurements:owner] autorelease];
    });
}

- (NSArray*)getAllDeltas {
    Measurements* owner = measurements_;
    return wrappersOfKind(owner->getAllDeltas(), [owner](quarn::image::measurements::MeasurementDelta* shape) {
        return [[[VREXMeasurementDelta alloc] initWithMeasurementDelta:shape inMeasurements:owner] autorelease];
    });
}

- (NSArray*)getAllReferences {
    Measurements* owner = measurements_;
    return wrappersOfKind(owner->getAllReferences(), [owner](quarn::image::measurements::MeasurementReference* shape) {
        return [[[VREXMeasurementReference alloc] initWithMeasurementReference:shape inMeasurements:owner] autorelease];
    });
}

- (BOOL)remove:(VREXMeasurementShape*)shape error:(NSError**)error {
    if (shape == nil) {
        if (error != nullptr) {
            *error = [VREXCamera errorFromDescription:@"Measurement not found"];
        }
        return NO;
    }
    return [shape removeFrom:measurements_ error:error];
}

@end
