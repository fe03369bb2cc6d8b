#pragma once

// Shared pieces of the GL filter tests: a fixture on a real llvmpipe context that also checks
// that no filter invalidated an input during the test, GL buffers made from and read back into
// cv::Mat (and one that cannot be read back), a comparison within a stated tolerance that names
// the worst pixel, and a sink that keeps what a filter delivered.

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include "core/filterchain/CPUBufferView.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/filters/FakeSinkFilter.h"
#include "core/filterchain/gl/GLBuffer.h"
#include "core/filterchain/gl/detail/GLContextGuard.h"
#include "core/filterchain/gl/filters/GLFilter.h"
#include "tests/support/GlTestSupport.h"

namespace quarn::filterChain::test {

// A llvmpipe context per test; at the end, no GLBuffer::discardFramebuffer call may have
// happened (a pass never invalidates what may be read again).
class GlFilterTest : public ::testing::Test {
protected:
    void SetUp() override {
        discardsAtStart_ = detail::discardFramebufferCountForTesting();
        context = softwareContext();
        ASSERT_TRUE(context);
    }
    void TearDown() override {
        EXPECT_EQ(detail::discardFramebufferCountForTesting(), discardsAtStart_) << "an input was invalidated";
    }

    std::shared_ptr<GLContext> context;

private:
    long discardsAtStart_ = 0;
};

// The matrix uploaded into a new GL buffer of the context (u8 three- and four-channel, u16 and
// float one-channel matrices), in the colour space given.
inline std::unique_ptr<GLBuffer> glBufferOf(cv::Mat const& image, std::shared_ptr<GLContext> const& context,
                                            ColorSpaceType colorSpace = ColorSpaceType::undefined) {
    auto buffer = std::make_unique<GLBuffer>(context);
    EXPECT_TRUE(buffer->upload(CPUBufferView(image)));
    buffer->colorSpace = colorSpace;
    buffer->updateTimeStamp();
    return buffer;
}

// A GL buffer whose image is there to draw from but can never be read back to the host.
class UnreadableGLBuffer final : public GLBuffer {
public:
    using GLBuffer::GLBuffer;
    using GLBuffer::download;
    bool download(std::uint8_t*, int, int, int, quarn::optional<AsyncParameters>) const override { return false; }
};

inline std::unique_ptr<UnreadableGLBuffer> unreadableGlBufferOf(cv::Mat const& image,
                                                                std::shared_ptr<GLContext> const& context) {
    auto buffer = std::make_unique<UnreadableGLBuffer>(context);
    EXPECT_TRUE(buffer->upload(CPUBufferView(image)));
    buffer->updateTimeStamp();
    return buffer;
}

inline cv::Mat readBack(Buffer const& buffer) {
    cv::Mat image;
    EXPECT_TRUE(buffer.download(image));
    return image;
}

// Every element of actual within tolerance of expected; a failure names the worst pixel.
inline ::testing::AssertionResult matNear(cv::Mat const& actual, cv::Mat const& expected, double tolerance) {
    if (actual.size() != expected.size() || actual.type() != expected.type()) {
        return ::testing::AssertionFailure() << "shape " << actual.cols << "x" << actual.rows << " type "
                                             << actual.type() << ", expected " << expected.cols << "x"
                                             << expected.rows << " type " << expected.type();
    }
    cv::Mat difference;
    cv::absdiff(actual.reshape(1), expected.reshape(1), difference);
    difference.convertTo(difference, CV_64F);
    double worst = 0.0;
    cv::Point where;
    cv::minMaxLoc(difference, nullptr, &worst, nullptr, &where);
    if (worst <= tolerance) return ::testing::AssertionSuccess();
    int const channels = actual.channels();
    std::ostringstream text;
    text << "worst difference " << worst << " > " << tolerance << " at pixel (" << where.x / channels << ", "
         << where.y << ") channel " << where.x % channels;
    return ::testing::AssertionFailure() << text.str();
}

// A sink connected to a filter's output pin: last() is what the filter delivered last (as a GL
// buffer; lastObject() as it came), count() how many deliveries arrived. It accepts the given
// devices (by default GL buffers only).
class DeliveredOutput : public FakeSinkFilter {
public:
    explicit DeliveredOutput(OutputPin& output, EnumFlags<DeviceType> devices = DeviceType::gpuOpengl)
        : FakeSinkFilter(devices) {
        EXPECT_TRUE(output.connect(*getInputPin()));
    }
    Object const* lastObject() const { return getInlineData() != nullptr ? getInlineData() : getData(); }
    GLBuffer const* last() const { return dynamic_cast<GLBuffer const*>(lastObject()); }
    int count() const { return count_; }

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override {
        ++count_;
        return FakeSinkFilter::updateImpl(object, pin);
    }
    FilterResult updateInlineImpl(Object& object, InputPin const& pin) override {
        ++count_;
        return FakeSinkFilter::updateInlineImpl(object, pin);
    }

private:
    int count_ = 0;
};

// A GL filter of type F on a context, with a sink on its "output": send() feeds a buffer with a
// fresh time stamp through the named input pin; run() also reads back what the filter
// delivered (an empty matrix when the run failed).
template <typename F>
class GlFilterRig {
public:
    explicit GlFilterRig(std::shared_ptr<GLContext> const& context)
        : delivered(*static_cast<OutputPin*>(filter.getPin("output"))) {
        filter.setGLContext(context);
    }
    FilterResult send(GLBuffer& input, char const* pin = "input") {
        input.updateTimeStamp();
        last = static_cast<InputPin*>(filter.getPin(pin))->receive(input);
        return last;
    }
    cv::Mat run(GLBuffer& input, char const* pin = "input") {
        return isSuccess(send(input, pin)) && delivered.last() != nullptr ? readBack(*delivered.last()) : cv::Mat();
    }

    F filter;
    DeliveredOutput delivered;
    FilterResult last;
};

// Builds the filter's program through compileShaders() and tells whether the base's set-up ran
// in that build: it sets the clear colour to transparent black, which the context does not have
// before. `built` takes what compileShaders() answered.
inline bool buildRunsTheBaseSetUp(GLFilter& filter, std::shared_ptr<GLContext> const& context, bool& built) {
    {
        detail::GLContextGuard const current(context.get());
        glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
    }
    built = filter.compileShaders();
    detail::GLContextGuard const current(context.get());
    GLfloat colour[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    glGetFloatv(GL_COLOR_CLEAR_VALUE, colour);
    return colour[0] == 0.0f && colour[1] == 0.0f && colour[2] == 0.0f && colour[3] == 0.0f;
}

}  // namespace quarn::filterChain::test
