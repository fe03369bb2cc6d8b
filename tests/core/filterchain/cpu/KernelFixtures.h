#pragma once

// What the kernel tests share: padded pixel planes with canary bytes, the seeded generator
// of kernel_digests.py, crc32 digests, runs of a kernel at a chosen chunk size and thread
// count, and the instruction-set tiers of this processor.

#include <gtest/gtest.h>
#include <opencv2/core/utility.hpp>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/CPUBufferSpan.h"
#include "core/filterchain/CPUBufferView.h"
#include "core/filterchain/ColorLut.h"
#include "core/filterchain/Enumerations.h"
#include "core/filterchain/cpu/kernels/KernelScratch.h"
#include "core/filterchain/cpu/kernels/ParallelFor.h"
#include "tests/core/imageprocessing/InstructionSets.h"
#include "tests/core/imageprocessing/PaddedPlane.h"

namespace quarn::filterChain::test {

using Bytes = std::vector<std::uint8_t>;
using imageProcessing::detail::InstructionSet;
using imageProcessing::detail::InstructionSetCeiling;
using imageProcessing::testing::availableInstructionSets;
using imageProcessing::testing::nameOf;

// The generator of kernel_digests.py: x = x · 1664525 + 1013904223 mod 2^32.
class Lcg {
public:
    explicit Lcg(std::uint32_t seed) : x_(seed) {}
    std::uint32_t next() { return x_ = x_ * 1664525u + 1013904223u; }
    std::uint8_t byte() { return static_cast<std::uint8_t>(next() >> 24); }
    std::uint16_t u16() { return static_cast<std::uint16_t>(next() >> 16); }
    // A float in [0, 1) with 24 random bits.
    float unit() { return static_cast<float>(next() >> 8) / 16777216.0f; }
    float real(float lo, float hi) { return lo + (hi - lo) * unit(); }

private:
    std::uint32_t x_;
};

inline std::uint32_t crcOf(void const* data, std::size_t size, std::uint32_t crc = 0) {
    return static_cast<std::uint32_t>(
        crc32(crc, static_cast<const Bytef*>(data), static_cast<uInt>(size)));
}
inline std::uint32_t crcOf(Bytes const& bytes, std::uint32_t crc = 0) { return crcOf(bytes.data(), bytes.size(), crc); }

// A plane of one pixel type with a stride above its row (padElements extra samples after
// each row) and canary bytes in the padding and around the plane.
class Plane {
public:
    Plane(int width, int height, PixelType type, int padElements = 3, unsigned char canary = 0xA5)
        : width_(width),
          height_(height),
          type_(type),
          padded_(width, height, channelsOf(type), elementBytesOf(type), padElements, canary) {}

    static int channelsOf(PixelType type) {
        switch (type) {
            case PixelType::u8c3: return 3;
            case PixelType::u8c4: return 4;
            default: return 1;
        }
    }
    static int elementBytesOf(PixelType type) {
        switch (type) {
            case PixelType::u16c1: return 2;
            case PixelType::f32c1: return 4;
            default: return 1;
        }
    }

    int width() const { return width_; }
    int height() const { return height_; }
    int stride() const { return padded_.stride(); }
    CPUBufferView view() const {
        return CPUBufferView(static_cast<const std::uint8_t*>(padded_.data()), padded_.stride(), width_, height_,
                             type_);
    }
    CPUBufferSpan span() {
        return CPUBufferSpan(static_cast<std::uint8_t*>(padded_.data()), padded_.stride(), width_, height_, type_);
    }
    template <typename T = std::uint8_t>
    T* row(int y) {
        return reinterpret_cast<T*>(padded_.row(y));
    }
    template <typename T = std::uint8_t>
    const T* row(int y) const {
        return reinterpret_cast<const T*>(padded_.row(y));
    }
    template <typename T = std::uint8_t>
    T& at(int x, int y, int channel = 0) {
        return row<T>(y)[x * channelsOf(type_) + channel];
    }
    template <typename T = std::uint8_t>
    T at(int x, int y, int channel = 0) const {
        return row<T>(y)[x * channelsOf(type_) + channel];
    }

