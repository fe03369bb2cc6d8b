#pragma once

// What every histogram gain control shares: the settings (AgcData and the rest) behind the
// accessors of AgcFilter, the 33 registered parameters, the reading of the frame's basic
// data, palette, isotherms and scale limits, the transfer-function shape, the palette laid out
// for the table, the palette as an image, the colour scale and its parameters, the legacy mode
// through the image's own colour table, and the colour ramps of isotherms.
//
// A device implementation supplies updateAgc and the four transfer-function hooks. At the
// start of each updateAgc it calls retriveFormatPointers with the frame, then checkScaleChange;
// the dirty flags (palette, isotherm, the filter's own), initialized and take LUT snapshot tell
// it what to rebuild.
//
// The frame's data objects are read through pointers that stay valid only while the frame
// lives; each retriveFormatPointers replaces them. Until a frame has been read, members that
// need it answer errc 7 (those returning a FilterResult), false (checkScaleChange) or throw
// std::logic_error "No frame has been read".

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/filterchain/FrameId.h"
#include "core/filterchain/interfaces/colour/AgcFilter.h"
#include "core/image/ThermalValue.h"
#include "core/imageprocessing/PixelTypes.h"
#include "quarn/tools/Span.h"

struct YCBCR_T;

namespace quarn::formats {
class BasicData;
class Isotherms;
class Palettedata;
}  // namespace quarn::formats

namespace quarn::filterChain {

class CPUBuffer;
class ParametersObject;

class AgcFilterBase : public AgcFilter {
public:
    // One colour of a table or ramp: three bytes, Y, Cb, Cr unless stated.
    using TableEntry = Channels<std::uint8_t, 3>;

    // The first table slot of the palette's colours; slots 0 to 5 hold the underflow,
    // below-span, above-span, overflow and two isotherm colours, slot 6 is left alone.
    static constexpr int paletteStartIndex = 7;
    // How many colours of the table the scale image shows.
    static constexpr int scaleColorCount = 224;

    // Registers, in this order: "useOldAGC", "numBins", "binWidth", "binDepth",
    // "detailHeadroom", "maxDrOut", "drOut", "maxGain", "percentPerBin", "linearPercent",
    // "df", "histSum", "gamma", "outlierPercent", "firstBin", "lastBin", "saturationLev",
    // "isStreaming", "useEntireSpan", "useDDE", "d2br", "useMultiFrameHistogram", "frameDepth",
    // "createLUT", "smoothingFactor", "roiX", "roiY", "roiWidth", "roiHeight",
    // "guidedFilterDownscaleFactor", "useEntropy", "outputColorSpace", "agcMode". Each but the
    // first is bound to the virtual accessor pair, so a device's override is what it reaches.
    AgcFilterBase(EnumFlags<DeviceType> inputDeviceTypes, EnumFlags<DeviceType> irDeviceTypes);
    ~AgcFilterBase() override;

    // Every setter does nothing for an equal value; otherwise it stores the value, marks the
    // filter dirty, and does what its comment adds.

