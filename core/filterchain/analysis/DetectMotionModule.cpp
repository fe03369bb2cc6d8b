/*
 * Decides whether two float planes differ by more than noise, using a threshold kept between
 * calls. initialize derives that threshold from the frame size and the noise model, and
 * detectMotion can call it first or reuse the stored value. The buffer overload only checks the
 * type and bounds, then passes plane addresses to the pointer overload, which stores the sum and
 * compares it.
 */
#include "core/filterchain/analysis/DetectMotionModule.h"

#include <opencv2/core.hpp>

#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>

#include "core/filterchain/CPUBuffer.h"

namespace quarn::filterChain {

DetectMotionModule::DetectMotionModule() : deviationFactor(std::make_unique<float>(3.0f)) {}

DetectMotionModule::~DetectMotionModule() = default;

void DetectMotionModule::initialize(int width, int height, float sigma, float const* psd) {
    // The matrix header refers to the caller's 64 floats without copying them; the const_cast is
    // needed for the constructor, and the data is only read.
    const cv::Mat spectrum(8, 8, CV_32F, const_cast<float*>(psd));
    const cv::Mat m = (sigma * sigma) * spectrum;
    const double c = cv::sum(m)[0];
    // For cv::Mat, * is the matrix product, not the product of single entries.
    const cv::Mat product = m * m;
    const double d = cv::sum(product)[0];
    const float blocks = static_cast<float>(static_cast<std::int64_t>(width) * height) * 0.015625f;
    const double f = blocks;
    // For an 8 × 8 frame, sigma 1 and a PSD of all ones, f = 1, c = 64 and d = 64 · 8 = 512, so
    // the threshold is 128 + √4096 · 3 = 320.
    l2NormThreshold = 2.0 * f * c + std::sqrt(8.0 * f * d) * *deviationFactor;
}

bool DetectMotionModule::detectMotion(float const* a, int strideA, float const* b, int strideB, int width, int height,
                                      float sigma, float const* psd, bool initialize) {
    if (initialize) this->initialize(width, height, sigma, psd);
    // Cleared first, so that an empty frame reports 0 and not the sum of the previous call.
    l2NormDiff = 0.0;
    if (width >= 1 && height >= 1) {
        double sum = 0.0;
        for (int y = 0; y < height; ++y) {
            // Strides count bytes, so the row address is computed on a byte pointer, with the
            // product in ptrdiff_t so that it does not overflow int.
            auto const* rowA = reinterpret_cast<float const*>(reinterpret_cast<std::uint8_t const*>(a) +
                                                              static_cast<std::ptrdiff_t>(strideA) * y);
            auto const* rowB = reinterpret_cast<float const*>(reinterpret_cast<std::uint8_t const*>(b) +
                                                              static_cast<std::ptrdiff_t>(strideB) * y);
            for (int x = 0; x < width; ++x) {
                const double difference = std::fabs(rowA[x] - rowB[x]);
                sum += difference * difference;
            }
        }
        l2NormDiff = sum;
    }
    return l2NormDiff > l2NormThreshold;
}

bool DetectMotionModule::detectMotion(CPUBuffer const& frames, int rowA, int rowB, int width, int height, float sigma,
                                      float const* psd, bool initialize) {
    if (frames.pixelType != PixelType::f32c1) {
        throw std::invalid_argument("The motion test needs a buffer of pixel type PixelType::f32c1");
    }
    // An empty size skips the bounds test and passes null planes, which the other overload does
    // not read; a requested initialisation still takes place.
    if (width < 1 || height < 1) {
        return detectMotion(nullptr, frames.stride, nullptr, frames.stride, width, height, sigma, psd, initialize);
    }
    auto inside = [&](int row) {
        // The sum is 64-bit so that a large row cannot wrap. In a buffer 480 rows high, a plane of
        // height 240 fits at row 240 but not at row 241.
        return row >= 0 && static_cast<std::int64_t>(row) + height <= frames.height && width <= frames.width;
    };
    if (!inside(rowA) || !inside(rowB)) {
        throw std::invalid_argument("The planes to compare do not lie inside the buffer");
    }
    auto const* first = reinterpret_cast<float const*>(frames.getData(0, rowA));
    auto const* second = reinterpret_cast<float const*>(frames.getData(0, rowB));
    return detectMotion(first, frames.stride, second, frames.stride, width, height, sigma, psd, initialize);
}

}  // namespace quarn::filterChain
