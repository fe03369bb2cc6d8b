#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <GLES3/gl3.h>

#include <cmath>
#include <cstdint>
#include <chrono>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/gl/GLBuffer.h"
#include "core/filterchain/gl/GLContext.h"
#include "core/imageprocessing/Conversion.h"
#include "tests/support/GlTestSupport.h"
#include "tests/support/LogCapture.h"

namespace quarn::filterChain {
namespace {

using test::CurrentContext;

// Host pixels of a type: rows of width × bytes per pixel, stride bytes apart.
struct HostImage {
    int width = 0;
    int height = 0;
    int stride = 0;
    int bytesPerPixel = 0;
    std::vector<std::uint8_t> bytes;

    HostImage(int w, int h, int bpp, int padding) : width(w), height(h), stride(w * bpp + padding), bytesPerPixel(bpp) {
        bytes.assign(static_cast<std::size_t>(stride) * h, 0xEE);
    }
    std::uint8_t* row(int y) { return bytes.data() + static_cast<std::size_t>(stride) * y; }
    std::uint8_t const* row(int y) const { return bytes.data() + static_cast<std::size_t>(stride) * y; }
};

std::uint16_t halfOf(float value) {
    std::int16_t half = 0;
    imageProcessing::Conversion::convertFloatToFloat16(&value, 0, &half, 0, 1, 1);
    return static_cast<std::uint16_t>(half);
}

// Pixel bytes for the type: arbitrary bytes for integer types, finite floats (the awkward
// values first) for float types, finite halves for f16c1.
void fillPixels(HostImage& image, PixelType type, std::uint32_t seed) {
    std::mt19937 random(seed);
    float const specials[] = {2049.0f, 1e5f, -0.0f, 1e-40f, -3.5f, 65504.0f, 0.1f};
    int index = 0;
    for (int y = 0; y < image.height; ++y) {
        std::uint8_t* row = image.row(y);
        int const rowBytes = image.width * image.bytesPerPixel;
        if (type == PixelType::f32c1 || type == PixelType::f32c2 || type == PixelType::f32c4) {
            for (int i = 0; i < rowBytes / 4; ++i, ++index) {
                float value = index < 7 ? specials[index] : std::uniform_real_distribution<float>(-1e6f, 1e6f)(random);
                std::memcpy(row + 4 * i, &value, 4);
            }
        } else if (type == PixelType::f16c1) {
            for (int i = 0; i < rowBytes / 2; ++i) {
                std::uint16_t half = static_cast<std::uint16_t>(random());
                if ((half & 0x7C00) == 0x7C00) half &= 0xBFFF;  // no infinities or NaNs
                std::memcpy(row + 2 * i, &half, 2);
            }
        } else {
            for (int i = 0; i < rowBytes; ++i) row[i] = static_cast<std::uint8_t>(random());
        }
    }
}

::testing::AssertionResult samePixels(HostImage const& expected, HostImage const& actual) {
    int const rowBytes = expected.width * expected.bytesPerPixel;
    for (int y = 0; y < expected.height; ++y) {
        if (std::memcmp(expected.row(y), actual.row(y), static_cast<std::size_t>(rowBytes)) != 0) {
            return ::testing::AssertionFailure() << "row " << y << " differs";
        }
    }
    return ::testing::AssertionSuccess();
}

class GLBufferTest : public ::testing::Test {
protected:
    void SetUp() override { context = test::softwareContext(); }
    void TearDown() override {
        detail::setForceHalfFloatStorageForTesting(false);
        detail::setForceReadFallbackForTesting(false);
    }

