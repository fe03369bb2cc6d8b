// The CPU face detector on constant models the tests write: decoding of priors and landmarks,
// the in-image rule, features and pose, distance, track ids, and the refusals.

#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/dnn/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cmath>
#include <iomanip>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/filterchain/cpu/detection/CPUAiFaceDetectionFilter.h"
#include "core/filterchain/cpu/detection/detail/PriorBoxes.h"
#include "tests/core/filterchain/cpu/AiFilterRig.h"
#include "tests/core/filterchain/cpu/PythonOracle.h"
#include "tests/support/LogCapture.h"

namespace quarn::filterChain {
namespace {

using FaceRig = test::AiFilterRig<CPUAiFaceDetectionFilter>;

// One prior of a constant face model: the prior box (centre, size), its regressions, its
// landmark offsets (in tenths of the prior's size), its face score and its attributes.
struct FacePrior {
    std::vector<float> prior;       // cx, cy, w, h
    std::vector<float> location;    // dx, dy, dw, dh
    std::vector<float> landmarks;   // 16 values
    float score = 0.99f;
    std::vector<float> attributes;  // glasses, mask (only with attributes)
};

// The network lists its outputs by name: the names keep boxes, landmarks, scores and
// attributes in that order.

// Landmarks spread over a face, in tenths of its prior size.
std::vector<float> const faceSpreadLandmarks = {-3, -2, -1, -2, 1, -2, 3, -2, 0, 0, -2, 2, 2, 2, 0, 4};

struct FaceModelBytes {
    std::string model;
    std::string priors;
};

FaceModelBytes faceModelOf(std::vector<FacePrior> const& faces, cv::Size inputSize, bool withAttributes = false) {
    std::vector<float> boxes;
    std::vector<float> marks;
    std::vector<float> scores;
    std::vector<float> attributes;
    std::string priors;
    for (auto const& face : faces) {
        boxes.insert(boxes.end(), face.location.begin(), face.location.end());
        marks.insert(marks.end(), face.landmarks.begin(), face.landmarks.end());
        scores.push_back(1.0f - face.score);
        scores.push_back(face.score);
        attributes.insert(attributes.end(), face.attributes.begin(), face.attributes.end());
        for (float const v : face.prior) priors += std::to_string(v) + " ";
        priors += "\n";
    }
    auto const n = static_cast<std::int64_t>(faces.size());
    std::vector<test::ConstantOutput> outputs = {
        {"out0_boxes", {1, n, 4}, boxes}, {"out1_landmarks", {1, n, 16}, marks}, {"out2_scores", {1, n, 2}, scores}};
    if (withAttributes) outputs.push_back({"out3_attributes", {1, n, 2}, attributes});
    return {test::constantOutputsModel({1, 3, inputSize.height, inputSize.width}, outputs), priors};
}

AiModelFile faceRecord(cv::Size inputSize, bool normalizedPriors = false) {
    AiModelFile model;
    model.inputSize = inputSize;
    model.normalizedPriors = normalizedPriors;
    model.detectionThreshold = 0.5f;
    model.suppressionThreshold = 0.3f;
    return model;
}

void loadFaces(CPUAiFaceDetectionFilter& filter, AiModelFile const& record, FaceModelBytes const& bytes) {
    filter.setModel(record,
                    quarn::span<unsigned char const>(reinterpret_cast<unsigned char const*>(bytes.model.data()),
                                                     bytes.model.size()),
                    quarn::span<unsigned char const>(reinterpret_cast<unsigned char const*>(bytes.priors.data()),
                                                     bytes.priors.size()));
}

FacePrior facePriorAt(float cx, float cy, float w, float h, float score = 0.99f) {
    return {{cx, cy, w, h}, {0, 0, 0, 0}, faceSpreadLandmarks, score, {0.25f, 0.75f}};
}

TEST(CPUAiFaceDetectionFilter, TheNetworkListsItsOutputsInTheirOrder) {
    FaceModelBytes const bytes = faceModelOf({facePriorAt(10, 10, 4, 4)}, cv::Size(32, 24), true);
    cv::dnn::Net net = cv::dnn::readNetFromONNX(bytes.model.data(), bytes.model.size());
    EXPECT_EQ(net.getUnconnectedOutLayersNames(),
              (std::vector<std::string>{"out0_boxes", "out1_landmarks", "out2_scores", "out3_attributes"}));
}

TEST(CPUAiFaceDetectionFilter, DecodesPriorsLandmarksAndFeatures) {
    FaceRig rig("AiFaceDetectionFilter");
    // Pixel priors on a 640 x 480 input, a 320 x 240 frame: every coordinate halves.
    loadFaces(*rig.filter, faceRecord(cv::Size(640, 480)), faceModelOf({facePriorAt(320, 240, 100, 80)}, cv::Size(640, 480), true));
    AiMetadata const* out = rig.run(test::colourFrameOf(320, 240, ColorSpaceType::rgb));
    ASSERT_NE(out, nullptr);
    auto const& boxes = test::boxesOf(*out);
    ASSERT_EQ(boxes.size(), 1u);
    AiDetectionBox const& face = boxes[0];
    EXPECT_EQ(face.label, "face");
    EXPECT_FLOAT_EQ(static_cast<float>(face.confidence), 0.99f);
    EXPECT_EQ(face.left, 135);
    EXPECT_EQ(face.top, 100);
    EXPECT_EQ(face.right, 184);
    EXPECT_EQ(face.bottom, 139);
    // Attributes first, then the landmarks in order.
    struct Expected {
        char const* name;
        AiFeatureType type;
        cv::Point point;
        float value;
    };
    Expected const expected[] = {
        {"mask", AiFeatureType::mask, {-1, -1}, 0.75f},
        {"glasses", AiFeatureType::glasses, {-1, -1}, 0.25f},
        {"leftEyeOuter", AiFeatureType::leftEyeOuter, {145, 112}, 0},
        {"leftEyeInner", AiFeatureType::leftEyeInner, {155, 112}, 0},
        {"rightEyeInner", AiFeatureType::rightEyeInner, {165, 112}, 0},
        {"rightEyeOuter", AiFeatureType::rightEyeOuter, {175, 112}, 0},
        {"nose", AiFeatureType::nose, {160, 120}, 0},
        {"mouthLeftCorner", AiFeatureType::mouthLeftCorner, {150, 128}, 0},
        {"mouthRightCorner", AiFeatureType::mouthRightCorner, {170, 128}, 0},
        {"chin", AiFeatureType::chin, {160, 136}, 0},
    };
    ASSERT_EQ(face.features.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(face.features[i].name, expected[i].name);
        EXPECT_EQ(face.features[i].type, expected[i].type);
        EXPECT_FLOAT_EQ(face.features[i].value, expected[i].value);
        ASSERT_EQ(face.features[i].points.size(), 1u);
        EXPECT_EQ(face.features[i].points[0], expected[i].point);
    }
    // Focal length 160 / tan(30 deg) on a 320 x 240 frame, a box 40 pixels high.
    EXPECT_NEAR(face.distance, 160.0 / std::tan(3.141592653589793 / 6.0) * 191.0 / 40.0 / 1000.0, 1e-3);
}

TEST(CPUAiFaceDetectionFilter, KeepsRectanglesEndingOnTheEdgeAndDropsThoseOnePixelPast) {
    FaceRig rig("AiFaceDetectionFilter");
    // Normalised priors on a 320 x 240 frame: the second face ends at x 320, the third at 321.
    FacePrior inside = facePriorAt(60, 100, 40, 40, 0.90f);
    FacePrior onTheEdge = facePriorAt(300, 100, 40, 40, 0.95f);
    FacePrior past = facePriorAt(301, 160, 40, 40, 0.97f);
    FacePrior flat = facePriorAt(160, 60, 40, 0, 0.99f);
    for (FacePrior* p : {&inside, &onTheEdge, &past, &flat}) p->landmarks.assign(16, 0.0f);
    loadFaces(*rig.filter, faceRecord(cv::Size(320, 240)), faceModelOf({inside, onTheEdge, past, flat}, cv::Size(320, 240)));
    AiMetadata const* out = rig.run(test::colourFrameOf(320, 240, ColorSpaceType::bgr));
    ASSERT_NE(out, nullptr);
    auto const& boxes = test::boxesOf(*out);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].right, 319);
    EXPECT_EQ(boxes[1].left, 40);
}

