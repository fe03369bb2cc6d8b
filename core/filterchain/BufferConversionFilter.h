#pragma once

// Moves buffers between devices inside a pipeline. Pipelines insert one, named "buffer
// conversion", between pins of different devices. The conversions themselves need the GPU
// buffers: until they exist an update answers errc 20 ("Not implemented").

#include "core/filterchain/Filter.h"

#include <cstdint>

namespace quarn::filterChain {

class BufferConversionFilter : public GenericFilter {
public:
    // The (source device, target device) pairs.
    enum class BufferConversionType : std::uint32_t {
        cpuToGpuOpengl = 0,
        cpuToGpuOpencl = 1,
        cpuToGpuCuda = 2,
        gpuOpenglToCpu = 3,
        gpuOpenglToGpuOpencl = 4,
        gpuOpenglToGpuCuda = 5,
        gpuOpenclToCpu = 6,
        gpuOpenclToGpuOpengl = 7,
        gpuOpenclToGpuCuda = 8,
        gpuCudaToCpu = 9,
        gpuCudaToGpuOpengl = 10,
        gpuCudaToGpuOpencl = 11,
    };

    static char const* getInterfaceName();
    static Filter* create();

    BufferConversionFilter();

    char const* getDescription() const override;
    void release() override;

    InputPin* getInputPin() { return input_; }
    OutputPin* getOutputPin() { return output_; }

    // A new type sets the pins' devices for the conversions between the CPU, OpenGL ES and
    // OpenCL (CUDA types leave them) and marks the filter dirty; the same type changes nothing.
    void setConversionType(BufferConversionType type);
    BufferConversionType getConversionType() const { return conversionType_; }

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;

private:
    InputPin* input_;
    OutputPin* output_;
    BufferConversionType conversionType_ = BufferConversionType::cpuToGpuOpengl;
};

}  // namespace quarn::filterChain
