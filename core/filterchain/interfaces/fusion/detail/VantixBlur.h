#pragma once

// The size of the square box blur the CPU Vantix fusion separates the visual detail with: 7 × 7
// and 9 × 9 for those kernel types, 5 × 5 for any other.

#include "core/filterchain/Enumerations.h"

namespace quarn::filterChain::detail {

inline int vantixBlurSize(KernelType kernel) {
    switch (kernel) {
        case KernelType::kernel7x7: return 7;
        case KernelType::kernel9x9: return 9;
        default: return 5;
    }
}

}  // namespace quarn::filterChain::detail
