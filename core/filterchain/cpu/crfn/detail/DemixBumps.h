#pragma once

// The bump patterns of demixing, shared by the candidate builders (which score them) and by the
// demixing cycle (which applies the winner): a separable Gaussian bump and a radial bump, each
// added to a pattern element by element in single precision.

#include <cmath>
#include <cstddef>
#include <vector>

namespace uas_crfn::detail {

// √(2π) in single precision, the Gaussian's normalising factor.
inline constexpr float demixSqrtTwoPi = 2.5066283f;

// exp(((position − centre) / sigma)² · −1/2) / divisor, in single precision.
inline float demixGaussian(float position, float centre, float sigma, float divisor) {
    float const t = (position - centre) / sigma;
    return std::exp((t * t) * -0.5f) / divisor;
}

// out(r, c) = P(r, c) + ((gx(c)·amplitude)·gy(r))·range, with gx and gy the Gaussians about
// cx over xs and about cy over ys, each divided by sigma·√(2π).
inline void addLocalBump(float const* P, int rows, int cols, float const* xs, float const* ys, float cx, float cy,
                         float sigma, float amplitude, float range, float* out) {
    float const divisor = sigma * demixSqrtTwoPi;
    std::vector<float> gy(static_cast<std::size_t>(rows));
    for (int r = 0; r < rows; ++r) gy[r] = demixGaussian(ys[r], cy, sigma, divisor);
    for (int c = 0; c < cols; ++c) {
        float const gx = demixGaussian(xs[c], cx, sigma, divisor);
        std::size_t const column = static_cast<std::size_t>(c) * rows;
        for (int r = 0; r < rows; ++r) out[column + r] = P[column + r] + ((gx * amplitude) * gy[r]) * range;
    }
}

// out(r, c) = P(r, c) + amplitude·G with G = exp((d / sigma)² · −1/2) / divisor and
// d = √(dy(r)² + dx(c)²), the distance to the bump's centre.
inline void addRadialBump(float const* P, int rows, int cols, float const* dx, float const* dy, float sigma,
                          float divisor, float amplitude, float* out) {
    for (int c = 0; c < cols; ++c) {
        std::size_t const column = static_cast<std::size_t>(c) * rows;
        for (int r = 0; r < rows; ++r) {
            float const distance = std::sqrt(dy[r] * dy[r] + dx[c] * dx[c]);
            out[column + r] = P[column + r] + amplitude * demixGaussian(distance, 0.0f, sigma, divisor);
        }
    }
}

}  // namespace uas_crfn::detail
