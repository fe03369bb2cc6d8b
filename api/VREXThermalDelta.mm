#import "api/VREXThermalDelta.h"

#import "api/detail/Strings.h"

#include "api/detail/ThermalFields.h"

#include <functional>

@implementation VREXThermalDelta

- (instancetype)init {
    return [super init];
}

- (instancetype)initWithThermalDelta:(const quarn::image::ThermalDelta*)delta {
    if ((self = [super init]) && delta != nullptr) {
        thermalDelta_ = *delta;
    }
    return self;
}

- (instancetype)initWithValue:(double)value andUnit:(unsigned long long)unit {
    if ((self = [super init])) {
        thermalDelta_ = quarn::image::ThermalDelta(value, quarn::api::detail::toTemperatureUnit(unit));
    }
    return self;
}

- (const quarn::image::ThermalDelta*)getQuarnValue {
    return &thermalDelta_;
}

- (double)value {
    return thermalDelta_.value;
}

- (unsigned long long)unit {
    return quarn::api::detail::toPublicNumber(static_cast<std::int32_t>(thermalDelta_.unit));
}

- (unsigned long long)state {
    return quarn::api::detail::toPublicNumber(thermalDelta_.state);
}

- (BOOL)isEqual:(id)other {
    if (other == self) {
        return YES;
    }
    if (![other isKindOfClass:[VREXThermalDelta class]]) {
        return NO;
    }
    return quarn::api::detail::sameFields(thermalDelta_, *[(VREXThermalDelta*)other getQuarnValue]);
}

- (NSUInteger)hash {
    return static_cast<NSUInteger>(std::hash<double>{}(thermalDelta_.value));
}

- (BOOL)areNear:(id)other absError:(double)absError {
    if (other == self) {
        return YES;
    }
    if (![other isKindOfClass:[VREXThermalDelta class]]) {
        return NO;
    }
    return quarn::image::areNear(thermalDelta_, *[(VREXThermalDelta*)other getQuarnValue], absError);
}

- (NSString*)description {
    return [NSString stringWithFormat:@"delta %s", quarn::image::formatValue(thermalDelta_).c_str()];
}

@end
