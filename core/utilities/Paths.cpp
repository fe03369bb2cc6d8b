/*
 * Treats paths purely as text. The functions that take a format get their separator set from
 * separatorsOf, which also rejects unknown formats; the overloads without one stand for the slash
 * format. splitPath and the extension functions look for '/' alone, so a path with backslashes has
 * to pass through toUnixSeparators before they can see its directories.
 */
#include "core/utilities/Paths.h"

#include <algorithm>
#include <stdexcept>

#include "core/utilities/StringUtils.h"

namespace quarn::filesystem {
namespace {

// Order matters in these sets: enforceEndingSeparator and join write the first character, the
// later ones are only recognised.
constexpr char slashSeparators[] = "/";
constexpr char backslashSeparators[] = "\\/";

// The valid separators of a format, the written one first.
char const* separatorsOf(PathFormat format) {
    switch (format) {
    case PathFormat::slash:
        return slashSeparators;
    case PathFormat::backslash:
        return backslashSeparators;
    }
    // Reached only by a value that is none of the enumerators, such as one cast from an integer.
    throw std::invalid_argument("Invalid path format");
}

bool isSeparatorIn(char c, char const* separators) noexcept {
    return c != '\0' && std::char_traits<char>::find(separators, std::char_traits<char>::length(separators), c);
}

// Looks at the last character only. In the backslash format "a/" stays as it is, because '/'
// counts as a separator there too, while "a" gains a backslash.
std::string enforceEndingSeparator(std::string path, PathFormat format) {
    auto const* separators = separatorsOf(format);
    if (path.empty() || !isSeparatorIn(path.back(), separators)) {
        path.push_back(separators[0]);
    }
    return path;
}

bool isAsciiLetter(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Position of the dot that starts the extension, or npos.
std::string::size_type extensionStart(std::string const& path) noexcept {
    // Finds whichever of the two characters comes last. In "a.b/c" that is the slash, so the
    // directory's dot is not taken for an extension; in ".profile" the dot at 0 is, and the whole
    // name is the extension.
    auto const pos = path.find_last_of("/.");
    if (pos != std::string::npos && path[pos] == '.') {
        return pos;
    }
    return std::string::npos;
}

}  // namespace

template <>
std::string getValidPathSeparators<char>(PathFormat format) {
    return separatorsOf(format);
}

template <>
std::wstring getValidPathSeparators<wchar_t>(PathFormat format) {
    return utf8ToWstring(separatorsOf(format));
}

bool isPathSeparator(char c, PathFormat format) { return isSeparatorIn(c, separatorsOf(format)); }

bool isPathSeparator(wchar_t c, PathFormat format) {
    // Fetched before the character is tested, so that an invalid format throws whatever c is.
    auto const* separators = separatorsOf(format);
    // The range is checked before narrowing: 0x12F cut to eight bits would be 0x2F, a slash.
    return c > 0 && c < 0x80 && isSeparatorIn(static_cast<char>(c), separators);
}

std::string toUnixSeparators(std::string path, PathFormat format) {
    // Returns before the format is looked at, so an empty path does not throw even for an invalid
    // format.
    if (path.empty()) {
        return path;
    }
    auto const* separators = separatorsOf(format);
    std::replace_if(path.begin(), path.end(), [separators](char c) { return isSeparatorIn(c, separators); }, '/');
    return path;
}

// The slash format has no other separator to replace, so the path is already in its final form.
std::string toUnixSeparators(std::string path) { return path; }

std::string enforceEndingSlash(std::string const& path, PathFormat format) {
    return enforceEndingSeparator(path, format);
}

std::string enforceEndingSlash(std::string&& path, PathFormat format) {
    return enforceEndingSeparator(std::move(path), format);
}

std::string enforceEndingSlash(std::string const& path) { return enforceEndingSeparator(path, PathFormat::slash); }

std::string enforceEndingSlash(std::string&& path) {
    return enforceEndingSeparator(std::move(path), PathFormat::slash);
}

// "a//" becomes "a/", and a lone "/" becomes the empty path.
std::string removeTrailingSlash(std::string path, PathFormat format) {
    if (!path.empty() && isPathSeparator(path.back(), format)) {
        path.pop_back();
    }
    return path;
}

std::string removeTrailingSlash(std::string path) { return removeTrailingSlash(std::move(path), PathFormat::slash); }

std::string join(PathFormat format, std::string base, std::string const& name) {
    if (base.empty()) {
        return name;
    }
    if (name.empty()) {
        return base;
    }
    auto const* separators = separatorsOf(format);
    bool const baseEnds = isSeparatorIn(base.back(), separators);
    bool const nameStarts = isSeparatorIn(name.front(), separators);
    // "a/" and "/b" lose the base's slash and give "a/b"; "a" and "b" gain one. When exactly one
    // side has a separator, plain appending is enough. The name's own separator is the one that
    // survives, so in the backslash format a base ending in a backslash joined with "/b" keeps the
    // '/'.
    if (baseEnds && nameStarts) {
        base.pop_back();
    } else if (!baseEnds && !nameStarts) {
        base.push_back(separators[0]);
    }
    base += name;
    return base;
}

std::string join(std::string base, std::string const& name) { return join(PathFormat::slash, std::move(base), name); }

std::pair<std::string, std::string> splitPath(std::string const& path) {
    // Without this case the cut below would give two empty parts and lose the root. Other names
    // directly under the root do get an empty directory: "/a" gives "" and "a".
    if (path == "/") {
        return {path, {}};
    }
    auto const pos = path.rfind('/');
    if (pos == std::string::npos) {
        return {{}, path};
    }
    return {path.substr(0, pos), path.substr(pos + 1)};
}

// The result has one component more than the path has separators: "/a/" gives "", "a" and "", and
// the empty path gives one empty component.
std::vector<std::string> splitWholePath(std::string const& path, PathFormat format) {
    auto const* separators = separatorsOf(format);
    std::vector<std::string> components;
    std::string::size_type start = 0;
    for (;;) {
        auto const pos = path.find_first_of(separators, start);
        if (pos == std::string::npos) {
            components.push_back(path.substr(start));
            return components;
        }
        components.push_back(path.substr(start, pos - start));
        // May equal the path's size after a trailing separator; the search then finds nothing and
        // substr yields the last, empty component.
        start = pos + 1;
    }
}

std::vector<std::string> splitWholePath(std::string const& path) { return splitWholePath(path, PathFormat::slash); }

std::string getFileExtension(std::string const& path) {
    auto const pos = extensionStart(path);
    return pos == std::string::npos ? path : path.substr(pos);
}

// Cuts where getFileExtension does, so when there is an extension the two results put together
// give the path again.
std::string removeFileExtension(std::string const& path) {
    auto const pos = extensionStart(path);
    return pos == std::string::npos ? path : path.substr(0, pos);
}

bool hasExtension(std::string const& path, span<char const*> extensions) {
    // A path without an extension comes back whole, but it then has no dot after its last slash,
    // so a candidate such as ".JPG" cannot match it. Null candidates are skipped.
    auto const extension = toUpper(getFileExtension(path));
    return std::any_of(extensions.begin(), extensions.end(),
                       [&extension](char const* candidate) { return candidate != nullptr && extension == candidate; });
}

// Counts the depth below the base and tests it after each step, not just at the end: "a/../../b"
// runs 1, 0, -1 and is reported, although its last component would bring it back to 0. Only the
// text counts; symbolic links are not resolved.
bool isAccessingParentDirectory(std::string const& path, PathFormat format) {
    long depth = 0;
    for (auto const& component : splitWholePath(path, format)) {
        // Empty components come from leading, doubled or trailing separators. Skipping them means
        // "/a" is read as "a" below the base.
        if (component.empty() || component == ".") {
            continue;
        }
        depth += component == ".." ? -1 : 1;
        if (depth < 0) {
            return true;
        }
    }
    return false;
}

PathFormat guessPathFormatFrom(std::string const& path, PathFormat fallback) {
    if (path.empty()) {
        return fallback;
    }
    if (path[0] == '/') {
        return PathFormat::slash;
    }
    if (path[0] == '\\') {
        return PathFormat::backslash;
    }
    // The size test comes first because three characters are indexed. "C:" alone and "C:x" do not
    // qualify and get the fallback.
    if (path.size() >= 3 && isAsciiLetter(path[0]) && path[1] == ':' && (path[2] == '\\' || path[2] == '/')) {
        return PathFormat::backslash;
    }
    return fallback;
}

}  // namespace quarn::filesystem
