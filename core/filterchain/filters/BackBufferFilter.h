#pragma once

// Back buffering: keeps copies of the last objects reaching "input" in a ring of slots and
// hands on, in place, the copy made numBuffers - 1 updates earlier. It copies image buffers,
// or byte blobs on a stream whose data types contain fff. Slots are made once per stream (a
// new device on "input", a new "numBuffers" or "streamType") and reused without allocation.
//
// The first numBuffers - 1 updates after the slots were made deliver slots not yet written
// (buffers as made, blobs of zero bytes). No slot to deliver from (no device chosen for a buffer
// stream, or no buffer from the factory) throws std::logic_error "backbuffer is nullptr"; an
// object of the wrong kind throws std::bad_cast, and a kept slot of the other kind (a stream
// switching between blobs and buffers on the same devices) std::logic_error "Bad variant access".
//
// Parameters, a fixed table:
//   0 "streamType" (unsigned int, 0): device flags of both pins and of the slots;
//   1 "numBuffers" (int, 2): number of slots; values below 2 are ignored.

#include "core/filterchain/Filter.h"
#include "quarn/tools/PropagateConst.h"

#include <memory>

namespace quarn::filterChain {

class BackBufferFilter : public GenericFilter {
public:
    static char const* getInterfaceName();
    static Filter* create();

    BackBufferFilter();
    ~BackBufferFilter() override;

    char const* getDescription() const override;
    void release() override;

    using Filter::getParameter;
    int getParameterCount() const override;
    // std::out_of_range for an index outside [0, 2); std::invalid_argument for a null or
    // unknown name; std::runtime_error "Missing input pin" when "input" is gone.
    void getParameter(int index, Parameter& parameter) const override;
    void getParameter(char const* name, Parameter& parameter) const override;
    void setParameter(Parameter const& parameter) override;

    // Every copy and delivery has completed when an update returns.
    FilterResult waitForFinish() override;

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;

private:
    void clearSlots();

    struct Impl;
    quarn::propagate_const<std::unique_ptr<Impl>> Impl_;
    OutputPin* output_;
    int writeIndex_ = 0;
    int numBuffers_ = 2;
};

}  // namespace quarn::filterChain
