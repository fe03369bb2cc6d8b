/*
 * Builds the colour table for an IR frame and delivers it, with a scale picture and scale
 * parameters where those are wanted. updateImpl marks the filter dirty when the colorization,
 * palette or scale changed, then takes one of two routes. With gain control on, an inner filter
 * does the work and its results are collected from private sinks. Otherwise runPalette rebuilds
 * its cached table only when something changed, and fills it here for the linear temperature
 * distribution. On both routes the table is delivered last, after the scale outputs.
 */
#include "core/filterchain/cpu/colour/CPULutFilter.h"

#include "core/filterchain/FilterFactory.h"
#include "core/filterchain/filters/FakeSinkFilter.h"
#include "core/filterchain/interfaces/colour/AgcFilter.h"
#include "core/formats/BasicData.h"
#include "core/formats/Frame.h"
#include "core/formats/Pixeldata.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

namespace quarn::filterChain {

namespace {

constexpr int lutScaleColorCount = 224;

// Signals are limited to 16 bits so that a limit or scale outside them never writes before or
// past the table.
int lutSignal(int value) { return std::clamp(value, 0, 65535); }

// Writes colour to the entries of signals first … last (ends included). Signals sharing an
// entry are written in increasing order, so one fill over the entries first >> shift …
// last >> shift leaves what a write per signal would.
void writeLutRange(quarn::span<ColorLut::Color> table, int shift, int first, int last,
                   formats::Palettedata::TableEntry const& colour) {
    // An empty range must stop here, because std::fill would otherwise get a begin past its end.
    // The table needs (65535 >> shift) + 1 entries. With shift 4, signals 100 to 130 fill entries
    // 6 to 8, and entry 6 also serves signals 96 to 99, so at shared entries the later call wins.
    if (first > last) return;
    ColorLut::Color const entry{colour[0], colour[1], colour[2]};
    auto const begin = table.begin() + static_cast<std::ptrdiff_t>(first >> shift);
    auto const end = table.begin() + static_cast<std::ptrdiff_t>(last >> shift) + 1;
    std::fill(begin, end, entry);
}

// The palette offset of signal j on the ramp min … max: the position f · (j − min) in single
// precision, truncated and held to the last colour. The position never falls as j grows.
class RampPositions {
public:
    // max must be greater than min, or the division has no finite result. For min 1000, max 2000
    // and colourSpan 99, f_ is 0.1, so each of the 100 colours covers about ten signals.
    RampPositions(int min, int max, int colourSpan)
        : min_(min), colourSpan_(colourSpan),
          f_(1.0f / (static_cast<float>(max - min) / static_cast<float>(colourSpan + 1))) {}

    int offsetAt(int j) const {
        float const position = f_ * static_cast<float>(j - min_);
        // At j = max the position is about colourSpan + 1, one past the last colour, so it is held
        // to colourSpan.
        return position >= static_cast<float>(colourSpan_) ? colourSpan_ : static_cast<int>(position);
    }

