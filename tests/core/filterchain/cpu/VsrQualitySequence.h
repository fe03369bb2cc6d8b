#pragma once

// The moving scene of the video super-resolution quality checks (test and benchmark): eight
// low-resolution frames of a scene moved by known whole high-resolution pixels (thirds of a
// frame pixel), blurred with σ 0.8, point-sampled at 3i + 1, 3j + 1, plus noise σ 2, with each
// frame's high-resolution truth.

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <random>
#include <vector>

#include "tests/support/GrainliftBurst.h"

namespace quarn::filterChain::test {

struct VsrQualitySequence {
    std::vector<cv::Mat> lows;
    std::vector<cv::Mat> truths;
};

inline VsrQualitySequence vsrQualitySequence(int width, int height) {
    constexpr int kMargin = 20;
    cv::Mat const world =
        quarn::testing::grainlift::makeScene(7, {3 * width + 2 * kMargin, 3 * height + 2 * kMargin});
    // The whole scene is blurred once, so that the frames' borders see the scene beyond them.
    cv::Mat blurredWorld;
    cv::GaussianBlur(world, blurredWorld, cv::Size(0, 0), 0.8);
    std::mt19937 rng(11);
    std::normal_distribution<float> noise(0.0f, 2.0f);
    VsrQualitySequence sequence;
    for (int t = 0; t < 8; ++t) {
        cv::Rect const view(kMargin + (t * 5) % 7 - 3, kMargin + (t * 3) % 5 - 2, 3 * width, 3 * height);
        sequence.truths.push_back(world(view).clone());
        cv::Mat const blurred = blurredWorld(view);
        cv::Mat low(height, width, CV_32FC1);
        for (int i = 0; i < height; ++i) {
            for (int j = 0; j < width; ++j) low.at<float>(i, j) = blurred.at<float>(3 * i + 1, 3 * j + 1) + noise(rng);
        }
        sequence.lows.push_back(low);
    }
    return sequence;
}

}  // namespace quarn::filterChain::test
