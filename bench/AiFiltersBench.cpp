// The CPU neural-network filters against bare OpenCV on the same models, written in memory by
// the tests' model writer: a moderate network (three 3 x 3 convolutions over a 300 x 300 input,
// 1 x 1 heads reshaped and transposed to rows) serves the engine, the face detector and the
// gas classifier; a constant model with 4,420 priors isolates the face detector's decoding.
//   "AiEngineFrame":   a frame through the pins vs blobFromImage + setInput + forward;
//   "AiFaceFrame":     a frame through the pins vs the bare forward pass;
//   "AiFaceDecoding":  4,420 priors (constant model) vs the same forward + NMSBoxes alone;
//   "AiFaceDecodingWithPose": the same vs forward, NMSBoxes and the head pose of each kept face;
//   "AiGasSteps":      resize, hist_eq, normalize over 4 + 1 frames of 160 x 120 vs the same
//                      steps in OpenCV (resize, calcHist with a 16-bit table loop, normalize);
//   "AiGasFrame":      a frame through the pins vs the OpenCV steps, staging and forward.
// Every run is on one thread.

#include <benchmark/benchmark.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/dnn/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/CpuFilterBenchRig.h"
#include "core/filterchain/Enumerations.h"
#include "core/filterchain/cpu/detection/CPUAiEngineFilter.h"
#include "core/filterchain/cpu/detection/CPUAiFaceDetectionFilter.h"
#include "core/filterchain/cpu/detection/CPUAiGasDetectionFilter.h"
#include "core/filterchain/cpu/temporal/detail/GasVolume.h"
#include "core/filterchain/interfaces/detection/AiMetadata.h"
#include "tests/support/OnnxModelWriter.h"
#include "tests/support/ScratchDirectory.h"

namespace {

namespace fc = quarn::filterChain;
using fc::test::OnnxAttribute;
using fc::test::OnnxGraph;

constexpr int aiBenchSide = 300;   // the moderate model's input
constexpr int aiBenchFeature = 75;  // its feature map after two stride-2 convolutions
constexpr std::int64_t aiBenchPriors = 4420;
constexpr std::int64_t aiBenchEngineRows = 200;

// Seeded weights of fan-in scale, so that activations stay finite through the layers.
std::vector<float> aiBenchWeights(std::int64_t count, std::int64_t fanIn, std::uint64_t seed) {
    cv::Mat values(1, static_cast<int>(count), CV_32F);
    float const bound = 1.0f / std::sqrt(static_cast<float>(fanIn));
    cv::RNG(seed).fill(values, cv::RNG::UNIFORM, -bound, bound);
    return {values.ptr<float>(), values.ptr<float>() + count};
}

// One head of the moderate model: a row of values per position of the feature map.
struct AiBenchHead {
    std::string name;
    std::int64_t values;  // K
    std::int64_t rows;    // N, at most the feature map's positions
    std::vector<float> bias;  // one per value, or one for all
    std::vector<std::int64_t> shape;  // the output's final shape, or empty for [1, N, K]
};

class ModerateModel {
public:
    explicit ModerateModel(std::int64_t inputChannels) {
        graph_.addInput("input", {1, inputChannels, aiBenchSide, aiBenchSide});
        std::string feature = convolution("input", inputChannels, 8, 2, 1);
        feature = convolution(feature, 8, 16, 2, 2);
        features_ = convolution(feature, 16, 16, 1, 3);
    }

