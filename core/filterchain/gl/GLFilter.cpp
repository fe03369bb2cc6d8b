/*
 * Keeps a shared pointer to the context that derived filters render in, so the context stays alive
 * while a filter holds it; setting one replaces the pointer and compiles nothing.
 */
#include "core/filterchain/gl/GLFilter.h"

#include "core/filterchain/gl/GLContext.h"

namespace quarn::filterChain {

GLFilter::GLFilter() = default;

GLFilter::~GLFilter() = default;

DeviceType GLFilter::getDeviceType() const { return deviceType(); }

std::shared_ptr<GLContext> GLFilter::getGLContext() const { return context_; }

void GLFilter::setGLContext(std::shared_ptr<GLContext> const& context) { context_ = context; }

void GLFilter::setGLContext(std::shared_ptr<GLContext>&& context) { context_ = std::move(context); }

}  // namespace quarn::filterChain
