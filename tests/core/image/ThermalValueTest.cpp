/*
 * Pins down temperature values and temperature differences that carry a unit and an integer state:
 * unit conversion, comparison, text output and the reading back of state symbols. Conversions run
 * while a table of cases is being built; a loop then compares the results under a trace that names
 * the case. Formatting converts to the target unit first, then puts the state's symbol before the
 * number. Tagged numbers change the caller's stream settings, while temperature values leave them
 * alone.
 */
#include "core/image/ThermalValue.h"

#include <cmath>
#include <limits>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace quarn::image {
namespace {

TEST(ThermalValue, ConvertsBetweenUnitsAndLeavesUnknownUnitsAlone) {
    struct Case {
        char const* name;
        ThermalValue converted;
        double value;
        TemperatureUnit unit;
    };
    // asKelvin and asCelsius do not know unit 7, so 12.5 comes back with number and unit untouched
    // instead of being taken for kelvin.
    auto const unit7 = static_cast<TemperatureUnit>(7);
    Case const cases[] = {
        {"0 C to K", ThermalValue(0.0, TemperatureUnit::celsius).asKelvin(), 273.15, TemperatureUnit::kelvin},
        {"32 F to K", ThermalValue(32.0, TemperatureUnit::fahrenheit).asKelvin(), 273.15, TemperatureUnit::kelvin},
        {"0 K to F", ThermalValue(0.0, TemperatureUnit::kelvin).asFahrenheit(), -459.67, TemperatureUnit::fahrenheit},
        {"100 C to F", ThermalValue(100.0, TemperatureUnit::celsius).asFahrenheit(), 212.0, TemperatureUnit::fahrenheit},
        {"212 F to C", ThermalValue(212.0, TemperatureUnit::fahrenheit).asCelsius(), 100.0, TemperatureUnit::celsius},
        {"300 K to C", ThermalValue(300.0, TemperatureUnit::kelvin).asCelsius(), 300.0 - 273.15, TemperatureUnit::celsius},
        {"unit 7 to K", ThermalValue(12.5, unit7).asKelvin(), 12.5, unit7},
        {"unit 7 to C", ThermalValue(12.5, unit7).asCelsius(), 12.5, unit7},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // The tolerance absorbs binary rounding, since 273.15 has no exact double. For 212 F, (212
        // - 32) * 5 / 9 gives 100 C.
        EXPECT_NEAR(c.converted.value, c.value, 1e-9);
        EXPECT_EQ(c.converted.unit, c.unit);
        // No case passes a state, so this 1 is the constructor's default, carried through the
        // conversion.
        EXPECT_EQ(c.converted.state, 1);
    }
    EXPECT_EQ(ThermalValue(10.0, TemperatureUnit::celsius, 3).asKelvin().state, 3);
    EXPECT_EQ(ThermalValue().unit, TemperatureUnit::kelvin);
    EXPECT_EQ(ThermalValue::fromKelvin(5.0).value, 5.0);

    // A difference is scaled without an offset: 9 F * 5 / 9 = 5 K. Converted as a temperature, 9 F
    // would be about 260.37 K.
    ThermalDelta const nineF(9.0, TemperatureUnit::fahrenheit);
    EXPECT_NEAR(nineF.asKelvin().value, 5.0, 1e-12);
    EXPECT_EQ(ThermalDelta(4.0, TemperatureUnit::celsius).asKelvin().value, 4.0);
}

TEST(ThermalValue, AreNearComparesInKelvinWithEqualStates) {
    ThermalValue const twentyC(20.0, TemperatureUnit::celsius);
    EXPECT_TRUE(areNear(twentyC, ThermalValue(293.15, TemperatureUnit::kelvin), 1e-9));
    EXPECT_FALSE(areNear(twentyC, ThermalValue(293.15, TemperatureUnit::kelvin, 2), 1e-9));
    // The bound is inclusive: the difference is exactly 0.5, and the three numbers are exact in
    // binary.
    EXPECT_TRUE(areNear(ThermalValue(1.0, TemperatureUnit::kelvin), ThermalValue(1.5, TemperatureUnit::kelvin), 0.5));
    // Comparisons with NaN are false, so it is refused even at an infinite tolerance; a check
    // written as "not greater than" would accept it.
    EXPECT_FALSE(areNear(ThermalValue(std::nan(""), TemperatureUnit::kelvin), ThermalValue(1.0, TemperatureUnit::kelvin),
                         std::numeric_limits<double>::infinity()));
    EXPECT_TRUE(areNear(ThermalDelta(9.0, TemperatureUnit::fahrenheit), ThermalDelta(5.0, TemperatureUnit::kelvin), 1e-9));
}

TEST(ThermalValue, FormatsWithStateSymbolAndReadsTheSymbolBack) {
    struct Case {
        ThermalValue value;
        TemperatureUnit target;
        char const* text;
    };
    // State 0 prints U alone, without number or unit, and states 1 and 8 print no prefix. Target 3
    // has no letter and causes no conversion, so 12.34 becomes 12.3. For a Celsius target, 296.15
    // K becomes 296.15 - 273.15 = 23.0C.
    Case const cases[] = {
        {ThermalValue(23.46, TemperatureUnit::celsius), TemperatureUnit::celsius, "23.5C"},
        {ThermalValue(150.0, TemperatureUnit::celsius, 2), TemperatureUnit::celsius, ">150.0C"},
        {ThermalValue(296.15, TemperatureUnit::kelvin), TemperatureUnit::celsius, "23.0C"},
        {ThermalValue(0.0, TemperatureUnit::kelvin, 0), TemperatureUnit::kelvin, "U"},
        {ThermalValue(310.0, TemperatureUnit::kelvin, 5), TemperatureUnit::kelvin, "*310.0K"},
        {ThermalValue(0.0, TemperatureUnit::celsius), TemperatureUnit::fahrenheit, "32.0F"},
        {ThermalValue(12.34, TemperatureUnit::celsius), static_cast<TemperatureUnit>(3), "12.3"},
        {ThermalValue(1.0, TemperatureUnit::kelvin, 8), TemperatureUnit::kelvin, "1.0K"},
        {ThermalValue(1.0, TemperatureUnit::kelvin, 3), TemperatureUnit::kelvin, "<1.0K"},
        {ThermalValue(1.0, TemperatureUnit::kelvin, 4), TemperatureUnit::kelvin, "O1.0K"},
        {ThermalValue(1.0, TemperatureUnit::kelvin, 6), TemperatureUnit::kelvin, "~1.0K"},
        {ThermalValue(1.0, TemperatureUnit::kelvin, 7), TemperatureUnit::kelvin, "d1.0K"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(formatValue(c.value, c.target), c.text);
    }
    EXPECT_EQ(formatValue(ThermalValue(20.0, TemperatureUnit::celsius)), "20.0C");
    EXPECT_EQ(formatValue(ThermalDelta(9.0, TemperatureUnit::fahrenheit)), "9.0F");

    // Symbols read back: the states 2, 3, 4 and 6 as themselves; the symbols of 5 ('*') and
    // 7 ('d') are written but read as 0, like 'U' and any other character.
    struct Back {
        char symbol;
        std::int32_t state;
    };
    // '=' reads as 1 although formatting state 1 writes no symbol.
    for (Back const& b : {Back{'=', 1}, Back{'>', 2}, Back{'<', 3}, Back{'O', 4}, Back{'~', 6}, Back{'*', 0},
                          Back{'d', 0}, Back{'U', 0}, Back{'x', 0}}) {
        SCOPED_TRACE(b.symbol);
        EXPECT_EQ(getStatusStateFromSymbol(b.symbol), b.state);
    }
}

TEST(ThermalValue, TaggedNumbersLeaveTheStreamFixedWithOneDecimal) {
    std::ostringstream stream;
    stream << Kelvin{300.04};
    EXPECT_EQ(stream.str(), "300.0K");
    // 2.25 is a tie that a double holds exactly, and the even digit wins: 2.2. Default settings
    // would print 2.25, so the Kelvin insertion's settings are still in force.
    stream << ' ' << 2.25;
    EXPECT_EQ(stream.str(), "300.0K 2.2");
    EXPECT_EQ(stream.precision(), 1);
    EXPECT_TRUE(stream.flags() & std::ios_base::fixed);

    std::ostringstream others;
    others << Celsius{-1.25} << ' ' << Fahrenheit{98.6} << ' ' << ThermalValue(5.0, TemperatureUnit::kelvin, 2);
    EXPECT_EQ(others.str(), "-1.2C 98.6F >5.0K");

    // formatValue uses a stream of its own: the caller's stays as it was.
    std::ostringstream untouched;
    untouched << ThermalValue(1.0, TemperatureUnit::kelvin) << ' ' << 0.125;
    // Leaked settings would turn 0.125 into 0.1.
    EXPECT_EQ(untouched.str(), "1.0K 0.125");
}

}  // namespace
}  // namespace quarn::image
