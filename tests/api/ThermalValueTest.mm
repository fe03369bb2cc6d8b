#import "api/VREXThermalDelta.h"
#import "api/VREXThermalValue.h"

#import "tests/api/support/ApiTest.h"

#include <string>

namespace quarn::testing {
namespace {

using ThermalValueTest = ApiTest;

constexpr unsigned long long celsiusUnit = 0;
constexpr unsigned long long fahrenheitUnit = 1;
constexpr unsigned long long kelvinUnit = 2;

VREXThermalValue* thermalValue(double value, unsigned long long unit, std::int32_t state = 1) {
    image::ThermalValue const record(value, static_cast<image::TemperatureUnit>(unit), state);
    return [[[VREXThermalValue alloc] initWithThermalValue:&record] autorelease];
}

TEST_F(ThermalValueTest, ConvertsBetweenUnits) {
    struct Case {
        const char* name;
        VREXThermalValue* converted;
        double value;
        unsigned long long unit;
    };
    VREXThermalValue* kelvin300 = thermalValue(300, kelvinUnit, 2);
    const Case cases[] = {
        {"300 K as Celsius", [kelvin300 asCelsius], 26.85, celsiusUnit},
        {"32 F as Kelvin", [thermalValue(32, fahrenheitUnit) asKelvin], 273.15, kelvinUnit},
        {"100 C as Fahrenheit", [thermalValue(100, celsiusUnit) asFahrenheit], 212, fahrenheitUnit},
        {"unit 5 as Celsius", [thermalValue(7, 5) asCelsius], 7, 5},
        {"unit 5 as Kelvin", [thermalValue(7, 5) asKelvin], 7, 5},
        {"unit 5 as Fahrenheit", [thermalValue(7, 5) asFahrenheit], 7, 5},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR([c.converted value], c.value, 1e-9);
        EXPECT_EQ([c.converted unit], c.unit);
    }
    EXPECT_EQ([[kelvin300 asCelsius] state], 2u);  // the state travels unchanged
}

TEST_F(ThermalValueTest, ConversionToItsOwnUnitAnswersTheReceiver) {
    VREXThermalValue* celsius = thermalValue(21, celsiusUnit);
    EXPECT_EQ([celsius asCelsius], celsius);
    VREXThermalValue* unknown = thermalValue(7, 5);
    EXPECT_NE([unknown asKelvin], unknown);
    VREXThermalValue* kelvin = [[[VREXThermalValue alloc] init] autorelease];
    EXPECT_EQ([kelvin asKelvin], kelvin);
}

TEST_F(ThermalValueTest, NearnessCrossesUnitsWhileEqualityDoesNot) {
    VREXThermalValue* zeroCelsius = thermalValue(0, celsiusUnit);
    VREXThermalValue* kelvin = thermalValue(273.15, kelvinUnit);
    EXPECT_TRUE([zeroCelsius areNear:kelvin absError:0.001]);
    EXPECT_FALSE([zeroCelsius isEqual:kelvin]);
    EXPECT_TRUE([zeroCelsius isEqual:thermalValue(0, celsiusUnit)]);

    VREXThermalValue* clipped = thermalValue(0, celsiusUnit, 2);
    EXPECT_FALSE([zeroCelsius areNear:clipped absError:1]);
    EXPECT_FALSE([zeroCelsius isEqual:clipped]);
    EXPECT_FALSE([zeroCelsius isEqual:@"0.0C"]);
    EXPECT_FALSE([zeroCelsius areNear:@"0.0C" absError:1]);

    image::ThermalDelta const fahrenheitDelta(9, image::TemperatureUnit::fahrenheit);
    VREXThermalDelta* delta = [[[VREXThermalDelta alloc] initWithThermalDelta:&fahrenheitDelta] autorelease];
    VREXThermalDelta* kelvinDelta = [[[VREXThermalDelta alloc] initWithValue:5 andUnit:kelvinUnit] autorelease];
    EXPECT_TRUE([delta areNear:kelvinDelta absError:1e-9]);
    EXPECT_FALSE([delta isEqual:kelvinDelta]);
    EXPECT_FALSE([delta isEqual:thermalValue(5, kelvinUnit)]);
}

TEST_F(ThermalValueTest, TextForms) {
    struct Case {
        NSObject* value;
        NSString* text;
    };
    const Case cases[] = {
        {thermalValue(21, celsiusUnit), @"21.0C"},
        {thermalValue(21, celsiusUnit, 2), @">21.0C"},
        {thermalValue(21, celsiusUnit, 0), @"U"},
        {[[[VREXThermalValue alloc] init] autorelease], @"0.0K"},
        {[[[VREXThermalValue alloc] initWithValue:70 andUnit:fahrenheitUnit] autorelease], @"70.0F"},
        {[[[VREXThermalDelta alloc] initWithValue:2.5 andUnit:kelvinUnit] autorelease], @"delta 2.5K"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE([c.text UTF8String]);
        EXPECT_TRUE([[c.value description] isEqualToString:c.text]) << [[c.value description] UTF8String];
    }
}

TEST_F(ThermalValueTest, FreshValuesAreValidZeroKelvin) {
    VREXThermalValue* value = [[[VREXThermalValue alloc] init] autorelease];
    VREXThermalDelta* delta = [[[VREXThermalDelta alloc] init] autorelease];
    EXPECT_EQ([value value], 0.0);
    EXPECT_EQ([value unit], kelvinUnit);
    EXPECT_EQ([value state], 1u);
    EXPECT_EQ([delta unit], kelvinUnit);
    EXPECT_EQ([delta state], 1u);
}

}  // namespace
}  // namespace quarn::testing
