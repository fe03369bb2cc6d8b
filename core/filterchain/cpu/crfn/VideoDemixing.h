#pragma once

// Demixing: a frame is taken as scene plus a smooth additive shading pattern; the pattern is
// estimated on a 60 × 80 thumbnail of the frame in 200 randomised cycles, enlarged to the
// frame's size and subtracted. Each cycle picks one of four kinds of change (a local Gaussian
// bump, a bump beyond a corner, a blend with a smoothed pattern, a quadratic curve), fits its
// few parameters by a downhill-simplex search against the demixing cost and keeps the change
// only when it lowers the cost; every kept change is followed by removing the pattern's mean.
//
// The draws come from the run's generator in a fixed order, so a run is reproducible.

#include "core/filterchain/analysis/EmxArray.h"

namespace uas_crfn {

class RandomGenerator;

// Demixes a frame: out (resized) = the frame minus the enlarged pattern; in is overwritten with
// the 60 × 80 thumbnail. An empty frame, or out being in, throws std::invalid_argument.
void Demix(RandomGenerator& generator, emxArray_real32_T* in, emxArray_real32_T* out);

// One cycle k (1 … 200) on the thumbnail I with the frame's range r: updates the pattern P (the
// size of I, at least 2 × 2) in place. Cycles 1 to 4 always take the local bump and draw no
// selector.
void VideoDemixing_eml(RandomGenerator& generator, emxArray_real32_T const* I, emxArray_real32_T* P, double k,
                       float r);

}  // namespace uas_crfn
