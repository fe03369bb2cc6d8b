#import "api/VREXMeasurementDelta.h"

#import "api/VREXCamera.h"
#import "api/VREXMeasurementCircle.h"
#import "api/VREXMeasurementLine.h"
#import "api/VREXMeasurementRectangle.h"
#import "api/VREXMeasurementSpot.h"

#include "api/detail/ShapeAccess.h"
#include "core/image/measurements/Measurements.h"

using quarn::api::detail::readListedShape;
using quarn::api::detail::requireListed;
using quarn::image::measurements::MeasurementDelta;
using quarn::image::measurements::MeasurementShape;
using quarn::image::measurements::Measurements;

@implementation VREXMeasurementDelta

- (instancetype)initWithMeasurementDelta:(MeasurementDelta*)delta inMeasurements:(Measurements*)measurements {
    if ((self = [super initWithShape:delta inMeasurements:measurements])) {
        measurementDelta_ = delta;
    }
    return self;
}

- (VREXMeasurementShape*)getMember1 {
    auto* delta = measurementDelta_;
    return [self createShape:readListedShape(self, "VREXMeasurementDelta getMember1",
                                             static_cast<MeasurementShape const*>(nullptr),
                                             [delta] { return &delta->getMember1(); })];
}

- (VREXMeasurementShape*)getMember2 {
    auto* delta = measurementDelta_;
    return [self createShape:readListedShape(self, "VREXMeasurementDelta getMember2",
                                             static_cast<MeasurementShape const*>(nullptr),
                                             [delta] { return &delta->getMember2(); })];
}

- (unsigned long long)getMember1ValueType {
    auto* delta = measurementDelta_;
    return static_cast<unsigned long long>(readListedShape(self, "VREXMeasurementDelta getMember1ValueType",
                                                           std::int32_t{0}, [delta] {
                                                               return static_cast<std::int32_t>(delta->getMember1ValueType());
                                                           }));
}

- (unsigned long long)getMember2ValueType {
    auto* delta = measurementDelta_;
    return static_cast<unsigned long long>(readListedShape(self, "VREXMeasurementDelta getMember2ValueType",
                                                           std::int32_t{0}, [delta] {
                                                               return static_cast<std::int32_t>(delta->getMember2ValueType());
                                                           }));
}

- (BOOL)setMember1:(VREXMeasurementShape*)member type:(unsigned long long)type error:(NSError**)error {
    auto* delta = measurementDelta_;
    return [self executeAndNotify:^{
        requireListed(self);
        delta->setMember1(quarn::api::detail::listedDeltaMember([self measurements], member),
                           quarn::api::detail::toDeltaMemberValueType(type));
    }
                            error:error];
}

- (BOOL)setMember2:(VREXMeasurementShape*)member type:(unsigned long long)type error:(NSError**)error {
    auto* delta = measurementDelta_;
    return [self executeAndNotify:^{
        requireListed(self);
        delta->setMember2(quarn::api::detail::listedDeltaMember([self measurements], member),
                           quarn::api::detail::toDeltaMemberValueType(type));
    }
                            error:error];
}

- (VREXThermalDelta*)getDeltaValue:(NSError**)error {
    auto* delta = measurementDelta_;
    __block quarn::image::ThermalDelta value;
    BOOL const read = [VREXCamera executeWithCatch:^{
        requireListed(self);
        value = delta->getDeltaValue();
    }
                                             error:error];
    return read ? [[[VREXThermalDelta alloc] initWithThermalDelta:&value] autorelease] : nil;
}

- (VREXMeasurementShape*)createShape:(const MeasurementShape*)shape {
    using namespace quarn::image::measurements;  // NOLINT(google-build-using-namespace): the kinds below
    Measurements* measurements = [self measurements];
    // The collection owns its shapes as modifiable objects; the core hands members out const.
    auto* member = const_cast<MeasurementShape*>(shape);
    if (member == nullptr) {
        return nil;
    }
    // A member wrapper lasts as long as the collection this delta came from.
    auto const tied = [self](VREXMeasurementShape* made) {
        [made setCollectionValidity:[self collectionValidity]];
        return made;
    };
    if (auto* spot = dynamic_cast<MeasurementSpot*>(member)) {
        return tied([[[VREXMeasurementSpot alloc] initWithSpot:spot inMeasurements:measurements] autorelease]);
    }
    if (auto* rectangle = dynamic_cast<MeasurementRectangle*>(member)) {
        return tied([[[VREXMeasurementRectangle alloc] initWithRectangle:rectangle inMeasurements:measurements] autorelease]);
    }
    if (auto* circle = dynamic_cast<MeasurementCircle*>(member)) {
        return tied([[[VREXMeasurementCircle alloc] initWithCircle:circle inMeasurements:measurements] autorelease]);
    }
    if (auto* line = dynamic_cast<MeasurementLine*>(member)) {
        return tied([[[VREXMeasurementLine alloc] initWithLine:line inMeasurements:measurements] autorelease]);
    }
    if (auto* delta = dynamic_cast<MeasurementDelta*>(member)) {
        return tied([[[VREXMeasurementDelta alloc] initWithMeasurementDelta:delta inMeasurements:measurements] autorelease]);
    }
    return nil;
}

- (BOOL)removeFrom:(Measurements*)measurements error:(NSError**)error {
    return [self removeFrom:measurements withRemover:&Measurements::removeDelta error:error];
}

@end
