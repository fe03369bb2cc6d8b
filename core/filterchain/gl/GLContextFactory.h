#pragma once

// Makes the platform's OpenGL ES contexts. Every call makes a new context, held by a shared
// pointer whose deleter calls the context's release(); all of them share one share group, so
// GL objects pass freely between the pipelines, filters and buffers that hold them.

#include <memory>

namespace quarn::filterChain {

class GLContext;

class GLContextFactory {
public:
    static GLContextFactory& instance();

    GLContextFactory(GLContextFactory const&) = delete;
    GLContextFactory& operator=(GLContextFactory const&) = delete;

    // A new, created context, or empty when the platform makes none.
    std::shared_ptr<GLContext> create();

private:
    GLContextFactory() = default;
};

namespace detail {
// Test hook, process-wide: while set, the factory makes no context (create() answers empty),
// as on a platform without a display.
void setRefuseContextsForTesting(bool refuse);
}  // namespace detail

}  // namespace quarn::filterChain
