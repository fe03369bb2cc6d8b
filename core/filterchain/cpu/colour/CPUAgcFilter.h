#pragma once

// The CPU gain control: each u16c1 or f32c1 infrared frame becomes a colour table of 65,536
// entries (one per signal value) in the output colour space, with the frame's isotherms, a
// scale and its parameters and, when "createLUT" is off, the frame coloured through the table.
//
// Modes ("agcMode"): 1 the frame's own older table; 2 histogram equalisation with a clipped,
// partly linear, gamma-shaped and frame-to-frame smoothed transfer function; 3 and 4 the same
// over the low-pass half of a guided-filter split, the detail added back with a gain (4 weights
// the histogram by the detail); 5 a linear table between the smoothed minimum and maximum.
// Other modes build no mapping into the table (all zero when first made), which still takes the
// frame's index and gets a scale, and goes out like the others.
//
// Safety of the table work, whatever the settings:
// - every bin index (the bin of a value, the bin table's floor, the transfer function's t) stays
//   within 0 … numBins − 1; the region of interest is computed in 64 bits;
// - the palette is read only inside it: the histogram fill and the colouring by the transfer
//   function stop at min(maxDrOut, colours); the linear table, the one-colour table and the
//   isotherms span the palette's own colours; a one-colour palette gives a one-colour table;
// - the histogram fill writes at least one entry inside the table, so the ends always have a
//   colour to copy;
// - NaN and out-of-range f32c1 signals are read as 0 … 65535.
// Refusals, logged with this filter as origin: errc 2 for an input that is empty or not u16c1 or
// f32c1; errc 3 for the output colour spaces undefined and ycbcr601; errc 7 when a table cannot
// be allocated, the detail modes have no guided filter (or it fails), or the coloured image is to
// go out but the run coloured none for the frame; nothing is delivered then. The setters of
// "numBins" and "binWidth" keep the interface's range check (out_of_range before anything
// changes); "frameDepth" below 1 is refused with std::out_of_range.
//
// With a fixed scale (auto adjust off), the entries outside the scale take the span colours:
// the underflow colour up to the underflow signal, the below-span colour below the scale, the
// above-span colour above it and the overflow colour from the overflow signal on.

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/ColorLut.h"
#include "core/filterchain/cpu/CPUFilter.h"
#include "core/filterchain/interfaces/colour/AgcFilterBase.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace quarn::filterChain {

class CPUAgcFilter : public CPUFilter, public AgcFilterBase {
public:
    using TransferEntry = Channels<float, 2>;  // {cumulative, increment} per bin

    static Filter* create();

    CPUAgcFilter();
    ~CPUAgcFilter() override;

    void release() override;
    void reset() override;

    // Bins and width reallocate and rebuild the bin table; the multi-frame switch and depth drop
    // the frame ring.
    void setNumBins(float numBins) override;
    void setBinWidth(float binWidth) override;
    void setUseMultiFrameHistogram(bool useMultiFrame) override;
    void setFrameDepth(int frameDepth) override;

    // The histogram of the region of interest into the filter's histogram; d.histSum receives
    // the count. The buffer form picks the float form for f32c1.
    void calculateHistogram(std::uint16_t const* data, int strideBytes, AgcData& d, int width, int height,
                            bool fixedScale, bool reinitialise);
    void calculateHistogram(float const* data, int strideBytes, AgcData& d, int width, int height, bool fixedScale,
                            bool reinitialise);
    void calculateHistogram(CPUBuffer const& input, AgcData& d, bool fixedScale, bool reinitialise);
    // Bins the low-pass value, weighted by trunc(|high-pass|).
    void calculateEntropyHistogram(float const* lowPass, int lowPassStride, float const* highPass, int highPassStride,
                                   AgcData& d, int width, int height, bool fixedScale, bool reinitialise);
    // Keeps the histogram the sum of the last "frameDepth" frames.
    void calculateMultiHistogram(CPUBuffer const& input, AgcData& d, bool fixedScale, bool reinitialise);

    // Colours output (reshaped by the caller) through the table, by the output colour space.
    void applyTransferFunction(CPUBuffer const& input, CPUBuffer& output, TableEntry const* lut) const;
    // The detail modes: the transfer function of the low-pass image plus the gained detail,
    // straight to palette colours.
    void applyTransferFunction(CPUBuffer const& lowPass, CPUBuffer const& highPass, CPUBuffer& output,
                               AgcData const& d, TableEntry const* palette, float offset, float highPassGain) const;

    // The mapping step of modes 2, 3 and 4.
    FilterResult clutBuild(CPUBuffer const& input, TableEntry const* palette, int numColors, AgcData& d,
                           TableEntry* lut, std::uint8_t* slots, int& level, int& span, int width, int height,
                           bool fixedScale, bool reinitialise);