    std::shared_ptr<GLContext> context;
};

struct RoundTripType {
    PixelType type;
    char const* name;
};

constexpr RoundTripType roundTripTypes[] = {
    {PixelType::u16c1, "u16c1"}, {PixelType::u16c2, "u16c2"}, {PixelType::u8c1, "u8c1"},
    {PixelType::u8c3, "u8c3"},   {PixelType::u8c4, "u8c4"},   {PixelType::f32c1, "f32c1"},
    {PixelType::f32c2, "f32c2"}, {PixelType::f32c4, "f32c4"}, {PixelType::f16c1, "f16c1"},
};

// Every supported type at widths 1, 17 and 640, from packed and padded host rows into packed
// and padded host rows, comes back bit for bit; the read-back fallback gives the same.
TEST_F(GLBufferTest, EverySupportedTypeRoundTripsBitForBit) {
    for (bool fallbackRead : {false, true}) {
        detail::setForceReadFallbackForTesting(fallbackRead);
        for (auto const& [type, name] : roundTripTypes) {
            for (int width : {1, 17, 640}) {
                for (int padding : {0, 12}) {
                    SCOPED_TRACE(std::string(name) + " width " + std::to_string(width) + " padding " +
                                 std::to_string(padding) + (fallbackRead ? " fallback read" : ""));
                    int const bpp = Buffer::getBytesPerPixel(type);
                    HostImage source(width, 3, bpp, padding);
                    fillPixels(source, type, static_cast<std::uint32_t>(width + padding));
                    GLBuffer buffer(context);
                    ASSERT_TRUE(buffer.upload(source.bytes.data(), source.stride, width, 3, type));
                    HostImage back(width, 3, bpp, 12 - padding);
                    ASSERT_TRUE(buffer.download(back.bytes.data(), back.stride, width, 3));
                    EXPECT_TRUE(samePixels(source, back));
                }
            }
        }
    }
}

TEST_F(GLBufferTest, U16c1CarriesAllValues) {
    std::vector<std::uint16_t> values(65536);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::uint16_t>(i);
    GLBuffer buffer(context);
    ASSERT_TRUE(buffer.upload(reinterpret_cast<std::uint8_t const*>(values.data()), 512, 256, 256, PixelType::u16c1));
    std::vector<std::uint16_t> back(values.size());
    ASSERT_TRUE(buffer.download(reinterpret_cast<std::uint8_t*>(back.data()), 512, 256, 256));
    EXPECT_EQ(back, values);
}

TEST_F(GLBufferTest, U8c3ComesBackAsRgbWhileTheMirrorHoldsBgrAndOpaqueAlpha) {
    std::uint8_t const rgb[] = {10, 20, 30, 40, 50, 60};
    GLBuffer buffer(context);
    ASSERT_TRUE(buffer.upload(rgb, 6, 2, 1, PixelType::u8c3));
    std::uint8_t back[6] = {};
    ASSERT_TRUE(buffer.download(back, 6, 2, 1));
    EXPECT_EQ(std::vector<std::uint8_t>(back, back + 6), std::vector<std::uint8_t>(rgb, rgb + 6));
    std::uint8_t const* mirror = buffer.getData(true);
    ASSERT_NE(mirror, nullptr);
    EXPECT_EQ(std::vector<std::uint8_t>(mirror, mirror + 8), (std::vector<std::uint8_t>{30, 20, 10, 255, 60, 50, 40, 255}));
    EXPECT_EQ(buffer.stride, 64);  // width × 4 rounded up to 64 bytes
}

TEST_F(GLBufferTest, ThirtyTwoBitFloatsKeepTheirStorageAndStride) {
    struct Case {
        PixelType type;
        GLenum format;
        char const* name;
        int stride;
    };
    Case const cases[] = {{PixelType::f32c1, GL_R32F, "GL_R32F", 400},
                          {PixelType::f32c2, GL_RG32F, "GL_RG32F", 800},
                          {PixelType::f32c4, GL_RGBA32F, "GL_RGBA32F", 1600},
                          {PixelType::f16c1, GL_R16F, "GL_R16F", 200},
                          {PixelType::u8c1, GL_R8, "GL_R8", 100},
                          {PixelType::u16c2, GL_RG16UI, "GL_RG16UI", 400}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        GLBuffer buffer(context);
        ASSERT_TRUE(buffer.create(100, 2, c.type, {}));
        EXPECT_EQ(buffer.getInternalFormat(), c.format);
        EXPECT_EQ(buffer.stride, c.stride);
        RecordProperty(std::string("storage_") + std::to_string(static_cast<int>(c.type)), c.name);
    }
}

// The stride slot is an operation that may keep what it computes; the GL buffer's keeps it.
static_assert(std::is_same_v<decltype(&Buffer::calculateStride), int (Buffer::*)(int, int, int)>);
static_assert(std::is_same_v<decltype(&GLBuffer::calculateStride), int (GLBuffer::*)(int, int, int)>);

// Asked for its stride, a GL buffer answers the row length of its storage and stores it, through
// the base slot as well; the arguments play no part.
TEST_F(GLBufferTest, CalculatingTheStrideStoresIt) {
    GLBuffer buffer(context);
    ASSERT_TRUE(buffer.create(100, 2, PixelType::u8c1, {}));
    buffer.stride = 0;
    EXPECT_EQ(buffer.calculateStride(0, 0, 0), 100);
    EXPECT_EQ(buffer.stride, 100);
    buffer.stride = 0;
    Buffer& base = buffer;
    EXPECT_EQ(base.calculateStride(7, 3, 16), 100);
    EXPECT_EQ(buffer.stride, 100);
    // A buffer whose image a failed create released keeps its type's stride.
    for (auto [type, expected] : {std::pair{PixelType::u8c1, 100}, std::pair{PixelType::u8c3, 400}}) {
        GLBuffer failed(context);
        ASSERT_TRUE(failed.create(100, 2, type, {}));
        ASSERT_FALSE(failed.create(100, 2, PixelType::s16c1, {}));
        EXPECT_EQ(failed.calculateStride(0, 0, 0), expected);
    }
}

// The 16-bit float storage (forced here; llvmpipe renders to every 32-bit float format) and
// f16c1 keep half-float rounding.
TEST_F(GLBufferTest, HalfFloatStorageRoundsLikeHalfFloats) {
    detail::setForceHalfFloatStorageForTesting(true);
    float const subnormal = std::ldexp(1.0f, -20);
    float const values[] = {2049.0f, 1e5f, -0.0f, subnormal, -subnormal, 1.5f};
    float const expected[] = {2048.0f, std::numeric_limits<float>::infinity(), -0.0f, subnormal, -subnormal, 1.5f};
    GLBuffer buffer(context);
    ASSERT_TRUE(buffer.upload(reinterpret_cast<std::uint8_t const*>(values), sizeof(values), 6, 1, PixelType::f32c1));
    EXPECT_EQ(buffer.getInternalFormat(), static_cast<unsigned>(GL_R16F));
    EXPECT_EQ(buffer.stride, 12);
    float back[6] = {};
    ASSERT_TRUE(buffer.download(reinterpret_cast<std::uint8_t*>(back), sizeof(back), 6, 1));
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(std::memcmp(&back[i], &expected[i], 4), 0) << back[i];
    }

