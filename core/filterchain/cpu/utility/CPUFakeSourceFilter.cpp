/*
 * Produces a CPU buffer of a settable size and pixel type and delivers it in place each time
 * updateFromSource() is called. The parameter calls go through one static table that leads to the
 * ordinary getters and setters, and the values they set are read at the next source update.
 */
#include "core/filterchain/cpu/utility/CPUFakeSourceFilter.h"

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/Pin.h"

namespace quarn::filterChain {

Filter* CPUFakeSourceFilter::create() { return new CPUFakeSourceFilter(); }

CPUFakeSourceFilter::CPUFakeSourceFilter() : output_(addOutputPin("output", this, DeviceType::cpu, {}, {})) {
    setName("FakeSourceFilter");
    setType(FilterType::source);
}

CPUFakeSourceFilter::~CPUFakeSourceFilter() = default;

char const* CPUFakeSourceFilter::getDescription() const { return "A fake source filter"; }

void CPUFakeSourceFilter::release() { delete this; }

ParameterTable<CPUFakeSourceFilter> const& CPUFakeSourceFilter::parameterTable() {
    using F = CPUFakeSourceFilter;
    using T = ParameterTable<F>;
    // The table holds accessors and no object; each call passes *this, so one table serves all
    // instances.
    static T const table{
        T::entry<&F::getWidth, &F::setWidth>("width"),
        T::entry<&F::getHeight, &F::setHeight>("height"),
        T::entry<&F::getPixelType, &F::setPixelType>("pixelType"),
    };
    return table;
}

int CPUFakeSourceFilter::getParameterCount() const { return parameterTable().count(); }

void CPUFakeSourceFilter::getParameter(int index, Parameter& parameter) const {
    parameterTable().get(*this, index, parameter);
}

void CPUFakeSourceFilter::getParameter(char const* name, Parameter& parameter) const {
    parameterTable().get(*this, name, parameter);
}

void CPUFakeSourceFilter::setParameter(Parameter const& parameter) { parameterTable().set(*this, parameter); }

FilterResult CPUFakeSourceFilter::updateFromSource() {
    // The buffer object is made once, while create() below runs on every update, which is how a
    // changed width, height or pixel type takes effect.
    if (!buffer_) buffer_ = newCpuBuffer();
    if (!buffer_) return reportFailure(errc::executionFailed);  // no CPU buffer to fill: never dereferenced
    // Zero-filled when allocated, so that pipelines built on the source are deterministic.
    if (!buffer_->create(width_, height_, pixelType_, Buffer::Flag::zeroFill)) {
        return reportFailure(errc::executionFailed);
    }
    // In-place delivery hands out buffer_ itself, so a filter downstream may write into it.
    return output_->deliverInline(*buffer_);
}

FilterResult CPUFakeSourceFilter::updateImpl(Object const&, InputPin const&) {
    return reportFailure(errc::sourceFilterNotUpdatable);
}

}  // namespace quarn::filterChain
