/*
 * Estimates how far the picture moved between two frames and copies the earlier one onto the later
 * by that whole-pixel shift. The stabilizer belongs to the caller, and alignmentShift changes its
 * maxShift.
 */
#include "core/filterchain/cpu/detail/ReferenceAlignment.h"

#include <algorithm>
#include <cstdlib>

namespace quarn::filterChain::detail {

cv::Point alignmentShift(imageProcessing::ImageStabilization& stabilizer, cv::Mat const& current,
                         cv::Mat const& reference, bool enabled) {
    if (!enabled) return {};
    stabilizer.maxShift = kAlignmentShiftBound;
    if (!stabilizer.update(current, reference)) return {};
    auto applied = [](int shift) { return std::abs(shift) < kAlignmentShiftBound ? shift : 0; };
    return {applied(stabilizer.dx), applied(stabilizer.dy)};
}

// With shift (5, -3) on 100 x 80, the 95 x 77 block at (0, 3) lands at (5, 0).
void moveOnto(cv::Mat const& reference, cv::Mat& target, cv::Point shift) {
    int const width = target.cols - std::abs(shift.x);
    int const height = target.rows - std::abs(shift.y);
    if (width <= 0 || height <= 0) return;
    cv::Mat destination = target(cv::Rect(std::max(shift.x, 0), std::max(shift.y, 0), width, height));
    reference(cv::Rect(std::max(-shift.x, 0), std::max(-shift.y, 0), width, height)).copyTo(destination);
}

}  // namespace quarn::filterChain::detail
