#pragma once

// Block-matching video denoising on the host processor. Takes a stream of single-channel
// 16-bit or float infrared frames and delivers denoised frames of the same size and type, by
// default `latency` frames late:
// - VBM4D (the default) keeps a window of up to eight frames, estimates the noise and the
//   signal range frame by frame, denoises a reference frame in the middle of the window by
//   block matching and 3-D hard thresholding, and keeps a scene-based non-uniformity (NUC)
//   offset map up to date;
// - BM3D (setUseBM3D(true)) denoises each frame alone, by hard thresholding and then Wiener
//   filtering.
// Without both "psdRnd" and "psdFpn" the filter uses built-in noise spectra chosen by frame
// size, with their sigma presets.
//
// Limits: frames narrower or lower than 8 pixels are refused with errc 2 ("Invalid input");
// a latency not below maxFrames runs as maxFrames − 1 and a stepSize outside 1 … 32 runs
// clamped, each combination with one warning. Failed buffer creation ends the update with
// errc 24. The caller's frame is never written by the copying update; the in-place update
// writes the denoised frame into it (a packed float frame is the denoiser's working frame on
// the way, and takes the NUC correction before the result replaces it; a padded one is copied
// first).
//
// One thread at a time; the matching pass spreads over OpenCV's workers inside one update.

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/analysis/DetectMotionModule.h"
#include "core/filterchain/analysis/EmxArrayHandles.h"
#include "core/filterchain/analysis/NoiseEstimationModule.h"
#include "core/filterchain/cpu/CPUFilter.h"
#include "core/filterchain/interfaces/denoise/VBM4DDenoiseFilter.h"
#include "quarn/tools/Size.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace quarn::filterChain {

class GeneratePSD;

// The built-in noise spectra (8 × 8, row-major; entry 8u + v for vertical frequency u and
// horizontal frequency v): for frames 120 wide and 160 high, and for every other size.
extern float const psdRndCorelet120x160[64];
extern float const psdFpnCorelet120x160[64];
extern float const psdRndCorelet60x80[64];
extern float const psdFpnCorelet60x80[64];

class CPUVBM4DDenoiseFilter : public CPUFilter, public VBM4DDenoiseFilter {
public:
    static Filter* create();

    CPUVBM4DDenoiseFilter();
    ~CPUVBM4DDenoiseFilter() override;

    void release() override;
    // Clears `initialized` and marks the filter dirty. The frame window, the noise history and
    // the NUC map stay (getNucImage() still shows the old map) until the next frame finds
    // `initialized` cleared and restarts the denoiser, dropping them.
    void reset() override;

    // The single-frame path; a change restarts the denoiser.
    bool getUseBM3D() const { return useBM3D; }
    void setUseBM3D(bool value);

    // While set, frames feed the noise-spectrum estimator and pass through unchanged; once it
    // has collected its frames, "sigmaRnd", "psdRnd", "sigmaFpn" and "psdFpn" take the
    // estimate, the request clears and the denoiser restarts.
    bool getPsdEstimationRequested() const { return psdEstimationRequested; }
    void setPsdEstimationRequested(bool requested);

    // One step of the spectrum estimation on a u16c1 or f32c1 frame; ready tells whether the
    // estimate was installed by this step.
    void generatePSDs(CPUBuffer const* frame, bool& ready);

    // One VBM4D step on a frame `in`, a two-dimensional array of sizes {height, width} whose
    // elements are the frame's rows one after another (corrected in place when the NUC map is
    // applied). window is (pastFrames, futureFrames). out and nucOut, two-dimensional arrays,
    // are resized to {height, width} (storage that is large enough is kept, so a wrapper of a
    // frame of that size is written in place) and receive the frame lying `latency` calls back
    // (zeros for the first `latency` calls) and the NUC map applied (zeros while none). Its
    // noise level and matching threshold take the spectrum weights to four digits (17.1218,
    // 17.1218, 2.1402, …), not the eight of getBMParams. std::invalid_argument for arrays of
    // another shape, frames under 8 × 8 and a window with a negative count or of more than 8
    // slots (ParallelBlockMatch::kMaxSlots); windows that cannot be had throw std::system_error
    // with errc 24 (cpuBufferCreationFailed), logged, and the next step restarts. Windows made
    // for another number of pixels or of slots restart too (a frame of the same area in another
    // shape, such as the transposed size, keeps the window: nothing is written past it, but the
    // kept frames are matched as if they had the new shape; the update restarts on any change
    // of size itself), and matching counts only the frames the window holds, however far
    // framesBuffered has been raised by denoiseVBM4D.
    void VBM4D(emxArray_real32_T* in, int height, int width, int const window[2], int stepSize, float lambdaFactor,
               float sigmaRnd, float sigmaFpn, float sigmaCol, float sigmaRow, float const* psdRnd,
               float const* psdFpn, bool useFullSearch, int latency, bool restart, emxArray_real32_T* out,
               emxArray_real32_T* nucOut);

