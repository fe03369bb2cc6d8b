#pragma once

// Every instruction-set tier this processor has, from the SSE2 baseline up, so that a test
// can run each vectorised path (under a detail::InstructionSetCeiling) and compare.

#include <string>
#include <vector>

#include "core/imageprocessing/detail/CpuFeatures.h"

namespace quarn::imageProcessing::testing {

inline std::vector<detail::InstructionSet> availableInstructionSets() {
    std::vector<detail::InstructionSet> sets;
    for (int tier = 0; tier <= static_cast<int>(detail::instructionSet()); ++tier) {
        sets.push_back(static_cast<detail::InstructionSet>(tier));
    }
    return sets;
}

inline std::string nameOf(detail::InstructionSet set) {
    switch (set) {
        case detail::InstructionSet::sse2: return "SSE2";
        case detail::InstructionSet::ssse3: return "SSSE3";
        case detail::InstructionSet::avx2: return "AVX2";
    }
    return "?";
}

}  // namespace quarn::imageProcessing::testing
