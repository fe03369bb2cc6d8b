#pragma once

// Whole-pixel shift between two frames of a video stream, found from their contour
// vectors: per column and per row, the number of pixels that stand out from their 5 x 5
// neighbourhood. One update at a time per object.

#include <memory>

#include "quarn/tools/PropagateConst.h"

namespace cv {
class Mat;
class UMat;
}  // namespace cv

namespace quarn::imageProcessing {

class ImageStabilization {
public:
    ImageStabilization();
    ~ImageStabilization();
    ImageStabilization(ImageStabilization const&) = delete;
    ImageStabilization& operator=(ImageStabilization const&) = delete;

    // Compares frame a with frame b: a feature at column k and row r of b lies at column
    // k + dx and row r + dy of a. Both must be single-channel 16-bit unsigned or 32-bit
    // float, non-empty and of one size; otherwise returns false and keeps dx and dy (a
    // refused a has sized the buffers; when only b is refused, a's profiles have been
    // refreshed).
    // cv::Exception for a negative maxShift and for an a of more than two dimensions.
    bool update(cv::Mat const& a, cv::Mat const& b);
    bool update(cv::UMat const& a, cv::UMat const& b);

    // Sizes the work images and the profiles (re-made only when the size changes). A failed
    // allocation throws (cv::Exception for a work image, std::bad_alloc for a profile) and
    // keeps the old profiles and their size. cv::Exception for a negative size.
    void allocateBuffers(int width, int height);
    // The column and row contour vectors of one float image of the buffers' size; the
    // first five and the last four entries of each are 0.
    void contourVector(cv::Mat const& img, float* columnProfile, float* rowProfile);

    // -maxShift plus the index of the smallest sum of |b[j] - a[j + s]| over
    // j = maxShift .. length - maxShift - 1 for s = -maxShift .. maxShift; ties go to the
    // most negative shift, NaN sums are passed over (as cv::minMaxIdx does), and a length of
    // at most 2 * maxShift (a negative one too) or no sum below +inf give -maxShift.
    // cv::Exception for a negative maxShift.
    static int calcDiff(const float* b, const float* a, int length, int maxShift);
    // dst = 5 x 5 box mean of src with a zero border.
    static void conv2(cv::Mat const& src, cv::Mat& dst);
    // out = |a - b| per pixel, split by rows over the worker threads, and the mean of out.
    // The mean does not depend on the number of threads.
    static void calcAbsDiff(cv::Mat const& a, cv::Mat const& b, cv::Mat& out, float& mean);

    int maxShift = 32;     // largest shift searched, in pixels, each way
    int bufferWidth = 0;   // width the column profiles were made for
    int bufferHeight = 0;  // height the row profiles were made for
    int dx = 0;            // shifts of the last successful update
    int dy = 0;
    float* columnProfileA = nullptr;  // 16-byte aligned, bufferWidth entries
    float* columnProfileB = nullptr;
    float* rowProfileA = nullptr;  // 16-byte aligned, bufferHeight entries
    float* rowProfileB = nullptr;

private:
    struct Impl_;
    quarn::propagate_const<std::unique_ptr<Impl_>> impl;
};

}  // namespace quarn::imageProcessing
