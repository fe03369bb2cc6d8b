/*
 * Records each delivered object through FakeSinkFilter and then, when it is a CPUBuffer, assigns
 * it to a copy of its own.
 */
#include "core/filterchain/cpu/utility/CPUFakeSinkFilter.h"

#include "core/filterchain/CPUBuffer.h"

namespace quarn::filterChain {

Filter* CPUFakeSinkFilter::create() { return new CPUFakeSinkFilter(); }

CPUFakeSinkFilter::CPUFakeSinkFilter() : FakeSinkFilter(DeviceType::cpu) {}

CPUFakeSinkFilter::~CPUFakeSinkFilter() = default;

DeviceType CPUFakeSinkFilter::getDeviceType() const { return CPUFilter::getDeviceType(); }

void CPUFakeSinkFilter::release() { delete this; }

FilterResult CPUFakeSinkFilter::updateImpl(Object const& object, InputPin const& pin) {
    (void)FakeSinkFilter::updateImpl(object, pin);
    auto const* buffer = dynamic_cast<CPUBuffer const*>(&object);
    if (buffer == nullptr) return {};
    // The copy's buffer is made once and later assigned over, so the pointer from getCopy() stays
    // the same from frame to frame.
    if (!copy_) copy_ = newCpuBuffer();
    if (!copy_) return {};  // no CPU buffer to copy into: the object stays recorded, nothing is dereferenced
    *copy_ = *buffer;
    setDirty(false);
    return {};
}

}  // namespace quarn::filterChain
