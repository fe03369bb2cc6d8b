#pragma once

// The LUT filter: turns one radiometric frame into the colour look-up table that the
// colorization and fusion filters apply to its 16-bit IR signal, together with the scale image
// (224 table colours from the frame's hottest toward its coldest temperature) and the scale
// parameters ("scaleMinSignal", "scaleMaxSignal", "scaleColorSlots").
//
// Palette mode ("useAGC" false, the default): the table comes from the frame's basic data and
// palette; for the temperature-linear colour distribution the filter fills it itself from the
// palette colours, the measurement limits and the scale (fillTemperatureLinear). The table is
// rebuilt only for a new pixel frame, a table that changed under it, or a change of "useAGC",
// colour distribution, palette, scale signal or the gain control's auto adjust.
// Gain-control mode ("useAGC" true): an inner CPU AgcFilter computes the table and the scale
// image from the frame's pixels, wrapped anew for every frame (so it runs for every frame);
// this filter forwards what it delivers and touches no frame id.
//
// Parameters: index 0 is "useAGC" (bool, false); every further index and every other name is
// the inner gain-control filter's.

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/ColorLut.h"
#include "core/filterchain/FrameId.h"
#include "core/filterchain/ParametersObject.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/CPUFilter.h"
#include "core/formats/Palettedata.h"
#include "quarn/tools/Span.h"

#include <memory>
#include <vector>

namespace quarn::formats {
class BasicData;
class Frame;
class Pixeldata;
}  // namespace quarn::formats

namespace quarn::filterChain {

class AgcFilter;
class FakeSinkFilter;

// How a temperature-linear fill ended.
enum class LinearFillOutcome {
    scale,      // the whole ramp was written
    allOver,    // the scale lies wholly below the lower limit: every entry has the over colour
    allUnder,   // the scale lies wholly above the upper limit: every entry has the under colour
};

// Fills the table (entry j >> shift for each signal j, later writes winning) for a colour
// scale from scaleMin to scaleMax between the measurement limits low and high, from a palette
// table whose slots 0 … 3 hold the under, below-span, above-span and over colours and whose
// paletteStart … paletteEnd hold the palette. Every signal is limited to 0 … 65535 first;
// unless the scale lies wholly outside the limits, scaleMin and scaleMax come back limited to
// them. The caller keeps: (65535 >> shift) + 1 table entries, shift 0 … 31, palette entries
// up to paletteEnd, paletteStart ≤ paletteEnd.
LinearFillOutcome fillTemperatureLinear(quarn::span<ColorLut::Color> table, int shift,
                                        formats::Palettedata::TableEntry const* palette, int paletteStart,
                                        int paletteEnd, int low, int high, int& scaleMin, int& scaleMax);

class CPULutFilter : public CPUFilter {
public:
    static char const* getInterfaceName();
    static Filter* create();

    // std::logic_error "LutFilter internal error" when the factory gives no CPU AgcFilter or
    // no FakeSinkFilter, or their connections fail.
    CPULutFilter();
    ~CPULutFilter() override;

    char const* getDescription() const override;
    void release() override;
    void reset() override;

    int getParameterCount() const override;
    void getParameter(int index, Parameter& parameter) const override;
    void getParameter(char const* name, Parameter& parameter) const override;
    void setParameter(Parameter const& parameter) override;
    using Filter::getParameter;

    // The inner gain-control filter follows this filter into and out of a pipeline.
    void addedToPipeline() override;
    void removedFromPipeline() override;

    InputPin* getInputPin() const { return input_; }
    OutputPin* getOutputPin() const { return output_; }
    OutputPin* getOutputScalePin() const { return outputScale_; }
    OutputPin* getOutputScaleParamsPin() const { return outputScaleParams_; }
    // The inner gain-control filter; its automatic adjustment chooses the span from each frame.
    AgcFilter& getAgcFilter() const { return *agc_; }

    // Takes the scale ends of the basic data as signals; each that differs from the stored
    // one replaces it and marks the filter dirty. Whether anything changed.
    bool checkScaleChange(formats::BasicData const& basicData);
    // Lays out the palette colour table when the filter is dirty or there is none yet: errc 2
    // (logged) for a palette without colours.
    FilterResult preparePaletteColors(formats::Palettedata const& palette);

protected:
    // errc 6 (logged) while the filter is inactive; errc 2 (logged) for an object that is no
    // frame or a frame without basic data, palette or pixel data, for a palette without
    // colours and, with the temperature-linear distribution (where this filter fills the table
    // itself), for a table too short for every shifted signal (the filters that read a table
    // check it themselves); errc 7 (logged) in gain-control mode when the gain control
    // delivered nothing and in palette mode when the basic data made no table; the image
    // library's exceptions from making the table, and delivery failures, as they come.
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;

private:
    FilterResult runGainControl(formats::Frame const& frame, formats::Pixeldata const& pixels);
    FilterResult runPalette(formats::Frame const& frame, formats::BasicData const& basicData,
                            formats::Palettedata const& palette, formats::Pixeldata const& pixels);
    FilterResult forwardCaught(FakeSinkFilter& sink, OutputPin& pin);

    InputPin* input_;
    OutputPin* output_;
    OutputPin* outputScale_;
    OutputPin* outputScaleParams_;
    FrameId lastPixelFrame_{};
    FrameId lastLutFrame_{};
    FrameId lastPaletteFrame_{};
    std::unique_ptr<ColorLut> lut_;
    int scaleMinSignal_ = 0;
    int scaleMaxSignal_ = 65535;
    bool colorizationKnown_ = false;
    int colorization_ = 0;
    int paletteStart_ = 0;
    int paletteEnd_ = 0;
    bool useAgc_ = false;
    bool lastAutoAdjust_ = false;
    std::vector<formats::Palettedata::TableEntry> paletteColors_;
    std::unique_ptr<AgcFilter, FilterRelease> agc_;
    std::unique_ptr<FakeSinkFilter, FilterRelease> lutSink_;
    std::unique_ptr<FakeSinkFilter, FilterRelease> irSink_;
    std::unique_ptr<FakeSinkFilter, FilterRelease> scaleSink_;
    OutputPin internalFrame_;
    CPUBuffer scaleImage_;
    bool scaleImageStale_ = true;
    ParametersObject scaleParameters_;
};

}  // namespace quarn::filterChain
