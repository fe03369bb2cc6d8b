#pragma once

// Motion deblurring of single-channel frames on the host processor. For every new frame the
// motion since the previous frame is measured (8 × 8 blocks matched on a grid at half
// resolution, reduced to one affine field by a contrast-weighted least-squares fit and brought
// back to full resolution), and each pixel is replaced by its neighbourhood weighted with a
// deconvolution kernel chosen by the local motion from a bank. The bank holds the regularised
// inverse of a model blur (an exponentially fading streak along the motion, blurred by a
// Gaussian of "sigmaPSF") for every whole motion of 0 … "maxMotion" pixels along rows and
// columns; negative motions use the same kernels mirrored. It is loaded from the matrix file
// at "kernelPath" when that is set, else computed on first use, and kept until a parameter
// changes. A "kernelPath" that cannot be read (missing, cut short) fails the update with
// std::ios_base::failure and leaves the stream as it was; a file of another shape or element
// type is replaced by a computed bank. A computed bank is written to "kernelPath" when that is
// set (through a temporary file renamed over it; a failed write is only logged).
//
// The first frame (also after reset()) passes unchanged, and so does a frame of another size
// than the previous one: it starts a new stream. A frame of another pixel type is deblurred
// against the previous one as usual. The delivered frame keeps the input's pixel type (u16c1
// results are rounded and saturated), although the output pin declares u16c1 only.
//
// Parameters, in index order: "maxMotion" (float, 50: a whole number 1 … 127), "sigma"
// (float, 1), "regAlphaRI" (float, 0.004) and "sigmaPSF" (float, 0.5), all finite and
// positive, and "kernelPath" (string, empty). setParameter refuses other values with
// std::invalid_argument and then changes nothing.
//
// The numeric core is column-major: element (r, c) of a rows × cols array lies at
// r + rows·c; the filter hands frames to it through two transposing stages.
//
// Refusals: errc 6 inactive, errc 2 for an empty input, one neither u16c1 nor f32c1 or one
// under 15 × 15 pixels, errc 7 when a transposing stage fails. One update at a time.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/cpu/CPUFilter.h"
#include "quarn/tools/PropagateConst.h"

namespace cv {
class Mat;
}

struct emxArray_real32_T;
struct emxArray_real_T;

namespace quarn::filterChain {

class FilterBufferSinkConnector;

class CPUMotionDeblurringFilter : public CPUFilter {
public:
    static Filter* create();

    CPUMotionDeblurringFilter();
    ~CPUMotionDeblurringFilter() override;

    char const* getDescription() const override;
    void release() override;
    // Drops the previous frame only.
    void reset() override;
    int getParameterCount() const override;
    void getParameter(int index, Parameter& parameter) const override;
    void getParameter(char const* name, Parameter& parameter) const override;
    void setParameter(Parameter const& parameter) override;
    using Filter::getParameter;

    // --- Kernel bank ------------------------------------------------------------------------
    // A bank is a four-dimensional array [2M+1, 2M+1, M+1, M+1]: kernels of (2M+1) × (2M+1),
    // column-major, for row motion i and column motion j (0 … M), element (t, k, i, j) at
    // t + K·k + K²·i + K²·(M+1)·j with K = 2M+1. The members below refuse, with
    // std::invalid_argument, a bank record that is not four-dimensional, and applyMotionKernels
    // one whose sizes are not those of its M.

