#pragma once

// A measurement tool with an area or a length (rectangle, circle, line): its average, minimum
// and maximum, the positions of its coldest and hottest pixel, and whether those markers show.

#import "api/VREXRemoteShape.h"

@interface VREXRemoteMarker : VREXRemoteShape

// The zero point when it cannot be read.
- (CGPoint)getHotSpotPosition;
- (CGPoint)getColdSpotPosition;
// nil when it cannot be read.
- (VREXThermalValue*)getHotSpotTemperature;
- (VREXThermalValue*)getColdSpotTemperature;
- (VREXThermalValue*)getAverageTemperature;
// NO when it cannot be read.
- (BOOL)isMarkersActive;
- (BOOL)setIsMarkersActive:(BOOL)active error:(NSError**)error;

// The tool as a marker; the rectangle with id 0 unless a subclass names its own.
- (quarn::live::remote::MarkerShape)marker;

@end
