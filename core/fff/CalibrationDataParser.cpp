/*
 * Splits calibration text into an ordered list of key and value rows and answers lookups on it.
 * The constructors cut the text at line feeds and hand each line to parseRow, which picks a reader
 * by the type word. Lookups and updates by key go through findRow, a linear search that stops at
 * the first match, so a later duplicate stays in rows_ but no lookup reaches it.
 */
#include "core/fff/CalibrationDataParser.h"

#include <algorithm>
#include <cstdint>
#include <locale>
#include <sstream>
#include <utility>

#include "core/utilities/StringUtils.h"

namespace quarn::fff {

namespace {

std::string withoutTrailingCr(std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The next whitespace-separated word from `at` on (empty when none); `at` ends after it.
std::string nextWord(std::string const& line, std::size_t& at) {
    while (at < line.size() && isSpace(line[at])) ++at;
    const std::size_t start = at;
    while (at < line.size() && !isSpace(line[at])) ++at;
    return line.substr(start, at - start);
}

template <typename Number>
CalibValue readNumber(std::istream& words) {
    Number value{};
    // Reading stops at the first character that cannot belong to the number, so "3.7" read as
    // int32 gives 3, while a number beyond the int32 range gives no value.
    if (words >> value) return value;
    return monostate{};
}

// The text between the first double quote after position `from` and the last double quote.
CalibValue readQuoted(std::string const& line, std::size_t from) {
    const std::string text = withoutTrailingCr(line);
    const std::size_t open = text.find('"', from);
    const std::size_t close = text.rfind('"');
    // A lone quote is found by both searches, so close equals open and there is no value; two
    // adjacent quotes give an empty text, which does count as a value.
    if (open == std::string::npos || close == std::string::npos || close <= open) return monostate{};
    return text.substr(open + 1, close - open - 1);
}

}  // namespace

CalibrationDataParser::CalibrationDataParser(std::string const& text) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (startsWith(line, "# CRC32 ")) continue;
        rows_.push_back(parseRow(line));
    }
}

CalibrationDataParser::CalibrationDataParser(span<std::uint8_t const> bytes)
    : CalibrationDataParser(std::string(reinterpret_cast<char const*>(bytes.data()), bytes.size())) {}

CalibRow CalibrationDataParser::parseRow(std::string const& line) {
    std::size_t at = 0;
    const std::string key = nextWord(line, at);
    const std::string type = nextWord(line, at);
    std::istringstream rest(line.substr(at));
    // Fixes the decimal point as '.', so "1.5" reads the same whatever global locale the process
    // has set.
    rest.imbue(std::locale::classic());

    if (type == "double") return {key, readNumber<double>(rest)};
    if (type == "int32") return {key, readNumber<std::int32_t>(rest)};
    if (type == "bool") {
        std::string word;
        // The comparison is exact: "True" or "1" gives false, not a missing value.
        if (rest >> word) return {key, word == "true"};
        return {key, monostate{}};
    }
    if (type == "text") return {key, readQuoted(line, at)};
    // An empty line ends up here too and becomes a row with an empty key.
    return {withoutTrailingCr(line), monostate{}};
}

CalibRow const* CalibrationDataParser::findRow(std::string const& key) const {
    const auto found = std::find_if(rows_.begin(), rows_.end(), [&key](CalibRow const& row) { return row.key == key; });
    return found == rows_.end() ? nullptr : &*found;
}

CalibRow* CalibrationDataParser::findRow(std::string const& key) {
    // Casting const away is valid because this overload runs on a non-const parser. The pointer
    // leads into rows_, so appending a row can invalidate it.
    return const_cast<CalibRow*>(std::as_const(*this).findRow(key));
}

optional<CalibRow> CalibrationDataParser::getRow(std::string const& key) const {
    if (CalibRow const* row = findRow(key)) return *row;
    return {};
}

optional<CalibValue> CalibrationDataParser::getRowValue(std::string const& key) const {
    if (CalibRow const* row = findRow(key)) return row->value;
    return {};
}

void CalibrationDataParser::setRow(std::string const& key, CalibValue const& value) {
    if (CalibRow* row = findRow(key)) {
        row->value = value;
    } else {
        rows_.push_back({key, value});
    }
}

void CalibrationDataParser::insertFrom(CalibrationDataParser const& other) {
    // By index: merging a parser into itself adds no row (every key is found), so the rows stay
    // where they are, and a later duplicate's value reaches the first row of its key.
    for (std::size_t i = 0; i < other.rows_.size(); ++i) {
        // Copied first because, when other is this parser, setRow writes to the same rows it would
        // be reading from.
        CalibRow const row = other.rows_[i];
        setRow(row.key, row.value);
    }
}

}  // namespace quarn::fff