    // Brings the palette to the output colour space when it changed.
    void preparePaletteColors();
    // The table from the transfer function, the 32 scale slots, level and span.
    void fillLUT(AgcData const& d, TableEntry* lut, std::uint8_t* slots, TableEntry const* palette, int& level,
                 int& span, bool fixedScale, float offset);
    void fillLUTWithSingleColor(CPUBuffer const& input, TableEntry const* palette, int numColors, TableEntry* lut);
    void createLinearLut(CPUBuffer const& input, TableEntry const* palette, int numColors, TableEntry* lut,
                         bool notInitialised, bool notAutoAdjust);
    // Destination entries below dLo take source[sLo], from dHi on source[sHi], and dLo … dHi − 1
    // the source run sLo … sHi − 1 resampled linearly. Indexes are limited to the table.
    static void interpolateLUT(TableEntry const* source, TableEntry* destination, int sourceLow, int sourceHigh,
                               int destinationLow, int destinationHigh);
    void addIsothermsToLUT(TableEntry* lut);
    // Both forms note a coloured image that cannot be made; the frame then fails with errc 24.
    void createBufferAndApplyTransferFunction(CPUBuffer const& input, TableEntry const* lut);
    // Colours through an older table of size entries, index = signal >> shift (limited to size).
    void createBufferAndApplyTransferFunction(CPUBuffer const& input, int shift, unsigned long size,
                                              TableEntry const* lut);

protected:
    FilterResult updateAgc(Buffer const& image, formats::Frame const& frame) override;

    void transferFunctionPreProcessing(bool reinitialise) override;
    void countBins(float& first, float& last, int& sum, int binCap, int lowCount, int totalCount,
                   int numBins) override;
    void convertToBinIndex(int first, int last, float slopeAboveKnee, float slopeBelowKnee, int kneeBin,
                           float linearShare, float linearSlope, float outputPerCount, float damping, float gainLimit,
                           float outputRange, float detailHeadroom, float d2br, float binWidth, int bins) override;
    void transferFunctionPostProcessing() override;

private:
    friend struct AgcFilterAccess;

    // What a test reads back.
    ColorLut const& getAgcLut() const { return *agcLut_; }
    std::vector<std::int32_t> const& getHistogram() const { return histogram_; }
    std::vector<TransferEntry> const& getTransferFunction() const { return transferFunction_; }
    std::vector<TableEntry> const& getPreparedPalette() const { return preparedPalette_; }
    // Whether the factory gave the guided filter the detail modes need (asked by the constructor).
    bool hasGuidedFilter() const;

    struct Region {
        int x0, y0, x1, y1;
    };
    // Unweighted u16 signals, for the 4096-bin path that reads them directly; none when
    // value-initialised ({}). No default member initializers: a default argument of the class's
    // own members may not use them before the class is complete.
    struct SignalRows {
        std::uint16_t const* data;
        int strideBytes;
    };
    Region histogramRegion(int width, int height) const;
    template <typename ValueAt>
    void accumulateHistogram(AgcData& d, Region region, bool fixedScale, bool reinitialise, ValueAt valueAt,
                             SignalRows signals = {});
    int binCount() const { return static_cast<int>(histogram_.size()); }
    int paletteLimit(int numColors) const;
    // Marks the value-to-bin table stale; binTable() builds it again when it is next used.
    void rebuildBinTable();
    TransferEntry const* binTable();
    void resizeBins(int bins);
    void dropFrameRing();
    void paintOutsideScale(TableEntry* lut) const;
    FilterResult buildMapping(CPUBuffer const& input);
    // Whether "output IR" carries the coloured image (detail modes, or "createLUT" off) rather
    // than the input.
    bool deliversImage() const;
    FilterResult deliverOutputs(CPUBuffer const& input);
    // Makes the guided filter with its parameters and its two sinks, inline and connected; the
    // filter stays null when the factory has none or its pins cannot be connected.
    void makeGuidedFilter();

    FrameId previousFrameId_{};
    bool imageCreationFailed_ = false;  // set by this frame's mapping
    bool imageColoured_ = false;        // set when this frame's mapping coloured irBuffer_
    std::vector<TransferEntry> transferFunction_;
    std::vector<std::int32_t> histogram_;
    std::vector<std::int32_t> frameHistograms_;
    std::size_t frameHistogramSize_ = 0;
    std::vector<std::int32_t> previousHistogram_;
    std::vector<std::int64_t> fastHistograms_;  // the 4096-bin path's four sub-histograms or its bin totals
    std::vector<std::uint32_t> subHistograms_;  // the 4096-bin signal path's sub-histograms
    std::vector<std::uint16_t> rowBins_;        // and the bins of one row
    std::vector<float> binSums_;                // the transfer function's increments, then running sums
    std::vector<TransferEntry> binTable_;
    float binTableWidth_ = 0.0f;    // the width and last bin the table is (to be) built for
    float binTableLastBin_ = 0.0f;
    std::unique_ptr<ColorLut> agcLut_;
    std::unique_ptr<ColorLut> referenceLut_;
    std::vector<TableEntry> preparedPalette_;
    std::vector<TableEntry> convertedAlphaLut_;
    CPUBuffer irBuffer_;
    // Made by the constructor; the guided filter's outputs go to the two sinks.
    FilterPtr guidedFilter_;
    FilterPtr hpSink_;
    FilterPtr lpSink_;
};

}  // namespace quarn::filterChain
