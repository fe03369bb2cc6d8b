#include "core/import/FileListParser.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "core/import/detail/Log.h"
#include "core/utilities/DateTime.h"
#include "core/utilities/FileSystem.h"
#include "core/utilities/StringUtils.h"

namespace quarn::import {

namespace {

// The two line forms are those of ls -l and of DOS listings, each a row of fields separated by
// runs of blanks, the line matching as a whole:
//   Unix: permissions [a-zA-Z?-]+, links \d+, owner \w+, group \w+, size \d+, month \w+,
//         day \d+, time or year (\d+:\d+|\d+), name;
//   DOS:  date [\d-]+, time [\d:]+, size [0-9\xA0\s]+ or "<DIR>", name;
// where the name is ".+" followed by nothing but line ends ("\r" and "\n" are blanks too).
// Each line is scanned by hand, in one pass or two over it and without recursion: a regular
// expression matcher (libstdc++'s) recurses once per byte and overflows the stack on a long
// line, which any peer can send. Where the grammar can split a line in several ways (blanks
// before a name, blanks inside a DOS size), the scanner takes the split that an ECMAScript
// matcher of the same pattern takes, so that every line keeps its former result.

// Byte classes of the listing grammar, as the C locale has them.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isWordByte(char c) { return isLetter(c) || isDigit(c) || c == '_'; }
bool isLineEnd(char c) { return c == '\r' || c == '\n'; }
bool isPermissionByte(char c) { return isLetter(c) || c == '-' || c == '?'; }
bool isDateByte(char c) { return isDigit(c) || c == '-'; }
bool isTimeByte(char c) { return isDigit(c) || c == ':'; }
// The DOS size: digits, blanks and no-break spaces (the single byte 0xA0).
bool isSizeByte(char c) { return isDigit(c) || isBlank(c) || c == '\xa0'; }

// One listing line, scanned from left to right.
class LineScanner {
public:
    explicit LineScanner(std::string const& line) : line_(line) {
        // The name ends where the line's trailing line ends begin, and holds none itself.
        nameEnd_ = line_.size();
        while (nameEnd_ > 0 && isLineEnd(line_[nameEnd_ - 1])) --nameEnd_;
        nameFloor_ = nameEnd_;
        while (nameFloor_ > 0 && !isLineEnd(line_[nameFloor_ - 1])) --nameFloor_;
    }

    std::size_t position() const { return position_; }
    void moveTo(std::size_t position) { position_ = position; }

    // The longest run of bytes of the class from the position, moved past; false when empty.
    template <typename Class>
    bool run(Class isIn, std::string* taken = nullptr) {
        std::size_t const start = position_;
        position_ = runEnd(position_, isIn);
        if (taken != nullptr) taken->assign(line_, start, position_ - start);
        return position_ > start;
    }

    template <typename Class>
    std::size_t runEnd(std::size_t from, Class isIn) const {
        while (from < line_.size() && isIn(line_[from])) ++from;
        return from;
    }

    bool at(std::size_t position, char const* text) const { return line_.compare(position, std::strlen(text), text) == 0; }
    bool blankAt(std::size_t position) const { return position < line_.size() && isBlank(line_[position]); }
    char byteAt(std::size_t position) const { return position < line_.size() ? line_[position] : '\0'; }

    // "\s+(.+)[\r\n]*$" where the blanks begin at `blanks` and run to `blanksEnd`: the grammar
    // gives the blanks as many bytes as it can, so the name starts at the blanks' end, or at the
    // last byte before the line ends when the blanks reach them. The name holds no line end.
    optional<std::string> nameAfter(std::size_t blanks, std::size_t blanksEnd) const {
        if (blanksEnd == blanks || nameEnd_ == 0) return {};
        std::size_t const start = std::min(blanksEnd, nameEnd_ - 1);
        if (start <= blanks || start < nameFloor_) return {};
        return line_.substr(start, nameEnd_ - start);
    }

