#pragma once

// The camera's system: whether it has started up, its clock and its time zone. Borrows the
// core system service, which must outlive this object.

#import <Foundation/Foundation.h>

#import "api/VREXCoreOwnerHolder.h"

#include "core/live/remote/System.h"

@interface VREXSystem : VREXCoreOwnerHolder {
@private
    quarn::live::remote::System* system_;
}

+ (instancetype)vrexSystem:(quarn::live::remote::System*)system;
- (instancetype)initWithSystem:(quarn::live::remote::System*)system;

// NO when it cannot be read.
- (BOOL)getSystemUp;
// The camera's clock as Gregorian date components (with the time zone the camera names);
// nil when it cannot be read.
- (NSDateComponents*)getTime;
// Sets the clock from Gregorian date components (their own time zone is not used); components
// without a calendar, or of another calendar, are refused with the generic error 22, as are
// components that leave any of year, month, day, hour, minute and second undefined.
- (BOOL)setTime:(NSDateComponents*)time error:(NSError**)error;
// nil when it cannot be read or is empty.
- (NSString*)getTimeZoneName;
// A nil name is refused with the generic error 22.
- (BOOL)setTimeZoneName:(NSString*)name error:(NSError**)error;

@end
