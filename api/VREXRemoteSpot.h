#pragma once

// A spot measured by the camera: its temperature and its position.

#import "api/VREXRemoteShape.h"

@interface VREXRemoteSpot : VREXRemoteShape {
@private
    quarn::live::remote::MeasurementSpot spot_;
}

- (instancetype)initWithSpot:(quarn::live::remote::MeasurementSpot)spot
                measurements:(quarn::live::remote::Measurements*)measurements;

// nil when it cannot be read.
- (VREXThermalValue*)getValue;
// The zero point when it cannot be read.
- (CGPoint)getPosition;
// Truncated toward zero; a coordinate without a 32-bit pixel value is refused with the generic
// error 22, and nothing is sent.
- (BOOL)setPosition:(CGPoint)position error:(NSError**)error;
// "remote spot {x, y}".
- (NSString*)description;

@end
