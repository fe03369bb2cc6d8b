/*
 * Joins two paths in the separator style guessed from the first.
 */
#include "core/live/remote/JoinPaths.h"

#include <utility>

#include "core/utilities/Paths.h"

namespace quarn::live::remote {

std::string joinPaths(std::string first, std::string const& second) {
    // Guessed before first is moved from below.
    auto const format = filesystem::guessPathFormatFrom(first, filesystem::PathFormat::backslash);
    return filesystem::join(format, std::move(first), second);
}

}  // namespace quarn::live::remote
