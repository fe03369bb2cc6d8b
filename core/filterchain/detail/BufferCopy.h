#pragma once

#include <memory>

namespace quarn::filterChain {
class Buffer;
}  // namespace quarn::filterChain

namespace quarn::filterChain::detail {

// Makes copy hold the input's pixels: assigned into the existing copy when it lives on the
// input's device (no allocation for a steady stream), else a new clone of the input.
// Returns the copy, or null when no copy was made: the input cannot be cloned, or the copy did
// not come out with the input's size and pixel type and with pixels (a refused create leaves
// an empty buffer behind).
Buffer* copyBufferInto(std::unique_ptr<Buffer>& copy, Buffer const& input);

}  // namespace quarn::filterChain::detail
