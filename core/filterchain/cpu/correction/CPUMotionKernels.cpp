// The deconvolution side of the motion deblurring filter: the blur model, the bank of
// regularised inverse kernels, its matrix file, and the per-pixel deconvolution.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <ios>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "core/filterchain/analysis/EmxArray.h"
#include "core/filterchain/cpu/correction/CPUMotionDeblurringFilter.h"
#include "core/filterchain/cpu/detail/EmxOwner.h"
#include "core/utilities/Logger.h"
#include "core/utilities/Mio.h"

namespace quarn::filterChain {

namespace {

// Two jobs share this code: building a kernel bank and applying it to a frame. The build lays one
// Gaussian on a grid, then for each pair of row and column motions smears it along an exponential
// streak, inverts the result in the frequency domain and cuts the middle out as that pair's
// kernel. VideoMotionDeblurring applies the bank: it halves both frames, measures the motion
// between them, brings the map back to full size, pads the current frame and sums each pixel's
// window with the kernel its motion selects. The build works in the filter's single scratch area,
// so two builds on one filter must not overlap; the applying routines are static and leave that
// area alone.
constexpr std::size_t kMotionPlaneBytes = std::size_t{8} << 20;
// Three complex planes of 8 MiB (1024 × 1024 × 2 floats) followed by two real ones of 4 MiB: 24 +
// 8 = 32. A change of transformSize must change both constants, or the plane headers reach past
// the block.
constexpr std::size_t kMotionScratchBytes = std::size_t{32} << 20;
constexpr int kMotionTrajectoryPoints = 10000;

// Rounds half away from zero, so both signs behave alike: 2.5 gives 3 and -2.5 gives -3. A plain
// floor(value + 0.5) would turn -2.5 into -2.
double motionRound(double value) { return value >= 0.0 ? std::floor(value + 0.5) : -std::floor(-value + 0.5); }

// Where kernel (i, j) of a bank for M starts among the bank's elements.
std::size_t motionKernelOffset(int maxMotion, int i, int j) {
    // Widened before multiplying, since the products outgrow int for large banks. With M = 50 a
    // kernel has 101² = 10201 elements, and kernel (2, 1) starts at 10201 · (2 + 51 · 1) = 540653.
    std::size_t const side = 2 * static_cast<std::size_t>(maxMotion) + 1;
    return side * side * (static_cast<std::size_t>(i) + (maxMotion + 1) * static_cast<std::size_t>(j));
}

// M of a bank record of sizes [2M+1, 2M+1, M+1, M+1]; std::invalid_argument for any other record.
int motionBankMaxMotion(emxArray_real32_T const* bank, char const* operation) {
    // The dimension count is tested first because the sizes read below exist only for a record of
    // four dimensions.
    if (bank == nullptr || bank->dimensionCount != 4) {
        throw std::invalid_argument(std::string(operation) + " takes a four-dimensional kernel bank");
    }
    int const side = bank->sizes[0];
    int const M = (side - 1) / 2;
    // The odd side is required since an even one has no centre element: a side of 100 would give M
    // = 49 by integer division and silently drop a row. A side of 0 also yields M = 0 and is
    // caught by the first test.
    if (side < 1 || side % 2 != 1 || bank->sizes[1] != side || bank->sizes[2] != M + 1 || bank->sizes[3] != M + 1) {
        throw std::invalid_argument(std::string(operation) + " takes a kernel bank of sizes [2M+1, 2M+1, M+1, M+1]");
    }
    return M;
}

// The kernels of a range of columns of the output. Each pixel's sum runs over the window
// columns (outer) and rows (inner) in order. With `grouped`, runs of eight pixels down a column
// that choose the same kernel the same way are summed side by side, one accumulator each, which
// keeps every pixel's order of summation and lets the compiler use vector registers.
class MotionKernelColumns : public cv::ParallelLoopBody {
public:
    // Keeps bare pointers and copies nothing, so the padded frame, map, bank and output must
    // outlive the loop. The sizes are not checked here; the callers compare the bank's M with
    // maxMotion first.
    MotionKernelColumns(float const* padded, float const* map, float const* kernels, float* output, int rows, int cols,
                        int maxMotion, bool grouped)
        : padded_(padded),
          map_(map),
          kernels_(kernels),
          output_(output),
          rows_(rows),
          cols_(cols),
          maxMotion_(maxMotion),
          grouped_(grouped) {}

