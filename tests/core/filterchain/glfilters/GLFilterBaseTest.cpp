// The program handling of the GL filter base: a program made elsewhere and attached without
// being owned, and the choice of dialect among four sources.

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <cstring>
#include <stdexcept>

#include "core/filterchain/detail/GLContextGuard.h"
#include "core/filterchain/gl/GLCustomFilter.h"
#include "core/filterchain/gl/Shader.h"
#include "core/filterchain/gl/ShaderPrograms.h"
#include "tests/support/GlFilterTestSupport.h"

namespace quarn::filterChain {
namespace {

using test::glBufferOf;

// A fragment program that writes one colour, whatever it reads.
char const* const glBaseConstantFragment =
    "#version 300 es\n"
    "precision mediump float;\n"
    "in vec2 v_texCoord;\n"
    "layout(location = 0) out vec4 outColor;\n"
    "void main() { outColor = vec4(0.2, 0.4, 0.6, 1.0); }\n";
// Cannot compile in either dialect, so a build that succeeds proves this text was not used, and
// one that fails where the other pair is good proves it was.
char const* const glBaseBrokenSource = "this is not GLSL";

// The length includes the terminating zero. The span only views the text, so the text must outlive
// it; the callers here pass string constants.
quarn::span<unsigned char const> glBaseSpan(char const* text) {
    return {reinterpret_cast<unsigned char const*>(text), std::strlen(text) + 1};
}

using GLFilterBaseTest = test::GlFilterTest;

TEST_F(GLFilterBaseTest, AnAttachedProgramDrawsTheNextFrameAndStaysTheCallers) {
    cv::Mat image(6, 8, CV_8UC4, cv::Scalar(10, 20, 30, 40));
    auto input = glBufferOf(image, context);
    // Declared outside the inner block so that it outlives the filter it is attached to; the last
    // check reads it after the filter is gone.
    Shader constant;
    {
        test::GlFilterRig<GLCustomFilter> rig(context);
        rig.filter.setVertexShader(vIdentityShaderStr);
        rig.filter.setFragmentShader(fSimpleFragment_8uC4);
        // A frame with the filter's own program comes first, so the attached program has to
        // replace one already in use. The exact match also shows that this program copies its
        // input.
        ASSERT_TRUE(test::matNear(rig.run(*input), image, 0.0));
        {
            // Building the program needs a current context. The guard's block ends before the
            // program is attached and the rig runs again.
            detail::GLContextGuard const current(context.get());
            ASSERT_TRUE(constant.createFromString(vIdentityShaderStr, glBaseConstantFragment));
        }
        GLFilter& base = rig.filter;
        base.attachShader(&constant);
        // The filter must hand back the very same object, not a copy of the program.
        EXPECT_EQ(rig.filter.getShader(), &constant);
        // The constant colour in 8 bits: 0.2 x 255 = 51, 0.4 x 255 = 102, 0.6 x 255 = 153 and 1.0
        // x 255 = 255. None equals the input's 10, 20, 30, 40, so a frame still drawn by the old
        // program would fail. The tolerance of 1 leaves room for rounding in mediump.
        EXPECT_TRUE(test::matNear(rig.run(*input), cv::Mat(6, 8, CV_8UC4, cv::Scalar(51, 102, 153, 255)), 1.0));
        // The filter ends without deleting the attached program (ASan would see the second delete).
    }
    detail::GLContextGuard const current(context.get());
    EXPECT_TRUE(constant.isBuilt());
}

TEST_F(GLFilterBaseTest, TheFourSourceFormCompilesThePairOfTheContextsDialect) {
    struct Case {
        char const* what;
        char const* vertexEs3;
        char const* vertexEs1;
        char const* fragmentEs3;
        char const* fragmentEs1;
        bool built;  // on this ES 3 context
    };
    // Each case breaks the pair of one dialect. The first must build although the ES 1.00 sources
    // are broken; the second must fail although they are good, so there is no fallback to the
    // other dialect.
    Case const cases[] = {
        {"ES 3.00 pair good", vIdentityShaderStr, glBaseBrokenSource, fSimpleFragment_8uC4, glBaseBrokenSource,
         true},
        {"only the ES 1.00 pair good", glBaseBrokenSource, vIdentityShader_ES2, glBaseBrokenSource,
         fSimpleFragment_8uC4_ES2, false},
    };
    // The expected results below hold only for a context above ES 2, where the ES 3.00 pair is the
    // one to compile.
    ASSERT_GT(context->getMajorVersion(), 2);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        GLCustomFilter filter;
        filter.setGLContext(context);
        // compileShaders is called directly here and not through a frame, so the test itself makes
        // the context current.
        detail::GLContextGuard const current(context.get());
        GLFilter& base = filter;
        EXPECT_EQ(base.compileShaders(glBaseSpan(c.vertexEs3), glBaseSpan(c.vertexEs1), glBaseSpan(c.fragmentEs3),
                                      glBaseSpan(c.fragmentEs1)),
                  c.built);
        // After a failed build the filter may hold no shader or an unbuilt one; both count as not
        // built, and the null test keeps the second call valid.
        EXPECT_EQ(filter.getShader() != nullptr && filter.getShader()->isBuilt(), c.built);
    }
    // This filter is never given a context. The four sources passed to it are good ones, so the
    // exception can only come from the missing context.
    GLCustomFilter without;
    GLFilter& base = without;
    EXPECT_THROW(
        {
            try {
                base.compileShaders(glBaseSpan(vIdentityShaderStr), glBaseSpan(vIdentityShader_ES2),
                                    glBaseSpan(fSimpleFragment_8uC4), glBaseSpan(fSimpleFragment_8uC4_ES2));
            } catch (std::logic_error const& error) {
                // EXPECT_THROW checks only the type, so the message is compared here and the
                // exception is then thrown on for the outer macro to see.
                EXPECT_STREQ(error.what(), "No OpenGL context");
                throw;
            }
        },
        std::logic_error);
}

}  // namespace
}  // namespace quarn::filterChain