    std::uint16_t halves[6];
    for (int i = 0; i < 6; ++i) halves[i] = halfOf(values[i]);
    GLBuffer f16(context);
    ASSERT_TRUE(f16.upload(reinterpret_cast<std::uint8_t const*>(halves), sizeof(halves), 6, 1, PixelType::f16c1));
    std::uint16_t halvesBack[6] = {};
    ASSERT_TRUE(f16.download(reinterpret_cast<std::uint8_t*>(halvesBack), sizeof(halvesBack), 6, 1));
    for (int i = 0; i < 6; ++i) EXPECT_EQ(halvesBack[i], halfOf(expected[i])) << i;
}

TEST_F(GLBufferTest, SignedTypesAreRefusedAndTheOldImageIsGone) {
    for (PixelType type : {PixelType::s16c1, PixelType::s32c1, PixelType::undefined}) {
        GLBuffer buffer(context);
        ASSERT_TRUE(buffer.create(4, 4, PixelType::u8c1, {}));
        EXPECT_FALSE(buffer.create(4, 4, type, {}));
        EXPECT_EQ(buffer.getTextureHandle(), 0u);
        EXPECT_EQ(buffer.pixelType, PixelType::u8c1);
        // The old size and type no longer count as an image: create makes a new one.
        EXPECT_TRUE(buffer.create(4, 4, PixelType::u8c1, {}));
        EXPECT_NE(buffer.getTextureHandle(), 0u);
    }
}

// Sides above GL_MAX_TEXTURE_SIZE never reach the driver (llvmpipe aborts the process on
// widths of 2^27 and more): create, createRenderBuffer and both uploads refuse them cleanly.
TEST_F(GLBufferTest, SidesAboveTheLargestTextureSizeAreRefusedBeforeTheDriverSeesThem) {
    GLBuffer probe(context);
    int const largest = probe.getMaxWidth();
    ASSERT_GE(largest, 2048);
    struct Size {
        int width;
        int height;
    };
    Size const sizes[] = {{largest + 1, 1}, {1, largest + 1}, {1 << 24, 1}, {1 << 27, 1},
                          {1 << 27, 480},   {1, 1 << 27},     {std::numeric_limits<int>::max(), 1},
                          {std::numeric_limits<int>::max(), std::numeric_limits<int>::max()}};
    for (auto const& [w, h] : sizes) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        for (PixelType type : {PixelType::u8c1, PixelType::f32c1, PixelType::u16c1, PixelType::u8c4}) {
            GLBuffer buffer(context);
            EXPECT_FALSE(buffer.create(w, h, type, {}));
            EXPECT_EQ(buffer.getTextureHandle(), 0u);
            EXPECT_EQ(buffer.width, 0);
        }
        GLBuffer renderBuffer(context);
        EXPECT_FALSE(renderBuffer.createRenderBuffer(w, h));
        EXPECT_EQ(renderBuffer.getFramebufferHandle(), 0u);

        // A refused upload leaves the previous image as it was.
        GLBuffer uploaded(context);
        std::uint8_t const pixel = 7;
        ASSERT_TRUE(uploaded.upload(&pixel, 1, 1, 1, PixelType::u8c1));
        unsigned const texture = uploaded.getTextureHandle();
        EXPECT_FALSE(uploaded.upload(nullptr, 0, w, h, PixelType::u8c1));
        EXPECT_FALSE(uploaded.upload(nullptr, 0, 0, 0, 1, 1, w, h, PixelType::u8c4));
        EXPECT_EQ(uploaded.getTextureHandle(), texture);
        EXPECT_EQ(uploaded.width, 1);
    }
    // The largest size itself is not refused by the size check.
    GLBuffer edge(context);
    EXPECT_TRUE(edge.create(largest, 1, PixelType::u8c1, {}));
}

TEST_F(GLBufferTest, ZeroClearsTheColourOfEveryTypeAndZeroFillStartsCleared) {
    for (auto const& [type, name] : roundTripTypes) {
        SCOPED_TRACE(name);
        int const bpp = Buffer::getBytesPerPixel(type);
        HostImage source(5, 2, bpp, 0);
        fillPixels(source, type, 7);
        source.bytes[0] = source.bytes[1] = 0x3C;  // never all zero
        HostImage zeros(5, 2, bpp, 0);
        std::fill(zeros.bytes.begin(), zeros.bytes.end(), 0);
        GLBuffer buffer(context);
        ASSERT_TRUE(buffer.upload(source.bytes.data(), source.stride, 5, 2, type));
        buffer.zero();
        HostImage back(5, 2, bpp, 0);
        ASSERT_TRUE(buffer.download(back.bytes.data(), back.stride, 5, 2));
        EXPECT_TRUE(samePixels(zeros, back));

        GLBuffer filled(context);
        ASSERT_TRUE(filled.create(5, 2, type, Buffer::Flag::zeroFill));
        HostImage fresh(5, 2, bpp, 0);
        ASSERT_TRUE(filled.download(fresh.bytes.data(), fresh.stride, 5, 2));
        EXPECT_TRUE(samePixels(zeros, fresh));
    }
}

