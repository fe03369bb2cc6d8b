#pragma once

// Pipelines own, connect and run filters. A pipeline is itself a filter: it can sit inside
// another pipeline, can have input pins of its own that feed inner pins, and runs either on
// the caller's thread or, in asynchronous mode, on one worker per run.
//
// Building a pipeline (adding, removing, connecting, clearing) takes no lock and must not
// overlap a run of the same pipeline. Every member borrows the pipeline's recursive mutex.

#include "core/filterchain/Filter.h"
#include "core/filterchain/FilterResult.h"
#include "quarn/tools/PropagateConst.h"

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

namespace quarn::formats {
class Format;
}  // namespace quarn::formats

namespace quarn::filterChain {

class CudaEngine;

class Pipeline : public GenericFilter {
public:
    // name must not be null; the filter-level name is "Pipeline", the role FilterType::pipeline.
    explicit Pipeline(char const* name);
    // Clears the pipeline (waiting for a pending run first).
    ~Pipeline() override;

    // The pipeline's own name; Filter::getName of a pipeline gives "Pipeline".
    char const* getName() const;

    // True here; an OpenGL ES pipeline compiles the shaders of its GL filters.
    virtual bool compileShaders();

    // Waits for every member and a pending run, releases the inserted conversion filters,
    // detaches every member (destroying the owned ones) and removes the pipeline's own pins.
    virtual void clear();

    // Starts the sources in insertion order; the first failure stops them and is returned.
    FilterResult updateFromSource() override;

    using Filter::addInputPin;
    // Creates an input pin of the pipeline that mirrors the inner pin's accepted sets and
    // feeds it. A null name or pin throws std::invalid_argument; a name in use gives null.
    InputPin* addInputPin(char const* name, InputPin* innerPin) override;

    // Waits for a pending run, then for every member in order; returns the first member
    // failure, else the run's result (an exception of the run comes out here).
    FilterResult waitForFinish() override;

    std::shared_ptr<GLContext> getGLContext() const override;
    void setGLContext(std::shared_ptr<GLContext> const& context) override;
    void setGLContext(std::shared_ptr<GLContext>&& context) override;
    std::shared_ptr<CLContext> getCLContext() const override;
    void setCLContext(std::shared_ptr<CLContext> const& context) override;
    void setCLContext(std::shared_ptr<CLContext>&& context) override;
    GLContext* getGLContextPtr();
    GLContext const* getGLContextPtr() const;
    CLContext* getCLContextPtr();
    CLContext const* getCLContextPtr() const;

    // Membership. The plain form makes the filter a member without owning it; the owning forms
    // also take ownership (a throwing add leaves the pointer with the caller). A filter joins
    // at most once and leaves any other pipeline first, with its ownership. A pipeline cannot
    // join itself or a pipeline nested in it (std::invalid_argument).
    void addFilter(Filter* filter);
    Filter& addFilter(FilterPtr&& filter);
    template <typename T>
    T& addFilter(std::unique_ptr<T, FilterRelease>&& filter);

    // Takes the filter out. An owned member is destroyed and an empty pointer returned; so is
    // the result for a member the pipeline does not own, which is only detached.
    FilterPtr removeFilter(Filter* filter);
    bool hasFilter(Filter const* filter) const;
    int getNumFilters() const;
    // The member at that place in insertion order, or null.
    Filter* getFilter(int index) const;
    // The first member with that filter-level name, nested pipelines searched in place.
    Filter* getFilter(char const* name) const;

    // Connects an output pin to an input pin. Pins of different devices get a buffer
    // conversion filter, named "buffer conversion", between them. Refusals throw: null
    // arguments std::invalid_argument, refused connections std::runtime_error. A connection
    // that would close a cycle (the input's filter feeding, directly or through other filters
    // and nested pipelines, the output's filter) is refused before either filter is told.
    void connect(OutputPin* output, InputPin* input);
    void connect(OutputPin& output, InputPin& input);
    // Pin "output" of from to pin "input" of to.
    void connect(Filter* from, Filter* to);
    void connect(Filter* source, Filter* intermediate, Filter* destination);
    // Clears the given pin's partner only; true.
    bool disconnect(Pin* pin);

    // The published format, else a default format made once on first demand (1 × 1, with a
    // 1 × 1 visual size); std::logic_error "Could not create Format" without a default kind.
    formats::Format const* getFormat() const;
    // Publishes the format to this pipeline and its nested pipelines.
    void setFormat(formats::Format const* format);

    // Always throws std::logic_error "CUDA must be enabled".
    CudaEngine* getCudaEngine();

    // The recursive mutex every member borrows.
    std::recursive_mutex* getMutex();

    // Sets the dirty flag of every member.
    void setDirty(bool dirty);

protected:
    // Forwards the object to the inner pin of the pipeline pin it arrived at (synchronous), or
    // collects it for the next run (asynchronous). A pin without an inner pin gives success.
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;
    FilterResult updateInlineImpl(Object& object, InputPin const& pin) override;

    // Called for every added filter; does nothing here.
    virtual void addFilterImpl(Filter& filter);

private:
    friend class Filter;
    // std::invalid_argument when the filter is this pipeline or one that contains it.
    static void checkCanJoin(Pipeline const& host, Filter const& filter);
    // Whether an object handed to `from` can reach `to`: along output pins to the input pins
    // connected to them, and from a pipeline's own input pins to the inner pins they stand for.
    static bool feeds(Filter& from, Filter const& to);
    // In asynchronous mode: once every input pin that stands for an inner pin holds data,
    // starts a run with that data.
    void startRunWhenComplete();

    // One datum waiting for an asynchronous run, by the name of the pipeline pin it arrived at.
    struct AsyncDataChannel;
    using AsyncChannels = std::map<std::string, AsyncDataChannel>;
    // An asynchronous run, on its worker thread: delivers the data to the inner pins in name
    // order; the first failure stops it and is the result.
    static FilterResult updateDataAsync(AsyncChannels const& channels);

    struct Impl_;
    quarn::propagate_const<std::unique_ptr<Impl_>> impl_;
};

// The device-independent pipeline ("Default pipeline").
class GenericPipeline : public Pipeline {
public:
    explicit GenericPipeline(char const* name);
    static Pipeline* create(char const* name);

    char const* getDescription() const override;
    void release() override;
};

// Feeds output to both inputs through a new SplitFilter owned by the pipeline. A null pin throws
// std::invalid_argument before anything is added.
void connectSplit(Pipeline& pipeline, OutputPin* output, InputPin* input1, InputPin* input2);

template <typename T>
T& Pipeline::addFilter(std::unique_ptr<T, FilterRelease>&& filter) {
    if (!filter) throw std::invalid_argument("Filter is nullptr");
    T& member = *filter;
    FilterPtr base(filter.get());
    try {
        addFilter(std::move(base));
    } catch (...) {
        (void)base.release();  // the caller keeps its pointer
        throw;
    }
    (void)filter.release();
    return member;
}

}  // namespace quarn::filterChain
