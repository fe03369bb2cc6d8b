/*
 * Loads a network together with its class names, turns its raw output into a classification, and
 * holds the checks and failure answers that frame updates share. Loading fills the network, the
 * record and the name list; decoding later maps the position of the largest output to a name from
 * that list. Failure handling has two levels: one function logs and marks the filter clean for a
 * caller that rethrows, and another builds on it to return an error result instead.
 */
#include "core/filterchain/cpu/detection/detail/AiNetwork.h"

#include <cmath>
#include <exception>
#include <fstream>
#include <limits>
#include <stdexcept>

#include <fmt/format.h>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/Filter.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/detail/LoggedFailure.h"
#include "core/filterchain/interfaces/detection/AiMetadata.h"
#include "core/utilities/Logger.h"

namespace quarn::filterChain::detail {

// Casting a double outside the int32 range is undefined behaviour, so the cast comes only after
// the tests. NaN needs its own test because it compares false with both limits. For example, 3e9
// gives 2147483647 and -2.7 gives -2.
std::int32_t saturatingInt(double value) {
    if (std::isnan(value)) return 0;
    if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(value);
}

void readClassNames(std::istream& text, std::vector<std::string>& names) {
    // Blank lines must stay in the list, since a line's position is its class index: with the
    // lines "cat", "" and "dog", "dog" is class 2.
    std::string line;
    while (std::getline(text, line)) names.push_back(line);
}

void readClassNameFile(std::string const& path, std::vector<std::string>& names) {
    // Cleared before the early returns, so that names of a previous model never label the classes
    // of a new one.
    names.clear();
    if (path.empty()) return;
    try {
        std::ifstream file(path);
        if (!file.is_open()) return;
        readClassNames(file, names);
    } catch (std::exception const& error) {
        getLogger()->logWrite(LogLevel::error,
                              fmt::format("Failed when reading class file. Error: {}", error.what()).c_str());
        throw;
    }
}

cv::dnn::Net readNetwork(AiModelFile const& model, AiBackendType backend, AiTargetType target) {
    // The enum values reach OpenCV as plain integers, so the enumerators have to keep the numbers
    // OpenCV uses.
    cv::dnn::Net net = cv::dnn::readNet(model.modelPath, model.configPath, "");
    net.setPreferableBackend(static_cast<int>(backend));
    net.setPreferableTarget(static_cast<int>(target));
    return net;
}

void LoadedAiModel::load(AiModelFile const& record, AiBackendType backend, AiTargetType target) {
    // Read into a local, so that a throw here leaves the members untouched.
    cv::dnn::Net loaded = readNetwork(record, backend, target);
    net = std::move(loaded);
    model = record;
    readClassNameFile(record.classFile, classNames);
}

std::string LoadedAiModel::labelAt(std::int64_t index) const {
    // With three names, index 2 is the last valid one and 3 gives "undefined".
    if (index < 0 || static_cast<std::uint64_t>(index) >= classNames.size()) return "undefined";
    return classNames[static_cast<std::size_t>(index)];
}

void LoadedAiModel::decodeClassification(cv::Mat const& output, AiMetadata& metadata) const {
    // Declared outside the try block so the handler can log it.
    int classId = -1;
    try {
        // Emptied before anything can throw, so a failed decode doesn't leave the previous frame's
        // class in the list.
        if (metadata.results.index() == 1) quarn::get<std::vector<AiClassification>>(metadata.results).clear();
        if (output.empty()) throw std::runtime_error("the network gave an empty output");
        // One channel and one row make position.x the flat class index: {0.1, 0.7, 0.2} gives
        // class 1 with confidence 0.7.
        cv::Mat const values = output.reshape(1, 1);
        double maximum = 0.0;
        cv::Point position;
        cv::minMaxLoc(values, nullptr, &maximum, nullptr, &position);
        classId = position.x;
        AiClassification classification;
        classification.classId = classId;
        classification.label = labelAt(classId);
        classification.confidence = maximum;
        metadata.results = std::vector<AiClassification>{classification};
    } catch (...) {
        getLogger()->logWrite(LogLevel::error,
                              fmt::format("Failed to when converting classify. class:{} failed", classId).c_str());
        throw;
    }
}

void stampMetadata(AiMetadata& metadata, Object const& input) {
    metadata.updateTimeStamp();
    metadata.setFrameIndex(input.getFrameIndex());
}

AiPerformance networkPerformance(cv::dnn::Net const& net, std::vector<int> const& inputShape) {
    if (net.empty()) return {};
    for (int const dimension : inputShape) {
        if (dimension < 1) return {};
    }
    AiPerformance performance;
    // Scales the operation count to billions: 2,500,000,000 becomes 2.5.
    performance.gflops = static_cast<double>(net.getFLOPS(inputShape)) * 1e-9;
    net.getMemoryConsumption(inputShape, performance.weightsMemory, performance.blobsMemory);
    return performance;
}

bool isColourFrame(CPUBuffer const* buffer, InputPin const& pin) {
    if (buffer == nullptr || buffer->isEmpty() || !pin.getPixelTypes().contains(buffer->pixelType)) return false;
    // The networks read three bytes a pixel: a pin widened to another type must not let a
    // frame in that would be read past its rows.
    if (buffer->pixelType != PixelType::u8c3) return false;
    return buffer->colorSpace == ColorSpaceType::rgb || buffer->colorSpace == ColorSpaceType::bgr;
}

FilterResult noModelLoaded(Filter& filter) {
    getLogger()->logWrite(LogLevel::error, "No model is loaded");
    return loggedFailure(&filter, errc::executionFailed);
}

FilterResult failedFrameStep(Filter& filter, std::string_view failure, std::string_view error) {
    logFailedFrameStep(filter, failure, error);
    return loggedFailure(&filter, errc::executionFailed);
}

void logFailedFrameStep(Filter& filter, std::string_view failure, std::string_view error) {
    getLogger()->logWrite(LogLevel::error, fmt::format("{}. Error: {}", failure, error).c_str());
    filter.setDirty(false);
}

}  // namespace quarn::filterChain::detail
