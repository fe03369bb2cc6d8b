#pragma once

// The colorizer: turns one thermal image, or the newest frame of a live source, into a colour
// image and, on request, a colour-scale image. One pipeline joins a source policy (which
// feeds the frame, its IR and its visual pixels), the colorize filter and a sink policy (which
// keeps the colour image, the scale image and the scale parameters). Rendering runs the
// pipeline on the calling thread; after every successful run that delivered scale
// parameters, the colour span the LUT filter used is compared with the one reported last, and
// a change is passed to the signal-range callback.
//
// Two instances exist: ColorizerBase<DynamicSourcePolicy, ...>, whose source is chosen at run
// time (makeDynamicSourcePolicy), and ColorizerBase<ThermalImageSourcePolicy, ...>, whose
// source is a stored image. The buffers returned belong to the pipeline and stay valid until
// the next run or until the colorizer goes. One thread at a time.
//
// Construction errors: std::runtime_error "Unable to instantiate pipeline", "Unable to compile
// shaders", "Unable to create ... filter" for a sink, source or conversion filter, the colorize
// filter's own "Could not create <label> filter" and "[...createFilters()]: Could not setup
// input pins", and the pipeline's refusal of a connection between the source, the colorize
// filter and the sinks (those links are left to the pipeline to check); std::logic_error "Empty
// device type range" and the colorize filter's "Internal error" for a refused link of its own
// or a sub-filter output it cannot expose; std::logic_error "ThermalImage has no format" for a
// stored image that has none (a moved-from image); std::invalid_argument "Filter is nullptr"
// for a moved-from ThermalImageSourcePolicy handed to the colorizer. A camera source policy,
// made with the colorizer, throws its own errors as well (CameraSourcePolicy.h).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "core/filterchain/Enumerations.h"
#include "core/filterchain/Filter.h"
#include "core/filterchain/FilterResult.h"
#include "core/image/SignalRange.h"
#include "quarn/tools/optional"

namespace quarn::filterChain {
class Buffer;
class BufferSinkFilter;
class FakeSinkFilter;
class FormatDemuxFilter;
class OutputPin;
class Pipeline;
}  // namespace quarn::filterChain

namespace quarn::image {

class ColorizeFilter;
class ThermalImage;

// The pipeline comes from the pipeline factory for the colorizer's device type.
struct GenericPipelinePolicy {};

// Feeds a stored image: its format's source filter, demultiplexed into the frame, its IR and
// its visual pixels. Bound to the image's format, not to one frame: each run colours the frame
// the format holds then. The format must outlive the colorizer.
class ThermalImageSourcePolicy {
public:
    // std::runtime_error "Unable to create image source filter" / "Unable to create demux filter";
    // std::logic_error "ThermalImage has no format" for an image that has none (moved from).
    explicit ThermalImageSourcePolicy(ThermalImage const& image);
    ~ThermalImageSourcePolicy();
    ThermalImageSourcePolicy(ThermalImageSourcePolicy&&) noexcept;
    ThermalImageSourcePolicy& operator=(ThermalImageSourcePolicy&&) noexcept;

    // Automatic scale off; the demux delivers "Frame", "IR" and "Visual" (in that order) to
    // the colorize filter's inputs, on the devices those accept. std::invalid_argument (see
    // requireColorizeInputs) for a filter without its input pins, before anything changes;
    // std::logic_error "Empty device type range" when an input accepts none.
    void connectTo(filterChain::Pipeline& pipeline, ColorizeFilter& colorize);

private:
    filterChain::FilterPtr source_;
    std::unique_ptr<filterChain::FormatDemuxFilter, filterChain::FilterRelease> demux_;
};

// The lowest device of a pin's accepted set; std::logic_error "Empty device type range" for none.
filterChain::DeviceType lowestColorizeDevice(EnumFlags<filterChain::DeviceType> devices);

// Checks that the colorize filter has its "input Frame", "input IR" and "input Visual" pins; a
// filter cleaned up and not made again has none: std::invalid_argument "Colorize filter input pin
// is missing". The source policies call it before they change the filter or the pipeline.
void requireColorizeInputs(ColorizeFilter const& colorize);

// The demux outputs that feed the colorize filter.
struct ColorizeDemuxOutputs {
    filterChain::OutputPin* frame = nullptr;
    filterChain::OutputPin* ir = nullptr;
    filterChain::OutputPin* visual = nullptr;
};

// Adds the demux outputs "Frame", "IR" and "Visual", in that order; "IR" and "Visual" on the
// lowest device that the colorize filter's matching input accepts, each checked as its output
// is added (std::logic_error "Empty device type range").
ColorizeDemuxOutputs addColorizeDemuxOutputs(filterChain::FormatDemuxFilter& demux, ColorizeFilter const& colorize);

// Connects those outputs to the colorize filter's "input Frame", "input IR" and "input Visual".
void connectDemuxToColorize(filterChain::Pipeline& pipeline, ColorizeDemuxOutputs const& outputs,
                            ColorizeFilter& colorize);

namespace detail {

class TypeErasedDynamicSourcePolicyBase {
public:
    virtual ~TypeErasedDynamicSourcePolicyBase() = default;
    virtual void connectTo(filterChain::Pipeline& pipeline, ColorizeFilter& colorize) = 0;
};

template <typename P>
class TypeErasedDynamicSourcePolicy final : public TypeErasedDynamicSourcePolicyBase {
public:
    template <typename... Args>
    explicit TypeErasedDynamicSourcePolicy(Args&&... args) : policy_(std::forward<Args>(args)...) {}
    void connectTo(filterChain::Pipeline& pipeline, ColorizeFilter& colorize) override {
        policy_.connectTo(pipeline, colorize);
    }
    P& policy() { return policy_; }

private:
    P policy_;
};

}  // namespace detail

// A source chosen at run time.
using DynamicSourcePolicy = std::unique_ptr<detail::TypeErasedDynamicSourcePolicyBase>;

template <typename P, typename... Args>
DynamicSourcePolicy makeDynamicSourcePolicy(Args&&... args) {
    return std::make_unique<detail::TypeErasedDynamicSourcePolicy<P>>(std::forward<Args>(args)...);
}

// Keeps the scale parameters the LUT filter sent last.
class ScaleParamsSink {
public:
    // std::runtime_error "Unable to create scale params sink filter".
    ScaleParamsSink();
    ~ScaleParamsSink();
    ScaleParamsSink(ScaleParamsSink&&) noexcept;
    ScaleParamsSink& operator=(ScaleParamsSink&&) noexcept;

