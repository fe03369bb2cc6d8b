#pragma once

// One filter that stands for the whole colouring and fusion graph of a thermal frame. Outside
// it has three inputs ("input IR", "input Visual", "input Frame") and three outputs ("output",
// the colour image; "output Scale", the colour-scale image; "output ScaleParams", the scale
// parameters). Inside it owns fourteen sub-filters made through the filter factory: the LUT,
// IR colorization, the output and scale conversions, the overlay, black and white, the affine
// registration of the visual image, the four fusions, and the HSV round trip of colour night
// vision. Adding it to a pipeline adds them and makes the links that no fusion mode changes;
// every frame copies its fusion settings into the sub-filters and, when the fusion mode
// changes, relinks them for that mode. Images inside the graph are full-range YCbCr; one final
// conversion gives the requested output colour space. One exception saves that conversion of
// every pixel: in thermal-only mode on the CPU with a four-byte output (rgba, bgra), the IR
// colorization writes the output space itself from its table converted once, and the output
// conversion is switched off while the mode lasts; the bytes are the same.
//
// Construction throws std::runtime_error "Could not create <label> filter" when a sub-filter
// cannot be made. Every link is checked, so that a half-linked graph never colours frames as
// if all were well: a refused link while joining a pipeline throws std::logic_error "Internal
// error"; while relinking for a new mode it gives errc 7 and forgets the stored mode, so the
// next frame, of whichever mode, links again. Runs inside its pipeline, one run at a time.

#include <memory>

#include "core/filterchain/Filter.h"
#include "core/filterchain/FilterResult.h"
#include "core/image/fusion/FusionMode.h"
#include "core/filterchain/Enumerations.h"
#include "quarn/tools/PropagateConst.h"

namespace quarn::formats {
class Frame;
}

namespace quarn::filterChain {
class CPULutFilter;
class ConversionFilter;
class InputPin;
class OutputPin;
class Pipeline;
}  // namespace quarn::filterChain

namespace quarn::image {

class ColorizeFilter : public filterChain::Filter {
public:
    explicit ColorizeFilter(filterChain::DeviceType device);
    ~ColorizeFilter() override;

    filterChain::DeviceType getDeviceType() const override;
    char const* getDescription() const override;
    void release() override;
    void addedToPipeline() override;
    void removedFromPipeline() override;

    // Creates the sub-filters that are still missing and the pins.
    void createFilters();
    // Makes the links that no fusion mode changes; std::logic_error "Internal error" when one
    // is refused.
    void buildFilterChain(filterChain::Pipeline* pipeline);
    // Releases every sub-filter, in member order, then forgets the pins (the outputs are the
    // sub-filters'); until createFilters makes them again the filter has none. The stored
    // fusion mode and output colour space go too: the next frame links the new sub-filters,
    // and the output colour space must be set again. Until then the operations below that use
    // sub-filters refuse: the settings, getOutputColorSpace, isAutoScale, buildFilterChain,
    // joining a pipeline and requireSubFilters throw std::logic_error "Colorize sub-filters are
    // missing"; updateFusionSettings and refreshFusionMode log it and give errc 7.
    void cleanupFilters();
    // The same refusal for callers that reach the sub-filters through the getters below, which
    // give null until createFilters makes them again.
    void requireSubFilters() const;

    // Copies the frame's fusion settings into the sub-filters, then relinks for its mode.
    filterChain::FilterResult updateFusionSettings(formats::Frame const& frame);
    // Links the sub-filters for a mode; nothing changes when it is the stored mode.
    filterChain::FilterResult refreshFusionMode(fusion::FusionMode mode);

    // rgb, rgba, bgr, bgra: both conversions turn the YCbCr result into it (or, for the
    // thermal-only CPU case above, the IR colorization does); any other space leaves both
    // outputs in full-range YCbCr.
    void setOutputColorSpace(ColorSpaceType space);
    ColorSpaceType getOutputColorSpace() const;
    // The automatic span choice of the LUT filter's gain control.
    void setAutoScale(bool autoScale);
    bool isAutoScale() const;

    filterChain::InputPin* getInputFramePin() const;
    filterChain::InputPin* getInputIrPin() const;
    filterChain::InputPin* getInputVisualPin() const;
    filterChain::OutputPin* getOutputPin() const;
    filterChain::OutputPin* getOutputScalePin() const;
    filterChain::OutputPin* getOutputScaleParamsPin() const;
    filterChain::Filter* getOverlayFilter() const;
    filterChain::CPULutFilter* getLutFilter() const;
    filterChain::ConversionFilter* getConversionFilter() const;

protected:
    filterChain::FilterResult updateImpl(filterChain::Object const& object, filterChain::InputPin const& pin) override;
    filterChain::FilterResult updateInlineImpl(filterChain::Object& object, filterChain::InputPin const& pin) override;

private:
    // errc 7, logged, from an operation that needs the sub-filters while they are released.
    filterChain::FilterResult refuseWithoutSubFilters(char const* signature);
    template <typename Deliver>
    filterChain::FilterResult forward(filterChain::Object const& object, filterChain::InputPin const& pin,
                                      char const* signature, Deliver&& deliver);

    struct Impl;
    quarn::propagate_const<std::unique_ptr<Impl>> Impl_;
};

}  // namespace quarn::image