// Making the texture leaves its depth renderbuffer bound; a download and zero() leave texture 0
// bound, whatever the caller had bound before.
TEST_F(GLBufferTest, CreationLeavesItsRenderbufferBoundAndReadsAndClearsUnbindTheTexture) {
    test::CurrentContext const current(*context);
    ASSERT_TRUE(current.made());
    auto bound = [](GLenum binding) {
        GLint name = 0;
        glGetIntegerv(binding, &name);
        return static_cast<GLuint>(name);
    };
    GLuint callers = 0;
    glGenTextures(1, &callers);
    std::vector<std::uint16_t> pixels(4 * 2, 7);
    GLBuffer buffer(context);
    ASSERT_TRUE(buffer.upload(reinterpret_cast<std::uint8_t const*>(pixels.data()), 8, 4, 2, PixelType::u16c1));
    ASSERT_NE(buffer.getRenderbufferHandle(), 0u);
    EXPECT_EQ(bound(GL_RENDERBUFFER_BINDING), buffer.getRenderbufferHandle());

    glBindTexture(GL_TEXTURE_2D, callers);
    ASSERT_TRUE(buffer.download(reinterpret_cast<std::uint8_t*>(pixels.data()), 8, 4, 2));
    EXPECT_EQ(bound(GL_TEXTURE_BINDING_2D), 0u) << "download";
    glBindTexture(GL_TEXTURE_2D, callers);
    buffer.zero();
    EXPECT_EQ(bound(GL_TEXTURE_BINDING_2D), 0u) << "zero";

    // The same for a u8c4 buffer, which keeps its image in a texture cache; zero() between
    // bindFramebuffer and unbindFramebuffer leaves the caller's framebuffer to come back to.
    std::vector<std::uint8_t> colours(4 * 2 * 4, 7);
    GLBuffer cached(context);
    ASSERT_TRUE(cached.upload(colours.data(), 16, 4, 2, PixelType::u8c4));
    glBindTexture(GL_TEXTURE_2D, callers);
    ASSERT_TRUE(cached.download(colours.data(), 16, 4, 2));
    EXPECT_EQ(bound(GL_TEXTURE_BINDING_2D), 0u) << "cache download";
    GLuint callersFramebuffer = 0;
    glGenFramebuffers(1, &callersFramebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, callersFramebuffer);
    cached.bindFramebuffer();
    cached.zero();
    cached.unbindFramebuffer();
    EXPECT_EQ(bound(GL_FRAMEBUFFER_BINDING), callersFramebuffer) << "zero between bind and unbind";
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &callersFramebuffer);
    glDeleteTextures(1, &callers);
}

TEST_F(GLBufferTest, RectangleUploadFillsANewImageAndKeepsTheRestOfAnEqualOne) {
    // A 4 × 3 RGBA source; the rectangle (1, 1, 2, 1) is written.
    std::vector<std::uint8_t> source(4 * 3 * 4);
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint8_t>(i + 1);
    GLBuffer buffer(context);
    ASSERT_TRUE(buffer.upload(source.data(), 16, 1, 1, 2, 1, 4, 3, PixelType::u8c4));
    std::uint8_t const* mirror = buffer.getData(true);
    ASSERT_NE(mirror, nullptr);
    int const mirrorStride = buffer.stride;
    EXPECT_EQ(std::vector<std::uint8_t>(mirror, mirror + 4), (std::vector<std::uint8_t>{0, 128, 128, 255}));
    std::uint8_t const* inside = mirror + mirrorStride + 4;
    EXPECT_EQ(std::vector<std::uint8_t>(inside, inside + 4), (std::vector<std::uint8_t>{23, 22, 21, 24}));

    // Same size: only the rectangle changes.
    std::vector<std::uint8_t> other(source.size(), 9);
    ASSERT_TRUE(buffer.upload(other.data(), 16, 0, 2, 1, 1, 4, 3, PixelType::u8c4));
    std::vector<std::uint8_t> back(source.size());
    ASSERT_TRUE(buffer.download(back.data(), 16, 4, 3));
    EXPECT_EQ(std::vector<std::uint8_t>(back.begin(), back.begin() + 4), (std::vector<std::uint8_t>{128, 128, 0, 255}));
    EXPECT_EQ(std::vector<std::uint8_t>(back.begin() + 20, back.begin() + 24), (std::vector<std::uint8_t>{21, 22, 23, 24}));
    EXPECT_EQ(std::vector<std::uint8_t>(back.begin() + 32, back.begin() + 36), (std::vector<std::uint8_t>{9, 9, 9, 9}));
}

