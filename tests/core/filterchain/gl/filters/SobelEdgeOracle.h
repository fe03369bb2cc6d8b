#pragma once

// The edge strength of the super-resolution filters in double: the sum of the absolute
// responses of four 3 × 3 Sobel kernels (row 0 of a kernel weighs the previous memory row),
// beyond the border the edge pixel.

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace quarn::filterChain::test {

inline cv::Mat sobelEdgeOracle(cv::Mat const& plane) {
    float const kernels[4][9] = {
        {-1, -2, -1, 0, 0, 0, 1, 2, 1},
        {-2, -1, 0, -1, 0, 1, 0, 1, 2},
        {-1, 0, 1, -2, 0, 2, -1, 0, 1},
        {0, 1, 2, -1, 0, 1, -2, -1, 0},
    };
    cv::Mat source;
    plane.convertTo(source, CV_64F);
    cv::Mat edge = cv::Mat::zeros(plane.size(), CV_64F);
    for (auto const& weights : kernels) {
        cv::Mat kernel(3, 3, CV_32FC1, const_cast<float*>(weights));
        cv::Mat response;
        cv::filter2D(source, response, CV_64F, kernel, cv::Point(-1, -1), 0.0, cv::BORDER_REPLICATE);
        edge += cv::abs(response);
    }
    return edge;
}

}  // namespace quarn::filterChain::test
