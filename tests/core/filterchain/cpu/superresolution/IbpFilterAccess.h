#pragma once

// The CPU back-projection filter's kernel pairs, private to it, that tests and benchmarks read.

#include "core/filterchain/cpu/superresolution/CPUIbpFilter.h"

namespace quarn::filterChain {

struct IbpFilterAccess {
    // Row by row with the origin at the centre.
    static auto const& kernel7x7() { return CPUIbpFilter::IBPKernel7x7; }
    static auto const& inverseKernel7x7() { return CPUIbpFilter::InverseIBPKernel7x7; }
    static auto const& kernel5x5() { return CPUIbpFilter::IBPKernel5x5; }
    static auto const& inverseKernel5x5() { return CPUIbpFilter::InverseIBPKernel5x5; }
};

}  // namespace quarn::filterChain
