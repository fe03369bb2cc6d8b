#pragma once

// An OpenCV matrix header laid over a CPU buffer's pixels (no copy): the buffer's size, the
// OpenCV type of its pixel type and its own row stride, so that OpenCV reads from and writes
// straight into the buffer. The header is only valid while the buffer keeps its memory.

#include <opencv2/core/mat.hpp>

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "core/filterchain/CPUBuffer.h"

namespace quarn::filterChain::detail {

// For reading; OpenCV takes no const memory, so the header must not be written through.
inline cv::Mat matrixOver(CPUBuffer const& buffer) {
    return cv::Mat(buffer.height, buffer.width, Buffer::getOCVTypeFromBuffer(buffer.pixelType),
                   const_cast<std::uint8_t*>(buffer.getData()), static_cast<std::size_t>(buffer.stride));
}

// For writing (a buffer attached read-only warns, as every write access does).
inline cv::Mat writableMatrixOver(CPUBuffer& buffer) {
    return cv::Mat(buffer.height, buffer.width, Buffer::getOCVTypeFromBuffer(buffer.pixelType), buffer.getData(),
                   static_cast<std::size_t>(buffer.stride));
}

// Row y of a buffer's pixels as elements of T (the buffer's own stride).
template <typename T>
T const* bufferRow(CPUBuffer const& buffer, int y) {
    return reinterpret_cast<T const*>(buffer.getData() + static_cast<std::ptrdiff_t>(y) * buffer.stride);
}
template <typename T>
T* bufferRow(CPUBuffer& buffer, int y) {
    return reinterpret_cast<T*>(buffer.getData() + static_cast<std::ptrdiff_t>(y) * buffer.stride);
}

// The rows of a buffer as elements of T (const T for reading), with the data pointer taken
// once: getData() checks for a pending copy on every call, too slow inside a per-pixel loop.
// Valid while the buffer keeps its memory.
template <typename T>
class BufferRows {
    using Byte = std::conditional_t<std::is_const_v<T>, std::uint8_t const, std::uint8_t>;
    using Source = std::conditional_t<std::is_const_v<T>, CPUBuffer const, CPUBuffer>;

public:
    explicit BufferRows(Source& buffer) : data_(buffer.getData()), stride_(buffer.stride) {}
    T* operator[](int y) const { return reinterpret_cast<T*>(data_ + static_cast<std::ptrdiff_t>(y) * stride_); }

private:
    Byte* data_;
    std::ptrdiff_t stride_;
};

// Copies the pixels of source into destination, which has source's size and pixel type;
// each keeps its own stride, colour space and frame id.
inline void copyPixels(CPUBuffer const& source, CPUBuffer& destination) {
    cv::Mat to = writableMatrixOver(destination);
    matrixOver(source).copyTo(to);
}

}  // namespace quarn::filterChain::detail
