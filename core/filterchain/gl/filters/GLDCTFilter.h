#pragma once

// The OpenGL ES DCT filter: an f32c1 image with the direction parameter "isForward". Its pass
// copies the input into the output unchanged (no transform is computed); a change of
// "isForward" rebuilds the program at the next frame and changes nothing in the output.
// Needs ES 3 (float render targets): on an ES 2 context every f32c1 frame gets errc 18; a
// buffer of another pixel type gets errc 2 first. While the filter is inactive, "input"
// passes on at "output". A filter given no context makes its own through the context factory
// at its first frame.

#include "core/filterchain/ParameterTable.h"
#include "core/filterchain/gl/filters/GLFilter.h"

#include <cstdint>
#include <memory>

namespace quarn::filterChain {

class GLDCTFilter : public GLFilter {
public:
    static Filter* create();

    GLDCTFilter();
    ~GLDCTFilter() override;

    char const* getDescription() const override;
    void release() override;
    // The hand-written parameter table.
    int getParameterCount() const override;
    void getParameter(int index, Parameter& parameter) const override;
    void getParameter(char const* name, Parameter& parameter) const override;
    void setParameter(Parameter const& parameter) override;
    using Filter::getParameter;

    bool compileShaders() override;
    bool init() override;
    void setOpenGLParameters() override;

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;

private:
    friend struct GLDCTFilterLayoutTestAccess;

    static ParameterTable<GLDCTFilter> const& parameterTable();
    // The parameter table's getter and setter; "isForward" is reached by name or index.
    bool getIsForward() const { return isForward_; }
    void setIsForward(bool isForward);

    // errc 2 for an empty or non-f32c1 buffer, then errc 18 on ES 2.
    FilterResult checkInput(Buffer const& input);

    bool isForward_ = true;
    // The location of s_inputImage, owned by the filter.
    std::unique_ptr<std::int32_t> inputLocation_ = std::make_unique<std::int32_t>(-1);
    FrameId lastFrame_{};
};

}  // namespace quarn::filterChain
