#include "core/imageprocessing/Normalization.h"

#include <cmath>

#include "core/imageprocessing/Reduction.h"
#include "core/imageprocessing/detail/Plane.h"

namespace quarn::imageProcessing {
namespace {

using detail::Plane;

void checkOutput(const void* min, const void* max) {
    if (min == nullptr || max == nullptr) {
        detail::throwInvalidArgument("Minimum and maximum outputs must not be null");
    }
}

// Runs value(v) -> result over two planes of one size, row by row.
template <typename S, typename D, typename Value>
void mapPlanes(Plane<const S> const& in, Plane<D> const& out, Value value) {
    for (int y = 0; y < in.height && !in.empty(); ++y) {
        const S* s = in.row(y);
        D* d = out.row(y);
        for (int x = 0; x < in.width; ++x) {
            d[x] = value(s[x]);
        }
    }
}

inline std::uint16_t saturatedTruncation(float v) noexcept {
    if (!(v > 0.0f)) {  // also NaN
        return 0;
    }
    if (v >= 65535.0f) {
        return 65535;
    }
    return static_cast<std::uint16_t>(v);
}

}  // namespace

bool Normalization::validateNaN(const float* data, int stride, int width, int height) {
    const Plane<const float> plane = detail::plane(data, stride, width, height);
    for (int y = 0; y < plane.height && !plane.empty(); ++y) {
        const float* row = plane.row(y);
        for (int x = 0; x < width; ++x) {
            if (std::isnan(row[x])) {
                return false;
            }
        }
    }
    return true;
}

void Normalization::normalize(const std::uint16_t* src, int srcStride, float* dst, int dstStride, std::uint16_t* min,
                              std::uint16_t* max, int width, int height) {
    checkOutput(min, max);
    const Plane<const std::uint16_t> in = detail::plane(src, srcStride, width, height);
    const Plane<float> out = detail::plane(dst, dstStride, width, height);
    Reduction::minMax(src, srcStride, *min, *max, width, height);
    if (in.empty()) {
        return;
    }
    const float scale = 1.0f / static_cast<float>(static_cast<int>(*max) - static_cast<int>(*min));
    const float low = static_cast<float>(*min);
    mapPlanes(in, out, [scale, low](std::uint16_t v) { return scale * (static_cast<float>(v) - low); });
}

void Normalization::normalize(const float* src, int srcStride, float* dst, int dstStride, float* min, float* max,
                              int width, int height) {
    checkOutput(min, max);
    const Plane<const float> in = detail::plane(src, srcStride, width, height);
    const Plane<float> out = detail::plane(dst, dstStride, width, height);
    Reduction::minMax(src, srcStride, *min, *max, width, height);
    if (in.empty()) {
        return;
    }
    const float scale = 1.0f / (*max - *min);
    const float low = *min;
    mapPlanes(in, out, [scale, low](float v) { return scale * (v - low); });
}

void Normalization::denormalize(const float* src, int srcStride, std::uint16_t* dst, int dstStride, float offset,
                                float scale, int width, int height) {
    const Plane<const float> in = detail::plane(src, srcStride, width, height);
    const Plane<std::uint16_t> out = detail::plane(dst, dstStride, width, height);
    mapPlanes(in, out, [offset, scale](float v) { return saturatedTruncation(v * scale + offset); });
}

void Normalization::denormalize(const float* src, int srcStride, float* dst, int dstStride, float offset, float scale,
                                int width, int height) {
    const Plane<const float> in = detail::plane(src, srcStride, width, height);
    const Plane<float> out = detail::plane(dst, dstStride, width, height);
    mapPlanes(in, out, [offset, scale](float v) { return v * scale + offset; });
}

void Normalization::denormalize(float* data, int stride, float offset, float scale, int width, int height) {
    denormalize(data, stride, data, stride, offset, scale, width, height);
}

}  // namespace quarn::imageProcessing
