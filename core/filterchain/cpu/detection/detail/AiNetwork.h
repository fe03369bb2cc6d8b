#pragma once

// What the neural-network filters share: loading a network with its class names, the cost of a
// forward pass, float-to-integer conversions that survive any network output, and the frame
// steps that log an exception of a network step before it leaves the filter's update (or turn
// it into a logged errc 7).

#include <cstdint>
#include <exception>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include <opencv2/dnn/dnn.hpp>

#include "core/filterchain/FilterResult.h"
#include "core/filterchain/interfaces/detection/AiModelFile.h"

namespace quarn::filterChain {
class AiMetadata;
class CPUBuffer;
class InputPin;
}  // namespace quarn::filterChain

namespace quarn::filterChain::detail {

// The value truncated toward zero and saturated to the int32 range; NaN gives 0.
std::int32_t saturatingInt(double value);

// Appends the lines of the text to names: lines end at '\n', a last line without one counts,
// empty lines are empty names, nothing is trimmed (a '\r' stays).
void readClassNames(std::istream& text, std::vector<std::string>& names);

// Empties names, then reads the file's lines into it; a path that is empty or cannot be opened
// leaves the list empty. A failure while reading is logged ("Failed when reading class file.
// Error: ...") and thrown on.
void readClassNameFile(std::string const& path, std::vector<std::string>& names);

// The network of the record's model and configuration files, set to the backend and target.
// OpenCV's exception when the files cannot be read.
cv::dnn::Net readNetwork(AiModelFile const& model, AiBackendType backend, AiTargetType target);

// A network read from the record's files, with the record and the class names.
struct LoadedAiModel {
    cv::dnn::Net net;
    AiModelFile model;
    std::vector<std::string> classNames;

    // Reads the network first: when it cannot be read, the exception passes and nothing
    // changes. Then the record is copied and the class names are read (readClassNameFile).
    void load(AiModelFile const& record, AiBackendType backend, AiTargetType target);
    // The class name at the 0-based position, or "undefined" past either end.
    std::string labelAt(std::int64_t index) const;
    // A classification list held by the metadata is emptied; then the first largest value of
    // the output, taken as one row, is the class: its position, its name (labelAt) and the
    // value itself. The metadata then holds that one classification. An exception (an empty
    // output among them) is logged with the class index, -1 before it is known, and passed on.
    void decodeClassification(cv::Mat const& output, AiMetadata& metadata) const;
};

}  // namespace quarn::filterChain::detail
namespace quarn::filterChain {
class AiMetadata;
class Object;
}  // namespace quarn::filterChain
namespace quarn::filterChain::detail {

// The metadata takes the input's frame index and a new time stamp.
void stampMetadata(AiMetadata& metadata, Object const& input);

// The cost of one pass for the input shape; zeros without a network or with a shape that has
// a dimension below 1.
AiPerformance networkPerformance(cv::dnn::Net const& net, std::vector<int> const& inputShape);

// Whether the buffer is a non-empty u8c3 frame of a pixel type the pin takes, in rgb or bgr.
bool isColourFrame(CPUBuffer const* buffer, InputPin const& pin);

// "No model is loaded" logged, then errc 7 logged with the filter as origin.
FilterResult noModelLoaded(Filter& filter);

// Runs one step of a frame. An exception is logged as failure + ". Error: " + its text, the
// filter is left clean and the answer is errc 7, logged; otherwise the step's own result.
template <typename Step>
FilterResult guardedFrameStep(Filter& filter, std::string_view failure, Step&& step);

// The exception-to-result part of guardedFrameStep.
FilterResult failedFrameStep(Filter& filter, std::string_view failure, std::string_view error);

// Runs one step of a frame. A std::exception is logged as failure + ". Error: " + its text, the
// filter is left clean and the exception passes on to whoever delivered the frame (a pipeline's
// caller, or its waitForFinish for a run of its own); otherwise the step's own result.
template <typename Step>
FilterResult passedOnFrameStep(Filter& filter, std::string_view failure, Step&& step);

// The logging part of passedOnFrameStep.
void logFailedFrameStep(Filter& filter, std::string_view failure, std::string_view error);

template <typename Step>
FilterResult guardedFrameStep(Filter& filter, std::string_view failure, Step&& step) {
    try {
        return step();
    } catch (std::exception const& error) {
        return failedFrameStep(filter, failure, error.what());
    } catch (...) {
        return failedFrameStep(filter, failure, "unknown exception");
    }
}

template <typename Step>
FilterResult passedOnFrameStep(Filter& filter, std::string_view failure, Step&& step) {
    try {
        return step();
    } catch (std::exception const& error) {
        logFailedFrameStep(filter, failure, error.what());
        throw;
    }
}

}  // namespace quarn::filterChain::detail
