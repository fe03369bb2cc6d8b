#pragma once

// Run-time choice of the instruction sets that the image-processing routines use beyond
// the SSE2 baseline. Every path gives the same bits; the choice only changes speed.

namespace quarn::imageProcessing::detail {

// Ordered tiers: each includes the ones below it. avx2 stands for AVX2 with F16C.
enum class InstructionSet { sse2 = 0, ssse3 = 1, avx2 = 2 };

// The best tier of this processor (computed once), lowered on the calling thread by any
// live InstructionSetCeiling.
InstructionSet instructionSet() noexcept;

// F16C conversions are usable: the processor has them and the tier is avx2.
bool cpuHasF16c() noexcept;

// Lowers instructionSet() on the calling thread while it lives, so that tests can run
// every path on one machine. Ceilings nest.
class InstructionSetCeiling {
public:
    explicit InstructionSetCeiling(InstructionSet ceiling) noexcept;
    ~InstructionSetCeiling();
    InstructionSetCeiling(InstructionSetCeiling const&) = delete;
    InstructionSetCeiling& operator=(InstructionSetCeiling const&) = delete;

private:
    InstructionSet previous_;
};

}  // namespace quarn::imageProcessing::detail
