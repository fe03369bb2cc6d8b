/*
 * Builds an OpenGL ES program from two source texts and hands out its uniform and attribute
 * locations. createFromString compiles both stages before it gives up the program held, then links
 * the new one; begin and end put the program into and out of use around the draw calls.
 */
#include "core/filterchain/gl/Shader.h"

#include <GLES3/gl3.h>

#include <cstddef>
#include <vector>

namespace quarn::filterChain {

Shader::~Shader() { deleteProgram(); }

void Shader::deleteProgram() {
    if (program_ != 0) glDeleteProgram(program_);
    program_ = 0;
}

unsigned int Shader::createShaderFromSource(char const* source, unsigned int shaderType) {
    if (source == nullptr) return 0;
    GLuint const shader = glCreateShader(shaderType);
    if (shader == 0) return 0;
    // The null length array makes GL read source up to its terminating zero.
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint compiled = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (compiled == GL_TRUE) return shader;
    // The compiler's log is read but not reported.
    GLint logLength = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &logLength);
    if (logLength > 1) {
        std::vector<GLchar> log(static_cast<std::size_t>(logLength));
        glGetShaderInfoLog(shader, logLength, nullptr, log.data());
    }
    glDeleteShader(shader);
    return 0;
}

bool Shader::createFromString(char const* vertexSource, char const* fragmentSource) {
    GLuint const vertex = createShaderFromSource(vertexSource, GL_VERTEX_SHADER);
    if (vertex == 0) return false;
    GLuint const fragment = createShaderFromSource(fragmentSource, GL_FRAGMENT_SHADER);
    if (fragment == 0) {
        glDeleteShader(vertex);
        return false;
    }
    // Both stages compiled: the new program replaces the one held.
    deleteProgram();
    GLuint const program = glCreateProgram();
    if (program != 0) {
        glAttachShader(program, vertex);
        glAttachShader(program, fragment);
        glLinkProgram(program);
    }
    GLint linked = GL_FALSE;
    if (program != 0) glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (program != 0) {
        // Detached first, so that glDeleteShader below frees the shaders at once; an attached
        // shader would live on until the program is deleted.
        glDetachShader(program, vertex);
        glDetachShader(program, fragment);
    }
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    if (linked != GL_TRUE) {
        if (program != 0) glDeleteProgram(program);
        return false;
    }
    program_ = program;
    return glIsProgram(program_) == GL_TRUE;
}

// With no program held this binds 0, the same as end.
void Shader::begin() const { glUseProgram(program_); }

void Shader::end() const { glUseProgram(0); }

int Shader::getUniformLocation(char const* name) const {
    // Asking program 0 would raise a GL error. GL itself also answers -1 for a name it does not
    // know, and the glUniform calls ignore that location.
    return program_ != 0 ? glGetUniformLocation(program_, name) : -1;
}

int Shader::getAttributeLocation(char const* name) const {
    return program_ != 0 ? glGetAttribLocation(program_, name) : -1;
}

}  // namespace quarn::filterChain
