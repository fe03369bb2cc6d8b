#pragma once

// Checked views of the strided planes that the image-processing routines receive as
// (pointer, stride in bytes, width, height). Every routine turns its arguments into
// views first, so a bad plane is refused before anything is written.

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace quarn::imageProcessing::detail {

// A plane of `height` rows of `width` pixels, each pixel `channels` elements of T; row y
// starts `y * stride` bytes after `data`. Only made by plane(), which checks it.
template <typename T>
struct Plane {
    T* data;
    std::ptrdiff_t stride;  // bytes between row starts; never below the row size
    int width;              // pixels per row
    int height;             // rows
    int channels;           // elements per pixel

    bool empty() const noexcept { return width == 0 || height == 0; }
    std::ptrdiff_t rowBytes() const noexcept {
        return static_cast<std::ptrdiff_t>(width) * channels * static_cast<std::ptrdiff_t>(sizeof(T));
    }
    T* row(int y) const noexcept {
        using Byte = std::conditional_t<std::is_const_v<T>, const unsigned char, unsigned char>;
        return reinterpret_cast<T*>(reinterpret_cast<Byte*>(data) + static_cast<std::ptrdiff_t>(y) * stride);
    }
};

// Throws cv::Exception (cv::Error::StsBadArg) when width or height is negative.
void checkSize(int width, int height);

// The stride in bytes of a plane whose rows hold `rowElements` elements of `elementBytes`
// each; a stride of 0 means packed rows. Throws cv::Exception for a null pointer
// with a non-empty size, a stride below the row size, or a stride that is not a multiple
// of the element size. The width must already be checked; a negative height counts as
// rows for the pointer check (OpenCV refuses a null matrix of negative height).
std::ptrdiff_t checkedStride(void const* data, int stride, std::int64_t rowElements, int height,
                             std::size_t elementBytes);

// The checked view of one plane (see checkedStride).
template <typename T>
Plane<T> plane(T* data, int stride, int width, int height, int channels = 1) {
    checkSize(width, height);
    const std::ptrdiff_t bytes =
        checkedStride(data, stride, static_cast<std::int64_t>(width) * channels, height, sizeof(T));
    return Plane<T>{data, bytes, width, height, channels};
}

// The checked view of a plane as OpenCV takes one: a negative height leaves a plane
// without rows (nothing to write, but the pointer and the stride are still checked); a
// negative width is refused.
template <typename T>
Plane<T> matrixPlane(T* data, int stride, int width, int height, int channels = 1) {
    checkSize(width, 0);
    const std::ptrdiff_t bytes =
        checkedStride(data, stride, static_cast<std::int64_t>(width) * channels, height, sizeof(T));
    return Plane<T>{data, bytes, width, height < 0 ? 0 : height, channels};
}

// True when the bytes spanned by the two planes (first byte of the first row to the last
// byte of the last row) overlap; empty planes overlap nothing.
template <typename A, typename B>
bool overlaps(Plane<A> const& a, Plane<B> const& b) noexcept {
    if (a.empty() || b.empty()) {
        return false;
    }
    const auto begin = [](auto const& p) { return reinterpret_cast<std::uintptr_t>(p.row(0)); };
    const auto end = [](auto const& p) {
        return reinterpret_cast<std::uintptr_t>(p.row(p.height - 1)) + static_cast<std::uintptr_t>(p.rowBytes());
    };
    return begin(a) < end(b) && begin(b) < end(a);
}

// Throws cv::Exception with the code cv::Error::StsBadArg and `message`.
[[noreturn]] void throwBadArgument(char const* message);

}  // namespace quarn::imageProcessing::detail