    // conv 1 x 1 -> [1, K, 75 x 75] -> the first N positions -> [1, N, K] (-> shape).
    void addRowsHead(AiBenchHead const& head) {
        std::string const conv = headConvolution(head);
        graph_.addInt64Initializer(head.name + "_flat", {1, head.values, aiBenchFeature * aiBenchFeature});
        graph_.addNode("Reshape", {conv, head.name + "_flat"}, {head.name + "_flattened"});
        graph_.addInt64Initializer(head.name + "_starts", {0});
        graph_.addInt64Initializer(head.name + "_ends", {head.rows});
        graph_.addInt64Initializer(head.name + "_axes", {2});
        graph_.addNode("Slice", {head.name + "_flattened", head.name + "_starts", head.name + "_ends", head.name + "_axes"},
                       {head.name + "_sliced"});
        std::string const rows = head.shape.empty() ? head.name : head.name + "_rows";
        graph_.addNode("Transpose", {head.name + "_sliced"}, {rows}, {OnnxAttribute::ofInts("perm", {0, 2, 1})});
        if (!head.shape.empty()) {
            graph_.addInt64Initializer(head.name + "_shape", head.shape);
            graph_.addNode("Reshape", {rows, head.name + "_shape"}, {head.name});
        }
        graph_.addOutput(head.name);
    }

    // conv 1 x 1 -> global average -> [1, K].
    void addClassesHead(AiBenchHead const& head) {
        std::string const conv = headConvolution(head);
        graph_.addNode("GlobalAveragePool", {conv}, {head.name + "_pooled"});
        graph_.addNode("Flatten", {head.name + "_pooled"}, {head.name});
        graph_.addOutput(head.name);
    }

    std::string bytes() const { return graph_.serialize(); }

private:
    std::string convolution(std::string const& from, std::int64_t in, std::int64_t out, std::int64_t stride,
                            std::uint64_t seed) {
        std::string const name = "conv" + std::to_string(seed);
        graph_.addFloatInitializer(name + "_w", {out, in, 3, 3}, aiBenchWeights(out * in * 9, in * 9, seed));
        graph_.addFloatInitializer(name + "_b", {out}, std::vector<float>(static_cast<std::size_t>(out), 0.01f));
        graph_.addNode("Conv", {from, name + "_w", name + "_b"}, {name},
                       {OnnxAttribute::ofInts("kernel_shape", {3, 3}), OnnxAttribute::ofInts("pads", {1, 1, 1, 1}),
                        OnnxAttribute::ofInts("strides", {stride, stride})});
        graph_.addNode("Relu", {name}, {name + "_relu"});
        return name + "_relu";
    }

    std::string headConvolution(AiBenchHead const& head) {
        graph_.addFloatInitializer(head.name + "_w", {head.values, 16, 1, 1},
                                   aiBenchWeights(head.values * 16, 16 * 4, 17 + head.values));
        std::vector<float> bias = head.bias;
        if (bias.size() == 1) bias.assign(static_cast<std::size_t>(head.values), head.bias.front());
        graph_.addFloatInitializer(head.name + "_b", {head.values}, bias);
        graph_.addNode("Conv", {features_, head.name + "_w", head.name + "_b"}, {head.name + "_conv"},
                       {OnnxAttribute::ofInts("kernel_shape", {1, 1})});
        return head.name + "_conv";
    }

    OnnxGraph graph_;
    std::string features_;
};

quarn::span<unsigned char const> bytesOf(std::string const& text) {
    return {reinterpret_cast<unsigned char const*>(text.data()), text.size()};
}

cv::dnn::Net netOf(std::string const& bytes) {
    return cv::dnn::readNetFromONNX(bytes.data(), bytes.size());
}

// Counts the metadata objects delivered, so the result is used and nothing is copied.
class AiBenchSink : public fc::GenericFilter {
public:
    AiBenchSink() : input(addInputPin("input", this, {}, {}, {})) { setName("ai bench sink"); }
    char const* getDescription() const override { return "Counts the metadata objects it receives"; }
    void release() override { delete this; }

