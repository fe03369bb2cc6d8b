#pragma once

// The last stage of a pair's normalization: the response brought back to the frames' units and
// 256 reproducibly drawn sample positions of the overlap, with the reference value, the warped
// source value and the four corner weights on both sides at each.

#include "core/filterchain/analysis/EmxArray.h"

namespace uas_crfn {

class RandomGenerator;

inline constexpr int pairSampleCount = 256;

// reference and source are H × W in the normalised scale (value = (raw − mn) / rg), response
// holds normalised offsets and gain roots. On return: response holds the offsets in the frames'
// units and the gains (squared roots), reference is restored to mn + rg·reference, and the
// generator is reset to the run's start and advanced by the draws of the selection.
//
// With at least 256 valid overlap pixels, refSamples and srcSamples receive 256 values and the
// weight outputs 4 × 256 (corner by corner), all in increasing linear order of the pixels, and
// the result is true. With fewer the pair is unusable: the result is false, refSamples and
// srcSamples become empty and the weight outputs are not written.
bool extractPairSamples(RandomGenerator& generator, emxArray_real32_T* reference, emxArray_real32_T const* source,
                        emxArray_real32_T const* cornerWeights, emxArray_creal32_T const* deformationMap,
                        float response[8], float mn, float rg, emxArray_real32_T* refSamples,
                        emxArray_real32_T* srcSamples, float refWeightSamples[1024], float srcWeightSamples[1024]);

// The 256 distinct ranks (1-based, in draw order) drawn from a population of n ≥ 256 with the
// generator's uniform stream: a shuffle for n = 256, sequential selection up to n = 1024, a
// partial shuffle over a hash table beyond.
void drawSampleRanks(RandomGenerator& generator, int n, double ranks[256]);

}  // namespace uas_crfn
