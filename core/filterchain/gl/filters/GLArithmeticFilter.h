#pragma once

// The OpenGL ES arithmetic filter of two f32c1 images: "input 1" and "input 2" are combined
// texel by texel by "arithmeticOperation" (add, multiply, divide, subtract; IEEE floats). Each
// input keeps its newest buffer until the other has one; then both are drawn in one pass and
// the pair is released. Input 2 must have input 1's width and height (errc 2, logged). A
// change of operation builds its program at the next pass; operation undefined gives errc 3.
// ES 3 only: on ES 2 every input gives errc 18. A filter given no context makes its own through
// the context factory at its first input. compileShaders() builds the operation's program: true
// while the operation is undefined, false for a value that names none.

#include "core/filterchain/gl/filters/GLFilter.h"
#include "core/filterchain/interfaces/utility/ArithmeticFilter.h"

#include <cstdint>

namespace quarn::filterChain {

class GLArithmeticFilter : public GLFilter, public ArithmeticFilter {
public:
    static Filter* create();

    GLArithmeticFilter();
    ~GLArithmeticFilter() override;

    void release() override;

    bool compileShaders() override;
    bool init() override;
    void setOpenGLParameters() override;

    // One pass on the pair (both held until it has run), delivered at "output".
    FilterResult update(GLBuffer const& input1, GLBuffer const& input2);

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;

private:
    FilterResult draw(GLBuffer const& input1, GLBuffer const& input2);

    friend struct ArithmeticLayoutTestAccess;

    std::int32_t input1Location_ = 0;
    std::int32_t input2Location_ = 0;
    GLBuffer const* pendingInput1 = nullptr;
    GLBuffer const* pendingInput2 = nullptr;
    char const* builtFragment_ = nullptr;  // the program built, rebuilt when the operation changes
};

}  // namespace quarn::filterChain
