#pragma once

// The base of the filters that run on the GPU through OpenGL ES: their device, the context
// they render in, and the compilation of their shader programs. It derives virtually from
// Filter, so that a GL filter implementing a device-independent interface holds one Filter.
// The shader program, the output buffer and the drawing steps of a pass are not part of this
// base yet.

#include "core/filterchain/Filter.h"

#include <memory>

namespace quarn::filterChain {

class GLFilter : public virtual Filter {
public:
    // The device GL filters are registered under: gpuOpengl.
    static DeviceType deviceType() { return DeviceType::gpuOpengl; }
    DeviceType getDeviceType() const override;

    // Compiles the filter's shader programs in the current context; true on success.
    virtual bool compileShaders() = 0;

    // The context handed over by the pipeline (or the caller); GL filters render in it.
    std::shared_ptr<GLContext> getGLContext() const override;
    void setGLContext(std::shared_ptr<GLContext> const& context) override;
    void setGLContext(std::shared_ptr<GLContext>&& context) override;

protected:
    GLFilter();
    ~GLFilter() override;

private:
    std::shared_ptr<GLContext> context_;
};

}  // namespace quarn::filterChain