// A copy writes the whole image: a later rectangle of the same size leaves the copied pixels
// around it as they are.
TEST_F(GLBufferTest, ARectangleUploadAfterACopyKeepsTheCopiedPixels) {
    std::vector<std::uint8_t> source(4 * 3 * 4);
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint8_t>(i + 1);
    GLBuffer original(context);
    ASSERT_TRUE(original.upload(source.data(), 16, 4, 3, PixelType::u8c4));
    GLBuffer copy(original);
    std::vector<std::uint8_t> other(source.size(), 9);
    ASSERT_TRUE(copy.upload(other.data(), 16, 0, 2, 1, 1, 4, 3, PixelType::u8c4));
    std::vector<std::uint8_t> back(source.size());
    ASSERT_TRUE(copy.download(back.data(), 16, 4, 3));
    std::vector<std::uint8_t> expected = source;
    std::fill(expected.begin() + 32, expected.begin() + 36, 9);
    EXPECT_EQ(back, expected);
}

TEST_F(GLBufferTest, RectangleUploadChecksTypeAndRectangleBeforeReCreating) {
    GLBuffer buffer(context);
    ASSERT_TRUE(buffer.create(2, 2, PixelType::u8c1, {}));
    unsigned const texture = buffer.getTextureHandle();
    std::vector<std::uint8_t> source(64, 1);
    EXPECT_FALSE(buffer.upload(source.data(), 8, 0, 0, 1, 1, 4, 4, PixelType::u16c1));
    EXPECT_FALSE(buffer.upload(source.data(), 16, 3, 0, 2, 1, 4, 4, PixelType::u8c4));  // outside
    EXPECT_FALSE(buffer.upload(source.data(), 8, 0, 0, 1, 1, 4, 4, PixelType::u8c4));   // stride below a row
    EXPECT_EQ(buffer.getTextureHandle(), texture);
    EXPECT_EQ(buffer.width, 2);
}

// A whole-image upload whose source rows are shorter than a row of the type is refused before
// anything is read or re-created; a render buffer asked for at the size of a texture buffer is
// made, not reported made.
TEST_F(GLBufferTest, ShortSourceRowsAreRefusedAndARenderBufferOfTheSameSizeIsReallyMade) {
    GLBuffer buffer(context);
    std::vector<std::uint16_t> const pixels(4 * 3, 0x0102);
    ASSERT_TRUE(buffer.upload(reinterpret_cast<std::uint8_t const*>(pixels.data()), 8, 4, 3, PixelType::u16c1));
    unsigned const texture = buffer.getTextureHandle();
    std::vector<std::uint8_t> const shortRows(6 * 4, 7);  // 6 bytes per row, a u16c1 row of 5 needs 10
    EXPECT_FALSE(buffer.upload(shortRows.data(), 6, 5, 4, PixelType::u16c1));
    EXPECT_EQ(buffer.getTextureHandle(), texture);
    EXPECT_EQ(buffer.width, 4);

    ASSERT_TRUE(buffer.createRenderBuffer(5, 3));
    EXPECT_EQ(buffer.pixelType, PixelType::u8c4);
    EXPECT_NE(buffer.getRenderbufferHandle(), 0u);
    EXPECT_EQ(buffer.getInternalFormat(), 0u);  // no own texture any more
    // A renderbuffer has no host memory: rows of width × 4 bytes, no data pointer.
    EXPECT_EQ(buffer.calculateStride(5, 4, 0), 20);
    EXPECT_EQ(std::as_const(buffer).getData(true), nullptr);
}

TEST_F(GLBufferTest, DownloadsRefuseLargerSizesAndShortStridesAndWriteOnlyTheCallersRows) {
    std::vector<std::uint16_t> pixels(8 * 4, 0x1234);
    GLBuffer buffer(context);
    ASSERT_TRUE(buffer.upload(reinterpret_cast<std::uint8_t const*>(pixels.data()), 16, 8, 4, PixelType::u16c1));
    std::vector<std::uint8_t> out(200, 0xAB);
    EXPECT_FALSE(buffer.download(out.data(), 16, 9, 4));
    EXPECT_FALSE(buffer.download(out.data(), 16, 8, 5));
    EXPECT_FALSE(buffer.download(out.data(), 15, 8, 4));
    EXPECT_EQ(out[0], 0xAB);
    // Two rows of three pixels, 10 bytes apart: bytes 6..9 and everything after 16 stay.
    ASSERT_TRUE(buffer.download(out.data(), 10, 3, 2));
    EXPECT_EQ(out[5], 0x12);
    EXPECT_EQ(out[6], 0xAB);
    EXPECT_EQ(out[15], 0x12);
    EXPECT_EQ(out[16], 0xAB);
}

