#pragma once

// The CPU two-frame denoiser: removes sensor noise from a u16c1 or f32c1 thermal stream, one
// frame at a time, out of place or in place ("2DDenoiseFilter").
//
// The noise of a frame is modelled as a random and a fixed-pattern part, each a level (a
// standard deviation in counts) and an 8 x 8 power spectral density over the coefficients of
// the 8 x 8 block DCT. The frame is covered by 8 x 8 blocks every "stepSize" pixels (the
// last row and column flush with the edges); each block is grouped with the block at the
// same place in the previous frame when the two are closer than a threshold from the noise
// model, hard-thresholded in the DCT and Haar domain, and added with a Kaiser window weight;
// every pixel ends as the weighted mean of its block estimates. A u16c1 frame is denoised as
// float and rounded back (halves to even, clamped to 0 … 65535).
//
// Parameters ("stepSize", "lambdaFactor", "sigmaRnd", "sigmaFpn", "psdRnd", "psdFpn",
// "useDefaultPsd", "useNoiseEstimation"): the levels read back are the working levels, which
// the noise estimation moves from frame to frame; setting one restarts from it. A PSD blob
// gives its first 64 floats and turns "useDefaultPsd" off (always marking the filter dirty);
// fewer than 256 bytes throw std::invalid_argument "The PSD must hold 64 values", a null or
// empty blob changes nothing, and reading a PSD never set throws "pData is nullptr".
// "stepSize" below 1 throws std::out_of_range "stepSize must be at least 1".
//
// The first frame after construction, reset() or a change of size is denoised alone and
// restarts the noise estimation from the set levels.
//
// Errors, logged, nothing delivered: errc 2 for an input that is not a non-empty u16c1 or
// f32c1 buffer; errc 3 when "useDefaultPsd" is off and "psdRnd" or "psdFpn" was never set;
// errc 24 when a working buffer cannot be made.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/CacheAlignedDeleter.h"
#include "core/filterchain/FrameId.h"
#include "core/filterchain/ParameterTable.h"
#include "core/filterchain/analysis/NoiseEstimationModule.h"
#include "core/filterchain/cpu/CPUFilter.h"

namespace quarn::filterChain {

// The built-in noise spectra, row by row (index 8 · vertical + horizontal frequency).
extern float const psdRndCorelet160x120[64];
extern float const psdFpnCorelet160x120[64];

class CPU2DDenoiseFilter : public CPUFilter {
public:
    static Filter* create();

    CPU2DDenoiseFilter();
    ~CPU2DDenoiseFilter() override;

    char const* getDescription() const override;
    void release() override;
    // The hand-written parameter table.
    int getParameterCount() const override;
    void getParameter(int index, Parameter& parameter) const override;
    void getParameter(char const* name, Parameter& parameter) const override;
    void setParameter(Parameter const& parameter) override;
    using Filter::getParameter;
    // The next frame is denoised as a first frame.
    void reset() override;

    // The 8 x 8 Kaiser window (beta 2), twice over (one copy per group slot).
    static std::array<float, 128> const& fv2();
    // The weights of the matching threshold, by coefficient.
    static std::array<float, 64> const& motionVectorMap();
    // The matching threshold for the spread s: 304.85812 s² + 17.237219 s + 0.45639455.
    static float getBMthr(float s);
    // getBMthr of sqrt(Σ motionVectorMap · (psdRnd · sigmaRnd² + psdFpn · sigmaFpn²) / 64).
    static float calculateMaxBlockDistance(float sigmaRnd, float sigmaFpn, float const* psdRnd, float const* psdFpn);
    // value modulo 64: its low six bits.
    static unsigned short b_mod(unsigned short value) { return static_cast<unsigned short>(value & 63u); }
    // Σ (a - b)² over 64 entries.
    static float calculateL2Distance(float const* a, float const* b);
    // sigmas[i] = sqrt(psdRnd[i] · vR + psdFpn[i] · vF) for the 64 coefficients.
    static void hardThresholding(float* sigmas, float vR, float vF, float const* psdRnd, float const* psdFpn);
    // Filters one group of groupSize (1 or 2) blocks, sharedCount of them co-located, and
    // adds the estimate of slot 0 with its weight into the accumulators at the block's
    // top-left pixel. The group is overwritten.
    static void hardThresholding(float* numerator, int numeratorStride, float* weightsRow, int weightsStride,
                                 float* group, float const* psdRnd, float const* psdFpn, float const* window,
                                 int groupSize, int sharedCount, float vR, float vF, float lambda);
    // The smallest integer not below value that is a multiple of multiple.
    static std::int64_t padDimension(std::int64_t value, std::int64_t multiple);

