/*
 * Builds the report text once, so the logged line and the text the throwing template receives
 * agree.
 */
#include "core/image/ImageErrors.h"

#include "core/utilities/Logger.h"

namespace quarn::image::detail {

std::string logImageError(char const* signature, char const* message) {
    std::string text = std::string("[") + signature + "]: " + message;
    getLogger()->logWrite(LogLevel::error, text.c_str());
    return text;
}

}  // namespace quarn::image::detail
