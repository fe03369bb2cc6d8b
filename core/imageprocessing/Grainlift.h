#pragma once

// Grainlift: one image of twice the width and height from a burst of raw 16-bit frames
// of one scene (multi-frame super-resolution).
//
// Grainlift::create is the entry. It aligns consecutive frames to the whole pixel
// (stabil2frames), picks the frame nearest the mean position as the reference,
// registers every frame onto it to an eighth of a pixel (SR_reg), fuses the frames that
// registered well on the doubled grid (SR_rec2) and restores detail with a bicubic
// border band (SR_post). A burst that does not qualify gets the bicubic enlargement of
// its first frame.
//
// Everything runs on the caller's thread and keeps no state between calls, so runs on
// different threads do not affect one another. OpenCV types are only declared here;
// callers of the numerical functions include OpenCV themselves.

#include "quarn/tools/Optional.h"

#include <cstdint>
#include <vector>

namespace cv {
class Mat;
template <typename Tp>
class Mat_;
class Range;
}  // namespace cv

namespace quarn::imageProcessing {

// One frame of 16-bit pixels (native byte order): a burst frame in, or the result out.
// Movable, not copyable. When ownsData is set the value owns data, which was allocated
// with new std::uint8_t[], and releases it; a moved-from value owns nothing and has no data.
struct Pixels final {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t stride = 0;  // bytes from the start of one row to the next
    std::uint8_t* data = nullptr;
    bool ownsData = false;

    Pixels() noexcept = default;
    Pixels(std::int32_t width, std::int32_t height, std::int32_t stride, std::uint8_t* data, bool ownsData) noexcept;
    ~Pixels();
    Pixels(Pixels&& other) noexcept;
    Pixels& operator=(Pixels&& other) noexcept;
    Pixels(Pixels const&) = delete;
    Pixels& operator=(Pixels const&) = delete;
};

// Output shape of conv2, as in the usual 2-D convolution.
enum class ConvolutionType { full = 0, same = 1, valid = 2 };

// The four settings of the detail boost in SR_post. SR_rec2 chooses them from the frame
// width and hands them on; a width outside its table gets these initial values. They
// travel with the run rather than living in the process, so one burst's result never
// depends on the width of a burst fused before it.
struct PostProcessingSettings {
    float detail_weight = 0.4f;  // gain of the detail added back
    int CVDiameter = 5;          // bilateral filter diameter
    int CVSigmaColor = 4096;     // bilateral range sigma, raw counts
    float CVSigmaSpace = 0.75f;  // bilateral spatial sigma
};

class Grainlift final {
public:
    Grainlift() = default;

    // The doubled image of a burst of 2..17 frames of width x height pixels with rows
    // stride bytes apart. The result has packed rows (stride = 2 * width) and owns its
    // data. *offsetX, *offsetY and *angle (radians) receive the motion of the first fused
    // frame onto the reference, turned back by rotation; they are written only when two
    // or more frames were fused (null pointers are skipped). rotation (0, 90, 180 or 270
    // degrees clockwise) turns every frame before the work and the result back after it.
    // No value for a burst that is not as described: wrong count, a frame of another
    // geometry, null data, width or height below 1, stride below 2 * width or odd, or
    // another rotation.
    quarn::optional<Pixels> create(std::vector<Pixels>& frames, int width, int height, int stride, int* offsetX,
                                   int* offsetY, float* angle, unsigned short rotation) const;

    // Rigid sub-pixel motion of image onto reference (float crops of one size) from a
    // grid of blockSize blocks: [blockMask (8U, 1 = accepted), transform (3x3 float,
    // image -> reference in full-frame coordinates; identity when no block is accepted),
    // peakMap (float, refined peak of each accepted block)]. A block takes part when the
    // larger standard deviation of its two cuts reaches contrastThreshold, and is accepted
    // when minPeak < peak < maxPeak. Errors are OpenCV's (a block that does not fit the
    // reference, a template cut outside its block, an empty template), raised by the first
    // block that needs the failing step; a call whose blocks never reach it completes.
    // std::invalid_argument for blockSize 0 (no grid can be formed), for blockStep 0 with a
    // non-empty grid (the walk would never end) and, at the first block to reach the peak
    // search, for a correlation surface of side below 4 (no place for the peak to lie).
    static std::vector<cv::Mat> SR_reg(cv::Mat image, cv::Mat reference, int blockSize,
                                       int contrastThreshold, int blockStep, float minPeak, float maxPeak,
                                       int templateMargin, int frameHeight, int frameWidth);

