#pragma once

// Records and constants shared by the survey-flight normalization core (namespace uas_crfn):
// the lens record, the registration cell array and the special values.
//
// The special values are compile-time constants: nothing in the core writes them, so any number
// of filters may be built while other cores read them.

#include <limits>

#include "core/filterchain/analysis/EmxArray.h"

namespace uas_crfn {

// The lens record parsed from the lens calibration text, 14 doubles in this order.
struct struct0_T {
    double sensorSize[2];  // sensor width, height in mm
    double focal;          // focal length in mm
    double imageSize[2];   // image width, height in pixels
    double xpoff;          // principal point offset, first axis, pixels
    double ypoff;          // principal point offset, second axis, pixels
    double K0;             // symmetric (odd-order) distortion coefficients
    double K1;
    double K2;
    double K3;
    double P1;  // decentering distortion coefficients
    double P2;
    double P3;
};

// One cell of the pairwise registration: tx, ty (pixels), scale, angle (degrees).
struct cell_wrap_0 {
    double f1[4];
};

// The N × N registration cell array, column-major, in the common array layout.
struct emxArray_cell_wrap_0 {
    cell_wrap_0* elements;
    int* sizes;
    int capacity;
    int dimensionCount;
    boolean_T ownsElements;
};

// A new rows × cols cell array owning zero-filled cells (std::bad_alloc when memory fails).
emxArray_cell_wrap_0* createCellArray(int rows, int cols);

// Frees the cell array (its cells only when it owns them); null is left alone.
void freeCellArray(emxArray_cell_wrap_0* array) noexcept;

// The quiet NaN with its sign bit set, and the infinities, in both precisions.
inline constexpr double rtNaN = -std::numeric_limits<double>::quiet_NaN();
inline constexpr float rtNaNF = -std::numeric_limits<float>::quiet_NaN();
inline constexpr double rtInf = std::numeric_limits<double>::infinity();
inline constexpr float rtInfF = std::numeric_limits<float>::infinity();
inline constexpr double rtMinusInf = -std::numeric_limits<double>::infinity();
inline constexpr float rtMinusInfF = -std::numeric_limits<float>::infinity();

}  // namespace uas_crfn
