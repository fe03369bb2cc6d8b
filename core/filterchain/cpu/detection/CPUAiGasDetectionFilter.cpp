#include "core/filterchain/cpu/detection/CPUAiGasDetectionFilter.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <opencv2/dnn/dnn.hpp>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/detection/detail/AiNetwork.h"
#include "core/filterchain/cpu/temporal/detail/GasVolume.h"
#include "core/filterchain/detail/LoggedFailure.h"
#include "core/utilities/Logger.h"

namespace quarn::filterChain {

namespace {

constexpr std::int32_t gasClassificationMetadataType = 2;
}  // namespace

struct CPUAiGasDetectionFilter::Impl_ : detail::LoadedAiModel {
    std::deque<cv::Mat> window;  // oldest first, each owning its pixels
    std::vector<cv::Mat> processed;
    cv::Mat inputTensor;  // 1 x N x H x W floats
    cv::Mat outputTensor;

    // Full is counted from the window and the current N, not kept as a flag once set: after a
    // setModel with a smaller N a set-once flag would keep the longer window, and its frames
    // would be copied past the end of the smaller tensor.
    int frameCount() const { return model.frameCount; }
    bool windowFull() const { return static_cast<int>(window.size()) == frameCount() + 1; }

    // Adds the frame, dropping the oldest ones beyond N + 1. Frames of several sizes may share
    // the window; unless the steps bring each to the input size ("resize"), a processed entry of
    // another size fails the run with errc 3 (blobFromFrames refuses it rather than copy it), and
    // a step that combines frames of two sizes ("hsm") throws.
    void handleBuffer(cv::Mat const& frame) {
        while (static_cast<int>(window.size()) > frameCount()) window.pop_front();
        window.push_back(frame);
    }

    // The steps over copies of the window; the newest N entries stay.
    void preprocessGasVolume() {
        std::vector<cv::Mat> volume(window.begin(), window.end());
        detail::applyGasSteps(volume, model.preprocessing, model.inputSize);
        volume.erase(volume.begin());
        processed = std::move(volume);
    }

    // Channel k of the tensor is processed entry k.
    void blobFromFrames() {
        cv::Size const size = model.inputSize;
        for (cv::Mat const& entry : processed) {
            if (entry.type() != CV_32FC1 || !entry.isContinuous() || entry.size() != size) {
                throw detail::GasVolumeUnfit("the pre-processed frames are not float frames of the input size");
            }
        }
        int const shape[] = {1, frameCount(), size.height, size.width};
        inputTensor.create(4, shape, CV_32F);
        std::size_t const planeBytes = processed.front().total() * sizeof(float);
        auto* to = inputTensor.ptr<unsigned char>();
        for (cv::Mat const& entry : processed) {
            std::memcpy(to, entry.ptr<unsigned char>(), planeBytes);
            to += planeBytes;
        }
    }

    // The classification of the last forward pass (see LoadedAiModel::decodeClassification).
    void parseMetadataClassify(AiMetadata& metadata) const { decodeClassification(outputTensor, metadata); }
};

Filter* CPUAiGasDetectionFilter::create() { return new CPUAiGasDetectionFilter(); }

CPUAiGasDetectionFilter::CPUAiGasDetectionFilter()
    : AiGasDetectionFilter(DeviceType::cpu, PixelType::u16c1), impl_(std::make_unique<Impl_>()) {}

CPUAiGasDetectionFilter::~CPUAiGasDetectionFilter() = default;

void CPUAiGasDetectionFilter::release() { delete this; }

void CPUAiGasDetectionFilter::setModel(AiModelFile const& model) {
    // Refused before anything changes: without a frame count the tensor has no channel to take
    // the first processed entry, and without a size no entry can fit it.
    if (model.inputSize.width < 1 || model.inputSize.height < 1) {
        throw std::invalid_argument("The gas model needs a positive input size");
    }
    if (model.frameCount < 1) throw std::invalid_argument("The gas model needs a frame count of at least 1");
    impl_->load(model, backend_, target_);
}

AiPerformance CPUAiGasDetectionFilter::getPerformance() const {
    cv::Size const size = impl_->model.inputSize;
    return detail::networkPerformance(impl_->net, {1, impl_->frameCount(), size.height, size.width});
}

void CPUAiGasDetectionFilter::clear_render_state() { setDirty(false); }

FilterResult CPUAiGasDetectionFilter::updateImpl(Object const& object, InputPin const& pin) {
    CPUBuffer const* input = convertBuffer(object, PixelType::undefined);
    // Only 16-bit frames make the window: a pin widened to another type must not put a frame
    // of another scale among them (refused before the window is touched).
    if (input == nullptr || input->isEmpty() || !pin.getPixelTypes().contains(input->pixelType) ||
        input->pixelType != PixelType::u16c1) {
        return detail::loggedFailure(this, errc::invalidInput);
    }
    Impl_& impl = *impl_;
    if (impl.net.empty()) return detail::noModelLoaded(*this);

    bool unfit = false;
    FilterResult result = detail::passedOnFrameStep(*this, "Failed when doing preprocessing", [&] {
        cv::Mat frame;
        input->download(frame);
        impl.handleBuffer(frame);
        if (impl.windowFull()) {
            try {
                impl.preprocessGasVolume();
                impl.blobFromFrames();
            } catch (detail::GasVolumeUnfit const& error) {
                getLogger()->logWrite(LogLevel::error, fmt::format("Failed when doing preprocessing. Error: {}", error.what()).c_str());
                unfit = true;
                return FilterResult{};
            }
            impl.net.setInput(impl.inputTensor, "", 1.0, cv::Scalar());
        }
        setSrcPreviousFrame(input->getFrameId());
        setDirty(false);
        detail::stampMetadata(metadata_, *input);
        return FilterResult{};
    });
    if (unfit) {
        setDirty(false);
        return detail::loggedFailure(this, errc::invalidParameter);
    }
    if (!isSuccess(result)) return result;

    if (!impl.windowFull()) {
        // No network runs before the window is full: its tensor would hold no frame data, and
        // a class read from it would go out as a result. The list is delivered empty.
        metadata_.results = std::vector<AiClassification>{};
        return getOutputPin()->deliverInline(metadata_);
    }

    result = detail::passedOnFrameStep(*this, "Failed when doing inference", [&] {
        impl.outputTensor = impl.net.forward("");
        return FilterResult{};
    });
    if (!isSuccess(result)) return result;

    result = detail::passedOnFrameStep(*this, "Failed when parsing metadata", [&] {
        if (impl.model.metadataType != gasClassificationMetadataType) {
            getLogger()->logWrite(LogLevel::error,
                                  fmt::format("Unknown metadata type:{}", impl.model.metadataType).c_str());
            return FilterResult{};
        }
        impl.parseMetadataClassify(metadata_);
        return FilterResult{};
    });
    if (!isSuccess(result)) return result;
    return getOutputPin()->deliverInline(metadata_);
}

}  // namespace quarn::filterChain