    fc::InputPin* input;
    std::size_t boxes = 0;

protected:
    fc::FilterResult updateImpl(fc::Object const& object, fc::InputPin const&) override { return count(object); }
    fc::FilterResult updateInlineImpl(fc::Object& object, fc::InputPin const&) override { return count(object); }

private:
    fc::FilterResult count(fc::Object const& object) {
        auto const* metadata = dynamic_cast<fc::AiMetadata const*>(&object);
        if (metadata != nullptr && metadata->results.index() == 2) {
            boxes = quarn::get<fc::AiDetectionBoxes>(metadata->results).size();
        }
        return {};
    }
};

// A filter made by the factory with its "output" on a counting sink.
template <typename F>
struct AiBenchRig {
    explicit AiBenchRig(char const* key) : filter(fc::bench::benchFilter<F>(key)), sink(std::make_unique<AiBenchSink>()) {
        dynamic_cast<fc::OutputPin*>(filter->getPin("output"))->connect(*sink->input);
    }
    // Runs the buffer as a new frame; false when the filter failed.
    bool run(fc::CPUBuffer& input) {
        input.setDirty();
        return fc::isSuccess(dynamic_cast<fc::InputPin*>(filter->getPin("input"))->receive(input));
    }
    std::unique_ptr<F, fc::FilterRelease> filter;
    std::unique_ptr<AiBenchSink> sink;
};

fc::CPUBuffer colourBenchFrame() {
    fc::CPUBuffer frame = fc::bench::bufferOver(fc::bench::seededMat(CV_8UC3, 0, 255));
    frame.colorSpace = quarn::ColorSpaceType::rgb;
    return frame;
}

// A record of the model bytes written into the scratch directory, at the moderate input size.
fc::AiModelFile benchRecordIn(quarn::testing::ScratchDirectory const& scratch, std::string const& name,
                              std::string const& bytes, std::int32_t metadataType) {
    fc::AiModelFile record;
    record.modelPath = scratch.file(name);
    std::ofstream(record.modelPath, std::ios::binary) << bytes;
    record.metadataType = metadataType;
    record.inputSize = {aiBenchSide, aiBenchSide};
    return record;
}

// --- Engine -------------------------------------------------------------------------------

std::string const& engineBenchModel() {
    static std::string const bytes = [] {
        ModerateModel model(3);
        // Rows of image id, class 1, confidence about 0.9 and overlapping boxes around
        // (0.2, 0.2, 0.6, 0.6): every row passes the threshold and suppression has work.
        model.addRowsHead({"detections", 7, aiBenchEngineRows, {0.0f, 1.0f, 0.9f, 0.2f, 0.2f, 0.6f, 0.6f},
                           {1, 1, aiBenchEngineRows, 7}});
        return model.bytes();
    }();
    return bytes;
}

void AiEngineFrameOurs(benchmark::State& state) {
    cv::setNumThreads(1);
    AiBenchRig<fc::CPUAiEngineFilter> rig("AiEngineFilter");
    quarn::testing::ScratchDirectory const scratch;
    rig.filter->setModel(benchRecordIn(scratch, "engine.onnx", engineBenchModel(), 3));
    rig.filter->setConfidenceThreshold(0.5f);
    rig.filter->setEnableNonMaximumSuppression(true);
    rig.filter->setNonMaximumSuppressionThreshold(0.5f);
    fc::CPUBuffer frame = colourBenchFrame();
    for (auto _ : state) {
        if (!rig.run(frame)) return state.SkipWithError("engine frame failed");
    }
    state.counters["boxes"] = static_cast<double>(rig.sink->boxes);
}

void AiEngineFrameAnchor(benchmark::State& state) {
    cv::setNumThreads(1);
    cv::dnn::Net net = netOf(engineBenchModel());
    cv::Mat const frame = fc::bench::seededMat(CV_8UC3, 0, 255);
    cv::Mat blob;
    for (auto _ : state) {
        cv::dnn::blobFromImage(frame, blob, 1.0, cv::Size(aiBenchSide, aiBenchSide), cv::Scalar(), false, false, CV_32F);
        net.setInput(blob);
        cv::Mat out = net.forward();
        benchmark::DoNotOptimize(out.data);
    }
}

// --- Face detector -------------------------------------------------------------------------

// Priors on a grid over the whole image (normalised units), one per model row.
std::string facePriorBenchText(std::int64_t count) {
    std::string text;
    int const side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(count))));
    for (std::int64_t i = 0; i < count; ++i) {
        float const cx = (static_cast<float>(i % side) + 0.5f) / static_cast<float>(side);
        float const cy = (static_cast<float>(i / side) + 0.5f) / static_cast<float>(side);
        text += std::to_string(cx) + " " + std::to_string(cy) + " 0.08 0.1\n";
    }
    return text;
}

