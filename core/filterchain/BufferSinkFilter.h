#pragma once

#include "core/filterchain/Filter.h"
#include "quarn/tools/PropagateConst.h"

#include <memory>

namespace quarn::filterChain {

// Keeps the last buffer that reached its pin "input", for the caller to read after an update:
// its own copy (reused while the arriving buffers keep their type), or, when the filter is
// inline, the arriving buffer itself. An in-place delivery keeps the arriving buffer too. The
// same frame (FrameId) is not taken twice unless the filter is dirty.
class BufferSinkFilter : public GenericFilter {
public:
    static char const* getInterfaceName();
    static Filter* create();

    BufferSinkFilter();
    ~BufferSinkFilter() override;

    char const* getDescription() const override;
    void release() override;

    InputPin* getInputPin() { return input_; }

    // The current buffer: null before the first accepted buffer and after a failed update.
    Buffer const* getBuffer() const;
    // The buffer of the last in-place delivery; null after an ordinary one.
    Buffer* getInlineBuffer();

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;
    FilterResult updateInlineImpl(Object& object, InputPin const& pin) override;

private:
    struct Impl;
    quarn::propagate_const<std::unique_ptr<Impl>> Impl_;
    InputPin* input_;
};

}  // namespace quarn::filterChain
