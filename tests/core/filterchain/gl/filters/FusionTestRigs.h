#pragma once

// What the GL fusion tests share: a CPU twin fed one set of host images (the reference), and a
// GL fusion fed the same set through its pins.

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/ColorLut.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/filters/FakeSinkFilter.h"
#include "tests/core/filterchain/cpu/CPUFilterFixtures.h"
#include "tests/core/filterchain/gl/filters/CpuTwinOutput.h"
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

// The Vantix luma rule on same-sized images (visual luma first), the blur by OpenCV as the GL
// box filter blurs: a centred box with the edge texels repeated beyond the border, the mean
// rounded once. The GL filter may differ by ceil(|alpha|) where its blurred luma is one step
// off: on ES 3 by the float rounding of a mean that lies at a half, on ES 2 also because its
// two passes round the vertical means to bytes (each within 0.5, so the horizontal mean is
// within 0.5 of the exact mean and rounds to within 1 of the once-rounded one). One step of
// detail changes alpha × detail by |alpha|, and its truncation by at most ceil(|alpha|); the
// limits of the detail and the luma only narrow the difference.
// The box is taps.width columns by taps.height rows (kernel1xN: one column, kernelNx1: one row).
inline cv::Mat vantixFormula(cv::Mat const& ir, cv::Mat const& visual, float alpha, cv::Size taps) {
    cv::Mat luma;
    cv::extractChannel(visual, luma, 0);
    cv::Mat blurred;
    cv::blur(luma, blurred, taps, cv::Point(-1, -1), cv::BORDER_REPLICATE);
    cv::Mat expected = ir.clone();
    for (int y = 0; y < ir.rows; ++y) {
        for (int x = 0; x < ir.cols; ++x) {
            // The limits are fractions of the unit range: the detail −0.5 … 127/256, the luma
            // 16/256 … 235/256, the luma stored as the nearest byte (16 … 234).
            double const detail = std::clamp(double(luma.at<std::uint8_t>(y, x) - blurred.at<std::uint8_t>(y, x)),
                                             -0.5 * 255.0, 127.0 / 256.0 * 255.0);
            double const y0 = ir.at<cv::Vec3b>(y, x)[0] + std::trunc(static_cast<double>(alpha) * detail);
            expected.at<cv::Vec3b>(y, x)[0] =
                static_cast<std::uint8_t>(std::lround(std::clamp(y0, 16.0 / 256.0 * 255.0, 235.0 / 256.0 * 255.0)));
        }
    }
    return expected;
}

inline cv::Mat vantixFormula(cv::Mat const& ir, cv::Mat const& visual, float alpha, int kernel) {
    return vantixFormula(ir, visual, alpha, cv::Size(kernel, kernel));
}

}  // namespace quarn::filterChain::test