    // Single-frame BM3D: hard thresholding, then Wiener filtering, of the width × height frame
    // at src (rows srcStride bytes apart) into dst (dstStride). Frames under 8 × 8 are copied.
    // Working buffers or position lists that cannot be had throw std::system_error with errc 24
    // (cpuBufferCreationFailed), logged, and leave dst unwritten.
    void denoiseBM3D(float const* src, int srcStride, float lambdaFactor, float sigmaRnd, float sigmaFpn,
                     float sigmaLine, float const* psdRnd, float const* psdFpn, float const* psdLine, float* dst,
                     int dstStride, int width, int height);

    // A self-contained multi-frame step outside the update: keeps its own stack of maxFrames
    // frames (slot 0 the newest), tracks blocks from slot 2 through it, filters each trajectory
    // and optionally refines its own NUC map; out receives the frame of slot window − 1
    // (window = min(maxFrames, max(latency, 1))) once window − 1 calls have passed, zeros before;
    // nucOut receives the NUC map applied (zeros while none). sigmaRnd and sigmaFpn take the
    // noise estimate. Frames under 8 × 8 are copied to out. It starts again when restart is
    // set, when the filter's state was cleared (reset(), a change of setUseBM3D) and for a new
    // size or maxFrames; it keeps its counts in the filter's initialized, framesBuffered,
    // nucValid, trackedMin/trackedMax and motionCount, which the update's VBM4D also uses.
    void denoiseVBM4D(float const* noisy, int noisyStride, float lambdaFactor, float& sigmaRnd, float& sigmaFpn,
                      float const* psdRnd, float const* psdFpn, bool useFullSearch, bool restart, float* out,
                      int outStride, float* nucOut, int nucStride, int width, int height);

    // --- The working buffers of denoiseVBM4D ----------------------------------------------
    // Sizes the four stacks of maxFrames frames (frames, raw frames, numerators, weights) and
    // the NUC map, its confidence and its increments for width × height frames; contents stay
    // while the sizes do. The planes are always packed (the kernels address them with a row
    // length of width floats), so pad, which asks for aligned row strides, changes nothing.
    void allocateBuffers(int width, int height, bool pad);
    // Moves the first maxFrames − 1 frames of each stack one frame further down, freeing slot
    // 0 for the newest frame. width is the frames' row length; nothing moves before
    // allocateBuffers, with fewer than two slots, or for a width other than the stacks'.
    void shiftBuffers(int width);

    // The matching parameters of denoiseVBM4D: sigmaEff = sqrt(mean of (psdRnd · σr² + psdFpn
    // · σf²) · W), W(u, v) = w[u + v] with w = 17.121815, 17.121815, 2.1402268, 0.63414127,
    // …, 0.0062397285 and the mean taken as the mean of the row means; x = sigmaEff / range;
    // threshold = range² · (304.85812 x² + 17.237219 x + 0.45639455); a = 5 and b = 8 (the
    // search radius).
    static void getBMParams(float sigmaRnd, float sigmaFpn, float const* psdRnd, float const* psdFpn, float range,
                            float& threshold, double& a, float& sigmaEff, double& b);
    // The block-position lists of the grid shifted by getShift(frame − 2): each starts with 1
    // when the shift is not 0, then shift + 1, shift + 1 + step, … up to width − 7 (columns,
    // from the first shift value) or height − 7 (rows, from the second), then that last
    // position when it is not the last entry already. The lists hold at least
    // dimension / step + 3 entries.
    static void getColsAndRowsParams(float* rowList, float* columnList, int& rowCount, int& columnCount, int height,
                                     int width, double frame, double step);
    // The grid shift of frame number `frame` for steps 1 to 16 (a larger step is taken as 16).
    static void getShift(double frame, double out[2], double step);

