/*
 * Provides byte-wise string helpers and conversions between UTF-8, wide strings and UTF-16. The
 * case functions share upperByte and lowerByte, and parseVersionString builds on splitString. In
 * the Unicode conversions, the string overloads forward to the pointer-and-length ones, which
 * leave decoding and validation to utfcpp.
 */
#include "core/utilities/StringUtils.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include <utf8.h>

namespace quarn {

namespace {

// toupper/tolower of the C locale, independent of the process's current locale.
char upperByte(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char lowerByte(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// With a 2-byte wchar_t, the cast in utf8ToWstring would cut off code points above U+FFFF.
static_assert(sizeof(wchar_t) == 4, "wide strings hold one code point per element");

}  // namespace

std::string toUpper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), upperByte);
    return text;
}

std::string toLower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), lowerByte);
    return text;
}

bool equalCaseInsensitive(std::string const& a, std::string const& b) {
    // The sizes must be compared first: std::equal gets no end for b and would read past it if b
    // were shorter.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return upperByte(x) == upperByte(y); });
}

bool startsWith(std::string const& text, std::string const& prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(std::string const& text, std::string const& suffix) {
    // The size test comes first because the subtraction would wrap around for a suffix longer than
    // the text.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool contains(std::string const& text, std::string const& part) { return text.find(part) != std::string::npos; }

std::string replaceAll(std::string text, std::string const& from, std::string const& to) {
    // An empty string is found at every position, so the loop below would never end.
    if (from.empty()) return text;
    std::size_t position = 0;
    while ((position = text.find(from, position)) != std::string::npos) {
        text.replace(position, from.size(), to);
        // Stepping over the inserted text lets the loop end even when to contains from: replacing
        // "a" by "aa" turns "aba" into "aabaa".
        position += to.size();
    }
    return text;
}

std::string replaceAll(std::string text, char const* from, char const* to) {
    // Checked before the conversions below, since building a std::string from a null pointer is
    // undefined.
    if (from == nullptr || to == nullptr) throw std::invalid_argument("replaceAll: null string");
    return replaceAll(std::move(text), std::string(from), std::string(to));
}

std::string removeAllWhitespaces(std::string text) {
    // remove_if only moves the kept bytes to the front; erase then cuts off the leftover tail.
    text.erase(std::remove_if(text.begin(), text.end(),
                              [](char c) {
                                  return c == '\xA0' || c == ' ' || c == '\t' || c == '\n' || c == '\r';
                              }),
               text.end());
    return text;
}

std::vector<std::string> splitString(std::string const& text, std::string const& delimiter) {
    if (delimiter.empty()) return {text};
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (std::size_t found; (found = text.find(delimiter, start)) != std::string::npos;
         start = found + delimiter.size())
        pieces.push_back(text.substr(start, found - start));
    // The rest after the last delimiter is added even when empty: "a,,b" gives "a", "", "b", and
    // "a," gives "a", "".
    pieces.push_back(text.substr(start));
    return pieces;
}

long long to_longlong(std::string const& text) {
    std::istringstream stream(text);
    long long value = 0;
    stream >> value;  // sets 0 on no number, the limit on overflow
    return value;
}

quarn::optional<std::tuple<int, int, int>> parseVersionString(std::string const& text) {
    auto const pieces = splitString(text, ".");
    if (pieces.size() < 2) return {};
    try {
        // std::stoi stops at the first non-digit after the number and pieces after the third are
        // ignored, so "1.2.3-rc.4" gives (1, 2, 3).
        int const major = std::stoi(pieces[0], nullptr, 10);
        int const minor = std::stoi(pieces[1], nullptr, 10);
        int const patch = pieces.size() > 2 ? std::stoi(pieces[2], nullptr, 10) : 0;
        return std::make_tuple(major, minor, patch);
    } catch (std::exception const&) {
        // Reached when std::stoi finds no number, as for the empty second piece of "1.", or one
        // too large for int.
        return {};
    }
}

std::wstring utf8ToWstring(std::string const& text) { return utf8ToWstring(text.data(), text.size()); }

std::wstring utf8ToWstring(char const* data, std::size_t length) {
    std::wstring result;
    // utf8::next moves data past each code point it decodes; a sequence cut off by end throws
    // instead of being read beyond it.
    char const* const end = data + length;
    while (data != end) result.push_back(static_cast<wchar_t>(utf8::next(data, end)));
    return result;
}

std::string wstringToUtf8(std::wstring const& text) { return wstringToUtf8(text.data(), text.size()); }

std::string wstringToUtf8(wchar_t const* data, std::size_t length) {
    std::string result;
    for (std::size_t i = 0; i < length; ++i)
        utf8::append(static_cast<std::uint32_t>(data[i]), std::back_inserter(result));
    return result;
}

std::u16string utf8ToUtf16(std::string const& text) { return utf8ToUtf16(text.data(), text.size()); }

std::u16string utf8ToUtf16(char const* data, std::size_t length) {
    std::u16string result;
    // Code points above U+FFFF become two elements, a surrogate pair: the 4 bytes of U+1F600 give
    // two char16_t.
    utf8::utf8to16(data, data + length, std::back_inserter(result));
    return result;
}

std::string utf16ToUtf8(std::u16string const& text) { return utf16ToUtf8(text.data(), text.size()); }

std::string utf16ToUtf8(char16_t const* data, std::size_t length) {
    std::string result;
    utf8::utf16to8(data, data + length, std::back_inserter(result));
    return result;
}

}  // namespace quarn
