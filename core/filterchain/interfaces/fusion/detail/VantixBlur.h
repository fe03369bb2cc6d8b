#pragma once

// The size of the box blur the Vantix fusions separate the visual detail with, shared by the
// CPU and GL implementations: 7 and 9 taps for those kernel types, 5 for any other.

#include "core/filterchain/Enumerations.h"

namespace quarn::filterChain::detail {

inline int vantixBlurSize(KernelType kernel) {
    switch (kernel) {
        case KernelType::kernel7x7: return 7;
        case KernelType::kernel9x9: return 9;
        default: return 5;
    }
}

// The square box kernel of that size.
inline KernelType vantixBlurKernel(KernelType kernel) {
    switch (vantixBlurSize(kernel)) {
        case 7: return KernelType::kernel7x7;
        case 9: return KernelType::kernel9x9;
        default: return KernelType::kernel5x5;
    }
}

}  // namespace quarn::filterChain::detail
