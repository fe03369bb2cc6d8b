#pragma once

#include "core/filterchain/Filter.h"

#include <memory>

namespace quarn::filterChain {

// Pairs buffers arriving on "input 1" and "input 2" by frame index and delivers each pair
// through "output 1", then "output 2". After three buffers without a delivery, every further
// buffer is stored whatever its index, so streams that never agree still make pairs. The slots
// hold the filter's own copies (reused), so a buffer freed or overwritten upstream between
// deliveries is never delivered; a buffer that cannot be copied fails the update with the
// creation failure of its device (errc 24 on the CPU), logged, and leaves the slots and the
// count as they were. An inactive filter passes each object straight through.
// Parameters: "streamType 1" and "streamType 2" (unsigned int), the DeviceType flags of the
// pins of that number (gpuOpengl at first).
class BufferSyncFilter : public GenericFilter {
public:
    static char const* getInterfaceName();
    static Filter* create();

    BufferSyncFilter();
    ~BufferSyncFilter() override;

    char const* getDescription() const override;
    void release() override;

    // Empties both slots and restarts the count.
    void reset() override;

    using Filter::getParameter;
    int getParameterCount() const override;
    // std::out_of_range for an index outside [0, 2); std::runtime_error "input <n> pin is
    // missing"; std::invalid_argument for a null or unknown name.
    void getParameter(int index, Parameter& parameter) const override;
    void getParameter(char const* name, Parameter& parameter) const override;
    void setParameter(Parameter const& parameter) override;

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;
    FilterResult updateInlineImpl(Object& object, InputPin const& pin) override;

private:
    struct Slot {
        std::unique_ptr<Buffer> copy;   // the stored buffer, kept between pairs for reuse
        std::unique_ptr<Buffer> spare;  // takes a copy meant to replace a stored one
        bool filled = false;
    };

    FilterResult receive(Object const& object, InputPin const& pin);
    // Stores the buffer's copy (with its FrameId) in the slot; false, with the slot as it
    // was, when the copy cannot be made.
    bool store(Slot& slot, Buffer const& buffer);
    FilterResult deliverPair();

    int receiveCount_ = 0;
    int const forcingLimit_ = 4;
    Slot slots_[2];
};

}  // namespace quarn::filterChain
