#pragma once

// The base of the CPU filters that implement no filter interface: one buffer input "input",
// one output "output", both for the device cpu, a name set at construction, parameters kept
// as plain members behind a hand-written table (ParameterTableFilter), and the common run of
// CPUFilter through RunSteps. While the filter is inactive, its input pin passes each object
// straight to the output pin; a run called directly on an inactive filter gives errc 6.
//
// A filter's own messages use the core library's error form, "[" + signature + "]: " +
// message, at error level (logSignatureError); framework failures go through
// logFilterError with the filter as origin (CPUFilter::reportFailure).

#include "core/filterchain/ParameterTable.h"
#include "core/filterchain/cpu/CPUFilter.h"

#include <string_view>

namespace quarn::filterChain {

class CPUStandAloneFilter : public CPUFilter, public ParameterTableFilter {
public:
    // A new T as its Filter base, for the filter factory; a failing constructor frees the
    // memory and lets its exception pass.
    template <typename T>
    static Filter* createAs() {
        return static_cast<CPUFilter*>(new T());
    }

    // Each filter describes itself. Declared here, ahead of release, so that the description
    // comes first in every stand-alone filter's virtual table.
    char const* getDescription() const override = 0;
    // Destroys the filter through its virtual destructor.
    void release() override;

    InputPin* getInputPin() const { return input_; }
    OutputPin* getOutputPin() const { return output_; }

    // Writes "[" + signature + "]: " + message at error level through the process logger.
    static void logSignatureError(std::string_view signature, std::string_view message);

protected:
    // Adds "input" (inputPixelTypes) and "output" (outputPixelTypes) for the device cpu and
    // sets the name.
    CPUStandAloneFilter(char const* name, EnumFlags<PixelType> inputPixelTypes, EnumFlags<PixelType> outputPixelTypes);
    ~CPUStandAloneFilter() override;

private:
    InputPin* input_ = nullptr;
    OutputPin* output_ = nullptr;
};

}  // namespace quarn::filterChain
