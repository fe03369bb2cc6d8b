#pragma once
// The anchor of the GL filter benchmarks: a program drawn on a full-screen quad with bare
// OpenGL ES calls (vertex attributes 0: position, 1: texture coordinate), so a filter's run is
// measured against the draw it makes and nothing else.

#include <GLES3/gl3.h>

#include <functional>
#include <vector>

#include "core/filterchain/gl/GLBuffer.h"
#include "core/filterchain/gl/Shader.h"

namespace calvora_bench {

class GlBareQuad {
public:
    GlBareQuad() {
        float const quad[] = {-1, 1, 0, 1, 0, 1, -1, -1, 0, 1, 0, 0, 1, -1, 0, 1, 1, 0, 1, 1, 0, 1, 1, 1};
        GLushort const order[6] = {0, 1, 2, 0, 2, 3};
        glGenVertexArrays(1, &vertexArray_);
        glBindVertexArray(vertexArray_);
        glGenBuffers(2, buffers_);
        glBindBuffer(GL_ARRAY_BUFFER, buffers_[0]);
        glBufferData(GL_ARRAY_BUFFER, sizeof(quad), quad, GL_STATIC_DRAW);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers_[1]);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof(order), order, GL_STATIC_DRAW);
        glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 24, nullptr);
        glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 24, reinterpret_cast<void const*>(16));
        glEnableVertexAttribArray(0);
        glEnableVertexAttribArray(1);
        glBindVertexArray(0);
    }
    ~GlBareQuad() {
        glDeleteVertexArrays(1, &vertexArray_);
        glDeleteBuffers(2, buffers_);
    }
    GlBareQuad(GlBareQuad const&) = delete;
    GlBareQuad& operator=(GlBareQuad const&) = delete;

    // One pass of the program into the framebuffer's width × height from the inputs on texture
    // units 1, 2, …; uniforms sets the program's uniforms once it is bound.
    void draw(quarn::filterChain::Shader const& program, GLuint framebuffer, int width, int height,
              std::vector<quarn::filterChain::GLBuffer const*> const& inputs,
              std::function<void()> const& uniforms) const {
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glViewport(0, 0, width, height);
        program.begin();
        uniforms();
        GLenum unit = GL_TEXTURE1;
        for (auto const* input : inputs) {
            glActiveTexture(unit++);
            input->bindTexture();
        }
        glActiveTexture(GL_TEXTURE0);
        glBindVertexArray(vertexArray_);
        glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, nullptr);
        glBindVertexArray(0);
    }

private:
    GLuint vertexArray_ = 0;
    GLuint buffers_[2] = {};
};

}  // namespace calvora_bench
