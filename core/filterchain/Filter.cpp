/*
 * Keeps the state common to all filters behind a private implementation and supplies the default
 * behaviour that derived filters override. Pins live in two lists, inputs and outputs, which are
 * searched by name or through one running index. Objects enter through update or updateInline and
 * end in the derived filter's updateImpl or updateInlineImpl. Inputs on the wrong device or with
 * the wrong pixel type go through one of two conversion chains, built on first use and reused
 * afterwards; the converted buffer is read from the sink at the chain's end. Pipeline membership
 * is recorded on both sides, so setPipeline and the destructor change the filter's own pointer
 * before they call the pipeline.
 */
#include "core/filterchain/Filter.h"

#include <ctime>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/filterchain/Buffer.h"
#include "core/filterchain/BufferConversionFilter.h"
#include "core/filterchain/BufferSinkFilter.h"
#include "core/filterchain/ConversionFilter.h"
#include "core/filterchain/FilterFactory.h"
#include "core/filterchain/GLContext.h"
#include "core/filterchain/Pipeline.h"
#include "core/filterchain/detail/ErrorLog.h"
#include "quarn/tools/ToOstreamString.h"

namespace quarn::filterChain {

namespace {

// A literal, so the logged text is the same with every compiler; it has to be edited by hand when
// the function's name or namespace changes.
constexpr char updateFromSourceSignature[] =
    "virtual quarn::filterChain::FilterResult quarn::filterChain::Filter::updateFromSource()";

// One chain of the automatic conversion: a device conversion and a pixel conversion, each
// followed by an inline sink. Members are released in reverse order.
struct FilterConversionChain {
    // A member stays null until a conversion first needs it. The filters are then kept for later
    // calls, except that a device filter is dropped again when its sink cannot be made or
    // connected.
    FilterPtr device;
    FilterPtr deviceSink;
    FilterPtr pixel;
    FilterPtr pixelSink;
};

}  // namespace

// The null test matters only for direct calls, since std::unique_ptr does not run its deleter on
// null. Because of noexcept, an exception leaving release() would end the program.
void FilterRelease::operator()(Filter* filter) const noexcept {
    if (filter != nullptr) filter->release();
}

// Everything here belongs to exactly one filter and is destroyed in reverse order, so the
// conversion chains go before the registry and the pin lists.
struct Filter::Impl_ {
    // One entry of a pin list: the owned pin is set only when the filter created the pin.
    template <typename T>
    struct PinData {
        std::string name;
        // Lookups use this pointer whoever owns the pin. For a created pin it equals owned.get();
        // for a recorded pin owned stays empty and the caller must keep the pin alive while it is
        // listed.
        T* pin = nullptr;
        std::unique_ptr<T> owned;
    };

    // Names are compared by content and only within the list given, so an input and an output may
    // share a name. On a duplicate the list stays unchanged, and a pin passed in through owned is
    // destroyed when the call ends, so its raw pointer must not be used afterwards.
    template <typename T>
    static T* appendPin(std::vector<PinData<T>>& pins, char const* name, std::unique_ptr<T> owned, T* pin) {
        for (auto const& entry : pins) {
            if (entry.name != name) continue;
            if (entry.pin != nullptr) {
                detail::logErrorLine(fmt::format("There's already a pin with this name: {}", name));
                return nullptr;
            }
            break;  // an entry without a pin leaves the name free
        }
        // Growing the vector moves the entries but not the pins, which are separate objects, so
        // pin pointers handed out earlier stay valid.
        pins.push_back(PinData<T>{name, pin, std::move(owned)});
        return pin;
    }

    // Linear search in the order added; null when no entry has the name.
    template <typename T>
    static T* findPin(std::vector<PinData<T>> const& pins, char const* name) {
        for (auto const& entry : pins) {
            if (entry.name == name) return entry.pin;
        }
        return nullptr;
    }

