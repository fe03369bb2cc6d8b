#include "core/import/FileListParser.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "core/import/detail/Log.h"
#include "core/utilities/DateTime.h"
#include "core/utilities/FileSystem.h"
#include "core/utilities/StringUtils.h"

namespace quarn::import {

namespace {

// The Unix form: permissions, links, owner, group, size, month, day, time or year, name.
std::regex const& unixLine() {
    static std::regex const pattern = concatRegex({R"(^([a-zA-Z\-\?]+))", R"((\d+))", R"((\w+))", R"((\w+))",
                                                   R"((\d+))", R"((\w+))", R"((\d+))", R"((\d+:\d+|\d+))",
                                                   R"((.+)[\r\n]*$)"});
    return pattern;
}

// The DOS form: date, time, size or "<DIR>", name. The size may hold spaces and
// no-break spaces (the single byte 0xA0) between its digit groups.
std::regex const& dosLine() {
    static std::regex const pattern =
        concatRegex({R"(^([\d\-]+))", R"(([\d:]+))", "([0-9\xA0\\s]+|<DIR>)", R"((.+)[\r\n]*$)"});
    return pattern;
}

optional<FileObject> unrecognised(std::string const& line) {
    detail::logError(fmt::format("FTP LIST - Could not parse line: {}", detail::loggable(line)));
    return {};
}

bool isControlByte(char c) {
    auto const byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
}

// A listed name must name one entry inside the listed folder: the engine appends it to
// the folder's URL, and importers use it as a local file name.
bool isUsableName(std::string name) {
    if (!name.empty() && name.back() == '/') {
        name.pop_back();
    }
    return !name.empty() && std::none_of(name.begin(), name.end(), [](char c) {
        return c == '/' || c == '\\' || isControlByte(c);
    });
}

optional<FileObject> fromUnixMatch(std::string const& line, std::smatch const& m) {
    char const type = m[1].str().front();
    std::string name = m[9].str();
    if (type == 'l') {
        auto const arrow = name.find(" ->");
        if (arrow != std::string::npos) {
            name.erase(arrow);
        }
    }
    if (!name.empty() && name.back() == '/') {
        name.pop_back();
    }
    auto const time = dateTime::parseDateTime(m[6].str() + " " + m[7].str() + " " + m[8].str());
    if (!time || !isUsableName(name)) {
        return unrecognised(line);
    }
    return FileObject{std::move(name), {}, *time, to_longlong(m[5].str()), type == 'd'};
}

optional<FileObject> fromDosMatch(std::string const& line, std::smatch const& m) {
    std::string name = m[4].str();
    auto const time = dateTime::parseDateTime(m[1].str() + " " + m[2].str());
    if (!time || !isUsableName(name)) {
        return unrecognised(line);
    }
    bool const isFolder = m[3].str() == "<DIR>";
    long long const size = isFolder ? 0 : to_longlong(removeAllWhitespaces(m[3].str()));
    return FileObject{std::move(name), {}, *time, size, isFolder};
}

}  // namespace

std::regex concatRegex(std::vector<char const*> const& pieces) {
    std::string pattern;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) {
            pattern += R"(\s+)";
        }
        pattern += pieces[i];
    }
    return std::regex(pattern, std::regex::ECMAScript);
}

optional<FileObject> parseFile(std::string const& line) {
    std::smatch m;
    if (std::regex_match(line, m, unixLine())) {
        return fromUnixMatch(line, m);
    }
    if (std::regex_match(line, m, dosLine())) {
        return fromDosMatch(line, m);
    }
    return unrecognised(line);
}

std::vector<FileObject> parseFileList(std::string const& text) {
    std::vector<FileObject> entries;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        if (auto entry = parseFile(text.substr(start, end - start))) {
            entries.push_back(std::move(*entry));
        }
        start = end + 1;
    }
    return entries;
}

Result<std::vector<FileObject>> listLocalFiles(std::string const& url) {
    std::string const scheme = "file://";
    if (!startsWith(url, scheme)) {
        return std::make_error_code(std::errc::invalid_argument);
    }
    std::string const folder = urlDecode(url.substr(scheme.size())).get();
    auto listing = filesystem::getFilesInDirectory(folder);
    if (auto ec = listing.error()) {
        return ec;
    }
    std::vector<FileObject> entries;
    entries.reserve(listing.value().size());
    for (auto& info : listing.value()) {
        FileObject entry;
        entry.url = url + urlEncode(info.name).get();
        entry.name = std::move(info.name);
        entry.time = dateTime::toLocalTm(info.lastModified);
        entry.size = info.size;
        entry.isFolder = info.isDirectory;
        entries.push_back(std::move(entry));
    }
    return successResult(std::move(entries));
}

}  // namespace quarn::import