    // The life of the VBM4D arrays: VBM4D_init creates them empty and clears stateAllocated;
    // VBM4D_initialize does the same and sets arraysCreated; VBM4D_free releases them;
    // VBM4D_terminate releases them and clears arraysCreated. cleanup() does what VBM4D_terminate
    // does and also empties inputF32, outputF32, nucImage and the working buffers of the other
    // paths and releases the two block-position lists.
    void VBM4D_init();
    void VBM4D_initialize();
    void VBM4D_terminate();
    void VBM4D_free();
    void cleanup();

    // Numeric utilities: the integers first, first + step, … not past last (empty for a step
    // of 0 or one pointing away from last); the largest of count values (0 when count is 0);
    // rounding halves away from zero, values of magnitude 2^52 and more unchanged.
    static std::vector<std::int32_t> eml_integer_colon_dispatcher(int first, int step, int last);
    static float maximum(float const* values, std::size_t count);
    static double rt_roundd(double value);

    // The block-matching operations of the matching pass (see ParallelBlockMatch), as members.
    // pos holds 2 · numSlots entries (rows, then columns; 0 where unmatched) and dist numSlots.
    static void getMaskFastSearch(short lastWinner, short mask[9]);
    static float fastSearch(int frameIndex, float const* frames, int width, int height, float const* referenceBlock,
                            float bestDistance, double searchRadius, int position[2]);
    static float fullSearch(int frameIndex, float const* frames, int width, int height, float const* referenceBlock,
                            float bestDistance, double searchRadius, int position[2]);
    static void blockMatchingFast(float const* frames, int width, int height, int* pos, float* dist, float threshold,
                                  double searchRadius, int framesBuffered, int numSlots, int futureFrames,
                                  std::int32_t const* slotOrder);
    static void blockMatchingFull(float const* frames, int width, int height, int* pos, float* dist, float threshold,
                                  double searchRadius, int framesBuffered, int numSlots, int futureFrames,
                                  std::int32_t const* slotOrder);
    // Hard thresholding of the group at pos (its blocks go through group, 8 · 64 floats),
    // aggregated into numerator and weights without any lock; true when the group's temporal
    // variation is within its noise.
    static bool VBM4D_HTOptimized(float* numerator, float* weights, float const* frames, int width, int height,
                                  float* group, int const* pos, float thresholdFactor, float sigmaRnd, float sigmaFpn,
                                  float sigmaCol, float sigmaRow, float const* psdRnd, float const* psdFpn,
                                  int numSlots, int futureFrames, std::int32_t const* slotOrder, int latency);
    // The NUC refinement from the matched pairs of the group at pos.
    static void mvbnucOptimized(float const* rawWindow, float* nucMap, float const* nucConfidence,
                                float* nucIncrement, int width, int height, int const* pos, float const* dist,
                                float matchThreshold, float sigmaEff, int numSlots, int futureFrames,
                                std::int32_t const* slotOrder);
    // The distance of the block at the 1-based (row, column) of a packed plane to a block, and
    // the copy of that block.
    static float calculateCurrentDistance(float const* image, int width, int row, int column, float const* block);
    static void extract8x8ReferenceBlock(float const* image, int width, int row, int column, float* block);

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;
    FilterResult updateInlineImpl(Object& object, InputPin const& pin) override;

private:
    // Tests read the NUC map through it.
    friend struct VbmFilterAccess;

    // The current NUC offset map (zeros while none is applied, on the single-frame BM3D path
    // and on frames that collect spectra), f32 of the frame size.
    CPUBuffer const& getNucImage() const { return nucImage; }

    // The run of both: a frame for the spectrum estimation, else the common run of CPUFilter,
    // in place when the object arrived writable through updateInlineImpl.
    FilterResult updateImpl(Object const& object, InputPin const& pin, bool inlineMode);

    // The filter's part in the common run (see the source).
    CPURunSteps<CPUVBM4DDenoiseFilter> steps();

