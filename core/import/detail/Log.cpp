/*
 * Passes import messages to the process logger and builds the texts they are made of.
 */
#include "core/import/detail/Log.h"

#include "core/utilities/Logger.h"

namespace quarn::import::detail {

void logError(std::string const& text) { getLogger()->logWrite(LogLevel::error, text.c_str()); }

void logWarning(std::string const& text) { getLogger()->logWrite(LogLevel::warn, text.c_str()); }

std::string loggable(std::string_view text) {
    static char const hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (char const c : text) {
        // Where char is signed, bytes from 0x80 up are negative and would pass the test below
        // 0x20; the cast keeps UTF-8 text unescaped. A newline, 0x0a, becomes "\x0a".
        auto const byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 0x0f];
        } else {
            out += c;
        }
    }
    return out;
}

std::string signedText(char const* signature, std::string const& message) {
    return "[" + std::string(signature) + "]: " + message;
}

}  // namespace quarn::import::detail
