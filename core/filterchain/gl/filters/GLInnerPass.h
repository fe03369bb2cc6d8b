#pragma once

// A pass that a GL filter runs inside its own run: a custom shader filter whose output an
// inline buffer sink keeps, so that the filter reads the pass's image directly. The pass
// shares the calling filter's context.

#include "core/filterchain/BufferSinkFilter.h"
#include "core/filterchain/gl/filters/GLCustomFilter.h"

#include <memory>

namespace quarn::filterChain {

class GLBuffer;
class GLContext;

class GLInnerPass {
public:
    GLInnerPass(char const* vertexSource, char const* fragmentSource, char const* name);
    GLInnerPass(GLInnerPass const&) = delete;
    GLInnerPass& operator=(GLInnerPass const&) = delete;

    // The custom filter, for its parameters (uniforms, scale factor, output pixel type).
    GLCustomFilter& filter() { return filter_; }

    // Builds the pass's program in the context now (the filter's compileShaders()).
    bool prepare(std::shared_ptr<GLContext> const& context);

    // The pass over the input in the context; null when it fails or delivers no GL image.
    GLBuffer const* run(GLBuffer const& input, std::shared_ptr<GLContext> const& context);

private:
    GLCustomFilter filter_;
    BufferSinkFilter sink_;
};

}  // namespace quarn::filterChain
