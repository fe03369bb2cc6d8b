// The colour space of the buffers the CPU filters deliver: filters whose run sets none leave
// their output's as it is (undefined for a new filter) whatever the input carries.

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <string>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/Filter.h"
#include "tests/core/filterchain/cpu/CPUFilterFixtures.h"
#include "tests/core/filterchain/cpu/SinkRig.h"

namespace quarn::filterChain {
namespace {

using test::bufferOf;
using test::randomMat;
using FilterRig = test::SinkRig<Filter>;

TEST(CPUFilterOutputColorSpace, RunsThatSetNoneLeaveTheOutputsOwn) {
    struct Case {
        char const* key;
        int type;
    };
    Case const cases[] = {{"ArithmeticConstantFilter", CV_16UC1}, {"ConvolutionFilter", CV_32FC1},
                          {"ThresholdFilter", CV_16UC1}, {"ImageStabilizationFilter", CV_16UC1},
                          {"LensDistortionFilter", CV_16UC1}, {"BoxFilter", CV_8UC3}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.key);
        FilterRig rig(c.key);
        ASSERT_NE(rig.filter, nullptr);
        cv::Mat const image = randomMat(24, 32, c.type, 3);
        CPUBuffer const* out = rig.run(bufferOf(image, 1, ColorSpaceType::gray));
        ASSERT_NE(out, nullptr);
        // The stabilizer's first frame is a copy of the input, colour space included; its later
        // outputs keep it. The others never set one.
        bool const copiesFirstFrame = std::string(c.key) == "ImageStabilizationFilter";
        EXPECT_EQ(out->colorSpace, copiesFirstFrame ? ColorSpaceType::gray : ColorSpaceType::undefined);
        out = rig.run(bufferOf(image, 2, ColorSpaceType::ycbcrJfif));
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->colorSpace, copiesFirstFrame ? ColorSpaceType::gray : ColorSpaceType::undefined);
    }
}

}  // namespace
}  // namespace quarn::filterChain
