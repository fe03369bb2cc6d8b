#include "core/filterchain/cpu/detection/CPUAiFaceDetectionFilter.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/dnn/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/analysis/CentroidTracker.h"
#include "core/filterchain/cpu/detail/BufferMatrix.h"
#include "core/filterchain/cpu/detection/detail/AiNetwork.h"
#include "core/filterchain/cpu/detection/detail/PriorBoxes.h"
#include "core/filterchain/detail/ErrorLog.h"
#include "core/filterchain/detail/LoggedFailure.h"
#include "core/imageprocessing/Reduction.h"
#include "core/utilities/Logger.h"
#include "core/utilities/Stopwatch.h"

namespace quarn::filterChain {

namespace {

constexpr std::string_view faceCollectionSignature =
    "quarn::filterChain::AiDetectionBoxes quarn::filterChain::CPUAiFaceDetectionFilter::impl_::doFeatureCollection("
    "std::vector<cv::Rect> &, std::vector<std::vector<cv::Point> > &, std::vector<std::vector<float> > &, "
    "std::vector<int> &, std::vector<float> &, const cv::Mat &, bool)";
constexpr std::string_view faceAddFeatureSignature =
    "static void quarn::filterChain::CPUAiFaceDetectionFilter::impl_::addFeature(quarn::filterChain::AiFeatureType, "
    "const std::string &, const cv::Point, quarn::filterChain::AiDetectionBox &, int, int)";
constexpr std::string_view facePoseSignature =
    "static void quarn::filterChain::CPUAiFaceDetectionFilter::impl_::calculatePose(quarn::filterChain::AiDetectionBox "
    "&, const cv::Mat1d &)";
constexpr char const* faceScaleVectorFault = "config value, scale_vector is faulty";

constexpr int faceLbphWidth = 16;
constexpr int faceLbphHeight = 22;
constexpr int faceLbphBins = 354;
constexpr int faceLbphCodes = 280;

struct FaceLandmark {
    AiFeatureType type;
    char const* name;
};

// The network's landmark order.
constexpr std::array<FaceLandmark, 8> faceLandmarks = {{
    {AiFeatureType::leftEyeOuter, "leftEyeOuter"},
    {AiFeatureType::leftEyeInner, "leftEyeInner"},
    {AiFeatureType::rightEyeInner, "rightEyeInner"},
    {AiFeatureType::rightEyeOuter, "rightEyeOuter"},
    {AiFeatureType::nose, "nose"},
    {AiFeatureType::mouthLeftCorner, "mouthLeftCorner"},
    {AiFeatureType::mouthRightCorner, "mouthRightCorner"},
    {AiFeatureType::chin, "chin"},
}};

// The face model of the pose estimate, paired with its landmarks.
struct FaceModelPoint {
    AiFeatureType type;
    cv::Point3d point;
};
std::array<FaceModelPoint, 6> const faceModelPoints = {{
    {AiFeatureType::nose, {0.0, 0.0, 0.0}},
    {AiFeatureType::chin, {0.0, -330.0, -65.0}},
    {AiFeatureType::leftEyeOuter, {-175.0, 130.0, -135.0}},
    {AiFeatureType::rightEyeOuter, {175.0, 130.0, -135.0}},
    {AiFeatureType::mouthLeftCorner, {-95.0, -140.0, -125.0}},
    {AiFeatureType::mouthRightCorner, {95.0, -140.0, -125.0}},
}};

// Folds an angle in degrees into [-90, 90].
double foldFaceAngle(double degrees) {
    constexpr double pi = 3.141592653589793;
    return std::asin(std::sin(degrees * pi / 180.0)) * 180.0 / pi;
}

// An output of the face network viewed as N rows of K floats.
struct FaceOutputRows {
    float const* data = nullptr;
    int rows = 0;
    int columns = 0;
    float const* row(int n) const { return data + static_cast<std::ptrdiff_t>(n) * columns; }
};

FaceOutputRows faceRowsOf(cv::Mat const& blob, int priors, int minimumColumns, char const* what) {
    if (blob.dims != 3 || blob.size[0] != 1 || blob.size[1] != priors || blob.size[2] < minimumColumns ||
        blob.type() != CV_32F || !blob.isContinuous()) {
        throw std::invalid_argument(fmt::format("the {} output is not [1, {}, {}+]", what, priors, minimumColumns));
    }
    return {blob.ptr<float>(), priors, blob.size[2]};
}

}  // namespace

struct CPUAiFaceDetectionFilter::Impl_ {
    using TrackIdType = AiFaceDetectionFilter::ComputeTrackIdType;

