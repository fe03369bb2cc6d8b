#pragma once

// The context guard of the GL buffers and texture caches: when the object has a context and
// no context is current on the calling thread, its context is made current for the one
// operation and cleared afterwards (also when an exception leaves); a context that is already
// current is used unchanged. An operation issues GL calls only while active() is true.

#include "core/filterchain/gl/GLContext.h"

namespace quarn::filterChain::detail {

class GLContextGuard {
public:
    explicit GLContextGuard(GLContext* context) {
        if (context == nullptr) return;
        if (context->isContextSet()) {
            active_ = true;
            return;
        }
        if (context->setCurrent()) {
            active_ = true;
            context_ = context;
        }
    }
    ~GLContextGuard() {
        if (context_ != nullptr) context_->endCurrent();
    }
    GLContextGuard(GLContextGuard const&) = delete;
    GLContextGuard& operator=(GLContextGuard const&) = delete;

    // Whether a context is current for the operation.
    bool active() const { return active_; }

private:
    GLContext* context_ = nullptr;  // set when the guard made it current
    bool active_ = false;
};

}  // namespace quarn::filterChain::detail
