#pragma once

// What the GL fusion tests share: a CPU twin fed one set of host images (the reference), and a
// GL fusion fed the same set through its pins.

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <cstdint>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/ColorLut.h"
#include "core/filterchain/FakeSinkFilter.h"
#include "core/filterchain/Pin.h"
#include "tests/core/filterchain/cpu/CPUFilterFixtures.h"
#include "tests/core/filterchain/glfilters/CpuTwinOutput.h"
#include "tests/support/GlFilterTestSupport.h"

namespace quarn::filterChain::test {

// A CPU twin with a sink on its output; feed() sends one set (the table first when given) and
// reads back what the twin delivered. The host images live here until the next set.
template <typename Twin>
struct FusionTwin {
    FusionTwin() { EXPECT_TRUE(static_cast<OutputPin*>(filter.getPin("output"))->connect(*sink.getInputPin())); }
    cv::Mat feed(ColorLut const* lut, cv::Mat const& ir, cv::Mat const& visual, ColorSpaceType irSpace,
                 ColorSpaceType visualSpace) {
        irHost = bufferOf(ir, ++frame, irSpace);
        visualHost = bufferOf(visual, frame, visualSpace);
        if (lut != nullptr) {
            EXPECT_TRUE(isSuccess(static_cast<InputPin*>(filter.getPin("input LUT"))->receive(*lut)));
        }
        EXPECT_TRUE(isSuccess(static_cast<InputPin*>(filter.getPin("input IR"))->receive(irHost)));
        EXPECT_TRUE(isSuccess(static_cast<InputPin*>(filter.getPin("input Visual"))->receive(visualHost)));
        Object const* out = sink.getInlineData() != nullptr ? sink.getInlineData() : sink.getData();
        return cpuTwinOutput(dynamic_cast<CPUBuffer const*>(out));
    }
    Twin filter;
    FakeSinkFilter sink;
    CPUBuffer irHost;
    CPUBuffer visualHost;
    std::uint64_t frame = 0;
};

// The GL fusion's output for one set sent pin by pin through the rig (the table first when
// given); an empty matrix when a step fails (rig.last tells which result).
template <typename F>
cv::Mat fusionGlOutput(GlFilterRig<F>& rig, ColorLut const* lut, GLBuffer& ir, GLBuffer& visual) {
    if (lut != nullptr) {
        rig.last = static_cast<InputPin*>(rig.filter.getPin("input LUT"))->receive(*lut);
        if (!isSuccess(rig.last)) return {};
    }
    if (!isSuccess(rig.send(ir, "input IR"))) return {};
    return rig.run(visual, "input Visual");
}

}  // namespace quarn::filterChain::test