// A grid of faces with seeded regressions and landmarks, far enough apart that suppression
// keeps them all; centres reach the frame's edges, and every fourth face scores under the
// threshold. Prior values pass through their text form, as the filter reads them.
std::vector<FacePrior> faceOracleGrid(float unitX, float unitY, std::uint64_t seed) {
    cv::RNG rng(seed);
    std::vector<FacePrior> faces;
    auto const asPriorText = [](float v) { return std::stof(std::to_string(v)); };
    for (int gy = 0; gy < 4; ++gy) {
        for (int gx = 0; gx < 6; ++gx) {
            int const index = gy * 6 + gx;
            FacePrior face;
            face.prior = {asPriorText(unitX * static_cast<float>(17 + 57 * gx)),
                          asPriorText(unitY * static_cast<float>(19 + 67 * gy)), asPriorText(unitX * 30.0f),
                          asPriorText(unitY * 34.0f)};
            for (int k = 0; k < 4; ++k) face.location.push_back(rng.uniform(-1.0f, 1.0f));
            for (int k = 0; k < 16; ++k) face.landmarks.push_back(rng.uniform(-4.0f, 4.0f));
            face.score = index % 4 == 3 ? 0.3f : 0.99f - 0.01f * static_cast<float>(index);
            faces.push_back(std::move(face));
        }
    }
    return faces;
}

