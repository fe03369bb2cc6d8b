#pragma once

// A temperature of the public interface: a number, its unit (0 Celsius, 1 Fahrenheit,
// 2 Kelvin) and its state (1 a plain valid value; 0 no valid value; the others as the core's
// thermal values). A self-contained, immutable copy: safe to read from any thread.

#import <Foundation/Foundation.h>

#include "core/image/ThermalValue.h"

@interface VREXThermalValue : NSObject {
@private
    quarn::image::ThermalValue thermalValue_;
}

// 0 Kelvin, state 1.
- (instancetype)init;
- (instancetype)initWithThermalValue:(const quarn::image::ThermalValue*)value;
// The unit narrowed to 32 bits; state 1.
- (instancetype)initWithValue:(double)value andUnit:(unsigned long long)unit;

- (const quarn::image::ThermalValue*)getQuarnValue;
- (double)value;
- (unsigned long long)unit;
- (unsigned long long)state;

// Equal value, unit and state.
- (BOOL)isEqual:(id)other;
// Same state, and in Kelvin at most `absError` apart (units may differ).
- (BOOL)areNear:(id)other absError:(double)absError;

// The receiver itself when it is in that unit already; else a new converted value (a value of
// an unknown unit converts to a copy of itself).
- (VREXThermalValue*)asCelsius;
- (VREXThermalValue*)asKelvin;
- (VREXThermalValue*)asFahrenheit;

// The state's symbol, the number with one decimal and the unit's letter, such as ">21.0C";
// "U" alone for state 0.
- (NSString*)description;

@end
