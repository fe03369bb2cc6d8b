#include "core/filterchain/detail/BufferCopy.h"

#include "core/filterchain/Buffer.h"

namespace quarn::filterChain::detail {

Buffer* copyBufferInto(std::unique_ptr<Buffer>& copy, Buffer const& input) {
    if (copy && copy->deviceType == input.deviceType) {
        copy->assign(input);
    } else {
        copy = input.clone();
    }
    return copy.get();
}

}  // namespace quarn::filterChain::detail