TEST(CPUAiFaceDetectionFilter, DecodingMatchesThePythonOracle) {
    struct Case {
        char const* name;
        cv::Size input;
        bool normalizedPriors;
        float unitX;
        float unitY;
    };
    cv::Size const frameSize(320, 240);
    Case const cases[] = {
        {"pixel priors, frame of the input's size", frameSize, false, 1.0f, 1.0f},
        {"pixel priors on a 640 x 480 input: halving", cv::Size(640, 480), false, 2.0f, 2.0f},
        {"normalised priors", cv::Size(160, 120), true, 1.0f / 320.0f, 1.0f / 240.0f},
    };
    std::vector<std::vector<FacePrior>> grids;
    std::ostringstream request;
    request << std::setprecision(9);
    for (auto const& c : cases) {
        grids.push_back(faceOracleGrid(c.unitX, c.unitY, 64 + grids.size()));
        request << "decode " << frameSize.width << ' ' << frameSize.height << ' ' << c.input.width << ' '
                << c.input.height << ' ' << c.normalizedPriors << " 0.5\n";
        for (auto const& face : grids.back()) {
            request << "prior";
            for (float const v : face.prior) request << ' ' << v;
            for (float const v : face.location) request << ' ' << v;
            request << ' ' << face.score;
            for (float const v : face.landmarks) request << ' ' << v;
            request << '\n';
        }
    }
    std::istringstream lines(test::runPythonOracle("face_decoding_oracle.py", request.str()));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        Case const& c = cases[i];
        SCOPED_TRACE(c.name);
        std::vector<double> const summary = test::pythonOracleLine(lines, "case");
        ASSERT_EQ(summary.size(), 2u);
        EXPECT_EQ(summary[1], 0.0) << "a value of the fixture lies on a rounding boundary";
        FaceRig rig("AiFaceDetectionFilter");
        loadFaces(*rig.filter, faceRecord(c.input, c.normalizedPriors), faceModelOf(grids[i], c.input));
        AiMetadata const* out = rig.run(test::colourFrameOf(frameSize.width, frameSize.height, ColorSpaceType::rgb));
        ASSERT_NE(out, nullptr);
        auto const& boxes = test::boxesOf(*out);
        ASSERT_EQ(static_cast<double>(boxes.size()), summary[0]);
        EXPECT_GT(boxes.size(), 8u);
        EXPECT_LT(boxes.size(), 18u) << "faces past the edges are dropped";
        for (AiDetectionBox const& box : boxes) {
            std::vector<double> decoded = {static_cast<double>(box.left), static_cast<double>(box.top),
                                           static_cast<double>(box.right), static_cast<double>(box.bottom)};
            for (AiFeatureType const type :
                 {AiFeatureType::leftEyeOuter, AiFeatureType::leftEyeInner, AiFeatureType::rightEyeInner,
                  AiFeatureType::rightEyeOuter, AiFeatureType::nose, AiFeatureType::mouthLeftCorner,
                  AiFeatureType::mouthRightCorner, AiFeatureType::chin}) {
                auto const found = getFeaturePoint(type, box);
                cv::Point const point = found ? *found : cv::Point(-1, -1);
                decoded.push_back(point.x);
                decoded.push_back(point.y);
            }
            EXPECT_EQ(decoded, test::pythonOracleLine(lines, "face"));
        }
    }
}

TEST(CPUAiFaceDetectionFilter, FeaturesOutsideTheImageAreLeftOutAndThePoseNeedsSixLandmarks) {
    struct Case {
        char const* name;
        std::vector<int> outside;  // landmark numbers moved out of the image
        bool attributes;
        std::size_t features;
        bool notEnoughPoints;
    };
    Case const cases[] = {
        {"an inner eye corner", {1}, false, 7, false},
        {"an outer eye corner", {0}, false, 7, true},
        {"three landmarks", {0, 1, 2}, false, 5, false},
        {"four landmarks with attributes", {0, 1, 2, 3}, true, 6, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        FacePrior face = facePriorAt(100, 100, 100, 100);
        for (int const j : c.outside) face.landmarks[static_cast<std::size_t>(2 * j)] = -10.2f;  // x = -1
        FaceRig rig("AiFaceDetectionFilter");
        loadFaces(*rig.filter, faceRecord(cv::Size(320, 240)), faceModelOf({face}, cv::Size(320, 240), c.attributes));
        AiMetadata const* out = nullptr;
        auto const lines = test::linesLoggedBy([&] { out = rig.run(test::colourFrameOf(320, 240, ColorSpaceType::rgb)); });
        ASSERT_NE(out, nullptr);
        auto const& boxes = test::boxesOf(*out);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].features.size(), c.features);
        bool const warned = std::any_of(lines.begin(), lines.end(), [](test::LogLine const& line) {
            return line.message.find("Not enough feature points to calculate the face orientation") != std::string::npos;
        });
        EXPECT_EQ(warned, c.notEnoughPoints);
        bool const outsideWarned = std::any_of(lines.begin(), lines.end(), [](test::LogLine const& line) {
            return line.message.find("is outside image boundaries, x, y -1,") != std::string::npos;
        });
        EXPECT_TRUE(outsideWarned);
    }
}

