#pragma once

// Whole-pixel alignment of an earlier frame onto the current one, shared by the filters that
// compare a frame with an earlier one.

#include <opencv2/core/mat.hpp>

#include "core/imageprocessing/ImageStabilization.h"

namespace quarn::filterChain::detail {

// Shifts of this magnitude or more are not applied.
inline constexpr int kAlignmentShiftBound = 32;

// The shift (dx, dy) such that current shows at (x, y) what reference shows at (x - dx,
// y - dy), searched within ±32 pixels; a component of magnitude 32 or more counts as 0, and
// both are 0 when alignment is off or no shift can be estimated.
cv::Point alignmentShift(imageProcessing::ImageStabilization& stabilizer, cv::Mat const& current,
                         cv::Mat const& reference, bool enabled);

// target(x, y) = reference(x - dx, y - dy) wherever that lies inside both (same size and
// type); the other pixels of target keep their values.
void moveOnto(cv::Mat const& reference, cv::Mat& target, cv::Point shift);

}  // namespace quarn::filterChain::detail