    // Fuses the selected frames (indices into frames, whose motion onto the reference
    // frame order(0, refRow) is in row refRow of shiftX, shiftY and angles) on a grid of
    // 2 * rows x 2 * cols; the last row and column stay 0. settings receives the
    // post-processing settings for the frame width. Every refusal is cv::Exception (a failed
    // allocation: cv::Error::StsNoMem for a matrix, std::bad_alloc otherwise):
    // cv::Error::StsBadArg for no frames (also a
    // null frames pointer), motion lists that are not float matrices of one
    // size, a selected index or reference outside them, a selected or reference frame of
    // another size than frames[0] (also when frames[0] is empty) or with more than one
    // channel; an empty frames[0] with the
    // reference and every selected frame empty too is OpenCV's error (its coordinate grid
    // cannot be formed).
    static cv::Mat SR_rec2(cv::Mat* frames, cv::Mat shiftX, cv::Mat shiftY, cv::Mat angles,
                           std::vector<int> selected, int refRow, cv::Mat_<int> order,
                           PostProcessingSettings& settings);

    // Adds back detail to the fused image hr and replaces a border band, as wide as the
    // largest corner motion of any frame, with the bicubic enlargement of reference.
    // hr must be a float matrix, reference a one-channel matrix and the motion lists float
    // matrices of one size with at least one row (else cv::Exception, cv::Error::StsBadArg);
    // reference is enlarged to hr's size, whatever its own. An empty reference or an empty float hr is OpenCV's error (cv::Exception); an empty
    // hr of no float type (a default cv::Mat) is refused as above, StsBadArg.
    // nominalHeight and width place the corners whose motion sizes the band; the
    // enlargement and the band follow hr's size.
    static cv::Mat SR_post(cv::Mat hr, cv::Mat reference, cv::Mat shiftX, cv::Mat shiftY, cv::Mat angles,
                           int nominalHeight, int width, const PostProcessingSettings& settings);

    // Whole-pixel motion (dy rows down, dx columns right, each within -20..20) from prev to
    // next; the last reference is never written. std::invalid_argument when the frames have
    // several channels (empty or not), differ in size or are not height x width (so also for
    // empty frames of another size than height x width); cv::Exception for single-channel
    // empty frames that are height x width (0 x 0, 0 x width or height x 0).
    static void stabil2frames(cv::Mat next, cv::Mat prev, int height, int width, int& dy, int& dx, int& unused);

    // Edge profiles of a float frame: per column and per row, the number of pixels whose
    // distance from their 5 x 5 local mean exceeds 0.6 of the average distance.
    // colProfile must hold frame.cols values and rowProfile frame.rows values. cv::Exception
    // for a frame that is not float.
    static void countur_vec(cv::Mat frame, float* colProfile, float* rowProfile);

    // The shift (-20..20) of nextProfile against prevProfile, both of length entries, with
    // the least sum of absolute differences, found as cv::minMaxIdx finds it: ties go to the
    // most negative shift, NaN costs are passed over; profiles shorter than 60 give -20.
    static int calcDiff(float* prevProfile, float* nextProfile, int length);
};

// Full normalised cross-correlation of templ (m x n) over search, computed in the
// spatial domain in double: (search.rows + m - 1) x (search.cols + n - 1) floats, where
// element (u, v) scores templ placed with its bottom-right corner on search(u, v).
// Flat windows, a flat template and an empty search give 0. Errors are OpenCV's: an empty
// templ, and an m x n other than the size of templ (the correlation and the window sums then
// differ in size). std::invalid_argument when either matrix has several channels.
cv::Mat normxcorr2_own2(cv::Mat templ, cv::Mat search, int m, int n);

// Sums of a over every m x n window, full shape: (rows + m - 1) x (cols + n - 1) doubles,
// element (u, v) summing a(u - m + 1 .. u, v - n + 1 .. v) with zeros outside. A window of
// no rows or columns sums to 0; a negative size is OpenCV's error.
cv::Mat localSumA(cv::Mat a, int m, int n);

// Float convolution of img with kernel * 0.04 and zero padding. 'valid' of a kernel larger
// than img by more than one row or column is OpenCV's error (a reversed range).
void conv2(const cv::Mat& img, const cv::Mat& kernel, ConvolutionType type, cv::Mat& dst);

// Coordinate grids: X repeats the list x in every row, Y the list y in every column.
void meshgrid(const cv::Mat& x, const cv::Mat& y, cv::Mat_<int>& X, cv::Mat_<int>& Y);

// meshgrid over the inclusive ranges xr.start..xr.end and yr.start..yr.end; an empty range
// is OpenCV's error (cv::Exception, from reshaping or repeating the empty list).
void meshgridRun(const cv::Range& xr, const cv::Range& yr, cv::Mat_<int>& X, cv::Mat_<int>& Y);

// The parabola through three knots, for every row of values (r x 3), at every offset
// from the first knot: offsets.size x r floats. std::invalid_argument for other than
// three knots or values that are not three columns wide.
cv::Mat spline(cv::Mat knots, cv::Mat values, cv::Mat offsets);

// src turned by whole quarter turns: clockwise for positive degrees, the remainder of a
// quarter turn dropped. src's pixels are never changed; with no turn dst shares them.
void rotate(cv::Mat& src, int degrees, cv::Mat& dst);

// ceil(value) from half-way up, floor(value) below: 2.5 gives 3, -2.5 gives -2. The
// rounding of create's reported offsets, declared here so that it can be checked alone.
int roundHalfUp(float value);

}  // namespace quarn::imageProcessing
