#pragma once

// A two-image arithmetic pass that a composite GL filter runs inside its own run: a GL
// arithmetic filter made through the factory, with an inline sink that keeps its result.

#include "core/filterchain/BufferSinkFilter.h"
#include "core/filterchain/FilterResult.h"
#include "core/filterchain/interfaces/utility/ArithmeticFilter.h"
#include "core/filterchain/interfaces/utility/ArithmeticOperationType.h"

#include <memory>

namespace quarn::filterChain {

class GLBuffer;
class GLContext;

class GLArithmeticStage {
public:
    // The filter is named name and its sink sinkName (null: the sink keeps the factory's name).
    // std::runtime_error when the factory makes no GL arithmetic filter or buffer sink.
    GLArithmeticStage(ArithmeticOperationType operation, char const* name, char const* sinkName = nullptr);

    // input1 op input2 in the context; the failure of the filter as it is. result is the
    // filter's image after a success (null when it delivered none).
    FilterResult run(GLBuffer const& input1, GLBuffer const& input2, std::shared_ptr<GLContext> const& context,
                     GLBuffer const*& result);

    ArithmeticFilter& filter() { return *filter_; }
    BufferSinkFilter& sink() { return *sink_; }

private:
    std::unique_ptr<ArithmeticFilter, FilterRelease> filter_;
    std::unique_ptr<BufferSinkFilter, FilterRelease> sink_;
};

// The resize factor whose truncated product with length is exactly target, for the GL resize
// filter, whose output side is trunc(factor × length).
float glResizeFactorFor(int target, int length);

}  // namespace quarn::filterChain
