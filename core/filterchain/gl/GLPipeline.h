#pragma once

// A pipeline bound to an OpenGL ES context. Around every update it locks the mutex of the
// pipeline that contains it, remembers the caller's current context, makes its own context
// current when the thread has none, and restores the caller's context afterwards. A thread that
// already has a context current keeps it during the update.

#include "core/filterchain/Pipeline.h"

#include <memory>

namespace quarn::filterChain {

class GLPipeline : public Pipeline {
public:
    // Takes the context (which may be empty).
    GLPipeline(char const* name, std::shared_ptr<GLContext> context);
    // A pipeline with a new context of the context factory (empty when none can be made).
    static Pipeline* create(char const* name);

    char const* getDescription() const override;
    void release() override;

    // Compiles the shaders of every GL filter among the members (nested pipelines are not
    // searched), in the pipeline's context when the thread has none current; a failure is
    // logged as "[GLPipeline::compileShaders <pipeline>] - FAILED to compile <filter>" and the
    // others still compile. True when all compiled.
    bool compileShaders() override;
    // Hands every member an empty context, then clears as a pipeline does.
    void clear() override;

    std::shared_ptr<GLContext> getContext() const { return getGLContext(); }
    // Adopts the context current on the calling thread and hands it to every member (nested
    // GL pipelines adopt it themselves), marking them dirty; false, changing nothing, when the
    // pipeline has no context or the thread none. endUseCurrentContext returns to the own one.
    bool setUseCurrentContext();
    bool endUseCurrentContext();

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;
    FilterResult updateInlineImpl(Object& object, InputPin const& pin) override;
    void addFilterImpl(Filter& filter) override;

private:
    template <typename Run>
    FilterResult runInContext(Run&& run);
    template <typename Switch>
    bool switchContext(Switch&& switchOwn, bool (GLPipeline::*nested)());
};

}  // namespace quarn::filterChain
