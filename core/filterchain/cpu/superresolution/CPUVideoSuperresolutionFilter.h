#pragma once

// The CPU video super-resolution filter: enlarges each frame of a stream of single-channel
// frames by "scaleFactor", pooling the samples of recent frames over matched 8 × 8 blocks.
//
// - Input u16c1 or f32c1 (a u16c1 frame is converted to float first); the output is always
//   f32c1 of trunc(scaleFactor × width) × trunc(scaleFactor × height) pixels.
// - "useDeblurring" sharpens the working frame with a fixed 5 × 5 kernel (edges replicated);
//   the bicubic start of the enlargement is taken from the unsharpened frame.
// - Fast path (the default): rings of "maxFrames" frames at the output size hold each frame's
//   samples, its Gaussian-blurred enlargement and that plane's 8 × 8 window sums. The
//   reference blocks of a grid of "stepSize" pixels are matched in the current and older
//   frames; the pooled samples of every textured block are added at its matches in the
//   current frame, and the sums are normalised, with the bicubic enlargement as a weak prior.
//   The result is then back-projected onto the frame and replaces the frame's samples in the
//   ring. The sums are added in grid order after the parallel matching, so the output does
//   not depend on the number of threads.
// - Full-complexity path ("fullComplexity"): a history of eight frames refined by
//   collaborative hard thresholding and Wiener filtering, delivered "latency" frames late
//   (zeros until the history is that deep). It needs scaleFactor 3. Its history belongs to
//   this filter instance.
// - Every parameter change, and a change of the output size, restarts the history.
//
// Errors, logged, nothing delivered: errc 2 for an input that is not a non-empty u16c1 or
// f32c1 buffer; errc 3 for a stepSize below 1, a scaleFactor below 2 or not finite, an output
// beyond what a CPUBuffer holds, and fullComplexity with an output other than three times the
// input's width and height; errc 24
// when a working buffer cannot be made.

#include <array>
#include <memory>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/analysis/EmxArray.h"
#include "core/filterchain/cpu/CPUFilter.h"
#include "core/filterchain/cpu/superresolution/VideoSuperresolutionKernels.h"
#include "core/filterchain/interfaces/superresolution/VideoSuperresolutionFilter.h"

