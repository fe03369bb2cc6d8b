/*
 * Holds the parts of a stream that do not depend on the engine. The public start and setFrameRate
 * check their arguments, log and throw on a bad one, and only then call the engine's startImpl or
 * setFrameRateImpl. The text output of the streaming types is here as well.
 */
#include "core/live/streaming/Stream.h"

#include <cmath>
#include <ostream>
#include <stdexcept>
#include <string>

#include "core/filterchain/Filter.h"
#include "core/import/detail/Log.h"
#include "quarn/tools/ToOstreamString.h"

namespace quarn::live::streaming {

namespace {

// Matches single flags exactly. A combination such as 0x3 fits no case and gives null, which the
// output operator takes as its cue to print the number.
char const* streamingTypeName(StreamingType value) {
    switch (value) {
        case StreamingType::thermalMono16: return "thermalMono16";
        case StreamingType::thermalRaw: return "thermalRaw";
        case StreamingType::colorized: return "colorized";
        case StreamingType::visualAligned: return "visualAligned";
        case StreamingType::visualSource: return "visualSource";
        case StreamingType::fffFusion: return "fffFusion";
        case StreamingType::fffSimple: return "fffSimple";
        case StreamingType::metadata: return "metadata";
    }
    return nullptr;
}

constexpr char const* startSignature =
    "std::error_code quarn::live::streaming::Stream::start(const quarn::live::streaming::OnImageReceived &, const "
    "quarn::live::streaming::OnError &)";
constexpr char const* setFrameRateSignature = "void quarn::live::streaming::Stream::setFrameRate(const double)";

[[noreturn]] void refuseStreamArgument(char const* signature, char const* message) {
    quarn::import::detail::logAndThrow<std::invalid_argument>(quarn::import::detail::signedText(signature, message));
}

}  // namespace

std::ostream& operator<<(std::ostream& os, StreamingType value) {
    if (char const* name = streamingTypeName(value)) {
        return os << "StreamingType::" << name;
    }
    // Decimal whatever the stream's base: to_string leaves the caller's flags alone.
    return os << "unknown StreamingType " << std::to_string(static_cast<std::uint32_t>(value));
}

std::string to_string(StreamingType value) { return toOstreamString(value); }

Stream::~Stream() = default;

std::error_code Stream::start(OnImageReceived const& onImageReceived, OnError const& onError) {
    // Checking here means startImpl receives two callable functions; calling an empty
    // std::function would throw std::bad_function_call. If both are empty, the message names
    // onImageReceived.
    if (!onImageReceived) refuseStreamArgument(startSignature, "onImageReceived must be provided");
    if (!onError) refuseStreamArgument(startSignature, "onError must be provided");
    return startImpl(onImageReceived, onError);
}

void Stream::setFrameRate(double rate) {
    // A rate that is not a number passes both comparisons, and an engine would compute its
    // frame period from it.
    if (std::isnan(rate)) refuseStreamArgument(setFrameRateSignature, "Frame rate is not a number");
    // The limits are asked from the engine on each call. With limits of 1 and 30, a rate of 30
    // passes because 30 < 30 is false, while 30.5 is refused and the engine's rate is not touched.
    if (getMinFrameRate() > rate) refuseStreamArgument(setFrameRateSignature, "Cannot set frame rate below minimum");
    if (getMaxFrameRate() < rate) refuseStreamArgument(setFrameRateSignature, "Cannot set frame rate above maximum");
    setFrameRateImpl(rate);
}

// Engines need to implement only the const version. The cast to Stream const& selects that
// overload; without it this function would call itself endlessly. Changing the filter through the
// result requires that the filter object was not itself created const.
filterChain::Filter* Stream::getSourceFilter() {
    return const_cast<filterChain::Filter*>(static_cast<Stream const&>(*this).getSourceFilter());
}

}  // namespace quarn::live::streaming
