#pragma once

// Moves buffers between devices: a CPU buffer into an OpenGL ES buffer, or back. It keeps the
// converted buffer as its own output and hands it on in place; the pixel type and colour order
// stay (conversions of those belong to the conversion filters of the filter interfaces).
// Pipelines insert one, named "buffer conversion", between pins of different devices.
//
// A failed transfer is reported (errc executionFailed) and delivers nothing; the frame stays
// unconverted, so the next update tries it again. A download with "isBlocking" false goes
// through the GL buffer's ring of numBuffers pixel-buffer objects and hands back the frame read
// numBuffers downloads earlier: while the ring fills, a frame is accepted with success and
// nothing is delivered (nor for a repeat of it), so each frame is delivered once and in order.

#include "core/filterchain/Filter.h"
#include "core/filterchain/FrameId.h"
#include "quarn/tools/optional"

#include <cstdint>
#include <memory>
#include <utility>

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

    // The conversion between two single devices (cpuOpencl counts as OpenCL); empty for equal
    // devices, undefined, combined flags and the two OpenCL devices between themselves.
    static quarn::optional<BufferConversionType> toConversionType(DeviceType from, DeviceType to);
    // The (source, target) devices of a type (never cpuOpencl); std::invalid_argument
    // "Invalid conversionType" outside 0 to 11.
    static std::pair<DeviceType, DeviceType> fromConversionType(BufferConversionType type);

    BufferConversionFilter();
    ~BufferConversionFilter() override;

    char const* getDescription() const override;
    void release() override;

    InputPin* getInputPin() { return input_; }
    OutputPin* getOutputPin() { return output_; }

    // A new type sets the pins' devices for the conversions between the CPU, OpenGL ES and
    // OpenCL (CUDA types leave them) and marks the filter dirty; the same type changes nothing.
    void setConversionType(BufferConversionType type);
    BufferConversionType getConversionType() const { return conversionType_; }

    // "conversionType" (enumeration), "isBlocking" (bool, true), "numBuffers" (int, 2) and
    // "addBorder" (bool, false); a changed value marks the filter dirty.
    int getParameterCount() const override;
    void getParameter(int index, Parameter& parameter) const override;
    void getParameter(char const* name, Parameter& parameter) const override;
    void setParameter(Parameter const& parameter) override;
    using Filter::getParameter;

    // The pipeline's context when the filter is in a pipeline that has one, else the own.
    std::shared_ptr<GLContext> getGLContext() const override;
    void setGLContext(std::shared_ptr<GLContext> const& context) override;
    void setGLContext(std::shared_ptr<GLContext>&& context) override;
    std::shared_ptr<CLContext> getCLContext() const override;
    void setCLContext(std::shared_ptr<CLContext> const& context) override;
    void setCLContext(std::shared_ptr<CLContext>&& context) override;

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;

private:
    // A success with ready false: the transfer went well but the output holds no image yet
    // (a download ring still filling).
    FilterResult convert(Buffer const* input, bool& ready);
    FilterResult uploadToGpu(Buffer const* input);
    FilterResult downloadToHost(Buffer const* input, bool& ready);

    InputPin* input_;
    OutputPin* output_;
    std::unique_ptr<Buffer> outputBuffer_;
    FrameId lastFrame_{};
    BufferConversionType conversionType_ = BufferConversionType::cpuToGpuOpengl;
    bool isBlocking_ = true;
    int numBuffers_ = 2;
    bool addBorder_ = false;
    std::shared_ptr<GLContext> glContext_;
    std::shared_ptr<CLContext> clContext_;
};

}  // namespace quarn::filterChain
