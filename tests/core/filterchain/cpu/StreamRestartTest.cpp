// The filters that compare a frame with earlier ones: a frame of another size or pixel type
// (motion deblurring: another size) than the frames they keep starts a new stream, delivered
// exactly as a new filter would (the gas detector's damped spectral mean aside).

#include <gtest/gtest.h>

#include <functional>
#include <opencv2/core.hpp>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/Filter.h"
#include "core/filterchain/Parameter.h"
#include "tests/core/filterchain/cpu/CPUFilterFixtures.h"
#include "tests/core/filterchain/cpu/SinkRig.h"

namespace quarn::filterChain {
namespace {

using test::bufferOf;
using test::matOf;
using test::randomMat;

struct FrameShape {
    int rows;
    int cols;
    int type;
};

struct RestartCase {
    char const* key;
    std::function<void(Filter&)> setup;
    FrameShape first;   // the stream before the change
    FrameShape second;  // the frames after it
};

// What a filter set up like the case's delivers for each frame, cloned; an empty matrix where
// a run delivered nothing or failed.
std::vector<cv::Mat> outputsOf(RestartCase const& c, std::vector<cv::Mat> const& frames, std::uint64_t firstIndex) {
    test::SinkRig<Filter> rig(c.key);
    std::vector<cv::Mat> outputs;
    if (!rig.filter) return outputs;
    c.setup(*rig.filter);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        CPUBuffer frame = bufferOf(frames[i], firstIndex + i);
        CPUBuffer const* out = rig.run(frame);
        EXPECT_TRUE(isSuccess(rig.last)) << "frame " << i << ": " << rig.last.code.message();
        outputs.push_back(out != nullptr ? matOf(*out).clone() : cv::Mat());
    }
    return outputs;
}

TEST(StreamRestart, AFrameOfAnotherSizeOrTypeIsDeliveredAsByANewFilter) {
    auto const delayOne = [](Filter& filter) { filter.setParameter(Parameter("delay", 1)); };
    FrameShape const large{48, 64, CV_32FC1};
    FrameShape const small{36, 40, CV_32FC1};
    FrameShape const largeU16{48, 64, CV_16UC1};
    FrameShape const smallU16{36, 40, CV_16UC1};
    RestartCase const cases[] = {
        {"HighSensitivityModeFilter", delayOne, largeU16, smallU16},
        {"HighSensitivityModeFilter", delayOne, smallU16, largeU16},
        {"HighSensitivityModeEnhancedFilter", delayOne, large, small},
        {"HighSensitivityModeEnhancedFilter", delayOne, small, large},
        // The gas detector's damped spectral mean is the filter's and outlives the restart; it
        // is not blended in here (temporalDampening 0).
        {"GasDetectionFilter", delayOne, large, small},
        {"GasDetectionFilter", delayOne, small, large},
        {"GasDetectionDifferenceFilter", delayOne, large, small},
        {"GasDetectionDifferenceFilter", delayOne, small, large},
        {"MotionDeblurringFilter", [](Filter& filter) { filter.setParameter(Parameter("maxMotion", 2.0f)); },
         large, small},
        // The motion deblurring filter keeps its previous frame as floats: a frame of another
        // pixel type alone is deblurred against it, not restarted.
        {"MotionDeblurringFilter", [](Filter& filter) { filter.setParameter(Parameter("maxMotion", 2.0f)); },
         small, large},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.key << " " << c.first.cols << "x" << c.first.rows << " type "
                                        << c.first.type << " then " << c.second.cols << "x" << c.second.rows
                                        << " type " << c.second.type);
        auto const frame = [](FrameShape const& shape, std::uint64_t seed) {
            return randomMat(shape.rows, shape.cols, shape.type, seed);
        };
        // Two frames of the first stream, two of the second, and one of the first again.
        std::vector<cv::Mat> const stream = {frame(c.first, 1), frame(c.first, 2), frame(c.second, 3),
                                             frame(c.second, 4), frame(c.first, 5)};
        std::vector<cv::Mat> const changed = outputsOf(c, stream, 1);
        std::vector<cv::Mat> const fresh = outputsOf(c, {stream[2], stream[3]}, 3);
        std::vector<cv::Mat> const back = outputsOf(c, {stream[4]}, 5);
        ASSERT_EQ(changed.size(), 5u);
        ASSERT_EQ(fresh.size(), 2u);
        ASSERT_EQ(back.size(), 1u);
        EXPECT_TRUE(test::sameMat(changed[2], fresh[0])) << "the first frame of the new size";
        EXPECT_TRUE(test::sameMat(changed[3], fresh[1])) << "the second frame of the new size";
        EXPECT_TRUE(test::sameMat(changed[4], back[0])) << "the first size again";
    }
}

}  // namespace
}  // namespace quarn::filterChain