    // Ranges may run at the same time without a lock: inputs are only read, and a column writes
    // nothing but its own output elements.
    void operator()(cv::Range const& range) const override {
        for (int c = range.start; c < range.end; ++c) column(c);
    }

private:
    static constexpr int kGroup = 8;

    // Two pixels with equal choices use identical weights in identical order, which is the
    // condition for summing them together.
    struct Choice {
        float const* kernel;
        bool flipRows;
        bool flipCols;
        bool operator==(Choice const& other) const {
            return kernel == other.kernel && flipRows == other.flipRows && flipCols == other.flipCols;
        }
    };

    // Turns the displacement at one pixel into a kernel and its mirroring. The bank holds only
    // motions of 0 to M, so the magnitude selects the kernel and the sign selects the flip: with M
    // = 50, a row displacement of -2.6 gives i = 3 with the rows flipped.
    Choice choose(std::size_t at) const {
        std::size_t const n = static_cast<std::size_t>(rows_) * cols_;
        float const dr = map_[at];
        // The map is two planes one after the other, row displacements first, so the column
        // displacement of the same pixel lies a whole frame of elements further on.
        float const dc = map_[n + at];
        // The limit is applied while the value is still a double, because converting a NaN or a
        // number beyond int's range to int is undefined. A NaN counts as no motion, and an
        // infinite displacement ends at M.
        int const i =
            std::isnan(dr) ? 0 : static_cast<int>(std::min<double>(maxMotion_, motionRound(std::fabs(dr))));
        int const j =
            std::isnan(dc) ? 0 : static_cast<int>(std::min<double>(maxMotion_, motionRound(std::fabs(dc))));
        return Choice{kernels_ + motionKernelOffset(maxMotion_, i, j), dr < 0.0f, dc < 0.0f};
    }

    // Walks down one output column, taking eight pixels at a time where their choices agree and a
    // single pixel otherwise. After a single pixel the test starts afresh at the next row, so a
    // group can begin at any row, not just at multiples of eight.
    void column(int c) const {
        int const side = 2 * maxMotion_ + 1;
        std::size_t const paddedRows = static_cast<std::size_t>(rows_) + 2 * maxMotion_;
        int r = 0;
        while (r < rows_) {
            std::size_t const at = r + static_cast<std::size_t>(rows_) * c;
            Choice const choice = choose(at);
            // The group must end inside the column. With 20 rows, groups can start at 0 and 8, but
            // at row 16 the test 16 + 8 <= 20 fails and the last four pixels go one by one.
            bool same = grouped_ && r + kGroup <= rows_;
            for (int q = 1; same && q < kGroup; ++q) same = choose(at + q) == choice;
            if (same) {
                float sums[kGroup] = {};
                for (int k = 0; k < side; ++k) {
                    // The padding shifts the frame by M in both directions, so the window that
                    // starts at padded (r, c) has output pixel (r, c) at its centre, M rows and M
                    // columns in. Its last row is r + 2M, so no window needs a bounds test.
                    float const* window = padded_ + r + paddedRows * static_cast<std::size_t>(c + k);
                    // Mirroring reads the kernel's columns from the far end: with side 5, window
                    // column 0 takes kernel column 4. The window itself is always read forwards,
                    // which keeps the order of summation tied to the frame.
                    float const* kernelColumn =
                        choice.kernel + static_cast<std::size_t>(side) * (choice.flipCols ? side - 1 - k : k);
                    for (int t = 0; t < side; ++t) {
                        float const weight = kernelColumn[choice.flipRows ? side - 1 - t : t];
                        // Each of the eight sums receives the same products in the same order as
                        // the single-pixel loop below. Swapping the loops for speed would change
                        // the rounding and break the match with the serial form.
                        for (int q = 0; q < kGroup; ++q) sums[q] += window[t + q] * weight;
                    }
                }
                for (int q = 0; q < kGroup; ++q) output_[at + q] = sums[q];
                r += kGroup;
                continue;
            }
            float sum = 0.0f;
            for (int k = 0; k < side; ++k) {
                float const* window = padded_ + r + paddedRows * static_cast<std::size_t>(c + k);
                float const* kernelColumn =
                    choice.kernel + static_cast<std::size_t>(side) * (choice.flipCols ? side - 1 - k : k);
                if (choice.flipRows) {
                    for (int t = 0; t < side; ++t) sum += window[t] * kernelColumn[side - 1 - t];
                } else {
                    for (int t = 0; t < side; ++t) sum += window[t] * kernelColumn[t];
                }
            }
            output_[at] = sum;
            ++r;
        }
    }

