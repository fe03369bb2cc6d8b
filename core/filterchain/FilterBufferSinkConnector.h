#pragma once

// Runs one filter like a function: hand it an object, get back the buffer it produced. The
// connector attaches a private inline BufferSinkFilter to the filter's pin "output" and calls
// the filter's processing directly (no pipeline, no input pin), so the pin's activity and
// passthrough play no part. The pattern: construct from a filter type name, set parameters,
// update.
//
// A returned buffer belongs to the filter chain and stays valid until the next run. A
// connector that does not own its filter must not outlive it. One thread at a time.

#include "core/filterchain/Filter.h"

#include <memory>

namespace quarn::filterChain {

class Buffer;
class BufferSinkFilter;
class InputPin;
class Object;
class Parameter;

class FilterBufferSinkConnector {
public:
    // Wraps the filter without owning it. std::invalid_argument "Filter is nullptr" for null,
    // and "Unknown filter type: BufferSinkFilter" when the factory has no generic sink.
    explicit FilterBufferSinkConnector(Filter* filter);
    // Creates the filter by type name (a device prefix is allowed), named "Filter", and owns
    // it. std::invalid_argument "Unknown filter type: <name>" when the factory does not know
    // the name (or for a null name), before anything is used.
    explicit FilterBufferSinkConnector(char const* typeName);
    // Wraps the filter and takes its ownership; the same refusals as the plain form.
    explicit FilterBufferSinkConnector(FilterPtr filter);
    // Releases the sink, then the owned filter.
    virtual ~FilterBufferSinkConnector();
    FilterBufferSinkConnector(FilterBufferSinkConnector const&) = delete;
    FilterBufferSinkConnector& operator=(FilterBufferSinkConnector const&) = delete;

    // Each run returns null when the filter's result is not a success (the filter logs its
    // own failures). The ordinary forms return the sink's current buffer, the IntoInlined
    // forms its in-place buffer. The forms without a pin use the filter's pin "input"
    // (std::bad_cast when it has none, or it is not an input pin).
    virtual Buffer const* update(Object const& object, InputPin const& pin);
    virtual Buffer const* update(Object const& object);
    virtual Buffer const* updateInline(Object& object, InputPin const& pin);
    virtual Buffer const* updateInline(Object& object);
    virtual Buffer* updateIntoInlined(Object const& object, InputPin const& pin);
    virtual Buffer* updateIntoInlined(Object const& object);
    virtual Buffer* updateInlineIntoInlined(Object& object, InputPin const& pin);
    virtual Buffer* updateInlineIntoInlined(Object& object);

    Filter* getFilter() { return filter_; }
    Filter const* getFilter() const { return filter_; }

    // Makes the sink inline again and connects the filter's "output" to the sink's "input";
    // false when either pin is missing or the connection is refused.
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
    FilterBufferSinkConnector(FilterPtr owned, Filter* filter);
    InputPin const& inputPin() const;

    FilterPtr ownedFilter_;                                 // set when the connector owns the filter
    std::unique_ptr<BufferSinkFilter, FilterRelease> sink_;  // destroyed before the owned filter
    Filter* filter_;
};

}  // namespace quarn::filterChain
