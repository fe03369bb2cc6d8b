#pragma once

// Synthetic bursts for the Grainlift tests and benchmarks, all seeded.
//
// A scene is a float picture at twice the frame resolution: a base level, Gaussian
// blobs, rectangles and a blurred-noise texture. A burst frame is the scene under one
// rigid motion (turn about the scene centre, then shift), reduced 2x by area averaging,
// with sensor noise, rounded to 16 bits. Scene pixel centres sit at whole coordinates, so
// frame pixel (x, y) covers scene pixels 2x and 2x + 1 and sits at (2x + 0.5, 2y + 0.5).

#include "core/imageprocessing/Grainlift.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace quarn::testing::grainlift {

inline double uniform(std::mt19937& rng, double low, double high) {
    return std::uniform_real_distribution<double>(low, high)(rng);
}

// Base 3000 counts; 60 blobs (sigma 3..43 px, -1200..+2800 counts); 25 rectangles
// (-1500..+1500); a texture of noise blurred with sigma 3 px, scaled to a standard
// deviation of 100.
inline cv::Mat makeScene(unsigned seed, cv::Size size = {640, 480}) {
    std::mt19937 rng(seed);
    cv::Mat scene(size, CV_32F, cv::Scalar(3000));
    for (int blob = 0; blob < 60; ++blob) {
        const double cx = uniform(rng, 0, size.width);
        const double cy = uniform(rng, 0, size.height);
        const double sigma = uniform(rng, 3, 43);
        const double amplitude = uniform(rng, -1200, 2800);
        const int reach = static_cast<int>(4 * sigma) + 1;
        const int x0 = std::max(0, static_cast<int>(cx) - reach);
        const int x1 = std::min(size.width - 1, static_cast<int>(cx) + reach);
        const int y0 = std::max(0, static_cast<int>(cy) - reach);
        const int y1 = std::min(size.height - 1, static_cast<int>(cy) + reach);
        for (int y = y0; y <= y1; ++y) {
            float* row = scene.ptr<float>(y);
            for (int x = x0; x <= x1; ++x) {
                const double r2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                row[x] += static_cast<float>(amplitude * std::exp(-r2 / (2 * sigma * sigma)));
            }
        }
    }
    for (int rectangle = 0; rectangle < 25; ++rectangle) {
        const int w = static_cast<int>(uniform(rng, 8, size.width / 4.0));
        const int h = static_cast<int>(uniform(rng, 8, size.height / 4.0));
        const int x = static_cast<int>(uniform(rng, 0, size.width - w));
        const int y = static_cast<int>(uniform(rng, 0, size.height - h));
        scene(cv::Rect(x, y, w, h)) += cv::Scalar(uniform(rng, -1500, 1500));
    }
    cv::Mat noise(size, CV_32F);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    for (auto it = noise.begin<float>(); it != noise.end<float>(); ++it) {
        *it = normal(rng);
    }
    cv::GaussianBlur(noise, noise, cv::Size(0, 0), 3.0);
    cv::Scalar mean;
    cv::Scalar deviation;
    cv::meanStdDev(noise, mean, deviation);
    scene += noise * (100.0 / deviation[0]);
    return scene;
}

// A rigid motion in scene pixels: a turn about the scene centre, then a shift.
struct FrameMotion {
    double dx = 0;
    double dy = 0;
    double angleDegrees = 0;
};

// Maps a scene position to where its content lies after the motion.
inline cv::Matx23d motionMatrix(const FrameMotion& motion, cv::Size sceneSize) {
    const cv::Point2f centre((sceneSize.width - 1) / 2.0f, (sceneSize.height - 1) / 2.0f);
    cv::Mat rotation = cv::getRotationMatrix2D(centre, motion.angleDegrees, 1.0);
    cv::Matx23d matrix = rotation;
    matrix(0, 2) += motion.dx;
    matrix(1, 2) += motion.dy;
    return matrix;
}

inline cv::Matx33d asHomogeneous(const cv::Matx23d& affine) {
    return {affine(0, 0), affine(0, 1), affine(0, 2), affine(1, 0), affine(1, 1), affine(1, 2), 0, 0, 1};
}

// One frame: the moved scene, reduced 2x, with noise of the given deviation, as u16.
inline cv::Mat renderFrame(const cv::Mat& scene, const FrameMotion& motion, double noise, std::mt19937& rng) {
    cv::Mat moved;
    cv::warpAffine(scene, moved, motionMatrix(motion, scene.size()), scene.size(), cv::INTER_CUBIC,
                   cv::BORDER_REFLECT);
    cv::Mat reduced;
    cv::resize(moved, reduced, cv::Size(scene.cols / 2, scene.rows / 2), 0, 0, cv::INTER_AREA);
    std::normal_distribution<float> normal(0.0f, static_cast<float>(noise));
    for (auto it = reduced.begin<float>(); it != reduced.end<float>(); ++it) {
        *it += normal(rng);
    }
    cv::Mat frame;
    reduced.convertTo(frame, CV_16U);
    return frame;
}

