#pragma once

#include "core/filterchain/Filter.h"

#include <functional>

namespace quarn::filterChain {

// Passes each object from "input" to "output" unless the predicate (by default: skip nothing)
// says to skip it. An inactive skip filter passes everything on without asking.
class SkipFilter : public GenericFilter {
public:
    using Predicate = std::function<bool(Object const&)>;

    static char const* getInterfaceName();
    static Filter* create();

    SkipFilter();

    char const* getDescription() const override;
    void release() override;

    // An empty function makes the next update of the active filter throw std::bad_function_call.
    void setPredicate(Predicate const& predicate);

    InputPin* getInputPin() { return input_; }
    OutputPin* getOutputPin() { return output_; }

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;
    FilterResult updateInlineImpl(Object& object, InputPin const& pin) override;

private:
    bool skips(Object const& object) const;

    InputPin* input_;
    OutputPin* output_;
    Predicate predicate_;
};

}  // namespace quarn::filterChain
