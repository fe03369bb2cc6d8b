/*
 * Builds one filter graph in the constructor and runs it again for each render. The source policy
 * attaches itself to the colorize filter's three inputs, the sink policy to its outputs, and the
 * shaders are compiled last. A render sets switches on the sub-filters, runs the pipeline, waits
 * for it and then reads the result from a sink. Those switches stay as they are between calls, so
 * what one render leaves set applies to the next unless that one sets it again. The pipeline is
 * handed raw pointers, while the policies and the colorizer own the filters.
 */
#include "core/image/ColorizerBase.h"

#include <stdexcept>

#include "core/filterchain/BufferSinkFilter.h"
#include "core/filterchain/FilterFactory.h"
#include "core/filterchain/Parameter.h"
#include "core/filterchain/ParametersObject.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/Pipeline.h"
#include "core/filterchain/PipelineFactory.h"
#include "core/filterchain/cpu/colour/CPULutFilter.h"
#include "core/filterchain/filters/FakeSinkFilter.h"
#include "core/filterchain/filters/FormatDemuxFilter.h"
#include "core/image/ColorizeFilter.h"
#include "core/image/ThermalImage.h"

namespace quarn::image {
namespace {

using filterChain::DeviceType;
using filterChain::FilterRelease;

// Turns a null from the factory into an exception carrying the caller's text, so a constructed
// sink holds a filter and its getters can dereference it without a check. A moved-from sink has
// given its filter away and must not be read.
template <typename T>
std::unique_ptr<T, FilterRelease> createGenericSink(char const* error) {
    auto filter = filterChain::FilterFactory::instance().create<T>(filterChain::GenericFilter::deviceType(), nullptr);
    if (!filter) throw std::runtime_error(error);
    return filter;
}

}  // namespace

// --- Source ---------------------------------------------------------------------------------------

DeviceType lowestColorizeDevice(EnumFlags<DeviceType> devices) {
    // The AND of a number with its negative keeps the lowest set bit: for bits 6 (binary 110), 6 &
    // -6 is 2. An empty set would come out as 0, which names no device bit, so it is refused
    // first.
    int const bits = devices.value();
    if (bits == 0) throw std::logic_error("Empty device type range");
    return static_cast<DeviceType>(bits & -bits);
}

void requireColorizeInputs(ColorizeFilter const& colorize) {
    // A cleaned-up filter has no input pins, and the policies would follow them through null.
    // Checked first, so that such a filter is refused before anything changes (setAutoScale,
    // called before the pins are used, would refuse it too, but with std::logic_error).
    if (colorize.getInputFramePin() == nullptr || colorize.getInputIrPin() == nullptr ||
        colorize.getInputVisualPin() == nullptr) {
        throw std::invalid_argument("Colorize filter input pin is missing");
    }
}

// The outputs are added one by one, so when the visual input accepts no device the exception
// leaves "Frame" and "IR" already on the demux. The input pins are dereferenced here, which is why
// requireColorizeInputs has to run earlier.
ColorizeDemuxOutputs addColorizeDemuxOutputs(filterChain::FormatDemuxFilter& demux, ColorizeFilter const& colorize) {
    ColorizeDemuxOutputs outputs;
    outputs.frame = demux.addOutput("Frame", DeviceType::undefined, filterChain::DataType::frameObject);
    outputs.ir = demux.addOutput("IR", lowestColorizeDevice(colorize.getInputIrPin()->getDeviceTypes()),
                                 filterChain::DataType::ir);
    outputs.visual = demux.addOutput("Visual", lowestColorizeDevice(colorize.getInputVisualPin()->getDeviceTypes()),
                                     filterChain::DataType::visual);
    return outputs;
}

// Expects the pins that addColorizeDemuxOutputs returned. A default ColorizeDemuxOutputs holds
// three nulls, which would be passed on to the pipeline as they are.
void connectDemuxToColorize(filterChain::Pipeline& pipeline, ColorizeDemuxOutputs const& outputs,
                            ColorizeFilter& colorize) {
    pipeline.connect(outputs.frame, colorize.getInputFramePin());
    pipeline.connect(outputs.ir, colorize.getInputIrPin());
    pipeline.connect(outputs.visual, colorize.getInputVisualPin());
}

// Both filters are requested before either is checked, so if both are missing the source filter's
// error is the one thrown.
ThermalImageSourcePolicy::ThermalImageSourcePolicy(ThermalImage const& image)
    : source_(image.createSourceFilter()),
      demux_(filterChain::FilterFactory::instance().create<filterChain::FormatDemuxFilter>(
          filterChain::GenericFilter::deviceType(), nullptr)) {
    if (!source_) throw std::runtime_error("Unable to create image source filter");
    if (!demux_) throw std::runtime_error("Unable to create demux filter");
}

// The header only forward-declares FormatDemuxFilter, so the destructor and the moves are
// defaulted here, where the type is complete. The sinks below follow the same pattern.
ThermalImageSourcePolicy::~ThermalImageSourcePolicy() = default;
ThermalImageSourcePolicy::ThermalImageSourcePolicy(ThermalImageSourcePolicy&&) noexcept = default;
ThermalImageSourcePolicy& ThermalImageSourcePolicy::operator=(ThermalImageSourcePolicy&&) noexcept = default;

void ThermalImageSourcePolicy::connectTo(filterChain::Pipeline& pipeline, ColorizeFilter& colorize) {
    requireColorizeInputs(colorize);
    colorize.setAutoScale(false);
    pipeline.addFilter(source_.get());
    pipeline.addFilter(demux_.get());
    // The demux gets its outputs here because connectDemuxToColorize needs their pins. The devices
    // are taken from the colorize filter's inputs, so the demux adapts to the filter and not the
    // other way round.
    ColorizeDemuxOutputs const outputs = addColorizeDemuxOutputs(*demux_, colorize);
    pipeline.connect(source_.get(), demux_.get());
    connectDemuxToColorize(pipeline, outputs, colorize);
}

// --- Sinks ----------------------------------------------------------------------------------------

ScaleParamsSink::ScaleParamsSink()
    : filter_(createGenericSink<filterChain::FakeSinkFilter>("Unable to create scale params sink filter")) {}
ScaleParamsSink::~ScaleParamsSink() = default;
ScaleParamsSink::ScaleParamsSink(ScaleParamsSink&&) noexcept = default;
ScaleParamsSink& ScaleParamsSink::operator=(ScaleParamsSink&&) noexcept = default;

// The cast gives null both when the sink holds no data and when its data is of another type, so
// both count as no parameters.
bool ScaleParamsSink::hasParameters() const {
    return dynamic_cast<filterChain::ParametersObject const*>(filter_->getData()) != nullptr;
}

// 0 is also a possible signal value, so a caller that must tell it from missing parameters asks
// hasParameters first, as renderPipeline does.
std::uint16_t ScaleParamsSink::getScaleParam(std::string const& name) const {
    auto const* parameters = dynamic_cast<filterChain::ParametersObject const*>(filter_->getData());
    if (parameters == nullptr) return 0;
    filterChain::Parameter const* parameter = parameters->find(name.c_str());
    if (parameter == nullptr) throw std::logic_error("Could not find parameter " + name);
    return parameter->getAsUnsignedShort();
}

std::uint16_t ScaleParamsSink::getScaleMin() const { return getScaleParam("scaleMinSignal"); }
std::uint16_t ScaleParamsSink::getScaleMax() const { return getScaleParam("scaleMaxSignal"); }

ScaleBufferSink::ScaleBufferSink()
    : filter_(createGenericSink<filterChain::BufferSinkFilter>("Unable to create scale buffer sink filter")) {
    filter_->setInline(true);
}
ScaleBufferSink::~ScaleBufferSink() = default;
ScaleBufferSink::ScaleBufferSink(ScaleBufferSink&&) noexcept = default;
ScaleBufferSink& ScaleBufferSink::operator=(ScaleBufferSink&&) noexcept = default;

filterChain::Buffer const* ScaleBufferSink::getBuffer() const { return filter_->getBuffer(); }

BufferSinkPolicy::BufferSinkPolicy()
    : imageSink_(createGenericSink<filterChain::BufferSinkFilter>("Unable to create buffer sink filter")) {
    imageSink_->setInline(true);
}
BufferSinkPolicy::~BufferSinkPolicy() = default;
BufferSinkPolicy::BufferSinkPolicy(BufferSinkPolicy&&) noexcept = default;
BufferSinkPolicy& BufferSinkPolicy::operator=(BufferSinkPolicy&&) noexcept = default;

// The colour image, the scale image and the scale parameters leave the colorize filter separately.
// The image is joined filter to filter, the other two through their own output pins.
void BufferSinkPolicy::connectFrom(filterChain::Pipeline& pipeline, ColorizeFilter& colorize) {
    pipeline.addFilter(imageSink_.get());
    pipeline.connect(&colorize, imageSink_.get());
    pipeline.connect(colorize.getOutputScalePin(), scaleBuffer.getFilter().getInputPin());
    pipeline.connect(colorize.getOutputScaleParamsPin(), scaleParams.getFilter().getInputPin());
}

filterChain::Buffer const* BufferSinkPolicy::getBuffer() const { return imageSink_->getBuffer(); }

// --- Colorizer ------------------------------------------------------------------------------------

namespace {

// This overload and the next let build treat a source held by pointer and one held by value alike.
// The dynamic source must not be null, since it is dereferenced here. A new source type needs an
// overload of its own.
void connectColorizeSource(DynamicSourcePolicy& source, filterChain::Pipeline& pipeline, ColorizeFilter& colorize) {
    source->connectTo(pipeline, colorize);
}

void connectColorizeSource(ThermalImageSourcePolicy& source, filterChain::Pipeline& pipeline,
                           ColorizeFilter& colorize) {
    source.connectTo(pipeline, colorize);
}

}  // namespace

// Members are destroyed in reverse order of declaration, so the pipeline goes first, while the
// filters it was given by raw pointer still exist. The same holds when build throws, so keep the
// pipeline declared last of these four.
template <typename Source, typename Sink, typename PipelinePolicy>
ColorizerBase<Source, Sink, PipelinePolicy>::ColorizerBase(Source givenSource, DeviceType device)
    : source(std::move(givenSource)),
      sink(),
      colorizeFilter(new ColorizeFilter(device)),
      pipeline(filterChain::PipelineFactory::instance().create(device, "Colorization pipeline")) {
    build(device);
}

template <typename Source, typename Sink, typename PipelinePolicy>
ColorizerBase<Source, Sink, PipelinePolicy>::~ColorizerBase() = default;

// The device is unused because the colorize filter and the pipeline already received it in the
// constructor. Compilation comes last, when the filters, connections and output colour space are
// in place.
template <typename Source, typename Sink, typename PipelinePolicy>
void ColorizerBase<Source, Sink, PipelinePolicy>::build(DeviceType) {
    if (!pipeline) throw std::runtime_error("Unable to instantiate pipeline");
    pipeline->addFilter(colorizeFilter.get());
    connectColorizeSource(source, *pipeline, *colorizeFilter);
    sink.connectFrom(*pipeline, *colorizeFilter);
    colorizeFilter->setOutputColorSpace(ColorSpaceType::bgra);
    // Stays on for both kinds of render, because renderPipeline reads the span from these
    // parameters after a run. It is a different pin from the scale image output that render and
    // renderScale switch.
    colorizeFilter->getLutFilter()->getOutputScaleParamsPin()->setActive(true);
    if (!pipeline->compileShaders()) throw std::runtime_error("Unable to compile shaders");
}

// Waits only for a run that started, and returns the first failure. The sinks are read after the
// wait, when the run has finished.
template <typename Source, typename Sink, typename PipelinePolicy>
filterChain::FilterResult ColorizerBase<Source, Sink, PipelinePolicy>::runFilterChain() {
    filterChain::FilterResult result = pipeline->updateFromSource();
    if (filterChain::isSuccess(result)) result = pipeline->waitForFinish();
    return result;
}

template <typename Source, typename Sink, typename PipelinePolicy>
bool ColorizerBase<Source, Sink, PipelinePolicy>::renderPipeline() {
    if (!filterChain::isSuccess(runFilterChain())) return false;
    // Without a parameters object there is no span to report (nothing delivered yet, or a
    // mode in which the LUT filter receives no frame). Both ends would read 0, and reporting
    // (0, 0) would make a scale that follows the span overwrite the image's scale with the
    // temperature of signal 0 at both ends.
    if (!sink.scaleParams.hasParameters()) return true;
    SignalRange const range{sink.scaleParams.getScaleMin(), sink.scaleParams.getScaleMax()};
    // With an empty lastRange the first span is reported. If runs give 1000..2000, 1000..2000 and
    // 1000..2100, the callback is called for the first and the third.
    if (lastRange && *lastRange == range) return true;
    // Stored before the call, so a span counts as reported even if the callback throws, and a
    // render started from inside the callback compares against the new span. It is stored without
    // a callback too, so one installed later first hears of the next change.
    lastRange = range;
    if (signalRangeCallback) signalRangeCallback(range);
    return true;
}

template <typename Source, typename Sink, typename PipelinePolicy>
filterChain::Buffer const* ColorizerBase<Source, Sink, PipelinePolicy>::render(bool overlay) {
    // A cleaned-up colorize filter has no overlay or LUT filter to follow, and nothing to run.
    colorizeFilter->requireSubFilters();
    colorizeFilter->getOverlayFilter()->setActive(overlay);
    // Undoes what an earlier renderScale left on, so a colour render does not also ask for the
    // scale image.
    colorizeFilter->getLutFilter()->getOutputScalePin()->setActive(false);
    if (!renderPipeline()) return nullptr;
    return sink.getBuffer();
}

// Leaves the overlay switch as the last render set it. The run goes through renderPipeline as
// well, so asking for the scale can also trigger the signal-range callback.
template <typename Source, typename Sink, typename PipelinePolicy>
filterChain::Buffer const* ColorizerBase<Source, Sink, PipelinePolicy>::renderScale() {
    colorizeFilter->requireSubFilters();
    colorizeFilter->getLutFilter()->getOutputScalePin()->setActive(true);
    if (!renderPipeline()) return nullptr;
    return sink.scaleBuffer.getBuffer();
}

// The member bodies live in this file and the header declares these instances extern, so another
// source and sink combination needs a line here and one there.
template class ColorizerBase<DynamicSourcePolicy, BufferSinkPolicy, GenericPipelinePolicy>;
template class ColorizerBase<ThermalImageSourcePolicy, BufferSinkPolicy, GenericPipelinePolicy>;

}  // namespace quarn::image