    // Also binWidth = 65536 / n and lastBin = n. std::out_of_range unless finite and within
    // [1, 65536], changing nothing.
    float getNumBins() const override;
    void setNumBins(float numBins) override;
    // std::out_of_range unless finite and within [1, 65536], changing nothing.
    float getBinWidth() const override;
    void setBinWidth(float binWidth) override;
    float getBinDepth() const override;
    void setBinDepth(float binDepth) override;
    // Both also set drOut = maxDrOut - 2 x detailHeadroom.
    float getDetailHeadroom() const override;
    void setDetailHeadroom(float headroom) override;
    float getMaxDrOut() const override;
    void setMaxDrOut(float maxDrOut) override;
    float getDrOut() const override;
    void setDrOut(float drOut) override;
    // Both raise a value below 0.05 (or NaN) to 0.05 before comparing.
    float getMaxGain() const override;
    void setMaxGain(float maxGain) override;
    float getPercentPerBin() const override;
    void setPercentPerBin(float percent) override;
    float getLinearPercent() const override;
    void setLinearPercent(float percent) override;
    float getDf() const override;
    void setDf(float df) override;
    float getHistSum() const override;
    void setHistSum(float histSum) override;
    float getGamma() const override;
    void setGamma(float gamma) override;
    float getOutlierPercent() const override;
    void setOutlierPercent(float percent) override;
    float getFirstBin() const override;
    void setFirstBin(float firstBin) override;
    float getLastBin() const override;
    void setLastBin(float lastBin) override;
    float getSaturationLev() const override;
    void setSaturationLev(float level) override;
    // The next three also clear initialized.
    bool isStreaming() const override;
    void setIsStreaming(bool streaming) override;
    bool getUseEntireSpan() const override;
    void setUseEntireSpan(bool useEntireSpan) override;
    int getFrameDepth() const override;
    void setFrameDepth(int frameDepth) override;
    // The detail-enhancement mode as a switch: true selects it; false selects the histogram
    // mode unless the mode is entropy.
    bool getUseDDE() const override;
    void setUseDDE(bool useDde) override;
    float getD2br() const override;
    void setD2br(float d2br) override;
    // Also clears initialized and restarts the frame index.
    bool getUseMultiFrameHistogram() const override;
    void setUseMultiFrameHistogram(bool useMultiFrame) override;
    // A change also clears initialized and makes "output LUT" active when on, inactive when off,
    // whatever the mode.
    bool getCreateLUT() const override;
    void setCreateLUT(bool createLut) override;
    float getSmoothingFactor() const override;
    void setSmoothingFactor(float factor) override;
    int getRoiX() const override;
    void setRoiX(int x) override;
    int getRoiY() const override;
    void setRoiY(int y) override;
    int getRoiWidth() const override;
    void setRoiWidth(int width) override;
    int getRoiHeight() const override;
    void setRoiHeight(int height) override;
    float getGuidedFilterDownscaleFactor() const override;
    void setGuidedFilterDownscaleFactor(float factor) override;
    // The entropy mode as a switch: true selects it; false selects the histogram mode unless
    // the mode is detail enhancement.
    bool getUseEntropy() const override;
    void setUseEntropy(bool useEntropy) override;
    // Also marks the palette dirty.
    ColorSpaceType getOutputColorSpace() const override;
    void setOutputColorSpace(ColorSpaceType colorSpace) override;
    // A change to detail enhancement or entropy also makes "output LUT" inactive; no mode makes
    // it active again (only setCreateLUT does). Then calls the virtual reset().
    AgcMode getAgcMode() const override;
    void setAgcMode(AgcMode mode) override;
    // Also clears initialized and asks for a new table snapshot.
    bool isAutoAdjust() const override;
    void setAutoAdjust(bool autoAdjust) override;

    // Clears initialized, the histogram sum (through setHistSum), the frame index, and sets
    // the linear limits to 0 and 65535.
    void reset() override;

    // Reads the frame's basic data, palette and isotherms. errc 7 without basic data or
    // palette, errc 2 for a palette without colours; either way the frame is forgotten and the
    // palette fields keep their values. A new isotherm list (by frame id) marks the isotherms
    // and the filter dirty and asks for a table snapshot; a new palette (by frame id or colour
    // count) sets the palette indices, maxDrOut = its colour count, and marks the palette and
    // the filter dirty and asks for a snapshot. Failures are logged.
    FilterResult retriveFormatPointers(formats::Frame const& frame);

    // With auto adjust off, takes the frame's scale limits as signals; any change against the
    // limits of the previous call clears initialized, asks for a snapshot and marks the filter
    // dirty. The limits kept are clamped to [0, 65535], the maximum at least minSpan above
    // the minimum (within that range). Returns whether they changed; false with auto adjust on
    // or before a frame has been read.
    bool checkScaleChange();

    // Forwards to the frame's basic data.
    int tempToImage(image::ThermalValue const& temperature) const;
    void getLevelSpan(int& level, int& span) const;
    // Forwards to the frame's palette: its colours, Y, Cb, Cr.
    YCBCR_T const* getPaletteColors() const;

