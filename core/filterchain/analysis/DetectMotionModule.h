#pragma once

// Whether two frames differ by more than their noise explains: the sum of squared pixel
// differences against a threshold computed from the frame size and the noise model (a standard
// deviation and an 8 × 8 PSD, entry (r, c) at 8·r + c). A sum equal to the threshold is not
// motion. The threshold is 0 until the first initialisation, so any difference counts as
// motion until then.
//
// A member object of a filter; one thread at a time.

#include <memory>

namespace quarn::filterChain {

class CPUBuffer;

class DetectMotionModule {
public:
    // The deviation factor (3) is created here and released by the destructor.
    DetectMotionModule();
    ~DetectMotionModule();
    DetectMotionModule(DetectMotionModule const&) = delete;
    DetectMotionModule& operator=(DetectMotionModule const&) = delete;

    // threshold = 2·f·c + √(8·f·d)·3, f = width·height/64, c the sum of M = σ²·PSD and d the
    // sum of the matrix product M·M. A null psd throws OpenCV's cv::Exception.
    void initialize(int width, int height, float sigma, float const* psd);

    // Optionally initialises, then compares the width × height float planes a and b (rows
    // strideA and strideB bytes apart): the sum of the squared differences, added row by row
    // into a double, must exceed the threshold.
    bool detectMotion(float const* a, int strideA, float const* b, int strideB, int width, int height, float sigma,
                      float const* psd, bool initialize);
    // The same for two planes stacked in one f32c1 buffer, starting at column 0 of rows rowA
    // and rowB. std::invalid_argument for another pixel type and for planes outside the buffer;
    // a null psd when asked to initialise throws cv::Exception, as initialize does.
    bool detectMotion(CPUBuffer const& frames, int rowA, int rowB, int width, int height, float sigma,
                      float const* psd, bool initialize);

    double getL2NormThreshold() const { return l2NormThreshold; }
    double getL2NormDiff() const { return l2NormDiff; }

private:
    std::unique_ptr<float> deviationFactor;
    double l2NormThreshold = 0.0;
    double l2NormDiff = 0.0;
};

}  // namespace quarn::filterChain
