#pragma once

// What the CPU filter tests share: filters made by the factory as their CPU class, CPU buffers
// filled from OpenCV matrices and read back as matrices, and seeded random images.

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cstdint>
#include <string>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/Filter.h"
#include "core/filterchain/FilterFactory.h"

namespace quarn::filterChain::test {

// The factory's CPU filter under key, as T; the test fails when it is missing or another class.
template <typename T>
std::unique_ptr<T, FilterRelease> makeCpuFilter(char const* key) {
    FilterPtr made = FilterFactory::instance().create(DeviceType::cpu, key, nullptr);
    auto* typed = dynamic_cast<T*>(made.get());
    EXPECT_NE(typed, nullptr) << key;
    if (typed == nullptr) return {};
    (void)made.release();
    return std::unique_ptr<T, FilterRelease>(typed);
}

// A CPU buffer holding a copy of the matrix, with a fresh frame id of the given index.
inline CPUBuffer bufferOf(cv::Mat const& matrix, std::uint64_t frameIndex = 1,
                          ColorSpaceType colorSpace = ColorSpaceType::undefined) {
    CPUBuffer buffer;
    EXPECT_TRUE(buffer.upload(matrix));
    buffer.colorSpace = colorSpace;
    buffer.updateTimeStamp();
    buffer.setFrameIndex(frameIndex);
    return buffer;
}

// A matrix header over the buffer's pixels.
inline cv::Mat matOf(CPUBuffer const& buffer) {
    return cv::Mat(buffer.height, buffer.width, Buffer::getOCVTypeFromBuffer(buffer.pixelType),
                   const_cast<std::uint8_t*>(buffer.getData()), static_cast<std::size_t>(buffer.stride));
}

// Whether two matrices have the same size, type and elements.
inline bool sameMat(cv::Mat const& a, cv::Mat const& b) {
    if (a.size() != b.size() || a.type() != b.type()) return false;
    return cv::norm(a, b, cv::NORM_INF) == 0.0;
}

// A matrix of seeded uniform values over the type's range (0 … 1000 for floats).
inline cv::Mat randomMat(int rows, int cols, int type, std::uint64_t seed) {
    cv::Mat m(rows, cols, type);
    cv::RNG rng(seed);
    double const high = CV_MAT_DEPTH(type) == CV_8U ? 256.0 : CV_MAT_DEPTH(type) == CV_16U ? 65536.0 : 1000.0;
    rng.fill(m, cv::RNG::UNIFORM, 0.0, high);
    return m;
}

}  // namespace quarn::filterChain::test