    float const* padded_;
    float const* map_;
    float const* kernels_;
    float* output_;
    int rows_;
    int cols_;
    int maxMotion_;
    bool grouped_;
};

}  // namespace

// The memory is left uninitialised, so whoever takes a plane must fill it before reading.
CPUMotionDeblurringFilter::Scratch::Scratch() : memory_(new std::uint8_t[kMotionScratchBytes]) {}

CPUMotionDeblurringFilter::Scratch::~Scratch() = default;

// The matrix is only a header over the scratch memory: it owns nothing, must not outlive the
// Scratch object, and two calls with one index alias the same pixels. Index 2 is the memory that
// trajectory() hands out.
cv::Mat CPUMotionDeblurringFilter::Scratch::complexPlane(int index) {
    return cv::Mat(transformSize, transformSize, CV_32FC2, memory_.get() + kMotionPlaneBytes * index);
}

cv::Mat CPUMotionDeblurringFilter::Scratch::realPlane(int index) {
    return cv::Mat(transformSize, transformSize, CV_32FC1,
                   memory_.get() + 3 * kMotionPlaneBytes + (kMotionPlaneBytes / 2) * index);
}

double* CPUMotionDeblurringFilter::Scratch::trajectory() {
    // In the third complex plane, which the transforms do not use.
    return reinterpret_cast<double*>(memory_.get() + 2 * kMotionPlaneBytes);
}

// The grid is four times as wide as a kernel on each side of the centre, which sits at index 4M; M
// = 1 gives side 9 and centre 4. The scale factor is that of the continuous Gaussian, so the
// samples need not add up to 1; MakeMotionPSF normalises them later.
void CPUMotionDeblurringFilter::motionGaussian(int maxMotion, double sigmaPSF, emxArray_real_T* gaussian) {
    int const side = 8 * maxMotion + 1;
    detail::resizeEmx(gaussian, side, side, emxEnsureCapacity_real_T);
    double const twoSigma2 = 2.0 * sigmaPSF * sigmaPSF;
    double const norm = 2.0 * 3.141592653589793 * sigmaPSF * sigmaPSF;
    for (int c = 0; c < side; ++c) {
        double const y = c - 4 * maxMotion;
        for (int r = 0; r < side; ++r) {
            double const x = r - 4 * maxMotion;
            gaussian->elements[r + static_cast<std::size_t>(side) * c] = std::exp(-(x * x + y * y) / twoSigma2) / norm;
        }
    }
}

// Draws a ray of 10,000 points from the grid's centre to its edge in the direction of the motion,
// with weights that fade exponentially, and spreads each point over the four cells around it. Row
// and column positions are 1-based until the cell index is formed.
void CPUMotionDeblurringFilter::GenerateMotionPSF(double const motion[2], int h, emxArray_real_T* streak) {
    double const a = motion[0];
    double const b = motion[1];
    double* const trajectory = scratch().trajectory();
    int const side = 2 * h + 1;
    // The centre in 1-based positions: with h = 8 the side is 17 and the centre is 9.
    double const centre = h + 1;
    // The larger component is the one driven to the edge, so the other cannot leave the grid. For
    // motion (1, 2) and h = 8 the ray ends 8 columns and 1 · 8 / 2 = 4 rows from the centre.
    bool const columnsMajor = std::fabs(b) >= std::fabs(a);
    double const major = columnsMajor ? b : a;
    double const minor = columnsMajor ? a : b;
    double const endMajor = (major > 0.0 ? 1.0 : major < 0.0 ? -1.0 : 0.0) * h;
    // Divides by the larger component, which is 0 only when both are; MakeMotionPSF therefore does
    // not call this for a motion of (0, 0).
    double const endMinor = minor * endMajor / major;
    double const endRow = columnsMajor ? endMinor : endMajor;
    double const endCol = columnsMajor ? endMajor : endMinor;
    for (int k = 0; k < kMotionTrajectoryPoints; ++k) {
        double const f = k / 9999.0;
        trajectory[2 * k] = centre + f * endRow;
        trajectory[2 * k + 1] = centre + f * endCol;
    }
    double const length = std::sqrt(endRow * endRow + endCol * endCol);
    // How many motion lengths fit into the ray: for motion (1, 2) and h = 8 it is 8.944 / 2.236 =
    // 4. Scaling the decay by it makes the weight fall to exp(-3.3332), about 3.6 percent, one
    // motion length from the centre, whatever the grid size.
    double const ratio = length / std::sqrt(a * a + b * b);
    double const decay = 3.3332 * ratio;
    std::size_t const count = static_cast<std::size_t>(side) * side;
    detail::resizeEmx(streak, side, side, emxEnsureCapacity_real_T);
    double* const cells = streak->elements;
    std::fill(cells, cells + count, 0.0);
    // Starts at a tiny value instead of 0 so that cells no point reaches become 0 / tiny = 0 in
    // the final division rather than NaN.
    std::vector<double> hits(count, 2.220446049250313e-16);
    for (int k = 0; k < kMotionTrajectoryPoints; ++k) {
        double const weight = decay * std::exp(-decay * k / 9999.0);
        double const row = trajectory[2 * k];
        double const col = trajectory[2 * k + 1];
        // The upper limit of side - 1 leaves room for the neighbour at A + 1. A point exactly on
        // the last row, 17 of 17, gets A = 16 with share 0 and A + 1 = 17 with share 1, so nothing
        // is lost at the edge.
        int const A = static_cast<int>(std::min<double>(side - 1, std::max(1.0, std::floor(row))));
        int const B = static_cast<int>(std::min<double>(side - 1, std::max(1.0, std::floor(col))));
        for (int dr = 0; dr < 2; ++dr) {
            for (int dc = 0; dc < 2; ++dc) {
                int const cellRow = A + dr;
                int const cellCol = B + dc;
                std::size_t const at = (cellRow - 1) + static_cast<std::size_t>(side) * (cellCol - 1);
                cells[at] += weight * std::max(0.0, 1.0 - std::fabs(row - cellRow)) *
                             std::max(0.0, 1.0 - std::fabs(col - cellCol));
                // Counts every visit, including those whose share is 0, so the division below
                // yields an average per visit. A cell's value thus does not grow merely because
                // more of the dense points fall near it.
                hits[at] += 1.0;
            }
        }
    }
    for (std::size_t i = 0; i < count; ++i) cells[i] /= hits[i];
}

void CPUMotionDeblurringFilter::conv2(emxArray_real_T const* image, emxArray_real_T const* kernel,
                                      emxArray_real_T* result) {
    if (image->dimensionCount != 2 || kernel->dimensionCount != 2 || result->dimensionCount != 2) {
        throw std::invalid_argument("conv2 filters two-dimensional arrays");
    }
    int const rows = image->sizes[0];
    int const cols = image->sizes[1];
    detail::resizeEmx(result, rows, cols, emxEnsureCapacity_real_T);
    // An empty image has no pixels to wrap, and filter2D rejects an empty source.
    if (rows == 0 || cols == 0) return;
    // Column-major arrays are row-major arrays of the transpose; filtering commutes with it.
    cv::Mat const source(cols, rows, CV_64F, image->elements);
    // The kernel is wrapped in the same transposed way as the image; transposing only one of them
    // would swap the kernel's axes. filter2D correlates and does not flip the kernel, which makes
    // no difference for the symmetric Gaussian passed here.
    cv::Mat const taps(kernel->sizes[1], kernel->sizes[0], CV_64F, kernel->elements);
    // Already has the size and type filter2D asks for, so the output lands directly in the
    // result's elements instead of a new allocation.
    cv::Mat target(cols, rows, CV_64F, result->elements);
    cv::filter2D(source, target, CV_64F, taps, cv::Point(-1, -1), 0.0, cv::BORDER_REFLECT_101);
}

// A motion of (0, 0) skips the streak and leaves the Gaussian alone as the blur. The element count
// taken at the start stays valid only if the streak's side 2h + 1 equals the side of psf, as it
// does for h = 4M and side 8M + 1.
void CPUMotionDeblurringFilter::MakeMotionPSF(emxArray_real_T* psf, int h, double const motion[2]) {
    std::size_t const count = static_cast<std::size_t>(psf->sizes[0]) * psf->sizes[1];
    if (std::fabs(motion[0]) + std::fabs(motion[1]) != 0.0) {
        detail::EmxReal const streak = detail::newEmxReal();
        GenerateMotionPSF(motion, h, streak.get());
        // The Gaussian is copied out first because conv2 writes its result into psf, where the
        // Gaussian arrived.
        detail::EmxReal const gaussian = detail::newEmxReal();
        detail::resizeEmx(gaussian.get(), psf->sizes[0], psf->sizes[1], emxEnsureCapacity_real_T);
        std::copy(psf->elements, psf->elements + count, gaussian->elements);
        conv2(streak.get(), gaussian.get(), psf);
    }
    double* const values = psf->elements;
    double sum = 0.0;
    // Scaling the sum to 1 makes the blur keep the mean brightness, so its spectrum is close to 1
    // at frequency zero, where RegularizedInverse takes the reciprocal.
    for (std::size_t k = 0; k < count; ++k) sum += values[k];
    for (std::size_t k = 0; k < count; ++k) values[k] /= sum;
}

void CPUMotionDeblurringFilter::circshift(cv::Mat& plane, int const shift[2]) {
    cv::Mat work = scratch().realPlane(1);
    if (plane.data == work.data) throw std::invalid_argument("circshift needs a plane other than its working copy");
    int const height = plane.rows;
    int const width = plane.cols;
    // The remainder of a negative number is negative in C++, hence the added height and second
    // remainder: a shift of -4 on 1024 rows becomes 1020.
    int const dr = ((shift[0] % height) + height) % height;
    int const dc = ((shift[1] % width) + width) % width;
    plane.copyTo(work);
    for (int r = 0; r < height; ++r) {
        cv::Mat const from = work.row(r);
        cv::Mat to = plane.row((r + dr) % height);
        if (dc == 0) {
            from.copyTo(to);
            continue;
        }
        // The columns that would pass the right edge wrap round to the left. With width 1024 and
        // dc = 4, columns 0 to 1019 go to 4 to 1023, and columns 1020 to 1023 go to 0 to 3.
        from.colRange(0, width - dc).copyTo(to.colRange(dc, width));
        from.colRange(width - dc, width).copyTo(to.colRange(0, dc));
    }
}

// Inverts the blur by a regularised division of spectra. The PSF's centre is moved to the plane's
// corner before the transform and the inverse's centre is moved back afterwards, so the blur adds
// no shift of its own. The result is then cropped to the PSF's side.
void CPUMotionDeblurringFilter::RegularizedInverse(emxArray_real_T const* psf, float sigma, float regAlphaRI,
                                                   emxArray_real32_T* inverse, float& gain) {
    int const o = psf->sizes[0];
    // The upper bound matches the largest bank: M = 127 needs a side of 8 · 127 + 1 = 1017, while
    // M = 128 would need 1025 and no longer fit the transform plane.
    if (psf->dimensionCount != 2 || psf->sizes[1] != o || o < 1 || o > transformSize ||
        inverse->dimensionCount != 2) {
        throw std::invalid_argument("RegularizedInverse takes a square PSF of side 1 to 1024");
    }
    detail::resizeEmx(inverse, o, o, emxEnsureCapacity_real32_T);
    Scratch& area = scratch();
    cv::Mat plane = area.realPlane(0);
    // Clears what the previous kernel left; the PSF covers only the corner, and old values around
    // it would enter the transform.
    plane.setTo(0.0f);
    // The PSF (column-major) into the top-left corner, in its own orientation.
    for (int c = 0; c < o; ++c) {
        for (int r = 0; r < o; ++r)
            plane.at<float>(r, c) = static_cast<float>(psf->elements[r + static_cast<std::size_t>(o) * c]);
    }
    int const half = static_cast<int>(motionRound((o - 1) / 2.0));
    int const toCorner[2] = {-half, -half};
    circshift(plane, toCorner);
    cv::Mat spectrum = area.complexPlane(0);
    cv::dft(plane, spectrum, cv::DFT_COMPLEX_OUTPUT);
    // The regularisation is sigma² · regAlphaRI, so 1 · 1 · 0.004 = 0.004 with the default
    // parameters.
    float const beta = static_cast<float>(static_cast<double>(sigma) * sigma * regAlphaRI);
    auto* h = spectrum.ptr<cv::Vec2f>(0);
    std::size_t const count = static_cast<std::size_t>(transformSize) * transformSize;
    // Saved before the loop, which overwrites the first element with its regularised inverse.
    float const dc = h[0][0];
    for (std::size_t k = 0; k < count; ++k) {
        float const re = h[k][0];
        float const im = h[k][1];
        // Near a strong frequency beta hardly matters, at a weak one it limits the gain: with beta
        // = 0.004, a response of 1 gives 1 / 1.004 = 0.996, while 0.01 gives 0.01 / 0.0041 = 2.4
        // instead of 100.
        float const denominator = re * re + im * im + beta;
        h[k][0] = re / denominator;
        h[k][1] = -im / denominator;
    }
    // Frequency zero is inverted without beta so that flat areas keep their brightness; the
    // regularised value would be 0.996 for the default parameters. The small constant keeps the
    // division finite when the PSF sums to 0.
    h[0][0] = 1.0f / (dc + 1.1920929e-7f);
    h[0][1] = 0.0f;
    cv::Mat spatial = area.complexPlane(1);
    cv::dft(spectrum, spatial, cv::DFT_INVERSE | cv::DFT_SCALE);
    // The sum in blocks of 1024 values whose partial sums are added in order.
    float total = 0.0f;
    auto const* w = spatial.ptr<cv::Vec2f>(0);
    float* real = plane.ptr<float>(0);
    for (std::size_t block = 0; block < count; block += 1024) {
        float partial = 0.0f;
        for (std::size_t k = block; k < block + 1024; ++k) {
            real[k] = w[k][0];
            partial += w[k][0];
        }
        total += partial;
    }
    // The sum over the plane equals the spectrum's value at frequency zero, up to rounding, so it
    // is close to 1 for a normalised PSF.
    gain = total;
    int const back[2] = {(o - 1) / 2, (o - 1) / 2};
    circshift(plane, back);
    for (int c = 0; c < o; ++c) {
        for (int r = 0; r < o; ++r) inverse->elements[r + static_cast<std::size_t>(o) * c] = plane.at<float>(r, c);
    }
}

// Fills the bank one motion pair at a time, (M + 1)² kernels in all, each needing a forward and an
// inverse transform. With M = 50 that is 2601 kernels and about 106 MB of floats, which is why the
// bank is kept between frames.
void CPUMotionDeblurringFilter::GenerateMotionDeconvolutionKernels(int maxMotion, float sigma, float regAlphaRI,
                                                                   float sigmaPSF, emxArray_real32_T* bank) {
    int const M = maxMotion;
    int const o = 8 * M + 1;
    int const side = 2 * M + 1;
    if (bank == nullptr || bank->dimensionCount != 4) {
        throw std::invalid_argument("GenerateMotionDeconvolutionKernels takes a four-dimensional kernel bank");
    }
    detail::EmxReal const gaussian = detail::newEmxReal();
    motionGaussian(M, sigmaPSF, gaussian.get());
    std::size_t const gridCount = static_cast<std::size_t>(o) * o;
    detail::resizeEmxND(bank, {side, side, M + 1, M + 1}, emxEnsureCapacity_real32_T);
    std::fill(bank->elements, bank->elements + static_cast<std::size_t>(side) * side * (M + 1) * (M + 1), 0.0f);
    detail::EmxReal const psf = detail::newEmxReal();
    detail::EmxReal32 const inverse = detail::newEmxReal32();
    for (int i = 0; i <= M; ++i) {
        for (int j = 0; j <= M; ++j) {
            detail::resizeEmx(psf.get(), o, o, emxEnsureCapacity_real_T);
            // Restored for every pair, because MakeMotionPSF replaces the Gaussian with the
            // finished blur.
            std::copy(gaussian->elements, gaussian->elements + gridCount, psf->elements);
            double const motion[2] = {static_cast<double>(i), static_cast<double>(j)};
            MakeMotionPSF(psf.get(), 4 * M, motion);
            float gain = 0.0f;
            RegularizedInverse(psf.get(), sigma, regAlphaRI, inverse.get(), gain);
            float const* const w = inverse->elements;
            float total = 0.0f;
            for (int c = 0; c < side; ++c) {
                // The kernel is the central part of the inverse, from 3M to 5M around the centre
                // 4M. With M = 50 the inverse has side 401 and the kernel takes indices 150 to
                // 250.
                for (int r = 0; r < side; ++r) total += w[(3 * M + r) + static_cast<std::size_t>(o) * (3 * M + c)];
            }
            float* kernel = bank->elements + motionKernelOffset(M, i, j);
            for (int c = 0; c < side; ++c) {
                for (int r = 0; r < side; ++r) {
                    // Cropping cuts off the inverse's tails and changes its sum, so the cut is
                    // rescaled to add up to the gain of the whole plane. Without this, flat areas
                    // would change brightness from one motion to another.
                    kernel[r + static_cast<std::size_t>(side) * c] =
                        gain * w[(3 * M + r) + static_cast<std::size_t>(o) * (3 * M + c)] / total;
                }
            }
        }
    }
    // A failed write is logged: the bank stands, but without the line a caller who set
    // "kernelPath" to store it would never learn that nothing was stored.
    try {
        // Runs last, when every kernel is complete, so a file never holds a partly computed bank.
        saveKernelFile(bank);
    } catch (std::exception const& e) {
        getLogger()->logWrite(LogLevel::warn, (std::string("[CPUMotionDeblurringFilter]: cannot write the kernel file ") +
                                               kernelPath() + ": " + e.what() + "\n")
                                                  .c_str());
    }
}

void CPUMotionDeblurringFilter::saveKernelFile(emxArray_real32_T const* bank) {
    int const M = motionBankMaxMotion(bank, "saveKernelFile");
    std::string const& path = kernelPath();
    // No fixed default path: one would be predictable (a link planted there redirects 100 MB
    // of writes) and shared by every filter of every process, which would overwrite each
    // other's file. A caller who wants the file names it.
    if (path.empty()) return;
    int const side = 2 * M + 1;
    std::vector<float> rows(static_cast<std::size_t>(side) * side * (M + 1) * (M + 1));
    std::size_t at = 0;
    for (int j = 0; j <= M; ++j) {
        for (int i = 0; i <= M; ++i) {
            float const* kernel = bank->elements + motionKernelOffset(M, i, j);
            for (int t = 0; t < side; ++t) {
                // Only the inside of a kernel changes order: the bank stores it by columns, the
                // file by rows. loadKernelFile runs the same four loops in reverse roles, so both
                // must change together.
                for (int k = 0; k < side; ++k) rows[at++] = kernel[t + static_cast<std::size_t>(side) * k];
            }
        }
    }
    // Written beside the path and renamed over it: a write that fails half-way leaves a good
    // bank already at the path intact (no torn file to load), and a link planted at the path
    // is replaced rather than written through.
    std::string const temporary = path + ".partial";
    try {
        filesystem::mio::save(temporary, rows.data(), filesystem::mio::ElementType::float32, M + 1, M + 1, side, side);
    } catch (...) {
        // Removes the incomplete file, then passes the failure on to the caller.
        std::remove(temporary.c_str());
        throw;
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        throw std::ios_base::failure("cannot rename the kernel file into place: " + path);
    }
}

bool CPUMotionDeblurringFilter::loadKernelFile(std::string const& path, int maxMotion, emxArray_real32_T* bank) {
    if (bank == nullptr || bank->dimensionCount != 4) {
        throw std::invalid_argument("loadKernelFile takes a four-dimensional kernel bank");
    }
    int const M = maxMotion;
    int const side = 2 * M + 1;
    std::size_t const elements = static_cast<std::size_t>(side) * side * (M + 1) * (M + 1);
    std::vector<float> rows(elements);
    std::size_t bytes = 0;
    filesystem::mio::ElementType type{};
    int d1 = 0, d2 = 0, d3 = 0, d4 = 0;
    filesystem::mio::loadHeader(path, bytes, type, d1, d2, d3, d4);
    // M is part of the sizes, so a file made for another maxMotion is turned down here: for M = 50
    // the header must read 51, 51, 101, 101. The other blur parameters are not in the header and
    // are not compared.
    if (type != filesystem::mio::ElementType::float32 || d1 != M + 1 || d2 != M + 1 || d3 != side || d4 != side ||
        bytes != elements * sizeof(float)) {
        return false;
    }
    filesystem::mio::load(path, rows.data(), elements * sizeof(float));
    // The bank is resized only after the whole file has been read, so a failing read leaves it as
    // it was.
    detail::resizeEmxND(bank, {side, side, M + 1, M + 1}, emxEnsureCapacity_real32_T);
    std::size_t at = 0;
    for (int j = 0; j <= M; ++j) {
        for (int i = 0; i <= M; ++i) {
            float* kernel = bank->elements + motionKernelOffset(M, i, j);
            for (int t = 0; t < side; ++t) {
                for (int k = 0; k < side; ++k) kernel[t + static_cast<std::size_t>(side) * k] = rows[at++];
            }
        }
    }
    return true;
}

// A bank of another M would be read beyond its end or with the wrong kernel sides: refused.
void CPUMotionDeblurringFilter::applyMotionKernels(float const* padded, float const* map,
                                                   emxArray_real32_T const* bank, float* output, int rows, int cols,
                                                   int maxMotion) {
    if (motionBankMaxMotion(bank, "applyMotionKernels") != maxMotion) {
        throw std::invalid_argument("applyMotionKernels takes a kernel bank of its maxMotion");
    }
    // The columns go to OpenCV's worker pool, which the filter neither starts nor owns; the call
    // returns only when every column is done, so the update still runs and ends on the thread
    // that drives the pipeline. Each pixel is written by one task in its own order of summation,
    // so the result is bit-identical to applyMotionKernelsSerial; (2M+1)² products per pixel
    // are most of a frame's cost, which one thread would make many times longer.
    MotionKernelColumns const body(padded, map, bank->elements, output, rows, cols, maxMotion, true);
    cv::parallel_for_(cv::Range(0, cols), body);
}

// Uses the same loop body over all columns in one call, with grouping switched off, so a
// difference from applyMotionKernels points to the grouping or the parallel split.
void CPUMotionDeblurringFilter::applyMotionKernelsSerial(float const* padded, float const* map,
                                                         emxArray_real32_T const* bank, float* output, int rows,
                                                         int cols, int maxMotion) {
    if (motionBankMaxMotion(bank, "applyMotionKernelsSerial") != maxMotion) {
        throw std::invalid_argument("applyMotionKernelsSerial takes a kernel bank of its maxMotion");
    }
    MotionKernelColumns const body(padded, map, bank->elements, output, rows, cols, maxMotion, false);
    body(cv::Range(0, cols));
}

void CPUMotionDeblurringFilter::VideoMotionDeblurring(emxArray_real32_T const* current,
                                                      emxArray_real32_T const* previous,
                                                      emxArray_real32_T const* bank, float maxMotion,
                                                      emxArray_real32_T* output) {
    if (!detail::sameTwoDimensionalSize(current, previous) || output == nullptr) {
        throw std::invalid_argument("VideoMotionDeblurring takes two two-dimensional frames of one size");
    }
    int const rows = current->sizes[0];
    int const cols = current->sizes[1];
    // The bank's M must equal this rounded value exactly, as it fixes both the kernel side and the
    // width of the padding.
    int const M = static_cast<int>(motionRound(maxMotion));
    if (motionBankMaxMotion(bank, "VideoMotionDeblurring") != M) {
        throw std::invalid_argument("VideoMotionDeblurring takes a kernel bank of its maxMotion");
    }
    // The halving only reads the frames.
    detail::EmxReal32 const halfCurrent = detail::newEmxReal32();
    detail::EmxReal32 const halfPrevious = detail::newEmxReal32();
    imresize(current, halfCurrent.get());
    imresize(previous, halfPrevious.get());
    int const halfRows = halfCurrent->sizes[0];
    int const halfCols = halfCurrent->sizes[1];
    detail::EmxReal32 const halfMap = detail::newEmxReal32(3);
    // The search runs on halved frames, where motions are half as long, so the radius is halved
    // and rounded up: 50 gives 25 and 5 gives 3. The map is in half-resolution pixels until
    // upsampleMotionMap enlarges it and doubles its values.
    GetMotionVectorMap(halfCurrent.get(), halfPrevious.get(), std::ceil(0.5f * maxMotion), halfMap.get());
    std::vector<float> map;
    upsampleMotionMap(halfMap->elements, halfRows, halfCols, rows, cols, map);

    int const paddedRows = rows + 2 * M;
    int const paddedCols = cols + 2 * M;
    float const* const frame = current->elements;
    std::vector<float> padded(static_cast<std::size_t>(paddedRows) * paddedCols);
    for (int c = 0; c < paddedCols; ++c) {
        // Positions outside the frame repeat the nearest edge pixel. With M = 2 and 5 columns, the
        // 9 padded columns read source columns 0, 0, 0, 1, 2, 3, 4, 4, 4.
        int const source = std::min(std::max(c - M, 0), cols - 1);
        for (int r = 0; r < paddedRows; ++r) {
            int const row = std::min(std::max(r - M, 0), rows - 1);
            padded[r + static_cast<std::size_t>(paddedRows) * c] = frame[row + static_cast<std::size_t>(rows) * source];
        }
    }
    detail::resizeEmxND(output, {rows, cols}, emxEnsureCapacity_real32_T);
    std::fill(output->elements, output->elements + static_cast<std::size_t>(rows) * cols, 0.0f);
    applyMotionKernels(padded.data(), map.data(), bank, output->elements, rows, cols, M);
}

}  // namespace quarn::filterChain
