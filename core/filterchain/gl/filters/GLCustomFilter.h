#pragma once

// One shader pass whose vertex and fragment programs the application's code gives, with every
// parameter other than the filter's own five sent to a uniform of the same name. The texts are
// compiled as given, like code: they come from the application, never from outside data (a
// pipeline description names a built-in program instead).
//
// Program contract: attributes vPosition (vec4) and vTex (vec2) (locations 0 and 1 in
// "#version 300 es" texts, bound by name in GLSL ES 1.00 ones), the sampler s_inputImage on
// texture unit 1, one uniform per extra parameter. The texts must be in the dialect the
// context accepts. A filter given no context makes its own through the context factory at its
// first frame.
//
// Parameters: "vertexShader" and "fragmentShader" (string), "useInterpolation" (bool, false;
// linear sampling of non-integer inputs), "scaleFactor" (float, 1.0; the output is the input
// size times it, truncated), "outputPixelType" (PixelType, undefined = the input's). Uniform
// parameters of type char … unsigned int are sent as int, float and double as float; bool,
// long, unsigned long, string, enumeration and byte-vector ones are stored, not sent.
// getParameterCount is the number of uniform parameters plus 3; getParameter by index throws
// std::logic_error "Not implemented".

#include "core/filterchain/gl/filters/GLFilter.h"
#include "quarn/tools/PropagateConst.h"

#include <memory>
#include <string>

namespace quarn::filterChain {

class GLCustomFilter : public GLFilter {
public:
    static Filter* create();

    GLCustomFilter();
    // The two texts become the vertex and fragment programs (null: none).
    GLCustomFilter(char const* vertexSource, char const* fragmentSource);
    ~GLCustomFilter() override;

    char const* getDescription() const override;
    void release() override;

    int getParameterCount() const override;
    void getParameter(int index, Parameter& parameter) const override;
    void getParameter(char const* name, Parameter& parameter) const override;
    void setParameter(Parameter const& parameter) override;
    using Filter::getParameter;

protected:
    // The filter operations come before the filter's own virtual operations (the shader setters).
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;

public:
    virtual void setVertexShader(char const* source);
    virtual void setFragmentShader(char const* source);
    bool useInterpolation() const { return useInterpolation_; }
    void setUseInterpolation(bool use);

    bool compileShaders() override;
    bool init() override;
    void setOpenGLParameters() override;

private:
    // The input's size times the scale factor, in the chosen pixel type (errc 3 for a
    // factor that is not finite and positive or a size outside int).
    FilterResult outputFormat(GLBuffer const& input, OutputFormat& format);
    // Sets the input's sampling from the interpolation flag.
    void prepareInput(GLBuffer& input);

    struct Impl;
    quarn::propagate_const<std::unique_ptr<Impl>> Impl_;
    InputPin* input_;
    OutputPin* output_;
    bool useInterpolation_ = false;
    float scaleFactor_ = 1.0f;
    PixelType outputPixelType_ = PixelType::undefined;
    FrameId lastFrame_{};
};

}  // namespace quarn::filterChain
