#pragma once
// Copying calibration rows into the records of an FFF image: the temperature calibration,
// object parameters, adjust parameters and distribution data of the basic data, the fusion
// record and the visual-to-infrared alignment. Each filler reads only rows of the type it
// expects and leaves a field untouched when its row is missing, of another type, not finite
// once converted, or would divide by zero. Integer fields saturate at their limits.

#include <cstdint>

#include "core/fff/CalibrationDataParser.h"
#include "legacy/systemimage/BasicImageDataRecord.h"
#include "legacy/systemimage/FusionDataRecord.h"

namespace quarn::fff {

// The detector gain mode of a camera with two calibrated spans.
enum class GainMode : std::uint8_t {
    high = 1,  // -20 to 120 degrees Celsius, calibration case 0
    low = 2,   // 0 to 400 degrees Celsius, calibration case 1
};

// A default limit of a gain mode: a temperature in its unit (0 Celsius, 1 Fahrenheit, any other
// value Kelvin) and a state that callers set to 1 and the fillers do not read.
struct CalibLimit {
    double value;
    std::int32_t unit;
    std::int32_t state;
};

// The default span and the keys of the calibration rows of one gain mode.
struct CalibResourceNames {
    CalibLimit lowLimit;
    CalibLimit highLimit;
    char const* R;
    char const* B;
    char const* F;
    char const* J0;
    char const* J1;
    char const* TMax;
    char const* TMin;
    char const* TMaxClip;
    char const* TMinClip;
    char const* TMaxWarn;
    char const* TMinWarn;
    char const* TRed;
    char const* TBlue;
    char const* precision;

    // The names of GainMode::high or GainMode::low; std::invalid_argument "Invalid gain mode"
    // for any other mode.
    static CalibResourceNames forGainMode(GainMode mode);
};

// The visual-to-infrared alignment of the fusion calibration.
struct FusionCalibration {
    double C0X = 0.0;
    double C0Y = 0.0;
    double C1X = 0.0;
    double C1Y = 0.0;
    double fixFusionDistance = 1.0;  // metres
};

// C0X, C0Y, C1X, C1Y and fixFusionDistance from ".calib.visual.fusion.le.<name>", or else from
// ".calib.visual.fusion.leExFOL2.<name>"; defaults where both are missing.
FusionCalibration parseFusionCalibration(CalibrationDataParser const& parser);
// rotateDeg from rotAngle and zoomFactor from magnQuote, under the same two prefixes.
void parseFusionData(FUSION_DATA_T& fusion, CalibrationDataParser const& parser);
// R, B, F and the eight limits (Kelvin) from the named rows; presPrec from the low 16 bits of
// the int32 precision row.
void parseCalibInfo(TEMP_CALIB_T& calibration, CalibrationDataParser const& parser, CalibResourceNames const& names);
// normOffset = -J0 truncated toward zero; normGain = 1 / J1 in single precision.
void parseAdjustParams(ADJUST_PAR_T& adjust, CalibrationDataParser const& parser, CalibResourceNames const& names);
// curGlobalOffset = -J0 truncated toward zero; curGlobalGain = 1 / J1 in single precision.
void parseDistrData(DISTR_DATA_T& distribution, CalibrationDataParser const& parser, CalibResourceNames const& names);
// ambTemp (TBg + 273.15), extOptTransm (tauWin), extOptTemp (TWin + 273.15) and emissivity from
// the rows under ".calib.extRBF.ds120C_weRB_apNOA_fiNOF_le.".
void parseObjectParameters(OBJECT_PAR_T& object, CalibrationDataParser const& parser);
// Reads no rows: lensHFoVOrientation becomes 0.
void parseCalibParameters(CALIB_INFO_T& info, CalibrationDataParser const& parser);
// xpanVal = C1X + C0X / fixFusionDistance and ypanVal = C1Y + C0Y / fixFusionDistance,
// truncated toward zero.
void calculatePanning(FUSION_DATA_T& fusion, FusionCalibration const& calibration);
// The names' limits in Kelvin: the high one into TMax, TMaxClip, TMaxWarn and TRed, the low one
// into TMin, TMinClip, TMinWarn and TBlue.
void setDefaultCalibClipping(TEMP_CALIB_T& calibration, CalibResourceNames const& names);

}  // namespace quarn::fff
