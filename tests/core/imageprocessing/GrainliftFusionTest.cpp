// Fusion of registered frames on the doubled grid, and the post-processing.
#include "core/imageprocessing/Grainlift.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <array>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

namespace quarn::imageProcessing {
namespace {

constexpr float kLeastWeight = 1.0f / 16384.0f;

cv::Mat noiseFrame(int rows, int cols, unsigned seed, float low = 1000, float high = 5000) {
    cv::Mat frame(rows, cols, CV_32F);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> values(low, high);
    for (auto it = frame.begin<float>(); it != frame.end<float>(); ++it) {
        *it = values(rng);
    }
    return frame;
}

struct Motion {
    cv::Mat shiftX;
    cv::Mat shiftY;
    cv::Mat angles;
    cv::Mat_<int> order;
};

// Motion lists of count frames, all still unless set; frame 0 is the reference.
Motion stillMotion(int count) {
    Motion motion{cv::Mat::zeros(1, count, CV_32F), cv::Mat::zeros(1, count, CV_32F), cv::Mat::zeros(1, count, CV_32F),
                  cv::Mat_<int>::zeros(2, count)};
    for (int i = 0; i < count; ++i) {
        motion.order(0, i) = i;
        motion.order(1, i) = i;
    }
    return motion;
}

cv::Mat fuse(std::vector<cv::Mat> frames, const Motion& motion, PostProcessingSettings* settings = nullptr) {
    std::vector<int> selected(frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        selected[i] = static_cast<int>(i);
    }
    PostProcessingSettings local;
    return Grainlift::SR_rec2(frames.data(), motion.shiftX, motion.shiftY, motion.angles, selected, 0, motion.order,
                              settings != nullptr ? *settings : local);
}

// The fused value at (p, q) of still frames: every frame contributes the 1, 2 or 4
// pixels around the point, weighted by the spatial weight of the point's parity and by
// the range weight against frames[0].
double expectedStillFusion(const std::vector<cv::Mat>& frames, float rangeLimit, int p, int q) {
    static constexpr std::array<float, 3> spatial = {0.0277f, 0.0242f, 0.0173f};  // 0, 1/2 and 1 pixel away
    std::vector<cv::Point> neighbours;
    for (int k = p / 2; k <= (p + 1) / 2; ++k) {
        for (int l = q / 2; l <= (q + 1) / 2; ++l) {
            neighbours.emplace_back(l, k);
        }
    }
    const float spatialWeight = spatial[(p % 2) + (q % 2)];
    double sum = 0;
    double weights = 0;
    for (const cv::Mat& frame : frames) {
        for (const cv::Point& n : neighbours) {
            const float sample = frame.at<float>(n);
            const float difference = std::abs(frames[0].at<float>(n) - sample);
            const double weight =
                difference < rangeLimit ? (1.0 - difference / rangeLimit) * spatialWeight : kLeastWeight;
            sum += weight * sample;
            weights += weight;
        }
    }
    return sum / weights;
}

TEST(Fusion, StillFramesFollowTheSpatialAndRangeWeights) {
    struct Case {
        const char* name;
        int cols;
        int rows;
        float rangeLimit;
        std::function<cv::Mat(const cv::Mat&)> second;  // the second frame from the first
        double tolerance;
    };
    const Case cases[] = {
        {"identical frames: pixels at even points, means between", 320, 240, 256,
         [](const cv::Mat& first) { return first.clone(); }, 1e-3},
        {"width outside the table: plain means", 40, 30, 0,
         [](const cv::Mat&) { return noiseFrame(30, 40, 2); }, 1e-3},
        {"samples beyond the range limit count at 2^-14", 320, 240, 256,
         [](const cv::Mat& first) {
             cv::Mat second = first.clone();
             second(cv::Rect(10, 10, 100, 60)) += 256.0f;  // exactly at the limit
             second(cv::Rect(150, 100, 50, 50)) -= 3000.0f;
             second(cv::Rect(200, 10, 50, 50)) += 100.0f;  // within: weight (1 - 100 / 256)
             return second;
         },
         1e-3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const cv::Mat first = noiseFrame(c.rows, c.cols, 1);
        const std::vector<cv::Mat> frames = {first, c.second(first)};
        const cv::Mat hr = fuse(frames, stillMotion(2));
        ASSERT_EQ(hr.size(), cv::Size(2 * c.cols, 2 * c.rows));
        double worst = 0;
        for (int p = 0; p < hr.rows - 1; ++p) {
            for (int q = 0; q < hr.cols - 1; ++q) {
                worst = std::max(worst, std::abs(hr.at<float>(p, q) - expectedStillFusion(frames, c.rangeLimit, p, q)));
            }
        }
        EXPECT_LT(worst, c.tolerance);
        EXPECT_EQ(cv::countNonZero(hr.row(hr.rows - 1)), 0);
        EXPECT_EQ(cv::countNonZero(hr.col(hr.cols - 1)), 0);
    }
}

TEST(Fusion, SettingsComeFromTheWidthAndStayWithTheRun) {
    struct Case {
        int cols;
        PostProcessingSettings expected;
    };
    const Case cases[] = {{320, {1.05f, 5, 4096, 0.8f}},  {464, {1.05f, 5, 4096, 0.8f}},
                          {640, {1.05f, 7, 4096, 0.9f}},  {1024, {1.0f, 7, 4096, 0.85f}},
                          {1280, {1.0f, 7, 4096, 0.85f}}, {100, {0.4f, 5, 4096, 0.75f}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cols);
        PostProcessingSettings settings{9.0f, 9, 9, 9.0f};
        fuse({cv::Mat::zeros(4, c.cols, CV_32F), cv::Mat::zeros(4, c.cols, CV_32F)}, stillMotion(2), &settings);
        EXPECT_EQ(settings.detail_weight, c.expected.detail_weight);
        EXPECT_EQ(settings.CVDiameter, c.expected.CVDiameter);
        EXPECT_EQ(settings.CVSigmaColor, c.expected.CVSigmaColor);
        EXPECT_EQ(settings.CVSigmaSpace, c.expected.CVSigmaSpace);
    }
}

TEST(Fusion, LargeMotionKeepsSamplesInsideTheFrames) {
    const std::vector<cv::Mat> frames = {noiseFrame(24, 32, 3), noiseFrame(24, 32, 4), noiseFrame(24, 32, 5)};
    Motion motion = stillMotion(3);
    motion.shiftX.at<float>(0, 1) = 30.5f;
    motion.shiftY.at<float>(0, 1) = -40.25f;
    motion.angles.at<float>(0, 2) = 0.7f;
    motion.shiftX.at<float>(0, 2) = -1e6f;
    const cv::Mat hr = fuse(frames, motion);
    // Every fused value is a weighted mean of samples.
    EXPECT_TRUE(cv::checkRange(hr(cv::Rect(0, 0, hr.cols - 1, hr.rows - 1)), true, nullptr, 1000, 5000.01));
}

TEST(Fusion, RefusesIndicesOutsideTheMotionLists) {
    std::vector<cv::Mat> frames = {noiseFrame(8, 8, 1), noiseFrame(8, 8, 2)};
    const Motion motion = stillMotion(2);
    PostProcessingSettings settings;
    EXPECT_THROW(Grainlift::SR_rec2(frames.data(), motion.shiftX, motion.shiftY, motion.angles, {0, 2}, 0, motion.order,
                                    settings),
                 cv::Exception);
    EXPECT_THROW(Grainlift::SR_rec2(frames.data(), motion.shiftX, motion.shiftY, motion.angles, {0, 1}, 1, motion.order,
                                    settings),
                 cv::Exception);
    EXPECT_THROW(Grainlift::SR_rec2(frames.data(), motion.shiftX, motion.shiftY, cv::Mat::zeros(1, 3, CV_32F), {0, 1},
                                    0, motion.order, settings),
                 cv::Exception);
    // A frame narrower than frames[0] would be sampled past its last column.
    std::vector<cv::Mat> uneven = {noiseFrame(8, 8, 1), noiseFrame(8, 7, 2)};
    EXPECT_THROW(Grainlift::SR_rec2(uneven.data(), motion.shiftX, motion.shiftY, motion.angles, {0, 1}, 0, motion.order,
                                    settings),
                 cv::Exception);
}

TEST(Fusion, EmptyOrMissingFramesAreRefusedAsCvExceptions) {
    // The coordinate grid of an empty frame cannot be formed: OpenCV refuses it. A null frames
    // pointer is refused by the fusion itself, with the same exception type.
    std::vector<cv::Mat> frames = {cv::Mat(), cv::Mat()};
    const Motion motion = stillMotion(2);
    PostProcessingSettings settings;
    EXPECT_THROW(
        Grainlift::SR_rec2(frames.data(), motion.shiftX, motion.shiftY, motion.angles, {}, 0, motion.order, settings),
        cv::Exception);
    EXPECT_THROW(Grainlift::SR_rec2(frames.data(), motion.shiftX, motion.shiftY, motion.angles, {0, 1}, 0, motion.order,
                                    settings),
                 cv::Exception);
    EXPECT_THROW(Grainlift::SR_rec2(nullptr, motion.shiftX, motion.shiftY, motion.angles, {}, 0, motion.order, settings),
                 cv::Exception);
}

TEST(Fusion, RefusesMultiChannelFrames) {
    // Channels would be read as neighbouring pixels: a wrong image, not an error.
    PostProcessingSettings settings;
    const Motion motion = stillMotion(2);
    std::vector<cv::Mat> colour = {cv::Mat(4, 4, CV_8UC3, cv::Scalar(10, 20, 30)),
                                   cv::Mat(4, 4, CV_8UC3, cv::Scalar(10, 20, 30))};
    EXPECT_THROW(Grainlift::SR_rec2(colour.data(), motion.shiftX, motion.shiftY, motion.angles, {0, 1}, 0, motion.order,
                                    settings),
                 cv::Exception);
    // A multi-channel selected frame beside a single-channel reference.
    std::vector<cv::Mat> mixed = {noiseFrame(4, 4, 1), cv::Mat(4, 4, CV_32FC2, cv::Scalar(1000, 2000))};
    EXPECT_THROW(Grainlift::SR_rec2(mixed.data(), motion.shiftX, motion.shiftY, motion.angles, {0, 1}, 0, motion.order,
                                    settings),
                 cv::Exception);
}

TEST(PostProcessing, BorderBandFollowsTheLargestCornerMotion) {
    const cv::Mat reference = noiseFrame(60, 80, 6);
    const cv::Mat hr = noiseFrame(120, 160, 7);
    cv::Mat enlarged;
    cv::resize(reference, enlarged, hr.size(), 0, 0, cv::INTER_CUBIC);
    const PostProcessingSettings settings{1.05f, 5, 4096, 0.8f};
    const auto post = [&](float shiftX) {
        Motion motion = stillMotion(3);
        motion.shiftX.at<float>(0, 2) = shiftX;
        return Grainlift::SR_post(hr, reference, motion.shiftX, motion.shiftY, motion.angles, 60, 80, settings);
    };
    const cv::Mat still = post(0.0f);   // Kx = Ky = 0: band 3, seams at 3 and size - 4
    const cv::Mat moved = post(2.3f);   // Kx = 3: band 9 on the left and right, seams at 9 and size - 10
    ASSERT_EQ(still.size(), hr.size());

    const auto sameColumns = [](const cv::Mat& a, const cv::Mat& b, int first, int last) {
        return cv::norm(a.colRange(first, last + 1), b.colRange(first, last + 1), cv::NORM_INF) == 0;
    };
    const auto sameRows = [](const cv::Mat& a, const cv::Mat& b, int first, int last) {
        return cv::norm(a.rowRange(first, last + 1), b.rowRange(first, last + 1), cv::NORM_INF) == 0;
    };
    const int cols = hr.cols;
    const int rows = hr.rows;
    // Bands from the enlarged reference, all around.
    EXPECT_TRUE(sameColumns(still, enlarged, 0, 2));
    EXPECT_TRUE(sameColumns(still, enlarged, cols - 3, cols - 1));
    EXPECT_TRUE(sameRows(still, enlarged, 0, 2));
    EXPECT_TRUE(sameRows(still, enlarged, rows - 3, rows - 1));
    EXPECT_TRUE(sameColumns(moved, enlarged, 0, 8));
    EXPECT_TRUE(sameColumns(moved, enlarged, cols - 9, cols - 1));
    EXPECT_TRUE(sameRows(moved, enlarged, 0, 2));
    // Inside the wider band the still result holds the boosted fusion: the seam is its
    // mean with the enlargement, and the interior is the same.
    const cv::Rect seamRows(0, 4, 1, rows - 8);
    const cv::Mat seam = (still.colRange(9, 10) + enlarged.colRange(9, 10)) * 0.5;
    EXPECT_LT(cv::norm(moved.colRange(9, 10)(seamRows), seam(seamRows), cv::NORM_INF), 1e-3);
    const cv::Rect interior(0, 4, cols, rows - 8);
    EXPECT_TRUE(sameColumns(moved(interior), still(interior), 10, cols - 11));
    EXPECT_FALSE(sameColumns(still(interior), enlarged(interior), 5, 5));
}

TEST(PostProcessing, DetailBoostSharpensAroundTheSmoothedImage) {
    // A flat fused image has no detail to add: the interior keeps its value.
    const cv::Mat reference(30, 40, CV_32F, cv::Scalar(2000));
    const cv::Mat flat(60, 80, CV_32F, cv::Scalar(2500));
    const Motion motion = stillMotion(2);
    const cv::Mat result =
        Grainlift::SR_post(flat, reference, motion.shiftX, motion.shiftY, motion.angles, 30, 40, {1.05f, 5, 4096, 0.8f});
    EXPECT_FLOAT_EQ(result.at<float>(30, 40), 2500.0f);
    EXPECT_FLOAT_EQ(result.at<float>(3, 40), 2250.0f);  // seam: the mean with the enlargement
    EXPECT_FLOAT_EQ(result.at<float>(0, 0), 2000.0f);
    // A smaller geometry than the frames' sets only the corners: the band still reaches the
    // last row and column of hr.
    const cv::Mat small =
        Grainlift::SR_post(flat, reference, motion.shiftX, motion.shiftY, motion.angles, 16, 20, {1.05f, 5, 4096, 0.8f});
    EXPECT_FLOAT_EQ(small.at<float>(59, 79), 2000.0f);
    EXPECT_FLOAT_EQ(small.at<float>(30, 40), 2500.0f);

    // A reference of another size is enlarged to hr's size all the same; an empty one, or an
    // empty hr, is OpenCV's refusal.
    const cv::Mat level(45, 50, CV_32F, cv::Scalar(1500));
    const cv::Mat odd =
        Grainlift::SR_post(flat, level, motion.shiftX, motion.shiftY, motion.angles, 30, 40, {1.05f, 5, 4096, 0.8f});
    EXPECT_FLOAT_EQ(odd.at<float>(59, 79), 1500.0f);
    EXPECT_FLOAT_EQ(odd.at<float>(30, 40), 2500.0f);
    EXPECT_THROW(Grainlift::SR_post(flat, cv::Mat(), motion.shiftX, motion.shiftY, motion.angles, 30, 40, {}),
                 cv::Exception);
    EXPECT_THROW(Grainlift::SR_post(cv::Mat(0, 0, CV_32F), reference, motion.shiftX, motion.shiftY, motion.angles,
                                    30, 40, {1.05f, 5, 4096, 0.8f}),
                 cv::Exception);
    // The motion lists are read as floats: an 8-bit list of their size is refused too.
    const cv::Mat bytes(motion.shiftY.size(), CV_8UC1, cv::Scalar(0));
    EXPECT_THROW(Grainlift::SR_post(flat, reference, bytes, motion.shiftY, motion.angles, 30, 40, {}),
                 cv::Exception);
}

TEST(PostProcessing, RefusesInputItCannotRead) {
    const cv::Mat reference(30, 40, CV_32F, cv::Scalar(2000));
    const cv::Mat flat(60, 80, CV_32F, cv::Scalar(2500));
    const Motion motion = stillMotion(2);
    const PostProcessingSettings settings{1.05f, 5, 4096, 0.8f};
    const auto refusal = [](const std::function<void()>& call) {
        try {
            call();
        } catch (const cv::Exception& error) {
            return error.code;
        }
        return 0;
    };
    // Float motion lists without a row hold no motion to read.
    const cv::Mat none(0, 3, CV_32F);
    EXPECT_EQ(refusal([&] { Grainlift::SR_post(flat, reference, none, none, none, 30, 40, settings); }),
              cv::Error::StsBadArg);
    // A multi-channel reference would be enlarged with its channels read as neighbouring pixels.
    const cv::Mat colour(30, 40, CV_8UC3, cv::Scalar(10, 20, 30));
    EXPECT_EQ(refusal([&] {
                  Grainlift::SR_post(flat, colour, motion.shiftX, motion.shiftY, motion.angles, 30, 40, settings);
              }),
              cv::Error::StsBadArg);
}

}  // namespace
}  // namespace quarn::imageProcessing
