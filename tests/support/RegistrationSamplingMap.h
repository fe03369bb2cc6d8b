#pragma once
// The visual-to-infrared registration's warp as OpenCV sees it, shared by the registration tests
// and benchmarks: scenes are warped with it, and the filter's estimate is checked against it.

#include <opencv2/core.hpp>

#include <cmath>

namespace quarn::filterChain::test {

// A known transform (tx, ty, zoom, rotation in degrees) inside the filter's default bounds.
constexpr float kRegistrationTransform[4] = {4.0f, -3.0f, 1.04f, 0.5f};

// The warp for p as a 2 × 3 map from output to source pixels, zero-based.
inline cv::Mat registrationSamplingMap(float const* p, int width, int height) {
    double const theta = p[3] / 360.0 * 3.14159265358979 * 2.0;
    double const a = std::cos(theta) / p[2];
    double const b = std::sin(theta) / p[2];
    double const cx = width * 0.5;
    double const cy = height * 0.5;
    return (cv::Mat_<double>(2, 3) << a, -b, p[0] + cx - 1.0 + a * (1.0 - cx) - b * (1.0 - cy), b, a,
            cy - p[1] - 1.0 + b * (1.0 - cx) + a * (1.0 - cy));
}

}  // namespace quarn::filterChain::test
