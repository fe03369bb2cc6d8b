/*
 * Exercises the EGL context class, its factory and the GL buffers that work through them, using
 * real contexts. EGL keeps the current context per thread, so most context tests take a snapshot
 * of that state or query it, run an operation and check what is current afterwards. The buffer
 * tests then move pixels through contexts that are exchanged, in use on another thread or absent
 * from the destroying thread. The last test runs in a child process, because it changes the
 * environment to get an ES 2 context.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <EGL/egl.h>
#include <GLES3/gl3.h>

#include <cstdint>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/gl/EaglContext.h"
#include "core/filterchain/gl/GLBuffer.h"
#include "core/filterchain/gl/GLContextFactory.h"
#include "tests/core/filterchain/LogCapture.h"
#include "tests/support/GlTestSupport.h"
#include "tests/support/ScopedEnvironment.h"

namespace quarn::filterChain {
namespace {

using ::testing::ElementsAre;
using test::currentEglState;
using test::EglState;

TEST(GLContextExtensions, NamesMatchOnlyAsWholeEntries) {
    struct Case {
        char const* list;
        char const* name;
        bool found;
    };
    // A match must be bounded by a space or by the end of the list on both sides. In the first
    // case the name is found at position 0 but is followed by an underscore, and in the fifth it
    // is preceded by an X, so both are rejected. An empty or null list contains nothing.
    Case const cases[] = {
        {"GL_OES_texture_float_linear", "GL_OES_texture_float", false},
        {"GL_OES_texture_float_linear", "GL_OES_texture_float_linear", true},
        {"GL_A GL_OES_texture_float GL_B", "GL_OES_texture_float", true},
        {"GL_OES_texture_float ", "GL_OES_texture_float", true},
        {"XGL_OES_texture_float", "GL_OES_texture_float", false},
        {"", "GL_OES_texture_float", false},
        {nullptr, "GL_OES_texture_float", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.list != nullptr ? c.list : "(null)");
        EXPECT_EQ(hasExtensionName(c.list, c.name), c.found);
    }
}

// The float flags are read by a plain substring test: the float-linear name alone also
// mentions the float name.
TEST(GLContextExtensions, TheFloatFlagsMatchAnywhereInTheList) {
    struct Case {
        char const* list;
        char const* name;
        bool found;
    };
    // The first case is true here and false for hasExtensionName, which is the whole difference
    // between the two functions. The half float entry does not match, because half stands where
    // the searched name continues with float.
    Case const cases[] = {
        {"GL_OES_texture_float_linear", "GL_OES_texture_float", true},
        {"GL_A GL_OES_texture_float_linear", "GL_OES_texture_float_linear", true},
        {"GL_OES_texture_half_float", "GL_OES_texture_float", false},
        {"", "GL_OES_texture_float", false},
        {nullptr, "GL_OES_texture_float", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.list != nullptr ? c.list : "(null)");
        EXPECT_EQ(extensionListMentions(c.list, c.name), c.found);
    }
}

TEST(EaglContext, CreateRecordsVersionAndCapabilitiesAndLeavesNoContextCurrent) {
    // Creation has to make the context current to query version and extensions, yet the calling
    // thread must end up with none, just as it started.
    auto const context = test::softwareContext();
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
    EXPECT_EQ(context->getVersion(), (Version{3, 0, 0}));
    EXPECT_EQ(context->getMajorVersion(), 3);
    EXPECT_TRUE(context->isOpenGLSupported());
    EXPECT_TRUE(context->isOpenGLESTextureFloatSupported());
    EXPECT_TRUE(context->isOpenGLESTextureFloatLinearSupported());
    EXPECT_FALSE(context->swapBuffers());

    // A second create changes nothing.
    EXPECT_TRUE(context->create());
    EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
    EXPECT_EQ(context->getVersion(), (Version{3, 0, 0}));
}

TEST(EaglContext, TheCallersContextAndSurfacesStayAcrossCreateGuardsAndPipelineWork) {
    auto const system = test::softwareContext();
    test::OwnEglContext caller(test::nativeHandle(*system));
    ASSERT_TRUE(caller.makeCurrent());
    // Creating a context, uploading and downloading each need another context to be current for a
    // while. Comparing with this snapshot after the steps shows that the caller gets its own
    // context and surfaces back, so its next GL calls do not land in the wrong context.
    EglState const before = currentEglState();

    auto const made = GLContextFactory::instance().create();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(currentEglState(), before);
    EXPECT_NE(made->getContext(), nullptr);

    std::uint8_t const pixels[] = {1, 2, 3, 4};
    GLBuffer buffer(made);
    ASSERT_TRUE(buffer.upload(pixels, 2, 2, 2, PixelType::u8c1));
    std::uint8_t back[4] = {};
    ASSERT_TRUE(buffer.download(back, 2, 2, 2));
    EXPECT_EQ(back[3], 4);
    EXPECT_EQ(currentEglState(), before);
}

TEST(EaglContext, AdoptingWithoutACurrentContextFailsUntilTheOwnContextReturns) {
    auto const context = test::softwareContext();
    // The failed attempt still leaves the object in the mode of using a foreign context. That is
    // why setCurrent fails next, and it goes on failing until endUseCurrentContext switches back
    // to the object's own context.
    EXPECT_FALSE(context->setUseCurrentContext());
    EXPECT_FALSE(context->setCurrent());
    EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
    {
        // Nor while another context is current: that context stays and no success is reported
        // without a context in use.
        test::OwnEglContext caller;
        ASSERT_TRUE(caller.makeCurrent());
        EXPECT_FALSE(context->setCurrent());
        EXPECT_EQ(eglGetCurrentContext(), caller.handle());
    }
    EXPECT_TRUE(context->endUseCurrentContext());
    EXPECT_TRUE(context->setCurrent());
    EXPECT_TRUE(context->isContextSet());
    EXPECT_TRUE(context->endCurrent());
    EXPECT_FALSE(context->isContextSet());
}

TEST(EaglContext, SavedContextComesBackWithItsSurfaces) {
    auto const context = test::softwareContext();
    test::OwnEglContext caller;
    ASSERT_TRUE(caller.makeCurrent());
    EglState const before = currentEglState();
    // The save has to come before endCurrent, which leaves the thread without the caller's context
    // and so with nothing to save.
    EXPECT_TRUE(context->saveContext());
    context->endCurrent();
    EXPECT_TRUE(context->setCurrent());
    EXPECT_NE(currentEglState(), before);
    EXPECT_TRUE(context->setSavedContext());
    EXPECT_EQ(currentEglState(), before);
}

TEST(EaglContext, CreateKeepsTheCallersContextAsTheSavedOne) {
    test::OwnEglContext caller;
    ASSERT_TRUE(caller.makeCurrent());
    EglState const before = currentEglState();
    std::unique_ptr<GLContext, GLContextRelease> const context(new EaglContext());
    ASSERT_TRUE(context->create());
    EXPECT_EQ(currentEglState(), before);
    // The caller's context is current at this point, not the new one, and endCurrent drops it all
    // the same. No saveContext call was made, so the state restored below can only be the one that
    // create recorded.
    EXPECT_TRUE(context->endCurrent());
    EXPECT_NE(currentEglState(), before);
    EXPECT_TRUE(context->setSavedContext());
    EXPECT_EQ(currentEglState(), before);
}

// Until create has run, the version is 0.0.0 and the context cannot be made current. Calling
// release in that state must cope with having no EGL objects to give up.
TEST(EaglContext, ANeverCreatedContextReleasesNothing) {
    auto* context = new EaglContext();
    EXPECT_EQ(context->getVersion(), (Version{0, 0, 0}));
    EXPECT_FALSE(context->isOpenGLSupported());
    EXPECT_FALSE(context->setCurrent());
    context->release();
}

// The same factory instance refuses first and then succeeds, so the variable is read on each
// create and not cached. Its value counts, not its presence: 0 leaves OpenGL enabled.
TEST(EaglContext, TheDisableSwitchRefusesEveryContext) {
    {
        quarn::testing::ScopedEnvironment const disabled("CALVORA_DISABLE_OPENGL", "1");
        EXPECT_EQ(GLContextFactory::instance().create(), nullptr);
    }
    quarn::testing::ScopedEnvironment const notDisabled("CALVORA_DISABLE_OPENGL", "0");
    EXPECT_NE(GLContextFactory::instance().create(), nullptr);
}

TEST(EaglContext, InitGlewIsNotSupported) {
    auto const context = test::softwareContext();
    std::error_code code;
    auto const lines = test::linesLoggedBy([&] { code = context->initGlew(); });
    // The logged text contains the method's full signature, so the check below is tied to its
    // name, namespace and return type. ElementsAre also demands that this is the sole line logged.
    EXPECT_EQ(code, std::make_error_code(std::errc::operation_not_supported));
    EXPECT_THAT(lines, ElementsAre(test::error(
                           "[std::error_code quarn::filterChain::GLContext::initGlew()]: GLEW not supported")));
}

TEST(GLBufferContexts, ABufferMovesBetweenFactoryContextsWithItsPixels) {
    auto const first = test::softwareContext();
    auto const second = test::softwareContext();
    std::uint8_t const pixels[] = {9, 8, 7, 6, 5, 4};
    GLBuffer buffer(first);
    ASSERT_TRUE(buffer.upload(pixels, 3, 3, 2, PixelType::u8c1));
    // Nothing is uploaded again after the switch. The download through the second context can
    // return the six pixels only if both contexts share their textures.
    buffer.setContext(second);
    std::uint8_t back[6] = {};
    ASSERT_TRUE(buffer.download(back, 3, 3, 2));
    EXPECT_EQ(std::vector<std::uint8_t>(back, back + 6), std::vector<std::uint8_t>(pixels, pixels + 6));
}

TEST(GLBufferContexts, AContextCurrentOnAnotherThreadMakesTheOperationFail) {
    auto const context = test::softwareContext();
    std::uint8_t const pixel = 3;
    GLBuffer buffer(context);
    ASSERT_TRUE(buffer.upload(&pixel, 1, 1, 1, PixelType::u8c1));

    // EGL lets a context be current on one thread at a time, so holding it here makes the worker's
    // attempts fail. The async policy forces a separate thread; a deferred call would run inside
    // get() on this thread, where the context is available. The context is released after get()
    // has returned, so the worker cannot slip in early.
    ASSERT_TRUE(context->setCurrent());
    auto other = std::async(std::launch::async, [&] {
        std::uint8_t back = 0;
        bool const setCurrent = context->setCurrent();
        bool const downloaded = buffer.download(&back, 1, 1, 1);
        return std::make_pair(setCurrent, downloaded);
    });
    auto const [setCurrent, downloaded] = other.get();
    EXPECT_FALSE(setCurrent);
    EXPECT_FALSE(downloaded);
    context->endCurrent();
}

TEST(GLBufferContexts, DestructionOnAThreadWithoutAContextDeletesInTheShareGroup) {
    auto const context = test::softwareContext();
    auto buffer = std::make_unique<GLBuffer>(context);
    std::uint8_t const pixel = 3;
    ASSERT_TRUE(buffer->upload(&pixel, 1, 1, 1, PixelType::u8c1));
    // The texture name is read before the buffer is gone, to be looked up afterwards. glIsTexture
    // needs a current context, hence the guard after the join, and it returns GL_FALSE for a
    // deleted name.
    unsigned const texture = buffer->getTextureHandle();
    std::thread([&] {
        buffer.reset();
        EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
    }).join();
    test::CurrentContext const current(*context);
    EXPECT_EQ(glIsTexture(texture), GL_FALSE);
}

// Below ES 3 (Mesa refuses the ES 3 request under this override and makes ES 2.0): copies go
// through the host, framebuffers are discarded through the extension, and asynchronous
// transfers are synchronous.
void checkOpenGlEs2() {
    ::setenv("MESA_GLES_VERSION_OVERRIDE", "2.0", 1);
    // This code runs in the child process, where the exit code is the result the parent sees, so
    // failures print a reason and exit with 1.
    auto const fail = [](char const* what) {
        std::fprintf(stderr, "ES 2 check failed: %s\n", what);
        std::exit(1);
    };
    auto const context = GLContextFactory::instance().create();
    if (!context) fail("no context");
    if (context->getVersion() != Version{2, 0, 0}) fail("version");
    // The 24 bytes are 2 rows of 3 pixels with 4 channels, so a row takes the 12 bytes passed as
    // stride below.
    std::vector<std::uint8_t> pixels(4 * 3 * 2);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7);
    GLBuffer source(context);
    if (!source.upload(pixels.data(), 12, 3, 2, PixelType::u8c4)) fail("upload");
    GLBuffer copy(source);
    std::vector<std::uint8_t> back(pixels.size());
    if (!copy.download(back.data(), 12, 3, 2, Buffer::AsyncParameters{2}) || back != pixels) fail("copy");
    copy.discardFramebuffer();
    // No rings: every asynchronous download delivers the frame of its own call.
    GLBuffer gray(context);
    for (std::uint8_t frame = 1; frame <= 3; ++frame) {
        std::uint8_t const value[4] = {frame, frame, frame, frame};
        std::uint8_t delivered[4] = {};
        if (!gray.upload(value, 2, 2, 2, PixelType::u8c1)) fail("u8c1 upload");
        if (!gray.download(delivered, 2, 2, 2, Buffer::AsyncParameters{1}) || delivered[3] != frame) fail("no rings");
    }
    {
        test::CurrentContext const current(*context);
        if (!hasExtensionName(reinterpret_cast<char const*>(glGetString(GL_EXTENSIONS)), "GL_EXT_discard_framebuffer")) {
            fail("discard extension");
        }
        // GL keeps an error flag until it is read, so this check also covers errors left by the
        // uploads, copies and the discard above.
        if (glGetError() != GL_NO_ERROR) fail("GL error");
    }
    std::exit(0);
}

TEST(EaglContextDeathTest, OpenGlEs2ContextsCopyThroughTheHost) {
    // In this style the test program is started anew for the child, so EGL is not yet initialised
    // there when the override is set. The parent's environment and contexts stay untouched. The
    // function has to end in exit(0), since returning from it would count as a failure.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(checkOpenGlEs2(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quarn::filterChain