// The warnings of the detection steps open with "[" + the signature of the private part's
// function + "]: ", character for character.
TEST(CPUAiFaceDetectionFilter, WarningsOfTheDetectionStepsNameTheirFunctions) {
    std::string const impl = "quarn::filterChain::CPUAiFaceDetectionFilter::Impl_::";
    std::string const collection =
        "[quarn::filterChain::AiDetectionBoxes " + impl +
        "doFeatureCollection(std::vector<cv::Rect> &, std::vector<std::vector<cv::Point> > &, "
        "std::vector<std::vector<float> > &, std::vector<int> &, std::vector<float> &, const cv::Mat &, bool)]: ";
    std::string const addFeature = "[static void " + impl +
                                   "addFeature(quarn::filterChain::AiFeatureType, const std::string &, const "
                                   "cv::Point, quarn::filterChain::AiDetectionBox &, int, int)]: ";
    std::string const pose =
        "[static void " + impl + "calculatePose(quarn::filterChain::AiDetectionBox &, const cv::Mat1d &)]: ";
    auto const lineStartingWith = [](std::vector<test::LogLine> const& lines, std::string const& start) {
        auto const found = std::find_if(lines.begin(), lines.end(), [&](test::LogLine const& line) {
            return line.message.compare(0, start.size(), start) == 0;
        });
        return found != lines.end() ? *found : test::LogLine{};
    };

    // An outer eye corner left of the frame: the landmark is left out, and seven are too few.
    FacePrior face = facePriorAt(100, 100, 100, 100);
    face.landmarks[0] = -10.2f;  // x = -1
    FaceRig rig("AiFaceDetectionFilter");
    loadFaces(*rig.filter, faceRecord(cv::Size(320, 240)), faceModelOf({face}, cv::Size(320, 240)));
    auto lines = test::linesLoggedBy([&] { ASSERT_NE(rig.run(test::colourFrameOf(320, 240, ColorSpaceType::rgb)), nullptr); });
    EXPECT_EQ(lineStartingWith(lines, pose),
              (test::LogLine{"warning", pose + "Not enough feature points to calculate the face orientation"}));
    EXPECT_NE(lineStartingWith(lines, addFeature + "Feature: ").message.find(" is outside image boundaries, x, y -1,"),
              std::string::npos);

    // Eight landmarks on one pixel, the frame's centre (a face too small to spread them):
    // OpenCV's pose step throws on them; the pose failure is logged and the face is still
    // reported, its angles 0.
    FacePrior tiny = facePriorAt(160, 120, 100, 100);
    tiny.landmarks.assign(16, 0.0f);
    FaceRig small("AiFaceDetectionFilter");
    loadFaces(*small.filter, faceRecord(cv::Size(320, 240)), faceModelOf({tiny}, cv::Size(320, 240)));
    AiMetadata const* out = nullptr;
    lines = test::linesLoggedBy([&] { out = small.run(test::colourFrameOf(320, 240, ColorSpaceType::rgb)); });
    EXPECT_EQ(lineStartingWith(lines, pose), (test::LogLine{"error", pose + "cv::solvePnP failed"}));
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(test::boxesOf(*out).size(), 1u);
    EXPECT_EQ(test::boxesOf(*out)[0].features.size(), 8u);
    EXPECT_EQ(std::make_tuple(test::boxesOf(*out)[0].pitch, test::boxesOf(*out)[0].yaw, test::boxesOf(*out)[0].roll),
              std::make_tuple(0.0, 0.0, 0.0));

    // No face above the detection threshold.
    FaceRig none("AiFaceDetectionFilter");
    loadFaces(*none.filter, faceRecord(cv::Size(320, 240)),
              faceModelOf({facePriorAt(50, 50, 20, 20, 0.1f)}, cv::Size(320, 240)));
    lines = test::linesLoggedBy([&] { ASSERT_NE(none.run(test::colourFrameOf(320, 240, ColorSpaceType::rgb)), nullptr); });
    EXPECT_EQ(lineStartingWith(lines, collection),
              (test::LogLine{"warning", collection + "doFeatureCollection: Didn't find any faces"}));
}

