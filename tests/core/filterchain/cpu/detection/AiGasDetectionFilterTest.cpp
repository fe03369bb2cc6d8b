// The CPU gas classifier on models the tests write: the window of N + 1 frames, the tensor's
// channel order, the pre-processing steps against independent computations, and the refusals.

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/filterchain/cpu/detection/CPUAiGasDetectionFilter.h"
#include "core/filterchain/cpu/detection/detail/AiNetwork.h"
#include "core/filterchain/cpu/temporal/detail/GasVolume.h"
#include "tests/core/filterchain/cpu/AiFilterRig.h"
#include "tests/core/filterchain/cpu/PythonOracle.h"
#include "tests/support/LogCapture.h"

namespace quarn::filterChain {
namespace {

using GasRig = test::AiFilterRig<CPUAiGasDetectionFilter>;

constexpr int gasTestWidth = 16;
constexpr int gasTestHeight = 12;

// A 16-bit frame of zeros with a bright square of the side in its top-left corner.
cv::Mat gasSquareFrame(int side, int width = gasTestWidth, int height = gasTestHeight) {
    cv::Mat frame(height, width, CV_16UC1, cv::Scalar(100));
    frame(cv::Rect(0, 0, side, side)).setTo(cv::Scalar(1100));
    return frame;
}

// N = 4 over 16 x 12 frames; the class is the channel with the largest mean.
AiModelFile gasModelOf(GasRig& rig, std::vector<std::string> steps, std::string const& classText = "a\nb\nc\nd") {
    AiModelFile model;
    model.modelPath = rig.writeFile("gas.onnx", test::channelMeansModel({1, 4, gasTestHeight, gasTestWidth}));
    model.classFile = rig.writeFile("gas.txt", classText);
    model.metadataType = 2;
    model.inputSize = cv::Size(gasTestWidth, gasTestHeight);
    model.frameCount = 4;
    model.preprocessing = std::move(steps);
    return model;
}

std::vector<AiClassification> const& classesOf(AiMetadata const& metadata) {
    EXPECT_EQ(metadata.results.index(), 1u);
    static std::vector<AiClassification> const none;
    return metadata.results.index() == 1 ? quarn::get<std::vector<AiClassification>>(metadata.results) : none;
}

// Runs the frames in order; the metadata of the last one.
AiMetadata const* runGasFrames(GasRig& rig, std::vector<cv::Mat> const& frames) {
    AiMetadata const* out = nullptr;
    std::uint64_t index = 1;
    for (auto const& frame : frames) out = rig.run(test::bufferOf(frame, index++));
    return out;
}

TEST(CPUAiGasDetectionFilter, WarmsUpThenClassifiesTheNewestFramesInTensorOrder) {
    // Squares of side 1, 5, 6, 7, 8: the newest frame is the brightest on average, while the
    // largest change is from the first frame to the second.
    std::vector<cv::Mat> const frames = {gasSquareFrame(1), gasSquareFrame(5), gasSquareFrame(6), gasSquareFrame(7),
                                         gasSquareFrame(8)};
    struct Case {
        char const* name;
        std::vector<std::string> steps;
        int classId;
        char const* label;
    };
    Case const cases[] = {
        {"frames 2 to 5, the newest last", {"normalize_zero_to_one"}, 3, "d"},
        {"the differences 2-1 to 5-4", {"hsm", "normalize_zero_to_one"}, 0, "a"},
        {"unknown names are ignored", {"sharpen", "normalize_zero_to_one"}, 3, "d"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        GasRig rig("AiGasDetectionFilter");
        rig.filter->setModel(gasModelOf(rig, c.steps));
        for (int i = 0; i < 4; ++i) {
            AiMetadata const* warming = rig.run(test::bufferOf(frames[static_cast<std::size_t>(i)], 10 + i));
            ASSERT_NE(warming, nullptr) << i;
            EXPECT_TRUE(classesOf(*warming).empty()) << i;
            EXPECT_EQ(warming->getFrameIndex(), static_cast<std::uint64_t>(10 + i));
        }
        AiMetadata const* out = rig.run(test::bufferOf(frames[4], 14));
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(classesOf(*out).size(), 1u);
        EXPECT_EQ(classesOf(*out)[0].classId, c.classId);
        EXPECT_EQ(classesOf(*out)[0].label, c.label);
        EXPECT_GT(classesOf(*out)[0].confidence, 0.0);
    }
}

TEST(CPUAiGasDetectionFilter, EqualMaximaGiveTheFirstClassAndLabelsBeyondTheFileAreUndefined) {
    GasRig rig("AiGasDetectionFilter");
    rig.filter->setModel(gasModelOf(rig, {"normalize_zero_to_one"}, "only"));
    std::vector<cv::Mat> const flat(5, cv::Mat(gasTestHeight, gasTestWidth, CV_16UC1, cv::Scalar(700)));
    AiMetadata const* out = runGasFrames(rig, flat);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(classesOf(*out).size(), 1u);
    EXPECT_EQ(classesOf(*out)[0].classId, 0);
    EXPECT_EQ(classesOf(*out)[0].label, "only");
    EXPECT_EQ(classesOf(*out)[0].confidence, 0.0);

    // The newest channel wins, and the file has no line for it.
    out = runGasFrames(rig, {gasSquareFrame(3)});
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(classesOf(*out)[0].classId, 3);
    EXPECT_EQ(classesOf(*out)[0].label, "undefined");
}

// An output that cannot be decoded (here one without values) is logged with the class index,
// none found yet, and passed on to the metadata step; the classification held is emptied.
TEST(CPUAiGasDetectionFilter, AnOutputThatCannotBeDecodedIsLoggedWithItsClassIndex) {
    detail::LoadedAiModel loaded;
    loaded.classNames = {"a", "b"};
    AiMetadata metadata;
    metadata.results = std::vector<AiClassification>{AiClassification{}};
    bool threw = false;
    auto const lines = test::linesLoggedBy([&] {
        try {
            loaded.decodeClassification(cv::Mat(), metadata);
        } catch (std::runtime_error const&) {
            threw = true;
        }
    });
    EXPECT_TRUE(threw);
    EXPECT_EQ(lines, std::vector<test::LogLine>{test::error("Failed to when converting classify. class:-1 failed")});
    EXPECT_TRUE(classesOf(metadata).empty());

    loaded.decodeClassification(cv::Mat(1, 3, CV_32F, cv::Scalar(0.25f)), metadata);
    ASSERT_EQ(classesOf(metadata).size(), 1u);
    EXPECT_EQ(classesOf(metadata)[0].label, "a");
}

TEST(CPUAiGasDetectionFilter, SetModelAndASizeChangeKeepTheWindow) {
    GasRig rig("AiGasDetectionFilter");
    rig.filter->setModel(gasModelOf(rig, {"resize", "normalize_zero_to_one"}));
    std::vector<cv::Mat> const frames(5, gasSquareFrame(4));
    ASSERT_NE(runGasFrames(rig, frames), nullptr);

    rig.filter->setModel(gasModelOf(rig, {"resize", "normalize_zero_to_one"}));
    AiMetadata const* kept = runGasFrames(rig, {gasSquareFrame(5)});
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(classesOf(*kept).size(), 1u);

    // A frame of another size slides into the full window and is classified at once, every
    // frame resized to the input size.
    AiMetadata const* larger = runGasFrames(rig, {gasSquareFrame(12, 32, 24)});
    ASSERT_NE(larger, nullptr);
    ASSERT_EQ(classesOf(*larger).size(), 1u);
    EXPECT_EQ(classesOf(*larger)[0].classId, 3);
}

// A failing step logs its line, leaves the filter clean and its exception leaves the filter:
// here differences of frames of two sizes, taken before any resize.
TEST(CPUAiGasDetectionFilter, AFailedStepIsLoggedAndItsExceptionLeaves) {
    GasRig rig("AiGasDetectionFilter");
    rig.filter->setModel(gasModelOf(rig, {"hsm", "resize", "normalize_zero_to_one"}));
    std::vector<cv::Mat> const frames(4, gasSquareFrame(4));
    ASSERT_NE(runGasFrames(rig, frames), nullptr);
    rig.filter->setDirty(true);
    std::size_t const delivered = rig.sink->received.size();
    auto const lines = test::linesLoggedBy([&] { EXPECT_ANY_THROW(runGasFrames(rig, {gasSquareFrame(3, 8, 6)})); });
    EXPECT_EQ(rig.sink->received.size(), delivered);
    EXPECT_FALSE(rig.filter->isDirty());
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](test::LogLine const& line) {
                               return line.message.rfind("Failed when doing preprocessing. Error: ", 0) == 0;
                           }),
              lines.end());
}

