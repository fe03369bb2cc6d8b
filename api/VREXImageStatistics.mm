#import "api/VREXImageStatistics.h"

#include "api/detail/PixelCoordinates.h"
#include "api/detail/ValueArguments.h"

using quarn::api::detail::thermalValueObject;
using quarn::api::detail::toCGPoint;

@implementation VREXImageStatistics

- (instancetype)init {
    if ((self = [super init])) {
        quarn::image::ThermalValue const zero(0.0, quarn::image::TemperatureUnit::kelvin);
        statistics_.min = zero;
        statistics_.max = zero;
        statistics_.average = zero;
        statistics_.standardDeviation = quarn::image::ThermalDelta(0.0, quarn::image::TemperatureUnit::kelvin);
    }
    return self;
}

- (instancetype)InitWithChild:(const quarn::image::ImageStatistics*)statistics {
    if ((self = [self init]) && statistics != nullptr) {
        statistics_ = *statistics;
    }
    return self;
}

- (quarn::image::ImageStatistics)statistics {
    return statistics_;
}

- (void)setStatistics:(quarn::image::ImageStatistics)statistics {
    statistics_ = statistics;
}

- (VREXThermalValue*)getMin {
    return thermalValueObject(statistics_.min);
}

- (VREXThermalValue*)getMax {
    return thermalValueObject(statistics_.max);
}

- (VREXThermalValue*)getAverage {
    return thermalValueObject(statistics_.average);
}

- (VREXThermalDelta*)getStandardDeviation {
    return [[[VREXThermalDelta alloc] initWithThermalDelta:&statistics_.standardDeviation] autorelease];
}

- (CGPoint)getHotSpot {
    return toCGPoint(statistics_.hotSpot);
}

- (CGPoint)getColdSpot {
    return toCGPoint(statistics_.coldSpot);
}

@end
