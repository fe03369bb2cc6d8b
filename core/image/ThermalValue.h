#pragma once

// Temperatures and temperature differences with their unit and state, their conversions, and
// their text forms.
//
// The state of a value tells whether its number is a valid measurement:
//   0 no valid value ("U", written alone)      4 carried as "O"
//   1 valid (no symbol)                        5 outside the accurate window, not clipped ("*")
//   2 above the measuring range, clipped (">") 6 carried as "~"
//   3 below the measuring range, clipped ("<") 7 carried as "d"
// States above 7 are written without a symbol.

#include <cstdint>
#include <iosfwd>
#include <string>

#include "core/image/TemperatureUnit.h"

namespace quarn::image {

// A temperature: a number in a unit, and a state. The default is a valid 0 Kelvin.
struct ThermalValue {
    double value = 0.0;
    TemperatureUnit unit = TemperatureUnit::kelvin;
    std::int32_t state = 1;

    constexpr ThermalValue() noexcept = default;
    constexpr ThermalValue(double number, TemperatureUnit numberUnit, std::int32_t valueState = 1) noexcept
        : value(number), unit(numberUnit), state(valueState) {}

    // A valid value of k Kelvin.
    static constexpr ThermalValue fromKelvin(double k) noexcept { return ThermalValue(k, TemperatureUnit::kelvin); }

    // The value in another unit, state kept. A value whose unit is none of the three comes back
    // unchanged, unit included.
    ThermalValue asKelvin() const noexcept;
    ThermalValue asFahrenheit() const noexcept;
    ThermalValue asCelsius() const noexcept;
};

// A difference of temperatures: converted without offsets.
struct ThermalDelta {
    double value = 0.0;
    TemperatureUnit unit = TemperatureUnit::kelvin;
    std::int32_t state = 1;

    constexpr ThermalDelta() noexcept = default;
    constexpr ThermalDelta(double number, TemperatureUnit numberUnit, std::int32_t valueState = 1) noexcept
        : value(number), unit(numberUnit), state(valueState) {}

    // Celsius stays, Fahrenheit is scaled by 5/9; Kelvin and unknown units are copied unchanged.
    ThermalDelta asKelvin() const noexcept;
};

// True when both states are equal and the two, in Kelvin, differ by at most the tolerance
// (a NaN is never near).
bool areNear(ThermalValue const& lhs, ThermalValue const& rhs, double tolerance) noexcept;
bool areNear(ThermalDelta const& lhs, ThermalDelta const& rhs, double tolerance) noexcept;

// The text of a value: its state's symbol, then the number in fixed notation with one decimal
// and the unit's letter (C, F, K). State 0 gives "U". A target unit that is none of the three
// writes the stored number with no letter. Built in a stream of its own.
std::string formatValue(ThermalValue const& value, TemperatureUnit unit);
std::string formatValue(ThermalValue const& value);
std::string formatValue(ThermalDelta const& delta);

// The state a symbol stands for: '=' 1, '>' 2, '<' 3, 'O' 4, '~' 6; any other character gives 0,
// including 'U' and the symbols formatValue writes for the states 5 ('*') and 7 ('d').
std::int32_t getStatusStateFromSymbol(char symbol) noexcept;

// Bare numbers tagged with their unit, for streams.
struct Kelvin {
    double value;
};
struct Celsius {
    double value;
};
struct Fahrenheit {
    double value;
};

// Switch the stream to fixed notation with one decimal (left so afterwards) and write the
// number and its unit's letter.
std::ostream& operator<<(std::ostream& os, Kelvin const& value);
std::ostream& operator<<(std::ostream& os, Celsius const& value);
std::ostream& operator<<(std::ostream& os, Fahrenheit const& value);
// Write the formatValue text.
std::ostream& operator<<(std::ostream& os, ThermalValue const& value);
std::ostream& operator<<(std::ostream& os, ThermalDelta const& delta);

}  // namespace quarn::image
