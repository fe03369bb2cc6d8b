#pragma once

// The framework's way of reporting failures: "[" + the reporting function's signature +
// "]: " + message, written to the process logger, and thrown where the operation throws.

#include <string>
#include <string_view>

namespace quarn::filterChain::detail {

// "[" + signature + "]: " + message.
std::string withSignature(std::string_view signature, std::string_view message);

// Writes message, prefixed with the signature, at error level.
void logError(std::string_view signature, std::string_view message);

// Writes message, prefixed with the signature, at warning level.
void logWarning(std::string_view signature, std::string_view message);

// Writes message without a prefix at error level.
void logErrorLine(std::string_view message);

// Logs the prefixed message at error level and throws it as an Exception.
template <typename Exception>
[[noreturn]] void logAndThrow(std::string_view signature, std::string_view message) {
    std::string text = withSignature(signature, message);
    logErrorLine(text);
    throw Exception(text);
}

}  // namespace quarn::filterChain::detail
