#import "api/VREXMeasurementShape.h"

#import "api/VREXCamera.h"

#include "api/detail/ListedShape.h"
#include <stdexcept>

#include "core/image/measurements/Measurements.h"

@implementation VREXMeasurementShape

- (instancetype)initWithShape:(quarn::image::measurements::MeasurementShape*)shape
               inMeasurements:(quarn::image::measurements::Measurements*)measurements {
    if (shape == nullptr) {
        [self release];
        return nil;
    }
    if ((self = [super init])) {
        shape_ = shape;
        measurements_ = measurements;
        identity_ = static_cast<std::uint32_t>(shape->getId());
        name_ = [[NSString alloc] initWithFormat:@"%d", static_cast<int>(shape->getId())];
        thermalParameters_ = [[VREXMeasurementParameters alloc] initWithShape:shape];
    }
    return self;
}

- (void)dealloc {
    [name_ release];
    [thermalParameters_ release];
    [super dealloc];
}

- (quarn::image::measurements::MeasurementShape*)shape {
    return shape_;
}

- (quarn::image::measurements::Measurements*)measurements {
    return measurements_;
}

- (std::uint32_t)identity {
    return identity_;
}

- (NSString*)name {
    return name_;
}

- (void)setName:(NSString*)name {
    NSString* copied = [name copy];
    [name_ release];
    name_ = copied;
}

- (VREXMeasurementParameters*)thermalParameters {
    return thermalParameters_;
}

- (BOOL)isListed {
    return quarn::api::detail::isListedShape(measurements_, shape_, static_cast<std::int32_t>(identity_)) ? YES : NO;
}

- (BOOL)offset:(CGPoint)offset error:(NSError**)error {
    NSLog(@"subclassresponsibility");
    return NO;
}

- (BOOL)moveTo:(CGPoint)position error:(NSError**)error {
    NSLog(@"subclassresponsibility");
    return NO;
}

- (BOOL)removeFrom:(quarn::image::measurements::Measurements*)measurements error:(NSError**)error {
    NSLog(@"subclassresponsibility");
    return NO;
}

- (BOOL)removeFrom:(quarn::image::measurements::Measurements*)measurements
       withRemover:(bool (quarn::image::measurements::Measurements::*)(std::int32_t))remover
             error:(NSError**)error {
    quarn::image::measurements::MeasurementShape const* shape = shape_;
    std::int32_t const id = static_cast<std::int32_t>(identity_);
    return [self executeAndNotify:^{
        quarn::api::detail::requireListedShape(measurements, shape, id);
        if (!(measurements->*remover)(id)) {
            throw std::runtime_error("Measurement not found");
        }
    }
                            error:error];
}

- (BOOL)executeAndNotify:(VREXVoidBlock)change error:(NSError**)error {
    return [VREXCamera executeWithCatch:^{
        if (change != nil) {
            change();
        }
        [self notifyChanged];
    }
                                  error:error];
}

- (void)notifyChanged {
    [[NSNotificationCenter defaultCenter] postNotificationName:@"MeasurementChanged" object:self];
}

@end
