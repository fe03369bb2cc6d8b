// The frame sink and the format source, with a stand-in frame and format.

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/Pipeline.h"
#include "core/filterchain/filters/FormatSourceFilter.h"
#include "core/filterchain/filters/ImageSinkFilter.h"
#include "tests/core/filterchain/TestFilters.h"

namespace quarn::filterChain {
namespace {

using ::testing::ElementsAre;

// Drives the filters at the two ends of a chain directly through their pins, with a fake frame and
// a fake format as locals. The sink takes a frame through receive and gives its encoded bytes back
// through getImageData; the source is given a format and pushes that format's frame downstream
// with updateFromSource. Filters, format and pipeline are tied by plain pointers, so each test
// takes its filter out of the pipeline at the end.
TEST(ImageSinkFilter, KeepsTheFrameOfItsInputOrOfItsPipelinesFormat) {
    auto sink = test::make<ImageSinkFilter>();
    auto& input = dynamic_cast<InputPin&>(*sink->getPin("input"));
    EXPECT_EQ(input.getDataType(), EnumFlags<DataType>(DataType::frameObject));
    EXPECT_EQ(sink->getType(), FilterType::sink);
    std::vector<char> bytes;
    EXPECT_EQ(sink->getImageData(bytes, image::FileFormat::fff), make_error_code(errc::inputBufferNull));

    test::FakeFrame frame;
    EXPECT_TRUE(isSuccess(input.receive(frame)));
    EXPECT_FALSE(sink->getImageData(bytes, image::FileFormat::fff));
    EXPECT_THAT(bytes, ElementsAre('F', 'F'));
    // The frame is changed after it was received, and the sink still reports the new result: it
    // refers to the arriving frame instead of a snapshot, and passes the frame's error code on.
    frame.saveResult = std::make_error_code(std::errc::io_error);
    EXPECT_EQ(sink->getImageData(bytes, image::FileFormat::jpeg), std::make_error_code(std::errc::io_error));

    CPUBuffer notAFrame(2, 2, PixelType::u8c1);
    FilterResult const refused = input.receive(notAFrame);
    EXPECT_EQ(refused.code, make_error_code(errc::invalidInput));
    EXPECT_EQ(refused.filter, sink.get());
    // The refused object also drops the frame held before; otherwise this would still return the
    // frame's io_error.
    EXPECT_EQ(sink->getImageData(bytes, image::FileFormat::fff), make_error_code(errc::inputBufferNull));

    // Through another pin the frame comes from the pipeline's format.
    InputPin other("other", sink.get(), {}, {}, {});
    EXPECT_EQ(other.receive(notAFrame).code, make_error_code(errc::notInPipeline));
    GenericPipeline pipeline("p");
    pipeline.addFilter(sink.get());
    test::FakeFormat format;
    format.frame = &frame;
    pipeline.setFormat(&format);
    // The format hands out this same frame, so the io_error set earlier has to be cleared first.
    frame.saveResult = {};
    // The object that the input pin refused is accepted here, because only the format's frame
    // counts on this path.
    EXPECT_TRUE(isSuccess(other.receive(notAFrame)));
    EXPECT_FALSE(sink->getImageData(bytes, image::FileFormat::jpeg));
    EXPECT_THAT(bytes, ElementsAre('F', 'J'));
    pipeline.removeFilter(sink.get());
}

TEST(FormatSourceFilter, DeliversTheCurrentFrameOfALoadedFormatAndTellsItsPipeline) {
    auto source = test::make<FormatSourceFilter>();
    EXPECT_EQ(source->getType(), FilterType::source);
    EXPECT_FALSE(source->isDirty());
    EXPECT_FALSE(source->getFileloaded());
    EXPECT_EQ(source->updateFromSource().code, make_error_code(errc::executionFailed));
    Object object;
    InputPin pin("in", source.get(), {}, {}, {});
    EXPECT_EQ(pin.receive(object).code, make_error_code(errc::sourceFilterNotUpdatable));

    test::FakeFormat format;
    source->setFormat(&format);  // outside a pipeline: only stored
    EXPECT_EQ(source->getFormat(), &format);
    EXPECT_FALSE(source->getFileloaded());
    format.loaded = true;
    EXPECT_EQ(source->updateFromSource().code, make_error_code(errc::executionFailed));  // no frame

    test::FakeFrame frame;
    format.frame = &frame;
    test::RecordingFilter downstream;
    ASSERT_TRUE(dynamic_cast<OutputPin&>(*source->getPin("output")).connect(*downstream.input));
    GenericPipeline pipeline("p");
    pipeline.addFilter(source.get());
    test::FakeFormat other;
    // Gives the pipeline a different format first, so that finding &format there later proves that
    // the update replaced it.
    pipeline.setFormat(&other);
    EXPECT_TRUE(isSuccess(source->updateFromSource()));
    EXPECT_THAT(downstream.received, ElementsAre(&frame));
    EXPECT_EQ(pipeline.getFormat(), &format);
    // Inside a pipeline the new format is passed on at once, without an update.
    source->setFormat(&other);
    EXPECT_EQ(pipeline.getFormat(), &other);
    pipeline.removeFilter(source.get());
}

}  // namespace
}  // namespace quarn::filterChain
