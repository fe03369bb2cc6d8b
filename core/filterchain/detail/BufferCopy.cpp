/*
 * Refreshes a kept buffer from an input and judges success by the state of the copy afterwards,
 * not by what assign or clone report.
 */
#include "core/filterchain/detail/BufferCopy.h"

#include "core/filterchain/Buffer.h"

namespace quarn::filterChain::detail {

namespace {

bool holdsCopyOf(Buffer const* copy, Buffer const& input) {
    return copy != nullptr && !copy->isEmpty() && copy->width == input.width && copy->height == input.height &&
           copy->pixelType == input.pixelType;
}

}  // namespace

Buffer* copyBufferInto(std::unique_ptr<Buffer>& copy, Buffer const& input) {
    if (copy && copy->deviceType == input.deviceType) {
        copy->assign(input);
    } else {
        copy = input.clone();
    }
    // A null result does not reset copy, which may still own an empty or mismatched buffer.
    return holdsCopyOf(copy.get(), input) ? copy.get() : nullptr;
}

}  // namespace quarn::filterChain::detail
