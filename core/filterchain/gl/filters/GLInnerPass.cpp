/*
 * Wires a shader filter to a sink once, at construction; each run then pushes an image into the
 * filter's input pin and reads the result from the sink.
 */
#include "core/filterchain/gl/filters/GLInnerPass.h"

#include "core/filterchain/Pin.h"
#include "core/filterchain/gl/GLBuffer.h"

namespace quarn::filterChain {

GLInnerPass::GLInnerPass(char const* vertexSource, char const* fragmentSource, char const* name)
    : filter_(vertexSource, fragmentSource) {
    filter_.setName(name);
    filter_.setUseInterpolation(false);
    sink_.setInline(true);
    static_cast<OutputPin*>(filter_.getPin("output"))->connect(*sink_.getInputPin());
}

bool GLInnerPass::prepare(std::shared_ptr<GLContext> const& context) {
    filter_.setGLContext(context);
    return filter_.compileShaders();
}

GLBuffer const* GLInnerPass::run(GLBuffer const& input, std::shared_ptr<GLContext> const& context) {
    filter_.setGLContext(context);
    auto* pin = static_cast<InputPin*>(filter_.getPin("input"));
    // Returning here keeps a failed run from passing off whatever the sink holds as its result.
    if (!isSuccess(pin->receive(input))) return nullptr;
    // The cast turns an absent image or a non-GL one into null alike.
    return dynamic_cast<GLBuffer const*>(sink_.getInlineBuffer());
}

}  // namespace quarn::filterChain