TEST(CPUAiGasDetectionFilter, RefusesWhatItCannotClassify) {
    GasRig rig("AiGasDetectionFilter");
    EXPECT_EQ(rig.run(test::bufferOf(gasSquareFrame(2))), nullptr);
    EXPECT_EQ(rig.last.code, make_error_code(errc::executionFailed));

    AiModelFile unsized = gasModelOf(rig, {});
    unsized.inputSize = cv::Size(0, 12);
    EXPECT_THROW(rig.filter->setModel(unsized), std::invalid_argument);
    AiModelFile noFrames = gasModelOf(rig, {});
    noFrames.frameCount = 0;
    EXPECT_THROW(rig.filter->setModel(noFrames), std::invalid_argument);
    EXPECT_EQ(rig.run(test::bufferOf(gasSquareFrame(2))), nullptr);
    EXPECT_EQ(rig.last.code, make_error_code(errc::executionFailed)) << "still no model";

    struct Case {
        char const* name;
        std::vector<std::string> steps;
        std::vector<cv::Mat> frames;
        errc expected;
    };
    std::vector<cv::Mat> const fitting(5, gasSquareFrame(3));
    Case const cases[] = {
        {"16-bit frames reach the tensor", {"hsm"}, fitting, errc::invalidParameter},
        {"hist_eq after normalising", {"normalize_zero_to_one", "hist_eq"}, fitting, errc::invalidParameter},
        {"frames of another size without resize", {"normalize_zero_to_one"},
         std::vector<cv::Mat>(5, gasSquareFrame(3, 8, 6)), errc::invalidParameter},
        {"a u8 frame", {"normalize_zero_to_one"}, {cv::Mat(12, 16, CV_8UC1, cv::Scalar(1))}, errc::invalidInput},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        GasRig refusing("AiGasDetectionFilter");
        refusing.filter->setModel(gasModelOf(refusing, c.steps));
        EXPECT_EQ(runGasFrames(refusing, c.frames), nullptr);
        EXPECT_EQ(refusing.last.code, make_error_code(c.expected));
        if (c.expected == errc::invalidParameter) {
            EXPECT_FALSE(refusing.filter->isDirty());
        }
    }
}

