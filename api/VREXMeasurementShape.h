#pragma once

// The base of the measurement shapes of a thermal image. A wrapper is a view of one shape that
// the image's measurement collection owns; the wrapper never frees it. Wrappers are made
// afresh by every add and listing, so two wrappers of one shape are distinct objects with
// equal `identity`.
//
// Before it touches its shape, a wrapper checks that the collection still lists it. A removed
// or replaced shape makes every member fail: members with an error argument answer NO or nil
// with "Calvora" -1 "Measurement not found", except removal, which answers NO without an error;
// the others log that at error level and answer nil, 0, NO, the point (0, 0) or CGRectNull.
// `identity` and `name` are copies and stay readable.
//
// Changes of position, size, line, delta members and removals run through
// executeAndNotify:error: and post "MeasurementChanged" (object: the wrapper) on the default
// notification centre, synchronously on the caller's thread, when they succeed. One failure is
// announced too: a removal that finds its shape no longer listed answers NO and still posts it.
// Coordinates reach the core truncated toward zero; one that is NaN, infinite or outside the
// 32-bit range is refused with the generic error 22. One thread at a time, the image's.

#import <Foundation/Foundation.h>

#import "api/VREXMeasurementParameters.h"
#import "api/platform/CGGeometry.h"
#import "api/platform/VREXBlockBox.h"

#include <cstdint>

#include "api/AttachmentValidity.h"

namespace quarn::image::measurements {
class Measurements;
class MeasurementShape;
}  // namespace quarn::image::measurements

@interface VREXMeasurementShape : NSObject {
@private
    quarn::image::measurements::MeasurementShape* shape_;
    quarn::image::measurements::Measurements* measurements_;
    std::uint32_t identity_;
    NSString* name_;
    VREXMeasurementParameters* thermalParameters_;
    quarn::api::detail::AttachmentValidity collectionValidity_;
}

// The shape of the collection; `name` is the decimal text of its id. nil for a null shape. The
// collection is part of every kind's initialiser: a core shape does not know its collection, and
// without it the wrapper could not check that its shape is still listed before touching it.
- (instancetype)initWithShape:(quarn::image::measurements::MeasurementShape*)shape
               inMeasurements:(quarn::image::measurements::Measurements*)measurements;

- (quarn::image::measurements::MeasurementShape*)shape;
// The collection that owns the shape; null once the image has rebuilt or dropped it.
- (quarn::image::measurements::Measurements*)measurements;
// Ties the wrapper to the validity of the collection that made it (by default it lasts).
- (void)setCollectionValidity:(quarn::api::detail::AttachmentValidity)validity;
- (quarn::api::detail::AttachmentValidity)collectionValidity;
- (std::uint32_t)identity;
// A name kept in the wrapper only (not the shape's label).
- (NSString*)name;
- (void)setName:(NSString*)name;
- (VREXMeasurementParameters*)thermalParameters;

// Whether the collection still lists the shape.
- (BOOL)isListed;

// Moves offered by the kinds that move; here they log "subclassresponsibility" and answer NO
// without touching the error.
- (BOOL)offset:(CGPoint)offset error:(NSError**)error;
- (BOOL)moveTo:(CGPoint)position error:(NSError**)error;
// Removal from the collection, offered by the kinds that can be removed; here as above.
- (BOOL)removeFrom:(quarn::image::measurements::Measurements*)measurements error:(NSError**)error;
// For the kinds: removes the shape from the collection with the collection's remover of its
// kind, through executeAndNotify:error:; NO without an error when the collection does not list
// it (the change is still announced).
- (BOOL)removeFrom:(quarn::image::measurements::Measurements*)measurements
       withRemover:(bool (quarn::image::measurements::Measurements::*)(std::int32_t))remover
             error:(NSError**)error;

// Runs the change, then notifyChanged; what the change throws answers NO with its error and
// posts nothing. A nil change answers NO with the generic error 22 and posts nothing.
- (BOOL)executeAndNotify:(VREXVoidBlock)change error:(NSError**)error;
// Posts "MeasurementChanged" with the wrapper.
- (void)notifyChanged;

@end