    // The last signal up to max whose offset is that of j. The estimate from the closed form
    // lands within a step or two of it; the exact expression settles the boundary.
    int lastWithOffsetOf(int j, int max) const {
        int const offset = offsetAt(j);
        // The last colour has no upper boundary to look for; it runs to the end of the ramp.
        if (offset >= colourSpan_) return max;
        double const estimate = min_ + std::ceil(static_cast<double>(offset + 1) / static_cast<double>(f_));
        // Holding the estimate between j + 1 and max + 1 makes the result at least j, so the
        // caller's loop always advances. On the ramp 1000 to 2000 with 100 colours, j = 1000 has
        // offset 0 and the estimate is 1010; offsetAt(1009) is still 0 and offsetAt(1010) is 1, so
        // 1009 is returned.
        int next = static_cast<int>(std::clamp(estimate, static_cast<double>(j) + 1, static_cast<double>(max) + 1));
        while (next > j + 1 && offsetAt(next - 1) > offset) --next;
        while (next <= max && offsetAt(next) == offset) ++next;
        return next - 1;
    }

private:
    int min_;
    int colourSpan_;
    float f_;
};

std::unique_ptr<FakeSinkFilter, FilterRelease> makeLutSink() {
    auto sink = FilterFactory::instance().create<FakeSinkFilter>(DeviceType::undefined, "AGC sink filter");
    if (!sink) throw std::logic_error("LutFilter internal error");
    sink->setInline(true);
    return sink;
}

}  // namespace

// Fills the whole table in layers, the ramp last so that it wins the entries it shares with its
// neighbours. With low 1000, high 9000 and a scale of 2000 to 6000, signals 0 to 1000 take slot 0,
// 1001 to 1999 slot 1, 6001 to 8999 slot 2 and 9000 upwards slot 3. A scale wholly outside low to
// high gives a table of one colour and leaves scaleMin and scaleMax as they were.
LinearFillOutcome fillTemperatureLinear(quarn::span<ColorLut::Color> table, int shift,
                                        formats::Palettedata::TableEntry const* palette, int paletteStart,
                                        int paletteEnd, int low, int high, int& scaleMin, int& scaleMax) {
    low = lutSignal(low);
    high = lutSignal(high);
    int min = lutSignal(scaleMin);
    int max = lutSignal(scaleMax);
    if (max < low) {
        writeLutRange(table, shift, 0, 65535, palette[3]);
        return LinearFillOutcome::allOver;
    }
    if (min > high) {
        writeLutRange(table, shift, 0, 65535, palette[0]);
        return LinearFillOutcome::allUnder;
    }
    // The scale is narrowed to low to high and written back, so the caller holds the limits the
    // ramp really covers.
    min = std::max(min, low);
    max = std::min(max, high);
    scaleMin = min;
    scaleMax = max;
    writeLutRange(table, shift, 0, low, palette[0]);
    writeLutRange(table, shift, high, 65535, palette[3]);
    if (min >= 1 && min - 1 > low) writeLutRange(table, shift, low + 1, min - 1, palette[1]);
    if (max + 1 < high) writeLutRange(table, shift, max + 1, high - 1, palette[2]);
    // A scale of one signal has no width to divide by, so it takes the first ramp colour directly.
    // When max falls below min, which needs low above high, no ramp is written.
    if (max == min) {
        writeLutRange(table, shift, min, max, palette[paletteStart]);
    } else if (max > min) {
        // The ramp is written as one fill per palette colour.
        RampPositions const ramp(min, max, paletteEnd - paletteStart);
        // Runs must be written in increasing order, since with a shift neighbouring runs share
        // entries. With shift 4, runs 1000 to 1009, 1010 to 1019 and 1020 to 1029 all touch entry
        // 63, which ends with the colour of the third.
        for (int j = min; j <= max;) {
            int const last = ramp.lastWithOffsetOf(j, max);
            writeLutRange(table, shift, j, last, palette[paletteStart + ramp.offsetAt(j)]);
            j = last + 1;
        }
    }
    return LinearFillOutcome::scale;
}

char const* CPULutFilter::getInterfaceName() { return "LutFilter"; }

Filter* CPULutFilter::create() { return new CPULutFilter(); }

// Builds the inner gain control filter and wires it privately: internalFrame_ feeds its frame
// input, and one sink catches each of its table, IR and scale outputs. Any missing part or refused
// connection throws, so no partly wired filter exists.
CPULutFilter::CPULutFilter()
    : input_(addInputPin("input", this, {}, {}, DataType::frameObject)),
      output_(addOutputPin("output", this, {}, {}, DataType::colorLut)),
      outputScale_(addOutputPin("output Scale", this, DeviceType::cpu,
                                EnumFlags<PixelType>(PixelType::u8c3, PixelType::u8c4), DataType::visual)),
      outputScaleParams_(addOutputPin("output ScaleParams", this, {}, {}, DataType::parameters)),
      internalFrame_("internal output Frame", this, {}, {}, DataType::frameObject),
      scaleParameters_({}) {
    setName(getInterfaceName());
    FilterPtr agc = FilterFactory::instance().create(DeviceType::cpu, "AgcFilter", "AGC filter");
    auto* typed = dynamic_cast<AgcFilter*>(agc.get());
    if (typed == nullptr || typed->getDeviceType() != DeviceType::cpu) {
        throw std::logic_error("LutFilter internal error");
    }
    (void)agc.release();
    // Ownership moves only after the type and device checks; until then the FilterPtr still frees
    // the filter if the constructor throws.
    agc_.reset(typed);
    lutSink_ = makeLutSink();
    irSink_ = makeLutSink();
    scaleSink_ = makeLutSink();
    if (!agc_->getOutputLutPin()->connect(*lutSink_->getInputPin()) ||
        !agc_->getOutputIrPin()->connect(*irSink_->getInputPin()) ||
        !agc_->getOutputScalePin()->connect(*scaleSink_->getInputPin()) ||
        !internalFrame_.connect(*agc_->getInputFramePin())) {
        throw std::logic_error("LutFilter internal error");
    }
}

CPULutFilter::~CPULutFilter() = default;

char const* CPULutFilter::getDescription() const { return "A filter that creates a LUT from IR pixels"; }

void CPULutFilter::release() { delete this; }

void CPULutFilter::reset() {}

// Index 0 is this filter's own switch, and the gain control parameters follow one place later, so
// index 3 here is index 2 there.
int CPULutFilter::getParameterCount() const { return agc_->getParameterCount() + 1; }

void CPULutFilter::getParameter(int index, Parameter& parameter) const {
    if (index == 0) {
        parameter = Parameter("useAGC", useAgc_);
        return;
    }
    agc_->getParameter(index - 1, parameter);
}

void CPULutFilter::getParameter(char const* name, Parameter& parameter) const {
    // The null test comes first because a std::string cannot be built from a null pointer; such a
    // name goes on to the gain control filter.
    if (name != nullptr && std::string(name) == "useAGC") {
        parameter = Parameter("useAGC", useAgc_);
        return;
    }
    agc_->getParameter(name, parameter);
}

void CPULutFilter::setParameter(Parameter const& parameter) {
    if (std::string(parameter.getName()) == "useAGC") {
        updateParameter(useAgc_, parameter.getAsBoolean());
        return;
    }
    agc_->setParameter(parameter);
}

// The gain control filter is owned here, so it has to be given this filter's pipeline on adding
// and have it cleared on removal.
void CPULutFilter::addedToPipeline() { agc_->setPipeline(getPipelinePtr()); }

void CPULutFilter::removedFromPipeline() { agc_->setPipeline(nullptr); }

// The limits are compared as image signals, so a temperature change that maps to the same signals
// does not force a rebuild, while a changed mapping of the same temperatures does.
bool CPULutFilter::checkScaleChange(formats::BasicData const& basicData) {
    int const min = basicData.tempToImage(basicData.getScaleMin());
    int const max = basicData.tempToImage(basicData.getScaleMax());
    bool changed = false;
    if (min != scaleMinSignal_) {
        scaleMinSignal_ = min;
        changed = true;
    }
    if (max != scaleMaxSignal_) {
        scaleMaxSignal_ = max;
        changed = true;
    }
    if (changed) setDirty(true);
    return changed;
}

FilterResult CPULutFilter::preparePaletteColors(formats::Palettedata const& palette) {
    // The cached colours may be reused while the filter is clean, since updateImpl marks it dirty
    // as soon as the palette's frame id differs from the stored one.
    if (!isDirty() && !paletteColors_.empty()) return {};
    int const count = palette.getNoOfColors();
    if (count == 0) return reportFailure(errc::invalidInput);
    // The ramp colours start at slot 7, after the single colours, and paletteEnd_ is the last
    // slot, not one past it. A palette of 256 colours uses slots 7 to 262 of 263.
    paletteStart_ = 7;
    paletteEnd_ = count + 6;
    // Zero-filled: slot 6 is never written.
    paletteColors_.assign(static_cast<std::size_t>(count) + 7, formats::Palettedata::TableEntry{{0, 0, 0}});
    palette.processPalColors(paletteColors_.data(), formats::PalProcessIndices{0, 1, 2, 3, 4, 5, 7});
    return {};
}

FilterResult CPULutFilter::updateImpl(Object const& object, InputPin const&) {
    if (!isActive()) return reportFailure(errc::filterInactive);
    auto const* frame = dynamic_cast<formats::Frame const*>(&object);
    formats::BasicData const* basicData = frame != nullptr ? frame->getBasicData() : nullptr;
    if (basicData == nullptr) return reportFailure(errc::invalidInput);
    int const colorization = static_cast<int>(basicData->getColorization());
    // The known flag makes the first frame count as a change whatever value colorization_ holds.
    if (!colorizationKnown_ || colorization != colorization_) {
        colorizationKnown_ = true;
        colorization_ = colorization;
        setDirty(true);
    }
    formats::Palettedata const* palette = frame->getPalettedata();
    if (palette == nullptr) return reportFailure(errc::invalidInput);
    if (palette->getFrameId() != lastPaletteFrame_) setDirty(true);
    formats::Pixeldata const* pixels = frame->getPixeldata();
    if (pixels == nullptr) return reportFailure(errc::invalidInput);
    // The return value is not needed here, because a change reaches runPalette through the dirty
    // flag.
    checkScaleChange(*basicData);
    if (useAgc_) return runGainControl(*frame, *pixels);
    return runPalette(*frame, *basicData, *palette, *pixels);
}

FilterResult CPULutFilter::runGainControl(formats::Frame const& frame, formats::Pixeldata const& pixels) {
    CPUBuffer wrapped(reinterpret_cast<std::uint8_t const*>(pixels.getPixeldata()), pixels.stride(), pixels.width(),
                      pixels.height(), PixelType::u16c1);
    // The gain control filter gets the pixels first and the frame second; the sinks are read only
    // after both were accepted.
    FilterResult result = agc_->getInputPin()->receive(wrapped);
    if (!isSuccess(result)) return result;
    result = internalFrame_.deliver(frame);
    if (!isSuccess(result)) return result;
    if (outputScale_->isAvailable()) {
        result = forwardCaught(*scaleSink_, *outputScale_);
        if (!isSuccess(result)) return result;
    }
    return forwardCaught(*lutSink_, *output_);
}

FilterResult CPULutFilter::forwardCaught(FakeSinkFilter& sink, OutputPin& pin) {
    // Data caught as inline is passed on as inline and const data as const, so the next filter
    // gets the same right to modify it. A sink that caught nothing is reported as a failed
    // execution.
    if (Object* inlineData = sink.getInlineData()) return pin.deliverInline(*inlineData);
    if (Object const* data = sink.getData()) return pin.deliver(*data);
    return reportFailure(errc::executionFailed);
}

FilterResult CPULutFilter::runPalette(formats::Frame const&, formats::BasicData const& basicData,
                                      formats::Palettedata const& palette, formats::Pixeldata const& pixels) {
    bool const autoAdjust = agc_->isAutoAdjust();
    if (autoAdjust != lastAutoAdjust_) setDirty(true);
    // The test for a missing table must stand before the one that reads its frame id. That last
    // test catches a cached table whose id has changed since it was built; the table is handed out
    // inline, so receivers can reach it.
    bool const rebuild = isDirty() || !lut_ || pixels.getFrameId() != lastPixelFrame_ ||
                         lut_->getFrameId() != lastLutFrame_;
    if (rebuild) {
        // A palette without colours colours nothing, whatever the distribution. Refused before
        // the table is handed over: the image library would throw from inside createColorLut,
        // destroying the table that the colorization and fusion filters may still hold.
        if (palette.getNoOfColors() == 0) return reportFailure(errc::invalidInput);
        // The old table is given up to createColorLut and lut_ takes whatever comes back. If that
        // is null, the missing table alone forces a rebuild on the next call.
        auto [lut, scale] = basicData.createColorLut(autoAdjust, std::move(lut_));
        lut_ = std::move(lut);
        lastAutoAdjust_ = autoAdjust;
        if (!lut_) return reportFailure(errc::executionFailed);
        // For other distributions the table stays as createColorLut filled it; only this one is
        // overwritten here.
        if (colorization_ == static_cast<int>(ColorDistribution::temperatureLinear)) {
            FilterResult const prepared = preparePaletteColors(palette);
            if (!isSuccess(prepared)) return prepared;
            // The fill writes up to entry 65535 >> shift, for example 4095 with shift 4, so the
            // table's length has to be checked before it.
            FilterResult const usable = checkColorLut(*lut_);
            if (!isSuccess(usable)) return usable;
            int const low = basicData.tempToImage(basicData.getUnderflow());
            int const high = basicData.tempToImage(basicData.getOverflow());
            LinearFillOutcome const outcome =
                fillTemperatureLinear(lut_->getLut(), lut_->getLutShift(), paletteColors_.data(), paletteStart_,
                                      paletteEnd_, low, high, scaleMinSignal_, scaleMaxSignal_);
            // A table of one colour has no ramp to show, so it is delivered alone, without the
            // scale picture and parameters.
            if (outcome != LinearFillOutcome::scale) {
                setDirty(false);
                return output_->deliverInline(*lut_);
            }
        }
        lut_->updateTimeStamp();
        // The table takes the later index of pixels and palette. This must precede the reads of
        // its frame id below, or the stored id would not match on the next call and the table
        // would be rebuilt each time.
        lut_->setFrameIndex(std::max(pixels.getFrameId().frameIndex, palette.getFrameId().frameIndex));
        // The scale picture is only marked stale here and drawn below when its output is
        // available, so an unused output costs no drawing.
        scaleImageStale_ = true;
        std::vector<Parameter> parameters;
        parameters.emplace_back("scaleMinSignal", static_cast<unsigned short>(scale.first));
        parameters.emplace_back("scaleMaxSignal", static_cast<unsigned short>(scale.second));
        quarn::span<std::uint8_t const> const slots = basicData.getColorSlots();
        parameters.push_back(Parameter::fromBlob("scaleColorSlots", slots.data(), slots.size()));
        scaleParameters_ = ParametersObject(std::move(parameters));
        scaleParameters_.setFrameId(lut_->getFrameId());
        lastLutFrame_ = lut_->getFrameId();
        lastPixelFrame_ = pixels.getFrameId();
        lastPaletteFrame_ = palette.getFrameId();
        // Cleared only once the table and its parameters are complete; a refusal further up leaves
        // a dirty filter dirty.
        setDirty(false);
    }
    if (outputScale_->isAvailable()) {
        if (scaleImageStale_) {
            basicData.getSpanColors(scaleImage_, *lut_, lutScaleColorCount);
            scaleImage_.setFrameId(lut_->getFrameId());
            scaleImageStale_ = false;
        }
        FilterResult const delivered = outputScale_->deliverInline(scaleImage_);
        if (!isSuccess(delivered)) return delivered;
    }
    if (outputScaleParams_->isAvailable()) {
        FilterResult const delivered = outputScaleParams_->deliver(scaleParameters_);
        if (!isSuccess(delivered)) return delivered;
    }
    // An unchanged frame arrives here without a rebuild and gets the cached table again.
    return output_->deliverInline(*lut_);
}

}  // namespace quarn::filterChain
