/*
 * Checks how frames move between CPU and OpenGL memory at three levels: a conversion filter used
 * alone, a pipeline that inserts such filters where connected pins differ in device, and the
 * filter base that builds conversion chains on request. Input images come from rampImage, and
 * matOf lets OpenCV compare them with the results without copying. In the filter tests a fixture
 * pushes objects straight into the input pin and a recording sink keeps pointers to what was
 * delivered, so identity and frame id show whether a conversion ran again. The pipeline test goes
 * through source and sink filters instead, and the last group calls convertBuffer directly.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <opencv2/core.hpp>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/filterchain/BufferConversionFilter.h"
#include "core/filterchain/BufferSinkFilter.h"
#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/ConversionFilter.h"
#include "core/filterchain/FilterFactory.h"
#include "core/filterchain/Pipeline.h"
#include "core/filterchain/filters/BufferSourceFilter.h"
#include "core/filterchain/gl/GLBuffer.h"
#include "tests/core/filterchain/LogCapture.h"
#include "tests/core/filterchain/TestFilters.h"
#include "tests/support/GlTestSupport.h"

namespace quarn::filterChain {
namespace {

using ::testing::ElementsAre;
using Type = BufferConversionFilter::BufferConversionType;

// The returned matrix only borrows the buffer's memory, so it must not outlive the buffer. Passing
// the stride as the row step makes padded rows work, and the const_cast means that writes through
// the matrix change even a buffer handed in as const.
cv::Mat matOf(Buffer const& buffer) {
    return cv::Mat(buffer.height, buffer.width, Buffer::getOCVTypeFromBuffer(buffer.pixelType),
                   const_cast<std::uint8_t*>(buffer.getData()), static_cast<std::size_t>(buffer.stride));
}

// Fills the image with random values by writing through the matrix that shares its memory. The
// upper bound of cv::randu is exclusive, so integer pixels lie in 0 to 249, which a 32-bit float
// holds exactly; the pixel conversion test relies on that for its zero difference.
CPUBuffer rampImage(int width, int height, PixelType type) {
    CPUBuffer image(width, height, type);
    cv::Mat mat = matOf(image);
    cv::randu(mat, 0, 250);
    return image;
}

// ---- the buffer conversion filter ----

TEST(BufferConversionTypes, MapDevicePairsBothWays) {
    using Conversion = quarn::optional<Type>;
    EXPECT_EQ(BufferConversionFilter::toConversionType(DeviceType::cpu, DeviceType::gpuOpengl),
              Conversion(Type::cpuToGpuOpengl));
    // cpuOpencl counts as gpuOpencl when a pair is looked up, on the input side here and on the
    // output side in the next check.
    EXPECT_EQ(BufferConversionFilter::toConversionType(DeviceType::cpuOpencl, DeviceType::gpuOpengl),
              Conversion(Type::gpuOpenclToGpuOpengl));
    EXPECT_EQ(BufferConversionFilter::toConversionType(DeviceType::gpuCuda, DeviceType::cpuOpencl),
              Conversion(Type::gpuCudaToGpuOpencl));
    EXPECT_FALSE(BufferConversionFilter::toConversionType(DeviceType::cpu, DeviceType::cpu));
    // The two OpenCL device types fold into one, so this pair is the same as no conversion at all,
    // just like cpu to cpu.
    EXPECT_FALSE(BufferConversionFilter::toConversionType(DeviceType::gpuOpencl, DeviceType::cpuOpencl));
    EXPECT_FALSE(BufferConversionFilter::toConversionType(DeviceType::undefined, DeviceType::cpu));
    EXPECT_FALSE(BufferConversionFilter::toConversionType(static_cast<DeviceType>(3), DeviceType::gpuCuda));
    // The round trip shows that the values 0 to 11 stand for twelve different device pairs; two
    // values sharing a pair could not both come back as themselves.
    for (std::uint32_t value = 0; value < 12; ++value) {
        auto const type = static_cast<Type>(value);
        auto const [from, to] = BufferConversionFilter::fromConversionType(type);
        EXPECT_EQ(BufferConversionFilter::toConversionType(from, to), Conversion(type)) << value;
    }
    // The way back names gpuOpencl and not cpuOpencl: gpuCuda to cpuOpencl becomes
    // gpuCudaToGpuOpencl, which reads back as gpuCuda to gpuOpencl. Mapping a pair to a type and
    // back can therefore change the device type.
    EXPECT_EQ(BufferConversionFilter::fromConversionType(Type::gpuCudaToGpuOpencl),
              std::make_pair(DeviceType::gpuCuda, DeviceType::gpuOpencl));
    EXPECT_THROW(BufferConversionFilter::fromConversionType(static_cast<Type>(12)), std::invalid_argument);
}

TEST(BufferConversionFilter, ParametersReadAndWriteByNameAndIndex) {
    BufferConversionFilter filter;
    EXPECT_EQ(filter.getParameterCount(), 4);
    EXPECT_EQ(filter.getParameter("conversionType").getAsInteger(), 0);
    EXPECT_TRUE(filter.getParameter(1).getAsBoolean());
    EXPECT_EQ(filter.getParameter("numBuffers").getAsInteger(), 2);
    EXPECT_FALSE(filter.getParameter("addBorder").getAsBoolean());
    // The flag is cleared by hand so that the next check can tell a real change from a repeated
    // one: numBuffers is already 2, and writing 2 again must not cause a new conversion.
    filter.setDirty(false);
    filter.setParameter(Parameter("numBuffers", 2));
    EXPECT_FALSE(filter.isDirty());
    // Changing the type also changes which devices both pins accept, so 3, which is
    // gpuOpenglToCpu, turns the input pin to OpenGL and the output pin to the CPU.
    filter.setParameter(Parameter("conversionType", 3));
    EXPECT_EQ(filter.getConversionType(), Type::gpuOpenglToCpu);
    EXPECT_EQ(filter.getInputPin()->getDeviceTypes(), EnumFlags<DeviceType>(DeviceType::gpuOpengl));
    EXPECT_EQ(filter.getOutputPin()->getDeviceTypes(), EnumFlags<DeviceType>(DeviceType::cpu));
    EXPECT_TRUE(filter.isDirty());
    // Four parameters occupy the indexes 0 to 3, so 4 is the first one out of range.
    EXPECT_THROW(filter.getParameter(4), std::out_of_range);
    // The cast makes the null pointer a name, so that the lookup by name is the one tested.
    EXPECT_THROW(filter.getParameter(static_cast<char const*>(nullptr)), std::invalid_argument);
    EXPECT_THROW(filter.setParameter(Parameter("other", 1)), std::invalid_argument);
}

// A conversion filter feeding a recording sink.
struct ConversionFixture {
    // The type is set before connecting because it decides the device type of the output pin.
    // EXPECT is used since the ASSERT macros return from the function and cannot be used in a
    // constructor.
    explicit ConversionFixture(Type type) {
        conversion.setConversionType(type);
        EXPECT_TRUE(conversion.getOutputPin()->connect(*sink.input));
    }
    // Hands the object to the input pin directly, so no source or pipeline is needed and the
    // filter's own result comes back to the test.
    FilterResult send(Object const& object) { return conversion.getInputPin()->receive(object); }

    BufferConversionFilter conversion;
    test::RecordingFilter sink{"sink"};
};

TEST(BufferConversionFilter, FailuresDeliverNothingAndAreTriedAgain) {
    struct Case {
        Type type;
        bool buffer;  // a CPU buffer arrives, else a plain object
        errc expected;
    };
    // The CPU buffer is the wrong input for several of these types, yet a pair that is not
    // supported reports its own error: gpuOpenglToGpuCuda gives cudaNotSupported, while
    // gpuOpenglToCpu with the same buffer gives invalidInput. The value 40 lies outside the twelve
    // known types.
    Case const cases[] = {
        {Type::gpuOpenglToCpu, true, errc::invalidInput},   {Type::cpuToGpuOpengl, false, errc::invalidInput},
        {Type::gpuOpenglToGpuCuda, true, errc::cudaNotSupported}, {Type::cpuToGpuOpencl, true, errc::openClNotSupported},
        {Type::gpuOpenclToGpuOpengl, true, errc::openGlNotSupported}, {static_cast<Type>(40), true, errc::invalidParameter},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        ConversionFixture fixture(c.type);
        CPUBuffer const input(4, 4, PixelType::u8c1);
        Object const object;
        FilterResult const result = fixture.send(c.buffer ? static_cast<Object const&>(input) : object);
        EXPECT_EQ(result.code, make_error_code(c.expected));
        EXPECT_TRUE(fixture.sink.received.empty());
    }

    // A transfer the GPU refuses (a signed type): errc 7, and the same frame is tried again.
    ConversionFixture fixture(Type::cpuToGpuOpengl);
    CPUBuffer const refused(4, 4, PixelType::s16c1);
    std::vector<test::LogLine> lines;
    lines = test::linesLoggedBy([&] { EXPECT_EQ(fixture.send(refused).code, make_error_code(errc::executionFailed)); });
    EXPECT_THAT(lines, ElementsAre(test::error("Filter \"BufferConversionFilter\" failed: Filter execution failed")));
    // The filter stays dirty after a failure. If it were marked clean, the second send of the same
    // frame could pass as already converted and hide the error.
    EXPECT_TRUE(fixture.conversion.isDirty());
    EXPECT_EQ(fixture.send(refused).code, make_error_code(errc::executionFailed));
    EXPECT_TRUE(fixture.sink.received.empty());
}

TEST(BufferConversionFilter, TheSameFrameConvertsOnceUntilAParameterChanges) {
    ConversionFixture fixture(Type::cpuToGpuOpengl);
    CPUBuffer input = rampImage(8, 6, PixelType::u16c1);
    input.setFrameIndex(17);
    input.colorSpace = ColorSpaceType::gray;
    ASSERT_TRUE(isSuccess(fixture.send(input)));
    ASSERT_EQ(fixture.sink.received.size(), 1u);
    auto const* output = dynamic_cast<GLBuffer const*>(fixture.sink.received.back());
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(output->getFrameIndex(), 17u);
    EXPECT_EQ(output->colorSpace, ColorSpaceType::gray);
    // This is a copy of the id, so it keeps the old value when the output buffer is stamped again
    // by a later conversion.
    auto const stamp = output->getFrameId();
    ASSERT_TRUE(isSuccess(fixture.send(input)));
    EXPECT_EQ(fixture.sink.received.back(), output);  // the same output buffer, not converted again
    EXPECT_EQ(output->getFrameId(), stamp);
    // Going from 2 to 3 buffers is a real change and makes the filter dirty, so the unchanged
    // input is converted once more. The result lands in the same output object, which is why the
    // new id can be read through the old pointer.
    fixture.conversion.setParameter(Parameter("numBuffers", 3));
    ASSERT_TRUE(isSuccess(fixture.send(input)));
    EXPECT_NE(output->getFrameId(), stamp);
    EXPECT_EQ(fixture.sink.received.size(), 3u);
    EXPECT_EQ(fixture.sink.received[0], fixture.sink.received[2]);

    // A plain object now re-delivers the last output.
    EXPECT_TRUE(isSuccess(fixture.send(Object())));
    EXPECT_EQ(fixture.sink.received.size(), 4u);
}

TEST(BufferConversionFilter, AddBorderUploadsTheInnerRectangleOverTheFill) {
    ConversionFixture fixture(Type::cpuToGpuOpengl);
    fixture.conversion.setGLContext(test::softwareContext());
    fixture.conversion.setParameter(Parameter("addBorder", true));
    // Width 8 and height 6 leave an inner rectangle of 6 by 4 pixels starting at (1, 1), as one
    // pixel on each side belongs to the border.
    CPUBuffer const input = rampImage(8, 6, PixelType::u8c4);
    ASSERT_TRUE(isSuccess(fixture.send(input)));
    ASSERT_EQ(fixture.sink.received.size(), 1u);
    CPUBuffer const back(dynamic_cast<GLBuffer const&>(*fixture.sink.received.back()));
    ASSERT_EQ(back.width, 8);
    // The border holds the fill colour 128, 128, 0, 255 and not the input's pixels. The length of
    // 4 matters because the literal contains a zero byte. The first and last pixel of the image
    // are checked.
    EXPECT_EQ(std::memcmp(back.getData(0, 0), "\x80\x80\x00\xff", 4), 0);
    EXPECT_EQ(std::memcmp(back.getData(7, 5), "\x80\x80\x00\xff", 4), 0);
    EXPECT_EQ(cv::norm(matOf(back)(cv::Rect(1, 1, 6, 4)), matOf(input)(cv::Rect(1, 1, 6, 4)), cv::NORM_INF), 0);

    ConversionFixture small(Type::cpuToGpuOpengl);
    small.conversion.setGLContext(test::softwareContext());
    small.conversion.setParameter(Parameter("addBorder", true));
    // A width of 2 leaves 2 - 2 = 0 inner columns, so there is nothing to upload and the input is
    // refused, although the height of 5 would do.
    EXPECT_EQ(small.send(CPUBuffer(2, 5, PixelType::u8c4)).code, make_error_code(errc::invalidInput));
}

// ---- a pipeline inserts the conversions ----

// CPU source -> GL-only filter -> CPU sink: the pipeline inserts two conversions; the pixels and
// frame index come back unchanged, synchronously. Through rings of two buffers the download
// delivers nothing for the first two frames and then each frame once, in order, two updates
// later.
TEST(DeviceConversion, CpuToGpuAndBackGivesEqualPixels) {
    for (bool blocking : {true, false}) {
        SCOPED_TRACE(blocking ? "blocking" : "two transfer buffers");
        GenericPipeline pipeline("p");
        auto& source = pipeline.addFilter(FilterFactory::instance().create<BufferSourceFilter>(DeviceType::undefined, "source"));
        // The source is created without a fixed device, so its pin is narrowed to the CPU here, as
        // is the sink's below. Without a device mismatch on both connections the pipeline would
        // have no reason to insert two conversions.
        source.getOutputPin()->setDeviceTypes(DeviceType::cpu);
        auto& gpuOnly = pipeline.addFilter(FilterPtr(new test::RecordingFilter("gpu only", DeviceType::gpuOpengl,
                                                                               DeviceType::gpuOpengl)));
        dynamic_cast<test::RecordingFilter&>(gpuOnly).forward = true;
        auto& sink = pipeline.addFilter(FilterFactory::instance().create<BufferSinkFilter>(DeviceType::undefined, "sink"));
        sink.getInputPin()->setDeviceTypes(DeviceType::cpu);
        pipeline.connect(&source, &gpuOnly);
        pipeline.connect(&gpuOnly, &sink);
        int conversions = 0;
        // The conversions exist only once the filters are connected, so they are looked up
        // afterwards and switched to the wanted mode before the first frame.
        for (int i = 0; i < pipeline.getNumFilters(); ++i) {
            auto* conversion = dynamic_cast<BufferConversionFilter*>(pipeline.getFilter(i));
            if (conversion == nullptr) continue;
            ++conversions;
            conversion->setParameter(Parameter("isBlocking", blocking));
        }
        EXPECT_EQ(conversions, 2);

        std::vector<CPUBuffer> images;
        for (std::uint64_t frame = 1; frame <= 5; ++frame) {
            SCOPED_TRACE(frame);
            // A row is 37 x 2 = 74 bytes, not a multiple of 4, so a transfer that mishandled row
            // padding would show up as different pixels. All images are kept because a delayed
            // frame is compared with an earlier one.
            images.push_back(rampImage(37, 11, PixelType::u16c1));
            // The reference is taken after push_back, which may move the elements, and is used
            // only within this pass.
            CPUBuffer& image = images.back();
            image.setFrameIndex(frame);
            image.updateTimeStamp();
            source.setBuffer(static_cast<Buffer const*>(&image));
            ASSERT_TRUE(isSuccess(pipeline.updateFromSource()));
            Buffer const* out = sink.getBuffer();
            std::uint64_t const lag = blocking ? 0 : 2;
            if (frame <= lag) {
                EXPECT_EQ(out, nullptr);
                // The same frame again is not read again, and there is still nothing to deliver.
                ASSERT_TRUE(isSuccess(pipeline.updateFromSource()));
                EXPECT_EQ(sink.getBuffer(), nullptr);
                continue;
            }
            ASSERT_NE(out, nullptr);
            EXPECT_EQ(out->deviceType, DeviceType::cpu);
            if (blocking) {
                EXPECT_EQ(out->getFrameIndex(), frame);
            }
            // With a lag of 2, frame 3 is compared with images[0] and frame 5 with images[2]; when
            // blocking, frame 3 is compared with images[2]. A maximum norm of 0 means that no
            // pixel differs.
            EXPECT_EQ(cv::norm(matOf(*out), matOf(images[frame - 1 - lag]), cv::NORM_INF), 0);
        }
    }
}

// ---- the automatic conversion of the filter base ----

class ConvertingFilter : public GenericFilter {
public:
    char const* getDescription() const override { return "converts"; }
    // Deletes the filter itself, so it may be called only on one made with new; the tests below
    // keep theirs on the stack and do not call it.
    void release() override { delete this; }

protected:
    // Does nothing and reports the default result, since these tests call the conversion methods
    // directly and send no frame through the filter.
    FilterResult updateImpl(Object const&, InputPin const&) override { return {}; }
};

// The chains use the registered conversion filters of both devices.
class AutomaticConversion : public ::testing::Test {};

TEST_F(AutomaticConversion, NothingToConvertGivesTheInputAndBuildsNoChain) {
    ConvertingFilter filter;
    CPUBuffer const input = rampImage(4, 4, PixelType::u16c1);
    EXPECT_EQ(filter.convertBuffer(input, DeviceType::cpu, PixelType::undefined), &input);
    // On the same device, asking for f32c4 from u16c1 also hands back the input itself. A caller
    // can thus receive a buffer that still has its old pixel type.
    EXPECT_EQ(filter.convertBuffer(input, DeviceType::cpu, DeviceType::cpu, PixelType::u16c1, PixelType::f32c4), &input);
}

TEST_F(AutomaticConversion, DeviceThenPixelConversionAndEitherDirectionLater) {
    ConvertingFilter filter;
    CPUBuffer const input = rampImage(5, 3, PixelType::u16c1);
    Buffer const* converted = filter.convertBuffer(input, DeviceType::gpuOpengl, PixelType::f32c1);
    ASSERT_NE(converted, nullptr);
    EXPECT_EQ(converted->deviceType, DeviceType::gpuOpengl);
    EXPECT_EQ(converted->pixelType, PixelType::f32c1);
    CPUBuffer const back(dynamic_cast<GLBuffer const&>(*converted));
    cv::Mat expected;
    // convertTo without a scale keeps the numbers, so 200 becomes 200.0f; the GL conversion must
    // likewise not normalize the values to 0 to 1.
    matOf(input).convertTo(expected, CV_32F);
    EXPECT_EQ(cv::norm(matOf(back), expected, cv::NORM_INF), 0);

    // The same chain's pixel conversion (the GL conversion filter made for the first request)
    // serves the other direction; no CPU conversion filter is made for it.
    CPUBuffer const floats = rampImage(5, 3, PixelType::f32c1);
    Buffer const* ushorts = filter.convertBuffer(floats, DeviceType::cpu, DeviceType::cpu, PixelType::f32c1,
                                                 PixelType::u16c1);
    ASSERT_NE(ushorts, nullptr);
    EXPECT_EQ(ushorts->pixelType, PixelType::u16c1);
    // The request names the CPU but returns the OpenGL filter that the first conversion left in
    // the chain, so this check depends on the order of the calls above.
    ConversionFilter const* pixel = filter.createPixelConversionFilter(PixelType::f32c1, PixelType::u16c1, DeviceType::cpu);
    ASSERT_NE(pixel, nullptr);
    EXPECT_EQ(pixel->getDeviceType(), DeviceType::gpuOpengl);
}

TEST_F(AutomaticConversion, AnUnsupportedDevicePairIsLoggedAndTheChainStaysUsable) {
    ConvertingFilter filter;
    CPUBuffer input = rampImage(3, 3, PixelType::u8c1);
    input.changeDeviceType(DeviceType::cpuOpencl);
    // Starts as a non-null pointer so that the null checked below can only come from the call.
    Buffer const* result = &input;
    auto const lines = test::linesLoggedBy([&] {
        result = filter.convertBuffer(input, DeviceType::cpuOpencl, DeviceType::gpuOpencl, PixelType::u8c1,
                                      PixelType::u8c1);
    });
    EXPECT_EQ(result, nullptr);
    EXPECT_THAT(lines, ElementsAre(test::error("Unsupported buffer type or same as input: input DeviceType::cpuOpencl, "
                                               "output DeviceType::gpuOpencl"),
                                   test::error("Failed to create conversion filters")));
    // The same filter is used again with the buffer back on the CPU, which shows that the failed
    // attempt left nothing behind that blocks a later conversion.
    input.changeDeviceType(DeviceType::cpu);
    Buffer const* gpu = filter.convertBuffer(input, DeviceType::gpuOpengl, PixelType::undefined);
    ASSERT_NE(gpu, nullptr);
    EXPECT_EQ(gpu->deviceType, DeviceType::gpuOpengl);
}

TEST_F(AutomaticConversion, TheSecondChainIsIndependent) {
    ConvertingFilter filter;
    CPUBuffer const first = rampImage(3, 2, PixelType::u16c1);
    CPUBuffer const second = rampImage(4, 2, PixelType::u16c1);
    Buffer const* a = filter.convertBuffer(first, DeviceType::gpuOpengl, PixelType::undefined);
    Buffer const* b = filter.convertSecondBuffer(second, DeviceType::gpuOpengl, PixelType::undefined);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    // The widths are read after both conversions. If the two chains shared an output buffer, the
    // second image of width 4 would have replaced the first of width 3.
    EXPECT_EQ(a->width, 3);
    EXPECT_EQ(b->width, 4);
    EXPECT_NE(filter.createConversionFilter(DeviceType::cpu, DeviceType::gpuOpengl),
              filter.createSecondConversionFilter(DeviceType::cpu, DeviceType::gpuOpengl));
}

}  // namespace
}  // namespace quarn::filterChain