fc::AiModelFile faceBenchRecord(int side) {
    fc::AiModelFile record;
    record.inputSize = {side, side};
    record.normalizedPriors = true;
    record.detectionThreshold = 0.5f;
    record.suppressionThreshold = 0.3f;
    return record;
}

std::string const& faceBenchModel() {
    static std::string const bytes = [] {
        ModerateModel model(3);
        model.addRowsHead({"out0_boxes", 4, aiBenchPriors, {0.0f}, {}});
        model.addRowsHead({"out1_landmarks", 16, aiBenchPriors, {0.0f}, {}});
        model.addRowsHead({"out2_scores", 2, aiBenchPriors, {0.45f}, {}});
        return model.bytes();
    }();
    return bytes;
}

void AiFaceFrameOurs(benchmark::State& state) {
    cv::setNumThreads(1);
    AiBenchRig<fc::CPUAiFaceDetectionFilter> rig("AiFaceDetectionFilter");
    std::string const priors = facePriorBenchText(aiBenchPriors);
    rig.filter->setModel(faceBenchRecord(aiBenchSide), bytesOf(faceBenchModel()), bytesOf(priors));
    fc::CPUBuffer frame = colourBenchFrame();
    for (auto _ : state) {
        if (!rig.run(frame)) return state.SkipWithError("face frame failed");
    }
    state.counters["faces"] = static_cast<double>(rig.sink->boxes);
}

void AiFaceFrameAnchor(benchmark::State& state) {
    cv::setNumThreads(1);
    cv::dnn::Net net = netOf(faceBenchModel());
    std::vector<std::string> const names = net.getUnconnectedOutLayersNames();
    cv::Mat const frame = fc::bench::seededMat(CV_8UC3, 0, 255);
    cv::Mat blob;
    std::vector<cv::Mat> outputs;
    for (auto _ : state) {
        cv::dnn::blobFromImage(frame, blob, 1.0, cv::Size(aiBenchSide, aiBenchSide), cv::Scalar(), false, false, CV_32F);
        net.setInput(blob);
        net.forward(outputs, names);
        benchmark::DoNotOptimize(outputs.front().data);
    }
}

// A constant model of 4,420 priors on a tiny input: ten faces, each seen by the nine priors
// around it with scores from 0.6 to 0.95; every other prior scores 0.05.
struct FaceDecodingBench {
    static constexpr int inputSide = 8;
    std::string model;
    std::string priors = facePriorBenchText(aiBenchPriors);
    // Landmarks spread over each face, in tenths of its prior's size, in the network's order:
    // eyes from the left, nose, mouth corners, chin.
    static constexpr std::array<float, 16> landmarkSpread = {-3, -2, -1, -2, 1, -2, 3, -2, 0, 0, -2, 2, 2, 2, 0, 4};
    // The landmarks of the six model points below: nose, chin, outer eyes, mouth corners.
    static constexpr std::array<int, 6> poseLandmarks = {4, 7, 0, 3, 5, 6};
    std::vector<cv::Rect> rectangles;  // the priors in the pixels of the bench frame
    std::vector<float> scores;
    std::vector<std::vector<cv::Point2d>> posePoints;  // per prior, the landmarks of poseLandmarks

