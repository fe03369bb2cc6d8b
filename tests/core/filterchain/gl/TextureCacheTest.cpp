#include "core/filterchain/gl/TextureCache.h"

#include <gtest/gtest.h>

#include <GLES3/gl3.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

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

// While the host holds the lock the GL may write the image too: neither side's writes are lost
// at unlock, and the host's view shows the GL's writes beside its own.
TEST(TextureCache, GlWritesMadeWhileLockedSurviveTheUnlock) {
    std::shared_ptr<GLContext> const context = test::softwareContext();
    ASSERT_NE(context, nullptr);
    TextureCache cache;
    cache.setContext(context);
    std::vector<std::uint8_t> const grey(4 * 2 * 4, 10);
    ASSERT_TRUE(cache.upload(grey.data(), 16, 4, 2, false));
    cache.lock();
    std::uint8_t* host = cache.getData(true);
    ASSERT_NE(host, nullptr);
    host[0] = 1;  // pixel (0, 0) in memory order B, G, R, A: 1, 2, 3, 4
    host[1] = 2;
    host[2] = 3;
    host[3] = 4;
    std::uint8_t const written[4] = {50, 60, 70, 80};  // R, G, B, A of pixel (3, 1), by the GL
    std::vector<std::uint8_t> source(4 * 2 * 4, 0);
    std::copy(std::begin(written), std::end(written), source.begin() + 16 + 12);
    ASSERT_TRUE(cache.upload(source.data(), 16, 3, 1, 1, 1, 4, 2, false));
    host = cache.getData(true);
    int const at = cache.getStride() + 3 * 4;
    EXPECT_EQ(std::vector<int>(host + at, host + at + 4), (std::vector<int>{70, 60, 50, 80}));
    EXPECT_EQ(std::vector<int>(host, host + 4), (std::vector<int>{1, 2, 3, 4}));
    cache.unlock();

    std::vector<std::uint8_t> back(4 * 2 * 4);
    ASSERT_TRUE(cache.download(back.data(), 16, 4, 2, false, true));
    std::vector<std::uint8_t> expected = grey;
    std::copy(std::begin(written), std::end(written), expected.begin() + 16 + 12);
    expected[0] = 3;  // R, G, B, A of the host's pixel
    expected[1] = 2;
    expected[2] = 1;
    expected[3] = 4;
    EXPECT_EQ(back, expected);
}

// A lock taken while the host holds one keeps the host's pending writes, and each unlock hands
// the writes made so far to the image: none is lost, however the locks nest.
TEST(TextureCache, NestedLocksKeepTheHostsWrites) {
    std::shared_ptr<GLContext> const context = test::softwareContext();
    ASSERT_NE(context, nullptr);
    TextureCache cache;
    cache.setContext(context);
    std::vector<std::uint8_t> const grey(4 * 2 * 4, 10);
    ASSERT_TRUE(cache.upload(grey.data(), 16, 4, 2, false));
    auto const write = [&cache](int pixel, std::uint8_t value) {
        std::uint8_t* host = cache.getData(true);
        ASSERT_NE(host, nullptr);
        std::fill_n(host + pixel * 4, 4, value);
    };
    cache.lock();
    write(0, 1);
    cache.lock();
    write(1, 2);
    cache.unlock();
    write(2, 3);
    cache.unlock();

    std::vector<std::uint8_t> back(4 * 2 * 4);
    ASSERT_TRUE(cache.download(back.data(), 16, 4, 2, false, true));
    std::vector<std::uint8_t> expected = grey;
    std::fill_n(expected.begin(), 4, 1);
    std::fill_n(expected.begin() + 4, 4, 2);
    std::fill_n(expected.begin() + 8, 4, 3);
    EXPECT_EQ(back, expected);
}

// A download while locked gives the image as the host sees it: its own writes since the lock
// and the GL's, in RGB or RGBA rows.
TEST(TextureCache, ADownloadWhileLockedShowsTheHostsWrites) {
    std::shared_ptr<GLContext> const context = test::softwareContext();
    ASSERT_NE(context, nullptr);
    for (bool const rgb : {false, true}) {
        SCOPED_TRACE(rgb ? "rgb" : "rgba");
        TextureCache cache;
        cache.setContext(context);
        std::vector<std::uint8_t> const grey(4 * 2 * 4, 10);
        ASSERT_TRUE(cache.upload(grey.data(), 16, 4, 2, false));
        cache.lock();
        std::uint8_t* host = cache.getData(true);
        ASSERT_NE(host, nullptr);
        host[0] = 1;  // pixel (0, 0) in memory order B, G, R, A
        host[1] = 2;
        host[2] = 3;
        host[3] = 4;
        std::vector<std::uint8_t> source(4 * 2 * 4, 0);
        std::fill_n(source.begin() + 16 + 12, 4, 50);  // pixel (3, 1), by the GL
        ASSERT_TRUE(cache.upload(source.data(), 16, 3, 1, 1, 1, 4, 2, false));

        int const channels = rgb ? 3 : 4;
        int const stride = 4 * channels;
        std::vector<std::uint8_t> back(static_cast<std::size_t>(stride) * 2);
        ASSERT_TRUE(cache.download(back.data(), stride, 4, 2, rgb, true));
        cache.unlock();
        std::vector<std::uint8_t> expected(back.size(), 10);
        std::vector<std::uint8_t> const hostPixel = {3, 2, 1, 4};  // R, G, B, A
        std::copy_n(hostPixel.begin(), channels, expected.begin());
        std::fill_n(expected.begin() + stride + 3 * channels, channels, 50);
        EXPECT_EQ(back, expected);
    }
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
