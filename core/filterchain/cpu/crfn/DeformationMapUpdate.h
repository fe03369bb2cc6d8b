#pragma once

// One refinement step of a deformation map between two images, and the overlap indicator of a
// pair of displacement planes, for the normalization core.
//
// A deformation map holds one complex single per pixel: the real part is the shift along the
// columns, the imaginary part the shift along the rows, in pixels of the map's own size.

#include <memory>
#include <vector>

#include "core/filterchain/analysis/EmxArray.h"

namespace uas_crfn {

// The kernels of one update at a Gaussian scale: the normalised Gaussian G of (2h + 1) × (2h + 1)
// taps (h = round(3·scale), at least 1) and its central differences along the rows (Gr) and
// the columns (Gc), column-major, with their energies (sums of squares).
struct DeformationKernels {
    int halfWidth = 1;
    std::vector<float> smoothing;
    std::vector<float> rowDerivative;
    std::vector<float> columnDerivative;
    float smoothingEnergy = 0.0f;
    float rowEnergy = 0.0f;
    float columnEnergy = 0.0f;

    int width() const { return 2 * halfWidth + 1; }
};

// The kernels for a finite, non-zero kernelSigma (a negative one gives 3 × 3).
DeformationKernels deformationKernels(float kernelSigma);

// The scratch arrays of the map update, kept between calls so that an iteration does not make
// them anew in every pass. The results never depend on what they held before.
class DeformationMapWorkspace {
public:
    DeformationMapWorkspace();
    ~DeformationMapWorkspace();
    DeformationMapWorkspace(DeformationMapWorkspace const&) = delete;
    DeformationMapWorkspace& operator=(DeformationMapWorkspace const&) = delete;

    struct Arrays;
    Arrays& arrays() { return *arrays_; }

private:
    std::unique_ptr<Arrays> arrays_;
};

// Refines deformationMap by one weighted least-squares step at the Gaussian scale kernelSigma:
// both images are standardised robustly over validMask (and keep that form), a first-order
// increment and its variance are estimated at every pixel, increments far from the median are
// shortened, the moved map is fitted to the span of the three columns of fitBasis ((rows·cols)
// × 3) with inverse-variance weights (the masked pixels' weights further divided by
// varianceScale, one value per true mask pixel in linear order), and the map moves toward the
// fit by at most one pixel per component. mapStep receives the step (all zero when the update
// is skipped: a NaN coefficient, or a kernel scale of 0, NaN or ±∞; a negative scale takes the
// 3 × 3 kernel). The sizes are the caller's obligation.
void UpdateDeformationMap(emxArray_real32_T* image1, emxArray_real32_T* image2, emxArray_boolean_T const* validMask,
                          emxArray_creal32_T* deformationMap, emxArray_real32_T const* varianceScale,
                          float kernelSigma, emxArray_real32_T const* fitBasis, emxArray_creal32_T* mapStep);
// The same with the caller's scratch arrays.
void UpdateDeformationMap(emxArray_real32_T* image1, emxArray_real32_T* image2, emxArray_boolean_T const* validMask,
                          emxArray_creal32_T* deformationMap, emxArray_real32_T const* varianceScale,
                          float kernelSigma, emxArray_real32_T const* fitBasis, emxArray_creal32_T* mapStep,
                          DeformationMapWorkspace& workspace);

// indicatorMap(i, j) (H × W, 1-based) is true exactly when the pixel displaced back by
// (floor(rowDelta), floor(colDelta)) lands at a row in 3 … H − 1 and a column in 3 … W − 1; a NaN
// delta gives false.
void GetIndicatorMapFromDeltaMap(emxArray_real32_T const* rowDelta, emxArray_real32_T const* colDelta,
                                 emxArray_boolean_T* indicatorMap);

}  // namespace uas_crfn
