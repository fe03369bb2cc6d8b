// The program handling of the GL filter base: a program made elsewhere and attached without
// being owned, and the choice of dialect among four sources.

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <GLES3/gl3.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/filterchain/gl/Shader.h"
#include "core/filterchain/gl/detail/GLContextGuard.h"
#include "core/filterchain/gl/filters/GLCustomFilter.h"
#include "core/filterchain/gl/filters/ShaderPrograms.h"
#include "tests/support/GlFilterTestSupport.h"

namespace quarn::filterChain {

// The base's fields: the implementation record (context and the quad's names) first, then the
// flags, the sizes, the shader and the output buffer, in this order.
struct GLFilterLayoutTestAccess {
    template <typename T>
    static std::uintptr_t at(T const& member) {
        return reinterpret_cast<std::uintptr_t>(&member);
    }
    static std::vector<std::uintptr_t> addresses(GLFilter const& f) {
        return {at(f.Impl_),          at(f.initialized_), at(f.vertexRefresh_),  at(f.reinitialize_),
                at(f.vertexArrayExtension_), at(f.inWidth_), at(f.inHeight_), at(f.outWidth_),
                at(f.outHeight_),     at(f.shaderAttached_), at(f.floatLinear_), at(f.shader_),
                at(f.output_)};
    }
    static_assert(std::is_same_v<decltype(GLFilter::inWidth_), std::int32_t>);
    static_assert(std::is_same_v<decltype(GLFilter::outHeight_), std::int32_t>);
    static_assert(std::is_same_v<decltype(GLFilter::shader_), Shader*>);
    static_assert(std::is_same_v<decltype(GLFilter::output_), GLBuffer>);
    static_assert(std::is_same_v<decltype(GLFilter::floatLinear_), bool>);
};

namespace {

TEST(GLFilterLayout, TheFieldsFollowTheImplementationRecordInTheirOrder) {
    GLCustomFilter filter;
    auto const addresses = GLFilterLayoutTestAccess::addresses(filter);
    EXPECT_TRUE(std::is_sorted(addresses.begin(), addresses.end()) &&
                std::adjacent_find(addresses.begin(), addresses.end()) == addresses.end());
}

using test::glBufferOf;

// A fragment program that writes one colour, whatever it reads.
char const* const glBaseConstantFragment =
    "#version 300 es\n"
    "precision mediump float;\n"
    "in vec2 v_texCoord;\n"
    "layout(location = 0) out vec4 outColor;\n"
    "void main() { outColor = vec4(0.2, 0.4, 0.6, 1.0); }\n";
char const* const glBaseBrokenSource = "this is not GLSL";

quarn::span<unsigned char const> glBaseSpan(char const* text) {
    return {reinterpret_cast<unsigned char const*>(text), std::strlen(text) + 1};
}

using GLFilterBaseTest = test::GlFilterTest;

// The slot of a virtual operation in GLFilter's table. Under the Itanium C++ ABI (GCC and
// Clang on this platform) a pointer to a virtual member function holds 1 + the byte offset of
// its slot, and the complete and the deleting destructor take two slots where the destructor
// is declared.
template <typename Operation>
std::ptrdiff_t glFilterSlotOf(Operation operation) {
    static_assert(sizeof(operation) == 2 * sizeof(std::ptrdiff_t));
    std::ptrdiff_t raw = 0;
    std::memcpy(&raw, &operation, sizeof raw);
    EXPECT_EQ(raw % static_cast<std::ptrdiff_t>(sizeof(void*)), 1) << "not a virtual operation";
    return (raw - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

TEST(GLFilterTable, TheVirtualOperationsTakeTheirSlotsInOrderAfterTheDestructor) {
    using GetContext = std::shared_ptr<GLContext> (GLFilter::*)() const;
    using SetContextCopy = void (GLFilter::*)(std::shared_ptr<GLContext> const&);
    using SetContextMove = void (GLFilter::*)(std::shared_ptr<GLContext>&&);
    using Compile = bool (GLFilter::*)();
    using CompilePair = bool (GLFilter::*)(char const*, char const*);
    using Verify = FilterResult (GLFilter::*)();
    using VerifyBuffer = FilterResult (GLFilter::*)(GLBuffer const*);
    std::vector<std::ptrdiff_t> const slots = {
        glFilterSlotOf(static_cast<GetContext>(&GLFilter::getGLContext)),
        glFilterSlotOf(static_cast<SetContextCopy>(&GLFilter::setGLContext)),
        glFilterSlotOf(static_cast<SetContextMove>(&GLFilter::setGLContext)),
        glFilterSlotOf(static_cast<Compile>(&GLFilter::compileShaders)),
        glFilterSlotOf(&GLFilter::getDeviceType),
        glFilterSlotOf(&GLFilter::setOpenGLParameters),
        glFilterSlotOf(&GLFilter::init),
        glFilterSlotOf(static_cast<CompilePair>(&GLFilter::compileShaders)),
        glFilterSlotOf(&GLFilter::attachShader),
        glFilterSlotOf(&GLFilter::cleanup),
        glFilterSlotOf(&GLFilter::calculateTextureCoordinates),
        glFilterSlotOf(&GLFilter::createVBO),
        glFilterSlotOf(&GLFilter::createVAO),
        glFilterSlotOf(&GLFilter::createVertices),
        glFilterSlotOf(&GLFilter::createVertexBuffers),
        glFilterSlotOf(&GLFilter::setViewport),
        glFilterSlotOf(&GLFilter::setHint),
        glFilterSlotOf(&GLFilter::preProcessing),
        glFilterSlotOf(&GLFilter::runShaders),
        glFilterSlotOf(&GLFilter::postProcessing),
        glFilterSlotOf(static_cast<Verify>(&GLFilter::verifyGlContext)),
        glFilterSlotOf(static_cast<VerifyBuffer>(&GLFilter::verifyGlContext)),
        glFilterSlotOf(&GLFilter::getUniformLocation),
    };
    // Slots 0 and 1 are the destructor's; every operation follows its predecessor directly.
    for (std::size_t i = 0; i < slots.size(); ++i) EXPECT_EQ(slots[i], static_cast<std::ptrdiff_t>(i + 2)) << i;
}

TEST_F(GLFilterBaseTest, AnAttachedProgramDrawsTheNextFrameAndStaysTheCallers) {
    cv::Mat image(6, 8, CV_8UC4, cv::Scalar(10, 20, 30, 40));
    auto input = glBufferOf(image, context);
    Shader constant;
    {
        test::GlFilterRig<GLCustomFilter> rig(context);
        rig.filter.setVertexShader(vIdentityShaderStr);
        rig.filter.setFragmentShader(fSimpleFragment_8uC4);
        ASSERT_TRUE(test::matNear(rig.run(*input), image, 0.0));
        {
            detail::GLContextGuard const current(context.get());
            ASSERT_TRUE(constant.createFromString(vIdentityShaderStr, glBaseConstantFragment));
        }
        GLFilter& base = rig.filter;
        base.attachShader(&constant);
        EXPECT_EQ(rig.filter.getShader(), &constant);
        EXPECT_TRUE(test::matNear(rig.run(*input), cv::Mat(6, 8, CV_8UC4, cv::Scalar(51, 102, 153, 255)), 1.0));

        // Sources compiled after an attach build a program of the filter's own: the caller's
        // program stays as it was and is never taken over (and so never deleted) by the filter.
        unsigned int const attachedProgram = constant.getProgram();
        {
            detail::GLContextGuard const current(context.get());
            ASSERT_TRUE(base.compileShaders(vIdentityShaderStr, fSimpleFragment_8uC4));
        }
        EXPECT_NE(rig.filter.getShader(), &constant);
        EXPECT_EQ(constant.getProgram(), attachedProgram);
        EXPECT_TRUE(test::matNear(rig.run(*input), image, 0.0));
        // The filter ends without deleting the attached program (ASan would see the second delete).
    }
    detail::GLContextGuard const current(context.get());
    EXPECT_TRUE(constant.isBuilt());
}

// A stage that does not compile leaves the program held; a failed link leaves none.
TEST_F(GLFilterBaseTest, AFailedStageKeepsTheProgramAndAFailedLinkLeavesNone) {
    // Reads a varying the identity vertex program does not write: compiles, does not link.
    char const* const unlinkable =
        "#version 300 es\n"
        "precision mediump float;\n"
        "in vec2 v_missing;\n"
        "layout(location = 0) out vec4 outColor;\n"
        "void main() { outColor = vec4(v_missing, 0.0, 1.0); }\n";
    detail::GLContextGuard const current(context.get());
    Shader shader;
    ASSERT_TRUE(shader.createFromString(vIdentityShaderStr, glBaseConstantFragment));
    unsigned int const built = shader.getProgram();
    EXPECT_FALSE(shader.createFromString(vIdentityShaderStr, glBaseBrokenSource));
    EXPECT_EQ(shader.getProgram(), built);
    EXPECT_FALSE(shader.createFromString(glBaseBrokenSource, glBaseConstantFragment));
    EXPECT_EQ(shader.getProgram(), built);
    EXPECT_FALSE(shader.createFromString(vIdentityShaderStr, unlinkable));
    EXPECT_FALSE(shader.isBuilt());
}

// After a pass the active unit is the last input's, now unbound; the output stays on unit 0.
TEST_F(GLFilterBaseTest, APassLeavesTheOutputOnUnitZeroAndUnbindsTheInputsUnit) {
    auto input = glBufferOf(cv::Mat(6, 8, CV_8UC4, cv::Scalar(10, 20, 30, 40)), context);
    test::GlFilterRig<GLCustomFilter> rig(context);
    rig.filter.setVertexShader(vIdentityShaderStr);
    rig.filter.setFragmentShader(fSimpleFragment_8uC4);
    detail::GLContextGuard const current(context.get());
    ASSERT_TRUE(isSuccess(rig.send(*input)));
    ASSERT_NE(rig.delivered.last(), nullptr);
    GLint active = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    EXPECT_EQ(active, GL_TEXTURE1);
    GLint bound = -1;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(bound, 0);
    glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(static_cast<unsigned int>(bound), rig.delivered.last()->getTextureHandle());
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
    Case const cases[] = {
        {"ES 3.00 pair good", vIdentityShaderStr, glBaseBrokenSource, fSimpleFragment_8uC4, glBaseBrokenSource,
         true},
        {"only the ES 1.00 pair good", glBaseBrokenSource, vIdentityShader_ES2, glBaseBrokenSource,
         fSimpleFragment_8uC4_ES2, false},
    };
    ASSERT_GT(context->getMajorVersion(), 2);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        GLCustomFilter filter;
        filter.setGLContext(context);
        detail::GLContextGuard const current(context.get());
        GLFilter& base = filter;
        EXPECT_EQ(base.compileShaders(glBaseSpan(c.vertexEs3), glBaseSpan(c.vertexEs1), glBaseSpan(c.fragmentEs3),
                                      glBaseSpan(c.fragmentEs1)),
                  c.built);
        EXPECT_EQ(filter.getShader() != nullptr && filter.getShader()->isBuilt(), c.built);
    }
    GLCustomFilter without;
    GLFilter& base = without;
    EXPECT_THROW(
        {
            try {
                base.compileShaders(glBaseSpan(vIdentityShaderStr), glBaseSpan(vIdentityShader_ES2),
                                    glBaseSpan(fSimpleFragment_8uC4), glBaseSpan(fSimpleFragment_8uC4_ES2));
            } catch (std::logic_error const& error) {
                EXPECT_STREQ(error.what(), "No OpenGL context");
                throw;
            }
        },
        std::logic_error);
}

// Every text of the table compiles as the stage its name gives (v: vertex, else fragment);
// an ES 3 context compiles both dialects.
TEST_F(GLFilterBaseTest, EveryTextOfTheShaderTableCompiles) {
    detail::GLContextGuard const current(context.get());
    std::vector<char const*> const names = shaderProgramNames();
    EXPECT_GT(names.size(), 100u);
    for (char const* name : names) {
        SCOPED_TRACE(name);
        unsigned int const stage = name[0] == 'v' ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER;
        unsigned int const shader = Shader::createShaderFromSource(findShaderProgram(name), stage);
        EXPECT_NE(shader, 0u);
        if (shader != 0) glDeleteShader(shader);
    }
}

// The box tap programs of the table in a custom pass: a bright texel spreads into 1/N along the
// program's axis only, in both dialects.
TEST_F(GLFilterBaseTest, BoxTapProgramsAverageTheirAxis) {
    struct Case {
        char const* vertex;
        char const* fragment;
        int taps;
        bool vertical;
    };
    Case const cases[] = {
        {"vShaderStr1x5", "fSeparableConvolutionShaderStr5x5", 5, true},
        {"vShaderStr5x1", "fSeparableConvolutionShaderStr5x5_ES2", 5, false},
        {"vShaderStr1x7_ES2", "fSeparableConvolutionShaderStr7x7_ES2", 7, true},
        {"vShaderStr7x1", "fSeparableConvolutionShaderStr7x7", 7, false},
        {"vShaderStr1x9", "fSeparableConvolutionShaderStr9x9", 9, true},
        {"vShaderStr9x1_ES2", "fSeparableConvolutionShaderStr9x9_ES2", 9, false},
    };
    cv::Mat image(12, 12, CV_32FC1, cv::Scalar(0.0f));
    image.at<float>(5, 6) = 63.0f;
    auto input = glBufferOf(image, context);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.vertex);
        // The ES 1.00 fragment texts pair with ES 1.00 vertex texts.
        bool const es1 = std::strstr(c.fragment, "_ES2") != nullptr;
        std::string const vertex = es1 && std::strstr(c.vertex, "_ES2") == nullptr ? std::string(c.vertex) + "_ES2"
                                                                                   : std::string(c.vertex);
        test::GlFilterRig<GLCustomFilter> rig(context);
        rig.filter.setVertexShader(findShaderProgram(vertex.c_str()));
        rig.filter.setFragmentShader(findShaderProgram(c.fragment));
        rig.filter.setParameter(Parameter(c.vertical ? "texelHeight" : "texelWidth", 1.0f / 12.0f));
        cv::Mat expected(12, 12, CV_32FC1, cv::Scalar(0.0f));
        int const r = c.taps / 2;
        for (int k = -r; k <= r; ++k) {
            expected.at<float>(5 + (c.vertical ? k : 0), 6 + (c.vertical ? 0 : k)) = 63.0f / static_cast<float>(c.taps);
        }
        EXPECT_TRUE(test::matNear(rig.run(*input), expected, 1e-4));
    }
}

// The 2 × 2 block mean of the table in a custom pass: each texel and its right, upper and
// upper-right neighbours (edge texels repeated).
TEST_F(GLFilterBaseTest, TheBlockMeanProgramAveragesTwoByTwoTexels) {
    cv::Mat image(3, 4, CV_32FC1);
    for (int i = 0; i < 12; ++i) image.at<float>(i / 4, i % 4) = static_cast<float>(i * i);
    auto input = glBufferOf(image, context);
    test::GlFilterRig<GLCustomFilter> rig(context);
    rig.filter.setVertexShader(vIdentityShaderStr);
    rig.filter.setFragmentShader(fBoxFilter_32fC1);
    rig.filter.setParameter(Parameter("texelWidth", 0.25f));
    rig.filter.setParameter(Parameter("texelHeight", 1.0f / 3.0f));
    cv::Mat expected(3, 4, CV_32FC1);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 4; ++x) {
            int const x1 = std::min(x + 1, 3);
            int const y1 = std::min(y + 1, 2);
            expected.at<float>(y, x) = 0.25f * (image.at<float>(y, x) + image.at<float>(y, x1) +
                                                image.at<float>(y1, x) + image.at<float>(y1, x1));
        }
    }
    EXPECT_TRUE(test::matNear(rig.run(*input), expected, 1e-3));
}

}  // namespace
}  // namespace quarn::filterChain