    AiModelFile model;
    cv::dnn::Net net;
    std::vector<std::string> outputNames;
    std::vector<detail::PriorBox> priorBoxes;
    cv::Mat blob;
    std::vector<cv::Mat> outputBlobs;
    cv::Mat image;
    cv::Mat frame;  // the 8-bit input as received
    std::vector<float> scores;
    std::vector<cv::Rect> rectangles;
    std::vector<std::vector<cv::Point>> landmarks;
    std::vector<std::vector<float>> attributes;

    cv::Mat1d cameraMatrix;
    float fov = 0.0f;
    double focalLengthPixels = 0.0;
    int imageWidth = 0;
    int imageHeight = 0;
    int trackId = 0;
    std::map<int, int> trackIds;
    TrackIdType trackIdType = TrackIdType::timer;
    float lbphThreshold = 0.11f;
    Stopwatch stopwatch;
    std::chrono::milliseconds timerTimeout{1000};
    std::vector<int> histogram;
    std::vector<float> normalizedHistogram;
    std::vector<float> previousHistogram;
    std::vector<std::uint8_t> lbpCodes;
    CentroidTracker centroidTracker;

    // The priors of a prior-box file; none when it cannot be opened. std::invalid_argument for
    // a malformed text. They are installed with the network, after both were read.
    static std::vector<detail::PriorBox> createVectorFile(std::string const& path) {
        std::ifstream file(path, std::ios::binary);
        if (!file.is_open()) return {};
        std::string const text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        return createVector(text);
    }
    // The priors of a prior-box text held in memory.
    static std::vector<detail::PriorBox> createVector(std::string_view text) { return detail::parsePriorBoxes(text); }

    // Replaces network, output names, priors and record together, after all were read.
    void install(AiModelFile const& record, cv::dnn::Net loaded, std::vector<detail::PriorBox> priors) {
        if (!cv::checkHardwareSupport(CV_CPU_AVX2)) loaded.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
        loaded.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
        outputNames = loaded.getUnconnectedOutLayersNames();
        net = std::move(loaded);
        priorBoxes = std::move(priors);
        model = record;
    }

    void switchMethod(TrackIdType wanted, int frameWidth) {
        if (wanted == trackIdType) return;
        trackIdType = wanted;
        if (wanted == TrackIdType::timer) {
            stopwatch.restart();
        } else {
            stopwatch.stop();
        }
        if (wanted == TrackIdType::centroid) {
            centroidTracker.setMaxEuclidianDistance(0.1f * static_cast<float>(frameWidth));
            centroidTracker.setMaxDisappeared(20);
        }
    }

    void setupCameraMatrix(int width, int height, float fieldOfView) {
        if (width == imageWidth && height == imageHeight && fieldOfView == fov && !cameraMatrix.empty()) return;
        imageWidth = width;
        imageHeight = height;
        fov = fieldOfView;
        float const halfWidth = static_cast<float>(width) / 2.0f;
        float const halfHeight = static_cast<float>(height) / 2.0f;
        double const tangent = std::tan(static_cast<double>(fieldOfView) / 2.0 * 3.141592653589793 / 180.0);
        focalLengthPixels = static_cast<float>(std::max(halfWidth, halfHeight) / static_cast<float>(tangent));
        cameraMatrix = cv::Mat1d::eye(3, 3);
        cameraMatrix(0, 0) = static_cast<float>(focalLengthPixels);
        cameraMatrix(1, 1) = static_cast<float>(focalLengthPixels);
        cameraMatrix(0, 2) = static_cast<double>(halfWidth);
        cameraMatrix(1, 2) = static_cast<double>(halfHeight);
    }

