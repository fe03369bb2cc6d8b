#pragma once

// What the tests of the noise spectra share: generators (running the factory's own
// "CPUTransposeFilter" and "CPUConversionFilter"), frames as OpenCV matrices, their
// column-major stacks and buffers.

#include <opencv2/core.hpp>

#include <cstring>
#include <memory>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/analysis/GeneratePSD.h"

namespace quarn::filterChain::test {

inline std::unique_ptr<GeneratePSD> makeGenerator(int frameCount = 16) {
    auto generator = std::make_unique<GeneratePSD>();
    generator->setNumPSDFrames(frameCount);
    return generator;
}

// Frames of fixed-pattern noise σF (drawn once, around 1000) plus random noise σR per frame.
inline std::vector<cv::Mat> noisyFrames(int rows, int columns, int count, float sigmaRnd, float sigmaFpn,
                                        std::uint64_t seed) {
    cv::RNG rng(seed);
    cv::Mat pattern(rows, columns, CV_32F);
    rng.fill(pattern, cv::RNG::NORMAL, 1000.0, sigmaFpn);
    std::vector<cv::Mat> frames;
    for (int k = 0; k < count; ++k) {
        cv::Mat noise(rows, columns, CV_32F);
        rng.fill(noise, cv::RNG::NORMAL, 0.0, sigmaRnd);
        frames.push_back(pattern + noise);
    }
    return frames;
}

// The frames column-major, back to back: pixel (r, c) of frame k at r + H·c + H·W·k.
inline std::vector<float> columnMajorStack(std::vector<cv::Mat> const& frames) {
    const int rows = frames.front().rows;
    const int columns = frames.front().cols;
    std::vector<float> stack(static_cast<std::size_t>(rows) * columns * frames.size());
    for (std::size_t k = 0; k < frames.size(); ++k) {
        cv::Mat transposed;
        cv::transpose(frames[k], transposed);
        cv::Mat target(columns, rows, CV_32F, stack.data() + static_cast<std::size_t>(rows) * columns * k);
        transposed.copyTo(target);
    }
    return stack;
}

// A buffer holding the matrix (any depth of one channel), rows padded as the buffer chooses.
inline CPUBuffer bufferOf(cv::Mat const& image) {
    PixelType type = image.depth() == CV_16U ? PixelType::u16c1 : (image.depth() == CV_8U ? PixelType::u8c1 : PixelType::f32c1);
    CPUBuffer buffer(image.cols, image.rows, type);
    cv::Mat view(image.rows, image.cols, image.type(), buffer.getData(), static_cast<std::size_t>(buffer.stride));
    image.copyTo(view);
    return buffer;
}

}  // namespace quarn::filterChain::test
