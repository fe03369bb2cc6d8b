#pragma once

#include "core/filterchain/Filter.h"

#include <memory>

namespace quarn::filterChain {

// Hands each object from "input" to "output 1", then (when that succeeded) to "output 2".
// With "copyInputBuffer" on, both outputs receive the filter's own copy of an input buffer,
// reused while the device stays the same. Parameters, a fixed table:
//   0 "copyInputBuffer" (bool, false): hand out a private copy of each input buffer;
//   1 "streamType" (int, 0): DeviceType flags of all three pins.
class SplitFilter : public GenericFilter {
public:
    static char const* getInterfaceName();
    static Filter* create();

    SplitFilter();
    ~SplitFilter() override;

    char const* getDescription() const override;
    void release() override;

    InputPin* getInputPin() { return input_; }
    OutputPin* getOutputPin1() { return output1_; }
    OutputPin* getOutputPin2() { return output2_; }

    using Filter::getParameter;
    int getParameterCount() const override;
    // std::out_of_range for an index outside [0, 2); std::invalid_argument for a null or
    // unknown name.
    void getParameter(int index, Parameter& parameter) const override;
    void getParameter(char const* name, Parameter& parameter) const override;
    void setParameter(Parameter const& parameter) override;

    // Whether the object goes out as the filter's copy; makes or refreshes the copy. False when
    // no copy could be made (clone gives nothing, or create refuses the input's size), so the
    // input itself goes out rather than an empty or stale copy.
    bool copyInputBuffer(Object const& object);

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;
    FilterResult updateInlineImpl(Object& object, InputPin const& pin) override;

private:
    InputPin* input_;
    OutputPin* output1_;
    OutputPin* output2_;
    std::unique_ptr<Buffer> copy_;
    bool copyInputBuffer_ = false;
    int streamType_ = 0;
};

}  // namespace quarn::filterChain
