// A stored image through the bridge filters as a rendering pipeline sets them up: the format's
// source filter, then the demultiplexer handing the frame on, its infrared pixels on the CPU and
// its visual pixels on the GPU (Mesa's llvmpipe).

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/CPUBufferView.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/filters/BufferFiles.h"
#include "core/filterchain/filters/FormatDemuxFilter.h"
#include "core/filterchain/filters/FormatSourceFilter.h"
#include "core/filterchain/gl/GLBuffer.h"
#include "core/filterchain/gl/GLPipeline.h"
#include "core/formats/Format.h"
#include "core/formats/Frame.h"
#include "core/formats/Fusiondata.h"
#include "core/formats/Pixeldata.h"
#include "tests/core/filterchain/AlphaFrames.h"
#include "tests/core/filterchain/TestFilters.h"
#include "tests/support/GlTestSupport.h"

namespace quarn::filterChain {
namespace {

using ::testing::ElementsAre;

// The pixel rows of a buffer on any device, without their padding.
std::vector<std::uint8_t> glBridgeRowsOf(Buffer const& buffer) {
    std::vector<std::uint8_t> rows;
    withCpuBuffer(buffer, [&](CPUBufferView const& view) {
        std::size_t const rowBytes = static_cast<std::size_t>(view.width) * view.getBytesPerPixel();
        for (int y = 0; y < view.height; ++y) rows.insert(rows.end(), view.getData(0, y), view.getData(0, y) + rowBytes);
    });
    return rows;
}

test::RecordingFilter& glBridgeSink(Pipeline& pipeline, char const* name) {
    auto& sink = pipeline.addFilter(test::make<test::RecordingFilter>(name));
    sink.setInline(true);
    return sink;
}

TEST(FrameBridgesGl, SourceAndDemultiplexerServeTheFrameTheCpuInfraredAndTheGpuVisualPixels) {
    std::shared_ptr<GLContext> context = test::softwareContext();
    ASSERT_NE(context, nullptr);
    GLPipeline pipeline("bridges", context);
    std::unique_ptr<formats::Format> format = test::alphaFormat(test::alphaFff(16, 8, 1), toFrameIdNow(1));

    auto& source = pipeline.addFilter(test::make<FormatSourceFilter>());
    source.setFormat(format.get());
    auto& demux = pipeline.addFilter(test::make<FormatDemuxFilter>());
    test::RecordingFilter& frameSink = glBridgeSink(pipeline, "frame");
    test::RecordingFilter& irSink = glBridgeSink(pipeline, "ir");
    test::RecordingFilter& visualSink = glBridgeSink(pipeline, "visual");
    pipeline.connect(dynamic_cast<OutputPin*>(source.getPin("output")), demux.getInputPin());
    pipeline.connect(demux.addOutput("Frame", DeviceType::undefined, DataType::frameObject), frameSink.input);
    pipeline.connect(demux.addOutput("IR", DeviceType::cpu, DataType::ir), irSink.input);
    pipeline.connect(demux.addOutput("Visual", DeviceType::gpuOpengl, DataType::visual), visualSink.input);

    ASSERT_TRUE(isSuccess(pipeline.updateFromSource()));
    formats::Frame const& frame = *format->getFrame();
    EXPECT_THAT(frameSink.received, ElementsAre(&frame));
    // The infrared buffer is the frame's own memory; the visual one is a texture holding a copy.
    ASSERT_EQ(irSink.received.size(), 1u);
    auto const& ir = dynamic_cast<Buffer const&>(*irSink.received[0]);
    EXPECT_EQ(ir.getData(), reinterpret_cast<std::uint8_t const*>(frame.getPixeldata()->getPixeldata()));
    ASSERT_EQ(visualSink.receivedInline.size(), 1u);
    auto const* visual = dynamic_cast<GLBuffer const*>(visualSink.receivedInline[0]);
    ASSERT_NE(visual, nullptr);
    EXPECT_EQ(visual->getFrameId(), frame.getFusionData()->getFrameId());
    EXPECT_EQ(visual->colorSpace, ColorSpaceType::ycbcrJfif);
    EXPECT_EQ(glBridgeRowsOf(*visual), glBridgeRowsOf(frame.getFusionData()->getVisualData()));
    EXPECT_EQ(glBridgeRowsOf(*visual), glBridgeRowsOf(test::alphaVisualPixels(16, 8, 1)));

    // The same frame again: the buffers go on as they are.
    ASSERT_TRUE(isSuccess(pipeline.updateFromSource()));
    EXPECT_EQ(irSink.received.size(), 1u);
    EXPECT_THAT(irSink.receivedInline, ElementsAre(&ir));
    EXPECT_THAT(visualSink.receivedInline, ElementsAre(visual, visual));

    // A new image is attached and uploaded anew.
    ASSERT_FALSE(format->loadFffFast(test::alphaFff(16, 8, 2), toFrameIdNow(2)));
    ASSERT_TRUE(isSuccess(pipeline.updateFromSource()));
    EXPECT_EQ(irSink.received.size(), 2u);
    EXPECT_EQ(glBridgeRowsOf(ir), glBridgeRowsOf(test::alphaIrPixels(16, 8, 2)));
    EXPECT_EQ(glBridgeRowsOf(*visual), glBridgeRowsOf(test::alphaVisualPixels(16, 8, 2)));
}

}  // namespace
}  // namespace quarn::filterChain
