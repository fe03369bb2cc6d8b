#include "legacy/systemimage/CTemperature.h"

#include <cstdlib>
#include <sstream>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include "tests/legacy/systemimage/SystemImageTestSupport.h"

namespace {

// A number becomes an absolute temperature in kelvin only when named: a difference or a value in
// degrees given where a temperature is taken does not silently turn into one. A temperature still
// reads as its kelvin value, and a number assigned to one replaces the value alone.
static_assert(std::is_constructible_v<CTemperature, double>);
static_assert(!std::is_convertible_v<double, CTemperature> && !std::is_convertible_v<int, CTemperature> &&
              !std::is_convertible_v<char, CTemperature> && !std::is_convertible_v<bool, CTemperature>);
static_assert(std::is_convertible_v<CTemperature, double> && std::is_assignable_v<CTemperature&, double>);

// Each line: operation, unit, difference flag, input, expected result (Python's repr, exact).
// "set": Set(input, unit) on a value of that flag, then the stored kelvin value.
// "value": the stored value is input (kelvin), then Value(unit).
const char* const kTemperatureProgram = R"(import struct
K0 = struct.unpack('f', struct.pack('f', 273.15))[0]
def to_kelvin(v, unit, diff):
    if unit == 1: return v
    if unit == 2: return v if diff else v + K0
    if unit == 3: return v * 5 / 9 if diff else (v - 32) * 5 / 9 + K0
def from_kelvin(k, unit, diff):
    if unit == 1: return k
    if unit == 2: return k if diff else k - K0
    if unit == 3: return k * 9 / 5 if diff else (k - K0) * 9 / 5 + 32
    return 0.0
for v in (20.0, -40.0, 10.0, 0.1, 1234.5678, -273.15):
    for unit in (1, 2, 3):
        for diff in (0, 1):
            print('set', unit, diff, repr(v), repr(to_kelvin(v, unit, diff)))
for k in (293.1499938964844, 0.0, 5.555555555555555, 1e-3, 4000.25):
    for unit in (1, 2, 3, 5, 0):
        for diff in (0, 1):
            print('value', unit, diff, repr(k), repr(from_kelvin(k, unit, diff)))
)";

TEST(CTemperature, ConversionsMatchPythonExactly) {
    std::istringstream lines(sitest::runPython(kTemperatureProgram));
    std::string op;
    unsigned int unit = 0;
    int diff = 0;
    std::string input;
    std::string expected;
    int checked = 0;
    while (lines >> op >> unit >> diff >> input >> expected) {
        SCOPED_TRACE(op + " unit " + std::to_string(unit) + " diff " + std::to_string(diff) + " " + input);
        const double in = std::strtod(input.c_str(), nullptr);
        const double out = std::strtod(expected.c_str(), nullptr);
        CTemperature t(CTemperature::TEMP_UNIT_KELVIN, diff != 0);
        if (op == "set") {
            EXPECT_EQ(t.Set(in, static_cast<CTemperature::TEMP_UNIT_T>(unit)), 0u);
            EXPECT_EQ(static_cast<double>(t), out);
            EXPECT_EQ(t.Unit(), static_cast<CTemperature::TEMP_UNIT_T>(unit));
        } else {
            t = in;
            EXPECT_EQ(t.Value(static_cast<CTemperature::TEMP_UNIT_T>(unit)), out);
        }
        ++checked;
    }
    EXPECT_GT(checked, 0) << "the oracle printed nothing";
}

TEST(CTemperature, OwnUnitAndAssignment) {
    CTemperature celsius(CTemperature::TEMP_UNIT_KELVIN, false);
    celsius.Set(20.0, CTemperature::TEMP_UNIT_CELSIUS);
    EXPECT_EQ(static_cast<double>(celsius), 293.1499938964844);
    EXPECT_NEAR(celsius.Value(CTemperature::TEMP_UNIT_OWN), 20.0, 1e-12);

    // Set with the own unit changes only the unit; an unknown own unit reads as 0.
    celsius.Set(99.0, CTemperature::TEMP_UNIT_OWN);
    EXPECT_EQ(static_cast<double>(celsius), 293.1499938964844);
    EXPECT_EQ(celsius.Value(CTemperature::TEMP_UNIT_OWN), 0.0);

    // Assignment takes value and flag; the target keeps its unit.
    CTemperature fahrenheit(CTemperature::TEMP_UNIT_FAHRENHEIT, true);
    CTemperature source(CTemperature::TEMP_UNIT_CELSIUS, false);
    source.Set(100.0, CTemperature::TEMP_UNIT_CELSIUS);
    fahrenheit = source;
    EXPECT_EQ(fahrenheit.Unit(), CTemperature::TEMP_UNIT_FAHRENHEIT);
    EXPECT_FALSE(fahrenheit.IsDiff());
    EXPECT_NEAR(fahrenheit.Value(CTemperature::TEMP_UNIT_OWN), 212.0, 1e-9);
    fahrenheit = 2.5f;
    EXPECT_EQ(static_cast<double>(fahrenheit), 2.5);
    EXPECT_EQ(fahrenheit.Unit(), CTemperature::TEMP_UNIT_FAHRENHEIT);
}

}  // namespace