TEST_F(GLBufferTest, CopiesHoldTheSourcePixelsAndItsFrameIndex) {
    std::vector<float> pixels(6 * 4);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<float>(i) * 1.25f - 3;
    GLBuffer source(context);
    ASSERT_TRUE(source.upload(reinterpret_cast<std::uint8_t const*>(pixels.data()), 24, 6, 4, PixelType::f32c1));
    source.setFrameIndex(42);
    source.colorSpace = ColorSpaceType::gray;

    GLBuffer copy(source);
    GLBuffer assigned(context);
    assigned = source;
    for (GLBuffer const* buffer : {&copy, &assigned}) {
        std::vector<float> back(pixels.size());
        ASSERT_TRUE(buffer->download(reinterpret_cast<std::uint8_t*>(back.data()), 24, 6, 4));
        EXPECT_EQ(back, pixels);
        EXPECT_EQ(buffer->getFrameIndex(), 42u);
        EXPECT_EQ(buffer->colorSpace, ColorSpaceType::gray);
        EXPECT_NE(buffer->getTextureHandle(), source.getTextureHandle());
    }

    // copyFrom takes the rectangle at (2, 1) of size 3 × 2.
    GLBuffer part(context);
    part.copyFrom(source, 2, 1, 3, 2);
    ASSERT_EQ(part.width, 3);
    std::vector<float> back(6);
    ASSERT_TRUE(part.download(reinterpret_cast<std::uint8_t*>(back.data()), 12, 3, 2));
    EXPECT_EQ(back, (std::vector<float>{pixels[8], pixels[9], pixels[10], pixels[14], pixels[15], pixels[16]}));

    CPUBuffer host(source);
    EXPECT_EQ(host.getFrameIndex(), 42u);
    ASSERT_EQ(host.width, 6);
    EXPECT_EQ(std::memcmp(host.getData(2, 3), &pixels[20], 4), 0);
}

// A copy of a buffer without an image is empty: it claims no size it has no image for (a sync
// filter's stored copy of an empty input used to keep its earlier size with no image).
TEST_F(GLBufferTest, CopyingAnEmptyBufferGivesAnEmptyBuffer) {
    GLBuffer empty(context);
    empty.pixelType = PixelType::f32c1;
    for (bool viaAssign : {false, true}) {
        SCOPED_TRACE(viaAssign ? "assign" : "operator=");
        GLBuffer copy(context);
        ASSERT_TRUE(copy.create(7, 5, PixelType::u8c1, {}));
        if (viaAssign) {
            copy.assign(empty);
        } else {
            copy = empty;
        }
        EXPECT_TRUE(copy.isEmpty());
        EXPECT_EQ(copy.width, 0);
        EXPECT_EQ(copy.height, 0);
        EXPECT_EQ(copy.getTextureHandle(), 0u);
        EXPECT_EQ(copy.pixelType, PixelType::f32c1);
        // A later copy of an image works as before.
        GLBuffer source(context);
        ASSERT_TRUE(source.create(3, 2, PixelType::u8c1, {}));
        copy = source;
        EXPECT_EQ(copy.width, 3);
        EXPECT_NE(copy.getTextureHandle(), 0u);
    }
    // A copy made of an empty buffer copies no frame: its time stamp stays unset.
    GLBuffer unset(context);
    GLBuffer const constructed(unset);
    EXPECT_EQ(constructed.getFrameId().timeStamp, FrameId::TimePoint{});
    EXPECT_EQ(unset.clone()->getFrameId().timeStamp, FrameId::TimePoint{});
    // An empty u8c3 or u8c4 source is an empty cache that the assigned buffer takes, stamped.
    for (PixelType type : {PixelType::u8c3, PixelType::u8c4}) {
        GLBuffer emptyCache(context);
        ASSERT_TRUE(emptyCache.create(0, 0, type, {}));
        GLBuffer assigned(context);
        ASSERT_TRUE(assigned.create(2, 2, PixelType::u8c1, {}));
        auto const before = assigned.getFrameId().timeStamp;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        assigned = emptyCache;
        EXPECT_EQ(assigned.pixelType, type);
        EXPECT_GT(assigned.getFrameId().timeStamp, before);
    }
}

// A buffer a failed create left with its size but no image copies as an image of that size
// and type, whether by clone or by assign (a sink filter uses both for its stored copy).
TEST_F(GLBufferTest, CopiesOfASizedBufferWithoutAnImageAgree) {
    for (PixelType type : {PixelType::u8c1, PixelType::u8c4}) {
        SCOPED_TRACE(static_cast<int>(type));
        GLBuffer source(context);
        ASSERT_TRUE(source.create(5, 3, type, {}));
        ASSERT_FALSE(source.create(5, 3, PixelType::s16c1, {}));
        ASSERT_EQ(source.getFramebufferHandle(), 0u);
        source.setFrameIndex(7);
        std::unique_ptr<Buffer> const cloned = source.clone();
        GLBuffer assigned(context);
        ASSERT_TRUE(assigned.create(2, 2, PixelType::u8c1, {}));
        auto const before = assigned.getFrameId().timeStamp;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        assigned.assign(source);
        for (Buffer const* copy : {static_cast<Buffer const*>(cloned.get()), static_cast<Buffer const*>(&assigned)}) {
            EXPECT_EQ(copy->width, 5);
            EXPECT_EQ(copy->height, 3);
            EXPECT_EQ(copy->pixelType, type);
            EXPECT_EQ(copy->getFrameIndex(), 7u);
            EXPECT_NE(dynamic_cast<GLBuffer const&>(*copy).getFramebufferHandle(), 0u);
        }
        EXPECT_GT(assigned.getFrameId().timeStamp, before);
    }
}

