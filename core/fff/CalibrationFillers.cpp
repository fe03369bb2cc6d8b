/*
 * Moves calibration rows into image record fields in two stages. doubleRow and fusionRow turn a
 * key into an optional number; setFloat, setSaturated and setOffsetAndGain convert it and write
 * only a usable result, so whatever the record already holds acts as the default. The row keys of
 * a gain mode come from forGainMode and are passed on to the fillers that need them. Panning takes
 * two calls: parseFusionCalibration collects the coefficients, then calculatePanning computes the
 * fields. setDefaultCalibClipping overwrites all eight limits, so it has to run before
 * parseCalibInfo if the rows are to win.
 */
#include "core/fff/CalibrationFillers.h"

#include <cfloat>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace quarn::fff {

namespace {

// The three prefixes end in a dot so that a bare row name can be appended. Keys are compared
// whole, so a missing or doubled dot would make the lookup find nothing.
constexpr char kFusionPrefix[] = ".calib.visual.fusion.le.";
constexpr char kFusionFallbackPrefix[] = ".calib.visual.fusion.leExFOL2.";
constexpr char kObjectPrefix[] = ".calib.extRBF.ds120C_weRB_apNOA_fiNOF_le.";
constexpr double kZeroCelsius = 273.15;

optional<double> doubleRow(CalibrationDataParser const& parser, std::string const& key) {
    const optional<CalibValue> value = parser.getRowValue(key);
    // There is no conversion between row types: an int32 row holding 5 gives nothing here,
    // although a double could hold the number.
    if (!value || !holds_alternative<double>(*value)) return {};
    return get<double>(*value);
}

// A named row; a null name names no row.
optional<double> doubleRow(CalibrationDataParser const& parser, char const* key) {
    // Building a std::string from a null pointer is undefined, so this test has to come before the
    // other overload is called.
    if (key == nullptr) return {};
    return doubleRow(parser, std::string(key));
}

optional<double> fusionRow(CalibrationDataParser const& parser, char const* name) {
    // The second prefix is tried when the first has no row or a row of another type. A double that
    // is present but not finite still counts as found, and setFloat then leaves the field alone.
    if (optional<double> value = doubleRow(parser, std::string(kFusionPrefix) + name)) return value;
    return doubleRow(parser, std::string(kFusionFallbackPrefix) + name);
}

// The value in single precision, when it is finite there.
optional<float> toFloat(double value) {
    // Tested before the cast, because converting a double outside the range of float is undefined:
    // 1e39 gives nothing. Very small values pass and may become 0, as 1e-50 does.
    if (!std::isfinite(value) || std::fabs(value) > FLT_MAX) return {};
    return static_cast<float>(value);
}

void setFloat(float& field, optional<double> const& value) {
    if (!value) return;
    if (optional<float> converted = toFloat(*value)) field = *converted;
}

// The value truncated toward zero and limited to the field's range; non-finite values give none.
template <typename Integer>
optional<Integer> toSaturated(double value) {
    if (!std::isfinite(value)) return {};
    const double truncated = std::trunc(value);
    // Both limits are compared in double before the cast, which would be undefined for a value out
    // of range. For int32, -12.7 gives -12, 3e9 gives 2147483647 and -3e9 gives -2147483648.
    if (truncated <= static_cast<double>(std::numeric_limits<Integer>::min())) {
        return std::numeric_limits<Integer>::min();
    }
    if (truncated >= static_cast<double>(std::numeric_limits<Integer>::max())) {
        return std::numeric_limits<Integer>::max();
    }
    return static_cast<Integer>(truncated);
}

template <typename Integer>
void setSaturated(Integer& field, optional<double> const& value) {
    if (!value) return;
    if (optional<Integer> converted = toSaturated<Integer>(*value)) field = *converted;
}

// -J0 truncated into the offset, 1 / J1 (in single precision) into the gain.
void setOffsetAndGain(std::int32_t& offset, float& gain, CalibrationDataParser const& parser,
                      CalibResourceNames const& names) {
    // The sign is changed before the truncation: a J0 of 4321.9 gives an offset of -4321. The
    // offset is written even when J1 turns out to be unusable.
    if (optional<double> j0 = doubleRow(parser, names.J0)) setSaturated(offset, -*j0);
    if (optional<double> j1 = doubleRow(parser, names.J1)) {
        const optional<float> divisor = toFloat(*j1);
        // The zero test follows the conversion to float, so a J1 of 1e-50, not zero as a double,
        // is caught as well. A J1 of 0.25 gives a gain of 4.
        if (!divisor || *divisor == 0.0f) return;
        const float inverse = 1.0f / *divisor;
        // A tiny divisor that survives as a float can still overflow here: 1 / 1e-39 exceeds
        // FLT_MAX and becomes infinite, and the gain keeps its old value.
        if (std::isfinite(inverse)) gain = inverse;
    }
}

double toKelvin(CalibLimit const& limit) {
    switch (limit.unit) {
    case 0: return limit.value + kZeroCelsius;
    // For example, 212 Fahrenheit gives 180 * 5 / 9 = 100 and then 373.15 Kelvin.
    case 1: return (limit.value - 32.0) * 5.0 / 9.0 + kZeroCelsius;
    default: return limit.value;
    }
}

// A missing value stays missing, so the setFloat that follows leaves its field untouched.
optional<double> plusZeroCelsius(optional<double> value) {
    if (value) *value += kZeroCelsius;
    return value;
}

// The rows of the -20 to 120 degree span (calibration case 0) and of the 0 to 400 degree span (case 1).
constexpr CalibResourceNames kHighGainNames{{-20.0, 0, 1},
                                       {120.0, 0, 1},
                                       ".calib.extRBF.ds120C_weRB_apNOA_fiNOF_le.R",
                                       ".calib.extRBF.ds120C_weRB_apNOA_fiNOF_le.B",
                                       ".calib.extRBF.ds120C_weRB_apNOA_fiNOF_le.F",
                                       ".calib.extRBF.ds120C_weRB_apNOA_fiNOF_le.J0",
                                       ".calib.extRBF.ds120C_weRB_apNOA_fiNOF_le.J1",
                                       ".calib.ccase.0.TMax",
                                       ".calib.ccase.0.TMin",
                                       ".calib.ccase.0.TMaxClip",
                                       ".calib.ccase.0.TMinClip",
                                       ".calib.ccase.0.TMaxWarn",
                                       ".calib.ccase.0.TMinWarn",
                                       ".calib.ccase.0.TRed",
                                       ".calib.ccase.0.TBlue",
                                       ".calib.ccase.0.precision"};

// Entries are matched to the members of CalibResourceNames by position, low limit first. Two
// strings in the wrong order would still compile and fill the wrong fields.
constexpr CalibResourceNames kLowGainNames{{0.0, 0, 1},
                                       {400.0, 0, 1},
                                       ".calib.extRBF.ds400C_weRB_apNOA_fiNOF_le.R",
                                       ".calib.extRBF.ds400C_weRB_apNOA_fiNOF_le.B",
                                       ".calib.extRBF.ds400C_weRB_apNOA_fiNOF_le.F",
                                       ".calib.extRBF.ds400C_weRB_apNOA_fiNOF_le.J0",
                                       ".calib.extRBF.ds400C_weRB_apNOA_fiNOF_le.J1",
                                       ".calib.ccase.1.TMax",
                                       ".calib.ccase.1.TMin",
                                       ".calib.ccase.1.TMaxClip",
                                       ".calib.ccase.1.TMinClip",
                                       ".calib.ccase.1.TMaxWarn",
                                       ".calib.ccase.1.TMinWarn",
                                       ".calib.ccase.1.TRed",
                                       ".calib.ccase.1.TBlue",
                                       ".calib.ccase.1.precision"};

}  // namespace

