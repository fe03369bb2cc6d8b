#pragma once

// Path arithmetic on UTF-8 strings: separators, joining, splitting, extensions and a
// guard against relative paths that climb out of their base. Nothing here touches the
// file system.

#include <string>
#include <utility>
#include <vector>

#include "quarn/tools/Span.h"

namespace quarn::filesystem {

// The two path syntaxes the system meets: local paths, and paths on cameras whose
// file systems use backslashes. Functions that consult the format throw
// std::invalid_argument("Invalid path format") for any other value.
enum class PathFormat : int {
    slash = 0,      // separator '/'
    backslash = 1,  // separators '\' and '/', '\' written
};

// Conversions between UTF-8 and the platform's path type, which is the same string
// here. Every call into the operating system goes through them.
inline std::string const& toPath(std::string const& path) noexcept { return path; }
inline std::string toPath(std::string&& path) noexcept { return std::move(path); }
inline std::string const& toUtf8(std::string const& path) noexcept { return path; }
inline std::string toUtf8(std::string&& path) noexcept { return std::move(path); }

// The valid separators of a format, the written one first.
template <typename Char>
std::basic_string<Char> getValidPathSeparators(PathFormat format);
template <>
std::string getValidPathSeparators<char>(PathFormat format);
template <>
std::wstring getValidPathSeparators<wchar_t>(PathFormat format);

bool isPathSeparator(char c, PathFormat format);
bool isPathSeparator(wchar_t c, PathFormat format);

// Every valid separator replaced by a slash; an empty path is returned as it is.
std::string toUnixSeparators(std::string path, PathFormat format);
std::string toUnixSeparators(std::string path);

// The path with one separator at its end (the empty path becomes the separator).
std::string enforceEndingSlash(std::string const& path, PathFormat format);
std::string enforceEndingSlash(std::string&& path, PathFormat format);
std::string enforceEndingSlash(std::string const& path);
std::string enforceEndingSlash(std::string&& path);

// The path without its last character when that is a separator (one character only).
std::string removeTrailingSlash(std::string path, PathFormat format);
std::string removeTrailingSlash(std::string path);

// base and name joined at one separator: one is written when neither base's last nor name's
// first character is a separator, and of two there the base's is dropped (further separators
// inside either side stay). An empty side gives the other.
std::string join(PathFormat format, std::string base, std::string const& name);
std::string join(std::string base, std::string const& name);

// (directory, file name), cut at the last slash; a lone slash is (slash, empty).
std::pair<std::string, std::string> splitPath(std::string const& path);

// The components between separators, empty ones kept.
std::vector<std::string> splitWholePath(std::string const& path, PathFormat format);
std::vector<std::string> splitWholePath(std::string const& path);

// The extension starts at the last dot after the last slash. Without one, both
// functions return the whole path.
std::string getFileExtension(std::string const& path);
std::string removeFileExtension(std::string const& path);

// Whether the upper-cased extension equals one of the texts exactly (callers pass
// upper-case texts with their dot, such as ".JPG").
bool hasExtension(std::string const& path, span<char const*> extensions);

// Whether the path, read relative to a base directory, leads out of that base.
// "." components stay where they are, ".." climbs one level.
bool isAccessingParentDirectory(std::string const& path, PathFormat format);

// The format a path's beginning suggests ('/' → slash; '\' or a drive such as C:\ or
// C:/ → backslash), or the fallback.
PathFormat guessPathFormatFrom(std::string const& path, PathFormat fallback);

}  // namespace quarn::filesystem
