#pragma once

#include "core/filterchain/Filter.h"

namespace quarn::filterChain {

// A sink that only remembers the last object reaching "input", without looking at it: for
// code that needs to catch what a filter delivers. The objects are not owned; they stay
// valid only as long as their deliverer keeps them (as a rule until its next update).
class FakeSinkFilter : public GenericFilter {
public:
    static char const* getInterfaceName();
    static Filter* create();

    FakeSinkFilter();
    // The devices "input" accepts.
    explicit FakeSinkFilter(EnumFlags<DeviceType> deviceTypes);
    ~FakeSinkFilter() override;

    char const* getDescription() const override;
    void release() override;

    InputPin* getInputPin() { return input_; }

    // The last object received; null before the first.
    Object const* getData() const { return data_; }
    // The last object received in place; null after an ordinary delivery.
    Object* getInlineData() const { return inlineData_; }

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;
    FilterResult updateInlineImpl(Object& object, InputPin const& pin) override;

private:
    InputPin* input_;
    Object const* data_ = nullptr;
    Object* inlineData_ = nullptr;
};

}  // namespace quarn::filterChain
