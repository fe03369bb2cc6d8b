/*
 * Blocks until a host buffer's pending copy is done and returns at once for other buffers.
 */
#include "core/filterchain/detail/HostTransfer.h"

#include <future>

#include "core/filterchain/CPUBuffer.h"

namespace quarn::filterChain::detail {

void finishHostTransfer(Buffer const& buffer) {
    auto const* host = dynamic_cast<CPUBuffer const*>(&buffer);
    if (host == nullptr) return;
    try {
        host->waitForCopyToFinish();
    } catch (std::future_error const& error) {
        // A no_state error counts as no pending copy; other errors go on to the caller.
        if (error.code() != std::future_errc::no_state) throw;
    }
}

}  // namespace quarn::filterChain::detail
