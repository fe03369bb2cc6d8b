#pragma once

// The interface of the histogram: the pixel values of the input, or of the rectangle
// ("roiX", "roiY", "roiWidth", "roiHeight"; a width or height of 0 reaches the image's edge),
// are counted into "numBins" bins of the bin width, and delivered as one row of 32-bit
// signed counts. Counts of successive frames add up in the implementation, each bin
// saturating at the bin ceiling, until it resets. With "useClipLimit", only values from
// "lowClipLimit" to "highClipLimit" are counted.
//
// Setting "numBins" also sets the bin width to 65535 / numBins, truncated (0 for no bins), so
// the top values can lie past the last bin (61440 and above with 4096 bins of 15); the
// implementation decides what becomes of them. No value is checked.
//
// While the filter is inactive, "input" passes on at "output"; the input's pixel types must
// therefore meet s32c1 (the empty set, as the CPU histogram uses, accepts all), or
// construction fails with "Incompatible pins".

#include "core/filterchain/Enumerations.h"
#include "core/filterchain/Filter.h"
#include "core/filterchain/FrameId.h"
#include "quarn/tools/EnumFlags.h"

namespace quarn::filterChain {

class HistogramFilter : public virtual Filter {
public:
    // The filter factory key, also the filter's name.
    static char const* getInterfaceName();

    // Pins "input" (deviceTypes, pixelTypes) and "output" (deviceTypes, s32c1). Parameters,
    // in index order: "numBins" (int, 4096), "lowClipLimit" (int, 0), "highClipLimit" (int,
    // 65535), "useClipLimit" (bool, false), "roiX", "roiY", "roiWidth", "roiHeight" (int, 0).
    HistogramFilter(EnumFlags<DeviceType> deviceTypes, EnumFlags<PixelType> pixelTypes);
    ~HistogramFilter() override;

    char const* getDescription() const override;

    int getNumBins() const { return numBins_; }
    // A changed count sets the bin width (65535 / count, truncated; 0 for 0).
    void setNumBins(int numBins);
    int getBinWidth() const { return binWidth_; }
    void setBinWidth(int binWidth);
    int getLowClipLimit() const { return lowClipLimit_; }
    void setLowClipLimit(int lowClipLimit);
    int getHighClipLimit() const { return highClipLimit_; }
    void setHighClipLimit(int highClipLimit);
    bool getUseClipLimit() const { return useClipLimit_; }
    void setUseClipLimit(bool useClipLimit);
    int getRoiX() const { return roiX_; }
    void setRoiX(int roiX);
    int getRoiY() const { return roiY_; }
    void setRoiY(int roiY);
    int getRoiWidth() const { return roiWidth_; }
    void setRoiWidth(int roiWidth);
    int getRoiHeight() const { return roiHeight_; }
    void setRoiHeight(int roiHeight);

    // The input frame of the last computed output; zero until one is computed.
    FrameId getSrcPreviousFrame() const { return srcPreviousFrame_; }
    void setSrcPreviousFrame(FrameId frame) { srcPreviousFrame_ = frame; }

protected:
    // The largest count a bin reaches when counts are added.
    int getBinCeiling() const { return binCeiling_; }
    // Set at construction: the implementation clears its histogram before its first count
    // and then clears the flag.
    bool isResetPending() const { return resetPending_; }
    void setResetPending(bool pending) { resetPending_ = pending; }

private:
    int numBins_ = 4096;
    int binWidth_ = 16;
    int binCeiling_ = 65535;
    int lowClipLimit_ = 0;
    int highClipLimit_ = 65535;
    bool useClipLimit_ = false;
    int roiX_ = 0;
    int roiY_ = 0;
    int roiWidth_ = 0;
    int roiHeight_ = 0;
    bool resetPending_ = true;
    FrameId srcPreviousFrame_{};
};

}  // namespace quarn::filterChain
