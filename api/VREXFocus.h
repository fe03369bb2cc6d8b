#pragma once

// The camera's focus: automatic focus, the focus mode, the direction of a focus movement and
// the focus calculation method. Borrows the core focus service, which must outlive this object.

#import <Foundation/Foundation.h>

#import "api/VREXCoreOwnerHolder.h"

#include "core/live/remote/Focus.h"

@interface VREXFocus : VREXCoreOwnerHolder {
@private
    quarn::live::remote::Focus* focus_;
}

+ (instancetype)vrexFocus:(quarn::live::remote::Focus*)focus;
- (instancetype)initWithFocus:(quarn::live::remote::Focus*)focus;

// The setters send the camera's 32-bit number; a number outside that range is refused with the
// generic error 22 and nothing is sent.
// Runs the automatic focus once.
- (BOOL)autofocus:(NSError**)error;
// The focus movement (decreasing 0, increasing 1, stopped 2); 0 when it cannot be read.
- (unsigned long long)getDistance;
- (BOOL)setDistance:(unsigned long long)distance error:(NSError**)error;
// The autofocus mode (normal 0, continuous 1); normal when it cannot be read.
- (unsigned long long)getMode;
- (BOOL)setMode:(unsigned long long)mode error:(NSError**)error;
// The calculation method (contrast 0, laser 1, best effort 2); best effort when it cannot be read.
- (unsigned long long)getCalculationMethod;
- (BOOL)setCalculationMethod:(unsigned long long)method error:(NSError**)error;

@end
