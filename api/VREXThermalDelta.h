#pragma once

// A temperature difference of the public interface: a number, its unit (0 Celsius,
// 1 Fahrenheit, 2 Kelvin) and its state. A self-contained, immutable copy.

#import <Foundation/Foundation.h>

#include "core/image/ThermalValue.h"

@interface VREXThermalDelta : NSObject {
@private
    quarn::image::ThermalDelta thermalDelta_;
}

// 0 Kelvin, state 1.
- (instancetype)init;
- (instancetype)initWithThermalDelta:(const quarn::image::ThermalDelta*)delta;
// The unit narrowed to 32 bits; state 1.
- (instancetype)initWithValue:(double)value andUnit:(unsigned long long)unit;

- (const quarn::image::ThermalDelta*)getQuarnValue;
- (double)value;
- (unsigned long long)unit;
- (unsigned long long)state;

// Equal value, unit and state.
- (BOOL)isEqual:(id)other;
// Same state, and as Kelvin differences at most `absError` apart.
- (BOOL)areNear:(id)other absError:(double)absError;

// "delta " and the difference's text, such as "delta 2.5K".
- (NSString*)description;

@end
