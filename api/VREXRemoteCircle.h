#pragma once

// A circle measured by the camera.

#import "api/VREXRemoteMarker.h"

@interface VREXRemoteCircle : VREXRemoteMarker {
@private
    quarn::live::remote::MeasurementCircle circle_;
}

- (instancetype)initWithCircle:(quarn::live::remote::MeasurementCircle)circle
                  measurements:(quarn::live::remote::Measurements*)measurements;

// The centre; the zero point when it cannot be read.
- (CGPoint)getPosition;
// 0 when it cannot be read.
- (int)getRadius;
// Centre (truncated toward zero) and radius in one write; a centre without a 32-bit pixel
// value is refused with the generic error 22, and nothing is sent.
- (BOOL)setPosition:(CGPoint)position radius:(int)radius error:(NSError**)error;
// "remote circle {x, y} radius r".
- (NSString*)description;

@end
