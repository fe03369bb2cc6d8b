#pragma once

// Runs one filter like a function: the connector wraps a filter, attaches a private inline
// BufferSinkFilter to the filter's pin "output", and each run hands an object to the filter's
// processing and returns the buffer that reached the sink. No pipeline is involved; the runs
// call the filter's update directly, so the input pin's activity and passthrough play no part.
//
// A returned buffer belongs to the filter chain and stays valid until the next run; null when
// the filter's result is not a success. A connector that does not own its filter must not
// outlive it. One thread at a time.

#include <memory>

#include "core/filterchain/Filter.h"
#include "core/filterchain/Parameter.h"

namespace quarn::filterChain {

class Buffer;
class BufferSinkFilter;
class InputPin;
class Object;

class FilterBufferSinkConnector {
public:
    // Wraps the filter without owning it (std::invalid_argument for null).
    explicit FilterBufferSinkConnector(Filter* filter);
    // Creates the filter through the factory by type name (a device prefix allowed), named
    // "Filter", and owns it. std::invalid_argument "Unknown filter type: " + name when the
    // factory knows no such filter or has no generic BufferSinkFilter.
    explicit FilterBufferSinkConnector(char const* typeName);
    // Wraps the filter and takes its ownership.
    explicit FilterBufferSinkConnector(FilterPtr filter);
    // Releases the sink, then the filter when owned.
    virtual ~FilterBufferSinkConnector();
    FilterBufferSinkConnector(FilterBufferSinkConnector const&) = delete;
    FilterBufferSinkConnector& operator=(FilterBufferSinkConnector const&) = delete;

    // The filter's ordinary or in-place processing; the sink's current buffer.
    virtual Buffer const* update(Object const& object, InputPin const& pin);
    virtual Buffer const* update(Object const& object);
    virtual Buffer const* updateInline(Object& object, InputPin const& pin);
    virtual Buffer const* updateInline(Object& object);
    // The same runs returning the sink's in-place buffer (null after an ordinary delivery).
    virtual Buffer* updateIntoInlined(Object const& object, InputPin const& pin);
    virtual Buffer* updateIntoInlined(Object const& object);
    virtual Buffer* updateInlineIntoInlined(Object& object, InputPin const& pin);
    virtual Buffer* updateInlineIntoInlined(Object& object);
    // The one-argument forms above run on the filter's pin "input": std::bad_cast when it has
    // none.

    Filter* getFilter() { return filter_; }
    Filter const* getFilter() const { return filter_; }
    // Makes the sink inline again and connects the filter's "output" to the sink's "input";
    // false when either pin is missing or the pins do not agree.
    bool connectFilters();

    // Forwarded to the wrapped filter.
    int getParameterCount() const;
    void getParameter(int index, Parameter& parameter) const;
    void getParameter(char const* name, Parameter& parameter) const;
    Parameter getParameter(int index) const;
    Parameter getParameter(char const* name) const;
    void setParameter(Parameter const& parameter);
    bool isInline() const;
    void setInline(bool isInline);
    bool isActive() const;
    void setActive(bool active);

private:
    InputPin const& inputPin();

    FilterPtr ownedFilter_;
    std::unique_ptr<BufferSinkFilter, FilterRelease> sink_;
    Filter* filter_ = nullptr;
};

}  // namespace quarn::filterChain