    // The frame as the network sees it; false for a faulty scale vector.
    bool makeImageAndBlob(CPUBuffer const& input) {
        frame = detail::matrixOver(input);
        if (model.useScaleVector) {
            std::vector<float> const& divisors = model.scaleVector;
            if (divisors.size() != 3 || divisors[0] == 0.0f) return false;
            image.create(frame.size(), CV_32FC3);
            bool const bgr = input.colorSpace == ColorSpaceType::bgr;
            float offsets[3];
            float factors[3];
            for (int c = 0; c < 3; ++c) {
                int const k = bgr ? c : 2 - c;
                offsets[c] = model.mean.at(static_cast<std::size_t>(k));
                factors[c] = 1.0f / divisors[static_cast<std::size_t>(k)];
            }
            for (int y = 0; y < frame.rows; ++y) {
                std::uint8_t const* from = frame.ptr<std::uint8_t>(y);
                float* to = image.ptr<float>(y);
                for (int x = 0; x < frame.cols * 3; x += 3) {
                    for (int c = 0; c < 3; ++c) to[x + c] = (static_cast<float>(from[x + c]) - offsets[c]) * factors[c];
                }
            }
            cv::dnn::blobFromImage(image, blob, 1.0, model.inputSize, cv::Scalar(), model.swapRB, model.crop, CV_32F);
        } else {
            image = frame;
            cv::Scalar const mean(model.mean.at(0), model.mean.at(1), model.mean.at(2), 0.0);
            cv::dnn::blobFromImage(image, blob, 1.0 / static_cast<double>(model.scale), model.inputSize, mean,
                                   model.swapRB, model.crop, CV_32F);
        }
        return true;
    }

    cv::Point2f decodingScale() const {
        if (model.normalizedPriors) return {static_cast<float>(image.cols), static_cast<float>(image.rows)};
        return {static_cast<float>(image.cols) / static_cast<float>(model.inputSize.width),
                static_cast<float>(image.rows) / static_cast<float>(model.inputSize.height)};
    }

    void decodePriorBoxes(FaceOutputRows const& locations) {
        cv::Point2f const s = decodingScale();
        rectangles.resize(priorBoxes.size());
        for (std::size_t i = 0; i < priorBoxes.size(); ++i) {
            auto const& [cx, cy, w, h] = priorBoxes[i];
            float const* d = locations.row(static_cast<int>(i));
            float const boxWidth = w * std::exp(0.2f * d[2]);
            float const boxHeight = h * std::exp(0.2f * d[3]);
            float const left = cx + 0.1f * d[0] * w - boxWidth / 2.0f;
            float const top = cy + 0.1f * d[1] * h - boxHeight / 2.0f;
            std::int64_t const x1 = detail::saturatingInt(s.x * left + 0.5f);
            std::int64_t const y1 = detail::saturatingInt(s.y * top + 0.5f);
            std::int64_t const x2 = detail::saturatingInt(s.x * (left + boxWidth) + 0.5f);
            std::int64_t const y2 = detail::saturatingInt(s.y * (top + boxHeight) + 0.5f);
            rectangles[i] = cv::Rect(static_cast<int>(std::min(x1, x2)), static_cast<int>(std::min(y1, y2)),
                                     detail::saturatingInt(static_cast<double>(std::abs(x1 - x2))),
                                     detail::saturatingInt(static_cast<double>(std::abs(y1 - y2))));
        }
    }

    void decodeLandmarks(FaceOutputRows const& values) {
        cv::Point2f const s = decodingScale();
        landmarks.resize(priorBoxes.size());
        for (std::size_t i = 0; i < priorBoxes.size(); ++i) {
            auto const& [cx, cy, w, h] = priorBoxes[i];
            float const* v = values.row(static_cast<int>(i));
            landmarks[i].resize(faceLandmarks.size());
            for (std::size_t j = 0; j < faceLandmarks.size(); ++j) {
                landmarks[i][j] = cv::Point(detail::saturatingInt(s.x * (cx + v[2 * j] * 0.1f * w) + 0.5f),
                                            detail::saturatingInt(s.y * (cy + v[2 * j + 1] * 0.1f * h) + 0.5f));
            }
        }
    }

    // The kept priors whose rectangle lies wholly in the image and is not empty, in order.
    std::vector<int> insideImage(std::vector<int> const& kept) const {
        std::vector<int> inside;
        for (int const index : kept) {
            cv::Rect const& r = rectangles[static_cast<std::size_t>(index)];
            if (r.width < 1 || r.height < 1 || r.x < 0 || r.y < 0) continue;
            if (std::int64_t{r.x} + r.width > image.cols || std::int64_t{r.y} + r.height > image.rows) continue;
            inside.push_back(index);
        }
        return inside;
    }

    static void addFeature(AiFeatureType type, std::string const& name, cv::Point point, AiDetectionBox& box,
                           int width, int height) {
        if (point.x < 0 || point.x >= width || point.y < 0 || point.y >= height) {
            detail::logWarning(faceAddFeatureSignature,
                               fmt::format("Feature: {} is outside image boundaries, x, y {},{}", name, point.x, point.y));
            return;
        }
        box.features.push_back({name, 0.0f, type, {point}});
    }

