#include <gtest/gtest.h>

#include <GLES3/gl3.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/gl/GLBuffer.h"
#include "core/filterchain/gl/PBO.h"
#include "tests/support/GlTestSupport.h"

namespace quarn::filterChain {
namespace {

constexpr int ringWidth = 16;
constexpr int ringHeight = 4;

// A u16c1 frame whose every pixel holds the value.
std::vector<std::uint16_t> frameOf(std::uint16_t value) {
    return std::vector<std::uint16_t>(ringWidth * ringHeight, value);
}

class RingTest : public ::testing::Test {
protected:
    void SetUp() override { context = test::softwareContext(); }
    void TearDown() override { detail::setForceReadFallbackForTesting(false); }

    bool uploadFrame(GLBuffer& buffer, std::uint16_t value, quarn::optional<Buffer::AsyncParameters> async = {}) {
        auto const frame = frameOf(value);
        return buffer.upload(reinterpret_cast<std::uint8_t const*>(frame.data()), ringWidth * 2, ringWidth, ringHeight,
                             PixelType::u16c1, async);
    }

    std::shared_ptr<GLContext> context;
};

// Downloads with count transfer buffers: the first count downloads only start their reads and
// write nothing, afterwards a download delivers the frame read count downloads earlier, so each
// frame comes back once and in order. The ring holds rows of the pair the pixels are read with,
// also when that pair's pixels are larger than a texel (the fallback read of u16c1 gives 16
// bytes a pixel).
TEST_F(RingTest, DownloadsDeliverNothingWhileTheRingFillsThenTheFrameReadCountTransfersEarlier) {
    constexpr int held = 0xFFFF;  // what the destination held before each download
    struct Case {
        int count;
        bool fallbackRead;
        std::vector<int> delivered;  // for frames 0 to 5
    };
    Case const cases[] = {{1, false, {held, 0, 1, 2, 3, 4}},
                          {2, false, {held, held, 0, 1, 2, 3}},
                          {3, false, {held, held, held, 0, 1, 2}},
                          {2, true, {held, held, 0, 1, 2, 3}}};
    for (auto const& c : cases) {
        SCOPED_TRACE(::testing::Message() << "count " << c.count << (c.fallbackRead ? " fallback read" : ""));
        detail::setForceReadFallbackForTesting(c.fallbackRead);
        GLBuffer buffer(context);
        std::vector<int> delivered;
        for (int frame = 0; frame < 6; ++frame) {
            ASSERT_TRUE(uploadFrame(buffer, static_cast<std::uint16_t>(frame)));
            auto back = frameOf(held);
            ASSERT_TRUE(buffer.download(reinterpret_cast<std::uint8_t*>(back.data()), ringWidth * 2, ringWidth,
                                        ringHeight, Buffer::AsyncParameters{c.count}));
            EXPECT_EQ(back.front(), back.back());
            delivered.push_back(back.front());
        }
        EXPECT_EQ(delivered, c.delivered);
    }
}

// Into a host buffer: while the ring fills the download succeeds, says it copied nothing and
// leaves the host buffer's pixels, shape and time stamp as they were; then each download copies
// the frame read count downloads earlier and stamps the host buffer.
TEST_F(RingTest, HostDownloadsSayWhetherTheyCopiedAndLeaveTheHostBufferAloneWhileTheRingFills) {
    GLBuffer buffer(context);
    CPUBuffer host(3, 2, PixelType::u8c1);
    std::memset(host.getData(true), 9, static_cast<std::size_t>(host.stride) * host.height);
    FrameId const stamp = host.getFrameId();
    for (int frame = 0; frame < 2; ++frame) {
        ASSERT_TRUE(uploadFrame(buffer, static_cast<std::uint16_t>(frame)));
        bool copied = true;
        ASSERT_TRUE(buffer.download(host, Buffer::AsyncParameters{2}, copied));
        EXPECT_FALSE(copied) << frame;
        EXPECT_EQ(host.width, 3);
        EXPECT_EQ(host.pixelType, PixelType::u8c1);
        EXPECT_EQ(host.getData()[0], 9);
        EXPECT_EQ(host.getFrameId(), stamp);
    }
    for (int frame = 2; frame < 4; ++frame) {
        ASSERT_TRUE(uploadFrame(buffer, static_cast<std::uint16_t>(frame)));
        bool copied = false;
        ASSERT_TRUE(buffer.download(host, Buffer::AsyncParameters{2}, copied));
        EXPECT_TRUE(copied) << frame;
        ASSERT_EQ(host.width, ringWidth);
        ASSERT_EQ(host.pixelType, PixelType::u16c1);
        EXPECT_EQ(reinterpret_cast<std::uint16_t const*>(host.getData())[0], frame - 2);
        EXPECT_NE(host.getFrameId(), stamp);
    }
    // A synchronous download always copies.
    bool copied = false;
    ASSERT_TRUE(buffer.download(host, {}, copied));
    EXPECT_TRUE(copied);
    EXPECT_EQ(reinterpret_cast<std::uint16_t const*>(host.getData())[0], 3);
}

TEST_F(RingTest, EveryUploadDeliversTheCallersPixelsInTheSameCall) {
    for (int count : {1, 2, 3}) {
        GLBuffer buffer(context);
        for (int frame = 0; frame < 5; ++frame) {
            SCOPED_TRACE(::testing::Message() << "count " << count << " frame " << frame);
            ASSERT_TRUE(uploadFrame(buffer, static_cast<std::uint16_t>(100 + frame), Buffer::AsyncParameters{count}));
            auto back = frameOf(0);
            ASSERT_TRUE(buffer.download(reinterpret_cast<std::uint8_t*>(back.data()), ringWidth * 2, ringWidth,
                                        ringHeight));
            EXPECT_EQ(back, frameOf(static_cast<std::uint16_t>(100 + frame)));
        }
    }
}

TEST_F(RingTest, NoTransferBuffersMeansASynchronousTransfer) {
    GLBuffer buffer(context);
    ASSERT_TRUE(uploadFrame(buffer, 7, Buffer::AsyncParameters{0}));
    auto back = frameOf(0);
    ASSERT_TRUE(buffer.download(reinterpret_cast<std::uint8_t*>(back.data()), ringWidth * 2, ringWidth, ringHeight,
                                Buffer::AsyncParameters{0}));
    EXPECT_EQ(back, frameOf(7));
}

TEST_F(RingTest, ACreateWithTheSameByteSizeKeepsBuffersAndPhaseAndTakesTheNewGeometry) {
    test::CurrentContext const current(*context);
    PackPBO ring(GL_RED_INTEGER, GL_UNSIGNED_SHORT, 16, 4, 32, 2);
    ASSERT_TRUE(ring.hasBuffers());
    ring.lock();
    ring.unlock();
    EXPECT_EQ(ring.getCounter(), 1);

    EXPECT_TRUE(ring.create(GL_RG_INTEGER, GL_UNSIGNED_SHORT, 8, 2, 64, 2));
    EXPECT_EQ(ring.getCounter(), 1);
    EXPECT_EQ(ring.getIndex(), 1);
    EXPECT_EQ(ring.getWidth(), 8);
    EXPECT_EQ(ring.getHeight(), 2);
    EXPECT_EQ(ring.getFormat(), GL_RG_INTEGER);

    // Another byte size or count starts a new ring that fills again.
    EXPECT_TRUE(ring.create(GL_RG_INTEGER, GL_UNSIGNED_SHORT, 8, 4, 64, 2));
    EXPECT_EQ(ring.getCounter(), 0);
    EXPECT_EQ(ring.getIndex(), 0);

    EXPECT_FALSE(ring.create(GL_RG_INTEGER, GL_UNSIGNED_SHORT, 8, 4, 64, 0));
    PackPBO empty(GL_RED_INTEGER, GL_UNSIGNED_SHORT, 16, 4, 32, 0);
    EXPECT_FALSE(empty.hasBuffers());
    empty.lock();
    EXPECT_EQ(empty.getData(), nullptr);
    empty.unlock();
    EXPECT_EQ(empty.getCounter(), 0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// A ring of no pixels is made and its transfers move nothing. A negative size, or one no buffer
// can hold, is refused and leaves no buffers, so no transfer goes through a ring of the old size.
TEST_F(RingTest, ARingOfNoPixelsIsMadeAndASizeNoBufferHoldsLeavesNoRing) {
    test::CurrentContext const current(*context);
    GLBuffer target(context);  // the framebuffer the reads come from
    ASSERT_TRUE(target.create(ringWidth, ringHeight, PixelType::u16c1, {}));
    target.bindFramebuffer();
    struct Case {
        int width;
        int height;
        int stride;
    };
    for (auto const& [w, h, stride] : {Case{0, 0, 0}, Case{16, 0, 32}, Case{0, 4, 32}, Case{0, 4, 0}}) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h) + ", stride " + std::to_string(stride));
        PackPBO ring(GL_RED_INTEGER, GL_UNSIGNED_SHORT, w, h, stride, 1);
        ASSERT_TRUE(ring.hasBuffers());
        EXPECT_EQ(ring.getSize(), stride * h);
        for (int transfer = 0; transfer < 2; ++transfer) {
            ring.lock();
            EXPECT_EQ(ring.getData() != nullptr, transfer == 1 && ring.getSize() > 0);
            ring.unlock();
        }
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
    for (auto const& [w, h, stride] :
         {Case{-1, 4, 32}, Case{16, -4, 32}, Case{16, 4, -32}, Case{16384, 65536, 65536}}) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h) + ", stride " + std::to_string(stride));
        PackPBO ring(GL_RED_INTEGER, GL_UNSIGNED_SHORT, 16, 4, 32, 2);
        ASSERT_TRUE(ring.hasBuffers());
        EXPECT_FALSE(ring.create(GL_RED_INTEGER, GL_UNSIGNED_SHORT, w, h, stride, 2));
        EXPECT_FALSE(ring.hasBuffers());
        ring.lock();
        EXPECT_EQ(ring.getData(), nullptr);
        ring.unlock();
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    target.unbindFramebuffer();
}

TEST_F(RingTest, TheCounterWrapsToCountAndTheFullRingNeverFillsAgain) {
    test::CurrentContext const current(*context);
    UnpackPBO ring(GL_RED_INTEGER, GL_UNSIGNED_SHORT, 16, 4, 32, 3);
    detail::setRingCounterForTesting(ring, 65533);
    std::vector<int> counters;
    for (int i = 0; i < 3; ++i) {
        ring.lock();
        EXPECT_NE(ring.getData(), nullptr);
        ring.unlock();
        counters.push_back(ring.getCounter());
        EXPECT_FALSE(ring.isFilling());
    }
    EXPECT_EQ(counters, (std::vector<int>{65534, 3, 4}));
}

}  // namespace
}  // namespace quarn::filterChain