    // Advances the slot of the multi-frame histogram, wrapping to 0 at the frame depth.
    void increaseFrameIndex();
    int getFrameIndex() const { return frameIndex_; }
    // Whether any of the region's four values is not 0.
    bool getUseRoi() const;

    // Lays the frame's palette out in a table of count entries: the special colours in slots 0
    // to 5 and the palette's colours from paletteStartIndex on. std::invalid_argument, with
    // nothing written, when the table is too short.
    void processPalColors(TableEntry* table, std::size_t count) const;

    // The palette as a one-row image in the output colour space: through the filter factory's
    // "CPUConversionFilter" for rgb, rgba, bgr and bgra (std::invalid_argument when the
    // factory has none), as JFIF YCbCr for ycbcrJfif and gray, then converted in place for
    // hsv. errc 3 for any other colour space, errc 24 when out cannot be made, errc 7 without
    // a frame or when the conversion gives no image; out is then unchanged. Failures are
    // logged.
    FilterResult getPalette(CPUBuffer& out) const;

    // Replaces the scale parameters: "scaleMinSignal" and "scaleMaxSignal" (level -/+ span / 2,
    // within the int range) and "scaleColorSlots", stamped with the table's frame id; outside
    // the detail-enhancement and entropy modes the scale image is then due for rendering.
    void createScale(ColorLut const& table, quarn::span<std::uint8_t const> colorSlots, int level, int span);
    // Delivers, in place, the scale image on "output Scale" (rendered first when due, from the
    // frame's basic data) and then the scale parameters on "output ScaleParams"; a pin that is
    // not available is skipped. Returns the first failing delivery's result, errc 7 when the
    // image is due but no frame has been read.
    FilterResult deliverScale(ColorLut const& table);
    // The legacy mode: the frame's own colour table (the previous one handed over for reuse)
    // and its scale.
    void runAlphaAGC();

    // Ramps of count colours that replace the palette colours an isotherm covers. The
    // transparent ramp runs Y from 16 towards 127; the follow-Y ramp from low's Y towards
    // high's. Both keep colour's Cb and Cr.
    void createTransparentIsothermLUT(std::vector<TableEntry>& ramp, TableEntry const& color, unsigned long count);
    void createFollowYIsothermLUT(std::vector<TableEntry>& ramp, TableEntry const& low, TableEntry const& high,
                                  TableEntry const& color, unsigned long count);
    // A colour of the output colour space as BT.601 YCbCr; colour spaces without a conversion
    // (undefined, ycbcr601, rgba, bgra) give it back unchanged.
    TableEntry convertFromCurrentColorSpaceToYCbCr601(TableEntry const& color) const;

    // The shape of the transfer function from the settings and the histogram statistics, with
    // damping of the significant bin range between frames; calls the four hooks in order and
    // writes only data's firstBin and lastBin. offset receives the hooks' stored offset.
    virtual void transferFunctionGeneration(AgcData* data, bool reset, float& offset);

