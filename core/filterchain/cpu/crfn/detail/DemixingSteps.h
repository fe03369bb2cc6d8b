#pragma once

// The kinds of change a demixing cycle can make and the selector that picks one. Kept out of the
// demixing interface: only the cycle and its tests use them.

namespace uas_crfn::detail {

enum class DemixingStep { localBump, cornerBump, globalDiffusion, globalResponse };

// The kind chosen by the selector u: up to 0.8 the local bump, up to 0.9 the corner bump, up
// to 0.93 the diffusion, above that the response curve.
DemixingStep demixingStepFor(double u);

}  // namespace uas_crfn::detail
