#include "core/filterchain/cpu/utility/CPUFakeSourceFilter.h"

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/Pin.h"

namespace quarn::filterChain {

Filter* CPUFakeSourceFilter::create() { return new CPUFakeSourceFilter(); }

CPUFakeSourceFilter::CPUFakeSourceFilter() : output_(addOutputPin("output", this, DeviceType::cpu, {}, {})) {
    setName("FakeSourceFilter");
    setType(FilterType::source);
    setParameterTable(ParameterTable({
        ParameterTable::entry("width", this, &CPUFakeSourceFilter::getWidth, &CPUFakeSourceFilter::setWidth),
        ParameterTable::entry("height", this, &CPUFakeSourceFilter::getHeight, &CPUFakeSourceFilter::setHeight),
        ParameterTable::entry("pixelType", this, &CPUFakeSourceFilter::getPixelType,
                              &CPUFakeSourceFilter::setPixelType),
    }));
}

CPUFakeSourceFilter::~CPUFakeSourceFilter() = default;

char const* CPUFakeSourceFilter::getDescription() const { return "A fake source filter"; }

void CPUFakeSourceFilter::release() { delete this; }

FilterResult CPUFakeSourceFilter::updateFromSource() {
    if (!buffer_) buffer_ = newCpuBuffer();
    if (!buffer_) return reportFailure(errc::executionFailed);
    // Zero-filled when allocated, so that pipelines built on the source are deterministic.
    if (!buffer_->create(width_, height_, pixelType_, Buffer::Flag::zeroFill)) {
        return reportFailure(errc::executionFailed);
    }
    return output_->deliverInline(*buffer_);
}

FilterResult CPUFakeSourceFilter::updateImpl(Object const&, InputPin const&) {
    return reportFailure(errc::sourceFilterNotUpdatable);
}

}  // namespace quarn::filterChain
