#pragma once

// A full-width (horizontal) or full-height (vertical) line measured by the camera.

#import "api/VREXRemoteMarker.h"

@interface VREXRemoteLine : VREXRemoteMarker {
@private
    quarn::live::remote::MeasurementLine line_;
}

- (instancetype)initWithLine:(quarn::live::remote::MeasurementLine)line
                measurements:(quarn::live::remote::Measurements*)measurements;

// The row (horizontal) or column (vertical); -1 when it cannot be read.
- (int)getCoordinate;
// YES for a horizontal line; NO for a vertical one or when it cannot be read.
- (BOOL)getHorizontal;
- (BOOL)setCoordinate:(int)coordinate horizontal:(BOOL)horizontal error:(NSError**)error;
// "remote line coord <coordinate> <horz|vert>".
- (NSString*)description;

@end
