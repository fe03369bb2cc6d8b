/*
 * Runs each colour frame through a loaded network and turns the output rows into detection boxes.
 * updateImpl works in three steps, and a failed one ends the update before delivery: the frame
 * becomes the input tensor, the network fills the output tensor, and parseMetadataBox decodes that
 * into metadata_. The steps share their tensors and the frame size through Impl_, so their order
 * matters. A model has to be loaded first; setModel hands the backend and target chosen by then to
 * the loader.
 */
#include "core/filterchain/cpu/detection/CPUAiEngineFilter.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <opencv2/dnn/dnn.hpp>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/detail/BufferMatrix.h"
#include "core/filterchain/cpu/detection/detail/AiNetwork.h"
#include "core/filterchain/detail/LoggedFailure.h"
#include "core/utilities/Logger.h"

namespace quarn::filterChain {

namespace {

constexpr std::int32_t engineBoxesMetadataType = 3;
// The decoder reads up to index 6, so wider rows are accepted and their further columns ignored.
constexpr int engineRowValues = 7;

}  // namespace

struct CPUAiEngineFilter::Impl_ : detail::LoadedAiModel {
    // Set while the tensor is made and read when the rows are decoded, to turn fractions into
    // pixels of the same frame.
    int frameHeight = 0;
    int frameWidth = 0;
    cv::Mat inputTensor;
    cv::Mat outputTensor;