    // The bank for M = maxMotion, computed in this filter's scratch area into `bank` (resized
    // to [2M+1, 2M+1, M+1, M+1]) and then written to the kernel file by saveKernelFile (a
    // failed write is logged; the bank stands).
    void GenerateMotionDeconvolutionKernels(int maxMotion, float sigma, float regAlphaRI, float sigmaPSF,
                                            emxArray_real32_T* bank);
    // The exponential streak of a motion (motion[0] along rows, motion[1] along columns, not
    // both 0) on a grid of side 2h + 1; `streak` is resized to it. The trajectory is kept in
    // the scratch area.
    void GenerateMotionPSF(double const motion[2], int h, emxArray_real_T* streak);
    // In: `psf` holding the Gaussian of half size h = 4M; out: `psf` replaced by the normalised
    // PSF of the motion (i, j) = (motion[0], motion[1]).
    void MakeMotionPSF(emxArray_real_T* psf, int h, double const motion[2]);
    // The regularised inverse of a square PSF (column-major, side at most transformSize), of
    // the same side (`inverse` is resized to it), and its total sum over the whole transform
    // plane. The transforms run in the scratch area.
    void RegularizedInverse(emxArray_real_T const* psf, float sigma, float regAlphaRI, emxArray_real32_T* inverse,
                            float& gain);
    // Circular shift of a transform plane by whole rows (shift[0]) and columns (shift[1]),
    // positive towards higher indices; the scratch area's transposition plane is its working
    // copy, so `plane` must be another one (std::invalid_argument otherwise).
    void circshift(cv::Mat& plane, int const shift[2]);
    // Filtering of a double array by a kernel anchored at its centre, mirrored border
    // (cv::filter2D, BORDER_REFLECT_101); both column-major and two-dimensional, the result
    // resized to the image's size.
    static void conv2(emxArray_real_T const* image, emxArray_real_T const* kernel, emxArray_real_T* result);

    // The kernel file at "kernelPath": header 11, M+1, M+1, 2M+1, 2M+1, then for each column
    // motion j and row motion i the kernel row after row. Writes a temporary file beside the
    // path and renames it over the path; throws std::ios_base::failure when that fails. With
    // no "kernelPath" nothing is written.
    void saveKernelFile(emxArray_real32_T const* bank);

    // --- Motion map -------------------------------------------------------------------------
    // The resampling weights of one dimension: for each of outLength samples, `taps` weights
    // (normalised, double) and 0-based input indices (mirrored with the edge repeated).
    struct Contributions {
        int taps = 0;
        std::vector<double> weights;  // [outLength × taps]
        std::vector<int> indices;     // [outLength × taps]
    };
    static Contributions b_contributions(int inLength, int outLength, double scale);
    // Resamples a column-major [rows, cols, planes] array along dimension 0 (rows) or 1
    // (columns) to outLength.
    static void resizeAlongDim(float const* in, int rows, int cols, int planes, int dimension,
                               Contributions const& contributions, int outLength, std::vector<float>& out);
    // Halves a two-dimensional frame [rows, cols]: rows, then columns, into half, which is
    // resized to [ceil(rows/2), ceil(cols/2)]. std::invalid_argument for a frame or result that
    // is not two-dimensional or a frame without elements.
    static void imresize(emxArray_real32_T const* frame, emxArray_real32_T* half);
    // The contrast map of a two-dimensional frame: 1/64 of the gradient energy summed over the
    // 8 × 8 block at each pixel; `contrast` (two-dimensional) is resized to the frame's size.
    static void LocalContrast(emxArray_real32_T const* frame, emxArray_real_T* contrast);
    // The motion map between two half-resolution frames [rows, cols] of the same size, in their
    // pixels: `map` (three-dimensional) is resized to [rows, cols, 2], the row displacement,
    // then the column displacement.
    static void GetMotionVectorMap(emxArray_real32_T const* current, emxArray_real32_T const* previous, float radius,
                                   emxArray_real32_T* map);

    // --- Deconvolution ------------------------------------------------------------------------
    // The per-pixel deconvolution of a frame padded by M on every side (column-major, padded
    // size [rows + 2M, cols + 2M]) with the map [rows, cols, 2]; columns run in parallel and
    // each pixel keeps its order of summation.
    static void applyMotionKernels(float const* padded, float const* map, emxArray_real32_T const* bank,
                                   float* output, int rows, int cols, int maxMotion);
    // One frame: the map, the padding and the deconvolution with the kernel half-size
    // round(maxMotion). The frames are two-dimensional [rows, cols] of the same size, column-major;
    // `output` (two-dimensional) is resized to their size.
    static void VideoMotionDeblurring(emxArray_real32_T const* current, emxArray_real32_T const* previous,
                                      emxArray_real32_T const* bank, float maxMotion, emxArray_real32_T* output);

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;

private:
    // Tests see whether a bank is held and check the helpers below through it (the benchmark
    // and the kernel-file fuzzer reach the Gaussian and the file loader through it too).
    friend struct MotionDeblurringFilterAccess;