    std::string text(std::size_t from, std::size_t to) const { return line_.substr(from, to - from); }

private:
    std::string const& line_;
    std::size_t position_ = 0;
    std::size_t nameEnd_ = 0;    // after the name's last possible byte
    std::size_t nameFloor_ = 0;  // where the name may start at the earliest: after the last inner line end
};

// The Unix form: permissions, links, owner, group, size, month, day, time or year, name.
struct UnixFields {
    std::string permissions, size, month, day, time, name;
};

optional<UnixFields> matchUnixLine(std::string const& line) {
    LineScanner scan(line);
    UnixFields f;
    if (!scan.run(isPermissionByte, &f.permissions) || !scan.run(isBlank) || !scan.run(isDigit) || !scan.run(isBlank) ||
        !scan.run(isWordByte) || !scan.run(isBlank) || !scan.run(isWordByte) || !scan.run(isBlank) ||
        !scan.run(isDigit, &f.size) || !scan.run(isBlank) || !scan.run(isWordByte, &f.month) || !scan.run(isBlank) ||
        !scan.run(isDigit, &f.day) || !scan.run(isBlank)) {
        return {};
    }
    // "\d+:\d+" or "\d+".
    std::size_t const timeStart = scan.position();
    if (!scan.run(isDigit)) return {};
    if (scan.byteAt(scan.position()) == ':') {
        scan.moveTo(scan.position() + 1);
        if (!scan.run(isDigit)) return {};
    }
    std::size_t const timeEnd = scan.position();
    f.time = scan.text(timeStart, timeEnd);
    auto name = scan.nameAfter(timeEnd, scan.runEnd(timeEnd, isBlank));
    if (!name) return {};
    f.name = std::move(*name);
    return f;
}

// The DOS form: date, time, size or "<DIR>", name. The size may hold blanks, so the blanks
// around it can be split in several ways; the split taken is the grammar's first in its order
// of trial: the size starting at the first byte after the blanks and as long as possible,
// then "<DIR>", then a size of one blank at the latest place.
struct DosFields {
    std::string date, time, size, name;
};

optional<DosFields> matchDosLine(std::string const& line) {
    LineScanner scan(line);
    DosFields f;
    if (!scan.run(isDateByte, &f.date) || !scan.run(isBlank) || !scan.run(isTimeByte, &f.time)) return {};
    std::size_t const blanks = scan.position();
    std::size_t const sizeStart = scan.runEnd(blanks, isBlank);
    if (sizeStart == blanks) return {};
    std::size_t const sizeRunEnd = scan.runEnd(blanks, isSizeByte);
    // The size from sizeStart, ending where a run of blanks begins, the latest end first.
    std::size_t blanksEnd = std::string::npos;
    for (std::size_t end = sizeRunEnd; end-- > sizeStart + 1;) {
        if (!scan.blankAt(end)) {
            blanksEnd = std::string::npos;
            continue;
        }
        if (blanksEnd == std::string::npos) blanksEnd = end + 1;
        if (auto name = scan.nameAfter(end, blanksEnd)) {
            f.size = scan.text(sizeStart, end);
            f.name = std::move(*name);
            return f;
        }
    }
    if (scan.at(sizeStart, "<DIR>")) {
        std::size_t const end = sizeStart + 5;
        if (auto name = scan.nameAfter(end, scan.runEnd(end, isBlank))) {
            f.size = "<DIR>";
            f.name = std::move(*name);
            return f;
        }
    }
    // A size of one blank taken from the blanks before sizeStart, the latest first.
    for (std::size_t end = sizeStart; end-- > blanks + 2;) {
        if (auto name = scan.nameAfter(end, sizeStart)) {
            f.size = scan.text(end - 1, end);
            f.name = std::move(*name);
            return f;
        }
    }
    return {};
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
// the folder's URL, and importers use it as a local file name. So a name holding "/" or "\"
// (a path into another folder) or a control byte (a forged log or protocol line) is refused;
// "." and ".." stay, for recursion and importers to deal with.
bool isUsableName(std::string const& name) {
    return !name.empty() && std::none_of(name.begin(), name.end(), [](char c) {
        return c == '/' || c == '\\' || isControlByte(c);
    });
}

optional<FileObject> fromUnixFields(std::string const& line, UnixFields f) {
    char const type = f.permissions.front();
    std::string name = std::move(f.name);
    if (type == 'l') {
        auto const arrow = name.find(" ->");
        if (arrow != std::string::npos) {
            name.erase(arrow);
        }
    }
    if (!name.empty() && name.back() == '/') {
        name.pop_back();
    }
    auto const time = dateTime::parseDateTime(f.month + " " + f.day + " " + f.time);
    if (!time || !isUsableName(name)) {
        return unrecognised(line);
    }
    return FileObject{std::move(name), {}, *time, to_longlong(f.size), type == 'd'};
}

optional<FileObject> fromDosFields(std::string const& line, DosFields f) {
    std::string name = std::move(f.name);
    auto const time = dateTime::parseDateTime(f.date + " " + f.time);
    if (!time || !isUsableName(name)) {
        return unrecognised(line);
    }
    bool const isFolder = f.size == "<DIR>";
    long long const size = isFolder ? 0 : to_longlong(removeAllWhitespaces(f.size));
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
    if (auto fields = matchUnixLine(line)) {
        return fromUnixFields(line, std::move(*fields));
    }
    if (auto fields = matchDosLine(line)) {
        return fromDosFields(line, std::move(*fields));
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
    // Anything but a "file://" URL is refused: cutting a fixed-length scheme off a shorter
    // URL would throw, and off another scheme would list some other, relative folder.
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
