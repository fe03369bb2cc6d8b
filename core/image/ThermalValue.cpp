/*
 * Converts temperatures and differences between the three units, compares them, and writes them as
 * text with a state symbol. The public conversions of ThermalValue go through convertedTo, which
 * checks the source unit before convertTemperature does the arithmetic. Both areNear overloads
 * compare states first and then the numbers in Kelvin. The formatValue overloads end in the one
 * that takes a unit, and the stream operators of ThermalValue and ThermalDelta write its finished
 * text, so they leave the caller's number formatting alone, unlike writeTagged.
 */
#include "core/image/ThermalValue.h"

#include <cmath>
#include <ostream>
#include <sstream>

namespace quarn::image {

namespace {

constexpr double kKelvinOffset = 273.15;

bool isKnownUnit(TemperatureUnit unit) noexcept {
    return unit == TemperatureUnit::celsius || unit == TemperatureUnit::fahrenheit || unit == TemperatureUnit::kelvin;
}

// The number of a value in the target unit; the caller has checked that both units are known.
double convertTemperature(double v, TemperatureUnit from, TemperatureUnit to) noexcept {
    // Equal units return the number untouched, without rounding, and leave each case below only
    // two targets to tell apart.
    if (from == to) return v;
    switch (from) {
        case TemperatureUnit::celsius:
            // Evaluated left to right in double: 25 Celsius gives 225 / 5 + 32 = 77 Fahrenheit.
            // Writing 9 / 5 first would be an integer division giving 1.
            return to == TemperatureUnit::kelvin ? v + kKelvinOffset : v * 9 / 5 + 32;
        case TemperatureUnit::fahrenheit:
            return to == TemperatureUnit::kelvin ? (v - 32) * 5 / 9 + kKelvinOffset : (v - 32) * 5 / 9;
        case TemperatureUnit::kelvin:
            return to == TemperatureUnit::fahrenheit ? (v - kKelvinOffset) * 9 / 5 + 32 : v - kKelvinOffset;
    }
    return v;
}

ThermalValue convertedTo(ThermalValue const& value, TemperatureUnit unit) noexcept {
    // Only the source unit is checked here. The target must be one of the three, because
    // convertTemperature takes an unknown target for one of the others.
    if (!isKnownUnit(value.unit)) return value;
    return ThermalValue(convertTemperature(value.value, value.unit, unit), unit, value.state);
}

// The symbol formatValue writes for a state, or 0 for none.
char stateSymbol(std::int32_t state) noexcept {
    switch (state) {
        case 0: return 'U';
        case 2: return '>';
        case 3: return '<';
        case 4: return 'O';
        case 5: return '*';
        case 6: return '~';
        case 7: return 'd';
        default: return 0;
    }
}

char unitLetter(TemperatureUnit unit) noexcept {
    switch (unit) {
        case TemperatureUnit::celsius: return 'C';
        case TemperatureUnit::fahrenheit: return 'F';
        case TemperatureUnit::kelvin: return 'K';
    }
    return 0;
}

std::ostream& writeTagged(std::ostream& os, double value, char letter) {
    // The floatfield mask clears a scientific flag the caller may have set; together with fixed it
    // would select hexadecimal output.
    os.setf(std::ios_base::fixed, std::ios_base::floatfield);
    os.precision(1);
    return os << value << letter;
}

bool withinTolerance(double lhs, double rhs, double tolerance) noexcept {
    // Two equal infinities are not near either, since their difference is NaN.
    return std::fabs(lhs - rhs) <= tolerance;  // false for any NaN
}

}  // namespace

ThermalValue ThermalValue::asKelvin() const noexcept { return convertedTo(*this, TemperatureUnit::kelvin); }
ThermalValue ThermalValue::asFahrenheit() const noexcept { return convertedTo(*this, TemperatureUnit::fahrenheit); }
ThermalValue ThermalValue::asCelsius() const noexcept { return convertedTo(*this, TemperatureUnit::celsius); }

ThermalDelta ThermalDelta::asKelvin() const noexcept {
    switch (unit) {
        case TemperatureUnit::celsius: return ThermalDelta(value, TemperatureUnit::kelvin, state);
        // Only the scale applies: a difference of 18 Fahrenheit is 10 Kelvin, with no 32 or 273.15
        // involved.
        case TemperatureUnit::fahrenheit: return ThermalDelta(value * 5 / 9, TemperatureUnit::kelvin, state);
        default: return *this;
    }
}

bool areNear(ThermalValue const& lhs, ThermalValue const& rhs, double tolerance) noexcept {
    // A clipped number is thus never near a valid one, even when both numbers are equal.
    if (lhs.state != rhs.state) return false;
    return withinTolerance(lhs.asKelvin().value, rhs.asKelvin().value, tolerance);
}

bool areNear(ThermalDelta const& lhs, ThermalDelta const& rhs, double tolerance) noexcept {
    if (lhs.state != rhs.state) return false;
    return withinTolerance(lhs.asKelvin().value, rhs.asKelvin().value, tolerance);
}

std::string formatValue(ThermalValue const& value, TemperatureUnit unit) {
    std::ostringstream text;
    if (char const symbol = stateSymbol(value.state)) text << symbol;
    if (value.state == 0) return text.str();
    text.setf(std::ios_base::fixed, std::ios_base::floatfield);
    text.precision(1);
    // The letter is looked up first so that convertedTo only sees a known target. 298.15 Kelvin in
    // state 2, written in Celsius, gives ">25.0C".
    if (char const letter = unitLetter(unit)) {
        text << convertedTo(value, unit).value << letter;
    } else {
        text << value.value;
    }
    return text.str();
}

std::string formatValue(ThermalValue const& value) { return formatValue(value, value.unit); }

std::string formatValue(ThermalDelta const& delta) {
    // Passing the delta's own unit makes the conversion return the number as it is, so no offset
    // can slip into a difference: 5 Celsius is written "5.0C".
    return formatValue(ThermalValue(delta.value, delta.unit, delta.state));
}

std::int32_t getStatusStateFromSymbol(char symbol) noexcept {
    switch (symbol) {
        case '=': return 1;
        case '>': return 2;
        case '<': return 3;
        case 'O': return 4;
        case '~': return 6;
        default: return 0;
    }
}

std::ostream& operator<<(std::ostream& os, Kelvin const& value) { return writeTagged(os, value.value, 'K'); }
std::ostream& operator<<(std::ostream& os, Celsius const& value) { return writeTagged(os, value.value, 'C'); }
std::ostream& operator<<(std::ostream& os, Fahrenheit const& value) { return writeTagged(os, value.value, 'F'); }
std::ostream& operator<<(std::ostream& os, ThermalValue const& value) { return os << formatValue(value); }
std::ostream& operator<<(std::ostream& os, ThermalDelta const& delta) { return os << formatValue(delta); }

}  // namespace quarn::image