TEST(CPUAiFaceDetectionFilter, RefusesFramesAndOutputsItCannotUse) {
    FaceRig rig("AiFaceDetectionFilter");
    EXPECT_EQ(rig.run(test::colourFrameOf(32, 24, ColorSpaceType::rgb)), nullptr);
    EXPECT_EQ(rig.last.code, make_error_code(errc::executionFailed)) << "no model";
    FaceRig widened("AiFaceDetectionFilter");
    test::expectOnlyU8c3OnAWidenedPin(widened);

    FaceModelBytes const good = faceModelOf({facePriorAt(16, 12, 8, 8)}, cv::Size(32, 24));
    // A network of one prior whose landmark output has the given shape.
    auto landmarksShaped = [&good](std::int64_t rows, std::int64_t values) {
        std::vector<test::ConstantOutput> const outputs = {
            {"out0_boxes", {1, 1, 4}, {0, 0, 0, 0}},
            {"out1_landmarks", {1, rows, values}, std::vector<float>(static_cast<std::size_t>(rows * values), 0.0f)},
            {"out2_scores", {1, 1, 2}, {0.01f, 0.99f}}};
        return FaceModelBytes{test::constantOutputsModel({1, 3, 24, 32}, outputs), good.priors};
    };
    // Each throws std::invalid_argument out of the update and delivers nothing.
    struct Case {
        char const* name;
        FaceModelBytes bytes;
        bool useScaleVector;
        std::vector<float> scaleVector;
        char const* message;
    };
    Case const cases[] = {
        {"one prior more than the network", {good.model, good.priors + "1 1 1 1\n"}, false, {},
         "priorBoxes and location vectors differs in size"},
        {"no priors", {good.model, ""}, false, {}, "priorBoxes and location vectors differs in size"},
        {"landmarks for two priors", landmarksShaped(2, 16), false, {},
         "priorBoxes and srcLandmarks vectors differs in size"},
        {"an odd count of landmark values", landmarksShaped(1, 17), false, {},
         "srcLandmarks must be evenly divisable by 2"},
        {"two divisors", good, true, {1.0f, 1.0f}, "config value, scale_vector is faulty"},
        {"a zero first divisor", good, true, {0.0f, 1.0f, 1.0f}, "config value, scale_vector is faulty"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        FaceRig refusing("AiFaceDetectionFilter");
        AiModelFile record = faceRecord(cv::Size(32, 24));
        record.useScaleVector = c.useScaleVector;
        record.scaleVector = c.scaleVector;
        loadFaces(*refusing.filter, record, c.bytes);
        std::string thrown;
        try {
            refusing.run(test::colourFrameOf(32, 24, ColorSpaceType::rgb));
        } catch (std::invalid_argument const& error) {
            thrown = error.what();
        }
        EXPECT_EQ(thrown, c.message);
        EXPECT_TRUE(refusing.sink->received.empty());
    }

    // A prior line of three numbers: setModel throws and the loaded model stays.
    loadFaces(*rig.filter, faceRecord(cv::Size(32, 24)), good);
    EXPECT_THROW(loadFaces(*rig.filter, faceRecord(cv::Size(32, 24)), {good.model, "1 2 3\n"}), std::invalid_argument);
    auto const lines = test::linesLoggedBy(
        [&] { EXPECT_THROW(loadFaces(*rig.filter, faceRecord(cv::Size(0, 24)), good), std::invalid_argument); });
    EXPECT_EQ(lines, std::vector<test::LogLine>{
                         test::error("Could not open model. Error: The face model needs a positive input size")});
    AiMetadata const* out = rig.run(test::colourFrameOf(32, 24, ColorSpaceType::rgb));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(test::boxesOf(*out).size(), 1u);
    // The same frame again is not computed again: the last result is delivered.
    rig.filter->setDirty(false);
    CPUBuffer const frame = test::colourFrameOf(32, 24, ColorSpaceType::rgb, 9);
    ASSERT_NE(rig.run(frame), nullptr);
    loadFaces(*rig.filter, faceRecord(cv::Size(32, 24)), faceModelOf({facePriorAt(16, 12, 8, 8, 0.1f)}, cv::Size(32, 24)));
    AiMetadata const* again = rig.run(frame);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(test::boxesOf(*again).size(), 1u) << "a skipped frame keeps the last result";
}

TEST(CPUAiFaceDetectionFilter, AFailedFrameLeavesTheFilterDirtySoTheSameFrameIsComputedAgain) {
    FaceRig rig("AiFaceDetectionFilter");
    FaceModelBytes const good = faceModelOf({facePriorAt(16, 12, 8, 8, 0.99f)}, cv::Size(32, 24));
    AiModelFile const loose = faceRecord(cv::Size(32, 24));
    AiModelFile strict = loose;
    strict.detectionThreshold = 0.999f;  // above the face's score
    CPUBuffer const frame = test::colourFrameOf(32, 24, ColorSpaceType::rgb, 4);

    loadFaces(*rig.filter, loose, good);
    AiMetadata const* out = rig.run(frame);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(test::boxesOf(*out).size(), 1u);

    // The stricter threshold marks the filter dirty; the frame then fails on a prior too many.
    loadFaces(*rig.filter, strict, {good.model, good.priors + "1 1 1 1\n"});
    ASSERT_TRUE(rig.filter->isDirty());
    EXPECT_THROW(rig.run(frame), std::invalid_argument);
    EXPECT_TRUE(rig.filter->isDirty()) << "a failed frame keeps the change pending";

    // The same threshold again changes nothing: the pending change still computes the frame.
    loadFaces(*rig.filter, strict, good);
    out = rig.run(frame);
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(test::boxesOf(*out).empty()) << "the frame is computed under the stricter threshold";
    EXPECT_FALSE(rig.filter->isDirty());
}

// Runs one frame of a 320 x 240 video whose faces are the priors; the track ids in order.
// A flat picture replaces the noise when asked for.
std::vector<int> trackIdsOf(FaceRig& rig, std::vector<FacePrior> const& faces, std::uint64_t frameIndex,
                            bool flat = false) {
    loadFaces(*rig.filter, faceRecord(cv::Size(320, 240)),
              faceModelOf(faces.empty() ? std::vector<FacePrior>{facePriorAt(50, 50, 20, 20, 0.1f)} : faces, cv::Size(320, 240)));
    CPUBuffer const frame = flat ? test::bufferOf(cv::Mat(240, 320, CV_8UC3, cv::Scalar::all(90)), frameIndex, ColorSpaceType::rgb)
                                 : test::colourFrameOf(320, 240, ColorSpaceType::rgb, frameIndex);
    AiMetadata const* out = rig.run(frame);
    std::vector<int> ids;
    if (out == nullptr) return ids;
    for (auto const& box : test::boxesOf(*out)) ids.push_back(box.id);
    return ids;
}

TEST(CPUAiFaceDetectionFilter, CentroidIdsFollowMovingFacesAndForgetAfterTwentyMissedFrames) {
    FaceRig rig("AiFaceDetectionFilter");
    std::uint64_t frame = 1;
    EXPECT_EQ(trackIdsOf(rig, {facePriorAt(80, 100, 40, 40, 0.9f), facePriorAt(240, 100, 40, 40, 0.8f)}, frame++),
              (std::vector<int>{0, 1}));
    // Both move by less than 0.1 x 320 pixels.
    EXPECT_EQ(trackIdsOf(rig, {facePriorAt(100, 110, 40, 40, 0.9f), facePriorAt(220, 90, 40, 40, 0.8f)}, frame++),
              (std::vector<int>{0, 1}));
    // The second face is away for 20 frames and keeps its id; then away for 21 and gets a new one.
    for (int i = 0; i < 20; ++i) trackIdsOf(rig, {facePriorAt(100, 110, 40, 40, 0.9f)}, frame++);
    EXPECT_EQ(trackIdsOf(rig, {facePriorAt(100, 110, 40, 40, 0.9f), facePriorAt(220, 90, 40, 40, 0.8f)}, frame++),
              (std::vector<int>{0, 1}));
    for (int i = 0; i < 21; ++i) trackIdsOf(rig, {facePriorAt(100, 110, 40, 40, 0.9f)}, frame++);
    EXPECT_EQ(trackIdsOf(rig, {facePriorAt(100, 110, 40, 40, 0.9f), facePriorAt(220, 90, 40, 40, 0.8f)}, frame++),
              (std::vector<int>{0, 2}));
}

TEST(CPUAiFaceDetectionFilter, OneFaceIsTheBestAndTheEarlierOfEqualScores) {
    struct Case {
        char const* name;
        std::vector<FacePrior> faces;
        int left;
    };
    Case const cases[] = {
        {"highest score", {facePriorAt(60, 60, 40, 40, 0.7f), facePriorAt(160, 60, 40, 40, 0.9f), facePriorAt(260, 60, 40, 40, 0.8f)}, 140},
        {"equal scores", {facePriorAt(60, 60, 40, 40, 0.8f), facePriorAt(160, 60, 40, 40, 0.8f)}, 40},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        FaceRig rig("AiFaceDetectionFilter");
        rig.filter->setOutputOneFace(true);
        loadFaces(*rig.filter, faceRecord(cv::Size(320, 240)), faceModelOf(c.faces, cv::Size(320, 240)));
        AiMetadata const* out = rig.run(test::colourFrameOf(320, 240, ColorSpaceType::rgb));
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(test::boxesOf(*out).size(), 1u);
        EXPECT_EQ(test::boxesOf(*out)[0].left, c.left);
    }
}

TEST(CPUAiFaceDetectionFilter, TimerAndTextureIdsChangeOnlyWhenTheirRuleSaysSo) {
    FaceRig rig("AiFaceDetectionFilter");
    rig.filter->setCalculateTrackIdType(AiFaceDetectionFilter::timer);
    // Back-to-back frames under a timeout far above a loaded run's gap keep the id; a 600 ms
    // gap under a 200 ms timeout increments it.
    rig.filter->setTimerTimeout(std::chrono::milliseconds(5000));
    std::vector<FacePrior> const face = {facePriorAt(100, 100, 60, 60)};
    EXPECT_EQ(trackIdsOf(rig, face, 1), (std::vector<int>{0}));
    EXPECT_EQ(trackIdsOf(rig, face, 2), (std::vector<int>{0}));
    rig.filter->setTimerTimeout(std::chrono::milliseconds(200));
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(trackIdsOf(rig, face, 3), (std::vector<int>{1}));

    FaceRig texture("AiFaceDetectionFilter");
    texture.filter->setCalculateTrackIdType(AiFaceDetectionFilter::lbph);
    EXPECT_EQ(trackIdsOf(texture, face, 1, true), (std::vector<int>{0})) << "no change on the first frame";
    EXPECT_EQ(trackIdsOf(texture, face, 2, true), (std::vector<int>{0})) << "the same texture";
    EXPECT_EQ(trackIdsOf(texture, face, 3), (std::vector<int>{1})) << "noise after a flat face";
    texture.filter->reset();
    EXPECT_EQ(trackIdsOf(texture, face, 4, true), (std::vector<int>{0})) << "no change on the first frame after reset";
}

// Landmark offsets of a 200 x 200 prior at the centre of a 640 x 480 frame that put the face
// model's points where a camera with a 60 degree field of view sees them under the rotation.
std::vector<float> posedFaceLandmarks(cv::Vec3d rotation) {
    double const focal = 320.0 / std::tan(3.141592653589793 / 6.0);
    cv::Matx33d const camera(focal, 0, 320, 0, focal, 240, 0, 0, 1);
    // Landmark order: outer left eye, inner left eye, inner right eye, outer right eye, nose,
    // mouth corners, chin; the inner eye corners are not part of the pose.
    std::vector<cv::Point3d> const model = {{-175, 130, -135}, {-60, 130, -135}, {60, 130, -135}, {175, 130, -135},
                                            {0, 0, 0},          {-95, -140, -125}, {95, -140, -125}, {0, -330, -65}};
    std::vector<cv::Point2d> projected;
    cv::projectPoints(model, rotation, cv::Vec3d(0, 0, 1000), camera, cv::Mat::zeros(4, 1, CV_64F), projected);
    std::vector<float> offsets;
    for (auto const& p : projected) {
        offsets.push_back(static_cast<float>((p.x - 320.0) / 20.0));
        offsets.push_back(static_cast<float>((p.y - 240.0) / 20.0));
    }
    return offsets;
}

TEST(CPUAiFaceDetectionFilter, HeadPoseComesBackFromProjectedLandmarks) {
    struct Case {
        char const* name;
        cv::Vec3d rotation;  // Rodrigues vector
        double pitch, yaw, roll;
    };
    double const radians = 3.141592653589793 / 180.0;
    Case const cases[] = {
        {"facing the camera", {0, 0, 0}, 0, 0, 0},
        {"yaw 20", {0, 20 * radians, 0}, 0, 20, 0},
        {"pitch -15", {-15 * radians, 0, 0}, -15, 0, 0},
        {"roll 25", {0, 0, 25 * radians}, 0, 0, -25},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        FaceRig rig("AiFaceDetectionFilter");
        FacePrior face = facePriorAt(320, 240, 200, 200);
        face.landmarks = posedFaceLandmarks(c.rotation);
        loadFaces(*rig.filter, faceRecord(cv::Size(640, 480)), faceModelOf({face}, cv::Size(640, 480)));
        AiMetadata const* out = rig.run(test::colourFrameOf(640, 480, ColorSpaceType::rgb));
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(test::boxesOf(*out).size(), 1u);
        AiDetectionBox const& box = test::boxesOf(*out)[0];
        ASSERT_EQ(box.features.size(), 8u);
        EXPECT_NEAR(box.pitch, c.pitch, 1.0);
        EXPECT_NEAR(box.yaw, c.yaw, 1.0);
        EXPECT_NEAR(box.roll, c.roll, 1.0);
        // Focal length 320 / tan(30 deg), a box 200 pixels high.
        EXPECT_NEAR(box.distance, 554.2562584220407 * 191.0 / 200.0 / 1000.0, 1e-4);
    }
}

// The principal point is the frame's centre pixel: whole halves of its size. A frame one row or
// column larger than an even one, the longer side unchanged, has the same focal length and the
// same principal point, so the same landmarks give the same pose to the last bit; halves of
// 240.5 would move the point half a pixel.
TEST(CPUAiFaceDetectionFilter, ThePrincipalPointOfAnOddFrameIsItsCentrePixel) {
    double const radians = 3.141592653589793 / 180.0;
    auto const poseOn = [&](cv::Size frame) {
        FaceRig rig("AiFaceDetectionFilter");
        FacePrior face = facePriorAt(320, 240, 200, 200);
        face.landmarks = posedFaceLandmarks({-10 * radians, 20 * radians, 5 * radians});
        loadFaces(*rig.filter, faceRecord(frame), faceModelOf({face}, frame));
        AiMetadata const* out = rig.run(test::colourFrameOf(frame.width, frame.height, ColorSpaceType::rgb));
        EXPECT_NE(out, nullptr);
        if (out == nullptr || test::boxesOf(*out).size() != 1u) return std::vector<double>{};
        AiDetectionBox const& box = test::boxesOf(*out)[0];
        EXPECT_EQ(box.features.size(), 8u);
        return std::vector<double>{box.pitch, box.yaw, box.roll, box.distance};
    };
    std::vector<double> const even = poseOn({640, 480});
    ASSERT_EQ(even.size(), 4u);
    EXPECT_NE(even[1], 0.0);
    EXPECT_EQ(poseOn({640, 481}), even) << "one row more";
    std::vector<double> const tall = poseOn({480, 640});
    ASSERT_EQ(tall.size(), 4u);
    EXPECT_EQ(poseOn({481, 640}), tall) << "one column more";
}

// One face prior whose box regressions are the channel means of the input tensor weighted by
// channelWeights (one row per regression), so any change of the tensor moves the box.
FaceModelBytes channelWeightedFaceModel(cv::Size inputSize, std::vector<float> const& channelWeights) {
    test::OnnxGraph graph;
    graph.addInput("input", {1, 3, inputSize.height, inputSize.width});
    graph.addNode("GlobalAveragePool", {"input"}, {"pooled"});
    auto const addHead = [&](std::string const& name, std::int64_t values, std::vector<float> const& weights,
                             std::vector<float> const& bias) {
        graph.addFloatInitializer(name + "_w", {values, 3, 1, 1}, weights);
        graph.addFloatInitializer(name + "_b", {values}, bias);
        graph.addInt64Initializer(name + "_shape", {1, 1, values});
        graph.addNode("Conv", {"pooled", name + "_w", name + "_b"}, {name + "_conv"},
                      {test::OnnxAttribute::ofInts("kernel_shape", {1, 1})});
        graph.addNode("Reshape", {name + "_conv", name + "_shape"}, {name});
        graph.addOutput(name);
    };
    addHead("out0_boxes", 4, channelWeights, std::vector<float>(4, 0.0f));
    addHead("out1_landmarks", 16, std::vector<float>(48, 0.0f), std::vector<float>(16, 0.0f));
    addHead("out2_scores", 2, std::vector<float>(6, 0.0f), {0.01f, 0.99f});
    return {graph.serialize(), "0.5 0.5 0.25 0.25\n"};
}

TEST(CPUAiFaceDetectionFilter, PerChannelModeScalesEachColourByItsOwnMeanAndDivisorInBothOrders) {
    FaceRig rig("AiFaceDetectionFilter");
    AiModelFile record = faceRecord(cv::Size(32, 32), true);
    record.useScaleVector = true;
    record.mean = {10.0f, 60.0f, 120.0f};  // blue, green, red
    record.scaleVector = {20.0f, 40.0f, 80.0f};
    // Rows of box regressions over the tensor's channels, and the same rows over the reversed
    // channels: a bgr frame's tensor is blue, green, red, an rgb frame's red, green, blue.
    std::vector<float> const weights = {0.9f, -0.4f, 0.2f, 0.3f, 0.5f, -0.6f, 0.7f, 0.1f, -0.2f, -0.5f, 0.4f, 0.8f};
    std::vector<float> reversed;
    for (std::size_t row = 0; row < 4; ++row) {
        for (std::size_t c = 0; c < 3; ++c) reversed.push_back(weights[row * 3 + 2 - c]);
    }
    cv::Mat const bgrPixels = test::randomMat(48, 64, CV_8UC3, 21);
    cv::Mat rgbPixels;
    cv::cvtColor(bgrPixels, rgbPixels, cv::COLOR_BGR2RGB);

    loadFaces(*rig.filter, record, channelWeightedFaceModel(record.inputSize, weights));
    AiMetadata const* fromBgr = rig.run(test::bufferOf(bgrPixels, 1, ColorSpaceType::bgr));
    ASSERT_NE(fromBgr, nullptr);
    AiDetectionBoxes const bgrBoxes = test::boxesOf(*fromBgr);
    ASSERT_EQ(bgrBoxes.size(), 1u);

    loadFaces(*rig.filter, record, channelWeightedFaceModel(record.inputSize, reversed));
    AiMetadata const* fromRgb = rig.run(test::bufferOf(rgbPixels, 2, ColorSpaceType::rgb));
    ASSERT_NE(fromRgb, nullptr);
    AiDetectionBoxes const rgbBoxes = test::boxesOf(*fromRgb);
    ASSERT_EQ(rgbBoxes.size(), 1u);
    EXPECT_EQ(std::tie(rgbBoxes[0].left, rgbBoxes[0].top, rgbBoxes[0].right, rgbBoxes[0].bottom),
              std::tie(bgrBoxes[0].left, bgrBoxes[0].top, bgrBoxes[0].right, bgrBoxes[0].bottom));

    // The rgb pixels taken for bgr scale each colour by another's mean and divisor: the box moves.
    AiMetadata const* misread = rig.run(test::bufferOf(rgbPixels, 3, ColorSpaceType::bgr));
    ASSERT_NE(misread, nullptr);
    ASSERT_EQ(test::boxesOf(*misread).size(), 1u);
    EXPECT_NE(std::tie(test::boxesOf(*misread)[0].left, test::boxesOf(*misread)[0].right),
              std::tie(bgrBoxes[0].left, bgrBoxes[0].right));
}

TEST(PriorBoxText, KeepsFourNumbersPerLineAndNamesALineWithFewer) {
    struct Case {
        char const* name;
        std::string text;
        std::size_t priors;  // 0 with a refusal below
        char const* refusal;
    };
    Case const cases[] = {
        {"two lines, the last without a break", "1 2 3 4\n5\t6 7 8 9 x", 2, nullptr},
        {"a closing break adds no line", "1 2 3 4\n", 1, nullptr},
        {"CRLF lines", "1 2 3 4\r\n5 6 7 8\r\n", 2, nullptr},
        {"an empty text", "", 0, nullptr},
        {"three numbers", "1 2 3 4\n1 2 3\n", 0, "Prior box line 2 holds fewer than four numbers"},
        {"a word before the fourth", "1 2 x 4", 0, "Prior box line 1 holds fewer than four numbers"},
        {"an empty line", "1 2 3 4\n\n1 2 3 4", 0, "Prior box line 2 holds fewer than four numbers"},
        {"a NUL inside a number", std::string("1 2 3 4\0", 8), 0, "Prior box line 1 holds fewer than four numbers"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.refusal == nullptr) {
            auto const priors = detail::parsePriorBoxes(c.text);
            EXPECT_EQ(priors.size(), c.priors);
            if (!priors.empty()) {
                EXPECT_EQ(priors[0], (detail::PriorBox{1, 2, 3, 4}));
            }
        } else {
            try {
                (void)detail::parsePriorBoxes(c.text);
                ADD_FAILURE() << "accepted";
            } catch (std::invalid_argument const& error) {
                EXPECT_STREQ(error.what(), c.refusal);
            }
        }
    }
}

}  // namespace
}  // namespace quarn::filterChain
