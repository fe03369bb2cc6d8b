#pragma once

// Synthetic infrared sequences for the denoising tests: a scene of gradients, edges and a
// textured disc that moves a pixel or two per frame, 16-bit around 8000 counts, plus Gaussian
// random noise, a fixed pattern and row and column offsets that stay with the sensor.

#include <opencv2/core.hpp>

#include <cmath>
#include <random>
#include <vector>

namespace quarn::filterChain::test {

struct DenoiseNoise {
    double random = 20.0;
    double fixedPattern = 10.0;
    double rowColumn = 8.0;
};

struct DenoiseSequence {
    std::vector<cv::Mat> clean;        // CV_32F
    std::vector<cv::Mat> noisy;        // CV_32F, integral values
    cv::Mat fixedPattern;              // CV_32F: pixel pattern plus row and column offsets
};

// The clean scene at frame t: the whole scene drifts (dx, dy) = (1.5 t, 0.7 t) pixels.
inline cv::Mat denoiseScene(int width, int height, double t) {
    cv::Mat scene(height, width, CV_32F);
    double const dx = 1.5 * t;
    double const dy = 0.7 * t;
    double const cx = width * 0.5 + dx;
    double const cy = height * 0.5 + dy;
    double const radius = std::min(width, height) * 0.3;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            double const sx = x - dx;
            double const sy = y - dy;
            double v = 8000.0 + 0.6 * sx + 0.3 * sy;                 // gentle gradients
            v += (std::fmod(std::floor(sx / 23.0) + 1000.0, 2.0) < 1.0) ? 60.0 : 0.0;  // vertical edges
            double const r = std::hypot(x - cx, y - cy);
            if (r < radius) v += 100.0 + 40.0 * std::sin(sx * 0.6) * std::cos(sy * 0.5);  // textured disc
            scene.at<float>(y, x) = static_cast<float>(v);
        }
    }
    return scene;
}

inline DenoiseSequence makeDenoiseSequence(int width, int height, int frames, DenoiseNoise noise, unsigned seed) {
    std::mt19937 generator(seed);
    std::normal_distribution<double> unit(0.0, 1.0);
    DenoiseSequence sequence;
    sequence.fixedPattern = cv::Mat(height, width, CV_32F);
    std::vector<double> rows(static_cast<std::size_t>(height));
    std::vector<double> columns(static_cast<std::size_t>(width));
    for (double& r : rows) r = noise.rowColumn * unit(generator);
    for (double& c : columns) c = noise.rowColumn * unit(generator);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            sequence.fixedPattern.at<float>(y, x) = static_cast<float>(
                noise.fixedPattern * unit(generator) + rows[static_cast<std::size_t>(y)] + columns[static_cast<std::size_t>(x)]);
        }
    }
    for (int t = 0; t < frames; ++t) {
        cv::Mat clean = denoiseScene(width, height, t);
        cv::Mat noisy(height, width, CV_32F);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                double const v = clean.at<float>(y, x) + sequence.fixedPattern.at<float>(y, x) + noise.random * unit(generator);
                noisy.at<float>(y, x) = static_cast<float>(std::round(v));
            }
        }
        sequence.clean.push_back(clean);
        sequence.noisy.push_back(noisy);
    }
    return sequence;
}

// PSNR against the clean frame, on a peak of 1000 counts (the scene's contrast).
inline double denoisePsnr(cv::Mat const& clean, cv::Mat const& estimate) {
    cv::Mat a;
    cv::Mat b;
    clean.convertTo(a, CV_64F);
    estimate.convertTo(b, CV_64F);
    return cv::PSNR(a, b, 1000.0);
}

}  // namespace quarn::filterChain::test