    static void addAttribute(AiFeatureType type, std::string const& name, float value, AiDetectionBox& box) {
        box.features.push_back({name, value, type, {cv::Point(-1, -1)}});
    }

    static void calculatePose(AiDetectionBox& box, cv::Mat1d const& camera) {
        std::vector<cv::Point3d> modelPoints;
        std::vector<cv::Point2d> imagePoints;
        for (auto const& modelPoint : faceModelPoints) {
            auto const point = getFeaturePoint(modelPoint.type, box);
            if (!point) continue;
            modelPoints.push_back(modelPoint.point);
            imagePoints.emplace_back(static_cast<float>(point->x), static_cast<float>(point->y));
        }
        if (imagePoints.size() < faceModelPoints.size()) {
            detail::logWarning(facePoseSignature, "Not enough feature points to calculate the face orientation");
            return;
        }
        try {
            cv::Mat rotation;
            cv::Mat translation;
            if (!cv::solvePnP(modelPoints, imagePoints, camera, cv::Mat::zeros(4, 1, CV_64F), rotation, translation,
                              false, cv::SOLVEPNP_ITERATIVE)) {
                detail::logError(facePoseSignature, "cv::solvePnP failed");
                return;
            }
            cv::Mat rotationMatrix;
            cv::Rodrigues(rotation, rotationMatrix);
            cv::Mat projection;
            cv::hconcat(rotationMatrix, translation, projection);
            cv::Mat intrinsics;
            cv::Mat rotations;
            cv::Mat position;
            cv::Vec3d euler;
            cv::decomposeProjectionMatrix(projection, intrinsics, rotations, position, cv::noArray(), cv::noArray(),
                                          cv::noArray(), euler);
            box.pitch = foldFaceAngle(euler[0]);
            box.yaw = foldFaceAngle(euler[1]);
            box.roll = -foldFaceAngle(euler[2]);
        } catch (cv::Exception const&) {
            detail::logError(facePoseSignature, "cv::solvePnP failed");
        }
    }

    int updateTrackId(std::vector<int> const& kept) {
        switch (trackIdType) {
        case TrackIdType::timer: {
            if (kept.empty()) break;
            auto const elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(stopwatch.elapsed()).count();
            stopwatch.restart();
            if (static_cast<std::int64_t>(timerTimeout.count()) * 1000000 < elapsed) ++trackId;
            break;
        }
        case TrackIdType::lbph:
            if (!kept.empty()) compareTexture(rectangles[static_cast<std::size_t>(kept.front())]);
            break;
        case TrackIdType::centroid: {
            std::vector<CentroidInput> inputs;
            for (int const index : kept) {
                cv::Rect const& r = rectangles[static_cast<std::size_t>(index)];
                inputs.push_back({index, quarn::Point{r.x + r.width / 2, r.y + r.height / 2}});
            }
            trackIds = centroidTracker.update(quarn::span<CentroidInput const>(inputs.data(), inputs.size()));
            break;
        }
        default:
            break;
        }
        return trackId;
    }

    // A new id when the face's texture histogram moved by more than the threshold.
    void compareTexture(cv::Rect const& face) {
        cv::Mat grey;
        cv::cvtColor(frame(face), grey, cv::COLOR_RGB2GRAY);
        cv::Mat small;
        cv::resize(grey, small, cv::Size(faceLbphWidth, faceLbphHeight), 0.0, 0.0, cv::INTER_AREA);
        histogram.resize(faceLbphBins);
        lbpCodes.resize(faceLbphCodes);
        imageProcessing::Reduction::calculateUniformLBPHistogram(small.ptr<std::uint8_t>(), static_cast<int>(small.step),
                                                                 faceLbphWidth, faceLbphHeight, histogram.data(),
                                                                 faceLbphBins, 8, 8, 2, 2, lbpCodes.data());
        normalizedHistogram.resize(faceLbphBins);
        for (int i = 0; i < faceLbphBins; ++i) normalizedHistogram[static_cast<std::size_t>(i)] = static_cast<float>(histogram[static_cast<std::size_t>(i)]) / 255.0f;
        if (previousHistogram.empty()) {
            previousHistogram.assign(faceLbphBins, 0.0f);
        } else {
            float const distance = imageProcessing::Reduction::compareHistograms(
                normalizedHistogram.data(), previousHistogram.data(), faceLbphBins,
                imageProcessing::HistogramCompareType::euclidean);
            if (distance > lbphThreshold) ++trackId;
        }
        previousHistogram = normalizedHistogram;
    }

