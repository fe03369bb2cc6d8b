#pragma once

// Run-time checks for the instruction sets that the image-processing routines use
// beyond the SSE2 baseline. Each answer is computed once.

namespace quarn::imageProcessing::detail {

bool cpuHasSsse3() noexcept;
bool cpuHasAvx2() noexcept;
// F16C conversions with AVX registers (both usable).
bool cpuHasF16c() noexcept;

}  // namespace quarn::imageProcessing::detail
