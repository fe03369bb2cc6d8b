#pragma once

// The interface of block-matching video denoising: removes random noise, fixed-pattern noise
// and row and column noise from a video stream, using up to eight consecutive frames. It
// holds the settings, the noise power spectral densities (PSDs: 8 × 8 tables, row-major) and
// the state that the device implementation keeps between frames.
//
// The implementation may change the working sigmas ("sigmaRnd", "sigmaFpn"); the values a user
// last set survive and come back on resetSigma().

#include "core/filterchain/CacheAlignedDeleter.h"
#include "core/filterchain/Enumerations.h"
#include "core/filterchain/Filter.h"
#include "core/filterchain/FrameId.h"
#include "quarn/tools/EnumFlags.h"
#include "quarn/tools/Span.h"

#include <array>
#include <cstdint>

namespace quarn::filterChain {

// The default row-noise PSD: 1 at (r, 0) for r = 1 to 7, else 0.
extern float const psdLineRow[64];
// The default column-noise PSD: 1 at (0, c) for c = 1 to 7, else 0.
extern float const psdLineCol[64];

class VBM4DDenoiseFilter : public virtual Filter {
public:
    // Which line noise is suppressed: bit 0 rows (with "sigmaRow"), bit 1 columns ("sigmaCol").
    enum class RowColumnDenoiseType : std::int32_t {
        none = 0,
        row = 1,
        column = 2,
        rowAndColumn = 3,
    };

    // The filter factory key, also the filter's name.
    static char const* getInterfaceName();

    // Both pins accept deviceTypes and pixelTypes; while the filter is inactive, "input"
    // passes on at "output". Parameters, in index order: "stepSize" (int, 3), "lambdaFactor"
    // (float, 1), "sigmaRnd" (float, 14.593), "sigmaFpn" (float, 11.3559), "maxFrames" (int,
    // 8), "enableSBNUC" (bool, true), "psdRnd" and "psdFpn" (PSDs, absent), "latency" (int, 2),
    // "useNoiseEstimation" (bool, true), "rowColDenoiseType" (RowColumnDenoiseType,
    // rowAndColumn), "sigmaRow" and "sigmaCol" (float, 12), "nucDampingFactor" (float, 0.85),
    // "psdRow" (psdLineRow), "psdCol" (psdLineCol), "doFullSearch" (bool, false).
    VBM4DDenoiseFilter(EnumFlags<DeviceType> deviceTypes, EnumFlags<PixelType> pixelTypes);
    ~VBM4DDenoiseFilter() override;

    char const* getDescription() const override;

    InputPin* getInputPin() const { return input_; }
    OutputPin* getOutputPin() const { return output_; }

    FrameId getSrcPreviousFrame() const { return srcPreviousFrame_; }
    void setSrcPreviousFrame(FrameId frame) { srcPreviousFrame_ = frame; }

    // A change also releases the step-dependent work arrays.
    int getStepSize() const { return stepSize_; }
    void setStepSize(int stepSize);
    float getLambdaFactor() const { return lambdaFactor_; }
    void setLambdaFactor(float lambdaFactor);
    // The working sigmas; the setters also make the value the user's, even when unchanged.
    float getSigmaRnd() const { return sigmaRnd_; }
    void setSigmaRnd(float sigmaRnd);
    float getSigmaFpn() const { return sigmaFpn_; }
    void setSigmaFpn(float sigmaFpn);
    // The temporal window: std::out_of_range "Value is out of range, must be within 1 - 8"
    // outside 1 to 8. A change splits the window into past and future frames, clears
    // `initialized` and calls reset().
    int getMaxFrames() const { return maxFrames_; }
    void setMaxFrames(int maxFrames);
    bool getEnableSBNUC() const { return enableSBNUC_; }
    void setEnableSBNUC(bool enableSBNUC);
    // std::out_of_range "Value is out of range, must be within 0 - 7" outside 0 to 7.
    int getLatency() const { return latency_; }
    void setLatency(int latency);
    bool getUseNoiseEstimation() const { return useNoiseEstimation_; }
    void setUseNoiseEstimation(bool useNoiseEstimation);
    // Any value is stored.
    RowColumnDenoiseType getRowColumnDenoiseType() const { return rowColumnDenoiseType_; }
    void setRowColumnDenoiseType(RowColumnDenoiseType type);
    float getSigmaRow() const { return sigmaRow_; }
    void setSigmaRow(float sigmaRow);
    float getSigmaCol() const { return sigmaCol_; }
    void setSigmaCol(float sigmaCol);
    float getNucDampingFactor() const { return nucDampingFactor_; }
    void setNucDampingFactor(float nucDampingFactor);
    bool getDoFullSearch() const { return doFullSearch_; }
    void setDoFullSearch(bool doFullSearch);

