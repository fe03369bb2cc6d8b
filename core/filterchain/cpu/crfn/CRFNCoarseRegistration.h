#pragma once

// The pairwise registration of a survey batch from the frames' positions and attitudes: for
// every pair (i, j) the translation in pixels (tx along the width, ty along the height), the
// size ratio and the rotation in degrees that relate frame j to frame i, as the normalization
// core takes them.
//
// Heights are the first frame's flight height plus each frame's altitude difference to the
// first; a pixel's ground size follows from the lens's sensor size, focal length and image
// size. Pairs whose tilts differ by 5 degrees or more get an all-zero cell (no overlap).

#include <vector>

#include "core/filterchain/cpu/crfn/CRFNCalibrationText.h"
#include "core/filterchain/cpu/crfn/CrfnTypes.h"

namespace quarn::filterChain {

// A new frameCount × frameCount cell array (owned by the caller, freed with
// uas_crfn::freeCellArray) for the first frameCount records. When the first record's altitude
// is negative, the altitudes of those records change sign first, in the records themselves.
// records must hold at least frameCount records (std::invalid_argument otherwise).
uas_crfn::emxArray_cell_wrap_0* coarseRegistration(std::vector<RegistrationParameters>& records, int frameCount,
                                                   uas_crfn::struct0_T const& lens, double initialFlightHeight);

}  // namespace quarn::filterChain
