#pragma once

// One linked OpenGL ES program. Every call needs a current context of the share group the
// program belongs to; the destructor deletes the program (with a context current).

namespace quarn::filterChain {

class Shader {
public:
    Shader() = default;
    virtual ~Shader();
    Shader(Shader const&) = delete;
    Shader& operator=(Shader const&) = delete;

    // Compiles one stage; the shader name, or 0 when it does not compile (the stage is deleted).
    static unsigned int createShaderFromSource(char const* source, unsigned int shaderType);
    // Compiles both stages and links them into a new program, which replaces the previous one.
    // False when a stage fails (the previous program is kept) or the link fails (the shader
    // then holds no program).
    bool createFromString(char const* vertexSource, char const* fragmentSource);

    void begin() const;
    void end() const;
    int getUniformLocation(char const* name) const;
    int getAttributeLocation(char const* name) const;

    unsigned int getProgram() const { return program_; }
    // Whether a linked program is held.
    bool isBuilt() const { return program_ != 0; }

private:
    void deleteProgram();

    unsigned int program_ = 0;
};

}  // namespace quarn::filterChain