    // Plain state, read and written by the device implementation.
    int getScaleMin() const { return scaleMin_; }
    int getScaleMax() const { return scaleMax_; }
    int getMinSpan() const { return minSpan_; }
    int getUnderflow() const { return underflow_; }
    int getOverflow() const { return overflow_; }
    bool isInitialized() const { return initialized_; }
    void setInitialized(bool initialized) { initialized_ = initialized; }
    bool takeLUTSnapshot() const { return takeLutSnapshot_; }
    void setTakeLUTSnapshot(bool take) { takeLutSnapshot_ = take; }
    bool isPaletteDirty() const { return paletteDirty_; }
    void setPaletteDirty(bool dirty) { paletteDirty_ = dirty; }
    bool isIsothermDirty() const { return isothermDirty_; }
    void setIsothermDirty(bool dirty) { isothermDirty_ = dirty; }
    unsigned int getNumPaletteColors() const { return numPaletteColors_; }
    int getStartPaletteIndex() const { return startPaletteIndex_; }
    int getStopPaletteIndex() const { return stopPaletteIndex_; }
    float getOffset() const { return offset_; }
    void setOffset(float offset) { offset_ = offset; }
    float getGainHP() const { return gainHp_; }
    void setGainHP(float gain) { gainHp_ = gain; }
    int getLinearMin() const { return linearMin_; }
    void setLinearMin(int value) { linearMin_ = value; }
    int getLinearMax() const { return linearMax_; }
    void setLinearMax(int value) { linearMax_ = value; }
    AgcData* getAgcCntr() { return agcData_.get(); }
    AgcData const* getAgcCntr() const { return agcData_.get(); }
    ColorLut* getAlphaColorLut() { return alphaColorLut_.get(); }
    ColorLut const* getAlphaColorLut() const { return alphaColorLut_.get(); }
    // The current frame's data objects; null before a frame has been read (isotherms also
    // when the frame has none).
    formats::BasicData const* getBasicData() const { return basicData_; }
    formats::Palettedata const* getPalettedata() const { return paletteData_; }
    formats::Isotherms const* getIsotherms() const { return isotherms_; }
    // What deliverScale hands out.
    CPUBuffer const& getScaleImage() const { return *scaleImage_; }
    ParametersObject const& getScaleParameters() const { return *scaleParameters_; }
    bool isScalePending() const { return scalePending_; }

protected:
    // Prepares the per-bin state for a new transfer function; with reset, drops what earlier
    // frames left.
    virtual void transferFunctionPreProcessing(bool reset) = 0;
    // Receives first, last and count as 0; finds the significant bin range (bins numbered
    // from 1) and the plateau-limited sample count.
    virtual void countBins(float& first, float& last, int& count, int plateau, int outliers, int total,
                           int bins) = 0;
    // Builds the per-bin table and stores the output offset with setOffset. The bins from the
    // knee on take the first slope, the bins below it the second.
    virtual void convertToBinIndex(int first, int last, float slopeAboveKnee, float slopeBelowKnee, int kneeBin,
                                   float linearShare, float linearSlope, float outputPerCount, float damping,
                                   float gainLimit, float outputRange, float detailHeadroom, float d2br,
                                   float binWidth, int bins) = 0;
    virtual void transferFunctionPostProcessing() = 0;

private:
    void requireFrame() const;
    void forgetFrame();

    int scaleMin_ = 0;
    int scaleMax_ = 65535;
    int rawScaleMin_ = 0;  // the limits of the last check, before clamping
    int rawScaleMax_ = 65535;
    int underflow_ = 0;
    int overflow_ = 65535;
    bool initialized_ = false;
    std::unique_ptr<AgcData> agcData_;
    bool streaming_ = true;
    int minSpan_ = 6;
    bool useEntireSpan_ = false;
    bool useMultiFrameHistogram_ = false;
    int frameDepth_ = 10;
    int frameIndex_ = 0;
    bool createLut_ = true;
    bool takeLutSnapshot_ = true;
    bool autoAdjust_ = false;
    FrameId paletteFrameId_{};
    bool paletteDirty_ = true;
    unsigned int numPaletteColors_ = 0;
    int startPaletteIndex_ = 0;
    int stopPaletteIndex_ = 0;
    FrameId isothermFrameId_{};
    bool isothermDirty_ = true;
    int roiX_ = 0;
    int roiY_ = 0;
    int roiWidth_ = 0;
    int roiHeight_ = 0;
    float guidedFilterDownscaleFactor_ = 1.0f;
    ColorSpaceType outputColorSpace_ = ColorSpaceType::ycbcrJfif;
    AgcMode agcMode_ = AgcMode::histogram;
    float offset_ = 0.0f;
    float gainHp_ = 1.0f;
    int linearMin_ = 0;
    int linearMax_ = 65535;
    formats::BasicData const* basicData_ = nullptr;      // the frame's, not owned
    formats::Palettedata const* paletteData_ = nullptr;  // the frame's, not owned
    std::unique_ptr<ColorLut> alphaColorLut_;
    formats::Isotherms const* isotherms_ = nullptr;  // the frame's, not owned; may be null
    std::unique_ptr<CPUBuffer> scaleImage_;
    bool scalePending_ = true;
    std::unique_ptr<ParametersObject> scaleParameters_;
};

}  // namespace quarn::filterChain
