#include "core/filterchain/BufferConversionFilter.h"

#include "core/filterchain/detail/LoggedFailure.h"

namespace quarn::filterChain {

namespace {

using Type = BufferConversionFilter::BufferConversionType;
using Devices = EnumFlags<DeviceType>;

struct PinDevices {
    Type type;
    Devices input;
    Devices output;
};

Devices const anyOpencl(DeviceType::gpuOpencl, DeviceType::cpuOpencl);

PinDevices const pinDevices[] = {
    {Type::cpuToGpuOpengl, DeviceType::cpu, DeviceType::gpuOpengl},
    {Type::cpuToGpuOpencl, DeviceType::cpu, anyOpencl},
    {Type::gpuOpenglToCpu, DeviceType::gpuOpengl, DeviceType::cpu},
    {Type::gpuOpenglToGpuOpencl, DeviceType::gpuOpengl, anyOpencl},
    {Type::gpuOpenclToCpu, anyOpencl, DeviceType::cpu},
    {Type::gpuOpenclToGpuOpengl, anyOpencl, DeviceType::gpuOpengl},
};

}  // namespace

char const* BufferConversionFilter::getInterfaceName() { return "BufferConversionFilter"; }

Filter* BufferConversionFilter::create() { return new BufferConversionFilter(); }

BufferConversionFilter::BufferConversionFilter()
    : input_(addInputPin("input", this, {}, {}, {})), output_(addOutputPin("output", this, {}, {}, {})) {
    setName(getInterfaceName());
}

char const* BufferConversionFilter::getDescription() const {
    return "A filter that converts the input buffer to another kind of buffer";
}

void BufferConversionFilter::release() { delete this; }

void BufferConversionFilter::setConversionType(BufferConversionType type) {
    if (type == conversionType_) return;
    conversionType_ = type;
    Pin* input = getPin(0);
    Pin* output = getPin(1);
    if (input != nullptr && output != nullptr) {
        for (auto const& entry : pinDevices) {
            if (entry.type != type) continue;
            input->setDeviceTypes(entry.input);
            output->setDeviceTypes(entry.output);
        }
    }
    setDirty(true);
}

FilterResult BufferConversionFilter::updateImpl(Object const&, InputPin const&) {
    return detail::loggedFailure(this, errc::notImplemented);
}

}  // namespace quarn::filterChain
