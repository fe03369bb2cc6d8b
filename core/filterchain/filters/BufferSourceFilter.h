#pragma once

#include "core/filterchain/Filter.h"
#include "quarn/tools/PropagateConst.h"

#include <memory>

namespace quarn::filterChain {

// Hands a buffer the caller owns to the pipeline on every updateFromSource, through its pin
// "output". The buffer must stay alive until the update that delivers it has returned.
class BufferSourceFilter : public GenericFilter {
public:
    static char const* getInterfaceName();
    static Filter* create();

    BufferSourceFilter();
    ~BufferSourceFilter() override;

    char const* getDescription() const override;

    // The writable form is delivered as it is; an inline source would deliver it for in-place
    // work. The read-only form clears the writable buffer.
    void setBuffer(Buffer* buffer);
    void setBuffer(Buffer const* buffer);

    OutputPin* getOutputPin();
    int getNumPins() const override;

    // Delivers the buffer most recently set; errc 3 (logged) when none was set.
    FilterResult updateFromSource() override;
    // Declared after updateFromSource, to keep the order of the virtual table.
    void release() override;

protected:
    // A source is never updated through an input: errc 23, logged.
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;

private:
    struct Impl;
    quarn::propagate_const<std::unique_ptr<Impl>> Impl_;
};

}  // namespace quarn::filterChain
