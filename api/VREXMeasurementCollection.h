#pragma once

// The measurement shapes of one thermal image: adding spots, rectangles, circles, lines,
// deltas and references, listing them as new wrappers, and removing them. A view of the
// attached image's collection: use it only while that image is attached or open.
//
// Every successful add posts "MeasurementAdded" with the new wrapper on the default
// notification centre, synchronously on the caller's thread. A refused add answers nil with
// the error and posts nothing: the core's refusals ("Spot limit 8 exceeded", ...) as
// "Calvora" -1 with their text, and a coordinate that is NaN, infinite or outside the 32-bit
// range as the generic error 22. Points and rectangles are truncated toward zero.
// One thread at a time, the image's.

#import <Foundation/Foundation.h>

#import "api/VREXMeasurementCircle.h"
#import "api/VREXMeasurementDelta.h"
#import "api/VREXMeasurementLine.h"
#import "api/VREXMeasurementRectangle.h"
#import "api/VREXMeasurementReference.h"
#import "api/VREXMeasurementSpot.h"
#import "api/VREXThermalValue.h"

#include <cstdint>

typedef VREXMeasurementShape* (^VREXMeasurementAddBlock)(void);

@interface VREXMeasurementCollection : NSObject {
@private
    quarn::image::measurements::Measurements* measurements_;
    quarn::api::detail::AttachmentValidity validity_;
}

// nil for a null collection. Without a validity the collection lasts as long as its caller
// keeps the core collection.
- (instancetype)initWithMeasurements:(quarn::image::measurements::Measurements*)measurements;
// A collection, and the wrappers it makes, that touch the core collection only while the
// validity holds; afterwards adds answer nil with "No image attached", lists are empty and
// removals answer NO without an error (the change is still announced).
- (instancetype)initWithMeasurements:(quarn::image::measurements::Measurements*)measurements
                            validity:(quarn::api::detail::AttachmentValidity)validity;

// The core collection; null once the validity has ended.
- (quarn::image::measurements::Measurements*)measurements;

- (VREXMeasurementSpot*)addSpot:(CGPoint)position error:(NSError**)error;
- (VREXMeasurementRectangle*)addRectangle:(CGRect)rectangle error:(NSError**)error;
- (VREXMeasurementCircle*)addCircle:(CGPoint)centre radius:(std::int32_t)radius error:(NSError**)error;
// Lines across the whole image.
- (VREXMeasurementLine*)addHorizontalLine:(std::int32_t)row error:(NSError**)error;
- (VREXMeasurementLine*)addVerticalLine:(std::int32_t)column error:(NSError**)error;
- (VREXMeasurementDelta*)addMeasurementDeltaMember1:(VREXMeasurementShape*)member1
                                  member1DeltaType:(unsigned long long)type1
                                           member2:(VREXMeasurementShape*)member2
                                  member2DeltaType:(unsigned long long)type2
                                             error:(NSError**)error;
// The value and unit of the argument, with state 1.
- (VREXMeasurementReference*)addReference:(VREXThermalValue*)value error:(NSError**)error;

// The shared path of every add: runs the block; posts "MeasurementAdded" and answers its
// wrapper, or answers nil with the error of what it threw. A nil block is refused: nil with the
// generic error 22.
- (id)addWithBlock:(VREXMeasurementAddBlock)add error:(NSError**)error;
// Posts "MeasurementAdded" with the wrapper; nothing for nil.
- (void)notifyAdded:(VREXMeasurementShape*)shape;

// New wrappers, in the collection's order; empty arrays when there are none.
- (NSArray*)getAllSpots;
- (NSArray*)getAllRectangles;
- (NSArray*)getAllCircles;
- (NSArray*)getAllLines;
- (NSArray*)getAllDeltas;
- (NSArray*)getAllReferences;

// Removes the shape (a delta too) through its own removeFrom:error:; NO without an error, and
// "MeasurementChanged" still posted, when the collection no longer lists it.
- (BOOL)remove:(VREXMeasurementShape*)shape error:(NSError**)error;

@end