// The result is a copy, but its pointers lead to string literals, so the keys stay valid for the
// whole run of the program.
CalibResourceNames CalibResourceNames::forGainMode(GainMode mode) {
    switch (mode) {
    case GainMode::high: return kHighGainNames;
    case GainMode::low: return kLowGainNames;
    }
    // Reached when mode holds a number without an enumerator, such as the 0 of a value-initialised
    // GainMode.
    throw std::invalid_argument("Invalid gain mode");
}

FusionCalibration parseFusionCalibration(CalibrationDataParser const& parser) {
    FusionCalibration calibration;
    // Stores the double as it is, without a test for finite values; calculatePanning drops a
    // result that is not finite. A missing distance keeps its default of 1, so the division there
    // still works.
    auto read = [&parser](double& field, char const* name) {
        if (optional<double> value = fusionRow(parser, name)) field = *value;
    };
    read(calibration.C0X, "C0X");
    read(calibration.C1X, "C1X");
    read(calibration.C0Y, "C0Y");
    read(calibration.C1Y, "C1Y");
    read(calibration.fixFusionDistance, "fixFusionDistance");
    return calibration;
}

void parseFusionData(FUSION_DATA_T& fusion, CalibrationDataParser const& parser) {
    setFloat(fusion.rotateDeg, fusionRow(parser, "rotAngle"));
    setFloat(fusion.zoomFactor, fusionRow(parser, "magnQuote"));
}

