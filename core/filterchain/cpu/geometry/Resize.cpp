#include "core/filterchain/cpu/geometry/Resize.h"

#include "core/filterchain/CPUBuffer.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace quarn::filterChain {

namespace {

struct ResizeFormatInfo {
    int cvType;
    PixelType pixelType;
};

ResizeFormatInfo resizeFormatInfo(ColorFormat format) {
    switch (format) {
        case ColorFormat::u16c1: return {CV_16UC1, PixelType::u16c1};
        case ColorFormat::u8c1: return {CV_8UC1, PixelType::u8c1};
        case ColorFormat::u8c3: return {CV_8UC3, PixelType::u8c3};
        case ColorFormat::f32c1: return {CV_32FC1, PixelType::f32c1};
    }
    throw std::invalid_argument("Invalid ColorFormat");
}

// The size the image library gives an axis of length n scaled by factor: round(n × factor),
// or nothing when that is not a positive int.
quarn::optional<int> resizeScaledLength(int length, double factor) {
    double const scaled = static_cast<double>(length) * factor;
    if (!std::isfinite(scaled) || scaled < 0.5 || scaled >= static_cast<double>(std::numeric_limits<int>::max())) {
        return {};
    }
    return cvRound(scaled);
}

}  // namespace

int toCvInterpolationFlags(InterpolationType interpolation) {
    switch (interpolation) {
        case InterpolationType::nearest: return cv::INTER_NEAREST;
        case InterpolationType::linear: return cv::INTER_LINEAR;
        case InterpolationType::cubic: return cv::INTER_CUBIC;
        case InterpolationType::lanczos: return cv::INTER_LANCZOS4;
        case InterpolationType::area: return cv::INTER_AREA;
        default: return cv::INTER_LINEAR;
    }
}

void resize(CPUBuffer const& source, CPUBuffer& destination, ColorFormat format, InterpolationType interpolation,
            TargetSize targetSize, quarn::optional<double> scale) {
    ResizeFormatInfo const info = resizeFormatInfo(format);
    if (targetSize != TargetSize::scale && targetSize != TargetSize::destination) {
        throw std::invalid_argument("Invalid TargetSize");
    }
    // The matrices are read as the format's type: buffers of a narrower type would be read or
    // written past their rows, and those of a wider one resized as pixels they do not hold.
    for (CPUBuffer const* buffer : {&source, static_cast<CPUBuffer const*>(&destination)}) {
        if (buffer->isEmpty() || buffer->pixelType != info.pixelType || buffer->getData() == nullptr) {
            throw std::invalid_argument("Buffer does not match the ColorFormat");
        }
    }
    int const flag = toCvInterpolationFlags(interpolation);
    cv::Mat const from(source.height, source.width, info.cvType, const_cast<std::uint8_t*>(source.getData()),
                       static_cast<std::size_t>(source.stride));
    cv::Mat to(destination.height, destination.width, info.cvType, destination.getData(),
               static_cast<std::size_t>(destination.stride));
    if (targetSize == TargetSize::destination) {
        cv::resize(from, to, to.size(), 0.0, 0.0, flag);
        return;
    }
    double const fx = scale ? *scale : static_cast<double>(destination.width) / source.width;
    double const fy = scale ? *scale : static_cast<double>(destination.height) / source.height;
    // Any other size would make the image library write a matrix of its own instead.
    if (!scaledSizeFits(source, destination, fx, fy)) {
        throw std::invalid_argument("Scaled size does not match the destination");
    }
    cv::resize(from, to, cv::Size(), fx, fy, flag);
}

bool scaledSizeFits(CPUBuffer const& source, CPUBuffer const& destination, double fx, double fy) {
    quarn::optional<int> const width = resizeScaledLength(source.width, fx);
    quarn::optional<int> const height = resizeScaledLength(source.height, fy);
    return width && height && *width == destination.width && *height == destination.height;
}

void resizeByFactor(CPUBuffer const& source, CPUBuffer& destination, ColorFormat format,
                    InterpolationType interpolation, double factor) {
    if (scaledSizeFits(source, destination, factor, factor)) {
        resize(source, destination, format, interpolation, TargetSize::scale, factor);
    } else {
        resize(source, destination, format, interpolation, TargetSize::destination, {});
    }
}

}  // namespace quarn::filterChain