    FaceDecodingBench() {
        int const side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(aiBenchPriors))));
        std::vector<float> faceScores(static_cast<std::size_t>(aiBenchPriors), 0.05f);
        for (int face = 0; face < 10; ++face) {
            int const centre = (7 + face * 6) * side + 5 + face * 6;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    faceScores[static_cast<std::size_t>(centre + dy * side + dx)] =
                        0.6f + 0.35f * static_cast<float>((dy + 1) * 3 + dx + 1) / 8.0f;
                }
            }
        }
        std::vector<float> marks;
        std::vector<float> twoScores;
        for (float const score : faceScores) {
            marks.insert(marks.end(), landmarkSpread.begin(), landmarkSpread.end());
            twoScores.push_back(1.0f - score);
            twoScores.push_back(score);
        }
        model = fc::test::constantOutputsModel(
            {1, 3, inputSide, inputSide},
            {{"out0_boxes", {1, aiBenchPriors, 4}, std::vector<float>(static_cast<std::size_t>(aiBenchPriors * 4), 0.0f)},
             {"out1_landmarks", {1, aiBenchPriors, 16}, marks},
             {"out2_scores", {1, aiBenchPriors, 2}, twoScores}});
        float const width = fc::bench::kBenchWidth;
        float const height = fc::bench::kBenchHeight;
        for (std::int64_t i = 0; i < aiBenchPriors; ++i) {
            float const cx = (static_cast<float>(i % side) + 0.5f) / static_cast<float>(side);
            float const cy = (static_cast<float>(i / side) + 0.5f) / static_cast<float>(side);
            rectangles.emplace_back(static_cast<int>((cx - 0.04f) * width), static_cast<int>((cy - 0.05f) * height),
                                    static_cast<int>(0.08f * width), static_cast<int>(0.1f * height));
            std::vector<cv::Point2d> points;
            for (int const k : poseLandmarks) {
                points.emplace_back(std::floor((cx + landmarkSpread[2 * k] * 0.1f * 0.08f) * width + 0.5f),
                                    std::floor((cy + landmarkSpread[2 * k + 1] * 0.1f * 0.1f) * height + 0.5f));
            }
            posePoints.push_back(std::move(points));
        }
        scores = faceScores;
    }
};

void AiFaceDecodingOurs(benchmark::State& state) {
    cv::setNumThreads(1);
    FaceDecodingBench const bench;
    AiBenchRig<fc::CPUAiFaceDetectionFilter> rig("AiFaceDetectionFilter");
    rig.filter->setModel(faceBenchRecord(FaceDecodingBench::inputSide), bytesOf(bench.model), bytesOf(bench.priors));
    fc::CPUBuffer frame = colourBenchFrame();
    for (auto _ : state) {
        if (!rig.run(frame)) return state.SkipWithError("face frame failed");
    }
    state.counters["faces"] = static_cast<double>(rig.sink->boxes);
}

// The bare OpenCV side of the face decoding pairs: the constant model's forward pass and
// NMSBoxes over the priors' rectangles.
class FaceDecodingAnchorRun {
public:
    FaceDecodingAnchorRun() : net_(netOf(bench.model)), names_(net_.getUnconnectedOutLayersNames()) {}

    // The kept priors of one frame.
    std::vector<int> const& run() {
        cv::dnn::blobFromImage(frame, blob_, 1.0, cv::Size(FaceDecodingBench::inputSide, FaceDecodingBench::inputSide),
                               cv::Scalar(), false, false, CV_32F);
        net_.setInput(blob_);
        net_.forward(outputs_, names_);
        cv::dnn::NMSBoxes(bench.rectangles, bench.scores, 0.5f, 0.3f, kept_);
        return kept_;
    }

    FaceDecodingBench const bench;
    cv::Mat const frame = fc::bench::seededMat(CV_8UC3, 0, 255);

private:
    cv::dnn::Net net_;
    std::vector<std::string> names_;
    cv::Mat blob_;
    std::vector<cv::Mat> outputs_;
    std::vector<int> kept_;
};

void AiFaceDecodingAnchor(benchmark::State& state) {
    cv::setNumThreads(1);
    FaceDecodingAnchorRun anchor;
    std::size_t faces = 0;
    for (auto _ : state) {
        std::vector<int> const& kept = anchor.run();
        benchmark::DoNotOptimize(kept.data());
        faces = kept.size();
    }
    state.counters["faces"] = static_cast<double>(faces);
}

