/*
 * Takes URLs apart and joins them again as plain text. splitUrl removes the scheme, the authority,
 * the fragment and the query in turn, and what remains is the path; joinUrl puts the parts back in
 * written order. The optional members record whether a delimiter was there, so a bare "?" survives
 * as an empty query. The remaining helpers reuse this pair or work on paths alone.
 */
#include "core/utilities/Url.h"

#include <stdexcept>
#include <string_view>

#include "core/utilities/Paths.h"
#include "core/utilities/StringUtils.h"

namespace quarn {
namespace {

constexpr int highestPort = 65535;

// The text after the first `delimiter` (which is cut off together with it), if any.
optional<std::string> cutAtFirst(std::string& text, char delimiter) {
    auto const pos = text.find(delimiter);
    if (pos == std::string::npos) {
        return {};
    }
    // Copied before the erase destroys it. A delimiter at the very end gives an empty tail, which
    // differs from no tail.
    std::string tail = text.substr(pos + 1);
    text.erase(pos);
    return tail;
}

std::string withLeadingSlash(std::string text) {
    // An empty text becomes "/".
    if (!startsWith(text, "/")) {
        text.insert(0, 1, '/');
    }
    return text;
}

}  // namespace

UrlParts splitUrl(std::string url) {
    auto const colon = url.find(':');
    if (colon == std::string::npos) {
        throw std::invalid_argument("Invalid URL");
    }
    UrlParts parts;
    parts.scheme = url.substr(0, colon);
    std::string rest = url.substr(colon + 1);
    if (startsWith(rest, "//")) {
        // The search starts at 2 to skip the "//" itself: in "//host/a" it finds index 6, leaving
        // "host" as authority and "/a" as the rest.
        auto const slash = rest.find('/', 2);
        auto const end = slash == std::string::npos ? rest.size() : slash;
        parts.authority = splitUrlAuthority(rest.substr(2, end - 2));
        rest.erase(0, end);
    }
    // The fragment must go first, because a "?" after "#" belongs to it: "/a#b?c" has the fragment
    // "b?c" and no query.
    parts.fragment = cutAtFirst(rest, '#');
    parts.query = cutAtFirst(rest, '?');
    parts.path = std::move(rest);
    return parts;
}

UrlAuthority splitUrlAuthority(std::string text) {
    UrlAuthority authority;
    // User info is removed before the port is looked for, as it may hold a ":" too:
    // "user:x@host:21" gives "user:x", "host" and 21.
    auto const at = text.find('@');
    if (at != std::string::npos) {
        authority.userInfo = text.substr(0, at);
        text.erase(0, at + 1);
    }
    if (auto portText = cutAtFirst(text, ':')) {
        // std::stoi itself throws std::out_of_range for a number that does not fit an int, before
        // the check below.
        int const port = std::stoi(*portText, nullptr, 10);
        if (port < 0 || port > highestPort) {
            throw std::out_of_range("Port out of range: " + *portText);
        }
        authority.port = port;
    }
    authority.host = std::move(text);
    return authority;
}

std::string joinUrl(UrlParts const& parts) {
    std::string url = parts.scheme + ":";
    if (parts.authority) {
        url += "//" + joinUrlAuthority(*parts.authority);
    }
    // The path is added as it stands; no "/" is put between it and the authority.
    url += parts.path;
    if (parts.query) {
        url += "?" + *parts.query;
    }
    if (parts.fragment) {
        url += "#" + *parts.fragment;
    }
    return url;
}

std::string joinUrlAuthority(UrlAuthority const& authority) {
    std::string text;
    if (authority.userInfo) {
        text = *authority.userInfo + "@";
    }
    text += authority.host;
    if (authority.port) {
        text += ":" + std::to_string(*authority.port);
    }
    return text;
}

std::string readIpPart(std::string url) {
    auto parts = splitUrl(std::move(url));
    parts.path.clear();
    parts.query.reset();
    parts.fragment.reset();
    return joinUrl(parts);
}

std::string stripIpPart(std::string url) { return splitUrl(std::move(url)).path; }

// Expects a path that is not yet encoded: "%20" would become "%2520".
std::string encodeUrlPath(std::string const& path) {
    static constexpr char hexDigits[] = "0123456789ABCDEF";
    static constexpr std::string_view keptAsTheyAre = "-._~!$&'()*+,;=:@/";
    std::string encoded;
    encoded.reserve(path.size());
    for (char const c : path) {
        // char may be signed, and a negative value would give a negative index into hexDigits.
        // Byte 0xC3 is split into 12 and 3 and written as "%C3".
        auto const byte = static_cast<unsigned char>(c);
        bool const alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (alphanumeric || keptAsTheyAre.find(c) != std::string_view::npos) {
            encoded += c;
        } else {
            encoded += '%';
            encoded += hexDigits[byte >> 4];
            encoded += hexDigits[byte & 0x0F];
        }
    }
    return encoded;
}

bool isSftpUrl(std::string const& url) { return startsWith(url, "sftp://"); }

std::string enforceLeadingSlash(std::string const& text) { return withLeadingSlash(text); }

std::string enforceLeadingSlash(std::string&& text) { return withLeadingSlash(std::move(text)); }

std::string enforceEndingSlash(std::string const& text) {
    return filesystem::enforceEndingSlash(text, filesystem::PathFormat::slash);
}

std::string enforceEndingSlash(std::string&& text) {
    return filesystem::enforceEndingSlash(std::move(text), filesystem::PathFormat::slash);
}

std::string joinUrlPaths(std::string const& base, std::string const& path) {
    auto joined = enforceEndingSlash(base);
    // The empty test must come first, since front() is undefined on an empty string.
    joined.append(path, !path.empty() && path.front() == '/' ? 1 : 0, std::string::npos);
    return joined;
}

}  // namespace quarn