    // Whether a kernel bank is held now.
    bool hasKernelBank() const;

    // Helpers of the routines above.
    // The side of the transform planes.
    static constexpr int transformSize = 1024;

    // The Gaussian of the optics on the grid of side 8M + 1 (column-major, double); `gaussian`
    // is resized to it.
    static void motionGaussian(int maxMotion, double sigmaPSF, emxArray_real_T* gaussian);
    // Loads a bank for M from the file into `bank` (resized to [2M+1, 2M+1, M+1, M+1]); false
    // (and bank untouched) unless the file is of element type 11 and of dimensions exactly
    // (M+1, M+1, 2M+1, 2M+1); bytes after the data are not read. A file that cannot be read or
    // holds less than its header announces throws std::ios_base::failure (bank untouched).
    static bool loadKernelFile(std::string const& path, int maxMotion, emxArray_real32_T* bank);
    // The grid positions (1-based) along one dimension: 1, 6, 11, … ≤ length − 7, then
    // length − 7.
    static std::vector<int> gridPositions(int length);
    // The affine field a + b·column + c·row (each displacement) that best fits the given
    // displacements with the weights, by Householder QR and LU with partial pivoting.
    static void weightedAffineFit(float const* rowShift, float const* columnShift, float const* weights, int rows,
                                  int cols, float* fittedRow, float* fittedColumn);
    // A map [halfRows, halfCols, 2] resized to rows × cols (the smaller scale first) and doubled.
    static void upsampleMotionMap(float const* half, int halfRows, int halfCols, int rows, int cols,
                                  std::vector<float>& map);
    // applyMotionKernels' sums pixel by pixel on one thread, for comparison (bit-identical
    // results).
    static void applyMotionKernelsSerial(float const* padded, float const* map, emxArray_real32_T const* bank,
                                         float* output, int rows, int cols, int maxMotion);

    // The transform planes of the bank's computation: 32 MiB, allocated once.
    class Scratch {
    public:
        Scratch();
        ~Scratch();
        Scratch(Scratch const&) = delete;
        Scratch& operator=(Scratch const&) = delete;
        // 1024 × 1024 planes: complex ones at 0, 8 and 16 MiB, real ones at 24 and 28 MiB.
        cv::Mat complexPlane(int index);
        cv::Mat realPlane(int index);
        // The streak trajectory: 10,000 points of two doubles.
        double* trajectory();

    private:
        std::unique_ptr<std::uint8_t[]> memory_;
    };

    FilterResult process(CPUBuffer const& input, CPUBuffer const& floatFrame);
    bool obtainKernelBank();
    // The filter's transform planes and trajectory, allocated once.
    Scratch& scratch();
    std::string const& kernelPath() const;
    // The float frame in the core's layout (transposed, packed): the stage's result itself when
    // its rows are packed, else a packed copy in `packed`; null when the stage fails.
    float const* transposed(FilterBufferSinkConnector& stage, CPUBuffer const& frame, std::vector<float>& packed);

    struct Impl;
    quarn::propagate_const<std::unique_ptr<Impl>> Impl_;
    FrameId srcPreviousFrame_{};
    float maxMotion_ = 50.0f;
    float sigma_ = 1.0f;
    float regAlphaRI_ = 0.004f;
    float sigmaPSF_ = 0.5f;
    std::unique_ptr<FilterBufferSinkConnector> currentTranspose_;
    std::unique_ptr<FilterBufferSinkConnector> previousTranspose_;
    CPUBuffer conversion_;
    std::unique_ptr<CPUBuffer> previousFrame_;
    CPUBuffer result_;
    CPUBuffer output_;
};

}  // namespace quarn::filterChain