// The anchor with the head pose of every kept face: solvePnP on six landmarks, Rodrigues and
// the Euler angles of the rotation (RQ decomposition).
void AiFaceDecodingWithPoseAnchor(benchmark::State& state) {
    cv::setNumThreads(1);
    FaceDecodingAnchorRun anchor;
    std::vector<cv::Point3d> const modelPoints = {{0.0, 0.0, 0.0},          {0.0, -330.0, -65.0},
                                                  {-175.0, 130.0, -135.0}, {175.0, 130.0, -135.0},
                                                  {-95.0, -140.0, -125.0}, {95.0, -140.0, -125.0}};
    cv::Mat const& frame = anchor.frame;
    double const focal = std::max(frame.cols, frame.rows) / 2.0 / std::tan(30.0 * 3.141592653589793 / 180.0);
    cv::Mat1d const camera = (cv::Mat1d(3, 3) << focal, 0.0, frame.cols / 2.0, 0.0, focal, frame.rows / 2.0, 0.0, 0.0, 1.0);
    std::size_t faces = 0;
    double pitchSum = 0.0;
    for (auto _ : state) {
        std::vector<int> const& kept = anchor.run();
        for (int const index : kept) {
            cv::Mat rotation;
            cv::Mat translation;
            cv::solvePnP(modelPoints, anchor.bench.posePoints[static_cast<std::size_t>(index)], camera,
                         cv::Mat::zeros(4, 1, CV_64F), rotation, translation, false, cv::SOLVEPNP_ITERATIVE);
            cv::Mat rotationMatrix;
            cv::Rodrigues(rotation, rotationMatrix);
            cv::Mat upper;
            cv::Mat orthogonal;
            pitchSum += cv::RQDecomp3x3(rotationMatrix, upper, orthogonal)[0];
        }
        benchmark::DoNotOptimize(pitchSum);
        faces = kept.size();
    }
    state.counters["faces"] = static_cast<double>(faces);
}

// --- Gas classifier -------------------------------------------------------------------------

constexpr int gasBenchFrames = 4;

std::vector<std::string> const gasBenchSteps = {"resize", "hist_eq", "normalize_zero_to_one"};

std::vector<cv::Mat> gasBenchVolume() {
    std::vector<cv::Mat> volume;
    for (int k = 0; k <= gasBenchFrames; ++k) {
        cv::Mat frame(120, 160, CV_16UC1);
        cv::RNG(40 + static_cast<std::uint64_t>(k)).fill(frame, cv::RNG::UNIFORM, 20000, 24000);
        volume.push_back(frame);
    }
    return volume;
}

