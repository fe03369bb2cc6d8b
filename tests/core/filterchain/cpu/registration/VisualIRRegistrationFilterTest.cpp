// The CPU visual-to-infrared registration filter end to end: a seeded texture as the visual
// image, the infrared image warped from it by a known zoom, shift and rotation; the pairing
// and skip rules, the crop to the infrared aspect, dampening, the write-back into a real
// frame's fusion record, a constant frame, and the parameter table's texts.

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/detail/EmxOwner.h"
#include "core/filterchain/cpu/registration/CPUVisualIRRegistrationFilter.h"
#include "core/formats/Format.h"
#include "core/formats/FormatFactory.h"
#include "core/formats/Frame.h"
#include "core/formats/Fusiondata.h"
#include "tests/core/filterchain/TestFilters.h"
#include "tests/core/filterchain/cpu/CPUFilterFixtures.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RegistrationSamplingMap.h"

namespace quarn::filterChain {
namespace {

using Registration = CPUVisualIRRegistrationFilter;
using test::kRegistrationTransform;
using test::registrationSamplingMap;

struct RegistrationScene {
    cv::Mat texture;      // 480 × 640, 0 … 1
    cv::Mat visual;       // 480 × 640 u8c3, the texture in the first channel
    cv::Mat visualSmall;  // the texture at the infrared size
    cv::Mat infrared;     // 120 × 160 u16, visualSmall warped so that the transform undoes it
};

// The scene is built on the first call and then shared by the tests in this process. Copies of a
// cv::Mat share their pixels, so a test that wants other content must write into a Mat of its own.
RegistrationScene const& registrationScene() {
    static RegistrationScene const scene = [] {
        RegistrationScene made;
        made.texture = test::randomMat(480, 640, CV_32FC1, 17);
        cv::GaussianBlur(made.texture, made.texture, cv::Size(0, 0), 20.0);
        cv::normalize(made.texture, made.texture, 0.0, 1.0, cv::NORM_MINMAX);
        cv::Mat bytes;
        made.texture.convertTo(bytes, CV_8U, 255.0);
        // The other two channels are constant, so everything the filter can align lies in the
        // first channel.
        cv::Mat const other(480, 640, CV_8UC1, cv::Scalar(40));
        cv::merge(std::vector<cv::Mat>{bytes, other, other}, made.visual);
        cv::resize(made.texture, made.visualSmall, cv::Size(160, 120), 0, 0, cv::INTER_AREA);
        cv::Mat warped;
        // Without WARP_INVERSE_MAP OpenCV takes the matrix as leading from source to destination.
        // Each visual pixel is thus put where the sampling map will look for it, which is what
        // lets the filter's warp bring the visual image back.
        cv::warpAffine(made.visualSmall, warped, registrationSamplingMap(kRegistrationTransform, 160, 120),
                       cv::Size(160, 120), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
        // Texture values 0 … 1 become counts 1000 … 51000, within 16 bits, so nothing saturates.
        warped.convertTo(made.infrared, CV_16U, 50000.0, 1000.0);
        return made;
    }();
    return scene;
}

// Connects a registration filter to a recording sink and feeds it pairs. Warped images arrive in
// the sink's receivedInline list, whereas an infrared input passed on unchanged arrives in
// received.
struct RegistrationRig {
    RegistrationRig() : filter(test::makeCpuFilter<Registration>("VisualIRRegistrationFilter")) {
        sink->setInline(true);
        // Without a filter there is nothing to connect; tests that assert on rig.filter then stop
        // with a clear failure.
        if (!filter) return;
        EXPECT_TRUE(filter->getOutputPin()->connect(*sink->input));
        // The synthetic visual images have no lens distortion, and correcting one would bend them
        // away from the known transform.
        filter->setUseVisualLensCorrection(false);
    }
    // Infrared goes first, and a refusal there is returned before the visual frame is offered. The
    // second receive completes the pair, so its result is that of the registration itself.
    FilterResult pair(CPUBuffer& infrared, CPUBuffer& visual) {
        FilterResult const first = filter->getInputIRPin()->receive(infrared);
        if (!isSuccess(first)) return first;
        return filter->getInputVisualPin()->receive(visual);
    }
    // Adds up both routes, so the count does not depend on whether the output was warped or passed
    // through.
    int deliveries() const { return static_cast<int>(sink->received.size() + sink->receivedInline.size()); }

    std::unique_ptr<Registration, FilterRelease> filter;
    std::unique_ptr<test::RecordingFilter> sink = std::make_unique<test::RecordingFilter>("sink");
};

TEST(CPUVisualIRRegistrationFilter, EstimatesAKnownZoomShiftAndRotation) {
    auto const& scene = registrationScene();
    RegistrationRig rig;
    ASSERT_TRUE(rig.filter);
    CPUBuffer infrared = test::bufferOf(scene.infrared, 1);
    CPUBuffer visual = test::bufferOf(scene.visual, 1);
    ASSERT_TRUE(isSuccess(rig.pair(infrared, visual)));
    // The tolerances match in size at the image edge: 80 columns from the centre a zoom error of
    // 0.01 moves a pixel by 0.8 and a rotation error of 0.2 degrees by about 0.28, against one
    // pixel allowed for the shift.
    EXPECT_NEAR(rig.filter->getTranslateX(), kRegistrationTransform[0], 1.0);
    EXPECT_NEAR(rig.filter->getTranslateY(), kRegistrationTransform[1], 1.0);
    EXPECT_NEAR(rig.filter->getZoomFactor(), kRegistrationTransform[2], 0.01);
    EXPECT_NEAR(rig.filter->getRotation(), kRegistrationTransform[3], 0.2);

    ASSERT_EQ(rig.sink->receivedInline.size(), 1u);
    auto const* out = dynamic_cast<CPUBuffer const*>(rig.sink->receivedInline[0]);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->pixelType, PixelType::u16c1);
    EXPECT_EQ(out->width, 160);
    EXPECT_EQ(out->getFrameId(), infrared.getFrameId());
    // The warped infrared image is the visual image again, away from the replicated borders.
    cv::Mat restored;
    // This inverts the scaling of the scene: 51000 / 50000 − 1000 / 50000 = 1.
    test::matOf(*out).convertTo(restored, CV_32F, 1.0 / 50000.0, -1000.0 / 50000.0);
    cv::Rect const interior(12, 12, 136, 96);
    // The L1 norm over the area is the mean absolute difference, kept under one hundredth of the
    // texture's range. The rectangle leaves out 12 pixels on each side.
    EXPECT_LT(cv::norm(restored(interior), scene.visualSmall(interior), cv::NORM_L1) / interior.area(), 0.01);
}

// Each pyramid level samples the normalised infrared image at steps of 1 / K (the resize
// routine by factor K on both axes) and the normalised visual image by the factor level width
// / image width, which differs from K where K × the width is not whole (100 wide at 1/8: 0.12);
// where the rounded size misses the truncated level (75 rows halved: 38 against 37) the
// level's own size is filled instead.
TEST(CPUVisualIRRegistrationFilter, FillsEachLevelByItsFactor) {
    struct Case {
        int width, height;
    };
    // Repeats the normalisation on the test's side, so that the levels can be compared as 0 … 1
    // floats whatever the input's pixel type.
    auto normalizedFloats = [](cv::Mat const& image) {
        cv::Mat floats;
        image.convertTo(floats, CV_32F);
        cv::normalize(floats, floats, 0.0, 1.0, cv::NORM_MINMAX);
        return floats;
    };
    // The first size meets both irregular cases: 100 / 8 = 12.5 truncates to 12, and 75 / 2 = 37.5
    // truncates to 37 but rounds to 38. For 120 × 90 the width divides evenly and each truncated
    // size equals the rounded one.
    for (Case const c : {Case{100, 75}, Case{120, 90}}) {
        SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height);
        cv::Mat texture;
        cv::resize(registrationScene().texture, texture, cv::Size(c.width, c.height), 0, 0, cv::INTER_AREA);
        cv::Mat infraredCounts;
        texture.convertTo(infraredCounts, CV_16U, 50000.0, 1000.0);
        cv::Mat bytes;
        texture.convertTo(bytes, CV_8U, 255.0);
        cv::Mat visualImage;
        cv::merge(std::vector<cv::Mat>{bytes, bytes, bytes}, visualImage);
        cv::Mat const normalizedInfrared = normalizedFloats(infraredCounts);
        cv::Mat const normalizedVisual = normalizedFloats(bytes);

        RegistrationRig rig;
        int levels = 0;
        // The observer runs during pair() and holds references to the locals above, so the images
        // and the counter have to outlive that call.
        rig.filter->setLevelObserverForTesting([&](float scale, CPUBuffer const& infrared, CPUBuffer const& visual) {
            SCOPED_TRACE(::testing::Message() << "level " << scale);
            ++levels;
            cv::Size const level(static_cast<int>(scale * static_cast<float>(c.width)),
                                 static_cast<int>(scale * static_cast<float>(c.height)));
            double const visualFactor = static_cast<double>(level.width) / c.width;
            // Checks the test's own premise: the two factors differ at one level only, 12 / 100 =
            // 0.12 against 0.125.
            EXPECT_EQ(visualFactor == scale, !(scale == 0.125f && c.width == 100));
            for (auto const& [name, actual, source, factor] :
                 {std::tuple{"infrared", &infrared, &normalizedInfrared, double{scale}},
                  std::tuple{"visual", &visual, &normalizedVisual, visualFactor}}) {
                SCOPED_TRACE(name);
                // The image library's size for the factor, rounded half to even.
                bool const byFactor =
                    cvRound(c.width * factor) == level.width && cvRound(c.height * factor) == level.height;
                EXPECT_EQ(byFactor, !(scale == 0.5f && c.height == 75));
                cv::Mat expected;
                if (byFactor) {
                    // With an empty size OpenCV samples by the given factor. Given a size, as in
                    // the other branch, it derives the step of each axis from the sizes, here 75 /
                    // 37 down the rows instead of 2, so the two calls yield different pixels.
                    cv::resize(*source, expected, cv::Size(), factor, factor, cv::INTER_CUBIC);
                } else {
                    cv::resize(*source, expected, level, 0, 0, cv::INTER_CUBIC);
                }
                ASSERT_EQ(expected.size(), level);
                EXPECT_LE(cv::norm(test::matOf(*actual), expected, cv::NORM_INF), 1e-4);
            }
        });
        CPUBuffer infrared = test::bufferOf(infraredCounts, 1);
        CPUBuffer visual = test::bufferOf(visualImage, 1);
        EXPECT_TRUE(isSuccess(rig.pair(infrared, visual)));
        // The comparisons live inside the observer; if it were not called for both levels, the
        // test would otherwise pass without checking anything.
        EXPECT_EQ(levels, 2);
    }
}

// The cropped visual image comes to the infrared size by one factor, infrared width / image
// width, on both axes: a 1000 × 749 visual frame is cropped to 998 × 749 for a 100 × 75
// infrared frame, and 749 rows scaled by 100 / 998 round to the 75 infrared rows, which the
// factor 75 / 749 of the rows alone would sample half a row apart at the bottom.
TEST(CPUVisualIRRegistrationFilter, ScalesTheVisualImageToTheInfraredSizeByOneFactor) {
    cv::Mat texture = test::randomMat(749, 1000, CV_32FC1, 23);
    cv::GaussianBlur(texture, texture, cv::Size(0, 0), 3.0);
    cv::normalize(texture, texture, 0.0, 1.0, cv::NORM_MINMAX);
    cv::Mat bytes;
    texture.convertTo(bytes, CV_8U, 255.0);
    cv::Mat infraredCounts;
    cv::resize(texture, infraredCounts, cv::Size(100, 75), 0, 0, cv::INTER_AREA);
    infraredCounts.convertTo(infraredCounts, CV_16U, 50000.0, 1000.0);

    cv::Mat cropped;
    // The infrared aspect asks for 749 · 100 / 75 = 998.67 columns, cut to 998, and the two left
    // over are split evenly, so the crop starts at column 1.
    bytes(cv::Rect(1, 0, 998, 749)).convertTo(cropped, CV_32F);
    double const factor = 100.0 / 998.0;
    cv::Mat atInfraredSize;
    cv::resize(cropped, atInfraredSize, cv::Size(), factor, factor, cv::INTER_CUBIC);
    ASSERT_EQ(atInfraredSize.size(), cv::Size(100, 75));
    // Normalising has to follow the resize, because cubic interpolation can overshoot and changes
    // the minimum and maximum.
    cv::normalize(atInfraredSize, atInfraredSize, 0.0, 1.0, cv::NORM_MINMAX);

    RegistrationRig rig;
    ASSERT_TRUE(rig.filter);
    int levels = 0;
    rig.filter->setLevelObserverForTesting([&](float scale, CPUBuffer const&, CPUBuffer const& visual) {
        SCOPED_TRACE(::testing::Message() << "level " << scale);
        ++levels;
        cv::Size const level(visual.width, visual.height);
        double const levelFactor = static_cast<double>(level.width) / 100.0;
        cv::Mat expected;
        // At half size the factor 0.5 would give 38 rows where the level has 37, so the explicit
        // size is used. At an eighth the factor is 0.12, and 75 · 0.12 = 9 rows fit.
        if (cvRound(100 * levelFactor) == level.width && cvRound(75 * levelFactor) == level.height) {
            cv::resize(atInfraredSize, expected, cv::Size(), levelFactor, levelFactor, cv::INTER_CUBIC);
        } else {
            cv::resize(atInfraredSize, expected, level, 0, 0, cv::INTER_CUBIC);
        }
        ASSERT_EQ(expected.size(), level);
        EXPECT_LE(cv::norm(test::matOf(visual), expected, cv::NORM_INF), 1e-4);
    });
    CPUBuffer infrared = test::bufferOf(infraredCounts, 1);
    CPUBuffer visual = test::bufferOf(bytes, 1);
    EXPECT_TRUE(isSuccess(rig.pair(infrared, visual)));
    EXPECT_EQ(levels, 2);
}

// Shows when the filter runs: one frame alone only waits, its partner triggers the registration,
// and the same pair offered again succeeds without a second delivery until a parameter changes.
TEST(CPUVisualIRRegistrationFilter, PairsOneFrameOfEachPinAndSkipsARegisteredPair) {
    auto const& scene = registrationScene();
    RegistrationRig rig;
    ASSERT_TRUE(rig.filter);
    CPUBuffer infrared = test::bufferOf(scene.infrared, 1);
    CPUBuffer visual = test::bufferOf(scene.visual, 1);
    EXPECT_TRUE(isSuccess(rig.filter->getInputIRPin()->receive(infrared)));
    EXPECT_EQ(rig.deliveries(), 0) << "an infrared frame alone";
    EXPECT_TRUE(isSuccess(rig.filter->getInputVisualPin()->receive(visual)));
    EXPECT_EQ(rig.deliveries(), 1);

    EXPECT_TRUE(isSuccess(rig.pair(infrared, visual)));
    EXPECT_EQ(rig.deliveries(), 1) << "the same pair again";

    rig.filter->setDewarpIR(false);
    EXPECT_TRUE(isSuccess(rig.pair(infrared, visual)));
    ASSERT_EQ(rig.sink->received.size(), 1u) << "a parameter change runs the pair again";
    // The pointer itself is compared, so the buffer must be passed on, not copied.
    EXPECT_EQ(rig.sink->received[0], &infrared) << "without dewarping the infrared input goes out";
}

// The same centre is registered once by itself and once between side strips that the filter has to
// crop away. 1440 × 1080 has the 4:3 shape of the infrared frame, and the strips are (1920 − 1440)
// / 2 = 240 columns wide.
TEST(CPUVisualIRRegistrationFilter, CropsAWideVisualImageToTheInfraredAspect) {
    auto const& scene = registrationScene();
    // 1920 × 1080 around a 1440 × 1080 centre; the sides hold other content.
    cv::Mat centre;
    cv::resize(scene.visual, centre, cv::Size(1440, 1080), 0, 0, cv::INTER_LINEAR);
    cv::Mat wide(1080, 1920, CV_8UC3, cv::Scalar(0, 40, 40));
    // Noise on the left only makes the sides unequal, so a crop that was off centre or too wide
    // would change what the search sees.
    cv::randu(wide(cv::Rect(0, 0, 240, 1080)), cv::Scalar::all(0), cv::Scalar::all(255));
    centre.copyTo(wide(cv::Rect(240, 0, 1440, 1080)));

    CPUBuffer infrared = test::bufferOf(registrationScene().infrared, 1);
    RegistrationRig direct;
    CPUBuffer centreBuffer = test::bufferOf(centre, 1);
    ASSERT_TRUE(isSuccess(direct.pair(infrared, centreBuffer)));
    RegistrationRig cropped;
    CPUBuffer wideBuffer = test::bufferOf(wide, 1);
    ASSERT_TRUE(isSuccess(cropped.pair(infrared, wideBuffer)));
    // Exact equality is intended: after the crop both runs work on identical pixels, and the
    // search has to give the same result for the same input.
    EXPECT_EQ(cropped.filter->getTranslateX(), direct.filter->getTranslateX());
    EXPECT_EQ(cropped.filter->getZoomFactor(), direct.filter->getZoomFactor());
    EXPECT_EQ(cropped.filter->getRotation(), direct.filter->getRotation());
}

TEST(CPUVisualIRRegistrationFilter, DampeningMovesPartOfTheWayAndTheEstimateReachesTheFusionRecord) {
    auto const& scene = registrationScene();
    CPUBuffer infrared = test::bufferOf(scene.infrared, 1);
    CPUBuffer visual = test::bufferOf(scene.visual, 1);
    // The undamped estimate from the same pair is the reference for the damped one.
    RegistrationRig plain;
    ASSERT_TRUE(isSuccess(plain.pair(infrared, visual)));

    auto format = formats::FormatFactory::instance().createDefault();
    ASSERT_FALSE(format->loadNOP(Size{160, 120}, Size{640, 480}));
    RegistrationRig damped;
    damped.filter->setUseDampening(true);
    damped.filter->setSaveParametersToImage(true);
    damped.filter->setTargetFormat(*format);
    ASSERT_TRUE(isSuccess(damped.pair(infrared, visual)));
    // The rig is new, so dampening starts from rest: shift 0, zoom 1, rotation 0. The shift goes
    // three quarters of the way, zoom and rotation 0.15 of it; an estimated zoom of 1.1 would
    // become 0.85 + 0.165 = 1.015. The factor 0.14999998 is 1 − 0.85 in single precision.
    EXPECT_FLOAT_EQ(damped.filter->getTranslateX(), plain.filter->getTranslateX() * 0.75f);
    EXPECT_FLOAT_EQ(damped.filter->getTranslateY(), plain.filter->getTranslateY() * 0.75f);
    EXPECT_FLOAT_EQ(damped.filter->getZoomFactor(), 0.85f + plain.filter->getZoomFactor() * 0.14999998f);
    EXPECT_FLOAT_EQ(damped.filter->getRotation(), plain.filter->getRotation() * 0.14999998f);

    formats::Fusiondata const* fusion = format->getFrame()->getFusionData();
    ASSERT_NE(fusion, nullptr);
    // The fusion record keeps shifts as whole numbers cut towards zero, so 5.9 is stored as 5 and
    // −2.7 as −2, while zoom and rotation keep their fractions.
    EXPECT_EQ(fusion->getXpanVal(), static_cast<short>(std::trunc(damped.filter->getTranslateX())));
    EXPECT_EQ(fusion->getYpanVal(), static_cast<short>(std::trunc(damped.filter->getTranslateY())));
    EXPECT_FLOAT_EQ(fusion->getZoomFactor(), damped.filter->getZoomFactor());
    EXPECT_FLOAT_EQ(fusion->getRotateDeg(), damped.filter->getRotation());
}

// A good pair sets the estimate first; then an infrared frame without any contrast arrives. It
// must succeed, log one line, leave the estimate alone and still deliver an image.
TEST(CPUVisualIRRegistrationFilter, AConstantFrameKeepsTheEstimate) {
    auto const& scene = registrationScene();
    RegistrationRig rig;
    CPUBuffer infrared = test::bufferOf(scene.infrared, 1);
    CPUBuffer visual = test::bufferOf(scene.visual, 1);
    ASSERT_TRUE(isSuccess(rig.pair(infrared, visual)));
    float const zoom = rig.filter->getZoomFactor();
    float const shift = rig.filter->getTranslateX();

    // With equal minimum and maximum there is no range to normalise and nothing to align. Being a
    // new infrared frame, it is not skipped as a pair already registered.
    CPUBuffer flat = test::bufferOf(cv::Mat(120, 160, CV_16UC1, cv::Scalar(3000)), 2);
    FilterResult result;
    auto const lines = test::linesLoggedBy([&] { result = rig.pair(flat, visual); });
    EXPECT_TRUE(isSuccess(result));
    EXPECT_EQ(lines.size(), 1u);
    EXPECT_EQ(rig.filter->getZoomFactor(), zoom);
    EXPECT_EQ(rig.filter->getTranslateX(), shift);
    EXPECT_EQ(rig.sink->receivedInline.size(), 2u) << "delivered as usual";
}

TEST(CPUVisualIRRegistrationFilter, PinsDeclareTheirPixelTypes) {
    RegistrationRig rig;
    ASSERT_TRUE(rig.filter);
    EXPECT_EQ(rig.filter->getInputIRPin()->getPixelTypes(), EnumFlags<PixelType>(PixelType::u16c1, PixelType::f32c1));
    EXPECT_EQ(rig.filter->getInputVisualPin()->getPixelTypes(), EnumFlags<PixelType>(PixelType::u8c3, PixelType::u8c4))
        << "grey and float visual buffers are taken when handed over, but not offered to connections";
    // The pin is looked up by name and cast to its concrete type. Its types equal those of the
    // infrared input, which can itself be the output when dewarping is off.
    auto const* output = dynamic_cast<OutputPin const*>(rig.filter->getPin("output"));
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(output->getPixelTypes(), EnumFlags<PixelType>(PixelType::u16c1, PixelType::f32c1));
}

// Down to 8 pixels a side the 1/8 level keeps a pixel: it costs nothing there (no 3 × 3
// window fits), and the 1/2 level searches.
TEST(CPUVisualIRRegistrationFilter, RegistersInfraredFramesDownToEightPixelsASide) {
    auto const& scene = registrationScene();
    // 8 × 8 gives levels of 1 × 1 and 4 × 4, and 20 × 15 gives 2 × 1 and 10 × 7. In both the
    // coarse level is too small for a window, so the estimate has to come through it finite.
    for (cv::Size const size : {cv::Size(8, 8), cv::Size(20, 15)}) {
        SCOPED_TRACE(::testing::Message() << size.width << " x " << size.height);
        cv::Mat counts;
        cv::resize(scene.infrared, counts, size, 0, 0, cv::INTER_AREA);
        RegistrationRig rig;
        ASSERT_TRUE(rig.filter);
        CPUBuffer infrared = test::bufferOf(counts, 1);
        CPUBuffer visual = test::bufferOf(scene.visual, 1);
        EXPECT_TRUE(isSuccess(rig.pair(infrared, visual)));
        EXPECT_EQ(rig.deliveries(), 1);
        EXPECT_TRUE(std::isfinite(rig.filter->getZoomFactor()));
    }
}

TEST(CPUVisualIRRegistrationFilter, RefusesInputsAndKeepsItsTableTexts) {
    RegistrationRig rig;
    ASSERT_TRUE(rig.filter);
    // 30 columns would be enough, but 7 rows times 1/8 is 0.875, which truncates to 0.
    CPUBuffer small = test::bufferOf(cv::Mat(7, 30, CV_16UC1, cv::Scalar(5)), 1);
    EXPECT_EQ(rig.filter->getInputIRPin()->receive(small).code, make_error_code(errc::invalidInput))
        << "a side under 8 leaves the 1/8 level empty";
    CPUBuffer wrongType = test::bufferOf(cv::Mat(48, 64, CV_16UC1, cv::Scalar(5)), 1);
    EXPECT_EQ(rig.filter->getInputVisualPin()->receive(wrongType).code, make_error_code(errc::invalidInput));

    // A visual frame narrower than the infrared aspect asks the crop filter for a negative
    // offset, which it refuses; a single-channel visual frame is taken.
    CPUBuffer infrared = test::bufferOf(registrationScene().infrared, 1);
    // A 4:3 crop of 480 rows needs 640 columns and the frame has 400, so the centred offset would
    // be (400 − 640) / 2 = −120.
    CPUBuffer narrow = test::bufferOf(cv::Mat(480, 400, CV_8UC3, cv::Scalar(9, 9, 9)), 1);
    EXPECT_EQ(rig.pair(infrared, narrow).code, make_error_code(errc::invalidParameter));
    cv::Mat grey;
    cv::extractChannel(registrationScene().visual, grey, 0);
    CPUBuffer single = test::bufferOf(grey, 2);
    // Only a visual frame is sent here: the infrared frame from the refused pair is still waiting
    // and completes the pair. The single delivery counted next also shows that the refused pair
    // delivered nothing.
    EXPECT_TRUE(isSuccess(rig.filter->getInputVisualPin()->receive(single)));
    EXPECT_EQ(rig.deliveries(), 1);

    EXPECT_EQ(rig.filter->getParameterCount(), 16);
    EXPECT_STREQ(rig.filter->getDescription(), "An automatic visual IR registration filter");
    // A try block is used in place of EXPECT_THROW because the message text is part of what is
    // checked; if nothing is thrown, ADD_FAILURE reports it.
    try {
        rig.filter->setParameter(Parameter("rotation", 1.0f));
        ADD_FAILURE() << "rotation is read only";
    } catch (std::invalid_argument const& error) {
        EXPECT_STREQ(error.what(), "rotation is read only");
    }
    try {
        Parameter parameter;
        // With 16 parameters the valid indices are 0 to 15, so 16 is the first one past the end.
        rig.filter->getParameter(16, parameter);
        ADD_FAILURE() << "index 16";
    } catch (std::out_of_range const& error) {
        EXPECT_STREQ(error.what(), "Parameter index is out of range, must be within: [0, 16)");
    }
    EXPECT_FALSE(rig.filter->getParameter("useIRLensCorrection").getAsBoolean());
    EXPECT_FLOAT_EQ(rig.filter->getParameter("lensCorrectionDewarpingVisual").getAsFloat(), -0.1f);
    // Unlike rotation this parameter can be written, and the value must be readable under the same
    // name.
    rig.filter->setParameter(Parameter("lensCorrectionDewarpingIR", 0.2f));
    EXPECT_FLOAT_EQ(rig.filter->getParameter("lensCorrectionDewarpingIR").getAsFloat(), 0.2f);
}

}  // namespace
}  // namespace quarn::filterChain
