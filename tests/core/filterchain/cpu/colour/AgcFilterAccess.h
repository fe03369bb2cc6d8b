#pragma once

// The CPU gain control's private members that tests and benchmarks read back: the table, the
// coloured image, the histogram, the transfer function, the prepared palette and whether the
// detail modes' guided filter was made.

#include <cstdint>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/ColorLut.h"
#include "core/filterchain/cpu/colour/CPUAgcFilter.h"

namespace quarn::filterChain {

struct AgcFilterAccess {
    static ColorLut const& getAgcLut(CPUAgcFilter const& filter) { return filter.getAgcLut(); }
    static std::vector<std::int32_t> const& getHistogram(CPUAgcFilter const& filter) { return filter.getHistogram(); }
    static std::vector<CPUAgcFilter::TransferEntry> const& getTransferFunction(CPUAgcFilter const& filter) {
        return filter.getTransferFunction();
    }
    static std::vector<AgcFilterBase::TableEntry> const& getPreparedPalette(CPUAgcFilter const& filter) {
        return filter.getPreparedPalette();
    }
    static bool hasGuidedFilter(CPUAgcFilter const& filter) { return filter.hasGuidedFilter(); }
};

}  // namespace quarn::filterChain
