#pragma once
// A temperature of the older image library: one value, always held in kelvin, with the unit
// in which it is to be shown and a flag that tells a temperature difference from an absolute
// temperature. The offset between kelvin and degrees Celsius is the single-precision 273.15
// widened to double, 273.1499938964844, in every conversion.

class CTemperature {
public:
    enum TEMP_UNIT_T : unsigned int {
        TEMP_UNIT_KELVIN = 1,
        TEMP_UNIT_CELSIUS = 2,
        TEMP_UNIT_FAHRENHEIT = 3,
        TEMP_UNIT_OWN = 4,  // as an argument of Value: the value's own unit
    };

    // 273.15f widened to double.
    static constexpr double kCelsiusOffset = static_cast<double>(273.15f);

    CTemperature(TEMP_UNIT_T unit, bool isDiff) : mValue(0.0), mUnit(unit), mIsDiff(isDiff) {}
    CTemperature(const CTemperature& other) = default;
    // An absolute temperature in kelvin. Named, never implied: a bare number carries neither
    // unit nor difference flag, and a difference or a value in degrees given where a temperature
    // is taken would silently become an absolute temperature in kelvin.
    explicit CTemperature(double kelvin) : mValue(kelvin), mUnit(TEMP_UNIT_KELVIN), mIsDiff(false) {}

    // Stores unit as the value's own unit and value converted to kelvin; an unknown unit
    // leaves the value as it was. Returns 0.
    unsigned int Set(double value, TEMP_UNIT_T unit);
    // The value in the asked unit; 0 for an unknown unit (and for TEMP_UNIT_OWN when the own
    // unit is not kelvin, Celsius or Fahrenheit).
    double Value(TEMP_UNIT_T unit) const;
    // The stored value in kelvin.
    operator double() const { return mValue; }  // NOLINT: a temperature reads as its kelvin value

    TEMP_UNIT_T Unit() const { return mUnit; }
    bool IsDiff() const { return mIsDiff; }
    void SetIsDiff(bool isDiff) { mIsDiff = isDiff; }

    // Copies the value and the difference flag; the target keeps its own unit.
    CTemperature& operator=(const CTemperature& other);
    // Replace the value alone, taken as kelvin.
    CTemperature& operator=(const double& kelvin);
    CTemperature& operator=(const float& kelvin);

private:
    double mValue;
    TEMP_UNIT_T mUnit;
    bool mIsDiff;
};