// A pin widened to other types lets their frames in, but only 16-bit frames make the window:
// the others are refused with errc 2 and leave the window as it was.
TEST(CPUAiGasDetectionFilter, AWidenedPinsOtherTypesAreRefusedAndLeaveTheWindow) {
    GasRig rig("AiGasDetectionFilter");
    rig.filter->setModel(gasModelOf(rig, {"normalize_zero_to_one"}));
    auto* input = dynamic_cast<InputPin*>(rig.filter->getPin("input"));
    ASSERT_NE(input, nullptr);
    input->setPixelTypes(EnumFlags<PixelType>(PixelType::u16c1, PixelType::u8c1, PixelType::f32c1));
    for (int side : {1, 5, 6, 7}) ASSERT_NE(rig.run(test::bufferOf(gasSquareFrame(side), 10 + side)), nullptr);
    for (int type : {CV_8UC1, CV_32FC1}) {
        SCOPED_TRACE(type);
        cv::Mat other;
        gasSquareFrame(12).convertTo(other, type);
        EXPECT_EQ(rig.run(test::bufferOf(other, 20 + type)), nullptr);
        EXPECT_EQ(rig.last.code, make_error_code(errc::invalidInput));
    }
    // Squares of side 5 to 8 make the newest frame the brightest (as without the refused ones).
    AiMetadata const* out = rig.run(test::bufferOf(gasSquareFrame(8), 30));
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(classesOf(*out).size(), 1u);
    EXPECT_EQ(classesOf(*out)[0].classId, 3);
}

// The histogram equalisation of the volume by the python3 oracle, frame by frame.
std::vector<cv::Mat> equalizedByOracle(std::vector<cv::Mat> const& volume) {
    std::ostringstream request;
    request << "volume " << volume.size() << ' ' << volume.front().total();
    for (auto const& frame : volume) {
        for (auto it = frame.begin<std::uint16_t>(); it != frame.end<std::uint16_t>(); ++it) request << ' ' << *it;
    }
    std::istringstream lines(test::runPythonOracle("gas_hist_eq_oracle.py", request.str()));
    std::vector<double> const values = test::pythonOracleLine(lines, "out");
    std::vector<cv::Mat> out;
    std::size_t next = 0;
    for (auto const& frame : volume) {
        cv::Mat equalized(frame.size(), CV_16UC1, cv::Scalar(0));
        for (auto it = equalized.begin<std::uint16_t>(); it != equalized.end<std::uint16_t>() && next < values.size(); ++it) {
            *it = static_cast<std::uint16_t>(values[next++]);
        }
        out.push_back(equalized);
    }
    EXPECT_EQ(next, values.size());
    return out;
}

