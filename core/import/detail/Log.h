#pragma once

// Logging of the import layer through the process logger, and the one way it reports a
// failure by exception: the text is logged at error level, then thrown.

#include <string>
#include <string_view>

namespace quarn::import::detail {

void logError(std::string const& text);
void logWarning(std::string const& text);

// Text from a peer (a listing line, a name, an address made of names) as a log line may hold
// it: control bytes become "\xNN", so the text cannot end the line or start another.
std::string loggable(std::string_view text);

// "[" + signature + "]: " + message, the form of the layer's signed error texts.
std::string signedText(char const* signature, std::string const& message);

// Logs the text at error level and throws it as an Exception.
template <typename Exception>
[[noreturn]] void logAndThrow(std::string const& text) {
    logError(text);
    throw Exception(text);
}

}  // namespace quarn::import::detail
