#include "core/import/detail/Log.h"

#include "core/utilities/Logger.h"

namespace quarn::import::detail {

void logError(std::string const& text) { getLogger()->logWrite(LogLevel::error, text.c_str()); }

void logWarning(std::string const& text) { getLogger()->logWrite(LogLevel::warn, text.c_str()); }

std::string signedText(char const* signature, std::string const& message) {
    return "[" + std::string(signature) + "]: " + message;
}

}  // namespace quarn::import::detail
