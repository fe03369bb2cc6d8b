#import "api/VREXThermalValue.h"

#import "api/detail/Strings.h"

#include "api/detail/ThermalFields.h"

#include <functional>

using quarn::image::TemperatureUnit;

@implementation VREXThermalValue

- (instancetype)init {
    return [super init];
}

- (instancetype)initWithThermalValue:(const quarn::image::ThermalValue*)value {
    if ((self = [super init]) && value != nullptr) {
        thermalValue_ = *value;
    }
    return self;
}

- (instancetype)initWithValue:(double)value andUnit:(unsigned long long)unit {
    if ((self = [super init])) {
        thermalValue_ = quarn::image::ThermalValue(value, quarn::api::detail::toTemperatureUnit(unit));
    }
    return self;
}

- (const quarn::image::ThermalValue*)getQuarnValue {
    return &thermalValue_;
}

- (double)value {
    return thermalValue_.value;
}

- (unsigned long long)unit {
    return quarn::api::detail::toPublicNumber(static_cast<std::int32_t>(thermalValue_.unit));
}

- (unsigned long long)state {
    return quarn::api::detail::toPublicNumber(thermalValue_.state);
}

- (BOOL)isEqual:(id)other {
    if (other == self) {
        return YES;
    }
    if (![other isKindOfClass:[VREXThermalValue class]]) {
        return NO;
    }
    return quarn::api::detail::sameFields(thermalValue_, *[(VREXThermalValue*)other getQuarnValue]);
}

- (NSUInteger)hash {
    return static_cast<NSUInteger>(std::hash<double>{}(thermalValue_.value));
}

- (BOOL)areNear:(id)other absError:(double)absError {
    if (other == self) {
        return YES;
    }
    if (![other isKindOfClass:[VREXThermalValue class]]) {
        return NO;
    }
    return quarn::image::areNear(thermalValue_, *[(VREXThermalValue*)other getQuarnValue], absError);
}

// The receiver when it is in `unit`; else a new value of the converted record.
- (VREXThermalValue*)inUnit:(TemperatureUnit)unit converted:(quarn::image::ThermalValue const&)converted {
    if (thermalValue_.unit == unit) {
        return self;
    }
    return [[[VREXThermalValue alloc] initWithThermalValue:&converted] autorelease];
}

- (VREXThermalValue*)asCelsius {
    return [self inUnit:TemperatureUnit::celsius converted:thermalValue_.asCelsius()];
}

- (VREXThermalValue*)asKelvin {
    return [self inUnit:TemperatureUnit::kelvin converted:thermalValue_.asKelvin()];
}

- (VREXThermalValue*)asFahrenheit {
    return [self inUnit:TemperatureUnit::fahrenheit converted:thermalValue_.asFahrenheit()];
}

- (NSString*)description {
    return quarn::api::detail::toNSString(quarn::image::formatValue(thermalValue_));
}

@end
