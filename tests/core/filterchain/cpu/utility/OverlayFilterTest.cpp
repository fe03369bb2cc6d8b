// The CPU overlay filter in a pipeline: its refusals, a frame without a frame model, a drawn
// overlay that does not fit, and a spot drawn by the interface and blended into a frame.

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/Pipeline.h"
#include "core/filterchain/cpu/utility/CPUFakeSinkFilter.h"
#include "core/filterchain/cpu/utility/CPUOverlayFilter.h"
#include "core/filterchain/cpu/utility/OverlayBlend.h"
#include "core/formats/Format.h"
#include "core/formats/FormatFactory.h"
#include "core/formats/Frame.h"
#include "core/formats/Measurement.h"
#include "tests/core/filterchain/TestFilters.h"
#include "tests/core/filterchain/cpu/CPUFilterFixtures.h"
#include "tests/support/FormatlessFactory.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ThrownMessage.h"

namespace quarn::filterChain {
namespace {

// The factory's CPU overlay filter, logo off, with "output" caught by an inline CPU sink.
struct OverlayFilterRig {
    // The sink runs inline, so it holds the very buffer the filter hands on. Tests can therefore
    // compare addresses: a result that is not the input shows a copy, and the same address shows
    // in-place delivery.
    OverlayFilterRig()
        : filter(test::makeCpuFilter<CPUOverlayFilter>("OverlayFilter")),
          sink(test::makeCpuFilter<CPUFakeSinkFilter>("FakeSinkFilter")) {
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return from the enclosing
        // function in a way a constructor does not allow. A failed connection is reported, but the
        // rig is still built.
        EXPECT_TRUE(filter->getOutputPin()->connect(*sink->getInputPin()));
        sink->setInline(true);
        // With the logo off, the expected images need to account for the drawn overlay alone.
        filter->setEnableLogo(false);
    }
    // Null when the sink holds no data or data that is not a CPUBuffer. The refusal tests read
    // null as "nothing was delivered", so check it before dereferencing.
    CPUBuffer const* output() const { return dynamic_cast<CPUBuffer const*>(sink->getInlineData()); }