    // The steps of the common run; frames under 8 × 8 and types the update's pin does not take
    // are refused.
    bool accepts(CPUBuffer const& input) const;
    FilterResult compute(CPUBuffer const& input, CPUBuffer& result);
    FilterResult computeInPlace(CPUBuffer& input);

    // The frame as the denoisers read it, with the spectra chosen for it.
    struct PreparedFrame {
        float* frame = nullptr;
        float const* psdRnd = nullptr;
        float const* psdFpn = nullptr;
    };
    // Sizes output and nucImage, decides the restart, chooses the spectra and sigmas and makes
    // the frame a packed float plane (the in-place frame itself when it is one). A failure
    // comes logged.
    FilterResult prepareFrame(CPUBuffer const& input, CPUBuffer* inPlace, PreparedFrame& prepared);
    // Denoises the input into result (the input itself in place).
    FilterResult denoiseFrame(CPUBuffer const& input, CPUBuffer& result, CPUBuffer* inPlace);
    // While the spectrum estimation is requested, a frame to process feeds it and passes on
    // unchanged; nothing for every other frame, which takes the common run. writable is the
    // object when it arrived writable (inline), else null.
    std::optional<FilterResult> collectPsdFrame(Object const& object, Object* writable);
    // Runs the chosen denoiser on a packed float frame (modified when the NUC map is applied).
    void denoisePacked(float* frame, float* result, int width, int height, float const* psdRnd, float const* psdFpn);
    // The latency and step the denoiser can run with; one warning per new combination.
    int effectiveLatency();
    int effectiveStepSize();

    bool stateAllocated = false;
    int frameCounter = 0;
    bool useBM3D = false;
    bool psdEstimationRequested = false;
    int numPsdFrames = 8;
    int motionCount = 0;
    DetectMotionModule motionDetector;
    NoiseEstimationModule noiseEstimator;
    CPUBuffer inputF32;
    CPUBuffer outputF32;
    CPUBuffer nucImage;
    CPUBuffer packedInput_;   // a packed copy of a float input whose rows are padded
    CPUBuffer packedOutput_;  // the packed result before it goes to a padded output
    CPUBuffer bm3dNumerator_;
    CPUBuffer bm3dWeight_;
    CPUBuffer output;
    std::unique_ptr<GeneratePSD> psdGenerator;
    quarn::Size psdGeneratorSize_{};  // the frame size psdGenerator collects and keeps histories for

    // The VBM4D arrays, dynamic numeric arrays: the frame window as received and its copy for
    // the NUC update, the per-slot accumulators (each {width · height, slots}, one frame per
    // slot), the NUC map with its confidence ({height, width}, row-major), and the slot of each
    // window position ({slots}). Null until created.
    detail::EmxReal32 frameWindow;
    detail::EmxReal32 rawWindow;
    detail::EmxReal32 numeratorWindow;
    detail::EmxReal32 weightWindow;
    detail::EmxReal32 nucMap;
    detail::EmxReal32 nucConfidence;
    detail::EmxInt32 slotOrder;
    bool arraysCreated = false;

    // The frame size the single-frame path's position lists were built for.
    int bm3dListWidth_ = 0;
    int bm3dListHeight_ = 0;
    // The state of denoiseVBM4D: four stacks of maxFrames frames, the NUC map with its
    // confidence and increments, the frame counter and the size the state was made for.
    std::vector<float> stackFrames_;
    std::vector<float> stackRaw_;
    std::vector<float> stackNumerator_;
    std::vector<float> stackWeight_;
    std::vector<float> stackNucMap_;
    std::vector<float> stackNucConfidence_;
    std::vector<float> stackNucIncrement_;
    int stackCounter_ = 0;
    quarn::Size stackSize_{};
    int stackSlots_ = 0;
    int warnedLatency_ = -1;
    int warnedMaxFrames_ = -1;
    int warnedStepSize_ = 1;  // a step in range, so that a first step of 0 warns too
    // The pixel types the pin of the running update takes (set at the start of each update).
    EnumFlags<PixelType> pinPixelTypes_{PixelType::u16c1, PixelType::f32c1};
};

}  // namespace quarn::filterChain
