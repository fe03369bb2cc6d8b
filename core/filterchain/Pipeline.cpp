/*
 * Groups filters so that they can be wired together, driven and waited for as one filter. Filters
 * join first, which gives them the shared mutex and contexts; connecting their pins then inserts a
 * device conversion where the device sets call for one. An object arriving at an outer pin is
 * passed to the inner pin registered under the same name, either at once or, in asynchronous mode,
 * by a worker started when each outer pin has its object. The worker's outcome is held in a future
 * that must be collected before another run starts or members are removed.
 */
#include "core/filterchain/Pipeline.h"

#include <algorithm>
#include <future>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "core/filterchain/BufferConversionFilter.h"
#include "core/filterchain/FilterFactory.h"
#include "core/filterchain/GLContext.h"
#include "core/filterchain/Object.h"
#include "core/filterchain/SplitFilter.h"
#include "core/filterchain/detail/ErrorLog.h"
#include "core/formats/Format.h"
#include "core/formats/FormatFactory.h"
#include "core/utilities/InternalLogger.h"
#include "quarn/tools/ToOstreamString.h"

namespace quarn::filterChain {

namespace {

using Conversion = BufferConversionFilter::BufferConversionType;
using DeviceSet = EnumFlags<DeviceType>;

using ChannelData = std::variant<Object*, Object const*>;

// The default format: 1 × 1 with a 1 × 1 visual part; null when the empty image fails.
std::unique_ptr<formats::Format> createFakeFormat() {
    auto format = formats::FormatFactory::instance().createDefault();
    // A result that tests true means the load failed.
    if (format->loadNOP(Size{1, 1}, Size{1, 1})) return nullptr;
    return format;
}

// The conversion between two device sets: the output's first device in the order CPU,
// OpenGL ES, OpenCL, CUDA decides the source; the input's first device in the same order
// that has a conversion from it decides the target.
std::optional<Conversion> chooseConversion(DeviceSet output, DeviceSet input) {
    constexpr DeviceType order[] = {DeviceType::cpu, DeviceType::gpuOpengl, DeviceType::gpuOpencl,
                                    DeviceType::cpuOpencl, DeviceType::gpuCuda};
    for (DeviceType from : order) {
        // Only the first device the output offers is tried as the source. For an output of
        // {gpuOpengl, gpuCuda}, targets are looked up from gpuOpengl alone; if none has a
        // conversion the answer is empty, and gpuCuda is not considered.
        if (!output.contains(from)) continue;
        for (DeviceType to : order) {
            if (!input.contains(to)) continue;
            if (auto const type = BufferConversionFilter::toConversionType(from, to)) return *type;
        }
        return {};
    }
    return {};
}

// Filter::getName: a pipeline's filter-level name, not its own.
char const* filterName(Filter const& filter) { return filter.getName(); }

// Turns the false of a refused connection into an exception that names both filters and both pins.
void connectDirectly(OutputPin& output, InputPin& input) {
    if (output.connect(input)) return;
    throw std::runtime_error(std::string("Failed to connect the filter: ") + filterName(*output.getFilter()) +
                             "s output pin: " + output.getName() + " with filter: " +
                             filterName(*input.getFilter()) + "s input pin: " + input.getName());
}

template <typename PinT>
PinT* requirePin(Filter& filter, char const* role, char const* pinName) {
    // The cast gives null both for a missing pin and for a pin of the other direction, so both end
    // in the same error.
    auto* pin = dynamic_cast<PinT*>(filter.getPin(pinName));
    if (pin == nullptr) {
        throw std::runtime_error(fmt::format("The {} filter: {} doesn't have a pin named {}", role,
                                             filterName(filter), pinName));
    }
    return pin;
}

// Serves the lists of plain pointers and the lists of owning pointers alike, comparing addresses
// only.
template <typename T>
bool contains(std::vector<T> const& list, Filter const* filter) {
    return std::any_of(list.begin(), list.end(), [filter](auto const& entry) {
        if constexpr (std::is_pointer_v<T>) {
            return entry == filter;
        } else {
            return entry.get() == filter;
        }
    });
}

}  // namespace

// The object (not owned; writable for an in-place delivery) and the inner pin it goes to.
struct Pipeline::AsyncDataChannel {
    // Index 0 is the writable object and index 1 the read-only one; updateDataAsync picks the
    // delivery by that index. Only the address is kept, so the object must live until the run has
    // ended.
    ChannelData data;
    InputPin* innerPin = nullptr;
};

FilterResult Pipeline::updateDataAsync(AsyncChannels const& channels) {
    // Channels are delivered one after another in the order of their pin names. The first failure
    // ends the run, and the remaining channels are not delivered.
    for (auto const& [name, channel] : channels) {
        FilterResult result;
        if (channel.data.index() == 0) {
            result = channel.innerPin->receiveInline(*std::get<0>(channel.data));
        } else {
            result = channel.innerPin->receive(*std::get<1>(channel.data));
        }
        if (!isSuccess(result)) return result;
    }
    return {};
}

struct Pipeline::Impl_ {
    // The default format is built on the first get, not here, so a pipeline that is given a format
    // never pays for it. The shared future lets get be called repeatedly.
    explicit Impl_(char const* pipelineName)
        : name(pipelineName), defaultFormat(std::async(std::launch::deferred, createFakeFormat).share()) {}