    AiDetectionBoxes doFeatureCollection(std::vector<int> const& kept, bool outputOneFace) {
        int const runningId = updateTrackId(kept);
        AiDetectionBoxes boxes;
        for (int const m : kept) {
            auto const at = static_cast<std::size_t>(m);
            AiDetectionBox box;
            auto const mapped = trackIds.find(m);
            box.id = mapped != trackIds.end() ? mapped->second : runningId;
            box.label = "face";
            box.classId = 0;
            box.confidence = scores[at];
            cv::Rect const& r = rectangles[at];
            box.left = std::max(r.x, 0);
            box.top = std::max(r.y, 0);
            box.right = std::min(image.cols - 1, box.left + r.width - 1);
            box.bottom = std::min(image.rows - 1, box.top + r.height - 1);
            if (!attributes.empty()) {
                addAttribute(AiFeatureType::mask, "mask", attributes[at][1], box);
                addAttribute(AiFeatureType::glasses, "glasses", attributes[at][0], box);
            }
            for (std::size_t j = 0; j < faceLandmarks.size(); ++j) {
                addFeature(faceLandmarks[j].type, faceLandmarks[j].name, landmarks[at][j], box, image.cols, image.rows);
            }
            if (box.features.size() >= 6) calculatePose(box, cameraMatrix);
            box.distance = focalLengthPixels * 191.0 / static_cast<double>(box.bottom + 1 - box.top) / 1000.0;
            if (outputOneFace && !boxes.empty()) {
                if (boxes.front().confidence < box.confidence) boxes.front() = std::move(box);
            } else {
                boxes.push_back(std::move(box));
            }
        }
        if (boxes.empty()) detail::logWarning(faceCollectionSignature, "doFeatureCollection: Didn't find any faces");
        return boxes;
    }

    // errc 7 for outputs of another layout; the unpacked rows otherwise. Box and landmark
    // outputs of the [1, N, K] form that do not fit the priors are refused first, with the
    // decoders' own texts.
    void unpackOutputs() {
        int const priors = static_cast<int>(priorBoxes.size());
        if (outputBlobs.size() < 3) throw std::invalid_argument("the network gives fewer than three outputs");
        cv::Mat const& boxes = outputBlobs[0];
        if (boxes.dims == 3 && boxes.size[1] != priors) {
            throw std::invalid_argument("priorBoxes and location vectors differs in size");
        }
        cv::Mat const& marks = outputBlobs[1];
        if (marks.dims == 3) {
            if (marks.size[1] == 0) throw std::invalid_argument("srcLandmarks vector is empty");
            if (marks.size[2] % 2 != 0) throw std::invalid_argument("srcLandmarks must be evenly divisable by 2");
            if (marks.size[1] != priors) {
                throw std::invalid_argument("priorBoxes and srcLandmarks vectors differs in size");
            }
        }
        FaceOutputRows const locations = faceRowsOf(outputBlobs[0], priors, 4, "box");
        FaceOutputRows const landmarkValues = faceRowsOf(outputBlobs[1], priors, 16, "landmark");
        FaceOutputRows const scoreValues = faceRowsOf(outputBlobs[2], priors, 2, "score");
        scores.resize(priorBoxes.size());
        for (int n = 0; n < priors; ++n) scores[static_cast<std::size_t>(n)] = scoreValues.row(n)[1];
        attributes.clear();
        if (outputBlobs.size() >= 4) {
            FaceOutputRows const attributeValues = faceRowsOf(outputBlobs[3], priors, 2, "attribute");
            attributes.resize(priorBoxes.size());
            for (int n = 0; n < priors; ++n) {
                attributes[static_cast<std::size_t>(n)].assign(attributeValues.row(n), attributeValues.row(n) + 2);
            }
        }
        decodePriorBoxes(locations);
        decodeLandmarks(landmarkValues);
    }

