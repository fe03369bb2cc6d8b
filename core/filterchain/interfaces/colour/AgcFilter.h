#pragma once

// The interface of the automatic gain control: it turns 16-bit IR signals into a colour image
// through a look-up table built from the signal histogram and the frame's palette. The
// interface pairs each image with the frame it belongs to and declares the full set of gain
// settings as virtual accessors; AgcFilterBase holds the settings and the shared table work,
// and a device implementation runs the gain control itself (updateAgc).
//
// Pins: "input" (IR image), "input Frame" (the frame of the image), "output LUT" (the table),
// "output IR" (the coloured image), "output Scale" (a colour scale image) and "output
// ScaleParams" (the scale's limits and colour slots).

#include <cstdint>
#include <memory>

#include "core/filterchain/Enumerations.h"
#include "core/filterchain/Filter.h"
#include "quarn/tools/EnumFlags.h"

namespace quarn::formats {
class Frame;
}

namespace quarn::filterChain {

class Buffer;
class ColorLut;

// The settings record of the histogram gain control, handed to the device hooks.
struct AgcData {
    float numBins = 4096.0f;         // histogram bins
    float binWidth = 16.0f;          // signal values per bin
    float binDepth = 65535.0f;       // cap on one bin's count in a single-frame histogram
    float detailHeadroom = 0.0f;     // output levels kept free at each end
    float maxDrOut = 224.0f;         // output range: the palette's colours
    float drOut = 224.0f;            // output range in use: maxDrOut - 2 x detailHeadroom
    float maxGain = 0.25f;           // upper limit of one bin's gain
    float percentPerBin = 3.0f;      // plateau: largest share of the histogram in one bin
    float linearPercent = 40.0f;     // linear share of the mapping
    float df = 0.85f;                // damping between frames: weight of the previous value
    float d2br = 1.05f;              // handed to the bin conversion
    float reserved11 = 1.0f;         // read by nothing
    float smoothingFactor = 1500.0f; // handed to the detail modes' guided filter
    float histSum = 0.0f;            // samples in the current histogram
    float gamma = 0.92f;             // gamma of the tone curve
    float outlierPercent = 0.5f;     // share ignored at each end of the histogram
    float firstBin = 1.0f;           // first significant bin, damped between frames
    float lastBin = 4096.0f;         // last significant bin, damped between frames
    float saturationLev = 65535.0f;  // stored and reported only
    float reserved19 = 0.0f;         // read by nothing
};

class AgcFilter : public virtual Filter {
public:
    // How the table is built; travels as its integer value in the parameter "agcMode".
    enum class AgcMode : std::int32_t {
        legacy = 1,             // the image's own colour table
        histogram = 2,          // histogram equalisation (the default)
        detailEnhancement = 3,  // with a detail path
        entropy = 4,
        linear = 5,             // a linear table
    };

    // The filter factory key, also the filter's name.
    static char const* getInterfaceName();

    // A new settings record with the defaults, owned by the caller.
    static std::unique_ptr<AgcData> createDefaultAgcData();
    // A new, empty table of the gain control's own kind: no entries, shift 0, JFIF YCbCr.
    // Its allocateLut refuses (false, table unchanged) a count whose bytes overflow or whose
    // memory cannot be had.
    static std::unique_ptr<ColorLut> createAgcLut();

    // "input": inputDeviceTypes, u16c1 or f32c1. "input Frame": frameObject. "output LUT":
    // colorLut. "output IR": irDeviceTypes, u16c1 or u8c3. "output Scale": cpu, u8c3 or u8c4,
    // visual. "output ScaleParams": parameters. No parameters are registered here and no input
    // passes on while the filter is inactive.
    AgcFilter(EnumFlags<DeviceType> inputDeviceTypes, EnumFlags<DeviceType> irDeviceTypes);
    ~AgcFilter() override;

    char const* getDescription() const override;

    InputPin* getInputPin() const { return input_; }
    InputPin* getInputFramePin() const { return inputFrame_; }
    OutputPin* getOutputLutPin() const { return outputLut_; }
    OutputPin* getOutputIrPin() const { return outputIr_; }
    OutputPin* getOutputScalePin() const { return outputScale_; }
    OutputPin* getOutputScaleParamsPin() const { return outputScaleParams_; }

    // The legacy mode as a switch: true selects it; false leaves the mode as it is.
    bool getUseOldAGC() const;
    void setUseOldAGC(bool useOldAgc);

