#pragma once

// What a failed open or save of an image file cannot say through its error code alone: the
// older library's codes name the step that failed ("file truncated", "JPEG lib error", "can't
// open file for writing"), not what is wrong with the file. These helpers look at the file or
// the data and say it in a few words, for the text of the exception that carries the code.

#include <cstdint>
#include <string>
#include <system_error>

#include "quarn/tools/Span.h"

namespace quarn::image::detail {

// Why the data cannot be an image: "not an image file" (no signature of a radiometric or
// picture format), "the file is empty", "the FFF data ends early" or "the JPEG data ends
// early" (its header, index or records, or its segments before the scan, run past the end), "the
// file ends early" (a signature, but too short for any image). Empty when the data shows
// nothing of the kind.
std::string describeUnreadableData(quarn::span<std::uint8_t const> bytes);

// The same for a file: "is a directory", the system's reason when it cannot be opened for
// reading ("No such file or directory", "Permission denied"), else what its data shows.
std::string describeUnreadableFile(std::string const& path);

// Why a file cannot be written at the path: "is a directory", or the system's reason why its
// folder or the file itself cannot be written ("No such file or directory", "Not a directory",
// "Permission denied", "Read-only file system"). Empty when no reason shows; nothing is
// created or changed.
std::string describeUnwritableFile(std::string const& path);

// Throws std::system_error with the code and the text, what() being the usual
// "<text>: <the code's message>" followed by " (<detail>)" when a detail is given.
[[noreturn]] void throwFileError(std::error_code code, std::string const& text, std::string const& detail);

}  // namespace quarn::image::detail
