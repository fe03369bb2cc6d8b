#import "api/VREXRange.h"

@implementation VREXRange

@synthesize min = min_;
@synthesize max = max_;

+ (instancetype)vrexRangeWithMin:(quarn::image::ThermalValue)min max:(quarn::image::ThermalValue)max {
    VREXRange* range = [[[self alloc] init] autorelease];
    [range setMin:[[[VREXThermalValue alloc] initWithThermalValue:&min] autorelease]];
    [range setMax:[[[VREXThermalValue alloc] initWithThermalValue:&max] autorelease]];
    return range;
}

- (void)dealloc {
    [min_ release];
    [max_ release];
    [super dealloc];
}

@end
