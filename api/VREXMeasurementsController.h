#pragma once

// Places, lists and removes the measurement tools the camera measures in its live image.
// Borrows the core measurement service, which must outlive this object and its tools.

#import <Foundation/Foundation.h>

#import "api/VREXRemoteCircle.h"
#import "api/VREXRemoteLine.h"
#import "api/VREXRemoteRect.h"
#import "api/VREXRemoteSpot.h"
#import "api/VREXCoreOwnerHolder.h"
#import "api/platform/CGGeometry.h"

#include "core/live/remote/Measurements.h"

typedef VREXRemoteShape* (^VREXRemoteShapeBlock)(void);

@interface VREXMeasurementsController : VREXCoreOwnerHolder {
@private
    quarn::live::remote::Measurements* measurements_;
}

+ (instancetype)vrexMeasurementsController:(quarn::live::remote::Measurements*)measurements;
- (instancetype)initWithMeasurements:(quarn::live::remote::Measurements*)measurements;

// Each add answers the new tool, or nil with the error object of the camera's refusal.
// Coordinates are truncated toward zero; one without a 32-bit pixel value is refused with the
// generic error 22, and nothing is sent.
- (VREXRemoteSpot*)addSpot:(CGPoint)point error:(NSError**)error;
- (VREXRemoteRect*)addRectangle:(CGRect)rect error:(NSError**)error;
- (VREXRemoteCircle*)addCircle:(CGPoint)centre radius:(int)radius error:(NSError**)error;
// Orientation 0 horizontal, 1 vertical.
- (VREXRemoteLine*)addLine:(int)coordinate orientation:(int)orientation error:(NSError**)error;
- (VREXRemoteLine*)addHorizontalLine:(int)coordinate error:(NSError**)error;
- (VREXRemoteLine*)addVerticalLine:(int)coordinate error:(NSError**)error;
// Runs the block; nil with the error object of what it threw (a nil block: the generic error 22).
- (VREXRemoteShape*)addWithBlock:(VREXRemoteShapeBlock)block error:(NSError**)error;

// Removes the tool; nil removes the spot with id 0.
- (BOOL)remove:(VREXRemoteShape*)shape error:(NSError**)error;

// The tools of a kind, in the camera's order; nil when they cannot be read.
- (NSArray*)getSpots;
- (NSArray*)getRects;
- (NSArray*)getCircles;
- (NSArray*)getLines;

@end