    // The pixel bytes row after row, without padding.
    Bytes bytes() const { return padded_.pixels(); }
    // Fills the pixels from packed bytes (row after row); returns the number used.
    std::size_t fill(const std::uint8_t* packed) {
        const std::size_t rowBytes = padded_.rowBytes();
        for (int y = 0; y < height_; ++y) {
            std::memcpy(padded_.row(y), packed + rowBytes * static_cast<std::size_t>(y), rowBytes);
        }
        return rowBytes * static_cast<std::size_t>(height_ > 0 ? height_ : 0);
    }
    void fill(Bytes const& packed) { fill(packed.data()); }
    bool paddingIntact() const { return padded_.paddingIntact(); }
    bool untouched() const { return padded_.untouched(); }

private:
    int width_;
    int height_;
    PixelType type_;
    imageProcessing::testing::PaddedPlane padded_;
};

// Packed sample bytes of a vector of values.
template <typename T>
Bytes bytesOf(std::vector<T> const& values) {
    Bytes b(values.size() * sizeof(T));
    std::memcpy(b.data(), values.data(), b.size());
    return b;
}

// Kernel scratch (KernelScratch.h) of `bytes` per chunk for `chunks` chunks: with it the
// kernels that keep working rows take their vector paths on every chunk of a run. None for 0
// bytes (a kernel with no vector columns needs none).
inline CPUBuffer kernelScratch(std::size_t bytes, int chunks) {
    CPUBuffer scratch;
    if (bytes > 0) {
        EXPECT_TRUE(prepareKernelScratch(scratch, bytes, std::max(chunks, 1)));
    }
    return scratch;
}

// Builds the kernel with the given arguments followed by chunkSize and runs every chunk of
// `rows` rows through cv::parallel_for_.
template <typename Kernel, typename... Args>
void runChunked(int rows, int chunkSize, Args&&... args) {
    const Kernel kernel(std::forward<Args>(args)..., chunkSize);
    const int chunks = chunkSize > 0 ? (rows + chunkSize - 1) / chunkSize : 0;
    cv::parallel_for_(cv::Range(0, chunks), kernel);
}

// Sets OpenCV's thread count while it lives.
class ScopedThreads {
public:
    explicit ScopedThreads(int threads) : previous_(cv::getNumThreads()) { cv::setNumThreads(threads); }
    ~ScopedThreads() { cv::setNumThreads(previous_); }
    ScopedThreads(ScopedThreads const&) = delete;
    ScopedThreads& operator=(ScopedThreads const&) = delete;

private:
    int previous_;
};

// run(chunkSize) builds fresh inputs, runs a kernel at that chunk size and returns its
// output bytes. The bytes must not depend on the chunk size (1, 7, all rows) or on the
// number of threads (one, all).
inline void expectIndependentOfChunking(int rows, std::function<Bytes(int chunkSize)> const& run) {
    Bytes reference;
    {
        ScopedThreads one(1);
        reference = run(rows > 0 ? rows : 1);
    }
    for (int threads : {1, cv::getNumberOfCPUs()}) {
        ScopedThreads scoped(threads);
        for (int chunkSize : {1, 7, rows > 0 ? rows : 1}) {
            SCOPED_TRACE("threads " + std::to_string(threads) + ", chunk size " + std::to_string(chunkSize));
            EXPECT_EQ(run(chunkSize), reference);
        }
    }
}

// The widths the vector tails need: below, at and above one and two vectors.
inline constexpr int kTailWidths[] = {1, 15, 16, 17, 33};

// The sample of the per-pixel digests: a multiple of every tail width.
inline constexpr int kSamplePixels = 44880;

// Every pair of an instruction-set tier of this processor and one of the widths.
inline std::vector<std::pair<InstructionSet, int>> tiersAndWidths(std::initializer_list<int> widths) {
    std::vector<std::pair<InstructionSet, int>> pairs;
    for (InstructionSet set : availableInstructionSets()) {
        for (int width : widths) {
            pairs.emplace_back(set, width);
        }
    }
    return pairs;
}

// run(width, rows) lays the digest's sample out in rows of `width` pixels, runs the kernel
// and returns the crc32 of its outputs. Every tail width, with every instruction-set tier
// of this processor, must give the digest.
inline void expectDigestAtEveryWidth(std::uint32_t digest, int pixels,
                                     std::function<std::uint32_t(int width, int rows)> const& run) {
    for (InstructionSet set : availableInstructionSets()) {
        InstructionSetCeiling ceiling(set);
        for (int width : kTailWidths) {
            SCOPED_TRACE(nameOf(set) + ", width " + std::to_string(width));
            EXPECT_EQ(run(width, pixels / width), digest);
        }
    }
}

// A colour table whose entry i holds (i mod 256, i / 256, 7).
class TestLut final : public ColorLut {
public:
    TestLut(std::size_t entries, int shift) : shift_(shift) { allocateLut(entries); }
    quarn::span<Color> getLut() override { return entries_; }
    quarn::span<Color const> getConstLut() const override { return entries_; }
    int getLutShift() const override { return shift_; }
    void setLutShift(int shift) override { shift_ = shift; }
    ColorSpaceType getColorSpace() const override { return ColorSpaceType::ycbcrJfif; }
    bool allocateLut(std::uint64_t entries) override {
        entries_.resize(entries);
        for (std::size_t i = 0; i < entries; ++i) {
            entries_[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), 7};
        }
        return true;
    }

private:
    std::vector<Color> entries_;
    int shift_;
};

}  // namespace quarn::filterChain::test
