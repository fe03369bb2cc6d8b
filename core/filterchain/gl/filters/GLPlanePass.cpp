/*
 * Runs one shader program over one or two images into an output buffer the pass keeps. Callers
 * first store uniform values by name; draw() then takes the caller's context, makes it current,
 * prepares the program, sizes the output and draws. Stored uniforms stay in a list between draws,
 * so a value set once holds until the same name is set again.
 */
#include "core/filterchain/gl/filters/GLPlanePass.h"

#include "core/filterchain/gl/GLBuffer.h"
#include "core/filterchain/gl/detail/GLContextGuard.h"
#include "core/filterchain/gl/filters/ShaderPrograms.h"

#include <GLES3/gl3.h>

#include <algorithm>
#include <iterator>

namespace quarn::filterChain {

GLPlanePass::GLPlanePass(char const* fragmentSource, char const* name)
    : GLPlanePass(vIdentityShaderStr, fragmentSource, name) {}

// The sources are kept as pointers, not copied, so both strings must stay alive as long as the
// pass may build from them.
GLPlanePass::GLPlanePass(char const* vertexSource, char const* fragmentSource, char const* name)
    : vertexSource_(vertexSource), fragmentSource_(fragmentSource) {
    setName(name);
}

GLPlanePass::~GLPlanePass() = default;

char const* GLPlanePass::getDescription() const { return "A pass of a composite OpenGL filter"; }

void GLPlanePass::release() { delete this; }

void GLPlanePass::setUniform(char const* name, float x, float y, float z, float w) {
    float const value[4] = {x, y, z, w};
    storeUniform(name, value, 4);
}

void GLPlanePass::setUniform(char const* name, float value) {
    float const stored[4] = {value, 0.0f, 0.0f, 0.0f};
    storeUniform(name, stored, 1);
}

// Overwrites the entry of that name or appends one. The component count is replaced too, so it
// follows the last overload used: setUniform("a", 2) stores {2, 0, 0, 0} with count 1.
void GLPlanePass::storeUniform(char const* name, float const (&value)[4], int components) {
    for (auto& uniform : uniforms_) {
        if (uniform.name == name) {
            std::copy(std::begin(value), std::end(value), uniform.value);
            uniform.components = components;
            return;
        }
    }
    uniforms_.push_back({name, {value[0], value[1], value[2], value[3]}, components});
}

void GLPlanePass::setProgram(char const* vertexSource, char const* fragmentSource) {
    // Compares addresses, not text: an equal source at another address still causes a rebuild.
    if (vertexSource == vertexSource_ && fragmentSource == fragmentSource_) return;
    vertexSource_ = vertexSource;
    fragmentSource_ = fragmentSource;
    setReinitialize(true);
}

bool GLPlanePass::compileShaders() { return compileShadersInContext(); }

bool GLPlanePass::init() {
    try {
        return majorVersion() > 2 && initWithProgram(vertexSource_, fragmentSource_);
    } catch (...) {
        return false;
    }
}

void GLPlanePass::setOpenGLParameters() {
    // OpenGL gives a name the program lacks the location -1 and ignores values sent there, so one
    // list of sampler names can serve every program.
    glUniform1i(getUniformLocation("s_inputImage"), 1);
    glUniform1i(getUniformLocation("s_inputImage1"), 1);
    glUniform1i(getUniformLocation("s_inputImage2"), 2);
    // The trilateral programs' names for an image and its edge map.
    glUniform1i(getUniformLocation("s_inputF"), 1);
    glUniform1i(getUniformLocation("s_inputEdgeExp"), 2);
    for (auto const& uniform : uniforms_) {
        int const location = getUniformLocation(uniform.name.c_str());
        if (uniform.components == 1) {
            glUniform1f(location, uniform.value[0]);
        } else {
            // The count must match the shader's declaration, since OpenGL rejects glUniform4fv on
            // a float uniform.
            glUniform4fv(location, 1, uniform.value);
        }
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
    // The output carries the first image's frame index; the second image's is not used.
    output.setFrameIndex(input1.getFrameIndex());
    return &output;
}

FilterResult GLPlanePass::updateImpl(Object const&, InputPin const&) { return reportFailure(errc::notImplemented); }

}  // namespace quarn::filterChain
