/*
 * Turns a filter's push-style delivery into a return value: each run calls the filter, which
 * delivers into the connected sink, and then reads the buffer from that sink. All constructors end
 * in the one taking a raw pointer, which creates the sink and connects the pins. Parameters and
 * the inline and active flags are forwarded to the wrapped filter, while the sink stays internal.
 */
#include "core/filterchain/filters/FilterBufferSinkConnector.h"

#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>

#include "core/filterchain/BufferSinkFilter.h"
#include "core/filterchain/FilterFactory.h"
#include "core/filterchain/Pin.h"

namespace quarn::filterChain {

namespace {

FilterPtr createConnectedFilter(char const* typeName) {
    // A null name skips the factory and ends in the same exception as an unknown one, with
    // "<null>" in the text.
    FilterPtr filter(typeName != nullptr ? FilterFactory::instance().create(typeName, "Filter") : nullptr);
    if (!filter) {
        throw std::invalid_argument(std::string("Unknown filter type: ") + (typeName != nullptr ? typeName : "<null>"));
    }
    return filter;
}

}  // namespace

FilterBufferSinkConnector::FilterBufferSinkConnector(Filter* filter) : filter_(filter) {
    if (filter_ == nullptr) throw std::invalid_argument("The connector needs a filter to run");
    FilterPtr sink = FilterFactory::instance().create(GenericFilter::deviceType(), BufferSinkFilter::getInterfaceName(),
                                                      "Sink filter");
    // The cast comes before the release: a filter of another type stays owned by the local pointer
    // and is freed, while sink_ stays null and the check below throws.
    if (auto* typed = dynamic_cast<BufferSinkFilter*>(sink.get())) {
        (void)sink.release();
        sink_.reset(typed);
    }
    if (!sink_) {
        throw std::invalid_argument(std::string("Unknown filter type: ") + BufferSinkFilter::getInterfaceName());
    }
    connectFilters();
}

FilterBufferSinkConnector::FilterBufferSinkConnector(char const* typeName)
    : FilterBufferSinkConnector(createConnectedFilter(typeName)) {}

// Ownership is taken only after the delegated constructor has succeeded. If that one throws, the
// parameter still owns the filter and releases it; a null pointer is refused there as well.
FilterBufferSinkConnector::FilterBufferSinkConnector(FilterPtr filter) : FilterBufferSinkConnector(filter.get()) {
    ownedFilter_ = std::move(filter);
}

FilterBufferSinkConnector::~FilterBufferSinkConnector() {
    // The explicit order releases the sink while an owned filter still exists, whatever the order
    // of the members. For a borrowed filter the second reset does nothing.
    sink_.reset();
    ownedFilter_.reset();
}

bool FilterBufferSinkConnector::connectFilters() {
    sink_->setInline(true);
    Pin* output = filter_->getPin("output");
    Pin* input = sink_->getPin("input");
    if (output == nullptr || input == nullptr) return false;
    return output->connect(input);
}

InputPin const& FilterBufferSinkConnector::inputPin() {
    // The cast gives null both for a missing pin and for an "input" that is not an InputPin, so
    // one check covers both.
    auto const* pin = dynamic_cast<InputPin const*>(filter_->getPin("input"));
    if (pin == nullptr) throw std::bad_cast();
    return *pin;
}

Buffer const* FilterBufferSinkConnector::update(Object const& object, InputPin const& pin) {
    // After a failure the sink is not asked, so a buffer from an earlier run is not handed out as
    // this run's result.
    if (!isSuccess(filter_->update(object, pin))) return nullptr;
    return sink_->getBuffer();
}

// The pin is looked up on each call, and a missing one throws before the filter runs. The call
// goes through the virtual two-argument form, so an override of that form serves both.
Buffer const* FilterBufferSinkConnector::update(Object const& object) { return update(object, inputPin()); }

Buffer const* FilterBufferSinkConnector::updateInline(Object& object, InputPin const& pin) {
    if (!isSuccess(filter_->updateInline(object, pin))) return nullptr;
    return sink_->getBuffer();
}

Buffer const* FilterBufferSinkConnector::updateInline(Object& object) { return updateInline(object, inputPin()); }

// The input stays const here; only the buffer that reached the sink in place is returned as
// writable.
Buffer* FilterBufferSinkConnector::updateIntoInlined(Object const& object, InputPin const& pin) {
    if (!isSuccess(filter_->update(object, pin))) return nullptr;
    return sink_->getInlineBuffer();
}

Buffer* FilterBufferSinkConnector::updateIntoInlined(Object const& object) {
    return updateIntoInlined(object, inputPin());
}

Buffer* FilterBufferSinkConnector::updateInlineIntoInlined(Object& object, InputPin const& pin) {
    if (!isSuccess(filter_->updateInline(object, pin))) return nullptr;
    return sink_->getInlineBuffer();
}

Buffer* FilterBufferSinkConnector::updateInlineIntoInlined(Object& object) {
    return updateInlineIntoInlined(object, inputPin());
}

int FilterBufferSinkConnector::getParameterCount() const { return filter_->getParameterCount(); }

void FilterBufferSinkConnector::getParameter(int index, Parameter& parameter) const {
    filter_->getParameter(index, parameter);
}

void FilterBufferSinkConnector::getParameter(char const* name, Parameter& parameter) const {
    filter_->getParameter(name, parameter);
}

Parameter FilterBufferSinkConnector::getParameter(int index) const { return filter_->getParameter(index); }

Parameter FilterBufferSinkConnector::getParameter(char const* name) const { return filter_->getParameter(name); }

void FilterBufferSinkConnector::setParameter(Parameter const& parameter) { filter_->setParameter(parameter); }

bool FilterBufferSinkConnector::isInline() const { return filter_->isInline(); }

// Changes the wrapped filter only; the sink's own inline flag is set in connectFilters().
void FilterBufferSinkConnector::setInline(bool isInline) { filter_->setInline(isInline); }

bool FilterBufferSinkConnector::isActive() const { return filter_->isActive(); }

void FilterBufferSinkConnector::setActive(bool active) { filter_->setActive(active); }

}  // namespace quarn::filterChain