namespace quarn::filterChain {

namespace detail {
class VsrFullComplexityState;
}

class CPUVideoSuperresolutionFilter : public CPUFilter,
                                      public VideoSuperresolutionFilter {
public:
    static Filter* create();

    CPUVideoSuperresolutionFilter();
    ~CPUVideoSuperresolutionFilter() override;

    void release() override;
    // Restarts the history on the next frame.
    void reset() override;

    // The sharpening kernel of the deblurring step, row by row.
    static float const kernel5x5[25];

    // ---- Array helpers of the full-complexity path (column-major arrays) ----

    // A resized to [ceil(target[0]), ceil(target[1])] with the antialiased triangle kernel.
    static void imresize(emxArray_real32_T const* a, double const target[2], emxArray_real32_T* out);
    // The two steps of imresize: the weights and 1-based source indices of one axis (one
    // column of taps per output sample, mirrored at the borders, all-zero tap columns
    // dropped), and the array resampled along axis 1 (rows) or 2 (columns) with them.
    static void contributions(int inLength, double outLength, double scale, emxArray_real_T* weights,
                              emxArray_int32_T* indices);
    static void resizeAlongDim(emxArray_real32_T const* a, double axis, emxArray_real_T const* weights,
                               emxArray_int32_T const* indices, emxArray_real32_T* out);
    // 'same'-size seven-tap Gaussian along the rows (convn), along the columns (b_convn), and
    // the 3 × 3 Gaussian (conv2); zero outside A.
    static void convn(emxArray_real32_T const* a, emxArray_real32_T* out);
    static void b_convn(emxArray_real32_T const* a, emxArray_real32_T* out);
    static void conv2(emxArray_real32_T const* a, emxArray_real32_T* out);
    // 8 × 8 window sums / 8 of A at the rows 1 … R − 7 and columns 1 … C − 7 (nothing for a side
    // below 8) into out (sized like A; other elements untouched) or into slice `slice`
    // (1-based) of the three-dimensional out.
    static void getdcBuff(emxArray_real32_T const* a, emxArray_real32_T* out);
    static void b_getdcBuff(emxArray_real32_T const* a, emxArray_real32_T* out, int slice);
    // A ./ B element by element.
    static void rdivide(emxArray_real32_T const* a, emxArray_real32_T const* b, emxArray_real32_T* out);
    // A − B with a single row or column of either repeated.
    static void bsxfun(emxArray_real_T const* a, emxArray_real_T const* b, emxArray_real_T* out);
    // Rounds every element down, in place.
    static void b_floor(emxArray_real_T* x);
    // fmod(x, 4), an exact zero as +0.
    static double b_mod(double x);
    // Ascending order of two values, in place, with their former 1-based positions.
    static void sort(double x[2], int index[2]);
    // floor(a / b); b = 0 gives −2³¹ for a negative a and 1073741823 otherwise.
    static int div_s32_floor(int a, int b);
    // Rounded half away from zero; magnitudes from 2⁵² (2²³) on are unchanged.
    static double rt_roundd(double x);
    static float rt_roundf(float x);
    // The grid phase (row, column offset) of frame n for a grid step (limited to 16).
    static void GetShift(double n, double out[2], double step);

    // The full-complexity routine on column-major planes: low is H × W, high the 3H × 3W
    // enlargement on entry and the result on return.
    void videoSuperResolutionFullComplexity(float const* low, int width, int height, float* high, int highWidth,
                                            int highHeight, float motionX, float motionY, float latency,
                                            bool extraSharp, bool firstFrame);
    // Create and free the full-complexity history.
    void c_VideoSuperResolutionFullCompl();
    void d_VideoSuperResolutionFullCompl();

    // ---- The fast path and its steps ----

    // The fast path on one working frame (f32c1): output holds the bicubic enlargement on
    // entry and the pooled result on return; firstFrame restarts the history. errc 2 (logged)
    // for an empty or non-float buffer, errc 24 when a ring cannot be made.
    FilterResult videoSuperResolution(CPUBuffer const& input, CPUBuffer& output, bool firstFrame);
    // The 7 × 7 Gaussian (σ 1.5) of the enlargement into destination (its size), edges
    // mirrored.
    static void gaussBlur(CPUBuffer const& source, CPUBufferSpan const& destination);
    // The 8 × 8 window sums / 8 into destination (its size), the window of (y, x) reaching down
    // and right.
    static void boxFilter(CPUBufferView const& source, CPUBufferSpan const& destination);
    // The same two steps on raw float rows (strides in bytes), separably through a scratch
    // plane of the source's size; the worker uses the forms above. gaussBlur: the seven taps
    // of kGaussTaps along the rows into scratch, then along the columns, borders mirrored
    // without the edge pixel repeated. boxFilter: 8-wide sums along the rows, then along the
    // columns, times 0.125, written only where the window lies wholly inside (rows 0 …
    // height − 8, columns 0 … width − 8).
    static void gaussBlur(float const* source, int sourceStride, float* destination, int destinationStride,
                          float* scratch, int scratchStride, int width, int height);
    static void boxFilter(float const* source, int sourceStride, float* destination, int destinationStride,
                          float* scratch, int scratchStride, int width, int height);
    // Zeros, with input pixel (i, j) at (trunc(scale · i) + 1, trunc(scale · j) + 1).
    static void createInterlacedFrame(CPUBuffer const& source, CPUBufferSpan const& destination, float scale);
    // The prior: the enlargement and the weights scaled to 2⁻²³.
    static void initBuffers(CPUBuffer& weights, CPUBuffer& output);
    // The block matcher over the reference blocks of a grid of stepSize pixels below rows and
    // columns: the current frame's slice and frames − 1 older ones of the rings are searched,
    // and the pooled samples and counts of every textured block are added to outputBuffer and
    // weightBuffer at its matches in the current frame.
    void blockMatching(int columns, int rows, int frames, CPUBuffer& sampleRing, CPUBuffer const& blurRing,
                       CPUBuffer const& boxRing, CPUBuffer& weightBuffer, CPUBuffer& outputBuffer, float maxDistance,
                       float inverseRange, float searchWinFactor, float searchWinSize, int stepSize);
    // Cells of high, moved so that their mean equals low's pixel (i, j) for the first height
    // rows and width columns of low, into destination: 3 × 3 cells at (3i, 3j), 2 × 2 cells at
    // (2i, 2j), and for any scale cells of trunc(scale)² pixels at (trunc(i · scale),
    // trunc(j · scale)).
    static void backprojection3x(CPUBuffer const& low, CPUBuffer const& high, CPUBufferSpan const& destination,
                                 int width, int height);
    static void backprojection2x(CPUBuffer const& low, CPUBuffer const& high, CPUBufferSpan const& destination,
                                 int width, int height);
    static void backprojection(CPUBuffer const& low, CPUBuffer const& high, CPUBufferSpan const& destination,
                               int width, int height, float scale, float inverseScaleSquared);

    // ---- Buffer helpers of the fast path ----

    // Creates (or keeps) the three rings at width × height · maxFrames and the weight buffer
    // at width × height, f32c1; zeroFill asks for new memory set to zero. errc 24, logged,
    // when one cannot be made.
    FilterResult allocateBuffers(int width, int height, bool zeroFill);
    // The smallest and the largest value of a float buffer.
    static void minMax(CPUBuffer const& buffer, float& minimum, float& maximum);
    // The ring slice of the current frame: rows ringIndex · H' … of the output's size.
    CPUBufferSpan getDestArea(CPUBuffer& ring);
    // numerator /= denominator, pixel by pixel (float buffers of one size).
    static void div(CPUBuffer& numerator, CPUBuffer const& denominator);
    // destination = kernel5x5 correlated over source, edges replicated (float buffers of one
    // size).
    static void convolution(CPUBuffer const& source, CPUBuffer& destination);

#ifdef CALVORA_TEST_HOOKS
    // Forces the number of row chunks of the block matcher (0: one per processor).
    void setChunkCountForTesting(int chunks) { forcedChunks_ = chunks; }
    int frameCountForTesting() const { return frameCount; }
    int ringIndexForTesting() const { return writeIndex; }
    float smoothedMinForTesting() const { return signalMin; }
    float smoothedMaxForTesting() const { return signalMax; }
    CPUBuffer const& sampleRingForTesting() const { return sampleRing_; }
    float stackedFramesForTesting() const;
    // The grid phase (row, column offset) the frame of this age was matched with.
    std::array<int, 2> gridPhaseForTesting(int age) const;
    // Leaves out the pooling of the full-complexity path's first stage.
    void skipStageOnePoolingForTesting(bool skip) { stageOnePooling_ = !skip; }
    static float const* gaussTapsForTesting() { return kGaussTaps; }
    static std::array<signed char, 1496> const& rowPhasesForTesting() { return iv0(); }
    static std::array<signed char, 1496> const& columnPhasesForTesting() { return iv1(); }
#endif

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;

private:
    // The phase tables of GetShift: 16 blocks, block c holding the c² phase pairs of step c.
    static std::array<signed char, 1496> const& iv0();
    static std::array<signed char, 1496> const& iv1();
    // The separable taps of the 7 × 7 Gaussian (σ 1.5).
    static float const kGaussTaps[7];

    bool parametersFit(CPUBuffer const& input) const;
    FilterResult compute(CPUBuffer const& input, CPUBuffer& output);

    bool outputSizeFor(CPUBuffer const& input, int& width, int& height) const;
    FilterResult prepareWorkingInput(CPUBuffer const& input, CPUBuffer const*& floatInput, CPUBuffer const*& working);
    FilterResult runFullComplexity(CPUBuffer const& working);

    FilterResult prepareRings(int width, int height, bool firstFrame, CPUBuffer const& working);
    // The current frame's slice of a ring buffer of slices width × height.
    CPUBufferSpan sliceOf(CPUBuffer& ring, int width, int height) const;

    bool ringReady_ = false;
    bool stageOnePooling_ = true;
    int forcedChunks_ = 0;
    CPUBuffer floatInput_;
    CPUBuffer deblurredInput_;
    CPUBuffer weightBuffer_;
    CPUBuffer outputBuffer_;
    CPUBuffer sampleRing_;
    CPUBuffer blurRing_;
    CPUBuffer boxRing_;
    ParallelBlockMatchSR::ChunkRecords matchRecords_;
    std::unique_ptr<detail::VsrFullComplexityState> fullComplexity_;
};

}  // namespace quarn::filterChain
