#pragma once

// The interface of temporal row and column noise suppression: one input, one output, an 8 × 8
// power spectral density (PSD, row-major) of the row noise and one of the column noise, and a
// scale the implementation applies to them. Unless "useDefaultPsd" is on, the implementation
// uses "psdRow" and "psdCol"; writing either PSD turns "useDefaultPsd" off.

#include "core/filterchain/CacheAlignedDeleter.h"
#include "core/filterchain/Enumerations.h"
#include "core/filterchain/Filter.h"
#include "core/filterchain/FrameId.h"
#include "quarn/tools/EnumFlags.h"
#include "quarn/tools/Span.h"

#include <memory>

namespace quarn::filterChain {

class Buffer;
class GeneratePSD;

// The PSDs of the column and of the row noise of a 320-pixel-wide detector, the defaults.
extern float const psdDunvarCol320[64];
extern float const psdDunvarRow320[64];

class TemporalRowColumnNoiseSuppressionFilter : public virtual Filter {
public:
    // The filter factory key, also the filter's name.
    static char const* getInterfaceName();

    // Both pins accept deviceTypes and pixelTypes; while the filter is inactive, "input"
    // passes on at "output". Parameters, in index order: "psdScaleFactor" (float, 2.5; a
    // change also calls reset()), "psdCol" (psdDunvarCol320), "psdRow" (psdDunvarRow320),
    // "generatePSDs" (bool, false), "noFramesToCollect" (int, 8), "useDefaultPsd" (bool,
    // false).
    TemporalRowColumnNoiseSuppressionFilter(EnumFlags<DeviceType> deviceTypes, EnumFlags<PixelType> pixelTypes);
    ~TemporalRowColumnNoiseSuppressionFilter() override;

    char const* getDescription() const override;

    // One step of learning the row and column spectra from the video: collects
    // "noFramesToCollect" frames (the count is read when a collection starts; a frame of
    // another size than the collection's starts a new one), then sets "psdScaleFactor",
    // "psdRow" and "psdCol" from the estimate, turns "generatePSDs" off and calls reset();
    // ready tells whether that happened. Exceptions of the estimator pass to the caller.
    virtual void generatePSDs(Buffer const& frame, bool& ready);

    InputPin* getInputPin() const { return input_; }
    OutputPin* getOutputPin() const { return output_; }

    FrameId getSrcPreviousFrame() const { return srcPreviousFrame_; }
    void setSrcPreviousFrame(FrameId frame) { srcPreviousFrame_ = frame; }

    float getPSDScaleFactor() const { return psdScaleFactor_; }
    void setPSDScaleFactor(float psdScaleFactor);
    bool getGeneratePSDs() const { return generatePSDs_; }
    void setGeneratePSDs(bool generatePSDs);
    // Frames collected for one PSD estimate; not checked.
    int getNoFramesToCollectForPSDGeneration() const { return noFramesToCollect_; }
    void setNoFramesToCollectForPSDGeneration(int noFramesToCollect);
    bool getUseDefaultPSDs() const { return useDefaultPsd_; }
    void setUseDefaultPSDs(bool useDefaultPsd);

    // The PSDs, 64 values each. A setter ignores a span without data; takes the first 64
    // values of a longer span; refuses 1 to 63 values with std::invalid_argument "The PSD
    // must hold 64 values", changing nothing. A taken table (also one equal to the stored)
    // calls reset(), turns "useDefaultPsd" off and marks the filter dirty.
    quarn::span<float const> getPSDCol() const { return {psdCol_.get(), 64}; }
    void setPSDCol(quarn::span<float const> psd);
    quarn::span<float const> getPSDRow() const { return {psdRow_.get(), 64}; }
    void setPSDRow(quarn::span<float const> psd);

private:
    void replacePsd(detail::AlignedFloats& table, quarn::span<float const> psd);

    float psdScaleFactor_ = 2.5f;
    int noFramesToCollect_ = 8;
    bool generatePSDs_ = false;
    bool useDefaultPsd_ = true;
    detail::AlignedFloats psdCol_;
    detail::AlignedFloats psdRow_;
    FrameId srcPreviousFrame_{};
    InputPin* input_ = nullptr;
    OutputPin* output_ = nullptr;
    std::unique_ptr<GeneratePSD> psdGenerator;  // while a collection is under way
    int psdGeneratorWidth_ = 0;                  // the frame size psdGenerator collects for
    int psdGeneratorHeight_ = 0;
};

}  // namespace quarn::filterChain
