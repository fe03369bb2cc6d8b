#pragma once

// A pass that a composite GL filter draws itself, outside any pipeline: one ES 3 program over
// one or two images (units 1 and 2, s_inputImage1 and s_inputImage2, read with texelFetch; a
// single-image program may name its sampler s_inputImage, the trilateral programs name theirs
// s_inputF and s_inputEdgeExp)
// into an image of a size and pixel type the caller chooses (f32c1 unless said), with float and
// vec4 uniforms the caller names. The vertex program is the identity one unless the caller
// gives another. The pass shares the calling filter's context and keeps its output until the
// next draw.

#include "core/filterchain/gl/filters/GLFilter.h"

#include <string>
#include <utility>
#include <vector>

namespace quarn::filterChain {

class GLPlanePass : public GLFilter {
public:
    GLPlanePass(char const* fragmentSource, char const* name);
    GLPlanePass(char const* vertexSource, char const* fragmentSource, char const* name);
    ~GLPlanePass() override;

    char const* getDescription() const override;
    void release() override;

    // The value of a vec4 uniform of the program for the next draws.
    void setUniform(char const* name, float x, float y, float z, float w);
    // The value of a float uniform of the program for the next draws.
    void setUniform(char const* name, float value);
    // Another program: built again at the next draw when it differs.
    void setProgram(char const* vertexSource, char const* fragmentSource);

    // One pass into a width × height image in the context; null (logged) when the program does
    // not build, the size is refused or no context can be made current.
    GLBuffer* draw(std::shared_ptr<GLContext> const& context, int width, int height, GLBuffer const& input1,
                         GLBuffer const* input2 = nullptr, PixelType pixelType = PixelType::f32c1);

    bool compileShaders() override;
    bool init() override;
    void setOpenGLParameters() override;

protected:
    // The pass has no pins: errc 20.
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;

private:
    struct Uniform {
        std::string name;
        float value[4];
        int components;
    };
    void storeUniform(char const* name, float const (&value)[4], int components);

    char const* vertexSource_;
    char const* fragmentSource_;
    std::vector<Uniform> uniforms_;
};

}  // namespace quarn::filterChain
