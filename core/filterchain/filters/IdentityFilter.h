#pragma once

#include "core/filterchain/Filter.h"

namespace quarn::filterChain {

// Passes whatever reaches "input" on to "output" unchanged, in place when it arrived in place;
// it stands where a chain needs a filter but nothing is to be done.
class IdentityFilter : public GenericFilter {
public:
    static char const* getInterfaceName();
    static Filter* create();

    IdentityFilter();
    ~IdentityFilter() override;

    char const* getDescription() const override;
    void release() override;

    InputPin* getInputPin() { return input_; }
    OutputPin* getOutputPin() { return output_; }

protected:
    // The output pin's result, errc 5 included when nothing is connected.
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;
    FilterResult updateInlineImpl(Object& object, InputPin const& pin) override;

private:
    InputPin* input_;
    OutputPin* output_;
};

}  // namespace quarn::filterChain
