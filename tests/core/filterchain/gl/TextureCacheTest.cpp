#include "core/filterchain/gl/TextureCache.h"

#include <gtest/gtest.h>

#include <GLES3/gl3.h>

#include <string>

#include "core/filterchain/gl/GLContext.h"
#include "tests/support/GlTestSupport.h"

namespace quarn::filterChain {
namespace {

GLuint boundName(GLenum binding) {
    GLint name = 0;
    glGetIntegerv(binding, &name);
    return static_cast<GLuint>(name);
}

// A cache used alone obtains its context from the interpolation setter too, and stores the flag
// only with one.
TEST(TextureCache, TheInterpolationSetterObtainsAContextFirst) {
    TextureCache cache;
    ASSERT_EQ(cache.getContext(), nullptr);
    cache.setUseInterpolation(true);
    EXPECT_NE(cache.getContext(), nullptr);
    EXPECT_TRUE(cache.getUseInterpolation());
}

// A create with a size that is not positive releases the image it held and leaves 0 × 0.
TEST(TextureCache, ACreateOfNoSizeLeavesNoImage) {
    std::shared_ptr<GLContext> const context = test::softwareContext();
    ASSERT_NE(context, nullptr);
    TextureCache cache;
    cache.setContext(context);
    ASSERT_TRUE(cache.create(4, 3));
    EXPECT_FALSE(cache.create(0, 3));
    EXPECT_EQ(cache.getWidth(), 0);
    EXPECT_EQ(cache.getHeight(), 0);
    EXPECT_EQ(cache.getTextureHandle(), 0u);
    // Asking an empty cache for its own 0 x 0 changes nothing and succeeds.
    EXPECT_TRUE(cache.create(0, 0));
    TextureCache fresh;
    fresh.setContext(context);
    EXPECT_TRUE(fresh.create(0, 0));
    // No pixels asked of an empty cache: nothing to read, whatever the stride.
    std::uint8_t pixel[4] = {};
    EXPECT_TRUE(fresh.download(pixel, 4, 0, 0, false, true));
    EXPECT_TRUE(fresh.download(pixel, -4, 0, 3, true, true));
    EXPECT_FALSE(fresh.download(pixel, 4, 1, 1, false, true));
    EXPECT_FALSE(TextureCache().download(pixel, 4, 0, 0, false, true));
}

// An upload answers as its create does: an empty cache takes an image of no size (nothing to
// write), a cache holding an image gives it up for one, or for any full size below 1 x 1, and
// answers false.
TEST(TextureCache, UploadsOfNoSizeAnswerAsCreateDoes) {
    std::shared_ptr<GLContext> const context = test::softwareContext();
    ASSERT_NE(context, nullptr);
    std::uint8_t const pixel[4] = {1, 2, 3, 4};
    TextureCache empty;
    empty.setContext(context);
    EXPECT_TRUE(empty.upload(pixel, 4, 0, 0, false));
    EXPECT_TRUE(empty.upload(pixel, 4, 0, 0, 0, 0, 0, 0, false));
    EXPECT_EQ(empty.getTextureHandle(), 0u);

    TextureCache whole;
    whole.setContext(context);
    ASSERT_TRUE(whole.create(4, 3));
    EXPECT_FALSE(whole.upload(pixel, 4, 0, 0, false));
    EXPECT_EQ(whole.getWidth(), 0);
    EXPECT_EQ(whole.getTextureHandle(), 0u);

    // A full size no image can be made for is create's to refuse, rectangle or not.
    struct Rectangle {
        int width;
        int height;
        int fullWidth;
        int fullHeight;
    };
    for (auto const& [w, h, fullWidth, fullHeight] :
         {Rectangle{0, 0, 0, 0}, Rectangle{0, 0, -1, 3}, Rectangle{1, 1, 0, 3}, Rectangle{1, 1, 4, -2}}) {
        SCOPED_TRACE(std::to_string(fullWidth) + " x " + std::to_string(fullHeight));
        TextureCache rectangle;
        rectangle.setContext(context);
        ASSERT_TRUE(rectangle.create(4, 3));
        EXPECT_FALSE(rectangle.upload(pixel, 16, 0, 0, w, h, fullWidth, fullHeight, false));
        EXPECT_EQ(rectangle.getWidth(), 0);
        EXPECT_EQ(rectangle.getTextureHandle(), 0u);
    }
    test::CurrentContext const current(*context);
    ASSERT_TRUE(current.made());
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Sending the host pixels back to the texture on unlock leaves the caller's texture bound.
TEST(TextureCache, UnlockKeepsTheCallersTextureBound) {
    std::shared_ptr<GLContext> const context = test::softwareContext();
    ASSERT_NE(context, nullptr);
    TextureCache cache;
    cache.setContext(context);
    ASSERT_TRUE(cache.create(4, 3));
    test::CurrentContext const current(*context);
    ASSERT_TRUE(current.made());
    GLuint callers = 0;
    glGenTextures(1, &callers);
    glBindTexture(GL_TEXTURE_2D, callers);
    cache.lock();
    cache.unlock();
    EXPECT_EQ(boundName(GL_TEXTURE_BINDING_2D), callers);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &callers);
}

// Binding the cache's framebuffer attaches its image again, whatever was attached meanwhile.
TEST(TextureCache, BindingTheFramebufferAttachesTheImageAgain) {
    std::shared_ptr<GLContext> const context = test::softwareContext();
    ASSERT_NE(context, nullptr);
    TextureCache cache;
    cache.setContext(context);
    ASSERT_TRUE(cache.create(4, 3));
    test::CurrentContext const current(*context);
    ASSERT_TRUE(current.made());

    cache.bindFramebuffer();
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    cache.unbindFramebuffer();
    cache.bindFramebuffer();
    GLint attached = 0;
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME,
                                          &attached);
    cache.unbindFramebuffer();
    EXPECT_EQ(static_cast<GLuint>(attached), cache.getTextureHandle());
    EXPECT_NE(cache.getTextureHandle(), 0u);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// A render buffer is left bound with its framebuffer, ready for the caller to render into or to
// present; an image's create restores the caller's framebuffer binding.
TEST(TextureCache, ARenderBufferStaysBoundWhileAnImageRestoresTheCallersBinding) {
    std::shared_ptr<GLContext> const context = test::softwareContext();
    ASSERT_NE(context, nullptr);
    test::CurrentContext const current(*context);
    ASSERT_TRUE(current.made());
    GLuint callers = 0;
    glGenFramebuffers(1, &callers);
    glBindFramebuffer(GL_FRAMEBUFFER, callers);

    TextureCache image;
    image.setContext(context);
    ASSERT_TRUE(image.create(4, 3));
    EXPECT_EQ(boundName(GL_FRAMEBUFFER_BINDING), callers);

    TextureCache screen;
    screen.setContext(context);
    ASSERT_TRUE(screen.createRenderBuffer(4, 3));
    ASSERT_NE(screen.getFramebufferHandle(), 0u);
    EXPECT_EQ(boundName(GL_FRAMEBUFFER_BINDING), screen.getFramebufferHandle());
    EXPECT_EQ(boundName(GL_RENDERBUFFER_BINDING), screen.getRenderbufferHandle());
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    EXPECT_EQ(screen.getTextureHandle(), 0u);

    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &callers);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
}  // namespace quarn::filterChain
