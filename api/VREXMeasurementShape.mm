#import "api/VREXMeasurementShape.h"

#import "api/VREXCamera.h"

#include <stdexcept>
#include <system_error>
#include <utility>

#include "api/detail/ShapeAccess.h"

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
        collectionValidity_ = quarn::api::detail::lastingAttachmentValidity();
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
    return *collectionValidity_ ? measurements_ : nullptr;
}

- (void)setCollectionValidity:(quarn::api::detail::AttachmentValidity)validity {
    if (validity) {
        collectionValidity_ = std::move(validity);
    }
}

- (quarn::api::detail::AttachmentValidity)collectionValidity {
    return collectionValidity_;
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
    return quarn::api::detail::isListedShape([self measurements], shape_, static_cast<std::int32_t>(identity_)) ? YES : NO;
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
    std::int32_t const id = static_cast<std::int32_t>(identity_);
    // A shape the collection no longer lists is not found: NO, with no error and the change
    // still announced. The listing is checked first, so that a removed shape's id, reused by a
    // later shape, never removes that one.
    __block bool found = false;
    BOOL const completed = [self executeAndNotify:^{
        found = measurements != nullptr && [self measurements] == measurements &&
                quarn::api::detail::isListedShape(measurements, shape_, id) && (measurements->*remover)(id);
    }
                                            error:error];
    return completed && found ? YES : NO;
}

- (BOOL)executeAndNotify:(VREXVoidBlock)change error:(NSError**)error {
    if (change == nil) {
        // No change at all is neither a success nor a change to announce: refused as an invalid
        // argument, as other nil blocks are.
        std::error_code const invalid = std::make_error_code(std::errc::invalid_argument);
        return [VREXCamera returnAndSetError:&invalid error:error];
    }
    return [VREXCamera executeWithCatch:^{
        change();
        [self notifyChanged];
    }
                                  error:error];
}

- (void)notifyChanged {
    [[NSNotificationCenter defaultCenter] postNotificationName:@"MeasurementChanged" object:self];
}

@end
