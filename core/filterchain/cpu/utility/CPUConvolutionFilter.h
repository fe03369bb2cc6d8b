#pragma once

// The CPU convolution filter: an f32c1 image convolved with the caller's square kernel, into
// the filter's own output or, delivered in place to an inline filter, back into the received
// buffer. The kernel is applied as given (not mirrored), centred on each pixel, with the edge
// pixels repeated outwards. The output's colour space is left as it is (undefined unless its
// owner sets one).
//
// Parameters (a fixed table): 0 "kernelType" (KernelType, undefined), 1 "kernel" (the kernel's
// floats, row by row, as a byte blob). The two are independent: a type does not resize the
// kernel and a kernel does not change the type. Setting "kernel" always marks the filter dirty;
// a blob without data changes nothing. Reading "kernel" gives nothing before a kernel is set,
// std::invalid_argument "Unsupported kernel type KernelType::<name>" for a type without a
// square kernel, else the first n × n stored values (fewer when fewer are stored).
//
// Kernel types 3 × 3, 5 × 5, 7 × 7, 9 × 9, 11 × 11 and 15 × 15 convolve; a frame reaching such a
// type with fewer than n × n stored values ends with errc 3 (logged), nothing delivered, and
// values beyond n × n are ignored. Other types compute nothing: the output is a copy of the
// input.

#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/ParameterTable.h"
#include "core/filterchain/cpu/CPUFilter.h"

namespace quarn::filterChain {

class CPUConvolutionFilter : public CPUFilter {
public:
    static Filter* create();

    CPUConvolutionFilter();
    ~CPUConvolutionFilter() override;

    char const* getDescription() const override;
    void release() override;

    // The hand-written parameter table.
    int getParameterCount() const override;
    void getParameter(int index, Parameter& parameter) const override;
    void getParameter(char const* name, Parameter& parameter) const override;
    void setParameter(Parameter const& parameter) override;
    using Filter::getParameter;

    // The pins "input" and "output".
    InputPin* getInputPin() const;
    OutputPin* getOutputPin() const;

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;
    FilterResult updateInlineImpl(Object& object, InputPin const& pin) override;

private:
    // The filter's part in the common run (see the source).
    CPURunSteps<CPUConvolutionFilter> steps();

    // Whether the stored kernel covers the kernel type's square (errc 3 otherwise).
    bool parametersFit(CPUBuffer const& input) const;
    // The convolved input into output, or over the input itself.
    FilterResult compute(CPUBuffer const& input, CPUBuffer& output);
    FilterResult computeInPlace(CPUBuffer& input);

    static ParameterTable<CPUConvolutionFilter> const& parameterTable();

    Parameter kernelParameter() const;
    void setKernel(Parameter const& parameter);

    KernelType kernelType_ = KernelType::undefined;
    std::vector<float> kernel_;
    CPUBuffer output_;
    FrameId previousFrameId_{};
};

}  // namespace quarn::filterChain
