#pragma once

// A rectangle measured by the camera.

#import "api/VREXRemoteMarker.h"

@interface VREXRemoteRect : VREXRemoteMarker {
@private
    quarn::live::remote::MeasurementRectangle rectangle_;
}

- (instancetype)initWithRectangle:(quarn::live::remote::MeasurementRectangle)rectangle
                     measurements:(quarn::live::remote::Measurements*)measurements;

// CGRectNull when it cannot be read.
- (CGRect)getRect;
// Truncated toward zero; a number without a 32-bit pixel value is refused with the generic
// error 22, and nothing is sent.
- (BOOL)setRect:(CGRect)rect error:(NSError**)error;
// "remote rect {{x, y}, {width, height}}".
- (NSString*)description;

@end
