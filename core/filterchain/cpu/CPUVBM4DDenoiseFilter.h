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
// writes the denoised frame (and, for float frames, the NUC correction) into it.
//
// One thread at a time; the matching pass spreads over OpenCV's workers inside one update.

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/analysis/DetectMotionModule.h"
#include "core/filterchain/analysis/NoiseEstimationModule.h"
#include "core/filterchain/interfaces/VBM4DDenoiseFilter.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace quarn::filterChain {

class GeneratePSD;

// The built-in noise spectra (8 × 8, row-major; entry 8u + v for vertical frequency u and
// horizontal frequency v): for frames 120 wide and 160 high, and for every other size.
extern float const psdRndCorelet120x160[64];
extern float const psdFpnCorelet120x160[64];
extern float const psdRndCorelet60x80[64];
extern float const psdFpnCorelet60x80[64];

class CPUVBM4DDenoiseFilter : public VBM4DDenoiseFilter {
public:
    static DeviceType deviceType() { return DeviceType::cpu; }
    static Filter* create();

    CPUVBM4DDenoiseFilter();
    ~CPUVBM4DDenoiseFilter() override;

    DeviceType getDeviceType() const override;
    void release() override;
    // Clears the denoiser state (the next frame restarts it) and marks the filter dirty.
    void reset() override;

    // The single-frame path; a change restarts the denoiser.
    bool getUseBM3D() const { return useBM3D_; }
    void setUseBM3D(bool useBM3D);

    // While set, frames feed the noise-spectrum estimator and pass through unchanged; once it
    // has collected its frames, "sigmaRnd", "psdRnd", "sigmaFpn" and "psdFpn" take the
    // estimate, the request clears and the denoiser restarts.
    bool getPsdEstimationRequested() const { return psdEstimationRequested_; }
    void setPsdEstimationRequested(bool requested);

    // One step of the spectrum estimation on a u16c1 or f32c1 frame; ready tells whether the
    // estimate was installed by this step.
    void generatePSDs(CPUBuffer const* frame, bool& ready);

    // The current NUC offset map (zeros while none is applied), f32 of the frame size.
    CPUBuffer const& getNucImage() const { return nucImage_; }

    // One VBM4D step on a packed height × width frame (corrected in place when the NUC map is
    // applied). window is (pastFrames, futureFrames); out and nucOut receive packed frames.
    // Returns the frame lying `latency` calls back (zeros for the first `latency` calls).
    void VBM4D(float* in, int height, int width, int const window[2], int stepSize, float lambdaFactor, float sigmaRnd,
               float sigmaFpn, float sigmaCol, float sigmaRow, float const* psdRnd, float const* psdFpn,
               bool useFullSearch, int latency, bool restart, float* out, float* nucOut);

    // Single-frame BM3D: hard thresholding, then Wiener filtering, of the width × height frame
    // at src (rows srcStride bytes apart) into dst (dstStride). Frames under 8 × 8 are copied.
    void denoiseBM3D(float const* src, int srcStride, float lambdaFactor, float sigmaRnd, float sigmaFpn,
                     float sigmaLine, float const* psdRnd, float const* psdFpn, float const* psdLine, float* dst,
                     int dstStride, int width, int height);

    // A self-contained multi-frame step outside the update: keeps its own stack of maxFrames
    // frames (slot 0 the newest), tracks blocks from slot 2 through it, filters each trajectory
    // and optionally refines its own NUC map; out receives the frame of slot window − 1
    // (window = min(maxFrames, max(latency, 1))) once window − 1 calls have passed, zeros before;
    // nucOut receives the NUC map applied (zeros while none). sigmaRnd and sigmaFpn take the
    // noise estimate. Frames under 8 × 8 are copied to out.
    void denoiseVBM4D(float const* noisy, int noisyStride, float lambdaFactor, float& sigmaRnd, float& sigmaFpn,
                      float const* psdRnd, float const* psdFpn, bool useFullSearch, bool restart, float* out,
                      int outStride, float* nucOut, int nucStride, int width, int height);

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;
    FilterResult updateInlineImpl(Object& object, InputPin const& pin) override;

private:
    // The worker of both update forms.
    FilterResult update(Object const& object, CPUBuffer* inPlace, InputPin const& pin);
    // Runs the chosen denoiser on a packed float frame (modified when the NUC map is applied).
    void denoisePacked(float* frame, float* result, int width, int height, float const* psdRnd, float const* psdFpn);
    // The latency and step the denoiser can run with; one warning per new combination.
    int effectiveLatency();
    int effectiveStepSize();
    FilterResult fail(errc code);

    bool stateAllocated_ = false;
    int frameCounter_ = 0;
    bool useBM3D_ = false;
    bool psdEstimationRequested_ = false;
    int numPsdFrames_ = 8;
    int motionCount_ = 0;
    DetectMotionModule motionDetector_;
    NoiseEstimationModule noiseEstimator_;
    CPUBuffer inputF32_;
    CPUBuffer outputF32_;
    CPUBuffer nucImage_;
    CPUBuffer packedInput_;   // a packed copy of a float input whose rows are padded
    CPUBuffer packedOutput_;  // the packed result before it goes to a padded output
    CPUBuffer bm3dNumerator_;
    CPUBuffer bm3dWeight_;
    CPUBuffer output_;
    std::unique_ptr<GeneratePSD> psdGenerator_;
    quarn::Size psdGeneratorSize_{};  // the frame size psdGenerator_ collects and keeps histories for

    // The VBM4D state: the frame window as received, its copy for the NUC update, the per-slot
    // accumulators, the NUC map with its confidence, and the slot of each window position.
    std::vector<float> frameWindow_;
    std::vector<float> rawWindow_;
    std::vector<float> numeratorWindow_;
    std::vector<float> weightWindow_;
    std::vector<float> nucMap_;
    std::vector<float> nucConfidence_;
    std::vector<std::int32_t> slotOrder_;

    // The entries of the single-frame path's position lists when they were built.
    int bm3dListColumns_ = 0;
    int bm3dListRows_ = 0;
    // The state of denoiseVBM4D: four stacks of maxFrames frames, the NUC map with its saved
    // copy, confidence and increments, the frame counter and the size the state was made for.
    std::vector<float> stackFrames_;
    std::vector<float> stackRaw_;
    std::vector<float> stackNumerator_;
    std::vector<float> stackWeight_;
    std::vector<float> stackNucMap_;
    std::vector<float> stackNucConfidence_;
    std::vector<float> stackNucIncrement_;
    int stackCounter_ = 0;
    int stackFramesBuffered_ = 0;
    bool stackNucValid_ = false;
    quarn::Size stackSize_{};
    int stackSlots_ = 0;
    int warnedLatency_ = -1;
    int warnedMaxFrames_ = -1;
    int warnedStepSize_ = 0;
};

}  // namespace quarn::filterChain