    // Denoises the f32c1 input into output (f32c1, the input's size), or the buffer in
    // place; may move the two working levels.
    void denoise_2frame(CPUBuffer const& input, float lambda, float& sigmaRnd, float& sigmaFpn, float const* psdRnd,
                        float const* psdFpn, bool first, CPUBuffer& output);
    void denoise_2frame(CPUBuffer& buffer, float lambda, float& sigmaRnd, float& sigmaFpn, float const* psdRnd,
                        float const* psdFpn, bool first);

    // The pins "input" and "output".
    InputPin* getInputPin() const;
    OutputPin* getOutputPin() const { return outputPin_; }

    int getStepSize() const { return stepSize_; }
    void setStepSize(int stepSize);
    float getLambdaFactor() const { return lambdaFactor_; }
    void setLambdaFactor(float lambdaFactor);
    float getSigmaRnd() const { return sigmaRnd_; }
    void setSigmaRnd(float sigmaRnd);
    float getSigmaFpn() const { return sigmaFpn_; }
    void setSigmaFpn(float sigmaFpn);
    bool getUseDefaultPsd() const { return useDefaultPsd_; }
    void setUseDefaultPsd(bool useDefaultPsd);
    bool getUseNoiseEstimation() const { return useNoiseEstimation_; }
    void setUseNoiseEstimation(bool useNoiseEstimation);

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;
    FilterResult updateInlineImpl(Object& object, InputPin const& pin) override;

private:
    using PsdArray = std::unique_ptr<float[], CacheAlignedDeleter<float>>;

    // The filter's part in the common run (see the source).
    CPURunSteps<CPU2DDenoiseFilter> steps();

    static ParameterTable<CPU2DDenoiseFilter> const& parameterTable();

    // Parameters of the blob entries.
    Parameter psdParameter(char const* name, PsdArray const& psd) const;
    void setPsd(PsdArray& psd, Parameter const& parameter);

    // Whether the filter has its PSD pair: the default one, or both PSDs given (errc 3 otherwise).
    bool parametersFit(CPUBuffer const& input) const;
    // The denoised input into output sized as the input, or into the input itself.
    FilterResult compute(CPUBuffer const& input, CPUBuffer& output);
    FilterResult computeInPlace(CPUBuffer& input);
    // The size rule, the PSD pair and the seeding before a frame.
    void prepareFrame(CPUBuffer const& input, float const*& psdRnd, float const*& psdFpn);
    // Denoises into result (f32c1) from source (u16c1 or f32c1) through the float buffers.
    FilterResult denoise(CPUBuffer const& source, CPUBuffer& result, bool inPlace);
    // The size of the frame denoised, and the next frame no first one.
    void finishFrame(CPUBuffer const& input);

    bool allocateBuffers(int width, int height, bool& first);
    static void initBuffers(CPUBuffer const& source, CPUBuffer& numerator, CPUBuffer& weights);
    // Fills the group (slot 0: the newest frame's block, slot 1: the previous frame's) and
    // decides its size: 2 when not first and the distance is at most threshold.
    static void blockMatching(float const* previous, int previousStride, float const* current, int currentStride,
                              float* group, int& groupSize, int& sharedCount, float threshold, bool first);
    static void addWeightToBlock(float* weightBlock, float* blockCopy, float const* window, float const* block,
                                 float weight);
    static void setBlock(float* numerator, int numeratorStride, float const* weightBlock, float* block,
                         float* weightsRow, int weightsStride);
    static void div(CPUBuffer& numerator, CPUBuffer const& weights);
    void cleanup();
    void shiftBuffers();
    CPUBuffer& getBuffer(int stepsBack);
    void resetSigma();

    OutputPin* outputPin_ = nullptr;
    bool initialized_ = false;
    int stepSize_ = 3;
    float lambdaFactor_ = 1.0f;
    float sigmaRnd_ = 3.9589078f;
    float sigmaRndSet_ = 3.9589078f;
    float sigmaFpn_ = 3.8338728f;
    float sigmaFpnSet_ = 3.8338728f;
    FrameId previousFrameId_{};
    int previousWidth_ = 0;
    int previousHeight_ = 0;
    bool useDefaultPsd_ = true;
    int historyLength_ = 2;
    int newestIndex_ = 0;
    bool useNoiseEstimation_ = true;
    CPUBuffer floatInput_;
    CPUBuffer floatOutput_;
    CPUBuffer output_;
    CPUBuffer weights_;
    PsdArray psdRnd_;
    PsdArray psdFpn_;
    std::vector<CPUBuffer> history_;
    NoiseEstimationModule noiseEstimator_;
};

}  // namespace quarn::filterChain
