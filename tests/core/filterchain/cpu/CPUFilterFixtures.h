#pragma once

// What the CPU filter tests share: filters made by the factory as their CPU class, CPU buffers
// filled from OpenCV matrices and read back as matrices, and seeded random images.

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/ColorLut.h"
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

// A CPU buffer of the pixel type holding a copy of the matrix (of that type's OpenCV type) row
// by row, for the pixel types that upload refuses (s16c1, s32c1, f16c1), with a fresh frame id
// of the given index.
inline CPUBuffer rawBufferOf(cv::Mat const& matrix, PixelType pixelType, std::uint64_t frameIndex = 1) {
    CPUBuffer buffer(matrix.cols, matrix.rows, pixelType);
    EXPECT_EQ(Buffer::getOCVTypeFromBuffer(pixelType), matrix.type());
    EXPECT_FALSE(buffer.isEmpty());
    if (buffer.isEmpty()) return buffer;
    for (int y = 0; y < matrix.rows; ++y) {
        std::memcpy(buffer.getData(0, y), matrix.ptr(y), matrix.cols * matrix.elemSize());
    }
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

// PSNR over the interior, 8 pixels from every edge, for a peak of the truth's range.
inline double interiorPsnr(cv::Mat const& actual, cv::Mat const& truth) {
    cv::Rect const inner(8, 8, truth.cols - 16, truth.rows - 16);
    double minimum = 0.0;
    double maximum = 0.0;
    cv::minMaxLoc(truth(inner), &minimum, &maximum);
    cv::Mat diff;
    cv::subtract(actual(inner), truth(inner), diff, cv::noArray(), CV_64F);
    double const mse = cv::mean(diff.mul(diff))[0];
    return 10.0 * std::log10((maximum - minimum) * (maximum - minimum) / mse);
}

// A matrix of seeded uniform values over the type's range (0 … 1000 for floats).
inline cv::Mat randomMat(int rows, int cols, int type, std::uint64_t seed) {
    cv::Mat m(rows, cols, type);
    cv::RNG rng(seed);
    double const high = CV_MAT_DEPTH(type) == CV_8U ? 256.0 : CV_MAT_DEPTH(type) == CV_16U ? 65536.0 : 1000.0;
    rng.fill(m, cv::RNG::UNIFORM, 0.0, high);
    return m;
}

// The crc32 of a block of bytes.
inline std::uint32_t crcOfBytes(void const* data, std::size_t size) {
    return static_cast<std::uint32_t>(crc32(0, static_cast<unsigned char const*>(data), static_cast<unsigned>(size)));
}

// A colour table of (65535 >> shift) + 1 entries (or the count given), entry i holding
// (i, i >> 8, 200 - i) in its low bytes, in ycbcrJfif.
class ShiftedColorLut : public ColorLut {
public:
    explicit ShiftedColorLut(int shift, int entries = -1)
        : shift_(shift), entries_(static_cast<std::size_t>(entries >= 0 ? entries : (65535 >> shift) + 1)) {
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            entries_[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8),
                           static_cast<std::uint8_t>(200 - i)};
        }
        updateTimeStamp();
    }
    quarn::span<Color> getLut() override { return {entries_.data(), entries_.size()}; }
    quarn::span<Color const> getConstLut() const override { return {entries_.data(), entries_.size()}; }
    int getLutShift() const override { return shift_; }
    void setLutShift(int shift) override { shift_ = shift; }
    ColorSpaceType getColorSpace() const override { return ColorSpaceType::ycbcrJfif; }
    bool allocateLut(std::uint64_t entries) override {
        entries_.resize(entries);
        return true;
    }

private:
    int shift_;
    std::vector<Color> entries_;
};

// The plain gather: every IR value's table entry, as a CV_8UC3 matrix.
inline cv::Mat gatherOf(cv::Mat const& ir, ColorLut const& lut) {
    cv::Mat out(ir.size(), CV_8UC3);
    auto const table = lut.getConstLut();
    for (int y = 0; y < ir.rows; ++y) {
        for (int x = 0; x < ir.cols; ++x) {
            auto const& entry = table[ir.at<std::uint16_t>(y, x) >> lut.getLutShift()];
            out.at<cv::Vec3b>(y, x) = cv::Vec3b(entry[0], entry[1], entry[2]);
        }
    }
    return out;
}

}  // namespace quarn::filterChain::test
