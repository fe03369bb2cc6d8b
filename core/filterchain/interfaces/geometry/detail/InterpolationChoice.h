#pragma once

// The bool view "useInterpolation" of an InterpolationType, shared by the geometry
// interfaces: any kind but nearest interpolates; switching it on chooses linear.

#include "core/imageprocessing/InterpolationType.h"

namespace quarn::filterChain::detail {

constexpr bool usesInterpolation(InterpolationType interpolation) {
    return interpolation != InterpolationType::nearest;
}

constexpr InterpolationType interpolationFor(bool useInterpolation) {
    return useInterpolation ? InterpolationType::linear : InterpolationType::nearest;
}

}  // namespace quarn::filterChain::detail
