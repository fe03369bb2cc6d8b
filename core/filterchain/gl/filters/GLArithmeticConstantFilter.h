#pragma once

// The OpenGL ES arithmetic filter with a constant: every pixel of a u8c1, u16c1 or f32c1
// image is combined with "value" by "arithmeticOperation" (add, multiply, divide, subtract),
// u8c1 on the normalised scale of an 8-bit texture (0.0 … 1.0 for 0 … 255, "value" too, the
// store converting the result); u16c1 in raw counts, the result truncated to an unsigned count
// and clamped to 0 … 65535 (NaN: 0); f32c1 as IEEE floats. The output has the input's size and pixel type; the
// input's colour space is not passed on. A change of operation builds its program at the next
// frame. A division by 0 gives the type's maximum for a pixel above 0 and 0 for a pixel of 0
// on u8c1 and u16c1, infinities and NaN on f32c1. Operation undefined, and on u8c1 and u16c1 a
// NaN value, or an infinite one multiplying u8c1, give errc 3 (logged) and nothing is drawn. On ES 2 only u8c1 is drawn; u16c1 and f32c1
// give errc 18. A filter given no context makes its own through the context factory at its
// first frame. compileShaders() builds the program of the last pixel type taken and the current
// operation: true before any frame, false when that pair has no program.

#include "core/filterchain/gl/filters/GLFilter.h"
#include "core/filterchain/interfaces/utility/ArithmeticConstantFilter.h"

#include <cstdint>
#include <memory>

namespace quarn::filterChain {

class GLArithmeticConstantFilter : public GLFilter, public ArithmeticConstantFilter {
public:
    static Filter* create();

    GLArithmeticConstantFilter();
    ~GLArithmeticConstantFilter() override;

    void release() override;

    bool compileShaders() override;
    bool init() override;
    void setOpenGLParameters() override;

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;

private:
    // The input types the input pin takes at the time of the run, among those with a program.
    bool accepts(Buffer const& input) const;
    // errc 2 for a frame the input pin does not take, then errc 18 for u16c1 and f32c1 on ES 2.
    FilterResult checkInput(Buffer const& input);
    // Picks the program of the pixel type and operation; errc 3 for settings without one.
    FilterResult checkBeforeDraw(GLBuffer const& input);
    // Another pixel type asks for its own program, also when the frame repeats or is refused.
    FilterResult noteInput(GLBuffer const& input);

    friend struct ArithmeticLayoutTestAccess;

    struct Locations {
        std::int32_t inputImage = 0;
        std::int32_t value = 0;
    };

    // The uniform locations, in a block owned by the filter.
    std::unique_ptr<Locations> locations_ = std::make_unique<Locations>();
    PixelType lastPixelType_ = PixelType::undefined;  // of the last input taken
    char const* builtFragment_ = nullptr;             // the program built, rebuilt when the operation changes
};

}  // namespace quarn::filterChain