    // Waits for the pending run and collects it. A failure nobody collected is logged, since it
    // would otherwise vanish unseen: pins turn only system errors into results, and a member
    // does not always log the failure it returns.
    void collectPendingRun() noexcept {
        // Taking the result empties the future, so a second call returns here at once.
        if (!asyncResult.valid()) return;
        try {
            FilterResult const result = asyncResult.get();
            if (!isSuccess(result)) logFilterError(result);
        } catch (...) {
            detail::logErrorLine(fmt::format("Asynchronous pipeline run failed: {}",
                                             internal::log::formatException(std::current_exception())));
        }
    }

    std::string name;
    // Not owned; null selects the default format.
    formats::Format const* format = nullptr;
    std::shared_future<std::unique_ptr<formats::Format>> defaultFormat;
    // The members in the order they joined, not owned through this list.
    std::vector<Filter*> filters;
    // Those members whose ownership was handed over; each is expected to stand in filters as well.
    std::vector<FilterPtr> ownedFilters;
    // The members that updateFromSource drives: sources and nested pipelines.
    std::vector<Filter*> sources;
    // Filters that connect inserted between pins of differing devices, owned here.
    std::vector<FilterPtr> conversionFilters;
    // Valid from the start of a run until its result is collected, even when the worker has long
    // finished.
    std::future<FilterResult> asyncResult;
    // Maps the name of an outer pin to the inner pin that receives its objects.
    std::map<std::string, InputPin*> inputPins;
    // Objects waiting for the next asynchronous run, at most one per outer pin.
    AsyncChannels channels;
    // One mutex for the whole pipeline, handed to each member by addFilter.
    std::recursive_mutex mutex;
    std::shared_ptr<GLContext> glContext;
    std::shared_ptr<CLContext> clContext;
};

Pipeline::Pipeline(char const* name) {
    // Must come before Impl_ is built, which makes a std::string from the name.
    if (name == nullptr) throw std::invalid_argument("Pipeline name is nullptr");
    impl_ = std::make_unique<Impl_>(name);
    // Sets the name kept by the base class; Pipeline::getName answers from impl_ instead.
    Filter::setName("Pipeline");
    setType(FilterType::pipeline);
}

Pipeline::~Pipeline() {
    // An exception leaving a destructor would end the program, so it is logged here.
    try {
        Pipeline::clear();
    } catch (...) {
        detail::logErrorLine(fmt::format("Clearing a pipeline failed: {}",
                                         internal::log::formatException(std::current_exception())));
    }
}

char const* Pipeline::getName() const { return impl_->name.c_str(); }

bool Pipeline::compileShaders() { return true; }

// The order matters: the worker must be finished before any filter goes, inserted conversions go
// before the members they link, and the pin map is emptied last.
void Pipeline::clear() {
    try {
        (void)waitForFinish();
    } catch (...) {
        detail::logErrorLine(fmt::format("Asynchronous pipeline run failed: {}",
                                         internal::log::formatException(std::current_exception())));
    }
    // A member failure leaves the run uncollected: it still finishes before anything goes.
    impl_->collectPendingRun();
    while (!impl_->conversionFilters.empty()) {
        // Taken out of the list before it is destroyed at the end of the loop body, so the list
        // never holds a filter that is being destroyed.
        FilterPtr conversion = std::move(impl_->conversionFilters.back());
        impl_->conversionFilters.pop_back();
    }
    // A copy, because removeFilter erases from the list itself. The returned pointer is dropped,
    // which destroys owned members, while the others merely leave.
    std::vector<Filter*> const members = impl_->filters;
    for (Filter* member : members) removeFilter(member);
    impl_->inputPins.clear();
    impl_->channels.clear();
    removePins();
}

FilterResult Pipeline::updateFromSource() {
    // Nested pipelines are in this list too, so the call descends into their own sources. The
    // first failure stops the round.
    for (Filter* source : impl_->sources) {
        FilterResult result = source->updateFromSource();
        if (!isSuccess(result)) return result;
    }
    return {};
}

InputPin* Pipeline::addInputPin(char const* name, InputPin* innerPin) {
    if (name == nullptr) throw std::invalid_argument("Pin name is nullptr");
    if (innerPin == nullptr) throw std::invalid_argument("Pin is nullptr");
    // The outer pin takes over the inner pin's accepted sets as they are now; later changes to the
    // inner pin do not reach it.
    InputPin* const pin = Filter::addInputPin(name, this, innerPin->getDeviceTypes(), innerPin->getPixelTypes(),
                                              innerPin->getDataType());
    if (pin == nullptr) return nullptr;
    // emplace does not replace an entry, so a name already mapped keeps its inner pin.
    if (!impl_->inputPins.emplace(name, innerPin).second) {
        detail::logErrorLine(fmt::format("Already exists a pin with that name: {}", name));
        return nullptr;
    }
    return pin;
}

FilterResult Pipeline::waitForFinish() {
    // The run ends before members are asked, so that no member is touched by two threads.
    if (impl_->asyncResult.valid()) impl_->asyncResult.wait();
    for (Filter* member : impl_->filters) {
        // Returning here leaves a finished run uncollected; its result stays in the future for a
        // later wait, the next run or clear to pick up.
        FilterResult result = member->waitForFinish();
        if (!isSuccess(result)) return result;
    }
    if (!impl_->asyncResult.valid()) return {};
    // Moved into a local, so asyncResult is empty afterwards even when get rethrows an exception
    // from the worker.
    std::future<FilterResult> run = std::move(impl_->asyncResult);
    return run.get();
}

std::shared_ptr<GLContext> Pipeline::getGLContext() const { return impl_->glContext; }

// Only stores the context: addFilter hands it to filters that join later, and members already
// present are not told.
void Pipeline::setGLContext(std::shared_ptr<GLContext> const& context) { impl_->glContext = context; }

void Pipeline::setGLContext(std::shared_ptr<GLContext>&& context) { impl_->glContext = std::move(context); }

std::shared_ptr<CLContext> Pipeline::getCLContext() const { return impl_->clContext; }

// Reaches filters that join later, as with the GL context.
void Pipeline::setCLContext(std::shared_ptr<CLContext> const& context) { impl_->clContext = context; }

void Pipeline::setCLContext(std::shared_ptr<CLContext>&& context) { impl_->clContext = std::move(context); }

GLContext* Pipeline::getGLContextPtr() { return impl_->glContext.get(); }

GLContext const* Pipeline::getGLContextPtr() const { return impl_->glContext.get(); }

CLContext* Pipeline::getCLContextPtr() { return impl_->clContext.get(); }

CLContext const* Pipeline::getCLContextPtr() const { return impl_->clContext.get(); }

// Climbs from the host through its enclosing pipelines looking for the one that wants to join. If
// A contains B, adding A to B visits B, then A, and is refused; otherwise walks up or down the
// nesting would never end.
void Pipeline::checkCanJoin(Pipeline const& host, Filter const& filter) {
    auto const* joining = dynamic_cast<Pipeline const*>(&filter);
    if (joining == nullptr) return;
    for (Pipeline const* enclosing = &host; enclosing != nullptr; enclosing = enclosing->getPipeline()) {
        if (enclosing == joining) {
            throw std::invalid_argument("A pipeline cannot join itself or a pipeline nested in it");
        }
    }
}

// Searches the connections downstream from one filter and tells whether an object leaving it could
// arrive at the other. With links A to B and B to C, A feeds C but C does not feed A. A filter
// counts as feeding itself.
bool Pipeline::feeds(Filter& from, Filter const& to) {
    std::vector<Filter*> pending{&from};
    // Each filter is queued once, so the search ends however the connections run.
    std::unordered_set<Filter const*> seen{&from};
    auto const reach = [&](Pin const* pin) {
        Filter* const next = pin != nullptr ? pin->getFilter() : nullptr;
        if (next != nullptr && seen.insert(next).second) pending.push_back(next);
    };
    while (!pending.empty()) {
        Filter* const filter = pending.back();
        pending.pop_back();
        if (filter == &to) return true;
        for (OutputPin& output : filter->getOutputPins()) reach(dynamic_cast<InputPin const*>(output.getConnected()));
        // What enters a nested pipeline goes on to its inner pins, so the search has to follow
        // them as well as the pipeline's own outputs.
        if (auto* const pipeline = dynamic_cast<Pipeline*>(filter)) {
            for (auto const& [name, inner] : pipeline->impl_->inputPins) reach(inner);
        }
    }
    return false;
}

void Pipeline::addFilter(Filter* filter) {
    if (filter == nullptr) throw std::invalid_argument("Filter is nullptr");
    checkCanJoin(*this, *filter);
    // Adding a member again does nothing: no second entry and no second notification.
    if (contains(impl_->filters, filter)) return;
    // Listed before setPipeline is called, so the filter already counts as a member while it and
    // addFilterImpl are being set up.
    impl_->filters.push_back(filter);
    try {
        filter->setPipeline(this);
        addFilterImpl(*filter);
        if (impl_->glContext) filter->setGLContext(static_cast<std::shared_ptr<GLContext> const&>(impl_->glContext));
        if (impl_->clContext) filter->setCLContext(static_cast<std::shared_ptr<CLContext> const&>(impl_->clContext));
    } catch (...) {
        // Undoes the join, so that a failed set-up leaves the filter out of the list and the
        // caller sees the original exception.
        filter->setPipeline(nullptr);
        // setPipeline takes it out of the list unless it never got as far as joining.
        auto& filters = impl_->filters;
        filters.erase(std::remove(filters.begin(), filters.end(), filter), filters.end());
        throw;
    }
    filter->setMutex(&impl_->mutex);
    FilterType const type = filter->getType();
    // A nested pipeline counts as a source because it may hold sources of its own.
    if (type == FilterType::source || type == FilterType::pipeline) impl_->sources.push_back(filter);
    filter->addedToPipeline();
}

Filter& Pipeline::addFilter(FilterPtr&& filter) {
    if (!filter) throw std::invalid_argument("Filter is nullptr");
    // Ownership is taken only after joining has succeeded; if this throws, the caller's pointer
    // still owns the filter.
    addFilter(filter.get());
    Filter& member = *filter;
    if (!contains(impl_->ownedFilters, filter.get())) impl_->ownedFilters.push_back(std::move(filter));
    return member;
}

FilterPtr Pipeline::removeFilter(Filter* filter) {
    auto& filters = impl_->filters;
    auto const listed = std::find(filters.begin(), filters.end(), filter);
    if (listed != filters.end()) {
        // The filter is told while it is still listed and still has its pipeline and mutex.
        filter->removedFromPipeline();
        filter->setMutex(nullptr);
        // Erased while the iterator is still valid, since setPipeline(nullptr) takes the filter
        // out of the list as well.
        filters.erase(listed);
        filter->setPipeline(nullptr);
    }
    // From here on the filter may be gone: only its address is compared.
    auto& sources = impl_->sources;
    sources.erase(std::remove(sources.begin(), sources.end(), filter), sources.end());
    auto& owned = impl_->ownedFilters;
    auto const ownership =
        std::find_if(owned.begin(), owned.end(), [filter](FilterPtr const& entry) { return entry.get() == filter; });
    if (ownership == owned.end()) return {};
    // Ownership goes back to the caller, and dropping the returned pointer destroys the filter.
    // For a filter that was never owned the result is empty.
    FilterPtr result = std::move(*ownership);
    owned.erase(ownership);
    return result;
}

bool Pipeline::hasFilter(Filter const* filter) const { return contains(impl_->filters, filter); }

int Pipeline::getNumFilters() const { return static_cast<int>(impl_->filters.size()); }

Filter* Pipeline::getFilter(int index) const {
    // Indexes follow the joining order, so removing a member shifts those after it down by one.
    if (index < 0 || index >= getNumFilters()) return nullptr;
    return impl_->filters[static_cast<std::size_t>(index)];
}

Filter* Pipeline::getFilter(char const* name) const {
    if (name == nullptr) return nullptr;
    // Depth first: a member is compared before its own contents, and a nested pipeline is searched
    // fully before the next member.
    for (Filter* member : impl_->filters) {
        if (std::string_view(filterName(*member)) == name) return member;
        if (auto const* nested = dynamic_cast<Pipeline const*>(member)) {
            if (Filter* found = nested->getFilter(name)) return found;
        }
    }
    return nullptr;
}

void Pipeline::connect(OutputPin* output, InputPin* input) {
    if (output == nullptr) throw std::invalid_argument("Output pin is nullptr");
    if (input == nullptr) throw std::invalid_argument("Input pin is nullptr");
    Filter* const outputFilter = output->getFilter();
    Filter* const inputFilter = input->getFilter();
    if (outputFilter == nullptr) throw std::invalid_argument("Output pin's filter is nullptr");
    if (inputFilter == nullptr) throw std::invalid_argument("Input pin's filter is nullptr");
    // Objects run through a cycle without end, each delivery nested in the last.
    if (feeds(*inputFilter, *outputFilter)) {
        throw std::runtime_error(std::string("Failed to connect the filter: ") + filterName(*outputFilter) +
                                 "s output pin: " + output->getName() + " with filter: " + filterName(*inputFilter) +
                                 "s input pin: " + input->getName() + ", which would close a cycle");
    }
    // Both hooks run before the device sets are read, so changes they make to the pins count. When
    // a conversion is inserted, the nested connect calls run the hooks again, so each end filter
    // sees them twice.
    inputFilter->beforeConnection();
    outputFilter->beforeConnection();

    DeviceSet const outputDevices = output->getDeviceTypes();
    DeviceSet const inputDevices = input->getDeviceTypes();
    // Sets that merely overlap do not qualify: {cpu, gpuOpengl} to {cpu} goes on to
    // chooseConversion. If that finds nothing, the direct connection below still succeeds, because
    // one shared device is enough for the pins.
    if (outputDevices == inputDevices || outputDevices.empty() || inputDevices.empty()) {
        connectDirectly(*output, *input);
    } else {
        auto conversion = FilterFactory::instance().create<BufferConversionFilter>(
            GenericFilter::deviceType(), "buffer conversion");
        if (!conversion) {
            throw std::runtime_error(fmt::format(
                "No buffer conversion filter to connect pins {} ({}) and {} ({})", output->getName(),
                toOstreamString(outputDevices), input->getName(), toOstreamString(inputDevices)));
        }
        conversion->setPipeline(this);
        auto const type = chooseConversion(outputDevices, inputDevices);
        // Tests whether a conversion was found, not which one.
        if (!type) {
            // Devices without a conversion between them; the filter leaves when it is released.
            connectDirectly(*output, *input);
        } else {
            // Set before connecting, since the nested connect calls read the conversion pins'
            // device sets to decide whether they can link directly.
            conversion->setConversionType(*type);
            connect(output, conversion->getInputPin());
            try {
                connect(conversion->getOutputPin(), input);
            } catch (...) {
                // Undoes the first half when the second fails. Both pins are cleared because
                // disconnect changes only its own side.
                output->disconnect();
                conversion->getInputPin()->disconnect();
                throw;
            }
            // The pipeline takes ownership only once both halves are connected; until then an
            // exception releases the filter with the local pointer.
            impl_->conversionFilters.emplace_back(conversion.release());
        }
    }

    // Reached only after a successful connection; on a failure the filters have seen
    // beforeConnection without this call.
    inputFilter->afterConnection();
    outputFilter->afterConnection();
}

void Pipeline::connect(OutputPin& output, InputPin& input) { connect(&output, &input); }

void Pipeline::connect(Filter* from, Filter* to) {
    if (from == nullptr) throw std::invalid_argument("Output filter is nullptr");
    if (to == nullptr) throw std::invalid_argument("Input filter is nullptr");
    // Works only for filters whose pins are named exactly "output" and "input"; others need the
    // overloads that take pins.
    auto* const output = requirePin<OutputPin>(*from, "output", "output");
    auto* const input = requirePin<InputPin>(*to, "input", "input");
    connect(output, input);
}

void Pipeline::connect(Filter* source, Filter* intermediate, Filter* destination) {
    if (source == nullptr) throw std::invalid_argument("Source filter is nullptr");
    if (intermediate == nullptr) throw std::invalid_argument("Intermediate filter is nullptr");
    if (destination == nullptr) throw std::invalid_argument("Destination filter is nullptr");
    // All four pins are looked up before anything is connected, so a missing pin leaves the
    // filters unlinked.
    auto* const sourceOutput = requirePin<OutputPin>(*source, "source", "output");
    auto* const intermediateInput = requirePin<InputPin>(*intermediate, "intermediate", "input");
    auto* const intermediateOutput = requirePin<OutputPin>(*intermediate, "intermediate", "output");
    auto* const destinationInput = requirePin<InputPin>(*destination, "destination", "input");
    connect(sourceOutput, intermediateInput);
    connect(intermediateOutput, destinationInput);
}

bool Pipeline::disconnect(Pin* pin) {
    if (pin == nullptr) throw std::invalid_argument("Pin is nullptr");
    // Clears this side only. After an output pin is disconnected, its deliveries return
    // outputPinDisconnected while the former partner still points at it.
    pin->disconnect();
    return true;
}

formats::Format const* Pipeline::getFormat() const {
    if (impl_->format != nullptr) return impl_->format;
    // The first call builds the default format. The result is owned by the shared future, and is
    // null if the build failed.
    return impl_->defaultFormat.get().get();
}

// The format is not copied, so it must outlive its use here. Null returns this pipeline and its
// nested ones to their own defaults.
void Pipeline::setFormat(formats::Format const* format) {
    impl_->format = format;
    for (Filter* member : impl_->filters) {
        if (auto* nested = dynamic_cast<Pipeline*>(member)) nested->setFormat(format);
    }
}

CudaEngine* Pipeline::getCudaEngine() { throw std::logic_error("CUDA must be enabled"); }

std::recursive_mutex* Pipeline::getMutex() { return &impl_->mutex; }

void Pipeline::setDirty(bool dirty) {
    for (Filter* member : impl_->filters) member->setDirty(dirty);
}

FilterResult Pipeline::updateImpl(Object const& object, InputPin const& pin) {
    auto const inner = impl_->inputPins.find(pin.getName());
    // An outer pin without an inner pin accepts the object and reports success.
    if (inner == impl_->inputPins.end()) return {};
    if (!isAsync()) return inner->second->receive(object);
    // A second object for the same pin replaces the waiting one. Success here means only that the
    // object was noted; a failure in the run shows up in waitForFinish or in the log.
    impl_->channels[inner->first] = AsyncDataChannel{ChannelData(std::in_place_index<1>, &object), inner->second};
    startRunWhenComplete();
    return {};
}

FilterResult Pipeline::updateInlineImpl(Object& object, InputPin const& pin) {
    auto const inner = impl_->inputPins.find(pin.getName());
    if (inner == impl_->inputPins.end()) return {};
    if (!isAsync()) return inner->second->receiveInline(object);
    // Index 0 marks the object as writable, so the worker delivers it in place.
    impl_->channels[inner->first] = AsyncDataChannel{ChannelData(std::in_place_index<0>, &object), inner->second};
    startRunWhenComplete();
    return {};
}

void Pipeline::startRunWhenComplete() {
    // With outer pins a and b, an object for a leaves one channel of two and nothing starts; the
    // object for b completes the set and launches the run.
    if (impl_->channels.size() != impl_->inputPins.size()) return;
    // One run at a time: the previous run ends (and is collected) before the next starts, so
    // that two workers never deliver into the same members at once.
    impl_->collectPendingRun();
    // The exchange happens on the calling thread, before the worker starts: the worker owns its
    // channels, and new objects gather in an empty map.
    impl_->asyncResult = std::async(std::launch::async, [channels = std::exchange(impl_->channels, {})] {
        return updateDataAsync(channels);
    });
}

// An override runs after setPipeline and before the contexts are handed over; throwing from it
// takes the filter out again.
void Pipeline::addFilterImpl(Filter&) {}

GenericPipeline::GenericPipeline(char const* name) : Pipeline(name) {}

// The caller owns the result and gives it back through release, whose delete matches this new.
Pipeline* GenericPipeline::create(char const* name) { return new GenericPipeline(name); }

char const* GenericPipeline::getDescription() const { return "Default pipeline"; }

void GenericPipeline::release() { delete this; }

void connectSplit(Pipeline& pipeline, OutputPin* output, InputPin* input1, InputPin* input2) {
    if (output == nullptr) throw std::invalid_argument("Output pin is nullptr");
    if (input1 == nullptr || input2 == nullptr) throw std::invalid_argument("Input pin is nullptr");
    auto split = FilterFactory::instance().create<SplitFilter>(GenericFilter::deviceType(), nullptr);
    // The split filter joins the pipeline before its pins are connected, so it stays a member if
    // one of the connections below throws.
    SplitFilter& member = pipeline.addFilter(std::move(split));
    pipeline.connect(output, member.getInputPin());
    pipeline.connect(member.getOutputPin1(), input1);
    pipeline.connect(member.getOutputPin2(), input2);
}

}  // namespace quarn::filterChain
