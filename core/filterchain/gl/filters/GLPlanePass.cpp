#include "core/filterchain/gl/filters/GLPlanePass.h"

#include "core/filterchain/gl/GLBuffer.h"
#include "core/filterchain/gl/detail/GLContextGuard.h"
#include "core/filterchain/gl/filters/ShaderPrograms.h"

#include <GLES3/gl3.h>

namespace quarn::filterChain {

GLPlanePass::GLPlanePass(char const* fragmentSource, char const* name) : fragmentSource_(fragmentSource) {
    setName(name);
}

GLPlanePass::~GLPlanePass() = default;

char const* GLPlanePass::getDescription() const { return "A pass of a composite OpenGL filter"; }

void GLPlanePass::release() { delete this; }

void GLPlanePass::setUniform(char const* name, float x, float y, float z, float w) {
    for (auto& uniform : uniforms_) {
        if (uniform.name == name) {
            uniform.value[0] = x;
            uniform.value[1] = y;
            uniform.value[2] = z;
            uniform.value[3] = w;
            return;
        }
    }
    uniforms_.push_back({name, {x, y, z, w}});
}

bool GLPlanePass::compileShaders() { return compileShadersInContext(); }

bool GLPlanePass::init() {
    try {
        return majorVersion() > 2 && initWithProgram(vIdentityShaderStr, fragmentSource_);
    } catch (...) {
        return false;
    }
}

void GLPlanePass::setOpenGLParameters() {
    glUniform1i(getUniformLocation("s_inputImage"), 1);
    glUniform1i(getUniformLocation("s_inputImage1"), 1);
    glUniform1i(getUniformLocation("s_inputImage2"), 2);
    // The trilateral programs' names for an image and its edge map.
    glUniform1i(getUniformLocation("s_inputF"), 1);
    glUniform1i(getUniformLocation("s_inputEdgeExp"), 2);
    for (auto const& uniform : uniforms_) {
        glUniform4fv(getUniformLocation(uniform.name.c_str()), 1, uniform.value);
    }
}

GLBuffer* GLPlanePass::draw(std::shared_ptr<GLContext> const& context, int width, int height,
                                  GLBuffer const& input1, GLBuffer const* input2, PixelType pixelType) {
    setGLContext(context);
    detail::GLContextGuard const current(getContextPtr());
    if (!current.active()) return nullptr;
    if (!isSuccess(prepareProgram())) return nullptr;
    if (!isSuccess(createOutput(width, height, pixelType))) return nullptr;
    drawPass(input1.width, input1.height, &input1, input2);
    auto& output = getOutputBuffer();
    output.updateTimeStamp();
    output.setFrameIndex(input1.getFrameIndex());
    return &output;
}

FilterResult GLPlanePass::updateImpl(Object const&, InputPin const&) { return reportFailure(errc::notImplemented); }

}  // namespace quarn::filterChain