TEST(GasVolumeSteps, MatchIndependentComputationsAndNeverWriteTheWindow) {
    std::vector<cv::Mat> window;
    for (int i = 0; i < 5; ++i) window.push_back(test::randomMat(12, 16, CV_16UC1, 40 + static_cast<std::uint64_t>(i)));
    window[1].at<std::uint16_t>(0, 0) = 65535;
    window[2].at<std::uint16_t>(3, 3) = window[4].at<std::uint16_t>(5, 5);
    std::vector<cv::Mat> const originals = [&] {
        std::vector<cv::Mat> copies;
        for (auto const& frame : window) copies.push_back(frame.clone());
        return copies;
    }();

    std::vector<cv::Mat> equalized = window;
    detail::applyGasSteps(equalized, {"hist_eq"}, cv::Size(16, 12));
    std::vector<cv::Mat> const expected = equalizedByOracle(originals);
    for (std::size_t i = 0; i < window.size(); ++i) {
        EXPECT_TRUE(test::sameMat(equalized[i], expected[i])) << i;
        EXPECT_TRUE(test::sameMat(window[i], originals[i])) << "window frame " << i << " written";
    }
    // One table for the whole volume: equal values in two frames stay equal.
    EXPECT_EQ(equalized[2].at<std::uint16_t>(3, 3), equalized[4].at<std::uint16_t>(5, 5));

    std::vector<cv::Mat> resized = {window[0]};
    detail::applyGasSteps(resized, {"resize"}, cv::Size(7, 5));
    cv::Mat cubic;
    cv::resize(originals[0], cubic, cv::Size(7, 5), 0.0, 0.0, cv::INTER_CUBIC);
    EXPECT_TRUE(test::sameMat(resized[0], cubic));

    // Each frame by its own minimum and maximum, as cv::normalize in min-max mode to [0, 1]
    // gives it for the frame's float copy, bit for bit: thermal-like frames whose minimum is
    // not 0 (where a scale and shift of the 16-bit values would differ in the last bits), a
    // frame from 0, and a flat frame, which becomes zeros.
    std::vector<cv::Mat> frames;
    for (int i = 0; i < 8; ++i) {
        cv::Mat frame = test::randomMat(12, 16, CV_16UC1, 70 + static_cast<std::uint64_t>(i));
        frame.convertTo(frame, CV_16UC1, 1.0 / (8 << i), 7000.0 + 611.0 * i);
        frames.push_back(frame);
    }
    frames.push_back(originals[0]);
    frames.push_back(cv::Mat(4, 4, CV_16UC1, cv::Scalar(900)));
    std::vector<cv::Mat> normalized = frames;
    detail::applyGasSteps(normalized, {"normalize_zero_to_one"}, cv::Size(16, 12));
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        cv::Mat asFloat;
        frames[i].convertTo(asFloat, CV_32F);
        cv::Mat minMax;
        cv::normalize(asFloat, minMax, 0.0, 1.0, cv::NORM_MINMAX);
        EXPECT_TRUE(test::sameMat(normalized[i], minMax));
        double low = 0.0;
        double high = 0.0;
        cv::minMaxLoc(normalized[i], &low, &high);
        EXPECT_NEAR(low, 0.0, 1e-5);
        EXPECT_NEAR(high, i + 1 < frames.size() ? 1.0 : 0.0, 1e-5);
    }

    // A cooling scene: 16-bit differences stop at 0; position 0 keeps its frame.
    std::vector<cv::Mat> cooling = {cv::Mat(2, 2, CV_16UC1, cv::Scalar(500)), cv::Mat(2, 2, CV_16UC1, cv::Scalar(300)),
                                    cv::Mat(2, 2, CV_16UC1, cv::Scalar(700))};
    detail::applyGasSteps(cooling, {"hsm"}, cv::Size(2, 2));
    EXPECT_EQ(cooling[0].at<std::uint16_t>(0, 0), 500);
    EXPECT_EQ(cooling[1].at<std::uint16_t>(0, 0), 0);
    EXPECT_EQ(cooling[2].at<std::uint16_t>(0, 0), 400);
}

}  // namespace
}  // namespace quarn::filterChain
