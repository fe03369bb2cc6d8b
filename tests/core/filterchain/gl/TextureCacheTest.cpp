#include "core/filterchain/gl/TextureCache.h"

#include <gtest/gtest.h>

#include <GLES3/gl3.h>

#include "core/filterchain/gl/GLContext.h"
#include "tests/support/GlTestSupport.h"

namespace quarn::filterChain {
namespace {

// A cache used alone obtains its context from the interpolation setter too, and stores the flag
// only with one.
TEST(TextureCache, TheInterpolationSetterObtainsAContextFirst) {
    TextureCache cache;
    ASSERT_EQ(cache.getContext(), nullptr);
    cache.setUseInterpolation(true);
    EXPECT_NE(cache.getContext(), nullptr);
    EXPECT_TRUE(cache.getUseInterpolation());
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

}  // namespace
}  // namespace quarn::filterChain
