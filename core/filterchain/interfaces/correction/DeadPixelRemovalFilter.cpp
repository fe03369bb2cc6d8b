#include "core/filterchain/interfaces/correction/DeadPixelRemovalFilter.h"

#include "core/filterchain/BufferSinkFilter.h"
#include "core/filterchain/FilterFactory.h"
#include "core/filterchain/Pipeline.h"
#include "core/filterchain/PipelineFactory.h"
#include "core/filterchain/SplitFilter.h"
#include "core/filterchain/interfaces/correction/DeadPixelMapFilter.h"
#include "core/filterchain/interfaces/correction/ReplaceDeadPixelsFilter.h"
#include "quarn/tools/ToOstreamString.h"

#include <exception>
#include <stdexcept>
#include <string>

namespace quarn::filterChain {
namespace {

// The device of the lowest flag of the set (undefined for an empty set).
DeviceType deadPixelInnerDevice(EnumFlags<DeviceType> deviceTypes) {
    int const bits = deviceTypes.value();
    return static_cast<DeviceType>(bits & -bits);
}

[[noreturn]] void throwDeadPixelStageMissing(char const* what, DeviceType device) {
    throw std::runtime_error(std::string("DeadPixelRemovalFilter: could not create the ") + what + " for " +
                             toOstreamString(device));
}

// Connects from's output pin to to's input pin through the pipeline, or throws naming both.
void connectDeadPixelStage(Pipeline& pipeline, Filter& from, char const* outputName, Filter& to,
                           char const* inputName) {
    auto* output = dynamic_cast<OutputPin*>(from.getPin(outputName));
    auto* input = dynamic_cast<InputPin*>(to.getPin(inputName));
    std::string const what = std::string("DeadPixelRemovalFilter: could not connect ") + from.getName() + " \"" +
                             outputName + "\" to " + to.getName() + " \"" + inputName + "\"";
    if (output == nullptr || input == nullptr) throw std::runtime_error(what + ": no such pin");
    try {
        pipeline.connect(output, input);
    } catch (std::exception const& error) {
        throw std::runtime_error(what + ": " + error.what());
    }
}

// The filter as a T, or empty (the filter released) when it is none.
template <typename T>
std::unique_ptr<T, FilterRelease> takeDeadPixelStageAs(FilterPtr filter) {
    auto* typed = dynamic_cast<T*>(filter.get());
    if (typed == nullptr) return {};
    (void)filter.release();
    return std::unique_ptr<T, FilterRelease>(typed);
}

}  // namespace

char const* DeadPixelRemovalFilter::getInterfaceName() { return "DeadPixelRemovalFilter"; }

DeadPixelRemovalFilter::DeadPixelRemovalFilter(EnumFlags<DeviceType> devices, EnumFlags<PixelType> pixelTypes)
    : input_(addInputPin("input", this, devices, pixelTypes, {})),
      output_(addOutputPin("output", this, devices, pixelTypes, {})) {
    setName(getInterfaceName());
    input_->forwardOnInactiveFilterTo(output_);

    // A member left empty would make every later parameter call reach a null filter, so a
    // missing piece ends the construction; the members built so far go with it.
    DeviceType const device = deadPixelInnerDevice(devices);
    auto const& filters = FilterFactory::instance();
    pipeline_ = PipelineFactory::instance().create(device, "pipeline");
    if (!pipeline_) throwDeadPixelStageMissing("inner pipeline", device);
    split_ = takeDeadPixelStageAs<SplitFilter>(
        filters.create(GenericFilter::deviceType(), SplitFilter::getInterfaceName(), nullptr));
    if (!split_) throwDeadPixelStageMissing("split filter", GenericFilter::deviceType());
    map_ = filters.create(device, DeadPixelMapFilter::getInterfaceName(), nullptr);
    if (!map_) throwDeadPixelStageMissing("dead pixel map filter", device);
    replace_ = filters.create(device, ReplaceDeadPixelsFilter::getInterfaceName(), nullptr);
    if (!replace_) throwDeadPixelStageMissing("replace dead pixels filter", device);
    sink_ = takeDeadPixelStageAs<BufferSinkFilter>(
        filters.create(GenericFilter::deviceType(), BufferSinkFilter::getInterfaceName(), "Sink filter"));
    if (!sink_) throwDeadPixelStageMissing("sink filter", GenericFilter::deviceType());
    sink_->setInline(true);

    pipeline_->addFilter(split_.get());
    pipeline_->addFilter(map_.get());
    pipeline_->addFilter(replace_.get());
    pipeline_->addFilter(sink_.get());

    pipelineInput_ = pipeline_->addInputPin("input", split_->getInputPin());
    if (pipelineInput_ == nullptr) {
        throw std::runtime_error("DeadPixelRemovalFilter: could not bind the inner pipeline's input");
    }
    connectDeadPixelStage(*pipeline_, *split_, "output 1", *map_, "input");
    connectDeadPixelStage(*pipeline_, *split_, "output 2", *replace_, "input IR");
    connectDeadPixelStage(*pipeline_, *map_, "output", *replace_, "input DeadPixelMap");
    connectDeadPixelStage(*pipeline_, *replace_, "output", *sink_, "input");
}

DeadPixelRemovalFilter::~DeadPixelRemovalFilter() {
    // The pipeline refers to the filters without owning them, so it goes first.
    pipeline_.reset();
    sink_.reset();
    replace_.reset();
    map_.reset();
    split_.reset();
}

char const* DeadPixelRemovalFilter::getDescription() const {
    return "This filter creates a dead pixel map using Temporal Dynamic Pixel Kill (DPK)";
}

int DeadPixelRemovalFilter::getParameterCount() const {
    return map_->getParameterCount() + replace_->getParameterCount();
}

void DeadPixelRemovalFilter::getParameter(int, Parameter&) const { throw std::logic_error("Not implemented"); }

void DeadPixelRemovalFilter::getParameter(char const* name, Parameter& parameter) const {
    try {
        map_->getParameter(name, parameter);
        return;
    } catch (std::exception const&) {
        // not the map filter's: the replace filter answers
    }
    replace_->getParameter(name, parameter);
}

void DeadPixelRemovalFilter::setParameter(Parameter const& parameter) {
    try {
        map_->setParameter(parameter);
        return;
    } catch (std::exception const&) {
        // not the map filter's: the replace filter takes it
    }
    replace_->setParameter(parameter);
}

}  // namespace quarn::filterChain
