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
    "quarn::filterChain::AiDetectionBoxes quarn::filterChain::CPUAiFaceDetectionFilter::Impl_::doFeatureCollection("
    "std::vector<cv::Rect> &, std::vector<std::vector<cv::Point> > &, std::vector<std::vector<float> > &, "
    "std::vector<int> &, std::vector<float> &, const cv::Mat &, bool)";
constexpr std::string_view faceAddFeatureSignature =
    "static void quarn::filterChain::CPUAiFaceDetectionFilter::Impl_::addFeature(quarn::filterChain::AiFeatureType, "
    "const std::string &, const cv::Point, quarn::filterChain::AiDetectionBox &, int, int)";
constexpr std::string_view facePoseSignature =
    "static void quarn::filterChain::CPUAiFaceDetectionFilter::Impl_::calculatePose(quarn::filterChain::AiDetectionBox "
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

// True for a [1, N, K] float output whose rows can be read one after the other.
bool isRowBlob(cv::Mat const& blob) {
    return blob.dims == 3 && blob.size[0] == 1 && blob.type() == CV_32F && blob.isContinuous();
}

// Refuses an output that is not [1, priors, minimumColumns or more] floats.
void checkFaceOutput(cv::Mat const& blob, int priors, int minimumColumns, char const* what) {
    if (!isRowBlob(blob) || blob.size[1] != priors || blob.size[2] < minimumColumns) {
        throw std::invalid_argument(fmt::format("the {} output is not [1, {}, {}+]", what, priors, minimumColumns));
    }
}

// A [1, N, K] output as N lists of K floats, reusing the storage of the lists it replaces.
void unpackRows(cv::Mat const& blob, std::vector<std::vector<float>>& rows) {
    int const count = blob.size[1];
    int const columns = blob.size[2];
    rows.resize(static_cast<std::size_t>(count));
    float const* data = blob.ptr<float>();
    for (int n = 0; n < count; ++n) {
        float const* row = data + static_cast<std::ptrdiff_t>(n) * columns;
        rows[static_cast<std::size_t>(n)].assign(row, row + columns);
    }
}

// The empty attribute lists of a network with three outputs.
std::vector<std::vector<float>> const noFaceAttributes;

}  // namespace

struct CPUAiFaceDetectionFilter::Impl_ {
    using TrackIdType = AiFaceDetectionFilter::ComputeTrackIdType;

    AiModelFile model;
    cv::dnn::Net net;
    std::vector<std::string> outputNames;
    std::vector<std::vector<float>> priorBoxes;  // centre x, centre y, width, height
    cv::Mat blob;
    std::vector<cv::Mat> outputBlobs;
    cv::Mat image;
    std::vector<std::vector<std::vector<float>>> outputs;  // per output, per prior
    std::vector<float> scores;
    std::vector<std::vector<cv::Point>> landmarks;
    std::vector<cv::Rect> rectangles;  // one per prior, reused from frame to frame
    cv::Mat frame;                     // the 8-bit input as received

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
    static std::vector<std::vector<float>> createVectorFile(std::string const& path) {
        std::ifstream file(path, std::ios::binary);
        if (!file.is_open()) return {};
        std::string const text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        return createVector(text);
    }
    // The priors of a prior-box text held in memory, four values each.
    static std::vector<std::vector<float>> createVector(std::string_view text) {
        std::vector<detail::PriorBox> const parsed = detail::parsePriorBoxes(text);
        std::vector<std::vector<float>> priors;
        priors.reserve(parsed.size());
        for (detail::PriorBox const& prior : parsed) priors.emplace_back(prior.begin(), prior.end());
        return priors;
    }

