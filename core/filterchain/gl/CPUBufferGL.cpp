// The host buffer's copies of a GL buffer: its constructor and assignment from one, and the copy
// that CPUBuffer::assign makes of a buffer that turns out to be a GL buffer.

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/detail/LayerHooks.h"
#include "core/filterchain/gl/GLBuffer.h"

namespace quarn::filterChain {

CPUBuffer::CPUBuffer(GLBuffer const& other) : Buffer(DeviceType::cpu) { copyFromGpu(other); }

CPUBuffer& CPUBuffer::operator=(GLBuffer const& other) {
    copyFromGpu(other);
    return *this;
}

void CPUBuffer::copyFromGpu(GLBuffer const& source) {
    waitForPendingCopy();  // a running copy still uses the memory re-created and written below
    colorSpace = source.colorSpace;
    setFrameIndex(source.getFrameIndex());
    if (prepareToWrite(source.width, source.height, source.pixelType, false) &&
        create(source.width, source.height, source.pixelType, {}) && data != nullptr) {
        (void)source.download(data, stride, width, height);
    }
    updateTimeStamp();
}

namespace detail {

bool assignFromGlBuffer(CPUBuffer& target, Buffer const& source) {
    auto const* gpu = dynamic_cast<GLBuffer const*>(&source);
    if (gpu == nullptr) return false;
    target = *gpu;
    return true;
}

}  // namespace detail
}  // namespace quarn::filterChain
