#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cstdint>
#include <memory>

#include <opencv2/core.hpp>

#include "core/filterchain/BufferSinkFilter.h"
#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/FilterFactory.h"
#include "core/filterchain/Pipeline.h"
#include "core/filterchain/SplitFilter.h"
#include "core/filterchain/filters/BufferSourceFilter.h"
#include "core/filterchain/filters/SkipFilter.h"

namespace quarn::filterChain {
namespace {

// A 640 × 480 u16c1 frame of seeded random pixels.
cv::Mat randomFrame(int seed) {
    cv::Mat frame(480, 640, CV_16UC1);
    cv::RNG rng(static_cast<std::uint64_t>(seed));
    rng.fill(frame, cv::RNG::UNIFORM, 0, 65536);
    return frame;
}

cv::Mat pixelsOf(Buffer const& buffer) {
    cv::Mat matrix;
    EXPECT_TRUE(buffer.download(matrix));
    return matrix;
}

// source → skip → split (with a copy) → two sinks, built through the factory.
struct Chain {
    Chain() {
        auto& factory = FilterFactory::instance();
        source = &pipeline.addFilter(factory.create<BufferSourceFilter>(DeviceType::undefined, "source"));
        skip = &pipeline.addFilter(factory.create<SkipFilter>(DeviceType::undefined, "skip"));
        copySink = &pipeline.addFilter(factory.create<BufferSinkFilter>(DeviceType::undefined, "copy sink"));
        keepSink = &pipeline.addFilter(factory.create<BufferSinkFilter>(DeviceType::undefined, "keep sink"));
        keepSink->setInline(true);
        pipeline.connect(source, skip);
        connectSplit(pipeline, skip->getOutputPin(), copySink->getInputPin(), keepSink->getInputPin());
        split = dynamic_cast<SplitFilter*>(pipeline.getFilter("SplitFilter"));
        split->setParameter(Parameter("copyInputBuffer", true));
    }

    GenericPipeline pipeline{"end to end"};
    BufferSourceFilter* source = nullptr;
    SkipFilter* skip = nullptr;
    SplitFilter* split = nullptr;
    BufferSinkFilter* copySink = nullptr;
    BufferSinkFilter* keepSink = nullptr;
};

TEST(EndToEnd, BothSinksHoldTheSourcePixelsAndFrameIdsFollowTheRules) {
    Chain chain;
    cv::Mat const frame = randomFrame(1);
    CPUBuffer input;
    ASSERT_TRUE(input.upload(frame));
    input.setFrameId(FrameId{FrameId::TimePoint(std::chrono::nanoseconds(42)), 7});
    chain.source->setBuffer(&input);

    ASSERT_TRUE(isSuccess(chain.pipeline.updateFromSource()));
    ASSERT_TRUE(isSuccess(chain.pipeline.waitForFinish()));
    Buffer const* copied = chain.copySink->getBuffer();
    Buffer const* kept = chain.keepSink->getBuffer();
    ASSERT_NE(copied, nullptr);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(cv::norm(pixelsOf(*copied), frame, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(pixelsOf(*kept), frame, cv::NORM_INF), 0);
    // The copy sink keeps its own buffer with the arriving FrameId; the keeping sink holds the
    // split's copy (not the source's buffer), which carries the frame index.
    EXPECT_NE(copied, &input);
    EXPECT_NE(kept, &input);
    EXPECT_EQ(kept->getFrameIndex(), 7u);
    EXPECT_EQ(copied->getFrameId(), kept->getFrameId());

    // A new frame in the same buffer reaches both sinks; the sinks reuse their buffers.
    cv::Mat const second = randomFrame(2);
    ASSERT_TRUE(input.upload(second));
    input.setFrameIndex(8);
    ASSERT_TRUE(isSuccess(chain.pipeline.updateFromSource()));
    EXPECT_EQ(chain.copySink->getBuffer(), copied);
    EXPECT_EQ(cv::norm(pixelsOf(*chain.copySink->getBuffer()), second, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(pixelsOf(*chain.keepSink->getBuffer()), second, cv::NORM_INF), 0);
    EXPECT_EQ(chain.copySink->getBuffer()->getFrameIndex(), 8u);

    // Skipping the frame leaves both sinks as they were.
    chain.skip->setPredicate([](Object const&) { return true; });
    ASSERT_TRUE(input.upload(frame));
    input.setFrameIndex(9);
    ASSERT_TRUE(isSuccess(chain.pipeline.updateFromSource()));
    EXPECT_EQ(chain.copySink->getBuffer()->getFrameIndex(), 8u);
    EXPECT_EQ(cv::norm(pixelsOf(*chain.copySink->getBuffer()), second, cv::NORM_INF), 0);
}

TEST(EndToEnd, AnUnchangedFrameIsNotCopiedAgainUntilTheSinkIsDirty) {
    Chain chain;
    chain.split->setParameter(Parameter("copyInputBuffer", false));
    CPUBuffer input;
    ASSERT_TRUE(input.upload(randomFrame(3)));
    input.setFrameIndex(1);
    chain.source->setBuffer(&input);
    ASSERT_TRUE(isSuccess(chain.pipeline.updateFromSource()));
    EXPECT_EQ(chain.keepSink->getBuffer(), &input);  // keeps the caller's buffer

    // The same FrameId again: the copy sink does not take it, so a change of the pixels
    // without a new FrameId is not seen until the sink is marked dirty.
    cv::Mat const changed = randomFrame(4);
    FrameId const id = input.getFrameId();
    ASSERT_TRUE(input.upload(changed));
    input.setFrameId(id);
    ASSERT_TRUE(isSuccess(chain.pipeline.updateFromSource()));
    EXPECT_NE(cv::norm(pixelsOf(*chain.copySink->getBuffer()), changed, cv::NORM_INF), 0);
    chain.pipeline.setDirty(true);
    ASSERT_TRUE(isSuccess(chain.pipeline.updateFromSource()));
    EXPECT_EQ(cv::norm(pixelsOf(*chain.copySink->getBuffer()), changed, cv::NORM_INF), 0);
}

}  // namespace
}  // namespace quarn::filterChain