    // Hands the source's non-empty contexts to the target, GL first, then CL.
    static void propagateContexts(Filter const& source, Filter& target) {
        // An empty context is skipped rather than passed on, so a source without one does not
        // overwrite what the target already holds.
        if (auto context = source.getGLContext()) target.setGLContext(std::move(context));
        if (auto context = source.getCLContext()) target.setCLContext(std::move(context));
    }

    Pipeline* pipeline = nullptr;
    std::string name;
    // Starts true, so a new filter counts as changed until setDirty(false) is called.
    bool dirty = true;
    FilterType type = FilterType::undefined;
    bool isInline = false;
    bool active = true;
    bool async = false;
    // Taken from processor time and not from a counter, so two filters may start with equal
    // values; setId replaces it.
    unsigned long id = static_cast<unsigned long>(std::clock());
    int majorVersion = 1;
    int minorVersion = 0;
    std::vector<PinData<InputPin>> inputPins;
    std::vector<PinData<OutputPin>> outputPins;
    ParameterRegistry registry;
    // Index 0 serves convertBuffer and index 1 convertSecondBuffer. With separate sinks, the
    // result for one input survives the conversion of the other.
    FilterConversionChain chains[2];  // the first and the second input's conversions
};

Filter::Filter() : impl_(std::make_unique<Impl_>()) {}

// The derived parts are already gone here, so virtual calls made on this filter while it leaves
// the pipeline reach the versions of Filter, not the overrides. The pipeline is left while impl_
// still exists.
Filter::~Filter() { leavePipelineForDestruction(); }

// The pointer is cleared before removeFilter runs, so a setPipeline(nullptr) made from within that
// call finds nothing to change and returns. An exception from removeFilter would end the program,
// as the function is noexcept.
void Filter::leavePipelineForDestruction() noexcept {
    Pipeline* const pipeline = impl_->pipeline;
    if (pipeline == nullptr) return;
    impl_->pipeline = nullptr;
    // An owner handing the filter back while it is being destroyed must not destroy it again.
    FilterPtr ownership = pipeline->removeFilter(this);
    (void)ownership.release();
}

bool Filter::setup() { return true; }

DeviceType Filter::getDeviceType() const { return DeviceType::undefined; }

// With two inputs and one output, index 1 is the second input, index 2 gives 2 - 2 = 0, the first
// output, and index 3 gives null. Negative values are refused before the cast, which would turn
// them into huge positions, and the subtraction cannot wrap because position is at least inputs by
// then.
Pin* Filter::getPin(int index) const {
    if (index < 0) return nullptr;
    auto const position = static_cast<std::size_t>(index);
    auto const inputs = impl_->inputPins.size();
    if (position < inputs) return impl_->inputPins[position].pin;
    if (position - inputs < impl_->outputPins.size()) return impl_->outputPins[position - inputs].pin;
    return nullptr;
}

// The cast selects the const overload; without it the function would call itself without end. The
// call is virtual, so an override of the const form serves both.
Pin* Filter::getPin(int index) { return static_cast<Filter const*>(this)->getPin(index); }

Pin* Filter::getPin(char const* name) const {
    if (name == nullptr) return nullptr;
    if (Pin* input = Impl_::findPin(impl_->inputPins, name)) return input;
    return Impl_::findPin(impl_->outputPins, name);
}

Pin* Filter::getPin(char const* name) { return static_cast<Filter const*>(this)->getPin(name); }

// The filter argument becomes the owner recorded in the pin, while the pin is listed in this
// filter; the two need not be the same object.
InputPin* Filter::addInputPin(char const* name, Filter* filter, EnumFlags<DeviceType> deviceTypes,
                              EnumFlags<PixelType> pixelTypes, EnumFlags<DataType> dataTypes) {
    if (name == nullptr) throw std::invalid_argument("Pin name is nullptr");
    if (filter == nullptr) throw std::invalid_argument("Filter is nullptr");
    auto pin = std::make_unique<InputPin>(name, filter, deviceTypes, pixelTypes, dataTypes);
    // Read before the move: the order in which arguments are initialised is not fixed, so calling
    // pin.get() beside std::move(pin) could yield null.
    InputPin* const raw = pin.get();
    return Impl_::appendPin(impl_->inputPins, name, std::move(pin), raw);
}

InputPin* Filter::addInputPin(char const* name, InputPin* pin) {
    if (name == nullptr) throw std::invalid_argument("Pin name is nullptr");
    if (pin == nullptr) throw std::invalid_argument("Pin is nullptr");
    // The empty owner marks the pin as the caller's, so removePins and the destructor drop the
    // entry without destroying the pin.
    return Impl_::appendPin(impl_->inputPins, name, std::unique_ptr<InputPin>(), pin);
}

// Works as the input form does, but checks the name against the outputs only. When an input has
// the same name, getPin(name) returns the input, and the output is reached by index.
OutputPin* Filter::addOutputPin(char const* name, Filter* filter, EnumFlags<DeviceType> deviceTypes,
                                EnumFlags<PixelType> pixelTypes, EnumFlags<DataType> dataTypes) {
    if (name == nullptr) throw std::invalid_argument("Pin name is nullptr");
    if (filter == nullptr) throw std::invalid_argument("Filter is nullptr");
    auto pin = std::make_unique<OutputPin>(name, filter, deviceTypes, pixelTypes, dataTypes);
    OutputPin* const raw = pin.get();
    return Impl_::appendPin(impl_->outputPins, name, std::move(pin), raw);
}

OutputPin* Filter::addOutputPin(char const* name, OutputPin* pin) {
    if (name == nullptr) throw std::invalid_argument("Pin name is nullptr");
    if (pin == nullptr) throw std::invalid_argument("Pin is nullptr");
    return Impl_::appendPin(impl_->outputPins, name, std::unique_ptr<OutputPin>(), pin);
}

int Filter::getNumPins() const { return static_cast<int>(impl_->inputPins.size() + impl_->outputPins.size()); }

// Pointers obtained from the creating forms are invalid after this call; recorded pins live on
// with their owners.
void Filter::removePins() {
    impl_->inputPins.clear();
    impl_->outputPins.clear();
}

// Reached when a filter that does not override it is updated as a source. The failure is logged
// twice, once under the function's signature and once as a filter error, and is then returned
// rather than thrown.
FilterResult Filter::updateFromSource() {
    detail::logError(updateFromSourceSignature, fmt::format("This ({}) is not a source filter", getName()));
    FilterResult const result{make_error_code(errc::notSourceFilter), this};
    logFilterError(result);
    return result;
}

int Filter::getParameterCount() const { return impl_->registry.getCount(); }

// The registry call completes before the assignment, so an exception from it leaves the caller's
// parameter as it was.
void Filter::getParameter(int index, Parameter& parameter) const { parameter = impl_->registry.getParameter(index); }

void Filter::getParameter(char const* name, Parameter& parameter) const {
    parameter = impl_->registry.getParameter(name);
}

void Filter::setParameter(Parameter const& parameter) { impl_->registry.setParameter(parameter); }

Parameter Filter::getParameter(int index) const {
    Parameter parameter;
    getParameter(index, parameter);
    return parameter;
}

Parameter Filter::getParameter(char const* name) const {
    Parameter parameter;
    getParameter(name, parameter);
    return parameter;
}

ParameterRegistry& Filter::getParameterRegistry() { return impl_->registry; }

ParameterRegistry const& Filter::getParameterRegistry() const { return impl_->registry; }

FilterResult Filter::waitForFinish() { return {}; }

void Filter::reset() {}

void Filter::beforeConnection() {}

void Filter::afterConnection() {}

void Filter::addedToPipeline() {}

void Filter::removedFromPipeline() {}

std::shared_ptr<GLContext> Filter::getGLContext() const { return {}; }

void Filter::setGLContext(std::shared_ptr<GLContext> const&) {}

// The named parameter is passed on as a const reference, so this form moves nothing out of the
// caller's pointer, and a filter that overrides only the copying form still receives the context.
void Filter::setGLContext(std::shared_ptr<GLContext>&& context) {
    setGLContext(static_cast<std::shared_ptr<GLContext> const&>(context));
}

std::shared_ptr<CLContext> Filter::getCLContext() const { return {}; }

void Filter::setCLContext(std::shared_ptr<CLContext> const&) {}

void Filter::setCLContext(std::shared_ptr<CLContext>&& context) {
    setCLContext(static_cast<std::shared_ptr<CLContext> const&>(context));
}

void Filter::propagateContexts(Filter const& source, Filter& target) { Impl_::propagateContexts(source, target); }

namespace {

// The short forms: a target pixel type of undefined asks for no pixel conversion.
PixelType sourcePixelTypeFor(Buffer const& buffer, PixelType targetPixelType) {
    // For a u16c1 buffer and an undefined target, source and target are both undefined. They
    // compare equal in convertOnChain, so the pixel step is skipped and the result stays u16c1.
    return targetPixelType == PixelType::undefined ? PixelType::undefined : buffer.pixelType;
}

// The factory's filter of T's interface, kept only when it has T's class.
template <typename T>
FilterPtr createChainMember(DeviceType device, char const* name) {
    FilterPtr filter = FilterFactory::instance().create(device, T::getInterfaceName(), name);
    // A filter of another class is released here. Later casts of chain members to T therefore
    // cannot fail.
    if (filter && dynamic_cast<T*>(filter.get()) == nullptr) filter.reset();
    return filter;
}

// An inline sink named "Conversion sink filter"; null when none can be made.
FilterPtr createChainSink() {
    FilterPtr sink = createChainMember<BufferSinkFilter>(GenericFilter::deviceType(), "Conversion sink filter");
    if (sink) sink->setInline(true);
    return sink;
}

bool connectChainSink(OutputPin& output, Filter& sink) {
    return output.connect(*dynamic_cast<BufferSinkFilter&>(sink).getInputPin());
}

// Empty for every other pair, including equal types; callers take that as having no pixel filter
// to run.
quarn::optional<ConversionType> pixelConversionFor(PixelType source, PixelType target) {
    if (source == PixelType::u16c1 && target == PixelType::f32c1) return ConversionType::ushortToFloat;
    if (source == PixelType::f32c1 && target == PixelType::u16c1) return ConversionType::floatToUshort;
    return {};
}

}  // namespace

// Builds the filter and its sink if they are missing, then sets the conversion for this call. The
// returned filter stays owned by the chain, and the next call on the same chain may change its
// conversion.
BufferConversionFilter* Filter::createChainConversionFilter(int chainIndex, DeviceType sourceDevice,
                                                            DeviceType targetDevice) {
    FilterConversionChain& chain = impl_->chains[chainIndex];
    if (!chain.device) {
        chain.device = createChainMember<BufferConversionFilter>(GenericFilter::deviceType(), "Conversion filter");
        if (!chain.device) return nullptr;
        // The new filter has no earlier pipeline, so setPipeline hands it over as a plain pointer
        // and the chain remains its owner.
        if (Pipeline* pipeline = getPipelinePtr()) chain.device->setPipeline(pipeline);
        chain.device->setMutex(mutex_);
        // Only a filter outside any pipeline passes on its own contexts here.
        if (getPipeline() == nullptr) Impl_::propagateContexts(*this, *chain.device);
    }
    auto& conversion = dynamic_cast<BufferConversionFilter&>(*chain.device);
    if (!chain.deviceSink) {
        chain.deviceSink = createChainSink();
        // Without its sink the chain goes whole, so that the next call builds it again instead of
        // finding a conversion filter and reading its missing sink.
        if (!chain.deviceSink || !connectChainSink(*conversion.getOutputPin(), *chain.deviceSink)) {
            chain.deviceSink.reset();
            chain.device.reset();
            return nullptr;
        }
    }
    // Looked up after the filters exist, so an unsupported pair returns null but leaves the chain
    // ready for a later, valid request.
    auto const type = BufferConversionFilter::toConversionType(sourceDevice, targetDevice);
    if (!type) {
        detail::logErrorLine(fmt::format("Unsupported buffer type or same as input: input {}, output {}",
                                         toOstreamString(sourceDevice), toOstreamString(targetDevice)));
        return nullptr;
    }
    // Set on each call, because one stored filter serves changing device pairs.
    conversion.setParameter(Parameter("conversionType", static_cast<int>(*type)));
    return &conversion;
}

// The pair is checked first, so an unsupported one creates nothing.
ConversionFilter* Filter::createChainPixelConversionFilter(int chainIndex, PixelType sourcePixelType,
                                                           PixelType targetPixelType, DeviceType device) {
    auto const type = pixelConversionFor(sourcePixelType, targetPixelType);
    if (!type) return nullptr;
    FilterConversionChain& chain = impl_->chains[chainIndex];
    if (!chain.pixel) {
        chain.pixel = createChainMember<ConversionFilter>(device, nullptr);
        if (!chain.pixel) return nullptr;
        Pipeline* pipeline = getPipelinePtr();
        // The pixel filter does not join the pipeline, unlike the device filter, so it is given
        // contexts directly: the pipeline's when there is one, else this filter's.
        Impl_::propagateContexts(pipeline != nullptr ? static_cast<Filter const&>(*pipeline) : *this, *chain.pixel);
    }
    auto* pixel = dynamic_cast<ConversionFilter*>(chain.pixel.get());
    // Set on every call, so that a later request for the other direction converts correctly.
    pixel->setConversionType(*type);
    // A sink that could not be made before is made now: a pixel filter is never handed out
    // without the sink its result is read from.
    if (!chain.pixelSink) {
        chain.pixelSink = createChainSink();
        if (!chain.pixelSink) return nullptr;
        // A refused connection keeps both filters of the pixel chain stored.
        if (!connectChainSink(*pixel->getOutputPin(), *chain.pixelSink)) return nullptr;
    }
    return pixel;
}

// Device first, then pixels. For a gpuOpengl u16c1 buffer wanted as cpu f32c1, the device filter
// delivers a cpu buffer to its sink, and the pixel filter then runs ushortToFloat on that buffer.
// A converted result belongs to the chain's sink, not to the caller.
Buffer const* Filter::convertOnChain(int chainIndex, Buffer const& buffer, DeviceType sourceDevice,
                                     DeviceType targetDevice, PixelType sourcePixelType, PixelType targetPixelType) {
    // Nothing to do: the caller gets its own buffer back, not a copy, so the result lives only as
    // long as the input does.
    if (sourceDevice == targetDevice && sourcePixelType == targetPixelType) return &buffer;
    FilterConversionChain& chain = impl_->chains[chainIndex];
    Buffer const* current = &buffer;
    if (sourceDevice != targetDevice) {
        BufferConversionFilter* conversion = createChainConversionFilter(chainIndex, sourceDevice, targetDevice);
        if (conversion == nullptr) {
            detail::logErrorLine("Failed to create conversion filters");
            return nullptr;
        }
        FilterResult const result = conversion->getInputPin()->receive(buffer);
        if (!isSuccess(result)) {
            detail::logErrorLine(fmt::format("Failed to convert the input buffer: {}", result.code.message()));
            return nullptr;
        }
        // The sink is read straight after receive succeeds, so the conversion has to have
        // delivered its buffer by the time receive returns. The sink exists because a non-null
        // conversion filter is only returned together with one.
        current = dynamic_cast<BufferSinkFilter&>(*chain.deviceSink).getBuffer();
        // A conversion that reported success without handing a buffer on gives null here rather
        // than a pixel step on a missing buffer.
        if (current == nullptr || sourcePixelType == targetPixelType) return current;
    }
    // The device is taken from the buffer at hand, which after a device step is the sink's buffer
    // and otherwise the input.
    ConversionFilter* pixel =
        createChainPixelConversionFilter(chainIndex, sourcePixelType, targetPixelType, current->deviceType);
    // For a pair without a conversion the buffer is returned with its pixel type unchanged: u8c3
    // wanted as f32c1 gives a non-null u8c3 buffer. Callers that depend on the type must check
    // pixelType.
    if (pixel == nullptr) return current;
    // A failed pixel step gives null, not the buffer that has only changed device.
    if (!isSuccess(pixel->getInputPin()->receive(*current))) return nullptr;
    return dynamic_cast<BufferSinkFilter&>(*chain.pixelSink).getBuffer();
}

// Uses the same stored filter as convertBuffer, so calling one changes the conversion set by the
// other.
BufferConversionFilter* Filter::createConversionFilter(DeviceType sourceDevice, DeviceType targetDevice) {
    return createChainConversionFilter(0, sourceDevice, targetDevice);
}

BufferConversionFilter* Filter::createSecondConversionFilter(DeviceType sourceDevice, DeviceType targetDevice) {
    return createChainConversionFilter(1, sourceDevice, targetDevice);
}

ConversionFilter* Filter::createPixelConversionFilter(PixelType sourcePixelType, PixelType targetPixelType,
                                                      DeviceType device) {
    return createChainPixelConversionFilter(0, sourcePixelType, targetPixelType, device);
}

ConversionFilter* Filter::createSecondPixelConversionFilter(PixelType sourcePixelType, PixelType targetPixelType,
                                                            DeviceType device) {
    return createChainPixelConversionFilter(1, sourcePixelType, targetPixelType, device);
}

// Forwards to the const form through the virtual call, so overriding that form covers both.
Buffer const* Filter::convertBuffer(Buffer& buffer, DeviceType sourceDevice, DeviceType targetDevice,
                                    PixelType sourcePixelType, PixelType targetPixelType) {
    return convertBuffer(static_cast<Buffer const&>(buffer), sourceDevice, targetDevice, sourcePixelType,
                         targetPixelType);
}

Buffer const* Filter::convertBuffer(Buffer const& buffer, DeviceType sourceDevice, DeviceType targetDevice,
                                    PixelType sourcePixelType, PixelType targetPixelType) {
    return convertOnChain(0, buffer, sourceDevice, targetDevice, sourcePixelType, targetPixelType);
}

Buffer const* Filter::convertSecondBuffer(Buffer& buffer, DeviceType sourceDevice, DeviceType targetDevice,
                                          PixelType sourcePixelType, PixelType targetPixelType) {
    return convertSecondBuffer(static_cast<Buffer const&>(buffer), sourceDevice, targetDevice, sourcePixelType,
                               targetPixelType);
}

Buffer const* Filter::convertSecondBuffer(Buffer const& buffer, DeviceType sourceDevice, DeviceType targetDevice,
                                          PixelType sourcePixelType, PixelType targetPixelType) {
    return convertOnChain(1, buffer, sourceDevice, targetDevice, sourcePixelType, targetPixelType);
}

Buffer const* Filter::convertBuffer(Buffer& buffer, DeviceType targetDevice, PixelType targetPixelType) {
    return convertBuffer(buffer, buffer.deviceType, targetDevice, sourcePixelTypeFor(buffer, targetPixelType),
                         targetPixelType);
}

Buffer const* Filter::convertBuffer(Buffer const& buffer, DeviceType targetDevice, PixelType targetPixelType) {
    return convertBuffer(buffer, buffer.deviceType, targetDevice, sourcePixelTypeFor(buffer, targetPixelType),
                         targetPixelType);
}

Buffer const* Filter::convertSecondBuffer(Buffer& buffer, DeviceType targetDevice, PixelType targetPixelType) {
    return convertSecondBuffer(buffer, buffer.deviceType, targetDevice, sourcePixelTypeFor(buffer, targetPixelType),
                               targetPixelType);
}

Buffer const* Filter::convertSecondBuffer(Buffer const& buffer, DeviceType targetDevice,
                                          PixelType targetPixelType) {
    return convertSecondBuffer(buffer, buffer.deviceType, targetDevice,
                               sourcePixelTypeFor(buffer, targetPixelType), targetPixelType);
}

// The pointer refers to the stored string and is valid until the next setName or the filter's end.
char const* Filter::getName() const { return impl_->name.c_str(); }

// Null becomes an empty name, because assigning a null char pointer to std::string is undefined.
void Filter::setName(char const* name) { impl_->name = name != nullptr ? name : ""; }

unsigned long Filter::getId() const { return impl_->id; }

void Filter::setId(unsigned long id) { impl_->id = id; }

int Filter::getMajorVersion() const { return impl_->majorVersion; }

int Filter::getMinorVersion() const { return impl_->minorVersion; }

void Filter::setVersion(int major, int minor) {
    impl_->majorVersion = major;
    impl_->minorVersion = minor;
}

FilterType Filter::getType() const { return impl_->type; }

void Filter::setType(FilterType type) { impl_->type = type; }

bool Filter::isDirty() const { return impl_->dirty; }

void Filter::setDirty(bool dirty) { impl_->dirty = dirty; }

bool Filter::isInline() const { return impl_->isInline; }

void Filter::setInline(bool isInline) { impl_->isInline = isInline; }

bool Filter::isAsync() const { return impl_->async; }

void Filter::setAsync(bool isAsync) { impl_->async = isAsync; }

bool Filter::isActive() const { return impl_->active; }

// Setting the value it already has returns early, so repeated calls do not mark the filter dirty
// again.
void Filter::setActive(bool active) {
    if (impl_->active == active) return;
    impl_->active = active;
    impl_->dirty = true;
}

Pipeline const* Filter::getPipeline() const { return impl_->pipeline; }

Pipeline* Filter::getPipelinePtr() { return impl_->pipeline; }

// The order is check, detach, attach. The own pointer is null while the old pipeline removes the
// filter and already names the new one while that adds it, so a nested setPipeline with the same
// value returns at the first comparison.
void Filter::setPipeline(Pipeline* pipeline) {
    Pipeline* const previous = impl_->pipeline;
    if (pipeline == previous) return;
    // Refused before anything changes, so that a refused move keeps the filter where it was.
    if (pipeline != nullptr) Pipeline::checkCanJoin(*pipeline, *this);
    impl_->pipeline = nullptr;
    // Stays empty when there was no previous pipeline or when it hands back no ownership; the new
    // pipeline then receives a plain pointer and whoever owned the filter still does.
    FilterPtr ownership;
    if (previous != nullptr) ownership = previous->removeFilter(this);
    impl_->pipeline = pipeline;
    if (pipeline == nullptr) return;  // ownership that no pipeline takes ends here
    try {
        if (ownership) {
            pipeline->addFilter(std::move(ownership));
        } else {
            pipeline->addFilter(this);
        }
    } catch (...) {
        impl_->pipeline = nullptr;
        throw;
    }
}

// The object is const here, so the inline flag is not consulted; only updateInline can lead to
// in-place processing.
FilterResult Filter::update(Object const& object, InputPin const& pin) { return updateImpl(object, pin); }

FilterResult Filter::updateInline(Object& object, InputPin const& pin) {
    return isInline() ? updateInlineImpl(object, pin) : updateImpl(object, pin);
}

// An inline filter without its own in-place version therefore still works, and treats the object
// as const.
FilterResult Filter::updateInlineImpl(Object& object, InputPin const& pin) { return updateImpl(object, pin); }

// Returns the static value, so a filter reports the same device type that the chains pass to the
// factory when they ask for generic filters.
DeviceType GenericFilter::getDeviceType() const { return GenericFilter::deviceType(); }

}  // namespace quarn::filterChain