void parseCalibInfo(TEMP_CALIB_T& calibration, CalibrationDataParser const& parser, CalibResourceNames const& names) {
    setFloat(calibration.R, doubleRow(parser, names.R));
    setFloat(calibration.B, doubleRow(parser, names.B));
    setFloat(calibration.F, doubleRow(parser, names.F));
    setFloat(calibration.TMax, doubleRow(parser, names.TMax));
    setFloat(calibration.TMin, doubleRow(parser, names.TMin));
    setFloat(calibration.TMaxClip, doubleRow(parser, names.TMaxClip));
    setFloat(calibration.TMinClip, doubleRow(parser, names.TMinClip));
    setFloat(calibration.TMaxWarn, doubleRow(parser, names.TMaxWarn));
    setFloat(calibration.TMinWarn, doubleRow(parser, names.TMinWarn));
    setFloat(calibration.TRed, doubleRow(parser, names.TRed));
    setFloat(calibration.TBlue, doubleRow(parser, names.TBlue));
    const optional<CalibValue> precision =
        names.precision != nullptr ? parser.getRowValue(names.precision) : optional<CalibValue>();
    if (precision && holds_alternative<int>(*precision)) {
        // Wraps instead of saturating like the other integer fields: 70000 becomes 4464 and 65535
        // becomes -1.
        calibration.presPrec = static_cast<std::int16_t>(static_cast<std::uint16_t>(get<int>(*precision) & 0xFFFF));
    }
}

// parseDistrData reads the same J0 and J1 rows through the same helper, so given equal names both
// records receive the same offset and gain.
void parseAdjustParams(ADJUST_PAR_T& adjust, CalibrationDataParser const& parser, CalibResourceNames const& names) {
    setOffsetAndGain(adjust.normOffset, adjust.normGain, parser, names);
}

void parseDistrData(DISTR_DATA_T& distribution, CalibrationDataParser const& parser, CalibResourceNames const& names) {
    setOffsetAndGain(distribution.curGlobalOffset, distribution.curGlobalGain, parser, names);
}

void parseObjectParameters(OBJECT_PAR_T& object, CalibrationDataParser const& parser) {
    // The prefix is fixed, so these rows are read whichever gain mode supplied the names for the
    // other fillers.
    const std::string prefix = kObjectPrefix;
    // The two temperature rows are in Celsius and the fields in Kelvin: a TBg of 20 is stored as
    // 293.15. The transmission and emissivity rows are copied without an offset.
    setFloat(object.ambTemp, plusZeroCelsius(doubleRow(parser, prefix + "TBg")));
    setFloat(object.extOptTransm, doubleRow(parser, prefix + "tauWin"));
    setFloat(object.extOptTemp, plusZeroCelsius(doubleRow(parser, prefix + "TWin")));
    setFloat(object.emissivity, doubleRow(parser, prefix + "emissivity"));
}

void parseCalibParameters(CALIB_INFO_T& info, CalibrationDataParser const&) {
    info.lensHFoVOrientation = 0;
}

void calculatePanning(FUSION_DATA_T& fusion, FusionCalibration const& calibration) {
    // A distance of exactly 0 leaves both pan values as they were.
    if (calibration.fixFusionDistance == 0.0) return;
    // With C1X = 3.5, C0X = 9 and a distance of 4, the sum is 3.5 + 2.25 = 5.75 and xpanVal
    // becomes 5.
    setSaturated(fusion.xpanVal, calibration.C1X + calibration.C0X / calibration.fixFusionDistance);
    setSaturated(fusion.ypanVal, calibration.C1Y + calibration.C0Y / calibration.fixFusionDistance);
}

void setDefaultCalibClipping(TEMP_CALIB_T& calibration, CalibResourceNames const& names) {
    // The high gain names give 393.15 and 253.15 Kelvin, the low gain names 673.15 and 273.15.
    const optional<double> high = toKelvin(names.highLimit);
    const optional<double> low = toKelvin(names.lowLimit);
    for (float* field : {&calibration.TMax, &calibration.TMaxClip, &calibration.TMaxWarn, &calibration.TRed}) {
        setFloat(*field, high);
    }
    for (float* field : {&calibration.TMin, &calibration.TMinClip, &calibration.TMinWarn, &calibration.TBlue}) {
        setFloat(*field, low);
    }
}

}  // namespace quarn::fff
