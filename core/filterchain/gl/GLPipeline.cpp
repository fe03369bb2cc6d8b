/*
 * Runs a pipeline's updates with a usable GL context and gives the thread back as it was found.
 * Both update paths go through runInContext, which locks, sets up a PipelineContextScope and then
 * calls the base class update. compileShaders uses the same scope without running an update. The
 * two calls that switch contexts share switchContext, which changes the pipeline's own context
 * first and then passes the change on to the members.
 */
#include "core/filterchain/gl/GLPipeline.h"

#include <fmt/format.h>

#include "core/filterchain/CreateUniqueLock.h"
#include "core/filterchain/PipelineFactory.h"
#include "core/filterchain/detail/ErrorLog.h"
#include "core/filterchain/detail/LayerHooks.h"
#include "core/filterchain/gl/GLContext.h"
#include "core/filterchain/gl/GLContextFactory.h"
#include "core/filterchain/gl/filters/GLFilter.h"

namespace quarn::filterChain {

namespace {

// Remembers the caller's context, makes the pipeline's current when the thread has none, and
// puts everything back when it ends (also by an exception). When the context cannot be made
// current the work runs all the same: each GL member makes sure of its own context and refuses
// without one.
class PipelineContextScope {
public:
    explicit PipelineContextScope(GLContext* context) : context_(context) {
        if (context_ == nullptr) return;
        context_->saveContext();
        // A context already current on the thread is left in place, and set_ stays false so that
        // the destructor does not end it.
        if (!context_->isContextSet()) {
            (void)context_->setCurrent();
            set_ = true;
        }
    }
    ~PipelineContextScope() {
        if (context_ == nullptr) return;
        // The pipeline's context is ended before the saved one is restored; the other way round,
        // endCurrent would run after the caller's context is back.
        if (set_) context_->endCurrent();
        context_->setSavedContext();
    }
    PipelineContextScope(PipelineContextScope const&) = delete;
    PipelineContextScope& operator=(PipelineContextScope const&) = delete;

private:
    GLContext* context_;
    bool set_ = false;  // setCurrent was called
};

}  // namespace

GLPipeline::GLPipeline(char const* name, std::shared_ptr<GLContext> context) : Pipeline(name) {
    setGLContext(std::move(context));
}

Pipeline* GLPipeline::create(char const* name) {
    return new GLPipeline(name, GLContextFactory::instance().create());
}

char const* GLPipeline::getDescription() const { return "OpenGL pipeline"; }

void GLPipeline::release() { delete this; }

template <typename Run>
FilterResult GLPipeline::runInContext(Run&& run) {
    // The order of these three locals matters, since they are destroyed in reverse: the scope
    // restores the caller's context first, then the shared pointer lets go, and the mutex is
    // released last. The scope holds a bare pointer, so the shared pointer must outlive it.
    auto const lock = createUniqueLock(getFilterMutex());
    std::shared_ptr<GLContext> const context = getGLContext();
    PipelineContextScope const scope(context.get());
    return run();
}

FilterResult GLPipeline::updateImpl(Object const& object, InputPin const& pin) {
    // The qualified call reaches the base version directly; an unqualified one would dispatch back
    // here and recurse.
    return runInContext([&] { return Pipeline::updateImpl(object, pin); });
}

FilterResult GLPipeline::updateInlineImpl(Object& object, InputPin const& pin) {
    return runInContext([&] { return Pipeline::updateInlineImpl(object, pin); });
}

void GLPipeline::addFilterImpl(Filter&) {}

bool GLPipeline::compileShaders() {
    std::shared_ptr<GLContext> const context = getGLContext();
    PipelineContextScope const scope(context.get());
    bool compiled = true;
    for (int i = 0; i < getNumFilters(); ++i) {
        auto* filter = dynamic_cast<GLFilter*>(getFilter(i));
        // Members that are not GL filters are skipped and do not count as failures, so a pipeline
        // without GL filters returns true.
        if (filter == nullptr || filter->compileShaders()) continue;
        detail::logErrorLine(
            fmt::format("[GLPipeline::compileShaders {}] - FAILED to compile {}", getName(), filter->getName()));
        compiled = false;
    }
    return compiled;
}

void GLPipeline::clear() {
    // The members are reached through getFilter, so they give up their context before the base
    // class clears the pipeline.
    for (int i = 0; i < getNumFilters(); ++i) getFilter(i)->setGLContext(std::shared_ptr<GLContext>());
    Pipeline::clear();
}

template <typename Switch>
bool GLPipeline::switchContext(Switch&& switchOwn, bool (GLPipeline::*nested)()) {
    auto const lock = createUniqueLock(getFilterMutex());
    std::shared_ptr<GLContext> const context = getGLContext();
    // The pipeline's own switch decides the result: when it is refused, no member has been touched
    // and the dirty flag is unchanged.
    if (!context || !switchOwn(*context)) return false;
    for (int i = 0; i < getNumFilters(); ++i) {
        Filter* member = getFilter(i);
        // A nested GL pipeline repeats the same operation on its own context instead of receiving
        // this one. Its result is not looked at, so a refusal there does not turn the outer result
        // into false.
        if (auto* pipeline = dynamic_cast<GLPipeline*>(member)) {
            (pipeline->*nested)();
        } else {
            member->setGLContext(context);
        }
    }
    setDirty(true);
    return true;
}

bool GLPipeline::setUseCurrentContext() {
    return switchContext([](GLContext& context) { return context.setUseCurrentContext(); },
                         &GLPipeline::setUseCurrentContext);
}

bool GLPipeline::endUseCurrentContext() {
    return switchContext([](GLContext& context) { return context.endUseCurrentContext(); },
                         &GLPipeline::endUseCurrentContext);
}

void detail::registerGlPipeline(PipelineFactory& factory) {
    factory.registerStatic("GLPipeline", &GLPipeline::create);
}

}  // namespace quarn::filterChain
