/*
 * Checks which EGL context is current while a GLPipeline updates its filters, and what the calling
 * thread is left with afterwards. An object received by the pipeline's input pin reaches the
 * member filter's updateImpl, which records the thread's current context for the test to compare.
 * The current context is per-thread state, so the expectations of EGL_NO_CONTEXT rely on nothing
 * being current when a test starts. Shader compilation and creation through the factory are
 * covered as well.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <EGL/egl.h>
#include <GLES3/gl3.h>

#include <future>
#include <memory>
#include <string>

#include "core/filterchain/Object.h"
#include "core/filterchain/PipelineFactory.h"
#include "core/filterchain/gl/GLContextFactory.h"
#include "core/filterchain/gl/GLPipeline.h"
#include "core/filterchain/gl/filters/GLFilter.h"
#include "tests/core/filterchain/LogCapture.h"
#include "tests/support/GlTestSupport.h"

namespace quarn::filterChain {
namespace {

using ::testing::ElementsAre;

// A GL filter that compiles one fragment shader and notes the context current during updates.
class ShaderFilter : public GLFilter {
public:
    ShaderFilter(char const* name, char const* source) : source_(source) {
        setName(name);
        input = addInputPin("input", this, {}, {}, {});
    }
    char const* getDescription() const override { return "compiles a shader"; }
    // The filter deletes itself, so it must be allocated with new and not touched after this call.
    void release() override { delete this; }

    bool compileShaders() override {
        GLuint const shader = glCreateShader(GL_FRAGMENT_SHADER);
        if (shader == 0) return false;
        glShaderSource(shader, 1, &source_, nullptr);
        glCompileShader(shader);
        // Starting from GL_FALSE makes a status query that writes nothing count as a failed
        // compile.
        GLint compiled = GL_FALSE;
        glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
        // The status has already been read and the shader is attached to no program, so it can go
        // whether or not it compiled.
        glDeleteShader(shader);
        return compiled == GL_TRUE;
    }
    void setOpenGLParameters() override {}

    InputPin* input;
    EGLContext currentDuringUpdate = EGL_NO_CONTEXT;
    // EGL_NO_CONTEXT is both the initial value above and a possible recording, so only this count
    // tells "ran without a context" from "never ran".
    int updates = 0;

protected:
    FilterResult updateImpl(Object const&, InputPin const&) override {
        ++updates;
        currentDuringUpdate = eglGetCurrentContext();
        return {};
    }

private:
    // Only the pointer is kept, so the text must outlive the filter and end in a null, as
    // glShaderSource gets no length.
    char const* source_;
};

// GLSL ES 3.00 has no default float precision in fragment shaders, so the precision line is needed
// for this to compile.
constexpr char trivialShader[] =
    "#version 300 es\nprecision mediump float;\nout vec4 color;\nvoid main() { color = vec4(1.0); }\n";
constexpr char brokenShader[] = "#version 300 es\nvoid main() { this is not glsl }\n";

// The pipeline takes ownership of the filter; the raw filter pointer is borrowed and must not be
// used once the pipeline is cleared or destroyed.
struct PipelineWithFilter {
    PipelineWithFilter() : pipeline(std::make_unique<GLPipeline>("gl", test::softwareContext())) {
        filter = &pipeline->addFilter(std::unique_ptr<ShaderFilter, FilterRelease>(new ShaderFilter("shader", trivialShader)));
        pin = pipeline->addInputPin("in", filter->input);
    }
    FilterResult update() { return pin->receive(Object()); }

    std::unique_ptr<GLPipeline> pipeline;
    ShaderFilter* filter;
    InputPin* pin;
};

TEST(GLPipeline, UpdatesRunInTheOwnContextOnlyWhenTheThreadHasNone) {
    PipelineWithFilter fixture;
    EXPECT_EQ(fixture.filter->getGLContext(), fixture.pipeline->getContext());
    EGLContext const own = test::nativeHandle(*fixture.pipeline->getContext());
    ASSERT_TRUE(isSuccess(fixture.update()));
    EXPECT_EQ(fixture.filter->currentDuringUpdate, own);
    EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);

    test::OwnEglContext caller(own);
    ASSERT_TRUE(caller.makeCurrent());
    // Taken after makeCurrent, so the later comparison shows that the update left the caller's
    // binding as it was.
    test::EglState const before = test::currentEglState();
    ASSERT_TRUE(isSuccess(fixture.update()));
    EXPECT_EQ(fixture.filter->currentDuringUpdate, caller.handle());
    EXPECT_EQ(test::currentEglState(), before);
}

// The members still get the data; each GL member guards its own GL work.
TEST(GLPipeline, AnUpdateWhoseContextIsBusyOnAnotherThreadStillReachesTheMembers) {
    PipelineWithFilter fixture;
    ASSERT_TRUE(fixture.pipeline->getContext()->setCurrent());
    EGLContext const own = eglGetCurrentContext();
    // std::launch::async forces a second thread, since a deferred call would run here, where the
    // context is current. Calling get() at once keeps the context busy for the whole update and
    // the captured fixture alive.
    auto const result = std::async(std::launch::async, [&] { return fixture.update(); }).get();
    EXPECT_EQ(eglGetCurrentContext(), own);  // the other thread's context is left alone
    fixture.pipeline->getContext()->endCurrent();
    EXPECT_TRUE(isSuccess(result));
    EXPECT_EQ(fixture.filter->updates, 1);
    EXPECT_EQ(fixture.filter->currentDuringUpdate, EGL_NO_CONTEXT);
}

TEST(GLPipeline, UsesTheCallersContextBetweenSetUseAndEndUse) {
    PipelineWithFilter fixture;
    EXPECT_FALSE(fixture.pipeline->setUseCurrentContext());  // nothing current

    test::OwnEglContext caller(test::nativeHandle(*fixture.pipeline->getContext()));
    ASSERT_TRUE(caller.makeCurrent());
    // Cleared first so that the dirty flag seen below can be put down to setUseCurrentContext.
    fixture.pipeline->setDirty(false);
    ASSERT_TRUE(fixture.pipeline->setUseCurrentContext());
    EXPECT_TRUE(fixture.filter->isDirty());
    EXPECT_EQ(fixture.filter->getGLContext(), fixture.pipeline->getContext());
    // Unbinds the caller's context, so the next update can't simply find it current on the thread.
    eglMakeCurrent(eglGetCurrentDisplay(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);

    // With no context current, the update makes the adopted context current.
    ASSERT_TRUE(isSuccess(fixture.update()));
    EXPECT_EQ(fixture.filter->currentDuringUpdate, caller.handle());
    EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);

    ASSERT_TRUE(fixture.pipeline->endUseCurrentContext());
    ASSERT_TRUE(isSuccess(fixture.update()));
    EXPECT_EQ(fixture.filter->currentDuringUpdate, test::nativeHandle(*fixture.pipeline->getContext()));
}

TEST(GLPipeline, CompileShadersLogsEachFailureAndCompilesTheRest) {
    GLPipeline pipeline("p", test::softwareContext());
    pipeline.addFilter(std::unique_ptr<ShaderFilter, FilterRelease>(new ShaderFilter("good", trivialShader)));
    pipeline.addFilter(std::unique_ptr<ShaderFilter, FilterRelease>(new ShaderFilter("bad", brokenShader)));
    // Starts as true so that the expectation below fails unless compileShaders really returned
    // false.
    bool compiled = true;
    auto const lines = test::linesLoggedBy([&] { compiled = pipeline.compileShaders(); });
    EXPECT_FALSE(compiled);
    // ElementsAre demands exactly this one line, so the filter that compiles must log nothing.
    EXPECT_THAT(lines, ElementsAre(test::error("[GLPipeline::compileShaders p] - FAILED to compile bad")));
    EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);

    // With its filters gone the pipeline has nothing to compile, which counts as success.
    pipeline.clear();
    EXPECT_TRUE(pipeline.compileShaders());
}

TEST(PipelineFactory, GlPipelinesComeWithAContextOfTheirOwn) {
    auto pipeline = PipelineFactory::instance().create(DeviceType::gpuOpengl, "g");
    // The cast gives null for any other pipeline type, and the assertion then ends the test before
    // gl is dereferenced.
    auto* gl = dynamic_cast<GLPipeline*>(pipeline.get());
    ASSERT_NE(gl, nullptr);
    EXPECT_STREQ(gl->getName(), "g");
    EXPECT_STREQ(gl->getDescription(), "OpenGL pipeline");
    ASSERT_NE(gl->getContext(), nullptr);
    EXPECT_EQ(gl->getContext()->getMajorVersion(), 3);
}

}  // namespace
}  // namespace quarn::filterChain