    // Whether a parameters object has arrived.
    bool hasParameters() const;
    // 0 before any parameters object; std::logic_error "Could not find parameter <name>" when
    // the object lacks it.
    std::uint16_t getScaleParam(std::string const& name) const;
    std::uint16_t getScaleMin() const;
    std::uint16_t getScaleMax() const;
    filterChain::FakeSinkFilter& getFilter() const { return *filter_; }

private:
    std::unique_ptr<filterChain::FakeSinkFilter, filterChain::FilterRelease> filter_;
};

// Keeps the colour-scale image.
class ScaleBufferSink {
public:
    // std::runtime_error "Unable to create scale buffer sink filter".
    ScaleBufferSink();
    ~ScaleBufferSink();
    ScaleBufferSink(ScaleBufferSink&&) noexcept;
    ScaleBufferSink& operator=(ScaleBufferSink&&) noexcept;

    filterChain::Buffer const* getBuffer() const;
    filterChain::BufferSinkFilter& getFilter() const { return *filter_; }

private:
    std::unique_ptr<filterChain::BufferSinkFilter, filterChain::FilterRelease> filter_;
};

// Keeps the colour image, the scale image and the scale parameters.
class BufferSinkPolicy {
public:
    // std::runtime_error "Unable to create buffer sink filter" (after the two inner sinks).
    BufferSinkPolicy();
    ~BufferSinkPolicy();
    BufferSinkPolicy(BufferSinkPolicy&&) noexcept;
    BufferSinkPolicy& operator=(BufferSinkPolicy&&) noexcept;

    void connectFrom(filterChain::Pipeline& pipeline, ColorizeFilter& colorize);

    // The colour image the sink received last, or null.
    filterChain::Buffer const* getBuffer() const;

    ScaleParamsSink scaleParams;
    ScaleBufferSink scaleBuffer;

private:
    std::unique_ptr<filterChain::BufferSinkFilter, filterChain::FilterRelease> imageSink_;
};

template <typename Source, typename Sink, typename PipelinePolicy>
class ColorizerBase {
public:
    // The dynamic instance.
    ColorizerBase(Source source, filterChain::DeviceType device);
    // The stored-image instance: builds its source policy from the image first.
    template <typename S = Source, typename = std::enable_if_t<std::is_same_v<S, ThermalImageSourcePolicy>>>
    ColorizerBase(ThermalImage const& image, filterChain::DeviceType device)
        : ColorizerBase(S(image), device) {}
    ~ColorizerBase();
    ColorizerBase(ColorizerBase const&) = delete;
    ColorizerBase& operator=(ColorizerBase const&) = delete;

    // The colour image, with the overlay drawn when asked; null when the run fails. Both
    // renders throw std::logic_error "Colorize sub-filters are missing", before anything is
    // set or run, while the colorize filter is cleaned up (ColorizeFilter::requireSubFilters).
    filterChain::Buffer const* render(bool overlay);
    // The colour-scale image; null when the run fails.
    filterChain::Buffer const* renderScale();
    // Runs the pipeline once and reports a changed span; false when the run fails.
    bool renderPipeline();
    filterChain::FilterResult runFilterChain();

    // Public: the owners reach the colorize filter, the sinks and the callback directly.
    Source source;
    Sink sink;
    std::unique_ptr<ColorizeFilter, filterChain::FilterRelease> colorizeFilter;
    std::unique_ptr<filterChain::Pipeline, filterChain::FilterRelease> pipeline;
    quarn::optional<SignalRange> lastRange;
    std::function<void(SignalRange)> signalRangeCallback;

private:
    void build(filterChain::DeviceType device);
};

using DynamicColorizer = ColorizerBase<DynamicSourcePolicy, BufferSinkPolicy, GenericPipelinePolicy>;
using ThermalImageColorizer = ColorizerBase<ThermalImageSourcePolicy, BufferSinkPolicy, GenericPipelinePolicy>;

extern template class ColorizerBase<DynamicSourcePolicy, BufferSinkPolicy, GenericPipelinePolicy>;
extern template class ColorizerBase<ThermalImageSourcePolicy, BufferSinkPolicy, GenericPipelinePolicy>;

}  // namespace quarn::image