    void reset() {
        centroidTracker.reset();
        histogram.clear();
        normalizedHistogram.clear();
        previousHistogram.clear();
        lbpCodes.clear();
        trackIds.clear();
        trackId = 0;
    }
};

namespace {

void checkFaceRecord(AiModelFile const& model) {
    if (model.inputSize.width < 1 || model.inputSize.height < 1) {
        throw std::invalid_argument("The face model needs a positive input size");
    }
}

}  // namespace

Filter* CPUAiFaceDetectionFilter::create() { return new CPUAiFaceDetectionFilter(); }

CPUAiFaceDetectionFilter::CPUAiFaceDetectionFilter()
    : AiFaceDetectionFilter(DeviceType::cpu, PixelType::u8c3), impl_(std::make_unique<Impl_>()) {
    setConfidenceThreshold(0.95f);
    setNonMaximumSuppressionThreshold(0.9f);
}

CPUAiFaceDetectionFilter::~CPUAiFaceDetectionFilter() = default;

void CPUAiFaceDetectionFilter::release() { delete this; }

void CPUAiFaceDetectionFilter::reset() { impl_->reset(); }

void CPUAiFaceDetectionFilter::setModel(AiModelFile const& model) {
    checkFaceRecord(model);
    try {
        cv::dnn::Net net = cv::dnn::readNetFromONNX(model.modelPath);
        std::vector<detail::PriorBox> priors = Impl_::createVectorFile(model.classFile);
        impl_->install(model, std::move(net), std::move(priors));
    } catch (std::exception const& error) {
        getLogger()->logWrite(LogLevel::error,
                              fmt::format("Failed when reading class file. Error: {}", error.what()).c_str());
        throw;
    }
    setConfidenceThreshold(model.detectionThreshold);
    setNonMaximumSuppressionThreshold(model.suppressionThreshold);
}

void CPUAiFaceDetectionFilter::setModel(AiModelFile const& model, quarn::span<unsigned char const> modelBytes,
                                        quarn::span<unsigned char const> priorBoxText) {
    checkFaceRecord(model);
    try {
        cv::dnn::Net net = cv::dnn::readNetFromONNX(reinterpret_cast<char const*>(modelBytes.data()), modelBytes.size());
        std::vector<detail::PriorBox> priors = Impl_::createVector(
            std::string_view(reinterpret_cast<char const*>(priorBoxText.data()), priorBoxText.size()));
        impl_->install(model, std::move(net), std::move(priors));
    } catch (std::exception const& error) {
        getLogger()->logWrite(LogLevel::error, fmt::format("Could not open model. Error: {}", error.what()).c_str());
        throw;
    }
    setConfidenceThreshold(model.detectionThreshold);
    setNonMaximumSuppressionThreshold(model.suppressionThreshold);
}

FilterResult CPUAiFaceDetectionFilter::updateImpl(Object const& object, InputPin const& pin) {
    CPUBuffer const* input = convertBuffer(object, PixelType::undefined);
    if (!detail::isColourFrame(input, pin)) return detail::loggedFailure(this, errc::invalidInput);
    Impl_& impl = *impl_;
    if (impl.net.empty()) return detail::noModelLoaded(*this);

    if (isDirty() || input->getFrameId() != getSrcPreviousFrame()) {
        // A frame that fails leaves the dirty flag as it found it, like the remembered FrameId
        // and the metadata: a change made before it still asks for the next frame to be
        // computed, even one with the same FrameId as the last result.
        bool const wasDirty = isDirty();
        bool faultyScaleVector = false;
        FilterResult const result = detail::guardedFrameStep(*this, "Failed when detecting faces", [&] {
            impl.timerTimeout = getTimerTimeout();
            impl.lbphThreshold = getLbphThreshold();
            impl.switchMethod(getCalculateTrackIdType(), input->width);
            impl.setupCameraMatrix(input->width, input->height, getFov());
            if (!impl.makeImageAndBlob(*input)) {
                faultyScaleVector = true;
                return FilterResult{};
            }
            impl.net.setInput(impl.blob, "", 1.0, cv::Scalar());
            impl.net.forward(impl.outputBlobs, impl.outputNames);
            impl.unpackOutputs();
            std::vector<int> kept;
            cv::dnn::NMSBoxes(impl.rectangles, impl.scores, getConfidenceThreshold(),
                              getNonMaximumSuppressionThreshold(), kept, 1.0f, 0);
            metadata_.results = impl.doFeatureCollection(impl.insideImage(kept), getOutputOneFace());
            detail::stampMetadata(metadata_, *input);
            setSrcPreviousFrame(input->getFrameId());
            setDirty(false);
            return FilterResult{};
        });
        if (faultyScaleVector) {
            detail::logErrorLine(faceScaleVectorFault);
            return detail::loggedFailure(this, errc::invalidParameter);
        }
        if (!isSuccess(result)) {
            setDirty(wasDirty);
            return result;
        }
    }
    return getOutputPin()->deliverInline(metadata_);
}

}  // namespace quarn::filterChain
