#import "api/VREXMeasurementCollection.h"

#import "api/VREXCamera.h"

#include <stdexcept>
#include <system_error>
#include <utility>

#include "api/detail/PixelCoordinates.h"
#include "api/detail/ShapeAccess.h"
#include "api/detail/ValueArguments.h"
#include "core/image/measurements/Measurements.h"

using quarn::image::measurements::Measurements;

namespace {

// One new wrapper per shape the list gives, in order, tied to the collection's validity; none
// once the collection has ended.
template <typename List, typename Wrap>
NSArray* collectionWrappers(Measurements* owner, quarn::api::detail::AttachmentValidity const& validity, List&& list,
                            Wrap&& wrap) {
    NSMutableArray* wrappers = [NSMutableArray array];
    if (owner == nullptr) {
        return wrappers;
    }
    for (auto* shape : list(*owner)) {
        VREXMeasurementShape* wrapper = wrap(owner, shape);
        [wrapper setCollectionValidity:validity];
        [wrappers addObject:wrapper];
    }
    return wrappers;
}

}  // namespace

@implementation VREXMeasurementCollection

- (instancetype)initWithMeasurements:(Measurements*)measurements {
    return [self initWithMeasurements:measurements validity:quarn::api::detail::lastingAttachmentValidity()];
}

- (instancetype)initWithMeasurements:(Measurements*)measurements
                            validity:(quarn::api::detail::AttachmentValidity)validity {
    if (measurements == nullptr || validity == nullptr) {
        [self release];
        return nil;
    }
    if ((self = [super init])) {
        measurements_ = measurements;
        validity_ = std::move(validity);
    }
    return self;
}

- (Measurements*)measurements {
    return *validity_ ? measurements_ : nullptr;
}

- (VREXMeasurementSpot*)addSpot:(CGPoint)position error:(NSError**)error {
    Measurements* measurements = [self measurements];
    return [self addWithBlock:^VREXMeasurementShape*() {
        quarn::Point const at = quarn::api::detail::toPixelPoint(position.x, position.y);
        auto& spot = measurements->addSpot(at.x, at.y);
        return [[[VREXMeasurementSpot alloc] initWithSpot:&spot inMeasurements:measurements] autorelease];
    }
                        error:error];
}

- (VREXMeasurementRectangle*)addRectangle:(CGRect)rectangle error:(NSError**)error {
    Measurements* measurements = [self measurements];
    return [self addWithBlock:^VREXMeasurementShape*() {
        quarn::Rectangle const area = quarn::api::detail::toPixelRectangle(rectangle.origin.x, rectangle.origin.y,
                                                                           rectangle.size.width, rectangle.size.height);
        auto& added = measurements->addRectangle(area.x, area.y, area.width, area.height, false, false);
        return [[[VREXMeasurementRectangle alloc] initWithRectangle:&added inMeasurements:measurements] autorelease];
    }
                        error:error];
}

- (VREXMeasurementCircle*)addCircle:(CGPoint)centre radius:(std::int32_t)radius error:(NSError**)error {
    Measurements* measurements = [self measurements];
    return [self addWithBlock:^VREXMeasurementShape*() {
        quarn::Point const at = quarn::api::detail::toPixelPoint(centre.x, centre.y);
        auto& circle = measurements->addCircle(at.x, at.y, radius, false, false);
        return [[[VREXMeasurementCircle alloc] initWithCircle:&circle inMeasurements:measurements] autorelease];
    }
                        error:error];
}

- (VREXMeasurementLine*)addHorizontalLine:(std::int32_t)row error:(NSError**)error {
    Measurements* measurements = [self measurements];
    return [self addWithBlock:^VREXMeasurementShape*() {
        auto& line = measurements->addHorizontalLine(row, false, false);
        return [[[VREXMeasurementLine alloc] initWithLine:&line inMeasurements:measurements] autorelease];
    }
                        error:error];
}

- (VREXMeasurementLine*)addVerticalLine:(std::int32_t)column error:(NSError**)error {
    Measurements* measurements = [self measurements];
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
    Measurements* measurements = [self measurements];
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
    Measurements* measurements = [self measurements];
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
        std::error_code const invalid = std::make_error_code(std::errc::invalid_argument);
        [VREXCamera returnAndSetError:&invalid error:error];
        return nil;
    }
    __block VREXMeasurementShape* added = nil;
    BOOL const done = [VREXCamera executeWithCatch:^{
        if ([self measurements] == nullptr) {
            throw std::logic_error("No image attached");
        }
        added = add();
        [added setCollectionValidity:validity_];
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
    return collectionWrappers(
        [self measurements], validity_, [](Measurements& owner) { return owner.getAllSpots(); },
        [](Measurements* owner, quarn::image::measurements::MeasurementSpot* shape) {
            return [[[VREXMeasurementSpot alloc] initWithSpot:shape inMeasurements:owner] autorelease];
        });
}

- (NSArray*)getAllRectangles {
    return collectionWrappers(
        [self measurements], validity_, [](Measurements& owner) { return owner.getAllRectangles(); },
        [](Measurements* owner, quarn::image::measurements::MeasurementRectangle* shape) {
            return [[[VREXMeasurementRectangle alloc] initWithRectangle:shape inMeasurements:owner] autorelease];
        });
}

- (NSArray*)getAllCircles {
    return collectionWrappers(
        [self measurements], validity_, [](Measurements& owner) { return owner.getAllCircles(); },
        [](Measurements* owner, quarn::image::measurements::MeasurementCircle* shape) {
            return [[[VREXMeasurementCircle alloc] initWithCircle:shape inMeasurements:owner] autorelease];
        });
}

- (NSArray*)getAllLines {
    return collectionWrappers(
        [self measurements], validity_, [](Measurements& owner) { return owner.getAllLines(); },
        [](Measurements* owner, quarn::image::measurements::MeasurementLine* shape) {
            return [[[VREXMeasurementLine alloc] initWithLine:shape inMeasurements:owner] autorelease];
        });
}

- (NSArray*)getAllDeltas {
    return collectionWrappers(
        [self measurements], validity_, [](Measurements& owner) { return owner.getAllDeltas(); },
        [](Measurements* owner, quarn::image::measurements::MeasurementDelta* shape) {
            return [[[VREXMeasurementDelta alloc] initWithMeasurementDelta:shape inMeasurements:owner] autorelease];
        });
}

- (NSArray*)getAllReferences {
    return collectionWrappers(
        [self measurements], validity_, [](Measurements& owner) { return owner.getAllReferences(); },
        [](Measurements* owner, quarn::image::measurements::MeasurementReference* shape) {
            return [[[VREXMeasurementReference alloc] initWithMeasurementReference:shape inMeasurements:owner] autorelease];
        });
}

// No shape answers as a message to nil does: NO, with the error left as it was.
- (BOOL)remove:(VREXMeasurementShape*)shape error:(NSError**)error {
    return [shape removeFrom:[self measurements] error:error];
}

@end