    // The PSDs: 64 values, or an empty span while "psdRnd" or "psdFpn" has not been given.
    // A setter takes exactly 64 values (else std::invalid_argument "The input data is null or
    // the size differs from sizeof(float) * 64", and nothing changes), copies them, calls
    // reset() and marks the filter dirty, also for a table equal to the stored one.
    quarn::span<float const> getPsdRnd() const { return psdSpan(psdRnd_); }
    void setPsdRnd(quarn::span<float const> psd);
    quarn::span<float const> getPsdFpn() const { return psdSpan(psdFpn_); }
    void setPsdFpn(quarn::span<float const> psd);
    quarn::span<float const> getPsdRow() const { return psdSpan(psdRow_); }
    void setPsdRow(quarn::span<float const> psd);
    quarn::span<float const> getPsdCol() const { return psdSpan(psdCol_); }
    void setPsdCol(quarn::span<float const> psd);

    // Sets the working sigmas to a built-in pair, leaving the user's values and the dirty flag
    // alone: true gives sigmaFpn 11.3559 and sigmaRnd 14.593 (frames 120 wide and 160 high),
    // false sigmaFpn 10.458 and sigmaRnd 16.1813.
    void resetSigma(bool builtInFor120x160);
    // Sets the working sigmas back to the user's values, leaving the dirty flag alone.
    void resetSigma();

    // Clears `initialized` and marks the filter dirty; the working sigmas stay until the
    // implementation chooses them for its next frame. The temporal state (the frame window,
    // the noise history, the NUC map) stays too: the implementation restarts the denoiser,
    // dropping it, when it next finds `initialized` cleared.
    void reset() override;

private:
    static quarn::span<float const> psdSpan(detail::AlignedFloats const& psd);
    // Replaces the table with a copy of the 64 values, then resets and marks the filter dirty.
    void replacePsd(detail::AlignedFloats& table, quarn::span<float const> psd);

    // The settings are private; the state the implementation keeps between frames is protected.
protected:
    bool initialized = false;  // set up for the frame size in lastWidth × lastHeight
private:
    bool doFullSearch_ = false;
protected:
    float trackedMax = 0.0f;  // temporally smoothed maximum of the input
    float trackedMin = 0.0f;  // temporally smoothed minimum of the input
private:
    int stepSize_ = 3;
    float lambdaFactor_ = 1.0f;
    float sigmaRnd_ = 14.593f;
protected:
    float userSigmaRnd = 14.593f;
private:
    float sigmaFpn_ = 11.3559f;
protected:
    float userSigmaFpn = 11.3559f;
private:
    detail::AlignedFloats psdRnd_;
    detail::AlignedFloats psdFpn_;
    bool enableSBNUC_ = true;
protected:
    bool nucValid = false;   // a non-uniformity estimate may be subtracted
    int framesBuffered = 0;  // frames collected, at most maxFrames
private:
    int maxFrames_ = 8;
    int latency_ = 2;
    bool useNoiseEstimation_ = true;
protected:
    int lastWidth = 0;  // the size of the last frame processed
    int lastHeight = 0;
private:
    RowColumnDenoiseType rowColumnDenoiseType_ = RowColumnDenoiseType::rowAndColumn;
    detail::AlignedFloats psdCol_;
    detail::AlignedFloats psdRow_;
    float sigmaCol_ = 12.0f;
    float sigmaRow_ = 12.0f;
    float nucDampingFactor_ = 0.85f;
protected:
    int pastFrames = 5;    // frames before the one being denoised
    int futureFrames = 2;  // frames after it
    // Work arrays whose contents depend on the step size; a change of "stepSize" releases them.
    std::array<detail::AlignedFloats, 2> stepWorkArrays;
private:
    InputPin* input_ = nullptr;
    OutputPin* output_ = nullptr;
    FrameId srcPreviousFrame_{};
};

}  // namespace quarn::filterChain
