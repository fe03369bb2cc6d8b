#pragma once

// A CPU filter made by the factory with its output pin connected to a recording filter in
// inline mode, so that a test feeds buffers and reads back exactly the object the filter
// delivered by that run.

#include <gtest/gtest.h>

#include <memory>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/Pin.h"
#include "tests/core/filterchain/TestFilters.h"
#include "tests/core/filterchain/cpu/CPUFilterFixtures.h"

namespace quarn::filterChain::test {

template <typename F>
struct SinkRig {
    explicit SinkRig(char const* key, char const* outputPin = "output")
        : filter(makeCpuFilter<F>(key)), sink(std::make_unique<RecordingFilter>("sink")) {
        sink->setInline(true);
        if (!filter) return;
        auto* out = dynamic_cast<OutputPin*>(filter->getPin(outputPin));
        EXPECT_NE(out, nullptr);
        if (out != nullptr) {
            EXPECT_TRUE(out->connect(*sink->input));
        }
    }
    InputPin& input(char const* name = "input") { return *dynamic_cast<InputPin*>(filter->getPin(name)); }
    // Runs the filter on the object through the named input pin; the buffer delivered by this
    // run, or null when it delivered nothing.
    CPUBuffer* run(Object const& object, char const* pin = "input") {
        std::size_t const before = sink->receivedInline.size();
        last = input(pin).receive(object);
        return delivered(before);
    }
    CPUBuffer* runInPlace(Object& object, char const* pin = "input") {
        std::size_t const before = sink->receivedInline.size();
        last = input(pin).receiveInline(object);
        return delivered(before);
    }
    int deliveries() const { return static_cast<int>(sink->receivedInline.size()); }

    std::unique_ptr<F, FilterRelease> filter;
    std::unique_ptr<RecordingFilter> sink;
    FilterResult last;

private:
    CPUBuffer* delivered(std::size_t before) const {
        if (sink->receivedInline.size() == before) return nullptr;
        return dynamic_cast<CPUBuffer*>(sink->receivedInline.back());
    }
};

}  // namespace quarn::filterChain::test