    // Replaces network, output names, priors and record together, after all were read: a
    // failure part-way would otherwise pair the new network with the old priors and record, and
    // later frames would decode its outputs with priors and a scale they were not made for
    // (wrong boxes reported as success).
    void install(AiModelFile const& record, cv::dnn::Net loaded, std::vector<std::vector<float>> priors) {
        // Backend and target go on the network just read: reading one makes a new network, so a
        // setting made on the empty network at construction would never reach it.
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
        // The principal point sits on the centre pixel: whole halves, so 320 for a frame 641 wide.
        cameraMatrix(0, 2) = static_cast<double>(width / 2);
        cameraMatrix(1, 2) = static_cast<double>(height / 2);
    }

    // Per-channel normalisation needs three divisors, the first not 0.
    bool scaleVectorFits() const {
        return !model.useScaleVector || (model.scaleVector.size() == 3 && model.scaleVector[0] != 0.0f);
    }

    // Fills image and blob; returns a header of image, which has the frame's size.
    // std::invalid_argument for a faulty scale vector.
    cv::Mat makeImageAndBlob(CPUBuffer const& input) {
        if (!scaleVectorFits()) throw std::invalid_argument(faceScaleVectorFault);
        frame = detail::matrixOver(input);
        if (model.useScaleVector) {
            std::vector<float> const& divisors = model.scaleVector;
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
        return image;
    }

    cv::Point2f decodingScale(cv::Mat const& target) const {
        if (model.normalizedPriors) return {static_cast<float>(target.cols), static_cast<float>(target.rows)};
        return {static_cast<float>(target.cols) / static_cast<float>(model.inputSize.width),
                static_cast<float>(target.rows) / static_cast<float>(model.inputSize.height)};
    }

    // One rectangle in image pixels per prior, from its four location values.
    void decodePriorBoxes(std::vector<std::vector<float>> const& locations, std::vector<cv::Rect>& boxes,
                          cv::Mat const& target) const {
        if (locations.size() != priorBoxes.size()) {
            throw std::invalid_argument("priorBoxes and location vectors differs in size");
        }
        cv::Point2f const s = decodingScale(target);
        boxes.resize(priorBoxes.size());
        for (std::size_t i = 0; i < priorBoxes.size(); ++i) {
            float const cx = priorBoxes[i][0];
            float const cy = priorBoxes[i][1];
            float const w = priorBoxes[i][2];
            float const h = priorBoxes[i][3];
            if (locations[i].size() < 4) throw std::invalid_argument("a location list holds fewer than four values");
            float const* d = locations[i].data();
            float const boxWidth = w * std::exp(0.2f * d[2]);
            float const boxHeight = h * std::exp(0.2f * d[3]);
            float const left = cx + 0.1f * d[0] * w - boxWidth / 2.0f;
            float const top = cy + 0.1f * d[1] * h - boxHeight / 2.0f;
            std::int64_t const x1 = detail::saturatingInt(s.x * left + 0.5f);
            std::int64_t const y1 = detail::saturatingInt(s.y * top + 0.5f);
            std::int64_t const x2 = detail::saturatingInt(s.x * (left + boxWidth) + 0.5f);
            std::int64_t const y2 = detail::saturatingInt(s.y * (top + boxHeight) + 0.5f);
            boxes[i] = cv::Rect(static_cast<int>(std::min(x1, x2)), static_cast<int>(std::min(y1, y2)),
                                     detail::saturatingInt(static_cast<double>(std::abs(x1 - x2))),
                                     detail::saturatingInt(static_cast<double>(std::abs(y1 - y2))));
        }
    }

    // Half as many points per prior as the first entry holds values, in image pixels.
    void decodeLandmarks(std::vector<std::vector<float>> const& values, std::vector<std::vector<cv::Point>>& points,
                         cv::Mat const& target) const {
        if (values.empty()) throw std::invalid_argument("srcLandmarks vector is empty");
        std::size_t const count = values.front().size();
        if (count % 2 != 0) throw std::invalid_argument("srcLandmarks must be evenly divisable by 2");
        if (values.size() != priorBoxes.size()) {
            throw std::invalid_argument("priorBoxes and srcLandmarks vectors differs in size");
        }
        cv::Point2f const s = decodingScale(target);
        points.resize(priorBoxes.size());
        for (std::size_t i = 0; i < priorBoxes.size(); ++i) {
            float const cx = priorBoxes[i][0];
            float const cy = priorBoxes[i][1];
            float const w = priorBoxes[i][2];
            float const h = priorBoxes[i][3];
            if (values[i].size() != count) throw std::invalid_argument("the landmark lists differ in length");
            float const* v = values[i].data();
            points[i].resize(count / 2);
            for (std::size_t j = 0; j < count / 2; ++j) {
                points[i][j] = cv::Point(detail::saturatingInt(s.x * (cx + v[2 * j] * 0.1f * w) + 0.5f),
                                         detail::saturatingInt(s.y * (cy + v[2 * j + 1] * 0.1f * h) + 0.5f));
            }
        }
    }

    // The kept priors whose rectangle lies wholly in the image and is not empty, in order. An
    // empty one is dropped too: its box would have a height of 0 (an infinite distance) and
    // the texture method would crop nothing from it (OpenCV throws on an empty crop).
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
        // A pose that cannot be solved is this face's failure, not the frame's: OpenCV also
        // reports it by throwing (landmarks that coincide, as on a face a few pixels wide, or
        // a degenerate camera matrix), and letting that leave would drop every face of every
        // frame while such a face is in view. It is logged like a failed solve; the angles stay 0.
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

    // The running track id after this frame's kept detections; the texture method crops the
    // first kept rectangle from the image, which is the 8-bit frame.
    int updateTrackId(std::vector<int> const& kept, std::vector<cv::Rect> const& boxes, cv::Mat const& target) {
        switch (trackIdType) {
        case TrackIdType::timer: {
            if (kept.empty()) break;
            auto const elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(stopwatch.elapsed()).count();
            stopwatch.restart();
            if (static_cast<std::int64_t>(timerTimeout.count()) * 1000000 < elapsed) ++trackId;
            break;
        }
        case TrackIdType::lbph:
            if (!kept.empty()) compareTexture(target(boxes.at(static_cast<std::size_t>(kept.front()))));
            break;
        case TrackIdType::centroid: {
            std::vector<CentroidInput> inputs;
            for (int const index : kept) {
                cv::Rect const& r = boxes.at(static_cast<std::size_t>(index));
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
    void compareTexture(cv::Mat const& face) {
        cv::Mat grey;
        cv::cvtColor(face, grey, cv::COLOR_RGB2GRAY);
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

    // The boxes of the kept priors, best first; the attribute lists may be empty. The image
    // gives the bounds and the texture of the track ids.
    AiDetectionBoxes doFeatureCollection(std::vector<cv::Rect> const& boxRectangles,
                                         std::vector<std::vector<cv::Point>> const& points,
                                         std::vector<std::vector<float>> const& attributes, std::vector<int> const& kept,
                                         std::vector<float> const& faceScores, cv::Mat const& target,
                                         bool outputOneFace) {
        int const runningId = updateTrackId(kept, boxRectangles, target);
        AiDetectionBoxes boxes;
        for (int const m : kept) {
            auto const at = static_cast<std::size_t>(m);
            AiDetectionBox box;
            auto const mapped = trackIds.find(m);
            box.id = mapped != trackIds.end() ? mapped->second : runningId;
            box.label = "face";
            box.classId = 0;
            box.confidence = faceScores.at(at);
            cv::Rect const& r = boxRectangles.at(at);
            box.left = std::max(r.x, 0);
            box.top = std::max(r.y, 0);
            box.right = std::min(target.cols - 1, box.left + r.width - 1);
            box.bottom = std::min(target.rows - 1, box.top + r.height - 1);
            if (!attributes.empty()) {
                std::vector<float> const& values = attributes.at(at);
                addAttribute(AiFeatureType::mask, "mask", values.at(1), box);
                addAttribute(AiFeatureType::glasses, "glasses", values.at(0), box);
            }
            std::vector<cv::Point> const& facePoints = points.at(at);
            for (std::size_t j = 0; j < faceLandmarks.size() && j < facePoints.size(); ++j) {
                addFeature(faceLandmarks[j].type, faceLandmarks[j].name, facePoints[j], box, target.cols, target.rows);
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

    // Checks the outputs' layout (std::invalid_argument out of the run), then unpacks
    // every [1, N, K] output into outputs and takes the face scores. Box and landmark outputs
    // of that form that do not fit the priors are refused first, with the decoders' own texts.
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
        checkFaceOutput(outputBlobs[0], priors, 4, "box");
        checkFaceOutput(outputBlobs[1], priors, 16, "landmark");
        checkFaceOutput(outputBlobs[2], priors, 2, "score");
        if (outputBlobs.size() >= 4) checkFaceOutput(outputBlobs[3], priors, 2, "attribute");
        outputs.resize(outputBlobs.size());
        for (std::size_t i = 0; i < outputBlobs.size(); ++i) {
            // Further outputs of another form are not read; they stay empty.
            if (isRowBlob(outputBlobs[i])) {
                unpackRows(outputBlobs[i], outputs[i]);
            } else {
                outputs[i].clear();
            }
        }
        scores.resize(priorBoxes.size());
        for (std::size_t n = 0; n < priorBoxes.size(); ++n) scores[n] = outputs[2][n][1];
    }

    // The attribute lists: the fourth output when the network has one.
    std::vector<std::vector<float>> const& attributeLists() const {
        return outputs.size() >= 4 ? outputs[3] : noFaceAttributes;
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

// A network input of no pixels: the blob would take each frame's own size instead, and
// regressions in input units would be scaled by frame size / 0 (infinite boxes).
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
    try {
        checkFaceRecord(model);
        cv::dnn::Net net = cv::dnn::readNetFromONNX(model.modelPath);
        std::vector<std::vector<float>> priors = Impl_::createVectorFile(model.classFile);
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
    try {
        checkFaceRecord(model);
        cv::dnn::Net net = cv::dnn::readNetFromONNX(reinterpret_cast<char const*>(modelBytes.data()), modelBytes.size());
        std::vector<std::vector<float>> priors = Impl_::createVector(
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
        // An exception of any step passes on to whoever delivered the frame, before the
        // remembered FrameId, the dirty flag or the metadata change: the next frame is computed.
        impl.timerTimeout = getTimerTimeout();
        impl.lbphThreshold = getLbphThreshold();
        impl.switchMethod(getCalculateTrackIdType(), input->width);
        impl.setupCameraMatrix(input->width, input->height, getFov());
        cv::Mat const image = impl.makeImageAndBlob(*input);
        impl.net.setInput(impl.blob, "", 1.0, cv::Scalar());
        impl.net.forward(impl.outputBlobs, impl.outputNames);
        impl.unpackOutputs();
        impl.decodePriorBoxes(impl.outputs[0], impl.rectangles, image);
        impl.decodeLandmarks(impl.outputs[1], impl.landmarks, image);
        std::vector<int> kept;
        cv::dnn::NMSBoxes(impl.rectangles, impl.scores, getConfidenceThreshold(), getNonMaximumSuppressionThreshold(),
                          kept, 1.0f, 0);
        // The track ids crop the 8-bit frame, which has the image's size.
        metadata_.results = impl.doFeatureCollection(impl.rectangles, impl.landmarks, impl.attributeLists(),
                                                     impl.insideImage(kept), impl.scores, impl.frame,
                                                     getOutputOneFace());
        detail::stampMetadata(metadata_, *input);
        setSrcPreviousFrame(input->getFrameId());
        setDirty(false);
    }
    return getOutputPin()->deliverInline(metadata_);
}

}  // namespace quarn::filterChain
