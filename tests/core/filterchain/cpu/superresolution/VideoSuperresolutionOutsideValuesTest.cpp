// The CPU video super-resolution filter on values from outside: NaN pixels in a float frame and
// search windows wider than any frame.

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <limits>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/cpu/superresolution/CPUVideoSuperresolutionFilter.h"
#include "tests/core/filterchain/cpu/CPUFilterFixtures.h"
#include "tests/core/filterchain/cpu/SinkRig.h"

namespace quarn::filterChain {
namespace {

using VsrOutsideRig = test::SinkRig<CPUVideoSuperresolutionFilter>;

// Three textured 32 × 24 frames, the same for every run.
std::vector<cv::Mat> vsrOutsideFrames() {
    // The fixed seed gives identical pixels on each call, so runs made from separate calls can be
    // compared with one another.
    std::vector<cv::Mat> frames;
    cv::RNG generator(7);
    for (int i = 0; i < 3; ++i) {
        // A fresh Mat in each turn: push_back copies the header and shares the pixels, so one
        // reused Mat would leave three entries on the same data.
        cv::Mat frame(24, 32, CV_32FC1);
        generator.fill(frame, cv::RNG::UNIFORM, 0.0f, 1000.0f);
        frames.push_back(frame);
    }
    return frames;
}

// Feeds the frames in order through one rig and stamps them 1, 2, 3. A missing output is recorded
// as a failure and kept as an empty Mat, so outputs[i] still belongs to frames[i].
std::vector<cv::Mat> vsrOutsideRun(VsrOutsideRig& rig, std::vector<cv::Mat> const& frames) {
    std::vector<cv::Mat> outputs;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        CPUBuffer const input = test::bufferOf(frames[i], i + 1);
        CPUBuffer const* out = rig.run(input);
        EXPECT_NE(out, nullptr) << i;
        outputs.push_back(out != nullptr ? test::matOf(*out).clone() : cv::Mat());
    }
    return outputs;
}

// The size is three times the 32 × 24 input. An empty Mat has 0 columns, so a run that delivers
// nothing fails here too.
TEST(VideoSuperresolutionOutsideValues, ABlockWithANaNPixelIsLeftUnmatched) {
    std::vector<cv::Mat> frames = vsrOutsideFrames();
    for (cv::Mat& frame : frames) frame.at<float>(5, 5) = std::numeric_limits<float>::quiet_NaN();
    VsrOutsideRig rig("VideoSuperresolutionFilter");
    for (cv::Mat const& output : vsrOutsideRun(rig, frames)) {
        EXPECT_EQ(output.cols, 96);
        EXPECT_EQ(output.rows, 72);
    }
}

TEST(VideoSuperresolutionOutsideValues, AWindowWiderThanTheFrameSearchesTheWholeFrame) {
    std::vector<cv::Mat> const frames = vsrOutsideFrames();
    std::vector<std::vector<cv::Mat>> runs;
    // 200 already exceeds both sides of the frame, 1e10 no longer fits an int, and infinity has no
    // integer value.
    for (float const window : {200.0f, 1.0e10f, std::numeric_limits<float>::infinity()}) {
        VsrOutsideRig rig("VideoSuperresolutionFilter");
        rig.filter->setSearchWinSize(window);
        runs.push_back(vsrOutsideRun(rig, frames));
    }
    // Run 0, with the window of 200, is the reference for the other two.
    for (std::size_t run = 1; run < runs.size(); ++run) {
        for (std::size_t i = 0; i < frames.size(); ++i) {
            EXPECT_TRUE(test::sameMat(runs[0][i], runs[run][i])) << run << " " << i;
        }
    }
}

}  // namespace
}  // namespace quarn::filterChain
