#pragma once

// A filter whose only pin, "output", hands frames (data type frameObject) to a filter's
// "input Frame" pin, as a pipeline's frame source would.

#include "core/filterchain/Filter.h"
#include "core/filterchain/Pin.h"

namespace quarn::filterChain::test {

class FrameFeeder : public GenericFilter {
public:
    FrameFeeder() : output_(addOutputPin("output", this, {}, {}, DataType::frameObject)) {}
    char const* getDescription() const override { return "feeds frames"; }
    void release() override { delete this; }
    OutputPin& output() { return *output_; }

protected:
    FilterResult updateImpl(Object const&, InputPin const&) override { return {}; }

private:
    OutputPin* output_;
};

}  // namespace quarn::filterChain::test
