#pragma once

// The simplest row kernels: black and white on YCbCr pixels, and the byte order of 16-bit
// samples. Each runs through parallelFor (ParallelFor.h).

#include <opencv2/core/utility.hpp>

#include <cstdint>

#include "core/filterchain/CPUBufferSpan.h"
#include "core/filterchain/CPUBufferView.h"

namespace quarn::filterChain {

namespace detail {
// One row of count pixels from src to dst (src may equal dst).
using ByteRowFunction = void (*)(const std::uint8_t* src, std::uint8_t* dst, int count);
}  // namespace detail

// Destination (Y, Cb, Cr) = (source Y, 128, 128) for every pixel.
// Rows and columns: the source's. Caller keeps: source and destination u8c3, the
// destination at least the source's size.
class ParallelBlackAndWhite : public cv::ParallelLoopBody {
public:
    ParallelBlackAndWhite(const CPUBufferView& source, const CPUBufferSpan& destination, int chunkSize);
    ~ParallelBlackAndWhite() override;
    void operator()(const cv::Range& range) const override;

private:
    CPUBufferView source_;
    CPUBufferSpan destination_;
    int chunkSize_;
    detail::ByteRowFunction row_;  // the instruction set chosen on the constructing thread
};

// Cb and Cr of every pixel become 128; Y stays. Rows and columns: the span's (u8c3).
class ParallelBlackAndWhiteInline : public cv::ParallelLoopBody {
public:
    ParallelBlackAndWhiteInline(const CPUBufferSpan& buffer, int chunkSize);
    ~ParallelBlackAndWhiteInline() override;
    void operator()(const cv::Range& range) const override;

private:
    CPUBufferSpan buffer_;
    int chunkSize_;
    detail::ByteRowFunction row_;  // the instruction set chosen on the constructing thread
};

// Destination sample = source sample with its two bytes exchanged.
// Rows and columns: the source's. Caller keeps: source and destination u16c1, the
// destination at least the source's size.
class ParallelEndianSwap : public cv::ParallelLoopBody {
public:
    ParallelEndianSwap(const CPUBufferView& source, const CPUBufferSpan& destination, int chunkSize);
    ~ParallelEndianSwap() override;
    void operator()(const cv::Range& range) const override;

private:
    CPUBufferView source_;
    CPUBufferSpan destination_;
    int chunkSize_;
    detail::ByteRowFunction row_;  // the instruction set chosen on the constructing thread
};

// Exchanges the two bytes of every 16-bit sample of the span (u16c1) in place.
class ParallelEndianSwapInline : public cv::ParallelLoopBody {
public:
    ParallelEndianSwapInline(const CPUBufferSpan& buffer, int chunkSize);
    ~ParallelEndianSwapInline() override;
    void operator()(const cv::Range& range) const override;

private:
    CPUBufferSpan buffer_;
    int chunkSize_;
    detail::ByteRowFunction row_;  // the instruction set chosen on the constructing thread
};

}  // namespace quarn::filterChain
