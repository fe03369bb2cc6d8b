/*
 * Stores kelvin whatever unit a caller gives, and converts again on reading; a difference is
 * scaled only, while an absolute temperature is also shifted by the zero point.
 */
#include "legacy/systemimage/CTemperature.h"

unsigned int CTemperature::Set(double value, TEMP_UNIT_T unit) {
    // Stored before the switch, so an unknown unit is kept too and Value(TEMP_UNIT_OWN) then
    // answers 0.
    mUnit = unit;
    switch (unit) {
    case TEMP_UNIT_KELVIN:
        mValue = value;
        break;
    case TEMP_UNIT_CELSIUS:
        mValue = mIsDiff ? value : value + kCelsiusOffset;
        break;
    case TEMP_UNIT_FAHRENHEIT:
        // An absolute 212 gives 180 * 5 / 9 = 100 plus the offset; a difference of 9 gives 5.
        mValue = mIsDiff ? value * 5.0 / 9.0 : (value - 32.0) * 5.0 / 9.0 + kCelsiusOffset;
        break;
    default:
        break;
    }
    return 0;
}

double CTemperature::Value(TEMP_UNIT_T unit) const {
    if (unit == TEMP_UNIT_OWN) {
        unit = mUnit;
    }
    switch (unit) {
    case TEMP_UNIT_KELVIN:
        return mValue;
    case TEMP_UNIT_CELSIUS:
        return mIsDiff ? mValue : mValue - kCelsiusOffset;
    case TEMP_UNIT_FAHRENHEIT:
        return mIsDiff ? mValue * 9.0 / 5.0 : (mValue - kCelsiusOffset) * 9.0 / 5.0 + 32.0;
    default:
        return 0.0;
    }
}

CTemperature& CTemperature::operator=(const CTemperature& other) {
    mValue = other.mValue;
    mIsDiff = other.mIsDiff;
    return *this;
}

CTemperature& CTemperature::operator=(const double& kelvin) {
    mValue = kelvin;
    return *this;
}

CTemperature& CTemperature::operator=(const float& kelvin) {
    mValue = static_cast<double>(kelvin);
    return *this;
}