    // Members are destroyed in reverse order, so the sink is released before the filter that is
    // connected to it.
    std::unique_ptr<CPUOverlayFilter, FilterRelease> filter;
    std::unique_ptr<CPUFakeSinkFilter, FilterRelease> sink;
};

// The rig's filter as the member of a pipeline for as long as this lives.
struct OverlayPipelineMembership {
    // Keeps references and gives the pipeline the filter's address, so both must outlive this
    // object. The tests declare it after the rig and the pipeline for that reason.
    OverlayPipelineMembership(GenericPipeline& joined, Filter& member) : pipeline(joined), filter(member) {
        pipeline.addFilter(&filter);
    }
    // Runs while the filter and the pipeline still exist, so the pipeline is not left with a
    // pointer to a released filter, even when an ASSERT leaves the test early.
    ~OverlayPipelineMembership() { pipeline.removeFilter(&filter); }
    GenericPipeline& pipeline;
    Filter& filter;
};

// The size is given as width, then height, the reverse of the cv::Mat(rows, cols) constructor used
// elsewhere here: {8, 6} means 8 columns and 6 rows. Scalar::all gives each channel the same
// value.
cv::Mat uniformOverlayImage(cv::Size size, int type, int value) { return cv::Mat(size, type, cv::Scalar::all(value)); }

TEST(CPUOverlayFilter, RefusesOutsideAPipelineAndInputsItCannotBlend) {
    OverlayFilterRig rig;
    // Three-byte rgb is a type the filter blends, so the refusal below can come only from the
    // missing pipeline and not from the image.
    CPUBuffer const image = test::bufferOf(uniformOverlayImage({8, 6}, CV_8UC3, 100), 1, ColorSpaceType::rgb);
    auto lines = test::linesLoggedBy([&] {
        EXPECT_EQ(rig.filter->getInputPin()->receive(image).code, make_error_code(errc::notInPipeline));
    });
    // Comparing the whole list checks the text and also that the failure is logged exactly once.
    EXPECT_EQ(lines, std::vector<test::LogLine>{
                         test::error("Filter \"OverlayFilter\" failed: This filter has not been added to a Pipeline")});
    EXPECT_EQ(rig.output(), nullptr);

    GenericPipeline pipeline("overlay refusals");
    OverlayPipelineMembership const member(pipeline, *rig.filter);
    // The filter is a member now, so the earlier refusal no longer applies and the two-byte pixel
    // type is what remains to be refused.
    CPUBuffer const wide = test::bufferOf(uniformOverlayImage({8, 6}, CV_16UC1, 100));
    lines = test::linesLoggedBy([&] {
        EXPECT_EQ(rig.filter->getInputPin()->receive(wide).code, make_error_code(errc::invalidInput));
    });
    EXPECT_EQ(lines, std::vector<test::LogLine>{test::error("Filter \"OverlayFilter\" failed: Invalid input")});
    EXPECT_EQ(rig.output(), nullptr);
}

// A pin widened to types the blend cannot read (it writes three bytes a pixel) still refuses
// them, in place and not, where a drawn overlay would be blended past each row's end.
TEST(CPUOverlayFilter, AWidenedInputPinTakesNoTypeTheBlendCannotRead) {
    auto format = formats::FormatFactory::instance().createDefault();
    // loadNOP returns a value that is false on success, hence ASSERT_FALSE. Without a loaded frame
    // the next line would have no measurement to add a spot to.
    ASSERT_FALSE(format->loadNOP(Size{64, 48}, {}));
    format->getFrame()->getMeasurement()->createSpot(10, 20);
    GenericPipeline pipeline("overlay on a widened pin");
    pipeline.setFormat(format.get());
    OverlayFilterRig rig;
    OverlayPipelineMembership const member(pipeline, *rig.filter);
    // The pin's own type list now admits both types tested below, so their refusal has to come
    // from a further check behind it.
    rig.filter->getInputPin()->setPixelTypes(EnumFlags<PixelType>(PixelType::u8c3) | PixelType::u8c4 |
                                             PixelType::u16c1 | PixelType::u8c1);
    // The images are 128 pixels wide, so a blend writing three bytes a pixel would touch 384 bytes
    // a row, while a u8c1 row holds 128 bytes of pixels and a u16c1 row 256.
    for (int cvType : {CV_16UC1, CV_8UC1}) {
        for (bool inPlace : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "type " << cvType << (inPlace ? ", in place" : ""));
            // The inline setting is switched together with the call used below: receiveInline for
            // a buffer that may be overwritten, receive for one that must stay as it is.
            rig.filter->setInline(inPlace);
            CPUBuffer image = test::bufferOf(uniformOverlayImage({128, 96}, cvType, 100), 1);
            FilterResult result;
            auto const lines = test::linesLoggedBy([&] {
                result = inPlace ? rig.filter->getInputPin()->receiveInline(image)
                                 : rig.filter->getInputPin()->receive(image);
            });
            EXPECT_EQ(result.code, make_error_code(errc::invalidInput));
            EXPECT_EQ(lines, std::vector<test::LogLine>{test::error("Filter \"OverlayFilter\" failed: Invalid input")});
            EXPECT_EQ(rig.output(), nullptr);
        }
    }
}

TEST(CPUOverlayFilter, AFrameWithoutAFrameModelIsDeliveredUnchanged) {
    OverlayFilterRig rig;
    // Declared before the pipeline, which gets its bare address, so the format is destroyed after
    // the pipeline.
    test::FakeFormat format;  // no frame
    GenericPipeline pipeline("overlay without a frame");
    pipeline.setFormat(&format);
    OverlayPipelineMembership const member(pipeline, *rig.filter);
    cv::Mat const pixels = test::randomMat(6, 8, CV_8UC3, 3);
    CPUBuffer const image = test::bufferOf(pixels, 1, ColorSpaceType::rgb);
    ASSERT_TRUE(isSuccess(rig.filter->getInputPin()->receive(image)));
    ASSERT_NE(rig.output(), nullptr);
    EXPECT_NE(rig.output(), &image) << "a copy in the filter's own result";
    EXPECT_TRUE(test::sameMat(test::matOf(*rig.output()), pixels));
    EXPECT_EQ(rig.output()->colorSpace, ColorSpaceType::rgb);

    // The second half repeats the run in place with four-byte pixels. A blend out of place sets
    // the fourth byte to 255, so random fourth bytes would reveal such a write here.
    rig.filter->setInline(true);
    cv::Mat const fourBytes = test::randomMat(6, 8, CV_8UC4, 4);
    CPUBuffer inPlace = test::bufferOf(fourBytes, 2, ColorSpaceType::rgba);
    ASSERT_TRUE(isSuccess(rig.filter->getInputPin()->receiveInline(inPlace)));
    EXPECT_EQ(rig.output(), &inPlace);
    EXPECT_TRUE(test::sameMat(test::matOf(inPlace), fourBytes)) << "left alone, fourth bytes included";
}

TEST(CPUOverlayFilter, APipelineThatCannotMakeItsDefaultFormatFailsTheRunInsteadOfCopying) {
    // Has to be alive during receive. No format is set on the pipeline below, so the run asks for
    // a default one, and that is the request that fails.
    testing::FormatlessFactory const formatless;
    OverlayFilterRig rig;
    GenericPipeline pipeline("overlay without a default format");
    OverlayPipelineMembership const member(pipeline, *rig.filter);
    CPUBuffer const image = test::bufferOf(test::randomMat(6, 8, CV_8UC3, 5), 1, ColorSpaceType::rgb);
    // The failure leaves receive as an exception, not as a FilterResult code, unlike the refusals
    // above. A format that merely has no frame is no error and gives a plain copy.
    EXPECT_EQ(testing::thrownMessage<std::logic_error>([&] { (void)rig.filter->getInputPin()->receive(image); }),
              "Could not create Format");
    EXPECT_EQ(rig.output(), nullptr) << "nothing delivered";
}

// Calls usableOverlay directly, without a rig. Each refused case differs from the fitting one in a
// single respect, so a failure names the condition that broke: width, height, bytes per pixel or
// the data pointer.
TEST(CPUOverlayFilter, UsesOnlyAnOverlayThatFitsTheImage) {
    CPUBuffer const image(8, 6, PixelType::u8c3);
    cv::Mat const fits(6, 8, CV_8UC4, cv::Scalar::all(1));
    cv::Mat const narrow(6, 7, CV_8UC4, cv::Scalar::all(1));
    // The trailing underscore is needed because short is a C++ keyword.
    cv::Mat const short_(5, 8, CV_8UC4, cv::Scalar::all(1));
    cv::Mat const threeBytes(6, 8, CV_8UC3, cv::Scalar::all(1));
    struct Case {
        char const* name;
        quarn::optional<CPUBufferView> overlay;
        bool used;
    };
    // The views refer to the matrices above, which must outlive this list. The last view has the
    // right size and a full stride of 8 × 4 = 32 bytes, so its null pointer is the sole reason for
    // refusal.
    std::vector<Case> const cases = {
        {"fits", CPUBufferView(fits), true},
        {"one column short", CPUBufferView(narrow), false},
        {"one row short", CPUBufferView(short_), false},
        {"three bytes per pixel", CPUBufferView(threeBytes), false},
        {"no pixels", CPUBufferView(nullptr, 32, 8, 6, PixelType::u8c4), false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        quarn::optional<CPUBufferView> used;
        auto const lines = test::linesLoggedBy([&] { used = usableOverlay(image, c.overlay); });
        EXPECT_EQ(used.has_value(), c.used);
        if (c.used) {
            EXPECT_TRUE(lines.empty());
        } else {
            EXPECT_EQ(lines, std::vector<test::LogLine>{test::error(
                                 "The overlay does not fit the image; the image is delivered without it")});
        }
    }
    // An absent overlay and an unfit one both give an empty result; the log tells them apart.
    auto const lines = test::linesLoggedBy([&] { EXPECT_FALSE(usableOverlay(image, {}).has_value()); });
    EXPECT_TRUE(lines.empty()) << "no overlay is no fault";
}

TEST(CPUOverlayFilter, BlendsASpotDrawnOnARealFrame) {
    auto format = formats::FormatFactory::instance().createDefault();
    ASSERT_FALSE(format->loadNOP(Size{64, 48}, {}));
    format->getFrame()->getMeasurement()->createSpot(10, 20);
    GenericPipeline pipeline("overlay of a spot");
    pipeline.setFormat(format.get());
    OverlayFilterRig rig;
    OverlayPipelineMembership const member(pipeline, *rig.filter);

    cv::Mat const pixels = uniformOverlayImage({128, 96}, CV_8UC3, 100);
    CPUBuffer const image = test::bufferOf(pixels, 1, ColorSpaceType::rgb);
    ASSERT_TRUE(isSuccess(rig.filter->getInputPin()->receive(image)));
    ASSERT_NE(rig.output(), nullptr);
    // Cloned so that the first result stays as it was, whatever the later calls on the filter do
    // to its output buffer.
    cv::Mat const blended = test::matOf(*rig.output()).clone();

    // The oracle: the interface's drawing for this image, blended by the default alpha 128.
    quarn::optional<CPUBufferView> const drawn = rig.filter->getOverlay(image);
    ASSERT_TRUE(drawn.has_value());
    // Wraps the drawing without copying it, so drawn must stay alive. cv::Mat takes no pointer to
    // const data, hence the cast; the pixels are only read. The stride is passed on because rows
    // may be padded.
    cv::Mat const overlay(drawn->height, drawn->width, CV_8UC4, const_cast<std::uint8_t*>(drawn->getData()),
                          static_cast<std::size_t>(drawn->stride));
    float const f = 128.0f / 255.0f;
    cv::Mat expected = pixels.clone();
    int covered = 0;
    for (int y = 0; y < expected.rows; ++y) {
        for (int x = 0; x < expected.cols; ++x) {
            cv::Vec4b const o = overlay.at<cv::Vec4b>(y, x);
            // The fourth byte is a flag, not a weight: zero leaves the pixel at 100, and any other
            // value blends it by the same f. A colour byte of 255 gives 50.196 + 127 = 177.196,
            // stored as 177.
            if (o[3] == 0) continue;
            ++covered;
            for (int c = 0; c < 3; ++c) {
                expected.at<cv::Vec3b>(y, x)[c] =
                    static_cast<std::uint8_t>(std::lround(f * 100.0f + (1.0f - f) * static_cast<float>(o[c])));
            }
        }
    }
    // Guards the comparison below, which an undrawn spot and an unblended image would otherwise
    // pass together.
    ASSERT_GT(covered, 0) << "the spot is drawn";
    EXPECT_EQ(overlay.at<cv::Vec4b>(0, 0)[3], 0) << "and only around its place";
    EXPECT_TRUE(test::sameMat(blended, expected));

    rig.filter->setInline(true);
    CPUBuffer inPlace = test::bufferOf(pixels, 2, ColorSpaceType::rgb);
    ASSERT_TRUE(isSuccess(rig.filter->getInputPin()->receiveInline(inPlace)));
    EXPECT_TRUE(test::sameMat(test::matOf(inPlace), expected)) << "the same blend in place";
}

}  // namespace
}  // namespace quarn::filterChain
