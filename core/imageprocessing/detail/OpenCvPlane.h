#pragma once

// OpenCV matrix headers over checked planes: no copy, the caller's memory and stride.
// Include only from source files (OpenCV headers stay out of public headers).

#include <opencv2/core/mat.hpp>

#include "core/imageprocessing/detail/Plane.h"

namespace quarn::imageProcessing::detail {

// A matrix of plane.height rows and plane.width columns of `type` over the plane's memory.
template <typename T>
cv::Mat matOf(Plane<T> const& plane, int type) {
    return cv::Mat(plane.height, plane.width, type,
                   const_cast<void*>(static_cast<void const*>(plane.data)),  // read-only use for const planes
                   static_cast<std::size_t>(plane.stride));
}

}  // namespace quarn::imageProcessing::detail
