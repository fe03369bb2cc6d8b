#pragma once

// Samples a buffer that a filter reads but does not own with the filtering its pass needs, for
// that pass only: when the scope ends the buffer gets its own setting back, so that its sender
// and any later reader find it as they left it. A buffer without a context is left alone.

#include "core/filterchain/gl/GLBuffer.h"

namespace quarn::filterChain::detail {

class GLSamplingScope {
public:
    GLSamplingScope(GLBuffer const& buffer, bool interpolation)
        : properties_(buffer.getRenderProperties()),
          previous_(properties_ != nullptr && properties_->getUseInterpolation()) {
        if (properties_ != nullptr) properties_->setUseInterpolation(interpolation);
    }
    ~GLSamplingScope() {
        if (properties_ != nullptr) properties_->setUseInterpolation(previous_);
    }
    GLSamplingScope(GLSamplingScope const&) = delete;
    GLSamplingScope& operator=(GLSamplingScope const&) = delete;

private:
    GLBuffer::RenderProperties* properties_;
    bool previous_;
};

}  // namespace quarn::filterChain::detail
