#pragma once

// The CPU test sink: records every object that reaches "input" (as FakeSinkFilter does) and
// keeps its own copy of each CPU buffer received by an ordinary delivery, which outlives the
// sender's buffer. It never fails and delivers nothing.

#include "core/filterchain/cpu/CPUFilter.h"
#include "core/filterchain/filters/FakeSinkFilter.h"

#include <memory>

namespace quarn::filterChain {

class CPUBuffer;

class CPUFakeSinkFilter : public CPUFilter, public FakeSinkFilter {
public:
    static Filter* create();

    CPUFakeSinkFilter();
    ~CPUFakeSinkFilter() override;

    DeviceType getDeviceType() const override;
    void release() override;

    // The copy of the last CPU buffer received by an ordinary delivery; null before one.
    CPUBuffer const* getCopy() const { return copy_.get(); }

protected:
    // Records the object; a CPUBuffer is also copied (size, type, colour space, frame index
    // and pixels; a new time stamp) and the filter left clean.
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;

private:
    std::unique_ptr<CPUBuffer> copy_;
};

}  // namespace quarn::filterChain
