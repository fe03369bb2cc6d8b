#pragma once

namespace quarn::filterChain {
class Buffer;
}  // namespace quarn::filterChain

namespace quarn::filterChain::detail {

// Waits until an asynchronous download from a host buffer into the caller's memory has
// completed, so the memory can be read; raises what the copy raised. Nothing for other
// buffers, or when no copy is pending.
void finishHostTransfer(Buffer const& buffer);

}  // namespace quarn::filterChain::detail
