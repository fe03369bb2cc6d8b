#pragma once

// Small, forgiving URL handling for camera file addresses (file, FTP, SFTP) and network
// cameras: split a URL into its parts and join it again, split the authority, join URL
// paths. It cuts at the first occurrence of each delimiter and decodes nothing; it is
// not a validating parser.

#include <string>

#include "quarn/tools/optional"

namespace quarn {

struct UrlAuthority {
    optional<std::string> userInfo;  // before the "@", when there is one
    std::string host;
    optional<int> port;
};

struct UrlParts {
    std::string scheme;                // before the first ":"
    optional<UrlAuthority> authority;  // present when "//" follows the scheme
    std::string path;                  // may be empty
    optional<std::string> query;       // after the first "?"
    optional<std::string> fragment;    // after the first "#"
};

// std::invalid_argument("Invalid URL") when the text has no ":"; the port errors of
// splitUrlAuthority.
UrlParts splitUrl(std::string url);

// A port text is read by std::stoi: leading blanks and a sign are taken, trailing non-digits
// ignored; a text without digits there gives std::invalid_argument, and a port outside 0 to
// 65535 std::out_of_range.
UrlAuthority splitUrlAuthority(std::string text);

std::string joinUrl(UrlParts const& parts);
std::string joinUrlAuthority(UrlAuthority const& authority);

// scheme://authority of a URL, without path, query and fragment.
std::string readIpPart(std::string url);
// Only the path of a URL.
std::string stripIpPart(std::string url);

// Whether the text starts with "sftp://" (case-sensitive).
bool isSftpUrl(std::string const& url);

std::string enforceLeadingSlash(std::string const& text);
std::string enforceLeadingSlash(std::string&& text);
std::string enforceEndingSlash(std::string const& text);
std::string enforceEndingSlash(std::string&& text);

// The path with each byte percent-encoded that may not stand in a URL path segment as it is:
// letters, digits, "-._~", the sub-delimiters "!$&'()*+,;=", ":", "@" and the separator "/"
// stay; every other byte (also "%", "?", "#", blanks and non-ASCII bytes) becomes "%XX".
std::string encodeUrlPath(std::string const& path);

// base with a trailing "/" followed by path without its first "/" (one dropped: further
// leading slashes of path stay, so "a/" and "//b" give "a//b").
std::string joinUrlPaths(std::string const& base, std::string const& path);

}  // namespace quarn
