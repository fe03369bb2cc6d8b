/*
 * Builds the prefixed text of a failure and hands it to the process logger at error or warning
 * level.
 */
#include "core/filterchain/detail/ErrorLog.h"

#include "core/utilities/Logger.h"

namespace quarn::filterChain::detail {

namespace {

// Takes a std::string because the logger is given a C string, and a string_view need not end in a
// null character.
void write(LogLevel level, std::string const& text) { getLogger()->logWrite(level, text.c_str()); }

}  // namespace

std::string withSignature(std::string_view signature, std::string_view message) {
    std::string text;
    // The 4 covers the added "[" and "]: ".
    text.reserve(signature.size() + message.size() + 4);
    text.append("[").append(signature).append("]: ").append(message);
    return text;
}

void logError(std::string_view signature, std::string_view message) {
    write(LogLevel::error, withSignature(signature, message));
}

void logWarning(std::string_view signature, std::string_view message) {
    write(LogLevel::warn, withSignature(signature, message));
}

void logErrorLine(std::string_view message) { write(LogLevel::error, std::string(message)); }

}  // namespace quarn::filterChain::detail
