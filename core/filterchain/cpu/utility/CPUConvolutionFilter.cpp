#include "core/filterchain/cpu/utility/CPUConvolutionFilter.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>

#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/CPURunSteps.h"
#include "core/filterchain/cpu/detail/BufferMatrix.h"
#include "core/imageprocessing/Convolution.h"
#include "quarn/tools/ToOstreamString.h"

namespace quarn::filterChain {

namespace {

constexpr char const* kConvolutionKernelName = "kernel";

// The side n of a kernel type's n × n kernel; 0 for a type that does not convolve.
int convolutionSideOf(KernelType type) {
    switch (type) {
    case KernelType::kernel3x3: return 3;
    case KernelType::kernel5x5: return 5;
    case KernelType::kernel7x7: return 7;
    case KernelType::kernel9x9: return 9;
    case KernelType::kernel11x11: return 11;
    case KernelType::kernel15x15: return 15;
    default: return 0;
    }
}

// destination = source convolved with the n × n kernel (n one of the sides above).
void convolveSquare(int side, CPUBuffer const& source, float const* kernel, CPUBuffer& destination) {
    using imageProcessing::Convolution;
    auto const* from = reinterpret_cast<float const*>(source.getData());
    auto* to = reinterpret_cast<float*>(destination.getData());
    int const width = destination.width;
    int const height = destination.height;
    switch (side) {
    case 3:
        Convolution::convolve3x3(from, source.stride, kernel, to, destination.stride, width, height, false);
        break;
    case 5:
        Convolution::convolve5x5(from, source.stride, kernel, to, destination.stride, width, height, false);
        break;
    case 7:
        Convolution::convolve7x7(from, source.stride, kernel, to, destination.stride, width, height, false);
        break;
    case 9:
        Convolution::convolve9x9(from, source.stride, kernel, to, destination.stride, width, height, false);
        break;
    default:
        Convolution::convolveMxN(from, source.stride, kernel, to, destination.stride, width, height, side, side,
                                 false);
        break;
    }
}

}  // namespace

Filter* CPUConvolutionFilter::create() { return new CPUConvolutionFilter(); }

CPUConvolutionFilter::CPUConvolutionFilter() {
    InputPin* input = addInputPin("input", this, DeviceType::cpu, PixelType::f32c1, {});
    OutputPin* output = addOutputPin("output", this, DeviceType::cpu, PixelType::f32c1, {});
    setName("ConvolutionFilter");
    input->forwardOnInactiveFilterTo(output);
}

CPUConvolutionFilter::~CPUConvolutionFilter() = default;

char const* CPUConvolutionFilter::getDescription() const {
    return "A filter that will apply a convolution kernel on the image";
}

void CPUConvolutionFilter::release() { delete this; }

ParameterTable<CPUConvolutionFilter> const& CPUConvolutionFilter::parameterTable() {
    using F = CPUConvolutionFilter;
    using T = ParameterTable<F>;
    static T const table{
        {"kernelType",
         [](F const& filter, char const* name) { return ParameterTraits<KernelType>::set(name, filter.kernelType_); },
         [](F& filter, Parameter const& parameter) {
             filter.updateParameter(filter.kernelType_, ParameterTraits<KernelType>::get(parameter));
         }},
        {kConvolutionKernelName, [](F const& filter, char const*) { return filter.kernelParameter(); },
         [](F& filter, Parameter const& parameter) { filter.setKernel(parameter); }},
    };
    return table;
}

int CPUConvolutionFilter::getParameterCount() const { return parameterTable().count(); }

void CPUConvolutionFilter::getParameter(int index, Parameter& parameter) const {
    // Before any kernel is stored, reading it leaves the caller's parameter as it was.
    if (index == 1 && kernel_.empty()) return;
    parameterTable().get(*this, index, parameter);
}

void CPUConvolutionFilter::getParameter(char const* name, Parameter& parameter) const {
    if (name != nullptr && std::strcmp(name, kConvolutionKernelName) == 0 && kernel_.empty()) return;
    parameterTable().get(*this, name, parameter);
}

void CPUConvolutionFilter::setParameter(Parameter const& parameter) { parameterTable().set(*this, parameter); }

InputPin* CPUConvolutionFilter::getInputPin() const { return dynamic_cast<InputPin*>(getPin("input")); }

OutputPin* CPUConvolutionFilter::getOutputPin() const { return dynamic_cast<OutputPin*>(getPin("output")); }

Parameter CPUConvolutionFilter::kernelParameter() const {
    int const side = convolutionSideOf(kernelType_);
    if (side == 0) throw std::invalid_argument("Unsupported kernel type " + toOstreamString(kernelType_));
    // No more than is stored: the type and the kernel are set apart, so fewer than side × side
    // values may be held, and reading the full square would run past them.
    std::size_t const count = std::min(static_cast<std::size_t>(side) * side, kernel_.size());
    return Parameter::fromBlob(kConvolutionKernelName, kernel_.data(), count * sizeof(float));
}

void CPUConvolutionFilter::setKernel(Parameter const& parameter) {
    void const* data = parameter.getAsPointer();
    if (data == nullptr) return;
    std::size_t const count = static_cast<std::size_t>(std::max(parameter.getSize(), 0)) / sizeof(float);
    kernel_.assign(static_cast<float const*>(data), static_cast<float const*>(data) + count);
    setDirty(true);
}

// The filter's part in the common run of CPUFilter, made for each run.
CPURunSteps<CPUConvolutionFilter> CPUConvolutionFilter::steps() {
    return CPURunSteps(*this, previousFrameId_, output_, *getOutputPin())
        .reads(PixelType::f32c1)
        .fits<&CPUConvolutionFilter::parametersFit>()
        .computes<&CPUConvolutionFilter::compute>()
        .inPlace<&CPUConvolutionFilter::computeInPlace>();
}

FilterResult CPUConvolutionFilter::updateImpl(Object const& object, InputPin const&) {
    return run(object, steps());
}

FilterResult CPUConvolutionFilter::updateInlineImpl(Object& object, InputPin const&) {
    return runInPlace(object, steps());
}

bool CPUConvolutionFilter::parametersFit(CPUBuffer const&) const {
    auto const side = static_cast<std::size_t>(convolutionSideOf(kernelType_));
    return kernel_.size() >= side * side;
}

FilterResult CPUConvolutionFilter::compute(CPUBuffer const& input, CPUBuffer& output) {
    FilterResult const created = createOutput(output, input.width, input.height, input.pixelType);
    if (!isSuccess(created)) return created;
    int const side = convolutionSideOf(kernelType_);
    if (side == 0) {
        // No kernel to apply: the output carries this frame's pixels unchanged.
        detail::copyPixels(input, output);
    } else {
        convolveSquare(side, input, kernel_.data(), output);
    }
    return {};
}

FilterResult CPUConvolutionFilter::computeInPlace(CPUBuffer& input) {
    int const side = convolutionSideOf(kernelType_);
    if (side == 0) return {};
    // The routines read around each pixel, so the result is made beside the input first and
    // then copied over the input's pixels. Only the pixels: the input keeps its colour space and
    // frame index, since the work buffer's are stale (left from an earlier out-of-place frame,
    // or never set) and would go out as the delivered frame's.
    FilterResult const created = createOutput(output_, input.width, input.height, input.pixelType);
    if (!isSuccess(created)) return created;
    convolveSquare(side, input, kernel_.data(), output_);
    detail::copyPixels(output_, input);
    return {};
}

}  // namespace quarn::filterChain