struct Burst {
    std::vector<cv::Mat> frames;  // u16, half the scene size
    std::vector<FrameMotion> motions;
};

// Frame 0 unmoved; every other frame shifted by up to maxShift frame pixels in each
// direction and turned by up to maxAngleDegrees about the centre.
inline Burst makeBurst(const cv::Mat& scene, int count, unsigned seed, double maxShift = 1.0,
                       double maxAngleDegrees = 0.3, double noise = 20.0) {
    std::mt19937 rng(seed);
    Burst burst;
    for (int i = 0; i < count; ++i) {
        FrameMotion motion;
        if (i > 0) {
            motion.dx = 2 * uniform(rng, -maxShift, maxShift);
            motion.dy = 2 * uniform(rng, -maxShift, maxShift);
            motion.angleDegrees = uniform(rng, -maxAngleDegrees, maxAngleDegrees);
        }
        burst.motions.push_back(motion);
        burst.frames.push_back(renderFrame(scene, motion, noise, rng));
    }
    return burst;
}

// The moved scene at the grid points of a 2x result: fused point (p, q) sits at scene
// position (q + offset, p + offset): offset 0.5 for Grainlift's grid, 0 for cv::resize's.
inline cv::Mat truthOnGrid(const cv::Mat& scene, const FrameMotion& motion, double offset) {
    const cv::Matx33d forward = asHomogeneous(motionMatrix(motion, scene.size()));
    const cv::Matx33d shift(1, 0, offset, 0, 1, offset, 0, 0, 1);
    const cv::Matx33d sampling = forward.inv() * shift;  // grid point -> scene position
    const cv::Matx23d inverseMap(sampling(0, 0), sampling(0, 1), sampling(0, 2), sampling(1, 0), sampling(1, 1),
                                 sampling(1, 2));
    cv::Mat truth;
    cv::warpAffine(scene, truth, inverseMap, scene.size(), cv::INTER_CUBIC | cv::WARP_INVERSE_MAP,
                   cv::BORDER_REFLECT);
    return truth;
}

// Frames cut from a larger low-resolution picture at whole-pixel top-left corners, with noise.
inline std::vector<cv::Mat> cutFrames(const cv::Mat& picture, cv::Size frameSize, const std::vector<cv::Point>& corners,
                                      unsigned seed, double noise = 20.0) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> normal(0.0f, static_cast<float>(noise));
    std::vector<cv::Mat> frames;
    for (const cv::Point& corner : corners) {
        cv::Mat cut = picture(cv::Rect(corner, frameSize)).clone();
        for (auto it = cut.begin<float>(); it != cut.end<float>(); ++it) {
            *it += normal(rng);
        }
        cv::Mat frame;
        cut.convertTo(frame, CV_16U);
        frames.push_back(frame);
    }
    return frames;
}

// A low-resolution picture for cutFrames: a scene of twice the size, reduced 2x.
inline cv::Mat lowResolutionPicture(unsigned seed, cv::Size size) {
    cv::Mat reduced;
    cv::resize(makeScene(seed, size * 2), reduced, size, 0, 0, cv::INTER_AREA);
    return reduced;
}

// Owned copies of u16 frames, rows strideBytes apart (at least packed).
inline std::vector<imageProcessing::Pixels> toPixels(const std::vector<cv::Mat>& frames, int strideBytes = 0) {
    std::vector<imageProcessing::Pixels> pixels;
    for (const cv::Mat& frame : frames) {
        const int rowBytes = frame.cols * 2;
        const int stride = std::max(strideBytes, rowBytes);
        auto* data = new std::uint8_t[static_cast<std::size_t>(stride) * frame.rows]();
        for (int row = 0; row < frame.rows; ++row) {
            std::memcpy(data + static_cast<std::size_t>(row) * stride, frame.ptr(row), rowBytes);
        }
        pixels.emplace_back(frame.cols, frame.rows, stride, data, true);
    }
    return pixels;
}

// A u16 matrix over the pixels (no copy).
inline cv::Mat asMat(const imageProcessing::Pixels& pixels) {
    return cv::Mat(pixels.height, pixels.width, CV_16U, pixels.data, static_cast<std::size_t>(pixels.stride));
}

}  // namespace quarn::testing::grainlift