    // Replaces the metadata's list with the rows above the threshold, as boxes in frame pixels.
    void parseMetadataBox(AiMetadata& metadata, bool suppress, float confidenceThreshold,
                          float suppressionThreshold) const;
};

// Collects boxes, scores and rectangles in parallel lists, so one index means the same detection
// in all three. The new list replaces the metadata's only once it is complete.
void CPUAiEngineFilter::Impl_::parseMetadataBox(AiMetadata& metadata, bool suppress, float confidenceThreshold,
                                               float suppressionThreshold) const {
    // Every failure of the decoding, the check of the tensor and the suppression included, is
    // reported with the row being converted: 0 before the first row, the row count after the
    // last.
    int row = 0;
    try {
        // The dimension count is tested first because size[3] exists only from four dimensions on.
        if (outputTensor.dims < 4 || outputTensor.size[3] < engineRowValues || outputTensor.type() != CV_32F) {
            throw std::runtime_error("the output tensor holds no rows of seven values");
        }
        // A header over the tensor's own memory, without a copy: a [1, 1, 100, 7] output becomes
        // 100 rows of 7. The cast is there because this constructor takes a non-const pointer; the
        // rows are only read.
        cv::Mat const rows(outputTensor.size[2], outputTensor.size[3], CV_32F,
                           const_cast<void*>(static_cast<void const*>(outputTensor.ptr<float>())));
        if (metadata.results.index() == 2) quarn::get<AiDetectionBoxes>(metadata.results).clear();

        AiDetectionBoxes found;
        std::vector<float> scores;
        std::vector<cv::Rect> rectangles;
        float const width = static_cast<float>(frameWidth);
        float const height = static_cast<float>(frameHeight);
        for (; row < rows.rows; ++row) {
            float const* values = rows.ptr<float>(row);
            float const confidence = values[2];
            // Written as a negation so that a NaN confidence is skipped as well; a value equal to
            // the threshold is skipped too.
            if (!(confidence > confidenceThreshold)) continue;
            AiDetectionBox box;
            box.classId = detail::saturatingInt(values[1]);
            box.label = labelAt(std::int64_t{box.classId} - 1);
            box.confidence = confidence;
            box.distance = 1.0;
            // Corners are fractions of the frame: 0.25 on a frame 1920 wide gives 480. They are
            // not clipped to the frame here.
            box.left = detail::saturatingInt(values[3] * width);
            box.top = detail::saturatingInt(values[4] * height);
            box.right = detail::saturatingInt(values[5] * width);
            box.bottom = detail::saturatingInt(values[6] * height);
            // The rectangle's size in 64 bits: corners may lie anywhere in the int32 range.
            std::int64_t const boxWidth = std::int64_t{box.right} - box.left + 1;
            // Both corners count as part of the box, hence the + 1: top 10 and bottom 19 give a
            // height of 10.
            std::int64_t const boxHeight = std::int64_t{box.bottom} - box.top + 1;
            rectangles.emplace_back(box.left, box.top, detail::saturatingInt(static_cast<double>(boxWidth)),
                                    detail::saturatingInt(static_cast<double>(boxHeight)));
            scores.push_back(confidence);
            found.push_back(std::move(box));
        }
        if (!suppress) {
            metadata.results = std::move(found);
            return;
        }
        std::vector<int> kept;
        // The last two arguments keep the overlap threshold constant and set no limit on the
        // number of boxes. Class ids are not passed, so overlapping boxes of different classes
        // compete.
        cv::dnn::NMSBoxes(rectangles, scores, confidenceThreshold, suppressionThreshold, kept, 1.0f, 0);
        AiDetectionBoxes suppressed;
        suppressed.reserve(kept.size());
        // Each index occurs once in kept, so moving the boxes out of found is sound.
        for (int const index : kept) suppressed.push_back(std::move(found[static_cast<std::size_t>(index)]));
        metadata.results = std::move(suppressed);
    } catch (...) {
        // Logged with the row, then passed on as it was thrown, so that a caller catching by
        // type still gets it.
        getLogger()->logWrite(LogLevel::error, fmt::format("Failed to when converting boxes. Box:{} failed", row).c_str());
        throw;
    }
}

Filter* CPUAiEngineFilter::create() { return new CPUAiEngineFilter(); }

CPUAiEngineFilter::CPUAiEngineFilter() : AiEngineFilter(DeviceType::cpu, PixelType::u8c3), impl_(std::make_unique<Impl_>()) {}

CPUAiEngineFilter::~CPUAiEngineFilter() = default;

// The object must come from new, as create makes it, and must not be used after this call.
void CPUAiEngineFilter::release() { delete this; }

void CPUAiEngineFilter::setModel(AiModelFile const& model) {
    impl_->load(model, backend_, target_);
}

AiPerformance CPUAiEngineFilter::getPerformance() const {
    // The shape lists height before width, as the tensor does.
    cv::Size const size = impl_->model.inputSize;
    return detail::networkPerformance(impl_->net, {1, 3, size.height, size.width});
}

void CPUAiEngineFilter::clear_render_state() { setDirty(false); }

FilterResult CPUAiEngineFilter::updateImpl(Object const& object, InputPin const& pin) {
    CPUBuffer const* input = convertBuffer(object, PixelType::undefined);
    if (!detail::isColourFrame(input, pin)) return detail::loggedFailure(this, errc::invalidInput);
    Impl_& impl = *impl_;
    // Tested after the frame, so an unsuitable frame answers invalidInput even when no model is
    // loaded.
    if (impl.net.empty()) return detail::noModelLoaded(*this);

    FilterResult result = detail::passedOnFrameStep(*this, "Failed when doing preprocessing", [&] {
        cv::Mat const frame = detail::matrixOver(*input);
        impl.frameHeight = frame.rows;
        impl.frameWidth = frame.cols;
        AiModelFile const& model = impl.model;
        cv::Scalar const mean(model.mean.at(0), model.mean.at(1), model.mean.at(2), 0.0);
        // An empty input size makes the tensor at the frame's own size.
        cv::dnn::blobFromImage(frame, impl.inputTensor, model.scale, model.inputSize, mean, model.swapRB,
                               model.crop, CV_32F);
        // Scale 1 and an empty mean, because blobFromImage has already normalised the values;
        // setting them here would apply them twice.
        impl.net.setInput(impl.inputTensor, "", 1.0, cv::Scalar());
        setSrcPreviousFrame(input->getFrameId());
        // Cleared before inference, so a failure in a later step still leaves the filter clean.
        setDirty(false);
        detail::stampMetadata(metadata_, *input);
        return FilterResult{};
    });
    if (!isSuccess(result)) return result;

    result = detail::passedOnFrameStep(*this, "Failed when doing inference", [&] {
        impl.outputTensor = impl.net.forward("");
        return FilterResult{};
    });
    if (!isSuccess(result)) return result;

    result = detail::passedOnFrameStep(*this, "Failed when parsing metadata", [&] {
        // Another type is logged but does not fail the step: metadata_ is still delivered, with
        // the results it already held.
        if (impl.model.metadataType != engineBoxesMetadataType) {
            getLogger()->logWrite(LogLevel::error,
                                  fmt::format("Unknown metadata type:{}", impl.model.metadataType).c_str());
            return FilterResult{};
        }
        impl.parseMetadataBox(metadata_, getEnableNonMaximumSuppression(), getConfidenceThreshold(),
                              getNonMaximumSuppressionThreshold());
        return FilterResult{};
    });
    if (!isSuccess(result)) return result;
    return getOutputPin()->deliverInline(metadata_);
}

}  // namespace quarn::filterChain
