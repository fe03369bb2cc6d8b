#pragma once
// The kinds of measurement functions, their results and the states of a result.

#include <cstdint>

// The kind of a measurement function, stored in its marker's function type.
enum MFUNC_TYPE_T : std::uint32_t {
    MFUNC_NONE = 0,
    MFUNC_SPOT = 1,
    MFUNC_BOX = 2,
    MFUNC_CIRCLE = 3,
    MFUNC_LINE = 4,
    MFUNC_CURSOR = 5,      // a record entry only
    MFUNC_ISOTHERM = 6,
    MFUNC_REFTEMP = 7,
    MFUNC_DIFF = 8,
    MFUNC_POLYLINE = 9,
    MFUNC_SCRIPT = 11,
    MFUNC_FREEFORM = 12,   // a box with a valid free-form mask, in records only
    MFUNC_MASKBITMAP = 13, // a free-form mask chunk, in records only
};
// Function types run from 0 to 13; tables indexed by type have this many entries.
inline constexpr unsigned int kNumMFuncTypes = 14;

// The kind of a result; bit r of a 16-bit calc mask selects result r.
enum MFRidEnum : std::uint32_t {
    MFR_NONE = 0,
    MFR_VALUE = 1,
    MFR_MAX = 2,
    MFR_MAXPOS = 3,
    MFR_MIN = 4,
    MFR_MINPOS = 5,
    MFR_AVG = 6,
    MFR_SDEV = 7,
    MFR_MEDIAN = 8,
    MFR_RAW_MEDIAN = 9,    // raw median of collected samples
    MFR_ISO = 10,          // isotherm coverage in percent
    MFR_POWER = 11,        // radiated power
    MFR_POWER_LOSS = 12,
    MFR_DIM_VALID = 13,    // validity of the dimensions
    MFR_AREA = 19,
    MFR_HEIGHT = 20,
    MFR_WIDTH = 21,
    MFR_LENGTH = 22,
    MFR_RADIUS = 23,
};

// The state of one result.
enum MFR_RES_STATE_T : std::uint32_t {
    MFR_STATE_UNDEF = 0,      // no result
    MFR_STATE_VALID = 1,
    MFR_STATE_ABOVE = 2,      // above the converter's overflow limit, clipped
    MFR_STATE_BELOW = 3,      // below the underflow limit, clipped
    MFR_STATE_OUTSIDE = 4,    // nothing to measure: the shape lies outside the image
    MFR_STATE_UNCERTAIN = 5,  // outside the calibrated range but not clipped
    MFR_STATE_APPROX = 6,     // approximate
    MFR_STATE_DELTA = 7,      // corrected by the reference temperature delta
    MFR_STATE_ERROR = 8,
    // The same states under the names the area functions use.
    MFR_RES_UNKNOWN = MFR_STATE_UNDEF,
    MFR_RES_VALID = MFR_STATE_VALID,
    MFR_RES_ABOVE = MFR_STATE_ABOVE,
    MFR_RES_BELOW = MFR_STATE_BELOW,
    MFR_RES_OUTSIDE = MFR_STATE_OUTSIDE,
    MFR_RES_UNCERTAIN = MFR_STATE_UNCERTAIN,
    MFR_RES_APPROX = MFR_STATE_APPROX,
    MFR_RES_DELTA = MFR_STATE_DELTA,
    MFR_RES_ERROR = MFR_STATE_ERROR,
};
// States run from 0 to 8.
inline constexpr unsigned int kNumResultStates = 9;
