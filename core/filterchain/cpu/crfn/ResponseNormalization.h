#pragma once

// The normalization of one overlapping pair of survey frames: a coarse-to-fine iteration of 51
// passes that estimates the deformation map carrying the source onto the reference and the
// response (one gain, four corner offsets) mapping the source's values onto the reference's,
// followed by the extraction of 256 reproducible sample pairs from the overlap.

#include "core/filterchain/analysis/EmxArray.h"

namespace uas_crfn {

class RandomGenerator;

inline constexpr int normalizationPasses = 51;

// The scales of the 51 passes for frames whose smaller extents are rows and cols: from
// s0 = min(floor(rows / 60), floor(cols / 60)) to 4 along a warped line (exponent 0.6) over
// passes 1 … 50, then 1.
void normalizationSchedule(int rows, int cols, double schedule[normalizationPasses]);

// Normalizes the pair. reference, source (H × W, the caller's units), cornerWeights (H × W × 4)
// and deformationMap (H × W, the first estimate: real part column shift, imaginary part row
// shift) must agree in size, and H and W must be at least 60 (std::invalid_argument otherwise,
// before anything is changed). On return reference is restored up to rounding, source holds its
// values in the reference's normalised scale, deformationMap the refined map, response the four
// (offset, gain) pairs in the caller's units, and the generator is reset to the run's start and
// advanced by the sample draws. The result is true when the overlap had the 256 samples (then
// refSamples and srcSamples hold 256 values and the weight outputs 4 × 256), false when the pair
// is unusable (empty samples, weight outputs untouched).
[[nodiscard]] bool c_UASCameraResponseFunctionNorm(RandomGenerator& generator, emxArray_real32_T* reference,
                                                   emxArray_real32_T* source, emxArray_real32_T const* cornerWeights,
                                                   emxArray_creal32_T* deformationMap, float response[8],
                                                   emxArray_real32_T* refSamples, emxArray_real32_T* srcSamples,
                                                   float refWeightSamples[1024], float srcWeightSamples[1024]);

// out (one dimension, x's length) = the normal density of x with mean mu and deviation sigma,
// in single precision.
void c___anon_fcn(emxArray_real32_T const* x, float mu, float sigma, emxArray_real32_T* out);

}  // namespace uas_crfn