    virtual float getNumBins() const = 0;
    virtual void setNumBins(float numBins) = 0;
    virtual float getBinWidth() const = 0;
    virtual void setBinWidth(float binWidth) = 0;
    virtual float getBinDepth() const = 0;
    virtual void setBinDepth(float binDepth) = 0;
    virtual float getDetailHeadroom() const = 0;
    virtual void setDetailHeadroom(float headroom) = 0;
    virtual float getMaxDrOut() const = 0;
    virtual void setMaxDrOut(float maxDrOut) = 0;
    virtual float getDrOut() const = 0;
    virtual void setDrOut(float drOut) = 0;
    virtual float getMaxGain() const = 0;
    virtual void setMaxGain(float maxGain) = 0;
    virtual float getPercentPerBin() const = 0;
    virtual void setPercentPerBin(float percent) = 0;
    virtual float getLinearPercent() const = 0;
    virtual void setLinearPercent(float percent) = 0;
    virtual float getDf() const = 0;
    virtual void setDf(float df) = 0;
    virtual float getHistSum() const = 0;
    virtual void setHistSum(float histSum) = 0;
    virtual float getGamma() const = 0;
    virtual void setGamma(float gamma) = 0;
    virtual float getOutlierPercent() const = 0;
    virtual void setOutlierPercent(float percent) = 0;
    virtual float getFirstBin() const = 0;
    virtual void setFirstBin(float firstBin) = 0;
    virtual float getLastBin() const = 0;
    virtual void setLastBin(float lastBin) = 0;
    virtual float getSaturationLev() const = 0;
    virtual void setSaturationLev(float level) = 0;
    virtual bool isStreaming() const = 0;
    virtual void setIsStreaming(bool streaming) = 0;
    virtual bool getUseEntireSpan() const = 0;
    virtual void setUseEntireSpan(bool useEntireSpan) = 0;
    virtual bool getUseDDE() const = 0;
    virtual void setUseDDE(bool useDde) = 0;
    virtual float getD2br() const = 0;
    virtual void setD2br(float d2br) = 0;
    virtual bool getUseMultiFrameHistogram() const = 0;
    virtual void setUseMultiFrameHistogram(bool useMultiFrame) = 0;
    virtual int getFrameDepth() const = 0;
    virtual void setFrameDepth(int frameDepth) = 0;
    virtual bool getCreateLUT() const = 0;
    virtual void setCreateLUT(bool createLut) = 0;
    virtual float getSmoothingFactor() const = 0;
    virtual void setSmoothingFactor(float factor) = 0;
    virtual int getRoiX() const = 0;
    virtual void setRoiX(int x) = 0;
    virtual int getRoiY() const = 0;
    virtual void setRoiY(int y) = 0;
    virtual int getRoiWidth() const = 0;
    virtual void setRoiWidth(int width) = 0;
    virtual int getRoiHeight() const = 0;
    virtual void setRoiHeight(int height) = 0;
    virtual float getGuidedFilterDownscaleFactor() const = 0;
    virtual void setGuidedFilterDownscaleFactor(float factor) = 0;
    virtual bool getUseEntropy() const = 0;
    virtual void setUseEntropy(bool useEntropy) = 0;
    virtual ColorSpaceType getOutputColorSpace() const = 0;
    virtual void setOutputColorSpace(ColorSpaceType colorSpace) = 0;
    virtual AgcMode getAgcMode() const = 0;
    virtual void setAgcMode(AgcMode mode) = 0;
    virtual bool isAutoAdjust() const = 0;
    virtual void setAutoAdjust(bool autoAdjust) = 0;

protected:
    // Pairs an image on "input" with a frame on "input Frame" (or, while that pin is not
    // available, the current frame of the pipeline's format) and runs updateAgc once both
    // are there; a later arrival of the same kind replaces the waiting one. errc 2 for an
    // object of the wrong kind, errc 4 for another pin, errc 7 without a frame from the
    // pipeline, errc 3 while auto adjust is off in the detail-enhancement or entropy mode.
    // Failures name this filter and are logged. An object of the wrong kind drops the object
    // waiting on its pin; the one waiting on the other pin stays. A pipeline that cannot make
    // its default format throws std::logic_error "Could not create Format" out of the run.
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;
    FilterResult updateInlineImpl(Object& object, InputPin const& pin) override;

    // The device's gain control of one image with its frame; it delivers on the outputs.
    virtual FilterResult updateAgc(Buffer const& image, formats::Frame const& frame) = 0;

private:
    FilterResult takeFrameFromPipeline();

    InputPin* input_ = nullptr;
    InputPin* inputFrame_ = nullptr;
    OutputPin* outputLut_ = nullptr;
    OutputPin* outputIr_ = nullptr;
    OutputPin* outputScale_ = nullptr;
    OutputPin* outputScaleParams_ = nullptr;
    Buffer const* pendingImage_ = nullptr;           // the sender's, not owned
    formats::Frame const* pendingFrame_ = nullptr;  // the sender's, not owned
};

}  // namespace quarn::filterChain
