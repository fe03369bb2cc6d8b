#include "core/filterchain/gl/GLContextFactory.h"

#include "core/filterchain/gl/EaglContext.h"

#include <atomic>

namespace quarn::filterChain {

namespace {
std::atomic<bool> refuseContexts{false};
}  // namespace

void detail::setRefuseContextsForTesting(bool refuse) { refuseContexts.store(refuse); }

GLContextFactory& GLContextFactory::instance() {
    static GLContextFactory factory;
    return factory;
}

std::shared_ptr<GLContext> GLContextFactory::create() {
    if (refuseContexts.load()) return {};
    // The shared pointer releases the context also when making the pointer itself throws.
    std::shared_ptr<GLContext> context(new EaglContext(), GLContextRelease());
    if (!context->create()) return {};
    return context;
}

}  // namespace quarn::filterChain