TEST_F(GLBufferTest, UploadsOfNoPixelsTakeAnyStride) {
    std::uint8_t pixel[4] = {1, 2, 3, 4};
    for (auto [type, stride] : {std::pair{PixelType::u8c3, -4}, std::pair{PixelType::u8c4, -1}}) {
        GLBuffer buffer(context);
        EXPECT_TRUE(buffer.upload(pixel, stride, 0, 0, type)) << static_cast<int>(type);
    }
    GLBuffer rectangle(context);
    EXPECT_TRUE(rectangle.upload(pixel, -1, 0, 0, 0, 0, 0, 0, PixelType::u8c4));
}

// An empty buffer asked for its own empty shape has nothing to change: true, still no objects,
// and an upload of that shape sends nothing to the GL. A render buffer of that shape likewise.
TEST_F(GLBufferTest, TheEmptyShapeOfAnEmptyBufferIsCreatedWithoutWork) {
    GLBuffer buffer(context);
    EXPECT_TRUE(buffer.createRenderBuffer(0, 0));
    EXPECT_EQ(buffer.getRenderbufferHandle(), 0u);
    EXPECT_TRUE(buffer.create(0, 0, PixelType::undefined, {}));
    EXPECT_EQ(buffer.getTextureHandle(), 0u);
    std::uint8_t const pixel = 1;
    EXPECT_TRUE(buffer.upload(&pixel, 0, 0, 0, PixelType::undefined));
    EXPECT_EQ(buffer.getTextureHandle(), 0u);
    test::CurrentContext const current(*context);
    ASSERT_TRUE(current.made());
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// A size below 1 x 1 is the storage's to answer. A texture cache (u8c3, u8c4, a render buffer)
// starts at 0 x 0, so a new one of that size is made: true, a 0 x 0 buffer of the type, nothing
// to send to. An own texture of no size leaves the framebuffer incomplete, which is logged. A
// download of no pixels from a buffer with a context asks for nothing and gets it.
TEST_F(GLBufferTest, SizesBelowOnePixelAnswerAsTheirStorageDoes) {
    std::string const incomplete = "[GLBuffer::create]: Frame buffer creation error: GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT";
    std::string const attachments =
        "[GLBuffer::create]: Not all framebuffer attachment points are framebuffer attachment complete.";
    std::uint8_t pixel[4] = {1, 2, 3, 4};
    for (PixelType type : {PixelType::u8c3, PixelType::u8c4}) {
        GLBuffer buffer(context);
        ASSERT_TRUE(buffer.create(4, 3, PixelType::u8c1, {}));
        auto const lines = test::linesLoggedBy([&] { EXPECT_TRUE(buffer.create(0, 0, type, {})); });
        EXPECT_THAT(lines, ::testing::IsEmpty());
        EXPECT_EQ(buffer.width, 0);
        EXPECT_EQ(buffer.height, 0);
        EXPECT_EQ(buffer.pixelType, type);
        EXPECT_EQ(buffer.getTextureHandle(), 0u);
        GLBuffer empty(context);
        EXPECT_TRUE(empty.upload(pixel, 4, 0, 0, type));
        EXPECT_EQ(empty.pixelType, type);
        GLBuffer rectangle(context);
        EXPECT_TRUE(rectangle.upload(pixel, 4, 0, 0, 0, 0, 0, 0, type));
        EXPECT_EQ(rectangle.pixelType, type);
        GLBuffer typed(context);  // an empty buffer of the type without a cache, as an empty copy is
        typed.pixelType = type;
        EXPECT_TRUE(typed.upload(pixel, 4, 0, 0, 0, 0, 0, 0, type));
        GLBuffer source(context);  // a copy of no size reads no pixel; create answers
        ASSERT_TRUE(source.create(4, 3, type, {}));
        source.setFrameIndex(9);
        GLBuffer copy(context);
        ASSERT_TRUE(copy.create(4, 3, PixelType::u8c1, {}));
        copy.copyFrom(source, 0, 0, 0, 0);
        EXPECT_EQ(copy.width, 0);
        EXPECT_EQ(copy.pixelType, type);
        EXPECT_EQ(copy.getFrameIndex(), 9u);
    }
    for (auto const& [fullWidth, fullHeight] : {std::pair{-1, 3}, std::pair{0, 3}}) {
        GLBuffer image(context);  // a full size no image can be made for gives the image up
        ASSERT_TRUE(image.create(4, 3, PixelType::u8c4, {}));
        EXPECT_FALSE(image.upload(pixel, 16, 0, 0, 0, 0, fullWidth, fullHeight, PixelType::u8c4));
        EXPECT_EQ(image.getTextureHandle(), 0u);
    }
    GLBuffer renderBuffer(context);
    ASSERT_TRUE(renderBuffer.create(4, 3, PixelType::u8c1, {}));
    EXPECT_TRUE(renderBuffer.createRenderBuffer(0, 0));
    EXPECT_EQ(renderBuffer.width, 0);
    EXPECT_EQ(renderBuffer.pixelType, PixelType::u8c4);
    EXPECT_EQ(renderBuffer.getRenderbufferHandle(), 0u);

    struct Case {
        PixelType type;
        int width;
        int height;
    };
    for (auto const& [type, w, h] : {Case{PixelType::u8c1, 0, 0}, Case{PixelType::u16c1, 0, 3},
                                      Case{PixelType::f32c1, 4, 0}, Case{PixelType::u8c1, -1, 3}}) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        GLBuffer buffer(context);
        ASSERT_TRUE(buffer.create(4, 3, type, {}));
        auto const lines = test::linesLoggedBy([&] { EXPECT_FALSE(buffer.create(w, h, type, {})); });
        EXPECT_THAT(lines, ::testing::ElementsAre(test::error(incomplete), test::error(attachments)));
        EXPECT_EQ(buffer.getTextureHandle(), 0u);
        EXPECT_EQ(buffer.width, 4);
        GLBuffer source(context);
        ASSERT_TRUE(source.create(4, 3, type, {}));
        GLBuffer copy(context);
        ASSERT_TRUE(copy.create(4, 3, type, {}));
        auto const copied = test::linesLoggedBy([&] { copy.copyFrom(source, 0, 0, w, h); });
        EXPECT_THAT(copied, ::testing::ElementsAre(test::error(incomplete), test::error(attachments)));
        EXPECT_EQ(copy.getTextureHandle(), 0u);
    }

    GLBuffer empty(context);
    EXPECT_TRUE(empty.download(pixel, 4, 0, 0));
    EXPECT_TRUE(empty.download(pixel, -4, 0, 3));  // no pixels: no row length to hold
    EXPECT_TRUE(empty.download(pixel, 4, 1, 0));
    EXPECT_FALSE(empty.download(pixel, 4, -1, 0));
    GLBuffer withoutContext;
    EXPECT_FALSE(withoutContext.download(pixel, 4, 0, 0));
    test::CurrentContext const current(*context);
    ASSERT_TRUE(current.made());
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Downloading a buffer without an image into a host buffer that holds an earlier frame empties
// the host buffer: the success carries no stale pixels.
TEST_F(GLBufferTest, DownloadingAnEmptyBufferEmptiesTheHostBuffer) {
    GLBuffer withContext(context);
    GLBuffer withoutContext;
    for (GLBuffer const* empty : {&withContext, &withoutContext}) {
        SCOPED_TRACE(empty == &withContext ? "with a context" : "without a context");
        CPUBuffer host(4, 2, PixelType::u8c1, Buffer::Flag::zeroFill);
        ASSERT_NE(host.getData(), nullptr);
        EXPECT_TRUE(empty->download(host));
        EXPECT_TRUE(host.isEmpty());
        EXPECT_EQ(host.getData(), nullptr);
        // An empty host buffer stays empty; the read of no pixels needs a context, and then
        // stamps it.
        auto const before = host.getFrameId().timeStamp;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_EQ(empty->download(host), empty == &withContext);
        EXPECT_TRUE(host.isEmpty());
        EXPECT_EQ(host.getFrameId().timeStamp > before, empty == &withContext);
    }
}

TEST_F(GLBufferTest, WithoutAContextNothingIsQueriedAndTheFirstUploadObtainsOne) {
    GLBuffer buffer;
    buffer.copyFrom(buffer, 0, 0, 0, 0);  // copying from itself does nothing, at any size
    EXPECT_EQ(buffer.getContext(), nullptr);
    EXPECT_EQ(buffer.getRenderProperties(), nullptr);
    EXPECT_EQ(buffer.getMaxWidth(), 0);
    std::uint8_t byte = 0;
    EXPECT_FALSE(buffer.download(&byte, 1, 1, 1));
    std::uint8_t const pixel = 7;
    ASSERT_TRUE(buffer.upload(&pixel, 1, 1, 1, PixelType::u8c1));
    EXPECT_NE(buffer.getContext(), nullptr);
    EXPECT_NE(buffer.getRenderProperties(), nullptr);
    EXPECT_GE(buffer.getMaxWidth(), 2048);
}

TEST_F(GLBufferTest, IntegerTexturesKeepNearestFilteringWhateverTheFlag) {
    struct Case {
        PixelType type;
        GLint filter;
    };
    for (auto const& c : {Case{PixelType::u16c1, GL_NEAREST}, Case{PixelType::u8c1, GL_LINEAR}}) {
        GLBuffer buffer(context);
        ASSERT_TRUE(buffer.create(2, 2, c.type, {}));
        buffer.getRenderProperties()->setUseInterpolation(true);
        EXPECT_TRUE(buffer.getRenderProperties()->getUseInterpolation());
        CurrentContext const current(*context);
        GLint filter = 0;
        glBindTexture(GL_TEXTURE_2D, buffer.getTextureHandle());
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &filter);
        glBindTexture(GL_TEXTURE_2D, 0);
        EXPECT_EQ(filter, c.filter);
    }
}

TEST_F(GLBufferTest, AssignUploadsHostBuffersAndCopiesGpuBuffers) {
    CPUBuffer host(3, 2, PixelType::u8c1);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) *host.getData(x, y) = static_cast<std::uint8_t>(10 * y + x);
    }
    host.setFrameIndex(5);
    GLBuffer buffer(context);
    buffer.assign(host);
    EXPECT_EQ(buffer.getFrameIndex(), 5u);
    CPUBuffer back(buffer);
    EXPECT_EQ(*back.getData(2, 1), 12);

    GLBuffer gpuCopy(context);
    gpuCopy.assign(buffer);
    EXPECT_EQ(gpuCopy.width, 3);
}

}  // namespace
}  // namespace quarn::filterChain
