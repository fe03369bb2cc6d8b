#pragma once

// The span-level conversions that the display-mode adapter and the fusion service's own
// span-level property share; the fusion mode's conversions stay inside the adapters' source.

#include "core/live/remote/Fusion.h"

namespace quarn::live::remote {

// The camera's span level number: 0 and 1 as they are, any other number level 7.
FusionSpanLevel toFusionSpanLevel(int number);
int fromFusionSpanLevel(FusionSpanLevel level);

}  // namespace quarn::live::remote