// The OpenCV form of the three steps over the volume.
void gasStepsInOpenCv(std::vector<cv::Mat> const& frames, std::vector<cv::Mat>& out) {
    std::vector<cv::Mat> resized(frames.size());
    for (std::size_t k = 0; k < frames.size(); ++k) {
        cv::resize(frames[k], resized[k], cv::Size(aiBenchSide, aiBenchSide), 0.0, 0.0, cv::INTER_CUBIC);
    }
    cv::Mat histogram;
    int const channels[] = {0};
    int const bins[] = {65536};
    float const range[] = {0.0f, 65535.0f};
    float const* ranges[] = {range};
    cv::calcHist(resized.data(), static_cast<int>(resized.size()), channels, cv::Mat(), histogram, 1, bins, ranges);
    std::vector<std::uint16_t> table(65536);
    float const scale = 65535.0f / static_cast<float>(resized.size() * resized.front().total());
    float running = 0.0f;
    for (int i = 0; i < 65536; ++i) {
        running += histogram.at<float>(i);
        table[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(std::min(running * scale, 65535.0f));
    }
    out.resize(frames.size());
    for (std::size_t k = 0; k < resized.size(); ++k) {
        cv::Mat& frame = resized[k];
        for (int y = 0; y < frame.rows; ++y) {
            auto* row = frame.ptr<std::uint16_t>(y);
            for (int x = 0; x < frame.cols; ++x) row[x] = table[row[x]];
        }
        cv::normalize(frame, out[k], 0.0, 1.0, cv::NORM_MINMAX, CV_32F);
    }
}

void AiGasStepsOurs(benchmark::State& state) {
    cv::setNumThreads(1);
    std::vector<cv::Mat> const frames = gasBenchVolume();
    for (auto _ : state) {
        std::vector<cv::Mat> volume = frames;
        fc::detail::applyGasSteps(volume, gasBenchSteps, cv::Size(aiBenchSide, aiBenchSide));
        benchmark::DoNotOptimize(volume.back().data);
    }
}

void AiGasStepsAnchor(benchmark::State& state) {
    cv::setNumThreads(1);
    std::vector<cv::Mat> const frames = gasBenchVolume();
    std::vector<cv::Mat> out;
    for (auto _ : state) {
        gasStepsInOpenCv(frames, out);
        benchmark::DoNotOptimize(out.back().data);
    }
}

std::string const& gasBenchModel() {
    static std::string const bytes = [] {
        ModerateModel model(gasBenchFrames);
        model.addClassesHead({"classes", 3, 1, {0.0f}, {}});
        return model.bytes();
    }();
    return bytes;
}

void AiGasFrameOurs(benchmark::State& state) {
    cv::setNumThreads(1);
    AiBenchRig<fc::CPUAiGasDetectionFilter> rig("AiGasDetectionFilter");
    quarn::testing::ScratchDirectory const scratch;
    fc::AiModelFile record = benchRecordIn(scratch, "gas.onnx", gasBenchModel(), 2);
    record.frameCount = gasBenchFrames;
    record.preprocessing = gasBenchSteps;
    rig.filter->setModel(record);
    std::vector<fc::CPUBuffer> inputs;
    for (cv::Mat const& frame : gasBenchVolume()) inputs.push_back(fc::bench::bufferOver(frame));
    for (fc::CPUBuffer& input : inputs) rig.run(input);  // fills the window
    std::size_t next = 0;
    for (auto _ : state) {
        if (!rig.run(inputs[next])) return state.SkipWithError("gas frame failed");
        next = (next + 1) % inputs.size();
    }
}

void AiGasFrameAnchor(benchmark::State& state) {
    cv::setNumThreads(1);
    cv::dnn::Net net = netOf(gasBenchModel());
    std::vector<cv::Mat> const frames = gasBenchVolume();
    std::vector<cv::Mat> processed;
    int const shape[] = {1, gasBenchFrames, aiBenchSide, aiBenchSide};
    cv::Mat tensor(4, shape, CV_32F);
    for (auto _ : state) {
        gasStepsInOpenCv(frames, processed);
        std::size_t const planeBytes = processed.back().total() * sizeof(float);
        for (int k = 0; k < gasBenchFrames; ++k) {
            std::memcpy(tensor.ptr<unsigned char>() + static_cast<std::size_t>(k) * planeBytes,
                        processed[static_cast<std::size_t>(k) + 1].data, planeBytes);
        }
        net.setInput(tensor);
        cv::Mat out = net.forward();
        benchmark::DoNotOptimize(out.data);
    }
}

}  // namespace

#define CALVORA_AI_BENCH_PAIR(group, ours, anchor)                                          \
    BENCHMARK(ours)->Name(group "/ours")->Unit(benchmark::kMillisecond)->UseRealTime();     \
    BENCHMARK(anchor)->Name(group "/anchor")->Unit(benchmark::kMillisecond)->UseRealTime()

CALVORA_AI_BENCH_PAIR("AiEngineFrame", AiEngineFrameOurs, AiEngineFrameAnchor);
CALVORA_AI_BENCH_PAIR("AiFaceFrame", AiFaceFrameOurs, AiFaceFrameAnchor);
CALVORA_AI_BENCH_PAIR("AiFaceDecoding", AiFaceDecodingOurs, AiFaceDecodingAnchor);
CALVORA_AI_BENCH_PAIR("AiFaceDecodingWithPose", AiFaceDecodingOurs, AiFaceDecodingWithPoseAnchor);
CALVORA_AI_BENCH_PAIR("AiGasSteps", AiGasStepsOurs, AiGasStepsAnchor);
CALVORA_AI_BENCH_PAIR("AiGasFrame", AiGasFrameOurs, AiGasFrameAnchor);

#undef CALVORA_AI_BENCH_PAIR
