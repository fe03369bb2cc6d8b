#pragma once

// Working memory of the row kernels whose vector paths keep rows of their own (the dead-pixel
// map's padded rows, the up-sampling's stepped rows): the filter makes it before the run, one
// row of bytes per chunk, and keeps it from run to run, so that the kernels never allocate.
// A kernel given no scratch, or one without a slot for the chunks of a call, takes its scalar
// path for that call, which gives the same bits.

#include <cstddef>
#include <cstdint>

namespace quarn::filterChain {

class CPUBuffer;
class CPUBufferSpan;

// Sizes scratch (u8c1) to `chunks` rows of at least `bytes` bytes each; the memory is kept
// while the size stays. False when it cannot be made (a row beyond what a buffer holds
// leaves the buffer as it was; a failed allocation is logged by CPUBuffer::create).
bool prepareKernelScratch(CPUBuffer& scratch, std::size_t bytes, int chunks);

namespace detail {

// Every slot starts on this boundary: a kernel asks for its bytes plus this much.
constexpr std::size_t kKernelScratchAlignment = 64;

// The first byte of the slot of chunk `chunk` (its row of the scratch, aligned up to
// kKernelScratchAlignment) when that row holds `bytes` bytes from there; null otherwise.
std::uint8_t* kernelScratchSlot(CPUBufferSpan const& scratch, int chunk, std::size_t bytes) noexcept;

}  // namespace detail
}  // namespace quarn::filterChain
